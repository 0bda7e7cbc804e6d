/*
 * Turns hexadecimal text into a byte string and tests such strings bit by bit. The constructor
 * takes the characters in pairs and hands each pair to convertToHex, which gets both halves from
 * hexValue; isIncluded and isNull then work on the bytes alone. No text is refused: characters
 * that are not hexadecimal just yield zero bits.
 */
#include "objectmodel/affinity.h"

#include <cstring>

namespace {

// Old clients could not write "f" in this field, so they wrote '#' for it; only this
// exact text means "all bits of the first 16 bytes".
constexpr const char* kAllBitsPattern = "################################00000000000";
constexpr const char* kAllBitsText = "ffffffffffffffffffffffffffffffff00000000000";

int hexValue(char c) {
  static constexpr const char* kDigits = "0123456789ABCDEF";
  const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // strchr also finds the closing NUL of kDigits, so without this test a NUL would count as 16.
  const char* found = upper == '\0' ? nullptr : std::strchr(kDigits, upper);
  return found == nullptr ? 0 : static_cast<int>(found - kDigits);
}

}  // namespace

CMAffinity::CMAffinity(const char* text) {
  if (text == nullptr) return;
  if (std::strcmp(text, kAllBitsPattern) == 0) text = kAllBitsText;
  const std::size_t length = std::strlen(text);
  bytes_.reserve((length + 1) / 2);
  for (std::size_t i = 0; i < length; i += 2) {
    const char low = i + 1 < length ? text[i + 1] : '0';
    bytes_.push_back(convertToHex(text[i], low));
  }
}

char CMAffinity::convertToHex(char high, char low) {
  return static_cast<char>(hexValue(high) * 16 + hexValue(low));
}

bool CMAffinity::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && *this == static_cast<const CMAffinity&>(*other);
}

int CMAffinity::isIncluded(const CMAffinity& other) const {
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    const auto mine = static_cast<unsigned char>(bytes_[i]);
    if (mine == 0) continue;
    if (i >= other.bytes_.size()) return 0;
    const auto theirs = static_cast<unsigned char>(other.bytes_[i]);
    // Mine 0x05 passes against 0x07, since 5 & 7 is 5, but fails against 0x06, which gives 4.
    if ((mine & theirs) != mine) return 0;
  }
  return 1;
}

int CMAffinity::isNull() const {
  for (char byte : bytes_) {
    if (byte != 0) return 0;
  }
  return 1;
}
