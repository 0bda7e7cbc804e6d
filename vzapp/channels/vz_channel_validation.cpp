// The channel's validation and the search for its partner on another queue manager.

#include <string>

#include "foundation/lock_types.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/core/vz_types.h"

namespace vz_channel_validation {

constexpr short kTransportType = 1501;         // TRPTYPE
constexpr short kAttachedQueueManager = 3327;  // ATCHQMGR

// Names are compared as buffers of these sizes would hold them.
constexpr int kChannelNameSize = 100;
constexpr int kAttachedNameSize = 150;

// The first value, cut as a buffer of `size` bytes would hold it.
std::string textIn(const CMAttribute& attribute, int size) {
  std::string text;
  attribute.getValue(text, 0);
  if (text.size() > static_cast<std::size_t>(size - 1)) text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

bool sendsMessages(short number) { return number == cmvz::kSenderChannel || number == cmvz::kServerChannel; }

// What the walk over the queue managers looks for and what it found so far.
struct PartnerSearch {
  const CMVZChannel* channel;
  std::string name;
  CMConfigItem* found = nullptr;
  bool unique = false;
  CMResourceType partners[2];
};

// The item's resolved TRPTYPE; empty (no values) when it has none.
CMAttribute transportOf(const CMConfigItem& item) {
  const CMAttributeKey key(kTransportType, static_cast<short>(item.getApplicationId()));
  CMAttribute value(key);
  if (!item.getResolvedAttribute(value, key)) value.clearValues();
  return value;
}

}  // namespace vz_channel_validation

CMConfigItem* CMVZChannel::findConnectedQueueManager(const CMAttributeSet* attributes) const {
  namespace local = vz_channel_validation;
  const CMAttributeKey key(local::kAttachedQueueManager, static_cast<short>(getApplicationId()));
  CMAttribute resolved(key);
  const CMAttribute* attached = nullptr;
  if (attributes != nullptr) {
    attached = attributes->findAttrKey(key);
  } else if (getResolvedAttribute(resolved, key)) {
    attached = &resolved;
  }
  if (attached == nullptr || attached->isNull()) return nullptr;
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  const std::string name = local::textIn(*attached, local::kAttachedNameSize);
  return configuration->agents().systems.findManagedSystem(name.c_str(), getApplicationId());
}

int CMVZChannel::findMatchingChannelWithinQueueManager(CMConfigItem* queueManager, void* context) {
  namespace local = vz_channel_validation;
  auto* search = static_cast<local::PartnerSearch*>(context);
  if (queueManager == nullptr || search == nullptr) return 0;
  CMConfigItem* hit = queueManager->findResource(search->name.c_str(), CMObjectType(CMObjectType::kResource),
                                                 search->partners, 2, kLockShared, kLockNoWait);
  if (hit == nullptr) return 0;
  const CMResourceType type = hit->getResourceType();
  if (type != search->partners[0] && type != search->partners[1]) return 0;
  if (!(local::transportOf(*hit) == local::transportOf(*search->channel))) return 0;
  if (search->unique) {
    // A second partner: the channel has none it could be told apart by.
    search->unique = false;
    search->found = nullptr;
    return 1;
  }
  search->found = hit;
  search->unique = true;
  return 0;
}

CMConfigItem* CMVZChannel::findConnectedChannel(const CMConfigItem* scope) const {
  namespace local = vz_channel_validation;
  const short application = static_cast<short>(getApplicationId());
  local::PartnerSearch search{this, {}, nullptr, false,
                              {CMResourceType(application, cmvz::kReceiverChannel),
                               CMResourceType(application, cmvz::kRequesterChannel)}};
  CMItemHold hold(*this, kLockShared);
  if (!local::sendsMessages(getResourceType().getResourceType())) return nullptr;
  search.name = getResourceNameText(local::kChannelNameSize);
  if (CMConfigItem* attached = findConnectedQueueManager(nullptr)) {
    CMItemHold attachedHold(*attached, kLockShared, kLockNoWait);
    if (attachedHold.granted()) {
      if (scope != nullptr && !attached->isDescendedFrom(scope)) return nullptr;
      if (CMConfigItem* hit = attached->findResource(search.name.c_str(), CMObjectType(CMObjectType::kResource),
                                                     search.partners, 2, kLockShared, kLockWait)) {
        return hit;
      }
    }
  }
  // Not where ATCHQMGR points: the one partner of the name on all queue managers.
  const CMResourceType systems(application, 0);
  if (scope != nullptr) {
    const_cast<CMConfigItem*>(scope)->forEach(&CMVZChannel::findMatchingChannelWithinQueueManager, &search,
                                              CMObjectType(CMObjectType::kManagedSystem), &systems, 1, 1,
                                              kLockShared, kLockNoWait);
  } else if (CMConfigurationPorts* configuration = getConfiguration()) {
    configuration->directory().forEach(&CMVZChannel::findMatchingChannelWithinQueueManager, &search,
                                       CMObjectType(CMObjectType::kManagedSystem), &systems, 1, 1, kLockShared,
                                       kLockNoWait, 0);
  }
  return search.unique ? search.found : nullptr;
}
