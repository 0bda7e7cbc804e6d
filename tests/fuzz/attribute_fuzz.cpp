// Attribute text form from outside. The first byte picks the way in:
//  - even: the rest is an attribute text, parsed with undouble (odd second bit: keep
//    mode); the values read must be those a plain reading by the rules, one character
//    at a time, finds; with undouble, what is read, written and read again must be the
//    same attribute, and written again the same text;
//  - odd: the rest is a key and values separated by 0x01 bytes, added with setValue;
//    every value accepted must come back unchanged from the text form.
// The written text always fits the computed size, and every cut is a prefix.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/attribute.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> valuesOf(const CMAttribute& a) {
  std::vector<std::string> values;
  for (int i = 0; i < a.getCount(); ++i) {
    std::string v;
    a.getValue(v, i);
    values.push_back(v);
  }
  return values;
}

std::string written(const CMAttribute& a) {
  int size = a.getCharAttributeSize();
  std::vector<char> buf(static_cast<std::size_t>(size) + 1, 'x');
  a.getCharAttribute(buf.data(), size);
  std::string text(buf.data());
  check(static_cast<int>(text.size()) + 1 == size);
  check(buf[static_cast<std::size_t>(size)] == 'x');
  // Cuts are prefixes and stay inside the buffer.
  for (int len : {1, size / 2, size - 1}) {
    if (len < 1) continue;
    std::vector<char> cut(static_cast<std::size_t>(len) + 1, 'x');
    a.getCharAttribute(cut.data(), len);
    check(text.compare(0, static_cast<std::size_t>(len - 1), cut.data()) == 0);
    check(std::strlen(cut.data()) == static_cast<std::size_t>(len - 1));
    check(cut[static_cast<std::size_t>(len)] == 'x');
  }
  return text;
}

void checkValueReads(const CMAttribute& a) {
  for (int i = 0; i < a.getCount(); ++i) {
    int length = a.getValueLength(i);
    std::vector<char> buf(static_cast<std::size_t>(2 * length) + 1, 'x');
    a.getCharValue(buf.data(), 2 * length, i);
    check(buf[static_cast<std::size_t>(2 * length)] == 'x');
    a.getCharValue(buf.data(), length, i);
    check(std::strlen(buf.data()) < static_cast<std::size_t>(length));
    int ok = 0;
    a.getValue(ok, i);
    a.getHandleValue(i);
  }
}

// The values of an attribute text read by the rules one character at a time: header
// fields up to the third ';', then values closed by a ';' not followed by another, pairs
// undoubled (or kept), trailing blanks cut; reading stops at a value cut off or one that
// would be refused. Only values the reading must give: the key is checked elsewhere.
std::vector<std::string> valuesByTheRules(const std::string& text, int undouble) {
  std::vector<std::string> values;
  std::size_t pos = 0;
  std::size_t countStart = 0;
  for (int field = 0; field < 3; ++field) {
    std::size_t semi = text.find(';', pos);
    if (semi == std::string::npos) return values;
    countStart = pos;
    pos = semi + 1;
  }
  // atoi on the count field, wrapping at 32 bits.
  std::size_t at = countStart;
  while (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')) ++at;
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  std::uint32_t magnitude = 0;
  for (; text[at] >= '0' && text[at] <= '9'; ++at) magnitude = magnitude * 10 + static_cast<std::uint32_t>(text[at] - '0');
  const auto count = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
  if (count == 0) return values;
  while ((count < 0 || static_cast<std::int64_t>(values.size()) < count) && pos < text.size()) {
    std::string value;
    bool closed = false;
    while (pos < text.size()) {
      const char c = text[pos++];
      const bool pair = pos < text.size() && text[pos] == c;
      if (c == ';' && !pair) {
        closed = true;
        break;
      }
      value.push_back(c);
      if ((c == ';' || c == '>') && pair) {
        if (undouble || c == ';') ++pos;
        if (!undouble && c == ';') value.push_back(c);
      }
    }
    if (!closed) break;
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (value.find('\t') != std::string::npos || value.find('\0') != std::string::npos ||
        (!values.empty() && !value.empty() && value[0] == ';')) {
      break;
    }
    values.push_back(value);
  }
  return values;
}

void parsed(std::string_view input, int undouble) {
  const std::string text(input);
  CMAttribute first(std::string_view(text), undouble);
  check(valuesOf(first) == valuesByTheRules(text, undouble));
  std::string once = written(first);
  checkValueReads(first);
  if (!undouble) return;
  CMAttribute second(once.c_str(), 1);
  check(second == first);
  check(valuesOf(second) == valuesOf(first));
  check(written(second) == once);
}

void built(std::string_view input) {
  if (input.size() < 4) return;
  short number = static_cast<short>(static_cast<unsigned char>(input[0]) | static_cast<unsigned char>(input[1]) << 8);
  short applType = static_cast<short>(static_cast<unsigned char>(input[2]) | static_cast<unsigned char>(input[3]) << 8);
  input.remove_prefix(4);
  CMAttribute a(number, applType);
  std::vector<std::string> expected;
  while (true) {
    std::size_t end = input.find('\x01');
    std::string_view value = input.substr(0, end);
    if (!a.setValue(value).bad()) {
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      expected.emplace_back(value);
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  check(valuesOf(a) == expected);
  std::string text = written(a);
  CMAttribute back(text.c_str(), 1);
  check(back.getFullAttrKey() == a.getFullAttrKey());
  check(valuesOf(back) == expected);
  checkValueReads(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 8192) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    built(input);
  } else {
    parsed(input, (data[0] & 2) ? 0 : 1);
  }
  return 0;
}
