#pragma once
// The queue-manager middleware's command vocabulary: the keyword table (every attribute
// keyword with its kind and attribute number) and the value table (every value word with
// its context and value), both constant data in their one table order, and the
// process-wide indexes over them.
//
// CMVZCommandIndexes: finds rows by text (exact, case-sensitive) and keyword rows by
// attribute number; where rows share a text or a number the answer is the first row in
// table order (NOSHARE before SHARE, the context-0 STARTONLY). Built once for the
// process by the first instance() call, under std::call_once, and never changed or
// freed after: safe from any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "objectmodel/attribute_key.h"

// How a keyword's value is written and read.
enum CMVZKeywordKind : std::int32_t {
  kFlagPairKeyword = 0,  // the keyword alone states the value; two keywords share a number
  kSpecialKeyword = 1,   // rules of its own (one keyword for several numbers, mixed values)
  kIntegerKeyword = 2,
  kStringKeyword = 3,
  kEnumerationKeyword = 4,  // the value is a word
  kListKeyword = 5,         // a list of strings
};

struct CMVZKeywordRow {
  const char* keyword;
  std::int32_t kind;    // CMVZKeywordKind
  std::int32_t number;  // the application's attribute number, 0..4095
};

struct CMVZValueRow {
  const char* word;
  std::int32_t
      context;  // 0: the value for every attribute; 1: the value may depend on the attribute
  std::int32_t value;
};

namespace cmvz {

// The tables in their one order; a scan in this order takes the first match.
std::span<const CMVZKeywordRow> keywordTable();
std::span<const CMVZValueRow> valueTable();

}  // namespace cmvz

class CMVZCommandIndexes {
 public:
  // The indexes, built by the first call of the process.
  static const CMVZCommandIndexes& instance();

  CMVZCommandIndexes(const CMVZCommandIndexes&) = delete;
  CMVZCommandIndexes& operator=(const CMVZCommandIndexes&) = delete;

  // The keyword row whose keyword equals `text`; null when none does.
  const CMVZKeywordRow* findKeyword(std::string_view text) const;
  // The first keyword row of the key's attribute number (the key's signed remainder by
  // 4096, so a full key and a bare number find the same row); null when none has it.
  const CMVZKeywordRow* findKeyword(const CMAttributeKey& key) const {
    // Inline: the command writer asks it for every attribute it writes.
    const short number = key.getApplAttrKey();
    if (number < 0) return nullptr;
    const std::int16_t row = keywordByNumber_[number];
    return row == kEmpty ? nullptr : &keywords_[row];
  }
  // The first value row whose word equals `word`; null when none does.
  const CMVZValueRow* findValue(std::string_view word) const;

 private:
  // Open addressing over row positions: a slot holds a row position or kEmpty.
  static constexpr std::size_t kKeywordSlots = 1024;
  static constexpr std::size_t kValueSlots = 512;
  static constexpr std::int16_t kEmpty = -1;

  CMVZCommandIndexes();
  static std::uint32_t hashOf(std::string_view text);

  const CMVZKeywordRow* keywords_;  // the keyword table
  std::int16_t keywordByText_[kKeywordSlots];
  std::int16_t valueByWord_[kValueSlots];
  std::int16_t keywordByNumber_[CMAttributeKey::kApplicationFactor];
};
