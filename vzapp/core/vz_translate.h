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

#include <string>
#include <string_view>

#include "foundation/memory_manager.h"
#include "foundation/return_code.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "vzapp/core/vz_command_tables.h"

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
  static int getAttributeForName(const char* keyword, int* resourceType, int objectType);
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

  const std::string& commandText() const { return commandText_; }
  const std::string& attributeText() const { return attributeText_; }

 private:
  const CMVZCommandIndexes& indexes_;
  std::string attributeText_;
  std::string commandText_;
};
