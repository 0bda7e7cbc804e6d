#pragma once
// zebslots: the sizing and probing shared by the open-addressed tables that hold an
// entry for every loaded item (the handle registry, the record counts, a unit's write
// index). Their length is
// any number of slots, not a power of two: a table made for a million entries and
// rounded up to the next power would leave up to half its slots, tens of bytes an item,
// empty for good. A hash is placed by scaling its high bits to the length; a probe runs
// on from the last slot to the first.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zebslots {

// The slot a hash is placed at in a table of `slots` slots (not 0). The hash should have
// its high bits mixed (a multiplicative hash).
inline std::size_t home(std::uint64_t hash, std::size_t slots) {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots) >> 64);
}

inline std::size_t next(std::size_t slot, std::size_t slots) { return slot + 1 == slots ? 0 : slot + 1; }

// A byte that a table keeps beside each slot, taken from bits of the hash far below those
// that place it, never 0 (0 marks an empty slot): a probe compares these small bytes and
// reads a slot only where its tag matches.
inline std::uint8_t tag(std::uint64_t hash) { return static_cast<std::uint8_t>(0x80 | ((hash >> 24) & 0x7F)); }

// A table grows before it is more than three quarters full: linear probing keeps its
// runs short up to there.
inline bool overfull(std::size_t entries, std::size_t slots) { return entries * 4 > slots * 3; }

// The length of a table made for `entries` at once (a start-up's items, an import's):
// two thirds full, so that the entries made after them still fit an eighth of the count
// before the table has to grow.
inline std::size_t lengthFor(std::size_t entries) { return std::max<std::size_t>(8, entries + (entries + 1) / 2); }

// Whether the slot `at`, whose entry's home is `home`, may move back into the free slot
// `hole` when an entry is taken out: only when its home does not lie after the hole,
// cyclically, up to the entry's own slot (its probe would then no longer pass the hole).
inline bool mayFill(std::size_t hole, std::size_t at, std::size_t home) {
  const bool homeInGap = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
  return !homeInGap;
}

}  // namespace zebslots
