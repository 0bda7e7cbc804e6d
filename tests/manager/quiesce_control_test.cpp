#include "manager/quiesce_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config_mgr_lock.h"
#include "foundation/mutex.h"
#include "host/anchor.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/test_environment.h"

namespace quiesce_control_test {

// The environment tells the quiesce about every thread that leaves its table, as the
// configuration does.
class QuiesceEnvironment : public zebtest::TestEnvironment {
 public:
  CMQuiesceControl* control = nullptr;
  void threadRemoved(int remaining) override {
    if (control != nullptr) control->threadRemoved(remaining);
  }
};

// Records each shutdown step in order; any thread may add a note.
class StepsDouble : public CMShutdownSteps {
 public:
  void wakeBackgroundLoop() override { note("wake"); }
  void quiesceBackgroundErrors() override { note("errors"); }
  void quiesceDataBase() override { note("database"); }
  void stopNameService() override { note("name service"); }
  void deleteDataBase() override { note("delete database"); }
  void deleteApplicationsAndItems() override { note("items"); }
  void closeSQLPath() override { note("sql"); }
  void dumpDataBase() override { note("dump"); }

  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(what);
  }
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  bool has(const std::string& what) const {
    const auto all = log();
    return std::find(all.begin(), all.end(), what) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

const std::vector<std::string> kShutdown = {"errors",          "database", "name service", "delete database",
                                            "items",           "sql"};

std::uint32_t anchorWord() {
  void* anchor = nullptr;
  if (zebhost::locateAnchor(CMQuiesceControl::kAnchorName, &anchor) != zebhost::kAnchorFound) return 0xDEADu;
  return static_cast<std::uint32_t*>(anchor)[1];
}

class QuiesceControlTest : public ::testing::Test {
 protected:
  QuiesceControlTest() {
    zebhost::forgetAnchor(CMQuiesceControl::kAnchorName);
    environment_.control = &control_;
  }
  ~QuiesceControlTest() override {
    environment_.control = nullptr;
    zebhost::forgetAnchor(CMQuiesceControl::kAnchorName);
  }

  zebtest::CapturingTraceSink trace_;
  QuiesceEnvironment environment_;
  CMConfigMgrLock quiesceLock_{nullptr, nullptr, 0};
  CMMutex requestMutex_;
  StepsDouble steps_;
  CMQuiesceControl control_{quiesceLock_, requestMutex_, environment_.getThreadTable(), steps_,
                            environment_.getLog()};
};

TEST_F(QuiesceControlTest, EachCodeGoesToTheAnchorAndOnlyAnOrdinaryStopStaysHealthy) {
  struct Case {
    std::uint32_t code;
    int healthy;
  };
  const Case cases[] = {{0x421A36, 1}, {0x421A37, 0}, {0x421A38, 0}, {0x421A3B, 0}, {0x421A3C, 0}, {0x4217DC, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    zebhost::forgetAnchor(CMQuiesceControl::kAnchorName);
    CMQuiesceControl control(quiesceLock_, requestMutex_, environment_.getThreadTable(), steps_,
                             environment_.getLog());
    EXPECT_EQ(control.isQuiescing(), 0);
    EXPECT_EQ(control.startQuiesce(CMReturnCode(static_cast<int>(c.code))), 0);
    EXPECT_EQ(anchorWord(), c.code);
    EXPECT_EQ(CMQuiesceControl::getTerminationReturnCode().code(), c.code);
    EXPECT_EQ(control.isQuiescing(), 1);
    EXPECT_EQ(control.isHealthy(), c.healthy);
    EXPECT_EQ(control.isQuiescingBecauseOfError(), 1 - c.healthy);
  }
}

TEST_F(QuiesceControlTest, ALaterStartUpdatesTheMarkAndTheAnchorButAnnouncesNothingAgain) {
  control_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  control_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
  EXPECT_EQ(control_.isHealthy(), 0);
  EXPECT_EQ(anchorWord(), 0x421A37u);
  EXPECT_EQ(trace_.count("ZEBCM038I Configuration quiesce started"), 1);
  EXPECT_EQ(steps_.log(), std::vector<std::string>{"wake"});

  control_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));  // every call decides the mark
  EXPECT_EQ(control_.isHealthy(), 1);
  EXPECT_EQ(anchorWord(), 0x421A36u);
}

TEST_F(QuiesceControlTest, TheShutdownRunsItsStepsOnceBetweenMessages33And34) {
  control_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  EXPECT_EQ(control_.completeQuiesce(), 1);
  std::vector<std::string> expected = {"wake"};
  expected.insert(expected.end(), kShutdown.begin(), kShutdown.end());
  EXPECT_EQ(steps_.log(), expected);
  const auto texts = trace_.texts();
  std::vector<std::string> messages;
  for (const auto& text : texts) {
    if (text.find("ZEBCM03") != std::string::npos) messages.push_back(text.substr(text.find("ZEBCM03"), 9));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"ZEBCM038I", "ZEBCM033I", "ZEBCM034I"}));
  EXPECT_EQ(control_.isQuiesceComplete(), 1);
  EXPECT_EQ(control_.isQuiescing(), 1);

  // A second run and the destructor's run do nothing.
  EXPECT_EQ(control_.completeQuiesce(), 0);
  EXPECT_EQ(control_.completeQuiesceIfNeeded(), 0);
  EXPECT_EQ(steps_.log(), expected);
  EXPECT_EQ(trace_.count("ZEBCM033I"), 1);
  EXPECT_EQ(trace_.count("ZEBCM034I"), 1);
}

TEST_F(QuiesceControlTest, TheDestructorFinishesAConfigurationThatStillRuns) {
  EXPECT_EQ(control_.completeQuiesceIfNeeded(), 1);
  EXPECT_EQ(steps_.log(), kShutdown);
  EXPECT_EQ(trace_.count("ZEBCM038I"), 0);
  EXPECT_EQ(trace_.count("ZEBCM034I Quorvane shutdown complete"), 1);
}

TEST_F(QuiesceControlTest, TheTerminationCodeWithoutAnAnchorIs6713) {
  EXPECT_EQ(CMQuiesceControl::getTerminationReturnCode().code(), 0x421A39u);
  EXPECT_TRUE(trace_.contains("ANC1_LocateAnchorAddress failed - RC 4 Reason 0"));
  // An anchor made by someone else before any quiesce answers what it holds.
  void* anchor = nullptr;
  ASSERT_EQ(zebhost::locateCreateAnchor(CMQuiesceControl::kAnchorName, CMQuiesceControl::kAnchorSize, &anchor),
            zebhost::kAnchorCreated);
  EXPECT_EQ(CMQuiesceControl::getTerminationReturnCode().code(), 0u);
  static_cast<std::uint32_t*>(anchor)[1] = 0x421A3Cu;
  EXPECT_EQ(CMQuiesceControl::getTerminationReturnCode().code(), 0x421A3Cu);
}

TEST_F(QuiesceControlTest, TheShutdownWaitsForARunningUpdateThreadWithoutHoldingTheQuiesceLock) {
  std::latch release(1);
  zebtest::FrameworkThread update(
      [&] {
        release.wait();
        steps_.note("update ended");
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  update.id();  // running and registered

  int completed = -1;
  std::thread shutdown([&] { completed = control_.completeQuiesce(); });
  ASSERT_TRUE(zebtest::waitUntil([&] { return steps_.has("name service"); }));
  // A quiesce asked for meanwhile is not held up by the waiting shutdown.
  EXPECT_EQ(control_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceUnrecoverable)), 0);
  EXPECT_EQ(anchorWord(), 0x421A38u);
  EXPECT_FALSE(steps_.has("delete database"));
  release.count_down();
  shutdown.join();
  update.join();

  EXPECT_EQ(completed, 1);
  EXPECT_EQ(steps_.log(), (std::vector<std::string>{"errors", "database", "name service", "update ended",
                                                    "delete database", "items", "sql"}));
  EXPECT_EQ(trace_.count("ZEBCM038I"), 0);  // the shutdown was under way already
}

TEST_F(QuiesceControlTest, WaitingForThreadsReturnsAtOnceWhenNoneIsRegistered) {
  control_.waitForAllThreadsToFinish();
  SUCCEED();
}

class LoopDouble : public CMBackgroundRunner {
 public:
  explicit LoopDouble(CMQuiesceControl* control) : control_(control) {}
  int runs = 0;
  void run() override {
    ++runs;
    if (control_ != nullptr) control_->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  }
  void wake() override {}

 private:
  CMQuiesceControl* control_;
};

TEST_F(QuiesceControlTest, RunBackgroundCompletesTheQuiesceWhenTheLoopEnds) {
  LoopDouble loop(&control_);
  control_.runBackground(loop);
  EXPECT_EQ(loop.runs, 1);
  EXPECT_EQ(control_.isQuiesceComplete(), 1);
  EXPECT_EQ(trace_.count("ZEBCM034I"), 1);
}

TEST_F(QuiesceControlTest, RunBackgroundAfterAFailedStartUpReturnsAtOnce) {
  control_.completeQuiesce();  // what a failed constructor does
  const auto before = steps_.log();
  LoopDouble loop(nullptr);
  control_.runBackground(loop);
  EXPECT_EQ(loop.runs, 0);
  EXPECT_EQ(steps_.log(), before);
  EXPECT_EQ(trace_.count("ZEBCM033I"), 1);
}

TEST_F(QuiesceControlTest, ADatabaseErrorIsReportedDumpedAndQuiescesWith6711) {
  control_.dataBaseError("applyUpdates");
  EXPECT_EQ(trace_.count("ZEBCM041I database error detected in applyUpdates - configuration quiesce initiated"), 1);
  EXPECT_EQ(steps_.log(), (std::vector<std::string>{"dump", "wake"}));
  EXPECT_EQ(anchorWord(), 0x421A37u);
  EXPECT_EQ(control_.isQuiescingBecauseOfError(), 1);
}

TEST(QuiesceStateTest, HostServerStatesThatMeanShuttingDown) {
  for (int state = 0; state <= 32; ++state) {
    SCOPED_TRACE(state);
    EXPECT_EQ(CMQuiesceControl::isHVSShuttingDown(state), state == 4 || state == 8 || state == 16 ? 1 : 0);
  }
}

}  // namespace quiesce_control_test
