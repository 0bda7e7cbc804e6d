#pragma once
// The stored text forms of attributes, as items write them, for tests that store or
// compare records.

#include <gtest/gtest.h>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "objectmodel/attribute_text_steps.h"

class CMAttributeSet;

namespace zebtest {

// One attribute with these values: "<number;application;count;values...;>".
std::string attributeText(short number, short application, const std::vector<std::string>& values);
// A set holding only attribute 1 with one value.
std::string attributeText(const std::string& value);
// The whole set.
std::string attributeText(const CMAttributeSet& set);

// Runs `check` with each of the steps of reading and writing texts the processor has (the
// plain ones, the byte shuffle and the wide forms), and leaves the steps in use as they
// were.
void forEachTextSteps(const std::function<void()>& check);

// The steps of reading and writing texts this processor has: the plain ones always, the
// byte shuffle and the wide forms where it has them.
std::vector<cmtext::Steps> availableTextSteps();

// A fixture whose tests run once with each of the steps the processor has (the parameter),
// the steps in use put back afterwards. Instantiated with
// ::testing::ValuesIn(availableTextSteps()) and textStepsName.
class TextStepsTest : public ::testing::TestWithParam<cmtext::Steps> {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  cmtext::Steps before_ = cmtext::Steps::kPlain;
};
std::string textStepsName(const ::testing::TestParamInfo<cmtext::Steps>& info);

}  // namespace zebtest

namespace cmtext {
// The steps by name in test messages.
void PrintTo(Steps steps, std::ostream* out);
}  // namespace cmtext

namespace zebtest {

// Writes a text form with `write(area, length)` to areas of every length up to the whole
// text's and one more, with each of the steps of writing: each area holds the part of
// `full` that fits and a NUL, and no byte past the area is touched.
void expectCutAtEveryLength(const std::string& full, const std::function<void(char*, int)>& write);

}  // namespace zebtest
