#include "manager/handle_registry.h"

namespace {
// Starts at the size of the old fixed table, rounded up to a power of two, doubled for
// the load limit.
constexpr int kInitialBits = 14;
}  // namespace

CMHandleRegistry::CMHandleRegistry() { clear(); }

void CMHandleRegistry::clear() {
  slots_.assign(std::size_t{1} << kInitialBits, Slot());
  tags_.assign(slots_.size(), 0);
  mask_ = slots_.size() - 1;
  shift_ = 64 - kInitialBits;
  used_ = 0;
  aliasesOf_.clear();
}

std::pair<CMHandleRegistry::Entry*, bool> CMHandleRegistry::emplace(const CMConfigHandle& handle) {
  const std::uint64_t key = keyOf(handle);
  if (key == 0) return {nullptr, false};
  if (Entry* known = findOwn(key)) return {known, false};
  if ((used_ + 1) * 2 > slots_.size()) grow();
  place(key, Entry());
  ++used_;
  return {findOwn(key), true};
}

void CMHandleRegistry::place(std::uint64_t key, const Entry& entry) {
  const std::uint64_t hash = hashOf(key);
  std::size_t i = slotOf(hash);
  while (tags_[i] != 0) i = (i + 1) & mask_;
  slots_[i].key = key;
  slots_[i].entry = entry;
  tags_[i] = tagOf(hash);
}

bool CMHandleRegistry::addAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) {
  const std::uint64_t target = keyOf(existing);
  if (findOwn(keyOf(alias)) != nullptr || findOwn(target) == nullptr) return false;
  auto [entry, added] = emplace(alias);
  if (!added) return false;
  entry->aliasOf = target;
  aliasesOf_.emplace(target, keyOf(alias));
  return true;
}

void CMHandleRegistry::eraseWithAliases(const CMConfigHandle& handle) {
  const std::uint64_t key = keyOf(handle);
  auto [first, last] = aliasesOf_.equal_range(key);
  for (auto it = first; it != last; ++it) erase(it->second);
  aliasesOf_.erase(key);
  if (Entry* own = findOwn(key); own != nullptr && own->aliasOf != 0) {
    // An alias removed on its own leaves the index of the handle it named.
    auto [from, to] = aliasesOf_.equal_range(own->aliasOf);
    for (auto it = from; it != to; ++it) {
      if (it->second == key) {
        aliasesOf_.erase(it);
        break;
      }
    }
  }
  erase(key);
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

void CMHandleRegistry::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, Slot());
  tags_.assign(slots_.size(), 0);
  mask_ = slots_.size() - 1;
  --shift_;
  for (const Slot& slot : old) {
    if (slot.key != 0) place(slot.key, slot.entry);
  }
}
