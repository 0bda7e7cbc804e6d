#pragma once
// The stored text forms of attributes, as items write them, for tests that store or
// compare records.

#include <functional>
#include <string>
#include <vector>

class CMAttributeSet;

namespace zebtest {

// One attribute with these values: "<number;application;count;values...;>".
std::string attributeText(short number, short application, const std::vector<std::string>& values);
// A set holding only attribute 1 with one value.
std::string attributeText(const std::string& value);
// The whole set.
std::string attributeText(const CMAttributeSet& set);

// Runs `check` with each of the steps of writing texts the processor has, the plain ones
// and the byte shuffle, and leaves the steps in use as they were.
void forEachTextSteps(const std::function<void()>& check);

// Writes a text form with `write(area, length)` to areas of every length up to the whole
// text's and one more, with each of the steps of writing: each area holds the part of
// `full` that fits and a NUL, and no byte past the area is touched.
void expectCutAtEveryLength(const std::string& full, const std::function<void(char*, int)>& write);

}  // namespace zebtest
