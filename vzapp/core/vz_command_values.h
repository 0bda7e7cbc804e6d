#pragma once
// How the command text reads the values it writes, shared by the command writer and the
// display and the take action: a control character in any written value refuses the text
// (a stored value must never add a line), only a whole decimal number counts as a number,
// and a quoted value has each apostrophe doubled.

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace cmvz {

constexpr bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

inline bool holdsControl(std::string_view text) {
  for (const char c : text) {
    if (isControl(c)) return true;
  }
  return false;
}

// An optional '-' and decimal digits that fit a long, nothing else: anything looser would
// be written as a number it does not hold.
inline bool numberOf(std::string_view text, long& number) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && at == end;
}

// A name a command may carry without quotes: upper-case letters, digits and . / _ %. The
// middleware folds any other unquoted name to upper case or ends the word at the odd
// character, so it would name another object or read a keyword of its own.
inline bool isBareName(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '_' || c == '%';
    if (!plain) return false;
  }
  return true;
}

// Appends `value` as the inside of a quoted value: each apostrophe doubled. The caller
// refuses control characters first.
inline void appendQuotedContent(std::string& out, std::string_view value) {
  for (const char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
}

}  // namespace cmvz
