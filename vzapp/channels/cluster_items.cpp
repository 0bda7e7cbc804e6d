/*
 * Implements the managed cluster and its prototype as configuration items: their attribute lists
 * and defaults, validation, copy rules, and the cluster's dealings with its member queue managers.
 * A member is not stored as the queue manager itself but as a placeholder child whose based-on
 * link leads to it; createConnection makes that child. The authority check, the two lookups, the
 * notification list and the full-repository check reach the members through forEachMembership,
 * which takes the cluster's shared lock first. The name lookup in turn serves the conversion of a
 * name list into signatures. The prototype has no members and shares just the key-list, naming and
 * copy helpers.
 */
#include "vzapp/channels/cluster_items.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "foundation/substitution_text.h"
#include "foundation/text_utils.h"
#include "foundation/trace_line.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/store_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/result_object.h"
#include "vzapp/channels/cluster_item_rules.h"
#include "vzapp/core/vz_types.h"

namespace cluster_items {

using namespace cluster_item_rules;

constexpr const char* kTraceUnit = "VORCCLUS";

constexpr short kReceiverPattern = 3292;   // CLUSRCVNM
constexpr short kReceiverPrototype = 3291;  // CLUSRVPNM
constexpr short kDescription = 3295;       // CLUSDESC
constexpr short kGroupPattern = 3293;      // CLUSRGNM
constexpr short kTransport = 3294;         // CLUSDFPROT
constexpr const char* kDefaultReceiverPattern = "CH.2.&QMGR<1:4>..4.&CLUSTER<1:8>";
constexpr const char* kDefaultGroupPattern = "RG.4.&CLUSTER<1:35>..OBJECTS";
constexpr long kTCP = 2;

// Carries the function code that executeApplicationSpecific reads; kNotifyMembers is the one code
// it carries out.
constexpr short kFunctionAttribute = 2735;
constexpr long kNotifyMembers = 4;
// With this copy mode the prototype answers a reference for a group prototype, whatever the global
// setting says.
constexpr int kPrototypeReferenceMode = 17;

// These codes lie above 0x10000, so widened would leave them as they are and they can be returned
// directly.
constexpr unsigned kAlreadyMember = 0x841818;
constexpr unsigned kLevelWithoutClusters = 0x84181A;
constexpr unsigned kNoFullRepository = 0x841A0A;
constexpr unsigned kNotThisFunction = 0x421A11;
constexpr unsigned kCopyRefused = 0x42177A;

CMResourceType type(short number) { return CMResourceType(cmvz::kApplicationId, number); }

// The framework keys of each class, answered ahead of its list.
constexpr std::int16_t kClusterKeys[] = {cmattr::kSymParms, cmattr::kBasedOn, cmattr::kTimeLastModified,
                                         cmattr::kUserLastModified, cmattr::kBasedOnVariables};
// The cluster prototype answers keys of its own, not its base's.
constexpr std::int16_t kClusterPrototypeKeys[] = {cmattr::kSymParms,         cmattr::kHostName,
                                                  cmattr::kTimeLastModified, cmattr::kUserLastModified,
                                                  cmattr::kPrototypeName,    cmattr::kUseCount,
                                                  cmattr::kPrototypeDescription};

// The array length N is deduced, so adding a key to a common array raises the count by itself. The
// cluster brings 5 common keys and its prototype 7, each plus the length of the cluster list.
template <std::size_t N>
int countOf(const std::int16_t (&)[N], int (*listCount)()) {
  return static_cast<int>(N) + listCount();
}

// Takes the same array and list functions as countOf. Both must be called with the same pair for a
// class, or the number announced and the keys delivered drift apart. The caller provides the room;
// a null array is left alone.
template <std::size_t N>
void fill(int* keys, int applicationId, const std::int16_t (&common)[N], int (*listCount)(),
          const std::int16_t* (*list)()) {
  if (keys == nullptr) return;
  CMVZAttributes::returnAttributes(keys, static_cast<std::int16_t>(applicationId), static_cast<int>(N), common,
                                   listCount(), list());
}

// Whether the item is a membership: a placeholder among queue managers.
bool isMembership(const CMConfigItem& item) {
  // Both halves are needed: a placeholder may stand for another resource, and a queue manager may
  // appear as an item that is no placeholder.
  return item.getType().getType() == CMObjectType::kPlaceholderObject && item.getResourceType() == queueManagerType();
}

// The direct memberships of the cluster, each visited under its shared lock; the visit
// answers non-zero to stop.
template <class Visit>
void forEachMembership(CMConfigItem& cluster, bool recurse, Visit visit) {
  const CMResourceType types[] = {queueManagerType()};
  // The cluster stays locked for the whole walk, so a visit runs with this lock held and must not
  // count on getting the cluster exclusively.
  CMItemHold hold(cluster, kLockShared);
  // A cluster without children ends here, and the visit is not called at all. Callers therefore
  // set their result beforehand to what an empty cluster should give.
  if (cluster.getChildren(1, nullptr) == nullptr) return;
  // The recursive walk also reaches memberships below the direct children. Items that fail the
  // test answer 0, which lets the walk go on to the next.
  if (recurse) {
    (void)cluster.forEachItem(
        [&](CMConfigItem& item) { return isMembership(item) ? visit(item) : 0; },
        {.type = CMObjectType(CMObjectType::kPlaceholderObject), .types = types, .count = 1, .recurse = true});
    return;
  }
  for (CMConfigItem* child : cluster.childItems()) {
    if (!isMembership(*child)) continue;
    // Taken after the type test, so other children are not locked, and always after the cluster's
    // own lock. It is released before the next child is taken.
    CMItemHold childHold(*child, kLockShared);
    if (visit(*child) != 0) return;
  }
}

// The two inserts of a refused copy: the target's name and the copied item's.
unsigned refuseCopy(const CMConfigItem& target, const CMConfigItem& copied, CMSubstitutionText* text) {
  // The text is optional; the refusal code is the same with or without it.
  if (text != nullptr) {
    *text = CMSubstitutionText(2, target.getNameText(kInsertSize).c_str(), copied.getNameText(kInsertSize).c_str());
  }
  return kCopyRefused;
}

// A cluster or its prototype goes only into a managed-system group.
unsigned copyIntoSystemGroup(const CMConfigItem& target, const CMConfigItem& copied, CMSubstitutionText* text) {
  // Zero means the copy is allowed, in keeping with the return codes of okToCopyInto.
  if (target.getType().getType() == CMObjectType::kManagedSystemGroup) return 0;
  return refuseCopy(target, copied, text);
}

// The framework's check of a group's children for a copy into `target`.
bool childrenMayBeCopied(const CMConfigItem& target, const CMObjectType& type, const CMResourceType& resourceType,
                         int mode, const CMConfigItem* source) {
  // The class-qualified call is essential. The overrides of getCopyAsChildType in both classes
  // call this helper, so a virtual call would land in them again and never end. Only the yes or no
  // is used here; the kind of copy is chosen by the caller.
  return target.CMConfigItem::getCopyAsChildType(type, resourceType, mode, source) != CMConfigItem::kCopyNotAllowed;
}

}  // namespace cluster_items

// ---- Managed cluster ----

CMManagedCluster::CMManagedCluster(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                                   const char* attributeText, CMConfigurationPorts* configuration)
    : CMVirtualObject(CMObjectType(CMObjectType::kVirtualObject), handle, parent, prototype, attributeText,
                      configuration, 0) {}
CMManagedCluster::~CMManagedCluster() = default;
CMResourceType CMManagedCluster::getResourceType() const { return cluster_items::type(cmvz::kManagedCluster); }
CMAttributeKey CMManagedCluster::getNameAttributeKey() const {
  // Key 0 stands for no name attribute while the item has no configuration.
  if (getConfiguration() == nullptr) return CMAttributeKey(0);
  return cluster_item_rules::key(cluster_item_rules::kClusterName);
}
void CMManagedCluster::nameNewObject() { rename("NEW_CLUSTER"); }
int CMManagedCluster::getApplicationId() const { return cmvz::kApplicationId; }
// Must agree with what getPossibleAttibutes fills in, since a caller sizes its array by this
// number; both use kClusterKeys and the cluster list.
int CMManagedCluster::getNumPossibleAttributes() const {
  return cluster_items::countOf(cluster_items::kClusterKeys, &getNumClusterAttributes);
}
void CMManagedCluster::getPossibleAttibutes(int* keys) const {
  cluster_items::fill(keys, getApplicationId(), cluster_items::kClusterKeys, &getNumClusterAttributes,
                      &getClusterAttributes);
}

void CMManagedCluster::notifyDescendentVersionChanged(VersionNumber::_VersionNumberType kind) {
  // Raising the cluster's own version tells its parent and the member queue managers.
  incrementVersionNumber(kind);
}

void CMManagedCluster::validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) {
  // The cluster is passed twice because it plays two parts: the item being checked and the holder
  // of the value rules.
  cluster_item_rules::checkAttribute(*this, *this, attribute, errors);
}

void CMManagedCluster::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                                CMDefError::_Severity severity) {
  namespace local = cluster_items;
  // Remembered so that only findings added by this run count. If the set arrives with 3 entries
  // and leaves with 3, the cluster is reported complete despite the earlier findings.
  const std::size_t before = errors.entries();
  // Taken before the cluster's own lock and kept until after validateComplete.
  // isAuthorizedToAccess follows the same order.
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  {
    CMItemHold hold(*this, kLockShared);
    // Declared outside the branch below because set may point to it until the end of the block.
    CMAttributeSet resolved;
    const CMAttributeSet* set = attributes;
    // A caller that passes its own attributes gets no attribute-by-attribute check from here. That
    // check runs only on the resolved values, and only if the value switch permits it.
    if (set == nullptr) {
      getResolvedAttributesOrDefaults(resolved);
      set = &resolved;
      if (OKToValidateAttribute(*this, local::kValueSwitch, set)) validateAttributes(errors, set);
    }
    // The framework's part runs in either case and receives the set chosen above, not the possibly
    // null argument.
    CMConfigItem::validate(errors, set, severity);
    // One membership marked as full repository is enough, and the walk stops at the first. An
    // unset value reads as 0 and so does not count, which means a cluster without members gets the
    // finding too.
    if (OKToValidateAttribute(*this, local::kFullRepositorySwitch, set)) {
      bool found = false;
      local::forEachMembership(*this, true, [&](CMConfigItem& membership) {
        found = local::resolvedNumber(membership, local::kFullRepository, 0) == local::kYes;
        return found ? 1 : 0;
      });
      if (!found) local::addError(errors, *this, local::kNoFullRepository, CMDefError::kSeverityDefault);
    }
  }
  // Called once the cluster's shared lock has been released at the end of the block.
  validateComplete(errors.entries() == before ? 1 : 0);
}

void CMManagedCluster::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = cluster_items;
  // Attributes of another application come back untouched, as do numbers the switch doesn't list,
  // so a caller can't take the return as a sign that a default exists.
  if (attribute.getAttrApplType() != getApplicationId()) return;
  switch (attribute.getApplAttrKey()) {
    // These four switches share the default yes.
    case local::kFullRepositorySwitch:
    case local::kClusterQueueConflicts:
    case local::kClusterQueueResides:
    case local::kMemberConnects:
      // Cleared first, here and in the cases below, so that no value the caller left in the
      // attribute stays beside the default.
      attribute.clearValues();
      attribute.setValue(local::kYes);
      return;
    case local::kReceiverPrototype:
    // The default is one empty text, not an attribute without values, so reading the first value
    // succeeds.
    case local::kDescription:
      attribute.clearValues();
      attribute.setValue("");
      return;
    case local::kReceiverPattern:
      attribute.clearValues();
      attribute.setValue(local::kDefaultReceiverPattern);
      return;
    case local::kGroupPattern:
      attribute.clearValues();
      attribute.setValue(local::kDefaultGroupPattern);
      return;
    case local::kTransport:
      attribute.clearValues();
      attribute.setValue(local::kTCP);
      return;
    default:
      return;
  }
}

void CMManagedCluster::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                        int valueSize, CMReturnCode* nameId, CMReturnCode* valueId) const {
  CMVZAttributes::getCharAttribute(attribute, name, nameSize, value, valueSize, nameId, valueId, 0);
}

int CMManagedCluster::testReturnFilter(const CMAttributeSet* filter) {
  return CMVZAttributes::testReturnFilter(*this, filter);
}

// Makes the queue manager a member: authority, level and duplicate checks first, then a
// placeholder child based on it, created and stored in one work unit. Returns 0 only when the unit
// has ended well; otherwise the code of the first step that failed.
unsigned CMManagedCluster::createConnection(CMConfigItem* queueManager, CMSubstitutionText* text) {
  namespace local = cluster_items;
  if (queueManager == nullptr) return cmrc::wide(cmrc::kItemNotFound);
  // The authority asked for is to modify the queue manager, not the cluster, and it is checked
  // before the cluster is locked.
  const unsigned refused = CMReturnCode(queueManager->isAuthorizedToAccess(
      CMAuthorizationRequest::kAccessModify, 0, nullptr, CMAuthorizationRequest::kGranularityItem, 1, text));
  if (refused != 0) return local::widened(refused);
  CMAttribute level(local::key(local::kLevel));
  if (queueManager->getResolvedAttribute(level, level.getAttrKey()) && level.getCount() > 0) {
    const long bits = local::firstNumber(level, -1);
    // A level of 31 (0x1F) lacks bit 0x20 and is refused, while 96 (0x60) has it and passes. An
    // unset level, or one that is no number and reads as -1, does not block the connection.
    if (bits >= 0 && (bits & local::kClusterBit) == 0) return local::kLevelWithoutClusters;
  }
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  // Held from the duplicate check to the end of the work unit. Otherwise two callers could both
  // find no membership and each add one.
  CMItemHold hold(*this, kLockExclusive);
  if (getChildren(1, nullptr) != nullptr) {
    for (CMConfigItem* child : childItems()) {
      // Compares the based-on object itself, not its name, so a second connection to the same
      // queue manager is refused before anything is created.
      if (local::isMembership(*child) && child->getBasedOn(1) == queueManager) return local::kAlreadyMember;
    }
  }
  CMWorkUnitScope work(configuration);
  const CMItemMade made = configuration->items().createNewItem(
      {.parent = this, .type = CMObjectType(CMObjectType::kPlaceholderObject), .resourceType = local::queueManagerType()});
  unsigned result = made.item != nullptr ? CMReturnCode(made.code) : CMReturnCode(made.codeOr(cmrc::wide(cmrc::kNotStored)));
  // Registered before the link is set and the item stored, so a failure in either of those steps
  // is covered as well.
  if (made.item != nullptr && work.unit() != nullptr) {
    // Should the unit back out, the membership never was: it leaves the tree again.
    CMConfigItem* discarded = made.item;
    work.unit()->onBackOut([discarded, configuration] {
      const CMFindOptions inMemory{.load = false, .verify = false};
      if (configuration->directory().find(discarded->getHandle(), inMemory) != discarded) return;
      discarded->deleteForReExpansion();
    });
  }
  // The link is set before the store, so the stored membership already knows its queue manager.
  // Each step runs only while result is still 0, which keeps the first failure's code.
  if (made.item != nullptr && result == 0) result = local::widened(made.item->setBasedOn(queueManager));
  // Here 0 means failure, the reverse of the return codes around it.
  if (made.item != nullptr && result == 0 && made.item->updateDataBase(0) == 0) result = cmrc::wide(cmrc::kNotStored);
  // The unit is ended on failure too, with 0 so that it backs out. A failing end turns a success
  // into kNotStored but does not overwrite an earlier code.
  if (work.end(result == 0 ? 1 : 0) == 0 && result == 0) result = cmrc::wide(cmrc::kNotStored);
  return result;
}

unsigned CMManagedCluster::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                                CMCollection* refused,
                                                CMAuthorizationRequest::_Granularity granularity, int auditDenial,
                                                CMSubstitutionText* text) {
  namespace local = cluster_items;
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  // The cluster's own authority is settled first; a refusal returns at once and the memberships
  // are not asked.
  unsigned code = local::widened(
      CMConfigItem::isAuthorizedToAccess(access, recurse, refused, granularity, auditDenial, text));
  if (code != 0) return code;
  // Asks the direct memberships whatever recurse says; that flag is merely passed on to each. The
  // first refusal ends the walk and is the code returned, and with no memberships the code stays
  // 0.
  local::forEachMembership(*this, false, [&](CMConfigItem& membership) {
    code = local::widened(membership.isAuthorizedToAccess(access, recurse, refused, granularity, auditDenial, text));
    return code != 0 ? 1 : 0;
  });
  return code;
}

CMAuthorizationRequest::_Granularity CMManagedCluster::getConfigAuthLevel() const {
  return CMAuthorizationRequest::kGranularityManagedSystem;
}

unsigned CMManagedCluster::executeApplicationSpecific(const CMAttributeSet& function, CMDefErrorSet& results) {
  namespace local = cluster_items;
  // Keeps two cases apart: no function attribute at all, which goes to the framework, and an
  // attribute without a usable number, which becomes -1 and is refused below as not a function of
  // the cluster.
  std::optional<long> code;
  {
    // Held only while the code is read, so the function itself runs without a lock on the caller's
    // set.
    CMAttributeSetHold hold(function, kLockShared);
    if (const CMAttribute* asked = function.findAttrKey(local::key(local::kFunctionAttribute))) {
      code = local::firstNumber(*asked, -1);
    }
  }
  // Without a function code of the application the framework's functions answer, with
  // their own result.
  if (!code) return local::widened(CMVirtualObject::executeApplicationSpecific(function, results));
  unsigned result = local::kNotThisFunction;
  if (*code == local::kNotifyMembers) {
    // Raising both version kinds is the whole notification; the members learn of it through the
    // version change.
    incrementVersionNumber(VersionNumber::kBoth);
    result = 0;
  }
  // A result object is added for a refused code as well, carrying the same code that is returned.
  results.insert(new CMApplFunctionResult(this, CMAttributeSet(), CMReturnCode(result), 0));
  return result;
}

unsigned CMManagedCluster::okToCopyInto(const CMConfigItem& target, int, CMSubstitutionText* text) {
  // The cluster is the copied item here, so its name becomes the second insert of a refusal and
  // the target's the first.
  return cluster_items::copyIntoSystemGroup(target, *this, text);
}

CMConfigItem::_CopyAsChildType CMManagedCluster::getCopyAsChildType(const CMObjectType& type,
                                                                    const CMResourceType& resourceType, int mode,
                                                                    const CMConfigItem* source) const {
  namespace local = cluster_items;
  // Decides by the type of the item being copied into the cluster. A queue manager becomes a
  // connection, not a copy; prototypes yield instances based on them; a type not listed is
  // refused.
  switch (type.getType()) {
    case CMObjectType::kManagedSystem:
      return resourceType == local::queueManagerType() ? kCopyConnection : kCopyNotAllowed;
    case CMObjectType::kResourceGroup:
      // For groups the framework decides whether the children fit, and the answer is then replaced
      // by this class's own kind of copy.
      return local::childrenMayBeCopied(*this, type, resourceType, mode, source) ? kCopy : kCopyNotAllowed;
    case CMObjectType::kResourceGroupModel:
      return local::childrenMayBeCopied(*this, type, resourceType, mode, source) ? kCopyBasedOnInstance
                                                                                  : kCopyNotAllowed;
    case CMObjectType::kVirtualObject:
      return resourceType == local::clusterQueueType() ? kCopy : kCopyNotAllowed;
    case CMObjectType::kResourceModel:
      return resourceType == local::type(cmvz::kLocalQueue) ? kCopyBasedOnInstance : kCopyNotAllowed;
    default:
      return kCopyNotAllowed;
  }
}

CMQueueManagerCluster* CMManagedCluster::findQueueManagerClusterMatching(const char* name) {
  namespace local = cluster_items;
  if (name == nullptr) return nullptr;
  CMQueueManagerCluster* found = nullptr;
  local::forEachMembership(*this, false, [&](CMConfigItem& membership) {
    const CMConfigItem* base = membership.getBasedOn(1);
    // The link must lead to a real queue manager; a membership without a base, or based on
    // something else, is passed over.
    if (base == nullptr || base->getType().getType() != CMObjectType::kManagedSystem ||
        base->getResourceType() != local::queueManagerType()) {
      return 0;
    }
    // An exact comparison: upper and lower case differ, and blanks in the name count.
    if (base->getResourceNameText(local::kNameSize) != name) return 0;
    found = dynamic_cast<CMQueueManagerCluster*>(&membership);
    // A membership of another class leaves found null, and the search goes on. The pointer is
    // returned after the walk has let go of its locks.
    return found != nullptr ? 1 : 0;
  });
  return found;
}

CMQueueManagerCluster* CMManagedCluster::findQueueManagerClusterMatching(const CMConfigItem* queueManager) {
  namespace local = cluster_items;
  if (queueManager == nullptr) return nullptr;
  CMQueueManagerCluster* found = nullptr;
  local::forEachMembership(*this, false, [&](CMConfigItem& membership) {
    // Matches the object itself, so another queue manager item of the same name is not found; the
    // overload above is the one for names.
    if (membership.getBasedOn(1) != queueManager) return 0;
    found = dynamic_cast<CMQueueManagerCluster*>(&membership);
    return found != nullptr ? 1 : 0;
  });
  return found;
}

// Splits a comma-separated list, puts the signature of each membership found into out and returns
// the names not found, again separated by commas. With "QM1,,QM2" and only QM1 a member, out
// receives QM1's signature and the result is "QM2"; an empty result means that no name was
// missing.
std::string CMManagedCluster::buildSigFromQueueManagerName(CMAttribute& out, const char* names) {
  namespace local = cluster_items;
  std::string missing;
  const std::string list = names != nullptr ? names : "";
  std::size_t at = 0;
  // The comparison admits at equal to the length, where substr still gives an empty piece. A null
  // or empty list and a trailing comma thus make one harmless turn, skipped by the empty-name test
  // below.
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    // Blanks are not trimmed: in "A, B" the second name looked up is " B".
    const std::string name = list.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (const CMQueueManagerCluster* membership = findQueueManagerClusterMatching(name.c_str())) {
      // The signature is that of the membership, not of the queue manager behind it;
      // buildNotificationList does the opposite.
      out.setValue(CMConfigItemSignature(*membership).convertToAttributeValue());
      continue;
    }
    CMTraceLine(local::kTraceUnit,
                "Unable to find queue manager " + name + " within cluster " + getNameText(local::kNameSize));
    missing += missing.empty() ? name : "," + name;
  }
  return missing;
}

// Leaves the selection to getInheritedObjects, giving it a filter with both auto-connect and full
// repository set to yes.
void CMManagedCluster::buildAutoConnectQueueManagerHandleSet(CMCollection& out) {
  namespace local = cluster_items;
  CMAttributeSet filter;
  CMAttribute* autoConnect = new CMAttribute(local::key(local::kFilterAutoConnect));
  autoConnect->setValue(local::kYes);
  filter.insert(autoConnect);
  CMAttribute* repository = new CMAttribute(local::key(local::kFilterFullRepository));
  repository->setValue(local::kYes);
  filter.insert(repository);
  // The same pair of types that isMembership tests, so that the search is for memberships.
  const CMObjectType placeholder(CMObjectType::kPlaceholderObject);
  const CMResourceType types[] = {local::queueManagerType()};
  getInheritedObjects(out, &placeholder, types, filter);
}

void CMManagedCluster::buildNotificationList(CMCollection& list) const {
  namespace local = cluster_items;
  // The walk needs a modifiable item for its locks and visits; the visit itself changes nothing in
  // the cluster.
  auto* self = const_cast<CMManagedCluster*>(this);
  local::forEachMembership(*self, true, [&](CMConfigItem& membership) {
    // Signatures of the queue managers are listed, since they are the ones to be notified.
    // Memberships without a base are left out, and the constant 0 keeps the walk going to the end.
    // Entries already in the list stay.
    if (const CMConfigItem* base = membership.getBasedOn(1)) list.push_back(new CMConfigItemSignature(*base));
    return 0;
  });
}

// ---- Managed-cluster prototype ----

CMManagedClusterModel::CMManagedClusterModel(const CMConfigHandle& handle, CMConfigItem* parent,
                                             const char* attributeText, CMConfigurationPorts* configuration)
    : CMVirtualObjectPrototype(handle, parent, attributeText, configuration) {}
CMManagedClusterModel::~CMManagedClusterModel() = default;
int CMManagedClusterModel::getResourceNameLength() const {
  // One more than the text, for the closing null character: a name of 10 characters needs a buffer
  // of 11.
  return static_cast<int>(getPrototypeResourceName(*this).size()) + 1;
}
void CMManagedClusterModel::getResourceName(char* buffer, int size) const {
  CMCopyText(buffer, size, getPrototypeResourceName(*this).c_str());
}
CMResourceType CMManagedClusterModel::getResourceType() const { return cluster_items::type(cmvz::kManagedCluster); }
CMAttributeKey CMManagedClusterModel::getModelledResourceNameAttributeKey() const {
  return cluster_item_rules::key(cluster_item_rules::kClusterName);
}
void CMManagedClusterModel::nameNewObject() { rename("NEW_CLUSTER_PROTOTYPE"); }
int CMManagedClusterModel::getApplicationId() const { return cmvz::kApplicationId; }
int CMManagedClusterModel::getNumPossibleAttributes() const {
  // Uses the prototype's own common keys; getPossibleAttibutes below must keep to the same array.
  return cluster_items::countOf(cluster_items::kClusterPrototypeKeys, &getNumClusterAttributes);
}
void CMManagedClusterModel::getPossibleAttibutes(int* keys) const {
  cluster_items::fill(keys, getApplicationId(), cluster_items::kClusterPrototypeKeys, &getNumClusterAttributes,
                      &getClusterAttributes);
}
int CMManagedClusterModel::testReturnFilter(const CMAttributeSet* filter) {
  return CMVZAttributes::testReturnFilter(*this, filter);
}
unsigned CMManagedClusterModel::okToCopyInto(const CMConfigItem& target, int, CMSubstitutionText* text) {
  return cluster_items::copyIntoSystemGroup(target, *this, text);
}

// Decides what an item becomes when copied into the prototype. Unlike the managed cluster, it
// takes no queue managers or cluster queues, and it answers with copies or prototype references,
// never with instances.
CMConfigItem::_CopyAsChildType CMManagedClusterModel::getCopyAsChildType(const CMObjectType& type,
                                                                         const CMResourceType& resourceType, int mode,
                                                                         const CMConfigItem* source) const {
  namespace local = cluster_items;
  if (type.getType() == CMObjectType::kModelGroupRef || type.getType() == CMObjectType::kModelResourceRef) {
    return kCopy;
  }
  if (type.getType() == CMObjectType::kResourceGroupModel) {
    // The framework's refusal comes first; neither the mode nor the global setting can override
    // it.
    if (!local::childrenMayBeCopied(*this, type, resourceType, mode, source)) return kCopyNotAllowed;
    CMConfigurationPorts* configuration = getConfiguration();
    // The mode is tested first, so the global setting matters only for other modes. Without a
    // configuration such a mode gives a plain copy.
    const bool reference = mode == local::kPrototypeReferenceMode ||
                           (configuration != nullptr && configuration->globals().prototypeCopyBuildsReference());
    return reference ? kCopyPrototypeReference : kCopy;
  }
  // A local queue prototype becomes a reference regardless of mode and global setting; other
  // resource prototypes are refused.
  if (type.getType() == CMObjectType::kResourceModel && resourceType == local::type(cmvz::kLocalQueue)) {
    return kCopyPrototypeReference;
  }
  return kCopyNotAllowed;
}
