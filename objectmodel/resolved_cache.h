#pragma once
// CMResolvedCache: an item's resolved attributes as one block that never changes once
// published, with what it was built from (the prototype chain's versions and the
// global variables' version) and a key index for reads. The item owns the current block
// through an atomic pointer; it is built and replaced only under the item's attribute
// lock held exclusively, and read by any thread without a lock under a
// CMResolvedCacheReader.
//
// CMResolvedCacheReader: the reader's bracket. It names the block in a slot of its
// thread for its life, so that a block replaced meanwhile is not freed under it; a
// thread has one slot, so it holds one reader at a time (a read never nests another).
// retire() hands over a block taken out of its item: it is freed at once when no slot
// names it, else by a later retire once none does. Reading costs one ordered store and
// no shared write, so readers of one item on many threads do not contend.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"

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
  CMResolvedCache(const CMResolvedCache&) = delete;
  CMResolvedCache& operator=(const CMResolvedCache&) = delete;

  const CMAttributeSet& attributes() const { return *attributes_; }
  // The first attribute of the set with the key, as the set's own find answers.
  const CMAttribute* find(std::int32_t key) const;
  // 1 while no prototype of `item`'s chain has moved past its recorded version, the
  // item's prototype is the one recorded, and (when symbols were used) the global
  // variables are at the recorded version.
  int isCurrent(const CMConfigItem& item) const;

  // Frees `block` (may be null) once no reader names it.
  static void retire(CMResolvedCache* block);

 private:
  std::unique_ptr<CMAttributeSet> attributes_;
  // Sorted keys, each with the attribute found first for it: reads search these
  // instead of the set's buckets.
  std::vector<std::int32_t> keys_;
  std::vector<const CMAttribute*> values_;
  std::vector<Source> prototypes_;
  int withSymbols_;
  int symbolVersion_;
};

class CMResolvedCacheReader {
 public:
  // Names the block `current` points to; get() answers it (null when there is none).
  explicit CMResolvedCacheReader(const std::atomic<CMResolvedCache*>& current);
  ~CMResolvedCacheReader();
  CMResolvedCacheReader(const CMResolvedCacheReader&) = delete;
  CMResolvedCacheReader& operator=(const CMResolvedCacheReader&) = delete;

  const CMResolvedCache* get() const { return block_; }

 private:
  std::atomic<const CMResolvedCache*>* slot_;
  const CMResolvedCache* block_;
};
