/*
 * Keeps the counts in one array where a walk starts at an item's home slot, steps forward with
 * wrap-around and ends at a free slot. Saving, growing and erasing together keep some slots free
 * and every run without gaps, and the lookups rely on both. The mutex is not recursive: the
 * private helpers expect it held and must not call a public method that takes it.
 */
#include "database/record_count_table.h"

#include "foundation/slot_table.h"
#include "objectmodel/handle_bits.h"

bool CMDBHandle::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && *this == *static_cast<const CMDBHandle*>(other);
}

CMDBHandleTable::CMDBHandleTable(std::size_t buckets) : slots_(buckets < 8 ? 8 : buckets) {}

std::size_t CMDBHandleTable::homeOf(std::uint64_t handle) const {
  // Handles of one run of numbers differ in few bits: mixed, they spread over the slots.
  return zebslots::home(handle * 0x9E3779B97F4A7C15ull, slots_.size());
}

std::size_t CMDBHandleTable::find(std::uint64_t handle, std::uint64_t parent) const {
  const std::size_t slots = slots_.size();
  std::size_t at = homeOf(handle);
  // Ends at the latest on a free slot, which exists because the array is kept at most 3/4 full.
  while (slots_[at].count != 0 && !(slots_[at].handle == handle && slots_[at].parent == parent)) {
    at = zebslots::next(at, slots);
  }
  return at;
}

void CMDBHandleTable::grow() { rehash(slots_.size() < 8 ? 8 : slots_.size() * 2); }

void CMDBHandleTable::rehash(std::size_t slots) {
  std::vector<Slot> old(slots);
  // After the swap slots_ is the new, empty array, so find works out each home for the new length;
  // a plain copy would leave entries where no walk finds them.
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.count != 0) slots_[find(slot.handle, slot.parent)] = slot;
  }
}

void CMDBHandleTable::reserve(std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!zebslots::overfull(count, slots_.size())) return;
  rehash(zebslots::lengthFor(count));
}

std::size_t CMDBHandleTable::capacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.size() * 3 / 4;
}

void CMDBHandleTable::erase(std::size_t slot) {
  const std::size_t slots = slots_.size();
  std::size_t hole = slot;
  for (std::size_t next = zebslots::next(hole, slots); slots_[next].count != 0; next = zebslots::next(next, slots)) {
    // An entry moves back only if its walk from home still reaches it. With A and B of home 5 in
    // slots 5 and 6, and C in its home 7, erasing A moves B to 5, leaves C and frees 6.
    if (!zebslots::mayFill(hole, next, homeOf(slots_[next].handle))) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Slot();
  --used_;
}

void CMDBHandleTable::saveNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle,
                                             int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  save(handleBits(handle), handleBits(parentHandle), count);
}

void CMDBHandleTable::saveNumRecordsRequired(std::span<const Count> counts) {
  // Far enough ahead for the fetch to arrive before its entry goes in.
  constexpr std::size_t kAhead = 8;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // An array without slots has no home to fetch; a growth before the entry goes in only wastes
    // the fetch.
    if (i + kAhead < counts.size() && !slots_.empty()) {
      __builtin_prefetch(&slots_[homeOf(handleBits(counts[i + kAhead].handle))], 1);
    }
    save(handleBits(counts[i].handle), handleBits(counts[i].parentHandle), counts[i].count);
  }
}

void CMDBHandleTable::save(std::uint64_t item, std::uint64_t parent, int count) {
  if (slots_.empty()) {
    if (count == 0) return;
    grow();
  }
  std::size_t at = find(item, parent);
  // Every read enters the count it found, mostly the one the table holds already: that
  // costs a lookup, not a new entry.
  if (slots_[at].count == count) return;
  if (slots_[at].count != 0) {
    if (count == 0) {
      erase(at);
    } else {
      slots_[at].count = count;
    }
    return;
  }
  // Checked before the entry goes in: with 8 slots the seventh entry doubles them to 16. The slot
  // found earlier is then stale, so the search is repeated.
  if (zebslots::overfull(used_ + 1, slots_.size())) {
    grow();
    at = find(item, parent);
  }
  slots_[at] = Slot{item, parent, count};
  ++used_;
}

int CMDBHandleTable::getNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slots_.empty()) return 0;
  // A missing entry ends on a free slot, whose count of 0 is the answer.
  return slots_[find(handleBits(handle), handleBits(parentHandle))].count;
}

bool CMDBHandleTable::hasEntryOf(const CMConfigHandle& handle) const {
  return lookUp(handle, CMConfigHandle()).itemHasEntry;
}

CMDBHandleTable::Lookup CMDBHandleTable::lookUp(const CMConfigHandle& handle, const CMConfigHandle& parentHandle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Lookup found;
  if (slots_.empty()) return found;
  // The entries of one item start their probes at the same slot: all lie in its run.
  const std::uint64_t item = handleBits(handle);
  const std::uint64_t parent = handleBits(parentHandle);
  for (std::size_t at = homeOf(item); slots_[at].count != 0; at = zebslots::next(at, slots_.size())) {
    // Entries of other items can lie in the same run, so a mismatch is skipped and does not end
    // the walk.
    if (slots_[at].handle != item) continue;
    found.itemHasEntry = true;
    if (slots_[at].parent == parent) {
      found.count = slots_[at].count;
      break;
    }
  }
  return found;
}

void CMDBHandleTable::prefetch(const CMConfigHandle& handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!slots_.empty()) __builtin_prefetch(&slots_[homeOf(handleBits(handle))]);
}

std::size_t CMDBHandleTable::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}
