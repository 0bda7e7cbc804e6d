/*
 * Answers the framework's questions about the application's own types: security names,
 * display-text ids, export rules, log texts, SQL token values and command text. Most answers come
 * from the constant tables in the vz_application namespace, while several methods pass types or
 * attributes of another application id to CMApplication. The constructor publishes the object
 * through the static currentApplication and then reads the settings, so the time-out is ready
 * before agent SQL asks for it. Attribute and command text work goes to CMVZAttributes and
 * CMVZTranslate; this class drops secret attributes first and copies the result out.
 */
#include "vzapp/core/vz_application.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "foundation/message_log.h"
#include "foundation/text_utils.h"
#include "foundation/trace_line.h"
#include "manager/application_entry.h"
#include "manager/configuration.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_audit_log.h"
#include "vzapp/core/vz_audit_record.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_application {

// Sessions that create the application's items must hold this bit of the affinity.
constexpr const char* kAffinity = "0000000000000200000000000000000000000000000";

// The key is matched by value, so the order of the table is free. The inserts of a text are filled
// from left to right by fillInserts.
struct LogMessage {
  int key;
  const char* text;
};
// The conversion letter does not choose a format: the %i inserts of message 3 are handed over as
// text, just like the %s ones.
constexpr LogMessage kLogMessages[] = {
    {1, "VORCM001E Unable to define connection - duplicate channel %s on manager %s"},
    {2, "VORCM002E Unable to define connection - duplicate queue %s on manager %s"},
    {3, "VORCM003E Internal Error %i - Function %s - RC %i"},
    {4, "VORCM004E Auto Create function failed to find configured system group %s"},
    {5, "VORCM005E Auto Create function failed to find queue manager system %s"},
    {6, "VORCM006E Auto Create function failed to find resource group prototype %s"},
    {7, "VORCM007E Auto Create function failed to find queue manager prototype %s"},
    {8, "VORCM008E Auto Create queue manager %s already exists"},
    {9, "VORCM009E Agent %s is at unsupported version %s"},
};

// The agent's table names that replace the tokens of agent SQL.
struct Substitution {
  // A token is compared whole and with its case, so "app" does not match "APP".
  const char* token;
  const char* value;
};
// TIMEOUT and TMOUTLN are absent because their values depend on a setting;
// getSubstitutionValueForSQL answers them before it looks here.
constexpr Substitution kSubstitutions[] = {
    {"APP", "VOR"},         {"GETRESOURCE", "VORGRCAC"}, {"UPDATERESOURCE", "VORURCAC"}, {"SYSCOMMAND", "VORSRCA"},
    {"CONNECTION", "VORCONN"}, {"PROPERTIES", "VORPRCA"}, {"REQUESTACTION", "VORACT"},
};

// The type keyword of a resource number in security names; null where none exists.
const char* securityKeyword(int number) {
  // A generic queue or channel and its specific kinds share one keyword, so refining an item's
  // type does not change its security name.
  switch (number) {
    case cmvz::kQueue: case cmvz::kLocalQueue: case cmvz::kRemoteQueue: case cmvz::kAliasQueue:
    case cmvz::kModelQueue:
      return "QUEUE";
    case cmvz::kChannel: case cmvz::kSenderChannel: case cmvz::kServerChannel: case cmvz::kReceiverChannel:
    case cmvz::kRequesterChannel: case cmvz::kServerConnectionChannel: case cmvz::kClusterSenderChannel:
    case cmvz::kClusterReceiverChannel: case cmvz::kClientConnectionChannel:
      return "CHANNEL";
    case cmvz::kProcess: return "PROCESS";
    case cmvz::kNamelist: return "NAMELIST";
    case cmvz::kStorageClass: return "STGCLASS";
    case cmvz::kAuthInfo: return "AUTHINFO";
    case cmvz::kCFStruct: return "CFSTRUCT";
    case cmvz::kListener: return "LISTENER";
    case cmvz::kService: return "SERVICE";
    // Null makes getSecurityName leave its output alone, which lets the framework's own name take
    // over when that output is empty.
    default: return nullptr;
  }
}

// Display-text ids of the resources (object type 4) and their prototypes (12) by
// resource number; 0 where none is listed.
struct ResourceResid {
  int number;
  int resource;
  int prototype;
};
// Both ids are listed because one cannot be computed from the other: the local queue's are 0x14
// apart (0x841A2D and 0x841A41), the listener's only 1 (0x841A5B and 0x841A5C).
constexpr ResourceResid kResourceResids[] = {
    {cmvz::kLocalQueue, 0x841A2D, 0x841A41},        {cmvz::kRemoteQueue, 0x841A2E, 0x841A42},
    {cmvz::kModelQueue, 0x841A2F, 0x841A43},        {cmvz::kAliasQueue, 0x841A30, 0x841A44},
    {cmvz::kSenderChannel, 0x841A31, 0x841A45},     {cmvz::kServerChannel, 0x841A32, 0x841A46},
    {cmvz::kRequesterChannel, 0x841A33, 0x841A47},  {cmvz::kReceiverChannel, 0x841A34, 0x841A48},
    {cmvz::kProcess, 0x841A36, 0x841A4A},           {cmvz::kNamelist, 0x841A37, 0x841A4B},
    {cmvz::kStorageClass, 0x841A38, 0x841A4C},      {cmvz::kClusterSenderChannel, 0x841A39, 0x841A4D},
    {cmvz::kClusterReceiverChannel, 0x841A3A, 0x841A4E}, {cmvz::kClientConnectionChannel, 0x841A55, 0x841A56},
    {cmvz::kAuthInfo, 0x841A57, 0x841A58},          {cmvz::kCFStruct, 0x841A59, 0x841A5A},
    {cmvz::kListener, 0x841A5B, 0x841A5C},          {cmvz::kService, 0x841A5D, 0x841A5E},
};

// A TYPE or CHLTYPE value and the specific resource number it refines the generic type to.
struct Refinement {
  int kind;
  short number;
};
// TYPE values are looked up here and CHLTYPE values in the channel table. A kind found in neither
// row set leaves the generic type as it is.
constexpr Refinement kQueueRefinements[] = {
    {cmvz::kLocalKind, cmvz::kLocalQueue},
    {cmvz::kModelKind, cmvz::kModelQueue},
    {cmvz::kAliasKind, cmvz::kAliasQueue},
    {cmvz::kRemoteKind, cmvz::kRemoteQueue},
};
constexpr Refinement kChannelRefinements[] = {
    {cmvz::kSenderKind, cmvz::kSenderChannel},
    {cmvz::kServerKind, cmvz::kServerChannel},
    {cmvz::kReceiverKind, cmvz::kReceiverChannel},
    {cmvz::kRequesterKind, cmvz::kRequesterChannel},
    {cmvz::kClientConnectionKind, cmvz::kClientConnectionChannel},
    {cmvz::kServerConnectionKind, cmvz::kServerConnectionChannel},
    {cmvz::kClusterReceiverKind, cmvz::kClusterReceiverChannel},
    {cmvz::kClusterSenderKind, cmvz::kClusterSenderChannel},
};

// 1 to 9 decimal digits: the time-out goes into every agent statement, so nothing else
// may reach it.
bool isTimeoutText(const std::string& text) {
  // Nine digits give at most 999999999, which still fits a 32-bit signed integer. Leading zeros
  // pass, so "030" is accepted as written.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    // A plain range test does not depend on the locale, and it refuses signs and blanks: "-5" and
    // "30 " both fail.
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The setting's text; empty when it is not set or set to nothing.
std::string settingText(const char* name) {
  std::string text;
  CMConfiguration::getEnvironmentVariable(text, name, nullptr);
  return text;
}

// The translator's text as a new string; a refused text is traced, since the caller
// has no other way to learn why an object's command is empty. The name may be what was
// refused, so its control characters are traced as '?'.
std::string* commandCopy(const CMVZTranslate& translate, const CMReturnCode& rc, const char* name) {
  // The outcome only decides whether a trace line is written; a new string is returned either way,
  // and the caller must delete it.
  if (!rc.OK()) {
    std::string shown = name;
    for (char& c : shown) {
      // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
      // replaced too. A name "A", line feed, "B" is traced as "A?B".
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    CMTraceLine("VORCAPPL",
                "Command text for " + shown + " not written: its name or a value holds a control character");
  }
  // The text has to be copied because the translator is a local object of the calling method and
  // ends with it.
  return new std::string(translate.commandText());
}

}  // namespace vz_application

// Set by the constructor and cleared by the destructor without comparing, so it is reliable only
// while a single application object exists at a time.
CMVZApplication* CMVZApplication::currentApplication = nullptr;

CMVZApplication::CMVZApplication(CMApplicationHost* configuration)
    : CMApplication(cmvz::kApplicationId, cmvz::kApplicationCode), configuration_(configuration) {
  currentApplication = this;
  setAffinity(CMAffinity(vz_application::kAffinity));
  readSettings();
}

// Clearing the pointer makes getCurrentConfiguration answer null instead of reading a destroyed
// object.
CMVZApplication::~CMVZApplication() { currentApplication = nullptr; }

// The record is allocated here and handed over as a raw pointer, so ownership passes to the
// caller. No row gives no record.
CMAuditLogRecord* CMVZApplication::createAuditRecord(const CMLogData* row, const char* details) const {
  if (row == nullptr) return nullptr;
  return new CMVZAuditLogRecord(*row, details);
}

// Takes over the log; one set earlier is destroyed by the assignment.
void CMVZApplication::setAuditLog(std::unique_ptr<CMVZAuditLog> log) { auditLog_ = std::move(log); }

// A setting that is absent or empty takes its default silently; one that is present but unusable
// takes the default and is reported.
void CMVZApplication::readSettings() {
  constexpr const char* kTimeoutSetting = "VOR_AGENT_TIMEOUT_VALUE";
  agentTimeout_ = vz_application::settingText(kTimeoutSetting);
  if (agentTimeout_.empty()) {
    agentTimeout_ = kDefaultAgentTimeout;
  } else if (!vz_application::isTimeoutText(agentTimeout_)) {
    // The report must come before the assignment below, because it quotes the refused text that
    // agentTimeout_ still holds.
    CMConfiguration::reportSettingNotUnderstood(kTimeoutSetting, agentTimeout_, kDefaultAgentTimeout);
    agentTimeout_ = kDefaultAgentTimeout;
  }

  constexpr const char* kUserIdSetting = "VOR_USE_HVW_USERID_AT_HVA";
  const std::string userId = vz_application::settingText(kUserIdSetting);
  // Only YES, in either case of letters, switches this on.
  useHVWUserIdAtHVA_ = CMEqualsIgnoringCase(userId, "YES") ? 1 : 0;
  // "no" and an unset value both mean 0 without a message, whereas "Y" also means 0 but is
  // reported, so a mistyped YES does not go unnoticed.
  if (!userId.empty() && useHVWUserIdAtHVA_ == 0 && !CMEqualsIgnoringCase(userId, "NO")) {
    CMConfiguration::reportSettingNotUnderstood(kUserIdSetting, userId, "NO");
  }
}

// Being static, it serves code that has no application object at hand. Callers must expect null
// before construction and after destruction.
CMApplicationHost* CMVZApplication::getCurrentConfiguration() {
  return currentApplication != nullptr ? currentApplication->configuration_ : nullptr;
}

// Parses the attribute text and returns the first value of the attribute with this key. The result
// 0 covers null text, a missing attribute and a value that cannot be read as a number, so a stored
// 0 cannot be told apart from these.
long CMVZApplication::getSpecificResourceType(const char* attributeText, const CMAttributeKey& key) {
  if (attributeText == nullptr) return 0;
  const CMAttributeSet attributes(attributeText, 1);
  const CMAttribute* found = attributes.findAttrKey(key);
  if (found == nullptr) return 0;
  int ok = 0;
  const long value = found->getValue(ok, 0);
  return ok ? value : 0;
}

std::string CMVZApplication::getSubstitutionValueForSQL(const std::string& tokenName) const {
  if (tokenName == "TIMEOUT") return agentTimeout_;
  // The length is taken from the same member as TIMEOUT, so the two always agree: a time-out of
  // "120" gives "3".
  if (tokenName == "TMOUTLN") return std::to_string(agentTimeout_.size());
  for (const auto& row : vz_application::kSubstitutions) {
    if (tokenName == row.token) return row.value;
  }
  // An unknown token comes back unchanged, so the caller gets its own text rather than an empty
  // string.
  return tokenName;
}

const char* CMVZApplication::logMessageText(int key) {
  for (const auto& row : vz_application::kLogMessages) {
    if (row.key == key) return row.text;
  }
  return nullptr;
}

// Copies the text and replaces each conversion by the next insert. With the inserts "Q1" and
// "QM1", "duplicate queue %s on manager %s" becomes "duplicate queue Q1 on manager QM1". The count
// must not exceed the length of the array.
std::string CMVZApplication::fillInserts(const char* text, const char* const* inserts, int count) {
  std::string out;
  int next = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // A doubled percent sign yields one and uses up no insert.
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    // Flags, width and precision are the printf form's; the insert is already text.
    const char* q = p + 1;
    while (*q != '\0' && std::strchr("-+ #0123456789.", *q) != nullptr) ++q;
    // The text ended inside a conversion, so the rest is kept literally: "50%" stays "50%". Going
    // on would move p past the terminator.
    if (*q == '\0') {
      out.append(p);
      break;
    }
    // A null or missing insert adds nothing, but the position still advances, so the inserts after
    // it keep their places.
    if (next < count && inserts != nullptr && inserts[next] != nullptr) out += inserts[next];
    ++next;
    // p now stands on the conversion letter and the loop's increment skips it. Just one letter is
    // skipped, so texts must not use length modifiers: "%ld" would leave a "d" behind.
    p = q;
  }
  return out;
}

void CMVZApplication::SendLogMessage(CM_Log* log, int key, const char* const* inserts, int count) const {
  const char* text = logMessageText(key);
  // An unknown key is dropped without a message, so a new key needs its row in kLogMessages first.
  if (log == nullptr || text == nullptr) return;
  log->SendText(fillInserts(text, inserts, count), 1);
}

// Builds a dotted name from the object type, the keyword and the item name; a queue prototype
// ORDERS becomes "VZ.PROTO.QUEUE.ORDERS". Pass an empty string in, because text already there
// counts as a finished name in the last test.
void CMVZApplication::getSecurityName(std::string& out, const char* name, const CMObjectType& type,
                                      const CMResourceType& resourceType, const CMConfigItem* parent) const {
  const std::string itemName = name != nullptr ? name : "";
  if (resourceType.getApplId() == cmvz::kApplicationId) {
    const int number = resourceType.getResourceType();
    switch (static_cast<int>(type)) {
      case CMObjectType::kManagedSystem:
        out = "VZ.QMGR.HOST." + itemName;
        break;
      case CMObjectType::kManagedSystemModel:
        out = "VZ.PROTO.QMGR." + itemName;
        break;
      case CMObjectType::kResource:
      case CMObjectType::kResourceModel: {
        const char* keyword = vz_application::securityKeyword(number);
        // Items of other numbers are never made; their name is left to the framework.
        if (keyword == nullptr) break;
        if (static_cast<int>(type) == CMObjectType::kResourceModel) {
          out = "VZ.PROTO";
        } else if (const CMConfigItem* system = parent != nullptr ? parent->findManagedSystemItem() : nullptr) {
          // A resource's name starts with that of its managed system. A queue ORDERS below this
          // application's system QM1 becomes "VZ.QMGR.HOST.QM1.QUEUE.ORDERS".
          out.clear();
          system->getSecurityName(out);
        }
        out += std::string(".") + keyword + "." + itemName;
        break;
      }
      case CMObjectType::kVirtualObject:
      case CMObjectType::kVirtualObjectPrototype: {
        const bool prototype = static_cast<int>(type) == CMObjectType::kVirtualObjectPrototype;
        if (number == cmvz::kManagedCluster) {
          out = (prototype ? "VZ.PROTO.CLUSTER." : "VZ.CLUSTER.") + itemName;
        } else if (number == cmvz::kClusterQueue) {
          if (prototype) {
            out = "VZ.PROTO.CLUSQUEUE." + itemName;
          } else {
            // A cluster queue is named below its parent: under cluster C1, the queue Q1 becomes
            // "VZ.CLUSTER.C1.CLUSQUEUE.Q1".
            if (parent != nullptr) {
              out.clear();
              parent->getSecurityName(out);
            }
            out += ".CLUSQUEUE." + itemName;
          }
        }
        break;
      }
      default:
        break;
    }
  }
  // Reached with an empty name for other applications' types, for object types outside the switch
  // and for numbers without a keyword.
  if (out.empty()) CMApplication::getSecurityName(out, name, type, resourceType, parent);
}

int CMVZApplication::belongsInExport(const CMAttribute& attribute, int exportKind) const {
  if (attribute.getAttrApplType() != cmvz::kApplicationId) return CMApplication::belongsInExport(attribute, exportKind);
  return CMVZAttributes::belongsInPartialExport(attribute, exportKind);
}

int CMVZApplication::belongsInExport(const CMConfigItem& item, int exportKind) const {
  // Only export kind 1 has rules of its own here; the framework decides the others.
  if (exportKind != 1) return CMApplication::belongsInExport(item, exportKind);
  const int type = item.getType().getType();
  // Either bit is enough to keep a model object out of the export.
  if ((type & (CMObjectType::kModelBit | CMObjectType::kModelRootBit)) != 0) return 0;
  // The two reference types are compared by their whole value, in addition to the bit test above.
  if (type == CMObjectType::kModelGroupRef || type == CMObjectType::kModelResourceRef) return 0;
  return 1;
}

void CMVZApplication::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                       int valueSize, int* nameMessageId, int* valueMessageId, int) const {
  if (attribute.getAttrApplType() != cmvz::kApplicationId) {
    CMApplication::getCharAttribute(attribute, name, nameSize, value, valueSize, nameMessageId, valueMessageId, 0);
    return;
  }
  // The translator reports message ids as return codes while the framework wants plain integers,
  // so these locals carry them across.
  CMReturnCode nameId;
  CMReturnCode valueId;
  // A null is passed on for an id the caller did not ask for, and the assignments below are
  // skipped to match.
  CMVZAttributes::getCharAttribute(attribute, name, nameSize, value, valueSize, nameMessageId != nullptr ? &nameId : nullptr,
                                   valueMessageId != nullptr ? &valueId : nullptr, 1);
  if (nameMessageId != nullptr) *nameMessageId = static_cast<int>(nameId.code());
  if (valueMessageId != nullptr) *valueMessageId = static_cast<int>(valueId.code());
}

// Refines a generic queue by its TYPE and a generic channel by its CHLTYPE: a queue whose TYPE is
// kAliasKind becomes kAliasQueue. A missing, unreadable or unlisted value returns the type that
// came in, so the result may still be generic.
CMResourceType CMVZApplication::determineResourceTypeFromAttributes(const CMResourceType& resourceType,
                                                                   const CMAttributeSet& attributes) const {
  // The table is taken by reference to its array type, which keeps its length for the loop and
  // lets both tables share this code.
  auto refine = [&](short attribute, const auto& table) -> CMResourceType {
    const CMAttribute* found = attributes.findAttrKey(CMAttributeKey(attribute, cmvz::kApplicationId));
    if (found == nullptr) return resourceType;
    int ok = 0;
    const long kind = found->getValue(ok, 0);
    if (!ok) return resourceType;
    for (const auto& row : table) {
      if (row.kind == kind) return CMResourceType(cmvz::kApplicationId, row.number);
    }
    return resourceType;
  };
  if (resourceType.getType() == CMResourceType(cmvz::kApplicationId, cmvz::kQueue).getType()) {
    return refine(cmvz::kTypeAttribute, vz_application::kQueueRefinements);
  }
  if (resourceType.getType() == CMResourceType(cmvz::kApplicationId, cmvz::kChannel).getType()) {
    return refine(cmvz::kChannelTypeAttribute, vz_application::kChannelRefinements);
  }
  // Types that are already specific, and all others, pass through unchanged.
  return resourceType;
}

int CMVZApplication::getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const {
  if (resourceType.getApplId() != cmvz::kApplicationId) {
    return CMApplication::getResidForObjectType(type, resourceType);
  }
  const int number = resourceType.getResourceType();
  switch (static_cast<int>(type)) {
    case CMObjectType::kManagedSystem: return 0x841A2C;
    case CMObjectType::kManagedSystemModel: return 0x841A40;
    case CMObjectType::kResource:
    case CMObjectType::kResourceModel:
      for (const auto& row : vz_application::kResourceResids) {
        if (row.number == number) {
          // One row serves both object types, so a new resource number needs both ids at once.
          return static_cast<int>(type) == CMObjectType::kResource ? row.resource : row.prototype;
        }
      }
      return 0;
    case CMObjectType::kVirtualObject:
      if (number == cmvz::kManagedCluster) return 0x841A3B;
      if (number == cmvz::kClusterQueue) return 0x841A3D;
      return 0;
    case CMObjectType::kVirtualObjectPrototype:
      return number == cmvz::kManagedCluster ? 0x841A54 : 0;
    case CMObjectType::kPlaceholderObject:
      return number == cmvz::kQueueManager ? 0x841A3C : 0;
    default:
      return 0;
  }
}

int CMVZApplication::getAttributeForName(const char* shortName, int* out, const CMObjectType& type) const {
  return CMVZTranslate::getAttributeForName(shortName, out, static_cast<int>(type));
}

std::string* CMVZApplication::CMAttributeSetToVZSC(const CMResourceType& resourceType, const char* name,
                                                   long updateKind, const CMAttributeSet& attributes) const {
  // This must precede the call to commandCopy, which builds a string from the name and may not be
  // given null.
  if (name == nullptr) name = "";
  // A script is kept and passed around: it never holds a secret.
  const std::unique_ptr<CMAttributeSet> withoutSecrets(CMVZAttributes::withoutSecretAttributes(attributes));
  CMVZTranslate translate;
  const CMReturnCode rc = translate.CMAttributeSetToText(resourceType.getType(), name, static_cast<int>(updateKind),
                                                         withoutSecrets ? *withoutSecrets : attributes);
  return vz_application::commandCopy(translate, rc, name);
}

// Works like CMAttributeSetToVZSC, but for the queue manager itself, so there is no resource type
// or update kind. The returned string is the caller's to delete here too.
std::string* CMVZApplication::CMQmgrSetToVZSC(const char* name, const CMAttributeSet& attributes) const {
  if (name == nullptr) name = "";
  const std::unique_ptr<CMAttributeSet> withoutSecrets(CMVZAttributes::withoutSecretAttributes(attributes));
  CMVZTranslate translate;
  const CMReturnCode rc = translate.CMQmgrSetToText(name, withoutSecrets ? *withoutSecrets : attributes);
  return vz_application::commandCopy(translate, rc, name);
}

// Turns an imported attribute into the stored form. On success rc and text stay untouched; on
// failure an empty attribute comes back, so callers should set rc to a good value beforehand and
// test it afterwards.
CMAttribute CMVZApplication::translateImportedAttribute(const CMAttribute& attribute,
                                                        const CMObjectType& type,
                                                        const CMResourceType& resourceType,
                                                        CMReturnCode& rc,
                                                        CMSubstitutionText& text) const {
  if (attribute.getAttrApplType() != cmvz::kApplicationId)
    return CMApplication::translateImportedAttribute(attribute, type, resourceType, rc, text);
  std::string keyword;
  std::optional<CMAttribute> stored =
      CMVZTranslate::translateImportedAttribute(attribute, resourceType.getType(), keyword);
  if (stored) return *stored;
  std::string value;
  // An attribute without values is reported with an empty value, since there is no first one to
  // read.
  if (attribute.getCount() > 0) attribute.getValue(value, 0);
  rc = CMReturnCode::kImportKeywordUnknown;
  // The keyword goes in before the value, and the inserts are appended, so whatever text already
  // held is kept.
  text.append(CMSubstitutionText(2, keyword.c_str(), value.c_str()));
  return CMAttribute();
}
