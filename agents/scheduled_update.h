#pragma once
// CMScheduledUpdate: the item of a scheduled update (object type 33): one action (its
// type, attribute 69) on a list of targets, run in a time window (attributes 48 and 49)
// or on demand, with its status and each target's result. Setting an attribute keeps
// the values the run reads (kept in members, so the background pass reads them without
// touching the attribute set) and the dependent attributes in step: the target list
// (41 rebuilds 42, 43 and 44, never listing an item twice), the time zone (a change to
// the workstation's clock converts the window once), the missed-schedule notice (6504,
// once per passed window), the expiration date, and the checks when a client enables
// it (every target must exist and, when it locks its targets, be free to update).
// The scheduler (attribute 47) is the session that created the item and cannot be
// changed by a client; the run's session is that user's. File names (76, 201) are bare
// names, kept inside the folder of their kind.
//
// Locks: the item's own lock ("ScheduledUpdate", level 6) before its attribute set's
// lock (level 7). Owned by the configuration like every item; safe from any thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "objectmodel/framework_attributes.h"
#include "objectmodel/scheduled_update_item.h"

class CMUnresolvedAttribute;

class CMScheduledUpdate : public CMScheduledUpdateItem, public CMScheduledRun {
 public:
  static constexpr int kLockLevel = 6;

  // Attribute numbers (application type 0).
  enum _Attribute : short {
    kHandleList = 41,
    kTargets = cmattr::kScheduleTargets,               // 42
    kAncestors = cmattr::kScheduleTargetAncestors,     // 43
    kSystems = 44,
    kName = 45,
    kDescription = 46,
    kSchedulerId = 47,
    kStartTime = 48,
    kLatestTime = cmattr::kScheduleLatestTime,         // 49
    kCompletedSignatures = 50,
    kCompletedResults = 51,
    kCompletedStartTimes = 52,
    kCompletedEndTimes = 53,
    kCompletedErrors = 54,
    kGlobalStartTime = 55,
    kGlobalCompletionTime = 56,
    kTimeZone = 57,
    kLocalTimeText = 58,
    kStatus = 59,
    kEnabled = cmattr::kScheduleEnabled,               // 60
    kContinueAfterFailure = 61,
    kExpiration = cmattr::kScheduleExpiration,         // 62
    kTargetNames = 63,
    kSystemNames = 64,
    kSystemName = 65,
    kLocked = 66,
    kOnDemand = cmattr::kScheduleOnDemand,             // 67
    kOccurrence = cmattr::kScheduleOccurrence,         // 68
    kType = cmattr::kScheduleUpdateType,               // 69
    kExpirationDays = 70,
    kLockTargets = cmattr::kScheduleLocksTargets,      // 71
    kAutoReschedule = 72,
    kRescheduleHours = 73,
    kMissedNotified = 74,
    kSaveResults = 75,
    kSaveFile = 76,
    kSaveType = 77,
    kSaveLevel = 78,
    kSaveOnce = 79,
    kSaveDelete = 155,
    kBackupFileName = cmattr::kBackupFile,             // 201
  };

  // Time-zone values (attribute 57).
  enum _TimeZone : int { kZoneServer = 1, kZoneWorkstation = 2, kZoneSystem = 3 };
  // Status values (attribute 59).
  enum _Status : int {
    kSuccess = 1,
    kFailed = 2,
    kRunning = 3,
    kWaitingToRun = 4,
    kFailedReset = 5,
    kDiscrepancyFound = 6,
  };
  // Bare return numbers of the item (widened where they are answered).
  enum _Code : unsigned {
    kNoTargetList = 6005,
    kTargetMissing = 6048,
    kTargetNotUpdatable = 6075,
    kScheduleMissed = 6504,
    kDeleteWhileRunning = 6855,
    kRunInterrupted = 6500,
    kScheduleTargetMissing = 6501,
    kRunTargetListFailed = 6502,
    kRunFailed = 6503,
    kNotReadyToRun = 6505,
  };
  // A target's part of a run (attribute 51).
  enum UpdateResult : int {
    kTargetSucceeded = 1,
    kTargetLate = 2,
    kTargetNotRun = 3,
    kTargetFailed = 4,
    kTargetMissingAtStart = 5,
    kTargetQuiesced = 6,
    kTargetDisabled = 7,
    kTargetDiscrepancies = 8,
  };
  // Values of attribute 72: the shift of an automatic reschedule.
  enum _Reschedule : int { kShiftDaily = 1, kShiftWeekly = 2, kShiftHours = 3 };
  static constexpr int kNumPossibleAttributes = 42;
  static constexpr long kDaySeconds = 86400;
  // Names listed in the computed name attributes (63, 64) before "...".
  static constexpr int kMaxListedNames = 50;

  // A record text holding attribute 59 loads the item's values from it; any other text
  // (null for a brand-new item) gets the starting values of a new schedule, and the
  // active session, when there is one, becomes its scheduler. The new item is not
  // stored here: whoever creates it stores it.
  CMScheduledUpdate(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText);
  ~CMScheduledUpdate() override = default;

  // ---- Slots of the item ----
  int getNumPossibleAttributes() const override { return kNumPossibleAttributes; }
  void getPossibleAttibutes(int* keys) const override;
  // Computed answers for 48 and 49 (in the session's clock when the time zone is the
  // workstation's), 63, 64 and 65; the base for every other key.
  int getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const override;
  // The client's way to change the item: keeps the members in step, rebuilds the target
  // lists from 41 and, when `last` ends the change group, completes it (enabling checks,
  // expiry, time-zone conversion) and stores the item. The scheduler (47) is refused
  // (6095) and a file name that is not a bare name (76, 201) too (6201).
  unsigned setAttribute(const CMAttribute& attribute, int last, int logType, CMSubstitutionText* text) override;
  // The scheduler of an imported update is the importing client (set when it is made),
  // never the file's: that names a user of the system that wrote it. It is passed over.
  int shouldBeImported(const CMAttributeKey& key, CMReturnCode& rc, CMSubstitutionText& text) const override;
  // 6855 with the name while the update runs; otherwise the base's deletion. A schedule
  // that locks its targets lets them know it no longer does.
  unsigned deleteFromConfig(int mode, const unsigned* flags, int flag, CMSubstitutionText* text) override;
  void getDefaultAttribute(CMAttribute& attribute) const override;
  int okToUpdate() const override { return 1; }
  // The scheduler is always allowed; anyone else as for any item.
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                CMCollection* refused, CMAuthorizationRequest::_Granularity granularity,
                                int auditDenial, CMSubstitutionText* text) override;
  unsigned registerWithNameServer(const char*) const override { return 0; }
  unsigned removeFromNameServer() const override { return 0; }

  // ---- What the items it targets ask of it ----
  int isHandleATarget(const CMConfigHandle& handle) const override;
  int isHandleAnAncestor(const CMConfigHandle& handle) const override;
  // Non-zero while the update is enabled, its latest start time has not passed and
  // attribute 71 is 1. Once the latest time has passed the update stays marked so.
  int shouldTargetsBeLocked() override;
  void getDBBackup(char* buffer, int size) const override;

  // ---- Readers ----
  int areYouOnDemand() const override { return onDemand_.load() == 1 ? 1 : 0; }
  int areYouHistoryOnly() const { return onDemand_.load() == 3 ? 1 : 0; }
  int getTimeZone() const { return timeZone_.load(); }
  // 1 when attribute 60 holds the number 1.
  int isEnabled() const override;
  // Attribute 59, 69; 0 when missing or not a number.
  int getScheduleStatus() const;
  int getScheduleType() const;
  // The update type (attribute 69); the same as getScheduleType.
  int getUpdateType() const { return getScheduleType(); }
  void getScheduleName(char* buffer, int size) const { readText(kName, buffer, size); }
  void getScheduleDesc(char* buffer, int size) const { readText(kDescription, buffer, size); }
  void getSchedulerID(char* buffer, int size) const override { readText(kSchedulerId, buffer, size); }
  void getFileName(char* buffer, int size) const { readText(kSaveFile, buffer, size); }
  // The names of the ancestors of the first target (43), joined by "," and cut with
  // "..." where the next name would not fit.
  void getAncestorNames(char* buffer, int size) const;
  int getNumberofTargetItems() const;
  // The item named by value `index` of 42; null when missing.
  CMConfigItem* getTargetItem(int index) const;
  // The item named by value `index` of 44; with at most one value, value 0 whatever the
  // index; null past the values.
  CMConfigItem* getManagedSystem(int index) const;
  int isTargetLockAttributeSet() const { return lockTargets_.load(); }
  int isSaveReq() const { return saveResults_.load(); }
  int isSaveOnce() const { return saveOnce_.load(); }
  int isSaveDelete() const { return saveDelete_.load(); }
  int getSaveLevel() const { return saveLevel_.load(); }
  int getSaveType() const { return saveType_.load(); }
  int isLatestTimePassed() const { return latestTimePassed_.load(); }
  int isAutoReschedule() const { return autoReschedule_.load(); }
  int getExpirationDays() const { return expirationDays_.load(); }
  int getStatusToRestore() const { return statusToRestore_.load(); }
  CMTime getStartTime() const { return CMTime(startTime_.load()); }
  CMTime getLatestTime() const { return CMTime(latestTime_.load()); }

  // ---- A target's part of the last run (attributes 50 to 54), for the clients ----
  // The recorded result of the target; 0 when not recorded.
  int getUpdateResult(const CMConfigHandle& target) const;
  // `errors` becomes the target's recorded errors (empty when none).
  void getErrorSet(const CMConfigHandle& target, CMSchedUpdateErrorSet& errors) const;
  // When the target's part started or was recorded, in the active session's clock; the
  // scheduled start when it is not recorded.
  void getUpdateStartTime(const CMConfigHandle& target, CMTime& time) const;
  void getUpdateEndTime(const CMConfigHandle& target, CMTime& time) const;
  // The scheduled start in the active session's clock: on the targets' own clocks unless
  // the window is the workstation's.
  void getSchedStartTime(CMTime& time) const;

  // 62 := (`time`, or the latest time when null) + expiration days, not committed.
  void resetExpirationDate(const CMTime* time) override;

  // ---- The run (agents/scheduled_update_run.cpp) ----
  CMScheduledRun* asScheduledRun() override { return this; }
  // Due now: enabled, waiting, and the start time reached (on the server's clock, or on
  // any target system's clock when the window is the systems'). Never waits for the
  // item's lock: a busy update is not ready. A target system gone disables the schedule
  // (stored), posts 6501 and answers 0.
  int areYouReadyToRun() override;
  // Past its expiration date and neither on demand, waiting for its window nor
  // rescheduling itself.
  int areYouExpired() const override;
  // One run on the calling thread under the scheduler's session: status 3, the targets'
  // parts through a temporary selection group (deleted after the run), the final status
  // from the targets' results, disabled with its expiration date set, and, when it
  // reschedules itself, a history copy and the next window. 0, 6503 (widened) when a
  // part failed, or 6505 (bare) when it is not enabled and waiting.
  unsigned execute() override;
  // Records one target's part (50 to 54) and stores the item; with `onlyIfNew` a target
  // already recorded is left as it is.
  void updateComplete(const CMConfigItemSignature& target, int result, const CMTime& start,
                      const CMSchedUpdateErrorSet* errors, int onlyIfNew);
  // Moves the window by the reschedule shift (72, 73) and resets the status; 1 when it
  // moved.
  int reschedule(int enable);
  // For an on-demand or rescheduling update: old results removed, the status restored
  // and the schedule enabled (`enable` 1) or disabled, stored.
  void resetStatus(int enable) override;
  // May the active session's user run the action on every target, with the versions the
  // client saw (18)? 0 or a code: 6009 (bare) without configuration, 6005 without
  // targets, 6600 without the access, or the ownership and version checks' codes.
  unsigned verifySchedUpdateOK();
  // A run cut short by a stop of the manager is a failed run: status 2, disabled, 6500
  // posted, result 6 for each target not yet recorded.
  void finishedLoadingFromDatabase() override;
  // Told after everything is loaded, so its targets are there to be recorded.
  int IsPostLoadProcessingNecessary() const override { return 1; }

 protected:
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(kName, 0); }

  // 60 := 2 through the item's own setAttribute, ending the change group with `last`.
  void disableSchedule(int last);
  // Steps of setAttribute.
  void synchValues(const CMAttribute& attribute);
  unsigned makeTargetAttrsFromList(const CMAttribute& handles, int logType, CMSubstitutionText* text);
  unsigned setComplete();
  unsigned testTargetsToEnable();
  void notifyScheduleMissed();
  // Removes the per-target results (50 to 54) from the set, in memory.
  void resetOldHistory();
  void incrementAllTargetVersionNumbers();
  // Attribute 16 of a selection group: the existing targets' handles joined by ",";
  // 6005 (widened) without a target list.
  unsigned buildSelectionGroupMemberAttribute(CMAttribute& members) const;
  // The server's moment at which the system whose clock is furthest ahead reaches the
  // start time; 0 and `time` unchanged when no system tells its local time.
  int getHVAStartTime(CMTime& time) const;
  // The handle of the item named by value `index` of the attribute; null when missing.
  CMConfigHandle getHandleValueOfSignature(const CMAttribute* attribute, int index) const;

 private:
  void loadMembers();
  void startNewSchedule();
  // Writes a value through the base's setAttribute, not committed.
  void putDirect(short number, const char* value);
  void putDirect(short number, long value);
  void putTime(short number, const CMTime& time);
  void readText(short number, char* buffer, int size) const;
  int isSignatureListed(const CMConfigHandle& handle, short attribute) const;
  CMConfigItem* itemOfValue(short attribute, int index) const;
  // The names of the items of the attribute's values, joined by ",", at most
  // kMaxListedNames of them, then "...".
  std::string namesOf(short attribute) const;
  // The value of 60 and 71 before the change group (the kept original attributes) and
  // now; 2 when absent.
  int originalValue(short number) const;
  // Value `index` of the target's entry in the per-target attribute `number`: false when
  // the target is not recorded (50 and the attribute must hold as many values).
  bool recordedValue(const CMConfigHandle& target, short number, std::string& value) const;
  CMTime sessionTime(const CMTime& time) const;
  int currentValue(short number) const;

  std::atomic<int> tzSetToWorkstation_{0};
  std::atomic<int> tzSetToSystem_{0};
  std::atomic<int> startTimeChanged_{0};
  std::atomic<int> latestTimeChanged_{0};
  std::atomic<int> expirationDaysChanged_{0};
  std::atomic<int> latestTimePassed_{0};
  std::atomic<int> lockTargets_{0};
  std::atomic<int> autoReschedule_{0};
  std::atomic<int> saveResults_{0};
  std::atomic<int> saveOnce_{0};
  std::atomic<int> saveDelete_{0};
  std::atomic<int> timeZone_{0};
  std::atomic<int> expirationDays_{0};
  std::atomic<int> onDemand_{0};
  std::atomic<int> saveLevel_{0};
  std::atomic<int> saveType_{0};
  std::atomic<int> statusToRestore_{0};
  std::atomic<CMTime::Seconds> startTime_{0};
  std::atomic<CMTime::Seconds> latestTime_{0};
};
