/*
 * Checks what CMDiagnostics writes to the trace and when it lets a database backup through. The
 * fixture wires one CMDiagnostics to small doubles: the probe trace, the SQL path and the database
 * answer a dump with one fixed line apiece, and trace_ captures the output so that tests can count
 * and order it. The request double can run a hook in the middle of a dump, which is how nesting
 * and a thrown exception are brought about. The backup tests steer the access check through
 * sessions_ and read the file names the database double kept.
 */
#include "manager/diagnostics.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <latch>
#include <string>
#include <vector>

#include "foundation/component_trace.h"
#include "foundation/config_environment.h"
#include "foundation/config_mgr_lock.h"
#include "manager/config_ownership_table.h"
#include "manager/opened_data_base.h"
#include "manager/opened_part.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/sql_path_port.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"

namespace diagnostics_test {

// Unit name the database double traces under, by which sourceLines() recognises its line.
constexpr const char* kTestUnit = "DIAGTEST";

// A probe trace whose dump is its title line alone.
class ProbeTrace : public CMComponentTrace {
 protected:
  // sourceLines() looks for exactly this text, so the two must be changed together.
  std::string getTraceTitle() const override { return "probe table"; }
};

class DataBaseDouble : public CMDataBaseDiagnostics {
 public:
  // The code backup() hands back, set by the test. The file name is recorded whatever this code
  // is.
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

// The request tracker's count, with a hook that runs while the dump asks for it.
class RequestsDouble : public CMRequestGate {
 public:
  int requests = 3;
  std::function<void()> duringDump;

  void lockRequests() override {}
  void unlockRequests() override {}
  int activeRequestCount() const override {
    // The hook runs before the count is returned, so a hook that throws keeps the count from
    // reaching the dump. An empty hook tests false and is skipped.
    if (duringDump) duringDump();
    return requests;
  }
};

class DiagnosticsTest : public ::testing::Test {
 protected:
  // The probe trace and the SQL path opened; the database is the double's.
  void openAllParts() {
    probe_.open(std::make_unique<ProbeTrace>());
    sql_.open(std::make_unique<SqlPathDouble>());
  }
  // The database is a parameter so that a test can pass one that was never opened. The braces fill
  // Parts by position, so their order has to follow its fields.
  CMDiagnostics::Parts partsWith(CMDataBaseDiagnostics& dataBase) {
    return {configuration_, locks_, crossGroup_, requests_, probe_, sql_, dataBase, sessions_, background_};
  }
  // The lines the parts wrote, in order.
  std::vector<std::string> sourceLines() const {
    // The database line is known by its unit, the other two by their whole text, because their
    // doubles supply the text alone.
    std::vector<std::string> lines;
    for (const auto& line : trace_.lines()) {
      if (line.unit == kTestUnit || line.text == "sql pools" || line.text == "probe table") {
        lines.push_back(line.text);
      }
    }
    return lines;
  }
  int otherLines() const { return static_cast<int>(trace_.lines().size() - sourceLines().size()); }

  // Declared first, so it is there before the other members are built and outlives them.
  zebtest::CapturingTraceSink trace_;
  zebtest::TestPorts configuration_;
  zebtest::FakeBackground& background_ = configuration_.buildBackground();
  zebtest::FakeSessions& sessions_ = configuration_.buildSessions();
  std::array<CMConfigMgrLock, CMDiagnostics::kConfigurationLocks> locks_;
  CMConfigMgrLock crossGroup_{"Cross Group Lock", CMConfigMgrLock::kCrossGroupLevel};
  RequestsDouble requests_;
  CMOpened<CMComponentTrace> probe_;
  CMOpened<CMSQLPathPort> sql_;
  DataBaseDouble dataBase_;
  // Declared last because partsWith() uses the members above. The probe and the SQL path are still
  // unopened at this point; the tests expect diagnostics_ to notice when openAllParts() opens
  // them.
  CMDiagnostics diagnostics_{partsWith(dataBase_)};
};

TEST_F(DiagnosticsTest, EachSelectorPrintsItsTablesAndAllLeavesTheThreadsOut) {
  std::latch release(1);
  // The worker waits on the latch so that it is still running while selector 3 is tried; the
  // count_down() at the end lets it finish.
  zebtest::FrameworkThread worker([&] { release.wait(); }, zebtest::FrameworkThread::Kind::kConfigMgr);
  worker.id();
  openAllParts();
  struct Case {
    int selector;
    std::vector<std::string> lines;
    bool threads;
  };
  // Selector 4 prints the database last, which is not the order of selectors 0 to 2, and it leaves
  // out the threads of selector 3. Values outside 0 to 4 must write nothing at all, not even a
  // complaint.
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
    // The text of the thread table is not compared, only whether lines beyond those of the doubles
    // were written.
    EXPECT_EQ(otherLines() > 0, c.threads);
  }
  release.count_down();
}

TEST_F(DiagnosticsTest, PartsThatAreNotOpenPrintNothing) {
  CMOpenedDataBase closed(background_);
  CMDiagnostics diagnostics(partsWith(closed));
  // The same objects are tried before their first opening and after a close, so a closed part has
  // to behave like one that was never opened.
  for (bool opened : {false, true}) {
    if (opened) {
      // Open once, closed by the shutdown.
      openAllParts();
      probe_.close();
      sql_.close();
    }
    for (int selector = 0; selector <= 4; ++selector) {
      // The thread table belongs to none of the parts opened or closed here, so its output would
      // say nothing about them.
      if (selector == CMDiagnostics::kThreadTrace) continue;
      SCOPED_TRACE(std::to_string(selector) + (opened ? " closed again" : " never opened"));
      trace_.clear();
      diagnostics.dumpInternalTraceTables(selector);
      EXPECT_TRUE(trace_.lines().empty());
    }
  }
}

TEST_F(DiagnosticsTest, TheDumpShowsLocksRequestsAndThreadsAndNeverNests) {
  // The inner call comes from the same thread while the outer dump is asking for the request
  // count. Without the in-progress mark each dump would start another through this hook; the
  // single start line below shows that the inner one was turned away.
  requests_.duringDump = [this] { diagnostics_.diagDump(); };  // a report during the dump
  diagnostics_.diagDump();
  EXPECT_EQ(trace_.count("Start of diagnostic configuration dump"), 1);
  for (int i = 0; i < CMDiagnostics::kConfigurationLocks; ++i) {
    EXPECT_EQ(trace_.count("Dump of configuration lock " + std::to_string(i) + " follows"), 1) << i;
  }
  // Together with the loop above this holds for at most nine locks, numbered 0 to 8.
  EXPECT_EQ(trace_.count("Dump of configuration lock 9"), 0);
  EXPECT_EQ(trace_.count("Dump of cross group lock follows"), 1);
  EXPECT_EQ(trace_.count("Lock name = Cross Group Lock"), 1);
  EXPECT_EQ(trace_.count("Number of active request is 3"), 1);
  EXPECT_EQ(trace_.count("Dump of all registered threads follows"), 1);
  EXPECT_EQ(diagnostics_.isDumpInProgress(), 0);
}

TEST_F(DiagnosticsTest, AnExceptionInTheDumpEndsItAndClearsTheMark) {
  // diagDump() has to catch this itself, as an exception that escaped would fail the test.
  requests_.duringDump = [] { throw CMException(CMReturnCode::kProgramException, 1); };
  diagnostics_.diagDump();
  EXPECT_EQ(trace_.count("Number of active request"), 0);
  EXPECT_EQ(diagnostics_.isDumpInProgress(), 0);
  // The second dump must run without the throwing hook. Had the first left its mark set, this one
  // would be turned away like a nested dump and the count line would be missing.
  requests_.duringDump = nullptr;
  trace_.clear();
  diagnostics_.diagDump();
  EXPECT_EQ(trace_.count("Number of active request is 3"), 1);
}

TEST_F(DiagnosticsTest, AnExceptionIsReportedOnceWithTheTablesAndOneBackgroundError) {
  openAllParts();
  CMRecoveryFrame frame("ZEBCTEST", "reportTwice");
  CMThreadRecoveryEnvironmentElement* element = configuration_.getCurrentRecoveryElement();
  ASSERT_NE(element, nullptr);
  // displayException() is given only the unit and function names, so the exception it reports has
  // to come from the current recovery element.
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
  // The exception is still set on the element, so the silence of this second call comes from its
  // having been reported already.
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
  // A missing profile lets the backup through, while an unknown answer refuses it. The first row
  // would be refused if its answer were asked for, and the last would be allowed; neither asks, so
  // the result rests on the checking switch and the missing session.
  const Case cases[] = {
      {"not checked", false, false, CMAuthorizationRequest::kCheckNotAllowed, 0x4219E7, 1, 0},
      {"allowed", true, true, CMAuthorizationRequest::kCheckAllowed, 0x4219E7, 1, 1},
      {"no profile", true, true, CMAuthorizationRequest::kCheckMissingProfile, 0x4219E7, 1, 1},
      {"not allowed", true, true, CMAuthorizationRequest::kCheckNotAllowed, 0x4219E9, 0, 1},
      {"unknown answer", true, true, CMAuthorizationRequest::kCheckUnknown, 0x4219E9, 0, 1},
      {"checked without a session", true, false, CMAuthorizationRequest::kCheckAllowed, 0x4219E9, 0, 0},
  };
  // 6631 is 0x19E7, and the expected code 0x4219E7 has 0x42 put in front of it.
  dataBase_.answer = CMReturnCode(6631);  // a bare number comes back widened
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessions_.setAccessChecking(c.checking);
    std::vector<std::string> asked;
    // The rule refers to asked and c of this pass, so each pass installs its own before it calls
    // databaseBackup().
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
    // operatorSession is local to the test while sessions_ belongs to the fixture, so the pointer
    // must not stay behind.
    sessions_.setActiveSession(nullptr);
  }
}

TEST_F(DiagnosticsTest, BackupWithoutADatabaseDoesNothing) {
  CMOpenedDataBase closed(background_);
  CMDiagnostics diagnostics(partsWith(closed));
  // A missing database counts as success with code 0, and no background error is raised for it.
  EXPECT_EQ(diagnostics.databaseBackup("nightly.bak", nullptr).code(), 0u);
  EXPECT_EQ(background_.backgroundErrorCount(), 0);
}

}  // namespace diagnostics_test
