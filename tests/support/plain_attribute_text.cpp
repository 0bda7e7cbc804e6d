/*
 * Turns attribute text into header records plus one buffer of TAB-ended values, and back. The
 * reader makes of "<12;0;2;a;b;>" the numbers 12, 0, 2 and the bytes "a\tb\t" with length 4, and
 * the writer restores the text from them. Records find their values by offset, so the writer needs
 * the buffer start the reader was given.
 */
#include "tests/support/plain_attribute_text.h"

#include <charconv>

namespace zebtest {

// A loop over the bytes: the values are short, and a memchr call for every separator and
// pair measured slower.
void readPlainText(std::string_view text, std::vector<PlainAttribute>& attributes, char* values) {
  const char* at = text.data();
  const char* const end = at + text.size();
  char* out = values;
  while (at < end && *at == '<') {
    ++at;
    PlainAttribute attribute{};
    for (std::int32_t& number : attribute.numbers) at = std::from_chars(at, end, number).ptr + 1;
    attribute.offset = static_cast<std::size_t>(out - values);
    for (std::int32_t v = 0; v < attribute.numbers[2]; ++v) {
      // Blank cutting stops here, so a value of blanks alone becomes empty and keeps its TAB.
      char* const start = out;
      for (;;) {
        const char c = *at++;
        if (c == ';' || c == '>') {
          if (*at != c) break;
          ++at;
        }
        *out++ = c;
      }
      while (out > start && out[-1] == ' ') --out;
      *out++ = '\t';
    }
    attribute.length = static_cast<std::size_t>(out - values) - attribute.offset;
    attributes.push_back(attribute);
    ++at;  // the '>' that closes the attribute
  }
}

char* writePlainText(const std::vector<PlainAttribute>& attributes, const char* values, char* out) {
  for (const PlainAttribute& attribute : attributes) {
    *out++ = '<';
    for (std::int32_t number : attribute.numbers) {
      // The longest number, -2147483648, takes 11 characters.
      out = std::to_chars(out, out + 11, number).ptr;
      *out++ = ';';
    }
    const char* const first = values + attribute.offset;
    const char* const end = first + attribute.length;
    for (const char* value = first; value < end; ++value) {
      const char c = *value;
      if (c == '\t') {
        // Two ';' in a row would read as one byte of a value, so a blank parts them: "a\t\t" gives
        // "a; ;", and reading cuts the blank again.
        if (value > first && value[-1] == '\t') *out++ = ' ';
        *out++ = ';';
        continue;
      }
      *out++ = c;
      if (c == ';' || c == '>') *out++ = c;
    }
    *out++ = '>';
  }
  *out = '\0';
  return out;
}

}  // namespace zebtest
