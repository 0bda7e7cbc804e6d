// The resolved-attribute cache block, and the per-thread slots that let readers use a
// block without a lock while its item replaces it.
//
// A reader names the block in its thread's slot and then checks that the item still
// points to it; a writer first takes the block out of the item and then looks at every
// slot. Both steps are sequentially consistent, so either the reader sees the block
// gone and tries again, or the writer sees it named and keeps it for a later retire.

#include "objectmodel/resolved_cache.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "objectmodel/configuration_ports.h"
#include "objectmodel/global_symbol_port.h"

namespace {

std::int32_t keyOf(const CMAttribute* attribute) { return attribute->getFullAttrKey().getFullAttrKey(); }

// One per thread that ever read a block, kept for the life of the process in a list
// that only grows; a thread that ends gives its slot back for another to take.
struct Slot {
  std::atomic<const CMResolvedCache*> named{nullptr};
  std::atomic<bool> taken{true};
  Slot* next = nullptr;
};

std::atomic<Slot*> gSlots{nullptr};

// Blocks taken out of their items that a slot still named at their retire.
std::mutex gRetiredMutex;
std::vector<CMResolvedCache*>* gRetired = nullptr;

constinit thread_local Slot* tSlot = nullptr;

Slot* takeSlot() {
  for (Slot* slot = gSlots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    bool free = false;
    if (!slot->taken.load(std::memory_order_relaxed) &&
        slot->taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      return slot;
    }
  }
  auto* slot = new Slot;
  Slot* head = gSlots.load(std::memory_order_relaxed);
  do {
    slot->next = head;
  } while (!gSlots.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
  return slot;
}

// Gives the thread's slot back when the thread ends.
struct SlotOwner {
  ~SlotOwner() {
    if (tSlot == nullptr) return;
    tSlot->named.store(nullptr, std::memory_order_release);
    tSlot->taken.store(false, std::memory_order_release);
    tSlot = nullptr;
  }
};

Slot& threadSlot() {
  if (tSlot != nullptr) return *tSlot;
  thread_local SlotOwner owner;
  tSlot = takeSlot();
  return *tSlot;
}

bool isNamed(const CMResolvedCache* block) {
  for (Slot* slot = gSlots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    if (slot->named.load(std::memory_order_seq_cst) == block) return true;
  }
  return false;
}

}  // namespace

CMResolvedCache::CMResolvedCache(std::unique_ptr<CMAttributeSet> attributes, std::vector<Source> prototypes,
                                 int withSymbols, int symbolVersion)
    : attributes_(std::move(attributes)),
      prototypes_(std::move(prototypes)),
      withSymbols_(withSymbols),
      symbolVersion_(symbolVersion) {
  std::vector<const CMAttribute*> found;
  found.reserve(attributes_->entries());
  {
    CMAttributeSetIterator it(*attributes_, kLockShared);
    while (const CMAttribute* attribute = it.getNext()) found.push_back(attribute);
  }
  // The set's walk meets the attributes of one key in insertion order; a stable sort
  // keeps the first of them first, and it is the one a find answers.
  std::stable_sort(found.begin(), found.end(),
                   [](const CMAttribute* a, const CMAttribute* b) { return keyOf(a) < keyOf(b); });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const CMAttribute* a, const CMAttribute* b) { return keyOf(a) == keyOf(b); }),
              found.end());
  keys_.reserve(found.size());
  for (const CMAttribute* attribute : found) keys_.push_back(keyOf(attribute));
  values_ = std::move(found);
}

const CMAttribute* CMResolvedCache::find(std::int32_t key) const {
  // An item has tens of attributes: a walk of the sorted keys beats a halving search.
  constexpr std::size_t kWalked = 32;
  const std::size_t count = keys_.size();
  std::size_t at = 0;
  if (count <= kWalked) {
    while (at < count && keys_[at] < key) ++at;
  } else {
    at = static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
  }
  return at < count && keys_[at] == key ? values_[at] : nullptr;
}

int CMResolvedCache::isCurrent(const CMConfigItem& item) const {
  // Every link of the chain is still the one the values came from, and no prototype's
  // attributes moved since.
  const CMConfigItem* link = item.getBasedOnPrototype(1);
  for (const Source& source : prototypes_) {
    if (link != source.item) return 0;
    if (!source.item->isVersionNumberOK(source.version, CMConfigItem::VersionNumber::kAttributes)) return 0;
    link = source.item->getBasedOnPrototype(1);
  }
  // A chain cut at the bound is taken as current up to the bound.
  if (link != nullptr && prototypes_.size() < kMaxPrototypeChain) return 0;
  if (withSymbols_) {
    CMConfigurationPorts* configuration = item.getConfiguration();
    const int version = configuration ? configuration->globals().getGlobalParmVersionCount() : 0;
    if (version != symbolVersion_) return 0;
  }
  return 1;
}

void CMResolvedCache::retire(CMResolvedCache* block) {
  std::vector<CMResolvedCache*> freed;
  {
    std::lock_guard<std::mutex> lock(gRetiredMutex);
    if (gRetired == nullptr) gRetired = new std::vector<CMResolvedCache*>;
    if (block != nullptr) gRetired->push_back(block);
    auto kept = std::stable_partition(gRetired->begin(), gRetired->end(), isNamed);
    freed.assign(kept, gRetired->end());
    gRetired->erase(kept, gRetired->end());
  }
  for (CMResolvedCache* done : freed) delete done;
}

CMResolvedCacheReader::CMResolvedCacheReader(const std::atomic<CMResolvedCache*>& current)
    : slot_(&threadSlot().named) {
  const CMResolvedCache* block = current.load(std::memory_order_acquire);
  while (block != nullptr) {
    slot_->store(block, std::memory_order_seq_cst);
    const CMResolvedCache* again = current.load(std::memory_order_seq_cst);
    if (again == block) break;
    block = again;
  }
  block_ = block;
}

CMResolvedCacheReader::~CMResolvedCacheReader() { slot_->store(nullptr, std::memory_order_release); }
