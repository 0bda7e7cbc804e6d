/*
 * Gives a queue manager, as a kind of managed system, its platform and level rules, its remote
 * names, its default object lookup, and its update and deletion. The platform code and capability
 * level are cached in atomics, which setAttribute, setLevel and fast mode feed and getLevel fills
 * on first use. Storing a real platform other than the last validated one marks the object not
 * validated. Platform and level also pick the table row that lists the resource types it may hold.
 * Names for the agent depend on isRemoteQMGR, and default objects are sought in a mutex-guarded
 * list before the base class searches.
 */
#include "vzapp/objects/queue_manager.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/config_agent.h"
#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/tokenizer.h"
#include "foundation/trace_line.h"
#include "host/trace.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/sym_parm.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_types.h"

namespace queue_manager {

// Constant initialization makes the unit ready before any dynamic initializer runs, so tracing
// does not depend on the order in which files are initialized.
constinit const zebhost::TraceUnit kTrace("VORCQMGR");

// The names of the queue manager's own default objects begin so.
constexpr std::string_view kDefaultPrefix = "SYSTEM.DEF";
constexpr int kCachedNameSize = 200;

constexpr short kQueueManagerNameAttribute = 2015;  // QMNAME
constexpr short kLevelAttribute = 2814;             // VZCAPLVL
constexpr short kIgnoredPrefixesAttribute = 2786;   // IGNPREFX
constexpr short kPlatformAttribute = 32;            // PLATFORM
constexpr short kClusterSignaturesAttribute = 3811;  // CLUSSIGS
constexpr short kRemoteAttribute = 3835;            // REMOTEQMGR
constexpr short kAgentNameAttribute = 3834;         // REMATCQMA
constexpr short kThroughNameAttribute = 3838;       // the through queue manager's name
constexpr int kResourceNameSize = 101;              // at most 100 characters of a name

// A queue manager in use may not be deleted.
constexpr unsigned kInUse = 0x42183E;

// The refinements of Unix that a later PLATFORM of plain Unix does not overwrite.
bool refinesUnix(int code) {
  // setAttribute asks this when plain Unix arrives. With kSolaris cached, a later kUnix is
  // ignored, because it would replace a precise answer with a vaguer one.
  return code == CMVZAttributes::kLinuxTirrow || code == CMVZAttributes::kLinuxVarnel ||
         code == CMVZAttributes::kLinuxIntel || code == CMVZAttributes::kSolaris || code == CMVZAttributes::kHPUX ||
         code == CMVZAttributes::kDorvan;
}

// The cache holds 0 when the platform has been reset and -1 when fast mode looked for one and got
// none. Neither may count as a platform change or be recorded as validated.
bool isRealPlatform(int code) { return code != 0 && code != -1; }

// The resource types a queue manager holds, by platform and capability level; the first
// row whose platform matches and whose test holds answers. A level the queue manager
// does not report (INT_MAX) passes every test.
enum class PlatformGroup { kMainframe, kWindows, kOther };
// kBits passes if any bit of the row's mask is set in the level. kBitsAndAgentVersion also asks
// for the agent version, and kAlways makes its row the fallback for the group.
enum class LevelTest { kBits, kBitsAndAgentVersion, kAlways };
struct ContainedRow {
  PlatformGroup group;
  LevelTest test;
  int bits;
  std::vector<int> types;
};

const std::vector<ContainedRow>& containedRows() {
  using G = PlatformGroup;
  using T = LevelTest;
  enum : int {
    kQ = cmvz::kQueue, kC = cmvz::kChannel, kP = cmvz::kProcess, kN = cmvz::kNamelist,
    kS = cmvz::kStorageClass, kA = cmvz::kAuthInfo, kF = cmvz::kCFStruct, kL = cmvz::kListener,
    kV = cmvz::kService,
  };
  // Order matters, since getResourceTypes stops at the first row that holds. For kOther, level
  // 0x220 meets both the 0x200 and 0x20 tests and gets the 0x200 row with kA. Each group must end
  // in a kAlways row, or a low level would yield no types. The list is built once, on the first
  // call, and initialization of a function static is thread safe.
  static const std::vector<ContainedRow> rows = {
      {G::kMainframe, T::kBits, 0x200, {kQ, kC, kP, kN, kS, kA, kF}},
      {G::kMainframe, T::kBitsAndAgentVersion, 0x80, {kQ, kC, kP, kN, kS}},
      {G::kMainframe, T::kAlways, 0, {kQ, kC, kP, kN}},
      {G::kWindows, T::kBits, 0x1000, {kQ, kC, kP, kN, kA, kL, kV}},
      {G::kWindows, T::kBits, 0x200, {kQ, kC, kP, kN, kA}},
      {G::kWindows, T::kBits, 0x10, {kQ, kC, kP}},
      {G::kWindows, T::kBits, 0x20, {kQ, kC, kP, kN}},
      {G::kWindows, T::kAlways, 0, {kQ, kC, kP}},
      {G::kOther, T::kBits, 0x1000, {kQ, kC, kP, kN, kA, kL, kV}},
      {G::kOther, T::kBits, 0x200, {kQ, kC, kP, kN, kA}},
      {G::kOther, T::kBits, 0x20, {kQ, kC, kP, kN}},
      {G::kOther, T::kAlways, 0, {kQ, kC, kP}},
  };
  return rows;
}
constexpr int kMostContainedTypes = 8;

PlatformGroup groupOf(int platform) {
  if (platform == CMVZAttributes::kBrandoc) return PlatformGroup::kMainframe;
  if (platform == CMVZAttributes::kWindowsNT || platform == CMVZAttributes::kWindows95) return PlatformGroup::kWindows;
  // Any code not named above lands here, including 0 and -1, so an unknown platform still gets a
  // usable list of types.
  return PlatformGroup::kOther;
}

// Storage classes on the mainframe need an agent of this version or later; versions
// compare as byte strings of this length.
constexpr std::string_view kStorageClassAgentVersion = "02.00.00";
// Comparing text works because the fields have fixed width and leading zeros: "01.09.00" sorts
// below "02.00.00" and "02.10.00" above it. A field without its leading zero would break the
// order.
constexpr std::size_t kVersionLength = 8;

// Resource types that may hold a queue manager's copy (fixed numbers of application 1).
constexpr int kQueueManagerType = 4096;
constexpr int kManagedClusterType = 4113;
constexpr int kClusterQueueType = 4114;

// Whether the list is not empty and every entry is one of `allowed`.
bool allOf(const CMResourceType* types, int count, std::initializer_list<int> allowed) {
  // An empty list answers false, so canExistWithin does not treat "no types given" as a match and
  // leaves that case to the base class.
  if (types == nullptr || count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    if (std::find(allowed.begin(), allowed.end(), types[i].getType()) == allowed.end()) return false;
  }
  return true;
}

// Copies the text into the caller's buffer, cut to size - 1 characters.
void copyOut(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  // The guard above keeps size - 1 from going negative, which the cast would turn into a huge
  // length. With size 4, "ABCDEF" is stored as "ABC" plus the terminator.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  text.copy(buffer, n);
  buffer[n] = '\0';
}

// Clears a flag this call set, on every way out.
class FlagHold {
 public:
  // Does not set the flag itself. Construct it only after winning the exchange from 0 to 1, or it
  // would clear a flag that another caller owns.
  explicit FlagHold(std::atomic<int>& flag) : flag_(flag) {}
  ~FlagHold() { flag_.store(0); }
  // A copy would clear the flag a second time, possibly after another update had claimed it.
  FlagHold(const FlagHold&) = delete;
  FlagHold& operator=(const FlagHold&) = delete;

 private:
  std::atomic<int>& flag_;
};

// Clamps to INT_MAX so that a very long text cannot turn into a negative length.
int lengthOf(const std::string& text) { return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)); }

CMAttributeKey nameKey() { return CMAttributeKey(kQueueManagerNameAttribute, cmvz::kApplicationId); }

constexpr std::int16_t kFrameworkKeys[] = {
    cmattr::kSymParms,          cmattr::kPriority,          cmattr::kBasedOn,
    cmattr::kHostName,          cmattr::kAltHostName,       cmattr::kValidateDuplicates,
    cmattr::kSessionIdForUpdates, cmattr::kTimeLastModified, cmattr::kUserLastModified,
    cmattr::kTimeActualUpdated, cmattr::kUserActualUpdated, cmattr::kProductDefined,
    cmattr::kBasedOnVariables,  cmattr::kActualExists};
static_assert(std::size(kFrameworkKeys) == 14);

}  // namespace queue_manager

CMQueueManager::CMQueueManager(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                               const char* attributeText, CMConfigurationPorts* configuration, int applicationId,
                               int modelInherited)
    : CMManagedSystem(handle, parent, prototype, attributeText, CMObjectType(CMObjectType::kManagedSystem),
                      configuration, applicationId, modelInherited) {}

CMQueueManager::~CMQueueManager() = default;

CMResourceType CMQueueManager::getResourceType() const {
  return CMResourceType(cmvz::kApplicationId, cmvz::kQueueManager);
}

CMAttributeKey CMQueueManager::getNameAttributeKey() const {
  // Key 0 stands for no name attribute while the object has no configuration.
  return getConfiguration() != nullptr ? queue_manager::nameKey() : CMAttributeKey(0);
}

void CMQueueManager::nameNewObject() { rename("NEW_QUEUE_MANAGER"); }

int CMQueueManager::canContainUseCount() const { return 0; }

int CMQueueManager::getNumPossibleAttributes() const {
  // Callers size the array for getPossibleAttibutes by this sum, so both must count the same two
  // lists: the framework keys and the queue manager's own attributes.
  return static_cast<int>(std::size(queue_manager::kFrameworkKeys)) + getNumQueueManagerAttributes();
}

void CMQueueManager::getPossibleAttibutes(int* keys) const {
  if (keys == nullptr) return;
  returnAttributes(keys, static_cast<std::int16_t>(getApplicationId()),
                   static_cast<int>(std::size(queue_manager::kFrameworkKeys)), queue_manager::kFrameworkKeys,
                   getNumQueueManagerAttributes(), getQueueManagerAttributes());
}

// Returns 0 when the name starts with one of the ignored prefixes and 1 when it should be
// validated. With the prefixes "TEMP;OLD", "TEMP.Q1" gives 0 and "MYTEMP" gives 1. The comparison
// respects case.
int CMQueueManager::OKToValidateResource(const char* name, const CMResourceType&) const {
  CMItemHold hold(*this, kLockShared);
  CMAttribute prefixes;
  // Stays in force when the attribute lookup below finds nothing.
  std::string text = kDefaultIgnoredPrefixes;
  if (getResolvedAttributeOrDefault(prefixes,
                                    CMAttributeKey(queue_manager::kIgnoredPrefixesAttribute, cmvz::kApplicationId))) {
    prefixes.getValue(text, 0);
  }
  // A null name becomes empty text, which no non-empty prefix can match, so it answers 1.
  const std::string_view resource = name != nullptr ? name : "";
  ZEB_Tokenizer words(text);
  while (ZEB_SubString word = words(",; ")) {
    if (word->size() <= resource.size() && resource.substr(0, word->size()) == *word) return 0;
  }
  return 1;
}

int CMQueueManager::OKToValidateResource2(const CMConfigItem& item) {
  // OKToValidateResource takes the shared lock again while this hold lasts, so the lock must allow
  // nested shared holds by one thread.
  CMItemHold hold(*this, kLockShared);
  return OKToValidateResource(item.getResourceNameText(queue_manager::kResourceNameSize).c_str(),
                              item.getResourceType());
}

// ---- Platform and level caches ----

void CMQueueManager::setVZPlatformType(int code) {
  platform_.store(code);
  // The cache is stored first in every case, but only a real platform that differs from the last
  // validated one costs the object its validation. Storing 0 or -1, or the same platform again
  // after a reset, leaves the validated state alone.
  if (queue_manager::isRealPlatform(code) && code != validatedPlatform_.load()) markNotValidated();
}

void CMQueueManager::validateComplete(int ok) {
  const int platform = platform_.load();
  // Remembers which platform passed, so that setVZPlatformType can recognize it later. A failed
  // validation, or one done while the platform is unknown, keeps the earlier record.
  if (ok != 0 && queue_manager::isRealPlatform(platform)) validatedPlatform_.store(platform);
  CMManagedSystem::validateComplete(ok);
}

void CMQueueManager::setFastMode() {
  {
    std::lock_guard<std::mutex> hold(fastModeMutex_);
    // Only the first of several nested calls computes the platform. The mutex makes a second
    // thread wait until the cache is filled, so it does not enter fast mode with an empty one.
    if (fastModeCount_ == 0) {
      const int platform = getPlatform(*this);
      // A failed lookup is stored as -1 because 0 means not computed, which keeps the two states
      // apart while fast mode lasts.
      setVZPlatformType(platform != 0 ? platform : -1);
    }
    ++fastModeCount_;
  }
  CMManagedSystem::setFastMode();
}

void CMQueueManager::resetFastMode() {
  CMManagedSystem::resetFastMode();
  std::lock_guard<std::mutex> hold(fastModeMutex_);
  // A reset without its set must not leave the count below 0: fast mode would never
  // compute the platform again.
  if (fastModeCount_ == 0) return;
  // Only the reset that matches the first set drops the cached platform. After two sets, the first
  // reset takes the count from 2 to 1 and keeps it, and the second stores 0.
  if (--fastModeCount_ == 0) setVZPlatformType(0);
}

unsigned CMQueueManager::setAttribute(const CMAttribute& attribute, int last, int validate,
                                      CMSubstitutionText* text) {
  const CMAttributeKey key = attribute.getAttrKey();
  // A new host name may mean another machine, so the cached platform is dropped. Framework
  // attributes carry application type 0, unlike the platform attribute tested next.
  if (key.getAttrApplType() == 0 && key.getApplAttrKey() == cmattr::kHostName) {
    setVZPlatformType(0);
  } else if (key.getAttrApplType() == getApplicationId() &&
             key.getApplAttrKey() == queue_manager::kPlatformAttribute && attribute.getCount() > 0) {
    int ok = 0;
    const int code = static_cast<int>(attribute.getValue(ok, 0));
    // Plain Unix is skipped only while a refinement is cached. Any other code, or kUnix over 0, is
    // stored.
    if (code != kUnix || !queue_manager::refinesUnix(platform_.load())) setVZPlatformType(code);
  }
  // The attribute itself goes to the base class in every case, even when the platform cache was
  // left unchanged.
  return cmrc::wideIfBare(CMManagedSystem::setAttribute(attribute, last, validate, text));
}

int CMQueueManager::getLevel() {
  // -1 means not read yet. A missing attribute is cached as INT_MAX, so the attribute set is
  // searched once and not on each call.
  int level = level_.load();
  if (level != -1) return level;
  long read = INT_MAX;
  {
    const CMAttributeSet& attributes = getAttributeSet();
    CMAttributeSetHold hold(attributes, kLockShared);
    if (const CMAttribute* found =
            attributes.findAttrKey(CMAttributeKey(queue_manager::kLevelAttribute, cmvz::kApplicationId))) {
      int ok = 0;
      read = found->getValue(ok, 0);
    }
  }
  // Two first readers read the same attribute; the first to store wins either way, and
  // a level the agent reported meanwhile is not overwritten.
  int expected = -1;
  level_.compare_exchange_strong(expected, static_cast<int>(read));
  // Reads the cache again and does not return the local value, because a failed exchange means
  // another thread's level is the one that stands.
  return level_.load();
}

int CMQueueManager::getLevel1() {
  CMTraceScope trace(queue_manager::kTrace, "CMQueueManager::getLevel1", kTraceLevelPublic);
  const int level = getLevel();
  trace.setResult(level);
  return level;
}

void CMQueueManager::setLevel(int level) {
  CMAttribute attribute(queue_manager::kLevelAttribute, static_cast<short>(getApplicationId()));
  attribute.setValue(static_cast<long>(level));
  // Stored before the attribute is compared, so getLevel answers with the new level even when the
  // stored attribute already matches and the method returns early.
  level_.store(level);
  {
    const CMAttributeSet& attributes = getAttributeSet();
    // Held just for the comparison. The block ends before setAttribute runs, so the set is not
    // changed under this thread's own shared hold.
    CMAttributeSetHold hold(attributes, kLockShared);
    const CMAttribute* stored = attributes.findAttrKey(attribute.getAttrKey());
    // An unchanged level neither writes the attribute nor costs the object its validation.
    if (stored != nullptr && *stored == attribute) return;
  }
  (void)setAttribute(attribute, 1, 0, nullptr);
  markNotValidated();
}

int CMQueueManager::isLevelKnown() const {
  // getLevel only fills the cache, which readers on any thread may fill.
  return const_cast<CMQueueManager*>(this)->getLevel() != INT_MAX ? 1 : 0;
}

// ---- Contained resources, placement and copying ----

int CMQueueManager::getNumResourceTypes() const { return queue_manager::kMostContainedTypes; }

void CMQueueManager::getResourceTypes(int* types, int count) const {
  namespace local = queue_manager;
  if (types == nullptr || count <= 0) return;
  // Entries past the chosen row stay 0, which marks the end of the list for the caller. Level 0x20
  // on kOther with count 8 gives four types and four zeros.
  std::fill(types, types + count, 0);
  const int level = getVZCapabilitiesLevel(*this);
  const local::PlatformGroup group = local::groupOf(getPlatform(*this));
  // Called only when a row needs it, so other platforms do not pay for finding the agent. Without
  // an agent the default version is compared.
  const auto agentAtLeast = [this](std::string_view wanted) {
    std::string version = CMConfigAgent::kDefaultVersion;
    if (CMConfigAgent* agent = findConfigAgent(0)) {
      char text[local::kVersionLength + 1] = {};
      agent->getVersion(text, sizeof text);
      version = text;
    }
    return version.compare(0, local::kVersionLength, wanted) >= 0;
  };
  for (const local::ContainedRow& row : local::containedRows()) {
    if (row.group != group) continue;
    bool holds = true;
    // One shared bit is enough. INT_MAX has every bit of the table's masks set, so an unreported
    // level takes the first row of its group, unless that row also asks for an agent version.
    if (row.test != local::LevelTest::kAlways) holds = (level & row.bits) != 0;
    if (holds && row.test == local::LevelTest::kBitsAndAgentVersion) {
      // A mainframe with level 0x80 and agent "01.03.00" passes the bit test but fails here, and
      // falls through to the kAlways row without kS.
      holds = agentAtLeast(local::kStorageClassAgentVersion);
    }
    if (!holds) continue;
    const short application = static_cast<short>(getApplicationId());
    // A short array receives the first count types of the row and is never overrun.
    const int n = std::min(count, static_cast<int>(row.types.size()));
    for (int i = 0; i < n; ++i) types[i] = CMResourceType(application, static_cast<short>(row.types[i])).getType();
    return;
  }
}

int CMQueueManager::canExistWithin(const CMObjectType& type, const CMResourceType* types, int count) const {
  namespace local = queue_manager;
  // Refuses only when every type in the list is one of the two. A list that mixes in another type
  // goes to the base class.
  if (type.getType() == CMObjectType::kVirtualObject &&
      local::allOf(types, count, {local::kManagedClusterType, local::kClusterQueueType})) {
    return 0;
  }
  if (type.getType() == CMObjectType::kPlaceholderObject && local::allOf(types, count, {local::kQueueManagerType})) {
    return 0;
  }
  return CMManagedSystem::canExistWithin(type, types, count);
}

// Another queue manager becomes a connection and is not copied inside this one. Resources are
// copied and resource models become instances based on the model, in both cases only if they
// belong to this application. Other object types are left to the base class.
CMConfigItem::_CopyAsChildType CMQueueManager::getCopyAsChildType(const CMObjectType& type,
                                                                  const CMResourceType& resourceType, int mode,
                                                                  const CMConfigItem* source) const {
  switch (type.getType()) {
    case CMObjectType::kManagedSystem:
      return resourceType.getType() == getResourceType().getType() ? kCopyConnection : kCopyNotAllowed;
    case CMObjectType::kResource:
      return resourceType.getApplId() == cmvz::kApplicationId ? kCopy : kCopyNotAllowed;
    case CMObjectType::kResourceModel:
      return resourceType.getApplId() == cmvz::kApplicationId ? kCopyBasedOnInstance : kCopyNotAllowed;
    default:
      return CMManagedSystem::getCopyAsChildType(type, resourceType, mode, source);
  }
}

void CMQueueManager::copyAttribute(CMConfigItem& target, const CMAttribute& attribute) const {
  const CMAttributeKey key = attribute.getAttrKey();
  // Cluster signatures stay with the queue manager they were set on, so the target gets every
  // attribute passed here except this one.
  if (key.getAttrApplType() == getApplicationId() &&
      key.getApplAttrKey() == queue_manager::kClusterSignaturesAttribute) {
    return;
  }
  CMManagedSystem::copyAttribute(target, attribute);
}

void CMQueueManager::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                      int valueSize, CMReturnCode* nameId, CMReturnCode* valueId) const {
  CMVZAttributes::getCharAttribute(attribute, name, nameSize, value, valueSize, nameId, valueId, 0);
}

// ---- Names a remote queue manager shows the agent ----

std::string CMQueueManager::resolvedApplicationText(short number) const {
  // Returns empty text both when the attribute is missing and when it has no values, so callers
  // need just one test before falling back.
  CMAttribute attribute;
  std::string text;
  if (getResolvedAttribute(attribute, CMAttributeKey(number, static_cast<short>(getApplicationId()))) &&
      attribute.getCount() > 0) {
    attribute.getValue(text, 0);
  }
  return text;
}

int CMQueueManager::isRemoteQMGR() const {
  CMAttribute attribute;
  if (!getResolvedAttribute(attribute, CMAttributeKey(queue_manager::kRemoteAttribute,
                                                      static_cast<short>(getApplicationId()))) ||
      attribute.getCount() < 1) {
    return 0;
  }
  int ok = 0;
  // The left side must run first, because getValue sets ok. A value that could not be read as a
  // number, or any number but 1, counts as not remote.
  return attribute.getValue(ok, 0) == 1 && ok != 0 ? 1 : 0;
}

std::string CMQueueManager::agentName() const {
  // The attribute's name wins only for a remote queue manager and only when it is not empty.
  // Otherwise the object's own resource name is used.
  if (isRemoteQMGR()) {
    std::string name = resolvedApplicationText(queue_manager::kAgentNameAttribute);
    if (!name.empty()) return name;
  }
  // Measured first, so a name of any length is read whole.
  return getResourceNameText(getResourceNameLength() + 1);
}

// Does not count the terminator, so a buffer for getRCAMgSysName needs one more character than
// this.
int CMQueueManager::getRCAMgSysNameLength() const { return queue_manager::lengthOf(agentName()); }

void CMQueueManager::getRCAMgSysName(char* buffer, int size) const {
  queue_manager::copyOut(agentName(), buffer, size);
}

CMManagedSystemItem* CMQueueManager::throughSystem(CMManagedSystemItem* given) const {
  // Tested before `given`, so a queue manager that is not remote has no through system even if the
  // caller supplies one. A supplied system saves the lookup by name.
  if (!isRemoteQMGR()) return nullptr;
  if (given != nullptr) return given;
  const std::string name = resolvedApplicationText(queue_manager::kThroughNameAttribute);
  return const_cast<CMQueueManager*>(this)->getThruMgSys(name.c_str());
}

// Pass the same `through` here and to getRCAThruName, or the length may belong to a different
// system than the name.
int CMQueueManager::getRCAThruNameLength(CMManagedSystemItem* through) const {
  const CMManagedSystemItem* system = throughSystem(through);
  return system != nullptr ? system->getRCAMgSysNameLength() : 0;
}

void CMQueueManager::getRCAThruName(char* buffer, int size, CMManagedSystemItem* through) const {
  if (buffer == nullptr || size <= 0) return;
  // Leaves an empty string when there is no through system, in step with the length of 0 above.
  buffer[0] = '\0';
  if (const CMManagedSystemItem* system = throughSystem(through)) system->getRCAMgSysName(buffer, size);
}

// Gives the name as stored in the attribute, without finding the system. getRCAThruName instead
// asks the system found for the name it shows the agent.
void CMQueueManager::getThruMgSysName(char* buffer, int size) const {
  const std::string name =
      isRemoteQMGR() ? resolvedApplicationText(queue_manager::kThroughNameAttribute) : std::string();
  queue_manager::copyOut(name, buffer, size);
}

// ---- The queue manager's default objects ----

bool CMQueueManager::CachedDefaultResource::matches(const char* wanted, const CMObjectType& type,
                                                    const CMResourceType* types, int count) const {
  // `wanted` must not be null, which findResource ensures by testing the prefix first. A null type
  // list accepts any resource type, while a list with count 0 accepts none.
  if (name != wanted || objectType != type.getType()) return false;
  if (types == nullptr) return true;
  for (int i = 0; i < count; ++i) {
    if (types[i].getType() == resourceType) return true;
  }
  return false;
}

CMConfigItem* CMQueueManager::findCachedDefault(const char* name, const CMObjectType& type,
                                                const CMResourceType* types, int count) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  CachedDefaultResource entry;
  {
    std::lock_guard lock(cacheMutex_);
    auto found = std::find_if(defaultObjectCache_.begin(), defaultObjectCache_.end(),
                              [&](const CachedDefaultResource& cached) { return cached.matches(name, type, types, count); });
    if (found == defaultObjectCache_.end()) return nullptr;
    // Copied out because the list may change as soon as the mutex is released, which would leave
    // an iterator or reference dangling.
    entry = *found;
  }
  // Checked without the list's mutex: reading the item's name takes the queue manager's
  // lock, which a thread that then asks the list may hold exclusively.
  CMConfigItem* found = configuration->directory().find(entry.handle);
  if (found != nullptr) {
    // Read into a buffer: this runs once for every object whose defaults are loaded.
    char current[queue_manager::kCachedNameSize + 1];
    found->getName(current, sizeof current);
    // The handle alone is not enough: an item renamed since it was cached still has its handle but
    // must no longer answer to the old name.
    if (entry.name == current) return found;
  }
  if (found != nullptr && queue_manager::kTrace.on(zebhost::kTraceDetail)) {
    CMTraceLine(queue_manager::kTrace.name(), "Purging obsolete cached VZ default resource " + entry.name);
  }
  std::lock_guard lock(cacheMutex_);
  // Searches again by handle and name, since other threads may have added or removed entries while
  // the mutex was free. Finding nothing to erase is harmless.
  std::erase_if(defaultObjectCache_, [&](const CachedDefaultResource& cached) {
    return cached.handle == entry.handle && cached.name == entry.name;
  });
  return nullptr;
}

CMConfigItem* CMQueueManager::findResource(const char* name, CMObjectType type, const CMResourceType* types,
                                           int count, _LockRequestType kind, _WaitRequestType wait) {
  // Only names with this prefix use the list. "SYSTEM.DEFAULT.LOCAL.QUEUE" does, "PAYROLL.QUEUE"
  // goes straight to the base class, and so does a null name.
  const bool defaultName = name != nullptr && std::string_view(name).starts_with(queue_manager::kDefaultPrefix);
  if (defaultName) {
    if (CMConfigItem* cached = findCachedDefault(name, type, types, count)) return cached;
  }
  CMConfigItem* found = CMManagedSystem::findResource(name, type, types, count, kind, wait);
  if (found != nullptr && defaultName) {
    // Records the found item's own name and types, not those asked for, so a later search with
    // another type list can still match it.
    CachedDefaultResource entry{found->getNameText(queue_manager::kCachedNameSize), found->getHandle(),
                                found->getType().getType(), found->getResourceType().getType()};
    if (queue_manager::kTrace.on(zebhost::kTraceDetail)) {
      CMTraceLine(queue_manager::kTrace.name(), "New CachedDefaultResource created " + entry.name + " " +
                                                    std::to_string(entry.objectType) + " " +
                                                    std::to_string(entry.resourceType) + " " +
                                                    entry.handle.externText().c_str());
    }
    // Taken only for the insertion, after the base search and the trace. The trace must come
    // before the move, which empties the entry's text.
    std::lock_guard lock(cacheMutex_);
    defaultObjectCache_.push_back(std::move(entry));
  }
  return found;
}

// ---- Update and deletion ----

unsigned CMQueueManager::update(CMDefErrorSet& errors, int type, const CMConfigItem* item, CMRCUpdateSet* set,
                                RCMStatus* status, const unsigned* version) {
  // Only the two kinds that change the actual side from the defined one get the flag and the work
  // unit. The other kinds run without either.
  const bool changesActual = type == kUpdateActualFromDefined || type == kUpdateActualFromDefinedScheduled;
  // The one work unit of the whole update, backed out on every way out but success; an
  // update already under way on this queue manager keeps its own. The flag is cleared
  // before the unit ends.
  std::optional<CMWorkUnitScope> unit;
  // Declared after the unit because locals are destroyed in reverse order. If the update throws,
  // the flag is therefore cleared first here too, as on the normal path.
  std::optional<queue_manager::FlagHold> inProgress;
  if (changesActual) {
    // Covers claiming the flag and opening the unit, and is released before the update itself
    // runs.
    CMItemHold hold(*this, kLockExclusive);
    int idle = 0;
    // An update nested in another finds 1 here and creates neither holder, so it cannot clear the
    // outer flag or end the outer unit.
    if (updateInProgress_.compare_exchange_strong(idle, 1)) {
      inProgress.emplace(updateInProgress_);
      unit.emplace(getConfiguration());
      // Failure is assumed until the end, so leaving by an exception backs the work out.
      unit->setSuccess(0);
    }
  }
  const bool scheduled = type == kUpdateDefinedFromActualScheduled || type == kUpdateActualFromDefinedScheduled;
  const unsigned result = cmrc::wideIfBare(
      scheduled ? CMConfigResource::update(errors, type, item, set, status, version, nullptr)
                : CMManagedSystem::update(errors, type, item, set, status, version));
  inProgress.reset();
  // Only a result of 0 commits. Any other code, warnings included, backs the unit out.
  if (unit) unit->end(result == 0 ? 1 : 0);
  return result;
}

unsigned CMQueueManager::deleteFromConfig(int cascade, const unsigned* version, int mode, CMSubstitutionText* text) {
  // Spans both the use check and the deletion, so they run under one hold of the lock.
  CMItemHold hold(*this, kLockExclusive);
  if (getConfiguration() == nullptr) return 0;
  if (useCount() > 0) {
    // The name for the message is optional. The refusal is returned even if the caller passed no
    // text object.
    if (text != nullptr) {
      *text = CMSubstitutionText(1, getResourceNameText(getResourceNameLength() + 1).c_str());
    }
    return queue_manager::kInUse;
  }
  return cmrc::wideIfBare(CMManagedSystem::deleteFromConfig(cascade, version, mode, text));
}

void CMQueueManager::getGlobalValue(const char* name, char* out, int size) const {
  if (out == nullptr || size <= 0) return;
  // Set before anything can fail, so a missing configuration, a null name or an unknown symbol all
  // leave an empty string.
  out[0] = '\0';
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr || name == nullptr) return;
  CMSymParmSet parms;
  configuration->globals().getSymParms(parms, this);
  const CMSymParm* parm = parms.findSymbolName(name);
  if (parm == nullptr) return;
  const std::string_view value = parm->getValue();
  // Cuts a long value to fit. With size 4, "ABCDEF" becomes "ABC". The copy is made while parms is
  // still alive, as the view may point into it.
  const std::size_t length = std::min(value.size(), static_cast<std::size_t>(size - 1));
  value.copy(out, length);
  out[length] = '\0';
}
