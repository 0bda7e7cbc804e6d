#include "manager/quiesce_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/data_base.h"
#include "database/name_service.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/config_environment.h"
#include "foundation/thread_table.h"
#include "host/anchor.h"
#include "manager/background_error_queue.h"
#include "manager/opened_data_base.h"
#include "manager/opened_part.h"
#include "manager/request_tracker.h"
#include "objectmodel/sql_path_port.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/role_parts.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace quiesce_control_test {

// The environment tells the quiesce about every thread that leaves its table, as the
// configuration does.
class QuiesceEnvironment : public zebtest::TestPorts {
 public:
  CMQuiesceControl* control = nullptr;
  // Runs first on each notice, on the leaving thread.
  std::function<void(int)> beforeNotice;
  void threadRemoved(int remaining) override {
    if (beforeNotice) beforeNotice(remaining);
    if (control != nullptr) control->threadRemoved(remaining);
  }
};

// What the parts do, noted in order with the state the database is in at that moment:
// the steps that leave no mark of their own (the database's stop and deletion) show in
// the notes around them. Any thread may note.
class Notes {
 public:
  explicit Notes(const CMOpened<CMDataBase>& dataBase) : dataBase_(dataBase) {}
  void note(const std::string& what) {
    const std::string entry = what + ", database " + dataBaseState();
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(entry);
  }
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  bool has(const std::string& prefix) const {
    const auto all = log();
    return std::any_of(all.begin(), all.end(), [&](const std::string& entry) { return entry.starts_with(prefix); });
  }

 private:
  std::string dataBaseState() const {
    CMDataBase* dataBase = dataBase_.get();
    if (dataBase == nullptr) return "closed";
    return dataBase->isStopRequested() ? "stopped" : "running";
  }
  const CMOpened<CMDataBase>& dataBase_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

class NotedLoop : public CMBackgroundRunner {
 public:
  explicit NotedLoop(Notes& notes) : notes_(notes) {}
  void run() override {}
  void wake() override { notes_.note("wake"); }

 private:
  Notes& notes_;
};

// Noted when the shutdown deletes it, after its stop.
class NotedNameService : public CMNameService {
 public:
  explicit NotedNameService(Notes& notes) : notes_(notes) {}
  ~NotedNameService() override { notes_.note("name service"); }

 private:
  Notes& notes_;
};

// Noted when the shutdown deletes it.
class NotedSqlPath : public CMSQLPathPort {
 public:
  explicit NotedSqlPath(Notes& notes) : notes_(notes) {}
  ~NotedSqlPath() override { notes_.note("sql"); }
  int isPathOpen() const override { return 1; }
  void* getPathHandle() const override { return nullptr; }
  CM_SQL_Request* getRequest(int, const char*, const char*) override { return nullptr; }
  void doneWith(CM_SQL_Request*) override {}
  std::string diagDump() const override { return std::string(); }

 private:
  Notes& notes_;
};

class ErrorContext : public CMBackgroundErrorContext {
 public:
  int isLoadingFromDatabase() const override { return 0; }
  int isQuiescing() const override { return 0; }
  CMSessionItem* getActiveSession() const override { return nullptr; }
  bool findThreadOperation(int&) const override { return false; }
  const CMConfigItem* getBackgroundSecondaryObject() const override { return nullptr; }
};

// The release of readers is noted by a reader waiting with a callback.
void errorsReleased(void* notes) noexcept { static_cast<Notes*>(notes)->note("errors"); }

const std::vector<std::string> kShutdown = {"errors, database running", "name service, database stopped",
                                            "items, database closed", "sql, database closed"};

std::uint32_t anchorWord() {
  void* anchor = nullptr;
  if (zebhost::locateAnchor(CMQuiesceControl::kAnchorName, &anchor) != zebhost::kAnchorFound) return 0xDEADu;
  return static_cast<std::uint32_t*>(anchor)[1];
}

// The real parts the shutdown stops and frees, each open, with a note where it leaves a
// mark; the items are the configuration's, noted.
class QuiesceControlTest : public ::testing::Test {
 protected:
  QuiesceControlTest() {
    zebhost::forgetAnchor(CMQuiesceControl::kAnchorName);
    environment_.control = &control_;
    dataBase_.open(std::make_unique<CMDataBase>("RZEBAPL", &environment_.getLog()));
    nameService_.open(std::make_unique<NotedNameService>(notes_));
    sqlPath_.open(std::make_unique<NotedSqlPath>(notes_));
    loop_.store(&noted_);
    errors_.takeNextBackgroundError([](const CMConfigHandle&) { return true; }, errorsReleased, &notes_);
  }
  ~QuiesceControlTest() override {
    environment_.control = nullptr;
    zebhost::forgetAnchor(CMQuiesceControl::kAnchorName);
  }
  CMQuiesceControl::Parts parts() {
    return {quiesceLock_, tracker_, environment_.getThreadTable(), loop_, errors_, dataBase_, nameService_, sqlPath_,
            [this] { notes_.note("items"); }, environment_.getLog()};
  }

  zebtest::CapturingTraceSink trace_;
  QuiesceEnvironment environment_;
  zebtest::ScopedSetting dataDirectory_{"ZEB_DATA_DIR", zebtest::makeScratchDir("quiesce-control")};
  CMOpenedDataBase dataBase_{environment_.buildBackground()};
  Notes notes_{dataBase_};
  CMConfigMgrLock quiesceLock_{nullptr, 0};
  // The request tracker over its real parts.
  zebtest::RoleParts requestParts_{environment_};
  CMRequestTracker& tracker_ = requestParts_.tracker;
  NotedLoop noted_{notes_};
  std::atomic<CMBackgroundRunner*> loop_{nullptr};
  ErrorContext errorContext_;
  CMBackgroundErrorQueue errors_{errorContext_, 10};
  CMOpened<CMNameService> nameService_;
  CMOpened<CMSQLPathPort> sqlPath_;
  CMQuiesceControl control_{parts()};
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
    CMQuiesceControl control(parts());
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
  EXPECT_EQ(notes_.log(), std::vector<std::string>{"wake, database running"});

  control_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));  // every call decides the mark
  EXPECT_EQ(control_.isHealthy(), 1);
  EXPECT_EQ(anchorWord(), 0x421A36u);
}

TEST_F(QuiesceControlTest, TheShutdownRunsItsStepsOnceBetweenMessages33And34) {
  control_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  EXPECT_EQ(control_.completeQuiesce(), 1);
  std::vector<std::string> expected = {"wake, database running"};
  expected.insert(expected.end(), kShutdown.begin(), kShutdown.end());
  EXPECT_EQ(notes_.log(), expected);
  EXPECT_FALSE(dataBase_.isOpen());
  EXPECT_FALSE(nameService_.isOpen());
  EXPECT_FALSE(sqlPath_.isOpen());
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
  EXPECT_EQ(notes_.log(), expected);
  EXPECT_EQ(trace_.count("ZEBCM033I"), 1);
  EXPECT_EQ(trace_.count("ZEBCM034I"), 1);
}

TEST_F(QuiesceControlTest, TheDestructorFinishesAConfigurationThatStillRuns) {
  EXPECT_EQ(control_.completeQuiesceIfNeeded(), 1);
  EXPECT_EQ(notes_.log(), kShutdown);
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
        notes_.note("update ended");
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  update.id();  // running and registered

  int completed = -1;
  std::thread shutdown([&] { completed = control_.completeQuiesce(); });
  ASSERT_TRUE(zebtest::waitUntil([&] { return notes_.has("name service"); }));
  // A quiesce asked for meanwhile is not held up by the waiting shutdown.
  EXPECT_EQ(control_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceUnrecoverable)), 0);
  EXPECT_EQ(anchorWord(), 0x421A38u);
  EXPECT_TRUE(dataBase_.isOpen()) << "the database stays while a thread may use it";
  EXPECT_FALSE(notes_.has("items"));
  release.count_down();
  shutdown.join();
  update.join();

  EXPECT_EQ(completed, 1);
  EXPECT_EQ(notes_.log(), (std::vector<std::string>{"errors, database running", "name service, database stopped",
                                                    "update ended, database stopped", "items, database closed",
                                                    "sql, database closed"}));
  EXPECT_EQ(trace_.count("ZEBCM038I"), 0);  // the shutdown was under way already
}

TEST_F(QuiesceControlTest, WaitingForThreadsReturnsAtOnceWhenNoneIsRegistered) {
  dataBase_.close();  // its threads are registered
  // From a thread of its own, and from the one registered thread, whose own object is not
  // waited for. A wait that hangs ends the run: the waiting thread is never joined.
  std::atomic<int> returned{0};
  std::thread plain([&] {
    control_.waitForAllThreadsToFinish();
    returned.fetch_add(1);
  });
  ASSERT_TRUE(zebtest::waitUntil([&] { return returned.load() == 1; })) << "waited with no thread registered";
  plain.join();
  std::atomic<int> registered{0};
  std::thread outer([&] {
    zebtest::FrameworkThread own(
        [&] {
          registered.store(environment_.getThreadTable().numThreads());
          control_.waitForAllThreadsToFinish();
          returned.fetch_add(1);
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
    own.join();
  });
  ASSERT_TRUE(zebtest::waitUntil([&] { return returned.load() == 2; })) << "waited for its own thread";
  outer.join();
  // Its own thread was listed while it waited (the thread that made it may be listed for a
  // moment too).
  EXPECT_GE(registered.load(), 1);
}

// Two adopted threads leave their last frames while the shutdown waits for them. The first
// one's notice lets the second leave at that very moment: were the notice given outside the
// table's hold, the second could leave, wake the shutdown and let it free the environment
// while the first still ran in it. Each notice must come under the hold, with the count
// the table still shows, before the shutdown goes on.
TEST_F(QuiesceControlTest, ALeavingThreadTellsTheShutdownUnderTheTableHoldSoNoOtherCanWakeItMeanwhile) {
  dataBase_.close();  // its threads are registered
  CMThreadTable& table = environment_.getThreadTable();
  struct Notice {
    int remaining;
    int inTable;
    bool held;
    bool shutdownDone;
  };
  std::mutex noticesMutex;
  std::vector<Notice> notices;
  std::atomic<bool> shutdownDone{false};
  std::latch inside(2);
  std::latch firstMayLeave(1);
  std::latch secondMayLeave(1);
  environment_.beforeNotice = [&](int remaining) {
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(noticesMutex);
      notices.push_back({remaining, table.numThreads(), table.heldByCurrentThread(), shutdownDone.load()});
      first = notices.size() == 1;
    }
    if (first) secondMayLeave.count_down();
  };
  auto leaver = [&](std::latch& mayLeave) {
    return std::thread([&inside, until = &mayLeave] {
      CMRecoveryFrame frame("ZEBTEST", "leaver");
      inside.count_down();
      until->wait();
    });
  };
  std::thread first = leaver(firstMayLeave);
  std::thread second = leaver(secondMayLeave);
  inside.wait();
  EXPECT_EQ(table.numThreads(), 2);

  std::thread shutdown([&] {
    control_.waitForAllThreadsToFinish();
    shutdownDone.store(true);
  });
  firstMayLeave.count_down();
  first.join();
  second.join();
  shutdown.join();
  environment_.beforeNotice = nullptr;

  ASSERT_EQ(notices.size(), 2u);
  for (const Notice& notice : notices) {
    EXPECT_TRUE(notice.held) << "told outside the table's hold";
    EXPECT_EQ(notice.remaining, notice.inTable) << "another thread left between the removal and its notice";
    EXPECT_FALSE(notice.shutdownDone) << "the shutdown went on before a notice ended";
  }
  EXPECT_EQ(notices[0].remaining, 1);
  EXPECT_EQ(notices[1].remaining, 0);
  EXPECT_EQ(table.numThreads(), 0);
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
  const auto before = notes_.log();
  LoopDouble loop(nullptr);
  control_.runBackground(loop);
  EXPECT_EQ(loop.runs, 0);
  EXPECT_EQ(notes_.log(), before);
  EXPECT_EQ(trace_.count("ZEBCM033I"), 1);
}

TEST_F(QuiesceControlTest, ADatabaseErrorIsReportedDumpedAndQuiescesWith6711) {
  control_.dataBaseError("applyUpdates");
  EXPECT_EQ(trace_.count("ZEBCM041I database error detected in applyUpdates - configuration quiesce initiated"), 1);
  // The database's dump (its trace table's title) between the report and the quiesce.
  const auto texts = trace_.texts();
  const auto at = [&](const std::string& text) {
    return std::find_if(texts.begin(), texts.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
           texts.begin();
  };
  EXPECT_LT(at("ZEBCM041I"), at("Data base Manager Internal Trace Table Contents"));
  EXPECT_LT(at("Data base Manager Internal Trace Table Contents"), at("ZEBCM038I"));
  EXPECT_LT(at("ZEBCM038I"), static_cast<std::ptrdiff_t>(texts.size()));
  EXPECT_EQ(notes_.log(), (std::vector<std::string>{"wake, database running"}));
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
