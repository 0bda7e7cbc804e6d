// The run side of CMScheduledUpdate: when it is due, the run itself, what each target's
// part records, and what happens to the update afterwards (status, expiry, rescheduling,
// recovery after a stop, and the check that a client may schedule the action at all).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agents/scheduled_update.h"
#include "agents/selection_group.h"
#include "agents/update_launcher.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

namespace {

// Each turn of the scheduler follows one path through attributes 59, 60 and 50 to 54.
// areYouReadyToRun tests the enabled flag, the waiting status and the clock; execute then stores
// the running status, hands the targets to a temporary selection group and derives the final
// status from the results that updateComplete added meanwhile. reschedule and resetStatus put a
// repeating update back to waiting, while finishedLoadingFromDatabase closes a run whose running
// status was still stored. Steps that touch the targets run without the item's lock, and the
// stored status keeps a second run out during that time.
const zebhost::TraceUnit kTrace("ZEBCSCHD");
constexpr short kFramework = 0;
constexpr int kScheduledAction = CMBackgroundError::kScheduleUpdate;
constexpr CMTime::Seconds kHourSeconds = 3600;
constexpr CMTime::Seconds kWeekSeconds = 7 * CMScheduledUpdate::kDaySeconds;

// Null, an index past the values and text that is not a number all give the fallback, so callers
// can pass the result of findAttrKey unchecked.
int numberIn(const CMAttribute* attribute, int index, int fallback) {
  if (attribute == nullptr || index >= attribute->getCount()) return fallback;
  int ok = 0;
  const long value = attribute->getValue(ok, index);
  return ok ? static_cast<int>(value) : fallback;
}

// Times compare as unsigned seconds.
bool reached(const CMTime& now, const CMTime& start) {
  // Equal times count as reached. After the cast a negative count ranks later than every
  // non-negative one, so such a start is not taken as long past.
  return static_cast<std::uint64_t>(now.seconds()) >= static_cast<std::uint64_t>(start.seconds());
}

// The item's lock, released and taken again around the targets' parts, and given back
// on every way out.
class RunLock {
 public:
  explicit RunLock(const CMConfigItem& item) : item_(item) { take(); }
  ~RunLock() { release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  void take() {
    // held_ becomes true only when the lock was granted, so release never gives back a lock that
    // this object does not hold, and calling either method twice is harmless.
    if (!held_) held_ = item_.okToUse(kLockExclusive, kLockWait) == 0;
  }
  void release() {
    if (held_) item_.doneWith(kLockExclusive);
    held_ = false;
  }

 private:
  const CMConfigItem& item_;
  bool held_ = false;
};

}  // namespace

// ---- When it is due ----

int CMScheduledUpdate::areYouReadyToRun() {
  // The signatures are copied while the locks are held and looked up after both are gone, because
  // finding other items and disabling the schedule must not happen under this item's shared lock.
  std::vector<CMConfigItemSignature> systems;
  {
    // The background pass never waits for a running update.
    CMItemHold hold(*this, kLockShared, kLockNoWait);
    if (!hold.granted()) return 0;
    if (!isEnabled() || getScheduleStatus() != kWaitingToRun) return 0;
    const CMTime start = getStartTime();
    if (!start.isValid()) return 0;
    const int zone = getTimeZone();
    // Zones 1 and 2 are decided here on the server's clock. Zone 0, where none is set, goes on to
    // the systems' clocks together with zone 3.
    if (zone != 0 && zone != kZoneSystem) return reached(CMConfigItemAttributeSet::now(), start) ? 1 : 0;
    CMAttributeSetHold set(attributes_, kLockShared);
    if (const CMAttribute* listed = attributes_.findAttrKey(kSystems, kFramework)) {
      for (int i = 0; i < listed->getCount(); ++i) systems.emplace_back(*listed, i);
    }
  }
  // On the systems' own clocks: one system past the start is enough, a missing one
  // stops the schedule.
  const CMTime start = getStartTime();
  // The answer waits for the whole list: with a first system past the start and a second one
  // missing, the schedule is disabled and 0 is returned, not 1. An empty list also gives 0.
  int ready = 0;
  for (CMConfigItemSignature& signature : systems) {
    CMConfigItem* system = signature.getItem(1);
    if (system == nullptr) {
      disableSchedule(1);
      postBackgroundError(CMBackgroundError(CMReturnCode(kScheduleTargetMissing), this));
      return 0;
    }
    CMTime local(0);
    // A system that cannot tell its local time is passed over; it neither makes the update due nor
    // stops the schedule.
    if (system->getLocalTime(local) && reached(local, start)) ready = 1;
  }
  return ready;
}

int CMScheduledUpdate::areYouExpired() const {
  if (areYouOnDemand()) return 0;
  const CMTime now = CMConfigItemAttributeSet::now();
  // The flag alone is not enough, as it is set elsewhere and may lag behind the clock, so the
  // latest time is compared as well.
  const bool latestPassed = latestTimePassed_.load() != 0 || getLatestTime() < now;
  if (isEnabled() && !latestPassed) return 0;
  // A history copy (attribute 67 is 3) can still carry the reschedule setting of its source, but
  // it never runs again, so it is allowed to expire.
  if (isAutoReschedule() && !areYouHistoryOnly()) return 0;
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* expiration = attributes_.findAttrKey(kExpiration, kFramework);
  // Without an expiration date the update is kept indefinitely.
  if (expiration == nullptr || expiration->getCount() == 0) return 0;
  return CMTime(*expiration, 0) < now ? 1 : 0;
}

// ---- The run ----

unsigned CMScheduledUpdate::execute() {
  CMConfigurationPorts* configuration = getConfiguration();
  RunLock lock(*this);
  if (configuration != nullptr) configuration->background().setBackgroundOperation(kScheduledAction, this);
  // Tested under the exclusive lock, so of two callers the second finds status 3 and leaves with
  // the bare 6505.
  if (!isEnabled() || getScheduleStatus() != kWaitingToRun) return kNotReadyToRun;
  {
    CMAttribute running(kStatus, kFramework);
    running.setValue(static_cast<long>(kRunning));
    // Goes straight to the base, past this class's own change handling, and is stored at once. If
    // the manager stops during the run, the stored 3 is what finishedLoadingFromDatabase
    // recognises.
    CMConfigItem::setAttribute(running, 1, 0, nullptr);
  }
  const int type = getScheduleType();
  // Stopping at the first failure is the default; only the number 1 in attribute 61 turns it off,
  // so a missing value stops too.
  int stopOnFailure = 1;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (numberIn(attributes_.findAttrKey(kContinueAfterFailure, kFramework), 0, 0) == 1) stopOnFailure = 0;
  }
  const int localTime = getTimeZone() == kZoneSystem ? 1 : 0;
  // updateComplete adds to whatever the lists hold, so they must be emptied before the first part
  // runs, or an old failure would count in this run's status.
  resetOldHistory();
  {
    CMAttribute started(kGlobalStartTime, kFramework);
    CMConfigItemAttributeSet::now().getAttr(started);
    CMConfigItem::setAttribute(started, 1, 0, nullptr);
  }
  CMTime start = getStartTime();
  CMTime latest = getLatestTime();
  unsigned code = 0;
  int succeeded = 0;
  if (type == kDatabaseBackup) {
    // The backup is the configuration's, not a target's: the item's own part does it.
    succeeded = CMConfigItem::executeScheduledUpdate(this, start, latest, localTime, stopOnFailure, nullptr, type);
    if (!succeeded) {
      code = cmrc::wide(kRunFailed);
      postBackgroundError(CMBackgroundError(CMReturnCode(kRunFailed), this));
    }
  } else {
    CMAttribute members;
    code = CMReturnCode(buildSelectionGroupMemberAttribute(members));
    if (code != 0) {
      postBackgroundError(CMBackgroundError(CMReturnCode(kRunTargetListFailed), this));
    } else if (configuration != nullptr) {
      std::string list;
      members.getValue(list, 0);
      // The item's lock is given back before the run's group is made and until it is
      // gone: registering and removing the group take the handle registry, which a
      // lookup by name holds while it waits for this item. The status (running) keeps
      // a second run out meanwhile, and the targets' parts record their results here
      // (updateComplete takes this lock).
      lock.release();
      // Separates two failures: a group that could not be made answers with its own code, while a
      // group whose run failed answers 6503 and posts it.
      bool made = false;
      {
        // The run's group lives for the run only.
        CMTemporarySelectionGroup group(*configuration, list.c_str());
        if (!group) {
          code = group.code();
        } else {
          made = true;
          succeeded = group->executeScheduledUpdate(this, start, latest, localTime, stopOnFailure, nullptr, type);
        }
      }
      // Taken again only after the inner block has destroyed the group, and before the results are
      // read and the final values written.
      lock.take();
      if (made && !succeeded) {
        code = cmrc::wide(kRunFailed);
        postBackgroundError(CMBackgroundError(CMReturnCode(kRunFailed), this));
      }
    }
  }
  const CMTime now = CMConfigItemAttributeSet::now();
  // This and the next two writes stay uncommitted; the status written last ends the change group,
  // so the disabled flag, both dates and the status are stored together.
  disableSchedule(0);
  resetExpirationDate(&now);
  putTime(kGlobalCompletionTime, now);
  int status = kFailed;
  if (succeeded && type == kDatabaseBackup) {
    status = kSuccess;
  } else if (succeeded) {
    bool failure = false;
    bool discrepancy = false;
    {
      CMAttributeSetHold hold(attributes_, kLockShared);
      const CMAttribute* results = attributes_.findAttrKey(kCompletedResults, kFramework);
      // A run that claims success but left no results at all is treated as failed.
      failure = results == nullptr;
      for (int i = 0; results != nullptr && i < results->getCount(); ++i) {
        // A result that is not a number reads as 0, which matches no good result and so counts as
        // a failure.
        const int result = numberIn(results, i, 0);
        if (result == kTargetDiscrepancies) {
          discrepancy = true;
        } else if (result != kTargetSucceeded) {
          failure = true;
          code = cmrc::wide(kRunFailed);
        }
      }
    }
    // Failure outranks discrepancy. Results 1, 8, 1 give status 6 and leave the code as it was;
    // results 1, 8, 4 give status 2 and code 6503.
    status = failure ? kFailed : discrepancy ? kDiscrepancyFound : kSuccess;
  }
  {
    CMAttribute ended(kStatus, kFramework);
    ended.setValue(static_cast<long>(status));
    CMScheduledUpdate::setAttribute(ended, 1, 0, nullptr);
  }
  lock.release();
  if (isAutoReschedule() && configuration != nullptr) {
    // The history copy must come first: reschedule moves the window and, through resetStatus,
    // removes the per-target results the copy is meant to keep.
    CMUpdateLauncher::createSchedUpdateHistory(*configuration, *this);
    reschedule(1);
  }
  return code;
}

void CMScheduledUpdate::updateComplete(const CMConfigItemSignature& target, int result, const CMTime& start,
                                       const CMSchedUpdateErrorSet* errors, int onlyIfNew) {
  // The texts that do not depend on the item's lists are built before its lock is taken, which
  // keeps the exclusive hold short.
  const std::string signature = target.convertToAttributeValue();
  CMAttribute startText(kCompletedStartTimes, kFramework);
  start.getAttr(startText);
  std::string errorText;
  if (errors != nullptr) errors->getCharValue(errorText);
  const CMTime end = CMConfigItemAttributeSet::now();
  CMItemHold item(*this, kLockExclusive);
  // Five parallel lists: value i of each belongs to the same target. They are read, extended and
  // written back under one exclusive lock, so parts finishing at the same time cannot lose each
  // other's entry.
  CMAttribute lists[] = {CMAttribute(kCompletedSignatures, kFramework), CMAttribute(kCompletedResults, kFramework),
                         CMAttribute(kCompletedStartTimes, kFramework), CMAttribute(kCompletedEndTimes, kFramework),
                         CMAttribute(kCompletedErrors, kFramework)};
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* held[5];
    bool all = true;
    bool even = true;
    for (int i = 0; i < 5; ++i) {
      // Relies on attributes 50 to 54 being consecutive and in the same order as the array above.
      held[i] = attributes_.findAttrKey(static_cast<short>(kCompletedSignatures + i), kFramework);
      all = all && held[i] != nullptr;
      // If the first list is missing, even turns false at once and stays false, so its count is
      // never asked for through a null pointer.
      even = even && held[i] != nullptr && held[i]->getCount() == held[0]->getCount();
    }
    // Lists of unequal length can no longer be matched by position, so they are dropped. With
    // counts 3, 3, 3, 3, 2 a trace is written and this target becomes the only entry.
    if (all && even) {
      for (int i = 0; i < 5; ++i) lists[i] = *held[i];
    } else if (all) {
      zebhost::tracePrintf(kTrace.name(), "Scheduled Update: Status information lost for one or more targets.");
    }
  }
  if (onlyIfNew && lists[0].doesValueExist(signature.c_str())) return;
  lists[0].setValue(signature.c_str());
  lists[1].setValue(static_cast<long>(result));
  std::string value;
  startText.getValue(value, 0);
  lists[2].setValue(value.c_str());
  CMAttribute endText(kCompletedEndTimes, kFramework);
  end.getAttr(endText);
  endText.getValue(value, 0);
  lists[3].setValue(value.c_str());
  lists[4].setValue(errorText.c_str());
  // Only the fifth write ends the change group, so the lists are stored together and stay equally
  // long.
  for (int i = 0; i < 5; ++i) CMConfigItem::setAttribute(lists[i], i == 4 ? 1 : 0, 0, nullptr);
}

// ---- Afterwards ----

int CMScheduledUpdate::reschedule(int enable) {
  CMTime start(0);
  CMTime latest(0);
  CMTime::Seconds shift = 0;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* how = attributes_.findAttrKey(kAutoReschedule, kFramework);
    const CMAttribute* first = attributes_.findAttrKey(kStartTime, kFramework);
    const CMAttribute* last = attributes_.findAttrKey(kLatestTime, kFramework);
    // Without a shift setting or either end of the window there is nothing to move, and the item
    // is left untouched.
    if (how == nullptr || first == nullptr || last == nullptr) return 0;
    switch (numberIn(how, 0, 0)) {
      case kShiftDaily:
        shift = kDaySeconds;
        break;
      case kShiftWeekly:
        shift = kWeekSeconds;
        break;
      case kShiftHours:
        // Six hours give 21600 seconds. A missing or zero value leaves the shift at 0, which ends
        // the method below without any change.
        shift = numberIn(attributes_.findAttrKey(kRescheduleHours, kFramework), 0, 0) * kHourSeconds;
        break;
      default:
        break;
    }
    // Both ends move by the same shift, so the window keeps its length.
    start = CMTime(*first, 0);
    latest = CMTime(*last, 0);
  }
  if (shift == 0) return 0;
  // Moved once: a window far in the past may still lie in the past.
  CMAttribute next(kStartTime, kFramework);
  (start + shift).getAttr(next);
  CMScheduledUpdate::setAttribute(next, 0, 0, nullptr);
  CMAttribute nextLatest(kLatestTime, kFramework);
  (latest + shift).getAttr(nextLatest);
  CMScheduledUpdate::setAttribute(nextLatest, 0, 0, nullptr);
  CMAttribute waiting(kStatus, kFramework);
  waiting.setValue(static_cast<long>(kWaitingToRun));
  CMScheduledUpdate::setAttribute(waiting, 0, 0, nullptr);
  // Writes the status once more from statusToRestore_ and ends the change group that the three
  // writes above left open.
  resetStatus(enable);
  return 1;
}

void CMScheduledUpdate::resetStatus(int enable) {
  // A one-time schedule is left alone, so its results and final status remain readable.
  if (!areYouOnDemand() && !isAutoReschedule()) return;
  resetOldHistory();
  // Must precede the write of attribute 60, since that one closes the change group and runs the
  // checks on the values set so far.
  putDirect(kStatus, static_cast<long>(getStatusToRestore()));
  CMAttribute enabled(kEnabled, kFramework);
  enabled.setValue(enable ? 1L : 2L);
  // Ends the change group: the enabling checks run and the item is stored.
  CMScheduledUpdate::setAttribute(enabled, 1, 0, nullptr);
}

unsigned CMScheduledUpdate::verifySchedUpdateOK() {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  CMAttribute members;
  unsigned code = CMReturnCode(buildSelectionGroupMemberAttribute(members));
  if (code != 0) return code;
  std::string list;
  members.getValue(list, 0);
  // Null means the client sent no versions, which skips the version check below; an empty text
  // would still be checked.
  std::unique_ptr<std::string> versions;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (const CMAttribute* seen = attributes_.findAttrKey(cmattr::kSelectionVersions, kFramework)) {
      versions = std::make_unique<std::string>();
      seen->getValue(*versions, 0);
    }
  }
  // Deleted on every way out.
  CMTemporarySelectionGroup group(*configuration, list.c_str(), versions ? versions->c_str() : nullptr);
  if (!group) return group.code();
  CMSessionItem* session = configuration->sessions().getActiveSession();
  bool owned = false;
  // With no active session there is no user to test, so access and ownership are skipped, but the
  // versions are still compared.
  if (session != nullptr) {
    code = CMReturnCode(group->isAuthorizedToAccess(CMAuthorizationRequest::kAccessModifyActual, 1, nullptr,
                                                    CMAuthorizationRequest::kGranularityItem, 1, nullptr));
    // The general refusal is replaced by the code that names the access actually needed here;
    // other codes pass through unchanged.
    if (code == cmrc::wide(cmrc::kAccessRefused)) code = cmrc::wide(cmrc::kModifyActualRefused);
    if (code != 0) return code;
    code = CMReturnCode(group->acquireOwnershipOfEach(*session, kOwnExclusive, CMAuthorizationRequest::kAccessContext,
                                                      nullptr, nullptr));
    // Ownership is taken only as a test. It is held while the versions are compared and given back
    // below whether or not they match.
    owned = code == 0;
  }
  // The versions the client saw must still hold.
  if (code == 0 && versions) code = CMReturnCode(group->validateVersionNumbers(nullptr, nullptr));
  if (owned) group->releaseOwnershipOfEach(*session, kOwnExclusive);
  return code;
}

void CMScheduledUpdate::finishedLoadingFromDatabase() {
  CMScheduledUpdateItem::finishedLoadingFromDatabase();
  statusToRestore_.store(getScheduleStatus());
  // execute replaces status 3 before it returns, so finding it at load time means that run never
  // reached its end.
  if (getScheduleStatus() != kRunning) return;
  putDirect(kStatus, static_cast<long>(kFailed));
  disableSchedule(0);
  postBackgroundError(CMBackgroundError(CMReturnCode(kRunInterrupted), this));
  const CMTime now = CMConfigItemAttributeSet::now();
  const int targets = getNumberofTargetItems();
  for (int i = 0; i < targets; ++i) {
    const CMConfigItem* target = getTargetItem(i);
    // A target that no longer exists is skipped, as there is no item left to build a signature
    // from.
    if (target == nullptr) continue;
    const CMSchedUpdateErrorSet none(*target);
    // The final 1 protects parts finished before the stop: if the first of three targets was
    // recorded with 1, it keeps that and only the other two get 6.
    updateComplete(CMConfigItemSignature(*target), kTargetQuiesced, now, &none, 1);
  }
}
