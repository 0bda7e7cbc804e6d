#include "vzapp/objects/queue_manager.h"

#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/tokenizer.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "vzapp/core/vz_types.h"

namespace queue_manager {

constexpr short kQueueManagerNameAttribute = 2015;  // QMNAME
constexpr short kLevelAttribute = 2814;             // VZCAPLVL
constexpr short kIgnoredPrefixesAttribute = 2786;   // IGNPREFX
constexpr std::size_t kLongestPrefixes = 256;       // characters of IGNPREFX read
constexpr int kResourceNameSize = 101;              // at most 100 characters of a name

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

int CMQueueManager::getLevel() {
  int level = level_.load();
  if (level != -1) return level;
  long read = INT_MAX;
  {
    const CMAttributeSet& attributes = getAttributeSet();
    CMAttributeSetHold hold(attributes, kLockShared);
    if (const CMAttribute* found =
            attributes.findAttrKey(CMAttributeKey(queue_manager::kLevelAttribute, cmvz::kApplicationId))) {
      int ok = 0;
      read = found->getValue(ok, 0);
    }
  }
  // Two first readers read the same attribute; the first to store wins either way.
  int expected = -1;
  level_.compare_exchange_strong(expected, static_cast<int>(read));
  return level_.load();
}

int CMQueueManager::OKToValidateResource(const char* name, const CMResourceType&) const {
  CMItemHold hold(*this, kLockShared);
  CMAttribute prefixes;
  std::string text = kDefaultIgnoredPrefixes;
  if (getResolvedAttributeOrDefault(prefixes,
                                    CMAttributeKey(queue_manager::kIgnoredPrefixesAttribute, cmvz::kApplicationId))) {
    prefixes.getValue(text, 0);
    if (text.size() > queue_manager::kLongestPrefixes) text.resize(queue_manager::kLongestPrefixes);
  }
  const std::string_view resource = name != nullptr ? name : "";
  ZEB_Tokenizer words(text);
  while (ZEB_SubString word = words(",; ")) {
    if (word->size() <= resource.size() && resource.substr(0, word->size()) == *word) return 0;
  }
  return 1;
}

int CMQueueManager::OKToValidateResource2(const CMConfigItem& item) {
  CMItemHold hold(*this, kLockShared);
  return OKToValidateResource(item.getResourceNameText(queue_manager::kResourceNameSize).c_str(),
                              item.getResourceType());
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
