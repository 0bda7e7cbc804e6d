// The command-text reader of CMVZTranslate: the parse, the readers by kind, the context
// rules of the value words, and the conversion of imported values.
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/trace_line.h"
#include "vzapp/core/vz_command_values.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_translate_read {

using Delimiters = CMVZCommandTokens::Delimiters;

constexpr const char* kTraceUnit = "VORCTRAN";

constexpr Delimiters kKeywordDelimiters(" \t\n()");
constexpr Delimiters kWordDelimiters(" \t()");
constexpr Delimiters kValueDelimiters("()");

// ---- Values ----

std::string_view stripTrailing(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view strip(std::string_view text) {
  text = stripTrailing(text);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The C library's reading of a number: blanks, a sign and the leading digits. Refused
// when no digit stands there or the number does not fit: either would be stored as a
// number the text does not hold.
bool leadingNumber(std::string_view text, long& number) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  const std::size_t first = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == first) return false;
  // Read as the negative number, whose range holds every positive one.
  long value = 0;
  for (std::size_t i = first; i < at; ++i) {
    if (__builtin_mul_overflow(value, 10L, &value) ||
        __builtin_sub_overflow(value, text[i] - '0', &value))
      return false;
  }
  if (!negative && value == std::numeric_limits<long>::min()) return false;
  number = negative ? value : -value;
  return true;
}

// The whole text, blanks around it cut, as a decimal number.
bool wholeNumber(std::string_view text, long& number) {
  return cmvz::numberOf(strip(text), number);
}

// Where a quoted value opens after the keyword: blanks, at most one "(" and blanks
// again, then an apostrophe. npos when the value is not quoted.
std::size_t quoteAt(std::string_view rest) {
  std::size_t at = 0;
  auto skipBlanks = [&] {
    while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) ++at;
  };
  skipBlanks();
  if (at < rest.size() && rest[at] == '(') {
    ++at;
    skipBlanks();
  }
  return at < rest.size() && rest[at] == '\'' ? at : std::string_view::npos;
}

// A value as the writer quotes it: between apostrophes, "''" for one apostrophe, a list
// as quoted items separated by commas (one value, the items joined by ","), then the
// list's ")". Nothing when no value opens with an apostrophe there; false in `closed`
// when a quote is never closed. The tokens move past the value.
std::optional<std::string> quotedValue(CMVZCommandTokens& tokens, bool& closed) {
  closed = true;
  const std::string_view rest = tokens.rest();
  std::size_t at = quoteAt(rest);
  if (at == std::string_view::npos) return std::nullopt;
  std::string value;
  for (;;) {
    ++at;  // the opening apostrophe
    for (;;) {
      if (at >= rest.size()) {
        closed = false;
        return std::nullopt;
      }
      if (rest[at] == '\'') {
        if (at + 1 < rest.size() && rest[at + 1] == '\'') {
          value += '\'';
          at += 2;
          continue;
        }
        ++at;
        break;
      }
      value += rest[at++];
    }
    std::size_t next = at;
    while (next < rest.size() && (rest[next] == ' ' || rest[next] == '\t')) ++next;
    if (next >= rest.size() || rest[next] != ',') break;
    ++next;
    while (next < rest.size() && (rest[next] == ' ' || rest[next] == '\t')) ++next;
    if (next >= rest.size() || rest[next] != '\'') break;
    value += ',';
    at = next;
  }
  std::size_t end = at;
  while (end < rest.size() && (rest[end] == ' ' || rest[end] == '\t')) ++end;
  if (end < rest.size() && rest[end] == ')') at = end + 1;
  tokens.moveTo(tokens.position() + at);
  return value;
}

// An unquoted text value: after any ")" left before it and one "(", the text up to the
// ")" that closes that "(", parentheses inside it counted (host(1414)), blanks kept.
// The tokens stop at that ")".
std::string_view bareValue(CMVZCommandTokens& tokens) {
  const std::string_view rest = tokens.rest();
  std::size_t at = 0;
  while (at < rest.size() && rest[at] == ')') ++at;
  if (at < rest.size() && rest[at] == '(') ++at;
  const std::size_t start = at;
  int depth = 0;
  for (; at < rest.size(); ++at) {
    if (rest[at] == '(') {
      ++depth;
    } else if (rest[at] == ')') {
      if (depth == 0) break;
      --depth;
    }
  }
  tokens.moveTo(tokens.position() + at);
  return rest.substr(start, at - start);
}

// Moves past a quoted text that stands where a keyword could (the object's name in the
// command's head): no word inside it is a keyword. True when one was there.
bool skipQuoted(CMVZCommandTokens& tokens) {
  const std::string_view rest = tokens.rest();
  std::size_t at = 0;
  while (at < rest.size() && kKeywordDelimiters.has(rest[at])) ++at;
  if (at == rest.size() || rest[at] != '\'') return false;
  for (++at; at < rest.size(); ++at) {
    if (rest[at] != '\'') continue;
    if (at + 1 < rest.size() && rest[at + 1] == '\'') {
      ++at;
      continue;
    }
    break;
  }
  tokens.moveTo(tokens.position() + at + 1);
  return true;
}

// A text value, quoted or bare (false in `quoted`); nothing when a quote is never closed.
std::optional<std::string> textValue(CMVZCommandTokens& tokens, bool& quoted) {
  bool closed = true;
  quoted = true;
  if (std::optional<std::string> value = quotedValue(tokens, closed)) return value;
  if (!closed) return std::nullopt;
  quoted = false;
  return std::string(bareValue(tokens));
}

// Adds attribute `number` of this application with one value; a keyword read before
// for the same number gives way. False, nothing added, when an attribute cannot hold the
// value (a TAB or a NUL in a quoted text).
template <typename Value>
[[nodiscard]] bool add(CMAttributeSet& set, int number, const Value& value) {
  auto attribute = std::make_unique<CMAttribute>(static_cast<short>(number), cmvz::kApplicationId);
  if (attribute->setValue(value).bad()) return false;
  set.removeAndDestroy(attribute->getFullAttrKey());
  set.insert(attribute.release());
  return true;
}

// ---- Context rules ----

// A word of context 1 gives `value` to the attribute numbers first..last.
struct ContextRule {
  std::string_view word;
  short first;
  short last;
  long value;
};

constexpr ContextRule kContextRules[] = {
    {"DORVAN", 1, 1, 6},
    {"DORVAN", 32, 32, 999},
    {"HPUX", 1, 1, 6},
    {"HPUX", 32, 32, 998},
    {"BRANDOC", 1, 1, 2},
    {"BRANDOC", 32, 32, 1},
    {"NSK", 1, 1, 13},
    {"NSK", 32, 32, 13},
    {"SELKIT", 1, 1, 4},
    {"SELKIT", 32, 32, 2},
    {"KESTRIN", 1, 1, 8},
    {"KESTRIN", 32, 32, 4},
    {"LINUXI", 1, 1, 6},
    {"LINUXI", 32, 32, 995},
    {"LINUXV", 1, 1, 6},
    {"LINUXV", 32, 32, 994},
    {"LINUXT", 1, 1, 6},
    {"LINUXT", 32, 32, 993},
    {"SOLARIS", 1, 1, 6},
    {"SOLARIS", 32, 32, 997},
    {"UNIX", 1, 1, 6},
    {"UNIX", 32, 32, 3},
    {"VMS", 1, 1, 12},
    {"VMS", 32, 32, 12},
    {"WIN95", 1, 1, 9},
    {"WIN95", 32, 32, 996},
    {"WINDOWS", 1, 1, 9},
    {"WINDOWS", 32, 32, 5},
    {"DEF", 1, 1, 11},
    {"DEF", 65, 65, 1},
    {"DEF", 1508, 1508, 1},
    {"CTX", 65, 65, 2},
    {"CTX", 1508, 1508, 2},
    {"0", 3827, 3827, 2},
    {"ENABLED", 9, 10, 0},
    {"ENABLED", 42, 44, 1},
    {"ENABLED", 47, 53, 1},
    {"ENABLED", 55, 56, 1},
    {"ENABLED", 64, 64, 1},
    {"ENABLED", 73, 75, 1},
    {"ENABLED", 94, 94, 1},
    {"ENABLED", 99, 99, 1},
    {"ENABLED", 136, 136, 1},
    {"ENABLED", 1546, 1546, 1},
    {"ENABLED", 2779, 2799, 1},
    {"ENABLED", 3318, 3324, 1},
    {"ENABLED", 3788, 3788, 1},
    {"DISABLED", 9, 10, 1},
    {"DISABLED", 42, 44, 0},
    {"DISABLED", 47, 53, 0},
    {"DISABLED", 55, 56, 0},
    {"DISABLED", 64, 64, 0},
    {"DISABLED", 73, 75, 0},
    {"DISABLED", 94, 94, 0},
    {"DISABLED", 99, 99, 0},
    {"DISABLED", 136, 138, 0},
    {"DISABLED", 1546, 1546, 0},
    {"DISABLED", 3318, 3324, 0},
    {"DISABLED", 2779, 2799, 2},
    {"DISABLED", 3788, 3788, 2},
    {"OFF", 39, 39, 0},
    {"OFF", 122, 123, 0},
    {"OFF", 127, 129, 0},
    {"OFF", 133, 134, 0},
    {"NO", 5, 5, 0},
    {"NO", 34, 34, 0},
    {"NO", 92, 92, 0},
    {"NO", 103, 103, 0},
    {"NO", 106, 106, 0},
    {"NO", 115, 115, 0},
    {"NO", 117, 117, 0},
    {"NO", 1515, 1515, 0},
    {"NO", 1528, 1528, 0},
    {"NO", 1543, 1543, 0},
    {"NO", 3807, 3808, 0},
    {"NO", 3810, 3810, 0},
    {"NO", 71, 71, 1},
    {"NO", 3275, 3275, 2},
    {"NO", 3279, 3279, 2},
    {"NO", 3786, 3786, 2},
    {"NO", 3791, 3791, 2},
    {"NO", 3825, 3825, 2},
    {"NO", 3830, 3830, 2},
    {"NO", 3833, 3833, 2},
    {"NO", 3835, 3837, 2},
    {"NO", 3839, 3839, 2},
    {"NONE", 28, 28, 0},
    {"NONE", 46, 46, 0},
    {"NONE", 57, 57, 0},
    {"NONE", 72, 72, 0},
    {"NONE", 102, 102, 0},
    {"NONE", 1575, 1576, 0},
    {"NONE", 122, 124, -1},
    {"NONE", 128, 130, -1},
    {"NONE", 134, 134, -1},
    {"ANY", 98, 98, 1},
    {"ANY", 1576, 1576, 268435455},
    {"QUEUE", 72, 72, 1},
    {"QUEUE", 137, 138, 1},
    {"YES", 5, 5, 1},
    {"YES", 34, 34, 1},
    {"YES", 92, 92, 1},
    {"YES", 106, 106, 1},
    {"YES", 115, 115, 1},
    {"YES", 117, 117, 1},
    {"YES", 1515, 1515, 1},
    {"YES", 1528, 1528, 1},
    {"YES", 1543, 1543, 1},
    {"YES", 3275, 3275, 1},
    {"YES", 3279, 3279, 1},
    {"YES", 3786, 3786, 1},
    {"YES", 3791, 3791, 1},
    {"YES", 3807, 3808, 1},
    {"YES", 3810, 3810, 1},
    {"YES", 3825, 3825, 1},
    {"YES", 3830, 3830, 1},
    {"YES", 3833, 3833, 1},
    {"YES", 3835, 3837, 1},
    {"YES", 3839, 3839, 1},
    {"YES", 71, 71, 2},
    {"ALL", 102, 102, -1},
    {"ALL", 103, 103, 5},
    {"LOCAL", 20, 20, 1},
    {"LOCAL", 98, 98, 0},
    {"MANUAL", 119, 120, 2},
    {"MANUAL", 139, 139, 2},
    {"MANUAL", 1601, 1601, 2},
    {"NORMAL", 12, 12, 0},
    {"NORMAL", 78, 78, 0},
    {"NORMAL", 1562, 1562, 1},
    {"HIGH", 46, 46, 1},
    {"HIGH", 78, 78, 10},
    {"HIGH", 122, 124, 65},
    {"HIGH", 129, 130, 65},
    {"HIGH", 134, 134, 65},
    {"GROUP", 3568, 3568, 2},
    {"GROUP", 3570, 3570, 2},
    {"QMGR", 45, 45, 1},
    {"QMGR", 98, 98, -3},
    {"QMGR", 122, 124, -3},
    {"QMGR", 128, 130, -3},
    {"QMGR", 134, 134, -3},
    {"QMGR", 119, 120, 0},
    {"QMGR", 139, 139, 0},
    {"QMGR", 1601, 1601, 0},
    {"QMGR", 3568, 3568, 1},
    {"QMGR", 3570, 3570, 1},
    {"SERVER", 121, 121, 1},
    {"SERVER", 1511, 1511, 2},
    {"SHARED", 4, 4, 2},
    {"SHARED", 3570, 3570, 4},
};

// The context rules of the word of `row`, found once for every row of the value table:
// every enumerated value read asks for them.
const std::vector<ContextRule>& rulesOf(const CMVZValueRow& row) {
  static const std::vector<std::vector<ContextRule>> byRow = [] {
    const std::span<const CMVZValueRow> values = cmvz::valueTable();
    std::vector<std::vector<ContextRule>> rules(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string_view word = stripTrailing(values[i].word);
      for (const ContextRule& rule : kContextRules) {
        if (rule.word == word) rules[i].push_back(rule);
      }
    }
    return rules;
  }();
  return byRow[static_cast<std::size_t>(&row - cmvz::valueTable().data())];
}

// ---- Special keywords ----

constexpr short kApplicationType = 1;
constexpr short kMaximumMessageLength = 13;
constexpr short kExpiryInterval = 39;
constexpr short kKeepAliveInterval = 1566;
constexpr short kClusterRank = 1577;
constexpr short kClusterPriority = 1578;
constexpr short kControl = 1601;
constexpr short kDescription = 2014;
constexpr short kTransmissionQueue = 2024;
constexpr short kStructure = 2039;
constexpr short kConnectionName = 3506;
constexpr short kStorageClass = 3583;
constexpr short kAutoStart = 3839;

constexpr short kNone = -1;
constexpr std::size_t kDescriptionLength = 64;

bool isChannel(int type) {
  return type == cmvz::kChannel ||
         (type >= cmvz::kSenderChannel && type <= cmvz::kServerConnectionChannel) ||
         type == cmvz::kClusterSenderChannel || type == cmvz::kClusterReceiverChannel ||
         type == cmvz::kClientConnectionChannel;
}

bool isQueueWithMessages(int type) {
  return type == cmvz::kQueue || (type >= cmvz::kLocalQueue && type <= cmvz::kModelQueue);
}

// The attribute number a special keyword reads into for resource type `type`; kNone
// when it has none there.
short specialNumber(short keyword, int type) {
  switch (keyword) {
    case kApplicationType:
    case kExpiryInterval:
    case kKeepAliveInterval:
      return keyword;
    case kMaximumMessageLength:
      if (type == cmvz::kQueueManager || isQueueWithMessages(type)) return 13;
      return isChannel(type) ? 1510 : kNone;
    case kClusterRank:
    case kClusterPriority: {
      const bool clusterChannel = type == cmvz::kChannel || type == cmvz::kClusterSenderChannel ||
                                  type == cmvz::kClusterReceiverChannel;
      if (clusterChannel) return keyword;
      return keyword == kClusterRank ? 95 : 96;
    }
    case kControl:
      return type == cmvz::kListener ? 1601 : 139;
    case kDescription:
      switch (type) {
        case cmvz::kQueueManager:
          return 2014;
        case cmvz::kProcess:
          return 2011;
        case cmvz::kNamelist:
          return 4094;
        case cmvz::kStorageClass:
          return 4078;
        case cmvz::kAuthInfo:
          return 2046;
        case cmvz::kCFStruct:
          return 2052;
        case cmvz::kListener:
          return 3555;
        case cmvz::kService:
          return 2078;
        default:
          if (isQueueWithMessages(type)) return 2013;
          return isChannel(type) ? 3502 : kNone;
      }
    case kTransmissionQueue:
      if (isQueueWithMessages(type)) return 2024;
      return isChannel(type) && type != cmvz::kClientConnectionChannel ? 3505 : kNone;
    case kStructure:
      if (type == cmvz::kQueue || type == cmvz::kLocalQueue || type == cmvz::kModelQueue)
        return 3569;
      return type == cmvz::kCFStruct ? 2039 : kNone;
    case kConnectionName:
      if (isChannel(type)) return 3506;
      return type == cmvz::kAuthInfo ? 2053 : kNone;
    case kStorageClass:
      if (type == cmvz::kQueue || type == cmvz::kLocalQueue || type == cmvz::kModelQueue)
        return 3583;
      return type == cmvz::kStorageClass ? 4079 : kNone;
    case kAutoStart:
      // Only the queue manager's and the generic channel's numbers are known: for any
      // other type the value is refused rather than stored under a guessed number.
      if (type == cmvz::kQueueManager) return 3839;
      return type == cmvz::kChannel ? 1546 : kNone;
    default:
      return kNone;
  }
}

// The value token of a special keyword: the next token between parentheses.
std::string_view valueToken(CMVZCommandTokens& tokens) {
  return tokens.next(kValueDelimiters);
}

// An integer slot's value: a quoted text and a symbolic reference stay text (the writer
// writes what is no number so), anything else is the C library's number.
bool readInteger(short number, CMVZCommandTokens& tokens, CMAttributeSet& set) {
  bool closed = true;
  if (std::optional<std::string> quoted = quotedValue(tokens, closed)) {
    return add(set, number, std::string_view(*quoted));
  }
  if (!closed) return false;
  const std::string_view token = tokens.next(kWordDelimiters);
  if (token.empty()) return false;
  if (token.front() == '&') {
    return add(set, number, token);
  }
  long value = 0;
  if (!leadingNumber(token, value)) return false;
  return add(set, number, value);
}

bool readApplicationType(CMVZCommandTokens& tokens, CMAttributeSet& set) {
  bool closed = true;
  std::optional<std::string> quoted = quotedValue(tokens, closed);
  if (!closed) return false;
  const std::string_view value = quoted ? strip(*quoted) : strip(valueToken(tokens));
  if (value.empty()) return false;
  for (const CMVZValueRow& row : cmvz::valueTable()) {
    if (value == row.word) {
      return add(set, kApplicationType, static_cast<long>(row.value));
    }
  }
  long type = 0;
  if (wholeNumber(value, type)) {
    if (type < 65536 || type > 999999999) return false;
    return add(set, kApplicationType, type);
  }
  if (value.find('&') == std::string_view::npos) return false;
  return add(set, kApplicationType, value);
}

// A word, or a number within [lowest, highest].
bool readWordOrNumber(short number, std::string_view word, long wordValue, long lowest,
                      long highest, CMVZCommandTokens& tokens, CMAttributeSet& set) {
  const std::string_view value = strip(valueToken(tokens));
  if (value.empty()) return false;
  long read = 0;
  if (value == word) {
    read = wordValue;
  } else if (!wholeNumber(value, read) || read < lowest || read > highest) {
    return false;
  }
  return add(set, number, read);
}

// The value of one of several words.
struct WordChoice {
  std::string_view word;
  long value;
};

bool readChoice(short number, std::initializer_list<WordChoice> choices, CMVZCommandTokens& tokens,
                CMAttributeSet& set) {
  const std::string_view value = strip(valueToken(tokens));
  for (const WordChoice& choice : choices) {
    if (value == choice.word) {
      return add(set, number, choice.value);
    }
  }
  return false;
}

// A text value; `stripped`: trailing blanks cut, and nothing read when none is left. A
// bare value loses its leading blanks too: the writer writes a name in an integer's form
// (STGCLASS( NAME) ), and the blank is the form's, not the name's.
bool readText(short number, bool stripped, std::size_t longest, CMVZCommandTokens& tokens,
              CMAttributeSet& set) {
  bool quoted = false;
  const std::optional<std::string> value = textValue(tokens, quoted);
  if (!value) return false;
  std::string_view text = *value;
  if (text.size() > longest) text = text.substr(0, longest);
  if (stripped) text = quoted ? stripTrailing(text) : strip(text);
  if (text.empty()) return false;
  return add(set, number, text);
}

}  // namespace vz_translate_read

using namespace vz_translate_read;

bool CMVZTranslate::TextToCMAttributeSet(long resourceType, CMAttributeSet& set,
                                         std::string_view text) {
  const int type = static_cast<int>(resourceType % CMAttributeKey::kApplicationFactor);
  const CMVZCommandIndexes& indexes = CMVZCommandIndexes::instance();
  CMVZCommandTokens tokens(text);
  for (;;) {
    if (skipQuoted(tokens)) continue;
    const std::string_view token = tokens.next(kKeywordDelimiters);
    if (token.empty()) return true;
    const CMVZKeywordRow* row = indexes.findKeyword(token);
    if (row == nullptr) continue;
    bool read = false;
    switch (row->kind) {
      case kFlagPairKeyword:
        read = getTextnone(*row, tokens, set);
        break;
      case kSpecialKeyword:
        read = getTextspecial(*row, type, tokens, set);
        break;
      case kIntegerKeyword:
        read = getTextint(*row, tokens, set);
        break;
      case kStringKeyword:
      case kListKeyword:
        read = getTextstring(*row, tokens, set);
        break;
      case kEnumerationKeyword:
        read = getTextenum(*row, tokens, set);
        break;
      default:
        break;
    }
    if (!read) return false;
  }
}

bool CMVZTranslate::getTextnone(const CMVZKeywordRow& row, CMVZCommandTokens&,
                                CMAttributeSet& set) {
  const std::string_view keyword = row.keyword;
  long value = 0;
  switch (row.number) {
    case 8:
    case 23:
    case 24:
      value = keyword.starts_with("NO") ? 0 : 1;
      break;
    case 1523:
      value = keyword == "CURRENT" ? 1011 : 1012;
      break;
    default:
      return false;
  }
  return add(set, row.number, value);
}

bool CMVZTranslate::getTextint(const CMVZKeywordRow& row, CMVZCommandTokens& tokens,
                               CMAttributeSet& set) {
  return readInteger(static_cast<short>(row.number), tokens, set);
}

bool CMVZTranslate::getTextstring(const CMVZKeywordRow& row, CMVZCommandTokens& tokens,
                                  CMAttributeSet& set) {
  bool quoted = false;
  const std::optional<std::string> value = textValue(tokens, quoted);
  if (!value || value->empty()) return false;
  return add(set, row.number, std::string_view(*value));
}

long CMVZTranslate::wordValue(const CMVZValueRow& row, int number) {
  if (row.context == 0) return row.value;
  for (const ContextRule& rule : rulesOf(row)) {
    if (number >= rule.first && number <= rule.last) return rule.value;
  }
  return row.value;
}

bool CMVZTranslate::getTextenum(const CMVZKeywordRow& row, CMVZCommandTokens& tokens,
                                CMAttributeSet& set) {
  const std::string_view token = tokens.next(kWordDelimiters);
  if (token.empty()) return false;
  const CMVZValueRow* word = CMVZCommandIndexes::instance().findValue(token);
  if (word == nullptr) return false;
  return add(set, row.number, wordValue(*word, row.number));
}

int CMVZTranslate::specialAttributeNumber(int keyword, int resourceType) {
  return specialNumber(static_cast<short>(keyword), resourceType);
}

bool CMVZTranslate::getTextspecial(const CMVZKeywordRow& row, int resourceNumber,
                                   CMVZCommandTokens& tokens, CMAttributeSet& set) {
  const short keyword = static_cast<short>(row.number);
  const short number = specialNumber(keyword, resourceNumber);
  if (number == kNone) return false;
  switch (keyword) {
    case kApplicationType:
      return readApplicationType(tokens, set);
    case kMaximumMessageLength:
      return readInteger(number, tokens, set);
    case kExpiryInterval:
      return readWordOrNumber(number, "OFF", 0, 1, 99999999, tokens, set);
    case kKeepAliveInterval:
      return readWordOrNumber(number, "AUTO", -1, 0, 99999, tokens, set);
    case kClusterRank:
    case kClusterPriority:
      return readWordOrNumber(number, {}, 0, 0, 9, tokens, set);
    case kControl:
      return readChoice(number, {{"MANUAL", 2}, {"STARTONLY", 1}, {"QMGR", 0}}, tokens, set);
    case kAutoStart:
      if (number == 3839) return readChoice(number, {{"YES", 1}, {"NO", 2}}, tokens, set);
      return readChoice(number, {{"ENABLED", 1}, {"DISABLED", 0}}, tokens, set);
    case kDescription:
      return readText(number, true, kDescriptionLength, tokens, set);
    case kTransmissionQueue:
    case kStructure:
      return readText(number, false, std::string::npos, tokens, set);
    case kConnectionName:
    case kStorageClass:
      return readText(number, true, std::string::npos, tokens, set);
    default:
      CMTraceLine(kTraceUnit,
                  "Unknown Attribute " + std::to_string(row.number) + " (" + row.keyword + ")");
      return false;
  }
}

namespace vz_translate_read {

// Kind-1 keywords whose values are texts or numbers as stored: an import keeps them.
bool keepsImportedValue(short number) {
  switch (number) {
    case kMaximumMessageLength:
    case kDescription:
    case kTransmissionQueue:
    case kStructure:
    case kConnectionName:
    case kStorageClass:
      return true;
    default:
      return false;
  }
}

// A value put into command text for reading must stay one token of it: a blank, a
// parenthesis or an apostrophe would end it or start another keyword's value.
bool staysOneToken(std::string_view value) {
  for (const char c : value) {
    if (c == '(' || c == ')' || c == '\'' || c == ' ' || cmvz::isControl(c)) return false;
  }
  return true;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace vz_translate_read

std::optional<CMAttribute> CMVZTranslate::translateImportedAttribute(const CMAttribute& attribute,
                                                                     long resourceType,
                                                                     std::string& keyword) {
  if (attribute.getAttrApplType() != cmvz::kApplicationId) return attribute;
  std::string value;
  if (attribute.getCount() > 0) attribute.getValue(value, 0);
  const short number = attribute.getApplAttrKey();

  std::string text;
  if (number == 8 || number == 23 || number == 24) {
    const char* set = number == 8 ? "HARDENBO" : number == 23 ? "SHARE" : "TRIGGER";
    keyword = set;
    if (sameIgnoringCase(value, "TRUE")) {
      text = set;
    } else if (sameIgnoringCase(value, "FALSE")) {
      text = std::string("NO") + set;
    } else {
      return std::nullopt;
    }
  } else {
    const CMVZKeywordRow* row = findRowByNumber(CMAttributeKey(number));
    if (row == nullptr || (row->kind != kEnumerationKeyword && row->kind != kSpecialKeyword) ||
        (row->kind == kSpecialKeyword && keepsImportedValue(number))) {
      return attribute;
    }
    keyword = row->keyword;
    if (!staysOneToken(value)) return std::nullopt;
    text = keyword + "(" + value + ")";
  }

  CMAttributeSet read;
  if (!TextToCMAttributeSet(resourceType, read, text)) return std::nullopt;
  if (read.isEmpty()) return attribute;
  // Only the attribute imported is taken: a special keyword may read into another
  // number for this resource type, and that is not the value asked for.
  const CMAttribute* stored = read.findAttrKey(CMAttributeKey(number, cmvz::kApplicationId));
  if (stored == nullptr) return std::nullopt;
  return *stored;
}
