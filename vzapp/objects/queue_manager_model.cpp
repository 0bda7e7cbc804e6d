// The queue-manager prototype: its keys and texts, and the automatic connections of a
// queue manager an agent reports, which is copied from it.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/return_codes.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/runtime_state_port.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_config_agent.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_model {

constexpr short kQueueManagerName = 2015;  // QMNAME
constexpr short kConnectionPort = 3828;    // MYCOMPORT
constexpr const char* kNewName = "NEW_QUEUE_MANAGER_PROTOTYPE";
constexpr int kNameSize = 201;

// What the prototype adds to its base's keys, so that the queue managers made from it
// can take their duplicate-name check and host name from it.
constexpr int kPrototypeKeys[] = {cmattr::kValidateDuplicates, cmattr::kHostName};

// The background errors and log messages of a partner that is not found.
constexpr unsigned kGroupNotFound = 6081;
constexpr unsigned kQueueManagerNotFound = 6080;
constexpr int kGroupNotFoundMessage = 4;
constexpr int kQueueManagerNotFoundMessage = 5;

// The first value of the item's resolved attribute as text; empty without one.
std::string resolvedText(const CMConfigItem& item, const CMAttributeKey& key) {
  CMAttribute attribute;
  if (!item.getResolvedAttribute(attribute, key) || attribute.isNull() || attribute.getCount() == 0)
    return {};
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

// The pieces of `text` between commas; empty pieces are left out, blanks are kept.
std::vector<std::string> namesOf(const std::string& text) {
  std::vector<std::string> names;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t to = text.find(',', from);
    if (to == std::string::npos) to = text.size();
    if (to > from) names.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return names;
}

// The managed-system group (resource type 0) of the name, at any depth; null when none.
CMConfigItem* findGroup(CMConfigurationPorts& configuration, const std::string& name) {
  const CMObjectType groupType(CMObjectType::kManagedSystemGroup);
  for (int i = 0;; ++i) {
    CMConfigItem* root = configuration.directory().getObject(groupType, i);
    if (root == nullptr) return nullptr;
    CMConfigItem* found = nullptr;
    (void)root->forEachItem(
        [&](CMConfigItem& item) -> int {
          if (static_cast<long>(item.getResourceType()) != 0 || item.getNameText(kNameSize) != name)
            return 0;
          found = &item;
          return 1;
        },
        {.type = groupType, .recurse = true});
    if (found != nullptr) return found;
  }
}

// Posts the background error for the new item and logs the message with the name.
void reportNotFound(CMConfigurationPorts& configuration, const CMConfigItem& copied, unsigned code,
                    int message, const std::string& name) {
  CMBackgroundError::Details details;
  details.operation = CMBackgroundError::kUnknown;
  configuration.background().postBackgroundError(
      CMBackgroundError(static_cast<CMReturnCode::_ReturnCode>(code), &copied, details), 0);
  if (const CMVZApplication* application = CMVZApplication::current()) {
    const char* inserts[] = {name.c_str()};
    application->SendLogMessage(configuration.runtime().getLog(), message, inserts, 1);
  }
}

// Takes the collection's handles over and deletes them.
struct HandleList {
  CMCollection handles;
  HandleList() = default;
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    for (CMCollectable* handle : handles) delete handle;
  }
  bool holds(const CMConfigHandle& wanted) const {
    for (CMCollectable* member : handles) {
      const auto* handle = dynamic_cast<const CMConfigHandle*>(member);
      if (handle != nullptr && *handle == wanted) return true;
    }
    return false;
  }
  void removeFirst(const CMConfigHandle& wanted) {
    for (auto at = handles.begin(); at != handles.end(); ++at) {
      const auto* handle = dynamic_cast<const CMConfigHandle*>(*at);
      if (handle == nullptr || !(*handle == wanted)) continue;
      delete *at;
      handles.erase(at);
      return;
    }
  }
};

}  // namespace queue_manager_model

CMQueueManagerModel::CMQueueManagerModel(const CMConfigHandle& handle, CMConfigItem* parent,
                                         CMConfigurationPorts* configuration,
                                         const char* attributeText, int applicationId)
    : CMManagedSystemModel(handle, parent, configuration, attributeText, applicationId, 0) {}

CMQueueManagerModel::~CMQueueManagerModel() = default;

CMResourceType CMQueueManagerModel::getResourceType() const {
  return CMResourceType(cmvz::kApplicationId, cmvz::kQueueManager);
}

CMAttributeKey CMQueueManagerModel::getModelledResourceNameAttributeKey() const {
  return CMAttributeKey(queue_manager_model::kQueueManagerName, cmvz::kApplicationId);
}

void CMQueueManagerModel::nameNewObject() {
  rename(queue_manager_model::kNewName);
}

int CMQueueManagerModel::getNumPossibleAttributes() const {
  return CMManagedSystemModel::getNumPossibleAttributes() +
         static_cast<int>(std::size(queue_manager_model::kPrototypeKeys)) +
         getNumQueueManagerAttributes();
}

void CMQueueManagerModel::getPossibleAttibutes(int* keys) const {
  if (keys == nullptr) return;
  std::vector<int> common(
      static_cast<std::size_t>(CMManagedSystemModel::getNumPossibleAttributes()));
  CMManagedSystemModel::getPossibleAttibutes(common.data());
  common.insert(common.end(), std::begin(queue_manager_model::kPrototypeKeys),
                std::end(queue_manager_model::kPrototypeKeys));
  returnAttributes2(keys, static_cast<std::int16_t>(getApplicationId()),
                    static_cast<int>(common.size()), common.data(), getNumQueueManagerAttributes(),
                    getQueueManagerAttributes());
}

void CMQueueManagerModel::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize,
                                           char* value, int valueSize, CMReturnCode* nameId,
                                           CMReturnCode* valueId) const {
  CMVZAttributes::getCharAttribute(attribute, name, nameSize, value, valueSize, nameId, valueId, 0);
}

unsigned CMQueueManagerModel::copyPostProcessor(CMConfigItem* copied, CMCollection* results,
                                                void* context) const {
  if (context == nullptr || copied == nullptr) return 0;
  return cmrc::wideIfBare(buildAutoCreateConnections(
      copied, results, *static_cast<const CMVZAutoDefineRecord*>(context)));
}

int CMQueueManagerModel::AddManagedSystemHandleToCollection(CMConfigItem* item, void* list) {
  if (item != nullptr && list != nullptr)
    static_cast<CMCollection*>(list)->push_back(new CMConfigHandle(item->getHandle()));
  return 0;
}

unsigned CMQueueManagerModel::buildAutoCreateConnections(CMConfigItem* copied,
                                                         CMCollection* results,
                                                         const CMVZAutoDefineRecord& record) const {
  namespace local = queue_manager_model;
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr || copied == nullptr) return 0;
  configuration->background().setBackgroundOperation(CMBackgroundError::kAutoDefine, copied);
  // Nothing is changed without the session's ownership, and only an ownership that was
  // granted is given back.
  CMOwnershipHold own(configuration, *copied, kOwnExclusive);
  if (own.result() != 0) return cmrc::wideIfBare(own.result());

  const short application = static_cast<short>(copied->getApplicationId());
  // The host first: where system names are not unique the name the rename gives carries
  // the host, and the agent finds the system by that name the next time it reports it.
  CMAttribute host(cmattr::kHostName, 0);
  host.setValue(record.hostName != nullptr ? record.hostName : "");
  (void)copied->setAttribute(host, 0, 0, nullptr);
  if (record.port != nullptr && record.port[0] != '\0') {
    CMAttribute port(local::kConnectionPort, application);
    port.setValue(record.port);
    (void)copied->setAttribute(port, 0, 0, nullptr);
  }
  if (record.name != nullptr) copied->rename(record.name);
  (void)copied->updateDataBase(0);

  local::HandleList partners;
  const CMAttributeKey groupsKey(kPartnerGroupsAttribute, static_cast<short>(getApplicationId()));
  const CMResourceType queueManagers(static_cast<std::int16_t>(getApplicationId()),
                                     cmvz::kQueueManager);
  for (const std::string& name : local::namesOf(local::resolvedText(*this, groupsKey))) {
    CMConfigItem* group = local::findGroup(*configuration, name);
    if (group == nullptr) {
      local::reportNotFound(*configuration, *copied, local::kGroupNotFound,
                            local::kGroupNotFoundMessage, name);
      continue;
    }
    (void)group->forEach(&AddManagedSystemHandleToCollection, &partners.handles,
                         CMObjectType(CMObjectType::kManagedSystem), &queueManagers, 1, 1,
                         kLockShared, kLockWait);
  }
  const CMAttributeKey namesKey(kPartnerNamesAttribute, static_cast<short>(getApplicationId()));
  for (const std::string& name : local::namesOf(local::resolvedText(*this, namesKey))) {
    CMConfigItem* system =
        configuration->agents().systems.findManagedSystem(name.c_str(), getApplicationId());
    if (system == nullptr) {
      local::reportNotFound(*configuration, *copied, local::kQueueManagerNotFound,
                            local::kQueueManagerNotFoundMessage, name);
      continue;
    }
    if (!partners.holds(system->getHandle()))
      partners.handles.push_back(new CMConfigHandle(system->getHandle()));
  }
  partners.removeFirst(copied->getHandle());

  auto* self = dynamic_cast<CMQueueManager*>(copied);
  for (CMCollectable* member : partners.handles) {
    const auto* handle = dynamic_cast<const CMConfigHandle*>(member);
    CMConfigItem* partner = handle != nullptr ? configuration->directory().find(*handle) : nullptr;
    if (self == nullptr || partner == nullptr) continue;
    // Only a connection that was made hands its group on: a null handle would send the
    // caller after an item that does not exist.
    auto* connection = new CMConfigHandle();
    if (self->buildConnection(partner, connection) == 0 && !connection->isNull() &&
        results != nullptr) {
      results->push_back(connection);
    } else {
      delete connection;
    }
  }
  return 0;
}
