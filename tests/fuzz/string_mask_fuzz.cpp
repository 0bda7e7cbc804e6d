// The wildcard matcher against a plain recursive matcher that tries every split,
// memoised on (mask position, text position) so that it stays within mask length times
// text length steps however many stars the mask holds. Input: rule byte, then mask and text separated by the first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "objectmodel/string_mask.h"

namespace {

bool same(char a, char b, bool ignoreCase) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return ignoreCase ? fold(a) == fold(b) : a == b;
}

// Whether mask[m..] matches text[t..]; each pair of positions is decided once.
class Reference {
 public:
  Reference(const std::string& mask, const std::string& text, bool ignoreCase)
      : mask_(mask), text_(text), ignoreCase_(ignoreCase), known_((mask.size() + 1) * (text.size() + 1), -1) {}

  bool matches(std::size_t m, std::size_t t) {
    signed char& known = known_[m * (text_.size() + 1) + t];
    if (known < 0) known = decide(m, t) ? 1 : 0;
    return known == 1;
  }

 private:
  bool decide(std::size_t m, std::size_t t) {
    if (m == mask_.size()) return t == text_.size();
    // A star matches nothing, or one more character and stays.
    if (mask_[m] == '*') return matches(m + 1, t) || (t < text_.size() && matches(m, t + 1));
    if (t == text_.size()) return false;
    if (mask_[m] == '?' || same(mask_[m], text_[t], ignoreCase_)) return matches(m + 1, t + 1);
    return false;
  }

  const std::string& mask_;
  const std::string& text_;
  bool ignoreCase_;
  std::vector<signed char> known_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 512) return 0;
  const bool ignoreCase = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = rest.find('\0');
  const std::string mask = rest.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1).c_str();
  const CMStringMask matcher(mask.c_str(), ignoreCase ? CMStringMask::kIgnoreCase : CMStringMask::kRespectCase);
  const int got = matcher == text.c_str();
  const int want = mask.empty() ? 0 : (Reference(mask, text, ignoreCase).matches(0, 0) ? 1 : 0);
  if (got != want) std::abort();
  if ((matcher == text.c_str()) != got) std::abort();  // kept segments answer the same
  return 0;
}
