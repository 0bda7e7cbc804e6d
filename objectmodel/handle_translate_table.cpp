/*
 * Maps old handles to new ones through a hash table that probes from slot to slot. Filling may
 * move the slots; lookups change nothing. Entries are never removed, so a probe can stop at the
 * first empty slot.
 */
#include "objectmodel/handle_translate_table.h"

#include "foundation/slot_table.h"
#include "objectmodel/handle_bits.h"

// The slot holding `exported`, or the empty one where it would go.
std::size_t CMHandleTranslateTable::slotOf(std::uint64_t exported) const {
  // The table must have at least one empty slot, or the search for an absent key would not end.
  std::size_t i = zebslots::home(exported * 0x9E3779B97F4A7C15ull, slots_.size());
  while (slots_[i].exported != 0 && slots_[i].exported != exported) i = zebslots::next(i, slots_.size());
  return i;
}

void CMHandleTranslateTable::resize(std::size_t length) {
  std::vector<Slot> old(length);
  // Swapped before the refill because slotOf probes slots_ and a slot's place depends on the new
  // length.
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.exported != 0) slots_[slotOf(slot.exported)] = slot;
  }
}

void CMHandleTranslateTable::reserve(std::size_t entries) {
  if (zebslots::overfull(entries, slots_.size())) resize(zebslots::lengthFor(entries));
}

void CMHandleTranslateTable::defineTranslation(const CMConfigHandle& exported, const CMConfigHandle& assigned) {
  const std::uint64_t key = handleBits(exported);
  if (key == 0) {
    hasNull_ = true;
    nullAssigned_ = handleBits(assigned);
    return;
  }
  // Grown before the slot is looked up, since resizing moves the slots. Sizing for twice the need
  // keeps rehashing rare: with 7 used, room is made for 16.
  if (slots_.empty() || zebslots::overfull(used_ + 1, slots_.size())) resize(zebslots::lengthFor(2 * (used_ + 1)));
  Slot& slot = slots_[slotOf(key)];
  if (slot.exported == 0) ++used_;
  slot = Slot{key, handleBits(assigned)};
}

CMConfigHandle CMHandleTranslateTable::translate(const CMConfigHandle& handle) const {
  const std::uint64_t key = handleBits(handle);
  if (key == 0) return hasNull_ ? handleOfBits(nullAssigned_) : handle;
  // Before the first entry slots_ may have no length, and slotOf would read outside it.
  if (used_ == 0) return handle;
  const Slot& slot = slots_[slotOf(key)];
  // Testing the key, not the value, lets a translation to the null handle count.
  return slot.exported == 0 ? handle : handleOfBits(slot.assigned);
}

CMConfigHandle CMHandleTranslateTable::assignModelInheritedHandle(const CMConfigHandle& handle) const {
  switch (handle.getTypeOfModelInherited()) {
    case CMConfigHandle::kModelInheritedGroup:
      return CMConfigHandle::createPrototypeInheritedGroupHandle(translate(handle.getManagedSystemHandle()),
                                                                 translate(handle.getGroupRefId()));
    case CMConfigHandle::kModelInheritedResourceInGroup:
      return CMConfigHandle::createPrototypeInheritedResourceHandle(translate(handle.getManagedSystemHandle()),
                                                                    translate(handle.getGroupRefId()),
                                                                    translate(handle.getResourceRefId()));
    // The null system handle is passed untranslated, so an entry recorded for the null handle
    // cannot replace it.
    case CMConfigHandle::kModelInheritedResourceInDefined:
      return CMConfigHandle::createPrototypeInheritedResourceHandle(CMConfigHandle(), translate(handle.getGroupRefId()),
                                                                    translate(handle.getResourceRefId()));
    default:
      return handle;
  }
}
