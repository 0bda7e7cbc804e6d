#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "foundation/time.h"
#include "objectmodel/attribute.h"
#include "objectmodel/time_attribute.h"
#include "tests/support/scoped_time_zone.h"

namespace attribute_time_test {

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

// The attribute a thread keeps for its last time equals the one getAttr makes for every
// time, key and zone asked in turn, and an answer held stays as it was while later ones
// are made.
TEST(AttributeTime, TheKeptTimeAttributeIsTheOneGetAttrMakes) {
  zebtest::ScopedTimeZone zone("UTC0");
  const CMTime nine(year_month_day{year{2007}, February, day{16}}, 9, 5, 30);
  const CMTime later(nine.seconds() + 1);
  struct Step {
    const char* label;
    const CMTime* time;
    short key;
    const char* zone;  // null: as before
    bool kept;         // the answer before serves again
  };
  const Step steps[] = {
      {"first", &nine, 90, nullptr, false},
      {"same second", &nine, 90, nullptr, true},
      {"next second", &later, 90, nullptr, false},
      {"other key", &later, 91, nullptr, false},
      {"other zone", &later, 91, "EST5EDT", false},
      {"zero time", nullptr, 91, nullptr, false},
      {"zero again", nullptr, 91, nullptr, true},
  };
  const CMTime zero(0);
  std::shared_ptr<const CMAttribute> before;
  std::optional<zebtest::ScopedTimeZone> other;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    if (step.zone != nullptr) other.emplace(step.zone);
    const CMTime& time = step.time != nullptr ? *step.time : zero;
    const std::shared_ptr<const CMAttribute> kept = timeAttributeOf(time, CMAttributeKey(step.key, 0));
    CMAttribute made(step.key, 0);
    time.getAttr(made);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(*kept == made);
    EXPECT_EQ(kept->getFullAttrKey(), made.getFullAttrKey());
    EXPECT_EQ(kept == before, step.kept);
    if (before != nullptr && !step.kept) {
      // The earlier answer is still whole for whoever holds it.
      EXPECT_EQ(before->getCount(), 1);
    }
    before = kept;
  }
}

}  // namespace attribute_time_test
