#pragma once
// The hexadecimal text of bytes, as the store's messages name keys: two upper-case digits
// a byte.

#include <string>

namespace zebtest {

template <typename Bytes>
std::string hexText(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace zebtest
