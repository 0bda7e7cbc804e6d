// A managed system's update both ways through psql against a real `zebhost run --agents`:
// a simulated agent serves a system of the sample application that reports two queues
// the definitions lack and lacks one they hold. The discrepancy table compares them (the
// three differences), makes the definitions follow the real system (the two defined, the
// vanished one deleted, each audited) and, after a definition is renamed, makes the real
// system follow the definitions in one update set, which a later comparison reads back
// from the agent. A user who may change definitions but not the real side is refused an
// update of the real system.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"

namespace system_update_host_test {

using namespace zebtest::tableshost;

constexpr int kSystemType = 5 * 4096 + 2;
constexpr int kQueueType = 5 * 4096 + 3;

// The lines from `first` on, sorted: the rows of one request whose order is the
// update's.
std::vector<std::string> sortedFrom(const std::vector<std::string>& lines, std::size_t first) {
  std::vector<std::string> rows(
      lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())), lines.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_F(TablesHostTest, UpdatesMatchDefinitionsWithTheRealSystemBothWaysThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  std::string error;
  const std::map<std::string, std::string> handles = storeAgentSystems(
      scratch, data, groupHandle, {{"UPD.SYS", "HOSTU", {"Q.KEPT", "Q.GONE"}}}, error);
  ASSERT_FALSE(handles.empty()) << error;
  const std::string system = handles.at("HOSTU:UPD.SYS");
  const std::string queue = " type=" + std::to_string(kQueueType) + " attributes=<8;0;1;";
  const std::string agents = scratch + "/agents.sim";
  std::ofstream(agents) << "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES "
                           "CONNECTION=SAMPLE_CONNECTION SYSCOMMAND=SAMPLE_SYSCOMMAND "
                           "GETRESOURCE=SAMPLE_GETRESOURCE UPDATERESOURCE=SAMPLE_UPDATERESOURCE "
                           "REQUESTACTION=SAMPLE_REQUESTACTION\n"
                           "node HOSTU::SAAGT product=XN version=03.70.00 "
                           "affinities=00000000000002000000000000000000\n"
                           "system HOSTU:UPD.SYS node=HOSTU::SAAGT application=SA state=running\n"
                        << "resource HOSTU:UPD.SYS UPD.SYS type=" << kSystemType
                        << " attributes=<3;0;1;UPD.SYS;>\n"
                        << "resource HOSTU:UPD.SYS Q.KEPT" << queue << "Q.KEPT;>\n"
                        << "resource HOSTU:UPD.SYS Q.NEW1" << queue << "Q.NEW1;>\n"
                        << "resource HOSTU:UPD.SYS Q.NEW2" << queue << "Q.NEW2;>\n";
  // "nobody" carries the application's affinity and may change definitions, but not the
  // real side.
  HostProcess run(std::vector<std::string>{"run", "--agents", agents}, data,
                  hostEnvironment("AFFINITY.SA 0 " + me + " 1 nobody 1\n* 4 nobody 2\n",
                                  {{"ZEB_SQL_USERS", "nobody"}}));
  const HostWatchdog watchdog(run, std::chrono::minutes(3));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  ASSERT_TRUE(run.waitForOutput("ZEBCM035I Configuration Agent HOSTU::SAAGT is now online"))
      << run.output() << run.errors();
  ASSERT_TRUE(letNobodyReachTheSocket());

  const auto update = [&](int kind) {
    return "SELECT STATUS, OBJ_NAME, ERROR_TYPE FROM ZEBCVTFL WHERE PRB_ACT = 3 AND USER_HNDL = "
           ":'USER_HNDL' "
           "AND RESOLV_TYP = " +
           std::to_string(kind) + " AND SYSTEM.PARMA(\"DEFINE_GROUP\", '" + system + "', " +
           std::to_string(system.size()) + ");\n";
  };
  // Someone who may not change the real side is refused an update of it before anything
  // is fetched or sent: the system's row carries the refusal.
  auto [status, output] = psql(logon("nobody") + lock(6) + update(2), "nobody");
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines = outputLines(output);
  ASSERT_EQ(lines.size(), 3u) << output;
  EXPECT_EQ(lines[2], "0|HOSTU:UPD.SYS|" + wide(6095)) << output;

  // The comparison lists a row per difference: the vanished definition, and the two
  // queues only the real system has.
  std::tie(status, output) = psql(logon(me) + lock(6) + update(3));
  ASSERT_EQ(status, 0) << output;
  lines = outputLines(output);
  EXPECT_EQ(sortedFrom(lines, 2),
            (std::vector<std::string>{"0|Q.GONE|" + wide(6100), "0|Q.NEW1|" + wide(6101),
                                      "0|Q.NEW2|" + wide(6101)}))
      << output;

  // The definitions follow the real system: the audit log tells which were made from
  // the real queues and which was deleted because its queue vanished, and a second
  // comparison finds nothing.
  std::tie(status, output) = psql(logon(me) + lock(6) + update(1) + update(3) +
                                  "SELECT STATUS, OBJ_NAME, ACTION FROM ZEBCVTWL WHERE PRB_ACT = 3 "
                                  "AND USER_HNDL = :'USER_HNDL' "
                                  "AND FILTER = '';\n");
  ASSERT_EQ(status, 0) << output;
  lines = outputLines(output);
  ASSERT_GE(lines.size(), 4u) << output;
  EXPECT_EQ(lines[2], wide(6076) + "||0") << output;
  EXPECT_EQ(lines[3], wide(6050) + "||0") << output;
  std::vector<std::string> audited;
  for (const std::string& line : sortedFrom(lines, 4))
    if (line.find("|Q.GONE|") != std::string::npos || line.find("|Q.NEW") != std::string::npos)
      audited.push_back(line);
  // Deleted by an update (6758), created from the real resource (6761).
  EXPECT_EQ(audited, (std::vector<std::string>{"0|Q.GONE|" + wide(6758), "0|Q.NEW1|" + wide(6761),
                                               "0|Q.NEW2|" + wide(6761)}))
      << output;

  // A renamed definition: the real system is to gain Q.LOCAL and lose Q.KEPT. The
  // update sends one update set, after which the agent reports the queues as defined.
  std::tie(status, output) = psql(
      logon(me) + lock(6) + setItemAttribute(handles.at("HOSTU:UPD.SYS/Q.KEPT"), 8, "Q.LOCAL") +
      update(3) + update(2) + update(3));
  ASSERT_EQ(status, 0) << output;
  lines = outputLines(output);
  ASSERT_EQ(lines.size(), 7u) << output;
  EXPECT_EQ(lines[2], "0") << output;
  EXPECT_EQ(sortedFrom(std::vector<std::string>(lines.begin(), lines.begin() + 5), 3),
            (std::vector<std::string>{"0|Q.KEPT|" + wide(6101), "0|Q.LOCAL|" + wide(6100)}))
      << output;
  EXPECT_EQ(lines[5], wide(6076) + "||0") << output;
  EXPECT_EQ(lines[6], wide(6050) + "||0") << output;

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace system_update_host_test
