#pragma once
// The attribute-set text form read and written plainly, a byte at a time, for a text it
// trusts: every attribute three header numbers and as many values as its count says.
// It makes none of the checks of malformed, cut or refused text the set makes. Tests
// compare the set's reading and writing with it, and the parse benchmark measures it as
// the same work done without the set's steps.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zebtest {

// One attribute: its header numbers (number, application type, count) and where its
// values lie in the values' buffer, each value followed by a TAB.
struct PlainAttribute {
  std::int32_t numbers[3];
  std::size_t offset;
  std::size_t length;
};

// Reads every attribute of `text` and appends it to `attributes`, its values to `values`,
// which has room for text.size() bytes: pairs of ';' and '>' read as one byte, trailing
// blanks cut.
void readPlainText(std::string_view text, std::vector<PlainAttribute>& attributes, char* values);
// Writes the attributes back at `out` and answers the end, where it puts a NUL: ';' and
// '>' doubled, each TAB a ';', an empty value after the first written as a blank.
char* writePlainText(const std::vector<PlainAttribute>& attributes, const char* values, char* out);

}  // namespace zebtest
