#pragma once
// CMStringMask: a wildcard pattern that background searches and security profiles match
// names against: "*" stands for any run of characters (also none), "?" for exactly one,
// every other character for itself (ignoring case under kIgnoreCase). An empty mask
// matches nothing. The mask is cut into segments at the first match and the cut is kept
// until the text changes.
// Changing the mask (operator=) needs one thread at a time; matches of an unchanged
// mask may run on several threads at once (the segment cut is guarded).

#include <mutex>
#include <string>
#include <vector>

#include "foundation/memory_manager.h"

class CMStringMask : public CMMemoryManager {
 public:
  enum _CaseSensitivity : int { kRespectCase = 0, kIgnoreCase = 1 };

  CMStringMask(const char* mask, _CaseSensitivity rule);
  // Rule and text; the segments are cut again on first use.
  CMStringMask(const CMStringMask& other);
  CMStringMask& operator=(const CMStringMask& other);
  // New text, the rule stays.
  CMStringMask& operator=(const char* mask);
  ~CMStringMask() override = default;

  const std::string& getMask() const { return mask_; }
  _CaseSensitivity getCaseRule() const { return rule_; }
  // Same mask text, byte for byte; the case rule is not compared.
  int operator==(const CMStringMask& other) const { return mask_ == other.mask_ ? 1 : 0; }
  // 1 when the text matches the mask. Time grows with text length times mask length,
  // never exponentially, whatever the mask.
  virtual int operator==(const char* text) const;

  // 1 when the text holds "*" or "?".
  static int containsGenericMaskChars(const char* text);

 protected:
  // Each "*" and "?" is a segment of its own; each run of other characters is one.
  void buildMaskSegments() const;
  // Whether `text` matches the segments from `first` on.
  int matchesSegments(const char* text, int first) const;

 private:
  bool sameChar(char a, char b) const;

  _CaseSensitivity rule_;
  std::string mask_;
  mutable std::mutex segmentsMutex_;
  mutable std::vector<std::string> segments_;
  mutable bool segmentsBuilt_ = false;
};
