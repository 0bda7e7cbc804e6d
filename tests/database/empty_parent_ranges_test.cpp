#include "database/empty_parent_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace empty_parent_ranges_test {

constexpr std::uint64_t kLast = CMEmptyParentRanges::kLast;

TEST(EmptyParentRangesTest, ParentsAreOrderedAsTheirBytes) {
  const unsigned char low[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned char high[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_LT(CMEmptyParentRanges::keyOf(low), CMEmptyParentRanges::keyOf(high));
  EXPECT_EQ(CMEmptyParentRanges::keyOf(high), std::uint64_t{1} << 56);
}

// Ranges learnt one after another, then the parents asked for: ranges that overlap or
// touch join, and the ends are part of a range.
TEST(EmptyParentRangesTest, LearntRangesJoinAndCoverTheirEnds) {
  const struct {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> learnt;
    std::vector<std::uint64_t> empty;
    std::vector<std::uint64_t> notEmpty;
    std::size_t ranges;
  } cases[] = {
      {"one", {{10, 20}}, {10, 15, 20}, {9, 21}, 1},
      {"reversed is nothing", {{20, 10}}, {}, {10, 15, 20}, 0},
      {"apart", {{10, 20}, {30, 40}}, {20, 30}, {21, 29, 41}, 2},
      {"touching", {{10, 20}, {21, 30}}, {20, 21, 30}, {9, 31}, 1},
      {"touching below", {{21, 30}, {10, 20}}, {10, 25}, {9, 31}, 1},
      {"bridging", {{10, 20}, {30, 40}, {15, 35}}, {10, 25, 40}, {9, 41}, 1},
      {"swallowing", {{12, 14}, {16, 18}, {10, 20}}, {10, 15, 20}, {9, 21}, 1},
      {"inside", {{10, 20}, {12, 14}}, {10, 20}, {21}, 1},
      {"from zero", {{0, 5}, {0, 0}, {6, 7}}, {0, 7}, {8}, 1},
      {"to the end", {{100, kLast}, {50, 99}}, {50, kLast}, {49}, 1},
      {"after the end range", {{100, kLast}, {200, 300}}, {100, 250, kLast}, {99}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMEmptyParentRanges ranges;
    for (const auto& [first, last] : c.learnt) ranges.learn(first, last, 1);
    for (std::uint64_t parent : c.empty) EXPECT_TRUE(ranges.isEmpty(parent, 1)) << parent;
    for (std::uint64_t parent : c.notEmpty) EXPECT_FALSE(ranges.isEmpty(parent, 1)) << parent;
    EXPECT_EQ(ranges.ranges(), c.ranges);
  }
}

TEST(EmptyParentRangesTest, AnotherChangeCountForgetsEverything) {
  CMEmptyParentRanges ranges;
  ranges.learn(10, 20, 1);
  EXPECT_FALSE(ranges.isEmpty(15, 2));
  EXPECT_FALSE(ranges.isEmpty(15, 1));  // forgotten, not kept for the old count
  // Learnt at a count that is no longer current (the file changed during the walk).
  ranges.learn(10, 20, 3);
  ranges.learn(30, 40, 1);
  EXPECT_FALSE(ranges.isEmpty(15, 3));
  EXPECT_FALSE(ranges.isEmpty(35, 3));
}

}  // namespace empty_parent_ranges_test
