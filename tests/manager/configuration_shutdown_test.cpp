// The real configuration's background errors, quiesce, shutdown and diagnostics.

#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "database/data_base_backup.h"
#include "host/anchor.h"
#include "foundation/substitution_text.h"
#include "manager/configuration.h"
#include "manager/quiesce_control.h"
#include "manager/user_session.h"
#include "objectmodel/background_error.h"
#include "objectmodel/item_hold.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"

namespace configuration_shutdown_test {

using zebtest::handleOf;
using zebtest::RealConfiguration;

CMBackgroundError errorOf(unsigned code) {
  return CMBackgroundError(CMReturnCode(code), nullptr);
}

// A background loop that counts its runs; a run may ask for the quiesce the way the
// real loop ends.
class LoopDouble : public CMBackgroundRunner {
 public:
  // Left null, run() only counts itself; when set, run() also asks that configuration to quiesce,
  // so a test can let runBackground() end in a normal shutdown.
  CMConfiguration* stopOnRun = nullptr;
  int runs = 0;
  int wakes = 0;
  void run() override {
    ++runs;
    if (stopOnRun != nullptr) stopOnRun->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  }
  void wake() override { ++wakes; }
};

class ConfigurationShutdownTest : public ::testing::Test {
 protected:
  // Declared before the configuration, so it is destroyed after it and still collects what the
  // configuration traces while it goes down.
  zebtest::CapturingTraceSink trace;
  RealConfiguration real;
  // This session and the next differ in their last two arguments, 0 and 1 here, 1 and 0 there, and
  // that decides whether a posted error is queued. Both belong to the fixture and not to the
  // configuration, so each test lets go of them with setActiveSession(nullptr) before it ends.
  CMUserSession background{handleOf(35, 2), "$Background", CMAffinity(), 0, 1};
  CMUserSession client{handleOf(35, 1), "client", CMAffinity(), 1, 0};
};

TEST_F(ConfigurationShutdownTest, ErrorsOfBackgroundWorkAreQueuedAndFetched) {
  real.start();
  // A client's own request gets its errors back: nothing is queued for it.
  real->sessions().setActiveSession(&client);
  real->background().postBackgroundError(errorOf(6001), 1);
  real->sessions().setActiveSession(nullptr);
  // A first argument of 0 asks without waiting: an empty queue answers null at once, which shows
  // that 6001 was not queued.
  EXPECT_EQ(real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr), nullptr);

  // A reader waits on its own event until background work on another thread posts.
  std::unique_ptr<CMBackgroundError> fetched;
  // The binding belongs to the thread that makes it, so the poster binds the background session
  // itself and the reading thread stays unbound. Either order works: an error posted first is
  // found in the queue, otherwise the reader waits for it.
  std::thread poster([&] {
    real->sessions().setActiveSession(&background);
    real->background().postBackgroundError(errorOf(6002), 1);
    real->sessions().setActiveSession(nullptr);
  });
  fetched = real->backgroundErrors().getNextBackgroundError(1, nullptr, nullptr);
  poster.join();
  ASSERT_NE(fetched, nullptr);
  EXPECT_EQ(fetched->getReturnCode(), CMReturnCode(6002u));
  // Fetching hands the error to the reader and takes it off the queue, so nothing is left for a
  // second fetch.
  EXPECT_EQ(real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr), nullptr);
}

TEST_F(ConfigurationShutdownTest, TheRegisteredCallbackFiresOnceForTheNextError) {
  real.start();
  // Static, because the configuration is given its address and lives on until the fixture goes,
  // after the test's body has ended. It is set to 0 by hand so that a repeated run in the same
  // process starts afresh.
  static std::atomic<int> calls;
  calls = 0;
  auto callback = [](void* data) noexcept { ++*static_cast<std::atomic<int>*>(data); };
  EXPECT_EQ(real->backgroundErrors().getNextBackgroundError(0, callback, &calls), nullptr);
  real->sessions().setActiveSession(&background);
  real->background().postBackgroundError(errorOf(6003), 1);
  real->background().postBackgroundError(errorOf(6004), 1);
  real->sessions().setActiveSession(nullptr);
  // Two errors were posted but one call was made: 6003 used up the registration, and 6004 found
  // none.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ConfigurationShutdownTest, QuiesceReleasesAWaitingReaderWithNothing) {
  real.start();
  std::unique_ptr<CMBackgroundError> fetched;
  std::atomic<bool> returned{false};
  // Nothing orders this thread against the quiesce. Whether it is already waiting or asks only
  // afterwards, it has to come back with null; if it did not, the join below would hang.
  std::thread reader([&] {
    fetched = real->backgroundErrors().getNextBackgroundError(1, nullptr, nullptr);
    returned = true;
  });
  real->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  real->completeQuiesce();
  reader.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(fetched, nullptr);
}

TEST_F(ConfigurationShutdownTest, SavedErrorsArePostedAgainAfterARestart) {
  real.start();
  real->sessions().setActiveSession(&background);
  real->background().postBackgroundError(errorOf(6005), 1);
  real->sessions().setActiveSession(nullptr);
  // Writes the queued errors as stored items of their own type, so the one error posted gives one
  // entry in that set.
  EXPECT_EQ(real->background().saveBackgroundErrors().code(), 0u);
  EXPECT_EQ(real->directory().getConfigItemSet(CMObjectType(CMObjectType::kSavedBackgroundError))->entries(), 1u);
  real.stop();

  real.start();
  // The set belongs to this run of the configuration, so the pointer is good only until the next
  // stop().
  const CMConfigMgrItemSet* saved =
      real->directory().getConfigItemSet(CMObjectType(CMObjectType::kSavedBackgroundError));
  ASSERT_EQ(saved->entries(), 1u);
  std::unique_ptr<CMBackgroundError> again = real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getReturnCode(), CMReturnCode(6005u));
  // The link to the stored item is what lets the error's destruction delete that item too.
  EXPECT_NE(again->getSavedError(), nullptr);
  // The reader that deletes the error deletes its stored item.
  {
    // The stored item is deleted while this unit is open, and the closing brace ends the unit
    // before the set is counted.
    CMWorkUnitScope unit(real.get());
    again.reset();
  }
  EXPECT_EQ(saved->entries(), 0u);
  real.stop();
  real.start();
  // A third start posts nothing, so the deletion reached the database and not just the set in
  // memory.
  EXPECT_EQ(real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr), nullptr);
}

TEST_F(ConfigurationShutdownTest, QuiesceCodesReachTheAnchor) {
  struct Case {
    unsigned code;
    int healthy;
  };
  real.start();
  LoopDouble loop;
  real->setBackgroundLoop(&loop);
  // Each code replaces the one before it, and health follows the latest: after 6711 and 6716 the
  // configuration is not healthy, 6710 makes it healthy again, and 0x10005 ends that. 6710 is the
  // ordinary stop; the other three count as errors.
  for (const Case& c : {Case{6711, 0}, Case{6716, 0}, Case{6710, 1}, Case{0x10005u, 0}}) {
    SCOPED_TRACE(c.code);
    real->startQuiesce(CMReturnCode(c.code));
    EXPECT_EQ(CMConfiguration::getTerminationReturnCode(), CMReturnCode(c.code));
    EXPECT_EQ(real->isQuiescing(), 1);
    EXPECT_EQ(real->isQuiescingBecauseOfError(), c.healthy ? 0 : 1);
    EXPECT_EQ(real->isConfigOK(), c.healthy);
  }
  // Only the first request starts the quiesce and wakes the loop.
  EXPECT_EQ(trace.count("ZEBCM038I"), 1);
  EXPECT_EQ(loop.wakes, 1);
}

// Before the first quiesce of the process there is no termination code: the configuration
// answers 0 (a client asking then sees no stop), the quiesce control its "no anchor" code.
TEST_F(ConfigurationShutdownTest, NoTerminationCodeBeforeTheFirstQuiesce) {
  // The code lives in an anchor of the process that outlasts a configuration, so a quiesce in an
  // earlier test would still be answered here. Forgetting the anchor brings back the state of a
  // new process.
  zebhost::forgetAnchor(zebhost::kTerminationAnchor);
  EXPECT_EQ(CMConfiguration::getTerminationReturnCode().code(), 0u);
  EXPECT_EQ(CMQuiesceControl::getTerminationReturnCode(), CMReturnCode(CMReturnCode::kTerminationCodeUnavailable));
  real.start();
  real->startQuiesce(CMReturnCode(6711u));
  EXPECT_EQ(CMConfiguration::getTerminationReturnCode(), CMReturnCode(6711u));
}

TEST_F(ConfigurationShutdownTest, ADataBaseErrorQuiescesWith6711) {
  real.start();
  // Reporting the error is enough: it starts the quiesce itself, with no call of startQuiesce()
  // here.
  real->dataBaseError("unit test");
  EXPECT_TRUE(trace.contains("ZEBCM041I"));
  EXPECT_EQ(CMConfiguration::getTerminationReturnCode(), CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
  EXPECT_EQ(real->isQuiescingBecauseOfError(), 1);
}

TEST_F(ConfigurationShutdownTest, AFailedStartUpIsQuiescedOnceAndRunsNoLoop) {
  // Has to be set before start(), which is what fails on the closed path.
  real.setSqlPath(RealConfiguration::Path::kClosed);
  real.start();
  ASSERT_EQ(real->isConfigOK(), 0);
  // start() has already run the whole shutdown by itself, so both of its messages are out before
  // the test asks for anything.
  EXPECT_EQ(real->isQuiesceComplete(), 1);
  EXPECT_EQ(trace.count("ZEBCM033I"), 1);
  EXPECT_EQ(trace.count("ZEBCM034I"), 1);
  LoopDouble loop;
  real->setBackgroundLoop(&loop);
  real->runBackground();
  EXPECT_EQ(loop.runs, 0);
  // 0 means that this call shut nothing down, because the shutdown was already complete. The call
  // that does the work answers 1.
  EXPECT_EQ(real->completeQuiesce(), 0);
  real.stop();
  EXPECT_EQ(trace.count("ZEBCM033I"), 1);
  EXPECT_EQ(trace.count("ZEBCM034I"), 1);
}

TEST_F(ConfigurationShutdownTest, ANormalRunShutsDownOnceWhenTheLoopEnds) {
  real.start();
  ASSERT_EQ(real->isConfigOK(), 1);
  LoopDouble loop;
  loop.stopOnRun = real.get();
  real->setBackgroundLoop(&loop);
  real->runBackground();
  EXPECT_EQ(loop.runs, 1);
  EXPECT_EQ(real->isQuiesceComplete(), 1);
  // The shutdown frees the database and the item sets but leaves the configuration object, which
  // can still be asked until stop() destroys it.
  EXPECT_EQ(real->getRealDataBase(), nullptr);
  EXPECT_EQ(real->directory().getConfigItemSet(CMObjectType(CMObjectType::kManagedSystemGroup)), nullptr);
  EXPECT_EQ(real->isQuiescingBecauseOfError(), 0);
  real.stop();
  EXPECT_EQ(trace.count("ZEBCM033I"), 1);
  EXPECT_EQ(trace.count("ZEBCM034I"), 1);
  EXPECT_EQ(CMConfiguration::getTerminationReturnCode(), CMReturnCode(CMReturnCode::kQuiesceStop));
}

TEST_F(ConfigurationShutdownTest, TheShutdownWaitsForARunningUpdateThread) {
  real.start();
  std::latch release(1);
  std::atomic<bool> dataBaseWhileRunning{false};
  // The shutdown waits for threads of this kind. The thread blocks on the latch and then notes
  // whether the database was still there, although the shutdown had begun by then.
  zebtest::FrameworkThread update(
      [&] {
        release.wait();
        dataBaseWhileRunning = real->getRealDataBase() != nullptr;
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  update.id();  // running and registered
  int completed = -1;
  std::thread shutdown([&] { completed = real->completeQuiesce(); });
  // The other thread must be inside the shutdown before the next call. Otherwise that call could
  // become the shutdown itself and wait for the update thread, which is released only after it.
  ASSERT_TRUE(zebtest::waitUntil([&] { return trace.contains("ZEBCM033I"); }));
  EXPECT_EQ(real->completeQuiesce(), 0);  // under way
  release.count_down();
  update.join();
  shutdown.join();
  EXPECT_EQ(completed, 1);
  EXPECT_TRUE(dataBaseWhileRunning.load());
  EXPECT_EQ(real->getRealDataBase(), nullptr);
  EXPECT_EQ(trace.count("ZEBCM034I"), 1);
}

TEST_F(ConfigurationShutdownTest, TheDestructorShutsDownAConfigurationNobodyStopped) {
  real.start();
  EXPECT_EQ(trace.count("ZEBCM033I"), 0);
  // No quiesce was asked for, so both messages come from the destruction alone.
  real.stop();
  EXPECT_EQ(trace.count("ZEBCM033I"), 1);
  EXPECT_EQ(trace.count("ZEBCM034I"), 1);
}

TEST_F(ConfigurationShutdownTest, TraceTableSelectorsPrintTheirParts) {
  struct Case {
    int selector;
    bool sqlPath;
    bool threads;
  };
  real.start();
  for (const Case& c : {Case{0, false, false}, Case{1, false, false}, Case{2, true, false}, Case{3, false, true},
                        Case{4, true, false}, Case{5, false, false}, Case{-1, false, false}}) {
    SCOPED_TRACE(c.selector);
    // Drops what start-up and the previous selector traced, so the checks see the output of one
    // selector.
    trace.clear();
    real->diagnostics().dumpInternalTraceTables(c.selector);
    EXPECT_EQ(trace.contains("test SQL path"), c.sqlPath);
    // Selectors 1 to 4 print something, while 0, 5 and -1 print nothing. For 2 the flag sqlPath is
    // set, so the right side is false and lines are expected; for 5 every part holds and the trace
    // has to be empty.
    EXPECT_EQ(trace.lines().empty(), !c.sqlPath && !c.threads && c.selector != 1 && c.selector != 4);
  }
}

TEST_F(ConfigurationShutdownTest, DiagDumpShowsLocksAndRequests) {
  real.start();
  // Left open during the dump, which is why the dump counts one active request.
  real->background().startRequest(nullptr);
  trace.clear();
  real->diagDump();
  EXPECT_EQ(trace.count("Start of diagnostic configuration dump"), 1);
  EXPECT_TRUE(trace.contains("Dump of configuration lock 8 follows"));
  EXPECT_TRUE(trace.contains("Dump of cross group lock follows"));
  EXPECT_TRUE(trace.contains("Number of active request is 1"));
  real->background().endRequest(nullptr);
}

TEST_F(ConfigurationShutdownTest, BackupRunsUntilTheDataBaseIsFreedAtShutdown) {
  real.start();
  CMSubstitutionText text;
  EXPECT_EQ(real->store().databaseBackup("nightly.bak", &text), cmrc::wide(cmrc::kBackupDone));
  EXPECT_STREQ(static_cast<const char*>(text), "nightly.bak");
  real->startQuiesce(CMReturnCode(static_cast<int>(cmrc::kQuiesceStop)));
  // Completing the quiesce frees the database, so the next backup finds none and answers 0 instead
  // of the code for a finished backup.
  real->completeQuiesce();
  // Without a database nothing is backed up and nothing fails.
  EXPECT_EQ(real->store().databaseBackup("late.bak", nullptr), 0u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(real.directory()) / "backup" / "late.bak"));
  real.stop();
}

}  // namespace configuration_shutdown_test
