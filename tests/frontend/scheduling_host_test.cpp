// Scheduled updates through psql against a real `zebhost run --agents`: a client
// defines an update over the stored group, system and queue with its target list in
// three parts, enables it, runs it now and reads what each target's part did and lists
// it; a user who may only read is refused at every step; and the background loop runs
// it as a timed update and deletes it once it has expired. The same over three managed
// systems whose simulated agents report their queues, with an update that makes the
// definitions follow the real systems: one agent fails every fetch, so its system's
// target fails with its errors recorded while the other two are updated.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"

namespace {

using namespace zebtest::tableshost;

// The update table's query of the session in USER_HNDL: `where` adds index values.
std::string schedule(const std::string& columns, const std::string& where) {
  return "SELECT " + columns + " FROM ZEBCVTQL WHERE USER_HNDL = :'USER_HNDL' " + where + ";\n";
}

// One part of a target list for the update of `handle` (null: a new one).
std::string part(const std::string& handle, const std::string& name, const std::string& handles, int last) {
  return schedule("STATUS, HANDLE", "AND PRB_ACT = 3 AND HANDLE = '" + handle + "' AND NAME = '" + name +
                                        "' AND LAST = " + std::to_string(last) + " AND SYSTEM.PARMA(\"MULT\", '" +
                                        handles + "', " + std::to_string(handles.size()) + ")");
}

// A property-table change of one framework attribute of the item, ending its change.
std::string setAttribute(const std::string& handle, int key, const std::string& value) {
  return "SELECT STATUS FROM ZEBCVTBL WHERE PRB_ACT = 4 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" + handle +
         "' AND PROP_NAME = " + std::to_string(key) + " AND PROP_LAST = 1 AND PROPAPPEND = 0 AND PROP_VAL = '" +
         value + "';\n";
}

std::vector<std::string> linesOf(const std::string& output) {
  std::vector<std::string> lines;
  for (std::string::size_type at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(output.substr(at, end - at));
  return lines;
}

TEST_F(TablesHostTest, ClientsDefineRunListAndDeleteScheduledUpdatesThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  const std::string agents = scratch + "/agents.sim";
  std::ofstream(agents) << "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES\n"
                           "node ALPHA::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000\n";
  // Both users carry the sample application's affinity; "nobody" may only read.
  HostProcess run(std::vector<std::string>{"run", "--agents", agents}, data,
                  hostEnvironment("AFFINITY.SA 0 " + me + " 1 nobody 1\n* 4 nobody 1\n",
                                  {{"ZEB_SQL_USERS", "nobody"},
                                   // The launcher's and the scheduled updates' detail lines tell when
                                   // the background loop ran and deleted the timed update.
                                   {"ZEB_TRACE_STDERR", "YES"},
                                   {"ZEB_TRACE_CLASSES", "ZEBCCONF=0x90,ZEBCSCHD=0x90"}}));
  const HostWatchdog watchdog(run, std::chrono::minutes(3));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  const group* nogroup = ::getgrnam("nogroup");
  ASSERT_NE(nogroup, nullptr);
  ASSERT_EQ(::chown((sockets + "/.s.PGSQL." + std::string(kPort)).c_str(), static_cast<uid_t>(-1), nogroup->gr_gid),
            0);
  const std::string null(16, '0');

  // The target list in three parts: the first two answer their row and keep the parts.
  // Clients work in update mode (lock action 6), which lets them own what they change.
  auto [status, output] = psql(logon(me) + lock(6) + part(null, "NIGHTLY", groupHandle, 0) +
                               part(null, "NIGHTLY", systemHandle, 0) + part(null, "NIGHTLY", queueHandle, 1));
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines = linesOf(output);
  ASSERT_EQ(lines.size(), 5u) << output;
  EXPECT_EQ(lines[2], "0|" + null);
  EXPECT_EQ(lines[3], "0|" + null);
  ASSERT_EQ(lines[4].substr(0, 2), "0|") << output;
  const std::string update = lines[4].substr(2);
  ASSERT_EQ(update.size(), 16u);
  ASSERT_NE(update, null);

  // A user who may only read the group (its profile protects it) is refused an update
  // over it (which is not kept), and the run, the change and the deletion of another's
  // update.
  std::tie(status, output) =
      psql(logon("nobody") + lock(6) + part(null, "THEIRS", groupHandle, 1) +
               schedule("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'NIGHTLY'") +
               part(update, "THEIRS", queueHandle, 1) + schedule("STATUS", "AND PRB_ACT = 1 AND HANDLE = '" + update + "'") +
               schedule("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'THEIRS'"),
           "nobody");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 nobody 1 1\n0\n" + wide(6600) + "|" + null + "\n" + wide(6095) + "\n" + wide(6095) +
                        "|" + update + "\n" + wide(6095) + "\n" + wide(6048) + "\n");

  // Enabled as a validation, run now, and read back: its name and targets unchanged,
  // each target's result, and the description rows (one per target).
  const std::string targets = "SELECT STATUS, TARGET_NAME, RESULT FROM ZEBCVTRL WHERE PRB_ACT = 3 AND USER_HNDL = "
                              ":'USER_HNDL' AND HANDLE = '" + update + "';\n";
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setAttribute(update, 69, "4") + setAttribute(update, 60, "1") +
           schedule("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'NIGHTLY'") + targets +
           schedule("STATUS, HANDLE, NAME, SCHED_STATUS, ENABLED, MARKER, ONDEMAND, UPDATE_TYPE",
                    "AND PRB_ACT = 3 AND HANDLE = '" + update + "'") +
           schedule("STATUS, HANDLE, NAME", "AND PRB_ACT = 3 AND TARGETHNDL = '" + queueHandle + "'"));
  ASSERT_EQ(status, 0) << output;
  const std::string described = "0|" + update + "|NIGHTLY|1|0|SCH|N|4\n";
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n" +
                        // The targets from the last to the first, each validated.
                        "0|ORDERS.IN|1\n0|ALPHA|1\n0|NORTH|1\n" + described + described + described + "0|" + update +
                        "|NIGHTLY\n");

  // Its scheduler deletes an update of its own.
  std::tie(status, output) = psql(logon(me) + lock(6) + part(null, "SPARE", queueHandle, 1));
  ASSERT_EQ(status, 0) << output;
  lines = linesOf(output);
  ASSERT_EQ(lines.size(), 3u) << output;
  const std::string spare = lines[2].substr(2);
  std::tie(status, output) =
      psql(logon(me) + lock(6) + schedule("STATUS", "AND PRB_ACT = 1 AND HANDLE = '" + spare + "'") +
           schedule("STATUS", "AND PRB_ACT = 3 AND HANDLE = '" + spare + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n" + wide(6048) + "\n");

  // A change that fails its verification leaves the update as it was: a second session
  // of the same user owns the system (and keeps it after its connection ends), so a third
  // cannot add it to an update, nor rename the update meanwhile.
  std::tie(status, output) =
      psql(logon(me) + lock(6) + part(null, "KEEP", queueHandle, 1) + logon(me) + lock(6) +
           lock(1, " AND HANDLE = '" + systemHandle + "'"));
  ASSERT_EQ(status, 0) << output;
  lines = linesOf(output);
  ASSERT_EQ(lines.size(), 6u) << output;
  const std::string keep = lines[2].substr(2);
  std::tie(status, output) =
      psql(logon(me) + lock(6) + part(keep, "RENAMED", systemHandle, 1) +
           schedule("STATUS, NAME", "AND PRB_ACT = 3 AND HANDLE = '" + keep + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n" + wide(6001) + "|" + keep + "\n0|KEEP\n");

  // The on-demand run table runs the enabled on-demand updates of a name and keeps a
  // history copy of each run; without a name it runs nothing. The queue's updates are
  // then the timed one, the on-demand one ready again and the history copy.
  const std::string runs = "SELECT STATUS, NAME FROM ZEBCVTTL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL'";
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setAttribute(keep, 69, "4") + setAttribute(keep, 67, "1") +
           setAttribute(keep, 60, "1") + runs + " AND NAME = 'KEEP';\n" + runs + ";\n" +
           schedule("STATUS, NAME, ONDEMAND, SCHED_STATUS, ENABLED",
                    "AND PRB_ACT = 3 AND TARGETHNDL = '" + queueHandle + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n0|KEEP\n0|\n" +
                        // Run and disabled; ready again; the copy under a name of its own.
                        "0|NIGHTLY|N|1|0\n0|KEEP|Y|4|1\n0|KEEP.1|H|1|0\n");

  // The background loop runs a timed update whose window has come and, once it has
  // expired, deletes it: the update becomes a timed one on the server's clock that
  // expires the moment its run ends, and is enabled again.
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setAttribute(update, 57, "1") + setAttribute(update, 70, "0") +
           setAttribute(update, 60, "1") +
           schedule("STATUS, SCHED_STATUS, ENABLED", "AND PRB_ACT = 3 AND HANDLE = '" + update + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n0|4|1\n0|4|1\n0|4|1\n");
  ASSERT_TRUE(run.waitForErrors("Attempting to run scheduled update with handle " + update)) << run.errors();
  ASSERT_TRUE(run.waitForErrors("Scheduled update NIGHTLY successfully deleted")) << run.errors();
  std::tie(status, output) =
      psql(logon(me) + schedule("STATUS", "AND PRB_ACT = 3 AND HANDLE = '" + update + "'") + targets);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + wide(6048) + "\n" + wide(6048) + "||0\n");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

TEST_F(TablesHostTest, AScheduledUpdateOverThreeRealSystemsRunsOnDemandAndTimedThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  std::string error;
  const std::map<std::string, std::string> handles =
      storeAgentSystems(scratch, data, groupHandle,
                        {{"UPD.A", "HOSTA", {"Q.KEPT"}}, {"UPD.B", "HOSTA", {"Q.KEPT"}}, {"UPD.C", "HOSTC", {"Q.KEPT"}}},
                        error);
  ASSERT_FALSE(handles.empty()) << error;
  // Each real system has the defined queue and a new one; the agent of UPD.C loses every
  // fetch it is sent.
  std::ofstream agents(scratch + "/agents.sim");
  agents << "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION "
            "SYSCOMMAND=SAMPLE_SYSCOMMAND GETRESOURCE=SAMPLE_GETRESOURCE UPDATERESOURCE=SAMPLE_UPDATERESOURCE "
            "REQUESTACTION=SAMPLE_REQUESTACTION\n";
  for (const char* node : {"HOSTA", "HOSTC"})
    agents << "node " << node << "::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000\n";
  for (const auto& [system, host] : {std::pair<std::string, std::string>{"UPD.A", "HOSTA"}, {"UPD.B", "HOSTA"},
                                     {"UPD.C", "HOSTC"}}) {
    const std::string real = host + ":" + system;
    agents << "system " << real << " node=" << host << "::SAAGT application=SA state=running\n"
           << "resource " << real << " " << system << " type=" << 5 * 4096 + 2 << " attributes=<8;0;1;" << system
           << ";>\n";
    for (const char* queue : {"Q.KEPT", "Q.NEW"})
      agents << "resource " << real << " " << queue << " type=" << 5 * 4096 + 3 << " attributes=<8;0;1;" << queue
             << ";>\n";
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
    ASSERT_TRUE(run.waitForOutput(std::string("ZEBCM035I Configuration Agent ") + node + "::SAAGT is now online"))
        << run.output() << run.errors();
  ASSERT_TRUE(letNobodyReachTheSocket());
  const std::string null(16, '0');
  const std::string a = handles.at("HOSTA:UPD.A");
  const std::string b = handles.at("HOSTA:UPD.B");
  const std::string c = handles.at("HOSTC:UPD.C");

  // The three systems in three parts; the last part verifies the new update.
  auto [status, output] =
      psql(logon(me) + lock(6) + part(null, "REAL", a, 0) + part(null, "REAL", b, 0) + part(null, "REAL", c, 1));
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines = linesOf(output);
  ASSERT_EQ(lines.size(), 5u) << output;
  EXPECT_EQ(lines[2], "0|" + null);
  EXPECT_EQ(lines[3], "0|" + null);
  ASSERT_EQ(lines[4].substr(0, 2), "0|") << output;
  const std::string update = lines[4].substr(2);
  ASSERT_NE(update, null);

  // A user who may only read the systems is refused an update over them, and the run,
  // the change and the deletion of this one.
  std::tie(status, output) =
      psql(logon("nobody") + lock(6) + part(null, "THEIRS", a, 1) +
               schedule("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'REAL'") + part(update, "THEIRS", b, 1) +
               schedule("STATUS", "AND PRB_ACT = 1 AND HANDLE = '" + update + "'"),
           "nobody");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 nobody 1 1\n0\n" + wide(6600) + "|" + null + "\n" + wide(6095) + "\n" + wide(6095) +
                        "|" + update + "\n" + wide(6095) + "\n");

  // Enabled as an update of the definitions from the real systems and run now: the
  // first two targets succeed, the third fails with its agent's error; the definitions
  // of the first two now follow their real systems.
  const std::string targets = "SELECT STATUS, TARGET_NAME, RESULT FROM ZEBCVTRL WHERE PRB_ACT = 3 AND USER_HNDL = "
                              ":'USER_HNDL' AND HANDLE = '" + update + "';\n";
  const auto compare = [&](const std::string& system) {
    return "SELECT STATUS, OBJ_NAME, ERROR_TYPE FROM ZEBCVTFL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
           "RESOLV_TYP = 3 AND SYSTEM.PARMA(\"DEFINE_GROUP\", '" + system + "', " + std::to_string(system.size()) +
           ");\n";
  };
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setAttribute(update, 69, "1") + setAttribute(update, 60, "1") +
           schedule("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'REAL'") + targets +
           "SELECT STATUS, MGSYS_NAME, ERROR_TYPE FROM ZEBCVTSL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
           "HANDLE = '" + update + "' AND TARGETHNDL = '" + c + "';\n" +
           "SELECT STATUS FROM ZEBCVTSL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" + update +
           "' AND TARGETHNDL = '" + a + "';\n" + compare(a) + compare(b));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n" + "0|HOSTC:UPD.C|4\n0|HOSTA:UPD.B|1\n0|HOSTA:UPD.A|1\n" +
                        // The agent's error of the failed target; none of a successful one.
                        "0|HOSTC:UPD.C|" + wide(6112) + "\n" + wide(6050) + "||0\n" + wide(6050) + "||0\n")
      << output;

  // The real queue Q.KEPT of UPD.A is deleted; the background loop then runs the update
  // as a timed one whose window has come, which deletes its definition, and deletes the
  // update once it has expired.
  std::tie(status, output) =
      psql(logon(me) + lock(6) +
           "SELECT STATUS FROM ZEBCVTGL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" + a +
           "' AND ACT_NAME = 'Q.KEPT' AND ACT_TYPE = " + std::to_string(5 * 4096 + 3) + " AND ACT_ACT = 2;\n" +
           compare(a) + setAttribute(update, 57, "1") + setAttribute(update, 70, "0") + setAttribute(update, 60, "1"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0|Q.KEPT|" + wide(6100) + "\n0\n0\n0\n") << output;
  ASSERT_TRUE(run.waitForErrors("Attempting to run scheduled update with handle " + update)) << run.errors();
  ASSERT_TRUE(run.waitForErrors("Scheduled update REAL successfully deleted")) << run.errors();
  std::tie(status, output) = psql(logon(me) + compare(a) + targets);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + wide(6050) + "||0\n" + wide(6048) + "||0\n") << output;

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace
