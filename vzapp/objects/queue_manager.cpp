#include "vzapp/objects/queue_manager.h"

#include "vzapp/core/vz_types.h"

namespace queue_manager {

constexpr short kQueueManagerNameAttribute = 2015;  // QMNAME

CMAttributeKey nameKey() { return CMAttributeKey(kQueueManagerNameAttribute, cmvz::kApplicationId); }

}  // namespace queue_manager

CMQueueManager::CMQueueManager(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                               const char* attributeText, CMConfigurationPorts* configuration, int applicationId,
                               int modelInherited)
    : CMManagedSystem(handle, parent, prototype, attributeText, CMObjectType(CMObjectType::kManagedSystem),
                      configuration, applicationId, modelInherited) {}

CMQueueManager::~CMQueueManager() = default;

CMResourceType CMQueueManager::getResourceType() const {
  return CMResourceType(cmvz::kApplicationId, cmvz::kQueueManager);
}

CMAttributeKey CMQueueManager::getNameAttributeKey() const { return queue_manager::nameKey(); }

void CMQueueManager::nameNewObject() { rename("NEW_QUEUE_MANAGER"); }

int CMQueueManager::canContainUseCount() const { return 0; }

CMQueueManagerModel::CMQueueManagerModel(const CMConfigHandle& handle, CMConfigItem* parent,
                                         CMConfigurationPorts* configuration, const char* attributeText,
                                         int applicationId)
    : CMManagedSystemModel(handle, parent, configuration, attributeText, applicationId, 0) {}

CMQueueManagerModel::~CMQueueManagerModel() = default;

CMResourceType CMQueueManagerModel::getResourceType() const {
  return CMResourceType(cmvz::kApplicationId, cmvz::kQueueManager);
}

CMAttributeKey CMQueueManagerModel::getModelledResourceNameAttributeKey() const { return queue_manager::nameKey(); }

void CMQueueManagerModel::nameNewObject() { rename("NEW_QUEUE_MANAGER_PROTOTYPE"); }
