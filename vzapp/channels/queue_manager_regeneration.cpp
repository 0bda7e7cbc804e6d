// The items a queue manager's cluster memberships call for: its receiver in each
// cluster, senders to the members it connects to, local queues for the cluster queues
// that reside on it, namelists for objects serving several clusters, the resource groups
// holding them, and its repository settings. A run builds the required objects and the
// objects of the items earlier runs made, matches them, and creates, updates or deletes
// items to match. The queue manager remembers the clusters and their versions at the last
// successful run, so a changed, joined, left or vanished cluster calls for a new run.

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "foundation/trace_line.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/store_port.h"
#include "objectmodel/sym_parm.h"
#include "objectmodel/virtual_object.h"
#include "vzapp/channels/cluster_generated.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_regeneration {

constexpr const char* kTraceUnit = "VORCQREG";
// The short numbers from here on are completed by key(), which adds the application id. The
// constants whose names end in Key are whole keys already and go to CMAttributeKey as they are,
// for example 4096 + 3501 = 7597 for the channel name. Using one form in place of the other would
// address a different attribute.
constexpr short kNamelistPrototypeName = 3289;  // CLUSNMPNM
constexpr short kNamelistName = 3290;           // CLUSNMLNM
constexpr short kReceiverPrototypeName = 3291;  // CLUSRVPNM
constexpr short kReceiverName = 3292;           // CLUSRCVNM
constexpr short kGroupName = 3293;              // CLUSRGNM
constexpr short kTransport = 3294;              // CLUSDFPROT
constexpr short kOwnConnectionName = 3829;      // MYCONNAME
constexpr short kOwnPort = 3828;                // MYCOMPORT
constexpr short kFullRepository = 3279;         // CLUSMGREP
constexpr short kConnections = 3276;
constexpr short kClusterName = 2029;            // CLUSTER
constexpr short kHadClusters = 3810;            // QMGRHMCO
constexpr int kGroupNameKey = 4;            // RGNAME, the framework's
constexpr int kChannelKey = 4096 + 3501;        // CHANNEL
constexpr int kTransportKey = 4096 + 1501;      // TRPTYPE
constexpr int kChannelTypeKey = 4096 + 1511;    // CHLTYPE
constexpr int kConnectionNameKey = 4096 + 3506;  // CONNAME
constexpr int kNamelistNameKey = 4096 + 4095;   // NAMELIST
constexpr int kNamesKey = 4096 + 4093;          // NAMES
constexpr long kTcp = 2;
constexpr long kClusterReceiverKind = 8;
constexpr unsigned kMergeConflict = 0x841836;
constexpr unsigned kQueueConflict = 0x841819;
constexpr unsigned kBackgroundError = 6619;
constexpr const char* kRunName = "CMQueueManager::regenerateClusterObjects";

CMAttributeKey key(short number) { return CMAttributeKey(number, cmvz::kApplicationId); }
// Zero and codes of 0x10000 or more stay as they are: 0x841836 passes unchanged, while a short
// code such as 6619 is converted to the wide form.
unsigned widened(unsigned code) { return code != 0 && code < 0x10000 ? cmrc::wide(code) : code; }

// The result of a run that threw: the exception as the recovery frame holds it, or as
// thrown when there was no frame to hold it. Never 0, so the run's unit is backed out.
unsigned failureCode(const CMException& held, const CMException& thrown) {
  unsigned code = static_cast<const CMReturnCode&>(held);
  if (code == 0) code = static_cast<const CMReturnCode&>(thrown);
  return code != 0 ? code : cmrc::wide(cmrc::kProgramException);
}

// An item's attributes resolved, defaults where none is set.
struct Resolved {
  // The attributes are resolved once, in the constructor. Changes made to the item afterwards do
  // not show, so an object of this kind should be kept no longer than one step.
  CMAttributeSet set;
  explicit Resolved(const CMConfigItem& item) { item.getResolvedAttributesOrDefaults(set); }
  std::string text(short number) const { return set.getAttributeValue(key(number)); }
  long number(short attribute) const { return set.getNumericAttributeValue(key(attribute)); }
  const CMAttribute* find(int whole) const { return set.findAttrKey(CMAttributeKey(whole)); }
};

void addParm(CMSymParmSet& parms, const char* name, const std::string& value) {
  auto* parm = new CMSymParm(name, value.c_str(), CMSymParm::kPlain, 0, nullptr);
  // A result of 0 means the set did not take the parameter, so it still belongs to this function
  // and has to be freed here.
  if (parms.insertUniqueParm(parm) == 0) delete parm;
}

// The cluster's own symbolic parameters, when it has any.
void mergeOwnParms(CMSymParmSet& parms, const Resolved& cluster) {
  if (const CMAttribute* own = cluster.find(cmattr::kSymParms)) {
    CMSymParmSet theirs;
    theirs = *own;
    parms.merge(theirs);
  }
}

// The attribute's first value with the symbols substituted.
std::string resolvedName(const CMAttribute& pattern, const CMSymParmSet& parms) {
  // The resolved copy belongs to this function. A pattern that resolves to nothing, or to no
  // value, gives an empty name.
  std::unique_ptr<CMAttribute> resolved(pattern.resolveSymbols(&parms));
  std::string name;
  if (resolved != nullptr && resolved->getCount() > 0) resolved->getValue(name, 0);
  return name;
}

CMAttribute textAttribute(int whole, const std::string& value) {
  CMAttribute made{CMAttributeKey(whole)};
  made.setValue(value);
  return made;
}

CMAttribute numberAttribute(int whole, long value) {
  CMAttribute made{CMAttributeKey(whole)};
  made.setValue(value);
  return made;
}

bool isManagedCluster(const CMConfigItem& item) {
  return item.getType().getType() == CMObjectType::kVirtualObject &&
         item.getResourceType() == CMResourceType(cmvz::kApplicationId, cmvz::kManagedCluster);
}

// Whether every cluster the signatures name that still exists lists the queue manager's
// membership. A membership being made names its cluster to the queue manager before the
// cluster lists it (an import makes it so): a run then could not tell which of the
// objects generated earlier still belong, and would delete them.
bool membershipsSettled(CMQueueManager& qm, CMConfigurationPorts* configuration, const CMCollection& signatures) {
  // A cluster that cannot be found does not hold up the run, and neither does an empty list. Only
  // an existing managed cluster that does not yet list this queue manager makes the answer false.
  for (const CMCollectable* entry : signatures) {
    const auto* signature = static_cast<const CMConfigItemSignature*>(entry);
    auto* cluster = configuration != nullptr
                        ? dynamic_cast<CMManagedCluster*>(configuration->directory().find(*signature))
                        : nullptr;
    if (cluster != nullptr && isManagedCluster(*cluster) && cluster->findQueueManagerClusterMatching(&qm) == nullptr)
      return false;
  }
  return true;
}

std::string handleText(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize] = {};
  handle.getExternChar(text, sizeof text);
  return text;
}

// Deletes its entries at the end of the scope. The lists hold plain pointers, so an object that
// moves to another owner has to be taken out of this list, or it would be deleted twice.
struct OwnedList {
  CMCollection list;
  OwnedList() = default;
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  ~OwnedList() {
    for (CMCollectable* entry : list) delete entry;
  }
};

bool holdsHandle(const CMCollection& handles, const CMConfigHandle& handle) {
  for (const CMCollectable* entry : handles) {
    if (*static_cast<const CMConfigHandle*>(entry) == handle) return true;
  }
  return false;
}

// Reports a conflict without stopping the run. The posted error carries the general code 6619, and
// the specific one, such as kQueueConflict, travels in the details. Without an item or its
// configuration nothing is posted.
void postError(CMConfigItem* item, unsigned code) {
  CMConfigurationPorts* configuration = item != nullptr ? item->getConfiguration() : nullptr;
  if (configuration == nullptr) return;
  CMBackgroundError::Details details;
  details.operation = CMBackgroundError::kUnknown;
  details.applicationId = cmvz::kApplicationId;
  details.applicationOperation = static_cast<int>(code);
  configuration->background().postBackgroundError(
      CMBackgroundError(static_cast<CMReturnCode::_ReturnCode>(kBackgroundError), item, details), 0);
}

}  // namespace queue_manager_regeneration

// ---- The test and the run ----

int CMQueueManager::isClusterRegenerationRequired() const {
  namespace local = queue_manager_regeneration;
  CMItemHold hold(*this, kLockShared);
  local::OwnedList signatures;
  getDependentClusters(signatures.list);
  CMConfigurationPorts* configuration = getConfiguration();
  std::vector<DependentCluster> records;
  {
    // The records are copied under the mutex, so that the directory searches below run without
    // holding it.
    std::lock_guard<std::mutex> guard(regenerationMutex_);
    records = dependentClusters_;
  }
  // This catches a joined or left cluster, and also a failed run, which empties the records: two
  // signatures against no records call for a run again. After the last cluster is left, no
  // signature against one record does the same.
  if (signatures.list.size() != records.size()) {
    CMTraceLine(local::kTraceUnit, "Cluster regeneration required because entry number mismatch");
    return 1;
  }
  for (const CMCollectable* entry : signatures.list) {
    const auto* signature = static_cast<const CMConfigItemSignature*>(entry);
    CMConfigItem* cluster = configuration != nullptr ? configuration->directory().find(*signature) : nullptr;
    if (cluster == nullptr) {
      CMTraceLine(local::kTraceUnit, "Cluster regeneration required because unable to find cluster from signature");
      return 1;
    }
    const DependentCluster* recorded = nullptr;
    for (const DependentCluster& record : records) {
      if (record.handle == cluster->getHandle()) recorded = &record;
    }
    // Equal numbers do not prove equal clusters. If one cluster was left and another joined since
    // the last run, the newcomer has no record and is noticed here.
    if (recorded == nullptr) {
      CMTraceLine(local::kTraceUnit, "Cluster regeneration required because dependent cluster not found");
      return 1;
    }
    if (!cluster->getVersion().isOK(recorded->version, VersionNumber::kBoth)) {
      CMTraceLine(local::kTraceUnit, "Cluster regeneration required because version number mismatch");
      return 1;
    }
  }
  return 0;
}

unsigned CMQueueManager::regenerateClusterObjects() { return regenerateClusterObjects(kLockWait); }

// Makes one run as a single unit of work: collect the existing objects, build the required ones,
// match them, and record the cluster versions. The records are emptied before the matching and
// filled only after it succeeds, so that a run which breaks off remains called for.
unsigned CMQueueManager::regenerateClusterObjects(_WaitRequestType wait) {
  namespace local = queue_manager_regeneration;
  CMConfigurationPorts* configuration = getConfiguration();
  // The cross-group lock alone serialises the runs. The queue manager's own lock is not
  // held across the run: a membership is locked before its queue manager elsewhere, and
  // the run reads the memberships.
  CMCrossGroupHold crossGroup(configuration, kLockExclusive, wait);
  // A lock that is not granted counts as no error. Nothing has been touched yet, so the records
  // still tell whether a run is due.
  if (crossGroup.result() != kLockGranted) return 0;
  {
    // The flag stops a run from starting inside itself. Collecting the existing objects calls
    // getChildren, which asks whether a run is required; as the records have just been emptied,
    // the answer can be yes, and the inner call has to return from here without doing anything.
    std::lock_guard<std::mutex> guard(regenerationMutex_);
    if (regenerating_) return 0;
    regenerating_ = true;
  }
  local::OwnedList existing;
  local::OwnedList required;
  local::OwnedList signatures;
  unsigned result = 0;
  {
    CMWorkUnitScope work(configuration);
    {
      CMRecoveryFrame frame(local::kTraceUnit, local::kRunName);
      try {
        getDependentClusters(signatures.list);
        // The mark is read before it is rewritten below. It grants one more run to a queue manager
        // that has left its last cluster: the signature list is empty then, but the objects
        // generated earlier still have to be removed.
        const bool hadClusters = local::Resolved(*this).number(local::kHadClusters) == 1;
        if (!local::membershipsSettled(*this, configuration, signatures.list)) {
          // Left for the next run: the records stay empty, so the run is still required.
          CMTraceLine(local::kTraceUnit, "Cluster regeneration waits for a membership its cluster does not list yet");
          std::lock_guard<std::mutex> guard(regenerationMutex_);
          dependentClusters_.clear();
        } else if (!signatures.list.empty() || hadClusters) {
          {
            std::lock_guard<std::mutex> guard(regenerationMutex_);
            dependentClusters_.clear();
          }
          getExistingClusterGeneratedObjects(existing.list);
          getRequiredClusterGeneratedObjects(required.list, signatures.list);
          result = defineClusterGeneratedObjects(existing.list, required.list);
          if (result == 0) {
            // The version is recorded for the clusters that can be found. One that has vanished
            // gets no record, so the numbers differ at the next test and a further run is called
            // for.
            std::vector<DependentCluster> records;
            for (const CMCollectable* entry : signatures.list) {
              const auto* signature = static_cast<const CMConfigItemSignature*>(entry);
              if (CMConfigItem* cluster = configuration->directory().find(*signature)) {
                records.push_back({cluster->getHandle(), cluster->getVersion()});
              }
            }
            std::lock_guard<std::mutex> guard(regenerationMutex_);
            dependentClusters_ = std::move(records);
          }
        }
        // The mark is written inside the same unit of work, so it is backed out together with the
        // items if the run fails. It is set from the current signatures even when the run had to
        // wait or had nothing to do.
        const unsigned marked = setAttribute(
            local::numberAttribute(local::key(local::kHadClusters).getFullAttrKey(), signatures.list.empty() ? 0 : 1),
            1, 0, nullptr);
        // An earlier failure keeps its code; a failure to write the mark is reported only if the
        // rest went well.
        if (result == 0) result = local::widened(marked);
      } catch (const CMException& failure) {
        // Logged once through the frame; one that is not recoverable stops the manager.
        result = local::failureCode(
            CMConfigEnvironment::catchInScope(failure, local::kTraceUnit, local::kRunName), failure);
      } catch (const std::bad_alloc&) {
        result = local::failureCode(CMConfigEnvironment::catchAllocationFailure(local::kTraceUnit, local::kRunName),
                                    CMException(CMReturnCode::kKitOutOfStorage, 1));
      }
    }
    // A commit that fails leaves the records empty as a failed run does.
    if (work.end(result == 0 ? 1 : 0) == 0 && result == 0) result = cmrc::wide(cmrc::kNotStored);
  }
  deleteGenerated(existing.list);
  deleteGenerated(required.list);
  // The records and the flag change under one lock. No other thread can see the flag lowered while
  // records from a run that failed to commit are still in place.
  std::lock_guard<std::mutex> guard(regenerationMutex_);
  if (result != 0) dependentClusters_.clear();
  regenerating_ = false;
  return result;
}

CMConfigItemSet* CMQueueManager::getChildren(int expand, const CMConfigItemSignature* signature) {
  // The base class supplies the children first, and without a set no run is tried. The result of
  // the run is dropped on purpose, since a failed generation must not keep a reader from the
  // children.
  CMConfigItemSet* children = CMManagedSystem::getChildren(expand, signature);
  // A reader of the children may hold locks the run's holder waits for: with the
  // cross-group lock busy the run is left to a later reader.
  if (children != nullptr && isClusterRegenerationRequired() == 1) (void)regenerateClusterObjects(kLockNoWait);
  return children;
}

unsigned CMQueueManager::virtualObjectChanged(const CMVirtualObject*) {
  if (isClusterRegenerationRequired() != 1) return 0;
  // On the notification thread, which must not wait for the cross-group lock while a
  // client thread holding a membership waits for it: a busy lock leaves the run to the
  // next reader of the children, as the records still call for it.
  return queue_manager_regeneration::widened(regenerateClusterObjects(kLockNoWait));
}

// Replaces the signature of one cluster in the stored list. With signatures for A and B, a call
// for A with C as the other object leaves B and C; with no other object, A's entry is removed and
// a fresh signature of A is added at the end. An object not yet in the list is simply added.
void CMQueueManager::notifyVirtualObjectChanged(CMVirtualObject* object, CMVirtualObject* other) {
  namespace local = queue_manager_regeneration;
  // The attributes stay locked from reading the list to writing it back, so that a change made in
  // between by another thread cannot be lost.
  CMAttributeSetHold hold(attributes_, kLockExclusive);
  local::OwnedList signatures;
  getDependentClusters(signatures.list);
  CMConfigurationPorts* configuration = getConfiguration();
  for (auto it = signatures.list.begin(); it != signatures.list.end(); ++it) {
    const auto* signature = static_cast<const CMConfigItemSignature*>(*it);
    if (configuration == nullptr || configuration->directory().find(*signature) != object) continue;
    CMTraceLine(local::kTraceUnit, "Cluster signature set " + static_cast<const std::string&>(*signature) +
                                       " removed from queue manager with handle " + local::handleText(getHandle()));
    // The entry is freed before its slot is erased, because the list holds only the pointer.
    // Erasing ends the usefulness of the iterator, so the loop is left at once.
    delete *it;
    signatures.list.erase(it);
    break;
  }
  CMVirtualObject* now = other != nullptr ? other : object;
  if (now != nullptr) {
    auto* added = new CMConfigItemSignature(*now);
    signatures.list.push_back(added);
    CMTraceLine(local::kTraceUnit, "Cluster signature " + static_cast<const std::string&>(*added) +
                                       " added to queue manager with handle " + local::handleText(getHandle()));
  }
  (void)setDependentClusters(signatures.list);
}

// When the queue manager moves, its memberships are pointed at the item that takes its place, or
// at this queue manager when no target is given. A cluster that is gone, or that does not list
// this queue manager, is passed over. The result is 0 in any case.
unsigned CMQueueManager::notifyMoved(CMConfigItem* target) const {
  namespace local = queue_manager_regeneration;
  local::OwnedList signatures;
  getDependentClusters(signatures.list);
  CMConfigurationPorts* configuration = getConfiguration();
  CMConfigItem* base = target != nullptr ? target : const_cast<CMQueueManager*>(this);
  for (const CMCollectable* entry : signatures.list) {
    const auto* signature = static_cast<const CMConfigItemSignature*>(entry);
    auto* cluster = configuration != nullptr
                        ? dynamic_cast<CMManagedCluster*>(configuration->directory().find(*signature))
                        : nullptr;
    if (cluster == nullptr || !local::isManagedCluster(*cluster)) continue;
    CMQueueManagerCluster* membership = cluster->findQueueManagerClusterMatching(this);
    if (membership == nullptr) continue;
    (void)membership->setBaseObject(base);
    CMTraceLine(local::kTraceUnit, "Cluster queue manager with handle " +
                                       local::handleText(membership->getHandle()) +
                                       " is now based on queue manager with handle " +
                                       local::handleText(base->getHandle()));
  }
  (void)CMManagedSystem::notifyMoved(target);
  return 0;
}

// ---- One generation run ----

int CMQueueManager::AddClusterDefinedObjectToSet(CMConfigItem* item, void* list) {
  namespace local = queue_manager_regeneration;
  // An item that was not generated ends the descent, so its children are not looked at. The
  // children of a generated item are visited even when the item itself gets no object below, since
  // the types without a matching class are only traced.
  if (item == nullptr || item->isProductDefinedObject() == 0) return 0;
  auto& objects = *static_cast<CMCollection*>(list);
  VZClusterGeneratedObject* made = nullptr;
  const int type = item->getType().getType();
  const CMResourceType resourceType = item->getResourceType();
  if (type == CMObjectType::kResourceGroup) {
    made = new VZClusterGeneratedResourceGroup(*item);
  } else if (type == CMObjectType::kResource && resourceType.getApplId() == cmvz::kApplicationId) {
    switch (resourceType.getResourceType()) {
      case cmvz::kNamelist:
        made = new VZClusterGeneratedNamelist(*item);
        break;
      case cmvz::kLocalQueue:
        made = new VZClusterAssociatedLocalQueue(*item);
        break;
      case cmvz::kClusterSenderChannel:
        made = new VZClusterAssociatedSender(*item);
        break;
      case cmvz::kClusterReceiverChannel:
        made = new VZClusterAssociatedReceiver(*item);
        break;
      default:
        break;
    }
  }
  if (made != nullptr) objects.push_back(made);
  CMTraceLine(local::kTraceUnit, "Object name " + item->getNameText(256) + "  type=" + std::to_string(type) +
                                     "  resource type=" + std::to_string(resourceType.getType()) +
                                     "  is a cluster-defined object");
  // The recursion is what finds the channels, queues and namelists inside generated resource
  // groups. Each call adds to the same list, and the objects put there belong to the caller.
  if (item->getChildren(1, nullptr) != nullptr) {
    for (CMConfigItem* child : item->childItems()) (void)AddClusterDefinedObjectToSet(child, list);
  }
  return 0;
}

void CMQueueManager::getExistingClusterGeneratedObjects(CMCollection& existing) {
  // The queue manager itself is listed first, whatever its children are. Its repository settings
  // can then be matched with a required object, or cleared when no cluster asks for them any more.
  existing.push_back(new VZClusterAssociatedQueueManager(*this));
  if (getChildren(1, nullptr) == nullptr) return;
  for (CMConfigItem* child : childItems()) (void)AddClusterDefinedObjectToSet(child, &existing);
}

// Builds the group object for one cluster, or the queue manager's own group when the cluster is
// null. A cluster without a name pattern borrows the queue manager's. If that pattern does not use
// the cluster's name, several clusters arrive at the same group name, and the caller then keeps
// one group for them.
VZClusterGeneratedResourceGroup* CMQueueManager::generateClusterResourceGroup(CMConfigItem* cluster) {
  namespace local = queue_manager_regeneration;
  CMSymParmSet parms;
  local::addParm(parms, "QMGR", getResourceNameText(200));
  std::string pattern;
  if (cluster != nullptr) {
    const local::Resolved settings(*cluster);
    pattern = settings.text(local::kGroupName);
    local::addParm(parms, "CLUSTER", cluster->getNameText(200));
    local::mergeOwnParms(parms, settings);
  }
  if (pattern.empty()) pattern = local::Resolved(*this).text(local::kGroupName);
  CMAttributeSet attributes;
  // The object carries the pattern and its parameters as attributes, while the resolved name is
  // passed separately and serves to match the object with others.
  attributes.insert(new CMAttribute(parms));
  const CMAttribute groupName = local::textAttribute(local::kGroupNameKey, pattern);
  attributes.insert(new CMAttribute(groupName));
  const std::string name = local::resolvedName(groupName, parms);
  CMTraceLine(local::kTraceUnit, "Generating Cluster Resource Group " + name);
  return new VZClusterGeneratedResourceGroup(name, attributes);
}

// Describes the cluster receiver of this queue manager for one cluster. Other queue managers call
// it too, to learn which receiver their sender has to reach, so its name and connection must
// depend on nothing but this queue manager and the cluster.
VZClusterAssociatedReceiver* CMQueueManager::generateClusterReceiver(CMConfigItem* cluster,
                                                                     VZClusterGeneratedObject* parent) {
  namespace local = queue_manager_regeneration;
  const local::Resolved clusterSettings(*cluster);
  const local::Resolved own(*this);
  long transport = clusterSettings.number(local::kTransport);
  if (transport == 0) transport = local::kTcp;
  std::string pattern = clusterSettings.text(local::kReceiverName);
  std::string prototypeName = clusterSettings.text(local::kReceiverPrototypeName);
  // Name pattern and prototype are taken from the same side. If the cluster gives no pattern, both
  // come from the queue manager, even when the cluster does name a prototype.
  const bool fromQueueManager = pattern.empty();
  if (fromQueueManager) {
    pattern = own.text(local::kReceiverName);
    prototypeName = own.text(local::kReceiverPrototypeName);
  }
  CMConfigItem* prototype = nullptr;
  CMConfigurationPorts* configuration = getConfiguration();
  if (!prototypeName.empty() && configuration != nullptr) {
    prototype = configuration->directory().findModel(prototypeName.c_str(), CMObjectType(CMObjectType::kResourceModel),
                                                     CMResourceType(cmvz::kApplicationId, cmvz::kClusterReceiverChannel));
  }
  CMSymParmSet parms;
  local::addParm(parms, "QMGR", getResourceNameText(200));
  // A receiver named by the queue manager's pattern is not given the cluster's name as a
  // parameter, so clusters that rely on that pattern can arrive at one name and share one
  // receiver.
  if (!fromQueueManager) local::addParm(parms, "CLUSTER", cluster->getNameText(256));
  local::mergeOwnParms(parms, clusterSettings);
  // The port is appended for TCP, which is also the transport assumed when the cluster sets none:
  // HOSTA with port 1414 becomes HOSTA(1414). Other transports use the connection name alone.
  std::string connection = own.text(local::kOwnConnectionName);
  if (transport == local::kTcp) connection += "(" + own.text(local::kOwnPort) + ")";
  CMAttributeSet attributes;
  attributes.insert(new CMAttribute(parms));
  const CMAttribute channel = local::textAttribute(local::kChannelKey, pattern);
  attributes.insert(new CMAttribute(channel));
  attributes.insert(new CMAttribute(local::numberAttribute(local::kTransportKey, transport)));
  attributes.insert(new CMAttribute(local::numberAttribute(local::kChannelTypeKey, local::kClusterReceiverKind)));
  attributes.insert(new CMAttribute(local::textAttribute(local::kConnectionNameKey, connection)));
  const std::string name = local::resolvedName(channel, parms);
  CMTraceLine(local::kTraceUnit, "Generating ClusterReceiver " + name);
  return new VZClusterAssociatedReceiver(name, nullptr, attributes, prototype, parent);
}

// Builds the objects that should exist, in two passes. The first goes through the clusters and
// gathers groups, channels, queues and the queue manager's repository object, reusing an object
// when a later cluster asks for the same one and noting each cluster on it. The second turns the
// noted clusters into a cluster name or a namelist.
void CMQueueManager::getRequiredClusterGeneratedObjects(CMCollection& required, const CMCollection& signatures) {
  namespace local = queue_manager_regeneration;
  CMConfigurationPorts* configuration = getConfiguration();
  const local::Resolved own(*this);
  // The queue manager's own group comes first in the list, so it precedes the objects that may be
  // placed in it. If nothing ends up using it, defineClusterGeneratedObjects drops it.
  VZClusterGeneratedObject* queueManagerGroup = generateClusterResourceGroup(nullptr);
  required.push_back(queueManagerGroup);
  // Finds objects that an earlier cluster has already called for. What the cluster loop adds to
  // the required list has to be added here as well, or the next cluster would produce a duplicate.
  VZClusterGeneratedIndex index;
  index.add(queueManagerGroup);
  const std::string namelistName = own.text(local::kNamelistName);
  const std::string namelistPrototypeName = own.text(local::kNamelistPrototypeName);
  CMConfigItem* namelistPrototype = nullptr;
  if (!namelistPrototypeName.empty() && configuration != nullptr) {
    namelistPrototype = configuration->directory().findModel(
        namelistPrototypeName.c_str(), CMObjectType(CMObjectType::kResourceModel),
        CMResourceType(cmvz::kApplicationId, cmvz::kNamelist));
  }
  const std::string resourceName = getResourceNameText(200);

  for (const CMCollectable* entry : signatures) {
    const auto* signature = static_cast<const CMConfigItemSignature*>(entry);
    CMConfigItem* found = configuration != nullptr ? configuration->directory().find(*signature) : nullptr;
    if (found == nullptr) {
      CMTraceLine(local::kTraceUnit, "Unable to locate object represented by signature " +
                                         static_cast<const std::string&>(*signature));
      continue;
    }
    auto* cluster = dynamic_cast<CMManagedCluster*>(found);
    if (cluster == nullptr || !local::isManagedCluster(*cluster)) continue;
    const std::string clusterName = cluster->getNameText(256);
    CMQueueManagerCluster* membership = cluster->findQueueManagerClusterMatching(this);
    if (membership == nullptr) {
      CMTraceLine(local::kTraceUnit, "Unable to find cluster queue manager for queue manager " + getNameText(200) +
                                         " within cluster " + clusterName);
      continue;
    }
    const local::Resolved member(*membership);
    // One object stands for the queue manager in all the clusters where it holds a full
    // repository. It is made at the first such cluster and collects further names: full
    // repositories in A and B give it the set {A, B}.
    if (member.number(local::kFullRepository) == 1) {
      auto* repository = static_cast<VZClusterAssociatedObject*>(
          index.find(VZClusterAssociatedQueueManager(resourceName)));
      if (repository == nullptr) {
        CMAttributeSet copy;
        {
          CMAttributeSetHold ownHold(getAttributeSet(), kLockShared);
          copy = getAttributeSet();
        }
        repository = new VZClusterAssociatedQueueManager(resourceName, nullptr, copy, nullptr, nullptr);
        required.push_back(repository);
        index.add(repository);
      }
      repository->addCluster(clusterName);
    }

    VZClusterGeneratedObject* group = generateClusterResourceGroup(cluster);
    // From here on the variable has to point at the group that is kept, because the channels and
    // queues of this cluster are placed below it.
    if (VZClusterGeneratedObject* same = index.find(*group)) {
      delete group;
      group = same;
    } else {
      required.push_back(group);
      index.add(group);
    }

    VZClusterAssociatedReceiver* receiver = generateClusterReceiver(cluster, group);
    VZClusterAssociatedObject* ownReceiver = receiver;
    // If an earlier cluster already led to the same receiver, the new one is dropped and this
    // cluster's name goes to the one kept. The link to the group is undone before the delete,
    // since the group lives on.
    if (VZClusterGeneratedObject* same = index.find(*receiver)) {
      receiver->setParentObject(nullptr);
      delete receiver;
      ownReceiver = static_cast<VZClusterAssociatedObject*>(same);
    } else {
      required.push_back(receiver);
      index.add(receiver);
    }
    ownReceiver->addCluster(clusterName);

    // The members to connect to: those named, then the automatically connecting ones.
    local::OwnedList handles;
    CMUnresolvedAttribute named(local::key(local::kConnections));
    if (membership->getUnresolvedAttribute(named, local::key(local::kConnections))) {
      for (int i = 0; i < named.getCount(); ++i) {
        const CMConfigItemSignature other(named, i);
        if (CMConfigItem* item = configuration->directory().find(other)) {
          handles.list.push_back(new CMConfigHandle(item->getHandle()));
        } else {
          CMTraceLine(local::kTraceUnit, "Unable to find queue manager with signature " +
                                             static_cast<const std::string&>(other) + " for building connection");
        }
      }
    }
    local::OwnedList automatic;
    cluster->buildAutoConnectQueueManagerHandleSet(automatic.list);
    // The automatic members are added in reverse order, without those already named and without
    // this queue manager's own membership. With B named and the automatic set A, B, C, where A is
    // this queue manager, C is added, B and A are skipped, and the result is B, C.
    for (auto it = automatic.list.rbegin(); it != automatic.list.rend(); ++it) {
      const auto& handle = *static_cast<const CMConfigHandle*>(*it);
      if (local::holdsHandle(handles.list, handle)) continue;
      CMConfigItem* item = configuration->directory().find(handle);
      if (item == nullptr || item->getBasedOn(1) == this) continue;
      handles.list.push_back(new CMConfigHandle(handle));
    }

    for (const CMCollectable* handleEntry : handles.list) {
      CMConfigItem* item = configuration->directory().find(*static_cast<const CMConfigHandle*>(handleEntry));
      // The handles lead to memberships; the queue manager behind each one is what it is based on.
      // An entry that does not lead to a real queue manager gets no sender.
      CMConfigItem* other = item != nullptr ? item->getBasedOn(1) : nullptr;
      auto* otherQueueManager = dynamic_cast<CMQueueManager*>(other);
      if (otherQueueManager == nullptr || other->getType().getType() != CMObjectType::kManagedSystem) continue;
      // The sender is derived from the receiver the other queue manager would generate for this
      // same cluster, so the two ends of the channel agree. That receiver is a temporary without a
      // parent and is freed after each member.
      std::unique_ptr<VZClusterAssociatedReceiver> theirs(otherQueueManager->generateClusterReceiver(cluster, nullptr));
      VZClusterAssociatedObject* sender = theirs->buildSender(*otherQueueManager);
      if (VZClusterGeneratedObject* same = index.find(*sender)) {
        delete sender;
        sender = static_cast<VZClusterAssociatedObject*>(same);
      } else {
        required.push_back(sender);
        index.add(sender);
        sender->setParentObject(group);
      }
      sender->addCluster(clusterName);
    }

    local::OwnedList queues;
    const CMResourceType queueType(cmvz::kApplicationId, cmvz::kClusterQueue);
    (void)cluster->buildDescendantHandleSet(queues.list, CMObjectType(CMObjectType::kVirtualObject), &queueType, 1, 1,
                                            kLockShared, kLockWait);
    for (const CMCollectable* handleEntry : queues.list) {
      const auto& handle = *static_cast<const CMConfigHandle*>(handleEntry);
      auto* queue = dynamic_cast<CMClusterQueue*>(configuration->directory().find(handle));
      if (queue == nullptr) {
        CMTraceLine(local::kTraceUnit, "Handle " + local::handleText(handle) +
                                           " cannot be found in configuration within cluster " + clusterName);
        continue;
      }
      // A queue counts only if this queue manager is among those it resides on. The comparison
      // uses the queue manager's handle, which is what getHandlesOfResidingQMGRS supplies.
      local::OwnedList residing;
      if (queue->getHandlesOfResidingQMGRS(residing.list) != 0 || !local::holdsHandle(residing.list, getHandle())) {
        continue;
      }
      // This variable hides the namespace alias of the same name until the end of the loop body,
      // which is why the lines below spell the namespace out in full.
      auto* local = new VZClusterAssociatedLocalQueue(*queue);
      VZClusterAssociatedObject* kept = local;
      if (VZClusterGeneratedObject* same = index.find(*local)) {
        auto* held = static_cast<VZClusterAssociatedLocalQueue*>(same);
        // Cluster queues of one name from several clusters share one local queue. If their
        // attributes cannot be merged, an error is posted for the later queue, the first one's
        // object is kept, and its cluster set still gains this cluster.
        if (held->merge(*local) == 0) {
          CMTraceLine(queue_manager_regeneration::kTraceUnit,
                      "Conflict merging attributes for cluster queue " + local->getName() + " for queue manager " +
                          getNameText(200));
          queue_manager_regeneration::postError(queue, queue_manager_regeneration::kQueueConflict);
        }
        delete local;
        kept = held;
      } else {
        required.push_back(local);
        index.add(local);
        local->setParentObject(group);
      }
      kept->addCluster(clusterName);
    }
  }

  // Cluster attributes, and a namelist for each set of two or more clusters.
  std::vector<VZClusterGeneratedObject*> namelists;
  int counter = 0;
  for (CMCollectable* entry : required) {
    auto* object = static_cast<VZClusterGeneratedObject*>(entry);
    // The cluster attributes are cleared first, so an object ends up with a cluster name, a
    // namelist, or neither, and not with a leftover of the other form. One cluster gives the name,
    // two or more give a namelist, and no cluster leaves both unset.
    object->removeClusterAttributes();
    const CMVZClusterSet* clusters = object->getClusterSet();
    if (clusters == nullptr || clusters->entries() == 0) continue;
    if (clusters->entries() == 1) {
      object->addClusterNameAttribute(static_cast<const std::string&>(clusters->at(0)));
      continue;
    }
    // An object that serves several clusters belongs to no single cluster's group, so it moves to
    // the queue manager's own group.
    if (object->getObjectType() == 4) object->setParentObject(queueManagerGroup);
    VZClusterGeneratedObject* namelist = nullptr;
    for (VZClusterGeneratedObject* candidate : namelists) {
      // Objects with the same clusters share a namelist. Two objects with {A, B} use one list,
      // while a third with {A, B, C} gets its own.
      if (candidate->doClusterSetsMatch(*object)) {
        namelist = candidate;
        CMTraceLine(local::kTraceUnit, "Found existing namelist " + namelist->getName() + " that matches cluster set");
        break;
      }
    }
    if (namelist == nullptr) {
      std::string name = namelistName;
      // Just this exact name is treated as a stem and numbered with at least four digits: the
      // first list becomes NAMELIST.0001, the second NAMELIST.0002. Any other configured name is
      // used as it stands.
      if (name == "NAMELIST.") {
        char number[16];
        std::snprintf(number, sizeof number, "%4.4i", ++counter);
        name += number;
      }
      std::string joined;
      for (const CMCollectableString& cluster : *clusters) {
        joined += (joined.empty() ? "" : ",") + static_cast<const std::string&>(cluster);
      }
      CMAttributeSet attributes;
      attributes.insert(new CMAttribute(local::textAttribute(local::kNamelistNameKey, name)));
      attributes.insert(new CMAttribute(local::textAttribute(local::kNamesKey, joined)));
      namelist = new VZClusterGeneratedNamelist(name, clusters, attributes, namelistPrototype, queueManagerGroup);
      CMTraceLine(local::kTraceUnit, "Creating Namelist " + name + " for clusters " + joined);
      namelists.push_back(namelist);
    }
    object->addClusterNamelistAttribute(namelist->getName());
  }
  // The namelists join the required objects after the loop, because adding to the collection while
  // it is being walked could invalidate the walk. It also keeps them from being given cluster
  // attributes themselves.
  for (VZClusterGeneratedObject* namelist : namelists) required.push_back(namelist);
}

// Brings the items in line with the required objects in three steps. Required objects are matched
// with existing ones, unmatched existing ones are removed, and the rest is created or updated.
// Emptied groups go last. The first failure stops further changes, though the objects are still
// freed, and the unit of work is marked accordingly.
unsigned CMQueueManager::defineClusterGeneratedObjects(CMCollection& existing, CMCollection& required) {
  namespace local = queue_manager_regeneration;
  CMWorkUnitScope work(getConfiguration());
  local::OwnedList updates;
  // Required objects merged away stay until the end: their members still name them until
  // their turn comes, and then move to what took their place.
  local::OwnedList replaced;
  std::unordered_map<const VZClusterGeneratedObject*, VZClusterGeneratedObject*> replacement;
  VZClusterGeneratedIndex index;
  // Remembers the slot of each existing object, so that a match can be struck out of the list
  // directly. What remains in the list afterwards is what no cluster calls for any more.
  std::unordered_map<const VZClusterGeneratedObject*, std::size_t> position;
  for (std::size_t i = 0; i < existing.size(); ++i) {
    auto* have = static_cast<VZClusterGeneratedObject*>(existing[i]);
    index.add(have);
    position[have] = i;
  }
  unsigned result = 0;
  CMCollection wantedList;
  // Swapping empties the caller's collection, so the caller's later cleanup cannot reach objects
  // that are handed on to the update list or deleted here.
  wantedList.swap(required);
  for (std::size_t i = 0; i < wantedList.size(); ++i) {
    auto* wanted = static_cast<VZClusterGeneratedObject*>(wantedList[i]);
    // Groups stand before their members in the required list. By the time a member is handled, it
    // is therefore known whether its group was merged into an existing one, and the member is
    // moved there.
    if (const auto moved = replacement.find(wanted->getParentObject()); moved != replacement.end()) {
      wanted->setParentObject(moved->second);
    }
    // A group with no users is not worth creating. If it exists from an earlier run, it finds no
    // match here, stays among the leftovers and is deleted at the end.
    if (wanted->getObjectType() == CMObjectType::kResourceGroup && wanted->getUseCount() == 0) {
      delete wanted;
      continue;
    }
    VZClusterGeneratedObject* have = index.find(*wanted);
    if (have == nullptr) {
      updates.list.push_back(wanted);
      continue;
    }
    // A matched object leaves both the index and the list of leftovers. It would otherwise be
    // treated as no longer wanted and deleted further down.
    index.drop(have);
    existing[position[have]] = nullptr;
    // On a successful merge the existing object goes on to the update step, as it knows the item
    // already defined. On a conflict it is dropped from both updates and deletions, so that its
    // item stays untouched and the run carries on with the others.
    if (have->merge(*wanted)) {
      updates.list.push_back(have);
      replacement[wanted] = have;
    } else {
      CMTraceLine(local::kTraceUnit, "Unable to merge cluster definitions for object " + have->getName());
      local::postError(have->getDefinedObject(), local::kMergeConflict);
      delete have;
      // The objects that were to go below it fall back to the default parent.
      replacement[wanted] = nullptr;
    }
    // The merged object gives up its own parent but stays alive in the replaced list, because
    // later members still hold it as theirs until the lookup above redirects them.
    wanted->setParentObject(nullptr);
    replaced.list.push_back(wanted);
  }

  CMCollection leftList;
  leftList.swap(existing);
  std::vector<VZClusterGeneratedObject*> groups;
  for (std::size_t i = 0; i < leftList.size(); ++i) {
    auto* left = static_cast<VZClusterGeneratedObject*>(leftList[i]);
    if (left == nullptr) continue;
    // After a failed deletion the remaining objects are only freed; their items are left alone.
    if (result != 0) {
      delete left;
      continue;
    }
    // The queue manager is left over when it holds no full repository. It must not be deleted like
    // a generated item, so its cluster attributes are taken away and it is written back as an
    // update.
    if (left->getObjectType() == CMObjectType::kManagedSystem && left->getResourceType() == 4096) {
      left->removeClusterAttributes();
      updates.list.push_back(left);
    } else if (left->getObjectType() == CMObjectType::kResourceGroup) {
      // Groups wait until the updates are done, because an item that moves to another group may
      // still be in the old one at this point.
      groups.push_back(left);
    } else {
      result = left->deleteDefinedObject();
      delete left;
    }
  }
  if (result == 0) {
    VZClusterGeneratedObjectIterator walk(updates.list, 0, nullptr, 0);
    while (VZClusterGeneratedObject* object = walk.nextMatching()) {
      result = object->updateDefinedObject(this);
      if (result != 0) break;
      CMTraceLine(local::kTraceUnit, "Defined object " + object->getName() + "  Type=" +
                                         std::to_string(object->getObjectType()) + "  ResourceType=" +
                                         std::to_string(object->getResourceType()) + "  has been updated");
    }
  }
  // The loop runs to its end even after a failure, since the group objects have no other owner and
  // must be freed. Their items are deleted only while the result is still 0.
  for (VZClusterGeneratedObject* group : groups) {
    if (result == 0) result = group->deleteDefinedObject();
    delete group;
  }
  work.setSuccess(result == 0 ? 1 : 0);
  return result;
}
