#include "vzapp/objects/queue_manager.h"

#include <cstdint>
#include <iterator>
#include <vector>

#include "objectmodel/framework_attributes.h"
#include "vzapp/core/vz_types.h"

namespace queue_manager {

constexpr short kQueueManagerNameAttribute = 2015;  // QMNAME

CMAttributeKey nameKey() { return CMAttributeKey(kQueueManagerNameAttribute, cmvz::kApplicationId); }

constexpr std::int16_t kFrameworkKeys[] = {
    cmattr::kSymParms,          cmattr::kPriority,          cmattr::kBasedOn,
    cmattr::kHostName,          cmattr::kAltHostName,       cmattr::kValidateDuplicates,
    cmattr::kSessionIdForUpdates, cmattr::kTimeLastModified, cmattr::kUserLastModified,
    cmattr::kTimeActualUpdated, cmattr::kUserActualUpdated, cmattr::kProductDefined,
    cmattr::kBasedOnVariables,  cmattr::kActualExists};
static_assert(std::size(kFrameworkKeys) == 14);

// What the prototype adds to its base's keys, so that the queue managers made from it
// can take their duplicate-name check and host name from it.
constexpr int kPrototypeKeys[] = {cmattr::kValidateDuplicates, cmattr::kHostName};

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

int CMQueueManager::getNumPossibleAttributes() const {
  return static_cast<int>(std::size(queue_manager::kFrameworkKeys)) + getNumQueueManagerAttributes();
}

void CMQueueManager::getPossibleAttibutes(int* keys) const {
  if (keys == nullptr) return;
  returnAttributes(keys, static_cast<std::int16_t>(getApplicationId()),
                   static_cast<int>(std::size(queue_manager::kFrameworkKeys)), queue_manager::kFrameworkKeys,
                   getNumQueueManagerAttributes(), getQueueManagerAttributes());
}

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

int CMQueueManagerModel::getNumPossibleAttributes() const {
  return CMManagedSystemModel::getNumPossibleAttributes() + static_cast<int>(std::size(queue_manager::kPrototypeKeys)) +
         getNumQueueManagerAttributes();
}

void CMQueueManagerModel::getPossibleAttibutes(int* keys) const {
  if (keys == nullptr) return;
  std::vector<int> common(static_cast<std::size_t>(CMManagedSystemModel::getNumPossibleAttributes()));
  CMManagedSystemModel::getPossibleAttibutes(common.data());
  common.insert(common.end(), std::begin(queue_manager::kPrototypeKeys), std::end(queue_manager::kPrototypeKeys));
  returnAttributes2(keys, static_cast<std::int16_t>(getApplicationId()), static_cast<int>(common.size()),
                    common.data(), getNumQueueManagerAttributes(), getQueueManagerAttributes());
}
