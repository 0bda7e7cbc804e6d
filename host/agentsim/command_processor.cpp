/*
 * Runs textual queue manager commands against a simulated system and writes its objects back as
 * such commands. runCommand splits the text into items, takes the verb and object as the head and
 * lets Command change or list the system's resources, whose attributes stay in text form between
 * commands. Keywords become numbered attributes through the vocabulary in attributeOf, and
 * writeKeywords goes the other way for DISPLAY and export. Refusals come back as a reason and
 * message, and a refused command leaves the system as it was. Nothing here locks, so the caller
 * must keep other threads off the system meanwhile.
 */
#include "host/agentsim/command_processor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "host/agentsim/attribute_text.h"
#include "host/agentsim/command_vocabulary.h"
#include "host/agentsim/queue_manager_state.h"
#include "host/star_pattern.h"

namespace zebhost::agentsim {
namespace {

namespace cr = commandreason;

// Key of the attribute that holds the object's name. The command head carries the name, so this
// one is neither written as a keyword nor copied by LIKE.
const char kNameKey[] = "8;0";

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Line ends count as blanks too, so a command passed straight to runCommand may span lines.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One keyword of a command and the values in its parentheses.
struct Item {
  std::string keyword;  // upper case
  // Tells "KEY()" from a bare "KEY": both have no values, but a list accepts the first and a flag
  // refuses it.
  bool hasValue = false;
  std::vector<std::string> values;
};

CommandOutcome refused(int reason, std::string message) { return {reason, std::move(message), {}}; }

// Reads the command's keywords and values; nullopt with the reason in `outcome`.
std::optional<std::vector<Item>> readItems(std::string_view text, CommandOutcome* outcome) {
  std::vector<Item> items;
  std::size_t i = 0;
  const auto skip = [&] {
    while (i < text.size() && isBlank(text[i])) ++i;
  };
  while (true) {
    skip();
    if (i == text.size()) return items;
    const std::size_t start = i;
    while (i < text.size() && !isBlank(text[i]) && text[i] != '(' && text[i] != ')' && text[i] != '\'' &&
           text[i] != ',') {
      ++i;
    }
    // No progress means that a parenthesis, quote or comma stands where a keyword should start.
    if (i == start) {
      *outcome = refused(cr::kSyntax, "unexpected '" + std::string(1, text[i]) + "'");
      return std::nullopt;
    }
    Item item;
    item.keyword = upper(text.substr(start, i - start));
    skip();
    if (i < text.size() && text[i] == '(') {
      ++i;
      item.hasValue = true;
      while (true) {
        skip();
        // Empty parentheses are accepted just before the first value. After a comma the list is no
        // longer empty, so "(A,)" reads as two values, the second one empty.
        if (i < text.size() && text[i] == ')' && item.values.empty()) {
          ++i;
          break;
        }
        std::string value;
        if (i < text.size() && text[i] == '\'') {
          ++i;
          bool closed = false;
          while (i < text.size()) {
            if (text[i] == '\'') {
              // A doubled quote is one quote inside the value: 'it''s' gives it's. Quoted text
              // skips the folding below and keeps its case and its blanks.
              if (i + 1 < text.size() && text[i + 1] == '\'') {
                value += '\'';
                i += 2;
                continue;
              }
              ++i;
              closed = true;
              break;
            }
            value += text[i++];
          }
          if (!closed) {
            *outcome = refused(cr::kSyntax, "unclosed quote in " + item.keyword);
            return std::nullopt;
          }
          skip();
        } else {
          // Unquoted: up to a comma or the closing parenthesis, nested parentheses kept
          // (a connection name with its port).
          int depth = 0;
          // A comma or ')' ends the value at depth 0 only, so in "(host(1414),b)" the first value
          // is HOST(1414). Since ')' stops the scan at depth 0, the depth cannot go negative.
          while (i < text.size() && !(depth == 0 && (text[i] == ',' || text[i] == ')'))) {
            if (text[i] == '\'') {
              *outcome = refused(cr::kSyntax, "quote inside the value of " + item.keyword);
              return std::nullopt;
            }
            if (text[i] == '(') ++depth;
            if (text[i] == ')') --depth;
            value += text[i++];
          }
          while (!value.empty() && isBlank(value.back())) value.pop_back();
          // The middleware folds what is not quoted to upper case.
          value = upper(value);
        }
        item.values.push_back(std::move(value));
        if (i < text.size() && text[i] == ',') {
          ++i;
          continue;
        }
        // Anything but a comma or ')' after a value ends up in the refusal below, be it the end of
        // the text or stray characters after a closing quote.
        if (i < text.size() && text[i] == ')') {
          ++i;
          break;
        }
        *outcome = refused(cr::kSyntax, "unclosed parenthesis after " + item.keyword);
        return std::nullopt;
      }
    }
    items.push_back(std::move(item));
  }
}

// At most ten digits after an optional '-'. Each std::stol in this file runs after this test, so
// longer runs of digits are turned down as text and never converted.
bool isNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string applicationKey(int number) { return std::to_string(number) + ";" + std::to_string(kQueueManagerApplication); }

// The value a word of the keyword, or a number of its range, stands for; nullopt for
// any other text.
std::optional<long> valueOfWord(const CommandKeyword& keyword, const std::string& text) {
  // Folded here because a quoted value arrives in the case it was written in. Words are tried
  // before numbers, and both ends of the number range are allowed.
  const std::string word = upper(text);
  for (const ValueWord& candidate : keyword.words) {
    if (word == candidate.word) return candidate.value;
  }
  if (keyword.kind == ValueKind::kWordOrNumber && isNumber(text)) {
    const long number = std::stol(text);
    if (number >= keyword.lowest && number <= keyword.highest) return number;
  }
  return std::nullopt;
}

// The word, or the number of the keyword's range, that writes `value`; empty when
// none does.
std::string wordOfValue(const CommandKeyword& keyword, const std::string& value) {
  if (!isNumber(value)) return {};
  const long number = std::stol(value);
  // Takes just the form that std::to_string writes. "007" would come back from a command as "7",
  // so it counts as having no word rather than being written as something else.
  if (std::to_string(number) != value) return {};
  for (const ValueWord& candidate : keyword.words) {
    if (candidate.value == number) return candidate.word;
  }
  if (keyword.kind == ValueKind::kWordOrNumber && number >= keyword.lowest && number <= keyword.highest) return value;
  return {};
}

// The attribute an item sets on an object of this kind; nullopt with the reason.
std::optional<AttributeText> attributeOf(const Item& item, int kind, CommandOutcome* outcome) {
  // The lookup depends on the kind as well as the word, so the same item can be an attribute for
  // one kind and unknown for another; alter() relies on that.
  const CommandKeyword* keyword = commandKeywordFor(item.keyword, kind);
  if (keyword == nullptr) {
    *outcome = refused(cr::kUnknownKeyword, "keyword " + item.keyword + " is not known for " +
                                               std::string(objectKindWord(kind)));
    return std::nullopt;
  }
  const std::string key = applicationKey(keyword->number);
  if (keyword->kind == ValueKind::kFlag) {
    if (item.hasValue) {
      *outcome = refused(cr::kBadValue, item.keyword + " takes no value");
      return std::nullopt;
    }
    // A flag has no value in the command; the number stored for it comes from the vocabulary.
    // writeKeywords later needs that number to find the keyword again.
    return makeAttribute(key, {std::to_string(keyword->flagValue)});
  }
  const bool one = item.values.size() == 1;
  // A list may hold any number of values, even none as in "KEY()", but it still needs its
  // parentheses. The other kinds reaching this point need exactly one value.
  if (!item.hasValue || (keyword->kind != ValueKind::kList && !one)) {
    *outcome = refused(cr::kBadValue, item.keyword + " needs one value");
    return std::nullopt;
  }
  switch (keyword->kind) {
    case ValueKind::kInteger:
      if (!isNumber(item.values[0])) {
        *outcome = refused(cr::kBadValue, item.keyword + "(" + item.values[0] + ") is not a number");
        return std::nullopt;
      }
      // Converting there and back stores one plain form: "007" is kept as "7" and "-0" as "0".
      return makeAttribute(key, {std::to_string(std::stol(item.values[0]))});
    case ValueKind::kWord:
    case ValueKind::kWordOrNumber: {
      const std::optional<long> value = valueOfWord(*keyword, item.values[0]);
      if (!value) {
        *outcome = refused(cr::kBadValue, item.keyword + "(" + item.values[0] + ") is not one of its words" +
                                              (keyword->kind == ValueKind::kWordOrNumber ? " or numbers" : ""));
        return std::nullopt;
      }
      return makeAttribute(key, {std::to_string(*value)});
    }
    default:
      // Strings and lists are stored as readItems left them: folded to upper case when unquoted,
      // as written when quoted.
      return makeAttribute(key, item.values);
  }
}

struct Head {
  std::string verb;
  std::string objectWord;  // QLOCAL, CHANNEL, QUEUE, QMGR, ...
  // Empty when the object word had no parentheses, which is right for QMGR and refused for the
  // rest.
  std::string name;
};

// The kinds an object keyword of the head names.
std::vector<int> kindsOf(const std::string& objectWord) {
  if (objectWord == "QUEUE") {
    return {qobject::kLocalQueue, qobject::kRemoteQueue, qobject::kAliasQueue, qobject::kModelQueue};
  }
  if (objectWord == "CHANNEL") {
    return {qobject::kSender, qobject::kServer, qobject::kReceiver, qobject::kRequester, qobject::kServerConnection,
            qobject::kClusterSender, qobject::kClusterReceiver, qobject::kClientConnection};
  }
  static const char* const kPlain[] = {"QLOCAL",   "QREMOTE",  "QALIAS",   "QMODEL",   "PROCESS", "NAMELIST",
                                       "STGCLASS", "AUTHINFO", "CFSTRUCT", "LISTENER", "SERVICE", "QMGR"};
  for (const char* plain : kPlain) {
    // The result is dereferenced unchecked, so each word in kPlain must be one that objectKindOf
    // knows.
    if (objectWord == plain) return {*objectKindOf(plain)};
  }
  return {};
}

bool hasControlCharacter(const std::string& value) {
  // Without the cast, a byte from 0x80 up would be negative where char is signed and would pass
  // for a control character.
  return std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The counterpart of the quote handling in readItems: it's becomes 'it''s', and reading that gives
// the same value with its case kept.
std::string quoted(const std::string& value) {
  std::string out = "'";
  for (const char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The attributes as keywords of this kind, each after a blank; false with the reason.
bool writeKeywords(const std::vector<AttributeText>& attributes, int kind, std::string* out, std::string* why) {
  const std::optional<KindAttribute> kindAttribute = kindAttributeOf(kind);
  for (const AttributeText& attribute : attributes) {
    if (attribute.key == kNameKey) continue;
    const std::size_t semicolon = attribute.key.find(';');
    // std::atoi stops at the ';', so this is the number in front of it; the part behind is
    // compared next.
    const int number = std::atoi(attribute.key.c_str());
    if (attribute.key.substr(semicolon + 1) != std::to_string(kQueueManagerApplication)) {
      *why = "attribute " + attribute.key + " is not the queue manager's";
      return false;
    }
    if (kindAttribute && number == kindAttribute->attribute) continue;  // the head names the kind
    const std::string first = attribute.values.empty() ? std::string() : attribute.values[0];
    const bool one = attribute.values.size() == 1;
    // Flag keywords are looked up by number and value together. Where there is no single numeric
    // value, 0 goes into the lookup, and the checks per value kind below decide.
    long flagValue = 0;
    if (one && isNumber(first)) flagValue = std::stol(first);
    const CommandKeyword* keyword = commandKeywordOf(number, kind, flagValue);
    if (keyword == nullptr) {
      *why = "attribute " + attribute.key + " has no keyword";
      return false;
    }
    for (const std::string& value : attribute.values) {
      // An exported script holds one command per line, so a line end inside a value would cut its
      // command in two when splitScript reads it back.
      if (hasControlCharacter(value)) {
        *why = "attribute " + attribute.key + " holds a control character";
        return false;
      }
    }
    switch (keyword->kind) {
      case ValueKind::kFlag:
        // The lookup alone is not proof of the value, so the text must match the keyword's flag
        // value exactly.
        if (!one || std::to_string(keyword->flagValue) != first) {
          *why = "attribute " + attribute.key + " is neither flag value";
          return false;
        }
        *out += std::string(" ") + keyword->keyword;
        break;
      case ValueKind::kInteger:
        if (!one || !isNumber(first)) {
          *why = "attribute " + attribute.key + " is not a number";
          return false;
        }
        *out += std::string(" ") + keyword->keyword + "(" + first + ")";
        break;
      case ValueKind::kWord:
      case ValueKind::kWordOrNumber: {
        const std::string word = one ? wordOfValue(*keyword, first) : std::string();
        if (word.empty()) {
          *why = "attribute " + attribute.key + " has no word for its value";
          return false;
        }
        *out += std::string(" ") + keyword->keyword + "(" + word + ")";
        break;
      }
      case ValueKind::kString:
        if (!one) {
          *why = "attribute " + attribute.key + " needs one value";
          return false;
        }
        *out += std::string(" ") + keyword->keyword + "(" + quoted(first) + ")";
        break;
      case ValueKind::kList: {
        *out += std::string(" ") + keyword->keyword + "(";
        // A list without values is written as "KEY()", which readItems and attributeOf take back
        // as an empty list.
        for (std::size_t v = 0; v < attribute.values.size(); ++v) {
          if (v != 0) *out += ",";
          *out += quoted(attribute.values[v]);
        }
        *out += ")";
        break;
      }
    }
  }
  return true;
}

// Text that does not read counts as having no attributes here, whereas objectCommand reports it.
std::vector<AttributeText> attributesOf(const std::string& text) {
  return readAttributes(text).value_or(std::vector<AttributeText>{});
}

// Applies one command whose head is read; `items` are the keywords after the name.
class Command {
 public:
  Command(SimulatedSystem& qmgr, Head head, std::vector<Item> items)
      : qmgr_(qmgr), head_(std::move(head)), items_(std::move(items)) {}

  CommandOutcome run() {
    std::vector<int> kinds = kindsOf(head_.objectWord);
    if (kinds.empty()) return refused(cr::kUnknownObject, "object keyword " + head_.objectWord + " is not known");
    // Comes before the name check, because QMGR must have no name while the other objects need
    // one. It also comes before the loop below, so queueManager() sees the items unfiltered.
    if (kinds[0] == qobject::kQueueManager) return queueManager();
    if (head_.name.empty()) return refused(cr::kSyntax, head_.objectWord + " needs a name in parentheses");
    // Control keywords: they steer the command and are not attributes.
    for (auto item = items_.begin(); item != items_.end();) {
      // Removed because attributes() would look them up as ordinary keywords. REPLACE is the one
      // that has an effect here; the others are accepted and dropped, whatever the verb.
      if (item->keyword == "REPLACE" || item->keyword == "NOREPLACE" || item->keyword == "PURGE" ||
          item->keyword == "NOPURGE" || item->keyword == "FORCE" || item->keyword == "ALL" ||
          item->keyword == "CHLTABLE") {
        replace_ = replace_ || item->keyword == "REPLACE";
        item = items_.erase(item);
      } else if (item->keyword == "LIKE" && item->values.size() == 1) {
        like_ = item->values[0];
        // Narrows the eight channel kinds to one. DEFINE CHANNEL depends on it; with the other
        // verbs it limits which channels are looked at.
        item = items_.erase(item);
      } else if (item->keyword == "CHLTYPE" && head_.objectWord == "CHANNEL" && item->values.size() == 1) {
        const std::optional<int> kind = objectKindOf(upper(item->values[0]));
        if (!kind || !isChannel(*kind)) return refused(cr::kBadValue, "CHLTYPE(" + item->values[0] + ") is not known");
        kinds = {*kind};
        item = items_.erase(item);
      } else {
        ++item;
      }
    }
    if (head_.verb == "DISPLAY") return display(kinds);
    if (head_.verb == "DEFINE") {
      // More than one kind is left for DEFINE QUEUE, and for DEFINE CHANNEL without CHLTYPE.
      if (kinds.size() != 1) return refused(cr::kMissingKeyword, "DEFINE " + head_.objectWord + " needs its kind");
      return define(kinds[0]);
    }
    if (head_.verb == "ALTER") return alter(kinds);
    // runCommand lets four verbs through, so this is DELETE.
    return remove(kinds);
  }

 private:
  // Reads the items as attributes of the kind.
  std::optional<std::vector<AttributeText>> attributes(int kind, CommandOutcome* outcome) const {
    std::vector<AttributeText> out;
    for (const Item& item : items_) {
      std::optional<AttributeText> attribute = attributeOf(item, kind, outcome);
      if (!attribute) return std::nullopt;
      // Merging instead of appending makes a repeated keyword count once, with its last value.
      mergeAttributes(out, {std::move(*attribute)});
    }
    return out;
  }

  int disposition(const std::vector<AttributeText>& attributes) const {
    return qsgDispositionOf(writeAttributes(attributes));
  }

  // Names are compared exactly, case included, and objects of the same name can exist side by side
  // under different dispositions. The pointer goes into qmgr_.resources and is good only until
  // that vector grows or shrinks.
  SimulatedResource* find(const std::vector<int>& kinds, int disposition) {
    for (SimulatedResource& object : qmgr_.resources) {
      if (object.name == head_.name && object.qsgDisposition == disposition &&
          std::find(kinds.begin(), kinds.end(), objectNumber(object.type)) != kinds.end()) {
        return &object;
      }
    }
    return nullptr;
  }

  // Builds the attributes in three layers, each overriding the one before: the standard ones of
  // the kind, those of the LIKE object, then those of the command. Everything that can be refused
  // is checked before the system is touched.
  CommandOutcome define(int kind) {
    CommandOutcome outcome;
    std::optional<std::vector<AttributeText>> given = attributes(kind, &outcome);
    if (!given) return outcome;
    std::vector<AttributeText> made = attributesOf(standardResource({kind, head_.name.c_str()}).attributes);
    if (!like_.empty()) {
      const SimulatedResource* model = nullptr;
      for (const SimulatedResource& object : qmgr_.resources) {
        // The model must be of the very same kind, but its disposition is not compared. There is
        // no break, so the last match is taken.
        if (object.name == like_ && object.type == objectResourceType(kind)) model = &object;
      }
      if (model == nullptr) return refused(cr::kNoSuchObject, "LIKE(" + like_ + ") names no such object");
      std::vector<AttributeText> copied = attributesOf(model->attributes);
      // Otherwise the model's name would replace the new object's in the merge.
      std::erase_if(copied, [](const AttributeText& a) { return a.key == kNameKey; });
      mergeAttributes(made, std::move(copied));
    }
    mergeAttributes(made, std::move(*given));
    // Taken from the merged set, so a disposition that comes from LIKE or the standard attributes
    // counts as well.
    const int disposition = this->disposition(made);
    // One name space per kind group: a queue name is taken by any queue kind.
    const std::vector<int> group = isQueue(kind) ? kindsOf("QUEUE") : isChannel(kind) ? kindsOf("CHANNEL")
                                                                                      : std::vector<int>{kind};
    SimulatedResource* existing = find(group, disposition);
    // REPLACE works within one kind only: DEFINE QALIAS(A) REPLACE is still refused while A is a
    // local queue of the same disposition.
    if (existing != nullptr && (!replace_ || existing->type != objectResourceType(kind))) {
      return refused(cr::kObjectExists, head_.objectWord + "(" + head_.name + ") exists");
    }
    if (existing != nullptr) {
      // The old attributes are not merged in, so those the command leaves out go back to the LIKE
      // object's or the standard values.
      existing->attributes = writeAttributes(made);
      return {};
    }
    SimulatedResource object;
    object.name = head_.name;
    object.type = objectResourceType(kind);
    object.attributes = writeAttributes(made);
    object.qsgDisposition = disposition;
    qmgr_.resources.push_back(std::move(object));
    return {};
  }

  // Tries the kinds in turn, since a keyword may be known for some of them only. With ALTER
  // QUEUE(A), a kind that refuses a keyword is passed over, and the first kind that accepts them
  // all and has the object is changed.
  CommandOutcome alter(const std::vector<int>& kinds) {
    CommandOutcome outcome;
    // The disposition the command names picks the object; it is not changed by ALTER.
    SimulatedResource* object = nullptr;
    for (const int kind : kinds) {
      std::optional<std::vector<AttributeText>> given = attributes(kind, &outcome);
      if (!given) continue;
      object = find({kind}, disposition(*given));
      if (object == nullptr) continue;
      std::vector<AttributeText> merged = attributesOf(object->attributes);
      mergeAttributes(merged, std::move(*given));
      object->attributes = writeAttributes(merged);
      return {};
    }
    // Reached when nothing was altered. A refusal left by one of the kinds says more than "not
    // found", so it goes first; with several, the last one stands.
    if (outcome.reason != cr::kDone) return outcome;
    return refused(cr::kNoSuchObject, head_.objectWord + "(" + head_.name + ") not found");
  }

  // Accepts QSGDISP and no other keyword once the control keywords are gone. Without it the
  // disposition looked for is 1.
  CommandOutcome remove(const std::vector<int>& kinds) {
    int disposition = 1;
    for (const Item& item : items_) {
      CommandOutcome outcome;
      if (item.keyword != "QSGDISP") return refused(cr::kUnknownKeyword, "DELETE takes no keyword " + item.keyword);
      // The first kind of the group stands for all when the word is turned into its number.
      const std::optional<AttributeText> attribute = attributeOf(item, kinds[0], &outcome);
      if (!attribute) return outcome;
      disposition = std::atoi(attribute->values[0].c_str());
    }
    SimulatedResource* object = find(kinds, disposition);
    if (object == nullptr) return refused(cr::kNoSuchObject, head_.objectWord + "(" + head_.name + ") not found");
    // The pointer's distance from the start of the vector gives the position to erase; `object`
    // must not be used after this.
    qmgr_.resources.erase(qmgr_.resources.begin() + (object - qmgr_.resources.data()));
    return {};
  }

  CommandOutcome display(const std::vector<int>& kinds) {
    // Keywords after the name choose what to show; every object shows all it has.
    for (const Item& item : items_) {
      bool known = false;
      // One kind of the group knowing the keyword is enough. Values in its parentheses are not
      // looked at, so they do not filter the list.
      for (const int kind : kinds) known = known || commandKeywordFor(item.keyword, kind) != nullptr;
      if (!known) return refused(cr::kUnknownKeyword, "keyword " + item.keyword + " is not known for " + head_.objectWord);
    }
    CommandOutcome outcome;
    for (const SimulatedResource& object : qmgr_.resources) {
      const int kind = objectNumber(object.type);
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
      if (!starPatternMatches(head_.name, object.name)) continue;
      std::string line;
      std::string why;
      // An object that cannot be written as a command is still listed, by kind and name with the
      // reason, so that it does not vanish from the display.
      if (!objectCommand(object, &line, &why)) line = std::string(objectKindWord(kind)) + "(" + object.name + ") " + why;
      outcome.display.push_back(std::move(line));
    }
    // A pattern with '*' that matches nothing is a success with an empty list; a plain name that
    // matches nothing is refused.
    if (outcome.display.empty() && head_.name.find('*') == std::string::npos) {
      return refused(cr::kNoSuchObject, head_.objectWord + "(" + head_.name + ") not found");
    }
    return outcome;
  }

  // ALTER QMGR and DISPLAY QMGR: the queue manager's own attributes.
  CommandOutcome queueManager() {
    if (!qmgr_.qmgr) return refused(cr::kUnknownObject, "not a queue manager");
    if (!head_.name.empty()) return refused(cr::kSyntax, "QMGR takes no name");
    std::vector<AttributeText> own = attributesOf(qmgr_.qmgr->attributes);
    if (head_.verb == "DISPLAY") {
      CommandOutcome outcome;
      std::string line = "ALTER QMGR";
      std::string why;
      // A failure does not refuse the display: the line keeps the keywords written so far and ends
      // with the reason.
      if (!writeKeywords(own, qobject::kQueueManager, &line, &why)) line += " " + why;
      outcome.display.push_back(std::move(line));
      return outcome;
    }
    if (head_.verb != "ALTER") return refused(cr::kUnknownObject, head_.verb + " QMGR is not a command");
    // The loop in run() that drops control keywords is not reached for QMGR, so FORCE has to be
    // taken out here.
    std::erase_if(items_, [](const Item& item) { return item.keyword == "FORCE"; });
    CommandOutcome outcome;
    std::optional<std::vector<AttributeText>> given = attributes(qobject::kQueueManager, &outcome);
    if (!given) return outcome;
    mergeAttributes(own, std::move(*given));
    qmgr_.qmgr->attributes = writeAttributes(own);
    return {};
  }

  SimulatedSystem& qmgr_;
  Head head_;
  std::vector<Item> items_;
  bool replace_ = false;
  std::string like_;
};

}  // namespace

// Checks syntax, verb, object and name before the state, so a malformed command gets its own
// reason even while the queue manager is stopped.
CommandOutcome runCommand(SimulatedSystem& qmgr, std::string_view command) {
  CommandOutcome outcome;
  std::optional<std::vector<Item>> items = readItems(command, &outcome);
  if (!items) return outcome;
  if (items->empty()) return refused(cr::kSyntax, "empty command");
  Head head;
  head.verb = (*items)[0].keyword;
  if (head.verb != "DEFINE" && head.verb != "ALTER" && head.verb != "DELETE" && head.verb != "DISPLAY") {
    return refused(cr::kUnknownVerb, "verb " + head.verb + " is not known");
  }
  if ((*items)[0].hasValue || items->size() < 2) return refused(cr::kSyntax, head.verb + " needs an object");
  const Item& object = (*items)[1];
  head.objectWord = object.keyword;
  if (object.hasValue) {
    // "QLOCAL()" and "QLOCAL(A,B)" both fail here; a word without parentheses passes with an empty
    // name and is judged in Command::run.
    if (object.values.size() != 1 || object.values[0].empty()) {
      return refused(cr::kSyntax, head.objectWord + " needs one name");
    }
    head.name = object.values[0];
  }
  if (static_cast<int>(head.name.size()) > kLongestName) return refused(cr::kBadValue, "name longer than allowed");
  // Applies just to systems that have a queue manager; for others the state is not looked at.
  if (qmgr.qmgr && qmgr.state != SystemState::kRunning && qmgr.state != SystemState::kConnected) {
    return refused(cr::kNotRunning, "queue manager " + qmgr.name + " is not running");
  }
  // Ends the life of `object`, a reference into this vector, which is why the head was copied out
  // first.
  items->erase(items->begin(), items->begin() + 2);
  return Command(qmgr, std::move(head), std::move(*items)).run();
}

// A line ending in '-' or '+' goes on in the next one. After '+' the next line loses its leading
// blanks, after '-' it keeps them: "DEFINE QL+" and "  OCAL(A)" make "DEFINE QLOCAL(A)", while '-'
// would leave the two blanks inside the word.
std::vector<std::string> splitScript(std::string_view script) {
  std::vector<std::string> commands;
  std::string pending;
  bool continued = false;
  bool plus = false;
  while (!script.empty()) {
    const std::size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (continued && plus) {
      const std::size_t first = line.find_first_not_of(" \t");
      line.remove_prefix(first == std::string_view::npos ? line.size() : first);
    }
    const std::size_t first = line.find_first_not_of(" \t");
    // Blank lines and '*' comments are skipped only between commands. Inside a continued command a
    // '*' line is part of the text, and a blank line ends the command.
    if (!continued && (first == std::string_view::npos || line[first] == '*')) continue;
    std::string_view body = line;
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.remove_suffix(1);
    // Tested on the trimmed line, so blanks behind the mark do not hide it.
    continued = !body.empty() && (body.back() == '-' || body.back() == '+');
    plus = continued && body.back() == '+';
    pending += continued ? body.substr(0, body.size() - 1) : body;
    if (!continued) {
      commands.push_back(std::move(pending));
      pending.clear();
    }
  }
  // A script that stops right after a continuation mark still yields what was gathered.
  if (continued && !pending.empty()) commands.push_back(std::move(pending));
  return commands;
}

// A refused command does not stop the script. There is one outcome per command in script order,
// and later commands see the changes of earlier ones.
std::vector<CommandOutcome> runScript(SimulatedSystem& qmgr, std::string_view script) {
  std::vector<CommandOutcome> outcomes;
  for (const std::string& command : splitScript(script)) outcomes.push_back(runCommand(qmgr, command));
  return outcomes;
}

// Writes a DEFINE that recreates the object. The text is built in a local, so *command is
// untouched on failure, when *why tells the reason.
bool objectCommand(const SimulatedResource& object, std::string* command, std::string* why) {
  const int kind = objectNumber(object.type);
  const char* word = objectKindWord(kind);
  if (word == nullptr || kind == qobject::kQueueManager) {
    *why = "type " + std::to_string(object.type) + " is no object kind";
    return false;
  }
  if (hasControlCharacter(object.name)) {
    *why = "the name holds a control character";
    return false;
  }
  // Channels share one object word and name their kind in CHLTYPE; elsewhere the object word is
  // the kind itself.
  std::string text = isChannel(kind) ? "DEFINE CHANNEL(" + quoted(object.name) + ") CHLTYPE(" + word + ")"
                                     : std::string("DEFINE ") + word + "(" + quoted(object.name) + ")";
  const std::optional<std::vector<AttributeText>> attributes = readAttributes(object.attributes);
  if (!attributes) {
    *why = "the attribute text does not read";
    return false;
  }
  if (!writeKeywords(*attributes, kind, &text, why)) return false;
  *command = text + " REPLACE";
  return true;
}

// Objects that cannot be written are left out and, if `skipped` is given, listed there with the
// reason. The queue manager's own attributes are not part of the script.
std::string exportCommands(const SimulatedSystem& qmgr, std::vector<std::string>* skipped) {
  std::string script;
  for (const SimulatedResource& object : qmgr.resources) {
    std::string command;
    std::string why;
    if (objectCommand(object, &command, &why)) {
      // A command ends in REPLACE, so splitScript cannot take the end of its line for a
      // continuation mark.
      script += command + "\n";
    } else if (skipped != nullptr) {
      skipped->push_back(object.name + ": " + why);
    }
  }
  return script;
}

}  // namespace zebhost::agentsim
