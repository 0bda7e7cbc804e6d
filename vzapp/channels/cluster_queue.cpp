// The cluster queue: a local queue shared in one managed cluster, residing on chosen
// members. Residence is stored as the memberships' signatures (3262) and shown as the
// names of their queue managers (CLUSRESMGR).

#include <memory>
#include <string>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/substitution_text.h"
#include "foundation/trace_line.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "vzapp/channels/cluster_item_rules.h"
#include "vzapp/channels/cluster_generated.h"
#include "vzapp/channels/cluster_items.h"

namespace cluster_queue {

using namespace cluster_item_rules;

constexpr const char* kTraceUnit = "VORCCLSQ";
// Reported by validate when no residing queue manager can be reached from the queue's signatures,
// provided the severity is 0 and the kClusterQueueResides switch allows the check.
constexpr unsigned kResidesNowhere = 0x841A0C;
constexpr unsigned kConflictingQueue = 0x841A0D;

// Owns the collectables of a list for a scope.
struct Owned {
  CMCollection list;
  Owned() = default;
  // Copying is ruled out because two holders of the same pointers would both delete them.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    for (CMCollectable* entry : list) delete entry;
  }
};

// Whether the attribute ends up in the local queue generated from a cluster queue.
bool isGenerated(const CMAttributeKey& key) { return VZClusterGeneratedObject::shouldAttributeBeGenerated(key); }

// Compares handles by value, so two separately allocated copies of one handle count as equal. The
// cast is unchecked: the collection must hold nothing but CMConfigHandle entries. An empty
// collection gives false.
bool contains(const CMCollection& handles, const CMConfigHandle& handle) {
  for (const CMCollectable* entry : handles) {
    if (*static_cast<const CMConfigHandle*>(entry) == handle) return true;
  }
  return false;
}

std::string handleText(const CMConfigItem& item) {
  char text[CMConfigHandle::kExternCharSize] = {};
  item.getHandle().getExternChar(text, sizeof text);
  return text;
}

}  // namespace cluster_queue

CMClusterQueue::CMClusterQueue(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                               const char* attributeText, CMConfigurationPorts* configuration, int modelInherited)
    : CMVirtualObject(CMObjectType(CMObjectType::kVirtualObject), handle, parent, prototype, attributeText,
                      configuration, modelInherited) {}
CMClusterQueue::~CMClusterQueue() = default;
CMResourceType CMClusterQueue::getResourceType() const { return cluster_item_rules::clusterQueueType(); }
CMAttributeKey CMClusterQueue::getNameAttributeKey() const {
  if (getConfiguration() == nullptr) return CMAttributeKey(0);
  return cluster_item_rules::key(cluster_item_rules::kQueueName);
}
void CMClusterQueue::nameNewObject() { rename("NEW_QLOCAL"); }
int CMClusterQueue::getApplicationId() const { return cmvz::kApplicationId; }
// The 6 is the length of kKeys in getPossibleAttibutes. A framework key added there has to be
// counted here and in the returnAttributes call too, or the count and the keys handed out no
// longer agree.
int CMClusterQueue::getNumPossibleAttributes() const {
  return 6 + getNumClusterQueueAttributes();
}
void CMClusterQueue::getPossibleAttibutes(int* keys) const {
  static constexpr std::int16_t kKeys[] = {cmattr::kSymParms,         cmattr::kBasedOn,
                                           cmattr::kTimeLastModified, cmattr::kUserLastModified,
                                           cmattr::kIsInherited,      cmattr::kBasedOnVariables};
  if (keys == nullptr) return;
  returnAttributes(keys, static_cast<std::int16_t>(getApplicationId()), 6, kKeys, getNumClusterQueueAttributes(),
                   getClusterQueueAttributes());
}

int CMClusterQueue::isLeaf() const { return 1; }

CMAuthorizationRequest::_Granularity CMClusterQueue::getConfigAuthLevel() const {
  return CMAuthorizationRequest::kGranularityResource;
}

void CMClusterQueue::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = cluster_queue;
  // An attribute of another application, or one that already holds a value, is left as it is, so a
  // default cannot overwrite a setting.
  if (attribute.getAttrApplType() != getApplicationId() || attribute.getCount() > 0) return;
  const short number = attribute.getApplAttrKey();
  // Both switches follow the managed cluster unless the queue says otherwise.
  if (number == local::kClusterQueueConflicts || number == local::kClusterQueueResides) attribute.setValue(3L);
}

void CMClusterQueue::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                      int valueSize, CMReturnCode* nameId, CMReturnCode* valueId) const {
  CMVZAttributes::getCharAttribute(attribute, name, nameSize, value, valueSize, nameId, valueId, 0);
}

int CMClusterQueue::testReturnFilter(const CMAttributeSet* filter) {
  return CMVZAttributes::testReturnFilter(*this, filter);
}

void CMClusterQueue::validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) {
  cluster_item_rules::checkAttribute(*this, *this, attribute, errors);
}

int CMClusterQueue::getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const {
  namespace local = cluster_queue;
  // The names are not stored. They are worked out from the residence signatures on each request,
  // which is why this key is answered here and the others go to the base class.
  if (!(key == local::key(local::kResidingManagers))) return CMVirtualObject::getUnresolvedAttribute(attribute, key);
  attribute = CMUnresolvedAttribute(key);
  getQMGRNamesFromSignatureAttribute(*this, attribute, local::key(local::kResidenceSignatures));
  return 1;
}

void CMClusterQueue::getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms,
                                           CMAttributeKey key) const {
  namespace local = cluster_queue;
  // The base class resolves first, so that a names attribute it has already put into the set is
  // found below and filled in place. Key 0 stands for a request that is not limited to one
  // attribute, and therefore includes the names.
  CMVirtualObject::getResolvedAttributes(attributes, parms, key);
  const CMAttributeKey names = local::key(local::kResidingManagers);
  if (!(key == names) && !(key == CMAttributeKey(0))) return;
  CMAttribute* shown = attributes.findAttrKey(names);
  if (shown == nullptr) shown = attributes.insert(new CMAttribute(names));
  getQMGRNamesFromSignatureAttribute(*this, *shown, local::key(local::kResidenceSignatures));
}

// A change to the residing names is turned into a change of the residence signatures, and only the
// signatures reach the base class. Other attributes pass straight through. Codes leave in the wide
// form that the callers compare and return.
unsigned CMClusterQueue::setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) {
  namespace local = cluster_queue;
  if (!(attribute.getFullAttrKey() == local::key(local::kResidingManagers))) {
    return local::widened(CMVirtualObject::setAttribute(attribute, last, validate, text));
  }
  const std::string names = local::firstText(attribute);
  // Names are looked up among the members of the managed cluster above this queue, so without that
  // cluster nothing can be translated and nothing is stored. If this was the last attribute of a
  // series, lastAttribute still runs, so the closing step of the series is not skipped.
  auto* cluster = dynamic_cast<CMManagedCluster*>(local::clusterAbove(*this));
  if (cluster == nullptr) {
    CMTraceLine(local::kTraceUnit, "Unable to find managed cluster for queue manager " + getNameText(local::kNameSize) +
                                       "  handle " + local::handleText(*this));
    return last ? local::widened(lastAttribute(validate)) : 0;
  }
  CMAttribute residence(local::key(local::kResidenceSignatures));
  const std::string missing = cluster->buildSigFromQueueManagerName(residence, names.c_str());
  // A name that is no member would be lost without a word: the whole change is refused.
  if (!missing.empty()) {
    if (text != nullptr) {
      *text = CMSubstitutionText(2, missing.c_str(), cluster->getNameText(local::kInsertSize).c_str());
    }
    return cmrc::wide(cmrc::kItemNotFound);
  }
  return local::widened(CMVirtualObject::setAttribute(residence, last, validate, text));
}

// Follows each signature to the membership it names, and from there to the queue manager the
// membership is based on. The handles added are those of the queue managers, not of the
// memberships, and callers compare them with queue manager handles. They are new copies which the
// caller has to delete; Owned does that here.
unsigned CMClusterQueue::getHandlesOfResidingQMGRS(CMCollection& out) const {
  namespace local = cluster_queue;
  CMAttribute residence(local::key(local::kResidenceSignatures));
  // No residence at all is a normal outcome with code 0. Callers have to look at whether the
  // collection is empty, since the code does not tell.
  if (!getResolvedAttributeOrDefault(residence, residence.getAttrKey())) return 0;
  for (int i = 0; i < residence.getCount(); ++i) {
    const CMConfigItemSignature signature(residence, i);
    const CMConfigItem* membership = signature.getItem(1);
    const CMConfigItem* queueManager = membership != nullptr ? membership->getBasedOn(1) : nullptr;
    // A signature that no longer leads to a queue manager is traced and passed over, so one stale
    // entry does not hide the members after it.
    if (queueManager == nullptr) {
      CMTraceLine(local::kTraceUnit, "No residing queue manager for signature " +
                                         static_cast<const std::string&>(signature) + " of cluster queue " +
                                         getNameText(local::kNameSize));
      continue;
    }
    out.push_back(new CMConfigHandle(queueManager->getHandle()));
  }
  return 0;
}

// Tells whether two cluster queues of one name would ask for different local queues on a shared
// member. The first difference decides. The comparison walks this queue's attributes, so an
// attribute that is present here and absent in the other is no conflict, and neither is one
// present only in the other.
int CMClusterQueue::doesItConflictWith(const CMClusterQueue& other) const {
  namespace local = cluster_queue;
  // Queues based on different prototypes conflict even when their resolved attributes are equal,
  // so this test comes before the values are read.
  if (getBasedOnPrototype(1) != other.getBasedOnPrototype(1)) {
    CMTraceLine(local::kTraceUnit, "Cluster Queue BasedOn conflict detected");
    return 1;
  }
  CMAttributeSet mine;
  CMAttributeSet theirs;
  getResolvedAttributesOrDefaults(mine);
  other.getResolvedAttributesOrDefaults(theirs);
  CMAttributeSetIterator walk(mine, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    // A difference matters only in attributes that reach the generated local queue; the two queues
    // may differ freely in the rest.
    if (!local::isGenerated(attribute->getFullAttrKey())) continue;
    const CMAttribute* counterpart = theirs.findAttrKey(attribute->getFullAttrKey());
    if (counterpart == nullptr || *attribute == *counterpart) continue;
    CMTraceLine(local::kTraceUnit, "Cluster Queue attributes conflict detected.  Key = " +
                                       std::to_string(attribute->getFullAttrKey().getFullAttrKey()) +
                                       "  this value = " + local::firstText(*attribute) +
                                       "  other value = " + local::firstText(*counterpart));
    return 1;
  }
  return 0;
}

void CMClusterQueue::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                              CMDefError::_Severity severity) {
  namespace local = cluster_queue;
  // The set may already hold errors of other items. Remembering the count lets the end of the
  // method judge this queue by what was added here: with 3 errors before and 3 after,
  // validateComplete receives 1.
  const std::size_t before = errors.entries();
  CMConfigurationPorts* configuration = getConfiguration();
  CMCrossGroupHold crossGroup(configuration, kLockExclusive);
  {
    // The item is locked after the cross-group lock and released at the end of this block, before
    // validateComplete runs. The cross-group lock stays until the method returns.
    CMItemHold hold(*this, kLockShared);
    runRecoveryScope(
        local::kTraceUnit, "validate",
        [&]() -> int {
          CMAttributeSet resolved;
          const CMAttributeSet* set = attributes;
          // A null set asks for the queue's own resolved attributes, and just then are the single
          // values checked as well. The resolved set is declared outside this branch because the
          // pointer to it is used until the end of the step.
          if (set == nullptr) {
            getResolvedAttributesOrDefaults(resolved);
            set = &resolved;
            if (OKToValidateAttribute(*this, local::kValueSwitch, set)) validateAttributes(errors, set);
          }
          CMConfigItem::validate(errors, set, severity);
          local::Owned residing;
          getHandlesOfResidingQMGRS(residing.list);
          // A queue that resides nowhere shares no member with another queue, so the conflict
          // search is skipped whether or not the error is reported.
          if (residing.list.empty()) {
            if (severity == 0 && OKToValidateAttribute(*this, local::kClusterQueueResides, set)) {
              local::addError(errors, *this, local::kResidesNowhere, static_cast<CMDefError::_Severity>(0));
            }
            return 0;
          }
          if (!OKToValidateAttribute(*this, local::kClusterQueueConflicts, set) || configuration == nullptr) return 0;
          std::vector<CMConfigHandle> queues;
          const CMResourceType types[] = {local::clusterQueueType()};
          // The walk gathers handles and leaves the comparison for afterwards. Each handle is
          // looked up again below, and one that no longer leads to a cluster queue is passed over.
          struct Collect {
            std::vector<CMConfigHandle>* queues;
            static int visit(CMConfigItem* item, void* context) {
              static_cast<Collect*>(context)->queues->push_back(item->getHandle());
              return 0;
            }
          } collect{&queues};
          configuration->directory().forEach(&Collect::visit, &collect, CMObjectType(CMObjectType::kVirtualObject),
                                             types, 1, 1, kLockShared, kLockWait, 0);
          const std::string ownName = getNameText(local::kNameSize);
          for (const CMConfigHandle& handle : queues) {
            if (handle == getHandle()) continue;
            auto* other = dynamic_cast<CMClusterQueue*>(configuration->directory().find(handle));
            if (other == nullptr || other->getNameText(local::kInsertSize) != ownName) continue;
            local::Owned theirs;
            other->getHandlesOfResidingQMGRS(theirs.list);
            // Queues of the same name clash only where they meet. With residences {A, B} and {B,
            // C} they share B and their attributes are compared; with {A} and {C} they may differ
            // as they like.
            bool shared = false;
            for (const CMCollectable* entry : residing.list) {
              shared = shared || local::contains(theirs.list, *static_cast<const CMConfigHandle*>(entry));
            }
            if (!shared || !doesItConflictWith(*other)) continue;
            const CMConfigItem* cluster = local::clusterAbove(*other);
            const std::string clusterName = cluster != nullptr ? cluster->getNameText(local::kNameSize) : "";
            // The error is attached to this queue and names the cluster of the other one, or
            // carries an empty name when no cluster is found above it. The search ends here, so
            // one run reports at most one conflicting queue.
            errors.insert(new CMDefError(getHandle(), static_cast<int>(local::kConflictingQueue), 0, nullptr,
                                         CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 1,
                                         clusterName.c_str()));
            break;
          }
          return 0;
        },
        [](const CMException&) -> int { return 0; });
  }
  validateComplete(errors.entries() == before ? 1 : 0);
}

unsigned CMClusterQueue::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                              CMCollection* refused, CMAuthorizationRequest::_Granularity granularity,
                                              int auditDenial, CMSubstitutionText* text) {
  namespace local = cluster_queue;
  // Access needs the consent of both the queue and its managed cluster. The queue's own answer
  // comes first, and a refusal there is returned without asking the cluster.
  const unsigned code =
      local::widened(CMVirtualObject::isAuthorizedToAccess(access, recurse, refused, granularity, auditDenial, text));
  if (code != 0) return code;
  CMConfigItem* cluster = getParent();
  const CMResourceType type = local::clusterType();
  if (cluster != nullptr) {
    cluster = cluster->findAncestorMatching(CMObjectType(CMObjectType::kVirtualObject), &type, 1);
  }
  // With no managed cluster above, the queue's own consent is enough.
  if (cluster == nullptr) return 0;
  return local::widened(cluster->isAuthorizedToAccess(access, recurse, refused, granularity, auditDenial, text));
}

// A cluster queue may be copied only to a place where the search from the target finds a managed
// cluster. Otherwise the message gets two inserts, the target's name and then this queue's, and a
// nonzero code refuses the copy.
unsigned CMClusterQueue::okToCopyInto(const CMConfigItem& target, int, CMSubstitutionText* text) {
  namespace local = cluster_queue;
  const CMResourceType type = local::clusterType();
  if (target.findAncestorMatching(CMObjectType(CMObjectType::kVirtualObject), &type, 1) != nullptr) return 0;
  if (text != nullptr) {
    *text = CMSubstitutionText(2, target.getNameText(local::kInsertSize).c_str(),
                               getNameText(local::kInsertSize).c_str());
  }
  return 0x42177A;
}
