/*
 * Builds attribute texts by asking the object model for the size, letting it fill a buffer and
 * cutting the closing NUL. The rest runs checks under each available set of text steps: the set in
 * use is process state switched by useSteps(), so each user here saves the earlier one and puts it
 * back.
 */
#include "tests/support/attribute_texts.h"

#include <gtest/gtest.h>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/attribute_text_steps.h"

namespace zebtest {

std::string attributeText(short number, short application, const std::vector<std::string>& values) {
  CMAttribute attribute(number, application);
  for (const std::string& value : values) EXPECT_EQ(attribute.setValue(value).code(), 0u) << value;
  std::string text(static_cast<std::size_t>(attribute.getCharAttributeSize()), '\0');
  attribute.getCharAttribute(text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  // The text of a single attribute comes without the angle brackets, so they are added here; the
  // overload for a whole set adds none.
  return "<" + text + ">";
}

std::string attributeText(const std::string& value) {
  CMAttributeSet set;
  auto* attribute = new CMAttribute(1, 0);
  EXPECT_EQ(attribute->setValue(value).code(), 0u) << value;
  set.insert(attribute);
  return attributeText(set);
}

std::string attributeText(const CMAttributeSet& set) {
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  return text;
}

namespace {

const char* nameOf(cmtext::Steps steps) {
  switch (steps) {
    case cmtext::Steps::kExpand:
      return "Expand";
    case cmtext::Steps::kWide:
      return "Wide";
    case cmtext::Steps::kShuffle:
      return "Shuffle";
    case cmtext::Steps::kPlain:
      break;
  }
  // kPlain leaves the switch to arrive here, which also gives a value outside the enumeration a
  // name.
  return "Plain";
}

}  // namespace

void forEachTextSteps(const std::function<void()>& check) {
  // Restoring in a destructor puts the earlier steps back even when `check` throws.
  struct Restore {
    cmtext::Steps steps;
    ~Restore() { cmtext::useSteps(steps); }
  } restore{cmtext::steps()};
  for (cmtext::Steps steps : availableTextSteps()) {
    SCOPED_TRACE(std::string("text steps: ") + nameOf(steps));
    cmtext::useSteps(steps);
    check();
  }
}

std::vector<cmtext::Steps> availableTextSteps() {
  std::vector<cmtext::Steps> steps{cmtext::Steps::kPlain};
  if (cmtext::shuffleAvailable()) steps.push_back(cmtext::Steps::kShuffle);
  if (cmtext::wideAvailable()) steps.push_back(cmtext::Steps::kWide);
  if (cmtext::expandAvailable()) steps.push_back(cmtext::Steps::kExpand);
  return steps;
}

void TextStepsTest::SetUp() { before_ = cmtext::useSteps(GetParam()); }

void TextStepsTest::TearDown() { cmtext::useSteps(before_); }

std::string textStepsName(const ::testing::TestParamInfo<cmtext::Steps>& info) { return nameOf(info.param); }

}  // namespace zebtest

// Defined in the namespace of Steps because googletest finds PrintTo by argument-dependent lookup.
void cmtext::PrintTo(Steps steps, std::ostream* out) { *out << zebtest::nameOf(steps); }

namespace zebtest {

void expectCutAtEveryLength(const std::string& full, const std::function<void(char*, int)>& write) {
  forEachTextSteps([&] {
    const int size = static_cast<int>(full.size()) + 1;
    // For "abc" the size is 4 and the lengths run from 0 to 5: length 2 must give "a", lengths 4
    // and 5 the whole text, and length 0 must leave the buffer untouched.
    for (int len = 0; len <= size + 1; ++len) {
      SCOPED_TRACE(len);
      // The 64 extra bytes of 'x' stand behind the area, so a write past its end shows up as a
      // changed byte.
      std::vector<char> buf(static_cast<std::size_t>(len) + 64, 'x');
      write(buf.data(), len);
      if (len > 0) {
        EXPECT_EQ(std::string(buf.data()), full.substr(0, static_cast<std::size_t>(len - 1)));
      }
      // A failed ASSERT returns from the lambda only: the remaining lengths are skipped for these
      // steps, and the next steps still run.
      for (std::size_t i = static_cast<std::size_t>(len); i < buf.size(); ++i) ASSERT_EQ(buf[i], 'x') << i;
    }
  });
}

}  // namespace zebtest
