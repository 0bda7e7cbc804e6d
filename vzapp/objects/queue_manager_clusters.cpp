// The queue manager's record of the managed clusters it is a member of: CLUSSIGS, one
// value per cluster, each the cluster's signature in its attribute form. A membership
// below a managed cluster tells its queue manager when it starts or stops referring to
// it (setInUse / notInUse), and the record follows.

#include <memory>
#include <string>

#include "foundation/return_codes.h"
#include "foundation/trace_line.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/store_port.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_clusters {

constexpr const char* kTraceUnit = "VORCQMGR";
constexpr short kClusterSignatures = 3811;  // CLUSSIGS

CMAttributeKey signaturesKey() { return CMAttributeKey(kClusterSignatures, cmvz::kApplicationId); }

// The managed cluster `user` is a membership of: a placeholder whose parent is a
// managed cluster; null for any other user.
const CMConfigItem* clusterOf(const CMConfigItem* user) {
  if (user == nullptr || user->getType().getType() != CMObjectType::kPlaceholderObject) return nullptr;
  const CMConfigItem* parent = user->getParent();
  if (parent == nullptr || parent->getType().getType() != CMObjectType::kVirtualObject ||
      parent->getResourceType() != CMResourceType(cmvz::kApplicationId, cmvz::kManagedCluster)) {
    return nullptr;
  }
  return parent;
}

// Owns the signatures of a list for a scope.
struct OwnedSignatures {
  CMCollection list;
  ~OwnedSignatures() {
    for (CMCollectable* entry : list) delete entry;
  }
};

}  // namespace queue_manager_clusters

void CMQueueManager::getDependentClusters(CMCollection& signatures) const {
  namespace local = queue_manager_clusters;
  CMUnresolvedAttribute stored(local::signaturesKey());
  if (!getUnresolvedAttribute(stored, local::signaturesKey())) return;
  for (int i = 0; i < stored.getCount(); ++i) {
    auto* signature = new CMConfigItemSignature(stored, i);
    signatures.push_back(signature);
    CMTraceLine(local::kTraceUnit, "Queue Manager " + getNameText(100) + " is dependent on cluster with signature " +
                                       static_cast<const std::string&>(*signature));
  }
}

unsigned CMQueueManager::setDependentClusters(const CMCollection& signatures) {
  namespace local = queue_manager_clusters;
  CMAttribute attribute(local::signaturesKey());
  std::string all;
  for (const CMCollectable* entry : signatures) {
    const auto* signature = static_cast<const CMConfigItemSignature*>(entry);
    const std::string value = signature->convertToAttributeValue();
    attribute.setValue(value);
    all += all.empty() ? value : "," + value;
  }
  CMTraceLine(local::kTraceUnit,
              "Signature set " + all + " added to dependent attributes for queue manager " + getNameText(100));
  return setAttribute(attribute, 1, 0, nullptr);
}

void CMQueueManager::restoreDependentClustersOnBackOut(CMItemWorkUnit* unit) {
  namespace local = queue_manager_clusters;
  if (unit == nullptr) return;
  std::shared_ptr<const CMAttribute> before;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (const CMAttribute* stored = attributes_.findAttrKey(local::signaturesKey())) {
      before = std::make_shared<const CMAttribute>(*stored);
    }
  }
  // Registered before the change, so it runs after the change's own back-out steps.
  unit->onBackOut([this, before] {
    CMItemHold again(*this, kLockExclusive);
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    attributes_.removeAndDestroy(local::signaturesKey());
    if (before != nullptr) attributes_.insert(new CMAttribute(*before));
    dropResolvedCache();
  });
}

void CMQueueManager::setInUse(const CMConfigItem* user) {
  namespace local = queue_manager_clusters;
  CMManagedSystem::setInUse(user);
  const CMConfigItem* cluster = local::clusterOf(user);
  if (cluster == nullptr) return;
  {
    CMItemHold hold(*this, kLockExclusive);
    const CMConfigItemSignature wanted(*cluster);
    local::OwnedSignatures signatures;
    getDependentClusters(signatures.list);
    for (const CMCollectable* entry : signatures.list) {
      if (*static_cast<const CMConfigItemSignature*>(entry) == wanted) return;
    }
    signatures.list.push_back(new CMConfigItemSignature(wanted));
    CMWorkUnitScope work(getConfiguration());
    restoreDependentClustersOnBackOut(work.unit());
    CMTraceLine(local::kTraceUnit, "New cluster signature " + static_cast<const std::string&>(wanted) +
                                       " for cluster " + cluster->getNameText(100) + " added to queue manager " +
                                       getNameText(100));
    (void)setDependentClusters(signatures.list);
  }
  // The caller may hold the membership, which a run on another thread may wait for: a busy
  // cross-group lock leaves the run to that thread or the next reader of the children.
  (void)regenerateClusterObjects(kLockNoWait);
}

void CMQueueManager::notInUse(const CMConfigItem* user) {
  namespace local = queue_manager_clusters;
  CMManagedSystem::notInUse(user);
  const CMConfigItem* cluster = local::clusterOf(user);
  if (cluster == nullptr) return;
  {
    CMItemHold hold(*this, kLockExclusive);
    const CMConfigItemSignature unwanted(*cluster);
    local::OwnedSignatures signatures;
    getDependentClusters(signatures.list);
    auto it = signatures.list.begin();
    while (it != signatures.list.end() && *static_cast<const CMConfigItemSignature*>(*it) != unwanted) ++it;
    if (it == signatures.list.end()) return;
    delete *it;
    signatures.list.erase(it);
    CMWorkUnitScope work(getConfiguration());
    restoreDependentClustersOnBackOut(work.unit());
    CMTraceLine(local::kTraceUnit, "Cluster signature " + static_cast<const std::string&>(unwanted) + " for cluster " +
                                       cluster->getNameText(100) + " removed from queue manager " + getNameText(100));
    (void)setDependentClusters(signatures.list);
  }
  (void)regenerateClusterObjects(kLockNoWait);
}
