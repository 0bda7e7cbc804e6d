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
std::atomic<std::size_t> gRetiredCount{0};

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
}

CMResolvedCache::~CMResolvedCache() { delete index_.load(std::memory_order_acquire); }

void CMResolvedCache::prepareForReaders() const {
  if (index_.load(std::memory_order_acquire) != nullptr) return;
  auto index = std::make_unique<Index>();
  index->entries = std::make_unique<Index::Entry[]>(attributes_->entries());
  std::size_t count = 0;
  {
    CMAttributeSetIterator it(*attributes_, kLockShared);
    while (const CMAttribute* attribute = it.getNext()) index->entries[count++] = {keyOf(attribute), attribute};
  }
  // The set's walk meets the attributes of one key in insertion order; a stable sort
  // keeps the first of them first, and it is the one the set's find answers.
  Index::Entry* first = index->entries.get();
  std::stable_sort(first, first + count, [](const Index::Entry& a, const Index::Entry& b) { return a.key < b.key; });
  index->count = static_cast<std::size_t>(
      std::unique(first, first + count, [](const Index::Entry& a, const Index::Entry& b) { return a.key == b.key; }) -
      first);
  // Readers that raced to make it keep the first one published.
  const Index* none = nullptr;
  if (index_.compare_exchange_strong(none, index.get(), std::memory_order_acq_rel)) index.release();
}

const CMAttribute* CMResolvedCache::findElsewhere(std::int32_t key, const Index* index) const {
  if (index == nullptr) return attributes_->findAttrKey(CMAttributeKey(key));
  const Index::Entry* first = index->entries.get();
  const Index::Entry* end = first + index->count;
  const Index::Entry* at =
      std::lower_bound(first, end, key, [](const Index::Entry& e, std::int32_t k) { return e.key < k; });
  return at != end && at->key == key ? at->attribute : nullptr;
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
  // Most blocks are named by no reader when they go, and no earlier one waits.
  if (block != nullptr && !isNamed(block)) {
    delete block;
    block = nullptr;
  }
  if (block == nullptr && gRetiredCount.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(gRetiredMutex);
  if (gRetired == nullptr) gRetired = new std::vector<CMResolvedCache*>;
  if (block != nullptr) gRetired->push_back(block);
  // A block waits only while a reader names it: at most one per thread.
  const auto done = std::partition(gRetired->begin(), gRetired->end(), isNamed);
  for (auto it = done; it != gRetired->end(); ++it) delete *it;
  gRetired->erase(done, gRetired->end());
  gRetiredCount.store(gRetired->size(), std::memory_order_release);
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
