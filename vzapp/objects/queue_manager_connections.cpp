// The queue manager's principal list, its security name and discrepancy rules, the
// connections a client makes between two queue managers, and the default groups that
// objects found in the real queue manager are placed in.

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "foundation/trace_line.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/store_port.h"
#include "objectmodel/sym_parm.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_connections {

// constinit makes the compiler reject this object if it needed run-time initialisation, so it can
// be used whatever order static constructors run in.
constinit const zebhost::TraceUnit kTrace("VORCQMGR");
// The trace classes of the principal dump and of the parameter lines.
constexpr unsigned kTraceDumpClass = 0x04;
constexpr unsigned kTraceParameterClass = 0x08;

constexpr short kCCSID = 2;                    // CCSID
constexpr short kPrincipals = 3785;            // PRINCIPLE
constexpr short kSupportsDynamics = 3808;      // SUPDYNQ
constexpr short kAutoConnectPrototype = 3826;  // PROTOGRP
constexpr short kConnectionPort = 3828;        // MYCOMPORT
constexpr short kConnectionName = 3829;        // MYCONNAME

// The `kind` that shouldBeTreatedAsDiscrepancy compares by content for the principal list and the
// CCSID; with another kind those two keys keep the result 1.
constexpr int kViewDiscrepancies = 3;
// Matched exactly against the third field of a principal entry, so a lower-case "d" does not count
// as deleted.
constexpr std::string_view kDeletedFlag = "D";
constexpr int kNameSize = 101;      // names read up to 100 characters
constexpr int kFullNameSize = 201;  // full names up to 200 characters

constexpr unsigned kNotAQueueManager = 0x42177A;
constexpr unsigned kNoAutoConnectPrototype = 0x4217BF;
// The background error and log message of a missing auto-connect prototype.
constexpr unsigned kPrototypeMissingError = 6079;
constexpr int kPrototypeMissingMessage = 6;

// The default group of each resource number; null where the application defines none.
const char* groupNameOf(int number) {
  // The subtypes share the group of their general type, so a local queue and an alias queue both
  // land in "$Queues". The result is a string literal: callers must not free it.
  switch (number) {
    case cmvz::kQueue:
    case cmvz::kLocalQueue:
    case cmvz::kRemoteQueue:
    case cmvz::kAliasQueue:
    case cmvz::kModelQueue:
      return "$Queues";
    case cmvz::kChannel:
    case cmvz::kSenderChannel:
    case cmvz::kServerChannel:
    case cmvz::kReceiverChannel:
    case cmvz::kRequesterChannel:
    case cmvz::kServerConnectionChannel:
    case cmvz::kClusterSenderChannel:
    case cmvz::kClusterReceiverChannel:
    case cmvz::kClientConnectionChannel:
      return "$Channels";
    case cmvz::kProcess:
      return "$Processes";
    case cmvz::kNamelist:
      return "$Namelists";
    case cmvz::kStorageClass:
      return "$StorageClasses";
    case cmvz::kAuthInfo:
      return "$AuthInfo";
    case cmvz::kCFStruct:
      return "$CFStruct";
    case cmvz::kListener:
      return "$Listeners";
    case cmvz::kService:
      return "$Services";
    default:
      return nullptr;
  }
}

// The first value of an attribute as text; nullopt when it has none.
std::optional<std::string> firstText(const CMAttribute& attribute) {
  if (attribute.isNull() || attribute.getCount() == 0) return std::nullopt;
  std::string text;
  attribute.getValue(text, 0);
  return text;
}

// The first value of the queue manager's resolved-or-default attribute as text.
std::string resolvedOrDefaultText(const CMQueueManager& system, short number, std::size_t limit) {
  CMAttribute attribute;
  if (!system.getResolvedAttributeOrDefault(attribute,
                                            CMAttributeKey(number, cmvz::kApplicationId)))
    return {};
  std::string text = firstText(attribute).value_or(std::string());
  // The limit counts characters without a terminator. A limit of npos leaves the text whole, which
  // getAutoConnectResourceGroup uses for the prototype name.
  if (text.size() > limit) text.resize(limit);
  return text;
}

// The name other queue managers reach this one by: MYCONNAME(MYCOMPORT).
std::string connectionNameOf(const CMQueueManager& system) {
  std::string name = resolvedOrDefaultText(system, kConnectionName, kNameSize - 1);
  CMAttribute port;
  long number = 0;
  if (system.getResolvedAttributeOrDefault(port,
                                           CMAttributeKey(kConnectionPort, cmvz::kApplicationId)) &&
      !port.isNull() && port.getCount() > 0) {
    // getValue reports through `ok` whether the value could be read as a number. A missing or
    // unreadable port becomes 0 and the name is still built: "HOSTA" without a port gives
    // "HOSTA(0)".
    int ok = 0;
    number = port.getValue(ok, 0);
    if (!ok) number = 0;
  }
  return name + "(" + std::to_string(number) + ")";
}

// Sets the group's symbolic parameters to describe the queue manager it connects to,
// keeping the parameters it has besides; the change is audited in the open work unit.
unsigned describePartner(CMConfigItem& group, const std::string& toName,
                         const std::string& fromName, const std::string& toConnection,
                         const std::string& toFullName, CMItemWorkUnit* unit) {
  // The group's own parameters are read first because the setAttribute below replaces the whole
  // set; without this copy and the later merge, parameters that have nothing to do with the
  // partner would be lost.
  CMSymParmSet existing;
  {
    CMUnresolvedAttribute own{CMAttributeKey(cmattr::kSymParms)};
    if (group.getUnresolvedAttribute(own, own.getAttrKey()))
      existing = static_cast<const CMAttribute&>(own);
  }
  CMSymParmSet parms;
  // The table holds pointers to the caller's strings, which is enough because the loop below uses
  // them before this function returns.
  const std::pair<const char*, const std::string*> values[] = {
      {"VOR_TO_QMGRNAME", &toName},
      {"VOR_FROM_QMGRNAME", &fromName},
      {"VOR_TO_CONNAME", &toConnection},
      {"VOR_TO_FULL_QMGRNAME", &toFullName},
  };
  for (const auto& [name, value] : values)
    parms.insert(new CMSymParm(name, value->c_str(), CMSymParm::kUserParm, 0, nullptr));
  parms.merge(existing);
  const unsigned rc = cmrc::wideIfBare(group.setAttribute(CMAttribute(parms), 1, 0, nullptr));
  // A failed change leaves before the audit step, so no audit record is saved for parameters that
  // were not set.
  if (rc != 0) return rc;
  CMConfigurationPorts* configuration = group.getConfiguration();
  // The record is taken after the new parameters are in place, and only with an open unit, an item
  // that is to be audited and a store that keeps an audit log. Lacking one of these is not an
  // error: the function still returns 0.
  if (unit != nullptr && group.shouldBeAudited() == 1 && configuration != nullptr &&
      configuration->store().hasAuditLog()) {
    unit->saveAuditLogRecord(
        CMAuditLogRecord(CMAuditLogRecord::kCopyWithPrototypeReferences, &group));
  }
  return 0;
}

}  // namespace queue_manager_connections

// Formats like printf, so the arguments must match the format in type and number; the caller casts
// to long and const void* for that reason. A null or empty format gives " Parm:None\n".
std::string CMQueueManager::traceParameterText(const char* format, ...) {
  char text[1024] = "None";
  if (format != nullptr && *format != '\0') {
    va_list args;
    va_start(args, format);
    // vsnprintf limits the output to the buffer and terminates it, so a text of more than 1023
    // characters is cut short.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  return std::string(" Parm:") + text + "\n";
}

// ---- Security ----

void CMQueueManager::getSecurityName(std::string& name) const {
  namespace local = queue_manager_connections;
  // Zero-filled, so the buffer reads as an empty string if getHostName puts nothing in it. For
  // host "H1" and resource name "QM1" the result is "VZ.QMGR.H1.QM1".
  char host[local::kNameSize] = {};
  getHostName(host, sizeof host);
  name = "VZ.QMGR.";
  name += host;
  name += '.';
  name += getResourceNameText(local::kNameSize);
}

// Rewrites a comma-separated list of triples (principal, kind, flag) in sorted order, so that two
// lists with the same entries become equal strings. For "b,1,A,a,1,D" the result is "a,1,D,b,1,A";
// with dropDeleted set it is "b,1,A". The return value is 1 in every case and says nothing about
// the content.
int CMQueueManager::sortPrinciples(std::string& list, int dropDeleted) {
  namespace local = queue_manager_connections;
  std::vector<std::string> words;
  // Empty pieces are kept, because dropping one would shift the fields after it into the wrong
  // place of their triple. An empty list yields one empty word, which is too few for a triple, so
  // the result is empty again.
  for (std::size_t begin = 0;;) {
    const std::size_t end = list.find(',', begin);
    words.push_back(list.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  // Byte order; equal entries stay, as a list may name a principal twice.
  std::multiset<std::string> sorted;
  // The bound is written as i + 2 < size because size() - 2 would wrap around for fewer than two
  // words. Words left over at the end are dropped: "a,1,A,b" keeps only "a,1,A".
  for (std::size_t i = 0; i + 2 < words.size(); i += 3) {
    const std::string& principal = words[i];
    const std::string& kind = words[i + 1];
    const std::string& flag = words[i + 2];
    // An empty field ends the reading, not just this entry: whatever follows it is left out of the
    // result too.
    if (principal.empty() || kind.empty() || flag.empty()) break;
    if (dropDeleted != 0 && flag == local::kDeletedFlag) continue;
    sorted.insert(principal + "," + kind + "," + flag);
  }
  // The input can be cleared here since the words are copies of its pieces.
  list.clear();
  for (const std::string& entry : sorted) {
    if (!list.empty()) list += ',';
    list += entry;
  }
  if (local::kTrace.on(local::kTraceDumpClass)) {
    // The length is passed as an int, so it is capped at INT_MAX before the cast.
    SnapHex(reinterpret_cast<const unsigned char*>(list.data()),
            static_cast<int>(std::min<std::size_t>(list.size(), INT_MAX)),
            "Sorted Principle String", nullptr, nullptr, 0);
  }
  return 1;
}

// Removes the entries flagged as deleted from the stored principal list once the actual state has
// been updated from the defined one, then saves the item. It returns 1 when there is nothing to
// do, otherwise the result of updateDataBase.
int CMQueueManager::processPrinciples(int kind, int) {
  namespace local = queue_manager_connections;
  if (kind != kUpdateActualFromDefined && kind != kUpdateActualFromDefinedScheduled) return 1;
  const CMAttributeKey key(local::kPrincipals, static_cast<short>(getApplicationId()));
  std::optional<std::string> text;
  {
    // The text is copied inside this block because `principals` points into the attribute set and
    // may be used only under the hold. The hold ends with the block, before setAttribute changes
    // the same set.
    const CMAttributeSet& own = getAttributeSet();
    CMAttributeSetHold hold(own, kLockShared);
    const CMAttribute* principals = own.findAttrKey(key);
    // A list that is absent stays absent, while one that is present without a value goes on as
    // empty text and is stored that way.
    if (principals == nullptr) return 1;
    text = local::firstText(*principals).value_or(std::string());
  }
  sortPrinciples(*text, 1);
  CMAttribute purged(key);
  purged.setValue(*text);
  (void)setAttribute(purged, 1, 0, nullptr);
  return updateDataBase(0);
}

// The attribute set and error set of the hook are not used; the update kind alone decides whether
// the principal list is purged.
int CMQueueManager::postUpdate(int kind, CMAttributeSet&, CMDefErrorSet&) {
  return processPrinciples(kind, 0);
}

// Answers 1 when a difference in this attribute counts as a discrepancy and 0 when it does not.
// The result starts at 1 and the cases below can change it, so a key of another application or one
// without a case stays a discrepancy.
int CMQueueManager::shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                                 const CMAttribute* actual, int kind) {
  namespace local = queue_manager_connections;
  int result = 1;
  if (key.getAttrApplType() == cmvz::kApplicationId) {
    switch (key.getApplAttrKey()) {
      case cmvz::kAuthorizationAttribute:
        result = testAuthAttributeForDiscrepancy(defined, actual, getAgentPlatformType(), kind);
        break;
      case local::kPrincipals:
        // Both sides are sorted before the comparison, so order does not matter: "b,1,A,a,1,A" and
        // "a,1,A,b,1,A" give 0. Deleted entries are kept here (dropDeleted is 0), so one that only
        // one side has still counts as a difference. With either side missing the result stays 1.
        if (kind == local::kViewDiscrepancies && defined != nullptr && actual != nullptr) {
          std::string definedText = local::firstText(*defined).value_or(std::string());
          std::string actualText = local::firstText(*actual).value_or(std::string());
          sortPrinciples(definedText, 0);
          sortPrinciples(actualText, 0);
          result = definedText != actualText ? 1 : 0;
        }
        break;
      case local::kCCSID:
        // When discrepancies are viewed, a CCSID counts only if the definition gives one; without
        // a defined value the actual one is not held against it.
        if (kind == local::kViewDiscrepancies)
          result = defined != nullptr && !defined->isNull() && defined->getCount() > 0 ? 1 : 0;
        break;
      default:
        break;
    }
  }
  if (local::kTrace.on(local::kTraceParameterClass)) {
    CMTraceLine(local::kTrace.name(),
                "CMQueueManager::shouldBeTreatedAsDiscrepancy" +
                    traceParameterText("Key = %ld, Def=%p, Act=%p, Res=%d",
                                       static_cast<long>(key.getFullAttrKey()),
                                       static_cast<const void*>(defined),
                                       static_cast<const void*>(actual), result));
  }
  return result;
}

// ---- Connections ----

void CMQueueManager::prepareForConnectionScan() {
  (void)setResourceNameSaveMode(1);
  // Every resource of the queue manager: the partner search looks receivers and
  // requesters up by name.
  (void)buildResourceTable(1, nullptr, 1);
}

// The counterpart of prepareForConnectionScan, undoing its two steps in reverse order: first the
// resource table goes, then the name save mode that was set before the table was built.
void CMQueueManager::doneWithConnectionScan() {
  destroyResourceTable();
  releaseResourceNameSaveMode();
}

// Checks by type that the other item is a queue manager and then leaves the work to
// buildConnection. The null handle means that this caller is not told which group was made.
unsigned CMQueueManager::createConnection(CMConfigItem* other, CMSubstitutionText*) {
  namespace local = queue_manager_connections;
  if (other == nullptr || other->getType().getType() != CMObjectType::kManagedSystem ||
      other->getResourceType().getType() != getResourceType().getType()) {
    return local::kNotAQueueManager;
  }
  return cmrc::wideIfBare(buildConnection(other, nullptr));
}

// Finds the resource group model named by the auto-connect attribute. Null means that no
// connection can be built; except when there is no configuration, the failure has then already
// been reported here, so callers need only return an error code.
CMConfigItem* CMQueueManager::getAutoConnectResourceGroup() const {
  namespace local = queue_manager_connections;
  const std::string name =
      local::resolvedOrDefaultText(*this, local::kAutoConnectPrototype, std::string::npos);
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  // An empty name skips the lookup and is reported in the same way as a name that is not found,
  // with an empty insert in the log message.
  if (!name.empty()) {
    if (CMConfigItem* prototype = configuration->directory().findModel(
            name.c_str(), CMObjectType(CMObjectType::kResourceGroupModel), CMResourceType(0))) {
      return prototype;
    }
  }
  CMBackgroundError::Details details;
  details.operation = CMBackgroundError::kUnknown;
  configuration->background().postBackgroundError(
      CMBackgroundError(static_cast<CMReturnCode::_ReturnCode>(local::kPrototypeMissingError), this,
                        details),
      0);
  if (const CMVZApplication* application = CMVZApplication::current()) {
    const char* inserts[] = {name.c_str()};
    application->SendLogMessage(configuration->runtime().getLog(), local::kPrototypeMissingMessage,
                                inserts, 1);
  }
  return nullptr;
}

// Connects two queue managers by giving each a copy of the other's view: a group under the peer
// that describes this one, and a group under this one that describes the peer. Both are made in
// one work unit, which is ended as failed if either step fails. The locks and ownerships are held
// until return.
unsigned CMQueueManager::buildConnection(CMConfigItem* other, CMConfigHandle* groupHandle) {
  namespace local = queue_manager_connections;
  auto* peer = dynamic_cast<CMQueueManager*>(other);
  if (peer == nullptr) return local::kNotAQueueManager;
  CMConfigurationPorts* configuration = getConfiguration();
  // Taken before the ownerships, because calls from opposite ends acquire those in opposite order;
  // the exclusive hold keeps two such calls from each waiting for the other's.
  CMCrossGroupHold crossGroup(configuration, kLockExclusive, kLockWait);
  // Released in reverse order: the other queue manager first.
  CMOwnershipHold ownThis(configuration, *this, kOwnExclusive);
  if (ownThis.result() != 0) return cmrc::wideIfBare(ownThis.result());
  CMOwnershipHold ownOther(configuration, *peer, kOwnExclusive);
  if (ownOther.result() != 0) return cmrc::wideIfBare(ownOther.result());

  const std::string thisName = getResourceNameText(local::kNameSize);
  const std::string otherName = peer->getResourceNameText(local::kNameSize);
  const std::string thisConnection = local::connectionNameOf(*this);
  const std::string otherConnection = local::connectionNameOf(*peer);
  const std::string thisFullName = getNameText(local::kFullNameSize);
  const std::string otherFullName = peer->getNameText(local::kFullNameSize);

  // Both lookups run before the test, so if both prototypes are missing both are reported. They
  // also come before the work unit is opened, so at this point there is nothing to back out.
  CMConfigItem* otherPrototype = peer->getAutoConnectResourceGroup();
  CMConfigItem* thisPrototype = getAutoConnectResourceGroup();
  if (otherPrototype == nullptr || thisPrototype == nullptr) return local::kNoAutoConnectPrototype;

  CMWorkUnitScope work(configuration);
  CMReturnCode rc;
  // The other queue manager's group names this one as its partner.
  CMConfigItem* otherGroup = other->copyAsChild(*otherPrototype, {.rc = &rc});
  unsigned result = rc;
  // A copy that returns no item but also no error code is turned into a failure, which keeps the
  // null pointer from being used below.
  if (otherGroup == nullptr && result == 0) result = cmrc::wide(cmrc::kNotStored);
  if (result == 0) {
    // Only the group under the other queue manager is handed back. It is set before the remaining
    // steps, which can still fail, so the caller must check the return code before using the
    // handle, as buildAutoCreateConnections does.
    if (groupHandle != nullptr) *groupHandle = otherGroup->getHandle();
    result = local::describePartner(*otherGroup, thisName, otherName, thisConnection, thisFullName,
                                    work.unit());
  }
  if (result == 0) {
    // The same step in the other direction, with the "to" and "from" names swapped. `rc` is
    // reused, so it is read again right after the copy.
    CMConfigItem* thisGroup = copyAsChild(*thisPrototype, {.rc = &rc});
    result = rc;
    if (thisGroup == nullptr && result == 0) result = cmrc::wide(cmrc::kNotStored);
    if (result == 0)
      result = local::describePartner(*thisGroup, otherName, thisName, otherConnection,
                                      otherFullName, work.unit());
  }
  // The unit is ended with 1 to keep the changes and 0 otherwise. If the steps succeeded but
  // ending the unit did not, the call reports kNotStored; an earlier error code is kept as it is.
  if (work.end(result == 0 ? 1 : 0) == 0 && result == 0) result = cmrc::wide(cmrc::kNotStored);
  return result;
}

// ---- Default groups ----

const char* CMQueueManager::findDefaultGroupNameForVZResource(const CMResourceType& type) {
  // Resource numbers mean something only within their application, so a type of another
  // application is turned away before its number is looked at.
  if (type.getApplId() != cmvz::kApplicationId) return nullptr;
  return queue_manager_connections::groupNameOf(type.getResourceType());
}

// Works in two steps: the framework's group for the type is found first, without the name, and
// then serves as the starting point for the group of the type's own. A queue, for example, goes on
// to "$Queues" with `name` passed along.
CMConfigItem* CMQueueManager::findDefaultGroup(const CMResourceType& type, const char* name) {
  CMConfigItem* group = CMManagedSystem::findDefaultGroup(type, nullptr);
  const char* own = findDefaultGroupNameForVZResource(type);
  // A type without a group of its own stays in the framework's group.
  if (group == nullptr || own == nullptr) return group;
  return CMManagedSystem::findDefaultGroup(own, *group, name);
}

// The same two steps as findDefaultGroup, but starting from the framework's group for dynamic
// resources.
CMConfigItem* CMQueueManager::findDefaultGroupForDynamics(const CMResourceType& type,
                                                          const char* name) {
  CMConfigItem* group = CMManagedSystem::findDefaultGroupForDynamics(type, nullptr);
  const char* own = findDefaultGroupNameForVZResource(type);
  if (group == nullptr || own == nullptr) return group;
  return CMManagedSystem::findDefaultGroup(own, *group, name);
}

// Only a readable value of 1 turns the support on; a missing, null or empty attribute, or another
// number, gives 0.
int CMQueueManager::supportsDynamicResources() const {
  CMAttribute attribute;
  if (!getResolvedAttribute(attribute, CMAttributeKey(queue_manager_connections::kSupportsDynamics,
                                                      static_cast<short>(getApplicationId()))) ||
      attribute.isNull() || attribute.getCount() == 0) {
    return 0;
  }
  int ok = 0;
  // `ok` is tested after the comparison because getValue sets it during the call; the &&
  // guarantees that order.
  return attribute.getValue(ok, 0) == 1 && ok != 0 ? 1 : 0;
}
