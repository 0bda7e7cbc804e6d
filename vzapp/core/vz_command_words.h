#pragma once
// What the command-text writer knows by attribute number: the words of the enumerated
// attributes and each resource type's output order. Constant data, safe from any thread.

#include <cstdint>
#include <span>

namespace cmvz {

struct ValueWord {
  std::int32_t value;
  const char* word;
};

// The words of one enumerated attribute. A value the list does not name gives `other`
// when there is one, its decimal form when `otherInDecimal`, else no word.
struct WordList {
  std::span<const ValueWord> words;
  const char* other = nullptr;
  bool otherInDecimal = false;
};

// The words of attribute `number`; null when it has no word list.
const WordList* wordsOf(int number);

// The attribute numbers of resource type `number` in the order its command writes
// them; empty for the types without a command (17, 18, above 23).
std::span<const std::int16_t> outputOrder(int number);

}  // namespace cmvz
