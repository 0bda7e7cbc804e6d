// The queue manager and its real counterpart: the online check with the push of the
// connect attributes, the attributes sent with start and create, whether the real queue
// manager may be started or created, system objects deleted during an update, and the
// agent's answers.

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "agents/config_agent.h"
#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/trace_line.h"
#include "host/trace.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/def_error.h"
#include "objectmodel/result_object.h"
#include "objectmodel/item_hold.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_audit_record.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/core/vz_audit_log.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_real {

// Turns the definition of a queue manager into requests to its agent, and the agent's answers into
// statuses, results and errors. A successful online check pushes the connect attributes when they
// differ from the last set the agent accepted; that set is guarded by connectMutex_, and an atomic
// flag marks a push in progress. Start and creation attributes are picked by fixed number lists
// from resolved or default values. Client requests to start or stop pass a chain of checks before
// a system command is sent, and their outcome goes into the caller's result set.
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
// These platforms send the kLogCreation attributes. The list equals kCCSIDPlatforms without 13,
// because 13 has a creation list of its own, kNonStopCreation.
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
// Tested in the capability level by canBeStarted and canBeCreated, which both refuse when it is
// set.
constexpr int kStartStopBit = 0x10;

// The queue manager's monitoring row: request 996 of the application, its columns and
// the attributes they fill.
constexpr int kMonitorRequest = 996;
// The two markers stand for the node and the queue manager name, in that order. The selected
// columns come in the same order as kMonitorColumns, so a change to one belongs in the other too.
constexpr const char* kMonitorQuery =
    "SELECT STATUS, STDAT_TIM, DLQ_DEPTH, Q_OPEN,                          Q_HIDEP_C, CH_TACT, CH_TDOUBT"
    "                          FROM RLV.QMANAGER                          WHERE ORIGINNODE = ?"
    "                            AND QMNAME = ? ";
constexpr CMVZMonitorColumn kMonitorColumns[] = {
    {3806, "STATUS", 'I'},  {3805, "STDAT_TIM", 'C'}, {3804, "DLQ_DEPTH", 'I'}, {3803, "Q_OPEN", 'I'},
    {3802, "Q_HIDEP_C", 'I'}, {3801, "CH_TACT", 'I'},   {3800, "CH_TDOUBT", 'I'},
};

// Client requests.
constexpr short kStopOptionAttribute = 2733;
constexpr int kStart = 1;
constexpr int kStop = 2;
constexpr int kStartCommand = 3;
constexpr int kPlainStopCommand = 4;
// Results of executeApplicationSpecific when it gives up before any command is sent: no agent was
// found, or the agent does not support the request.
constexpr unsigned kNoAgent = 0x4217AE;
constexpr unsigned kAgentCannotStop = 0x4217A6;
constexpr int kAgentNameSize = 100;
constexpr int kClusterBit = 0x20;

// T is deduced from the list and from the value, so both must have the same element type: a short
// looked up in a list of int does not compile.
template <std::size_t N, typename T>
bool contains(const std::array<T, N>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace queue_manager_real

// ---- Online check ----

RCMStatus CMQueueManager::isMgSysOnline() {
  // Held over both the base check and the push, so the comparison with the remembered set and its
  // replacement happen within one hold. The flag test skips the push while another is running, so
  // a check made in the course of a push just returns the base status.
  CMItemHold hold(*this, kLockExclusive);
  const RCMStatus status = CMManagedSystem::isMgSysOnline();
  if (status.getStatus() == 0 && pushingConnectAttributes_.load() == 0) pushConnectAttributes();
  // Whatever the push did, the queue manager is as online as the check found it.
  return status;
}

// Builds the current connect attributes, compares them with the set last accepted and sends them
// through the agent's action kPushAction if they differ. The outcome is not returned: a failure is
// traced and posted as a resource error, and the caller's status stays as it was.
void CMQueueManager::pushConnectAttributes() {
  namespace local = queue_manager_real;
  CMConfigAgent* agent = findConfigAgent(1);
  // Leaving here changes neither the flag nor the remembered set, so a later check tries again
  // once a suitable agent is found.
  if (agent == nullptr || !agent->supportsActionTable()) return;
  CMAttributeSet current;
  buildConnectAttributes(current);
  {
    // The mutex covers just the comparison and is released before the agent is called; readers in
    // pushedConnectAttributes do not wait for the agent's answer.
    std::lock_guard lock(connectMutex_);
    if (current == connectAttributes_) return;
  }
  // Set after the last early return, since only the end of the method clears it again. A new
  // return placed below this line would have to clear it as well, or later checks would skip the
  // push.
  pushingConnectAttributes_.store(1);
  CMDefErrorSet errors;
  CMAttributeSet results;
  unsigned code = cmrc::wideIfBare(performActionOnActual(*this, errors, local::kPushAction, current, results, nullptr));
  // The action can return 0 and still leave errors in the set. The first one then supplies the
  // code: its error type if it is a CMDefError, otherwise its return code.
  if (code == 0 && !errors.isEmpty()) {
    const auto* first = dynamic_cast<const CMDefError*>(errors.at(0));
    code = cmrc::wideIfBare(first != nullptr ? first->getErrorType() : errors.at(0)->getReturnCode());
  }
  // Both tests are needed: a first error whose own code is 0 leaves code at 0, yet the push still
  // counts as failed. The trace below shows -1 for that case and the posted error carries
  // kNotStored.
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

// Returns a copy made under the mutex, so the caller can read it while a push replaces the member.
CMAttributeSet CMQueueManager::pushedConnectAttributes() const {
  std::lock_guard lock(connectMutex_);
  return connectAttributes_;
}

void CMQueueManager::buildConnectAttributes(CMAttributeSet& attributes) const {
  namespace local = queue_manager_real;
  // Each new attribute ends up either owned by the set or deleted. The lookup stands before
  // `always` in the condition so that it runs in both cases and fills in a value where there is
  // one; `always` just keeps the attribute when the lookup finds none.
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
  // Sent with value 1 when authorization is handled, and left out altogether otherwise; no 0 is
  // sent. A change of this answer alters the built set, so the next check pushes again.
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
    // The result is ignored on purpose of the list: all seven attributes go into the set, those
    // without a value included. getCreateAttribute differs here and leaves out attributes without
    // values.
    getResolvedAttributeOrDefault(*attribute, attribute->getAttrKey());
    attributes.insert(attribute);
  }
}

// Resolves all attributes once and moves the ones on the platform's list into the caller's set.
// Platform 13 takes kNonStopCreation, the platforms of kLogPlatforms take kLogCreation, and for
// others, the mainframe (1) for example, the set is left as it came.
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
  // The lock is exclusive because the loop takes elements out of the set it walks.
  CMAttributeSetIterator walk(all, kLockExclusive);
  while (const CMAttribute* attribute = walk.getNext()) {
    if (attribute->getAttrApplType() != getApplicationId() || attribute->getCount() == 0) continue;
    if (std::find(list, list + count, attribute->getApplAttrKey()) == list + count) continue;
    // The attribute is moved, not copied: it leaves the local set before that set is destroyed,
    // and the caller's set takes it over.
    attributes.insert(walk.remove());
  }
}

// ---- Starting and creating ----

namespace queue_manager_real {

// Whether the switch `number` of the queue manager is 1.
bool switchedOn(const CMQueueManager& system, short number) {
  CMAttribute value(number, cmvz::kApplicationId);
  // An attribute that cannot be resolved or is null counts as switched off.
  if (!system.getResolvedAttributeOrDefault(value, value.getAttrKey()) || value.isNull()) return false;
  int ok = 0;
  return value.getValue(ok, 0) == 1 && ok;
}

}  // namespace queue_manager_real

// There are two ways to get 0: a refusal, which sets the status to 6083, and a switch AUTOSTART
// that is not 1, which leaves the status untouched. A caller that needs the reason must look at
// the status as well.
int CMQueueManager::canBeStarted(RCMStatus& status) {
  namespace local = queue_manager_real;
  // INT_MAX has all lower bits set, 0x10 among them, so it is excluded before the bit test;
  // otherwise it would be refused. A level of 0x30 does contain 0x10 and is refused.
  const int level = getVZCapabilitiesLevel(*this);
  // The mainframe and levels that start their queue managers themselves are never started
  // from here.
  if (getPlatform(*this) == local::kMainframe || (level != INT_MAX && (level & local::kStartStopBit) != 0)) {
    status = RCMStatus(local::kCannotStart);
    return 0;
  }
  return local::switchedOn(*this, local::kAutoStart) ? 1 : 0;
}

// Follows the same rules as canBeStarted, with status 6084 for a refusal and AUTOCREATE as the
// switch.
int CMQueueManager::canBeCreated(RCMStatus& status) {
  namespace local = queue_manager_real;
  const int level = getVZCapabilitiesLevel(*this);
  if (getPlatform(*this) == local::kMainframe || (level != INT_MAX && (level & local::kStartStopBit) != 0)) {
    status = RCMStatus(local::kCannotCreate);
    return 0;
  }
  return local::switchedOn(*this, local::kAutoCreate) ? 1 : 0;
}

// The status 6110 alone does not tell why the request failed; the reason does. 2059 answers here
// and 2058 in isMgSysNonexistent, so one status cannot satisfy both.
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
  // The name must go on after the prefix: "SYSTEM." with its 7 characters gives 0, "SYSTEM.A"
  // gives 1. The comparison is case-sensitive, and a null name gives 0.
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
    // Stands in when the caller passed no error set, because createDefinedFromActual takes a
    // reference.
    CMDefErrorSet local;
    CMConfigItem* created = nullptr;
    return cmrc::wideIfBare(createDefinedFromActual(item, errors != nullptr ? *errors : local, created));
  }
  const unsigned result = cmrc::wideIfBare(CMManagedSystem::deleteActualResource(item, set, audit, errors));
  // Audited after a successful delete only; the path above, which keeps the object, writes no
  // delete record.
  if (result == 0) CMVZAuditLog::auditResourceUpdate(CM_AuditLog::kDelete, item, CMAttributeSet());
  return result;
}

// The more specific translation is tried first and the base class answers for the rest. The caller
// owns the error returned; executeApplicationSpecific puts it in a unique_ptr.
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
    // CCSID belongs to the definition only if both conditions hold: platform 13 at level 0x20
    // gives 0, while platform 1 gives 1 at any level. Other attributes are decided by
    // CMVZAttributes.
    const bool defined = (level & local::kClusterBit) != 0 && local::contains(local::kCCSIDPlatforms, getPlatform(*this));
    return defined ? 0 : 1;
  }
  return CMVZAttributes::existsInActualOnly(key);
}

int CMQueueManager::useSessionIdForUpdates() const {
  const CMVZApplication* application = CMVZApplication::current();
  // The application's option can only turn this on. Without an application object, or with the
  // option off, the base class decides.
  if (application != nullptr && application->useHVWUserIdAtHVA()) return 1;
  return CMManagedSystem::useSessionIdForUpdates();
}

// ---- Monitoring values ----

unsigned CMQueueManager::getVZMonitorAttributes(CMAttributeSet& attributes) {
  namespace local = queue_manager_real;
  return readMonitorValues(*this, local::kMonitorRequest, local::kMonitorQuery, local::kMonitorColumns,
                           static_cast<int>(std::size(local::kMonitorColumns)), attributes);
}

unsigned CMQueueManager::getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key, _CallSequence sequence,
                                            CMSubstitutionText* text) {
  CMItemHold hold(*this, kLockExclusive);
  CMRecoveryFrame frame("VORCQMGR", "CMQueueManager::getActualAttribute");
  unsigned code = cmrc::wideIfBare(CMManagedSystem::getActualAttribute(attribute, key, sequence, text));
  // The monitoring row is read on the first call of a sequence alone, so the calls that follow do
  // not repeat the query.
  if (sequence == kFirstCall) {
    CMAttributeSet monitoring;
    const unsigned read = getVZMonitorAttributes(monitoring);
    if (read == 0) {
      (void)addToActualTwin(monitoring);
    } else if (read != kNoOnlineMonitoringAgent && code == 0) {
      code = read;
    }
  }
  return code;
}

// ---- Client requests ----

namespace queue_manager_real {

// The number an attribute of the request holds; `absent` when it has none.
long requestNumber(const CMAttributeSet& request, short number, long absent) {
  // Held until the value has been read, since the pointer found refers into the request. Missing,
  // empty and unreadable values all yield `absent`.
  CMAttributeSetHold hold(request, kLockShared);
  const CMAttribute* attribute = request.findAttrKey(number, cmvz::kApplicationId);
  if (attribute == nullptr || attribute->getCount() == 0) return absent;
  int ok = 0;
  const long value = attribute->getValue(ok, 0);
  return ok ? value : absent;
}

// The system command of a stop by its option: 1 to 4 the stop kinds 6 to 9, else a
// plain stop.
int stopCommand(long option) { return option >= 1 && option <= 4 ? static_cast<int>(option) + 5 : kPlainStopCommand; }

}  // namespace queue_manager_real

// Without a function number the base class does the work; 1 and 2 are carried out here, and other
// numbers go to processApplicationSpecific. The paths that stay here share one ending, which adds
// a single success or failure result and returns its code.
unsigned CMQueueManager::executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& results) {
  namespace local = queue_manager_real;
  const long function = local::requestNumber(request, kFunctionAttribute, -1);
  unsigned result = 0;
  CMSubstitutionText text;
  RCMStatus status;
  if (function == -1) {
    result = cmrc::wideIfBare(CMManagedSystem::executeApplicationSpecific(request, results));
  } else {
    if (local::kTrace.on(zebhost::kTraceDetail)) {
      CMTraceLine(local::kTrace.name(), "Function=" + std::to_string(function));
    }
    if (function != local::kStart && function != local::kStop) {
      // Anything else is a command for the queue manager itself; that road adds its own result.
      return cmrc::wideIfBare(processApplicationSpecific(*this, request, results));
    }
    int command = local::kStartCommand;
    if (function == local::kStop) {
      const long option = local::requestNumber(request, local::kStopOptionAttribute, 0);
      // Option 2 gives command 7; option 0, which also stands for a missing option, and option 9
      // give the plain stop, 4.
      command = local::stopCommand(option);
      if (local::kTrace.on(zebhost::kTraceDetail)) {
        CMTraceLine(local::kTrace.name(), "Stop Option=" + std::to_string(option) + ", Type=" + std::to_string(command));
      }
    }
    CMConfigAgent* agent = findConfigAgent(1);
    if (agent == nullptr) {
      result = local::kNoAgent;
    } else if (!agent->supportsConfiguredSystemStopAndDelete()) {
      result = local::kAgentCannotStop;
      text = CMSubstitutionText(5, "", "", "", "", agent->getNameText(local::kAgentNameSize).c_str());
    } else if (const unsigned refused = cmrc::wideIfBare(isSessionAffinityOK(nullptr, &text)); refused != 0) {
      result = refused;
    } else if (const unsigned denied = cmrc::wideIfBare(isAuthorizedToAccess(
                   CMAuthorizationRequest::kAccessModifyActual, 0, nullptr, CMAuthorizationRequest::kGranularityItem,
                   1, &text));
               denied != 0) {
      result = denied;
    } else {
      // Only a refusal's inserts are reported; what the checks wrote when they passed is not.
      text = CMSubstitutionText();
      status = sendSysCommand(command);
      if (status.getStatus() != 0) result = cmrc::wideIfBare(status.getStatus());
    }
  }
  if (result == 0) {
    // Also reached after the base class has succeeded. In that case the audit record shows
    // function 0 instead of -1.
    results.insert(new CMApplFunctionResult(this, CMAttributeSet(), CMReturnCode(0u), 0));
    CMConfigurationPorts* configuration = getConfiguration();
    if (configuration != nullptr && shouldBeAudited() && configuration->store().hasAuditLog()) {
      configuration->store().writeAuditRecord(
          CMVZAuditLogRecord(this, function == -1 ? 0 : static_cast<int>(function), nullptr));
    }
    return 0;
  }
  // A failure the agent reported is told by the definition error it maps to, else by its
  // codes, the queue manager and its agent.
  if (status.getStatus() != 0) {
    // The mapped error replaces the raw status as the result, and its inserts, if it has any,
    // replace the text. Refusals by the checks above leave status at 0 and keep their own code and
    // text.
    if (std::unique_ptr<CMDefError> error(getRCMDefError(status)); error != nullptr) {
      result = cmrc::wideIfBare(error->getErrorType());
      if (const CMSubstitutionText* inserts = error->getSubText()) text = *inserts;
    }
  }
  // Fills in the text only if nothing more specific was found. The agent may be missing here,
  // kNoAgent being one way to arrive, so its name is left empty then.
  if (std::string(text.c_str()).empty()) {
    const CMConfigAgent* agent = findConfigAgent(0);
    text = CMSubstitutionText(5, std::to_string(status.getReturnCode()).c_str(),
                              std::to_string(status.getReasonCode()).c_str(), "",
                              getResourceNameText(local::kAgentNameSize).c_str(),
                              agent != nullptr ? agent->getNameText(local::kAgentNameSize).c_str() : "");
  }
  auto* failure = new CMApplFunctionResult(this, CMAttributeSet(), CMReturnCode(result), 0);
  failure->setSubText(text);
  results.insert(failure);
  return result;
}
