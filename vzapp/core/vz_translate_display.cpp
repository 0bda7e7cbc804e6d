// The display side of CMVZTranslate: one attribute's text as it is shown, its keyword and
// value for display, the queue manager's comment block, and two text helpers.
#include <algorithm>
#include <string>
#include <utility>

#include "foundation/trace_line.h"
#include "vzapp/core/vz_command_values.h"
#include "vzapp/core/vz_command_words.h"
#include "vzapp/core/vz_translate.h"

namespace vz_translate_display {

using cmvz::holdsControl;
using cmvz::numberOf;

constexpr const char* kTraceUnit = "VORCTRAN";
constexpr std::string_view kBlanks = " \t";
constexpr short kApplicationType = 1;
// Above this an application type is a number of its own, not a platform (the writer
// writes such values as numbers and names the others).
constexpr long kHighestNamedApplicationType = 65535;
constexpr long kHighestApplicationType = 999999999;

std::string firstValue(const CMAttribute& attribute) {
  std::string value;
  if (attribute.getCount() > 0) attribute.getValue(value, 0);
  return value;
}

// A flag pair written for a command and for display: the command writes the keyword
// alone when the flag is set and its NO form when not.
struct ShownFlag {
  short number;
  std::string_view set;
  std::string_view shownSet;
  std::string_view shownClear;
};
constexpr ShownFlag kShownFlags[] = {
    {8, " HARDENBO ", " HARDENBO TRUE ", " HARDENBO FALSE "},
    {23, " SHARE ", " SHARE TRUE", " SHARE FALSE"},
    {24, " TRIGGER ", " TRIGGER TRUE", " TRIGGER FALSE"},
};

// The writer quotes every value of an attribute except plain strings and lists shown
// for display; those are the only values whose apostrophes it leaves single.
bool shownUnquoted(const CMVZKeywordRow* row) {
  return row != nullptr && (row->kind == kStringKeyword || row->kind == kListKeyword);
}

std::string undoubled(std::string_view quoted) {
  std::string value;
  value.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    value += quoted[i];
    if (quoted[i] == '\'' && i + 1 < quoted.size() && quoted[i + 1] == '\'') ++i;
  }
  return value;
}

// The value shown for the text that follows the keyword: what stands between its
// parentheses, without leading blanks when nothing in it is quoted, or what stands
// between its outer apostrophes when they enclose it; anything else as it is.
std::string shownValue(std::string_view rest, bool doubled) {
  const std::size_t open = rest.find_first_not_of(kBlanks);
  const std::size_t close = rest.find_last_not_of(kBlanks);
  if (open == std::string_view::npos || rest[open] != '(' || rest[close] != ')' || close == open)
    return std::string(rest);
  std::string_view inner = rest.substr(open + 1, close - open - 1);
  const std::size_t first = inner.find('\'');
  if (first == std::string_view::npos) {
    const std::size_t start = inner.find_first_not_of(' ');
    return std::string(start == std::string_view::npos ? std::string_view() : inner.substr(start));
  }
  const std::size_t last = inner.rfind('\'');
  if (last > first && inner.find_first_not_of(kBlanks) == first &&
      inner.find_last_not_of(kBlanks) == last) {
    const std::string_view quoted = inner.substr(first + 1, last - first - 1);
    return doubled ? undoubled(quoted) : std::string(quoted);
  }
  return std::string(inner);
}

}  // namespace vz_translate_display

using namespace vz_translate_display;

CMReturnCode CMVZTranslate::CMAttributeToTextPCF(const CMAttribute& attribute, bool display) {
  const CMVZKeywordRow* row = indexes_.findKeyword(attribute.getAttrKey());
  if (display && row != nullptr && row->kind == kFlagPairKeyword) {
    showFlagPair(attribute);
    return CMReturnCode();
  }
  if (display && shownUnquoted(row)) {
    attributeText_.clear();
    showString(row->keyword, attribute);
    if (refused_) {
      attributeText_.clear();
      return CMReturnCode(CMReturnCode::kValueNotValid);
    }
    return CMReturnCode();
  }
  return CMAttributeToTextPCF(attribute);
}

void CMVZTranslate::showFlagPair(const CMAttribute& attribute) {
  // The command writer decides whether the flag is set; display only names it.
  CMAttributeToTextPCF(attribute);
  for (const ShownFlag& flag : kShownFlags) {
    if (flag.number != attribute.getApplAttrKey()) continue;
    attributeText_ = attributeText_ == flag.set ? flag.shownSet : flag.shownClear;
    return;
  }
}

void CMVZTranslate::showString(std::string_view keyword, const CMAttribute& attribute) {
  refused_ = false;
  attributeText_ += keyword;
  if (attribute.getCount() < 1) {
    attributeText_ += ' ';
    return;
  }
  attributeText_ += '(';
  if (attribute.isNull()) {
    attributeText_ += " ) ";
    return;
  }
  for (int i = 0; i < attribute.getCount(); ++i) {
    if (i > 0) attributeText_ += " , ";
    std::string value;
    attribute.getValue(value, i);
    if (holdsControl(value)) refused_ = true;
    attributeText_ += value;
  }
  attributeText_ += ") ";
}

void CMVZTranslate::traceWordless(const CMAttribute& attribute) const {
  const int number = attribute.getApplAttrKey();
  const CMVZKeywordRow* row = indexes_.findKeyword(attribute.getAttrKey());
  const bool noWords =
      row != nullptr && row->kind == kEnumerationKeyword && cmvz::wordsOf(number) == nullptr;
  // Only these two cases trace: the value is read for nothing else.
  if (!noWords && number != kApplicationType) return;
  long value = 0;
  const bool numeric = numberOf(firstValue(attribute), value);
  if (noWords) {
    CMTraceLine(kTraceUnit, "VZTR Error - no case statement for " + std::to_string(number) +
                                " value=" + std::to_string(numeric ? value : 0));
    return;
  }
  if (!numeric) return;
  if (value > kHighestNamedApplicationType && value <= kHighestApplicationType) return;
  for (const cmvz::ValueWord& word : cmvz::wordsOf(number)->words) {
    if (word.value == value) return;
  }
  CMTraceLine(kTraceUnit, "APPLTYPE value " + std::to_string(value) + " being treated as Default");
}

CMReturnCode CMVZTranslate::CMAttributeToText(const CMAttribute& attribute,
                                              std::string_view& keyword, std::string_view& value) {
  keyword = {};
  value = {};
  keywordText_.clear();
  valueText_.clear();
  const CMReturnCode rc = CMAttributeToTextPCF(attribute, true);
  if (!rc.OK()) return rc;
  const std::string_view text = attributeText_;
  const std::size_t start = text.find_first_not_of(" (");
  if (start == std::string_view::npos) return CMReturnCode();
  std::size_t end = text.find_first_of(" (", start);
  if (end == std::string_view::npos) end = text.size();
  keywordText_ = text.substr(start, end - start);
  valueText_ =
      shownValue(text.substr(end), !shownUnquoted(indexes_.findKeyword(attribute.getAttrKey())));
  keyword = keywordText_;
  value = valueText_;
  return CMReturnCode();
}

CMReturnCode CMVZTranslate::CMQmgrSetToText(std::string_view name, const CMAttributeSet& set) {
  attributeText_.clear();
  commandText_.clear();
  command_ = {};
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (holdsControl(name)) return CMReturnCode(CMReturnCode::kValueNotValid);
  commandText_ = "*QMGR NAME:";
  commandText_ += name;
  // A const set is walked through its hooks, as the set's own const readers do.
  CMAttributeSetIterator it(const_cast<CMAttributeSet&>(set), kLockShared);
  while (const CMAttribute* attribute = it.getNext()) {
    const CMReturnCode rc = CMAttributeToTextPCF(*attribute, false);
    if (!rc.OK()) {
      commandText_.clear();
      return rc;
    }
    commandText_ += "\n*          ";
    commandText_ += attributeText_;
  }
  commandText_ += "\n\n";
  command_ = commandText_;
  return CMReturnCode();
}

bool CMVZTranslate::AnyNonBlanks(std::string_view text, int from, int to) {
  if (from < 0 || to < 0) return false;
  const std::size_t end = std::min(static_cast<std::size_t>(to), text.size());
  for (std::size_t i = static_cast<std::size_t>(from); i < end; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return true;
  }
  return false;
}

void CMVZTranslate::replaceNullsWithBlanks(std::string& text) {
  std::string filled;
  filled.reserve(text.size() + 2);
  bool itemEmpty = true;  // nothing of the current item seen yet
  for (const char c : text) {
    if (c == ',') {
      if (itemEmpty) filled += ' ';
      itemEmpty = true;
    } else {
      itemEmpty = false;
    }
    filled += c;
  }
  if (itemEmpty) filled += ' ';
  text = std::move(filled);
}
