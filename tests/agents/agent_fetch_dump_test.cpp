// What the SQL path traced of the thread's statements, dumped to the host trace when an
// agent answers a system command or the agent properties statement with no row at all:
// on the real configuration and the agent road (tests/support/managed_system_road.h),
// the missing rows taken out of the simulated agents' replies in front of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agents/config_agent.h"
#include "agents/managed_system.h"
#include "foundation/return_codes.h"
#include "foundation/thread.h"
#include "tests/support/capture_trace.h"
#include "tests/support/managed_system_road.h"
#include "tests/support/scoped_setting.h"

namespace agent_fetch_dump_test {

using namespace zebtest::road;

std::string markerOf(const zebhost::AgentStatement& statement, const std::string& name) {
  for (const zebhost::AgentMarker& marker : statement.markers) {
    if (marker.name == name) return marker.value.value_or("");
  }
  return "";
}

// The title of a dump of this thread's statements.
std::string dumpTitle() {
  char self[16];
  std::snprintf(self, sizeof self, "%x", CMThread::getCurrentThreadId());
  return std::string("SQL Manager Internal Trace Table Contents for thread id ") + self + " ";
}

// The dumps among the lines, and whether the last one shows a statement of the request
// kind that ended 514 and the marker value (its characters between asterisks).
struct Dumps {
  int count = 0;
  bool showsEnd = false;
  bool showsValue = false;
};
Dumps dumpsIn(const std::vector<std::string>& lines, const std::string& request, const std::string& value) {
  Dumps found;
  const std::string title = dumpTitle();
  found.count = static_cast<int>(std::count(lines.begin(), lines.end(), title));
  if (found.count == 0) return found;
  const auto from = std::find(lines.rbegin(), lines.rend(), title).base();
  for (auto line = from; line != lines.end(); ++line) {
    if (line->find("Request - " + request + " Status Error = 514(202)") != std::string::npos) found.showsEnd = true;
    if (line->starts_with("0000-") && line->find("*" + value) != std::string::npos) found.showsValue = true;
  }
  return found;
}

class AgentFetchDumpTest : public ManagedSystemRoadTest {
 protected:
  // Statements on `table` naming `system` in MGSYS (any, when empty) are answered with no row.
  void answerNoRow(const std::string& table, const std::string& system = "") {
    recorder_->rewrite = [=](const zebhost::AgentStatement& statement, zebhost::AgentReply& reply) {
      if (statement.table == table && (system.empty() || markerOf(statement, "MGSYS") == system)) reply.rows.clear();
    };
  }
};

// A system command answered with no row fails with 6058 and dumps the thread's
// statements, the command among them; one answered with a row dumps nothing.
TEST_F(AgentFetchDumpTest, ASystemCommandAnsweredWithNoRowDumpsThisThreadsStatements) {
  startWith(node("hosta::SAAGT") + "system QM.A node=hosta::SAAGT application=SA state=stopped\n" +
            node("hostb::SAAGT") + "system QM.B node=hostb::SAAGT application=SA state=stopped\n");
  sqlTrace_ = 1;
  answerNoRow("SAMPLE_SYSCOMMAND", "QM.B");
  struct Case {
    const char* system;
    const char* host;
    unsigned status;
    int dumps;
  } cases[] = {
      {"QM.A", "hosta", 0, 0},
      {"QM.B", "hostb", cmrc::kAgentFetchFailed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    RoadSystem* system = makeSystem(c.system, c.host);
    ASSERT_NE(system, nullptr);
    zebtest::CapturingTraceSink trace;
    EXPECT_EQ(system->sendSysCommand(CMManagedSystem::kStart).getStatus(), c.status);
    const Dumps dumps = dumpsIn(trace.texts(), "System Command", c.system);
    EXPECT_EQ(dumps.count, c.dumps);
    if (c.dumps == 0) continue;
    EXPECT_TRUE(dumps.showsEnd);
    EXPECT_TRUE(dumps.showsValue);
  }
}

// An agent whose properties statement is answered with no row stays offline; with the
// agents' detail trace on, the thread's statements are dumped, the properties statement
// among them; without it, nothing is.
TEST_F(AgentFetchDumpTest, AnAgentPropertiesFetchWithNoRowDumpsThisThreadsStatementsWhenTracingDetail) {
  startWith(node("hosta::SAAGT"));
  sqlTrace_ = 1;
  CMConfigAgent* agent = CMConfigAgent::find(*real, "hosta::SAAGT", kApp, 1);
  ASSERT_NE(agent, nullptr);
  answerNoRow("SAMPLE_PROPERTIES");
  struct Case {
    const char* classes;
    int dumps;
  } cases[] = {
      {"ZEBCAGNT=0x10", 1},
      {"ZEBCAGNT=0x80", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes);
    zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", c.classes);
    agent->bringOnline(0, nullptr, nullptr);
    zebtest::CapturingTraceSink trace;
    // Through the agent's own node, as the agent scan brings it online.
    agent->bringOnline(1, "03.70.00", "hosta::SAAGT");
    EXPECT_NE(agent->isOnline().getStatus(), 0u);
    EXPECT_TRUE(trace.contains("ZEBCM004E Internal Error 11:(FETCH_FAILED)- Function CMConfigAgent::bringOnline"));
    const Dumps dumps = dumpsIn(trace.texts(), "Agent Properties", "hosta::SAAGT");
    EXPECT_EQ(dumps.count, c.dumps);
    if (c.dumps == 0) continue;
    EXPECT_TRUE(dumps.showsEnd);
    EXPECT_TRUE(dumps.showsValue);
  }
}

}  // namespace agent_fetch_dump_test
