// The wildcard matcher against a plain recursive matcher that tries every split, on
// short masks and texts (the reference grows exponentially with the stars, so both
// stay short). Input: rule byte, then mask and text separated by the first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objectmodel/string_mask.h"

namespace {

bool same(char a, char b, bool ignoreCase) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return ignoreCase ? fold(a) == fold(b) : a == b;
}

bool reference(const char* mask, const char* text, bool ignoreCase) {
  if (*mask == '\0') return *text == '\0';
  if (*mask == '*') {
    for (const char* t = text;; ++t) {
      if (reference(mask + 1, t, ignoreCase)) return true;
      if (*t == '\0') return false;
    }
  }
  if (*text == '\0') return false;
  if (*mask == '?' || same(*mask, *text, ignoreCase)) return reference(mask + 1, text + 1, ignoreCase);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 40) return 0;
  const bool ignoreCase = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = rest.find('\0');
  const std::string mask = rest.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1).c_str();
  const CMStringMask matcher(mask.c_str(), ignoreCase ? CMStringMask::kIgnoreCase : CMStringMask::kRespectCase);
  const int got = matcher == text.c_str();
  const int want = mask.empty() ? 0 : (reference(mask.c_str(), text.c_str(), ignoreCase) ? 1 : 0);
  if (got != want) std::abort();
  if ((matcher == text.c_str()) != got) std::abort();  // kept segments answer the same
  return 0;
}
