/*
 * Checks a work unit id made of two 32-bit words: its text form in both directions, its reading of
 * irregular text, and the carry from the low word to the high one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "database/work_unit_id.h"

namespace work_unit_id_test {

constexpr std::uint32_t kMax = 4294967295u;

TEST(WorkUnitId, TextFormsBothWays) {
  struct Case {
    std::uint32_t high;
    std::uint32_t low;
    const char* text;
  };
  // A high word of 0 is left out of the text, so 0 and 17 give "17", but a low word of 0 is kept,
  // as in "7,0".
  const Case cases[] = {
      {0, 0, "0"}, {0, 17, "17"}, {1, 5, "1,5"}, {kMax, kMax, "4294967295,4294967295"}, {7, 0, "7,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CMWorkUnitId id(c.high, c.low);
    EXPECT_EQ(id.getString(), c.text);
    const CMWorkUnitId back{std::string(c.text)};
    EXPECT_EQ(back.getHigh(), c.high);
    EXPECT_EQ(back.getLow(), c.low);
    EXPECT_TRUE(back == id);
  }
}

TEST(WorkUnitId, ReadsLooseTexts) {
  struct Case {
    const char* text;
    std::uint32_t high;
    std::uint32_t low;
  };
  // Empty parts are skipped and a lone number is the low word, so ",17" gives 0 and 17. Parts past
  // the second are ignored, digits end at the first other character, and 4294967296, one above the
  // largest word, reads as 0.
  const Case cases[] = {
      {"", 0, 0},         {"17", 0, 17},     {"0,17", 0, 17}, {"3,4,5", 3, 4}, {",17", 0, 17},
      {"3,,4", 3, 4},     {",,,", 0, 0},     {"12x", 0, 12},  {"x", 0, 0},     {"4294967296", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from 9,9 exposes a word that the assignment fails to overwrite.
    CMWorkUnitId id(9, 9);
    id = std::string(c.text);
    EXPECT_EQ(id.getHigh(), c.high);
    EXPECT_EQ(id.getLow(), c.low);
  }
  EXPECT_TRUE(CMWorkUnitId(std::string()).isNull());
  EXPECT_FALSE(CMWorkUnitId(std::string("0,1")).isNull());
}

TEST(WorkUnitId, IncrementCarriesAcrossTheLowWord) {
  CMWorkUnitId id(0, kMax);
  CMWorkUnitId& same = ++id;
  EXPECT_EQ(&same, &id);
  EXPECT_EQ(id.getHigh(), 1u);
  EXPECT_EQ(id.getLow(), 0u);
  ++id;
  EXPECT_EQ(id.getString(), "1,1");
}

TEST(WorkUnitId, SumsCarryAndLeaveTheOperands) {
  const CMWorkUnitId a(1, kMax - 1);
  const CMWorkUnitId b(2, 3);
  // The low words add up to 4294967297, which leaves 1 and carries 1, so the high word is 1 + 2 +
  // 1 = 4.
  const CMWorkUnitId sum = a + b;
  EXPECT_EQ(sum.getHigh(), 4u);
  EXPECT_EQ(sum.getLow(), 1u);
  EXPECT_EQ(a.getString(), "1,4294967294");
  // An int count is taken as unsigned: -1 adds 2^32 - 1.
  EXPECT_EQ((CMWorkUnitId(0, 1) + -1).getString(), "1,0");
  CMWorkUnitId c(0, kMax);
  c += CMWorkUnitId(0, 1);
  EXPECT_EQ(c.getString(), "1,0");
}

}  // namespace work_unit_id_test
