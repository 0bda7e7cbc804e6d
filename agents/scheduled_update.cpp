/*
 * Runs the life of a scheduled update whose state is held twice: as numbered attributes in
 * attributes_, and as atomic members copied from them for quick reading. Construction either loads
 * the members from a text that has a status or fills in a new schedule. After that setAttribute
 * takes one value at a time, lets synchValues compare it with the stored one, stores it through
 * CMConfigItem, and on the last value of a group calls setComplete to check targets, convert times
 * and derive the expiration. Readers take a shared hold on the attributes, and items are kept as
 * signature texts that are resolved to objects on demand.
 */
#include "agents/scheduled_update.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/text_utils.h"
#include "host/confined_file.h"
#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCSCHD");
constexpr int kUserNameSize = 100;
constexpr int kItemNameSize = 200;
// Attribute numbers mean something only together with their application type; the lookups here ask
// for this type.
constexpr short kFramework = 0;

// The possible attributes in the order clients are shown them.
constexpr int kPossible[CMScheduledUpdate::kNumPossibleAttributes] = {
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61,
    62, 63, 64, 65, 66, 67, 68, 69, 70, 18, 71, 72, 73, 74, 75, 76, 78, 79, 77, 155, 201};

// Gives -1 for a key of another application type, so a foreign attribute that happens to carry,
// say, number 41 is not mistaken for one of the numbers switched on here.
int numberOf(const CMAttributeKey& key) { return key.getAttrApplType() == kFramework ? key.getApplAttrKey() : -1; }

// The first value as a number; `fallback` when it is missing or not a number.
int numericValue(const CMAttribute* attribute, int fallback) {
  // Both cases are ordinary: findAttrKey returns null for an attribute that was not set, and an
  // attribute can exist without values.
  if (attribute == nullptr || attribute->getCount() == 0) return fallback;
  int ok = 0;
  const long value = attribute->getValue(ok, 0);
  return ok ? static_cast<int>(value) : fallback;
}

std::string sessionName(const CMSessionItem& session) {
  char name[kUserNameSize + 1] = "";
  session.getName(name, sizeof name);
  return name;
}

std::string nameOf(const CMConfigItem& item) {
  // The buffer starts empty, so the result is an empty string if getName writes nothing.
  char name[kItemNameSize] = "";
  item.getName(name, sizeof name);
  return name;
}

// The target, system and ancestor lists hold items in this text form, and doesValueExist compares
// texts, so whatever is added to or looked up in those lists has to be built here.
std::string signatureText(const CMConfigItem& item) { return CMConfigItemSignature(item).convertToAttributeValue(); }

}  // namespace

// ---- Construction ----

CMScheduledUpdate::CMScheduledUpdate(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText)
    : CMScheduledUpdateItem(CMObjectType(CMObjectType::kScheduledUpdate), handle, parent, nullptr, attributeText,
                            nullptr, 0) {
  // The lock has to exist before the branches below: startNewSchedule sets values through
  // synchValues, which takes an exclusive hold on this item.
  createLock("ScheduledUpdate", kLockLevel);
  const CMTime now = CMConfigItemAttributeSet::now();
  startTime_.store(now.seconds());
  latestTime_.store(now.seconds());
  // A status marks a schedule that was stored before. Its values are only copied to the members;
  // nothing is defaulted, notified or written back.
  if (attributes_.findAttrKey(kStatus, kFramework) != nullptr) {
    loadMembers();
  } else {
    startNewSchedule();
  }
}

// Copies stored attributes into the members without setting any changed flag, so loading does not
// look like a client's edit. One shared hold covers the whole copy, which keeps the members
// consistent with each other.
void CMScheduledUpdate::loadMembers() {
  CMAttributeSetHold hold(attributes_, kLockShared);
  auto value = [&](short number, int fallback) { return numericValue(attributes_.findAttrKey(number, kFramework), fallback); };
  auto time = [&](short number) {
    const CMAttribute* attribute = attributes_.findAttrKey(number, kFramework);
    // A missing time becomes 0 seconds, which readers then have to treat as not set.
    return attribute != nullptr && attribute->getCount() > 0 ? CMTime(*attribute, 0).seconds() : CMTime::Seconds{0};
  };
  statusToRestore_.store(value(kStatus, 0));
  startTime_.store(time(kStartTime));
  latestTime_.store(time(kLatestTime));
  timeZone_.store(value(kTimeZone, 0));
  expirationDays_.store(value(kExpirationDays, 0));
  onDemand_.store(value(kOnDemand, 0));
  // The switches do not share one convention: here only 1 means on, so 2 and a missing value are
  // both off, while kAutoReschedule below counts everything but 0 as on.
  lockTargets_.store(value(kLockTargets, 0) == 1);
  autoReschedule_.store(value(kAutoReschedule, 0) != 0);
  saveResults_.store(value(kSaveResults, 0) == 1);
  saveLevel_.store(value(kSaveLevel, 0));
  saveOnce_.store(value(kSaveOnce, 0) == 1);
  saveDelete_.store(value(kSaveDelete, 0) == 1);
  saveType_.store(value(kSaveType, 0));
}

void CMScheduledUpdate::startNewSchedule() {
  const CMTime now = CMConfigItemAttributeSet::now();
  // A text without a status is a schedule made now (by a client, an import or a file
  // of an older release): what the text gives is kept, the rest gets the starting value.
  auto given = [this](short number) {
    // The hold ends with this call, before own or ownTime go on to setAttribute, which takes holds
    // of its own.
    CMAttributeSetHold hold(attributes_, kLockShared);
    return attributes_.findAttrKey(number, kFramework) != nullptr;
  };
  auto own = [&](short number, long value) {
    if (given(number)) return;
    CMAttribute attribute(number, kFramework);
    attribute.setValue(value);
    // Goes through this class's setAttribute so that synchValues updates the members as well. With
    // last 0 it returns before setComplete, which must not run on a half-filled schedule.
    CMScheduledUpdate::setAttribute(attribute, 0, 0, nullptr);
  };
  auto ownTime = [&](short number, const CMTime& time) {
    if (given(number)) return;
    CMAttribute attribute(number, kFramework);
    time.getAttr(attribute);
    CMScheduledUpdate::setAttribute(attribute, 0, 0, nullptr);
  };
  auto direct = [&](short number, const char* value) {
    if (!given(number)) putDirect(number, value);
  };
  // The status is put directly and without asking given, since this path is taken only when the
  // text had none. It also makes a later construction from the stored text take the loadMembers
  // branch.
  putDirect(kStatus, static_cast<long>(kWaitingToRun));
  own(kTimeZone, kZoneWorkstation);
  ownTime(kStartTime, now);
  // The default window is one day long: a schedule made at time T without times of its own may
  // start from T until T + kDaySeconds.
  ownTime(kLatestTime, now + kDaySeconds);
  own(kExpirationDays, 5);
  // The scheduler is the client session that creates it, whatever the text says: the
  // run works with that user's rights. Background work names nobody.
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    const CMSessionItem* session = configuration->sessions().getActiveSession();
    if (session != nullptr && !session->isBackgroundSession()) {
      // Has to be putDirect: setAttribute refuses a scheduler name that differs from the stored
      // one, and at this point the stored one is missing or comes from the text.
      putDirect(kSchedulerId, sessionName(*session).c_str());
    }
  }
  // A new schedule starts disabled unless the text says otherwise, so targets are not checked or
  // locked until somebody enables it.
  if (!given(kEnabled)) disableSchedule(0);
  own(kOnDemand, 2);
  own(kLockTargets, 2);
  own(kSaveResults, 2);
  own(kSaveLevel, 1);
  own(kSaveOnce, 2);
  own(kSaveType, 1);
  own(kSaveDelete, 2);
  direct(kSaveFile, "");
  direct(kBackupFileName, "");
  if (!given(kType)) putDirect(kType, static_cast<long>(kActualFromDefined));
  if (!given(kContinueAfterFailure)) putDirect(kContinueAfterFailure, 1L);
  // The values the text gave reach the members too.
  loadMembers();
}

// Stores a value through the base class alone. This skips the checks, synchValues and setComplete,
// so the caller must keep the matching member in step itself, and the value cannot raise a changed
// flag.
void CMScheduledUpdate::putDirect(short number, const char* value) {
  CMAttribute attribute(number, kFramework);
  attribute.setValue(value);
  CMConfigItem::setAttribute(attribute, 0, 0, nullptr);
}

void CMScheduledUpdate::putDirect(short number, long value) {
  CMAttribute attribute(number, kFramework);
  attribute.setValue(value);
  CMConfigItem::setAttribute(attribute, 0, 0, nullptr);
}

// As putDirect, for a time. setComplete relies on the bypass: a converted time sent through
// setAttribute would be flagged as changed and converted a second time.
void CMScheduledUpdate::putTime(short number, const CMTime& time) {
  CMAttribute attribute(number, kFramework);
  time.getAttr(attribute);
  CMConfigItem::setAttribute(attribute, 0, 0, nullptr);
}

// ---- Setting ----

unsigned CMScheduledUpdate::setAttribute(const CMAttribute& attribute, int last, int logType,
                                         CMSubstitutionText* text) {
  // Values pass through in a fixed order: refusals first, while nothing has been touched, then the
  // members, then the stored attribute, then what is derived from it. A refused value therefore
  // leaves both copies as they were.
  const int number = numberOf(attribute.getFullAttrKey());
  if (number == kSchedulerId) {
    // The scheduler is whoever created the update: the run works with that user's
    // rights, so no client may put another name there. The same name changes nothing.
    std::string wanted;
    std::string held;
    attribute.getValue(wanted, 0);
    {
      CMAttributeSetHold hold(attributes_, kLockShared);
      if (const CMAttribute* stored = attributes_.findAttrKey(kSchedulerId, kFramework)) stored->getValue(held, 0);
    }
    // With no scheduler stored, held stays empty, so any name but an empty one is refused.
    if (wanted != held) return cmrc::wide(cmrc::kAccessRefused);
  }
  if (number == kSaveFile || number == kBackupFileName) {
    // Files are written inside the folder of their kind: a name must not lead out of it.
    std::string name;
    attribute.getValue(name, 0);
    // An empty name is let through, because it is the value a new schedule starts with and means
    // that no file is named.
    if (!name.empty() && !zebhost::isBareFileName(name)) {
      if (text != nullptr) *text = name.c_str();
      return cmrc::wide(cmrc::kValueNotValid);
    }
  }
  // Must come before the value is stored: synchValues finds out whether something changed by
  // comparing the new value with the one still in attributes_. After the store the two would be
  // equal and no flag would be set.
  synchValues(attribute);
  // Passes last as 0 even when the caller sent 1, since setComplete may still add values to the
  // same group. The closing call with 1 follows further down.
  unsigned code = CMReturnCode(CMConfigItem::setAttribute(attribute, 0, logType, text));
  if (code != 0) return code;
  // The client names targets by handle, but the rest of the class works with signatures, so the
  // list is turned into the target, system and ancestor attributes at once.
  if (number == kHandleList) {
    code = CMReturnCode(makeTargetAttrsFromList(attribute, logType != 0 ? 1 : 0, text));
    if (code != 0) return code;
  }
  if (!last) return 0;
  code = CMReturnCode(setComplete());
  // An empty attribute with last 1 ends the group after setComplete has put its derived values. It
  // is sent even when setComplete failed, because the schedule has then been disabled and that
  // change belongs to the group too; the caller still gets the failure code.
  CMConfigItem::setAttribute(CMAttribute(), 1, logType, text);
  return code;
}

int CMScheduledUpdate::shouldBeImported(const CMAttributeKey& key, CMReturnCode& rc, CMSubstitutionText& text) const {
  // An imported scheduler name is left out, as the name comes from the session that creates the
  // schedule.
  if (numberOf(key) == kSchedulerId) return 0;
  return CMConfigItem::shouldBeImported(key, rc, text);
}

void CMScheduledUpdate::disableSchedule(int last) {
  CMAttribute disabled(kEnabled, kFramework);
  // 2 is the stored value for no; isEnabled accepts only 1. The attribute is kept rather than
  // removed, so testTargetsToEnable can compare it with the original value.
  disabled.setValue(2L);
  CMScheduledUpdate::setAttribute(disabled, last, 0, nullptr);
}

// Brings the members in line with a value about to be stored and records what changed, for
// setComplete to act on at the end of the group. It relies on attributes_ still holding the old
// value.
void CMScheduledUpdate::synchValues(const CMAttribute& attribute) {
  const int number = numberOf(attribute.getFullAttrKey());
  CMItemHold item(*this, kLockExclusive);
  const int value = numericValue(&attribute, 0);
  switch (number) {
    case kStartTime:
    case kLatestTime: {
      const CMTime time(attribute, 0);
      // Stays 0 when no time was stored yet, so the first start or latest time given to a new
      // schedule does not count as an edit.
      int changed = 0;
      {
        CMAttributeSetHold hold(attributes_, kLockShared);
        if (const CMAttribute* stored = attributes_.findAttrKey(static_cast<short>(number), kFramework)) {
          changed = CMTime(*stored, 0) != time ? 1 : 0;
        }
      }
      if (number == kStartTime) {
        startTime_.store(time.seconds());
        startTimeChanged_.store(changed);
        break;
      }
      latestTime_.store(time.seconds());
      // A latest time already behind now closes the window and reports the miss. A time still
      // ahead opens it again and sets the mark to 2, so the next miss will be reported: moving a
      // missed window to tomorrow allows one more message.
      if (time < CMConfigItemAttributeSet::now()) {
        latestTimePassed_.store(1);
        notifyScheduleMissed();
      } else {
        latestTimePassed_.store(0);
        putDirect(kMissedNotified, 2L);
      }
      latestTimeChanged_.store(changed);
      break;
    }
    case kTimeZone: {
      timeZone_.store(value);
      // Only the most recent zone change counts. Going to workstation and back to system within
      // one group leaves just the second flag, if any.
      tzSetToWorkstation_.store(0);
      tzSetToSystem_.store(0);
      int stored = 0;
      bool storedNumeric = false;
      {
        CMAttributeSetHold hold(attributes_, kLockShared);
        const CMAttribute* old = attributes_.findAttrKey(kTimeZone, kFramework);
        int ok = 0;
        if (old != nullptr && old->getCount() > 0) stored = static_cast<int>(old->getValue(ok, 0));
        storedNumeric = ok != 0;
      }
      // Without a stored number there is nothing to change from, so no conversion is asked for
      // when the zone is set the first time.
      if (!storedNumeric) break;
      // The flag marks the switch, not the value: sending workstation again while workstation is
      // stored leaves both flags at 0, otherwise the window would be converted once more on every
      // save.
      if (value == kZoneWorkstation && stored != kZoneWorkstation) {
        tzSetToWorkstation_.store(1);
      } else if (value == kZoneSystem && stored != kZoneSystem) {
        tzSetToSystem_.store(1);
      }
      break;
    }
    case kOnDemand:
      onDemand_.store(value);
      break;
    case kExpirationDays: {
      expirationDays_.store(value);
      CMAttributeSetHold hold(attributes_, kLockShared);
      const CMAttribute* old = attributes_.findAttrKey(kExpirationDays, kFramework);
      int ok = 0;
      const long stored = old != nullptr && old->getCount() > 0 ? old->getValue(ok, 0) : 0;
      // With 5 days stored, a new value of 7 sets the flag and 5 clears it. A missing or
      // non-numeric old value also gives 0.
      expirationDaysChanged_.store(ok && stored != value ? 1 : 0);
      break;
    }
    case kLockTargets:
      lockTargets_.store(value == 1);
      break;
    case kAutoReschedule:
      autoReschedule_.store(value != 0);
      break;
    case kSaveResults:
      saveResults_.store(value == 1);
      break;
    case kSaveType:
      saveType_.store(value);
      break;
    case kSaveLevel:
      saveLevel_.store(value);
      break;
    case kSaveOnce:
      saveOnce_.store(value == 1);
      break;
    case kSaveDelete:
      saveDelete_.store(value == 1);
      break;
    default:
      break;
  }
}

// Reports a missed window once, using kMissedNotified as memory: 1 means already told, anything
// else means not yet. On-demand schedules and those kept only as history are not reported.
void CMScheduledUpdate::notifyScheduleMissed() {
  if (areYouOnDemand() || areYouHistoryOnly()) return;
  bool exists = false;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* notified = attributes_.findAttrKey(kMissedNotified, kFramework);
    if (numericValue(notified, 0) == 1) return;
    exists = notified != nullptr;
  }
  // Posted after the shared hold has ended, so the attributes are not locked while the error is
  // handled.
  postBackgroundError(CMBackgroundError(CMReturnCode(kScheduleMissed), this));
  if (exists) {
    // Said once per passed window: the mark is stored at once, whatever the client's
    // change group does afterwards.
    {
      CMAttributeSetHold hold(attributes_, kLockExclusive);
      if (CMAttribute* notified = attributes_.findAttrKey(kMissedNotified, kFramework)) {
        // The old value is cleared first, so that the attribute ends with the single value 1
        // whatever it held.
        notified->clearValues();
        notified->setValue(1L);
      }
    }
    updateDataBase(0);
  } else {
    // No mark exists yet, so it is added as a change group of its own, with last 1. This call does
    // not come back here, because synchValues does nothing for this number.
    CMAttribute notified(kMissedNotified, kFramework);
    notified.setValue(1L);
    CMScheduledUpdate::setAttribute(notified, 1, 0, nullptr);
  }
}

// Adds the items named by a comma-separated handle list to the stored targets and systems. It
// works on copies of both lists and stores them at the end, so the attribute lock is not held
// while items are looked up in the directory. Handles that are not found are skipped without an
// error.
unsigned CMScheduledUpdate::makeTargetAttrsFromList(const CMAttribute& handles, int logType,
                                                    CMSubstitutionText* text) {
  CMConfigurationPorts* configuration = getConfiguration();
  // The work unit is handed back by doneWithWorkUnit at the end. A return added in between would
  // have to do that as well.
  CMItemWorkUnit* unit = createWorkUnit();
  CMAttribute targets(kTargets, kFramework);
  CMAttribute systems(kSystems, kFramework);
  bool newList = false;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (const CMAttribute* held = attributes_.findAttrKey(kTargets, kFramework)) {
      targets = *held;
    } else {
      newList = true;
    }
    if (const CMAttribute* held = attributes_.findAttrKey(kSystems, kFramework)) systems = *held;
  }
  std::string list;
  handles.getValue(list, 0);
  std::size_t at = 0;
  // The limit keeps substr within the text. For "12,34" the first comma is at 2, giving "12" and
  // at 3; no comma follows, so "34" is taken and at becomes 6, past the size of 5, which ends the
  // loop. An empty list or a trailing comma yields an empty piece and stops there.
  while (at <= list.size() && configuration != nullptr) {
    const std::size_t comma = list.find(',', at);
    const std::string piece = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (piece.empty()) break;
    at = comma == std::string::npos ? list.size() + 1 : comma + 1;
    CMConfigHandle handle;
    handle.setFromExternChar(piece.c_str());
    CMConfigItem* item = handle.isNull() ? nullptr : configuration->directory().find(handle);
    if (item == nullptr) continue;
    const std::string signature = signatureText(*item);
    // A target is listed once, however often the list names it.
    if (targets.doesValueExist(signature.c_str())) continue;
    const CMConfigItem* system = item->findManagedSystemItem();
    // An item without a managed system above it stands for its own system.
    const std::string systemSignature = signatureText(system != nullptr ? *system : *item);
    if (!systems.doesValueExist(systemSignature.c_str())) systems.setValue(systemSignature.c_str());
    // Ancestors come from the first target of a new list only, from its parent up to the top.
    // Later targets, and additions to a list that was already stored, leave them alone.
    if (newList && targets.getCount() == 0 && item->getParent() != nullptr) {
      CMAttribute ancestors(kAncestors, kFramework);
      for (const CMConfigItem* up = item->getParent(); up != nullptr; up = up->getParent()) {
        ancestors.setValue(signatureText(*up).c_str());
      }
      CMConfigItem::setAttribute(ancestors, 0, logType, nullptr);
    }
    targets.setValue(signature.c_str());
  }
  CMConfigItem::setAttribute(systems, 0, logType, nullptr);
  const unsigned code = CMReturnCode(CMConfigItem::setAttribute(targets, 0, logType, text));
  // The audit record is written only for a logged change that was really stored, and needs both a
  // work unit and a store that keeps an audit log.
  if (code == 0 && logType != 0 && shouldBeAudited() && unit != nullptr && configuration != nullptr &&
      configuration->store().hasAuditLog()) {
    unit->saveAuditLogRecord(CMAuditLogRecord(CMAuditLogRecord::kScheduledTargetsSet, this));
  }
  doneWithWorkUnit(unit, code == 0 ? 1 : 0);
  return code;
}

// Finishes a change group: checks the targets, then settles the times and the expiration. A failed
// check does not stop it; the schedule is disabled, the times are still brought in order, and the
// code is returned at the end.
unsigned CMScheduledUpdate::setComplete() {
  const unsigned code = CMReturnCode(testTargetsToEnable());
  // Uses last 0, which keeps setAttribute from calling setComplete again from inside itself.
  if (code != 0) disableSchedule(0);
  const CMTime now = CMConfigItemAttributeSet::now();
  // An on-demand update has no window to wait for, so its expiration counts from now instead of
  // from the latest time, and no clock conversion is done.
  if (areYouOnDemand()) {
    resetExpirationDate(&now);
    putTime(kLatestTime, getLatestTime());
    return code;
  }
  bool hasExpiration = false;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    hasExpiration = attributes_.findAttrKey(kExpiration, kFramework) != nullptr;
  }
  if (!hasExpiration) resetExpirationDate(nullptr);
  CMConfigurationPorts* configuration = getConfiguration();
  const CMSessionItem* session = configuration != nullptr ? configuration->sessions().getActiveSession() : nullptr;
  // Conversion needs the client's session to know its clock. Without one the flags are left set,
  // so they are still there for a later group that has a session.
  if (session == nullptr) return code;
  auto clearFlags = [this] {
    tzSetToWorkstation_.store(0);
    tzSetToSystem_.store(0);
    startTimeChanged_.store(0);
    latestTimeChanged_.store(0);
    expirationDaysChanged_.store(0);
  };
  // A zone switch is handled before single changes because it converts both times together.
  // clearFlags then drops the changed flags, so a time edited in the same group is not converted
  // again.
  if (tzSetToWorkstation_.load()) {
    // The window was entered on the client's clock: it becomes the server's once.
    startTime_.store(session->convertToLocalTime(getStartTime()).seconds());
    latestTime_.store(session->convertToLocalTime(getLatestTime()).seconds());
    putTime(kStartTime, getStartTime());
    putTime(kLatestTime, getLatestTime());
    // Has to follow the store to latestTime_, since a null argument makes resetExpirationDate
    // count from that member.
    resetExpirationDate(nullptr);
    clearFlags();
  } else if (tzSetToSystem_.load()) {
    // Times in the system's zone are kept as entered, with no conversion; only the expiration is
    // worked out again.
    putTime(kStartTime, getStartTime());
    putTime(kLatestTime, getLatestTime());
    resetExpirationDate(nullptr);
    clearFlags();
  } else {
    const bool workstation = getTimeZone() == kZoneWorkstation;
    // exchange reads the flag and clears it in one step, so each edit is converted once. An
    // unchanged time is already on the server's clock and must not be shifted again.
    if (startTimeChanged_.exchange(0)) {
      if (workstation) {
        startTime_.store(session->convertToLocalTime(getStartTime()).seconds());
        putTime(kStartTime, getStartTime());
      }
    }
    if (latestTimeChanged_.exchange(0)) {
      if (workstation) {
        latestTime_.store(session->convertToLocalTime(getLatestTime()).seconds());
        putTime(kLatestTime, getLatestTime());
      }
      resetExpirationDate(nullptr);
      // The expiration just computed already used the current number of days, so a change of days
      // in the same group needs no second pass.
      expirationDaysChanged_.store(0);
    }
    if (expirationDaysChanged_.exchange(0)) resetExpirationDate(nullptr);
  }
  return code;
}

// Reads the value as it was before the present changes. 2 stands in for a missing original, so a
// schedule with nothing earlier to compare with counts as having been disabled and not locking.
int CMScheduledUpdate::originalValue(short number) const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  if (originalAttributes() == nullptr) return 2;
  return numericValue(originalAttributes()->findAttrKey(number, kFramework), 2);
}

int CMScheduledUpdate::currentValue(short number) const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  return numericValue(attributes_.findAttrKey(number, kFramework), 2);
}

// Decides whether the schedule may be enabled. It acts only when the enabled or the lock value
// differs from the original: going from 2 to 1 on enabled checks each target, while editing only
// the times returns 0 at once.
unsigned CMScheduledUpdate::testTargetsToEnable() {
  const int enabledBefore = originalValue(kEnabled);
  const int lockBefore = originalValue(kLockTargets);
  const int enabled = currentValue(kEnabled);
  const int lock = currentValue(kLockTargets);
  if (enabledBefore == enabled && lockBefore == lock) return 0;
  // The targets' lock state may change: let them be seen to change.
  if (enabledBefore == 1 || enabled == 1) incrementAllTargetVersionNumbers();
  if (enabled == 2) return 0;
  const int targets = getNumberofTargetItems();
  for (int i = 0; i < targets; ++i) {
    const CMConfigItem* target = getTargetItem(i);
    if (target == nullptr) return cmrc::wide(kTargetMissing);
    // Whether a target can be updated matters only when it is to be locked; without locking it is
    // enough that the target exists.
    if (lock == 1 && target->okToUpdate() == 0) return cmrc::wide(kTargetNotUpdatable);
  }
  // Reached only when all targets passed. Member and attribute are set together, and the schedule
  // waits for a fresh run, which is why the results of the previous one go next.
  statusToRestore_.store(kWaitingToRun);
  putDirect(kStatus, static_cast<long>(kWaitingToRun));
  resetOldHistory();
  return 0;
}

void CMScheduledUpdate::resetOldHistory() {
  CMAttributeSetHold hold(attributes_, kLockExclusive);
  if (attributes_.findAttrKey(kCompletedSignatures, kFramework) == nullptr) return;
  // Walks every number from kCompletedSignatures to kCompletedErrors, so these attributes must
  // keep consecutive numbers. They go together because recordedValue matches them by position.
  for (short number = kCompletedSignatures; number <= kCompletedErrors; ++number) {
    attributes_.removeAndDestroy(CMAttributeKey(number, kFramework));
  }
  // Removal goes around setAttribute, so the change has to be marked by hand.
  attributesChanged_ = 1;
}

void CMScheduledUpdate::resetExpirationDate(const CMTime* time) {
  const CMTime from = time != nullptr ? *time : getLatestTime();
  // With 5 days and a latest time L the result is L + 5 * kDaySeconds. The members must be current
  // before the call, as both the days and the default base are read from them.
  putTime(kExpiration, from + static_cast<CMTime::Seconds>(expirationDays_.load()) * kDaySeconds);
}

void CMScheduledUpdate::incrementAllTargetVersionNumbers() {
  const int targets = getNumberofTargetItems();
  for (int i = 0; i < targets; ++i) {
    // Targets that no longer exist are passed over; there is no version to raise.
    if (CMConfigItem* target = getTargetItem(i)) target->incrementAllVersionNumbers(VersionNumber::kStructure);
  }
}

// ---- Other slots ----

void CMScheduledUpdate::getPossibleAttibutes(int* keys) const {
  if (keys == nullptr) return;
  // Copies the full table, so the caller's array needs room for kNumPossibleAttributes ints. The
  // order is the display order and not sorted, for example 18 follows 70.
  std::memcpy(keys, kPossible, sizeof kPossible);
}

void CMScheduledUpdate::getDefaultAttribute(CMAttribute& attribute) const {
  // Fills only an empty attribute of the framework type; a value already there is not overwritten.
  if (!attribute.isNull() || attribute.getAttrApplType() != kFramework) return;
  const CMTime now = CMConfigItemAttributeSet::now();
  switch (attribute.getApplAttrKey()) {
    case kStartTime:
      now.getAttr(attribute);
      break;
    case kLatestTime:
      (now + kDaySeconds).getAttr(attribute);
      break;
    case kTimeZone:
    case kEnabled:
    case kContinueAfterFailure:
    case kOnDemand:
    case kType:
    case kLockTargets:
    case kSaveResults:
    case kSaveOnce:
    case kSaveDelete:
      attribute.setValue(2L);
      break;
    case kExpirationDays:
      attribute.setValue(5L);
      break;
    case kAutoReschedule:
      // Off is 0 here and not 2, because loadMembers and synchValues treat every value other than
      // 0 as on.
      attribute.setValue(0L);
      break;
    case kSaveType:
    case kSaveLevel:
      attribute.setValue(1L);
      break;
    default:
      break;
  }
}

unsigned CMScheduledUpdate::deleteFromConfig(int mode, const unsigned* flags, int flag, CMSubstitutionText* text) {
  char name[kItemNameSize] = "";
  getScheduleName(name, sizeof name);
  // A running update is refused before anything is changed, and the caller gets its name for the
  // message.
  if (getScheduleStatus() == kRunning) {
    if (text != nullptr) *text = name;
    if (kTrace.on(zebhost::kTraceDetail)) {
      zebhost::tracePrintf(kTrace.name(), "Unable to delete scheduled update %s", name);
    }
    return cmrc::wide(kDeleteWhileRunning);
  }
  // Targets it locked are free once it goes: their versions say their lock state changed.
  const bool unlocks = shouldTargetsBeLocked() != 0;
  const unsigned code = CMReturnCode(CMConfigItem::deleteFromConfig(mode, flags, flag, text));
  // Only a successful deletion frees the targets; after a failed one the lock state is unchanged.
  if (code == 0 && unlocks) incrementAllTargetVersionNumbers();
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), code == 0 ? "Scheduled update %s successfully deleted"
                                                  : "Unable to delete scheduled update %s",
                         name);
  }
  return code;
}

// Grants the user named as scheduler any kind of access to the update and leaves all others to the
// check of the base class.
unsigned CMScheduledUpdate::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                                 CMCollection* refused,
                                                 CMAuthorizationRequest::_Granularity granularity, int auditDenial,
                                                 CMSubstitutionText* text) {
  {
    CMItemHold hold(*this, kLockShared);
    CMConfigurationPorts* configuration = getConfiguration();
    const CMSessionItem* session = configuration != nullptr ? configuration->sessions().getActiveSession() : nullptr;
    if (session != nullptr) {
      char scheduler[kUserNameSize] = "";
      getSchedulerID(scheduler, sizeof scheduler);
      char user[kUserNameSize] = "";
      session->getName(user, sizeof user);
      // The test for an empty name matters: a schedule made by background work may have no
      // scheduler, and must not match a session whose name is empty as well.
      if (scheduler[0] != '\0' && std::strcmp(scheduler, user) == 0) return 0;
    }
  }
  return CMReturnCode(
      CMConfigItem::isAuthorizedToAccess(access, recurse, refused, granularity, auditDenial, text));
}

// Supplies values that are computed rather than read as stored: times on the client's clock, and
// names looked up from signatures. All other keys go to the base class.
int CMScheduledUpdate::getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const {
  const int number = numberOf(key);
  if (number != kStartTime && number != kLatestTime && number != kTargetNames && number != kSystemNames &&
      number != kSystemName) {
    return CMConfigItem::getUnresolvedAttribute(attribute, key);
  }
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 1;
  CMItemHold hold(*this, kLockShared);
  attribute.reset();
  attribute.setKey(key);
  switch (number) {
    case kStartTime:
    case kLatestTime: {
      CMTime time = number == kStartTime ? getStartTime() : getLatestTime();
      const CMSessionItem* session = configuration->sessions().getActiveSession();
      // The opposite of the conversion in setComplete: stored times are on the server's clock, so
      // a schedule in workstation time is shown as the client entered it. Other zones are shown as
      // stored.
      if (getTimeZone() == kZoneWorkstation && session != nullptr) time = session->convertToSessionTime(time);
      time.getAttr(attribute);
      break;
    }
    case kTargetNames:
      attribute.setValue(namesOf(kTargets).c_str());
      break;
    case kSystemNames:
      attribute.setValue(namesOf(kSystems).c_str());
      break;
    case kSystemName: {
      std::string name;
      if (const CMConfigItem* system = itemOfValue(kSystems, 0)) {
        const CMConfigItem* named = system;
        // For a managed system the name shown is that of its parent, if it has one; any other item
        // is shown under its own name. With no system found the value is an empty text.
        if (system->getType().getType() == CMObjectType::kManagedSystem && system->getParent() != nullptr) {
          named = system->getParent();
        }
        name = nameOf(*named);
      }
      attribute.setValue(name.c_str());
      break;
    }
    default:
      break;
  }
  return 1;
}

// ---- Readers ----

void CMScheduledUpdate::readText(short number, char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  // Emptied first, so a missing attribute or one without values gives an empty string and not old
  // buffer contents.
  buffer[0] = '\0';
  CMAttributeSetHold hold(attributes_, kLockShared);
  if (const CMAttribute* attribute = attributes_.findAttrKey(number, kFramework)) {
    if (attribute->getCount() > 0) attribute->getValue(buffer, size, 0);
  }
}

int CMScheduledUpdate::isEnabled() const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  return numericValue(attributes_.findAttrKey(kEnabled, kFramework), 0) == 1 ? 1 : 0;
}

int CMScheduledUpdate::getScheduleStatus() const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  return numericValue(attributes_.findAttrKey(kStatus, kFramework), 0);
}

int CMScheduledUpdate::getScheduleType() const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  return numericValue(attributes_.findAttrKey(kType, kFramework), 0);
}

int CMScheduledUpdate::getNumberofTargetItems() const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* targets = attributes_.findAttrKey(kTargets, kFramework);
  return targets != nullptr ? targets->getCount() : 0;
}

// Turns value number index of an attribute into the item it names. Gives null for a bad index, a
// missing attribute or an item that cannot be found, so callers have to test the result.
CMConfigItem* CMScheduledUpdate::itemOfValue(short number, int index) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  CMConfigItemSignature signature;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* attribute = attributes_.findAttrKey(number, kFramework);
    if (attribute == nullptr || index < 0 || index >= attribute->getCount()) return nullptr;
    // The signature is copied out so that the search in getItem runs after the attribute hold has
    // ended.
    signature = CMConfigItemSignature(*attribute, index);
  }
  return signature.getItem(1);
}

CMConfigItem* CMScheduledUpdate::getTargetItem(int index) const { return itemOfValue(kTargets, index); }

CMConfigItem* CMScheduledUpdate::getManagedSystem(int index) const {
  CMItemHold hold(*this, kLockShared);
  int count = 0;
  {
    CMAttributeSetHold set(attributes_, kLockShared);
    const CMAttribute* systems = attributes_.findAttrKey(kSystems, kFramework);
    count = systems != nullptr ? systems->getCount() : 0;
  }
  // One system serves every target.
  if (count <= 1) return itemOfValue(kSystems, 0);
  return index < count ? itemOfValue(kSystems, index) : nullptr;
}

std::string CMScheduledUpdate::namesOf(short number) const {
  int count = 0;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* attribute = attributes_.findAttrKey(number, kFramework);
    count = attribute != nullptr ? attribute->getCount() : 0;
  }
  std::string names;
  // Stops after kMaxListedNames entries, and the dots added below tell the reader that the list
  // goes on.
  for (int i = 0; i < count && i < kMaxListedNames; ++i) {
    const CMConfigItem* item = itemOfValue(number, i);
    if (item == nullptr) continue;
    if (i > 0) names.push_back(',');
    names += nameOf(*item);
  }
  if (count > kMaxListedNames) names += "...";
  return names;
}

void CMScheduledUpdate::getAncestorNames(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  CMItemHold hold(*this, kLockShared);
  int count = 0;
  {
    CMAttributeSetHold set(attributes_, kLockShared);
    const CMAttribute* ancestors = attributes_.findAttrKey(kAncestors, kFramework);
    count = ancestors != nullptr ? ancestors->getCount() : 0;
  }
  std::string text;
  // Counts the bytes left, including the closing null. With size 10 and the names AB, CDE and
  // FGHI, room falls to 8 after AB and to 4 after the comma and CDE. FGHI needs 4 and more than
  // that is required, so dots are added: "AB,CDE..." is nine characters plus the null.
  int room = size;
  for (int i = 0; i < count; ++i) {
    const CMConfigItem* item = itemOfValue(kAncestors, i);
    if (item == nullptr) continue;
    const std::string name = nameOf(*item);
    if (static_cast<int>(name.size()) >= room) {
      if (room > 3) text += "...";
      break;
    }
    if (!text.empty()) {
      text.push_back(',');
      --room;
    }
    text += name;
    room -= static_cast<int>(name.size());
  }
  CMCopyText(buffer, size, text);
}

CMConfigHandle CMScheduledUpdate::getHandleValueOfSignature(const CMAttribute* attribute, int index) const {
  // An index outside the values gives the null handle, the same answer as for a signature whose
  // item is gone.
  if (attribute == nullptr || index < 0 || index >= attribute->getCount()) return CMConfigHandle();
  const CMConfigItem* item = CMConfigItemSignature(*attribute, index).getItem(1);
  return item != nullptr ? item->getHandle() : CMConfigHandle();
}

unsigned CMScheduledUpdate::buildSelectionGroupMemberAttribute(CMAttribute& members) const {
  members = CMAttribute(cmattr::kSelectionMembers, kFramework);
  const int count = getNumberofTargetItems();
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    // A schedule without a target attribute is an error, with members already emptied; one whose
    // list has no values succeeds with an empty text.
    if (attributes_.findAttrKey(kTargets, kFramework) == nullptr) return cmrc::wide(kNoTargetList);
  }
  std::string list;
  for (int i = 0; i < count; ++i) {
    const CMConfigItem* target = getTargetItem(i);
    if (target == nullptr) continue;
    // Handles are written in their external text form, since the result is meant for handle lists
    // and not for comparing signatures.
    list += target->getHandle().externText().c_str();
    if (i + 1 < count) list.push_back(',');
  }
  members.setValue(list.c_str());
  return 0;
}

int CMScheduledUpdate::isSignatureListed(const CMConfigHandle& handle, short attribute) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  const CMConfigItem* item = configuration->directory().find(handle);
  if (item == nullptr) return 0;
  // The item is looked up and its signature built before the hold is taken, so only the comparison
  // runs under the lock. A handle the directory does not know counts as not listed.
  const std::string signature = signatureText(*item);
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* list = attributes_.findAttrKey(attribute, kFramework);
  return list != nullptr && list->doesValueExist(signature.c_str()) ? 1 : 0;
}

int CMScheduledUpdate::isHandleATarget(const CMConfigHandle& handle) const {
  return isSignatureListed(handle, kTargets);
}

int CMScheduledUpdate::isHandleAnAncestor(const CMConfigHandle& handle) const {
  return isSignatureListed(handle, kAncestors);
}

// Answers 1 only if the schedule is enabled, its window has not passed and locking is set to 1. It
// is not a pure query: it also records in latestTimePassed_ that the window has ended.
int CMScheduledUpdate::shouldTargetsBeLocked() {
  int lockTargets = 0;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    lockTargets = numericValue(attributes_.findAttrKey(kLockTargets, kFramework), 0) == 1;
    const CMAttribute* latest = attributes_.findAttrKey(kLatestTime, kFramework);
    if (latest != nullptr) {
      const CMTime latestTime(*latest, 0);
      // A latest time that is not set puts no end to the lock.
      if (latestTime.isValid() && latestTime - CMConfigItemAttributeSet::now() < 0) latestTimePassed_.store(1);
    }
  }
  return isEnabled() && !latestTimePassed_.load() && lockTargets ? 1 : 0;
}

void CMScheduledUpdate::getDBBackup(char* buffer, int size) const { readText(kBackupFileName, buffer, size); }

// ---- A target's part of the last run ----

bool CMScheduledUpdate::recordedValue(const CMConfigHandle& target, short number, std::string& value) const {
  std::vector<CMConfigItemSignature> signatures;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* recorded = attributes_.findAttrKey(kCompletedSignatures, kFramework);
    const CMAttribute* values = attributes_.findAttrKey(number, kFramework);
    if (recorded == nullptr || values == nullptr || recorded->getCount() <= 0 ||
        recorded->getCount() != values->getCount()) {
      return false;
    }
    // Copied so that the items can be looked up without holding the attribute lock.
    for (int i = 0; i < recorded->getCount(); ++i) signatures.emplace_back(*recorded, i);
  }
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    const CMConfigItem* item = signatures[i].getItem(1);
    if (item == nullptr || item->getHandle() != target) continue;
    CMAttributeSetHold hold(attributes_, kLockShared);
    // The hold was given up during the lookup, so the attribute is fetched and its size tested
    // again; resetOldHistory may have removed it meanwhile.
    const CMAttribute* values = attributes_.findAttrKey(number, kFramework);
    if (values == nullptr || static_cast<int>(i) >= values->getCount()) return false;
    values->getValue(value, static_cast<int>(i));
    return true;
  }
  return false;
}

int CMScheduledUpdate::getUpdateResult(const CMConfigHandle& target) const {
  std::string value;
  if (!recordedValue(target, kCompletedResults, value)) return 0;
  CMAttribute number(kCompletedResults, kFramework);
  // The recorded text goes through a temporary attribute to reuse numericValue. The result is 0
  // both when nothing was recorded for the target and when the text is not a number.
  number.setValue(value.c_str());
  return numericValue(&number, 0);
}

void CMScheduledUpdate::getErrorSet(const CMConfigHandle& target, CMSchedUpdateErrorSet& errors) const {
  // Reset first, so the caller does not keep errors from an earlier call when this target has none
  // recorded.
  errors = CMSchedUpdateErrorSet();
  std::string text;
  if (recordedValue(target, kCompletedErrors, text)) errors = CMSchedUpdateErrorSet(text.c_str());
}

CMTime CMScheduledUpdate::sessionTime(const CMTime& time) const {
  CMConfigurationPorts* configuration = getConfiguration();
  const CMSessionItem* session = configuration != nullptr ? configuration->sessions().getActiveSession() : nullptr;
  // Without an active session there is no client clock to convert to, and the time is returned
  // unchanged.
  return session != nullptr ? session->convertToSessionTime(time) : time;
}

void CMScheduledUpdate::getUpdateStartTime(const CMConfigHandle& target, CMTime& time) const {
  time = CMTime(0);
  std::string text;
  if (recordedValue(target, kCompletedStartTimes, text)) time = sessionTime(CMTime::fromAttrValue(text.c_str()));
  // If no usable start was recorded for this target, the planned start of the schedule is given
  // instead.
  if (!time.isValid()) getSchedStartTime(time);
}

void CMScheduledUpdate::getUpdateEndTime(const CMConfigHandle& target, CMTime& time) const {
  time = CMTime(0);
  std::string text;
  if (recordedValue(target, kCompletedEndTimes, text)) time = sessionTime(CMTime::fromAttrValue(text.c_str()));
  if (!time.isValid()) getSchedStartTime(time);
}

void CMScheduledUpdate::getSchedStartTime(CMTime& time) const {
  CMTime start = CMConfigItemAttributeSet::now();
  // The order of the test matters: for workstation time the stored start is used as it is and the
  // systems are not asked. Otherwise the start is translated from the systems' clock, and the
  // stored start serves only if no system could tell its time.
  if (getTimeZone() == kZoneWorkstation || !getHVAStartTime(start)) start = getStartTime();
  time = sessionTime(start);
}

// Translates a start given on the systems' clock to the server's. Gives 0 and leaves time
// untouched if no system reports a local time.
int CMScheduledUpdate::getHVAStartTime(CMTime& time) const {
  int count = 0;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* systems = attributes_.findAttrKey(kSystems, kFramework);
    count = systems != nullptr ? systems->getCount() : 0;
  }
  bool found = false;
  CMTime furthest(0);
  for (int i = 0; i < count; ++i) {
    CMConfigItem* system = itemOfValue(kSystems, i);
    CMTime local(0);
    if (system == nullptr || !system->getLocalTime(local)) continue;
    // Keeps the clock that is furthest ahead, since that system reaches the start time first.
    if (!found || local > furthest) furthest = local;
    found = true;
  }
  if (!found) return 0;
  // With a start of 10:00, a server clock of 9:00 and systems at 11:00 and 12:00, furthest is
  // 12:00 and the difference is minus three hours. The result is 7:00, the server time at which
  // the leading system's clock shows 10:00.
  time = getStartTime() + (CMConfigItemAttributeSet::now() - furthest);
  return 1;
}
