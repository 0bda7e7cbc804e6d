#include "manager/handle_registry.h"

#include <utility>

#include "objectmodel/config_item.h"

namespace {
// Starts at the size of the old fixed table, rounded up to a power of two.
constexpr std::size_t kInitialLength = std::size_t{1} << 14;

template <typename T>
T loadShared(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void storeShared(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
}  // namespace

CMHandleRegistry::Change::Change(CMHandleRegistry& registry) : registry_(registry) {
  registry_.version_.fetch_add(1, std::memory_order_relaxed);
  // The odd count is seen before any of the change.
  std::atomic_thread_fence(std::memory_order_release);
}

CMHandleRegistry::Change::~Change() { registry_.version_.fetch_add(1, std::memory_order_release); }

CMHandleRegistry::CMHandleRegistry() {
  Change change(*this);
  useNewTable(kInitialLength);
}

CMHandleRegistry::~CMHandleRegistry() { clear(); }

void CMHandleRegistry::useNewTable(std::size_t length) {
  if (!table_.slots.empty()) outgrown_.push_back(std::move(table_));
  table_.slots.assign(length, Slot());
  table_.tags.assign(length, 0);
  length_ = length;
  views_.push_back(std::make_unique<const View>(View{table_.slots.data(), table_.tags.data(), length_}));
  live_.store(views_.back().get(), std::memory_order_release);
}

CMHandleRegistry::Unlocked CMHandleRegistry::readWithoutLock(const CMConfigHandle& handle) const {
  const std::uint64_t key = keyOf(handle);
  if (key == 0) return {Seen::kAbsent, nullptr};
  const std::uint64_t before = version_.load(std::memory_order_acquire);
  if ((before & 1) != 0) return {};
  // One view: the arrays walked and the size that bounds the walk belong to one table.
  const View* view = live_.load(std::memory_order_acquire);
  const Slot* slots = view->slots;
  const std::uint8_t* tags = view->tags;
  const std::size_t length = view->length;
  const std::uint64_t hash = hashOf(key);
  const std::uint8_t tag = zebslots::tag(hash);
  Unlocked read;
  // Bounded by the table's size, so a table read in the middle of a change cannot hold
  // the walk.
  for (std::size_t i = zebslots::home(hash, length), n = 0; n < length; i = zebslots::next(i, length), ++n) {
    const std::uint8_t found = loadShared(tags[i]);
    if (found == 0) {
      read.seen = Seen::kAbsent;
      break;
    }
    if (found == tag && loadShared(slots[i].key) == key) {
      read.item = loadShared(slots[i].item);
      if (read.item != nullptr) read.seen = Seen::kLive;
      break;
    }
  }
  // What was read counts only when no change began or ended meanwhile.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (version_.load(std::memory_order_relaxed) != before) return {};
  if (read.seen != Seen::kLive) read.item = nullptr;
  return read;
}

void CMHandleRegistry::clear() {
  Change change(*this);
  Table old = std::move(table_);
  table_ = Table();
  useNewTable(kInitialLength);
  used_ = 0;
  // An alias and its target may go in either order: each tells the other it is gone.
  for (const Slot& slot : old.slots) delete slot.entry;
  outgrown_.push_back(std::move(old));
}

bool CMHandleRegistry::insert(ConfigReference* entry) {
  const std::uint64_t key = keyOf(entry->getHandle());
  if (key == 0 || slotOfKey(key) != nullptr) return false;
  Change change(*this);
  if (zebslots::overfull(used_ + 1, length_)) grow();
  place(Slot{key, entry, entry->getItem()});
  ++used_;
  return true;
}

bool CMHandleRegistry::insertItem(CMConfigItem& item) {
  const std::uint64_t key = keyOf(item.getHandle());
  if (key == 0 || slotOfKey(key) != nullptr) return false;
  Change change(*this);
  if (zebslots::overfull(used_ + 1, length_)) grow();
  place(Slot{key, nullptr, &item});
  ++used_;
  return true;
}

ConfigReference* CMHandleRegistry::entryOf(const CMConfigHandle& handle) {
  Slot* slot = const_cast<Slot*>(slotOfKey(keyOf(handle)));
  if (slot == nullptr) return nullptr;
  // A slot without an entry always holds its live item.
  if (slot->entry == nullptr) slot->entry = new ConfigItemReference(*slot->item);
  return slot->entry;
}

void CMHandleRegistry::putSlot(std::size_t i, const Slot& slot, std::uint8_t tag) {
  Slot& at = table_.slots[i];
  storeShared(at.key, slot.key);
  at.entry = slot.entry;
  storeShared(at.item, slot.item);
  storeShared(table_.tags[i], tag);
}

void CMHandleRegistry::place(const Slot& slot) {
  const std::uint64_t hash = hashOf(slot.key);
  std::size_t i = slotOf(hash);
  while (table_.tags[i] != 0) i = zebslots::next(i, length_);
  putSlot(i, slot, zebslots::tag(hash));
}

void CMHandleRegistry::refresh(const ConfigReference& entry) {
  const ConfigReference* own = &entry;
  if (entry.getReferenceKind() == ConfigReference::kAlias) {
    own = static_cast<const ConfigItemAlias&>(entry).getTarget();
    if (own == nullptr) return;
  }
  Change change(*this);
  CMConfigItem* item = own->getItem();
  auto update = [&](const CMConfigHandle& handle) {
    if (const Slot* slot = slotOfKey(keyOf(handle)); slot != nullptr) storeShared(const_cast<Slot*>(slot)->item, item);
  };
  update(own->getHandle());
  if (const AliasSet* aliases = own->getAliases()) {
    for (const ConfigItemAlias* alias : aliases->members()) update(alias->getHandle());
  }
}

void CMHandleRegistry::eraseWithAliases(const CMConfigHandle& handle) {
  const std::uint64_t key = keyOf(handle);
  const Slot* slot = slotOfKey(key);
  if (slot == nullptr) return;
  // Read before any erase moves the slots.
  ConfigReference* const entry = slot->entry;
  Change change(*this);
  // Deleting an alias takes it out of the entry's list.
  while (ConfigItemAlias* alias = entry != nullptr ? entry->getFirstAlias() : nullptr) {
    erase(keyOf(alias->getHandle()));
    delete alias;
  }
  erase(key);
  delete entry;
}

void CMHandleRegistry::forEach(const std::function<bool(const Found&)>& visit) const {
  for (std::size_t i = 0; i < length_; ++i) {
    if (table_.tags[i] != 0 && !visit(Found{table_.slots[i].entry, table_.slots[i].item})) return;
  }
}

void CMHandleRegistry::erase(std::uint64_t key) {
  if (key == 0) return;
  std::size_t i = homeOf(key);
  while (table_.tags[i] == 0 || table_.slots[i].key != key) {
    if (table_.tags[i] == 0) return;
    i = zebslots::next(i, length_);
  }
  // Shift later members of the run back into the hole, so no lookup stops early.
  std::size_t hole = i;
  for (std::size_t j = zebslots::next(i, length_); table_.tags[j] != 0; j = zebslots::next(j, length_)) {
    if (!zebslots::mayFill(hole, j, homeOf(table_.slots[j].key))) continue;
    putSlot(hole, table_.slots[j], table_.tags[j]);
    hole = j;
  }
  putSlot(hole, Slot(), 0);
  --used_;
}

void CMHandleRegistry::grow() { rehash(length_ * 2); }

void CMHandleRegistry::reserve(std::size_t entries) {
  if (!zebslots::overfull(used_ + entries, length_)) return;
  Change change(*this);
  rehash(zebslots::lengthFor(used_ + entries));
}

void CMHandleRegistry::rehash(std::size_t length) {
  Table old = std::move(table_);
  table_ = Table();
  useNewTable(length);
  for (const Slot& slot : old.slots) {
    if (slot.key != 0) place(slot);
  }
  outgrown_.push_back(std::move(old));
}
