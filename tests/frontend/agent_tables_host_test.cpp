// Agents through psql against a real `zebhost run --agents`: two simulated agents beside
// the configuration are found by the first scan, listed with their affinities and state,
// and a client reads, collects and hands on the data of the online one.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"

namespace agent_tables_host_test {

using namespace zebtest::tableshost;

// Two simulated agents beside the configuration: the scan at the start finds them, the
// agent list shows both with their affinities and state, and a client reads the data of
// the online one, collects two variables for it (owning it meanwhile) and hands them on.
TEST_F(TablesHostTest, ClientsListAgentsAndReadCollectAndHandOnAgentDataThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  // The sample application claims both nodes and names the agent tables SAMPLE_*.
  const std::string agents = scratch + "/agents.sim";
  std::ofstream(agents)
      << "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES\n"
         "node ALPHA::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000 "
         "properties=<24;0;1;operator;><27;0;1;3;><37;0;1;LEVEL=5;;MODE=TEST;;;>\n"
         "node BETA::SAAGT product=XN version=03.60.00 online=no affinities=00000000000002000000000000000001\n";
  HostProcess run(std::vector<std::string>{"run", "--agents", agents}, data,
                  hostEnvironment(everyoneMayDoEverything(me)));
  const HostWatchdog watchdog(run, std::chrono::minutes(2));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  // The background loop's first pass scans the node table.
  ASSERT_TRUE(run.waitForOutput("ZEBCM035I Configuration Agent ALPHA::SAAGT is now online"))
      << run.output() << run.errors();

  auto [status, output] = psql(logon(me) +
                               "SELECT STATUS, AGENT_HNDL, AGENT_NAME, AFFINITY, PLATFORM, ONLINE FROM ZEBCVT4L "
                               "WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL';\n");
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines;
  for (std::string::size_type at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(output.substr(at, end - at));
  ASSERT_EQ(lines.size(), 3u) << output;
  EXPECT_EQ(lines[0], "0 03.70.01 " + me + " 1 1");
  // Configuration agents in the order the scan made them; the offline one shows "N".
  const std::string alpha = lines[1].substr(2, 16);
  EXPECT_EQ(lines[1], "0|" + alpha + "|ALPHA::SAAGT|00000000000002000000000000000000|3|Y");
  EXPECT_EQ(lines[2].substr(0, 2), "0|");
  EXPECT_EQ(lines[2].substr(18), "|BETA::SAAGT|00000000000002000000000000000001|0|N");

  const std::string data = "SELECT STATUS, KIND, NAME, VALUE FROM ZEBCVT5L WHERE PRB_ACT = 3 AND USER_HNDL = "
                           ":'USER_HNDL' AND HANDLE = '" + alpha + "' AND ACTION = ";
  std::tie(status, output) =
      psql(logon(me) + data + "1;\n" + lock(6) + data + "3 AND NAME = 'X' AND VALUE = '1';\n" + data +
           "3 AND NAME = 'Y' AND VALUE = '2';\n" + lock(4, " AND HANDLE = '" + alpha + "'", "OWNER") + data + "4;\n" +
           lock(4, " AND HANDLE = '" + alpha + "'", "OWNER") + data + "5;\n");
  ASSERT_EQ(status, 0) << output;
  // The read: the reply's attributes as the framework names them, the variables last.
  EXPECT_NE(output.find("0|1|Agent userid|operator\n"), std::string::npos) << output;
  EXPECT_NE(output.find("0|1|Agent platform type|Selkit\n"), std::string::npos) << output;
  EXPECT_NE(output.find("0|1|Agent version|03.70.00\n"), std::string::npos) << output;
  EXPECT_NE(output.find("0|2|LEVEL|5\n0|2|MODE|TEST\n"), std::string::npos) << output;
  // Collecting owns the agent; handing on gives it back: the owner list is empty after.
  EXPECT_NE(output.find("0\n0|0|X|1\n0|0|Y|2\n" + me + "\n0|0||\n0|0||\n"), std::string::npos) << output;
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace agent_tables_host_test
