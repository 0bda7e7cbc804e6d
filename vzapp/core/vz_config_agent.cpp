/*
 * Implements the application's configuration agent: it answers which features the agent's version
 * allows and turns the rows an agent reports into managed systems. The version gates compare
 * version texts with fixed limits. For automatic definition, processAutoDefineAttributes passes
 * each row to defineOne, which finds or makes the group and copies the prototype into it; the
 * handles of the copies gather in one collection. That collection is then reduced to its topmost
 * items by eliminateDescendantHandles, and scheduleUpdates creates one update for each, but only
 * when no row failed.
 */
#include "vzapp/core/vz_config_agent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/config_environment.h"
#include "foundation/trace_line.h"
#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/runtime_state_port.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_types.h"

namespace vz_config_agent {

// The trace and recovery unit.
constexpr const char* kUnit = "VORCAGNT";

// Lengths of the agent's name as the messages, the default queue-manager name and the
// node name take it.
constexpr int kNameLength = 200;
constexpr int kNodeNameLength = 150;
// Room for the version text the agent reports.
constexpr int kLongestVersion = 64;

// Log messages of the application (CMVZApplication's table).
constexpr int kPrototypeMissingMessage = 7;
constexpr int kSystemExistsMessage = 8;
constexpr int kUnsupportedVersionMessage = 9;

// Background errors about the agent.
constexpr unsigned kUnsupportedVersion = 6054;
constexpr unsigned kPrototypeMissing = 6082;
// Above 0xFFFF, unlike the two codes before it, so postError passes it on as a whole return code.
constexpr unsigned kSystemExists = 0x4217C5;

// Attribute numbers read from a reported set (the key modulo 4096).
constexpr int kGroupNumber = 2;
constexpr int kPrototypeNumber = 12;
constexpr int kQueueManagerNameNumber = 2015;
constexpr int kPortNumber = 3828;
// Set on every queue manager defined automatically.
constexpr short kAutoCreate = 3836;
constexpr short kAutoStart = 3839;

// Offsets added to the current time in scheduleUpdates; together they make 608400.
constexpr long kHourSeconds = 3600;
constexpr long kWeekSeconds = 604800;

// Read once per process: agents built later keep the first value.
int maxRequests() {
  static const int limit = CMVZConfigAgent::readRequestLimitSetting();
  return limit;
}

// Compares character by character, not as numbers, so the order holds only between versions whose
// fields have equal width: "0600" is below "0601", but "10" is below "9". An empty version is
// below any other.
bool atLeast(const std::string& version, const char* lowest) { return std::strcmp(version.c_str(), lowest) >= 0; }

// The first value of the attribute whose number (the key modulo 4096) is `number`;
// `otherwise` when the set has none.
std::string firstValueOf(const CMAttributeSet& set, int number, const std::string& otherwise) {
  // The iterator takes a set it may change, hence the cast; this walk only reads, under a shared
  // lock.
  CMAttributeSet& walked = const_cast<CMAttributeSet&>(set);
  CMAttributeSetIterator each(walked, kLockShared);
  while (CMAttribute* attribute = each.getNext()) {
    // The first match ends the walk, so a repeated attribute has no effect. An attribute that is
    // present but empty gives the empty text, not `otherwise`.
    if (attribute->getAttrKey().getApplAttrKey() != number) continue;
    std::string value;
    attribute->getValue(value, 0);
    return value;
  }
  return otherwise;
}

void trace(const std::string& text) { CMTraceLine(kUnit, text); }

// Automatic definition is the configuration's own work on what the agent reports, so it
// runs in the configuration's background session while it lasts: the agent may come
// online inside any client's request, and that client's session (a read-only one owns
// nothing exclusively; a narrow one may not make the application's items) must not
// decide what gets defined. The caller's session is bound again afterwards. Without a
// background session the caller's stays.
class BackgroundSessionScope {
 public:
  explicit BackgroundSessionScope(CMConfigurationPorts& ports)
      : configuration_(dynamic_cast<CMConfiguration*>(&ports)) {
    // Each early return leaves switched_ false, so the destructor then changes nothing.
    if (configuration_ == nullptr) return;
    const CMConfigHandle handle = configuration_->getBackgroundSessionHandle();
    CMSessionItem* background = handle.isNull() ? nullptr : configuration_->sessions().manager().findSession(handle);
    if (background == nullptr) return;
    previous_ = configuration_->sessions().getActiveSession();
    // The background session is already bound, as in a nested scope, and the outer scope is the
    // one to restore it.
    if (previous_ == background) return;
    configuration_->sessions().setActiveSession(background);
    switched_ = true;
  }
  ~BackgroundSessionScope() {
    if (switched_) configuration_->sessions().setActiveSession(previous_);
  }
  // A copy would bind the previous session a second time when it is destroyed.
  BackgroundSessionScope(const BackgroundSessionScope&) = delete;
  BackgroundSessionScope& operator=(const BackgroundSessionScope&) = delete;

 private:
  CMConfiguration* configuration_;
  CMSessionItem* previous_ = nullptr;
  bool switched_ = false;
};

}  // namespace vz_config_agent

CMVZConfigAgent::CMVZConfigAgent(const CMConfigHandle& handle, const char* attributeText,
                                 CMConfigurationPorts* configuration)
    : CMConfigAgent(handle, cmvz::kApplicationId, attributeText, configuration, vz_config_agent::maxRequests()) {}

CMVZConfigAgent::~CMVZConfigAgent() = default;

// An unset or empty setting gives the default without a word; a malformed one is reported and also
// gives the default.
int CMVZConfigAgent::readRequestLimitSetting() {
  std::string text;
  CMConfiguration::getEnvironmentVariable(text, kMaxRequestsSetting, nullptr);
  if (text.empty()) return kDefaultMaxRequests;
  // Nine digits at most, so the value always fits.
  const bool digits =
      text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The digit test comes first because std::stoi would accept a sign, leading spaces and trailing
  // text, reading "12x" as 12. The highest value let through, 999999999, fits an int.
  if (!digits) {
    CMConfiguration::reportSettingNotUnderstood(kMaxRequestsSetting, text, std::to_string(kDefaultMaxRequests).c_str());
    return kDefaultMaxRequests;
  }
  return std::stoi(text);
}

// The text stays empty when nothing is read into it. supportsUserId puts the default version in
// its place; the gates on kActionTableVersion compare the empty text as it is.
std::string CMVZConfigAgent::getAgentVersionNumber() const {
  std::string version;
  (void)readText(cmattr::kAgentVersion, vz_config_agent::kLongestVersion, version);
  return version;
}

// Codes below 0x10000, such as 6054, go in as an enumerator and larger ones as a full return code.
// Without a configuration nothing is posted.
void CMVZConfigAgent::postError(unsigned code) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return;
  CMBackgroundError::Details details;
  details.operation = CMBackgroundError::kUnknown;
  const CMBackgroundError error =
      code < 0x10000 ? CMBackgroundError(static_cast<CMReturnCode::_ReturnCode>(code), this, details)
                     : CMBackgroundError(CMReturnCode(code), this, details);
  configuration->background().postBackgroundError(error, 0);
}

// Both inserts are always passed, the second empty when the message needs one only. Without an
// application or a configuration the message is dropped.
void CMVZConfigAgent::sendMessage(int key, const std::string& first, const std::string& second) const {
  const CMVZApplication* application = CMVZApplication::current();
  CMConfigurationPorts* configuration = getConfiguration();
  if (application == nullptr || configuration == nullptr) return;
  const char* inserts[] = {first.c_str(), second.c_str()};
  application->SendLogMessage(configuration->runtime().getLog(), key, inserts, 2);
}

// ---- Version gates ----

int CMVZConfigAgent::isAgentVersionSupported(const char* version) const {
  const std::string reported = version != nullptr ? version : kDefaultVersion;
  // Both limits are included. A text that continues past the highest version, even by one
  // character, sorts above it and is refused.
  if (vz_config_agent::atLeast(reported, kLowestVersion) && std::strcmp(reported.c_str(), kHighestVersion) <= 0) return 1;
  // Said once per agent: the framework asks again at every attempt to bring it online.
  if (!reported_.exchange(true)) {
    sendMessage(vz_config_agent::kUnsupportedVersionMessage, getNameText(vz_config_agent::kNameLength), reported);
    postError(vz_config_agent::kUnsupportedVersion);
  }
  return 0;
}

int CMVZConfigAgent::supportsUserId() const {
  // As read into a buffer of 9 characters prefilled with the default version.
  std::string version = getAgentVersionNumber().substr(0, 8);
  // Only the first 8 characters take part in the comparison; an empty version counts as the
  // default one.
  if (version.empty()) version = kDefaultVersion;
  return vz_config_agent::atLeast(version, kUserIdVersion) ? 1 : 0;
}

int CMVZConfigAgent::supportsAutoDefineAttributes(const char* version) const {
  return vz_config_agent::atLeast(version != nullptr ? version : kDefaultVersion, kAutoDefineVersion) ? 1 : 0;
}

// Four gates test kActionTableVersion, this one and the three after it, so changing that constant
// moves all of them together.
int CMVZConfigAgent::supportsActionTable() const {
  return vz_config_agent::atLeast(getAgentVersionNumber(), kActionTableVersion) ? 1 : 0;
}

int CMVZConfigAgent::supportsConfiguredSystemStopAndDelete() const {
  return vz_config_agent::atLeast(getAgentVersionNumber(), kActionTableVersion) ? 1 : 0;
}

int CMVZConfigAgent::supportsAuthorizationAttribute() const {
  return vz_config_agent::atLeast(getAgentVersionNumber(), kActionTableVersion) ? 1 : 0;
}

int CMVZConfigAgent::supportsClientConnChannels() const {
  return vz_config_agent::atLeast(getAgentVersionNumber(), kActionTableVersion) ? 1 : 0;
}

// ---- Automatic definition ----

int CMVZConfigAgent::processAutoDefineAttributes(const std::vector<std::unique_ptr<CMAttributeSet>>& rows) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 1;
  configuration->background().setBackgroundOperation(CMBackgroundError::kAutoDefine, this);
  vz_config_agent::BackgroundSessionScope inBackground(*configuration);
  // Declared after the session scope and so destroyed before it: the work unit ends while the
  // background session is still bound.
  CMWorkUnitScope work(configuration);
  CMCollection created;
  // `failed` decides the return value and stops the scheduling. `copyFailed` alone marks the work
  // unit unsuccessful, so a missing prototype gives a return of 1 while the unit still counts as
  // successful.
  bool failed = false;
  bool copyFailed = false;
  runRecoveryScope(
      vz_config_agent::kUnit, "CMVZConfigAgent::processAutoDefineAttributes",
      [&]() -> int {
        for (const std::unique_ptr<CMAttributeSet>& set : rows) {
          if (set == nullptr) continue;
          // False means that the remaining rows are not tried; a row whose copy failed returns
          // true and lets the next one run.
          if (!defineOne(*set, created, failed, copyFailed)) break;
        }
        // Has to run before the scheduling, or an item inside a new system would get an update
        // besides the system's own.
        eliminateDescendantHandles(created, *configuration);
        // One failed row leaves the systems made from the other rows unscheduled as well.
        if (!failed) scheduleUpdates(created);
        return 0;
      },
      [&](const CMException& caught) -> int {
        // The frame has displayed and stored it; what was made so far stays unscheduled.
        vz_config_agent::trace("Automatic definition ended by exception " +
                               std::to_string(static_cast<unsigned>(caught)));
        failed = true;
        return 0;
      });
  // The collection owns its handles, and this is reached after a normal end and after an exception
  // alike.
  for (CMCollectable* handle : created) delete handle;
  work.setSuccess(copyFailed ? 0 : 1);
  return failed ? 1 : 0;
}

// Defines one system from one row. Returns false when going on is pointless (no group, no
// prototype, unknown application) and true otherwise, also when the system exists already or the
// copy failed; `failed` tells these last two apart.
bool CMVZConfigAgent::defineOne(const CMAttributeSet& set, CMCollection& created, bool& failed, bool& copyFailed) {
  namespace local = vz_config_agent;
  // The caller has already checked that there is a configuration.
  CMConfigurationPorts& configuration = *getConfiguration();
  const std::string agentName = getNameText(local::kNameLength);
  const std::string groupName = local::firstValueOf(set, local::kGroupNumber, kDefaultGroup);
  const std::string prototypeName = local::firstValueOf(set, local::kPrototypeNumber, kDefaultPrototype);
  const std::string queueManagerName = local::firstValueOf(set, local::kQueueManagerNameNumber, agentName);
  const std::string port = local::firstValueOf(set, local::kPortNumber, std::string());

  // The group, made when it does not exist yet.
  const CMObjectType groupType(CMObjectType::kManagedSystemGroup);
  CMConfigItem* group = nullptr;
  // The directory has no count to ask for here: indexes are tried upwards until one gives null. A
  // match needs resource type 0 as well as the exact name.
  for (int i = 0;; ++i) {
    CMConfigItem* candidate = configuration.directory().getObject(groupType, i);
    if (candidate == nullptr) break;
    if (candidate->getResourceType() == CMResourceType(0) && candidate->getNameText(local::kNameLength) == groupName) {
      group = candidate;
      break;
    }
  }
  if (group == nullptr) {
    group = configuration.items().createNewItem({.type = groupType}).item;
    if (group != nullptr) {
      group->rename(groupName.c_str());
      group->updateDataBase(0);
    }
  }
  if (group == nullptr) {
    local::trace("Failed to create new managed system group");
    failed = true;
    return false;
  }

  // The resource type is built from this application's id, so a prototype of the same name under
  // another type does not match.
  CMConfigItem* prototype =
      configuration.directory().findModel(prototypeName.c_str(), CMObjectType(CMObjectType::kManagedSystemModel),
                                          CMResourceType(getApplicationId() * kApplicationStep));
  if (prototype == nullptr) {
    postError(local::kPrototypeMissing);
    sendMessage(local::kPrototypeMissingMessage, prototypeName);
    local::trace("Auto create Based On Prototype " + prototypeName + " not found");
    failed = true;
    return false;
  }

  std::string suffix;
  if (configuration.agents().applications.getAgentNameSuffix(getApplicationId(), suffix) == 0) {
    local::trace("Internal error - application not found");
    failed = true;
    return false;
  }
  // An agent name without the suffix is a node name as it is.
  std::string nodeName = getNameText(local::kNodeNameLength);
  // Cuts at the first occurrence of the suffix and drops what follows: with suffix ":X", "HOST:X"
  // becomes "HOST". An empty suffix is ruled out first because find would report it at 0 and the
  // whole name would go.
  if (const std::size_t at = suffix.empty() ? std::string::npos : nodeName.find(suffix); at != std::string::npos)
    nodeName.resize(at);

  // For node HOST and queue manager QM1 the name is QM1 when names are unique, else HOST:QM1.
  const std::string systemName = configuration.agents().settings.uniqueManagedSystemNames()
                                     ? queueManagerName
                                     : nodeName + ":" + queueManagerName;
  // An existing system is reported but is not a failure: `failed` stays as it was, and new systems
  // from other rows can still be scheduled.
  if (configuration.agents().systems.findManagedSystem(systemName.c_str(), getApplicationId()) != nullptr) {
    sendMessage(local::kSystemExistsMessage, systemName);
    postError(local::kSystemExists);
    return true;
  }

  // The three strings live until this method returns, so their text outlasts the copy that takes
  // the record as its context.
  CMVZAutoDefineRecord record{queueManagerName.c_str(), nodeName.c_str(), port.c_str()};
  CMReturnCode rc;
  CMConfigItem* system = group->copyAsChild(*prototype, {.rc = &rc, .created = &created, .context = &record});
  // A bad code counts even when an item came back; a null item with a good code sets only
  // `failed`.
  if (rc.bad()) copyFailed = true;
  if (system == nullptr || rc.bad()) {
    // Eight hexadecimal digits and the terminator fit easily.
    char code[16];
    std::snprintf(code, sizeof code, "%X", static_cast<unsigned>(rc));
    local::trace(std::string("Failed to create new configured system, rc=") + code);
    failed = true;
    return true;
  }
  for (const short number : {local::kAutoCreate, local::kAutoStart}) {
    CMAttribute on(number, static_cast<short>(getApplicationId()));
    on.setValue(1L);
    (void)system->setAttribute(on, 0, 0, nullptr);
  }
  // Written once, after both attributes are set.
  system->updateDataBase(0);
  return true;
}

void CMVZConfigAgent::scheduleUpdates(const CMCollection& created) {
  CMConfigurationPorts& configuration = *getConfiguration();
  // Read once, so all the updates of one run share the same base time.
  const CMTime now = CMConfigItemAttributeSet::now();
  for (CMCollectable* member : created) {
    const auto* handle = dynamic_cast<const CMConfigHandle*>(member);
    if (handle == nullptr) continue;
    // The scheduler is given at creation: once the update exists nobody may rename it.
    const std::string text = std::string("<47;0;1;") + kScheduler + ";>";
    CMConfigItem* update = configuration.items()
                               .createNewItem({.type = CMObjectType(CMObjectType::kScheduledUpdate),
                                               .attributeText = text.c_str()})
                               .item;
    if (update == nullptr) continue;
    // Held to the end of this pass, so the attributes and the database write below happen under
    // one exclusive hold.
    CMItemHold hold(*update, kLockExclusive);
    auto setText = [&](short number, const char* value) {
      CMAttribute attribute(number, 0);
      attribute.setValue(value);
      (void)update->setAttribute(attribute, 0, 0, nullptr);
    };
    auto setNumber = [&](short number, long value) {
      CMAttribute attribute(number, 0);
      attribute.setValue(value);
      (void)update->setAttribute(attribute, 0, 0, nullptr);
    };
    auto setTime = [&](short number, const CMTime& time) {
      CMAttribute attribute(number, 0);
      time.getAttr(attribute);
      (void)update->setAttribute(attribute, 0, 0, nullptr);
    };
    setText(45, kScheduleName);
    setText(46, kScheduleDescription);
    // With t as the current time, 48 holds t, 49 holds t + 3600 and 62 holds t + 608400.
    setTime(48, now);
    setTime(49, now + vz_config_agent::kHourSeconds);
    setTime(62, now + vz_config_agent::kHourSeconds + vz_config_agent::kWeekSeconds);
    setNumber(57, 1);
    setNumber(60, 1);
    setNumber(67, 2);
    setNumber(69, 2);
    setNumber(61, 2);
    // Ties the update to the new item by its handle, not by its name.
    CMAttribute target(41, 0);
    target.setHandleValue(*handle);
    (void)update->setAttribute(target, 0, 0, nullptr);
    update->updateDataBase(0);
  }
}

// Removes each handle whose item lies below the item of another handle in the collection. With A
// above B above C, C and then B are removed and A stays, whatever the sequence, since A is never
// covered.
void CMVZConfigAgent::eliminateDescendantHandles(CMCollection& handles, CMConfigurationPorts& configuration) {
  auto itemOf = [&](CMCollectable* member) -> CMConfigItem* {
    const auto* handle = dynamic_cast<const CMConfigHandle*>(member);
    return handle != nullptr ? configuration.directory().find(*handle) : nullptr;
  };
  // Walks from the end, so erasing an entry shifts only those already examined.
  for (std::size_t i = handles.size(); i-- > 0;) {
    const CMConfigItem* item = itemOf(handles[i]);
    // A handle that finds no item stays in the collection, and it covers no other handle either.
    if (item == nullptr) continue;
    bool covered = false;
    for (std::size_t j = 0; j < handles.size() && !covered; ++j) {
      if (j == i) continue;
      const CMConfigItem* other = itemOf(handles[j]);
      covered = other != nullptr && item->isDescendedFrom(other) != 0;
    }
    if (!covered) continue;
    // The collection holds plain pointers, so the handle is deleted before its slot is erased; the
    // caller's final loop then no longer meets it.
    delete handles[i];
    handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(i));
  }
}
