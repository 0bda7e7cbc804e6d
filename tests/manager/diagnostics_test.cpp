#include "manager/diagnostics.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <latch>
#include <string>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_lock.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/sql_path_port.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"

namespace diagnostics_test {

constexpr const char* kTestUnit = "DIAGTEST";

class ProbeTraceDouble : public CMTraceTableDump {
 public:
  void dump() const override { zebhost::tracePrintf(kTestUnit, "probe table"); }
};

class DataBaseDouble : public CMDataBaseDiagnostics {
 public:
  CMReturnCode answer;
  std::vector<std::string> backups;
  void diagDump() const override { zebhost::tracePrintf(kTestUnit, "database dump"); }
  CMReturnCode backup(const char* fileName, CMSubstitutionText*) override {
    backups.emplace_back(fileName);
    return answer;
  }
};

class SqlPathDouble : public CMSQLPathPort {
 public:
  int isPathOpen() const override { return 1; }
  void* getPathHandle() const override { return nullptr; }
  CM_SQL_Request* getRequest(int, const char*, const char*) override { return nullptr; }
  void doneWith(CM_SQL_Request*) override {}
  std::string diagDump() const override { return "sql pools"; }
};

class SourcesDouble : public CMDiagnosticSources {
 public:
  std::array<CMConfigMgrLock, kConfigurationLocks> locks;
  CMConfigMgrLock crossGroup{"Cross Group Lock", nullptr, CMConfigMgrLock::kCrossGroupLevel};
  int requests = 3;
  const CMTraceTableDump* probe = nullptr;
  const CMSQLPathPort* sql = nullptr;
  CMDataBaseDiagnostics* dataBase_ = nullptr;
  // Runs while the dump asks for the request count.
  std::function<void()> duringDump;

  const CMLock* configurationLock(int index) const override { return &locks[static_cast<std::size_t>(index)]; }
  const CMLock* crossGroupLock() const override { return &crossGroup; }
  int activeRequestCount() const override {
    if (duringDump) duringDump();
    return requests;
  }
  const CMTraceTableDump* probeLayerTrace() const override { return probe; }
  const CMSQLPathPort* sqlPath() const override { return sql; }
  CMDataBaseDiagnostics* dataBase() const override { return dataBase_; }
};

class DiagnosticsTest : public ::testing::Test {
 protected:
  void giveAllSources() {
    sources_.probe = &probe_;
    sources_.sql = &sql_;
    sources_.dataBase_ = &dataBase_;
  }
  // The lines the doubles wrote, in order.
  std::vector<std::string> sourceLines() const {
    std::vector<std::string> lines;
    for (const auto& line : trace_.lines()) {
      if (line.unit == kTestUnit || line.text == "sql pools") lines.push_back(line.text);
    }
    return lines;
  }
  int otherLines() const { return static_cast<int>(trace_.lines().size() - sourceLines().size()); }

  zebtest::CapturingTraceSink trace_;
  zebtest::TestPorts configuration_;
  zebtest::FakeBackground& background_ = configuration_.buildBackground();
  zebtest::FakeSessions& sessions_ = configuration_.buildSessions();
  ProbeTraceDouble probe_;
  DataBaseDouble dataBase_;
  SqlPathDouble sql_;
  SourcesDouble sources_;
  CMDiagnostics diagnostics_{configuration_, sources_, sessions_, background_};
};

TEST_F(DiagnosticsTest, EachSelectorPrintsItsTablesAndAllLeavesTheThreadsOut) {
  std::latch release(1);
  zebtest::FrameworkThread worker([&] { release.wait(); }, zebtest::FrameworkThread::Kind::kConfigMgr);
  worker.id();
  giveAllSources();
  struct Case {
    int selector;
    std::vector<std::string> lines;
    bool threads;
  };
  const Case cases[] = {
      {0, {"probe table"}, false},
      {1, {"database dump"}, false},
      {2, {"sql pools"}, false},
      {3, {}, true},
      {4, {"probe table", "sql pools", "database dump"}, false},
      {5, {}, false},
      {-1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    trace_.clear();
    diagnostics_.dumpInternalTraceTables(c.selector);
    EXPECT_EQ(sourceLines(), c.lines);
    EXPECT_EQ(otherLines() > 0, c.threads);
  }
  release.count_down();
}

TEST_F(DiagnosticsTest, MissingPartsPrintNothing) {
  for (int selector = 0; selector <= 4; ++selector) {
    if (selector == CMDiagnostics::kThreadTrace) continue;
    SCOPED_TRACE(selector);
    trace_.clear();
    diagnostics_.dumpInternalTraceTables(selector);
    EXPECT_TRUE(trace_.lines().empty());
  }
}

TEST_F(DiagnosticsTest, TheDumpShowsLocksRequestsAndThreadsAndNeverNests) {
  sources_.duringDump = [this] { diagnostics_.diagDump(); };  // a report during the dump
  diagnostics_.diagDump();
  EXPECT_EQ(trace_.count("Start of diagnostic configuration dump"), 1);
  for (int i = 0; i < CMDiagnosticSources::kConfigurationLocks; ++i) {
    EXPECT_EQ(trace_.count("Dump of configuration lock " + std::to_string(i) + " follows"), 1) << i;
  }
  EXPECT_EQ(trace_.count("Dump of configuration lock 9"), 0);
  EXPECT_EQ(trace_.count("Dump of cross group lock follows"), 1);
  EXPECT_EQ(trace_.count("Lock name = Cross Group Lock"), 1);
  EXPECT_EQ(trace_.count("Number of active request is 3"), 1);
  EXPECT_EQ(trace_.count("Dump of all registered threads follows"), 1);
  EXPECT_EQ(diagnostics_.isDumpInProgress(), 0);
}

TEST_F(DiagnosticsTest, AnExceptionInTheDumpEndsItAndClearsTheMark) {
  sources_.duringDump = [] { throw CMException(CMReturnCode::kProgramException, 1); };
  diagnostics_.diagDump();
  EXPECT_EQ(trace_.count("Number of active request"), 0);
  EXPECT_EQ(diagnostics_.isDumpInProgress(), 0);
  sources_.duringDump = nullptr;
  trace_.clear();
  diagnostics_.diagDump();
  EXPECT_EQ(trace_.count("Number of active request is 3"), 1);
}

TEST_F(DiagnosticsTest, AnExceptionIsReportedOnceWithTheTablesAndOneBackgroundError) {
  giveAllSources();
  CMRecoveryFrame frame("ZEBCTEST", "reportTwice");
  CMThreadRecoveryEnvironmentElement* element = configuration_.getCurrentRecoveryElement();
  ASSERT_NE(element, nullptr);
  element->setException(CMException(CMReturnCode::kUpdateFailed, 1));

  diagnostics_.displayException("ZEBCTEST", "reportTwice");
  EXPECT_EQ(trace_.count("Exception caught in Unit ZEBCTEST  Function reportTwice"), 1);
  EXPECT_EQ(sourceLines(), (std::vector<std::string>{"probe table", "sql pools", "database dump"}));
  ASSERT_EQ(background_.backgroundErrors().size(), 1u);
  const auto& [error, backgroundOnly] = background_.backgroundErrors()[0];
  EXPECT_EQ(error.getReturnCode().code(), 0x421776u);
  EXPECT_EQ(error.getOperation(), CMBackgroundError::kUnknown);
  EXPECT_TRUE(error.getItemHandle().isNull());
  EXPECT_EQ(backgroundOnly, 1);

  const std::size_t linesBefore = trace_.lines().size();
  diagnostics_.displayException("ZEBCTEST", "reportTwice");
  EXPECT_EQ(trace_.lines().size(), linesBefore);
  EXPECT_EQ(background_.backgroundErrors().size(), 1u);
}

TEST_F(DiagnosticsTest, BackupAsksForTheRightOnlyWhileAccessIsChecked) {
  CMUserSession operatorSession(zebtest::handleOf(35, 1), "operator", CMAffinity(), 1, 0);
  using Result = CMAuthorizationRequest::_AccessCheckResult;
  struct Case {
    const char* name;
    bool checking;
    bool session;
    Result answer;
    std::uint32_t code;
    int backups;
    int questions;
  };
  const Case cases[] = {
      {"not checked", false, false, CMAuthorizationRequest::kCheckNotAllowed, 0x4219E7, 1, 0},
      {"allowed", true, true, CMAuthorizationRequest::kCheckAllowed, 0x4219E7, 1, 1},
      {"no profile", true, true, CMAuthorizationRequest::kCheckMissingProfile, 0x4219E7, 1, 1},
      {"not allowed", true, true, CMAuthorizationRequest::kCheckNotAllowed, 0x4219E9, 0, 1},
      {"unknown answer", true, true, CMAuthorizationRequest::kCheckUnknown, 0x4219E9, 0, 1},
      {"checked without a session", true, false, CMAuthorizationRequest::kCheckAllowed, 0x4219E9, 0, 0},
  };
  sources_.dataBase_ = &dataBase_;
  dataBase_.answer = CMReturnCode(6631);  // a bare number comes back widened
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessions_.setAccessChecking(c.checking);
    std::vector<std::string> asked;
    sessions_.setProfileRule([&](const CMSessionItem&, const std::string& name,
                                 CMAuthorizationRequest::_TypeOfAccessRequired access) {
      asked.push_back(name + "/" + std::to_string(access));
      return c.answer;
    });
    sessions_.setActiveSession(c.session ? &operatorSession : nullptr);
    dataBase_.backups.clear();
    EXPECT_EQ(diagnostics_.databaseBackup("nightly.bak", nullptr).code(), c.code);
    EXPECT_EQ(static_cast<int>(dataBase_.backups.size()), c.backups);
    EXPECT_EQ(static_cast<int>(asked.size()), c.questions);
    if (!asked.empty()) {
      EXPECT_EQ(asked[0], "ADMIN.BACKUP/2");
    }
    sessions_.setActiveSession(nullptr);
  }
}

TEST_F(DiagnosticsTest, BackupWithoutADatabaseDoesNothing) {
  EXPECT_EQ(diagnostics_.databaseBackup("nightly.bak", nullptr).code(), 0u);
}

}  // namespace diagnostics_test
