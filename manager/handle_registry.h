#pragma once
// CMHandleRegistry: the configuration's table of registered items by handle. Keys are
// the eight handle bytes; each slot holds the owned entry registered under the key: an
// item's own entry (ConfigItemReference, which outlives its item while the item is
// contracted) or an alias (ConfigItemAlias, which answers for its target's item). Open
// addressing with linear probing in a table kept at most three quarters full and sized
// to its entries, not to a power of two (foundation/slot_table.h); a byte tag per slot keeps the probing in one small array, so a lookup reads one
// slot in the common case; removal shifts the run back instead of leaving tombstones.
// Each slot also keeps the live item its entry answers for, so finding a live item reads
// the tag and the slot and never the entry (which lies elsewhere on the heap); whoever
// changes an entry's state calls refresh. An entry's aliases are listed in the entry
// itself, so removing an item removes its aliases without a scan.
// An item registered under its own handle needs no entry while it is live and has no
// alias: its slot holds the item alone until something asks for its entry (entryOf),
// which makes the entry then. A start-up registers every stored item and few ever need
// more, so most items never pay for an entry.
// Changes are made under the configuration's registry lock held exclusively, one writer
// at a time, and so are the reads that may lead to a change. findLiveItem reads without
// the lock (readWithoutLock): each change is bracketed by a version count that is odd while it is under
// way, and a read that saw the count move answers nothing (the caller then asks under
// the lock). The table in use is published as one view (arrays and length together), so such a read never pairs one table's arrays with another's size; tables
// outgrown and their views stay allocated until the registry is destroyed, so it never
// touches freed storage either.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/slot_table.h"
#include "manager/config_reference.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/handle_bits.h"

class CMHandleRegistry {
 public:
  CMHandleRegistry();
  ~CMHandleRegistry();
  CMHandleRegistry(const CMHandleRegistry&) = delete;
  CMHandleRegistry& operator=(const CMHandleRegistry&) = delete;

  static std::uint64_t keyOf(const CMConfigHandle& handle) { return handleBits(handle); }

  // What is registered under one handle: both null when nothing is; an item without an
  // entry when the item was registered without one (insertItem).
  struct Found {
    ConfigReference* entry = nullptr;
    CMConfigItem* item = nullptr;  // the live item; null when there is none
    bool registered() const { return entry != nullptr || item != nullptr; }
  };
  // The entry registered under the handle itself (an alias is found by its own handle)
  // and the item it answers for now.
  Found lookup(const CMConfigHandle& handle) const {
    const Slot* slot = slotOfKey(keyOf(handle));
    return slot != nullptr ? Found{slot->entry, slot->item} : Found();
  }
  // The entry registered under the handle; null when there is none, also while an item
  // registered without one has none yet (entryOf makes it).
  ConfigReference* find(const CMConfigHandle& handle) const {
    const Slot* slot = slotOfKey(keyOf(handle));
    return slot != nullptr ? slot->entry : nullptr;
  }
  // The entry registered under the handle, made now for an item registered without one;
  // null when nothing is registered. Under the registry lock held exclusively: the
  // entry made changes the table (a read without the lock never looks at entries).
  ConfigReference* entryOf(const CMConfigHandle& handle);
  // What a read without the registry lock could tell: the live item registered under
  // the handle (kLive), that nothing is registered under it (kAbsent), or neither (an
  // entry without a live item, or a change under way): the caller then looks under the
  // lock.
  enum class Seen { kLive, kAbsent, kAskUnderLock };
  struct Unlocked {
    Seen seen = Seen::kAskUnderLock;
    CMConfigItem* item = nullptr;  // set for kLive
  };
  Unlocked readWithoutLock(const CMConfigHandle& handle) const;
  // The item of a kLive read; null otherwise.
  CMConfigItem* findLiveItem(const CMConfigHandle& handle) const {
    const Unlocked read = readWithoutLock(handle);
    return read.seen == Seen::kLive ? read.item : nullptr;
  }
  // Takes the entry over when its handle is not the null handle and not registered yet;
  // false otherwise (the caller keeps the entry).
  bool insert(ConfigReference* entry);
  // Registers the live item under its handle without an entry (see above); false when
  // the handle is the null handle or registered already.
  bool insertItem(CMConfigItem& item);
  // Takes the handle out and deletes its entry, when it has one, the entry's aliases first.
  void eraseWithAliases(const CMConfigHandle& handle);
  // Takes up the entry's changed state (contracted, or live with a new item) in its slot
  // and in those of its aliases; an alias stands for its target.
  void refresh(const ConfigReference& entry);
  // Visits every handle registered, alias or not, until `visit` answers false; the
  // table must not change meanwhile.
  void forEach(const std::function<bool(const Found&)>& visit) const;
  // Room for `entries` more without growing: a caller about to register many (an
  // import) lets the table grow once instead of doubling step by step.
  void reserve(std::size_t entries);
  // Starts fetching the line of the table where the handle is placed or looked for: a
  // caller about to register many handles names the coming ones ahead, so that the
  // slot each insert writes is in the cache by then. Reads no slot and needs no lock:
  // every view published stays valid while the registry lives.
  void prefetch(const CMConfigHandle& handle) const {
    const std::uint64_t key = keyOf(handle);
    const View* view = live_.load(std::memory_order_acquire);
    if (key == 0 || view == nullptr) return;
    __builtin_prefetch(view->slots + zebslots::home(hashOf(key), view->length), 1);
  }
  // Deletes every entry.
  void clear();
  std::size_t size() const { return used_; }
  // The entries the table takes before it grows.
  std::size_t capacity() const { return length_ * 3 / 4; }
  // How many outgrown tables are kept (see above): each is memory held until the
  // registry goes, which a reserve made before the entries come saves.
  std::size_t tablesOutgrown() const { return outgrown_.size(); }
  // The change count: odd while a change is under way; a reader that saw the same even
  // count before and after its look-ups saw no change in between.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::uint64_t key = 0;
    ConfigReference* entry = nullptr;
    CMConfigItem* item = nullptr;
  };
  // The storage of one table size. The table in use is also published as a View for
  // findLiveItem.
  struct Table {
    std::vector<Slot> slots;
    std::vector<std::uint8_t> tags;
  };
  // One table as a read without the lock walks it; never changed once published.
  struct View {
    const Slot* slots;
    const std::uint8_t* tags;
    std::size_t length;
  };
  // Brackets one change: the version is odd from its start to its end.
  class Change {
   public:
    explicit Change(CMHandleRegistry& registry);
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

   private:
    CMHandleRegistry& registry_;
  };

  const Slot* slotOfKey(std::uint64_t key) const {
    if (key == 0) return nullptr;
    const std::uint64_t hash = hashOf(key);
    const std::uint8_t tag = zebslots::tag(hash);
    for (std::size_t i = slotOf(hash);; i = zebslots::next(i, length_)) {
      const std::uint8_t found = table_.tags[i];
      if (found == 0) return nullptr;
      if (found == tag && table_.slots[i].key == key) return &table_.slots[i];
    }
  }

  static std::uint64_t hashOf(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
  // The slot from the high bits, the tag from bits far below them; 0 marks an empty slot.
  std::size_t slotOf(std::uint64_t hash) const { return zebslots::home(hash, length_); }
  std::size_t homeOf(std::uint64_t key) const { return slotOf(hashOf(key)); }
  // Writes slot i (and its tag) as findLiveItem may read them meanwhile.
  void putSlot(std::size_t i, const Slot& slot, std::uint8_t tag);
  void place(const Slot& slot);
  // Takes the key's slot out of the table; the entry is not deleted.
  void erase(std::uint64_t key);
  // Replaces the table by an empty one of `length` slots; the old one is kept (see above).
  void useNewTable(std::size_t length);
  void grow();
  // Places every entry anew in a table of `length` slots; the old one is kept (see above).
  void rehash(std::size_t length);

  Table table_;
  std::vector<Table> outgrown_;
  std::size_t length_ = 0;
  std::size_t used_ = 0;
  // What findLiveItem reads, written only inside a Change.
  std::atomic<std::uint64_t> version_{0};
  std::atomic<const View*> live_{nullptr};
  std::vector<std::unique_ptr<const View>> views_;  // every view published, live_ last
};
