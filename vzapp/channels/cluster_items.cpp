#include "vzapp/channels/cluster_items.h"

#include "vzapp/core/vz_types.h"

namespace cluster_items {

constexpr short kClusterNameAttribute = 2029;  // CLUSTER
constexpr short kQueueNameAttribute = 2016;    // QUEUE

CMAttributeKey key(short number) { return CMAttributeKey(number, cmvz::kApplicationId); }
CMResourceType type(short number) { return CMResourceType(cmvz::kApplicationId, number); }

}  // namespace cluster_items

CMManagedCluster::CMManagedCluster(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                                   const char* attributeText, CMConfigurationPorts* configuration)
    : CMVirtualObject(CMObjectType(CMObjectType::kVirtualObject), handle, parent, prototype, attributeText,
                      configuration, 0) {}
CMManagedCluster::~CMManagedCluster() = default;
CMResourceType CMManagedCluster::getResourceType() const { return cluster_items::type(cmvz::kManagedCluster); }
CMAttributeKey CMManagedCluster::getNameAttributeKey() const {
  return cluster_items::key(cluster_items::kClusterNameAttribute);
}
void CMManagedCluster::nameNewObject() { rename("NEW_CLUSTER"); }

CMClusterQueue::CMClusterQueue(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                               const char* attributeText, CMConfigurationPorts* configuration, int modelInherited)
    : CMVirtualObject(CMObjectType(CMObjectType::kVirtualObject), handle, parent, prototype, attributeText,
                      configuration, modelInherited) {}
CMClusterQueue::~CMClusterQueue() = default;
CMResourceType CMClusterQueue::getResourceType() const { return cluster_items::type(cmvz::kClusterQueue); }
CMAttributeKey CMClusterQueue::getNameAttributeKey() const {
  return cluster_items::key(cluster_items::kQueueNameAttribute);
}
void CMClusterQueue::nameNewObject() { rename("NEW_QLOCAL"); }

CMManagedClusterModel::CMManagedClusterModel(const CMConfigHandle& handle, CMConfigItem* parent,
                                             const char* attributeText, CMConfigurationPorts* configuration)
    : CMVirtualObjectPrototype(handle, parent, attributeText, configuration) {}
CMManagedClusterModel::~CMManagedClusterModel() = default;
CMResourceType CMManagedClusterModel::getResourceType() const { return cluster_items::type(cmvz::kManagedCluster); }
CMAttributeKey CMManagedClusterModel::getModelledResourceNameAttributeKey() const {
  return cluster_items::key(cluster_items::kClusterNameAttribute);
}
void CMManagedClusterModel::nameNewObject() { rename("NEW_CLUSTER_PROTOTYPE"); }

CMQueueManagerCluster::CMQueueManagerCluster(const CMConfigHandle& handle, CMConfigItem* parent,
                                             const char* attributeText, CMConfigurationPorts* configuration)
    : CMPlaceholderObject(handle, parent, attributeText, configuration) {}
CMQueueManagerCluster::~CMQueueManagerCluster() = default;
CMResourceType CMQueueManagerCluster::getResourceType() const { return cluster_items::type(cmvz::kQueueManager); }
