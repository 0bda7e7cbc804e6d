#pragma once
// CMHandleRegistry: the configuration's table of registered items by handle. Keys are
// the eight handle bytes; each slot holds the owned entry registered under the key: an
// item's own entry (ConfigItemReference, which outlives its item while the item is
// contracted) or an alias (ConfigItemAlias, which answers for its target's item). Open
// addressing with linear probing in a power-of-two table kept at most half full, so a
// lookup is one probe in the common case; removal shifts the run back instead of
// leaving tombstones. Each slot also keeps the live item its entry answers for, so
// finding a live item reads the tag and the slot and never the entry (which lies
// elsewhere on the heap); whoever changes an entry's state calls refresh. An entry's
// aliases are listed in the entry itself, so removing an item removes its aliases
// without a scan. No lock: the configuration's registry lock guards it.

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "manager/config_reference.h"
#include "objectmodel/config_handle.h"

class CMHandleRegistry {
 public:
  CMHandleRegistry();
  ~CMHandleRegistry();
  CMHandleRegistry(const CMHandleRegistry&) = delete;
  CMHandleRegistry& operator=(const CMHandleRegistry&) = delete;

  static std::uint64_t keyOf(const CMConfigHandle& handle) {
    std::uint64_t key;
    std::memcpy(&key, handle.getChar(), sizeof key);
    return key;
  }

  struct Found {
    ConfigReference* entry = nullptr;  // null when the handle is not registered
    CMConfigItem* item = nullptr;      // the entry's live item; null when it has none
  };
  // The entry registered under the handle itself (an alias is found by its own handle)
  // and the item it answers for now.
  Found lookup(const CMConfigHandle& handle) const {
    const Slot* slot = slotOfKey(keyOf(handle));
    return slot != nullptr ? Found{slot->entry, slot->item} : Found();
  }
  ConfigReference* find(const CMConfigHandle& handle) const { return findKey(keyOf(handle)); }
  ConfigReference* findKey(std::uint64_t key) const {
    const Slot* slot = slotOfKey(key);
    return slot != nullptr ? slot->entry : nullptr;
  }
  // Takes the entry over when its handle is not the null handle and not registered yet;
  // false otherwise (the caller keeps the entry).
  bool insert(ConfigReference* entry);
  // Removes and deletes the entry of the handle, its aliases first.
  void eraseWithAliases(const CMConfigHandle& handle);
  // Takes up the entry's changed state (contracted, or live with a new item) in its slot
  // and in those of its aliases; an alias stands for its target.
  void refresh(const ConfigReference& entry);
  // Visits every entry until `visit` answers false; the table must not change meanwhile.
  void forEach(const std::function<bool(ConfigReference&)>& visit) const;
  // Room for `entries` more without growing: a caller about to register many (an
  // import) lets the table grow once instead of doubling step by step.
  void reserve(std::size_t entries);
  // Deletes every entry.
  void clear();
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    ConfigReference* entry = nullptr;
    CMConfigItem* item = nullptr;
  };

  const Slot* slotOfKey(std::uint64_t key) const {
    if (key == 0) return nullptr;
    const std::uint64_t hash = hashOf(key);
    const std::uint8_t tag = tagOf(hash);
    for (std::size_t i = slotOf(hash);; i = (i + 1) & mask_) {
      const std::uint8_t found = tags_[i];
      if (found == 0) return nullptr;
      if (found == tag && slots_[i].key == key) return &slots_[i];
    }
  }

  static std::uint64_t hashOf(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
  // The slot from the high bits, the tag from the bits below them; 0 marks an empty slot.
  std::size_t slotOf(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_) & mask_; }
  static std::uint8_t tagOf(std::uint64_t hash) { return static_cast<std::uint8_t>(0x80 | ((hash >> 24) & 0x7F)); }
  std::size_t homeOf(std::uint64_t key) const { return slotOf(hashOf(key)); }
  void place(const Slot& slot);
  // Takes the key's slot out of the table; the entry is not deleted.
  void erase(std::uint64_t key);
  void grow();
  // Places every entry anew in a table of `size` slots, a power of two.
  void resize(std::size_t size);
  void reset();

  std::vector<Slot> slots_;
  std::vector<std::uint8_t> tags_;
  std::size_t mask_ = 0;
  int shift_ = 0;
  std::size_t used_ = 0;
};
