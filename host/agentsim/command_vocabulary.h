#pragma once
// The simulated queue manager's vocabulary: every keyword its object commands take, with
// the attribute number it sets on each kind of object, and the words of the enumerated
// values. Written from the middleware's command grammar, apart from the plug-in's
// translator, so that a keyword or a word that one side spells differently shows when
// the plug-in's commands are replayed here. Constant data, safe from any thread.

#include <cstdint>
#include <span>
#include <string_view>

namespace zebhost::agentsim {

enum class ValueKind {
  kInteger,
  kString,
  kList,          // strings separated by commas
  kWord,          // one word of the keyword's list
  kWordOrNumber,  // a word of its list, or a number of its range
  kFlag,          // the keyword alone states the value: one of a pair
};

struct ValueWord {
  const char* word;
  long value;
};

// One keyword for some kinds of object. A keyword that sets different attribute numbers
// on different kinds (DESCR, XMITQ, CONNAME, CLWLRANK, AUTOSTART, CONTROL) has a row for
// each number.
struct CommandKeyword {
  const char* keyword;
  ValueKind kind;
  int number;
  std::uint32_t kinds;                    // bit N: objects of resource number N
  std::span<const ValueWord> words = {};  // kWord, kWordOrNumber: a value's first word writes it
  long lowest = 0;                        // kWordOrNumber: the numbers taken beside the words
  long highest = 0;
  long flagValue = 0;  // kFlag: what the keyword itself states
};

// The keyword `text` (upper case) for objects of resource number `kind`; null when that
// kind does not take it.
const CommandKeyword* commandKeywordFor(std::string_view text, int kind);

// The keyword that writes attribute `number` of that kind; for a flag pair the keyword
// that states `value` (the pair's first when neither does). Null when none does.
const CommandKeyword* commandKeywordOf(int number, int kind, long value = 0);

// Every row, for the tests that hold the table to its rules.
std::span<const CommandKeyword> commandKeywords();

}  // namespace zebhost::agentsim
