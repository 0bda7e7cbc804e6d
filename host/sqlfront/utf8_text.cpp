/*
 * Finds the first malformed UTF-8 sequence in a text and words the refusal for it. The scan moves
 * from one whole sequence to the next, so the offset it gives is that of the sequence's first
 * byte, even when a later byte is the wrong one.
 */
#include "host/sqlfront/utf8_text.h"

#include <cstdio>
#include <string>

namespace zebhost::sqlfront {

std::optional<std::size_t> invalidUtf8At(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (byte(i) & 0xC0) == 0x80;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // the range of the second byte, narrowed against overlong
    unsigned char high = 0xBF;  // forms, surrogates and code points past U+10FFFF
    // C0 and C1 could only begin overlong forms; they end in the last branch, as do stray
    // continuation bytes and F5 to FF.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // E0 9F BF would spell U+07FF in three bytes where two suffice, and ED A0 80 would be the
      // surrogate U+D800.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is invalid too: "a" followed by a lone C3 gives 1.
    if (i + 1 >= text.size() || byte(i + 1) < low || byte(i + 1) > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (!continuation(i + k)) return i;
    }
    i += length;
  }
  return std::nullopt;
}

std::optional<SqlError> refuseInvalidUtf8(std::string_view text, std::string_view what) {
  const std::optional<std::size_t> at = invalidUtf8At(text);
  if (!at) return std::nullopt;
  std::string bytes;
  // Shows at most four bytes, the longest a sequence can be, and fewer at the end of the text.
  for (std::size_t i = *at; i < text.size() && i < *at + 4; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s%02x", i == *at ? "0x" : " 0x",
                  static_cast<unsigned char>(text[i]));
    bytes += hex;
  }
  return SqlError{sqlstate::kCharacterNotInRepertoire,
                  "invalid byte sequence for encoding \"UTF8\" in " + std::string(what) + ": " +
                      bytes + " at byte " + std::to_string(*at)};
}

}  // namespace zebhost::sqlfront
