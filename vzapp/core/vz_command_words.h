#pragma once
// What the command-text writer knows by attribute number: the words of the enumerated
// attributes and each resource type's output order. Constant data, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cmvz {

struct ValueWord {
  std::int32_t value;
  std::string_view word;
};

// The words of one enumerated attribute. A value the list does not name gives `other`
// when there is one, its decimal form when `otherInDecimal`, else no word.
struct WordList {
  std::span<const ValueWord> words;
  std::string_view other;  // empty: none
  bool otherInDecimal = false;
};

// The words of attribute `number`; null when it has no word list.
const WordList* wordsOf(int number);

// The attribute numbers of one resource type in the order its command writes them, and
// for every attribute number (0..4095) its place in that order (kNotWritten: none).
struct OutputOrder {
  static constexpr std::uint8_t kNotWritten = 0xFF;
  static constexpr std::size_t kLongest = 96;  // no order has more numbers
  std::span<const std::int16_t> numbers;
  const std::uint8_t* places = nullptr;
};

// The output order of resource type `number`; no numbers for the types without a
// command (17, 18, above 23).
OutputOrder outputOrder(int number);

}  // namespace cmvz
