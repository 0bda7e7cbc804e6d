#pragma once
// CMResolvedCache: an item's resolved attributes as one block that never changes once
// published (but for its key index, made once by the first lock-free reader: blocks
// that never serve such reads, a prototype's, go without), with what it was built from
// (the prototype chain's versions and the global variables' version). The item owns
// the current block through an atomic pointer; it is built and replaced only under the
// item's attribute lock held exclusively, and read by any thread without a lock under
// a CMResolvedCacheReader.
//
// CMResolvedCacheReader: the reader's bracket. It names the block in a slot of its
// thread for its life, so that a block replaced meanwhile is not freed under it; a
// thread has one slot, so it holds one reader at a time (a read never nests another).
// retire() hands over a block taken out of its item; reclaim(), which retire calls once
// every kRetireBatch blocks, frees every retired block that no slot names. Reading costs
// one store without a fence and no shared write, so readers of one item on many
// threads do not contend; the reclaimer pays for the ordering instead
// (resolved_cache.cpp).
//
// Checking a block whole asks every prototype of the chain and the configuration
// through virtual calls. A process-wide generation, raised after every change that can
// make a checked block stale or unfit to serve (a version counter raised or restored, a
// prototype link changed, the global variables' version moved, memory shortage begun),
// spares that: a block checked whole at the current generation is still current.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/process_barrier.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"

class CMResolvedCache {
 public:
  // Prototype chains are short; the bound only stops one that loops.
  static constexpr std::size_t kMaxPrototypeChain = 64;

  // A prototype the block's values came from and its version read before they were.
  struct Source {
    const CMConfigItem* item;
    CMConfigItem::VersionNumber version;
  };

// Takes the attributes; `prototypes` starts with the item's own prototype.
  CMResolvedCache(std::unique_ptr<CMAttributeSet> attributes, std::vector<Source> prototypes,
                  int withSymbols, int symbolVersion);
  ~CMResolvedCache();
  CMResolvedCache(const CMResolvedCache&) = delete;
  CMResolvedCache& operator=(const CMResolvedCache&) = delete;

  const CMAttributeSet& attributes() const { return *attributes_; }
  // Whether reads of `key` may be answered from a block: derived values and all-keys
  // reads never are. The key index leaves their keys out, so that a read the index
  // finds needs no test of its key.
  static bool serves(std::int32_t key) {
    return key != 0 && key != cmattr::kBasedOn && key != cmattr::kBasedOnVariables;
  }
  // The first attribute of the set with the key, as the set's own find answers.
  const CMAttribute* find(std::int32_t key) const {
    const CMAttribute* found;
    if (!serves(key)) return attributes_->findAttrKey(CMAttributeKey(key));
    return findByWalk(key, found) ? found : findElsewhere(key, index_.load(std::memory_order_acquire));
  }
  // What find answers, in `found`, for a key the block serves, when the key index is
  // made and short enough to walk (the common case, which calls nothing); false
  // otherwise.
  bool findByWalk(std::int32_t key, const CMAttribute*& found) const {
    // An item has tens of attributes: a walk of the sorted keys beats a halving search.
    constexpr std::int32_t kWalked = 32;
    const IndexEntry* index = index_.load(std::memory_order_acquire);
    if (index == nullptr || index->key > kWalked) return false;
    const IndexEntry* at = index + 1;
    while (at->key < key) ++at;
    found = at->key == key ? at->attribute : nullptr;
    return true;
  }
  // Makes the key index unless there is one; safe with readers of the block.
  void prepareForReaders() const;
  // 1 while every link of `item`'s prototype chain is the one recorded, no prototype of
  // it has moved past its recorded version, and (when symbols were used) the global
  // variables are at the recorded version.
  int isCurrent(const CMConfigItem& item) const;

  // Retired blocks wait for one reclaim per this many: ordering against every reader
  // costs the reclaimer a system call, and a retired block is no longer read.
  static constexpr std::size_t kRetireBatch = 32;
  // Takes `block` (may be null) out of use; it is freed by a later reclaim once no
  // reader names it.
  static void retire(CMResolvedCache* block);
  // Frees every retired block that no reader names now.
  static void reclaim();

  static std::uint64_t generation() { return generation_.load(std::memory_order_acquire); }
  // Called after the change is made (and visible), so a reader that sees the new
  // generation sees the change.
  static void sourcesChanged() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  // Whether a whole check passed that began at `generation`, which the reader read
  // before looking at the block.
  int wasCheckedAt(std::uint64_t generation) const {
    return checkedAt_.load(std::memory_order_relaxed) == generation ? 1 : 0;
  }
  void markChecked(std::uint64_t generation) const { checkedAt_.store(generation, std::memory_order_relaxed); }

 private:
  // The index is one array: a first entry whose key is the number of keys, then the
  // keys the block serves in order, each with the attribute the set's find answers for it, then an entry
  // whose key is the largest there is, which ends every walk. A reader reaches the keys
  // without a further pointer.
  struct IndexEntry {
    std::int32_t key;
    const CMAttribute* attribute;
  };

  // A halving search of a long index; the set's own find while there is none.
  const CMAttribute* findElsewhere(std::int32_t key, const IndexEntry* index) const;

  std::unique_ptr<CMAttributeSet> attributes_;
  std::vector<Source> prototypes_;
  mutable std::atomic<const IndexEntry*> index_{nullptr};
  int withSymbols_;
  int symbolVersion_;
  mutable std::atomic<std::uint64_t> checkedAt_{~std::uint64_t{0}};

  static std::atomic<std::uint64_t> generation_;
};

class CMResolvedCacheReader {
 public:
  // A thread's slot. `light`: naming a block orders only against the compiler, and
  // reclaim orders every reader at once (zebhost::heavyBarrier); else naming is a
  // sequentially consistent store. Fixed when the thread takes the slot.
  struct Slot {
    std::atomic<const CMResolvedCache*> named{nullptr};
    bool light = false;
  };

  // Names the block `current` points to; get() answers it (null when there is none).
  // A block named and then found still current is seen named by reclaim, which looks
  // at the slots only after the block was taken out and every reader was ordered.
  explicit CMResolvedCacheReader(const std::atomic<CMResolvedCache*>& current)
      : CMResolvedCacheReader(current, threadSlot_ != nullptr ? *threadSlot_ : *takeThreadSlot()) {}
  // The same with the calling thread's slot, which it has already.
  CMResolvedCacheReader(const std::atomic<CMResolvedCache*>& current, Slot& slot) : slot_(&slot) {
    const CMResolvedCache* block = current.load(std::memory_order_acquire);
    while (block != nullptr) {
      if (slot_->light) {
        // Releasing: a reclaimer that reads this name has the reads of the block named
        // before done.
        slot_->named.store(block, std::memory_order_release);
        zebhost::lightBarrier();
      } else {
        slot_->named.store(block, std::memory_order_seq_cst);
      }
      const CMResolvedCache* again = current.load(std::memory_order_seq_cst);
      if (again == block) break;
      block = again;
    }
    block_ = block;
  }
  ~CMResolvedCacheReader() { slot_->named.store(nullptr, std::memory_order_release); }
  CMResolvedCacheReader(const CMResolvedCacheReader&) = delete;
  CMResolvedCacheReader& operator=(const CMResolvedCacheReader&) = delete;

  const CMResolvedCache* get() const { return block_; }

  // The calling thread's slot; null until its first reader takes one.
  static Slot* threadSlot() { return threadSlot_; }

 private:
  // Gives the thread's slot back when the thread ends.
  struct ThreadSlotOwner;
  // The calling thread's slot, taken at its first read.
  static Slot* takeThreadSlot();
  static constinit thread_local Slot* threadSlot_;

  Slot* slot_;
  const CMResolvedCache* block_;
};
