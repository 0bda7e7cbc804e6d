#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/time.h"
#include "objectmodel/attribute.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using namespace std::chrono;

TEST(AttributeTime, ReadsTheValueAtTheIndex) {
  zebtest::ScopedTimeZone zone("UTC0");
  CMAttribute attribute(90, 0);
  attribute.setValue("2007,47,9,5,30");
  attribute.setValue("1999,1,0,0,0");
  CMTime first(attribute, 0);
  CMTime second(attribute, 1);
  EXPECT_EQ(first, CMTime(year_month_day{year{2007}, February, day{16}}, 9, 5, 30));
  EXPECT_EQ(second, CMTime(year_month_day{year{1999}, January, day{1}}, 0, 0, 0));
}

TEST(AttributeTime, MissingTooLongOrMalformedValuesGiveZero) {
  struct Case {
    const char* value;
    int index;
  } cases[] = {
      {"2007,47,9,5,30", 1},       // no value at that index
      {"2007,047,09,05,30000", 0}, // 20 characters: longer than 18
      {"2007,47,9,5", 0},          // four numbers
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CMAttribute attribute(90, 0);
    attribute.setValue(c.value);
    EXPECT_FALSE(CMTime(attribute, c.index).isValid());
  }
}

TEST(AttributeTime, GetAttrAppendsTheValueFormAndReadsBack) {
  zebtest::ScopedTimeZone zone("EST5EDT");
  CMTime t(year_month_day{year{2007}, February, day{16}}, 9, 5, 30);
  CMAttribute attribute(90, 0);
  attribute.setValue("first");
  t.getAttr(attribute);
  ASSERT_EQ(attribute.getCount(), 2);
  std::string text;
  attribute.getValue(text, 1);
  EXPECT_EQ(text, "2007,47,9,5,30");
  EXPECT_EQ(CMTime(attribute, 1), t);
}

TEST(AttributeTime, ZeroTimeAppendsAnEmptyValue) {
  CMAttribute attribute(90, 0);
  CMTime(0).getAttr(attribute);
  ASSERT_EQ(attribute.getCount(), 1);
  EXPECT_EQ(attribute.getValueLength(0), 1);
}

}  // namespace
