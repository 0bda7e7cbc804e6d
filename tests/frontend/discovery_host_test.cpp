// Discovery and access checks through psql against a real `zebhost run --agents`: four
// simulated agents of the sample application serve systems, one more is offline. The
// first discovery of a system group, light (DISCLITE), makes six systems (one line each),
// reports the row of an application nobody owns, the agent lost to a fetch error and the
// agent that answers RC 707; the second finds the six defined, makes and reads the system
// of the agent the scan brought back, and reports the RC 707 again; the access-check
// table lists the refused check of a reading user.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"

namespace discovery_host_test {

using namespace zebtest::tableshost;

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines of the output, sorted: discovery's threads end in any order. A line that
// ends with a handle shows "-" for the null handle and "H" for any other.
std::vector<std::string> sortedLines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::string::size_type at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = output.substr(at, end - at);
    const std::string::size_type bar = line.rfind('|');
    if (bar != std::string::npos && line.size() - bar - 1 == 16)
      line = line.substr(0, bar + 1) + (line.substr(bar + 1) == "0000000000000000" ? "-" : "H");
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(TablesHostTest, ClientsDiscoverSystemsThroughTheAgentsAndListAccessChecksThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  std::string error;
  const std::string discovered = storeSystemGroup("DISCOVERED", error);
  ASSERT_FALSE(discovered.empty()) << error;
  const std::string agents = scratch + "/agents.sim";
  std::ofstream(agents)
      << "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION SYSCOMMAND=SAMPLE_SYSCOMMAND "
         "GETRESOURCE=SAMPLE_GETRESOURCE UPDATERESOURCE=SAMPLE_UPDATERESOURCE REQUESTACTION=SAMPLE_REQUESTACTION\n"
         "node EAST::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000 "
         "properties=<27;0;1;3;>\n"
         "node WEST::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000 "
         "properties=<27;0;1;3;>\n"
         "node NORTH::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000 "
         "properties=<27;0;1;3;>\n"
         "node FAR::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000 "
         "properties=<27;0;1;3;>\n"
         "node SOUTH::SAAGT product=XN version=03.70.00 online=no affinities=00000000000002000000000000000000\n"
         "system E1 node=EAST::SAAGT application=SA\n"
         "system E2 node=EAST::SAAGT application=SA\n"
         "system E3 node=EAST::SAAGT application=SA\n"
         "system W1 node=WEST::SAAGT application=SA\n"
         "system W2 node=WEST::SAAGT application=SA\n"
         "system W3 node=WEST::SAAGT application=SA\n"
         "system ODD node=WEST::SAAGT application=ZZ\n"
         "system N1 node=NORTH::SAAGT application=SA\n"
         "system S1 node=SOUTH::SAAGT application=SA\n"
         "system F1 node=FAR::SAAGT application=SA\n"
         // The first discovery statement NORTH gets is never ready: the fetch fails.
         "fault NORTH::SAAGT discovery not-ready count=5\n"
         // FAR answers both discoveries with RC 707 in place of its systems.
         "fault FAR::SAAGT discovery rc707 reason=3 count=2\n";
  HostProcess run(std::vector<std::string>{"run", "--agents", agents}, data,
                  hostEnvironment("AFFINITY.SA 0 " + me + " 1\n* 4 nobody 1\n", {{"ZEB_SQL_USERS", "nobody"}}));
  const HostWatchdog watchdog(run, std::chrono::minutes(2));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  ASSERT_TRUE(letNobodyReachTheSocket());

  const std::string discover = "SELECT STATUS_TEXT, SYS_NAME, AGENT_NAME, SUB_TEXT, SYS_HNDL "
                               "FROM ZEBCVTUL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND CSG_HNDL = '" +
                               discovered + "';\n";
  // Systems are named by their names alone and discovery is light: the systems are
  // defined without reading their resources. Discovery owns the group exclusively, so the
  // session works in update mode.
  const std::string setting = "INSERT INTO ZEBCVTDL (USER_HNDL, VAR_NAME, VAR_VALUE, VAR_DESC_S) VALUES "
                              "(:'USER_HNDL', '";
  auto [status, output] = psql(logon(me) + setting + "UNIQSYS', 'YES', 'by name') \\gset\n" + setting +
                               "DISCLITE', 'YES', 'light') \\gset\n" + lock(6) + discover);
  ASSERT_EQ(status, 0) << output << run.output();
  // Six systems made, one line each; the row of an application nobody owns; the line of
  // NORTH, whose reply failed, and of FAR, which answered RC 707 REASON 3; SOUTH is
  // offline and was not asked.
  const std::string made = wide(6088);
  const std::string far = wide(6057) + "||FAR::SAAGT|707;3;FAR::SAAGT|-";
  EXPECT_EQ(sortedLines(output),
            sorted({"0", "0 03.70.01 " + me + " 1 1", wide(6059) + "||WEST::SAAGT|WEST::SAAGT;ZZ|-",
                    wide(6058) + "||NORTH::SAAGT||-", far, made + "|E1|EAST::SAAGT||H", made + "|E2|EAST::SAAGT||H", made + "|E3|EAST::SAAGT||H",
                    made + "|W1|WEST::SAAGT||H", made + "|W2|WEST::SAAGT||H", made + "|W3|WEST::SAAGT||H"}))
      << output;
  EXPECT_TRUE(run.waitForOutput("ZEBCM036I Configuration Agent NORTH::SAAGT is now offline")) << run.output();

  // The second discovery, no longer light, finds the six defined, and makes NORTH's
  // system (the scan brought NORTH back) and reads it: its line is its update's answer.
  std::tie(status, output) = psql(logon(me) + "UPDATE ZEBCVTDL SET VAR_VALUE = 'NO' WHERE USER_HNDL = "
                                  ":'USER_HNDL' AND VAR_NAME = 'DISCLITE' \\gset\n" + lock(6) + discover);
  ASSERT_EQ(status, 0) << output << run.output();
  std::vector<std::string> lines = sortedLines(output);
  const auto north = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.find("|N1|NORTH::SAAGT|") != std::string::npos; });
  ASSERT_NE(north, lines.end()) << output;
  EXPECT_EQ(north->substr(north->size() - 2), "|H") << "N1 was made";
  EXPECT_NE(north->substr(0, 8), wide(6088) + "|") << "and its resources read";
  lines.erase(north);
  const std::string known = wide(6087);
  EXPECT_EQ(lines, sorted({"0", "0 03.70.01 " + me + " 1 1", wide(6059) + "||WEST::SAAGT|WEST::SAAGT;ZZ|-", far,
                           known + "|E1|EAST::SAAGT||-", known + "|E2|EAST::SAAGT||-", known + "|E3|EAST::SAAGT||-",
                           known + "|W1|WEST::SAAGT||-", known + "|W2|WEST::SAAGT||-", known + "|W3|WEST::SAAGT||-"}))
      << output;

  // The access checks for Full access to the group: none is recorded for a user who may
  // do everything, nor for a handle that names nothing; "nobody", who may only read, is
  // refused by the group's own check and by each system's below it.
  const std::string access = "SELECT STATUS_TEXT, OBJ_NAME, OBJ_HNDL, OBJ_TYPE_TEXT, RES_TYPE_TEXT FROM ZEBCVTVL "
                             "WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND ACCESS = 4 AND HANDLE = '";
  std::tie(status, output) = psql(logon(me) + access + discovered + "';\n" + access + "0100000000000FFF';\n");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + wide(6048) + "||||\n" + wide(6048) + "||||\n");
  std::tie(status, output) = psql(logon("nobody") + access + discovered + "';\n", "nobody");
  ASSERT_EQ(status, 0) << output;
  const std::vector<std::string> refusals = sortedLines(output);
  ASSERT_EQ(refusals.size(), 9u) << output;
  EXPECT_NE(output.find("0 03.70.01 nobody 1 1\n" + wide(6095) + "|DISCOVERED|" + discovered + "|1|0\n"),
            std::string::npos)
      << output;
  for (const char* system : {"E1", "E2", "E3", "W1", "W2", "W3", "N1"})
    EXPECT_NE(output.find(wide(6095) + "|" + system + "|"), std::string::npos) << system << "\n" << output;
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace discovery_host_test
