// The queue-sharing-group copies of an object: after its actual object was updated or
// deleted, the definitions of the same object on the other queue managers of its group,
// and its COPY on its own queue manager, are rebuilt or deleted (see vz_resource.h).

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "agents/managed_system.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_resource.h"

namespace vz_qsg_copies {

// The framework's platform type of the platform the middleware numbers 1.
constexpr int kMainframePlatformType = 4;
// Group names compare over this many characters.
constexpr std::size_t kGroupNameLength = 32;
// Names are read as buffers of these sizes would hold them.
constexpr int kItemNameSize = 65;
constexpr int kObjectNameSize = 256;

// The deletion of a twin asks for no version check and writes an audit record of this kind.
constexpr int kDeletionAudit = 9;

constexpr unsigned kTwinNotDeleted = 0x421816;
constexpr unsigned kTwinNotCreated = 0x421817;

bool updatesActual(int kind) {
  return kind == CMConfigResource::kUpdateActualFromDefined ||
         kind == CMConfigResource::kUpdateActualFromDefinedScheduled;
}

// The first value of the item's resolved attribute as text; nullopt when it is absent or
// null.
std::optional<std::string> resolvedText(const CMConfigItem& item, const CMAttributeKey& key) {
  CMAttribute attribute(key);
  if (!item.getResolvedAttribute(attribute, key) || attribute.isNull() || attribute.getCount() == 0)
    return std::nullopt;
  std::string text;
  attribute.getValue(text, 0);
  return text;
}

// The queue-sharing group a queue manager belongs to (its first 32 characters); nullopt
// when it belongs to none.
std::optional<std::string> groupOf(const CMConfigItem& queueManager) {
  std::optional<std::string> group =
      resolvedText(queueManager, CMAttributeKey(cmvz::kQSGNameAttribute, cmvz::kApplicationId));
  if (group && group->size() > kGroupNameLength) group->resize(kGroupNameLength);
  return group;
}

// The item's children as they stand now: the walk below adds and deletes items under
// the queue managers it visits.
std::vector<CMConfigItem*> childrenOf(CMConfigItem& item) {
  CMConfigItemSet* children = item.getChildren(1, nullptr);
  if (children == nullptr) return {};
  CMItemHold hold(item, kLockShared);
  return std::vector<CMConfigItem*>(children->begin(), children->end());
}

// The resource types that share the item's name space: its duplicate types, which hold
// its own.
std::vector<CMResourceType> nameSpaceOf(const CMConfigItem& item) {
  const int count = std::max(item.getNumDupResourceTypes(), 0);
  std::vector<CMResourceType> types(static_cast<std::size_t>(count));
  item.getDupResourceTypes(types.data(), count);
  types.push_back(item.getResourceType());
  return types;
}

}  // namespace vz_qsg_copies

int CMVZResource::postUpdateWithQSGCopies(int kind, CMAttributeSet& attributes,
                                          CMDefErrorSet& errors) {
  if (vz_qsg_copies::updatesActual(kind) || kind == kDeleteActualType)
    (void)processQSGResource(attributes, kind, errors);
  return 1;
}

int CMVZResource::processQSGResource(CMAttributeSet&, int kind, CMDefErrorSet& errors) {
  namespace local = vz_qsg_copies;
  // Only the object's own disposition counts: one it takes from a default or a
  // prototype is not a group object of its own.
  long disposition = 0;
  std::string name;
  {
    const CMAttributeSet& own = getAttributeSet();
    CMAttributeSetHold hold(own, kLockShared);
    const CMAttribute* given = own.findAttrKey(applicationKey(cmvz::kQSGDispositionAttribute));
    if (given == nullptr || given->isNull()) return 0;
    int ok = 0;
    disposition = given->getValue(ok, 0);
    if (!ok || (disposition != kGroup && disposition != kShared)) return 0;
    const CMAttribute* named = own.findAttrKey(getNameAttributeKey());
    if (named == nullptr || named->getCount() == 0) return 0;
    named->getValue(name, 0);
  }
  if (name.size() >= static_cast<std::size_t>(local::kObjectNameSize))
    name.resize(local::kObjectNameSize - 1);
  if (name.empty()) return 0;
  CMQueueManager* system = queueManager();
  if (system == nullptr) return 0;
  const std::string own = system->getNameText(local::kItemNameSize);
  if (system->getPlatformType() != local::kMainframePlatformType) return 0;
  const std::optional<std::string> group = local::groupOf(*system);
  if (!group) return 0;
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;

  int result = 1;
  CMDirectoryPort& directory = configuration->directory();
  for (int i = 0;; ++i) {
    CMConfigItem* systems = directory.getObject(CMObjectType(CMObjectType::kManagedSystemGroup), i);
    if (systems == nullptr) break;
    for (CMConfigItem* child : local::childrenOf(*systems)) {
      const bool isOwn = child->getNameText(local::kItemNameSize) == own;
      if (!isOwn) {
        if (local::groupOf(*child) != group) continue;
        CMConfigItem* groupTwin = nullptr;
        CMConfigItem* copyTwin = nullptr;
        findCopyAndGroup(name.c_str(), child, groupTwin, copyTwin);
        result = updateQSGResource(groupTwin, child, kind, errors, 0);
        if (result != 0 && disposition == kGroup)
          result = updateQSGResource(copyTwin, child, kind, errors, 1);
      } else if (disposition == kGroup) {
        CMConfigItem* groupTwin = nullptr;
        CMConfigItem* copyTwin = nullptr;
        findCopyAndGroup(name.c_str(), child, groupTwin, copyTwin);
        result = updateQSGResource(copyTwin, child, kind, errors, 1);
      }
    }
  }
  return result;
}

int CMVZResource::updateQSGResource(CMConfigItem* existing, CMConfigItem* queueManager, int kind,
                                    CMDefErrorSet& errors, int markCopy) {
  namespace local = vz_qsg_copies;
  const auto addError = [&](unsigned code) {
    errors.insert(new CMDefError(getHandle(), static_cast<int>(code), 0, nullptr,
                                 CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0),
                                 0));
  };
  // The twin stays locked from before its deletion until its replacement is written.
  std::optional<CMItemHold> hold;
  CMConfigHandle handle;
  if (existing != nullptr) {
    hold.emplace(*existing, kLockExclusive, kLockWait);
    handle = existing->getHandle();
    if (existing->deleteFromConfig(0, nullptr, local::kDeletionAudit, nullptr) != 0) {
      // The old twin is still registered under its handle: a replacement would be a
      // second item with that handle.
      addError(local::kTwinNotDeleted);
      return 1;
    }
  }
  if (kind == kDeleteActualType) return 1;

  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  auto* system = queueManager != nullptr
                     ? dynamic_cast<CMManagedSystem*>(queueManager->getManagedSystem())
                     : nullptr;
  const CMResourceType type = getResourceType();
  CMConfigItem* parent = system != nullptr ? system->findDefaultGroup(type, nullptr) : nullptr;
  CMConfigItem* twin = nullptr;
  // Without its queue manager's default group a twin would stand outside any queue manager.
  if (parent != nullptr) {
    CMReturnCode rc;
    twin = configuration->items().createNewItem(parent, CMObjectType(CMObjectType::kResource), type,
                                                handle, nullptr, nullptr, 0, &rc, 1, 0);
  }
  if (twin == nullptr) {
    addError(local::kTwinNotCreated);
    return 1;
  }
  CMAttributeSet attributes;
  {
    const CMAttributeSet& own = getAttributeSet();
    CMAttributeSetHold ownHold(own, kLockShared);
    attributes = own;
  }
  twin->replaceAttributes(attributes);
  twin->setActualObjectExists(1);
  if (markCopy) {
    CMAttribute copy(applicationKey(cmvz::kQSGDispositionAttribute));
    copy.setValue(static_cast<long>(kCopy));
    (void)twin->setAttributeDirect(copy, 1, 0, nullptr);
  }
  (void)twin->updateDataBase(1);
  return 1;
}

int CMVZResource::findCopyAndGroup(const char* name, CMConfigItem* queueManager,
                                   CMConfigItem*& group, CMConfigItem*& copy) {
  namespace local = vz_qsg_copies;
  if (name == nullptr || queueManager == nullptr) return 1;
  std::vector<CMConfigItem*> found;
  findNamedResources(name, queueManager, found);
  const std::vector<CMResourceType> nameSpace = local::nameSpaceOf(*this);
  for (CMConfigItem* entry : found) {
    // A channel, process or namelist may carry the name of a queue; only an object of
    // this object's name space is its twin.
    if (entry->getType().getType() != CMObjectType::kResource ||
        std::find(nameSpace.begin(), nameSpace.end(), entry->getResourceType()) ==
            nameSpace.end()) {
      continue;
    }
    CMAttribute disposition(applicationKey(cmvz::kQSGDispositionAttribute));
    if (!entry->getResolvedAttribute(disposition, disposition.getAttrKey()) || disposition.isNull())
      continue;
    int ok = 0;
    const long value = disposition.getValue(ok, 0);
    if (!ok) continue;
    if (value == kGroup || value == kShared) group = entry;
    if (value == kCopy) copy = entry;
  }
  return 1;
}

int CMVZResource::findNamedResources(const char* name, CMConfigItem* item,
                                     std::vector<CMConfigItem*>& found) {
  namespace local = vz_qsg_copies;
  if (name == nullptr || item == nullptr) return static_cast<int>(found.size());
  for (CMConfigItem* child : local::childrenOf(*item)) {
    if (child->getNameText(local::kItemNameSize) == name) found.push_back(child);
    // Resources hold nothing; groups of any depth are searched.
    if (!child->isLeaf()) findNamedResources(name, child, found);
  }
  return static_cast<int>(found.size());
}
