#include "manager/background_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config_mgr_lock.h"
#include "foundation/event.h"
#include "foundation/exception.h"
#include "foundation/lock.h"
#include "foundation/mutex.h"
#include "foundation/return_codes.h"
#include "host/anchor.h"
#include "manager/diagnostics.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/capture_trace.h"
#include "tests/support/role_parts.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scripted_sql_path.h"
#include "tests/support/test_ports.h"

namespace background_loop_test {

using zebtest::TestPorts;

constexpr unsigned kNoApplications = 0x421A3B;  // 6715 widened
constexpr unsigned kNotRegistered = 0x421A3C;   // 6716 widened
constexpr const char* kNode = "SRV1::CONFIG";
constexpr const char* kDumpLine = "Start of diagnostic configuration dump";
CMReturnCode unrecoverable() { return CMReturnCode(cmrc::wide(cmrc::kQuiesceUnrecoverable)); }
// Only a post wakes the loop in these tests: a missed wake-up hangs the test instead
// of passing late.
constexpr CMManagerBackgroundLoop::Interval kWaitForever{24L * 3600 * 1000, CMManagerBackgroundLoop::kShortBlockSeconds};

// The configuration's parts as the loop sees them: settable answers, and every call
// recorded in order. Passes are counted by the applications' periodic work, which runs
// once in each. The shutdown wakes the loop it knows, this one, which stands for its
// start ("quiesce"); its release of the items stands for its completion ("complete").
class LoopParts : public CMBackgroundRunner,
                  public CMAutomaticImport,
                  public CMApplicationsBackground,
                  public CMStorageRelief,
                  public CMAgentScanPort,
                  public CMScheduledUpdateScan,
                  public CMBackgroundErrorSaving {
 public:
  explicit LoopParts(CMEvent& event) : event_(event) {}

  void run() override {}
  void wake() override {
    record("quiesce");
    event_.post();
  }
  void releaseItems() { record("complete"); }

  int autoImport() override {
    record("import");
    return 0;
  }
  std::size_t size() const override { return applications; }
  void backgroundProcessing() override {
    record("applications");
    if (duringPass) duringPass(passes());
  }
  int isMemoryShortage() const override { return shortage; }
  int testContraction(int force) override {
    record(force ? "contract(1)" : "contract(0)");
    return 0;
  }
  void freeStorageDuringQuiesce() override { record("free"); }
  void scanForAllAgents() override { record("agents"); }
  void scanScheduledUpdates() override { record("updates"); }
  CMReturnCode saveBackgroundErrors() override {
    record("errors");
    return CMReturnCode();
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int count(const std::string& call) const {
    const auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), call));
  }
  int passes() const { return count("applications"); }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  void waitForPasses(int n) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return std::count(calls_.begin(), calls_.end(), "applications") >= n; });
  }

  std::size_t applications = 2;
  int shortage = 0;
  std::string origin = kNode;
  std::string real = "HOST1";
  std::function<void(int pass)> duringPass;

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
  }

  CMEvent& event_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// The environment as the configuration is one: the quiesce of an exception that is not
// recoverable reaches the quiesce control.
class LoopConfiguration : public TestPorts {
 public:
  int startQuiesce(const CMReturnCode& code) override {
    return quiesce != nullptr ? quiesce->startQuiesce(code) : 1;
  }
  CMQuiesceControl* quiesce = nullptr;
};

class BackgroundLoop : public ::testing::Test {
 protected:
  BackgroundLoop() {
    zebhost::forgetAnchor(CMQuiesceControl::kAnchorName);
    configuration.quiesce = &quiesce;
    directory.rootLock(CMObjectType::kUserSession);
    factory.setItemFactory([this](const zebtest::FakeItemFactory::ItemSpec& spec) -> CMConfigItem* {
      auto* session = new CMUserSession(spec.handle, nullptr, CMAffinity(), 0, 0, clock());
      directory.addRoot(session);
      return session;
    });
    online("Y");
  }
  ~BackgroundLoop() override {
    configuration.quiesce = nullptr;
    while (CMConfigItem* session = directory.getObject(CMObjectType(CMObjectType::kUserSession), 0)) {
      factory.remove(session);
    }
    zebhost::forgetAnchor(CMQuiesceControl::kAnchorName);
  }

  CMManagerBackgroundLoop::Clock clock() {
    return [this] { return CMTime(seconds.load()); };
  }
  // The shutdown over the real parts, waking `wakes` and releasing the items of `with`.
  CMQuiesceControl::Parts shutdownOf(LoopParts& with, std::atomic<CMBackgroundRunner*>& wakes) {
    return {roleParts.lock(CMConfiguration::kQuiesceLock), roleParts.tracker, configuration.getThreadTable(),
            wakes, roleParts.backgroundErrors, roleParts.database, roleParts.nameService, roleParts.sqlPath,
            [&with] { with.releaseItems(); }, configuration.getLog()};
  }
  CMManagerBackgroundLoop::Collaborators collaborators(LoopParts& with, CMQuiesceControl& control,
                                                       CMEvent& wake) {
    return {control,
            with,
            with,
            applicationsLock,
            with,
            diagnostics,
            with,
            with,
            with,
            with.origin,
            with.real,
            sessions,
            background,
            wake,
            hub,
            sql,
            configuration.getLog()};
  }
  void online(const char* answer) { sql.answerRows({{{"Y7ONLINE", answer}}}); }
  // The code the last quiesce asked for, as the front end reads it.
  static std::uint32_t stopCode() { return CMQuiesceControl::getTerminationReturnCode().code(); }
  // The background session as it was when the loop ended it.
  const CMUserSession* endedBackgroundSession() const {
    for (CMConfigItem* item : factory.removedItems()) {
      if (item->getNameText(100) == "$Background") return dynamic_cast<const CMUserSession*>(item);
    }
    return nullptr;
  }
  int registrations() const {
    const auto row = hub.find(kNode);
    return row ? row->registrations : 0;
  }
  int dumps() const { return trace.count(kDumpLine); }

  LoopConfiguration configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeBackground& background = configuration.buildBackground();
  zebtest::FakeSessions& sessionsRole = configuration.buildSessions();
  std::atomic<CMTime::Seconds> seconds{3'000'000'000};
  CMEvent event;
  LoopParts parts{event};
  // The real parts the shutdown and the diagnostics work over; none is opened.
  zebtest::RoleParts roleParts{configuration};
  std::atomic<CMBackgroundRunner*> wakes{&parts};
  CMQuiesceControl quiesce{shutdownOf(parts, wakes)};
  CMDiagnostics diagnostics{{configuration, roleParts.locks, roleParts.crossGroupLock, roleParts.tracker,
                             roleParts.probeTrace, roleParts.sqlPath, roleParts.database, sessionsRole, background}};
  CMSessionManager sessions{directory, directory, factory, sessionsRole, clock()};
  CMLock applicationsLock{"Application List Lock"};
  zebhost::NodeTable hub;
  zebtest::ScriptedSqlPath sql;
  zebtest::CapturingTraceSink trace;
  CMManagerBackgroundLoop loop{collaborators(parts, quiesce, event), clock(), kWaitForever};
};

TEST_F(BackgroundLoop, OnlyTheFrameworksApplicationStopsBeforeAnyRegistration) {
  parts.applications = 1;
  loop.runBackground();
  EXPECT_EQ(stopCode(), kNoApplications);
  EXPECT_TRUE(trace.contains("ZEBCM063E"));
  EXPECT_FALSE(hub.find(kNode));
  EXPECT_EQ(parts.passes(), 0);
  const std::vector<std::string> expected = {"import", "quiesce", "complete"};
  EXPECT_EQ(parts.calls(), expected);
  const CMUserSession* session = endedBackgroundSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->isBackgroundSession(), 1);
  EXPECT_EQ(session->getMode(), 1);
  EXPECT_EQ(session->isAuthorizationExempt(), 1);
  EXPECT_TRUE(session->getAffinity()->isIncluded(CMAffinity(CMManagerBackgroundLoop::kAllApplications)));
  EXPECT_TRUE(loop.getBackgroundSessionHandle().isNull());
}

TEST_F(BackgroundLoop, RegistrationFailureAtStartStopsTheManager) {
  hub.setAccepting(false);
  loop.runBackground();
  EXPECT_EQ(stopCode(), kNotRegistered);
  EXPECT_TRUE(trace.contains("INSERT_NODE_AT_HUB_FAIL"));
  EXPECT_EQ(parts.passes(), 0);
  EXPECT_EQ(parts.count("complete"), 1);
  EXPECT_NE(endedBackgroundSession(), nullptr);
}

TEST_F(BackgroundLoop, RegistrationAnswersThatCountAsRegistered) {
  EXPECT_EQ(loop.InsertNodeAtHub(), 1);  // new
  EXPECT_EQ(loop.InsertNodeAtHub(), 1);  // renewed: the hub's 1541
  EXPECT_EQ(registrations(), 2);
  const auto row = hub.find(kNode);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->registration.realNode, "HOST1");
  EXPECT_EQ(row->registration.product, "QJ");
  EXPECT_EQ(row->registration.version, "03.70.01");
  EXPECT_EQ(row->registration.affinities, CMManagerBackgroundLoop::kNodeAffinity);
  EXPECT_FALSE(trace.contains("ZEBCM004E"));

  hub.setAccepting(false);
  EXPECT_EQ(loop.InsertNodeAtHub(), 0);
  EXPECT_TRUE(trace.contains("INSERT_NODE_AT_HUB_FAIL"));
  trace.clear();
  parts.origin.clear();
  EXPECT_EQ(loop.InsertNodeAtHub(), 0);  // no name: nothing is asked
  EXPECT_FALSE(trace.contains("ZEBCM004E"));
}

TEST_F(BackgroundLoop, ANodeRegisteredButOfflineIsRegisteredAgainEveryPass) {
  online("N");
  for (int pass = 1; pass <= 3; ++pass) {
    EXPECT_EQ(loop.backgroundCheck(), 0);
    EXPECT_EQ(registrations(), pass);
    EXPECT_EQ(loop.isNodeActive(), 0);
  }
  online("Y");
  EXPECT_EQ(loop.backgroundCheck(), 0);
  EXPECT_EQ(registrations(), 4);
  EXPECT_EQ(loop.isNodeActive(), 1);
  EXPECT_EQ(loop.backgroundCheck(), 0);
  EXPECT_EQ(registrations(), 4);

  for (const auto& asked : sql.asked()) {
    EXPECT_EQ(asked.requestType, CMManagerBackgroundLoop::kNodeStatusRequest);
    EXPECT_EQ(asked.text, CMManagerBackgroundLoop::kNodeStatusQuery);
    EXPECT_EQ(asked.markers.at(0), kNode);
  }
  EXPECT_EQ(sql.opens(), 4);
  EXPECT_EQ(sql.requestsOut(), 0);
}

TEST_F(BackgroundLoop, RegistrationFailureInAPassStopsTheManager) {
  hub.setAccepting(false);
  EXPECT_EQ(loop.backgroundCheck(), 0);
  EXPECT_EQ(stopCode(), kNotRegistered);
  EXPECT_EQ(parts.passes(), 0);
  EXPECT_EQ(loop.backgroundCheck(), 1);
}

TEST_F(BackgroundLoop, NodeStatusAnswers) {
  struct Case {
    const char* what;
    std::vector<zebtest::ScriptedSqlPath::Row> rows;
    int openStatus;
    bool noRequest;
    int active;
  };
  const Case cases[] = {
      {"online", {{{"Y7ONLINE", "Y"}}}, 0, false, 1},
      {"online, padded", {{{"Y7ONLINE", "YES"}}}, 0, false, 1},
      {"offline", {{{"Y7ONLINE", "N"}}}, 0, false, 0},
      {"no row", {}, 0, false, 0},
      {"null value", {{{"OTHER", "Y"}}}, 0, false, 0},
      {"open fails", {{{"Y7ONLINE", "Y"}}}, 12, false, 0},
      {"no request", {{{"Y7ONLINE", "Y"}}}, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sql.answerRows(c.rows);
    sql.setOpenStatus(c.openStatus);
    sql.setNoRequest(c.noRequest);
    trace.clear();
    EXPECT_EQ(loop.configNodeIsActive(), c.active);
    EXPECT_EQ(sql.requestsOut(), 0);
    EXPECT_EQ(trace.contains("CANT_BUILD_SQL"), c.noRequest);
  }
}

TEST_F(BackgroundLoop, TheFirstPassRunsTheThirtySecondBlockAndNotTheLongOne) {
  ASSERT_EQ(loop.backgroundCheck(), 0);
  EXPECT_EQ(parts.count("agents"), 1);
  EXPECT_EQ(parts.count("updates"), 1);
  EXPECT_EQ(parts.count("errors"), 1);
  EXPECT_EQ(parts.count("contract(0)"), 0);
  // The next pass in the same second runs neither.
  parts.clear();
  ASSERT_EQ(loop.backgroundCheck(), 0);
  EXPECT_EQ(parts.count("agents"), 0);
}

TEST_F(BackgroundLoop, PeriodicBlocksRunOnlyAfterTheirIntervalHasPassed) {
  CMConfigHandle client;
  ASSERT_EQ(sessions.defineNewSession("client", client, nullptr, 0), 0u);
  struct Step {
    CMTime::Seconds at;  // seconds after the loop was made
    bool shortBlock;
    bool longBlock;
  };
  const Step steps[] = {
      {30, false, false}, {31, true, false},  {61, false, false}, {62, true, false},
      {300, true, false}, {301, false, true}, {332, true, false}, {601, true, false}, {602, false, true},
  };
  const CMTime::Seconds start = seconds.load();
  ASSERT_EQ(loop.backgroundCheck(), 0);  // registers the node
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    parts.clear();
    const int before = registrations();
    const std::size_t requestsBefore = background.backgroundCalls().size();
    seconds = start + step.at;
    ASSERT_EQ(loop.backgroundCheck(), 0);
    EXPECT_EQ(parts.count("agents"), step.shortBlock ? 1 : 0);
    EXPECT_EQ(parts.count("updates"), step.shortBlock ? 1 : 0);
    EXPECT_EQ(parts.count("errors"), step.shortBlock ? 1 : 0);
    EXPECT_EQ(parts.count("contract(0)"), step.longBlock ? 1 : 0);
    EXPECT_EQ(registrations() - before, step.longBlock ? 1 : 0);
    // Each block is one request of its own with a null token.
    const auto calls = background.backgroundCalls();
    const int blocks = (step.shortBlock ? 1 : 0) + (step.longBlock ? 1 : 0);
    ASSERT_EQ(calls.size() - requestsBefore, static_cast<std::size_t>(2 * blocks));
    for (std::size_t n = requestsBefore; n < calls.size(); ++n) EXPECT_EQ(calls[n].token, nullptr);
    // The scan of the long block ends the client only once it was idle for 601 s.
    EXPECT_EQ(sessions.findSession(client) == nullptr, step.at >= 602);
  }
}

// A shorter interval makes the short block run more often; the long one keeps its 300 s.
TEST_F(BackgroundLoop, TheShortBlockFollowsTheLoopsInterval) {
  CMManagerBackgroundLoop quick(collaborators(parts, quiesce, event), clock(),
                                {kWaitForever.waitMilliseconds, 2});
  const CMTime::Seconds start = seconds.load();
  ASSERT_EQ(quick.backgroundCheck(), 0);
  EXPECT_EQ(parts.count("agents"), 1);
  struct Step {
    CMTime::Seconds at;
    bool shortBlock;
    bool longBlock;
  };
  const Step steps[] = {{2, false, false}, {3, true, false}, {5, false, false}, {6, true, false},
                        {300, true, false}, {301, false, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    parts.clear();
    seconds = start + step.at;
    ASSERT_EQ(quick.backgroundCheck(), 0);
    EXPECT_EQ(parts.count("agents"), step.shortBlock ? 1 : 0);
    EXPECT_EQ(parts.count("contract(0)"), step.longBlock ? 1 : 0);
  }
}

TEST_F(BackgroundLoop, ShortageIsRelievedEveryPassAndSparesTheLongBlocksContraction) {
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCCONF=0x01");
  parts.shortage = 1;
  seconds += 301;
  ASSERT_EQ(loop.backgroundCheck(), 0);
  EXPECT_EQ(parts.count("contract(1)"), 1);
  EXPECT_EQ(parts.count("free"), 1);
  EXPECT_EQ(parts.count("contract(0)"), 0);
  EXPECT_EQ(dumps(), 1);
}

// The dump class of the configuration's own trace, and only that, asks for the
// diagnostic dump, once in each short block.
TEST_F(BackgroundLoop, TheShortBlockDumpsWhenTheConfigurationsTraceAsksForIt) {
  struct Case {
    const char* classes;
    int dumps;
  };
  const Case cases[] = {
      {"ZEBCCONF=0x01", 1},
      {"ZEBCCONF=0xD0", 0},  // every class but the dump's
      {"ZEBCCMCF=0x01", 0},  // the loop's message unit is not the configuration's trace
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes);
    zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", c.classes);
    trace.clear();
    seconds += CMManagerBackgroundLoop::kShortBlockSeconds + 1;
    ASSERT_EQ(loop.backgroundCheck(), 0);
    EXPECT_EQ(dumps(), c.dumps);
    // The pass without a short block dumps nothing.
    ASSERT_EQ(loop.backgroundCheck(), 0);
    EXPECT_EQ(dumps(), c.dumps);
  }
}

TEST_F(BackgroundLoop, ApplicationsAreSkippedWhileTheirListIsLocked) {
  std::latch held(1);
  std::latch done(1);
  std::thread writer([&] {
    CMLockGuard guard(applicationsLock, kLockExclusive);
    held.count_down();
    done.wait();
  });
  held.wait();
  EXPECT_EQ(loop.backgroundCheck(), 0);
  EXPECT_EQ(parts.passes(), 0);
  EXPECT_EQ(loop.isNodeActive(), 1);  // the rest of the pass ran
  done.count_down();
  writer.join();
  EXPECT_EQ(loop.backgroundCheck(), 0);
  EXPECT_EQ(parts.passes(), 1);
}

TEST_F(BackgroundLoop, ThePostedEventWakesTheLoopAtOnce) {
  // A post during the first pass must make the next wait return at once.
  parts.duringPass = [this](int pass) {
    if (pass == 1) event.post();
  };
  std::thread thread([this] { loop.runBackground(); });
  event.post();
  parts.waitForPasses(2);
  seconds += 5;
  event.post();
  parts.waitForPasses(3);
  quiesce.startQuiesce(unrecoverable());
  thread.join();
  EXPECT_EQ(parts.passes(), 3);
  EXPECT_EQ(parts.count("complete"), 1);
  const CMUserSession* session = endedBackgroundSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getLastHeartbeat(), CMTime(seconds.load()));  // refreshed by each pass
}

// Usage counts are always current: the rebuild an operator asks for only reports, once
// the loop is about to run, and never while it stops.
TEST_F(BackgroundLoop, PrototypeUsageIsReportedRebuiltWhenAskedFor) {
  struct Case {
    const char* setting;
    std::size_t applications;
    bool message;
    int passes;
  };
  const Case cases[] = {
      {"NO", 2, false, 1},
      {"yes", 2, true, 1},
      {"YES", 1, false, 0},  // only the framework's application: stopping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    zebtest::ScopedSetting setting("ZEB_REBUILD_PROTO_REFS", c.setting);
    zebhost::forgetAnchor(CMQuiesceControl::kAnchorName);
    CMEvent caseEvent;
    LoopParts caseParts(caseEvent);
    caseParts.applications = c.applications;
    std::atomic<CMBackgroundRunner*> caseWakes{&caseParts};
    CMQuiesceControl caseQuiesce(shutdownOf(caseParts, caseWakes));
    CMManagerBackgroundLoop caseLoop(collaborators(caseParts, caseQuiesce, caseEvent), clock(), kWaitForever);
    trace.clear();
    // A loop that gets to run makes one pass, which stops it.
    caseParts.duringPass = [&](int) { caseQuiesce.startQuiesce(unrecoverable()); };
    caseEvent.post();
    caseLoop.runBackground();
    EXPECT_EQ(trace.contains("ZEBCM088I"), c.message);
    EXPECT_EQ(caseParts.passes(), c.passes);
    EXPECT_EQ(caseParts.count("complete"), 1);
  }
}

// An exception thrown from a pass is caught by the loop's recovery frame, which spans the
// whole loop: the loop ends and its session with it. Only an exception that is not
// recoverable stops the manager (6712) and completes the shutdown at once; after a
// recoverable one the manager keeps serving and its owner completes the shutdown later.
TEST_F(BackgroundLoop, AnExceptionFromAPassEndsTheLoopAndOnlyAnUnrecoverableOneStopsTheManager) {
  constexpr auto kThrown = CMReturnCode::_ReturnCode(0x1234);
  for (const int recoverable : {1, 0}) {
    SCOPED_TRACE(recoverable ? "recoverable" : "not recoverable");
    parts.clear();
    trace.clear();
    parts.duringPass = [&](int pass) {
      if (pass == 2) throw CMException(kThrown, recoverable);
      event.post();
    };
    event.post();
    loop.runBackground();
    EXPECT_EQ(parts.passes(), 2);
    EXPECT_EQ(quiesce.isQuiescing(), recoverable ? 0 : 1);
    if (!recoverable) {
      EXPECT_EQ(stopCode(), cmrc::wide(cmrc::kQuiesceUnrecoverable));
    }
    EXPECT_EQ(parts.count("complete"), recoverable ? 0 : 1);
    EXPECT_NE(endedBackgroundSession(), nullptr);
    EXPECT_TRUE(loop.getBackgroundSessionHandle().isNull());
    EXPECT_TRUE(trace.contains("CMConfiguration::runBackground")) << "the exception is displayed with its frame";
  }
}

TEST_F(BackgroundLoop, NothingRunsAfterAFailedStartUp) {
  quiesce.startQuiesce(unrecoverable());
  quiesce.completeQuiesce();
  parts.clear();
  loop.runBackground();
  EXPECT_TRUE(parts.calls().empty());
  EXPECT_TRUE(factory.removedItems().empty());
}

}  // namespace background_loop_test
