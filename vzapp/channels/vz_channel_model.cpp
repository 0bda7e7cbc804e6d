/*
 * Builds one compile-time row of constants for a channel of no known kind and one for each of the
 * eight kinds, and hands the row to the resource prototype base. A kind's constructor picks its
 * row and passes it through the protected CMVZChannelModel constructor; nothing else happens here,
 * so kinds differ only in their rows. The rows are constant-initialised and live until the program
 * ends, so a reference to one stays valid however early a prototype is made.
 */
#include "vzapp/channels/vz_channel_model.h"

namespace vz_channel_model {

// Fills in what all kinds share, so a row states only its differences. The two names are adjacent
// parameters of the same type: swapped, they would still compile.
constexpr CMVZItemConstants kind(short number, const char* prototypeName, const char* modelledName, int kind,
                                 CMVZPossibleList possible) {
  // Designated initializers must keep the order in which CMVZItemConstants declares its members.
  return CMVZItemConstants{.number = number, .keyword = "CHANNEL", .newObject = prototypeName,
                           .modelledName = modelledName, .nameAttribute = 3501,
                           .kindAttribute = cmvz::kChannelTypeAttribute, .kind = kind, .possible = possible};
}

// No kind attribute, kind, new-object names or possible list is given, so no CHLTYPE is preset
// from this row.
constexpr CMVZItemConstants kChannel{.number = cmvz::kChannel, .keyword = "CHANNEL", .nameAttribute = 3501};
constexpr CMVZItemConstants kSender = kind(cmvz::kSenderChannel, "NEW_SENDER_CHANNEL_PROTOTYPE", "NEW_SENDER_CHANNEL",
                                          cmvz::kSenderKind, cmvz::kSenderServerChannelList);
// Shares the sender's possible list; a change to that list affects both kinds.
constexpr CMVZItemConstants kServer = kind(cmvz::kServerChannel, "NEW_SERVER_CHANNEL_PROTOTYPE", "NEW_SERVER_CHANNEL",
                                          cmvz::kServerKind, cmvz::kSenderServerChannelList);
constexpr CMVZItemConstants kReceiver =
    kind(cmvz::kReceiverChannel, "NEW_RECEIVER_CHANNEL_PROTOTYPE", "NEW_RECEIVER_CHANNEL", cmvz::kReceiverKind,
         cmvz::kReceiverChannelList);
// The two names are given separately because one can't be derived from the other: dropping
// _PROTOTYPE here would give NEW_REQUESTER_CHANNEL, not NEW_RQSTR_CHANNEL.
constexpr CMVZItemConstants kRequester =
    kind(cmvz::kRequesterChannel, "NEW_REQUESTER_CHANNEL_PROTOTYPE", "NEW_RQSTR_CHANNEL", cmvz::kRequesterKind,
         cmvz::kRequesterChannelList);
constexpr CMVZItemConstants kServerConnection =
    kind(cmvz::kServerConnectionChannel, "NEW_SERVER_CONN_CHANNEL_PROTOTYPE", "NEW_SVRCONN_CHANNEL",
         cmvz::kServerConnectionKind, cmvz::kServerConnectionChannelList);
constexpr CMVZItemConstants kClusterSender =
    kind(cmvz::kClusterSenderChannel, "NEW_CLUSSDR_CHANNEL_PROTOTYPE", "NEW_CLUSSDR_CHANNEL",
         cmvz::kClusterSenderKind, cmvz::kClusterSenderChannelList);
constexpr CMVZItemConstants kClusterReceiver =
    kind(cmvz::kClusterReceiverChannel, "NEW_CLUSRCVR_CHANNEL_PROTOTYPE", "NEW_CLUSRCVR_CHANNEL",
         cmvz::kClusterReceiverKind, cmvz::kClusterReceiverChannelList);
// Keyword and name attribute match the other kinds although client connections have their own name
// space, so number and kind must tell them apart.
constexpr CMVZItemConstants kClientConnection =
    kind(cmvz::kClientConnectionChannel, "NEW_CLNTCONN_CHANNEL_PROTOTYPE", "NEW_CLNTCONN_CHANNEL",
         cmvz::kClientConnectionKind, cmvz::kClientConnectionChannelList);

}  // namespace vz_channel_model

CMVZChannelModel::CMVZChannelModel(const CMVZModelArgs& args) : CMVZResourceModel(args, vz_channel_model::kChannel) {}
// Kinds must come through here; the public constructor would give them the kindless row.
CMVZChannelModel::CMVZChannelModel(const CMVZModelArgs& args, const CMVZItemConstants& constants)
    : CMVZResourceModel(args, constants) {}
CMVZSdrChannelModel::CMVZSdrChannelModel(const CMVZModelArgs& args)
    : CMVZChannelModel(args, vz_channel_model::kSender) {}
CMVZSvrChannelModel::CMVZSvrChannelModel(const CMVZModelArgs& args)
    : CMVZChannelModel(args, vz_channel_model::kServer) {}
CMVZRcvrChannelModel::CMVZRcvrChannelModel(const CMVZModelArgs& args)
    : CMVZChannelModel(args, vz_channel_model::kReceiver) {}
CMVZRqstrChannelModel::CMVZRqstrChannelModel(const CMVZModelArgs& args)
    : CMVZChannelModel(args, vz_channel_model::kRequester) {}
CMVZSrvConnChannelModel::CMVZSrvConnChannelModel(const CMVZModelArgs& args)
    : CMVZChannelModel(args, vz_channel_model::kServerConnection) {}
CMVZClusSdrChannelModel::CMVZClusSdrChannelModel(const CMVZModelArgs& args)
    : CMVZChannelModel(args, vz_channel_model::kClusterSender) {}
CMVZClusRcvrChannelModel::CMVZClusRcvrChannelModel(const CMVZModelArgs& args)
    : CMVZChannelModel(args, vz_channel_model::kClusterReceiver) {}
CMVZClntConnChannelModel::CMVZClntConnChannelModel(const CMVZModelArgs& args)
    : CMVZChannelModel(args, vz_channel_model::kClientConnection) {}
