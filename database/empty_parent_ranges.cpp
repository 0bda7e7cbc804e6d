/*
 * Keeps merged, closed ranges of empty parents for one change count; both isEmpty and learn drop
 * the ranges of another count before they go on.
 */
#include "database/empty_parent_ranges.h"

#include <algorithm>
#include <iterator>

std::uint64_t CMEmptyParentRanges::keyOf(const unsigned char* parentBytes) {
  std::uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = key << 8 | parentBytes[i];
  return key;
}

void CMEmptyParentRanges::forgetUnless(std::uint64_t changes) {
  if (changes == changes_) return;
  ranges_.clear();
  changes_ = changes;
}

bool CMEmptyParentRanges::isEmpty(std::uint64_t parent, std::uint64_t changes) {
  forgetUnless(changes);
  auto after = ranges_.upper_bound(parent);
  // Only the last range starting at or before parent can hold it: with 5 to 9 stored, 7 is inside
  // and 10 is not.
  return after != ranges_.begin() && std::prev(after)->second >= parent;
}

void CMEmptyParentRanges::learn(std::uint64_t first, std::uint64_t last, std::uint64_t changes) {
  forgetUnless(changes);
  if (first > last) return;
  // Ranges that overlap or touch the new one become part of it, so a lookup needs one.
  auto at = ranges_.upper_bound(first);
  if (at != ranges_.begin()) {
    auto before = std::prev(at);
    // kLast is tested first because adding 1 to it wraps to 0. Learning 10 to 12 beside 5 to 9
    // gives 5 to 12.
    if (before->second == kLast || before->second + 1 >= first) {
      first = before->first;
      last = std::max(last, before->second);
      at = ranges_.erase(before);
    }
  }
  while (at != ranges_.end() && (last == kLast || at->first <= last + 1)) {
    last = std::max(last, at->second);
    at = ranges_.erase(at);
  }
  ranges_.emplace(first, last);
}
