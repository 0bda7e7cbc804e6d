// Which of the queue manager's attributes its real queue manager has and takes, which
// values it computes, and the defaults of the rest, by the middleware platform and the
// capability level of the queue manager. The rows are keyed by attribute number alone:
// a framework attribute whose number is in a row is judged by that row too.

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agents/agent_item_base.h"
#include "agents/config_agent.h"
#include "objectmodel/attribute.h"
#include "objectmodel/framework_attributes.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_attributes {

using P = CMVZAttributes::Platform;

constexpr short kLevelAttribute = 2814;             // VZCAPLVL
constexpr short kComputedPlatformAttribute = 2815;  // MGSYSPLAT
constexpr short kPrincipalsAttribute = 3785;        // PRINCIPLE
constexpr short kForceUserAttribute = 3786;         // FORCEUSER
constexpr short kConfigSecurityAttribute = 3807;    // CONFGSEC
// The queue manager's monitoring values, merged into its actual object when read.
constexpr short kFirstMonitoringAttribute = 3800;
constexpr short kLastMonitoringAttribute = 3806;

// FORCEUSER's values: the agent takes the session's user id, or its own.
constexpr long kForceUser = 1;
constexpr long kKeepAgentUser = 2;

// Configuration security needs an agent of this version or later (byte order).
constexpr const char* kAuthorizationAgentVersion = "03.50.00";

// One principal: the group "vzm" with the authorities a queue manager grants it.
constexpr const char* kDefaultAuthorization = "vzm,G,853777";

// What a row asks of the platform P and the capability level L. A level the queue
// manager does not report (INT_MAX) has every bit, but is not known.
struct Condition {
  int bits = 0;                    // set in L
  bool levelKnown = false;         // L reported
  std::span<const int> platforms;  // P one of them (empty: any)
  bool notOnPlatforms = false;     // P none of them instead
  int clearBits = 0;               // L unreported, or these bits clear in it
  bool never = false;

  bool holds(int platform, int level) const {
    if (never) return false;
    if (levelKnown && level == INT_MAX) return false;
    if (bits != 0 && (level & bits) == 0) return false;
    if (clearBits != 0 && level != INT_MAX && (level & clearBits) != 0) return false;
    if (!platforms.empty()) {
      const bool on = std::find(platforms.begin(), platforms.end(), platform) != platforms.end();
      if (on == notOnPlatforms) return false;
    }
    return true;
  }
};

Condition always() {
  return {};
}
Condition never() {
  Condition c;
  c.never = true;
  return c;
}
// L has the bits; L reported too when `known`.
Condition withBits(int bits, bool known) {
  Condition c;
  c.bits = bits;
  c.levelKnown = known;
  return c;
}
Condition known(int bits) {
  return withBits(bits, true);
}
Condition bits(int bits) {
  return withBits(bits, false);
}
// P one of `platforms` (none of them with `notOn`), besides the level's test.
Condition onPlatforms(Condition c, std::span<const int> platforms, bool notOn = false) {
  c.platforms = platforms;
  c.notOnPlatforms = notOn;
  return c;
}
Condition knownOn(int bits, std::span<const int> platforms) {
  return onPlatforms(known(bits), platforms);
}
Condition bitsOn(int bits, std::span<const int> platforms) {
  return onPlatforms(withBits(bits, false), platforms);
}
Condition on(std::span<const int> platforms) {
  return onPlatforms(always(), platforms);
}
Condition notOn(std::span<const int> platforms) {
  return onPlatforms(always(), platforms, true);
}
Condition unreportedOrClear(int bits) {
  Condition c;
  c.clearBits = bits;
  return c;
}

// The platform groups the rows name.
constexpr int kMainframe[]{P::kBrandoc};
constexpr int kUnixes[]{P::kUnix,    P::kLinuxTirrow, P::kLinuxVarnel, P::kLinuxIntel,
                        P::kSolaris, P::kHPUX,        P::kDorvan};
constexpr int kStatisticsPlatforms[]{P::kUnix, P::kKestrin, P::kWindowsNT};
constexpr int kChannelEventPlatforms[]{P::kUnix,        P::kKestrin,     P::kWindowsNT,
                                       P::kLinuxTirrow, P::kLinuxVarnel, P::kLinuxIntel,
                                       P::kSolaris,     P::kHPUX};
constexpr int kAccountingPlatforms[]{P::kBrandoc,    P::kUnix,        P::kKestrin,
                                     P::kWindowsNT,  P::kLinuxTirrow, P::kLinuxVarnel,
                                     P::kLinuxIntel, P::kSolaris,     P::kHPUX};
constexpr int kFipsPlatforms[]{P::kUnix,       P::kWindowsNT, P::kLinuxTirrow, P::kLinuxVarnel,
                               P::kLinuxIntel, P::kSolaris,   P::kHPUX,        P::kDorvan};
constexpr int kCcsidPlatforms[]{P::kSelkit,  P::kUnix,        P::kKestrin,     P::kWindowsNT,
                                P::kNSK,     P::kLinuxTirrow, P::kLinuxVarnel, P::kLinuxIntel,
                                P::kSolaris, P::kHPUX,        P::kDorvan};
constexpr int kSmallLogPlatforms[]{P::kSelkit, P::kWindowsNT};
constexpr int kWindowsPlatforms[]{P::kWindowsNT, P::kWindows95};
// The platforms whose queue managers handle configuration security, and none known.
constexpr int kSecurityPlatforms[]{P::kNoPlatform, P::kUnix,        P::kKestrin,     P::kWindowsNT,
                                   P::kNSK,        P::kLinuxTirrow, P::kLinuxVarnel, P::kLinuxIntel,
                                   P::kSolaris,    P::kHPUX,        P::kDorvan};

// Rows found by attribute number: every number of every row, in the table's order.
class NumberIndex {
 public:
  struct Entry {
    int number;
    std::size_t row;
  };
  template <class Row>
  explicit NumberIndex(const std::vector<Row>& rows) {
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (int number : rows[row].numbers) entries_.push_back({number, row});
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.number < b.number; });
  }
  // The entries of the number, in table order; empty when no row names it.
  std::span<const Entry> rowsOf(int number) const {
    const auto [first, last] =
        std::equal_range(entries_.begin(), entries_.end(), Entry{number, 0},
                         [](const Entry& a, const Entry& b) { return a.number < b.number; });
    return {first, last};
  }

 private:
  std::vector<Entry> entries_;
};

// ---- Whether an attribute can exist in the real queue manager ----

struct ActualRow {
  std::vector<int> numbers;
  Condition condition;
};

std::vector<int> range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

const std::vector<ActualRow>& actualRows() {
  static const std::vector<ActualRow> rows = [] {
    std::vector<int> definitionOnly = range(2783, 2799);  // the switches and IGNPREFX
    for (int n : {2814, 2815, 3289, 3290, 3291, 3292, 3293, 3782, 3783, 3784, 3786, 3788, 3790,
                  3791, 3799}) {
      definitionOnly.push_back(n);
    }
    for (int n : range(3807, 3839)) definitionOnly.push_back(n);  // connection, creation, start
    return std::vector<ActualRow>{
        {{33, 47}, notOn(kMainframe)},                // MAXUMSGS, AUTHOREV
        {{34, 55, 56, 2026}, known(0x4)},             // DISTL, CHAD, CHADEV, CHADEXIT
        {{39, 51, 69}, knownOn(0x200, kMainframe)},   // EXPRYINT, CONFIGEV, SSLTASKS
        {{58, 2033, 2034, 2035, 2036}, known(0x20)},  // the cluster workload and repository
        // The mainframe's channel initiator, queue sharing and bridge.
        {{64,  65,  74,  77,  99,  100, 101, 102, 103,  105,  106,  107,  108,  109,  110, 111,
          112, 113, 114, 115, 116, 117, 118, 140, 2041, 2071, 2072, 2073, 2074, 2075, 2085},
         knownOn(0x1000, kMainframe)},
        // CHLEV, LOGGEREV, SCHINIT, SCMDSERV, STATVZI, STATINT. Plain Unix has them at
        // this level as its refinements do, and the value rules take it in likewise.
        {{73, 94, 119, 120, 127, 131}, knownOn(0x1000, kChannelEventPlatforms)},
        // SSLEV, SSLRKEYC, IPADDRV, CLWLMRUC, CLWLUSEQ, MONCHL, MONQ, MONACLS, ROUTEREC, ACTIVREC.
        {{75, 76, 93, 97, 98, 122, 123, 124, 137, 138}, known(0x1000)},
        {{92}, knownOn(0x1000, kFipsPlatforms)},  // SSLFIPS
        // STATQ, STATCHL, STATACLS, ACCTVZI, ACCTCINT, ACCTONO.
        {{128, 129, 130, 133, 135, 136}, knownOn(0x1000, kStatisticsPlatforms)},
        {{134}, knownOn(0x1000, kAccountingPlatforms)},
        {{2025}, unreportedOrClear(0x8)},    // DEFXMITQ
        {{2049, 2050, 2051}, known(0x200)},  // SSLKEYR, SSLCRLNL, SSLCRYP
        {{3787}, known(0x80)},               // QSGDEADQ
        // Validation switches, connection, creation and start parameters, cluster naming
        // and computed values live only in the definition.
        {definitionOnly, never()},
    };
  }();
  return rows;
}

const NumberIndex& actualIndex() {
  static const NumberIndex index(actualRows());
  return index;
}

// ---- Whether a change is sent to the real queue manager ----

enum class SendRule { kCondition, kWhenSecurityHandled, kNonStopWhenSecurityHandled };
struct SendRow {
  std::vector<int> numbers;
  Condition condition;
  SendRule rule = SendRule::kCondition;
};

const std::vector<SendRow>& sendRows() {
  static const std::vector<SendRow> rows = {
      {{2}, bitsOn(0x20, kCcsidPlatforms)},               // CCSID
      {{13}, onPlatforms(known(0x4), kMainframe, true)},  // MAXMSGL
      // MAXPRTY, SYNCPOINT, CMDLEVEL, PLATFORM, DISTL, CMDINQ, QMNAME, ALTDATE, ALTTIME,
      // QSGNAME: the real queue manager's own.
      {{14, 30, 31, 32, 34, 2003, 2015, 2027, 2028, 3789}, never()},
      // Monitoring values are read from the host's tables; nothing can set them.
      {range(kFirstMonitoringAttribute, kLastMonitoringAttribute), never()},
      {{cmvz::kAuthorizationAttribute}, always(), SendRule::kWhenSecurityHandled},
      {{kPrincipalsAttribute}, always(), SendRule::kNonStopWhenSecurityHandled},
  };
  return rows;
}

const NumberIndex& sendIndex() {
  static const NumberIndex index(sendRows());
  return index;
}

// ---- Defaults ----

enum class ValueKind { kNumber, kText, kAuthorization, kAgentAddress };
struct DefaultRow {
  std::vector<int> numbers;
  ValueKind kind;
  long number = 0;
  const char* text = "";
  Condition condition;
};

DefaultRow number(std::vector<int> numbers, long value, Condition condition = always()) {
  return {std::move(numbers), ValueKind::kNumber, value, "", std::move(condition)};
}
DefaultRow text(std::vector<int> numbers, const char* value, Condition condition = always()) {
  return {std::move(numbers), ValueKind::kText, 0, value, std::move(condition)};
}
DefaultRow computed(std::vector<int> numbers, ValueKind kind) {
  return {std::move(numbers), kind, 0, "", always()};
}

const std::vector<DefaultRow>& defaultRows() {
  static const std::vector<DefaultRow> rows = [] {
    std::vector<int> checkedByDefault{30, 52, 2783, 2784, 2785};  // SYNCPOINT, STRSTPEV, switches
    for (int n : range(2787, 2799)) checkedByDefault.push_back(n);
    checkedByDefault.push_back(3823);  // LOGTYPE
    checkedByDefault.push_back(3837);  // DEFQMGR
    const Condition mainframe1000 = bitsOn(0x1000, kMainframe);
    return std::vector<DefaultRow>{
        number({11}, 256),                           // MAXHANDS
        number({13}, 4194304),                       // MAXMSGL
        number({14}, 9),                             // MAXPRTY
        number({25}, 999999999),                     // TRIGINT
        number(checkedByDefault, 1),                 // checked, on
        number({33}, 10000),                         // MAXUMSGS
        number({39}, 0, bitsOn(0x200, kMainframe)),  // EXPRYINT
        // AUTHOREV, INHIBTEV, LOCALEV, REMOTEEV, PERFMEV, CHAD, CHADEV.
        number({47, 48, 49, 50, 53, 55, 56}, 0),
        number({51}, 1, bitsOn(0x200, kMainframe)),  // CONFIGEV
        number({58}, 100),                           // CLWLLEN
        number({64, 74, 77, 106, 110, 111, 112, 113, 116, 134, 140}, 0, mainframe1000),
        number({65, 117}, 1, mainframe1000),  // IGQAUT, TRAXSTR
        number({69}, 2, bits(0x1000)),        // SSLTASKS
        number({73, 75, 76, 93, 94, 98, 115, 120, 122, 123, 137, 138}, 0, bits(0x1000)),
        number({92}, 0, bitsOn(0x1000, kFipsPlatforms)),   // SSLFIPS
        number({97}, 999999999, bits(0x1000)),             // CLWLMRUC
        number({100, 108, 109, 114}, 200, mainframe1000),  // ACTCHL, LU62CHL, MAXCHL, TCPCHL
        number({101}, 8, mainframe1000),                   // CHIADAPS
        number({102}, -1, mainframe1000),                  // ADOPTCHK
        number({103, 105}, 5, mainframe1000),              // ADOPTMCA, CHIDISPS
        number({107}, 60, mainframe1000),                  // LSTRTMR
        number({118}, 2, mainframe1000),                   // TRAXTBL
        number({119}, 0, onPlatforms(bits(0x1000), kMainframe, true)),  // SCHINIT
        number({124}, -3, bits(0x1000)),                                // MONACLS
        number({127, 133, 136}, 0,
               bitsOn(0x1000, kStatisticsPlatforms)),             // STATVZI, ACCTVZI, ACCTONO
        number({128}, -1, bitsOn(0x1000, kStatisticsPlatforms)),  // STATQ
        number({129}, -1, bits(0x1000)),                          // STATCHL
        number({130}, -3, bitsOn(0x1000, kStatisticsPlatforms)),  // STATACLS
        number({131, 135}, 1800, bitsOn(0x1000, kStatisticsPlatforms)),  // STATINT, ACCTCINT
        text({2003}, "SYSTEM.ADMIN.COMMAND.QUEUE"),                      // CMDINQ
        text({2015, 3289, 3291}, ""),                           // QMNAME, CLUSNMPNM, CLUSRVPNM
        text({2075}, "TCPIP", mainframe1000),                   // TCPNAME
        text({2786}, CMQueueManager::kDefaultIgnoredPrefixes),  // IGNPREFX
        computed({cmvz::kAuthorizationAttribute}, ValueKind::kAuthorization),
        text({3290}, "NAMELIST."),               // CLUSNMLNM
        text({3292}, "CH.2.&QMGR<1:15>"),        // CLUSRCVNM
        text({3293}, "RG.FOR.CLUSTER.OBJECTS"),  // CLUSRGNM
        // FORCEUSER, QIGQ, AUTTRIGMON, LOGSEC, AUTCHINIT, CONNPROT, AUTOLISTEN,
        // REMOTEQMGR, AUTOCREATE, AUTOSTART.
        number({3786, 3788, 3791, 3821, 3825, 3827, 3830, 3835, 3836, 3839}, 2),
        text({3790}, "SYSTEM.DEFAULT.INITIATION.QUEUE"),  // TRIGMONQ
        number({3807, 3808}, 0),                          // CONFGSEC, SUPDYNQ
        text({3809}, "VOR.ORX.V370.QUEUE"),               // REPLYQPRFX
        text({3819}, "/var/vzm/log", on(kUnixes)),        // LOGPATH
        number({3820}, 256, on(kSmallLogPlatforms)),      // LOGSIZE
        number({3820}, 1024, on(kUnixes)),                // LOGSIZE
        number({3822}, 3),                                // LOGPRIM
        text({3824}, "SYSTEM.CHANNEL.INITQ"),             // CHINTQ
        text({3826}, "$DefaultAutoConnectPrototypeVZWindows",
             bitsOn(0x10, kWindowsPlatforms)),         // PROTOGRP
        text({3826}, "$DefaultAutoConnectPrototype"),  // PROTOGRP elsewhere
        number({3828}, 1414),                          // MYCOMPORT
        computed({3829}, ValueKind::kAgentAddress),    // MYCONNAME
    };
  }();
  return rows;
}

const NumberIndex& defaultIndex() {
  static const NumberIndex index(defaultRows());
  return index;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first value of an item's resolved attribute, read whole; empty when it has none.
std::string resolvedText(const CMConfigItem& item, short number) {
  CMAttribute attribute;
  std::string text;
  if (item.getResolvedAttribute(attribute, CMAttributeKey(number, 0)) && attribute.getCount() > 0) {
    attribute.getValue(text, 0);
  }
  return text;
}

}  // namespace queue_manager_attributes

int CMQueueManager::canExistInActual(int key) const {
  namespace local = queue_manager_attributes;
  if (!CMManagedSystem::canExistInActual(key)) return 0;
  const auto rows = local::actualIndex().rowsOf(CMAttributeKey(key).getApplAttrKey());
  if (rows.empty()) return 1;
  // The queue manager is its own: no search for it.
  auto& self = const_cast<CMQueueManager&>(*this);
  const CMVZQueueManagerOf own(self, self);
  return local::actualRows()[rows.front().row].condition.holds(own.platform(), own.level()) ? 1 : 0;
}

int CMQueueManager::canBeSetInActual(int key) const {
  namespace local = queue_manager_attributes;
  if (!CMManagedSystem::canBeSetInActual(key)) return 0;
  const auto rows = local::sendIndex().rowsOf(CMAttributeKey(key).getApplAttrKey());
  if (rows.empty()) return 1;
  const local::SendRow& row = local::sendRows()[rows.front().row];
  switch (row.rule) {
    case local::SendRule::kWhenSecurityHandled:
      return handleVZAuthorization();
    case local::SendRule::kNonStopWhenSecurityHandled:
      return getPlatform(*this) == kNSK ? handleVZAuthorization() : 0;
    case local::SendRule::kCondition:
      break;
  }
  return row.condition.holds(getPlatform(*this), getVZCapabilitiesLevel(*this)) ? 1 : 0;
}

int CMQueueManager::canBeSetInDefined(const CMAttributeKey& key) const {
  if (key.getAttrApplType() == getApplicationId() &&
      key.getApplAttrKey() == queue_manager_attributes::kComputedPlatformAttribute) {
    return 0;
  }
  return CMManagedSystem::canBeSetInDefined(key);
}

int CMQueueManager::isInvisible(const CMAttributeKey& key) const {
  return CMManagedSystem::isInvisible(key) || CMVZAttributes::isInvisible(*this, key) ? 1 : 0;
}

int CMQueueManager::getUnresolvedAttribute(CMUnresolvedAttribute& out,
                                           const CMAttributeKey& key) const {
  namespace local = queue_manager_attributes;
  if (key.getAttrApplType() != getApplicationId())
    return CMManagedSystem::getUnresolvedAttribute(out, key);
  out.setKey(key);
  long value = 0;
  switch (key.getApplAttrKey()) {
    case local::kComputedPlatformAttribute:
      value = getPlatform(*this);
      if (value == kNoPlatform) {
        out.clearValues();
        return 0;
      }
      break;
    case local::kLevelAttribute:
      value = getVZCapabilitiesLevel(*this);
      break;
    case local::kForceUserAttribute: {
      const CMVZApplication* application = CMVZApplication::current();
      value = application != nullptr && application->useHVWUserIdAtHVA() ? local::kForceUser
                                                                         : local::kKeepAgentUser;
      break;
    }
    default:
      return CMManagedSystem::getUnresolvedAttribute(out, key);
  }
  out.clearValues();
  out.setValue(value);
  out.setResolvedInModel(0);
  return 1;
}

void CMQueueManager::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = queue_manager_attributes;
  if (attribute.getAttrApplType() != getApplicationId()) {
    CMManagedSystem::getDefaultAttribute(attribute);
    return;
  }
  const auto rows = local::defaultIndex().rowsOf(attribute.getApplAttrKey());
  if (rows.empty()) return;
  const int platform = getPlatform(*this);
  const int level = getVZCapabilitiesLevel(*this);
  for (const local::NumberIndex::Entry& entry : rows) {
    const local::DefaultRow& row = local::defaultRows()[entry.row];
    if (!row.condition.holds(platform, level)) continue;
    switch (row.kind) {
      case local::ValueKind::kNumber:
        attribute.setValue(row.number);
        break;
      case local::ValueKind::kText:
        attribute.setValue(row.text);
        break;
      case local::ValueKind::kAuthorization:
        attribute.setValue(platform == kNSK ? local::upperCase(local::kDefaultAuthorization)
                                            : std::string(local::kDefaultAuthorization));
        break;
      case local::ValueKind::kAgentAddress: {
        const CMConfigAgent* agent = findConfigAgent(0);
        attribute.setValue(agent != nullptr ? local::resolvedText(*agent, cmagent::kIpName)
                                            : std::string());
        break;
      }
    }
    return;
  }
}

int CMQueueManager::handleVZAuthorization() const {
  namespace local = queue_manager_attributes;
  const int platform = getPlatform(*this);
  if (std::find(std::begin(local::kSecurityPlatforms), std::end(local::kSecurityPlatforms),
                platform) == std::end(local::kSecurityPlatforms)) {
    return 0;
  }
  const CMConfigAgent* agent = findConfigAgent(1);
  if (agent == nullptr) return 0;
  std::string version = local::resolvedText(*agent, cmattr::kAgentVersion);
  if (version.empty()) version = CMConfigAgent::kDefaultVersion;
  if (version < local::kAuthorizationAgentVersion) return 0;
  CMAttribute security;
  int ok = 0;
  return getResolvedAttributeOrDefault(security,
                                       CMAttributeKey(local::kConfigSecurityAttribute,
                                                      static_cast<short>(getApplicationId()))) &&
                 security.getValue(ok, 0) == 1 && ok != 0
             ? 1
             : 0;
}
