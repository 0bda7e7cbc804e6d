#pragma once
// Symbolic substitution: "&NAME" in a text stands for the value of the parameter NAME,
// optionally cut to a range ("&NAME<start:length>"); "&&" is one "&"; a '.' after a
// reference ends it and is dropped; a reference to an empty value also drops a ',' that
// follows; unknown names and unreadable ranges stay as written; trailing commas of the
// result are removed. Parameter values are themselves substituted before use.
//
// CMSymbolResolver: substitutes texts against one parameter set. Values it resolves on
// the way are kept in its own overlay, which later references in the same resolver
// use as they are; the set is only read, so a set shared by readers never changes under them.
// References that would nest deeper than kMaxNesting, that come back to a parameter
// whose value is still being resolved, or that would grow a text past
// kMaxResolvedLength stay unresolved ("&NAME" as written). One thread at a time.

#include <map>
#include <string>
#include <string_view>
#include <vector>

class CMSymParm;
class CMSymParmSet;

class CMSymbolResolver {
 public:
  static constexpr int kMaxNesting = 32;
  static constexpr std::size_t kMaxResolvedLength = 64 * 1024;

  // `parms` is not owned and may be null: then no reference is replaced.
  explicit CMSymbolResolver(const CMSymParmSet* parms) : parms_(parms) {}
  CMSymbolResolver(const CMSymbolResolver&) = delete;
  CMSymbolResolver& operator=(const CMSymbolResolver&) = delete;

  // `text` null counts as empty.
  std::string resolve(const char* text);

 private:
  std::string resolveLevel(std::string_view text, int depth);
  bool inProgress(const CMSymParm* parm) const;

  const CMSymParmSet* parms_;
  // Values resolved so far; final, so a value is substituted once however often it is
  // referred to ("&&X" in a value stays "&X" at every reference).
  std::map<const CMSymParm*, std::string> overlay_;
  std::vector<const CMSymParm*> resolving_;
};

// The text with its references substituted against `parms` (which may be null).
std::string ResolveSymbolsInString(const char* text, const CMSymParmSet* parms);

// Reads the `len` characters at `spec` as "start:length", ":length", "start:" or
// "length" (start 1); digits only, shorter than 100 characters. 1 and the range on
// success, else 0. Numbers too large for an int are held at INT_MAX.
int getSubstrRange(const char* spec, unsigned int len, int range[2]);

// Appends the `len` characters of `text`, or the part that `range` selects (start from
// 1, 0 = no range; length 0 = to the end) when it is given.
void AddCharToString(std::string& result, const char* text, int len, const int* range);
