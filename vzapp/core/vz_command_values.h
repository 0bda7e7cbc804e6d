#pragma once
// How the command text reads the values it writes, shared by the command writer and the
// display: a control character in any written value refuses the text (a stored value
// must never add a line), and only a whole decimal number counts as a number.

#include <charconv>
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

}  // namespace cmvz
