#include <gtest/gtest.h>

#include "objectmodel/handle_translate_table.h"
#include "tests/support/handles.h"

namespace handle_translate_table_test {

using zebtest::handleOf;

// An import translates every handle of its file: the table must keep each translation
// through its growth, let a later one replace an earlier, and hand back what it does
// not hold unchanged.
TEST(HandleTranslateTable, EveryTranslationSurvivesGrowthAndTheLastOneWins) {
  for (const bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "reserved" : "grown");
    CMHandleTranslateTable table;
    constexpr unsigned long kEntries = 5000;
    if (reserved) table.reserve(kEntries);
    for (unsigned long id = 1; id <= kEntries; ++id) {
      table.defineTranslation(handleOf(4, id), handleOf(4, id + kEntries));
    }
    for (unsigned long id = 1; id <= kEntries; id += 7) table.defineTranslation(handleOf(4, id), handleOf(9, id));
    EXPECT_EQ(table.entries(), kEntries);
    for (unsigned long id = 1; id <= kEntries; ++id) {
      const CMConfigHandle expected = id % 7 == 1 ? handleOf(9, id) : handleOf(4, id + kEntries);
      ASSERT_EQ(table.translate(handleOf(4, id)), expected) << id;
    }
    // Same id, other type: another handle, not in the table.
    EXPECT_EQ(table.translate(handleOf(5, 1)), handleOf(5, 1));
    EXPECT_EQ(table.translate(handleOf(4, kEntries + 1)), handleOf(4, kEntries + 1));
    EXPECT_TRUE(table.translate(CMConfigHandle()).isNull());
    table.defineTranslation(CMConfigHandle(), handleOf(4, 77));
    EXPECT_EQ(table.translate(CMConfigHandle()), handleOf(4, 77));
    EXPECT_EQ(table.entries(), kEntries + 1);
  }
  const CMHandleTranslateTable empty;
  EXPECT_EQ(empty.translate(handleOf(4, 1)), handleOf(4, 1));
  EXPECT_EQ(empty.entries(), 0u);
}

}  // namespace handle_translate_table_test
