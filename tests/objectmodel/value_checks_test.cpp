/*
 * Checks the value tests on attributes and the key word search against expected 1 or 0 answers.
 * Attributes are built from text by one helper, and a table runs each text through the number,
 * range and set checks together.
 */
#include <gtest/gtest.h>

#include "objectmodel/value_checks.h"

namespace value_checks_test {

CMAttribute withValue(const char* value) {
  CMAttribute attribute(5, 0);
  if (value != nullptr) attribute.setValue(value);
  return attribute;
}

TEST(ValueChecks, NumbersRangesAndSets) {
  const int allowed[] = {1, 5, -3};
  struct Case {
    const char* value;
    int numeric;
    int inRange;  // 0..10
    int oneOf;
  };
  // "-3" is below 0..10 but in the set, so it expects 1, 0, 1; "5a" starts with a digit yet fails
  // all three.
  const Case cases[] = {
      {"5", 1, 1, 1}, {"0", 1, 1, 0},   {"10", 1, 1, 0},  {"11", 1, 0, 0},
      {"-3", 1, 0, 1}, {"x", 0, 0, 0},  {"5a", 0, 0, 0},  {"-1", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const CMAttribute attribute = withValue(c.value);
    EXPECT_EQ(isNumeric(attribute), c.numeric);
    EXPECT_EQ(isInRange(attribute, 0, 10), c.inRange);
    EXPECT_EQ(isOneOf(attribute, 3, allowed), c.oneOf);
  }
  EXPECT_EQ(isOneOf(withValue("5"), 0, allowed), 0);
  // A first value that is no number is out of any range.
  EXPECT_EQ(isInRange(withValue("abc"), -1000000, 1000000), 0);
  // Only the first value counts.
  CMAttribute two = withValue("x");
  two.setValue("5");
  EXPECT_EQ(isNumeric(two), 0);
  EXPECT_EQ(isOneOf(two, 3, allowed), 0);
}

TEST(ValueChecks, KeyWords) {
  EXPECT_EQ(isKeyWord(5L, 3, 1, 5, 9), 1);
  EXPECT_EQ(isKeyWord(4L, 3, 1, 5, 9), 0);
  EXPECT_EQ(isKeyWord(5L, 0, 5), 0);
  EXPECT_EQ(isKeyWord(5L, -1, 5), 0);
  // The text form has no count: a null char pointer ends the list, whereas the numeric form takes
  // its count first.
  EXPECT_EQ(isKeyWord("YES", "NO", "YES", static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(isKeyWord("yes", "YES", static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(isKeyWord("MAYBE", "NO", "YES", static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(isKeyWord("X", static_cast<const char*>(nullptr)), 0);
}

}  // namespace value_checks_test
