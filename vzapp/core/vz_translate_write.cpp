// The command-text writer of CMVZTranslate: heads, output order and the writers by kind.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "vzapp/core/vz_command_values.h"
#include "vzapp/core/vz_command_words.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_translate_write {

using cmvz::isControl;
using cmvz::numberOf;

constexpr short kAuthInfoName = 2045;
constexpr short kStructureName = 2039;
constexpr short kNames = 4093;
constexpr short kDefaultTransmissionQueue = 2025;

// "&NAME", optionally ended by '.': the symbolic substitution resolves it before the
// command leaves, so it may stand unquoted; nothing else may.
bool isSymbolicReference(std::string_view text) {
  if (text.size() < 2 || text[0] != '&') return false;
  if (text.back() == '.') text.remove_suffix(1);
  if (text.size() < 2) return false;
  for (const char c : text.substr(1)) {
    const bool nameCharacter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!nameCharacter) return false;
  }
  return true;
}

// Writes a text anew through a cursor, grown ahead of each piece: a command is some
// hundred pieces of a few bytes, and each is then one copy without a string's own length
// bookkeeping. The text goes into a string's own bytes, or first into a room of the
// caller's and into the string only once it outgrows the room. The string gets its
// length, the text written there, when the output ends; the bytes of its last text are
// written over, not cleared first, so that a reused string fills only the room it did
// not have.
class Output {
 public:
  explicit Output(std::string& text) : text_(text) {
    text_.resize(std::max(text_.capacity(), kFirstRoom));
    begin_ = at_ = text_.data();
    end_ = text_.data() + text_.size();
  }
  template <std::size_t kSize>
  Output(std::string& text, std::array<char, kSize>& room) : text_(text), inRoom_(true) {
    begin_ = at_ = room.data();
    end_ = room.data() + room.size();
  }
  ~Output() {
    if (!inRoom_) text_.resize(static_cast<std::size_t>(at_ - begin_));
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for `size` more bytes at the cursor.
  [[gnu::always_inline]] char* room(std::size_t size) {
    if (static_cast<std::size_t>(end_ - at_) < size) grow(size);
    return at_;
  }
  // The cursor after bytes written into room().
  void advance(char* to) { at_ = to; }
  // The text written so far; it stays where it is when the output ends.
  std::string_view written() const { return std::string_view(begin_, static_cast<std::size_t>(at_ - begin_)); }
  [[gnu::always_inline]] void put(std::string_view text) {
    room(text.size());
    copy(at_, text.data(), text.size());
    at_ += text.size();
  }
  [[gnu::always_inline]] void put(char c) {
    room(1);
    *at_++ = c;
  }
  // The first `size` bytes of `block`, copied as one block of its whole length.
  template <std::size_t kSize>
  [[gnu::always_inline]] void putFirst(const std::array<char, kSize>& block, std::size_t size) {
    char* to = room(kSize);
    std::memcpy(to, block.data(), kSize);
    at_ = to + size;
  }
  // The decimal form of `number`.
  void put(long number) {
    char* to = room(kLongestNumber);
    at_ = std::to_chars(to, to + kLongestNumber, number).ptr;
  }

 private:
  static constexpr std::size_t kFirstRoom = 1024;  // a full command of most types
  static constexpr std::size_t kLongestNumber = 20;

  // Most pieces are a few bytes: two overlapping fixed-size moves cost less than a call
  // to copy them.
  [[gnu::always_inline]] static void copy(char* to, const char* from, std::size_t size) {
    if (size >= 8 && size <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4 && size < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size < 4) {
      for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, size);
    }
  }

  [[gnu::noinline]] void grow(std::size_t size) {
    const std::size_t used = static_cast<std::size_t>(at_ - begin_);
    const std::size_t room = static_cast<std::size_t>(end_ - begin_);
    if (inRoom_) {
      text_.resize(std::max({text_.capacity(), 2 * room, used + size}));
      std::memcpy(text_.data(), begin_, used);
      inRoom_ = false;
    } else {
      text_.resize(std::max(2 * room, used + size));
    }
    begin_ = text_.data();
    at_ = begin_ + used;
    end_ = begin_ + text_.size();
  }

  std::string& text_;
  bool inRoom_ = false;  // the text is in the caller's room, not in text_
  char* begin_;
  char* at_;
  char* end_;
};

// A value read as a number, as numberOf reads it; `canonical`: the text is the decimal
// form the number is written in (no leading zero, no "-0"), so it may be copied as it
// stands. Up to 18 digits are read here, since they cannot overflow; longer texts are
// left to numberOf.
[[gnu::always_inline]] inline bool readNumber(std::string_view text, long& number, bool& canonical) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 18) {
    canonical = false;
    return numberOf(text, number);
  }
  long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  number = negative ? -value : value;
  canonical = digits[0] != '0' || (digits.size() == 1 && !negative);
  return true;
}

// Channel values that hold comma-separated lists of exits or their data, and NAMES: each
// comma becomes a list separator of the command.
bool splitsAtCommas(int number) {
  switch (number) {
    case 3508:
    case 3509:
    case 3510:
    case 3511:
    case 3513:
    case 3514:
    case 3515:
    case 3516:
    case 3534:
    case 3535:
    case kNames:
      return true;
    default:
      return false;
  }
}

// The head of the command, name stands for the quoted name.
struct Head {
  const char* define;
  const char* alter;
  const char* remove;
};

const Head* headOf(int type) {
  static constexpr Head kProcess{"DEFINE PROCESS (", "ALTER  PROCESS (", "DELETE PROCESS ("};
  static constexpr Head kNamelist{"DEFINE NAMELIST (", "ALTER NAMELIST  (", "DELETE NAMELIST  ("};
  static constexpr Head kLocalQueue{"DEFINE QLOCAL  (", "ALTER  QLOCAL  (", "DELETE QLOCAL  ("};
  static constexpr Head kRemoteQueue{"DEFINE QREMOTE  (", "ALTER  QREMOTE  (", "DELETE QREMOTE  ("};
  static constexpr Head kAliasQueue{"DEFINE QALIAS  (", "ALTER  QALIAS  (", "DELETE QALIAS  ("};
  static constexpr Head kModelQueue{"DEFINE QMODEL  (", "ALTER  QMODEL  (", "DELETE QMODEL  ("};
  static constexpr Head kStorageClass{"DEFINE STGCLASS (", "ALTER STGCLASS  (",
                                      "DELETE STGCLASS  ("};
  static constexpr Head kAuthInfo{"DEFINE AUTHINFO (", "ALTER AUTHINFO  (", "DELETE AUTHINFO  ("};
  static constexpr Head kStructure{"DEFINE CFSTRUCT (", "ALTER CFSTRUCT  (", "DELETE CFSTRUCT  ("};
  static constexpr Head kListener{"DEFINE LISTENER (", "ALTER LISTENER  (", "DELETE LISTENER  ("};
  static constexpr Head kService{"DEFINE SERVICE (", "ALTER SERVICE  (", "DELETE SERVICE  ("};
  static constexpr Head kChannel{"DEFINE CHANNEL (", "ALTER CHANNEL (", "DELETE CHANNEL ("};
  switch (type) {
    case cmvz::kProcess:
      return &kProcess;
    case cmvz::kNamelist:
      return &kNamelist;
    case cmvz::kLocalQueue:
      return &kLocalQueue;
    case cmvz::kRemoteQueue:
      return &kRemoteQueue;
    case cmvz::kAliasQueue:
      return &kAliasQueue;
    case cmvz::kModelQueue:
      return &kModelQueue;
    case cmvz::kStorageClass:
      return &kStorageClass;
    case cmvz::kAuthInfo:
      return &kAuthInfo;
    case cmvz::kCFStruct:
      return &kStructure;
    case cmvz::kListener:
      return &kListener;
    case cmvz::kService:
      return &kService;
    default:
      return &kChannel;
  }
}

// The text after a channel's name on DEFINE and ALTER.
const char* channelTypeOf(int type) {
  switch (type) {
    case cmvz::kSenderChannel:
      return ") CHLTYPE(SDR) ";
    case cmvz::kServerChannel:
      return ") CHLTYPE(SVR) ";
    case cmvz::kReceiverChannel:
      return ") CHLTYPE(RCVR) ";
    case cmvz::kRequesterChannel:
      return ") CHLTYPE(RQSTR) ";
    case cmvz::kServerConnectionChannel:
      return ") CHLTYPE(SVRCONN) ";
    case cmvz::kClusterSenderChannel:
      return ") CHLTYPE(CLUSSDR) ";
    case cmvz::kClusterReceiverChannel:
      return ") CHLTYPE(CLUSRCVR) ";
    case cmvz::kClientConnectionChannel:
      return ") CHLTYPE(CLNTCONN) ";
    default:
      return ") CHLTYPE(UNKNOWN_TYPE) ";
  }
}

bool isChannel(int type) {
  switch (type) {
    case cmvz::kChannel:
    case cmvz::kSenderChannel:
    case cmvz::kServerChannel:
    case cmvz::kReceiverChannel:
    case cmvz::kRequesterChannel:
    case cmvz::kServerConnectionChannel:
    case cmvz::kClusterSenderChannel:
    case cmvz::kClusterReceiverChannel:
    case cmvz::kClientConnectionChannel:
      return true;
    default:
      return false;
  }
}


// The text up to the end of its first value, npos when no value ends in it. Values are
// short: a plain loop, where a call to search would cost more than the search.
[[gnu::always_inline]] inline std::size_t valueEnd(std::string_view texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == CMAttribute::kValueEnd) return i;
  }
  return std::string_view::npos;
}

// Value 0 as the attribute's iterator shows it: empty when there is none.
[[gnu::always_inline]] inline std::string_view firstValue(const CMAttribute& attribute) {
  if (attribute.getCount() < 1) return {};
  const std::string_view texts = attribute.valueTexts();
  // The one value of most attributes ends where the texts do, and holds no end of its
  // own: no scan, whose length a branch would have to guess.
  if (attribute.getCount() == 1 && !texts.empty() && texts.back() == CMAttribute::kValueEnd)
    return texts.substr(0, texts.size() - 1);
  const std::size_t end = valueEnd(texts);
  return end == std::string_view::npos ? std::string_view() : texts.substr(0, end);
}

// How a step writes its attribute.
enum class Form : std::uint8_t {
  kNothing,
  kFlagPair,         // one of two keywords by the value
  kInteger,          // the number, a symbolic reference or a quoted text
  kString,           // quoted texts
  kEnumeration,      // the value's word
  kApplicationType,  // a number past the words, a word, or a text with a reference
};

// The whole text an enumeration writes for one value of its list: "KEYWORD( WORD ) ",
// padded to copy as one block. No keyword has more than 14 characters and no word more
// than 17, so every piece fits; a list with one that did not would be left to itself.
struct Piece {
  std::array<char, 40> text{};
  std::uint8_t size = 0;
  std::int32_t value = 0;
};

// What the writer does for one attribute number, resolved from the vocabulary once so
// that writing a command asks no table per attribute.
struct Step {
  // The keyword and "( ", padded to copy as one block: no keyword has more than 14
  // characters (a test of the tables holds them to it). A text value opens with its
  // first keywordSize + 1 bytes, a number or a word with keywordSize + 2.
  std::array<char, 16> opening{};
  std::uint8_t keywordSize = 0;
  const cmvz::WordList* words = nullptr;  // kEnumeration and kApplicationType
  Form form = Form::kNothing;
  bool splits = false;         // each comma of a value ends a quoted item
  bool names = false;          // an empty first value is written as an empty list
  bool forcesOnAlter = false;  // ALTER then ends with FORCE
  bool traces = false;         // see tracesItsValue
  bool unusual = false;        // one of the three above: one test for most steps
  // The enumeration's texts by value, made for the steps of a type's plan: a command
  // writes most of its values as words, and one copy of the whole text costs less than
  // the keyword, the word and the close each written on its own. Most values are small:
  // those from kLowestNear on find their piece by index (its place in pieces + 1, 0 for
  // none) without a search whose length a branch would have to guess.
  static constexpr long kLowestNear = -4;
  std::vector<Piece> pieces;
  std::array<std::uint8_t, 32> nearPieces{};

  // The piece of `value`, null when it has none.
  [[gnu::always_inline]] const Piece* pieceOf(long value) const {
    const unsigned long near = static_cast<unsigned long>(value - kLowestNear);
    if (near < nearPieces.size()) {
      const std::uint8_t place = nearPieces[near];
      return place == 0 ? nullptr : &pieces[place - 1u];
    }
    for (const Piece& piece : pieces) {
      if (piece.value == value) return &piece;
    }
    return nullptr;
  }

  void setKeyword(std::string_view keyword) {
    keywordSize = static_cast<std::uint8_t>(keyword.size());
    std::memcpy(opening.data(), keyword.data(), keyword.size());
    std::memcpy(opening.data() + keyword.size(), "( ", 2);
  }
};

// Steps whose value may have no word: an enumeration without a word list, and the
// application type, whose unknown numbers are written as its default. Only these trace.
bool tracesItsValue(const Step& step) {
  return step.form == Form::kApplicationType || (step.form == Form::kEnumeration && step.words == nullptr);
}

// Numbers the keyword table leaves to rules of their own: one keyword for several
// numbers, and the application type, whose value decides its form.
Step specialStep(int number) {
  auto as = [number](Form form, std::string_view keyword) {
    Step step;
    step.form = form;
    step.setKeyword(keyword);
    if (form == Form::kEnumeration || form == Form::kApplicationType)
      step.words = cmvz::wordsOf(number);
    if (form == Form::kString) step.splits = splitsAtCommas(number);
    return step;
  };
  switch (number) {
    case 1:
      return as(Form::kApplicationType, "APPLTYPE");
    case 13:
    case 1510:
      return as(Form::kInteger, "MAXMSGL");
    case 39:
      return as(Form::kEnumeration, "EXPRYINT");
    case 95:
    case 1577:
      return as(Form::kInteger, "CLWLRANK");
    case 96:
    case 1578:
      return as(Form::kInteger, "CLWLPRTY");
    case 139:
    case 1601:
      return as(Form::kEnumeration, "CONTROL");
    case 1546:
    case 3839:
      return as(Form::kEnumeration, "AUTOSTART");
    case 1566:
      return as(Form::kEnumeration, "KAINT");
    case 2011:
    case 2013:
    case 2014:
    case 2046:
    case 2052:
    case 2078:
    case 3502:
    case 3555:
    case 4078:
    case 4094:
      return as(Form::kString, "DESCR");
    case 2024:
    case 3505:
      return as(Form::kString, "XMITQ");
    case 2039:
    case 3569:
      return as(Form::kString, "CFSTRUCT");
    case 2053:
    case 3506:
      return as(Form::kString, "CONNAME");
    case 3583:
    case 4079:
      return as(Form::kInteger, "STGCLASS");
    default:
      return Step();
  }
}

// The step of attribute `number` (the signed remainder of a key by 4096).
Step stepOf(const CMVZCommandIndexes& indexes, short number) {
  const CMVZKeywordRow* row = indexes.findKeyword(CMAttributeKey(number));
  Step step;
  switch (row == nullptr ? kSpecialKeyword : row->kind) {
    case kFlagPairKeyword:
      step.form = Form::kFlagPair;
      break;
    case kIntegerKeyword:
      step.form = Form::kInteger;
      step.setKeyword(row->keyword);
      break;
    case kStringKeyword:
    case kListKeyword:
      step.form = Form::kString;
      step.setKeyword(row->keyword);
      step.splits = splitsAtCommas(number);
      break;
    case kEnumerationKeyword:
      step.form = Form::kEnumeration;
      step.setKeyword(row->keyword);
      step.words = cmvz::wordsOf(number);
      break;
    default:
      step = specialStep(number);
      break;
  }
  step.names = number == kNames;
  step.forcesOnAlter = number == kDefaultTransmissionQueue;
  step.traces = tracesItsValue(step);
  step.unusual = step.names || step.forcesOnAlter || step.traces;
  return step;
}

// The pieces of an enumeration step, one for each word of its list.
void renderWords(Step& step) {
  if (step.form != Form::kEnumeration || step.words == nullptr) return;
  for (const cmvz::ValueWord& word : step.words->words) {
    Piece piece;
    const std::size_t size = step.keywordSize + 2u + word.word.size() + 3u;
    if (size > piece.text.size()) {
      step.pieces.clear();
      step.nearPieces.fill(0);
      return;
    }
    char* at = std::copy_n(step.opening.data(), step.keywordSize + 2u, piece.text.data());
    at = std::copy(word.word.begin(), word.word.end(), at);
    std::memcpy(at, " ) ", 3);
    piece.size = static_cast<std::uint8_t>(size);
    piece.value = word.value;
    // The first word of a value is the one the list gives.
    if (step.pieceOf(word.value) != nullptr) continue;
    step.pieces.push_back(piece);
    const unsigned long near = static_cast<unsigned long>(word.value - Step::kLowestNear);
    if (near < step.nearPieces.size())
      step.nearPieces[near] = static_cast<std::uint8_t>(step.pieces.size());
  }
}

// The steps of one resource type, one for each number of its output order.
using Plan = std::vector<Step>;

// The plans of every resource type with a command, made by the first call of the process
// (the static's initialisation runs once, other threads wait for it) and read-only after.
const Plan& planOf(int type) {
  static const std::array<Plan, cmvz::kHighestResourceNumber + 1> plans = [] {
    const CMVZCommandIndexes& indexes = CMVZCommandIndexes::instance();
    std::array<Plan, cmvz::kHighestResourceNumber + 1> made;
    for (int t = 0; t < static_cast<int>(made.size()); ++t) {
      for (const std::int16_t number : cmvz::outputOrder(t).numbers) {
        Step step = stepOf(indexes, number);
        // The name stands in the head.
        if ((t == cmvz::kAuthInfo && number == kAuthInfoName) ||
            (t == cmvz::kCFStruct && number == kStructureName)) {
          step = Step();
        }
        renderWords(step);
        made[static_cast<std::size_t>(t)].push_back(std::move(step));
      }
    }
    return made;
  }();
  return plans[static_cast<std::size_t>(type)];
}

// The bytes a quoted value cannot hold as they stand: the apostrophe, doubled, and the
// control characters, refused.
constexpr std::array<bool, 256> kMarked = [] {
  std::array<bool, 256> marked{};
  for (int c = 0; c < 256; ++c) marked[c] = c == '\'' || isControl(static_cast<char>(c));
  return marked;
}();

// Writes attributes' texts by their steps, and notes a control character in a value
// written.
class Writer {
 public:
  explicit Writer(Output& out) : out_(out) {}

  bool refused() const { return refused_; }

  [[gnu::always_inline]] void write(const Step& step, const CMAttribute& attribute) {
    // The two forms of most steps are told apart by tests, not by a jump through a
    // table: a jump's target is guessed from the steps before it, which differ too
    // little from command to command to tell the next form.
    if (step.form == Form::kEnumeration) return enumeration(step, attribute);
    if (step.form == Form::kInteger) return integer(step, attribute);
    switch (step.form) {
      case Form::kFlagPair:
        return flagPair(attribute);
      case Form::kInteger:
        return integer(step, attribute);
      case Form::kString:
        return text(step, step.splits, attribute);
      case Form::kEnumeration:
        return enumeration(step, attribute);
      case Form::kApplicationType:
        return applicationType(step, attribute);
      case Form::kNothing:
        return;
    }
  }

  // Appends `value` between apostrophes, each apostrophe inside doubled.
  void quoted(std::string_view value) {
    char* to = out_.room(2 * value.size() + 2);
    *to++ = '\'';
    for (const char c : value) {
      *to++ = c;
      // One test a byte for both: most values hold neither.
      if (kMarked[static_cast<unsigned char>(c)]) [[unlikely]] {
        if (c == '\'') {
          *to++ = '\'';
        } else {
          refused_ = true;
        }
      }
    }
    *to++ = '\'';
    out_.advance(to);
  }

 private:
  // A keyword without a value, and the blank that keeps the next from running into it.
  void alone(const Step& step) {
    out_.putFirst(step.opening, step.keywordSize);
    out_.put(' ');
  }

  void flagPair(const CMAttribute& attribute) {
    long value = 0;
    bool canonical = false;
    if (!readNumber(firstValue(attribute), value, canonical)) value = 0;
    switch (attribute.getApplAttrKey()) {
      case 8:
        out_.put(value != 0 ? " HARDENBO " : " NOHARDENBO ");
        break;
      case 23:
        out_.put(value != 0 ? " SHARE " : " NOSHARE ");
        break;
      case 24:
        out_.put(value != 0 ? " TRIGGER " : " NOTRIGGER ");
        break;
      case 1523:
        out_.put(value == 1011 ? " CURRENT " : " SAVED ");
        break;
      default:
        break;
    }
  }

  [[gnu::always_inline]] void integer(const Step& step, const CMAttribute& attribute) {
    if (attribute.getCount() < 1) return alone(step);
    const std::string_view value = firstValue(attribute);
    out_.putFirst(step.opening, step.keywordSize + 2u);
    long number = 0;
    bool canonical = false;
    if (readNumber(value, number, canonical)) {
      if (canonical) {
        out_.put(value);
      } else {
        out_.put(number);
      }
      out_.put(" ) ");
      return;
    }
    if (isSymbolicReference(value)) {
      out_.put(value);
    } else {
      quoted(value);
    }
    out_.put(") ");
  }

  void text(const Step& step, bool splits, const CMAttribute& attribute) {
    if (attribute.getCount() < 1) return alone(step);
    out_.putFirst(step.opening, step.keywordSize + 1u);
    // The one value of most: read without a scan.
    if (attribute.getCount() == 1 && !splits) {
      const std::string_view value = firstValue(attribute);
      if (value.empty()) {
        out_.put("' ') ");
      } else {
        quoted(value);
        out_.put(") ");
      }
      return;
    }
    std::string_view texts = attribute.valueTexts();
    // Only values that are all empty are written as one blank; a first byte that is no
    // value's end settles it without a scan.
    if ((texts.empty() || texts[0] == CMAttribute::kValueEnd) &&
        texts.find_first_not_of(CMAttribute::kValueEnd) == std::string_view::npos) {
      out_.put("' ') ");
      return;
    }
    for (int i = 0; i < attribute.getCount(); ++i) {
      if (i > 0) out_.put(" , ");
      // A value without its end, and every one after it, reads as empty, as the
      // attribute's iterator shows them.
      std::string_view value;
      const std::size_t end = valueEnd(texts);
      if (end == std::string_view::npos) {
        texts = {};
      } else {
        value = texts.substr(0, end);
        texts.remove_prefix(end + 1);
      }
      if (!splits) {
        quoted(value);
        continue;
      }
      // Each comma ends one quoted item of the list and begins the next.
      for (std::size_t comma = value.find(','); comma != std::string_view::npos;
           comma = value.find(',')) {
        quoted(value.substr(0, comma));
        out_.put(',');
        value.remove_prefix(comma + 1);
      }
      quoted(value);
    }
    out_.put(") ");
  }

  [[gnu::always_inline]] void enumeration(const Step& step, const CMAttribute& attribute) {
    const cmvz::WordList* list = step.words;
    if (list == nullptr || attribute.getCount() < 1) return alone(step);
    long value = 0;
    bool canonical = false;
    const bool numeric = readNumber(firstValue(attribute), value, canonical);
    if (numeric) {
      if (const Piece* piece = step.pieceOf(value)) return out_.putFirst(piece->text, piece->size);
    }
    out_.putFirst(step.opening, step.keywordSize + 2u);
    if (numeric) {
      std::string_view word = list->other;
      for (const cmvz::ValueWord& candidate : list->words) {
        if (candidate.value == value) {
          word = candidate.word;
          break;
        }
      }
      if (!word.empty()) {
        out_.put(word);
      } else if (list->otherInDecimal) {
        out_.put(value);
      }
    }
    out_.put(" ) ");
  }

  // A number past the type words is a type of the user's own; a text is written only when
  // it refers to a symbol.
  void applicationType(const Step& step, const CMAttribute& attribute) {
    const std::string_view value = firstValue(attribute);
    long type = 0;
    if (numberOf(value, type)) {
      if (type > 65535 && type <= 999999999) {
        integer(step, attribute);
      } else {
        enumeration(step, attribute);
      }
    } else if (value.find('&') != std::string_view::npos) {
      text(step, false, attribute);
    }
  }

  Output& out_;
  bool refused_ = false;
};

}  // namespace vz_translate_write

using namespace vz_translate_write;

CMReturnCode CMVZTranslate::CMAttributeSetToText(long resourceType, std::string_view name,
                                                 int updateKind, const CMAttributeSet& set) {
  const int type = static_cast<int>(resourceType % CMAttributeKey::kApplicationFactor);
  const cmvz::OutputOrder order = cmvz::outputOrder(type);
  if (order.numbers.empty()) {
    command_ = {};
    return CMReturnCode();
  }
  const Plan& plan = planOf(type);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);

  bool refused = false;
  {
    // The set's hooks are held, as every reader holds them, until the last attribute is
    // written; a const set is walked through them like the set's own const readers do.
    // Its attributes are asked for before the head is written, which they then arrive
    // during.
    CMAttributeSetIterator it(const_cast<CMAttributeSet&>(set), kLockShared);
    it.prefetchRest();
    Output out(commandText_, commandRoom_);
    Writer writer(out);
    if (type == cmvz::kQueueManager) {
      if (updateKind == kAlter) out.put("ALTER QMGR ");
    } else if (type == cmvz::kQueue) {
      if (updateKind == kDefine) out.put("DEFINE ");
      if (updateKind == kAlter) out.put("CREATE ");
      if (updateKind == kDelete) out.put("DELETE ");
    } else if (updateKind == kDefine || updateKind == kAlter || updateKind == kDelete) {
      const Head* head = headOf(type);
      out.put(updateKind == kDefine  ? head->define
              : updateKind == kAlter ? head->alter
                                     : head->remove);
      writer.quoted(name);
      if (!isChannel(type)) {
        out.put(") ");
        if (type == cmvz::kLocalQueue && updateKind == kDelete) out.put("PURGE ");
      } else if (updateKind != kDelete) {
        out.put(channelTypeOf(type));
      } else {
        out.put(") ");
        if (type == cmvz::kClientConnectionChannel) out.put("CHLTABLE(CLNTTBL) ");
      }
    }

    bool force = false;
    // One walk of the set puts each attribute at its place in the order, the first of a
    // key as a lookup finds it.
    std::array<const CMAttribute*, cmvz::OutputOrder::kLongest> placed;
    std::fill_n(placed.begin(), plan.size(), nullptr);
    while (const CMAttribute* attribute = it.getNext()) {
      const std::int32_t key = attribute->getFullAttrKey().getFullAttrKey();
      if (key < 0 || key >= CMAttributeKey::kApplicationFactor) continue;  // bare numbers only
      const std::uint8_t place = order.places[key];
      if (place != cmvz::OutputOrder::kNotWritten && placed[place] == nullptr)
        placed[place] = attribute;
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const CMAttribute* attribute = placed[i];
      if (attribute == nullptr) continue;
      const Step& step = plan[i];
      if (step.unusual) {
        if (step.names) {
          std::string_view first = firstValue(*attribute);
          while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
          if (first.empty()) {
            out.put("NAMES() ");
            continue;
          }
        }
        if (step.forcesOnAlter && updateKind == kAlter) force = true;
        if (step.traces) traceWordless(*attribute);
      }
      writer.write(step, *attribute);
    }
    if (force) out.put(" FORCE ");
    refused = writer.refused();
    command_ = out.written();
  }
  if (refused) {
    command_ = {};
    return CMReturnCode(CMReturnCode::kValueNotValid);
  }
  return CMReturnCode();
}

CMReturnCode CMVZTranslate::CMAttributeToTextPCF(const CMAttribute& attribute) {
  bool refused = false;
  {
    Output out(attributeText_);
    Writer writer(out);
    const Step& step = stepOf(indexes_, attribute.getApplAttrKey());
    if (tracesItsValue(step)) traceWordless(attribute);
    writer.write(step, attribute);
    refused = writer.refused();
  }
  if (refused) {
    attributeText_.clear();
    return CMReturnCode(CMReturnCode::kValueNotValid);
  }
  return CMReturnCode();
}
