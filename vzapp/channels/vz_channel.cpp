#include "vzapp/channels/vz_channel.h"

#include <string>

#include "objectmodel/attribute.h"
#include "objectmodel/item_hold.h"

namespace vz_channel {

// A channel kind's row of the class table: every kind shares keyword, name attribute
// and name length.
constexpr CMVZItemConstants kind(short number, const char* defaultObject, const char* newObject, int kind,
                                 CMVZPossibleList possible) {
  return CMVZItemConstants{.number = number, .keyword = "CHANNEL", .defaultObject = defaultObject,
                           .newObject = newObject, .nameAttribute = 3501, .maximumName = 20,
                           .kindAttribute = cmvz::kChannelTypeAttribute, .kind = kind, .possible = possible};
}

constexpr CMVZItemConstants kChannel{.number = cmvz::kChannel, .keyword = "CHANNEL", .nameAttribute = 3501,
                                     .maximumName = 20};
constexpr CMVZItemConstants kSender = kind(cmvz::kSenderChannel, "SYSTEM.DEF.SENDER", "NEW_SENDER_CHANNEL",
                                          cmvz::kSenderKind, cmvz::kSenderServerChannelList);
constexpr CMVZItemConstants kServer = kind(cmvz::kServerChannel, "SYSTEM.DEF.SERVER", "NEW_SERVER_CHANNEL",
                                          cmvz::kServerKind, cmvz::kSenderServerChannelList);
constexpr CMVZItemConstants kReceiver = kind(cmvz::kReceiverChannel, "SYSTEM.DEF.RECEIVER", "NEW_RECEIVER_CHANNEL",
                                            cmvz::kReceiverKind, cmvz::kReceiverChannelList);
constexpr CMVZItemConstants kRequester = kind(cmvz::kRequesterChannel, "SYSTEM.DEF.REQUESTER", "NEW_RQSTR_CHANNEL",
                                             cmvz::kRequesterKind, cmvz::kRequesterChannelList);
constexpr CMVZItemConstants kServerConnection =
    kind(cmvz::kServerConnectionChannel, "SYSTEM.DEF.SVRCONN", "NEW_SVRCONN_CHANNEL", cmvz::kServerConnectionKind,
         cmvz::kServerConnectionChannelList);
constexpr CMVZItemConstants kClusterSender =
    kind(cmvz::kClusterSenderChannel, "SYSTEM.DEF.CLUSSDR", "NEW_CLUSSDR_CHANNEL", cmvz::kClusterSenderKind,
         cmvz::kClusterSenderChannelList);
constexpr CMVZItemConstants kClusterReceiver =
    kind(cmvz::kClusterReceiverChannel, "SYSTEM.DEF.CLUSRCVR", "NEW_CLUSRCVR_CHANNEL", cmvz::kClusterReceiverKind,
         cmvz::kClusterReceiverChannelList);
constexpr CMVZItemConstants kClientConnection =
    kind(cmvz::kClientConnectionChannel, "SYSTEM.DEF.CLNTCONN", "NEW_CLNTCONN_CHANNEL", cmvz::kClientConnectionKind,
         cmvz::kClientConnectionChannelList);

constexpr short kAttachedQueueManagerAttribute = 3327;  // ATCHQMGR
constexpr int kQueueManagerNameSize = 200;
constexpr int kChannelNameSize = 100;

}  // namespace vz_channel

CMVZChannel::CMVZChannel(const CMVZResourceArgs& args) : CMVZResource(args, vz_channel::kChannel) {}
CMVZChannel::CMVZChannel(const CMVZResourceArgs& args, const CMVZItemConstants& constants)
    : CMVZResource(args, constants) {}
CMVZSdrChannel::CMVZSdrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel::kSender) {}
CMVZSvrChannel::CMVZSvrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel::kServer) {}
CMVZRcvrChannel::CMVZRcvrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel::kReceiver) {}
CMVZRqstrChannel::CMVZRqstrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel::kRequester) {}
CMVZSvrConnChannel::CMVZSvrConnChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel::kServerConnection) {}
CMVZClusSdrChannel::CMVZClusSdrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel::kClusterSender) {}
CMVZClusRcvrChannel::CMVZClusRcvrChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel::kClusterReceiver) {}
CMVZClntConnChannel::CMVZClntConnChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel::kClientConnection) {}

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
