// The queue manager and its real counterpart: the online check with the push of the
// connect attributes, the attributes sent with start and create, whether the real queue
// manager may be started or created, system objects deleted during an update, and the
// agent's answers.

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "agents/config_agent.h"
#include "foundation/return_codes.h"
#include "foundation/trace_line.h"
#include "host/trace.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_real {

constinit const zebhost::TraceUnit kTrace("VORCQMGR");

// Connect attributes.
constexpr short kConfigurationSecurity = 3807;  // CONFGSEC
constexpr short kDynamicQueues = 3808;           // SUPDYNQ
constexpr short kReplyQueuePrefix = 3809;        // REPLYQPRFX
constexpr short kNoCommandMessages = 3833;       // NOPCF
// Start attributes, in the order they are sent.
constexpr std::array<short, 7> kStartAttributes = {3830, 3828, 3827, 3825, 3791, 3824, 3790};
// Creation attributes by platform.
constexpr std::array<short, 10> kNonStopCreation = {3837, 3818, 3817, 2, 3815, 3814, 3813, 3812, 3799, 3809};
constexpr std::array<short, 7> kLogCreation = {3837, 3823, 3822, 3821, 3820, 3819, 3809};
constexpr std::array<int, 10> kLogPlatforms = {2, 3, 4, 11, 993, 994, 995, 997, 998, 999};
constexpr int kNonStop = 13;
constexpr int kMainframe = 1;
constexpr short kAutoStart = 3839;   // AUTOSTART
constexpr short kAutoCreate = 3836;  // AUTOCREATE
constexpr short kCCSID = 2;
// Platforms where CCSID is set in the definition at a cluster-capable level.
constexpr std::array<int, 11> kCCSIDPlatforms = {2, 3, 4, 11, 13, 993, 994, 995, 997, 998, 999};

constexpr int kPushAction = 5;  // the agent's action that takes connect attributes
constexpr int kCannotStart = 6083;
constexpr int kCannotCreate = 6084;
constexpr unsigned kAgentFailed = 6110;
constexpr int kStopped = 2059;
constexpr int kAbsent = 2058;
constexpr int kStartStopBit = 0x10;
constexpr int kClusterBit = 0x20;

template <std::size_t N, typename T>
bool contains(const std::array<T, N>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace queue_manager_real

// ---- Online check ----

RCMStatus CMQueueManager::isMgSysOnline() {
  CMItemHold hold(*this, kLockExclusive);
  const RCMStatus status = CMManagedSystem::isMgSysOnline();
  if (status.getStatus() == 0 && pushingConnectAttributes_.load() == 0) pushConnectAttributes();
  // Whatever the push did, the queue manager is as online as the check found it.
  return status;
}

void CMQueueManager::pushConnectAttributes() {
  namespace local = queue_manager_real;
  CMConfigAgent* agent = findConfigAgent(1);
  if (agent == nullptr || !agent->supportsActionTable()) return;
  CMAttributeSet current;
  buildConnectAttributes(current);
  {
    std::lock_guard lock(connectMutex_);
    if (current == connectAttributes_) return;
  }
  pushingConnectAttributes_.store(1);
  CMDefErrorSet errors;
  CMAttributeSet results;
  unsigned code = cmrc::wideIfBare(performActionOnActual(*this, errors, local::kPushAction, current, results, nullptr));
  if (code == 0 && !errors.isEmpty()) {
    const auto* first = dynamic_cast<const CMDefError*>(errors.at(0));
    code = cmrc::wideIfBare(first != nullptr ? first->getErrorType() : errors.at(0)->getReturnCode());
  }
  if (code == 0 && errors.isEmpty()) {
    // Pushed: the next check sends nothing until the attributes change.
    std::lock_guard lock(connectMutex_);
    connectAttributes_ = current;
  } else {
    const std::string name = getResourceNameText(200);
    if (local::kTrace.on(zebhost::kTraceDetail)) {
      CMTraceLine(local::kTrace.name(), "Error " + std::to_string(code == 0 ? -1 : static_cast<int>(code)) +
                                            " attempting to set connect attributes for queue manager " + name);
    }
    // A push that failed is not remembered, so the next check sends it again.
    postResourceError(CMReturnCode(code != 0 ? code : cmrc::wide(cmrc::kNotStored)), nullptr);
  }
  pushingConnectAttributes_.store(0);
}

CMAttributeSet CMQueueManager::pushedConnectAttributes() const {
  std::lock_guard lock(connectMutex_);
  return connectAttributes_;
}

void CMQueueManager::buildConnectAttributes(CMAttributeSet& attributes) const {
  namespace local = queue_manager_real;
  const auto add = [&](short number, bool always) {
    auto* attribute = new CMAttribute(number, cmvz::kApplicationId);
    if (getResolvedAttributeOrDefault(*attribute, attribute->getAttrKey()) || always) {
      attributes.insert(attribute);
    } else {
      delete attribute;
    }
  };
  add(local::kNoCommandMessages, false);
  add(local::kReplyQueuePrefix, true);
  add(local::kDynamicQueues, false);
  if (handleVZAuthorization()) {
    auto* security = new CMAttribute(local::kConfigurationSecurity, cmvz::kApplicationId);
    security->setValue(1L);
    attributes.insert(security);
  }
}

void CMQueueManager::getConnectAttribute(CMAttributeSet& attributes) { buildConnectAttributes(attributes); }

void CMQueueManager::getStartAttribute(CMAttributeSet& attributes) {
  for (const short number : queue_manager_real::kStartAttributes) {
    auto* attribute = new CMAttribute(number, cmvz::kApplicationId);
    getResolvedAttributeOrDefault(*attribute, attribute->getAttrKey());
    attributes.insert(attribute);
  }
}

void CMQueueManager::getCreateAttribute(CMAttributeSet& attributes) {
  namespace local = queue_manager_real;
  const int platform = getPlatform(*this);
  const short* list = nullptr;
  std::size_t count = 0;
  if (platform == local::kNonStop) {
    list = local::kNonStopCreation.data();
    count = local::kNonStopCreation.size();
  } else if (local::contains(local::kLogPlatforms, platform)) {
    list = local::kLogCreation.data();
    count = local::kLogCreation.size();
  } else {
    return;
  }
  CMAttributeSet all;
  getResolvedAttributesOrDefaults(all);
  CMAttributeSetIterator walk(all, kLockExclusive);
  while (const CMAttribute* attribute = walk.getNext()) {
    if (attribute->getAttrApplType() != getApplicationId() || attribute->getCount() == 0) continue;
    if (std::find(list, list + count, attribute->getApplAttrKey()) == list + count) continue;
    attributes.insert(walk.remove());
  }
}

// ---- Starting and creating ----

namespace queue_manager_real {

// Whether the switch `number` of the queue manager is 1.
bool switchedOn(const CMQueueManager& system, short number) {
  CMAttribute value(number, cmvz::kApplicationId);
  if (!system.getResolvedAttributeOrDefault(value, value.getAttrKey()) || value.isNull()) return false;
  int ok = 0;
  return value.getValue(ok, 0) == 1 && ok;
}

}  // namespace queue_manager_real

int CMQueueManager::canBeStarted(RCMStatus& status) {
  namespace local = queue_manager_real;
  const int level = getVZCapabilitiesLevel(*this);
  // The mainframe and levels that start their queue managers themselves are never started
  // from here.
  if (getPlatform(*this) == local::kMainframe || (level != INT_MAX && (level & local::kStartStopBit) != 0)) {
    status = RCMStatus(local::kCannotStart);
    return 0;
  }
  return local::switchedOn(*this, local::kAutoStart) ? 1 : 0;
}

int CMQueueManager::canBeCreated(RCMStatus& status) {
  namespace local = queue_manager_real;
  const int level = getVZCapabilitiesLevel(*this);
  if (getPlatform(*this) == local::kMainframe || (level != INT_MAX && (level & local::kStartStopBit) != 0)) {
    status = RCMStatus(local::kCannotCreate);
    return 0;
  }
  return local::switchedOn(*this, local::kAutoCreate) ? 1 : 0;
}

int CMQueueManager::isMgSysUnavailable(RCMStatus& status) {
  return status.getStatus() == queue_manager_real::kAgentFailed && status.getReasonCode() == queue_manager_real::kStopped
             ? 1
             : 0;
}

int CMQueueManager::isMgSysNonexistent(RCMStatus& status) {
  return status.getStatus() == queue_manager_real::kAgentFailed && status.getReasonCode() == queue_manager_real::kAbsent
             ? 1
             : 0;
}

// ---- System objects and the agent's answers ----

int CMQueueManager::isSystemResource(const char* name) {
  static constexpr std::string_view kPrefix = "SYSTEM.";
  return name != nullptr && std::strlen(name) > kPrefix.size() && std::string_view(name).starts_with(kPrefix) ? 1 : 0;
}

unsigned CMQueueManager::deleteActualResource(CMConfigItem& item, CMRCUpdateSet& set, int audit,
                                              CMDefErrorSet* errors) {
  if (updateInProgress_.load() != 0 && isSystemResource(item.getResourceNameText(255).c_str())) {
    // The middleware's own objects stay: an update that found one missing in the definition
    // takes it into the definition instead of deleting it.
    CMItemHold hold(*this, kLockExclusive);
    if (!hold.granted()) return 0;
    CMDefErrorSet local;
    CMConfigItem* created = nullptr;
    return cmrc::wideIfBare(createDefinedFromActual(item, errors != nullptr ? *errors : local, created));
  }
  return cmrc::wideIfBare(CMManagedSystem::deleteActualResource(item, set, audit, errors));
}

CMDefError* CMQueueManager::getRCMDefError(const RCMStatus& status) const {
  if (CMDefError* error = getVZDefError(status, *this)) return error;
  return CMManagedSystem::getRCMDefError(status);
}

int CMQueueManager::isResourceMissing(int completionCode, int reason) {
  return isVZResourceMissing(completionCode, reason);
}

int CMQueueManager::testReturnFilter(const CMAttributeSet* filter) {
  return CMVZAttributes::testReturnFilter(*this, filter);
}

int CMQueueManager::existsInActualOnly(const CMAttributeKey& key) const {
  namespace local = queue_manager_real;
  if (key.getAttrApplType() == cmvz::kApplicationId && key.getApplAttrKey() == local::kCCSID) {
    const int level = getVZCapabilitiesLevel(*this);
    const bool defined = (level & local::kClusterBit) != 0 && local::contains(local::kCCSIDPlatforms, getPlatform(*this));
    return defined ? 0 : 1;
  }
  return CMVZAttributes::existsInActualOnly(key);
}

int CMQueueManager::useSessionIdForUpdates() const {
  const CMVZApplication* application = CMVZApplication::current();
  if (application != nullptr && application->useHVWUserIdAtHVA()) return 1;
  return CMManagedSystem::useSessionIdForUpdates();
}
