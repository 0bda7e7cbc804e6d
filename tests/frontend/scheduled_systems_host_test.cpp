// A scheduled update over three managed systems of the sample application through psql
// against a real `zebhost run --agents`: their simulated agents report a queue the
// definitions lack, and the update makes the definitions follow the real systems. One
// agent fails every fetch, so its system's target fails with its errors recorded while
// the other two are updated. A user who may only read is refused the update's
// definition, run, change and deletion; the background loop runs it as a timed update
// and deletes it once it has expired.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"

namespace scheduled_systems_host_test {

using namespace zebtest::tableshost;

TEST_F(TablesHostTest, AScheduledUpdateOverThreeRealSystemsRunsOnDemandAndTimedThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  std::string error;
  const std::map<std::string, std::string> handles =
      storeAgentSystems(scratch, data, groupHandle,
                        {{"UPD.A", "HOSTA", {"Q.KEPT"}},
                         {"UPD.B", "HOSTA", {"Q.KEPT"}},
                         {"UPD.C", "HOSTC", {"Q.KEPT"}}},
                        error);
  ASSERT_FALSE(handles.empty()) << error;
  // Each real system has the defined queue and a new one; the agent of UPD.C loses every
  // fetch it is sent.
  std::ofstream agents(scratch + "/agents.sim");
  agents << "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION "
            "SYSCOMMAND=SAMPLE_SYSCOMMAND GETRESOURCE=SAMPLE_GETRESOURCE "
            "UPDATERESOURCE=SAMPLE_UPDATERESOURCE "
            "REQUESTACTION=SAMPLE_REQUESTACTION\n";
  for (const char* node : {"HOSTA", "HOSTC"})
    agents << "node " << node
           << "::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000\n";
  for (const auto& [system, host] : {std::pair<std::string, std::string>{"UPD.A", "HOSTA"},
                                     {"UPD.B", "HOSTA"},
                                     {"UPD.C", "HOSTC"}}) {
    const std::string real = host + ":" + system;
    agents << "system " << real << " node=" << host << "::SAAGT application=SA state=running\n"
           << "resource " << real << " " << system << " type=" << 5 * 4096 + 2
           << " attributes=<3;0;1;" << system << ";>\n";
    for (const char* queue : {"Q.KEPT", "Q.NEW"})
      agents << "resource " << real << " " << queue << " type=" << 5 * 4096 + 3
             << " attributes=<8;0;1;" << queue << ";>\n";
  }
  agents << "fault HOSTC::SAAGT resources-post rc445 count=1000\n";
  agents.close();
  // Both users carry the sample application's affinity; "nobody" may only read.
  HostProcess run(std::vector<std::string>{"run", "--agents", scratch + "/agents.sim"}, data,
                  hostEnvironment("AFFINITY.SA 0 " + me + " 1 nobody 1\n* 4 nobody 1\n",
                                  {{"ZEB_SQL_USERS", "nobody"},
                                   {"ZEB_TRACE_STDERR", "YES"},
                                   {"ZEB_TRACE_CLASSES", "ZEBCCONF=0x90,ZEBCSCHD=0x90"}}));
  const HostWatchdog watchdog(run, std::chrono::minutes(3));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  for (const char* node : {"HOSTA", "HOSTC"})
    ASSERT_TRUE(run.waitForOutput(std::string("ZEBCM035I Configuration Agent ") + node +
                                  "::SAAGT is now online"))
        << run.output() << run.errors();
  ASSERT_TRUE(letNobodyReachTheSocket());
  const std::string null(16, '0');
  const std::string a = handles.at("HOSTA:UPD.A");
  const std::string b = handles.at("HOSTA:UPD.B");
  const std::string c = handles.at("HOSTC:UPD.C");

  // The three systems in three parts; the last part verifies the new update.
  std::string output;
  const std::string update = defineOverThreeParts(me, "REAL", a, b, c, output);
  ASSERT_FALSE(update.empty()) << output;
  int status = 0;

  // A user who may only read the systems is refused an update over them, and the run,
  // the change and the deletion of this one.
  std::tie(status, output) =
      psql(logon("nobody") + lock(6) + targetListPart(null, "THEIRS", a, 1) +
               scheduleQuery("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'REAL'") +
               targetListPart(update, "THEIRS", b, 1) +
               scheduleQuery("STATUS", "AND PRB_ACT = 1 AND HANDLE = '" + update + "'"),
           "nobody");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 nobody 1 1\n0\n" + wide(6600) + "|" + null + "\n" + wide(6095) +
                        "\n" + wide(6095) + "|" + update + "\n" + wide(6095) + "\n");

  // Enabled as an on-demand update of the definitions from the real systems and run now
  // (a timed one could be started by the background loop first, and the run now would
  // find it running): the first two targets succeed, the third fails with its agent's
  // error; the definitions of the first two now follow their real systems.
  const std::string targets =
      "SELECT STATUS, TARGET_NAME, RESULT FROM ZEBCVTRL WHERE PRB_ACT = 3 AND USER_HNDL = "
      ":'USER_HNDL' AND HANDLE = '" +
      update + "';\n";
  const auto compare = [&](const std::string& system) {
    return "SELECT STATUS, OBJ_NAME, ERROR_TYPE FROM ZEBCVTFL WHERE PRB_ACT = 3 AND USER_HNDL = "
           ":'USER_HNDL' AND "
           "RESOLV_TYP = 3 AND SYSTEM.PARMA(\"DEFINE_GROUP\", '" +
           system + "', " + std::to_string(system.size()) + ");\n";
  };
  std::tie(status, output) = psql(
      logon(me) + lock(6) + setItemAttribute(update, 69, "1") + setItemAttribute(update, 67, "1") +
      setItemAttribute(update, 60, "1") +
      scheduleQuery("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'REAL'") + targets +
      "SELECT STATUS, MGSYS_NAME, ERROR_TYPE FROM ZEBCVTSL WHERE PRB_ACT = 3 AND USER_HNDL = "
      ":'USER_HNDL' AND "
      "HANDLE = '" +
      update + "' AND TARGETHNDL = '" + c + "';\n" +
      "SELECT STATUS FROM ZEBCVTSL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" +
      update + "' AND TARGETHNDL = '" + a + "';\n" + compare(a) + compare(b));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n0\n" +
                        "0|HOSTC:UPD.C|4\n0|HOSTA:UPD.B|1\n0|HOSTA:UPD.A|1\n" +
                        // The agent's error of the failed target; none of a successful one.
                        "0|HOSTC:UPD.C|" + wide(6112) + "\n" + wide(6050) + "||0\n" + wide(6050) +
                        "||0\n")
      << output;

  // Once it is an enabled on-demand update, the read-only user cannot start it by
  // name either, and it does not run (a run traces its start before the answer).
  const auto runsTraced = [&] {
    const std::string line = "Attempting to run scheduled update with handle " + update;
    const std::string errors = run.errors();
    int count = 0;
    for (auto at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1)) ++count;
    return count;
  };
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setItemAttribute(update, 67, "1") + setItemAttribute(update, 60, "1"));
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n") << output;
  const int runsBefore = runsTraced();
  std::tie(status, output) = psql(
      logon("nobody") +
          "SELECT STATUS FROM ZEBCVTTL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND NAME = 'REAL';\n",
      "nobody");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 nobody 1 1\n" + wide(6095) + "\n") << output;
  EXPECT_EQ(runsTraced(), runsBefore);

  // The real queue Q.KEPT of UPD.A is deleted; the background loop then runs the update
  // as a timed one whose window has come, which deletes its definition, and deletes the
  // update once it has expired.
  std::tie(status, output) = psql(
      logon(me) + lock(6) +
      "SELECT STATUS FROM ZEBCVTGL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" +
      a + "' AND ACT_NAME = 'Q.KEPT' AND ACT_TYPE = " + std::to_string(5 * 4096 + 3) +
      " AND ACT_ACT = 2;\n" + compare(a) + setItemAttribute(update, 67, "2") + setItemAttribute(update, 57, "1") +
      setItemAttribute(update, 70, "0") + setItemAttribute(update, 60, "1"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0|Q.KEPT|" + wide(6100) + "\n0\n0\n0\n0\n")
      << output;
  ASSERT_TRUE(run.waitForErrors("Attempting to run scheduled update with handle " + update))
      << run.errors();
  ASSERT_TRUE(run.waitForErrors("Scheduled update REAL successfully deleted")) << run.errors();
  std::tie(status, output) = psql(logon(me) + compare(a) + targets);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + wide(6050) + "||0\n" + wide(6048) + "||0\n")
      << output;

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace scheduled_systems_host_test
