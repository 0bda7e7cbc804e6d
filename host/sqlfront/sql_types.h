#pragma once
// The SQL data type codes of index filters, output columns, agent markers and agent reply
// columns: the one place their numbers are written. Each code and the next, odd one mean
// the same type.

#include <cstdint>

namespace zebhost::sqltype {

inline constexpr std::uint16_t kVaryingText = 448;
inline constexpr std::uint16_t kFixedText = 452;  // padded with blanks to its maximum length
inline constexpr std::uint16_t kLongText = 456;
inline constexpr std::uint16_t kNulText = 460;       // ends with a NUL below its maximum length
inline constexpr std::uint16_t kInteger = 496;       // 32-bit, host order
inline constexpr std::uint16_t kSmallInteger = 500;  // 16-bit, host order
// The even code of a pair: 449 is treated as 448, and so on.
constexpr std::uint16_t base(std::uint16_t type) {
  return static_cast<std::uint16_t>(type & ~1u);
}
constexpr bool isText(std::uint16_t type) {
  return base(type) == kVaryingText || base(type) == kFixedText || base(type) == kNulText;
}
constexpr bool isInteger(std::uint16_t type) {
  return base(type) == kInteger || base(type) == kSmallInteger;
}

}  // namespace zebhost::sqltype
