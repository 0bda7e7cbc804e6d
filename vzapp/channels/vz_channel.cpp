#include "vzapp/channels/vz_channel.h"

#include <string>

#include "objectmodel/attribute.h"
#include "objectmodel/item_hold.h"

namespace vz_channel {

constexpr CMVZItemConstants kChannel{.number = cmvz::kChannel, .keyword = "CHANNEL", .nameAttribute = 3501,
                                     .maximumName = 20};
constexpr short kAttachedQueueManagerAttribute = 3327;  // ATCHQMGR
constexpr int kQueueManagerNameSize = 200;
constexpr int kChannelNameSize = 100;

}  // namespace vz_channel

CMVZChannel::CMVZChannel(const CMVZResourceArgs& args) : CMVZResource(args, vz_channel::kChannel) {}
CMVZChannel::CMVZChannel(const CMVZResourceArgs& args, const CMVZItemConstants& constants)
    : CMVZResource(args, constants) {}

int CMVZChannel::isConnectedTo(CMConfigItem* queueManager) const {
  using namespace vz_channel;
  if (queueManager == nullptr) return 0;
  CMItemHold hold(*queueManager, kLockShared);
  const short application = static_cast<short>(getApplicationId());
  const short kind = getResourceType().getResourceType();
  const bool sends = kind == cmvz::kSenderChannel || kind == cmvz::kServerChannel;
  if (sends) {
    CMAttribute attached;
    if (getResolvedAttribute(attached, CMAttributeKey(kAttachedQueueManagerAttribute, application)) != 0 &&
        attached.getCount() > 0) {
      std::string name;
      attached.getValue(name, 0);
      if (name == queueManager->getNameText(kQueueManagerNameSize)) return 1;
    }
  }
  const CMResourceType partners[] = {
      CMResourceType(application, sends ? cmvz::kReceiverChannel : cmvz::kSenderChannel),
      CMResourceType(application, sends ? cmvz::kRequesterChannel : cmvz::kServerChannel)};
  const std::string name = getResourceNameText(kChannelNameSize);
  return queueManager->findResource(name.c_str(), CMObjectType(CMObjectType::kResource), partners, 2, kLockShared,
                                    kLockWait) != nullptr
             ? 1
             : 0;
}
