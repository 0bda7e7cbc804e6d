#pragma once
// CMVZTranslate: the translator between the queue-manager application's attribute sets
// and the middleware's command text. It writes the DEFINE, ALTER or DELETE command of one
// object from an attribute set keyed by bare attribute numbers, and answers the
// vocabulary's lookups (CMVZCommandIndexes). Every quoted value and the object's name
// have each apostrophe doubled, a value written unquoted is a number or a symbolic
// reference, and a value or name holding a control character is refused: no stored value
// adds a keyword, a command or a line to the text.
// The translator owns its texts, which its results point into until the next call on it;
// one thread uses a translator at a time. Constructing it makes sure the process-wide
// indexes exist, and the first command written builds each type's writing steps once for
// the process; both are shared, read-only, and safe from any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/memory_manager.h"
#include "foundation/return_code.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "vzapp/core/vz_command_tables.h"

// CMVZCommandTokens: walks a command text token by token as the framework's tokenizer
// does (delimiters before a token are skipped, the one after it stays in place), over a
// view of the caller's text, which must outlive it: reading copies nothing. One thread
// at a time.
class CMVZCommandTokens {
 public:
  // A set of delimiter characters, made once from their text.
  class Delimiters {
   public:
    explicit constexpr Delimiters(std::string_view characters) {
      for (const char c : characters) in_[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool has(char c) const { return in_[static_cast<unsigned char>(c)]; }

   private:
    std::array<bool, 256> in_{};
  };

  explicit CMVZCommandTokens(std::string_view text) : text_(text) {}

  // The next run of characters that are no delimiters; empty at the end of the text.
  std::string_view next(const Delimiters& delimiters) {
    while (at_ < text_.size() && delimiters.has(text_[at_])) ++at_;
    const std::size_t start = at_;
    while (at_ < text_.size() && !delimiters.has(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  std::size_t position() const { return at_; }
  // Moves forward to `position`, never back and never past the end.
  void moveTo(std::size_t position) {
    if (position > text_.size()) position = text_.size();
    if (position > at_) at_ = position;
  }
  // The text from the position on.
  std::string_view rest() const { return text_.substr(at_); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

class CMVZTranslate : public CMMemoryManager {
 public:
  enum UpdateKind { kDefine = 1, kAlter = 2, kDelete = 3 };

  CMVZTranslate();
  ~CMVZTranslate() override;
  CMVZTranslate(const CMVZTranslate&) = delete;
  CMVZTranslate& operator=(const CMVZTranslate&) = delete;

  // The keyword row of `text` (exact, case-sensitive); null when the table lacks it.
  static const CMVZKeywordRow* findRowByText(std::string_view text);
  // The first keyword row, in table order, of the attribute's number; null when none.
  static const CMVZKeywordRow* findRowByNumber(const CMAttributeKey& key);
  // The first value row of `word`; null when the table lacks it.
  static const CMVZValueRow* findValueByWord(std::string_view word);
  // The attribute number of `keyword`, 0 when the table lacks it. With `resourceType`
  // (a resource type number, or its full type) and the item's object type, also the
  // resource type the keyword names for that object type: -1 when it names none (0 for
  // object type 64), unchanged in `resourceType`'s slot only as the lookup says.
  // A keyword of several numbers (XMITQ, DESCR, CONNAME...) answers the number it reads
  // into for the resource type in `resourceType` when that type is known.
  static int getAttributeForName(const char* keyword, int* resourceType, int objectType);
  // The number a keyword of several numbers reads into for resource type number
  // `resourceType`; -1 when it has none there.
  static int specialAttributeNumber(int keyword, int resourceType);
  // The middleware's parameter number of the key's attribute number (the namelist's
  // name, description and names have numbers of their own there), and back to the key.
  static int translateToPCFKey(const CMAttributeKey& key);
  static CMAttributeKey translateToAttribute(int parameterNumber);

  // Writes the command of update kind `updateKind` for the object of `resourceType`
  // (its number is the remainder by 4096) named `name` (trailing blanks cut) from `set`,
  // whose keys are bare attribute numbers, in the type's own output order. Answers
  // kValueNotValid, with an empty text, when the name or a value written holds a
  // control character. The text: commandText().
  CMReturnCode CMAttributeSetToText(long resourceType, std::string_view name, int updateKind,
                                    const CMAttributeSet& set);
  // The text of one attribute as a command writes it, in attributeText(); kValueNotValid,
  // with an empty text, when a value written holds a control character.
  CMReturnCode CMAttributeToTextPCF(const CMAttribute& attribute);

  // The text of one attribute in attributeText(). With `display` it is the text shown
  // for the attribute: a flag pair as its keyword with TRUE or FALSE, and plain strings
  // and lists unquoted (a control character is refused there too); other values as a
  // command writes them. Without it, the command's text.
  CMReturnCode CMAttributeToTextPCF(const CMAttribute& attribute, bool display);
  // The keyword and the value shown for one attribute, read from its display text: a
  // value in parentheses without them, its leading blanks cut when it is not quoted,
  // a quoted value without its quotes and with each doubled apostrophe single again.
  // Both point into the translator. Both empty, kValueNotValid, when a value holds a
  // control character.
  CMReturnCode CMAttributeToText(const CMAttribute& attribute, std::string_view& keyword,
                                 std::string_view& value);
  // The queue manager's comment block in commandText(): "*QMGR NAME:" and the name
  // (trailing blanks cut), then one comment line per attribute in the set's own order
  // with its command text. kValueNotValid, with an empty text, when the name or a value
  // holds a control character: a comment must not start a line of its own.
  CMReturnCode CMQmgrSetToText(std::string_view name, const CMAttributeSet& set);
  // True when a character other than blank and tab stands in [from, min(to, size));
  // false when a bound is negative.
  static bool AnyNonBlanks(std::string_view text, int from, int to);
  // Gives every empty item of the comma-separated `text` one blank.
  static void replaceNullsWithBlanks(std::string& text);

  // ---- Reading command text (vz_translate_read.cpp) ----
  // Reads command text into `set`: every keyword the table knows is read by the reader
  // of its kind and gives one attribute keyed 4096 + its number (a keyword given twice:
  // the last stands); other tokens are skipped. `resourceType` (its number is the
  // remainder by 4096) chooses the number of the special keywords. False at the first
  // value a reader cannot read; what was read before it stays in the set.
  static bool TextToCMAttributeSet(long resourceType, CMAttributeSet& set, std::string_view text);
  // The readers by kind, each reading the value of keyword `row` after the tokens'
  // position and adding its attribute: flag pairs (kind 0), the special keywords (1),
  // integers (2), strings and lists (3, 5) and value words (4). A text value may be
  // quoted as the writer quotes it ('it''s'); unquoted, it runs to the parenthesis that
  // closes its own, so parentheses inside it stay. False when the value cannot be read.
  static bool getTextnone(const CMVZKeywordRow& row, CMVZCommandTokens& tokens,
                          CMAttributeSet& set);
  static bool getTextspecial(const CMVZKeywordRow& row, int resourceNumber,
                             CMVZCommandTokens& tokens, CMAttributeSet& set);
  static bool getTextint(const CMVZKeywordRow& row, CMVZCommandTokens& tokens, CMAttributeSet& set);
  static bool getTextstring(const CMVZKeywordRow& row, CMVZCommandTokens& tokens,
                            CMAttributeSet& set);
  static bool getTextenum(const CMVZKeywordRow& row, CMVZCommandTokens& tokens,
                          CMAttributeSet& set);
  // The value the word of `row` (a row of the value table) gives attribute `number`: the
  // row's value, unless the word's context rules name the number.
  static long wordValue(const CMVZValueRow& row, int number);
  // The stored form of an imported attribute of this application: its value word (or
  // TRUE/FALSE of a flag pair) as the number it stands for, read for an item of
  // `resourceType`; the attribute unchanged when its keyword needs no translation or
  // it belongs to another application. Nothing when the value cannot be read, a word
  // holds a blank, a parenthesis or an apostrophe, or a number lies outside its range;
  // `keyword` then names the attribute's keyword for the caller's message.
  static std::optional<CMAttribute> translateImportedAttribute(const CMAttribute& attribute,
                                                               long resourceType,
                                                               std::string& keyword);

  std::string_view commandText() const { return command_; }
  const std::string& attributeText() const { return attributeText_; }

 private:
  // The display text of a flag pair and of a plain string or list, in attributeText_.
  void showFlagPair(const CMAttribute& attribute);
  void showString(std::string_view keyword, const CMAttribute& attribute);
  // Traces a value the enumeration writer has no word for.
  void traceWordless(const CMAttribute& attribute) const;

  const CMVZCommandIndexes& indexes_;
  std::string attributeText_;
  // A command is written into the translator's own room while it fits, else into
  // commandText_, which the queue manager's block uses too; command_ is the text. A
  // translator made for one command then neither allocates nor clears memory for it.
  std::array<char, 1024> commandRoom_;
  std::string commandText_;
  std::string_view command_;
  std::string keywordText_;  // the halves CMAttributeToText shows
  std::string valueText_;
  bool refused_ = false;  // a value shown holds a control character
};
