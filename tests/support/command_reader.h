#pragma once
// An independent reader of the queue-manager middleware's command text for the tests,
// written from the command grammar alone: a command is one line of words, each a bare
// keyword or a keyword with a parenthesised list of values; a value is either quoted
// (between apostrophes, "''" standing for one apostrophe) or bare (up to ',' or ')',
// blanks around it dropped). It knows nothing of the plug-in's tables, so a fault of the
// writer cannot hide behind the same fault here.
//
// expectedCommandWords: what a command of a local queue or namelist must read back as
// for a set of stored attributes of a small vocabulary, from the command language's
// rules (the tests' own copy of the few keywords and words involved).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"

namespace zebtest {

struct CommandValue {
  std::string text;
  bool quoted = false;
  bool operator==(const CommandValue&) const = default;
};

struct CommandWord {
  std::string keyword;
  bool parenthesised = false;  // KEYWORD(...) rather than the bare keyword
  std::vector<CommandValue> values;
  bool operator==(const CommandWord&) const = default;
};

// The words of `text`; none when it is not one well-formed command line (an unclosed
// quote or list, a stray character, a line break or other control character).
std::optional<std::vector<CommandWord>> readCommand(std::string_view text);

// A word printed as the reader saw it, for failure messages.
std::string describe(const std::vector<CommandWord>& words);

// One stored attribute: a bare attribute number and its values.
struct StoredAttribute {
  short number;
  std::vector<std::string> values;
};

// The attribute as a set keeps it: the bare number with its values in order (a value the
// attribute refuses throws). The set: the attributes inserted in the given order.
CMAttribute bareAttribute(const StoredAttribute& stored);
CMAttributeSet bareSet(std::initializer_list<StoredAttribute> attributes);

// The attribute numbers expectedCommandWords knows for a local queue (5) and a namelist (4).
const std::vector<short>& commandVocabulary(int resourceType);

// The words a DEFINE of the object `name` of `resourceType` (5 or 4) with `attributes`
// (numbers from commandVocabulary, in the type's output order) must read back as.
std::vector<CommandWord> expectedCommandWords(int resourceType, std::string_view name,
                                              const std::vector<StoredAttribute>& attributes);

}  // namespace zebtest
