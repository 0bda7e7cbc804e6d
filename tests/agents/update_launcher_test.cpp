// Launching scheduled updates on the real configuration, with scripted updates (made by
// the configuration's item maker) that record their runs: the scan starts the due timed
// updates on threads of their own and deletes the expired ones, a busy update set skips
// the pass, on-demand runs are waited for and recorded as history copies with the next
// occurrence number, and failures reach the background errors and the caller.
// Threads are followed through events: the run host signals the end of each run.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/update_launcher.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/exception.h"
#include "foundation/text_utils.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/profile_affinity.h"
#include "objectmodel/affinity.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/scheduled_update_item.h"
#include "objectmodel/session_item.h"
#include "tests/support/external_security.h"
#include "tests/support/real_configuration.h"

namespace update_launcher_test {

using zebtest::RealConfiguration;

constexpr const char* kScheduler = "OPERATOR1";
constexpr unsigned kThrownCode = 6555;
constexpr unsigned kAnsweredCode = 6556;
constexpr const char* kEveryApplication = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

// What a scripted update saw while it ran.
struct RunSeen {
  std::string userId;
  int exempt = 0;
  int activeRequests = 0;
  std::string affinity;  // the session's affinity bytes
};

// A scheduled update whose questions the test scripts and whose runs it records. On
// demand and enabled come from attributes 67 and 60 as the real update reads them;
// history copies keep the update's name.
class ScriptedUpdate : public CMScheduledUpdateItem, public CMScheduledRun {
 public:
  ScriptedUpdate(const CMItemSpec& spec, CMConfiguration* configuration)
      : CMScheduledUpdateItem(spec.type, spec.handle, spec.parent, nullptr, spec.attributeText, configuration, 0),
        configuration_(configuration) {}

  CMScheduledRun* asScheduledRun() override { return this; }
  // The double keeps its name in attribute 8.
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  int uniqueNameNotRequired() const override { return 1; }
  int isHandleATarget(const CMConfigHandle&) const override { return 0; }
  int isHandleAnAncestor(const CMConfigHandle&) const override { return 0; }
  int shouldTargetsBeLocked() override { return 0; }
  void getDBBackup(char* buffer, int size) const override { CMCopyText(buffer, size, ""); }

  int areYouOnDemand() const override { return number(cmattr::kScheduleOnDemand) == 1; }
  int isEnabled() const override { return number(cmattr::kScheduleEnabled) == 1; }
  int areYouReadyToRun() override {
    ++readyAsked;
    return ready.load();
  }
  int areYouExpired() const override { return expired.load(); }
  unsigned execute() override {
    RunSeen seen;
    seen.userId = configuration_->sessions().getActiveSessionUserId();
    const CMSessionItem* session = configuration_->sessions().getActiveSession();
    seen.exempt = session != nullptr ? session->isAuthorizationExempt() : 0;
    if (session != nullptr && session->getAffinity() != nullptr) seen.affinity = session->getAffinity()->bytes();
    seen.activeRequests = configuration_->getRequestTracker().activeRequestCount();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runs_.push_back(seen);
    }
    if (throwCode.load() != 0) throw CMException(CMReturnCode::_ReturnCode(throwCode.load()), 1);
    return answer.load();
  }
  void resetStatus(int status) override { record("resetStatus " + std::to_string(status)); }
  void resetExpirationDate(const CMTime* time) override { record(time != nullptr ? "expiration set" : "expiration cleared"); }
  void getSchedulerID(char* buffer, int length) const override { CMCopyText(buffer, length, kScheduler); }
  // Once the update has left the configuration, a request of another thread ends while
  // its deleter still holds it (the hold on the item and its parents is given back last).
  void doneWithParents(_LockRequestType kind) const override {
    if (removedAfterOtherRequest != nullptr && requestEndsAtRelease.load() != 0 &&
        configuration_->items().removedItemCount() != 0) {
      requestEndsAtRelease = 0;
      std::thread other([this] { CMRequestHold request(configuration_->background(), &requestEndsAtRelease); });
      other.join();
      *removedAfterOtherRequest = static_cast<int>(configuration_->items().removedItemCount());
    }
    CMScheduledUpdateItem::doneWithParents(kind);
  }

  int number(short attribute) const {
    return getAttributeSet().getNumericAttributeValue(CMAttributeKey(attribute, 0));
  }
  std::vector<RunSeen> runs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  std::vector<std::string> resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
  }

  std::atomic<int> ready{0};
  std::atomic<int> expired{0};
  std::atomic<int> readyAsked{0};
  std::atomic<unsigned> answer{0};
  std::atomic<unsigned> throwCode{0};
  mutable std::atomic<int> requestEndsAtRelease{0};
  // Outside the update: it is read after the update was freed.
  std::atomic<int>* removedAfterOtherRequest = nullptr;

 private:
  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    resets_.push_back(what);
  }

  CMConfiguration* configuration_;
  mutable std::mutex mutex_;
  std::vector<RunSeen> runs_;
  std::vector<std::string> resets_;
};

// The sessions and threads of the runs: records the session steps of each run and
// signals the end of a run (its last step, the end of its session).
class RecordingRunHost : public CMUpdateSessions, public CMUpdateThreads {
 public:
  CMConfigHandle getActiveSessionHandle() const override { return CMConfigHandle(); }
  CMConfigHandle startUpdateSession(const char* userId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string("start ") + userId);
    return CMConfigHandle::createTemporaryHandle(CMObjectType(CMObjectType::kUserSession), ++sessions_);
  }
  void restoreSession(const CMConfigHandle& handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(handle.isNull() ? "restore none" : "restore session");
  }
  void endSession(const CMConfigHandle&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("end");
    ++ended_;
    changed_.notify_all();
  }
  CMThread* makeUpdateThread(CMThread::EntryPoint entry, void* argument, int length) override {
    return new CMConfigMgrThread(nullptr, entry, argument, length, 0);
  }

  void waitForEndedRuns(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= count; });
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  unsigned long sessions_ = 0;
  int ended_ = 0;
};

class UpdateLauncherTest : public ::testing::Test {
 protected:
  UpdateLauncherTest() {
    real.setSqlPath(RealConfiguration::Path::kOpen);
    CMConfiguration::Options options;
    options.itemMaker = [this](const CMItemSpec& spec) -> CMConfigItem* {
      if (spec.type.getType() != CMObjectType::kScheduledUpdate) return nullptr;
      return new ScriptedUpdate(spec, real.get());
    };
    real.start(options);
  }

  // A stored root update; occurrence < 0 leaves attribute 68 out.
  ScriptedUpdate* addUpdate(const std::string& name, int onDemand, int enabled, long occurrence = -1) {
    std::string text = "<60;0;1;" + std::to_string(enabled) + ";><67;0;1;" + std::to_string(onDemand) + ";>";
    if (occurrence >= 0) text += "<68;0;1;" + std::to_string(occurrence) + ";>";
    CMConfigItem* item =
        real->items()
            .createNewItem({.type = CMObjectType(CMObjectType::kScheduledUpdate), .attributeText = text.c_str()})
            .item;
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return nullptr;
    item->rename(name.c_str());
    CMWorkUnitScope work(real.get());
    EXPECT_EQ(item->updateDataBase(0), 1);
    return dynamic_cast<ScriptedUpdate*>(item);
  }
  // The root updates of the name, in set order.
  std::vector<ScriptedUpdate*> updatesNamed(const std::string& name) {
    std::vector<ScriptedUpdate*> found;
    for (int i = 0;; ++i) {
      CMConfigItem* item = real->directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), i);
      if (item == nullptr) break;
      if (item->getNameText(100) == name) found.push_back(dynamic_cast<ScriptedUpdate*>(item));
    }
    return found;
  }
  int updateCount() {
    return static_cast<int>(
        real->directory().getConfigItemSet(CMObjectType(CMObjectType::kScheduledUpdate))->entries());
  }
  int sessionCount() {
    return static_cast<int>(real->directory().getConfigItemSet(CMObjectType(CMObjectType::kUserSession))->entries());
  }

  RealConfiguration real;
};

// The runs that fail: their exception is displayed, which dumps every thread's state.
class UpdateFailureTest : public UpdateLauncherTest {};

// ---- the timed scan, through the launcher with a recording run host ----

TEST_F(UpdateLauncherTest, TheScanStartsOnlyTheDueTimedUpdates) {
  RecordingRunHost host;
  CMUpdateLauncher launcher({*real, host, host, &real->getLog()});
  ScriptedUpdate* due = addUpdate("DUE", 0, 1);
  ScriptedUpdate* later = addUpdate("LATER", 0, 1);
  ScriptedUpdate* onDemand = addUpdate("ASKED", 1, 1);
  due->ready = 1;
  onDemand->ready = 1;

  launcher.scanScheduledUpdates();
  host.waitForEndedRuns(1);

  ASSERT_EQ(due->runs().size(), 1u);
  EXPECT_GE(due->runs()[0].activeRequests, 1);
  EXPECT_TRUE(later->runs().empty());
  EXPECT_TRUE(onDemand->runs().empty());
  EXPECT_EQ(onDemand->readyAsked.load(), 0);
  EXPECT_EQ(host.calls(), (std::vector<std::string>{std::string("start ") + kScheduler, "restore none", "end"}));
  // A timed run leaves no history.
  EXPECT_EQ(updatesNamed("DUE").size(), 1u);
}

TEST_F(UpdateLauncherTest, AnExpiredUpdateIsDeletedByTheNextScan) {
  RecordingRunHost host;
  CMUpdateLauncher launcher({*real, host, host, &real->getLog()});
  ScriptedUpdate* old = addUpdate("OLD", 0, 1);
  ScriptedUpdate* kept = addUpdate("KEPT", 0, 1);
  const CMConfigHandle oldHandle = old->getHandle();
  old->expired = 1;

  launcher.scanScheduledUpdates();

  EXPECT_EQ(real->directory().find(oldHandle), nullptr);
  EXPECT_EQ(updatesNamed("OLD").size(), 0u);
  EXPECT_EQ(real->directory().find(kept->getHandle()), kept);
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(UpdateLauncherTest, AnotherRequestEndingWhileTheScanDeletesLeavesTheUpdateToTheScan) {
  RecordingRunHost host;
  CMUpdateLauncher launcher({*real, host, host, &real->getLog()});
  ScriptedUpdate* old = addUpdate("OLD", 0, 1);
  old->expired = 1;
  std::atomic<int> removedSeen{-1};
  old->removedAfterOtherRequest = &removedSeen;
  old->requestEndsAtRelease = 1;

  launcher.scanScheduledUpdates();

  // The other request ended while the scan's own was open: the update stayed, and the
  // scan's request end freed it.
  EXPECT_EQ(removedSeen.load(), 1);
  EXPECT_EQ(updatesNamed("OLD").size(), 0u);
  EXPECT_EQ(real->items().removedItemCount(), 0u);
}

TEST_F(UpdateLauncherTest, ABusyUpdateSetSkipsThePass) {
  RecordingRunHost host;
  CMUpdateLauncher launcher({*real, host, host, &real->getLog()});
  ScriptedUpdate* due = addUpdate("DUE", 0, 1);
  ScriptedUpdate* old = addUpdate("OLD", 0, 1);
  due->ready = 1;
  old->expired = 1;
  const CMObjectType updates(CMObjectType::kScheduledUpdate);
  {
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
      real->directory().lockConfigItems(updates, kLockExclusive, kLockWait);
      held.set_value();
      release.get_future().wait();
      real->directory().unlockConfigItems(updates, kLockExclusive);
    });
    held.get_future().wait();
    // The scan must not wait for the holder: it would never return.
    launcher.scanScheduledUpdates();
    release.set_value();
    holder.join();
  }
  EXPECT_EQ(due->readyAsked.load(), 0);
  EXPECT_EQ(updatesNamed("OLD").size(), 1u);

  launcher.scanScheduledUpdates();
  host.waitForEndedRuns(1);
  EXPECT_EQ(due->runs().size(), 1u);
  EXPECT_EQ(updatesNamed("OLD").size(), 0u);
}

TEST_F(UpdateFailureTest, AFailingTimedUpdatePostsItsErrorForClients) {
  RecordingRunHost host;
  CMUpdateLauncher launcher({*real, host, host, &real->getLog()});
  ScriptedUpdate* failing = addUpdate("FAILING", 0, 1);
  failing->ready = 1;
  failing->throwCode = kThrownCode;

  launcher.scanScheduledUpdates();
  std::unique_ptr<CMBackgroundError> error = real->backgroundErrors().getNextBackgroundError(1, nullptr, nullptr);
  host.waitForEndedRuns(1);

  ASSERT_NE(error, nullptr);
  EXPECT_EQ(static_cast<unsigned>(error->getReturnCode()), cmrc::wide(static_cast<cmrc::_Code>(kThrownCode)));
  EXPECT_EQ(error->getItemHandle(), failing->getHandle());
  EXPECT_EQ(error->getOperation(), CMBackgroundError::kUnknown);
  // The session is given back after a failure too.
  EXPECT_EQ(host.calls().back(), "end");
}

// ---- on demand and history, through the configuration ----

TEST_F(UpdateLauncherTest, OnDemandRunsTheEnabledOnesUnderTheSchedulersSessionAndRecordsHistory) {
  ScriptedUpdate* asked = addUpdate("ASKED", 1, 1, 3);
  ScriptedUpdate* disabled = addUpdate("DISABLED", 1, 0);
  ScriptedUpdate* timed = addUpdate("TIMED", 0, 1);
  timed->ready = 1;
  const int sessionsBefore = sessionCount();

  std::vector<CMConfigHandle> launched;
  EXPECT_EQ(real->updateLauncher().runOnDemandUpdates(&launched, nullptr), 0u);

  EXPECT_EQ(launched, std::vector<CMConfigHandle>{asked->getHandle()});
  ASSERT_EQ(asked->runs().size(), 1u);
  EXPECT_EQ(asked->runs()[0].userId, kScheduler);
  EXPECT_EQ(asked->runs()[0].exempt, 1);
  // Without access checking the run reaches every application.
  EXPECT_EQ(asked->runs()[0].affinity, CMAffinity(kEveryApplication).bytes());
  EXPECT_GE(asked->runs()[0].activeRequests, 1);
  EXPECT_TRUE(disabled->runs().empty());
  EXPECT_TRUE(timed->runs().empty());
  EXPECT_EQ(asked->resets(), std::vector<std::string>{"resetStatus 1"});
  EXPECT_EQ(sessionCount(), sessionsBefore);

  const std::vector<ScriptedUpdate*> named = updatesNamed("ASKED");
  ASSERT_EQ(named.size(), 2u);
  ScriptedUpdate* history = named[1];
  EXPECT_NE(history->getHandle(), asked->getHandle());
  EXPECT_EQ(history->number(cmattr::kScheduleOnDemand), CMUpdateLauncher::kHistoryCopy);
  EXPECT_EQ(history->number(cmattr::kScheduleOccurrence), 4);
  EXPECT_EQ(history->number(cmattr::kScheduleEnabled), 1);
  EXPECT_EQ(history->resets(), std::vector<std::string>{"expiration cleared"});
  EXPECT_EQ(history->isInDatabase(), 1);
  // The history copy is not on demand: a second call runs the update alone.
  EXPECT_EQ(real->updateLauncher().runOnDemandUpdates(nullptr, nullptr), 0u);
  EXPECT_EQ(asked->runs().size(), 2u);
  EXPECT_TRUE(history->runs().empty());
}

// A run host that calls `beforeRun` on the run's thread as the run begins, before it
// opens its request.
class HookedRunHost : public RecordingRunHost {
 public:
  CMConfigHandle getActiveSessionHandle() const override {
    if (beforeRun) beforeRun();
    return RecordingRunHost::getActiveSessionHandle();
  }
  std::function<void()> beforeRun;
};

// An update that another client deletes after the launch, before its thread opened its
// request, is not run: the thread finds it by its handle inside the request, and the
// update is freed by then.
TEST_F(UpdateLauncherTest, AnUpdateDeletedBeforeItsThreadOpensItsRequestIsNotRun) {
  HookedRunHost host;
  CMUpdateLauncher launcher({*real, host, host, &real->getLog()});
  ScriptedUpdate* asked = addUpdate("ASKED", 1, 1);
  const CMConfigHandle handle = asked->getHandle();
  int deleted = 0;
  host.beforeRun = [&] {
    std::thread([&] {
      CMRequestHold request(real->background(), &deleted);
      CMWorkUnitScope work(real.get());
      CMConfigItem* item = real->directory().find(handle);
      deleted = item != nullptr && item->deleteItem().ok() ? 1 : 0;
      work.end(deleted);
    }).join();
  };

  std::vector<CMConfigHandle> launched;
  EXPECT_EQ(launcher.runOnDemandUpdates(&launched, nullptr), 0u);

  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(launched, std::vector<CMConfigHandle>{handle});
  // The request that deleted it ended with no other open: the update was freed.
  EXPECT_EQ(real->items().removedItemCount(), 0u);
  EXPECT_EQ(real->directory().find(handle), nullptr);
  EXPECT_TRUE(host.calls().empty()) << "no session was started for a run";
  EXPECT_TRUE(updatesNamed("ASKED").empty()) << "nor a history copy made";
}

TEST_F(UpdateLauncherTest, TheHistoryCopyTakesTheNextOccurrenceOfItsName) {
  ScriptedUpdate* third = addUpdate("NIGHTLY", 1, 1, 3);
  ScriptedUpdate* seventh = addUpdate("NIGHTLY", 1, 1, 7);
  addUpdate("OTHER", 1, 1, 40);
  for (ScriptedUpdate* update : {third, seventh}) {
    SCOPED_TRACE(update->number(cmattr::kScheduleOccurrence));
    const int before = static_cast<int>(updatesNamed("NIGHTLY").size());
    EXPECT_EQ(real->updateLauncher().createSchedUpdateHistory(*update), 0u);
    const std::vector<ScriptedUpdate*> named = updatesNamed("NIGHTLY");
    ASSERT_EQ(static_cast<int>(named.size()), before + 1);
    EXPECT_EQ(named.back()->number(cmattr::kScheduleOccurrence), before == 2 ? 8 : 9);
  }
}

TEST_F(UpdateLauncherTest, AHistoryCopyThatCannotBeMadeIsAFailure) {
  ScriptedUpdate* update = addUpdate("NIGHTLY", 1, 1, 3);
  // Once shutdown has begun no handle is handed out, so no copy can be made.
  real->startQuiesce(CMReturnCode(cmrc::kQuiesceStop));
  EXPECT_NE(real->updateLauncher().createSchedUpdateHistory(*update), 0u);
}

TEST_F(UpdateLauncherTest, ANameSelectsExactlyThoseUpdatesAndAnUnknownNameLaunchesNothing) {
  ScriptedUpdate* alpha = addUpdate("ALPHA", 1, 1);
  ScriptedUpdate* alphaLonger = addUpdate("ALPHA2", 1, 1);
  const int before = updateCount();

  std::vector<CMConfigHandle> launched;
  EXPECT_EQ(real->updateLauncher().runOnDemandUpdates(&launched, "NOSUCH"), 0u);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(updateCount(), before);
  EXPECT_TRUE(alpha->runs().empty());
  EXPECT_TRUE(alpha->resets().empty());

  EXPECT_EQ(real->updateLauncher().runOnDemandUpdates(&launched, "ALPHA"), 0u);
  EXPECT_EQ(launched, std::vector<CMConfigHandle>{alpha->getHandle()});
  EXPECT_EQ(alpha->runs().size(), 1u);
  EXPECT_TRUE(alphaLonger->runs().empty());
  EXPECT_EQ(updateCount(), before + 1);
}

TEST_F(UpdateLauncherTest, AnUpdateTheCallerMayNotRunIsLeftAloneAndItsRefusalIsTheResult) {
  ScriptedUpdate* theirs = addUpdate("SHARED", 1, 1);
  ScriptedUpdate* mine = addUpdate("SHARED", 1, 1);
  const int before = updateCount();
  constexpr unsigned kRefused = 0x420000 + 6095;

  std::vector<CMConfigHandle> launched;
  const CMConfigHandle refusedHandle = theirs->getHandle();
  EXPECT_EQ(real->updateLauncher().runOnDemandUpdates(
                &launched, "SHARED",
                [&](CMConfigItem& item) { return item.getHandle() == refusedHandle ? kRefused : 0u; }),
            kRefused);
  EXPECT_EQ(launched, std::vector<CMConfigHandle>{mine->getHandle()});
  EXPECT_TRUE(theirs->runs().empty());
  EXPECT_TRUE(theirs->resets().empty());
  EXPECT_EQ(mine->runs().size(), 1u);
  // Only the update that ran gets a history copy.
  EXPECT_EQ(updateCount(), before + 1);
}

TEST_F(UpdateFailureTest, AFailingOnDemandUpdateBecomesTheResult) {
  struct Case {
    const char* name;
    unsigned answer;
    unsigned thrown;
    bool posted;
  };
  for (const Case& c : {Case{"ANSWERS", kAnsweredCode, 0, false}, Case{"THROWS", 0, kThrownCode, true}}) {
    SCOPED_TRACE(c.name);
    ScriptedUpdate* update = addUpdate(c.name, 1, 1);
    update->answer = c.answer;
    update->throwCode = c.thrown;
    const unsigned expected = cmrc::wide(static_cast<cmrc::_Code>(c.answer != 0 ? c.answer : c.thrown));
    EXPECT_EQ(real->updateLauncher().runOnDemandUpdates(nullptr, c.name), expected);
    // The display of an exception queues its own error too: look for the update's.
    int updateErrors = 0;
    while (std::unique_ptr<CMBackgroundError> error =
               real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr)) {
      if (error->getItemHandle() != update->getHandle()) continue;
      ++updateErrors;
      EXPECT_EQ(static_cast<unsigned>(error->getReturnCode()), expected);
      EXPECT_EQ(error->getOperation(), CMBackgroundError::kUnknown);
    }
    EXPECT_EQ(updateErrors, c.posted ? 1 : 0);
    // The run still has its history, and the update its reset.
    EXPECT_EQ(updatesNamed(c.name).size(), 2u);
    EXPECT_EQ(update->resets(), std::vector<std::string>{"resetStatus 1"});
  }
}

TEST_F(UpdateLauncherTest, TheBackgroundActionNameComesFromItsGlobalVariable) {
  EXPECT_EQ(real->getGlobalVariables().getBackgroundSchedUpdateName(), "$BACKGROUND");
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("BACKGROUND_ACTION", "$NIGHTWORK", nullptr), 0u);
  EXPECT_EQ(real->getGlobalVariables().getBackgroundSchedUpdateName(), "$NIGHTWORK");
}

// With access checking on, a run carries the affinity its scheduler's profiles give, as a
// logon of that user would: here they allow everything but no application's affinity,
// so the run reaches no application, not every one.
struct ProfilesGiveNoAffinity : zebtest::ExternalSecurity {
  ProfilesGiveNoAffinity() : ExternalSecurity("AFFINITY.* 0\n* 4\n") {}
};
class UpdateLauncherWithProfilesTest : public ProfilesGiveNoAffinity, public UpdateLauncherTest {};

TEST_F(UpdateLauncherWithProfilesTest, ARunCarriesItsSchedulersOwnAffinity) {
  ScriptedUpdate* asked = addUpdate("ASKED", 1, 1, 3);
  ASSERT_EQ(real->updateLauncher().runOnDemandUpdates(nullptr, nullptr), 0u);
  ASSERT_EQ(asked->runs().size(), 1u);
  EXPECT_EQ(asked->runs()[0].userId, kScheduler);
  EXPECT_TRUE(CMAffinityOfBytes(asked->runs()[0].affinity).isNull()) << asked->runs()[0].affinity.size();
}

}  // namespace update_launcher_test
