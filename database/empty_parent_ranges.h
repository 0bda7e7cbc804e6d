#pragma once
// CMEmptyParentRanges: what walks of the keyed data file have seen of parents under
// which no record lies, so that reading the children of an item that has none (every
// leaf of the configuration, at each start) answers without opening a cursor. A walk
// that starts at a parent's first key and next meets a record of a later parent, or the
// end of the file, has seen that no parent in between holds a record.
// The file orders keys by the eight parent bytes compared as bytes; a parent is kept as
// those bytes read as a big-endian number, which orders them the same way. What was
// seen holds only while the file is unchanged: the ranges belong to one change count of
// the data file (Trb9_Class::getChangeCount) and another count forgets them.
// Owned by the database and guarded by its database lock, as the data file is.

#include <cstdint>
#include <map>

class CMEmptyParentRanges {
 public:
  static constexpr std::uint64_t kLast = ~std::uint64_t{0};

  // The parent as ordered in the file, from its eight bytes.
  static std::uint64_t keyOf(const unsigned char* parentBytes);

  // Whether no record lies under `parent` in the file at change count `changes`.
  bool isEmpty(std::uint64_t parent, std::uint64_t changes);
  // No record lies under any parent from `first` to `last`, both included, in the file
  // at change count `changes`. Nothing when first > last.
  void learn(std::uint64_t first, std::uint64_t last, std::uint64_t changes);
  std::size_t ranges() const { return ranges_.size(); }

 private:
  void forgetUnless(std::uint64_t changes);

  std::map<std::uint64_t, std::uint64_t> ranges_;  // first -> last; disjoint and never adjacent
  std::uint64_t changes_ = 0;
};
