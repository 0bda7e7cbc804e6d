/*
 * Builds the pieces of a simulated queue manager from constant tables, keeping no state between
 * calls. To fill a fresh queue manager, a caller takes the list requiredObjects picks for a
 * platform and level and hands each row to standardResource, which asks kindAttributeOf for the
 * extra attribute of a queue or channel. queueManagerDefaults gives the queue manager's own
 * attributes in the same text form. The other functions translate between resource types, object
 * numbers, kind words and name attributes. Input that has no entry comes back as nullopt, nullptr,
 * -1 or false, so callers test before use.
 */
#include "host/agentsim/queue_manager_state.h"

#include <charconv>

#include "host/agentsim/attribute_text.h"
#include "host/agentsim/simulation_file.h"

namespace zebhost::agentsim {
namespace {

// The standard objects by platform and level, in the order a check reports missing ones.
constexpr StandardObject kR0[] = {{5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}};
// Serves a unix-like platform whose level has none of the bits requiredObjects tests. Its
// client-connection row stays in the result, since that call doesn't ask listOf to drop it.
constexpr StandardObject kR1[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"}, {5, "SYSTEM.ADMIN.COMMAND.QUEUE"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {5, "SYSTEM.CHANNEL.INITQ"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {8, "SYSTEM.VZSC.REPLY.QUEUE"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}, {3, "SYSTEM.DEFAULT.PROCESS"}, {19, "SYSTEM.DEF.CLNTCONN"}};
// Replaces kR1 when bit 0x10 is set, and isn't a superset of it: SYSTEM.CHANNEL.SYNCQ and
// SYSTEM.DEF.SERVER come in, while SYSTEM.CHANNEL.INITQ, the default process and the client
// connection are absent.
constexpr StandardObject kR2[] = {{5, "SYSTEM.ADMIN.COMMAND.QUEUE"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {5, "SYSTEM.CHANNEL.SYNCQ"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}, {10, "SYSTEM.DEF.SERVER"}};
// Keep the client-connection row last: listOf looks at the last row alone when platform 4 has it
// dropped.
constexpr StandardObject kR3[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"}, {5, "SYSTEM.ADMIN.COMMAND.QUEUE"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {5, "SYSTEM.CHANNEL.INITQ"}, {5, "SYSTEM.CHANNEL.SYNCQ"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {8, "SYSTEM.VZSC.REPLY.QUEUE"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}, {3, "SYSTEM.DEFAULT.PROCESS"}, {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"}, {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"}, {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"}, {15, "SYSTEM.DEF.CLUSSDR"}, {16, "SYSTEM.DEF.CLUSRCVR"}, {19, "SYSTEM.DEF.CLNTCONN"}};
// These are the rows of kR3 plus SYSTEM.AUTH.DATA.QUEUE, which stands before the client-connection
// row so that listOf still finds that row at the end.
constexpr StandardObject kR4[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"}, {5, "SYSTEM.ADMIN.COMMAND.QUEUE"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {5, "SYSTEM.CHANNEL.INITQ"}, {5, "SYSTEM.CHANNEL.SYNCQ"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {8, "SYSTEM.VZSC.REPLY.QUEUE"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}, {3, "SYSTEM.DEFAULT.PROCESS"}, {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"}, {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"}, {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"}, {15, "SYSTEM.DEF.CLUSSDR"}, {16, "SYSTEM.DEF.CLUSRCVR"}, {5, "SYSTEM.AUTH.DATA.QUEUE"}, {19, "SYSTEM.DEF.CLNTCONN"}};
// Bit 0x80 selects this list whatever the platform. Storage classes close it, so the
// client-connection row isn't last here and the drop flag of listOf would have no effect.
constexpr StandardObject kR6[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {5, "SYSTEM.CHANNEL.INITQ"}, {5, "SYSTEM.CHANNEL.REPLY.INFO"}, {5, "SYSTEM.CHANNEL.SYNCQ"}, {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"}, {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"}, {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"}, {5, "SYSTEM.COMMAND.INPUT"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {5, "SYSTEM.QSG.TRANSMIT.QUEUE"}, {5, "SYSTEM.QSG.CHANNEL.SYNCQ"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}, {3, "SYSTEM.DEFAULT.PROCESS"}, {15, "SYSTEM.DEF.CLUSSDR"}, {16, "SYSTEM.DEF.CLUSRCVR"}, {19, "SYSTEM.DEF.CLNTCONN"}, {14, "DEFAULT"}, {14, "NODEFINE"}, {14, "REMOTE"}, {14, "SYSLNGLV"}, {14, "SYSTEM"}, {14, "SYSVOLAT"}};
// Platform 1 with bit 0x200. It names SYSTEM.COMMAND.INPUT where kR4, the list of other platforms
// at that level, has SYSTEM.ADMIN.COMMAND.QUEUE.
constexpr StandardObject kR7[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"}, {5, "SYSTEM.COMMAND.INPUT"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {8, "SYSTEM.COMMAND.REPLY.MODEL"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}, {10, "SYSTEM.DEF.SERVER"}, {15, "SYSTEM.DEF.CLUSSDR"}, {16, "SYSTEM.DEF.CLUSRCVR"}, {3, "SYSTEM.DEFAULT.PROCESS"}, {20, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP"}, {14, "SYSTEMST"}, {4, "SYSTEM.DEFAULT.NAMELIST"}, {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"}, {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"}, {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"}, {5, "SYSTEM.CHANNEL.INITQ"}, {5, "SYSTEM.CHANNEL.SYNCQ"}, {13, "SYSTEM.DEF.SVRCONN"}, {19, "SYSTEM.DEF.CLNTCONN"}};
// The 0x1000 list for platforms other than 1. Row order matters beyond reports of missing objects:
// a newly defined queue manager gets its resources in this order too.
constexpr StandardObject kR8[] = {{20, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP"}, {11, "SYSTEM.AUTO.RECEIVER"}, {13, "SYSTEM.AUTO.SRVCONN"}, {16, "SYSTEM.DEF.CLUSRCVR"}, {15, "SYSTEM.DEF.CLUSSDR"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}, {10, "SYSTEM.DEF.SERVER"}, {13, "SYSTEM.DEF.SVRCONN"}, {22, "SYSTEM.DEFAULT.LISTENER.LU62"}, {22, "SYSTEM.DEFAULT.LISTENER.NETBIOS"}, {22, "SYSTEM.DEFAULT.LISTENER.SPX"}, {22, "SYSTEM.DEFAULT.LISTENER.TCP"}, {23, "SYSTEM.DEFAULT.SERVICE"}, {23, "SYSTEM.BROKER"}, {4, "SYSTEM.DEFAULT.NAMELIST"}, {3, "SYSTEM.DEFAULT.PROCESS"}, {5, "SYSTEM.ADMIN.ACCOUNTING.QUEUE"}, {5, "SYSTEM.ADMIN.ACTIVITY.QUEUE"}, {5, "SYSTEM.ADMIN.CHANNEL.EVENT"}, {5, "SYSTEM.ADMIN.COMMAND.QUEUE"}, {5, "SYSTEM.ADMIN.LOGGER.EVENT"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {5, "SYSTEM.ADMIN.STATISTICS.QUEUE"}, {5, "SYSTEM.ADMIN.TRACE.ROUTE.QUEUE"}, {5, "SYSTEM.AUTH.DATA.QUEUE"}, {5, "SYSTEM.CHANNEL.INITQ"}, {5, "SYSTEM.CHANNEL.SYNCQ"}, {5, "SYSTEM.HESTRA.INITIATION.QUEUE"}, {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"}, {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"}, {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"}, {5, "SYSTEM.DEAD.LETTER.QUEUE"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {8, "SYSTEM.VZSC.REPLY.QUEUE"}, {8, "SYSTEM.PENDING.DATA.QUEUE"}, {8, "SYSTEM.VZEXPLORER.REPLY.MODEL"}, {19, "SYSTEM.DEF.CLNTCONN"}};
// The 0x1000 list for platform 1: kR7 with three more rows, SYSTEM.VZEXPLORER.REPLY.MODEL,
// SYSTEM.DEFAULT.SERVICE and SYSTEM.BROKER.
constexpr StandardObject kR9[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"}, {5, "SYSTEM.COMMAND.INPUT"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"}, {5, "SYSTEM.ADMIN.QMGR.EVENT"}, {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"}, {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"}, {8, "SYSTEM.COMMAND.REPLY.MODEL"}, {8, "SYSTEM.VZEXPLORER.REPLY.MODEL"}, {11, "SYSTEM.DEF.RECEIVER"}, {12, "SYSTEM.DEF.REQUESTER"}, {9, "SYSTEM.DEF.SENDER"}, {10, "SYSTEM.DEF.SERVER"}, {15, "SYSTEM.DEF.CLUSSDR"}, {16, "SYSTEM.DEF.CLUSRCVR"}, {23, "SYSTEM.DEFAULT.SERVICE"}, {23, "SYSTEM.BROKER"}, {3, "SYSTEM.DEFAULT.PROCESS"}, {20, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP"}, {14, "SYSTEMST"}, {4, "SYSTEM.DEFAULT.NAMELIST"}, {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"}, {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"}, {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"}, {5, "SYSTEM.CHANNEL.INITQ"}, {5, "SYSTEM.CHANNEL.SYNCQ"}, {13, "SYSTEM.DEF.SVRCONN"}, {19, "SYSTEM.DEF.CLNTCONN"}};

// One table serves both directions of translation, so numbers and words must each stay unique; a
// repeated one would hide the later row from that lookup.
struct KindWord {
  int number;
  const char* word;
};

// The generic numbers kQueue and kChannel have no row, so they have no word and no word leads to
// them.
constexpr KindWord kKindWords[] = {
    {qobject::kQueueManager, "QMGR"},   {qobject::kProcess, "PROCESS"},
    {qobject::kNamelist, "NAMELIST"},   {qobject::kLocalQueue, "QLOCAL"},
    {qobject::kRemoteQueue, "QREMOTE"}, {qobject::kAliasQueue, "QALIAS"},
    {qobject::kModelQueue, "QMODEL"},   {qobject::kSender, "SDR"},
    {qobject::kServer, "SVR"},          {qobject::kReceiver, "RCVR"},
    {qobject::kRequester, "RQSTR"},     {qobject::kServerConnection, "SVRCONN"},
    {qobject::kStorageClass, "STGCLASS"}, {qobject::kClusterSender, "CLUSSDR"},
    {qobject::kClusterReceiver, "CLUSRCVR"}, {qobject::kClientConnection, "CLNTCONN"},
    {qobject::kAuthInfo, "AUTHINFO"},   {qobject::kCFStruct, "CFSTRUCT"},
    {qobject::kListener, "LISTENER"},   {qobject::kService, "SERVICE"},
};

// The kind attribute a queue or channel carries with it: TYPE of a queue, CHLTYPE of a channel.
struct KindValue {
  int number;
  // Just the attribute number; whoever builds a key from it appends the application part.
  int attribute;
  int value;
};

// The values can't be computed from the object numbers: alias queue 7 carries 3, while remote
// queue 6 carries 6.
constexpr KindValue kKindValues[] = {
    {qobject::kLocalQueue, qattr::kQueueType, 1},   {qobject::kModelQueue, qattr::kQueueType, 2},
    {qobject::kAliasQueue, qattr::kQueueType, 3},   {qobject::kRemoteQueue, qattr::kQueueType, 6},
    {qobject::kSender, qattr::kChannelType, 1},     {qobject::kServer, qattr::kChannelType, 2},
    {qobject::kReceiver, qattr::kChannelType, 3},   {qobject::kRequester, qattr::kChannelType, 4},
    {qobject::kClientConnection, qattr::kChannelType, 6}, {qobject::kServerConnection, qattr::kChannelType, 7},
    {qobject::kClusterReceiver, qattr::kChannelType, 8}, {qobject::kClusterSender, qattr::kChannelType, 9},
};

// N is deduced from the array, so the row count follows the table by itself. The result is a copy,
// which is what lets a row be dropped while the constant stays whole.
template <std::size_t N>
std::vector<StandardObject> listOf(const StandardObject (&rows)[N], bool withoutClientChannel = false) {
  std::vector<StandardObject> list(rows, rows + N);
  // With the flag set, kR4 loses its closing SYSTEM.DEF.CLNTCONN row. A list that ends in another
  // kind is returned whole.
  if (withoutClientChannel && !list.empty() && list.back().number == qobject::kClientConnection) list.pop_back();
  return list;
}

// Separates kR1 and kR2 from kR0, once the level bits from 0x20 upwards have all failed to match.
bool isUnixLike(int platform) { return platform == 2 || platform == 3 || platform == 11 || (platform >= 993 && platform <= 999); }

}  // namespace

// Local queue 5 gives attribute 20 with value 1, sender 9 gives 1511 with value 1. A process or
// namelist gives nullopt, which standardResource takes to mean that the name alone is enough.
std::optional<KindAttribute> kindAttributeOf(int number) {
  for (const KindValue& kind : kKindValues) {
    if (kind.number == number) return KindAttribute{kind.attribute, kind.value};
  }
  return std::nullopt;
}

// The generic queue and channel numbers fail isQueue and isChannel and fall to the default, so
// they get nullopt like the queue manager itself.
std::optional<int> nameAttributeOf(int number) {
  // All four queue kinds share one name attribute, and so do the channel kinds below, which is why
  // both are settled before the switch.
  if (isQueue(number)) return 2016;
  if (isChannel(number)) return 3501;
  switch (number) {
    case qobject::kProcess:
      return 2012;
    case qobject::kNamelist:
      return 4095;
    case qobject::kStorageClass:
      return 4079;
    case qobject::kAuthInfo:
      return 2045;
    case qobject::kCFStruct:
      return 2039;
    case qobject::kListener:
      return 3554;
    case qobject::kService:
      return 2077;
    default:
      return std::nullopt;
  }
}

int objectNumber(int resourceType) {
  // Type 4101 divides to 1 and leaves 5, a local queue. Type 8197 divides to 2, and a bare 5
  // divides to 0, so both give -1.
  if (resourceType / kApplicationFactor != kQueueManagerApplication) return -1;
  return resourceType % kApplicationFactor;
}

bool isChannel(int number) {
  // The first range covers 9 to 13. It can't simply be stretched to 16, because 14 is the storage
  // class; the cluster and client kinds are therefore tested one by one.
  return (number >= qobject::kSender && number <= qobject::kServerConnection) || number == qobject::kClusterSender ||
         number == qobject::kClusterReceiver || number == qobject::kClientConnection;
}

// Covers 5 to 8. The generic number 1 is left out on purpose of the range: it can be asked for,
// but it doesn't say which kind of queue an object is.
bool isQueue(int number) { return number >= qobject::kLocalQueue && number <= qobject::kModelQueue; }

// The relation runs one way. A request for 4097 answers an object of type 4101, but a request for
// 4101 doesn't answer one of type 4097.
bool requestedTypeAnswers(int requestedType, int resourceType) {
  // Tested before the application check, so a type of another application still answers a request
  // for exactly itself.
  if (requestedType == resourceType) return true;
  const int number = objectNumber(resourceType);
  if (number < 0 || objectNumber(requestedType) < 0) return false;
  if (requestedType == objectResourceType(qobject::kQueue)) return isQueue(number);
  if (requestedType == objectResourceType(qobject::kChannel)) return isChannel(number);
  return false;
}

const char* objectKindWord(int number) {
  for (const KindWord& kind : kKindWords) {
    if (kind.number == number) return kind.word;
  }
  return nullptr;
}

std::optional<int> objectKindOf(std::string_view word) {
  for (const KindWord& kind : kKindWords) {
    // Compares the text, not the pointers, and case counts: "qlocal" finds nothing.
    if (word == kind.word) return kind.number;
  }
  return std::nullopt;
}

// The tests run from the highest level bit down and the first match wins. Level 0x130 on platform
// 4 stops at 0x100 and gets kR4 without its client connection; the lower bits are no longer looked
// at.
std::vector<StandardObject> requiredObjects(int platform, int level) {
  // Has to come first: kLevelNotReported has all its value bits set, so the 0x1000 test below
  // would otherwise take it for the fullest level.
  if (level == kLevelNotReported) return listOf(kR0);
  // The fullest list of the platform stands alone: no later bit replaces it.
  if (level & 0x1000) return platform == 1 ? listOf(kR9) : listOf(kR8);
  // The list of this level keeps the client-connection default on every platform.
  if (level & 0x200) return platform == 1 ? listOf(kR7) : listOf(kR4);
  if (level & 0x100) return listOf(kR4, platform == 4);
  if (level & 0x80) return listOf(kR6);
  if (level & 0x20) return listOf(kR3, platform == 4);
  // Level 0x10 on platform 2 gives kR2 and level 0 gives kR1. On a platform that isn't unix-like
  // bit 0x10 changes nothing, and kR0 is returned.
  if (isUnixLike(platform)) return (level & 0x10) ? listOf(kR2) : listOf(kR1);
  return listOf(kR0);
}

// Malformed text counts as text without the attribute and gives 1, so a caller can't tell the two
// cases apart.
int qsgDispositionOf(const std::string& attributes) {
  const std::string key = std::to_string(qattr::kQsgDisposition) + ";" + std::to_string(kQueueManagerApplication);
  for (const AttributeText& attribute : readAttributes(attributes).value_or(std::vector<AttributeText>{})) {
    if (attribute.key != key || attribute.values.empty()) continue;
    int value = 0;
    const std::string& text = attribute.values[0];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole value must be a number of at least 1: "2" gives 2, while "2x" and "0" are passed
    // over and the search goes on to a later attribute with the same key.
    if (ec == std::errc() && end == text.data() + text.size() && value >= 1) return value;
  }
  return 1;
}

std::string queueManagerDefaults(int platform) {
  struct Default {
    int number;
    const char* value;
    bool mainframe;  // the mainframe reports it too
  };
  // Row order is the order of the attributes in the text. A platform other than the mainframe gets
  // all twelve rows, the mainframe ten.
  static constexpr Default kDefaults[] = {
      {11, "256", true},         // MAXHANDS
      {13, "4194304", true},     // MAXMSGL
      {14, "9", true},           // MAXPRTY
      {25, "999999999", true},   // TRIGINT
      {33, "10000", false},      // MAXUMSGS
      {47, "0", false},          // AUTHOREV DISABLED
      {48, "0", true},           // INHIBTEV DISABLED
      {49, "0", true},           // LOCALEV DISABLED
      {50, "0", true},           // REMOTEEV DISABLED
      {52, "1", true},           // STRSTPEV ENABLED
      {53, "0", true},           // PERFMEV DISABLED
      {58, "100", true},         // CLWLLEN
  };
  std::vector<AttributeText> attributes;
  for (const Default& row : kDefaults) {
    if (platform == kMainframePlatform && !row.mainframe) continue;
    // The row for 13 becomes an attribute with key "13;1" and the single value "4194304".
    attributes.push_back(
        makeAttribute(std::to_string(row.number) + ";" + std::to_string(kQueueManagerApplication), {row.value}));
  }
  return writeAttributes(attributes);
}

// The disposition isn't set here, so the resource keeps the default that SimulatedResource gives
// it.
SimulatedResource standardResource(const StandardObject& object) {
  SimulatedResource resource;
  resource.name = object.name;
  resource.type = objectResourceType(object.number);
  // The generic name key belongs to application 0, unlike the kind attribute added below, whose
  // key ends in ";1".
  std::vector<AttributeText> attributes = {makeAttribute("8;0", {resource.name})};
  if (const std::optional<KindAttribute> kind = kindAttributeOf(object.number)) {
    // For SYSTEM.DEFAULT.LOCAL.QUEUE this adds key "20;1" with value "1", so a reader of the
    // attributes can tell the kind of queue without the resource type.
    attributes.push_back(makeAttribute(std::to_string(kind->attribute) + ";1", {std::to_string(kind->value)}));
  }
  resource.attributes = writeAttributes(attributes);
  return resource;
}

}  // namespace zebhost::agentsim
