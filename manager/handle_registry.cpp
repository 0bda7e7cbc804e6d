#include "manager/handle_registry.h"

#include <bit>

namespace {
// Starts at the size of the old fixed table, rounded up to a power of two, doubled for
// the load limit.
constexpr int kInitialBits = 14;
}  // namespace

CMHandleRegistry::CMHandleRegistry() { reset(); }

CMHandleRegistry::~CMHandleRegistry() { clear(); }

void CMHandleRegistry::reset() {
  slots_.assign(std::size_t{1} << kInitialBits, Slot());
  tags_.assign(slots_.size(), 0);
  mask_ = slots_.size() - 1;
  shift_ = 64 - kInitialBits;
  used_ = 0;
}

void CMHandleRegistry::clear() {
  std::vector<Slot> old;
  old.swap(slots_);
  reset();
  // An alias and its target may go in either order: each tells the other it is gone.
  for (const Slot& slot : old) delete slot.entry;
}

bool CMHandleRegistry::insert(ConfigReference* entry) {
  const std::uint64_t key = keyOf(entry->getHandle());
  if (key == 0 || findKey(key) != nullptr) return false;
  if ((used_ + 1) * 2 > slots_.size()) grow();
  place(Slot{key, entry, entry->getItem()});
  ++used_;
  return true;
}

void CMHandleRegistry::place(const Slot& slot) {
  const std::uint64_t hash = hashOf(slot.key);
  std::size_t i = slotOf(hash);
  while (tags_[i] != 0) i = (i + 1) & mask_;
  slots_[i] = slot;
  tags_[i] = tagOf(hash);
}

void CMHandleRegistry::refresh(const ConfigReference& entry) {
  const ConfigReference* own = &entry;
  if (entry.getReferenceKind() == ConfigReference::kAlias) {
    own = static_cast<const ConfigItemAlias&>(entry).getTarget();
    if (own == nullptr) return;
  }
  CMConfigItem* item = own->getItem();
  auto update = [&](const CMConfigHandle& handle) {
    if (const Slot* slot = slotOfKey(keyOf(handle)); slot != nullptr) const_cast<Slot*>(slot)->item = item;
  };
  update(own->getHandle());
  if (const AliasSet* aliases = own->getAliases()) {
    for (const ConfigItemAlias* alias : aliases->members()) update(alias->getHandle());
  }
}

void CMHandleRegistry::eraseWithAliases(const CMConfigHandle& handle) {
  const std::uint64_t key = keyOf(handle);
  ConfigReference* entry = findKey(key);
  if (entry == nullptr) return;
  // Deleting an alias takes it out of the entry's list.
  while (ConfigItemAlias* alias = entry->getFirstAlias()) {
    erase(keyOf(alias->getHandle()));
    delete alias;
  }
  erase(key);
  delete entry;
}

void CMHandleRegistry::forEach(const std::function<bool(ConfigReference&)>& visit) const {
  for (const Slot& slot : slots_) {
    if (slot.entry != nullptr && !visit(*slot.entry)) return;
  }
}

void CMHandleRegistry::erase(std::uint64_t key) {
  if (key == 0) return;
  std::size_t i = homeOf(key);
  while (tags_[i] == 0 || slots_[i].key != key) {
    if (tags_[i] == 0) return;
    i = (i + 1) & mask_;
  }
  // Shift later members of the run back into the hole, so no lookup stops early.
  std::size_t hole = i;
  for (std::size_t j = (i + 1) & mask_; tags_[j] != 0; j = (j + 1) & mask_) {
    const std::size_t home = homeOf(slots_[j].key);
    // The entry at j may move to the hole when its home is not cyclically in (hole, j].
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    tags_[hole] = tags_[j];
    hole = j;
  }
  slots_[hole] = Slot();
  tags_[hole] = 0;
  --used_;
}

void CMHandleRegistry::grow() { resize(slots_.size() * 2); }

void CMHandleRegistry::reserve(std::size_t entries) {
  std::size_t size = slots_.size();
  while ((used_ + entries) * 2 > size) size *= 2;
  if (size != slots_.size()) resize(size);
}

void CMHandleRegistry::resize(std::size_t size) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(size, Slot());
  tags_.assign(slots_.size(), 0);
  mask_ = slots_.size() - 1;
  shift_ = 64 - std::countr_zero(size);
  for (const Slot& slot : old) {
    if (slot.key != 0) place(slot);
  }
}
