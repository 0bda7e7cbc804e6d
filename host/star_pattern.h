#pragma once
// Name patterns where '*' stands for any run of characters (also none), anywhere in the
// pattern; every other character matches itself. Used for the node-status table's LIKE
// patterns and for the simulated agents' resource names.

#include <cstddef>
#include <string_view>

namespace zebhost {

// Greedy with one step back to the last '*', so a pattern of many stars costs no more than
// a pass over the text per star.
inline bool starPatternMatches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace zebhost
