#pragma once
// CMAffinity: a bit string, written as hexadecimal text, that ties items, sessions and
// applications together: an item is usable from a session only when every bit of the
// item's affinity is set in the session's (isIncluded). Any byte value may occur; the
// empty string is the null affinity. A value: no lock, one thread at a time.

#include <string>

#include "foundation/collectable.h"

class CMAffinity : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32729;

  // The null affinity.
  CMAffinity() = default;
  // Two hexadecimal digits per byte, high half first; a lone last digit is the high
  // half of a byte whose low half is 0; a character that is no hexadecimal digit counts
  // as 0. The text of 32 '#' followed by 11 '0' stands for 16 bytes 0xFF and six 0.
  explicit CMAffinity(const char* text);
  CMAffinity(const CMAffinity&) = default;
  CMAffinity& operator=(const CMAffinity&) = default;
  ~CMAffinity() override = default;

  using CMMemoryManager::operator new;
  using CMMemoryManager::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* newSpecies() const override { return new CMAffinity; }
  CMCollectable* copy() const override { return new CMAffinity(*this); }
  bool isEqual(const CMCollectable* other) const override;

  // Same length, same bytes.
  bool operator==(const CMAffinity& other) const { return bytes_ == other.bytes_; }
  // 1 when every bit set here is set in `other` at the same byte position; bytes of 0
  // need no counterpart, so the null affinity is included in every affinity.
  int isIncluded(const CMAffinity& other) const;
  // 1 when there is no byte or every byte is 0.
  int isNull() const;

  const std::string& bytes() const { return bytes_; }

 protected:
  // The byte of two hexadecimal digits (either case; any other character counts as 0).
  static char convertToHex(char high, char low);

 private:
  std::string bytes_;
};
