// The command-text writer of CMVZTranslate: heads, output order and the writers by kind.
#include <array>
#include <charconv>
#include <cstring>

#include "vzapp/core/vz_command_words.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_translate_write {

constexpr short kAuthInfoName = 2045;
constexpr short kStructureName = 2039;
constexpr short kNames = 4093;
constexpr short kDefaultTransmissionQueue = 2025;

// A value read as a number: an optional '-' and decimal digits that fit a long, nothing
// else. Anything looser would be written as a number it does not hold.
bool numberOf(std::string_view text, long& number) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && at == end;
}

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

// One short text of a keyword, a word or a number and the blanks and parentheses around
// them, put together on the stack and appended once. Keywords have at most 10
// characters, words at most 20 and numbers at most 20 digits: the pieces fit.
class Piece {
 public:
  Piece& operator<<(std::string_view text) {
    std::memcpy(buffer_ + size_, text.data(), text.size());
    size_ += text.size();
    return *this;
  }
  Piece& operator<<(long number) {
    size_ = static_cast<std::size_t>(
        std::to_chars(buffer_ + size_, buffer_ + sizeof buffer_, number).ptr - buffer_);
    return *this;
  }
  void appendTo(std::string& out) const { out.append(buffer_, size_); }

 private:
  char buffer_[96];
  std::size_t size_ = 0;
};

bool isControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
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

std::string_view valueOf(const CMAttribute& attribute, int i) {
  CMAttributeIterator it(attribute);
  if (i > 0 && (it.set(i) == 0 || it.getIndex() != i)) return {};
  return it.value();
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

}  // namespace vz_translate_write

using namespace vz_translate_write;

void CMVZTranslate::appendQuoted(std::string& out, std::string_view value) {
  out.push_back('\'');
  // Runs without an apostrophe are copied whole; each apostrophe is copied twice.
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') {
      out.append(value.data() + run, i + 1 - run);
      run = i;
    } else if (isControl(c)) {
      refused_ = true;
    }
  }
  out.append(value.data() + run, value.size() - run);
  out.push_back('\'');
}

void CMVZTranslate::appendAlone(std::string_view keyword) {
  // The blank keeps the next keyword from running into this one.
  *out_ += keyword;
  *out_ += ' ';
}

CMReturnCode CMVZTranslate::CMAttributeSetToText(long resourceType, std::string_view name,
                                                 int updateKind, const CMAttributeSet& set) {
  commandText_.clear();
  refused_ = false;
  const int type = static_cast<int>(resourceType % CMAttributeKey::kApplicationFactor);
  const cmvz::OutputOrder order = cmvz::outputOrder(type);
  if (order.numbers.empty()) return CMReturnCode();
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);

  if (type == cmvz::kQueueManager) {
    if (updateKind == kAlter) commandText_ = "ALTER QMGR ";
  } else if (type == cmvz::kQueue) {
    if (updateKind == kDefine) commandText_ = "DEFINE ";
    if (updateKind == kAlter) commandText_ = "CREATE ";
    if (updateKind == kDelete) commandText_ = "DELETE ";
  } else if (updateKind == kDefine || updateKind == kAlter || updateKind == kDelete) {
    const Head* head = headOf(type);
    commandText_ = updateKind == kDefine  ? head->define
                   : updateKind == kAlter ? head->alter
                                          : head->remove;
    appendQuoted(commandText_, name);
    if (!isChannel(type)) {
      commandText_ += ") ";
      if (type == cmvz::kLocalQueue && updateKind == kDelete) commandText_ += "PURGE ";
    } else if (updateKind != kDelete) {
      commandText_ += channelTypeOf(type);
    } else {
      commandText_ += ") ";
      if (type == cmvz::kClientConnectionChannel) commandText_ += "CHLTABLE(CLNTTBL) ";
    }
  }

  bool force = false;
  out_ = &commandText_;
  // One walk of the set puts each attribute at its place in the order, the first of a
  // key as a lookup finds it. The set's hooks are held, as every reader holds them, until
  // the last attribute is written; a const set is walked through them like the set's own
  // const readers do.
  CMAttributeSetIterator it(const_cast<CMAttributeSet&>(set), kLockShared);
  std::array<const CMAttribute*, cmvz::OutputOrder::kLongest> placed{};
  while (const CMAttribute* attribute = it.getNext()) {
    const std::int32_t key = attribute->getFullAttrKey().getFullAttrKey();
    if (key < 0 || key >= CMAttributeKey::kApplicationFactor) continue;  // bare numbers only
    const std::uint8_t place = order.places[key];
    if (place != cmvz::OutputOrder::kNotWritten && placed[place] == nullptr)
      placed[place] = attribute;
  }
  for (std::size_t i = 0; i < order.numbers.size(); ++i) {
    const CMAttribute* attribute = placed[i];
    if (attribute == nullptr) continue;
    const std::int16_t number = order.numbers[i];
    // The name stands in the head.
    if ((type == cmvz::kAuthInfo && number == kAuthInfoName) ||
        (type == cmvz::kCFStruct && number == kStructureName)) {
      continue;
    }
    if (number == kNames) {
      std::string_view first = valueOf(*attribute, 0);
      while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
      if (first.empty()) {
        commandText_ += "NAMES() ";
        continue;
      }
    }
    if (number == kDefaultTransmissionQueue && updateKind == kAlter) force = true;
    writeAttribute(*attribute);
  }
  if (force) commandText_ += " FORCE ";
  if (refused_) {
    commandText_.clear();
    return CMReturnCode(CMReturnCode::kValueNotValid);
  }
  return CMReturnCode();
}

CMReturnCode CMVZTranslate::CMAttributeToTextPCF(const CMAttribute& attribute) {
  attributeText_.clear();
  refused_ = false;
  out_ = &attributeText_;
  writeAttribute(attribute);
  if (refused_) {
    attributeText_.clear();
    return CMReturnCode(CMReturnCode::kValueNotValid);
  }
  return CMReturnCode();
}

void CMVZTranslate::writeAttribute(const CMAttribute& attribute) {
  const CMVZKeywordRow* row = indexes_.findKeyword(attribute.getAttrKey());
  switch (row == nullptr ? kSpecialKeyword : row->kind) {
    case kFlagPairKeyword:
      getAttrnone(attribute);
      break;
    case kIntegerKeyword:
      getAttrint(row->keyword, attribute);
      break;
    case kStringKeyword:
    case kListKeyword:
      getAttrstring(row->keyword, attribute);
      break;
    case kEnumerationKeyword:
      getAttrenum(row->keyword, attribute);
      break;
    default:
      getAttrspecial(attribute);
      break;
  }
}

void CMVZTranslate::getAttrnone(const CMAttribute& attribute) {
  long value = 0;
  if (!numberOf(valueOf(attribute, 0), value)) value = 0;
  switch (attribute.getApplAttrKey()) {
    case 8:
      *out_ += value != 0 ? " HARDENBO " : " NOHARDENBO ";
      break;
    case 23:
      *out_ += value != 0 ? " SHARE " : " NOSHARE ";
      break;
    case 24:
      *out_ += value != 0 ? " TRIGGER " : " NOTRIGGER ";
      break;
    case 1523:
      *out_ += value == 1011 ? " CURRENT " : " SAVED ";
      break;
    default:
      break;
  }
}

void CMVZTranslate::getAttrint(std::string_view keyword, const CMAttribute& attribute) {
  if (attribute.getCount() < 1) return appendAlone(keyword);
  const std::string_view value = valueOf(attribute, 0);
  long number = 0;
  if (numberOf(value, number)) {
    (Piece() << keyword << "( " << number << " ) ").appendTo(*out_);
    return;
  }
  *out_ += keyword;
  *out_ += "( ";
  if (isSymbolicReference(value)) {
    *out_ += value;
  } else {
    appendQuoted(*out_, value);
  }
  *out_ += ") ";
}

void CMVZTranslate::getAttrstring(std::string_view keyword, const CMAttribute& attribute) {
  if (attribute.getCount() < 1) return appendAlone(keyword);
  *out_ += keyword;
  *out_ += '(';
  if (attribute.isNull()) {
    *out_ += "' ') ";
    return;
  }
  const bool split = splitsAtCommas(attribute.getApplAttrKey());
  for (int i = 0; i < attribute.getCount(); ++i) {
    if (i > 0) *out_ += " , ";
    std::string_view value = valueOf(attribute, i);
    if (!split) {
      appendQuoted(*out_, value);
      continue;
    }
    // Each comma ends one quoted item of the list and begins the next.
    for (std::size_t comma = value.find(','); comma != std::string_view::npos;
         comma = value.find(',')) {
      appendQuoted(*out_, value.substr(0, comma));
      *out_ += ',';
      value.remove_prefix(comma + 1);
    }
    appendQuoted(*out_, value);
  }
  *out_ += ") ";
}

void CMVZTranslate::getAttrenum(std::string_view keyword, const CMAttribute& attribute) {
  const cmvz::WordList* list = cmvz::wordsOf(attribute.getApplAttrKey());
  if (list == nullptr || attribute.getCount() < 1) return appendAlone(keyword);
  Piece piece;
  piece << keyword << "( ";
  long value = 0;
  if (numberOf(valueOf(attribute, 0), value)) {
    std::string_view word = list->other;
    for (const cmvz::ValueWord& candidate : list->words) {
      if (candidate.value == value) {
        word = candidate.word;
        break;
      }
    }
    if (!word.empty()) {
      piece << word;
    } else if (list->otherInDecimal) {
      piece << value;
    }
  }
  (piece << " ) ").appendTo(*out_);
}

void CMVZTranslate::getAttrspecial(const CMAttribute& attribute) {
  const int number = attribute.getApplAttrKey();
  switch (number) {
    case 1: {
      const std::string_view value = valueOf(attribute, 0);
      long type = 0;
      if (numberOf(value, type)) {
        if (type > 65535 && type <= 999999999) {
          getAttrint("APPLTYPE", attribute);
        } else {
          getAttrenum("APPLTYPE", attribute);
        }
      } else if (value.find('&') != std::string_view::npos) {
        getAttrstring("APPLTYPE", attribute);
      }
      break;
    }
    case 13:
    case 1510:
      getAttrint("MAXMSGL", attribute);
      break;
    case 39:
      getAttrenum("EXPRYINT", attribute);
      break;
    case 95:
    case 1577:
      getAttrint("CLWLRANK", attribute);
      break;
    case 96:
    case 1578:
      getAttrint("CLWLPRTY", attribute);
      break;
    case 139:
    case 1601:
      getAttrenum("CONTROL", attribute);
      break;
    case 1546:
    case 3839:
      getAttrenum("AUTOSTART", attribute);
      break;
    case 1566:
      getAttrenum("KAINT", attribute);
      break;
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
      getAttrstring("DESCR", attribute);
      break;
    case 2024:
    case 3505:
      getAttrstring("XMITQ", attribute);
      break;
    case 2039:
    case 3569:
      getAttrstring("CFSTRUCT", attribute);
      break;
    case 2053:
    case 3506:
      getAttrstring("CONNAME", attribute);
      break;
    case 3583:
    case 4079:
      getAttrint("STGCLASS", attribute);
      break;
    default:
      break;
  }
}
