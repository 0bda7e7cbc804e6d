// A queue manager's membership in a managed cluster: a placeholder below the cluster
// whose base object is the queue manager. Its own attributes give the member's role:
// full repository, auto-connect, and the members a partial repository connects to
// (stored as their memberships' signatures, 3276, shown as names, CLUSCNQMGR).

#include <memory>
#include <optional>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/substitution_text.h"
#include "foundation/trace_line.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "vzapp/channels/cluster_item_rules.h"
#include "vzapp/channels/cluster_items.h"

namespace cluster_membership {

using namespace cluster_item_rules;

constexpr const char* kTraceUnit = "VORCCLQM";
// The default of the two attributes that validate passes to OKToValidateAttribute to decide
// whether a group of checks runs.
constexpr long kInherit = 3;
constexpr unsigned kNoMemberToConnectTo = 0x841A0B;
constexpr unsigned kNoQueueManager = 0x841A0E;
constexpr unsigned kLevelWithoutClusters = 0x841A0F;

// The handle in its external text form, for trace lines. The buffer starts zeroed, so the text is
// terminated even where nothing is written to it.
std::string handleText(const CMConfigItem& item) {
  char text[CMConfigHandle::kExternCharSize] = {};
  item.getHandle().getExternChar(text, sizeof text);
  return text;
}

// The value of the set's attribute when it is there with a value; null otherwise.
const CMAttribute* given(const CMAttributeSet& set, short number) {
  const CMAttribute* attribute = set.findAttrKey(key(number));
  // An attribute that is present but null or without values counts as absent, so callers need a
  // single null test. The pointer refers into the set and must not outlive it.
  return attribute != nullptr && !attribute->isNull() && attribute->getCount() > 0 ? attribute : nullptr;
}

}  // namespace cluster_membership

CMQueueManagerCluster::CMQueueManagerCluster(const CMConfigHandle& handle, CMConfigItem* parent,
                                             const char* attributeText, CMConfigurationPorts* configuration)
    : CMPlaceholderObject(handle, parent, attributeText, configuration) {}
CMQueueManagerCluster::~CMQueueManagerCluster() = default;
// A membership reports the same resource type as the queue manager it stands for, so the resource
// type alone does not tell the two apart. This is why validate also tests the object type of the
// base.
CMResourceType CMQueueManagerCluster::getResourceType() const { return cluster_item_rules::queueManagerType(); }
int CMQueueManagerCluster::getApplicationId() const { return cmvz::kApplicationId; }
// The 6 is the length of kKeys in getPossibleAttibutes, and is passed there again as a literal. A
// key added to that array needs both numbers raised, or the reported count and the keys written
// will differ.
int CMQueueManagerCluster::getNumPossibleAttributes() const { return 6 + getNumClusterQmgrAttributes(); }
void CMQueueManagerCluster::getPossibleAttibutes(int* keys) const {
  static constexpr std::int16_t kKeys[] = {cmattr::kTimeLastModified,  cmattr::kUserLastModified,
                                           cmattr::kTimeActualUpdated, cmattr::kUserActualUpdated,
                                           cmattr::kHostName,          cmattr::kBaseName};
  if (keys == nullptr) return;
  returnAttributes(keys, static_cast<std::int16_t>(getApplicationId()), 6, kKeys, getNumClusterQmgrAttributes(),
                   getClusterQmgrAttributes());
}

CMConfigItem::_CopyAsChildType CMQueueManagerCluster::getCopyAsChildType(const CMObjectType&, const CMResourceType&,
                                                                         int, const CMConfigItem*) const {
  return kCopyNotAllowed;
}

void CMQueueManagerCluster::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = cluster_membership;
  // Attributes of another application type keep whatever values they came with.
  if (attribute.getAttrApplType() != getApplicationId()) return;
  switch (attribute.getApplAttrKey()) {
    case local::kMemberConnects:
    case local::kValueSwitch:
      attribute.clearValues();
      attribute.setValue(local::kInherit);
      return;
    case local::kAutoConnect:
    case local::kFullRepository:
      attribute.clearValues();
      // A new member is therefore neither a repository nor an auto-connect target, and validate
      // will look for a member it can connect to.
      attribute.setValue(local::kNo);
      return;
    case local::kConnectsTo:
      attribute.clearValues();
      attribute.setValue("");
      return;
    default:
      return;
  }
}

void CMQueueManagerCluster::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                             int valueSize, CMReturnCode* nameId, CMReturnCode* valueId) const {
  CMVZAttributes::getCharAttribute(attribute, name, nameSize, value, valueSize, nameId, valueId, 0);
}

int CMQueueManagerCluster::testReturnFilter(const CMAttributeSet* filter) {
  return CMVZAttributes::testReturnFilter(*this, filter);
}

void CMQueueManagerCluster::validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) {
  cluster_item_rules::checkAttribute(*this, *this, attribute, errors);
}

int CMQueueManagerCluster::getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const {
  namespace local = cluster_membership;
  if (key == local::key(local::kQueueManagerName) || key == CMAttributeKey(cmattr::kHostName)) {
    const CMConfigItem* base = getBasedOn(1);
    // Both values belong to the base queue manager, so a membership without one, or a base that
    // lacks the value, answers 0 and leaves the caller's attribute untouched.
    if (base == nullptr) return 0;
    CMAttribute value(key);
    if (!base->getResolvedAttribute(value, key)) return 0;
    attribute = CMUnresolvedAttribute(value);
    return 1;
  }
  if (key == local::key(local::kConnectsTo)) {
    attribute = CMUnresolvedAttribute(key);
    // The names are worked out from the stored signatures at each read, and the result is 1
    // whatever the helper finds.
    getQMGRNamesFromSignatureAttribute(*this, attribute, local::key(local::kConnectionSignatures));
    return 1;
  }
  return CMPlaceholderObject::getUnresolvedAttribute(attribute, key);
}

void CMQueueManagerCluster::getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms,
                                                  CMAttributeKey key) const {
  namespace local = cluster_membership;
  CMPlaceholderObject::getResolvedAttributes(attributes, parms, key);
  const CMAttributeKey names = local::key(local::kConnectsTo);
  // The names are filled in when they are asked for by key or when key 0 is passed; a request for
  // another key keeps the base class's result.
  if (!(key == names) && !(key == CMAttributeKey(0))) return;
  CMAttribute* shown = attributes.findAttrKey(names);
  // The helper writes through this pointer, so it must be the attribute held in the set, not a
  // separate copy.
  if (shown == nullptr) shown = attributes.insert(new CMAttribute(names));
  getQMGRNamesFromSignatureAttribute(*this, *shown, local::key(local::kConnectionSignatures));
}

unsigned CMQueueManagerCluster::setAttribute(const CMAttribute& attribute, int last, int validate,
                                             CMSubstitutionText* text) {
  namespace local = cluster_membership;
  const CMAttributeKey key = attribute.getFullAttrKey();
  if (key == local::key(local::kConnectsTo)) {
    auto* cluster = dynamic_cast<CMManagedCluster*>(local::clusterAbove(*this));
    if (cluster == nullptr) {
      CMTraceLine(local::kTraceUnit, "Unable to find managed cluster for queue manager " +
                                         getNameText(local::kNameSize) + "  handle " + local::handleText(*this));
      // The base setAttribute, which would receive `last`, is not called on this path, so the
      // final attribute of a change has to run lastAttribute here.
      return last ? local::widened(lastAttribute(validate)) : 0;
    }
    CMAttribute connections(local::key(local::kConnectionSignatures));
    // With QM1 a member and QM9 not, "QM1,QM9" puts QM1's signature in `connections` and returns
    // "QM9". The change is then refused, and the partly filled `connections` is dropped because it
    // is only a local.
    const std::string missing = cluster->buildSigFromQueueManagerName(connections, local::firstText(attribute).c_str());
    // A name that is no member would be lost without a word: the whole change is refused.
    if (!missing.empty()) {
      if (text != nullptr) {
        *text = CMSubstitutionText(2, missing.c_str(), cluster->getNameText(local::kInsertSize).c_str());
      }
      return cmrc::wide(cmrc::kItemNotFound);
    }
    // What is stored is the signature attribute, not the names passed in. The base class is called
    // by name, so this override is not entered again.
    return local::widened(CMPlaceholderObject::setAttribute(connections, last, validate, text));
  }
  if (key == CMAttributeKey(cmattr::kBaseName)) {
    const std::string name = local::firstText(attribute);
    CMConfigurationPorts* configuration = getConfiguration();
    // Without a configuration the target stays null and is refused exactly like an unknown name.
    CMConfigItem* target =
        configuration != nullptr ? configuration->agents().systems.findManagedSystem(name.c_str(), getApplicationId()) : nullptr;
    if (target == nullptr) {
      if (text != nullptr) *text = CMSubstitutionText(1, name.c_str());
      return cmrc::wide(cmrc::kItemNotFound);
    }
    // Moving a membership changes both queue managers' clusters: the caller must be
    // allowed to modify each.
    for (CMConfigItem* changed : {getBasedOn(1), target}) {
      // A membership may have no base queue manager yet; then only the target is checked. Both
      // checks come before setBasedOn, so a refusal leaves the membership where it was.
      if (changed == nullptr) continue;
      const unsigned refused = local::widened(changed->isAuthorizedToAccess(
          CMAuthorizationRequest::kAccessModify, 0, nullptr, CMAuthorizationRequest::kGranularityItem, 1, text));
      if (refused != 0) return refused;
    }
    const unsigned moved = local::widened(setBasedOn(target));
    // setBasedOn is not told about `last`, so lastAttribute is run separately, and only after a
    // successful move. When more attributes follow, the 0 from the move is returned as it is.
    if (moved != 0 || !last) return moved;
    return local::widened(lastAttribute(validate));
  }
  return local::widened(CMPlaceholderObject::setAttribute(attribute, last, validate, text));
}

void CMQueueManagerCluster::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                                     CMDefError::_Severity severity) {
  namespace local = cluster_membership;
  // The caller's error set may already hold entries from other items. Only growth during this call
  // counts against this membership.
  const std::size_t before = errors.entries();
  // The checks read the cluster, its other memberships and the base queue manager, which this
  // item's own lock does not cover. This hold lasts to the end of the method, while the item's
  // shared hold ends with the inner block, before validateComplete.
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  {
    CMItemHold hold(*this, kLockShared);
    runRecoveryScope(
        local::kTraceUnit, "CMQueueManagerCluster::validate",
        [&]() -> int {
          // Declared outside the branch because `set` may point to it for the rest of the checks.
          CMAttributeSet resolved;
          const CMAttributeSet* set = attributes;
          // A null set means the item's own resolved values or defaults are checked, and only then
          // are the single attribute values validated. A set given by the caller goes straight to
          // the checks that follow.
          if (set == nullptr) {
            getResolvedAttributesOrDefaults(resolved);
            set = &resolved;
            if (OKToValidateAttribute(*this, local::kValueSwitch, set)) validateAttributes(errors, set);
          }
          CMConfigItem::validate(errors, set, severity);
          if (OKToValidateAttribute(*this, local::kMemberConnects, set)) {
            const CMAttribute* repository = local::given(*set, local::kFullRepository);
            const CMAttribute* connects = local::given(*set, local::kConnectsTo);
            // A full repository passes at once, and so does a member that names its connections.
            // Otherwise the cluster is searched for another member that is an auto-connect full
            // repository.
            bool passes = (repository != nullptr && local::firstNumber(*repository, local::kNo) != local::kNo) ||
                          (connects != nullptr && !local::firstText(*connects).empty());
            if (!passes) {
              if (auto* cluster = dynamic_cast<CMManagedCluster*>(local::clusterAbove(*this))) {
                CMCollection autoConnect;
                cluster->buildAutoConnectQueueManagerHandleSet(autoConnect);
                for (CMCollectable* entry : autoConnect) {
                  // The membership's own handle does not count, as it cannot connect to itself: a
                  // list of just this handle fails, this handle plus another passes. The loop runs
                  // to the end even after a match because every handle is owned here and must be
                  // deleted.
                  passes = passes || !(*static_cast<CMConfigHandle*>(entry) == getHandle());
                  delete entry;
                }
              }
            }
            if (!passes) local::addError(errors, *this, local::kNoMemberToConnectTo, CMDefError::kSeverityDefault);
          }
          if (OKToValidateAttribute(*this, local::kValueSwitch, set)) {
            const CMConfigItem* base = getBasedOn(1);
            if (base == nullptr) {
              local::addError(errors, *this, local::kNoQueueManager, CMDefError::kSeverityDefault);
            } else if (base->getType().getType() == CMObjectType::kManagedSystem &&
                       base->getResourceType() == local::queueManagerType()) {
              // The fallback -1 marks an unknown level, which is not reported. A known level of 0
              // has no cluster bit and is.
              const long level = local::resolvedNumber(*base, local::kLevel, -1);
              if (level >= 0 && (level & local::kClusterBit) == 0) {
                local::addError(errors, *this, local::kLevelWithoutClusters, CMDefError::kSeverityDefault);
              }
            }
          }
          return 0;
        },
        [](const CMException&) -> int { return 0; });
  }
  // With 4 entries before and 4 after, the argument is 1; with 5 after, it is 0.
  validateComplete(errors.entries() == before ? 1 : 0);
}
