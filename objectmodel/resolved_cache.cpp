// The resolved-attribute cache block, and the per-thread slots that let readers use a
// block without a lock while its item replaces it.
//
// A reader names the block in its thread's slot and then checks that the item still
// points to it; a writer takes the block out of the item, and reclaim later orders
// every thread and then looks at every slot. A reader whose naming came before that
// ordering is seen named, and the block is kept for a later reclaim; one whose check
// came after it sees the block gone and tries again. Where the system cannot order
// other threads, readers name with a sequentially consistent store instead, against
// the writer's own.

#include "objectmodel/resolved_cache.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "host/process_barrier.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/global_symbol_port.h"

namespace {

std::int32_t keyOf(const CMAttribute* attribute) { return attribute->getFullAttrKey().getFullAttrKey(); }

// A thread's slot: one per thread that ever read a block, kept for the life of the
// process in a list that only grows; a thread that ends gives its slot back for another.
struct ThreadRecord {
  CMResolvedCacheReader::Slot slot;
  std::atomic<bool> taken{true};
  ThreadRecord* next = nullptr;
};

std::atomic<ThreadRecord*> gRecords{nullptr};

// Blocks taken out of their items and not yet freed, and how many came since the last
// reclaim.
std::mutex gRetiredMutex;
std::vector<CMResolvedCache*>* gRetired = nullptr;
std::size_t gRetiredSinceReclaim = 0;

// The thread's record (the reader keeps only its slot).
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
    if (slot->slot.named.load(std::memory_order_seq_cst) == block) return true;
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

CMResolvedCache::~CMResolvedCache() { delete[] index_.load(std::memory_order_acquire); }

void CMResolvedCache::prepareForReaders() const {
  if (index_.load(std::memory_order_acquire) != nullptr) return;
  const std::size_t entries = attributes_->entries();
  auto index = std::make_unique<IndexEntry[]>(entries + 2);
  IndexEntry* first = index.get() + 1;
  std::size_t count = 0;
  {
    CMAttributeSetIterator it(*attributes_, kLockShared);
    while (const CMAttribute* attribute = it.getNext()) {
      if (serves(keyOf(attribute))) first[count++] = {keyOf(attribute), attribute};
    }
  }
  // The set's walk meets the attributes of one key in insertion order; a stable sort
  // keeps the first of them first, and it is the one the set's find answers.
  std::stable_sort(first, first + count, [](const IndexEntry& a, const IndexEntry& b) { return a.key < b.key; });
  count = static_cast<std::size_t>(
      std::unique(first, first + count, [](const IndexEntry& a, const IndexEntry& b) { return a.key == b.key; }) -
      first);
  index[0] = {static_cast<std::int32_t>(count), nullptr};
  first[count] = {std::numeric_limits<std::int32_t>::max(), nullptr};
  // Readers that raced to make it keep the first one published.
  const IndexEntry* none = nullptr;
  if (index_.compare_exchange_strong(none, index.get(), std::memory_order_acq_rel)) index.release();
}

const CMAttribute* CMResolvedCache::findElsewhere(std::int32_t key, const IndexEntry* index) const {
  if (index == nullptr) return attributes_->findAttrKey(CMAttributeKey(key));
  const IndexEntry* first = index + 1;
  const IndexEntry* end = first + index->key;
  const IndexEntry* at =
      std::lower_bound(first, end, key, [](const IndexEntry& e, std::int32_t k) { return e.key < k; });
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
  if (block == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gRetiredMutex);
    if (gRetired == nullptr) gRetired = new std::vector<CMResolvedCache*>;
    gRetired->push_back(block);
    if (++gRetiredSinceReclaim < kRetireBatch) return;
  }
  reclaim();
}

void CMResolvedCache::reclaim() {
  std::vector<CMResolvedCache*> unnamed;
  {
    std::lock_guard<std::mutex> lock(gRetiredMutex);
    if (gRetired == nullptr || gRetired->empty()) return;
    // Every retired block was taken out of its item before this barrier: a reader's
    // naming that the slots below do not show was followed by a check that found it
    // gone. Unordered, no slot can be trusted, and every block waits for a later reclaim.
    if (!zebhost::heavyBarrier()) return;
    gRetiredSinceReclaim = 0;
    // A block waits only while a reader names it: at most one per thread.
    const auto done = std::partition(gRetired->begin(), gRetired->end(), isNamed);
    unnamed.assign(done, gRetired->end());
    gRetired->erase(done, gRetired->end());
  }
  // Freeing a block frees all its attributes: other retires need not wait for that.
  for (CMResolvedCache* block : unnamed) delete block;
}

struct CMResolvedCacheReader::ThreadSlotOwner {
  ~ThreadSlotOwner() {
    if (tRecord == nullptr) return;
    tRecord->slot.named.store(nullptr, std::memory_order_release);
    tRecord->taken.store(false, std::memory_order_release);
    tRecord = nullptr;
    threadSlot_ = nullptr;
  }
};

constinit thread_local CMResolvedCacheReader::Slot* CMResolvedCacheReader::threadSlot_ = nullptr;

CMResolvedCacheReader::Slot* CMResolvedCacheReader::takeThreadSlot() {
  thread_local ThreadSlotOwner owner;
  tRecord = takeRecord();
  tRecord->slot.light = zebhost::lightBarrierSuffices();
  threadSlot_ = &tRecord->slot;
  return threadSlot_;
}
