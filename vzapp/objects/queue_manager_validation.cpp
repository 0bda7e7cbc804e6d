// Validation of a queue manager as a whole: its attribute values against the rule book,
// the through queue manager of a remote queue manager, the dead-letter and default
// transmission queues, the presence of objects and of the middleware's standard objects
// for its platform and level, and its cluster repository settings; and whether the
// framework must validate it again.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "foundation/rcm_status.h"
#include "foundation/trace_line.h"
#include "host/trace.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "vzapp/core/vz_cluster_set.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_resource.h"

namespace queue_manager_validation {

// Checks a queue manager's definition and adds what it finds to the caller's error set. validate
// takes its holds first, then resolves the attributes unless the caller supplied them, and runs
// the separate checks on that one set, most of them behind a switch attribute. The presence check
// picks a table of standard objects by platform and capability level. At the end the framework is
// told whether the number of errors stayed the same. validateAttribute judges a single value, and
// isValidateNecessary may contact the real queue manager to learn its platform and level.
constinit const zebhost::TraceUnit kTrace("VORCQMGR");

using Row = CMQueueManager::RequiredObject;

// The standard objects, list by list, in the order a check reports missing ones.
constexpr Row kR0[] = {{5, "SYSTEM.ADMIN.PERFM.EVENT"},   {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {11, "SYSTEM.DEF.RECEIVER"},       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"}};
// Used for the Unix family below the cluster level when bit 0x10 is not set. Each row is a
// resource number and a name, and both must match for the object to count as present.
constexpr Row kR1[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"},
                       {5, "SYSTEM.ADMIN.COMMAND.QUEUE"},
                       {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {5, "SYSTEM.CHANNEL.INITQ"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"},
                       {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"},
                       {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"},
                       {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {8, "SYSTEM.VZSC.REPLY.QUEUE"},
                       {11, "SYSTEM.DEF.RECEIVER"},
                       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},
                       {3, "SYSTEM.DEFAULT.PROCESS"},
                       {19, "SYSTEM.DEF.CLNTCONN"}};
// Used for the Unix family below the cluster level when bit 0x10 is set. It is not an extension of
// kR1: it has a server channel and the SYNCQ queue, but no process and no client connection.
constexpr Row kR2[] = {{5, "SYSTEM.ADMIN.COMMAND.QUEUE"}, {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},    {5, "SYSTEM.CHANNEL.SYNCQ"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"}, {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"}, {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {11, "SYSTEM.DEF.RECEIVER"},       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},          {10, "SYSTEM.DEF.SERVER"}};
// Holds the 16 rows of kR1 plus the SYNCQ queue, three cluster queues and the two cluster
// channels, 22 in all. SYSTEM.DEF.CLNTCONN must stay last, because withoutClientChannel leaves out
// whatever row is at the end.
constexpr Row kR3[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"},
                       {5, "SYSTEM.ADMIN.COMMAND.QUEUE"},
                       {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {5, "SYSTEM.CHANNEL.INITQ"},
                       {5, "SYSTEM.CHANNEL.SYNCQ"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"},
                       {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"},
                       {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"},
                       {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {8, "SYSTEM.VZSC.REPLY.QUEUE"},
                       {11, "SYSTEM.DEF.RECEIVER"},
                       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},
                       {3, "SYSTEM.DEFAULT.PROCESS"},
                       {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"},
                       {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"},
                       {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"},
                       {15, "SYSTEM.DEF.CLUSSDR"},
                       {16, "SYSTEM.DEF.CLUSRCVR"},
                       {19, "SYSTEM.DEF.CLNTCONN"}};
// The rows of kR3 plus SYSTEM.AUTH.DATA.QUEUE. New rows go before SYSTEM.DEF.CLNTCONN here too,
// since this list is also passed to withoutClientChannel.
constexpr Row kR4[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"},
                       {5, "SYSTEM.ADMIN.COMMAND.QUEUE"},
                       {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {5, "SYSTEM.CHANNEL.INITQ"},
                       {5, "SYSTEM.CHANNEL.SYNCQ"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"},
                       {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"},
                       {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"},
                       {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {8, "SYSTEM.VZSC.REPLY.QUEUE"},
                       {11, "SYSTEM.DEF.RECEIVER"},
                       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},
                       {3, "SYSTEM.DEFAULT.PROCESS"},
                       {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"},
                       {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"},
                       {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"},
                       {15, "SYSTEM.DEF.CLUSSDR"},
                       {16, "SYSTEM.DEF.CLUSRCVR"},
                       {5, "SYSTEM.AUTH.DATA.QUEUE"},
                       {19, "SYSTEM.DEF.CLNTCONN"}};
// Has the same rows as kR4 but is returned whole, so platform 4 is asked for the client connection
// at this level.
constexpr Row kR5[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"},
                       {5, "SYSTEM.ADMIN.COMMAND.QUEUE"},
                       {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {5, "SYSTEM.CHANNEL.INITQ"},
                       {5, "SYSTEM.CHANNEL.SYNCQ"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"},
                       {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"},
                       {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"},
                       {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {8, "SYSTEM.VZSC.REPLY.QUEUE"},
                       {11, "SYSTEM.DEF.RECEIVER"},
                       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},
                       {3, "SYSTEM.DEFAULT.PROCESS"},
                       {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"},
                       {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"},
                       {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"},
                       {15, "SYSTEM.DEF.CLUSSDR"},
                       {16, "SYSTEM.DEF.CLUSRCVR"},
                       {5, "SYSTEM.AUTH.DATA.QUEUE"},
                       {19, "SYSTEM.DEF.CLNTCONN"}};
// Chosen by bit 0x80 whatever the platform. It asks for SYSTEM.COMMAND.INPUT where the lists
// before it ask for SYSTEM.ADMIN.COMMAND.QUEUE, and it adds rows of resource number 14.
constexpr Row kR6[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"},
                       {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {5, "SYSTEM.CHANNEL.INITQ"},
                       {5, "SYSTEM.CHANNEL.REPLY.INFO"},
                       {5, "SYSTEM.CHANNEL.SYNCQ"},
                       {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"},
                       {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"},
                       {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"},
                       {5, "SYSTEM.COMMAND.INPUT"},
                       {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {5, "SYSTEM.QSG.TRANSMIT.QUEUE"},
                       {5, "SYSTEM.QSG.CHANNEL.SYNCQ"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"},
                       {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"},
                       {11, "SYSTEM.DEF.RECEIVER"},
                       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},
                       {3, "SYSTEM.DEFAULT.PROCESS"},
                       {15, "SYSTEM.DEF.CLUSSDR"},
                       {16, "SYSTEM.DEF.CLUSRCVR"},
                       {19, "SYSTEM.DEF.CLNTCONN"},
                       {14, "DEFAULT"},
                       {14, "NODEFINE"},
                       {14, "REMOTE"},
                       {14, "SYSLNGLV"},
                       {14, "SYSTEM"},
                       {14, "SYSVOLAT"}};
// The kBrandoc list for bit 0x200. kR9, its successor for bit 0x1000, has these 26 rows and three
// more: one model queue and two services.
constexpr Row kR7[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"},
                       {5, "SYSTEM.COMMAND.INPUT"},
                       {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"},
                       {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"},
                       {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {8, "SYSTEM.COMMAND.REPLY.MODEL"},
                       {11, "SYSTEM.DEF.RECEIVER"},
                       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},
                       {10, "SYSTEM.DEF.SERVER"},
                       {15, "SYSTEM.DEF.CLUSSDR"},
                       {16, "SYSTEM.DEF.CLUSRCVR"},
                       {3, "SYSTEM.DEFAULT.PROCESS"},
                       {20, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP"},
                       {14, "SYSTEMST"},
                       {4, "SYSTEM.DEFAULT.NAMELIST"},
                       {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"},
                       {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"},
                       {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"},
                       {5, "SYSTEM.CHANNEL.INITQ"},
                       {5, "SYSTEM.CHANNEL.SYNCQ"},
                       {13, "SYSTEM.DEF.SVRCONN"},
                       {19, "SYSTEM.DEF.CLNTCONN"}};
// For bit 0x1000 on platforms other than kBrandoc. It contains all rows of kR5, in keeping with
// the rule that a later level's list covers the earlier one.
constexpr Row kR8[] = {{20, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP"},
                       {11, "SYSTEM.AUTO.RECEIVER"},
                       {13, "SYSTEM.AUTO.SRVCONN"},
                       {16, "SYSTEM.DEF.CLUSRCVR"},
                       {15, "SYSTEM.DEF.CLUSSDR"},
                       {11, "SYSTEM.DEF.RECEIVER"},
                       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},
                       {10, "SYSTEM.DEF.SERVER"},
                       {13, "SYSTEM.DEF.SVRCONN"},
                       {22, "SYSTEM.DEFAULT.LISTENER.LU62"},
                       {22, "SYSTEM.DEFAULT.LISTENER.NETBIOS"},
                       {22, "SYSTEM.DEFAULT.LISTENER.SPX"},
                       {22, "SYSTEM.DEFAULT.LISTENER.TCP"},
                       {23, "SYSTEM.DEFAULT.SERVICE"},
                       {23, "SYSTEM.BROKER"},
                       {4, "SYSTEM.DEFAULT.NAMELIST"},
                       {3, "SYSTEM.DEFAULT.PROCESS"},
                       {5, "SYSTEM.ADMIN.ACCOUNTING.QUEUE"},
                       {5, "SYSTEM.ADMIN.ACTIVITY.QUEUE"},
                       {5, "SYSTEM.ADMIN.CHANNEL.EVENT"},
                       {5, "SYSTEM.ADMIN.COMMAND.QUEUE"},
                       {5, "SYSTEM.ADMIN.LOGGER.EVENT"},
                       {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {5, "SYSTEM.ADMIN.STATISTICS.QUEUE"},
                       {5, "SYSTEM.ADMIN.TRACE.ROUTE.QUEUE"},
                       {5, "SYSTEM.AUTH.DATA.QUEUE"},
                       {5, "SYSTEM.CHANNEL.INITQ"},
                       {5, "SYSTEM.CHANNEL.SYNCQ"},
                       {5, "SYSTEM.HESTRA.INITIATION.QUEUE"},
                       {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"},
                       {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"},
                       {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"},
                       {5, "SYSTEM.DEAD.LETTER.QUEUE"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"},
                       {5, "SYSTEM.DEFAULT.INITIATION.QUEUE"},
                       {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"},
                       {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {8, "SYSTEM.VZSC.REPLY.QUEUE"},
                       {8, "SYSTEM.PENDING.DATA.QUEUE"},
                       {8, "SYSTEM.VZEXPLORER.REPLY.MODEL"},
                       {19, "SYSTEM.DEF.CLNTCONN"}};
// The mainframe defines no services of its own choosing, only the two of this list,
// whose names the SERVICE rule takes there.
constexpr Row kR9[] = {{5, "SYSTEM.ADMIN.CHANNEL.EVENT"},
                       {5, "SYSTEM.COMMAND.INPUT"},
                       {5, "SYSTEM.ADMIN.PERFM.EVENT"},
                       {5, "SYSTEM.ADMIN.QMGR.EVENT"},
                       {7, "SYSTEM.DEFAULT.ALIAS.QUEUE"},
                       {5, "SYSTEM.DEFAULT.LOCAL.QUEUE"},
                       {8, "SYSTEM.DEFAULT.MODEL.QUEUE"},
                       {6, "SYSTEM.DEFAULT.REMOTE.QUEUE"},
                       {8, "SYSTEM.COMMAND.REPLY.MODEL"},
                       {8, "SYSTEM.VZEXPLORER.REPLY.MODEL"},
                       {11, "SYSTEM.DEF.RECEIVER"},
                       {12, "SYSTEM.DEF.REQUESTER"},
                       {9, "SYSTEM.DEF.SENDER"},
                       {10, "SYSTEM.DEF.SERVER"},
                       {15, "SYSTEM.DEF.CLUSSDR"},
                       {16, "SYSTEM.DEF.CLUSRCVR"},
                       {23, "SYSTEM.DEFAULT.SERVICE"},
                       {23, "SYSTEM.BROKER"},
                       {3, "SYSTEM.DEFAULT.PROCESS"},
                       {20, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP"},
                       {14, "SYSTEMST"},
                       {4, "SYSTEM.DEFAULT.NAMELIST"},
                       {5, "SYSTEM.CLUSTER.COMMAND.QUEUE"},
                       {5, "SYSTEM.CLUSTER.REPOSITORY.QUEUE"},
                       {5, "SYSTEM.CLUSTER.TRANSMIT.QUEUE"},
                       {5, "SYSTEM.CHANNEL.INITQ"},
                       {5, "SYSTEM.CHANNEL.SYNCQ"},
                       {13, "SYSTEM.DEF.SVRCONN"},
                       {19, "SYSTEM.DEF.CLNTCONN"}};
// A queue manager of a level with clusters (and without the later bits) on this platform
// has no client-connection default: the last row of the two lists that end with it is
// left out there.
constexpr int kNoClientChannelPlatform = 4;

// Validation switches (resolved value 1: on).
constexpr short kRepositoryClusterSwitch = 2783;  // VALREPCLUS
// Governs the existence check of both namelists, the one in REPOSNL and the one in SSLCRLNL.
constexpr short kNamelistReferenceSwitch = 2784;  // VALNMREF
constexpr short kXmitQueueSwitch = 2796;          // VALDFXMTQ
constexpr short kDeadLetterSwitch = 2797;         // VALDFDLQ
constexpr short kPresenceSwitch = 2798;           // VZDEFPRES
// Governs two things: the check of the individual values in validate and the rule that REPOS and
// REPOSNL exclude each other.
constexpr short kValueSwitch = 2799;              // VALRESPRP

// Attributes read.
constexpr short kDeadLetterQueue = 2006;     // DEADQ
constexpr short kDefaultXmitQueue = 2025;    // DEFXMITQ
constexpr short kRepository = 2035;          // REPOS
constexpr short kRepositoryNamelist = 2036;  // REPOSNL
constexpr short kCRLNamelist = 2050;         // SSLCRLNL
constexpr short kUsage = 12;                 // USAGE of a queue
constexpr short kRemote = 3835;              // REMOTEQMGR
constexpr short kAutoCreate = 3836;          // AUTOCREATE
constexpr short kThroughName = 3838;         // the through queue manager of a remote one
constexpr std::size_t kThroughNameSize = 100;
constexpr int kClusterBit = 0x20;

// Attributes that only matter while the real queue manager may still be created.
constexpr short kCreationAttributes[] = {3799, 3812, 3813, 3814, 3815, 3817,
                                         3818, 3819, 3820, 3821, 3822, 3823};

// Findings.
constexpr unsigned kNoThroughSystem = 0x84196B;
constexpr unsigned kNoDeadLetterQueue = 0x84198C;
constexpr unsigned kDeadLetterQueueNotNormal = 0x84198D;
constexpr unsigned kStandardObjectsMissing = 0x84198E;
constexpr unsigned kNoDefaultXmitQueue = 0x84198F;
constexpr unsigned kDefaultXmitQueueNotXmit = 0x841990;
constexpr unsigned kNoObjects = 0x841A1F;
constexpr unsigned kRepositoryAndNamelist = 0x8419FB;
constexpr unsigned kNoSuchNamelist = 0x8419FC;
constexpr unsigned kRepositoryWithoutReceiver = 0x8419FD;

// The usage a queue must have: normal for the dead-letter queue, transmission for the
// default transmission queue.
constexpr long kNormalUsage = 0;
constexpr long kTransmissionUsage = 1;

// Missing standard objects are named up to this many, then "...".
constexpr int kNamedMissing = 3;

// The status of a queue manager that is not online.
constexpr unsigned kNotOnline = 6110;

// The span points into a table with static storage, so it stays valid after the function returns.
// The row count comes from the array type and follows any change to the table.
template <std::size_t N>
std::span<const Row> all(const Row (&rows)[N]) {
  return std::span<const Row>(rows, N);
}
// Shortens the view by its last row for platform 4 and leaves the table alone: kR3 gives 21 rows
// there and 22 elsewhere.
template <std::size_t N>
std::span<const Row> withoutClientChannel(const Row (&rows)[N], int platform) {
  return std::span<const Row>(rows, platform == kNoClientChannelPlatform ? N - 1 : N);
}

// Windows NT counts as a member too. The last test is a range over enumerator values, so a
// platform numbered between kLinuxTirrow and kDorvan is included without being named here.
bool isUnixFamily(int platform) {
  return platform == CMVZAttributes::kSelkit || platform == CMVZAttributes::kUnix ||
         platform == CMVZAttributes::kWindowsNT ||
         (platform >= CMVZAttributes::kLinuxTirrow && platform <= CMVZAttributes::kDorvan);
}

CMAttributeKey key(short number) {
  return CMAttributeKey(number, cmvz::kApplicationId);
}

// The attribute of the set when it has a first value that is neither empty nor begins
// with a blank; null otherwise.
const CMAttribute* given(const CMAttributeSet& set, short number) {
  // The pointer returned refers into the set and is good only while the set keeps that attribute.
  const CMAttribute* attribute = set.findAttrKey(key(number));
  if (attribute == nullptr || attribute->getCount() < 1 || attribute->isNull()) return nullptr;
  std::string text;
  attribute->getValue(text, 0);
  // Only the first character is looked at: a value such as " ABC" is treated as not given, and the
  // checks built on this function then report nothing for it.
  if (text.empty() || text[0] == ' ' || text[0] == '\0') return nullptr;
  return attribute;
}

std::string textOf(const CMAttribute& attribute) {
  std::string text;
  attribute.getValue(text, 0);
  return text;
}

// The queue's USAGE, resolved or default, read under its lock; none counts as normal.
long usageOf(const CMConfigItem& queue) {
  CMItemHold hold(queue, kLockShared);
  CMAttribute usage(key(kUsage));
  // The fallback matters differently to the two callers: a queue without a usage passes as a
  // dead-letter queue, but is reported as a default transmission queue, where 1 is required.
  if (!queue.getResolvedAttributeOrDefault(usage, key(kUsage)) || usage.isNull())
    return kNormalUsage;
  int ok = 0;
  const long value = usage.getValue(ok, 0);
  return ok ? value : kNormalUsage;
}

// Adds one error tied to the item's handle, naming an attribute if one is given. A null insert
// makes the count 0, so the error is told that no text follows; otherwise there is exactly one
// insert.
void addError(CMDefErrorSet& errors, const CMConfigItem& item, unsigned code,
              const CMAttribute* named, const char* insert) {
  const int inserts = insert != nullptr ? 1 : 0;
  if (named != nullptr) {
    errors.insert(new CMDefError(item.getHandle(), static_cast<int>(code), 0, *named,
                                 CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0),
                                 inserts, insert));
  } else {
    errors.insert(new CMDefError(item.getHandle(), static_cast<int>(code), 0, nullptr,
                                 CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0),
                                 inserts, insert));
  }
}

// Fast mode for the length of a validation.
class FastModeHold {
 public:
  // Paired with the reset in the destructor, so fast mode ends however the validation is left, by
  // an exception as well.
  explicit FastModeHold(CMQueueManager& system) : system_(system) { system_.setFastMode(); }
  ~FastModeHold() { system_.resetFastMode(); }
  // Copying is ruled out because the copy's destructor would reset fast mode while the original
  // still relies on it.
  FastModeHold(const FastModeHold&) = delete;
  FastModeHold& operator=(const FastModeHold&) = delete;

 private:
  CMQueueManager& system_;
};

// One hold of the framework's resource-name table, so every lookup of the validation is
// answered by it.
class ResourceTableHold {
 public:
  // Builds the table on entry and destroys it on exit. It has to be created before the checks that
  // call findOwn, as validate does, for their lookups to profit from it.
  explicit ResourceTableHold(CMQueueManager& system) : system_(system) {
    system_.buildResourceTable(1, nullptr, 1);
  }
  ~ResourceTableHold() { system_.destroyResourceTable(); }
  ResourceTableHold(const ResourceTableHold&) = delete;
  ResourceTableHold& operator=(const ResourceTableHold&) = delete;

 private:
  CMQueueManager& system_;
};

// The object of the queue manager of that name and resource number; null when there is
// none. The framework's search answers an object of any type that shares the name space
// (a remote queue for a local one): only the type asked for counts.
CMConfigItem* findOwn(CMQueueManager& system, const char* name, short number) {
  // A resource type is the pair of application and number, so the search and the comparison below
  // both tell apart equal numbers of different applications.
  const CMResourceType type(static_cast<std::int16_t>(system.getApplicationId()), number);
  CMConfigItem* found = system.findResource(name, CMObjectType(CMObjectType::kResource), &type, 1,
                                            kLockShared, kLockWait);
  // If a remote queue "A" is found when a local queue "A" was asked for, the types differ and the
  // answer is null; the callers then report the local queue as missing.
  return found != nullptr && found->getResourceType() == type ? found : nullptr;
}

// A remote queue manager is reached through a managed system of the configuration.
void checkThroughSystem(CMQueueManager& system, CMDefErrorSet& errors, const CMAttributeSet& set) {
  // Nothing is checked unless REMOTEQMGR is present, readable and 1. The values come from the set
  // under validation, so proposed values are judged before they are stored.
  const CMAttribute* remote = set.findAttrKey(key(kRemote));
  if (remote == nullptr || remote->getCount() < 1) return;
  int ok = 0;
  if (remote->getValue(ok, 0) != 1 || ok == 0) return;
  std::string through;
  if (const CMAttribute* name = set.findAttrKey(key(kThroughName));
      name != nullptr && name->getCount() > 0) {
    // The name is cut to 100 characters before the search, and the error shows the cut name.
    through = textOf(*name).substr(0, kThroughNameSize);
  }
  CMConfigurationPorts* configuration = system.getConfiguration();
  if (configuration == nullptr) return;
  if (configuration->agents().systems.findManagedSystem(through.c_str(),
                                                        system.getApplicationId()) == nullptr) {
    // The error is attached to the REMOTEQMGR attribute, while the name that was not found goes
    // along as the insert.
    addError(errors, system, kNoThroughSystem, remote, through.c_str());
  }
}

// The queue the attribute names is a local queue of the queue manager with that usage.
void checkQueueReference(CMQueueManager& system, CMDefErrorSet& errors, const CMAttributeSet& set,
                         short number, long usage, unsigned missing, unsigned wrongUsage) {
  const CMAttribute* named = given(set, number);
  // Naming no queue is allowed and gives no finding. The two failures carry different codes: for
  // DEADQ, an unknown queue gives 0x84198C and a queue with usage 1 gives 0x84198D.
  if (named == nullptr) return;
  const std::string name = textOf(*named);
  // Looks for a local queue of this queue manager, so an alias or remote queue of the same name is
  // reported as missing, not as one of the wrong usage.
  const CMConfigItem* queue = findOwn(system, name.c_str(), cmvz::kLocalQueue);
  if (queue == nullptr) {
    addError(errors, system, missing, named, name.c_str());
  } else if (usageOf(*queue) != usage) {
    addError(errors, system, wrongUsage, named, name.c_str());
  }
}

// One finding for the standard objects of the platform and level that are missing: the
// first three by name and "..." when there are more.
void checkRequiredObjects(CMQueueManager& system, CMDefErrorSet& errors, int platform, int level) {
  // Collects at most four entries. With five objects missing it holds the first three names and
  // "...", and the search stops at the fourth one without looking up the rest of the table.
  std::vector<std::string> missing;
  for (const Row& row : CMQueueManager::requiredObjects(platform, level)) {
    if (findOwn(system, row.name, row.type) != nullptr) continue;
    if (static_cast<int>(missing.size()) == kNamedMissing) {
      missing.emplace_back("...");
      break;
    }
    missing.emplace_back(row.name);
    // Reached for the named objects only; the fourth missing one ends the loop before it is
    // traced.
    if (kTrace.on(zebhost::kTraceDetail)) {
      CMTraceLine(kTrace.name(), std::string("Unable to find standard resource ") + row.name);
    }
  }
  if (missing.empty()) return;
  const auto severity = static_cast<CMDefError::_Severity>(0);
  // The error takes a variable number of texts, so the count must equal the number of names
  // passed. This is why each size has its own case below.
  const auto add = [&](int count, auto... names) {
    errors.insert(new CMDefError(system.getHandle(), static_cast<int>(kStandardObjectsMissing), 0,
                                 nullptr, severity, CMResourceType(0), CMObjectType(0), count,
                                 names...));
  };
  switch (missing.size()) {
    case 1:
      add(1, missing[0].c_str());
      break;
    case 2:
      add(2, missing[0].c_str(), missing[1].c_str());
      break;
    case 3:
      add(3, missing[0].c_str(), missing[1].c_str(), missing[2].c_str());
      break;
    // Only four entries can arrive here: the loop stops at that size, and an empty list has
    // already returned.
    default:
      add(4, missing[0].c_str(), missing[1].c_str(), missing[2].c_str(), missing[3].c_str());
      break;
  }
}

// REPOS and REPOSNL exclude each other, the namelists named exist, and every cluster the
// queue manager is repository for has one of its cluster-receiver channels.
void checkRepository(CMQueueManager& system, CMDefErrorSet& errors, const CMAttributeSet& set) {
  // Both values are read once and used by the first two checks. A value that is blank or empty
  // counts as not given, so REPOS with a blank REPOSNL is no conflict.
  const CMAttribute* repository = given(set, kRepository);
  const CMAttribute* repositoryNamelist = given(set, kRepositoryNamelist);
  if (system.OKToValidateAttribute(system, kValueSwitch, &set) && repository != nullptr &&
      repositoryNamelist != nullptr) {
    addError(errors, system, kRepositoryAndNamelist, nullptr, nullptr);
  }
  if (system.OKToValidateAttribute(system, kNamelistReferenceSwitch, &set)) {
    // Runs even if the conflict above was reported, so one validation can show both problems. A
    // namelist that is not given is skipped, and each unknown one gets its own finding with its
    // name.
    for (const CMAttribute* namelist : {repositoryNamelist, given(set, kCRLNamelist)}) {
      if (namelist == nullptr) continue;
      const std::string name = textOf(*namelist);
      if (findOwn(system, name.c_str(), cmvz::kNamelist) == nullptr) {
        addError(errors, system, kNoSuchNamelist, nullptr, name.c_str());
      }
    }
  }
  if (system.OKToValidateAttribute(system, kRepositoryClusterSwitch, &set)) {
    CMVZClusterSet served;
    // Works on the set under validation, so the clusters are those the queue manager would serve
    // with the new values.
    system.getClustersAssociatedWith(served, &set);
    CMVZClusterSet received;
    const CMResourceType receiver(static_cast<std::int16_t>(system.getApplicationId()),
                                  cmvz::kClusterReceiverChannel);
    // Visits the cluster-receiver channels and lets GetClusRcvrCluster add the clusters of each to
    // `received`. The set travels as an untyped pointer, so its type must match the cast in that
    // callback.
    system.forEach(&CMQueueManager::GetClusRcvrCluster, &received,
                   CMObjectType(CMObjectType::kResource), &receiver, 1, 1, kLockShared, kLockWait);
    // One finding stands for all uncovered clusters: if A and B are served and receivers exist for
    // A alone, a single error without a name is added.
    if (!served.areAllIncludedIn(received))
      addError(errors, system, kRepositoryWithoutReceiver, nullptr, nullptr);
  }
}

}  // namespace queue_manager_validation

// Chooses one table by testing the level's bits from the highest down, so the first match wins.
// For example, 0x1220 on a platform other than kBrandoc yields kR8, though 0x200 and 0x20 are set
// as well. The view returned refers to static tables and needs no release.
std::span<const CMQueueManager::RequiredObject> CMQueueManager::requiredObjects(int platform,
                                                                                int level) {
  namespace local = queue_manager_validation;
  // Must come before the bit tests: INT_MAX contains all the bits tested below and would otherwise
  // pick the 0x1000 list. The shortest list is asked for instead.
  if (level == INT_MAX) return local::all(local::kR0);
  // The lists of this level hold every object of the earlier ones, so no later bit may
  // replace the choice.
  if ((level & 0x1000) != 0)
    return platform == kBrandoc ? local::all(local::kR9) : local::all(local::kR8);
  if ((level & 0x200) != 0)
    return platform == kBrandoc ? local::all(local::kR7) : local::all(local::kR5);
  if ((level & 0x100) != 0) return local::withoutClientChannel(local::kR4, platform);
  // Tested before the cluster bit, so a level of 0xA0 gives kR6 and not kR3.
  if ((level & 0x80) != 0) return local::all(local::kR6);
  if ((level & local::kClusterBit) != 0) return local::withoutClientChannel(local::kR3, platform);
  // Reached only below the cluster level. Here the platform comes first: the Unix family has two
  // lists, told apart by bit 0x10, and the remaining platforms share kR0.
  if (local::isUnixFamily(platform))
    return (level & 0x10) != 0 ? local::all(local::kR2) : local::all(local::kR1);
  return local::all(local::kR0);
}

// Supplies the two keys that say which clusters the queue manager is a repository for.
// checkRepository passes its own set along so that the values being validated are the ones used.
void CMQueueManager::getClustersAssociatedWith(CMVZClusterSet& clusters,
                                               const CMAttributeSet* attributes) const {
  namespace local = queue_manager_validation;
  CMVZAttributes::getClustersAssociatedWith(clusters, *this, local::key(local::kRepository),
                                            local::key(local::kRepositoryNamelist), attributes);
}

// Callback for forEach, which is why the set arrives as void* and must really be a CMVZClusterSet.
// It returns 0 on every path, whether or not the item contributed a cluster, and it adds to the
// set without clearing it.
int CMQueueManager::GetClusRcvrCluster(CMConfigItem* item, void* clusters) {
  auto* into = static_cast<CMVZClusterSet*>(clusters);
  if (item == nullptr || into == nullptr) return 0;
  if (item->getResourceType() !=
      CMResourceType(cmvz::kApplicationId, cmvz::kClusterReceiverChannel))
    return 0;
  // An item that is not a CMVZResource is passed over and adds nothing.
  if (const auto* channel = dynamic_cast<const CMVZResource*>(item))
    channel->getClustersAssociatedWith(*into, nullptr);
  return 0;
}

// With a null attribute set, the resolved or default values are validated, including each value on
// its own. With a set from the caller, the value-by-value step is skipped and only the checks
// across attributes and objects run. Findings are added to whatever the error set already holds.
void CMQueueManager::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                              CMDefError::_Severity severity) {
  namespace local = queue_manager_validation;
  // Taken before any check, the base class's included, because the caller's set may already hold
  // errors. With 5 entries before and 5 after, this validation counts as clean for
  // validateComplete.
  const std::size_t before = errors.entries();
  {
    // Released in the reverse order: the item, the cross-group lock, the table, fast mode.
    local::FastModeHold fast(*this);
    // Wraps all checks below, since each findOwn call is a search by name and a full standard list
    // means dozens of them.
    local::ResourceTableHold table(*this);
    CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive, kLockWait);
    CMItemHold hold(*this, kLockShared);

    // Declared outside the branch because `set` points to it until the end of the checks.
    CMAttributeSet resolved;
    const CMAttributeSet* set = attributes;
    if (set == nullptr) {
      getResolvedAttributesOrDefaults(resolved);
      set = &resolved;
      if (OKToValidateAttribute(*this, local::kValueSwitch, set)) validateAttributes(errors, set);
    }
    // Receives the same set as the checks below, so the base class judges the same values.
    CMManagedSystem::validate(errors, set, severity);

    local::checkThroughSystem(*this, errors, *set);
    if (OKToValidateAttribute(*this, local::kDeadLetterSwitch, set)) {
      local::checkQueueReference(*this, errors, *set, local::kDeadLetterQueue, local::kNormalUsage,
                                 local::kNoDeadLetterQueue, local::kDeadLetterQueueNotNormal);
    }
    if (OKToValidateAttribute(*this, local::kXmitQueueSwitch, set)) {
      local::checkQueueReference(*this, errors, *set, local::kDefaultXmitQueue,
                                 local::kTransmissionUsage, local::kNoDefaultXmitQueue,
                                 local::kDefaultXmitQueueNotXmit);
    }
    // Read once, so the choice of the standard list and the cluster test further down work with
    // the same level.
    const int level = getVZCapabilitiesLevel(*this);
    const bool presence = OKToValidateAttribute(*this, local::kPresenceSwitch, set) != 0;
    if (presence) {
      // Reports a queue manager without any children under its own code. This does not stop the
      // check for standard objects, so both findings can appear together.
      const CMConfigItemSet* children = getChildren(1, nullptr);
      if (children == nullptr || children->isEmpty())
        local::addError(errors, *this, local::kNoObjects, nullptr, nullptr);
    }
    // An update of the real side is defining the standard objects this very moment.
    if (presence && isUpdateInProgress() == 0 && severity == 0) {
      local::checkRequiredObjects(*this, errors, getPlatform(*this), level);
    }
    // The cluster checks make sense only at a level with clusters. Inside, each check still asks
    // its own switch.
    if ((level & local::kClusterBit) != 0) local::checkRepository(*this, errors, *set);
    // Called while the holds are still in force, with 1 if no entry was added since the count at
    // the start and 0 otherwise.
    validateComplete(errors.entries() == before ? 1 : 0);
  }
}

// Attributes of other applications go to the base class. Creation attributes are skipped when they
// can no longer take effect; what remains is judged by validate_phase1, and a non-zero code
// becomes an error with the attribute's name and value.
void CMQueueManager::validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) {
  namespace local = queue_manager_validation;
  if (attribute.getAttrApplType() != getApplicationId()) {
    CMManagedSystem::validateAttribute(attribute, errors);
    return;
  }
  const short number = attribute.getApplAttrKey();
  // Not everything sent at creation is on this list: 3809 and 3837, for example, are missing from
  // it and are therefore checked even after the queue manager exists.
  if (std::find(std::begin(local::kCreationAttributes), std::end(local::kCreationAttributes),
                number) != std::end(local::kCreationAttributes)) {
    // Once contacted (PRIORCONT 1), or when it may not be created, the real queue
    // manager's own creation values stand.
    CMAttribute contacted;
    int ok = 0;
    // Only a readable value of 1 skips the check. A value that is missing, empty or different
    // moves on to the AUTOCREATE test.
    if (getResolvedAttribute(contacted, CMAttributeKey(cmattr::kPriority, 0)) &&
        contacted.getCount() > 0 && contacted.getValue(ok, 0) == 1 && ok != 0) {
      return;
    }
    CMAttribute create;
    // Cleared again because the read above may have left it at 1, which would make a failed read
    // of AUTOCREATE look good.
    ok = 0;
    if (!getResolvedAttribute(create, local::key(local::kAutoCreate)) || create.getCount() < 1 ||
        create.getValue(ok, 0) != 1 || ok == 0) {
      return;
    }
  }
  const unsigned code = validate_phase1(attribute, *this);
  if (code == 0) return;
  std::string name;
  std::string value;
  // Fills both strings, which become the two inserts announced by the count in the error below.
  VZAttributes::getCharAttributeForErrorMsgSubstitution(attribute, name, value);
  errors.insert(new CMDefError(getHandle(), static_cast<int>(code), 0, attribute,
                               CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 2,
                               name.c_str(), value.c_str()));
}

// A yes from the base class is final. Otherwise a further validation is needed only if platform or
// level is still open and the real queue manager can now be reached; a level of 0x30 on platform
// 13 is settled and gives 0 without any contact.
int CMQueueManager::isValidateNecessary(int flag) const {
  namespace local = queue_manager_validation;
  if (CMManagedSystem::isValidateNecessary(flag) != 0) return 1;
  // Each atomic is read once into a local, so the several comparisons below see one value and not
  // a change in between.
  const int level = level_.load();
  const int platform = platform_.load();
  // Platform and level come from the real queue manager: while either is unknown, or the
  // platform may still be refined, ask it, and validate once it has answered.
  if (level != -1 && level != INT_MAX && platform != 0 && platform != kUnix) return 0;
  // The online check and the attempt to bring the system online are not const, although this
  // question is. Calling it can therefore take the exclusive hold of isMgSysOnline and push
  // connect attributes.
  auto& self = const_cast<CMQueueManager&>(*this);
  const RCMStatus online = self.isMgSysOnline();
  if (online.getStatus() == 0) return 1;
  // Only status 6110 leads to an attempt to bring the queue manager online. With other failures
  // the answer is 0, and a later call asks again as long as platform or level stays open.
  if (online.getStatus() != local::kNotOnline) return 0;
  return self.bringMgSysOnline(flag).getStatus() == 0 ? 1 : 0;
}
