#pragma once
// CMSubstitutionText: the message inserts that travel beside a return code, as one
// collectable text whose value is the inserts joined by ";" (an empty insert is kept as
// one blank; inserts are not escaped). Owned by the record or caller that holds it; owns
// nothing else. A value: no lock, one thread at a time.

#include <cstdarg>

#include "foundation/collectable.h"

class CMSubstitutionText : public CMCollectableString {
 public:
  CMSubstitutionText() = default;
  CMSubstitutionText(const CMSubstitutionText& other) = default;
  // n inserts from the n texts that follow (never null; the count must match).
  explicit CMSubstitutionText(int n, ...);
  // n inserts from an argument list the caller has started.
  CMSubstitutionText(int n, va_list& args);
  ~CMSubstitutionText() override = default;

  // Appends n inserts from the caller's argument list and advances it past them. No ";"
  // goes between a value already there and the first new insert.
  void SaveSubTextArgs(int n, va_list& args);

  // Appends the other value's inserts, with ";" only when both values are non-empty.
  CMSubstitutionText& append(const CMSubstitutionText& other);

  // The value becomes `text` as it is: not split, not blank-filled (null gives empty).
  virtual CMSubstitutionText& operator=(const char* text);
  virtual CMSubstitutionText& operator=(const CMSubstitutionText& other);

  operator char const*() const { return c_str(); }  // NOLINT: read as a text by callers
};
