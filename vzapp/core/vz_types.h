#pragma once
// The numbers of the queue-manager application that every part of the plug-in shares:
// its id and code, the resource numbers N of its resource types (application id x 4096
// + N), and the kind attributes TYPE and CHLTYPE with the middleware's kind codes.

namespace cmvz {

inline constexpr short kApplicationId = 1;
inline constexpr const char* kApplicationCode = "VZ";

// Resource numbers: the resource type of an item is kApplicationId * 4096 + N.
enum ResourceNumber : short {
  kQueueManager = 0,
  kQueue = 1,  // kind given by TYPE
  kChannel = 2,  // kind given by CHLTYPE
  kProcess = 3,
  kNamelist = 4,
  kLocalQueue = 5,
  kRemoteQueue = 6,
  kAliasQueue = 7,
  kModelQueue = 8,
  kSenderChannel = 9,
  kServerChannel = 10,
  kReceiverChannel = 11,
  kRequesterChannel = 12,
  kServerConnectionChannel = 13,
  kStorageClass = 14,
  kClusterSenderChannel = 15,
  kClusterReceiverChannel = 16,
  kManagedCluster = 17,
  kClusterQueue = 18,
  kClientConnectionChannel = 19,
  kAuthInfo = 20,
  kCFStruct = 21,
  kListener = 22,
  kService = 23,
};
inline constexpr short kHighestResourceNumber = kService;

// Attribute numbers (application keys are kApplicationId * 4096 + the number).
inline constexpr short kTypeAttribute = 20;           // TYPE of a queue
inline constexpr short kChannelTypeAttribute = 1511;  // CHLTYPE of a channel
inline constexpr short kAuthorizationAttribute = 2813;  // AUTH of every object
inline constexpr short kQSGDispositionAttribute = 3570;  // QSGDISP of an object
inline constexpr short kQSGNameAttribute = 3789;         // QSGNAME of a queue manager

// TYPE values.
enum QueueKind : int { kLocalKind = 1, kModelKind = 2, kAliasKind = 3, kRemoteKind = 6 };
// CHLTYPE values.
enum ChannelKind : int {
  kSenderKind = 1,
  kServerKind = 2,
  kReceiverKind = 3,
  kRequesterKind = 4,
  kClientConnectionKind = 6,
  kServerConnectionKind = 7,
  kClusterReceiverKind = 8,
  kClusterSenderKind = 9,
};

}  // namespace cmvz
