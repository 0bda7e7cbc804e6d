// The command-text writer of CMVZTranslate: heads, output order and the writers by kind.
#include <charconv>
#include <cstdio>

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
  it.set(i);
  return it.getIndex() == i ? it.value() : std::string_view();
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
  for (const char c : value) {
    if (isControl(c)) refused_ = true;
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

void CMVZTranslate::appendAlone(const char* keyword) {
  // The blank keeps the next keyword from running into this one.
  attributeText_ += keyword;
  attributeText_ += ' ';
}

CMReturnCode CMVZTranslate::CMAttributeSetToText(long resourceType, std::string_view name,
                                                 int updateKind, const CMAttributeSet& set) {
  commandText_.clear();
  refused_ = false;
  const int type = static_cast<int>(resourceType % CMAttributeKey::kApplicationFactor);
  const std::span<const std::int16_t> order = cmvz::outputOrder(type);
  if (order.empty()) return CMReturnCode();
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
  for (const std::int16_t number : order) {
    const CMAttribute* attribute = set.findAttrKey(CMAttributeKey(number));
    if (attribute == nullptr) continue;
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
    if (CMAttributeToTextPCF(*attribute).bad()) refused_ = true;
    commandText_ += attributeText_;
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
  const bool refusedBefore = refused_;
  refused_ = false;
  const CMVZKeywordRow* row = findRowByNumber(attribute.getAttrKey());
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
  const bool refused = refused_;
  refused_ = refusedBefore;
  if (refused) {
    attributeText_.clear();
    return CMReturnCode(CMReturnCode::kValueNotValid);
  }
  return CMReturnCode();
}

void CMVZTranslate::getAttrnone(const CMAttribute& attribute) {
  long value = 0;
  if (!numberOf(valueOf(attribute, 0), value)) value = 0;
  switch (attribute.getApplAttrKey()) {
    case 8:
      attributeText_ += value != 0 ? " HARDENBO " : " NOHARDENBO ";
      break;
    case 23:
      attributeText_ += value != 0 ? " SHARE " : " NOSHARE ";
      break;
    case 24:
      attributeText_ += value != 0 ? " TRIGGER " : " NOTRIGGER ";
      break;
    case 1523:
      attributeText_ += value == 1011 ? " CURRENT " : " SAVED ";
      break;
    default:
      break;
  }
}

void CMVZTranslate::getAttrint(const char* keyword, const CMAttribute& attribute) {
  if (attribute.getCount() < 1) return appendAlone(keyword);
  attributeText_ += keyword;
  const std::string_view value = valueOf(attribute, 0);
  long number = 0;
  if (numberOf(value, number)) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "( %li ) ", number);
    attributeText_ += digits;
    return;
  }
  attributeText_ += "( ";
  if (isSymbolicReference(value)) {
    attributeText_ += value;
  } else {
    appendQuoted(attributeText_, value);
  }
  attributeText_ += ") ";
}

void CMVZTranslate::getAttrstring(const char* keyword, const CMAttribute& attribute) {
  if (attribute.getCount() < 1) return appendAlone(keyword);
  attributeText_ += keyword;
  attributeText_ += '(';
  if (attribute.isNull()) {
    attributeText_ += "' ') ";
    return;
  }
  const bool split = splitsAtCommas(attribute.getApplAttrKey());
  for (int i = 0; i < attribute.getCount(); ++i) {
    if (i > 0) attributeText_ += " , ";
    std::string_view value = valueOf(attribute, i);
    if (!split) {
      appendQuoted(attributeText_, value);
      continue;
    }
    // Each comma ends one quoted item of the list and begins the next.
    for (std::size_t comma = value.find(','); comma != std::string_view::npos;
         comma = value.find(',')) {
      appendQuoted(attributeText_, value.substr(0, comma));
      attributeText_ += ',';
      value.remove_prefix(comma + 1);
    }
    appendQuoted(attributeText_, value);
  }
  attributeText_ += ") ";
}

void CMVZTranslate::getAttrenum(const char* keyword, const CMAttribute& attribute) {
  const cmvz::WordList* list = cmvz::wordsOf(attribute.getApplAttrKey());
  if (list == nullptr || attribute.getCount() < 1) return appendAlone(keyword);
  attributeText_ += keyword;
  attributeText_ += "( ";
  long value = 0;
  if (numberOf(valueOf(attribute, 0), value)) {
    const char* word = list->other;
    for (const cmvz::ValueWord& candidate : list->words) {
      if (candidate.value == value) {
        word = candidate.word;
        break;
      }
    }
    if (word != nullptr) {
      attributeText_ += word;
    } else if (list->otherInDecimal) {
      attributeText_ += std::to_string(value);
    }
  }
  attributeText_ += " ) ";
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
