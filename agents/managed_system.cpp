/*
 * Implements the item of a managed system: its names, the way to its agent, its use counts and the
 * deletion of its actual resources. Most agent questions go through buildRCAOriginNodeName, which
 * makes the node name from host name and application suffix, and findConfigAgent, which turns it
 * into an agent and keeps the pointer in configAgent_. Resource name and origin node can be saved
 * for a stretch of work; such holds are counted and must be released as often as taken. Uses
 * counted in okToUse decide when contract may drop the children.
 */
#include "agents/managed_system.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "agents/agent_exchange.h"
#include "agents/config_agent.h"
#include "agents/managed_system_internal.h"
#include "agents/rc_update_set.h"
#include "agents/sql_statements.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/resource_holds.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/store_port.h"

using namespace cmmgsys;

namespace {

// Framework attributes of a managed system.
constexpr short kSystemName = 3;      // CSNAME
constexpr short kValidateDup = 15;    // VALDUP
constexpr short kPlatform = 19;       // MGSYSPLT
// The text "2" turns this on in useSessionIdForUpdates; the default of 1 leaves it off.
constexpr short kSessionIdForUpdates = 151;  // WUDIDFQM

// Catalogue messages written here.
constexpr int kThruNotDirectMessage = 18;
// Internal error numbers of message 4.
constexpr int kUnknownApplication = 33;

// The possible attributes of a managed system, in the class's order.
constexpr int kPossible[] = {3, 1, 10, 12, 90, 91, 92, 81, 93, 82};

// Nested uses by the calling thread that are the system's own bookkeeping, not uses:
// contraction looking at its owners and releasing its children.
thread_local int uncountedDepth = 0;
// Nests, since it counts depth rather than setting a flag. The depth is per thread, so uses by
// other threads meanwhile are still counted; a copy would lower it twice, so copying is barred.
struct Uncounted {
  Uncounted() { ++uncountedDepth; }
  ~Uncounted() { --uncountedDepth; }
  Uncounted(const Uncounted&) = delete;
  Uncounted& operator=(const Uncounted&) = delete;
};

}  // namespace

CMManagedSystem::CMManagedSystem(const CMConfigHandle& handle, CMConfigItem* parent,
                                 CMConfigurationPorts* configuration, const char* attributeText,
                                 int applicationId)
    : CMManagedSystem(handle, parent, nullptr, attributeText, CMObjectType(CMObjectType::kManagedSystem),
                      configuration, applicationId, 0) {}

CMManagedSystem::CMManagedSystem(const CMConfigHandle& handle, CMConfigItem* parent,
                                 const CMConfigItem* basedOn, const char* attributeText, CMObjectType type,
                                 CMConfigurationPorts* configuration, int applicationId, int modelInherited)
    : CMManagedSystemItem(type, handle, parent, basedOn, attributeText, configuration, applicationId, 0,
                          modelInherited) {
  createLock("ManagedSystem", 3);
}

CMManagedSystem::~CMManagedSystem() = default;

int CMManagedSystem::lockRequired() const {
  return 1;
}

// CSNAME, one of the system's possible attributes, so an export carries the name.
CMAttributeKey CMManagedSystem::getNameAttributeKey() const {
  return CMAttributeKey(kSystemName);
}

// ---- Small helpers ----

std::string CMManagedSystem::systemName() const {
  return getNameText(kNameSize);
}

// Empty stands both for an attribute with neither value nor default and for one whose value is
// empty; callers here treat the two alike.
std::string CMManagedSystem::resolvedText(short key) const {
  CMAttribute attribute(key, 0);
  if (!getResolvedAttributeOrDefault(attribute, CMAttributeKey(key, 0))) return "";
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

void CMManagedSystem::postError(unsigned code, int returnCode, int reason) {
  CMBackgroundError::Details details;
  details.agentReturnCode = returnCode;
  details.agentReasonCode = reason;
  postBackgroundError(CMBackgroundError(CMReturnCode(cmrc::wideIfBare(code)), this, details));
}

void CMManagedSystem::setPriorContact(int value) {
  CMAttribute attribute(kPriorContact, 0);
  attribute.setValue(static_cast<long>(value));
  (void)changeAttribute(attribute, {.last = true});
}

// The buffer takes the size the set reports and is then cut at the first NUL, so the result
// carries no padding.
std::string CMManagedSystem::blobOf(const CMAttributeSet& attributes) {
  if (attributes.isEmpty()) return "";
  const int size = attributes.getCharAttributeSize();
  std::string text(static_cast<std::size_t>(size), '\0');
  attributes.getCharAttribute(text.data(), size);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// ---- Names ----

int CMManagedSystem::getHostNameLength() const {
  // Counts the terminator, so a system without a host name answers 1; getNameLength takes it off
  // again.
  return static_cast<int>(resolvedText(cmattr::kHostName).size()) + 1;
}

void CMManagedSystem::getHostName(char* buffer, int size) const {
  CMCopyText(buffer, size, resolvedText(cmattr::kHostName));
}

int CMManagedSystem::getNameLength() const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  CMItemHold hold(*this, kLockShared);
  const int resource = static_cast<int>(getResourceNameText(kNameSize + 56).size());
  if (configuration->agents().settings.uniqueManagedSystemNames()) return resource;
  // Without the terminator: host "HOSTA" and resource "QM1" give 5 + 3 + 1 = 9, the length of
  // "HOSTA:QM1".
  const int host = getHostNameLength() - 1;
  return host + resource + 1;
}

// The name is the resource name alone when system names are unique, else host, colon and resource.
// The buffer is emptied first, so a call without a configuration still leaves a valid string.
void CMManagedSystem::getName(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  buffer[0] = '\0';
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return;
  CMItemHold hold(*this, kLockShared);
  const std::string resource = getResourceNameText(kNameSize + 56);
  if (configuration->agents().settings.uniqueManagedSystemNames()) {
    CMCopyText(buffer, size, resource);
    return;
  }
  // Each part cut to the room the buffer has left.
  std::string name = resolvedText(cmattr::kHostName).substr(0, static_cast<std::size_t>(size - 1));
  // With size 8 there is room for 7 characters: "HOSTA" takes 5, the colon makes 6, and "QM1" is
  // cut to "Q", giving "HOSTA:Q".
  if (static_cast<int>(name.size()) < size - 1) name += ':';
  name += resource.substr(0, static_cast<std::size_t>(std::max(size - 1 - static_cast<int>(name.size()), 0)));
  // A lone colon is no name, so a system with neither host nor resource name answers empty.
  if (name == ":") name.clear();
  CMCopyText(buffer, size, name);
}

int CMManagedSystem::getRCAMgSysNameLength() const {
  return getNameLength();
}

void CMManagedSystem::getRCAMgSysName(char* buffer, int size) const {
  getName(buffer, size);
}

// Answers an empty name, which the callers here read as a system reached directly.
void CMManagedSystem::getThruMgSysName(char* buffer, int size) const {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

CMManagedSystem* CMManagedSystem::getThruMgSys(const char* name) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  // Declared outside the if because name may point into it until the look-up below.
  char own[kNameSize] = "";
  if (name == nullptr) {
    getThruMgSysName(own, sizeof own);
    name = own;
  }
  if (name[0] == '\0') return nullptr;
  CMConfigItem* found = configuration->agents().systems.findManagedSystem(name, getApplicationId());
  return found != nullptr ? dynamic_cast<CMManagedSystem*>(found) : nullptr;
}

// Follows no chain: any thru system at all gives 1, with a message and a background error. A
// system asked to serve as thru system must itself be reached directly.
int CMManagedSystem::isCircularMgSys() {
  char thru[kNameSize] = "";
  getThruMgSysName(thru, sizeof thru);
  if (thru[0] == '\0') return 0;
  if (CM_Log* log = getLog()) log->LogError(kThruNotDirectMessage, systemName().c_str(), thru);
  postError(cmrc::kThruSystemNotDirect);
  return 1;
}

std::string CMManagedSystem::getNameServerQualifierName() const {
  return "";
}

unsigned CMManagedSystem::registerWithNameServer(const char* oldName) const {
  std::string name = oldName != nullptr ? oldName : getNameText(kNameSize);
  // Registers the part after the first colon: "HOSTA:QM1" becomes "QM1", and a name without a
  // colon goes in whole.
  const std::size_t colon = name.find(':');
  if (colon != std::string::npos) name.erase(0, colon + 1);
  return cmrc::wideIfBare(CMConfigItem::registerWithNameServer(name.c_str()));
}

// ---- Agent origin node and the agent ----

void CMManagedSystem::buildRCAOriginNodeName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  // Emptied before anything can fail, so each early return leaves an empty name, which
  // findConfigAgent takes as no agent.
  buffer[0] = '\0';
  // Passing 0 joins a saved name if someone holds one but does not start saving. With 1, saving
  // would call this method to compute the name, which would ask for saving again without end.
  if (saveRCAOriginNode(0)) {
    {
      // The copy is made under the mutex, and the block ends before deleteRCAOriginNode, which
      // locks the same non-recursive mutex and would otherwise block on itself.
      std::lock_guard<std::mutex> lock(cacheMutex_);
      CMCopyText(buffer, size, savedOriginNode_.value);
    }
    deleteRCAOriginNode();
    return;
  }
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return;
  std::string suffix;
  // The suffix belongs to the application, so without a registered application no origin node can
  // be formed.
  if (!configuration->agents().applications.getAgentNameSuffix(getApplicationId(), suffix)) {
    if (CM_Log* log = getLog()) {
      log->LogError(kInternalErrorMessage, kUnknownApplication, "UNKNOWN_APPLICATION",
                    "CMManagedSystem::buildRCAOriginNodeName", 0);
    }
    postError(cmrc::kApplicationNotRegistered);
    return;
  }
  std::string origin;
  {
    // Held across both branches, so the thru name and the host name come from one state of this
    // item.
    CMItemHold hold(*this, kLockShared);
    char thruName[kNameSize] = "";
    getThruMgSysName(thruName, sizeof thruName);
    if (thruName[0] == '\0') {
      origin = directOriginNodeName(suffix);
    } else {
      CMManagedSystem* thru = getThruMgSys(thruName);
      if (thru == nullptr) {
        if (CM_Log* log = getLog()) log->LogError(kThruNotFoundMessage, systemName().c_str(), thruName);
        postError(cmrc::kThruSystemNotFound);
        return;
      }
      // One level only: the thru system's own host, never its thru system's; a chain is
      // refused where a command is set up.
      origin = thru->directOriginNodeName(suffix);
    }
  }
  CMCopyText(buffer, size, origin);
}

std::string CMManagedSystem::directOriginNodeName(const std::string& suffix) const {
  const std::string host = resolvedText(cmattr::kHostName).substr(0, 100);
  if (host.empty()) return "";
  // The suffix is kept whole and the host gives way: a suffix of 5 characters leaves
  // kOriginNodeLength - 5 for the host. A suffix alone would name no node, hence the empty answer
  // above.
  const int room = std::max(kOriginNodeLength - static_cast<int>(suffix.size()), 0);
  return host.substr(0, static_cast<std::size_t>(room)) + suffix;
}

// Creates the agent when none exists, so null means that no origin name could be built or that the
// look-up or creation failed. With checkOnline an agent that is not online triggers a scan, but is
// returned all the same; callers that need it online test again.
CMConfigAgent* CMManagedSystem::findConfigAgent(int checkOnline) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  char origin[150] = "";
  buildRCAOriginNodeName(origin, sizeof origin);
  if (origin[0] == '\0') return nullptr;
  // The kept agent is an atomic pointer rather than guarded by the item lock held
  // exclusively: the online test asks for the agent while it holds that lock shared, and
  // two tests converting their shared holds at once would wait for each other. Two
  // finders find the same agent (its lookup and creation are one step).
  CMConfigAgent* agent = configAgent_.load();
  // A kept agent of another name (the host name changed) is forgotten.
  if (agent != nullptr && agent->getNameText(150) != origin) agent = nullptr;
  if (agent == nullptr) agent = CMConfigAgent::find(*configuration, origin, getApplicationId(), 1);
  // Stored even when null, so an agent of a former host name is not kept after a failed look-up.
  configAgent_.store(agent);
  if (agent != nullptr && checkOnline && agent->isOnline().getStatus() != 0)
    configuration->agents().scan.scanForAllAgents();
  return agent;
}

// The cast is for the kept pointer and the look-up, which const callers need as well.
CMConfigAgent* CMManagedSystem::findConfigAgent(int checkOnline) const {
  return const_cast<CMManagedSystem*>(this)->findConfigAgent(checkOnline);
}

CMConfigAgentItem* CMManagedSystem::findConfigAgentItem(int checkOnline) { return findConfigAgent(checkOnline); }

// Asks without checkOnline, so a plain status question starts no scan.
RCMStatus CMManagedSystem::isRCAOnline() {
  CMConfigAgent* agent = findConfigAgent(0);
  if (agent == nullptr) return RCMStatus(cmrc::kNoAgentStatus);
  return agent->isOnline();
}

// An offline agent gives an empty name even if it has a thru node stored; the look-up may already
// have started a scan to bring it back.
std::string CMManagedSystem::getThruNodeName() {
  CMConfigAgent* agent = findConfigAgent(1);
  if (agent == nullptr || agent->isOnline().getStatus() != 0) return "";
  return agent->getThruNodeName();
}

// The state is handed on as the online argument of bringOnline, so 0 takes the agent offline. The
// null thru node keeps the stored one.
void CMManagedSystem::markConfigAgentOffline(int state) {
  if (CMConfigAgent* agent = findConfigAgent(0)) agent->bringOnline(state, nullptr, nullptr);
}

int CMManagedSystem::getPlatformType() {
  int type = 0;
  // A system reached through another has its platform in its own attribute; for a direct one the
  // agent knows it.
  if (getRCAThruNameLength(nullptr) != 0) {
    const CMAttributeSet& attributes = getAttributeSet();
    CMAttributeSetHold hold(attributes, kLockShared);
    if (const CMAttribute* platform = attributes.findAttrKey(CMAttributeKey(kPlatform, 0))) {
      int ok = 0;
      type = static_cast<int>(platform->getValue(ok, 0));
    }
  } else {
    CMConfigAgent* agent = findConfigAgent(0);
    if (agent != nullptr) type = agent->getPlatformType();
    // Type 0 means not known yet: the second look-up may start a scan, after which the agent is
    // asked once more.
    if (type == 0 && (agent = findConfigAgent(1)) != nullptr) type = agent->getPlatformType();
  }
  platformType_.store(type);
  return type;
}

// For a direct system just the member is set, as its platform comes from the agent. Otherwise an
// attribute that exists is updated; a missing one is not added.
void CMManagedSystem::setPlatformType(int type) {
  platformType_.store(type);
  if (getRCAThruNameLength(nullptr) == 0) return;
  std::string held;
  {
    const CMAttributeSet& attributes = getAttributeSet();
    CMAttributeSetHold hold(attributes, kLockShared);
    const CMAttribute* platform = attributes.findAttrKey(CMAttributeKey(kPlatform, 0));
    if (platform == nullptr) return;
    platform->getValue(held, 0);
  }
  // An equal value is not written again. The shared hold has ended with the block above, before
  // changeAttribute alters the set.
  if (held == std::to_string(type)) return;
  CMAttribute attribute(kPlatform, 0);
  attribute.setValue(static_cast<long>(type));
  (void)changeAttribute(attribute, {.last = true});
}

void CMManagedSystem::getAltHostName(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  buffer[0] = '\0';
  CMConfigAgent* agent = getRCAThruNameLength(nullptr) != 0 ? nullptr : findConfigAgent(0);
  if (agent != nullptr) {
    const char* name = agent->getAltHostName();
    // An agent that has no alternate name yet is asked again after a look-up that may start a
    // scan.
    if ((name == nullptr || name[0] == '\0') && (agent = findConfigAgent(1)) != nullptr) name = agent->getAltHostName();
    CMCopyText(buffer, size, name != nullptr ? name : "");
    return;
  }
  // Reached through another system, or no agent to ask: the system's own attribute 88.
  const CMAttributeSet& attributes = getAttributeSet();
  CMAttributeSetHold hold(attributes, kLockShared);
  if (const CMAttribute* name = attributes.findAttrKey(CMAttributeKey(cmattr::kAltHostName)))
    name->getValue(buffer, size, 0);
}

int CMManagedSystem::getLocalTime(CMTime& time) {
  CMConfigAgent* agent = findConfigAgent(0);
  return agent != nullptr ? agent->getLocalTime(time) : 0;
}

unsigned CMManagedSystem::okToAccessAgent(CMSubstitutionText* text) {
  // An attached exchange stands for the agent (the agent layer's, or a test's).
  if (CMAgentExchange* exchange = exchange_.load()) return CMReturnCode(exchange->okToAccessAgent(text));
  // Waits for a place when the agent has a user limit. The online check may start a scan, but its
  // outcome does not decide access.
  if (CMConfigAgent* agent = findConfigAgent(1)) {
    agent->okToAccessAgent(1);
    return 0;
  }
  // The caller's text gets the origin node that was looked for, so the message can name it.
  if (text != nullptr) {
    char origin[100] = {};
    buildRCAOriginNodeName(origin, sizeof origin);
    *text = CMSubstitutionText(1, origin);
  }
  return cmrc::wide(cmrc::kNoAgent);
}

void CMManagedSystem::doneAccessingAgent() {
  if (CMAgentExchange* exchange = exchange_.load()) {
    exchange->doneAccessingAgent();
    return;
  }
  // Uses the kept pointer rather than a new look-up, which could create an agent merely to end a
  // use.
  if (CMConfigAgent* agent = configAgent_.load()) agent->doneAccessingAgent();
}


int CMManagedSystem::useSessionIdForUpdates() const {
  return resolvedText(kSessionIdForUpdates) == "2" ? 1 : 0;
}

// ---- Holder-counted caches ----

int CMManagedSystem::HeldText::acquire(std::mutex& mutex, int create, const std::function<std::string()>& compute) {
  {
    // An existing value is joined without computing; with create 0 and no holder the answer is 0
    // and no hold is taken, so there is nothing to release.
    std::lock_guard<std::mutex> lock(mutex);
    if (holders > 0) {
      ++holders;
      return 1;
    }
    if (create == 0) return 0;
  }
  // Computed without the mutex: another thread may store its value first, and this one
  // is then discarded.
  std::string computed = compute();
  std::lock_guard<std::mutex> lock(mutex);
  // If two threads compute at once, the first stores its text and makes holders 1; the second
  // finds 1, drops its own and makes it 2. The value then lasts until both have released.
  if (holders == 0) value = std::move(computed);
  ++holders;
  return 1;
}

// True just for the release that drops the last hold and clears the value. A release without a
// holder changes nothing, so the count cannot go below zero.
bool CMManagedSystem::HeldText::release(std::mutex& mutex) {
  std::lock_guard<std::mutex> lock(mutex);
  if (holders == 0) return false;
  if (--holders > 0) return false;
  value.clear();
  return true;
}

// With an empty resource name the call repeats itself with create 0: it still joins a value others
// hold, but saves none.
int CMManagedSystem::setResourceNameSaveMode(int create) {
  // A system without a resource name keeps no saved name.
  if (create != 0 && getResourceNameText(kNameSize + 56).empty()) return setResourceNameSaveMode(0);
  return savedResourceName_.acquire(cacheMutex_, create, [this] {
    std::string name = getResourceNameText(kNameSize + 56);
    if (kTrace.on(zebhost::kTraceDetail))
      zebhost::tracePrintf(kTrace.name(), "Getting Resource Name Save Mode for configured system %s", name.c_str());
    return name;
  });
}

void CMManagedSystem::releaseResourceNameSaveMode() {
  if (savedResourceName_.release(cacheMutex_) && kTrace.on(zebhost::kTraceDetail))
    zebhost::tracePrintf(kTrace.name(), "Deleting Resource Name Save Mode for configured system %s",
                         systemName().c_str());
}

// The saved text has at most 48 characters. It is computed by buildRCAOriginNodeName, which calls
// back here with 0; this works because acquire computes without holding the mutex and the nested
// call saves nothing.
int CMManagedSystem::saveRCAOriginNode(int create) {
  return savedOriginNode_.acquire(cacheMutex_, create, [this] {
    char origin[49] = "";
    buildRCAOriginNodeName(origin, sizeof origin);
    return std::string(origin);
  });
}

void CMManagedSystem::deleteRCAOriginNode() {
  savedOriginNode_.release(cacheMutex_);
}

// Calls may nest, since both values are counted; each needs its own resetFastMode.
void CMManagedSystem::setFastMode() {
  setResourceNameSaveMode(1);
  saveRCAOriginNode(1);
}

void CMManagedSystem::resetFastMode() {
  deleteRCAOriginNode();
  releaseResourceNameSaveMode();
}

// Judged by the saved origin node alone; a saved resource name by itself does not count.
int CMManagedSystem::isFastMode() const {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return savedOriginNode_.holders > 0 ? 1 : 0;
}

int CMManagedSystem::getSavedResourceNameLength() const {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  // Includes the terminator: a saved "QM1" gives 4, while 0 means that nothing is saved.
  return savedResourceName_.holders > 0 ? static_cast<int>(savedResourceName_.value.size()) + 1 : 0;
}

void CMManagedSystem::getSavedResourceName(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  std::lock_guard<std::mutex> lock(cacheMutex_);
  CMCopyText(buffer, size, savedResourceName_.value);
}

// ---- Locks, use counts, contraction and search ----

int CMManagedSystem::okToUse(_LockRequestType kind, _WaitRequestType wait) const {
  const int result = CMConfigItem::okToUse(kind, wait);
  // Counts uses since the last contraction check, not current holders: doneWith does not lower it.
  if (uncountedDepth == 0) useCount_.fetch_add(1);
  return result;
}

// An unforced contraction needs two checks without use in between. With 5 uses the first call
// saves 5 and zeroes the count, the second finds the saved 5 and clears it, and the third
// contracts. An owned system is kept even when forced.
int CMManagedSystem::contract(int force) {
  // Must come before isOwned and the hold below; their own uses would otherwise raise useCount_
  // and keep the system from ever looking idle.
  Uncounted own;
  if (isOwned() != 0 || (force == 0 && (useCount_.load() != 0 || savedUseCount_.load() != 0))) {
    savedUseCount_.store(useCount_.exchange(0));
    return 0;
  }
  if (kTrace.on(zebhost::kTraceDetail))
    zebhost::tracePrintf(kTrace.name(), "Contracting configured system %s", systemName().c_str());
  CMItemHold hold(*this, kLockExclusive);
  useCount_.store(0);
  return contractChildren(force);
}

// Leaves the system locked exclusively when it has no children yet, and releases it when it has.
// The result is 0 either way; searchPin_ records whether doneWithSearch has a lock to give back.
unsigned CMManagedSystem::prepareForSearch() {
  const int result = okToUse(kLockExclusive, kLockWait);
  if (result != 0) return 0;
  if (getChildren(0, nullptr) != nullptr) {
    doneWith(kLockExclusive);
  } else {
    searchPin_.store(1);
  }
  return 0;
}

int CMManagedSystem::doneWithSearch() {
  if (searchPin_.load() == 0) return 0;
  // The counts are zeroed so that the search does not pass for a use and delay contraction. This
  // and the pin are settled before the lock is released, or they could overwrite what the next
  // user sets.
  useCount_.store(0);
  savedUseCount_.store(0);
  searchPin_.store(0);
  doneWith(kLockExclusive);
  return 1;
}

int CMManagedSystem::isExpandable() const {
  CMItemHold hold(*this, kLockShared);
  // Children not read yet might exist, so the system is offered as expandable until a read shows
  // otherwise.
  if (!isChildrenExpanded()) return 1;
  return CMConfigItem::isExpandable();
}

int CMManagedSystem::getNumberChildren() {
  // Not a real count: 1 stands for children that are unread or out of date, so the system does not
  // look empty.
  if (!isChildrenExpanded() || isChildrenStale()) return 1;
  return CMConfigItem::getNumberChildren();
}

int CMManagedSystem::freeAttributeStorage(const CMTime&, int) {
  return 0;
}

// A lock of its own beside the item lock, so updates of actual resources can exclude one another
// while the item stays readable.
int CMManagedSystem::okToUpdateActual(_LockRequestType kind, _WaitRequestType wait) {
  return updateActualLock_.get(kind, wait);
}

void CMManagedSystem::doneUpdatingActual(_LockRequestType kind) {
  updateActualLock_.release(kind);
}

// ---- Fixed answers and the item's own rules ----

int CMManagedSystem::expandChildrenWhenCreated() const {
  return 0;
}

int CMManagedSystem::isLeaf() const {
  return 0;
}

int CMManagedSystem::getNumPossibleAttributes() const {
  return static_cast<int>(std::size(kPossible));
}

// The caller's array must have room for getNumPossibleAttributes entries, 10 here; no size is
// passed to check it.
void CMManagedSystem::getPossibleAttibutes(int* keys) const {
  if (keys != nullptr) std::copy(std::begin(kPossible), std::end(kPossible), keys);
}

int CMManagedSystem::shouldBeImported(const CMAttributeKey& key, CMReturnCode& rc, CMSubstitutionText& text) const {
  // The host name is accepted without asking the base class, so rc and text stay as they were.
  if (key.getFullAttrKey() == cmattr::kHostName) return 1;
  return CMConfigItem::shouldBeImported(key, rc, text);
}

// Attributes of an application, and framework keys not listed, are left untouched, so the caller
// sees them without a default.
void CMManagedSystem::getDefaultAttribute(CMAttribute& attribute) const {
  if (attribute.getAttrApplType() != 0) return;
  switch (attribute.getApplAttrKey()) {
    case kPriorContact:
    case cmattr::kActualExists:
      attribute.setValue(2L);
      break;
    case kValidateDup:
    case kSessionIdForUpdates:
      attribute.setValue(1L);
      break;
    default:
      break;
  }
}

unsigned CMManagedSystem::resetExists() {
  const unsigned code = CMConfigItem::resetExists();
  // Prior contact goes from 1 back to 2, its default, and just when the reset itself succeeded.
  if (code == 0 && resolvedText(kPriorContact) == "1") setPriorContact(2);
  return cmrc::wideIfBare(code);
}

unsigned CMManagedSystem::copyItem(CMConfigItem& target, int mode, CMSubstitutionText* text, int flag) {
  const unsigned code = CMConfigItem::copyItem(target, mode, text, flag);
  if (code == 0 && resolvedText(kPriorContact) == "1") setPriorContact(2);
  return cmrc::wideIfBare(code);
}

CMAuthorizationRequest::_Granularity CMManagedSystem::getConfigAuthLevel() const {
  return CMAuthorizationRequest::kGranularityManagedSystem;
}

int CMManagedSystem::supportsDuplicateDescendantNames(const CMObjectType& type, const CMResourceType&) const {
  // Resource groups may not repeat a name below one system; for other types the system's own
  // setting decides.
  return type.getType() == CMObjectType::kResourceGroup ? 0 : allowDuplicateResourceNames();
}

CMConfigItem::_CopyAsChildType CMManagedSystem::getCopyAsChildType(const CMObjectType& type,
                                                                   const CMResourceType& resourceType, int mode,
                                                                   const CMConfigItem* source) const {
  // Models arrive as instances based on them, plain items as copies. For both group types the base
  // class can still refuse; resources and resource models are accepted without asking it.
  switch (type.getType()) {
    case CMObjectType::kResource:
      return kCopy;
    case CMObjectType::kResourceModel:
      return kCopyBasedOnInstance;
    case CMObjectType::kResourceGroup:
      return CMConfigItem::getCopyAsChildType(type, resourceType, mode, source) != kCopyNotAllowed ? kCopy
                                                                                                    : kCopyNotAllowed;
    case CMObjectType::kResourceGroupModel:
      return CMConfigItem::getCopyAsChildType(type, resourceType, mode, source) != kCopyNotAllowed
                 ? kCopyBasedOnInstance
                 : kCopyNotAllowed;
    default:
      return kCopyNotAllowed;
  }
}

// ---- Deleting actual resources ----

unsigned CMManagedSystem::deleteActualResource(CMConfigItem& item, CMRCUpdateSet& set, int audit,
                                               CMDefErrorSet* errors) {
  char name[256] = {};
  item.getResourceName(name, sizeof name);
  CMResourceType type = item.getResourceType();
  const std::string qualifier = item.obtainActualQualifier();
  // Since a set is passed, the deletion is merely queued in it; it takes effect when the caller
  // executes that set.
  return CMReturnCode(deleteActualResourceByName(name, type, &set, audit, errors, nullptr,
                                                 qualifier.c_str(), item.getHandle()));
}

unsigned CMManagedSystem::deleteActualResourceByName(
    const char* name, CMResourceType& type, CMRCUpdateSet* set, int audit, CMDefErrorSet* errors,
    CMSubstitutionText* text, const char* qualifier, const CMConfigHandle& handle) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  // The holds are taken in the order update lock, item, agent access, and end in reverse on any
  // return. The update lock is exclusive, the item hold shared, so others can still read the
  // definition during the deletion.
  CMUpdateActualHold updating(*this, kLockExclusive, kLockWait);
  if (updating.result() != 0) return CMReturnCode(static_cast<unsigned>(updating.result()));
  CMItemHold hold(*this, kLockShared);
  CMAgentAccessHold agent(*this, nullptr);
  if (agent.result() != 0) return agent.result();

  // Declared before ownSet, which is given its address, so that it is destroyed after the set.
  CMDefErrorSet localErrors;
  std::unique_ptr<CMRCUpdateSet> ownSet;
  // Without a caller's set the deletion gets one of its own and runs before this method returns.
  if (set == nullptr) {
    ownSet.reset(configuration->actuals().createUpdateSet(getApplicationId(), this, &localErrors, 0));
    set = ownSet.get();
    if (set == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  }
  // The record is about the deleted resource, which may have no definition: its name,
  // the system's name and the resource's types.
  CMAuditLogRecord* record =
      (audit != 0 && isAuditActive())
          ? new CMAuditLogRecord(CMAuditLogRecord::kActualDeleted, getApplicationName(), name != nullptr ? name : "",
                                 getNameText(100), CMObjectType(CMObjectType::kResource), type)
          : nullptr;
  set->insert(configuration->actuals().createResourceUpdate(CMRCResourceUpdate::kDelete, handle, type,
                                                  getHandle(), nullptr, name, record, qualifier));
  CMReturnCode code;
  if (ownSet) {
    configuration->actuals().executeUpdate(ownSet.get());
    // The set goes first, so no object that refers to localErrors is left when they are read.
    ownSet.reset();
    if (!localErrors.isEmpty()) {
      // The first error supplies the return code and the text; errors receives the whole list.
      const CMResultObject* first = localErrors.at(0);
      if (const auto* error = dynamic_cast<const CMDefError*>(first))
        code = CMReturnCode(error->getErrorType());
      if (text != nullptr) *text = *first->getSubText();
      if (errors != nullptr) errors->insertErrorSet(localErrors);
    }
  }
  return code;
}
