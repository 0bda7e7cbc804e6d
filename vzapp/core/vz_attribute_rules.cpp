// The rules of CMVZAttributes that read an item and its queue manager: platform and
// capability level, validation switches, attribute kinds, the return filter, agent
// failures as definition errors, and the names behind a signature attribute.

#include <climits>
#include <iterator>
#include <string>

#include "foundation/rcm_status.h"
#include "foundation/trace_line.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/def_error.h"
#include "objectmodel/managed_system_item.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_cluster_set.h"
#include "vzapp/core/vz_types.h"

namespace vz_attribute_rules {

constexpr const char* kTraceUnit = "VORCATTR";

constexpr short kPlatformAttribute = 32;        // PLATFORM
constexpr short kNoPCFAttribute = 3833;         // NOPCF: the queue manager takes no command messages
constexpr short kDispositionAttribute = 3570;   // QSGDISP
constexpr short kMemberActionAttribute = 3275;  // CLUSMGACN
constexpr short kMemberRepositoryAttribute = 3279;  // CLUSMGREP
constexpr short kUsageAttribute = 12;           // USAGE
// A validation switch with this value takes its answer from the level above; OKToValidateAttribute
// does the climbing.
constexpr int kInheritSwitch = 3;
constexpr std::size_t kFilterHandleSize = 30;  // characters of a filter's handle text
constexpr std::size_t kClusterNameSize = 100;  // characters of a cluster name kept
constexpr short kNamesAttribute = 4093;        // NAMES of a namelist

// Filter pseudo-attributes a client puts in a filter set.
enum FilterNumber : short {
  kFilterDisposition = 3018,
  kFilterMemberAction = 3019,
  kFilterMemberRepository = 3020,
  kFilterUsage = 3021,
  kFilterTypeFamily = 3022,
  kFilterConnectedTo = 3023,
};

// Agent platform types (the framework's numbering) and the middleware codes they stand for.
struct PlatformRow {
  int agentType;
  int code;
};
// An agent type without a row here, such as 8, translates to kNoPlatform, and the platform search
// then goes on to its next source.
constexpr PlatformRow kPlatforms[] = {
    {1, CMVZAttributes::kWindowsNT},   {2, CMVZAttributes::kDorvan},     {3, CMVZAttributes::kSelkit},
    {4, CMVZAttributes::kBrandoc},     {5, CMVZAttributes::kHPUX},       {6, CMVZAttributes::kSolaris},
    {7, CMVZAttributes::kKestrin},     {9, CMVZAttributes::kWindows95},  {10, CMVZAttributes::kNSK},
    {11, CMVZAttributes::kLinuxIntel}, {12, CMVZAttributes::kLinuxVarnel}, {13, CMVZAttributes::kLinuxTirrow},
};

// The refinements of Unix an agent may tell a queue manager that only says Unix.
bool refinesUnix(int code) {
  // Decides whether the agent's answer may replace a cached kUnix. Codes outside this list, such
  // as kWindowsNT or kNSK, contradict Unix rather than refine it, so the cached code stands.
  return code == CMVZAttributes::kLinuxTirrow || code == CMVZAttributes::kLinuxVarnel ||
         code == CMVZAttributes::kLinuxIntel || code == CMVZAttributes::kSolaris || code == CMVZAttributes::kHPUX ||
         code == CMVZAttributes::kDorvan;
}

// The first value of an attribute as a number; false when it has none or it is no number.
bool firstNumber(const CMAttribute& attribute, long& value) {
  // The count is tested before value 0 is read. When the value is no number, `value` may still
  // have been written, so callers must test the result before they use it.
  if (attribute.getCount() < 1) return false;
  int ok = 0;
  value = attribute.getValue(ok, 0);
  return ok != 0;
}

// The item's resolved value (or its default) of an application attribute, read as a
// number; false when it has none.
bool resolvedNumber(const CMConfigItem& item, short number, bool orDefault, long& value) {
  // The key is built with the item's own application id, so the number is looked up among that
  // application's attributes. With `orDefault` a default counts as found; without it an item that
  // merely has a default answers false.
  CMAttribute attribute;
  const CMAttributeKey key(number, static_cast<short>(item.getApplicationId()));
  const int found = orDefault ? item.getResolvedAttributeOrDefault(attribute, key)
                              : item.getResolvedAttribute(attribute, key);
  return found != 0 && firstNumber(attribute, value);
}

// A missing or unreadable attribute is unequal to whatever is wanted, 0 included, so a filter for
// 0 does not let through items that lack the attribute.
bool resolvedEquals(const CMConfigItem& item, short number, bool orDefault, long wanted) {
  long value = 0;
  return resolvedNumber(item, number, orDefault, value) && value == wanted;
}

// Whether the item's resource type number belongs to the family the filter names.
bool inTypeFamily(int itemNumber, int filterNumber) {
  // An exact match passes first. The two generic numbers kQueue and kChannel then widen to their
  // families, while a specific filter such as kLocalQueue matches just itself.
  if (itemNumber == filterNumber) return true;
  if (filterNumber == cmvz::kQueue) return itemNumber >= cmvz::kLocalQueue && itemNumber <= cmvz::kModelQueue;
  if (filterNumber == cmvz::kChannel) {
    // The channel numbers are not one run: sender to server-connection form a range, and the
    // cluster and client-connection channels are tested one by one. A new channel type outside the
    // range has to be added here, or a filter for kChannel drops it.
    return (itemNumber >= cmvz::kSenderChannel && itemNumber <= cmvz::kServerConnectionChannel) ||
           itemNumber == cmvz::kClusterSenderChannel || itemNumber == cmvz::kClusterReceiverChannel ||
           itemNumber == cmvz::kClientConnectionChannel;
  }
  return false;
}

// Whether the channel leads to the item whose handle text (at most 30 characters) the
// filter holds; an unknown handle or an item not a channel passes nothing.
bool leadsToFilteredItem(const CMConfigItem& item, const CMAttribute& filter) {
  // The cast goes from the item to a separate interface that channels implement, so it works
  // without the channel classes and gives null for other items.
  const auto* channel = dynamic_cast<const CMVZChannelFacts*>(&item);
  CMConfigurationPorts* configuration = item.getConfiguration();
  if (channel == nullptr || configuration == nullptr || filter.getCount() < 1) return false;
  std::string text;
  filter.getValue(text, 0);
  CMConfigHandle handle;
  handle.setFromExternChar(text.substr(0, kFilterHandleSize).c_str());
  CMConfigItem* target = configuration->directory().find(handle);
  return target != nullptr && channel->isConnectedTo(target) != 0;
}

// Whether the item passes one filter attribute of its application.
bool passes(const CMConfigItem& item, const CMAttribute& filter) {
  long wanted = 0;
  // Read once for the numeric filters. `wanted` means something just when `numeric` is true, which
  // is why those cases test `numeric` first. kFilterConnectedTo ignores both and reads the value
  // as text.
  const bool numeric = firstNumber(filter, wanted);
  const int objectType = item.getType().getType();
  const int resourceNumber = item.getResourceType().getResourceType();
  switch (filter.getApplAttrKey()) {
    case kFilterDisposition:
      return numeric && resolvedEquals(item, kDispositionAttribute, true, wanted);
    case kFilterMemberAction:
    case kFilterMemberRepository: {
      // The two member filters make sense for a placeholder or a queue manager; an item that is
      // neither fails the filter instead of being let through.
      if (objectType != CMObjectType::kPlaceholderObject && resourceNumber != cmvz::kQueueManager) return false;
      const bool action = filter.getApplAttrKey() == kFilterMemberAction;
      // `action` serves twice: it picks the attribute and also says whether a default counts. The
      // member action may come from a default, the member repository must be a resolved value.
      return numeric && resolvedEquals(item, action ? kMemberActionAttribute : kMemberRepositoryAttribute, action,
                                       wanted);
    }
    case kFilterUsage:
      // Other resource types fail a usage filter even if the filter's value is unreadable or 0.
      if (resourceNumber != cmvz::kLocalQueue && resourceNumber != cmvz::kModelQueue) return false;
      return numeric && resolvedEquals(item, kUsageAttribute, false, wanted);
    case kFilterTypeFamily:
      // The filter may hold a full resource type, application id x 4096 + number. The mask keeps
      // the low 12 bits: 4115 is 1 x 4096 + 19 and becomes 19, the form inTypeFamily compares.
      return numeric && inTypeFamily(resourceNumber, static_cast<int>(wanted & 0xFFF));
    case kFilterConnectedTo:
      return resourceNumber >= cmvz::kSenderChannel && resourceNumber <= cmvz::kRequesterChannel &&
             leadsToFilteredItem(item, filter);
    default:
      // An unknown filter number of the item's own application rejects the item, so a new filter
      // needs a case here before clients send it.
      return false;
  }
}

// Agent return code -> application code, searched first; the first row of a code wins.
struct CodeRow {
  int key;
  unsigned code;
};
constexpr CodeRow kReturnCodes[] = {
    {500, 0x841803}, {100, 0x841806}, {200, 0x841807}, {400, 0x841808}, {501, 0x841809}, {401, 0x84180A},
    {600, 0x84180B}, {700, 0x84180C}, {701, 0x84180D}, {702, 0x84180E}, {703, 0x84180F}, {101, 0x841812},
    {201, 0x841813}, {720, 0x84181B}, {724, 0x84181C}, {721, 0x84181D}, {763, 0x84184F}, {722, 0x84181E},
    {723, 0x841781}, {725, 0x84181F}, {726, 0x841820}, {727, 0x841821}, {728, 0x841822}, {729, 0x841823},
    {730, 0x841826}, {732, 0x841827}, {733, 0x841828}, {734, 0x841829}, {735, 0x84182A}, {734, 0x84182B},
    {738, 0x84182C}, {740, 0x84182D}, {741, 0x84182E}, {742, 0x84182F}, {743, 0x841830}, {744, 0x841831},
    {745, 0x841832}, {746, 0x841833}, {747, 0x841834}, {753, 0x841844}, {754, 0x841845}, {755, 0x841846},
    {756, 0x841847}, {757, 0x841848}, {758, 0x841849}, {759, 0x84184A}, {760, 0x84184B}, {761, 0x84184B},
    {762, 0x84184D}, {748, 0x841837}, {749, 0x841838}, {704, 0x84183F}, {752, 0x841843}, {705, 0x841840},
    {750, 0x841841}, {500, 0x841803}, {100, 0x841806}, {200, 0x841807}, {400, 0x841808}, {501, 0x841809},
    {401, 0x84180A}, {600, 0x84180B}, {700, 0x84180C}, {701, 0x84180D}, {702, 0x84180E}, {751, 0x841842},
};
// Pins the number of rows, so a row added or lost by accident stops the build. Change the count
// together with the table; the same holds for the reason table below.
static_assert(std::size(kReturnCodes) == 66);

// Reason code -> application code, searched when the return code has no row.
constexpr CodeRow kReasonCodes[] = {
    {2009, 0x841771},  {2217, 0x841772}, {2203, 0x841773}, {2110, 0x841778}, {2016, 0x841779}, {2017, 0x84177A},
    {2025, 0x84177B},  {2218, 0x84177D}, {2030, 0x84177E}, {2031, 0x84177F}, {2201, 0x841780}, {2035, 0x841781},
    {2119, 0x841782},  {2100, 0x841783}, {2101, 0x841784}, {2042, 0x841785}, {2193, 0x841786}, {2192, 0x841787},
    {2051, 0x841788},  {2052, 0x84178A}, {2053, 0x84178B}, {2223, 0x84178D}, {2059, 0x84178E}, {2161, 0x84178F},
    {2162, 0x841790},  {2056, 0x841791}, {2102, 0x841792}, {2063, 0x841793}, {2111, 0x841794}, {2112, 0x841795},
    {2071, 0x841796},  {2195, 0x841797}, {2085, 0x841799}, {2288, 0x84179B}, {2196, 0x84179D}, {2091, 0x84179E},
    {2092, 0x84179F},  {3034, 0x8417B1}, {3036, 0x8417B3}, {3037, 0x8417B4}, {3038, 0x8417B5}, {3039, 0x8417B6},
    {3040, 0x8417B7},  {3041, 0x8417B8}, {3042, 0x8417B9}, {3043, 0x8417BA}, {3044, 0x8417BB}, {3045, 0x8417BC},
    {3048, 0x8417BF},  {3052, 0x8417C2}, {3063, 0x8417C6}, {4003, 0x8417CA}, {4004, 0x8417CB}, {4008, 0x8417CF},
    {4009, 0x8417D0},  {4010, 0x8417D1}, {4011, 0x8417D2}, {4012, 0x8417D3}, {4013, 0x8417D4}, {4014, 0x8417D5},
    {4015, 0x8417D6},  {4018, 0x8417D9}, {4019, 0x8417DA}, {4024, 0x8417DB}, {4025, 0x8417DC}, {4031, 0x8417DD},
    {4032, 0x8417DE},  {4033, 0x8417DF}, {4034, 0x8417E0}, {4035, 0x8417E1}, {4037, 0x8417E3}, {4044, 0x8417E6},
    {4045, 0x8417E7},  {4048, 0x8417E9}, {4049, 0x8417EA}, {4050, 0x8417EB}, {4051, 0x8417EC}, {4061, 0x8417F5},
    {4062, 0x8417F6},  {4063, 0x8417F7}, {4064, 0x8417F8}, {4065, 0x8417F9}, {4068, 0x8417FB}, {4069, 0x8417FC},
    {4071, 0x8417FE},  {4073, 0x841800}, {3090, 0x841816}, {3088, 0x841817}, {3065, 0x841824}, {2055, 0x841802},
    {3008, 0x84183D},  {32767, 0x841803}, {500, 0x841803}, {100, 0x841806}, {200, 0x841807}, {400, 0x841808},
    {501, 0x841809},   {401, 0x84180A},  {600, 0x84180B},  {700, 0x84180C},  {701, 0x84180D},  {702, 0x84180E},
};
static_assert(std::size(kReasonCodes) == 102);

// The general agent failure, which names the return code and the reason.
constexpr unsigned kAgentFailure = 0x841770;

// A linear search that stops at the first match, so row order decides between rows with the same
// key. The answer 0 means no row, so no row may carry 0 as its code.
template <std::size_t N>
unsigned lookUp(const CodeRow (&table)[N], int key) {
  for (const CodeRow& row : table) {
    if (row.key == key) return row.code;
  }
  return 0;
}

// Longest resource name taken for the joined names of signature attributes.
constexpr int kResourceNameSize = 101;

std::string handleText(const CMConfigItem& item) { return item.getHandle().externText().c_str(); }

}  // namespace vz_attribute_rules

using namespace vz_attribute_rules;

int CMVZAttributes::translatePlatform(int agentPlatformType) {
  for (const PlatformRow& row : kPlatforms) {
    if (row.agentType == agentPlatformType) return row.code;
  }
  return kNoPlatform;
}

// Casting a null system gives null, and `item` is set just when the cast succeeds. So both
// pointers are set or both are null, and callers may test either one. A managed system that is not
// a queue manager counts as none.
CMVZQueueManagerOf::CMVZQueueManagerOf(const CMConfigItem& of) {
  CMManagedSystemItem* system = of.getManagedSystem();
  facts = dynamic_cast<CMVZQueueManagerFacts*>(system);
  if (facts != nullptr) item = system;
}

// Asks the sources from cheapest to dearest and stops at the first that answers: the cached code,
// the agent's platform type, the stored PLATFORM attribute, and last the NOPCF attribute.
int CMVZQueueManagerOf::platform() const {
  if (facts == nullptr) return CMVZAttributes::kNoPlatform;
  const int cached = facts->getCachedPlatform();
  if (cached > 0) {
    if (cached != CMVZAttributes::kUnix) return cached;
    // A cached kUnix is the one code worth a second question. With 3 cached and agent type 6, the
    // agent's kSolaris (997) wins; with agent type 1, kWindowsNT is no refinement and 3 is
    // answered.
    const int told = CMVZAttributes::translatePlatform(facts->getAgentPlatformType());
    return refinesUnix(told) ? told : cached;
  }
  // Asked for a cached 0 and a cached -1 alike, because the agent may have reported its type since
  // the cache was filled.
  const int told = CMVZAttributes::translatePlatform(facts->getAgentPlatformType());
  if (told != CMVZAttributes::kNoPlatform) return told;
  // Fast mode already looked and found nothing.
  if (cached == -1) return CMVZAttributes::kNoPlatform;
  const short application = static_cast<short>(item->getApplicationId());
  CMAttribute platform;
  if (item->getResolvedAttribute(platform, CMAttributeKey(kPlatformAttribute, application)) &&
      platform.getCount() > 0) {
    // A PLATFORM attribute that has a value ends the search even when that value is no number;
    // NOPCF is consulted just when PLATFORM is missing or empty.
    long code = 0;
    return firstNumber(platform, code) ? static_cast<int>(code) : CMVZAttributes::kNoPlatform;
  }
  // A queue manager that takes no command messages runs on the mainframe.
  return resolvedEquals(*item, kNoPCFAttribute, false, 1) ? CMVZAttributes::kBrandoc : CMVZAttributes::kNoPlatform;
}

// INT_MAX has each bit below the sign set, so without a queue manager a test for a capability bit
// succeeds and no rule fails for lack of knowledge.
int CMVZQueueManagerOf::level() const { return facts != nullptr ? facts->getLevel1() : INT_MAX; }

int CMVZAttributes::getPlatform(const CMConfigItem& item) const { return CMVZQueueManagerOf(item).platform(); }

int CMVZAttributes::getVZCapabilitiesLevel(const CMConfigItem& item) const {
  return CMVZQueueManagerOf(item).level();
}

// Finds the switch at the item and, while it says inherit, climbs by calling itself: from an item
// to its queue manager, from there to the managed cluster. A level without the switch, or an
// inherit with nothing above it, means on. A value that is no number means off.
int CMVZAttributes::OKToValidateAttribute(const CMConfigItem& item, int number, const CMAttributeSet* set) const {
  CMVZQueueManagerOf queueManager;
  // A managed system gets no queue manager of its own here. Otherwise a queue manager whose switch
  // says inherit would find itself and recurse without end.
  if (item.getType().getType() != CMObjectType::kManagedSystem) queueManager = CMVZQueueManagerOf(item);
  const CMResourceType clusterType(cmvz::kApplicationId, cmvz::kManagedCluster);
  // The search may answer the item itself when the item is the managed cluster, which is why the
  // last step compares `cluster` with `&item`.
  const CMConfigItem* cluster =
      item.findAncestorMatching(CMObjectType(CMObjectType::kVirtualObject), &clusterType, 1);

  const CMAttributeKey key(static_cast<short>(number), cmvz::kApplicationId);
  long value = 0;
  if (set != nullptr) {
    // `found` points into the caller's set, so the shared hold has to last until its value has
    // been read. It is released before the climb below.
    CMAttributeSetHold hold(*set, kLockShared);
    const CMAttribute* found = set->findAttrKey(key);
    if (found == nullptr || found->getCount() < 1) return 1;
    if (!firstNumber(*found, value)) return 0;
  } else {
    // Here the attribute is a local copy filled by the item, so no hold is needed. Absence and an
    // unreadable value are treated as in the branch above.
    CMAttribute found;
    if (!item.getResolvedAttributeOrDefault(found, key) || found.getCount() < 1) return 1;
    if (!firstNumber(found, value)) return 0;
  }
  if (value == 1) return 1;
  // By now 1 has been answered. Of the remaining values just 3 climbs; others, such as 0 or 2,
  // switch the validation off.
  if (value != kInheritSwitch) return 0;
  if (queueManager.facts != nullptr) {
    // The ignored name prefixes count just for an inherited switch: an item whose own switch is 1
    // has already been answered above, whatever its name.
    if (!queueManager.facts->OKToValidateResource2(item)) return 0;
    // The null set makes the next level read its stored switch. `set` holds values for this item
    // and must not be taken for the queue manager's.
    return OKToValidateAttribute(*queueManager.item, number, nullptr);
  }
  // A managed cluster's own stored switch may say inherit too: above it there is
  // nothing to inherit from, so asking it again would never end.
  if (cluster != nullptr && (cluster != &item || set != nullptr)) return OKToValidateAttribute(*cluster, number, nullptr);
  return 1;
}

int CMVZAttributes::isInvisible(const CMConfigItem& item, const CMAttributeKey& key) const {
  // The numbers below have this meaning just within the item's own application; the same number
  // under another application is a different attribute.
  if (key.getAttrApplType() != item.getApplicationId()) return 0;
  switch (key.getApplAttrKey()) {
    case 2814:  // VZCAPLVL
    case 2815:  // MGSYSPLAT
    case 3782:  // VZCBUILD
    case 3783:  // VZVCMVC
    case 3784:  // VZVVERSION
      return 1;
    default:
      return 0;
  }
}

int CMVZAttributes::existsInActualOnly(const CMAttributeKey& key) {
  if (key.getAttrApplType() != cmvz::kApplicationId) return 0;
  switch (key.getApplAttrKey()) {
    case 3: case 17: case 18: case 19: case 2004: case 2005:
    case 2027:  // ALTDATE
    case 2028:  // ALTTIME
    case 2032:
      return 1;
    default:
      return 0;
  }
}

int VZAttributes::isNativeVZAttribute(const CMAttributeKey& key) {
  if (key.getAttrApplType() != cmvz::kApplicationId) return 0;
  const int number = key.getApplAttrKey();
  // Numbers below 2560 and two later blocks are native as a whole; single numbers outside them
  // need a case below. So 4093 (NAMES) is native by the list, while 2814 (VZCAPLVL) and 3833
  // (NOPCF) are in neither and answer 0.
  if (number < 2560 || (number >= 2816 && number <= 3071) || (number >= 3328 && number <= 3582)) return 1;
  switch (number) {
    case 4095: case 4079: case 4078: case 4077: case 4076: case 4075: case 3788: case 3787:
    case 3583: case 3570: case 3569: case 3568: case 4094: case 4093:
      return 1;
    default:
      return 0;
  }
}

int CMVZAttributes::belongsInPartialExport(const CMAttribute& attribute, int exportKind) {
  // Attributes of other applications are not this rule's to hold back, so they pass.
  if (attribute.getAttrApplType() != cmvz::kApplicationId) return 1;
  // Resolved values (kind 1: a command script, a partial document) carry only what the
  // middleware itself knows, and no secret: they leave the manager as files.
  if (exportKind == 1) {
    // This is a list of what may go, the switch below a list of what may not. NOPCF (3833) shows
    // the difference: it is not native and stays out of kind 1, but goes into the other kinds.
    return VZAttributes::isNativeVZAttribute(attribute.getAttrKey()) && !isSecretAttribute(attribute.getAttrKey()) ? 1 : 0;
  }
  switch (attribute.getApplAttrKey()) {
    case 2814: case 2815: case 3262: case 3276: case 3782: case 3783: case 3784: case 3786: case 3811:
      return 0;
    default:
      return 1;
  }
}

// The filters are joined by "and": the first one the item fails ends the walk. A null filter, an
// empty one, or one holding just other applications' attributes lets the item pass.
int CMVZAttributes::testReturnFilter(const CMConfigItem& item, const CMAttributeSet* filter) const {
  if (filter == nullptr) return 1;
  // A copy: the items' reads must not run under the hook of the client's set.
  CMAttributeSet copy;
  {
    CMAttributeSetHold hold(*filter, kLockShared);
    copy = *filter;
  }
  CMAttributeSetIterator walk(copy, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    // Skipped before passes() sees it, because passes() rejects numbers it does not know and would
    // drop the item for a filter meant for another application.
    if (attribute->getAttrApplType() != item.getApplicationId()) continue;
    if (!passes(item, *attribute)) return 0;
  }
  return 1;
}

int CMVZAttributes::isVZResourceMissing(int returnCode, int reasonCode) {
  // Both codes must match. The same reason under another return code is an ordinary failure and
  // goes through getVZDefError.
  return returnCode == 2 && (reasonCode == 2085 || reasonCode == 3008 || reasonCode == 4032) ? 1 : 0;
}

// Turns an agent's status into one definition error. The return code is looked up first and the
// reason just when that finds nothing: return code 2 with reason 2035 has no row for 2, so 2035
// gives 0x841781. With return code 0 the answer is null, whatever the reason.
CMDefError* CMVZAttributes::getVZDefError(const RCMStatus& status, const CMConfigItem& item) const {
  const int returnCode = status.getReturnCode();
  if (returnCode == 0) return nullptr;
  unsigned code = lookUp(kReturnCodes, returnCode);
  if (code == 0) code = lookUp(kReasonCodes, status.getReasonCode());
  const CMDefError::_Severity severity = CMDefError::kSeverityDefault;
  if (code != 0) {
    return new CMDefError(item.getHandle(), static_cast<int>(code), 0, nullptr, severity, CMResourceType(0),
                          CMObjectType(0), 0);
  }
  // The general error carries both numbers as inserts, so an unmapped pair stays readable: 2 and
  // 9999 give 0x841770 with "2" and "9999". The strings are named locals so that the pointers
  // passed below stay valid during the constructor call.
  const std::string returnText = std::to_string(returnCode);
  const std::string reasonText = std::to_string(status.getReasonCode());
  return new CMDefError(item.getHandle(), static_cast<int>(kAgentFailure), 0, nullptr, severity,
                        CMResourceType(0), CMObjectType(0), 2, returnText.c_str(), reasonText.c_str());
}

void CMVZAttributes::getQMGRNamesFromSignatureAttribute(const CMConfigItem& item, CMAttribute& target,
                                                        const CMAttributeKey& source) const {
  CMUnresolvedAttribute signatures(source);
  item.getUnresolvedAttribute(signatures, source);
  std::string names;
  for (int i = 0; i < signatures.getCount(); ++i) {
    const CMConfigItemSignature signature(signatures, i);
    const CMConfigItem* found = signature.getItem(1);
    if (found == nullptr) {
      // A signature whose object cannot be found is traced and passed over, so one lost object
      // does not cost the caller the other names.
      CMTraceLine(kTraceUnit, "Unable to locate object with signature " + static_cast<const std::string&>(signature) +
                                  "  current handle = " + handleText(item));
      continue;
    }
    // Tests the text so far and not the index, so a skipped first signature leaves no comma at the
    // front.
    if (!names.empty()) names += ',';
    names += found->getResourceNameText(kResourceNameSize);
  }
  CMTraceLine(kTraceUnit, "Value of connected objects being returned is " + names +
                              "  current handle = " + handleText(item));
  // Old values are cleared first so that the joined text does not sit beside them. It is set even
  // when no name was found, and is then empty.
  target.clearValues();
  target.setValue(names);
}

// Silently adds nothing when NAMES is missing or has no value, so a caller cannot tell that from
// an empty list.
void CMVZAttributes::addNamelistContents(const CMConfigItem& namelist, CMVZClusterSet& clusters) {
  CMAttribute names;
  if (namelist.getResolvedAttributeOrDefault(
          names, CMAttributeKey(vz_attribute_rules::kNamesAttribute, static_cast<short>(namelist.getApplicationId()))) ==
          0 ||
      names.getCount() < 1) {
    return;
  }
  std::string list;
  names.getValue(list, 0);
  // `rest` and `name` are views into `list`, so `list` must stay unchanged while the loop runs.
  // What goes into the set is a string of its own.
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Without a further comma the piece runs to the end. "A,,B" gives "A", an empty piece that is
    // skipped, then "B"; a trailing comma leaves nothing and ends the loop. Blanks are kept as
    // part of a name.
    const std::string_view name = rest.substr(0, comma);
    if (!name.empty()) clusters.insert(std::make_unique<CMCollectableString>(std::string(name)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
}

void CMVZAttributes::getClustersAssociatedWith(CMVZClusterSet& clusters, const CMConfigItem& item,
                                               const CMAttributeKey& clusterKey, const CMAttributeKey& namelistKey,
                                               const CMAttributeSet* attributes) const {
  using namespace vz_attribute_rules;
  // Declared outside the branch because `attributes` may point to it until the end of the method.
  CMAttributeSet own;
  if (attributes == nullptr) {
    item.getResolvedAttributesOrDefaults(own);
    attributes = &own;
  }
  std::string cluster;
  std::string namelist;
  {
    // The hold covers just the copying of the two texts. The search for the namelist takes locks
    // of its own and must not run while the caller's set is held.
    CMAttributeSetHold hold(*attributes, kLockShared);
    if (const CMAttribute* found = attributes->findAttrKey(clusterKey); found != nullptr && found->getCount() > 0) {
      found->getValue(cluster, 0);
    }
    if (const CMAttribute* found = attributes->findAttrKey(namelistKey); found != nullptr && found->getCount() > 0) {
      found->getValue(namelist, 0);
    }
  }
  // Added before the queue manager is looked up, so an item without one still gets its directly
  // named cluster. The cut applies to this name alone, not to names from a namelist.
  if (!cluster.empty()) clusters.insert(std::make_unique<CMCollectableString>(cluster.substr(0, kClusterNameSize)));
  if (namelist.empty()) return;
  CMConfigItem* queueManager = CMVZQueueManagerOf(item).item;
  if (queueManager == nullptr) return;
  // The type is built from the item's application id, and the search starts at the queue manager,
  // so a namelist of the same name under another queue manager is not taken.
  const CMResourceType namelistType(static_cast<std::int16_t>(item.getApplicationId()), cmvz::kNamelist);
  const CMConfigItem* found = queueManager->findResource(namelist.c_str(), CMObjectType(CMObjectType::kResource),
                                                         &namelistType, 1, kLockShared, kLockWait);
  // A namelist name that matches no object adds nothing and is not reported.
  if (found != nullptr) addNamelistContents(*found, clusters);
}
