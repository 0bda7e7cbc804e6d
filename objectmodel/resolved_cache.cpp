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

// A thread's slot: one per thread that ever read a block, kept for the life of the
// process in a list that only grows; a thread that ends gives its slot back for another.
struct ThreadRecord {
  std::atomic<const CMResolvedCache*> named{nullptr};
  std::atomic<bool> taken{true};
  ThreadRecord* next = nullptr;
};

std::atomic<ThreadRecord*> gRecords{nullptr};

// Blocks taken out of their items that a slot still named at their retire.
std::mutex gRetiredMutex;
std::vector<CMResolvedCache*>* gRetired = nullptr;

// The thread's record (the reader keeps only its `named`).
constinit thread_local ThreadRecord* tRecord = nullptr;

ThreadRecord* takeRecord() {
  for (ThreadRecord* slot = gRecords.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    bool free = false;
    if (!slot->taken.load(std::memory_order_relaxed) &&
        slot->taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      return slot;
    }
  }
  auto* slot = new ThreadRecord;
  ThreadRecord* head = gRecords.load(std::memory_order_relaxed);
  do {
    slot->next = head;
  } while (!gRecords.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
  return slot;
}

bool isNamed(const CMResolvedCache* block) {
  for (ThreadRecord* slot = gRecords.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    if (slot->named.load(std::memory_order_seq_cst) == block) return true;
  }
  return false;
}

}  // namespace

std::atomic<std::uint64_t> CMResolvedCache::generation_{0};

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

const CMAttribute* CMResolvedCache::findSorted(std::int32_t key) const {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  return at != keys_.end() && *at == key ? values_[static_cast<std::size_t>(at - keys_.begin())] : nullptr;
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
  if (!withSymbols_) return 1;
  CMConfigurationPorts* configuration = item.getConfiguration();
  const int version = configuration ? configuration->globals().getGlobalParmVersionCount() : 0;
  return version == symbolVersion_ ? 1 : 0;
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

struct CMResolvedCacheReader::ThreadSlotOwner {
  ~ThreadSlotOwner() {
    if (tRecord == nullptr) return;
    tRecord->named.store(nullptr, std::memory_order_release);
    tRecord->taken.store(false, std::memory_order_release);
    tRecord = nullptr;
    threadSlot_ = nullptr;
  }
};

constinit thread_local CMResolvedCacheReader::Slot* CMResolvedCacheReader::threadSlot_ = nullptr;

CMResolvedCacheReader::Slot* CMResolvedCacheReader::takeThreadSlot() {
  thread_local ThreadSlotOwner owner;
  tRecord = takeRecord();
  threadSlot_ = &tRecord->named;
  return threadSlot_;
}
