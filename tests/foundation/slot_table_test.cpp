// The placing and probing of the item tables at lengths that are no power of two: every
// hash lands inside the table, the extremes at its two ends, spread evenly; a probe runs
// from the last slot to the first; and the back-shift rule of a removal across that wrap.

#include "foundation/slot_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace slot_table_test {

TEST(SlotTable, EveryHashLandsInsideTheTableFromEndToEnd) {
  for (const std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{1500}, std::size_t{1500001}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(zebslots::home(0, length), 0u);
    EXPECT_EQ(zebslots::home(UINT64_MAX, length), length - 1);
    EXPECT_EQ(zebslots::home(std::uint64_t{1} << 63, length), length / 2);
    EXPECT_EQ(zebslots::next(length - 1, length), 0u);
    if (length > 1) {
      EXPECT_EQ(zebslots::next(0, length), 1u);
    }
  }
}

// Mixed handles of one run of numbers fill a table of odd length evenly: no slot takes
// more than a few times its share, as they would if the length were ignored.
TEST(SlotTable, ARunOfHandlesSpreadsOverATableOfAnyLength) {
  constexpr std::size_t kLength = 1003;
  std::vector<int> hits(kLength, 0);
  for (std::uint64_t key = 1; key <= kLength * 8; ++key) ++hits[zebslots::home(key * 0x9E3779B97F4A7C15ull, kLength)];
  for (std::size_t slot = 0; slot < kLength; ++slot) EXPECT_LE(hits[slot], 24) << slot;
}

TEST(SlotTable, SizingKeepsAQuarterFreeAndRoomForAnEighthMore) {
  EXPECT_EQ(zebslots::lengthFor(0), 8u);
  for (const std::size_t entries : {std::size_t{6}, std::size_t{1000}, std::size_t{1000001}}) {
    SCOPED_TRACE(entries);
    const std::size_t length = zebslots::lengthFor(entries);
    EXPECT_FALSE(zebslots::overfull(entries + entries / 8, length));
    EXPECT_LE(length, entries + entries / 2 + 1);
  }
  EXPECT_FALSE(zebslots::overfull(6, 8));
  EXPECT_TRUE(zebslots::overfull(7, 8));
}

// Which entry may move back into a hole: its probe must still pass the hole, on both
// sides of the wrap from the last slot to the first.
TEST(SlotTable, AnEntryMovesBackOnlyWhenItsProbePassesTheHole) {
  struct Case {
    std::size_t hole, at, home;
    bool mayFill;
  };
  const Case cases[] = {
      {2, 5, 2, true},  {2, 5, 1, true},  {2, 5, 3, false}, {2, 5, 5, false},
      // the entry lies past the wrap, the hole before it
      {8, 1, 9, false}, {8, 1, 0, false}, {8, 1, 8, true},  {8, 1, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hole " << c.hole << " at " << c.at << " home " << c.home);
    EXPECT_EQ(zebslots::mayFill(c.hole, c.at, c.home), c.mayFill);
  }
}

}  // namespace slot_table_test
