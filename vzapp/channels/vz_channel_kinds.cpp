/*
 * Builds the channel kinds on a common base and adds the rules in which they differ. Each
 * constructor hands its table row to the base and then calls completeKind, which stores the
 * channel type and converts the security add-on's exits into flags. Most overrides ask the base
 * first and then narrow or widen its answer by platform and capability level. An unreported level,
 * INT_MAX, has each tested bit set, so it passes a plain bit test but fails reportsBit. The
 * cluster sender goes furthest: it searches for its matching receiver and compares the clusters of
 * both and of the queue manager.
 */
#include "vzapp/channels/vz_channel_kinds.h"

#include <climits>
#include <string>

#include "agents/config_agent.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "vzapp/core/vz_cluster_set.h"
#include "vzapp/core/vz_config_agent.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_channel_kinds {

// A channel kind's row of the class table: every kind shares keyword, name attribute and
// name length. The kind itself is written by the kind's own constructor (completeKind), not
// by the resource base's, whose constructor runs while the item is not yet a channel.
constexpr CMVZItemConstants row(short number, const char* defaultObject, const char* newObject,
                                CMVZPossibleList possible) {
  return CMVZItemConstants{.number = number, .keyword = "CHANNEL", .defaultObject = defaultObject,
                           .newObject = newObject, .nameAttribute = 3501, .maximumName = 20, .possible = possible};
}

// The sender and server rows share one possible list; the other kinds each name their own.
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

// Attribute numbers the kinds' rules read.
constexpr short kPutAuthority = 1508;      // PUTAUT
constexpr short kMCAType = 1517;           // MCATYPE
constexpr short kHeartbeatInterval = 1563;  // HBINT
constexpr short kNetworkPriority = 1565;   // NETPRTY
constexpr short kTransmissionQueue = 3505;  // XMITQ
constexpr short kConnectionName = 3506;    // CONNAME
constexpr short kMessageExit = 3509;       // MSGEXIT
constexpr short kMessageData = 3514;       // MSGDATA
constexpr short kRepository = 2035;        // REPOS of the queue manager
constexpr short kRepositoryNamelist = 2036;  // REPOSNL of the queue manager
constexpr short kPartnerSwitch = 2794;     // VALRCVCH

// Capability bits.
constexpr int kClientLevelBit = 0x10;      // no server or client connections of this kind
// Stands for more than clusters: it also decides on PUTAUT of a server connection, on the
// heartbeat of platforms 4 and 13 and on the default MCATYPE of a cluster receiver.
constexpr int kClusterBit = 0x20;
// Looked at on the mainframe platform only.
constexpr int kHeartbeatLevelBit = 0x1000;
// Looked at on platform 4 only, where its absence refuses client connections.
constexpr int kClientPlatformBit = 0x200;

// Platform codes.
constexpr int kMainframe = 1;
constexpr int kWindowsNT = 11;

// The first five codes are answers of canActualObjectExist, where 0 means no objection. The others
// are findings of validateKind, which also uses kClientConnectionRefused.
constexpr unsigned kServerConnectionRefused = 0x841811;
constexpr unsigned kClusterSenderRefused = 0x841814;
constexpr unsigned kClusterReceiverRefused = 0x841815;
constexpr unsigned kClientConnectionRefused = 0x841A10;
constexpr unsigned kAgentWithoutClientConnections = 0x841835;
constexpr unsigned kServerConnectionNotOnLevel = 0x8419E8;
constexpr unsigned kNoClustersOnLevel = 0x8419F9;
constexpr unsigned kReceiverOutsideClusters = 0x8419F5;
constexpr unsigned kNoClusterReceiver = 0x8419F6;
constexpr unsigned kNoRepositoryForClusters = 0x8419F7;
constexpr unsigned kAmbiguousClusterReceiver = 0x8419F8;

// A channel name may hold this token in place of a queue manager's name; FindClusRcvrChannel
// replaces it for the receiver it looks at.
constexpr const char* kQueueManagerToken = "+QMNAME+";
constexpr int kChannelNameSize = 100;
constexpr int kQueueManagerNameSize = 200;
constexpr int kInsertNameSize = 256;

// Severity 0. The cluster sender's findings about its receiver and queue manager carry it, and
// they are made only in a validation that runs with severity 0.
const CMDefError::_Severity kOthersToo = static_cast<CMDefError::_Severity>(0);

// A key is the application id times the factor plus the attribute number, so the remainder is the
// number alone.
int numberOf(int key) { return key % CMResourceType::kApplicationFactor; }

// A level reported (INT_MAX stands for none) with the bit.
bool reportsBit(int level, int bit) { return level != INT_MAX && (level & bit) != 0; }

// HBINT of a server or client connection: on the mainframe platform with the level's
// heartbeat bit, on platforms 4 and 13 with the cluster bit, elsewhere always.
int heartbeatExists(int platform, int level) {
  // The bits are tested directly, so an unreported level counts as having them and the heartbeat
  // exists. On platform 3, for example, the level plays no part.
  if (platform == kMainframe) return (level & kHeartbeatLevelBit) != 0 ? 1 : 0;
  if (platform == 4 || platform == 13) return (level & kClusterBit) != 0 ? 1 : 0;
  return 1;
}

// A client connection the level cannot hold: one that reports bit 0x10, or platform 4
// without bit 0x200.
bool clientConnectionRefused(int platform, int level) {
  // An unreported level refuses nothing: reportsBit is false for it, and on platform 4 INT_MAX
  // contains bit 0x200.
  return reportsBit(level, kClientLevelBit) || (platform == 4 && (level & kClientPlatformBit) == 0);
}

// A kind's finding: no attribute, no insert but the one given.
void addError(CMDefErrorSet& errors, const CMConfigItem& channel, unsigned code, CMDefError::_Severity severity,
              const char* insert = nullptr) {
  // The finding is tied to the channel's handle even when it concerns another object, such as the
  // queue manager named in the insert. Without an insert the count is 0.
  errors.insert(new CMDefError(channel.getHandle(), static_cast<int>(code), 0, nullptr, severity, CMResourceType(0),
                               CMObjectType(0), insert != nullptr ? 1 : 0, insert));
}

// The clusters whose repositories the queue manager holds: REPOS and the names of the
// REPOSNL namelist.
void repositoryClusters(const CMVZAttributes& rules, const CMConfigItem& queueManager, CMVZClusterSet& clusters) {
  const short application = static_cast<short>(queueManager.getApplicationId());
  // The qualified name calls the base version directly and passes over an override. The two keys
  // use the application id of the queue manager, as REPOS and REPOSNL are its attributes and not
  // the channel's.
  rules.CMVZAttributes::getClustersAssociatedWith(clusters, queueManager, CMAttributeKey(kRepository, application),
                                                  CMAttributeKey(kRepositoryNamelist, application), nullptr);
}

}  // namespace vz_channel_kinds

// Runs in each kind's constructor, so the most derived class it knows is built by now.
void CMVZChannel::completeKind(int kind) {
  // The value is the channel type attribute, which is separate from the resource type number in
  // the table row.
  CMAttribute type(cmvz::kChannelTypeAttribute, cmvz::kApplicationId);
  type.setValue(static_cast<long>(kind));
  CMAttributeSet& own = getAttributeSet();
  // Without a handle the attribute goes straight into the set; with one it is set through
  // setAttribute, which replaces a value already there.
  if (getHandle().isNull()) {
    // A real channel as its agent reported it has no record to store: the kind it
    // reported stands, else it is preset.
    CMAttributeSetHold hold(own, kLockExclusive);
    // A type already present is kept, so the kind the agent reported is not overwritten by the
    // constructor's.
    if (own.findAttrKey(type.getAttrKey()) == nullptr) own.insert(new CMAttribute(type));
  } else {
    setAttribute(type, 1, 0, nullptr);
  }
  // A second hold, taken after the one in the block above has ended. It is exclusive because the
  // conversion removes and inserts attributes in the channel's own set.
  CMAttributeSetHold hold(own, kLockExclusive);
  verifyBrellinAttributes(1, &own);
}

// The base is built with the row before the body runs, so completeKind works on a complete
// CMVZChannel. The other constructors follow the same pattern, and a new kind needs both its row
// and this call.
CMVZSdrChannel::CMVZSdrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel_kinds::kSender) {
  completeKind(cmvz::kSenderKind);
}
CMVZSvrChannel::CMVZSvrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel_kinds::kServer) {
  completeKind(cmvz::kServerKind);
}
CMVZRcvrChannel::CMVZRcvrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel_kinds::kReceiver) {
  completeKind(cmvz::kReceiverKind);
}
CMVZRqstrChannel::CMVZRqstrChannel(const CMVZResourceArgs& args) : CMVZChannel(args, vz_channel_kinds::kRequester) {
  completeKind(cmvz::kRequesterKind);
}
CMVZSvrConnChannel::CMVZSvrConnChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel_kinds::kServerConnection) {
  completeKind(cmvz::kServerConnectionKind);
}
CMVZClusSdrChannel::CMVZClusSdrChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel_kinds::kClusterSender) {
  completeKind(cmvz::kClusterSenderKind);
}
CMVZClusRcvrChannel::CMVZClusRcvrChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel_kinds::kClusterReceiver) {
  completeKind(cmvz::kClusterReceiverKind);
}
CMVZClntConnChannel::CMVZClntConnChannel(const CMVZResourceArgs& args)
    : CMVZChannel(args, vz_channel_kinds::kClientConnection) {
  completeKind(cmvz::kClientConnectionKind);
}

// ---- Validation under the cross-group lock ----

void CMVZSdrChannel::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                              CMDefError::_Severity severity) {
  // The hold is taken before the base validation begins and lasts until the method returns, so the
  // whole validation runs under it.
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  CMVZChannel::validate(errors, attributes, severity);
}

void CMVZSvrChannel::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                              CMDefError::_Severity severity) {
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  CMVZChannel::validate(errors, attributes, severity);
}

void CMVZClusSdrChannel::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                                  CMDefError::_Severity severity) {
  // This kind's rules read receivers, their clusters and a queue manager besides the channel
  // itself.
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  CMVZChannel::validate(errors, attributes, severity);
}

// ---- Server connection ----

unsigned CMVZSvrConnChannel::canActualObjectExist() const {
  // A level that reports bit 0x10 refuses the channel; an unreported level raises no objection.
  return vz_channel_kinds::reportsBit(getVZCapabilitiesLevel(*this), vz_channel_kinds::kClientLevelBit)
             ? vz_channel_kinds::kServerConnectionRefused
             : 0;
}

int CMVZSvrConnChannel::canExistInActual(int key) const {
  namespace local = vz_channel_kinds;
  // The base can veto an attribute; the rules below only narrow its answer further.
  if (CMVZChannel::canExistInActual(key) == 0) return 0;
  switch (local::numberOf(key)) {
    case local::kPutAuthority:
      // PUTAUT needs both the mainframe platform and the cluster bit. On other platforms it does
      // not exist for this kind, whatever the level.
      return getPlatform(*this) == local::kMainframe && (getVZCapabilitiesLevel(*this) & local::kClusterBit) != 0
                 ? 1
                 : 0;
    case local::kHeartbeatInterval:
      return local::heartbeatExists(getPlatform(*this), getVZCapabilitiesLevel(*this));
    default:
      return 1;
  }
}

void CMVZSvrConnChannel::validateKind(CMDefErrorSet& errors, const CMAttributeSet&, CMDefError::_Severity) {
  // The same condition as in canActualObjectExist, but reported as a finding with its own code.
  if (vz_channel_kinds::reportsBit(getVZCapabilitiesLevel(*this), vz_channel_kinds::kClientLevelBit)) {
    vz_channel_kinds::addError(errors, *this, vz_channel_kinds::kServerConnectionNotOnLevel,
                               CMDefError::kSeverityDefault);
  }
}

// ---- Cluster sender ----

int CMVZClusSdrChannel::existsInActualOnly(const CMAttributeKey& key) const {
  // Widens the base's answer: its yes stands, and network priority and transmission queue are
  // added. The application id is compared too, as a number alone does not identify an attribute.
  if (CMVZChannel::existsInActualOnly(key) != 0) return 1;
  return key.getAttrApplType() == cmvz::kApplicationId && (key.getApplAttrKey() == vz_channel_kinds::kNetworkPriority ||
                                                           key.getApplAttrKey() == vz_channel_kinds::kTransmissionQueue)
             ? 1
             : 0;
}

int CMVZClusSdrChannel::shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                                     const CMAttribute* actual, int kind) {
  // A no from the base stands. Of the remaining attributes the transmission queue is exempt;
  // network priority is not.
  if (CMVZChannel::shouldBeTreatedAsDiscrepancy(key, defined, actual, kind) == 0) return 0;
  return key.getAttrApplType() == cmvz::kApplicationId &&
                 key.getApplAttrKey() == vz_channel_kinds::kTransmissionQueue
             ? 0
             : 1;
}

unsigned CMVZClusSdrChannel::canActualObjectExist() const {
  // The bit must be reported here, so an unreported level refuses the channel. The finding in
  // validateKind tests the bit directly and is not raised for such a level.
  return vz_channel_kinds::reportsBit(getVZCapabilitiesLevel(*this), vz_channel_kinds::kClusterBit)
             ? 0
             : vz_channel_kinds::kClusterSenderRefused;
}

int CMVZClusSdrChannel::canBeSetInActual(int key) const {
  if (CMVZChannel::canBeSetInActual(key) == 0) return 0;
  // The key is compared as a whole, application id times factor plus number, so an attribute 1565
  // of another application is not affected.
  return key == getApplicationId() * CMResourceType::kApplicationFactor + vz_channel_kinds::kNetworkPriority ? 0 : 1;
}

// Called for the items of a search, with the ReceiverSearch as context. An item matches when it is
// a cluster receiver of the sender's application and both its name and its connection name agree.
// The first match is stored in found; the second clears it, sets ambiguous and returns 1. In the
// other cases the result is 0.
int CMVZClusSdrChannel::FindClusRcvrChannel(CMConfigItem* item, void* context) {
  namespace local = vz_channel_kinds;
  auto* search = static_cast<ReceiverSearch*>(context);
  if (item == nullptr || search == nullptr) return 0;
  const CMResourceType receivers(static_cast<short>(search->sender->getApplicationId()),
                                 cmvz::kClusterReceiverChannel);
  if (item->getResourceType() != receivers) return 0;
  // A fresh copy for each item, because the token is replaced by the name of that receiver's own
  // queue manager. The pattern "TO.+QMNAME+" expects "TO.QM1" under QM1 and "TO.QM2" under QM2.
  // Without a managed system the token stays in the text.
  std::string expected = search->pattern;
  const std::size_t token = expected.find(local::kQueueManagerToken);
  if (token != std::string::npos) {
    if (const CMConfigItem* system = item->getManagedSystem()) {
      expected.replace(token, std::char_traits<char>::length(local::kQueueManagerToken),
                       system->getResourceNameText(local::kQueueManagerNameSize));
    }
  }
  if (item->getResourceNameText(local::kChannelNameSize) != expected) return 0;
  const CMAttributeKey conname(local::kConnectionName, static_cast<short>(search->sender->getApplicationId()));
  CMAttribute value(conname);
  // The receiver's connection name may be inherited or a default; one that does not resolve or is
  // null is no match.
  if (!item->getResolvedAttributeOrDefault(value, conname) || value.isNull()) return 0;
  std::string connection;
  value.getValue(connection, 0);
  // The texts must be identical; two spellings of the same host do not match.
  if (connection != search->connection) return 0;
  if (search->found != nullptr) {
    // Two receivers answer to the sender: it stands for neither.
    search->ambiguous = 1;
    search->found = nullptr;
    return 1;
  }
  search->found = item;
  return 0;
}

// Reports a level without clusters, then looks for the one receiver this sender leads to and
// checks that the sender's clusters are among the receiver's and among those whose repositories
// the queue manager holds. The later checks need a match, so each missing step ends the method.
void CMVZClusSdrChannel::validateKind(CMDefErrorSet& errors, const CMAttributeSet& set,
                                      CMDefError::_Severity severity) {
  namespace local = vz_channel_kinds;
  if ((getVZCapabilitiesLevel(*this) & local::kClusterBit) == 0) {
    local::addError(errors, *this, local::kNoClustersOnLevel, CMDefError::kSeverityDefault);
  }
  // The search runs only at severity 0 and where the partner switch may be validated. The finding
  // above does not depend on either.
  if (severity != 0 || !OKToValidateAttribute(*this, local::kPartnerSwitch, &set)) return;
  CMConfigItem* queueManager = findConnectedQueueManager(nullptr);
  const short application = static_cast<short>(getApplicationId());
  const CMAttribute* connection = set.findAttrKey(CMAttributeKey(local::kConnectionName, application));
  // Without a connection name there is nothing to match, so no missing receiver is reported.
  if (connection == nullptr || connection->isNull()) return;
  ReceiverSearch search;
  search.sender = this;
  search.pattern = getResourceNameText(local::kChannelNameSize);
  // The connection name comes from the set under validation, so a value not yet stored in the
  // channel is checked.
  connection->getValue(search.connection, 0);
  const CMResourceType receivers(application, cmvz::kClusterReceiverChannel);
  // With a connected queue manager only the receivers below it are searched; without one the whole
  // configuration is, where two receivers are more likely to match.
  if (queueManager != nullptr) {
    queueManager->forEach(&CMVZClusSdrChannel::FindClusRcvrChannel, &search, CMObjectType(CMObjectType::kResource),
                          &receivers, 1, 1, kLockShared, kLockNoWait);
  } else if (CMConfigurationPorts* configuration = getConfiguration()) {
    configuration->directory().forEach(&CMVZClusSdrChannel::FindClusRcvrChannel, &search,
                                       CMObjectType(CMObjectType::kResource), &receivers, 1, 1, kLockShared,
                                       kLockNoWait, 0);
  }
  // Must be asked before found: a second match clears found, and the sender would otherwise be
  // reported as having no receiver.
  if (search.ambiguous != 0) {
    local::addError(errors, *this, local::kAmbiguousClusterReceiver, local::kOthersToo);
    return;
  }
  if (search.found == nullptr) {
    local::addError(errors, *this, local::kNoClusterReceiver, local::kOthersToo);
    return;
  }
  // The sender's clusters are taken from the set under validation, the receiver's from its own
  // attributes. If the receiver is no CMVZResource, theirs stays empty.
  CMVZClusterSet mine;
  getClustersAssociatedWith(mine, &set);
  CMVZClusterSet theirs;
  if (const auto* receiver = dynamic_cast<const CMVZResource*>(search.found)) {
    receiver->getClustersAssociatedWith(theirs, nullptr);
  }
  // Does not end the method: a sender can be reported both for its receiver and for the
  // repositories.
  if (!mine.areAllIncludedIn(theirs)) local::addError(errors, *this, local::kReceiverOutsideClusters, local::kOthersToo);
  // A sender without a connected queue manager is checked against the one that owns the receiver
  // found.
  if (queueManager == nullptr) queueManager = search.found->getManagedSystem();
  if (queueManager == nullptr) return;
  CMVZClusterSet repositories;
  local::repositoryClusters(*this, *queueManager, repositories);
  if (!mine.areAllIncludedIn(repositories)) {
    // The queue manager's name is the insert, as the channel's handle does not tell which one
    // lacks the repository.
    local::addError(errors, *this, local::kNoRepositoryForClusters, local::kOthersToo,
                    queueManager->getNameText(local::kInsertNameSize).c_str());
  }
}

// ---- Cluster receiver ----

void CMVZClusRcvrChannel::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_channel_kinds;
  // Only MCATYPE of the channel's own application gets a default here; other attributes take the
  // base's.
  if (attribute.getAttrApplType() != getApplicationId() || attribute.getApplAttrKey() != local::kMCAType) {
    CMVZChannel::getDefaultAttribute(attribute);
    return;
  }
  const int platform = getPlatform(*this);
  long type = 1;
  // Platforms 2 and 11 default to 2 whatever the level. The platforms listed below do so only with
  // the cluster bit: platform 3 gives 2 with it and 1 without it. Others stay at 1.
  if (platform == 2 || platform == local::kWindowsNT) {
    type = 2;
  } else if ((getVZCapabilitiesLevel(*this) & local::kClusterBit) != 0) {
    const bool threads = platform == 1 || platform == 3 || platform == 4 || (platform >= 993 && platform <= 995) ||
                         (platform >= 997 && platform <= 999);
    type = threads ? 2 : 1;
  }
  // Clears what the caller's attribute held, so that the default is its single value.
  attribute.clearValues();
  attribute.setValue(type);
}

unsigned CMVZClusRcvrChannel::canActualObjectExist() const {
  // As for the cluster sender, an unreported level refuses the channel.
  return vz_channel_kinds::reportsBit(getVZCapabilitiesLevel(*this), vz_channel_kinds::kClusterBit)
             ? 0
             : vz_channel_kinds::kClusterReceiverRefused;
}

void CMVZClusRcvrChannel::validateKind(CMDefErrorSet& errors, const CMAttributeSet&, CMDefError::_Severity) {
  // The direct bit test raises no finding for an unreported level.
  if ((getVZCapabilitiesLevel(*this) & vz_channel_kinds::kClusterBit) == 0) {
    vz_channel_kinds::addError(errors, *this, vz_channel_kinds::kNoClustersOnLevel, CMDefError::kSeverityDefault);
  }
}

// ---- Client connection ----

unsigned CMVZClntConnChannel::canActualObjectExist() const {
  namespace local = vz_channel_kinds;
  // Platform and level are asked first; the agent is asked only when they raise no objection.
  if (local::clientConnectionRefused(getPlatform(*this), getVZCapabilitiesLevel(*this))) {
    return local::kClientConnectionRefused;
  }
  const CMQueueManager* system = queueManager();
  // Without a queue manager, or with an agent that is no CMVZConfigAgent, the pointer is null and
  // the channel is not refused.
  const auto* agent = system != nullptr ? dynamic_cast<const CMVZConfigAgent*>(system->findConfigAgent(1)) : nullptr;
  return agent != nullptr && agent->supportsClientConnChannels() == 0 ? local::kAgentWithoutClientConnections : 0;
}

int CMVZClntConnChannel::canExistInActual(int key) const {
  namespace local = vz_channel_kinds;
  if (CMVZChannel::canExistInActual(key) == 0) return 0;
  switch (local::numberOf(key)) {
    case local::kHeartbeatInterval:
      return local::heartbeatExists(getPlatform(*this), getVZCapabilitiesLevel(*this));
    // A client connection has no message exit or message data on any platform or level, even where
    // the base would allow them.
    case local::kMessageExit:
    case local::kMessageData:
      return 0;
    default:
      return 1;
  }
}

int CMVZClntConnChannel::isSameNameSpace(const CMConfigItem& other) const {
  // Only another client connection shares the name space, so one may have the same name as, for
  // example, a server connection.
  return other.getResourceType() == getResourceType() ? 1 : 0;
}

void CMVZClntConnChannel::validateKind(CMDefErrorSet& errors, const CMAttributeSet&, CMDefError::_Severity) {
  // Uses the same condition and code as canActualObjectExist, but does not ask the agent, so a
  // finding depends on platform and level alone.
  if (vz_channel_kinds::clientConnectionRefused(getPlatform(*this), getVZCapabilitiesLevel(*this))) {
    vz_channel_kinds::addError(errors, *this, vz_channel_kinds::kClientConnectionRefused,
                               CMDefError::kSeverityDefault);
  }
}
