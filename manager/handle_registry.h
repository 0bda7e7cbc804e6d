#pragma once
// CMHandleRegistry: the configuration's table of registered items by handle. Keys are
// the eight handle bytes; an entry holds the item (or, for an alias, the handle it
// names) and the contracted mark. Open addressing with linear probing in a power-of-two
// table kept at most half full, so a lookup is one probe in the common case and touches
// one cache line; removal shifts the run back instead of leaving tombstones. Aliases
// are also indexed by the handle they name, so removing an item removes its aliases
// without a scan. No lock: the configuration's registry lock guards it.

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "objectmodel/config_handle.h"

class CMConfigItem;

class CMHandleRegistry {
 public:
  struct Entry {
    CMConfigItem* item = nullptr;
    std::uint64_t aliasOf = 0;  // 0 for an item's own entry
    int contracted = 0;
  };

  CMHandleRegistry();

  static std::uint64_t keyOf(const CMConfigHandle& handle) {
    std::uint64_t key;
    std::memcpy(&key, handle.getChar(), sizeof key);
    return key;
  }

  // The entry registered under the key itself; null when none.
  Entry* findOwn(std::uint64_t key) {
    if (key == 0) return nullptr;
    const std::uint64_t hash = hashOf(key);
    const std::uint8_t tag = tagOf(hash);
    for (std::size_t i = slotOf(hash);; i = (i + 1) & mask_) {
      const std::uint8_t found = tags_[i];
      if (found == 0) return nullptr;
      if (found == tag && slots_[i].key == key) return &slots_[i].entry;
    }
  }
  // The item's entry of the handle, through an alias when the handle is one.
  Entry* find(const CMConfigHandle& handle) {
    Entry* entry = findOwn(keyOf(handle));
    if (entry != nullptr && entry->aliasOf != 0) entry = findOwn(entry->aliasOf);
    return entry;
  }
  // The entry of the handle, made empty when it is new; `second` says whether it is.
  // The null handle is never registered (null, false).
  std::pair<Entry*, bool> emplace(const CMConfigHandle& handle);
  // Registers `alias` for the item registered under `existing`; false when the alias is
  // known already or `existing` is not registered.
  bool addAlias(const CMConfigHandle& alias, const CMConfigHandle& existing);
  // Removes the handle's entry and every alias naming it.
  void eraseWithAliases(const CMConfigHandle& handle);
  void clear();
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    Entry entry;
  };

  static std::uint64_t hashOf(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
  // The slot from the high bits, the tag from the bits below them; 0 marks an empty slot.
  std::size_t slotOf(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_) & mask_; }
  static std::uint8_t tagOf(std::uint64_t hash) { return static_cast<std::uint8_t>(0x80 | ((hash >> 24) & 0x7F)); }
  std::size_t homeOf(std::uint64_t key) const { return slotOf(hashOf(key)); }
  void place(std::uint64_t key, const Entry& entry);
  void erase(std::uint64_t key);
  void grow();

  std::vector<Slot> slots_;
  std::vector<std::uint8_t> tags_;
  std::size_t mask_ = 0;
  int shift_ = 0;
  std::size_t used_ = 0;
  std::unordered_multimap<std::uint64_t, std::uint64_t> aliasesOf_;  // named handle -> alias
};
