#include "objectmodel/string_mask.h"

#include <cstring>

namespace {

bool isStar(const std::string& segment) { return segment.size() == 1 && segment[0] == '*'; }
bool isAnyOne(const std::string& segment) { return segment.size() == 1 && segment[0] == '?'; }

// Case folding of the ASCII letters only, so the answer never depends on the locale.
char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

CMStringMask::CMStringMask(const char* mask, _CaseSensitivity rule) : rule_(rule), mask_(mask ? mask : "") {}

CMStringMask::CMStringMask(const CMStringMask& other) : CMMemoryManager(), rule_(other.rule_), mask_(other.mask_) {}

CMStringMask& CMStringMask::operator=(const CMStringMask& other) {
  if (this != &other) {
    rule_ = other.rule_;
    *this = other.mask_.c_str();
  }
  return *this;
}

CMStringMask& CMStringMask::operator=(const char* mask) {
  std::lock_guard<std::mutex> guard(segmentsMutex_);
  mask_ = mask ? mask : "";
  segments_.clear();
  segmentsBuilt_ = false;
  return *this;
}

int CMStringMask::containsGenericMaskChars(const char* text) {
  return text != nullptr && std::strpbrk(text, "*?") != nullptr ? 1 : 0;
}

bool CMStringMask::sameChar(char a, char b) const {
  return rule_ == kIgnoreCase ? foldCase(a) == foldCase(b) : a == b;
}

void CMStringMask::buildMaskSegments() const {
  segments_.clear();
  std::string literal;
  for (char c : mask_) {
    if (c == '*' || c == '?') {
      if (!literal.empty()) segments_.push_back(std::move(literal));
      literal.clear();
      segments_.emplace_back(1, c);
    } else {
      literal.push_back(c);
    }
  }
  if (!literal.empty()) segments_.push_back(std::move(literal));
  segmentsBuilt_ = true;
}

int CMStringMask::operator==(const char* text) const {
  if (mask_.empty()) return 0;
  {
    std::lock_guard<std::mutex> guard(segmentsMutex_);
    if (!segmentsBuilt_) buildMaskSegments();
  }
  return matchesSegments(text ? text : "", 0);
}

// Between two stars every segment has a fixed length, so the earliest place where the
// run after a star fits is always a right choice: on a mismatch only the most recent
// star has to take one more character. That keeps the work at text length times mask
// length, where trying every split at every star would grow exponentially with the
// number of stars.
int CMStringMask::matchesSegments(const char* text, int first) const {
  const std::size_t length = std::strlen(text);
  const std::size_t count = segments_.size();
  std::size_t k = static_cast<std::size_t>(first);
  std::size_t i = 0;
  bool haveStar = false;
  std::size_t starSegment = 0;
  std::size_t starText = 0;
  for (;;) {
    bool advanced = false;
    if (k == count) {
      if (i == length) return 1;
    } else if (isStar(segments_[k])) {
      if (k + 1 == count) return 1;
      haveStar = true;
      starSegment = k;
      starText = i;
      ++k;
      continue;
    } else if (isAnyOne(segments_[k])) {
      if (i < length) {
        ++i;
        ++k;
        advanced = true;
      }
    } else {
      const std::string& literal = segments_[k];
      if (length - i >= literal.size()) {
        std::size_t n = 0;
        while (n < literal.size() && sameChar(text[i + n], literal[n])) ++n;
        if (n == literal.size()) {
          i += n;
          ++k;
          advanced = true;
        }
      }
    }
    if (advanced) continue;
    if (!haveStar || starText >= length) return 0;
    ++starText;
    i = starText;
    k = starSegment + 1;
  }
}
