/*
 * Starts scheduled updates by two routes that meet in runUpdate. The scan hands due timed updates
 * to background threads and does not wait, while runOnDemandUpdates starts its threads through a
 * manager, waits for them and then writes history copies. Both pass the update as handle text, and
 * the thread turns that back into an item only once its request is open. Failure codes of
 * on-demand runs come together in one atomic on the waiting caller's stack; timed runs have no
 * such place. The root set's lock covers selecting and numbering, not the wait for the runs.
 */
#include "agents/update_launcher.h"

#include <cstring>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/thread_manager.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_key.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/scheduled_update_item.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");
const CMObjectType kUpdateType(CMObjectType::kScheduledUpdate);
constexpr int kUserIdSize = 65;

// The launching role of a root item of the update set; null for anything else.
CMScheduledRun* runOf(CMConfigItem* item) {
  CMScheduledUpdateItem* update = item != nullptr ? item->asScheduledUpdate() : nullptr;
  return update != nullptr ? update->asScheduledRun() : nullptr;
}

// Keeps the first failure: a code lands only while the result still holds 0.
void keepFirstFailure(std::atomic<unsigned>* result, unsigned code) {
  // Several update threads may report at once, so test and store have to be one atomic step. If
  // one run reports 12 and a later one 8, the exchange finds 12 instead of 0 and leaves it.
  if (result == nullptr || code == 0) return;
  unsigned none = 0;
  result->compare_exchange_strong(none, code);
}

}  // namespace

void CMUpdateLauncher::scanScheduledUpdates() {
  CMDirectoryPort& directory = parts_.configuration.directory();
  CMRootSetHold set(parts_.configuration.itemLocks(), kUpdateType, kLockShared, kLockNoWait);
  // A busy set skips this pass; a due update is started by a later one.
  if (!set.granted()) return;
  // Expired updates are only noted during the walk, because getObject goes by position and a
  // deletion could shift the positions still to come.
  std::vector<CMConfigHandle> expired;
  for (int i = 0;; ++i) {
    CMConfigItem* item = directory.getObject(kUpdateType, i);
    if (item == nullptr) break;
    CMScheduledRun* run = runOf(item);
    if (run == nullptr || run->areYouOnDemand()) continue;
    // Readiness is asked first, so an update that is both due and expired is started in this pass
    // rather than deleted.
    if (run->areYouReadyToRun()) {
      RunArguments arguments = argumentsFor(this, *item, nullptr);
      parts_.configuration.background().startBackgroundThread(&RunUpdateUnderThread, &arguments, sizeof arguments);
    } else if (run->areYouExpired()) {
      expired.push_back(item->getHandle());
    }
  }
  if (expired.empty()) return;
  // A deleted item is freed when the last request ends. The scan deletes inside a
  // request of its own (its own token: the loop's bracket may be open around it), so
  // another thread's request end cannot free an update while this thread still holds it.
  CMRequestHold request(parts_.configuration.background(), &expired);
  // Opened inside the request, so the unit ends while the deleted items are still kept in memory.
  CMWorkUnitScope work(&parts_.configuration);
  // Stays 1 when a handle is no longer found, since that update is already gone. The first refused
  // deletion sets it to 0 and leaves the remaining ones for a later scan.
  int deleted = 1;
  for (const CMConfigHandle& handle : expired) {
    CMConfigItem* item = directory.find(handle);
    if (item == nullptr) continue;
    if (!item->deleteItem().ok()) {
      deleted = 0;
      break;
    }
  }
  set.release();
  work.end(deleted);
}

// The result is handed to threads as raw bytes, so its fields must stay plain: the handle travels
// as characters in a fixed array, and a string member would not survive such a copy.
CMUpdateLauncher::RunArguments CMUpdateLauncher::argumentsFor(CMUpdateLauncher* launcher, const CMConfigItem& update,
                                                             std::atomic<unsigned>* result) {
  RunArguments arguments{launcher, {}, result};
  update.getHandle().getExternChar(arguments.update, sizeof arguments.update);
  return arguments;
}

// The return value carries no outcome; a failure travels through the result pointer or a
// background error instead.
int CMUpdateLauncher::RunUpdateUnderThread(void* argument, CMThread*) {
  const auto* arguments = static_cast<const RunArguments*>(argument);
  CMConfigHandle handle;
  handle.setFromExternChar(arguments->update);
  // The thread's own copy of its arguments is a token no other request uses.
  arguments->launcher->runUpdate(handle, arguments->result, arguments);
  return 0;
}

void CMUpdateLauncher::runUpdate(const CMConfigHandle& handle, std::atomic<unsigned>* result, const void* token) {
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Attempting to run scheduled update with handle %s",
                         handle.externText().c_str());
  }
  // Read before startUpdateSession binds another session to this thread; afterwards the old one
  // could no longer be learned here.
  const CMConfigHandle previous = parts_.sessions.getActiveSessionHandle();
  // Declared outside the block so that the request closes first and the run's session is given up
  // after it.
  CMConfigHandle session;
  {
    // Found only inside the request: an update deleted before it opened is gone, and one
    // deleted after stays in memory until the request ends.
    CMRequestHold request(parts_.configuration.background(), token);
    CMConfigItem* item = parts_.configuration.directory().find(handle);
    CMScheduledUpdateItem* update = item != nullptr ? item->asScheduledUpdate() : nullptr;
    CMScheduledRun* run = update != nullptr ? update->asScheduledRun() : nullptr;
    // Leaves before a session is started, so there is nothing to restore.
    if (run == nullptr) return;
    char userId[kUserIdSize] = "";
    run->getSchedulerID(userId, sizeof userId);
    // Without a session of its own the run works under the thread's inherited one.
    session = parts_.sessions.startUpdateSession(userId);
    // An exception from execute ends in the handler, so control still reaches the session cleanup
    // below. The handler may use the update because the request is still open.
    runRecoveryScope(
        kTrace.name(), "RunUpdateUnderThread",
        [&] { keepFirstFailure(result, CMReturnCode(run->execute())); },
        [&](const CMException& caught) {
          const CMReturnCode code(caught);
          parts_.configuration.background().postBackgroundError(CMBackgroundError(code, update), 0);
          // A run that ended in an exception failed as much as one that answered a code.
          keepFirstFailure(result, code);
        });
  }
  // A null handle means nothing was bound, so the thread's session is left alone. Otherwise the
  // thread gets its earlier session back before the run's session is ended, and is never left
  // bound to an ended one.
  if (!session.isNull()) {
    parts_.sessions.restoreSession(previous);
    parts_.sessions.endSession(session);
  }
}

unsigned CMUpdateLauncher::runOnDemandUpdates(std::vector<CMConfigHandle>* handles, const char* name,
                                               const RunCheck& mayRun) {
  std::vector<CMConfigHandle> own;
  std::vector<CMConfigHandle>& launched = handles != nullptr ? *handles : own;
  // The caller's list may already hold handles. With 2 in it and 3 updates launched, first is 2
  // and the history loop handles positions 2 to 4 only.
  const std::size_t first = launched.size();
  CMDirectoryPort& directory = parts_.configuration.directory();
  // The threads write here through a pointer, so this variable must outlive them;
  // waitForAllThreads has to stay ahead of every way out of the block.
  std::atomic<unsigned> result{0};
  {
    CMThreadManager threads(parts_.log);
    {
      // Released before the wait below. A rescheduling update makes its own history copy during
      // its run and needs this set exclusively, so waiting with the lock held could block both
      // sides.
      CMRootSetHold set(parts_.configuration.itemLocks(), kUpdateType, kLockShared);
      char itemName[kNameSize];
      for (int i = 0; set.granted() && threads.OK(); ++i) {
        CMConfigItem* item = directory.getObject(kUpdateType, i);
        if (item == nullptr) break;
        CMScheduledRun* run = runOf(item);
        if (run == nullptr || !run->areYouOnDemand() || !run->isEnabled()) continue;
        if (name != nullptr) {
          item->getName(itemName, sizeof itemName);
          if (std::strcmp(itemName, name) != 0) continue;
        }
        if (mayRun) {
          if (const unsigned refused = mayRun(*item)) {
            // A refusal does not stop the loop, and it competes with the runs already started for
            // the first failure.
            keepFirstFailure(&result, refused);
            continue;
          }
        }
        launched.push_back(item->getHandle());
        RunArguments arguments = argumentsFor(this, *item, &result);
        threads.executeNewThread(*parts_.threads.makeUpdateThread(&RunUpdateUnderThread, &arguments, sizeof arguments));
      }
    }
    threads.waitForAllThreads();
  }
  unsigned code = result.load();
  // With nothing launched there is no history to write, but the code may still be a refusal.
  if (launched.size() == first) return code;
  CMWorkUnitScope work(&parts_.configuration);
  {
    CMRootSetHold set(parts_.configuration.itemLocks(), kUpdateType, kLockShared);
    for (std::size_t i = first; i < launched.size(); ++i) {
      // Looked up again by handle, as an update may have been deleted during or after its run;
      // such a one is passed over without an error.
      CMConfigItem* item = directory.find(launched[i]);
      CMScheduledUpdateItem* update = item != nullptr ? item->asScheduledUpdate() : nullptr;
      if (update == nullptr) continue;
      const unsigned history = createSchedUpdateHistory(*update);
      // The last failed copy wins: a run's 12 followed by copies answering 0 and 8 returns 8.
      if (history != 0) code = history;
      if (CMScheduledRun* run = update->asScheduledRun()) run->resetStatus(kResetStatus);
    }
  }
  // One unit spans the copies and status resets, and a failed run or a refusal makes it end with 0
  // just as a failed copy does.
  work.end(code == 0 ? 1 : 0);
  return code;
}

// Takes no lock on the set itself, so the caller must hold it. Earlier history copies of the name
// count too, and 0 comes back when no number above 0 is found.
long CMUpdateLauncher::biggestOccurrence(CMConfigurationPorts& configuration, const std::string& name) {
  CMDirectoryPort& directory = configuration.directory();
  long biggest = 0;
  char itemName[kNameSize];
  for (int i = 0;; ++i) {
    CMConfigItem* item = directory.getObject(kUpdateType, i);
    if (item == nullptr) break;
    item->getName(itemName, sizeof itemName);
    if (name != itemName) continue;
    CMAttributeSetHold hold(item->getAttributeSet(), kLockShared);
    const long occurrence =
        item->getAttributeSet().getNumericAttributeValue(CMAttributeKey(cmattr::kScheduleOccurrence, 0));
    if (occurrence > biggest) biggest = occurrence;
  }
  return biggest;
}

unsigned CMUpdateLauncher::createSchedUpdateHistory(CMScheduledUpdateItem& update) {
  return createSchedUpdateHistory(parts_.configuration, update);
}

unsigned CMUpdateLauncher::createSchedUpdateHistory(CMConfigurationPorts& configuration,
                                                    CMScheduledUpdateItem& update) {
  char name[kNameSize] = "";
  update.getName(name, sizeof name);
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Create History object for update named %s with handle %s", name,
                         update.getHandle().externText().c_str());
  }
  return runRecoveryScope(
      kTrace.name(), "CMConfiguration::createSchedUpdateHistory",
      [&]() -> unsigned {
        // Held exclusively from reading the highest number until the copy carries its own, so two
        // copies of one name made at the same time cannot get the same number.
        CMRootSetHold set(configuration.itemLocks(), kUpdateType, kLockExclusive);
        const long biggest = biggestOccurrence(configuration, name);
        CMItemHold hold(update, kLockShared);
        std::string text;
        {
          CMAttributeSetHold attributes(update.getAttributeSet(), kLockShared);
          // The reported size is the room needed, not the length. If it is 200 and the text ends
          // after 150 characters, the string is cut to 150.
          text.resize(static_cast<std::size_t>(update.getAttributeSet().getCharAttributeSize()));
          update.getAttributeSet().getCharAttribute(text.data(), static_cast<int>(text.size()));
          text.resize(std::char_traits<char>::length(text.c_str()));
        }
        const CMItemMade made = configuration.items().createNewItem({.type = kUpdateType,
                                                                     .resourceType = update.getResourceType(),
                                                                     .attributeText = text.c_str(),
                                                                     .checkAffinity = true});
        CMConfigItem* copy = made.item;
        // A copy that could not be made is a failed history, not a recorded one.
        if (copy == nullptr) return made.codeOr(cmrc::kNotStored);
        // The copy starts from the original's attributes, so an expiration date would otherwise
        // come along with them.
        if (CMScheduledRun* run = runOf(copy)) run->resetExpirationDate(nullptr);
        CMAttribute occurrence(cmattr::kScheduleOccurrence, 0);
        // The highest number was read before the copy existed; if it was 4, the copy becomes 5.
        occurrence.setValue(biggest + 1);
        (void)copy->changeAttribute(occurrence);
        CMAttribute history(cmattr::kScheduleOnDemand, 0);
        history.setValue(static_cast<long>(kHistoryCopy));
        // The last change ends the copy's update, which writes it.
        return copy->changeAttribute(history, {.last = true}).code();
      },
      [](const CMException& caught) -> unsigned { return CMReturnCode(caught); });
}
