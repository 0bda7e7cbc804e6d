/*
 * Treats a group of configured systems as one item: it spreads updates over a limited number of
 * worker threads, runs discovery with a thread for each usable agent, and answers other questions
 * by asking its children. Update and discovery take the same path: own the group, compare the
 * caller's expected version, start threads under a shared hold, then wait for them while the
 * ownership still lasts. The threads share the error set, counters and lists of the waiting call,
 * so that call must not return before they end. Exceptions are caught inside each thread and
 * turned into errors.
 */
#include "agents/managed_system_group.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "agents/config_agent.h"
#include "agents/system_discovery.h"
#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/serialized_counter.h"
#include "foundation/substitution_text.h"
#include "foundation/thread_manager.h"
#include "host/trace.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/session_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCSG");

constexpr unsigned kStaleVersion = 6003;

// What each update worker is given (copied into it): the children to update, shared by
// the workers, each taking the next one not yet taken.
struct UpdateRecord {
  // These pointers refer to local variables of the update call that starts the workers. Copying
  // the record copies the pointers alone, so their targets must stay alive until every worker has
  // ended.
  const std::vector<CMConfigItem*>* children;
  std::atomic<std::size_t>* next;
  CMDefErrorSet* errors;
  int type;
  std::atomic<unsigned>* firstFailure;
};

// What each discovery thread is given (copied into it).
struct DiscoveryRecord {
  CMConfigAgent* agent;
  CMConfigItem* group;
  CMDefErrorSet* errors;
  // One counter is shared by the threads of all agents; the discovery call reads it after they
  // have finished.
  CMSerializedCounter* counter;
  CMDiscoveredSystemTable* table;
};

// Keeps the first failure: a code lands only while the result still holds 0.
void keepFirstFailure(std::atomic<unsigned>* result, unsigned code) {
  if (result == nullptr || code == 0) return;
  // The exchange succeeds only if the result is still 0. If one worker reports 12 and another then
  // reports 7, 12 stays; first means first in time, not in the order of the children.
  unsigned none = 0;
  result->compare_exchange_strong(none, code);
}

// A worker thread's exception: a background error and a definition error for its item.
void reportThreadFailure(CMConfigItem& item, CMDefErrorSet& errors, const CMReturnCode& code) {
  // Without a configuration the background error is left out, but the definition error is still
  // added. Several workers can get here at once, so the error set has to cope with inserts from
  // more than one thread.
  if (CMConfigurationPorts* configuration = item.getConfiguration())
    configuration->background().postBackgroundError(CMBackgroundError(code, &item), 0);
  errors.insert(new CMDefError(item.getHandle(), static_cast<int>(code.code()), 0, nullptr,
                               CMDefError::kSeverityDefault, item.getResourceType(), item.getType(), 0));
}

// One child's update in a recovery frame of its own: 1 on success.
int updateOneSystem(const UpdateRecord& record, CMConfigItem& child) {
  // The recovery scope surrounds a single child, so an exception in one update does not stop the
  // worker from going on to the next child.
  return runRecoveryScope(
      kTrace.name(), "UpdateManagedSystems",
      [&] {
        const CMReturnCode code(child.update(*record.errors, record.type, nullptr, nullptr, nullptr, nullptr));
        keepFirstFailure(record.firstFailure, code.code());
        return code.code() == 0 ? 1 : 0;
      },
      [&](const CMException& caught) {
        const CMReturnCode code(caught);
        reportThreadFailure(child, *record.errors, code);
        // An update that ended in an exception failed as much as one that answered a code.
        keepFirstFailure(record.firstFailure, code.code());
        return 0;
      });
}

// A worker updates children until none is left: 1 when each of its updates succeeded.
int UpdateManagedSystems(void* argument, CMThread*) {
  const UpdateRecord record = *static_cast<UpdateRecord*>(argument);
  int succeeded = 1;
  // fetch_add gives each index to exactly one worker. With three children and two workers, indexes
  // 0, 1 and 2 are handed out once each; the workers then draw 3 and 4, find them past the end and
  // stop.
  for (std::size_t at = record.next->fetch_add(1); at < record.children->size(); at = record.next->fetch_add(1)) {
    if (updateOneSystem(record, *(*record.children)[at]) == 0) succeeded = 0;
  }
  return succeeded;
}

int discoverSystemsWithinThread(void* argument, CMThread*) {
  const DiscoveryRecord record = *static_cast<DiscoveryRecord*>(argument);
  return runRecoveryScope(
      kTrace.name(), "discoverSystemsWithinThread",
      [&] {
        record.agent->discoverManagedSystems(*record.errors, record.group, record.counter, record.table);
        return 1;
      },
      [&](const CMException& caught) {
        // The failure is reported against the agent, not the group. It reaches the caller through
        // the error set and does not change the code that discoverManagedSystems gives back.
        reportThreadFailure(*record.agent, *record.errors, CMReturnCode(caught));
        return 0;
      });
}

// A framework thread of the calling thread's configuration, its session carried over;
// the manager that runs it deletes it.
CMConfigMgrThread* workerThread(CMThread::EntryPoint entry, void* record, int length) {
  CMConfigMgrThread* creator = CMConfigMgrThread::getActiveThread();
  // The thread gets the record's address and length to make its own copy. Callers depend on this,
  // since their record goes out of scope while the threads are still running.
  return new CMConfigMgrThread(creator != nullptr ? creator->getOwner() : nullptr, entry, record, length, 0);
}

bool isManagedSystem(const CMConfigItem& item) {
  return item.getType() == CMObjectType(CMObjectType::kManagedSystem);
}

}  // namespace

CMManagedSystemGroup::CMManagedSystemGroup(const CMConfigHandle& handle, CMConfigItem* parent,
                                           const char* attributeText, CMConfigurationPorts* configuration)
    : CMConfigItem(CMObjectType(kObjectType), handle, parent, nullptr, attributeText, configuration, 0) {
  createLock("SystemGroup", 1);
}

// The cached level is read with load because an atomic cannot be copied directly. The copy creates
// a lock of its own below.
CMManagedSystemGroup::CMManagedSystemGroup(const CMManagedSystemGroup& other)
    : CMConfigItem(other), authorizationLevel_(other.authorizationLevel_.load()) {
  createLock("SystemGroup", 1);
}

void CMManagedSystemGroup::getPossibleAttibutes(int* keys) const {
  // Three entries are written from index 0, so the caller's array must have room for them.
  keys[0] = kName;
  keys[1] = kDescription;
  keys[2] = kAuthorizationLevel;
}

unsigned CMManagedSystemGroup::setAttribute(const CMAttribute& attribute, int last, int validate,
                                            CMSubstitutionText* text) {
  const bool level = attribute.getAttrKey() == CMAttributeKey(kAuthorizationLevel, 0);
  if (level) {
    // A change of the authorization level needs full access to this item, checked before the base
    // class stores anything. Other attributes go to the base class without this check.
    const unsigned refused = isAuthorizedToAccess(CMAuthorizationRequest::kAccessFull, 0, nullptr,
                                                  CMAuthorizationRequest::kGranularityItem, 1, text);
    if (refused != 0) return CMReturnCode(refused);
  }
  const unsigned code = CMReturnCode(CMConfigItem::setAttribute(attribute, last, validate, text));
  // The cached level follows only after the base class has accepted the attribute, so a refused
  // change leaves the old level in force. Storing 0 here makes getAuthGranularity work the level
  // out again.
  if (level && code == 0) {
    int ok = 0;
    const long value = attribute.getValue(ok, 0);
    if (ok) authorizationLevel_.store(static_cast<int>(value));
  }
  return code;
}

void CMManagedSystemGroup::getDefaultAttribute(CMAttribute& attribute) const {
  // A value that is already set is left alone, as are attributes with another key.
  if (attribute.isNull() && attribute.getAttrKey() == CMAttributeKey(kAuthorizationLevel, 0))
    attribute.setValue(static_cast<long>(kDefaultAuthorizationLevel));
}

CMAuthorizationRequest::_Granularity CMManagedSystemGroup::getConfigAuthLevel() const {
  return CMAuthorizationRequest::kGranularitySystemGroup;
}

CMAuthorizationRequest::_Granularity CMManagedSystemGroup::getAuthGranularity() const {
  // A cached 0 means not yet worked out. Two threads may both find 0 and resolve the attribute,
  // which costs a repeated lookup.
  int level = authorizationLevel_.load();
  if (level == 0) {
    CMAttribute attribute(CMAttributeKey(kAuthorizationLevel, 0));
    int ok = 0;
    level = getResolvedAttributeOrDefault(attribute, CMAttributeKey(kAuthorizationLevel, 0))
                ? static_cast<int>(attribute.getValue(ok, 0))
                : 0;
    // An attribute that cannot be resolved or read as a number, or that holds 0, gives the default
    // level. That keeps 0 free as the mark for an empty cache.
    if (!ok || level == 0) level = kDefaultAuthorizationLevel;
    authorizationLevel_.store(level);
  }
  if (kTrace.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kTrace.name(), "getAutoGranularity Exit %i", level);
  return static_cast<CMAuthorizationRequest::_Granularity>(level);
}

void CMManagedSystemGroup::nameNewObject() { rename(kNewName); }

CMConfigItem::_CopyAsChildType CMManagedSystemGroup::getCopyAsChildType(const CMObjectType& type,
                                                                        const CMResourceType&, int,
                                                                        const CMConfigItem*) const {
  switch (type.getType()) {
    case CMObjectType::kManagedSystem:
    case CMObjectType::kVirtualObject:
      return kCopy;
    case CMObjectType::kManagedSystemModel:
    case CMObjectType::kVirtualObjectPrototype:
      return kCopyBasedOnInstance;
    default:
      return kCopyNotAllowed;
  }
}

int CMManagedSystemGroup::canBeImportedWithin(const CMObjectType& type, const CMResourceType&) const {
  // Narrower than getCopyAsChildType: models and prototypes can be copied into the group based on
  // an instance, but cannot be imported.
  return type.getType() == CMObjectType::kManagedSystem || type.getType() == CMObjectType::kVirtualObject ? 1 : 0;
}

void CMManagedSystemGroup::validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity severity) {
  // The cross-group hold is taken before the item hold, as in getConnections. Keep this order in
  // both, since opposite orders could leave two threads waiting for each other.
  const CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  const CMItemHold hold(*this, kLockShared);
  if (const CMConfigItemSet* children = getChildren(1, nullptr)) children->validate(errors, severity);
}

int CMManagedSystemGroup::contract(int flag) {
  const CMItemHold hold(*this, kLockShared);
  const CMConfigItemSet* children = getChildren(0, nullptr);
  if (children == nullptr) return 0;
  int contracted = 0;
  for (CMConfigItem* child : *children) {
    // The loop goes on after a child has answered nonzero, so each child is asked to contract; the
    // result tells whether at least one did.
    if (child->contract(flag)) contracted = 1;
  }
  return contracted;
}

void CMManagedSystemGroup::getConnections(CMConnectionSet& connections, CMConfigItem* item) {
  const CMCrossGroupHold crossGroup(getConfiguration(), kLockShared);
  const CMItemHold hold(*this, kLockShared);
  // Ends the scan of every system that began one, however the walk ends.
  struct Scanned {
    // Declared after both holds, so its destructor ends the scans before the holds are released,
    // also when an exception leaves the method.
    std::vector<CMManagedSystemItem*> systems;
    ~Scanned() {
      for (CMManagedSystemItem* system : systems) system->doneWithConnectionScan();
    }
  } scanned;
  if (const CMConfigItemSet* children = getChildren(1, nullptr)) {
    for (CMConfigItem* child : *children) {
      if (!isManagedSystem(*child) || child->isSessionAffinityOK(nullptr, nullptr) != 0) continue;
      CMManagedSystemItem* system = child->asManagedSystem();
      if (system == nullptr) continue;
      // A system is listed only once its preparation has returned, so the destructor does not end
      // a scan that failed to begin.
      system->prepareForConnectionScan();
      scanned.systems.push_back(system);
    }
  }
  // The base class collects the connections while the scans prepared above are still open.
  CMConfigItem::getConnections(connections, item);
}

int CMManagedSystemGroup::getLocalTime(CMTime& time) {
  CMTraceScope trace(kTrace, "GetBiggestLocalTime", kTraceLevelPrivate);
  const CMConfigItemSet* children = getChildren(1, nullptr);
  if (children == nullptr) return 0;
  CMTime latest(0);
  bool found = false;
  bool failed = false;
  for (CMConfigItem* child : *children) {
    if (!isManagedSystem(*child)) continue;
    CMTime own;
    if (!child->getLocalTime(own)) {
      // One system without a local time makes the whole answer 0, and the caller's time is left
      // untouched. If the systems answer 10:00 and 10:05 the result is 10:05, but if a third
      // cannot answer there is no result.
      failed = true;
      continue;
    }
    // The first time found is taken without a comparison, so the starting value of latest cannot
    // win over a real time.
    if (!found || latest < own) latest = own;
    found = true;
  }
  if (failed || !found) return 0;
  time = latest;
  return 1;
}

int CMManagedSystemGroup::executeScheduledUpdate(CMScheduledUpdateItem* update, CMTime& start, CMTime& end,
                                                 int localTime, int stopOnFailure, CMSchedUpdateErrorSet* errors,
                                                 int type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
    case 10: {
      // The hold covers only the building of the temporary selection group. The scheduled update
      // then runs on that group without this hold, and the temporary group is deleted when the
      // method returns.
      std::unique_ptr<CMConfigItem> members;
      {
        const CMItemHold hold(*this, kLockShared);
        members.reset(buildSelectionGroupFromChildren());
      }
      if (members == nullptr) return 0;
      return members->executeScheduledUpdate(update, start, end, localTime, stopOnFailure, errors, type);
    }
    default:
      return CMConfigItem::executeScheduledUpdate(update, start, end, localTime, stopOnFailure, errors, type);
  }
}

unsigned CMManagedSystemGroup::update(CMDefErrorSet& errors, int type, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*,
                                      const unsigned* expectedVersion) {
  CMConfigItemSet* children = getChildren(1, nullptr);
  // A group without children succeeds at once, before ownership and the expected version are
  // looked at, so a stale version is not reported for it.
  if (children == nullptr || children->isEmpty()) return 0;
  const _ObjectOwnershipType kind = type == 1 || type == 8 || type == 9 ? kOwnExclusive : kOwnShared;
  CMConfigurationPorts* configuration = getConfiguration();
  std::atomic<unsigned> firstFailure{0};
  // The group's own refusal (ownership, version, an exception here); the children's
  // failures are kept apart, their errors being in the set already.
  const unsigned own = runRecoveryScope(
      kTrace.name(), "update",
      [&]() -> unsigned {
        // The ownership lasts until this lambda returns, which is after the wait for the workers.
        // The version is compared once ownership is held, so that it describes the group the
        // workers will update.
        const CMOwnershipHold owned(configuration, *this, kind);
        if (owned.result() != 0) return CMReturnCode(owned.result());
        if (expectedVersion != nullptr &&
            !isVersionNumberOK(VersionNumber(static_cast<long>(*expectedVersion)), VersionNumber::kStructure))
          return CMReturnCode(kStaleVersion);
        // As many workers as the manager runs at once, each working through the children
        // in turn: the same updates at the same width as a thread per child, without
        // making and joining an operating-system thread (and its stack) for each one.
        std::vector<CMConfigItem*> chosen;
        std::atomic<std::size_t> next{0};
        CMThreadManager threads(getLog());
        {
          const CMItemHold hold(*this, kLockShared);
          // Children that fail the session affinity test are left out without an error. The
          // workers go through this fixed list, not through the group's own set.
          for (CMConfigItem* child : *children) {
            if (child->isSessionAffinityOK(nullptr, nullptr) == 0) chosen.push_back(child);
          }
          // Five children with a limit of 3 give three workers, and two children with a limit of
          // 10 give two. A limit of 0 is raised to 1 so that the children are still updated, and
          // an empty list starts no worker.
          const std::size_t workers =
              std::min(chosen.size(), static_cast<std::size_t>(std::max(1, threads.getMaxExecutingThreads())));
          UpdateRecord record{&chosen, &next, &errors, type, &firstFailure};
          for (std::size_t i = 0; i < workers; ++i)
            threads.executeNewThread(*workerThread(&UpdateManagedSystems, &record, static_cast<int>(sizeof record)));
        }
        // The item hold has ended by now. A worker needing the group's lock exclusively would
        // otherwise wait for this thread while this thread waits for it.
        threads.waitForAllThreads();
        return 0;
      },
      [](const CMException& caught) -> unsigned { return CMReturnCode(caught); });
  if (own != 0) {
    // A refusal of the group itself must leave at least one error for the caller; if the set
    // already holds errors, nothing is added.
    if (errors.isEmpty()) {
      errors.insert(new CMDefError(getHandle(), static_cast<int>(own), 0, nullptr, CMDefError::kSeverityDefault,
                                   getResourceType(), getType(), 0));
    }
    return own;
  }
  return firstFailure.load();
}

long CMManagedSystemGroup::discoverManagedSystems(CMDefErrorSet& errors, CMReturnCode* rc,
                                                  const unsigned* expectedVersion, CMDiscoveredSystemTable* table) {
  CMConfigurationPorts* configuration = getConfiguration();
  // This return leaves the caller's rc unset, unlike the later path, which fills it in both on
  // success and on refusal.
  if (configuration == nullptr) return 0;
  CMSerializedCounter counter(0);
  CMSubstitutionText text;
  unsigned code = 0;
  {
    // The ownership is exclusive and covers the scan, the threads and the wait for them. No
    // recovery scope surrounds this part, so an exception here goes on to the caller, unlike in
    // update.
    const CMOwnershipHold owned(configuration, *this, kOwnExclusive);
    code = CMReturnCode(owned.result());
    if (code == 0 && expectedVersion != nullptr &&
        !isVersionNumberOK(VersionNumber(static_cast<long>(*expectedVersion)), VersionNumber::kStructure)) {
      code = CMReturnCode(kStaleVersion);
      // Only a stale version puts the group's name into the error text; a refused ownership is
      // reported with empty text.
      text = CMSubstitutionText(1, getNameText(200).c_str());
    }
    if (code == 0) {
      // The scan comes before the directory walk, so that agents it finds can take part in this
      // discovery.
      configuration->agents().scan.scanForAllAgents();
      CMTraceScope trace(kTrace, "discoverFromAgent", kTraceLevelPrivate);
      CMThreadManager threads(getLog());
      {
        const CMItemHold hold(*this, kLockShared);
        CMDirectoryPort& directory = configuration->directory();
        for (int i = 0;; ++i) {
          CMConfigItem* item = directory.getObject(CMObjectType(CMConfigAgent::kObjectType), i);
          // The directory is read by index until it answers null, which is the only end of this
          // loop.
          if (item == nullptr) break;
          auto* agent = dynamic_cast<CMConfigAgent*>(item);
          if (agent == nullptr || item->isSessionAffinityOK(nullptr, nullptr) != 0) continue;
          // An agent that is not online is passed over without an error, so a count of 0 can also
          // mean that no agent could be asked.
          if (!(agent->isOnline() == RCMStatus(0))) continue;
          DiscoveryRecord record{agent, this, &errors, &counter, table};
          threads.executeNewThread(
              *workerThread(&discoverSystemsWithinThread, &record, static_cast<int>(sizeof record)));
        }
      }
      // The threads use the counter, the error set and this group, so the wait must come before
      // the count is read and the ownership ends.
      threads.waitForAllThreads();
    } else {
      errors.insert(new CMDefError(getHandle(), static_cast<int>(code), 0, nullptr, CMDefError::kSeverityDefault,
                                   getResourceType(), getType(), 1, text.c_str()));
    }
  }
  // The code covers ownership and version only; a caller must also look at the error set to learn
  // that an agent's discovery failed.
  if (rc != nullptr) *rc = CMReturnCode(code);
  return static_cast<long>(counter);
}
