#include "vzapp/channels/vz_channel_kinds.h"

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "vzapp/core/vz_types.h"

namespace vz_channel_kinds {

// A channel kind's row of the class table: every kind shares keyword, name attribute and
// name length. The kind itself is written by the kind's own constructor (presetKind), not
// by the resource base's, whose constructor runs while the item is not yet a channel.
constexpr CMVZItemConstants row(short number, const char* defaultObject, const char* newObject,
                                CMVZPossibleList possible) {
  return CMVZItemConstants{.number = number, .keyword = "CHANNEL", .defaultObject = defaultObject,
                           .newObject = newObject, .nameAttribute = 3501, .maximumName = 20, .possible = possible};
}

constexpr CMVZItemConstants kSender =
    row(cmvz::kSenderChannel, "SYSTEM.DEF.SENDER", "NEW_SENDER_CHANNEL", cmvz::kSenderServerChannelList);
constexpr CMVZItemConstants kServer =
    row(cmvz::kServerChannel, "SYSTEM.DEF.SERVER", "NEW_SERVER_CHANNEL", cmvz::kSenderServerChannelList);
constexpr CMVZItemConstants kReceiver =
    row(cmvz::kReceiverChannel, "SYSTEM.DEF.RECEIVER", "NEW_RECEIVER_CHANNEL", cmvz::kReceiverChannelList);
constexpr CMVZItemConstants kRequester =
    row(cmvz::kRequesterChannel, "SYSTEM.DEF.REQUESTER", "NEW_RQSTR_CHANNEL", cmvz::kRequesterChannelList);
constexpr CMVZItemConstants kServerConnection = row(cmvz::kServerConnectionChannel, "SYSTEM.DEF.SVRCONN",
                                                    "NEW_SVRCONN_CHANNEL", cmvz::kServerConnectionChannelList);
constexpr CMVZItemConstants kClusterSender = row(cmvz::kClusterSenderChannel, "SYSTEM.DEF.CLUSSDR",
                                                 "NEW_CLUSSDR_CHANNEL", cmvz::kClusterSenderChannelList);
constexpr CMVZItemConstants kClusterReceiver = row(cmvz::kClusterReceiverChannel, "SYSTEM.DEF.CLUSRCVR",
                                                   "NEW_CLUSRCVR_CHANNEL", cmvz::kClusterReceiverChannelList);
constexpr CMVZItemConstants kClientConnection = row(cmvz::kClientConnectionChannel, "SYSTEM.DEF.CLNTCONN",
                                                    "NEW_CLNTCONN_CHANNEL", cmvz::kClientConnectionChannelList);

// Writes the kind's CHLTYPE into a channel as the last attribute of its making, without
// audit, through the channel's own setAttribute (the most derived class is built by now).
void presetKind(CMVZChannel& channel, int kind) {
  CMAttribute type(cmvz::kChannelTypeAttribute, cmvz::kApplicationId);
  type.setValue(static_cast<long>(kind));
  if (channel.getHandle().isNull()) {
    // A real channel as its agent reported it has no record to store: the kind it
    // reported stands, else it is preset.
    CMAttributeSet& own = channel.getAttributeSet();
    CMAttributeSetHold hold(own, kLockExclusive);
    if (own.findAttrKey(type.getAttrKey()) == nullptr) own.insert(new CMAttribute(type));
    return;
  }
  channel.setAttribute(type, 1, 0, nullptr);
}

}  // namespace vz_channel_kinds

CMVZSdrChannel::CMVZSdrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel_kinds::kSender) {
  vz_channel_kinds::presetKind(*this, cmvz::kSenderKind);
}
CMVZSvrChannel::CMVZSvrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel_kinds::kServer) {
  vz_channel_kinds::presetKind(*this, cmvz::kServerKind);
}
CMVZRcvrChannel::CMVZRcvrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel_kinds::kReceiver) {
  vz_channel_kinds::presetKind(*this, cmvz::kReceiverKind);
}
CMVZRqstrChannel::CMVZRqstrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel_kinds::kRequester) {
  vz_channel_kinds::presetKind(*this, cmvz::kRequesterKind);
}
CMVZSvrConnChannel::CMVZSvrConnChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel_kinds::kServerConnection) {
  vz_channel_kinds::presetKind(*this, cmvz::kServerConnectionKind);
}
CMVZClusSdrChannel::CMVZClusSdrChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel_kinds::kClusterSender) {
  vz_channel_kinds::presetKind(*this, cmvz::kClusterSenderKind);
}
CMVZClusRcvrChannel::CMVZClusRcvrChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel_kinds::kClusterReceiver) {
  vz_channel_kinds::presetKind(*this, cmvz::kClusterReceiverKind);
}
CMVZClntConnChannel::CMVZClntConnChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel_kinds::kClientConnection) {
  vz_channel_kinds::presetKind(*this, cmvz::kClientConnectionKind);
}
