#include "vzapp/channels/cluster_items.h"

#include <cstdint>
#include <iterator>

#include "objectmodel/framework_attributes.h"
#include "vzapp/core/vz_types.h"

namespace cluster_items {

constexpr short kClusterNameAttribute = 2029;  // CLUSTER
constexpr short kQueueNameAttribute = 2016;    // QUEUE

CMAttributeKey key(short number) { return CMAttributeKey(number, cmvz::kApplicationId); }
CMResourceType type(short number) { return CMResourceType(cmvz::kApplicationId, number); }

// The framework keys of each class, answered ahead of its list.
constexpr std::int16_t kClusterKeys[] = {cmattr::kSymParms, cmattr::kBasedOn, cmattr::kTimeLastModified,
                                         cmattr::kUserLastModified, cmattr::kBasedOnVariables};
constexpr std::int16_t kClusterQueueKeys[] = {cmattr::kSymParms,         cmattr::kBasedOn,
                                              cmattr::kTimeLastModified, cmattr::kUserLastModified,
                                              cmattr::kIsInherited,      cmattr::kBasedOnVariables};
// The cluster prototype answers keys of its own, not its base's.
constexpr std::int16_t kClusterPrototypeKeys[] = {cmattr::kSymParms,         cmattr::kHostName,
                                                  cmattr::kTimeLastModified, cmattr::kUserLastModified,
                                                  cmattr::kPrototypeName,    cmattr::kUseCount,
                                                  cmattr::kPrototypeDescription};
constexpr std::int16_t kMembershipKeys[] = {cmattr::kTimeLastModified,  cmattr::kUserLastModified,
                                            cmattr::kTimeActualUpdated, cmattr::kUserActualUpdated,
                                            cmattr::kHostName,          cmattr::kBaseName};

template <std::size_t N>
int countOf(const std::int16_t (&)[N], int (*listCount)()) {
  return static_cast<int>(N) + listCount();
}

template <std::size_t N>
void fill(int* keys, int applicationId, const std::int16_t (&common)[N], int (*listCount)(),
          const std::int16_t* (*list)()) {
  if (keys == nullptr) return;
  CMVZAttributes::returnAttributes(keys, static_cast<std::int16_t>(applicationId), static_cast<int>(N), common,
                                   listCount(), list());
}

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
int CMManagedCluster::getApplicationId() const { return cmvz::kApplicationId; }
int CMManagedCluster::getNumPossibleAttributes() const {
  return cluster_items::countOf(cluster_items::kClusterKeys, &getNumClusterAttributes);
}
void CMManagedCluster::getPossibleAttibutes(int* keys) const {
  cluster_items::fill(keys, getApplicationId(), cluster_items::kClusterKeys, &getNumClusterAttributes,
                      &getClusterAttributes);
}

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
int CMClusterQueue::getApplicationId() const { return cmvz::kApplicationId; }
int CMClusterQueue::getNumPossibleAttributes() const {
  return cluster_items::countOf(cluster_items::kClusterQueueKeys, &getNumClusterQueueAttributes);
}
void CMClusterQueue::getPossibleAttibutes(int* keys) const {
  cluster_items::fill(keys, getApplicationId(), cluster_items::kClusterQueueKeys, &getNumClusterQueueAttributes,
                      &getClusterQueueAttributes);
}

CMManagedClusterModel::CMManagedClusterModel(const CMConfigHandle& handle, CMConfigItem* parent,
                                             const char* attributeText, CMConfigurationPorts* configuration)
    : CMVirtualObjectPrototype(handle, parent, attributeText, configuration) {}
CMManagedClusterModel::~CMManagedClusterModel() = default;
CMResourceType CMManagedClusterModel::getResourceType() const { return cluster_items::type(cmvz::kManagedCluster); }
CMAttributeKey CMManagedClusterModel::getModelledResourceNameAttributeKey() const {
  return cluster_items::key(cluster_items::kClusterNameAttribute);
}
void CMManagedClusterModel::nameNewObject() { rename("NEW_CLUSTER_PROTOTYPE"); }
int CMManagedClusterModel::getApplicationId() const { return cmvz::kApplicationId; }
int CMManagedClusterModel::getNumPossibleAttributes() const {
  return cluster_items::countOf(cluster_items::kClusterPrototypeKeys, &getNumClusterAttributes);
}
void CMManagedClusterModel::getPossibleAttibutes(int* keys) const {
  cluster_items::fill(keys, getApplicationId(), cluster_items::kClusterPrototypeKeys, &getNumClusterAttributes,
                      &getClusterAttributes);
}

CMQueueManagerCluster::CMQueueManagerCluster(const CMConfigHandle& handle, CMConfigItem* parent,
                                             const char* attributeText, CMConfigurationPorts* configuration)
    : CMPlaceholderObject(handle, parent, attributeText, configuration) {}
CMQueueManagerCluster::~CMQueueManagerCluster() = default;
CMResourceType CMQueueManagerCluster::getResourceType() const { return cluster_items::type(cmvz::kQueueManager); }
int CMQueueManagerCluster::getApplicationId() const { return cmvz::kApplicationId; }
int CMQueueManagerCluster::getNumPossibleAttributes() const {
  return cluster_items::countOf(cluster_items::kMembershipKeys, &getNumClusterQmgrAttributes);
}
void CMQueueManagerCluster::getPossibleAttibutes(int* keys) const {
  cluster_items::fill(keys, getApplicationId(), cluster_items::kMembershipKeys, &getNumClusterQmgrAttributes,
                      &getClusterQmgrAttributes);
}
