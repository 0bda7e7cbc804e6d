/*
 * Reads one command line into keyword words and value lists, and builds from stored attributes the
 * words such a line should read back as, so a test can compare the two with ==. The reader moves a
 * single position forward through the text and gives up on the first malformed character. The
 * expected side walks one keyword table per resource type and turns stored values into quoted or
 * bare ones by the entry's kind.
 */
#include "tests/support/command_reader.h"

#include <charconv>
#include <stdexcept>

namespace zebtest {

namespace {

bool isControl(char c) {
  // The cast matters where char is signed: a byte from 0x80 up would be negative there and count
  // as a control character.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<std::vector<CommandWord>> read() {
    // With control characters refused up front, a space is the one blank the parsing below has to
    // know.
    for (const char c : text_) {
      if (isControl(c)) return std::nullopt;
    }
    std::vector<CommandWord> words;
    // Blanks are skipped before each end test, so trailing blanks add no word, and empty or blank
    // text gives an empty list rather than nullopt.
    while (skipBlanks(), at_ < text_.size()) {
      CommandWord word;
      while (at_ < text_.size() && !isSpecial(text_[at_])) word.keyword.push_back(text_[at_++]);
      // No character was taken, so a stray one such as ')' stands here; going on would never move
      // past it.
      if (word.keyword.empty()) return std::nullopt;
      skipBlanks();
      if (at_ < text_.size() && text_[at_] == '(') {
        ++at_;
        word.parenthesised = true;
        if (!readList(word.values)) return std::nullopt;
      }
      words.push_back(std::move(word));
    }
    return words;
  }

 private:
  static bool isSpecial(char c) {
    return c == ' ' || c == '(' || c == ')' || c == ',' || c == '\'';
  }

  void skipBlanks() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }

  // From after '(' to after its ')'.
  bool readList(std::vector<CommandValue>& values) {
    skipBlanks();
    // KEYWORD() is accepted as a parenthesised word without values; past this point each list
    // position needs a value.
    if (at_ < text_.size() && text_[at_] == ')') {
      ++at_;
      return true;
    }
    while (true) {
      skipBlanks();
      if (at_ >= text_.size()) return false;
      CommandValue value;
      if (text_[at_] == '\'') {
        value.quoted = true;
        ++at_;
        while (true) {
          if (at_ >= text_.size()) return false;
          if (text_[at_] == '\'') {
            // Two apostrophes are one literal one and the value goes on: 'it''s' reads as it's. A
            // single one closes it.
            if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
              value.text.push_back('\'');
              at_ += 2;
              continue;
            }
            ++at_;
            break;
          }
          value.text.push_back(text_[at_++]);
        }
        skipBlanks();
      } else {
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != ')') {
          if (text_[at_] == '(' || text_[at_] == '\'') return false;
          value.text.push_back(text_[at_++]);
        }
        while (!value.text.empty() && value.text.back() == ' ') value.text.pop_back();
        // A bare value can't be empty, so (A,) and (,A) are refused, while a quoted '' passes as
        // an empty value.
        if (value.text.empty()) return false;
      }
      values.push_back(std::move(value));
      if (at_ >= text_.size()) return false;
      // The separator is consumed here and looked at again through at_ - 1; text after a closing
      // quote, as in ('A'B), fails there.
      if (text_[at_++] == ')') return true;
      if (text_[at_ - 1] != ',') return false;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

enum class Kind { kInteger, kWord, kString, kNames, kFlag };

struct Known {
  short number;
  const char* keyword;
  Kind kind;
  std::vector<std::pair<long, const char*>> words;
};

// The command language's keywords and words for the numbers the tests store.
const std::vector<Known>& knownOf(int resourceType) {
  // Entry order matters: expectedCommandWords emits its words in this order, whatever order the
  // attributes come in.
  static const std::vector<Known> localQueue = {
      {6, "DEFPRTY", Kind::kInteger, {}},
      {5, "DEFPSIST", Kind::kWord, {{0, "NO"}, {1, "YES"}}},
      {2013, "DESCR", Kind::kString, {}},
      {10, "PUT", Kind::kWord, {{0, "ENABLED"}, {1, "DISABLED"}}},
      {2019, "BOQNAME", Kind::kString, {}},
      {22, "BOTHRESH", Kind::kInteger, {}},
      {15, "MAXDEPTH", Kind::kInteger, {}},
      {8, "HARDENBO", Kind::kFlag, {}},
      {2012, "PROCESS", Kind::kString, {}},
      {3583, "STGCLASS", Kind::kInteger, {}},
      {2023, "TRIGDATA", Kind::kString, {}},
      {2030, "CLUSNL", Kind::kString, {}},
  };
  static const std::vector<Known> namelist = {
      {4094, "DESCR", Kind::kString, {}},
      {4093, "NAMES", Kind::kNames, {}},
      {72,
       "NLTYPE",
       Kind::kWord,
       {{0, "NONE"}, {1, "QUEUE"}, {2, "CLUSTER"}, {4, "AUTHINFO"}, {1001, "ALL"}}},
  };
  return resourceType == 4 ? namelist : localQueue;
}

bool numberOf(std::string_view text, long& number) {
  if (text.empty()) return false;
  // The whole text must be a number that fits a long; 12x, a leading blank and an overflowing
  // value all give false.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

bool isReference(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.size() < 2 || text[0] != '&') return false;
  for (const char c : text.substr(1)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

std::string withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

CommandWord expectedWord(const Known& known, const std::vector<std::string>& values) {
  CommandWord word{known.keyword, !values.empty(), {}};
  long number = 0;
  switch (known.kind) {
    case Kind::kFlag:
      // A flag never has a list: a value of 1 gives HARDENBO, and 0, no value or text that is no
      // number gives NOHARDENBO.
      word.parenthesised = false;
      if (values.empty() || !numberOf(values[0], number) || number == 0)
        word.keyword = "NO" + word.keyword;
      break;
    case Kind::kInteger:
      if (values.empty()) break;
      if (numberOf(values[0], number)) {
        // Printing the parsed number drops leading zeros, so 007 is expected as a bare 7.
        word.values.push_back({std::to_string(number), false});
      } else {
        // Other text is expected quoted, except a reference such as &DEPTH, which stays bare.
        word.values.push_back({values[0], !isReference(values[0])});
      }
      break;
    case Kind::kWord:
      if (values.empty() || !numberOf(values[0], number)) break;
      for (const auto& [value, text] : known.words) {
        if (value == number) word.values.push_back({text, false});
      }
      break;
    case Kind::kNames:
      word.parenthesised = true;
      if (values.empty() || withoutTrailingBlanks(values[0]).empty()) break;
      for (const std::string& value : values) {
        std::string_view rest = value;
        // One stored value may hold several names: A,B gives two quoted values, the last being
        // what is left after the final comma.
        for (std::size_t comma = rest.find(','); comma != std::string_view::npos;
             comma = rest.find(',')) {
          word.values.push_back({std::string(rest.substr(0, comma)), true});
          rest.remove_prefix(comma + 1);
        }
        word.values.push_back({std::string(rest), true});
      }
      break;
    case Kind::kString: {
      bool allEmpty = true;
      for (const std::string& value : values) allEmpty = allEmpty && value.empty();
      if (values.empty()) break;
      // Values that are all empty collapse into one quoted blank; in a mixed list the empty ones
      // stay as they are.
      if (allEmpty) {
        word.values.push_back({" ", true});
        break;
      }
      for (const std::string& value : values) word.values.push_back({value, true});
      break;
    }
  }
  return word;
}

}  // namespace

std::optional<std::vector<CommandWord>> readCommand(std::string_view text) {
  return Reader(text).read();
}

std::string describe(const std::vector<CommandWord>& words) {
  std::string out;
  for (const CommandWord& word : words) {
    out += "[" + word.keyword;
    // A quoted a prints as [DESCR(q:a|)]; an empty list prints as (), which keeps it apart from a
    // bare keyword.
    if (word.parenthesised) {
      out += "(";
      for (const CommandValue& value : word.values)
        out += (value.quoted ? "q:" : "b:") + value.text + "|";
      out += ")";
    }
    out += "] ";
  }
  return out;
}

const std::vector<short>& commandVocabulary(int resourceType) {
  static const std::vector<short> localQueue = [] {
    std::vector<short> numbers;
    for (const Known& known : knownOf(5)) numbers.push_back(known.number);
    return numbers;
  }();
  static const std::vector<short> namelist = [] {
    std::vector<short> numbers;
    for (const Known& known : knownOf(4)) numbers.push_back(known.number);
    return numbers;
  }();
  return resourceType == 4 ? namelist : localQueue;
}

std::vector<CommandWord> expectedCommandWords(int resourceType, std::string_view name,
                                              const std::vector<StoredAttribute>& attributes) {
  std::vector<CommandWord> words = {
      {"DEFINE", false, {}},
      {resourceType == 4 ? "NAMELIST" : "QLOCAL", true, {{withoutTrailingBlanks(name), true}}}};
  for (const Known& known : knownOf(resourceType)) {
    // The first attribute with the table's number wins; later duplicates and numbers outside the
    // table add no word.
    for (const StoredAttribute& attribute : attributes) {
      if (attribute.number == known.number) {
        words.push_back(expectedWord(known, attribute.values));
        break;
      }
    }
  }
  return words;
}

CMAttribute bareAttribute(const StoredAttribute& stored) {
  CMAttribute attribute(stored.number, 0);
  for (const std::string& value : stored.values) {
    if (!attribute.setValue(value).OK()) throw std::invalid_argument("value refused: " + value);
  }
  return attribute;
}

CMAttributeSet bareSet(std::initializer_list<StoredAttribute> attributes) {
  CMAttributeSet set;
  for (const StoredAttribute& stored : attributes) set.insert(new CMAttribute(bareAttribute(stored)));
  return set;
}

}  // namespace zebtest
