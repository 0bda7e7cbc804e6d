// Scheduled updates through psql against a real `zebhost run --agents`: a client
// defines an update over the stored group, system and queue with its target list in
// three parts, enables it, runs it now and reads what each target's part did and lists
// it; a user who may only read is refused at every step; and the background loop runs
// it as a timed update and deletes it once it has expired.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/framework_thread.h"

namespace scheduling_host_test {

using namespace zebtest::tableshost;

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
  ASSERT_TRUE(letNobodyReachTheSocket());
  const std::string null(16, '0');

  std::string output;
  const std::string update = defineOverThreeParts(me, "NIGHTLY", groupHandle, systemHandle, queueHandle, output);
  ASSERT_FALSE(update.empty()) << output;
  int status = 0;
  std::vector<std::string> lines;

  // A user who may only read the group (its profile protects it) is refused an update
  // over it (which is not kept), and the run, the change and the deletion of another's
  // update.
  std::tie(status, output) =
      psql(logon("nobody") + lock(6) + targetListPart(null, "THEIRS", groupHandle, 1) +
               scheduleQuery("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'NIGHTLY'") +
               targetListPart(update, "THEIRS", queueHandle, 1) +
               scheduleQuery("STATUS", "AND PRB_ACT = 1 AND HANDLE = '" + update + "'") +
               scheduleQuery("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'THEIRS'"),
           "nobody");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 nobody 1 1\n0\n" + wide(6600) + "|" + null + "\n" + wide(6095) + "\n" + wide(6095) +
                        "|" + update + "\n" + wide(6095) + "\n" + wide(6048) + "\n");

  // Enabled as a validation, run now, and read back: its name and targets unchanged,
  // each target's result, and the description rows (one per target).
  const std::string targets = "SELECT STATUS, TARGET_NAME, RESULT FROM ZEBCVTRL WHERE PRB_ACT = 3 AND USER_HNDL = "
                              ":'USER_HNDL' AND HANDLE = '" + update + "';\n";
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setItemAttribute(update, 69, "4") + setItemAttribute(update, 60, "1") +
           scheduleQuery("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'NIGHTLY'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n");
  // The update is a timed one, due from its definition: the background loop may have
  // started it before the run now, which then returns at once. Its results are read
  // once its run has ended (neither waiting nor running).
  const auto runStatus = [&] {
    const auto [polled, text] =
        psql(logon(me) + scheduleQuery("STATUS, SCHED_STATUS", "AND PRB_ACT = 3 AND HANDLE = '" + update + "'"));
    const std::vector<std::string> got = outputLines(text);
    // One row per target, each with the update's status.
    return polled == 0 && got.size() >= 2 ? got[1] : text;
  };
  std::string last;
  ASSERT_TRUE(zebtest::waitUntil([&] {
    last = runStatus();
    return last.size() > 2 && last.rfind("0|", 0) == 0 && last != "0|3" && last != "0|4";
  })) << last;
  std::tie(status, output) =
      psql(logon(me) + targets +
           scheduleQuery("STATUS, HANDLE, NAME, SCHED_STATUS, ENABLED, MARKER, ONDEMAND, UPDATE_TYPE",
                    "AND PRB_ACT = 3 AND HANDLE = '" + update + "'") +
           scheduleQuery("STATUS, HANDLE, NAME", "AND PRB_ACT = 3 AND TARGETHNDL = '" + queueHandle + "'"));
  ASSERT_EQ(status, 0) << output;
  const std::string described = "0|" + update + "|NIGHTLY|1|0|SCH|N|4\n";
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" +
                        // The targets from the last to the first, each validated.
                        "0|ORDERS.IN|1\n0|ALPHA|1\n0|NORTH|1\n" + described + described + described + "0|" + update +
                        "|NIGHTLY\n");

  // Its scheduler deletes an update of its own.
  std::tie(status, output) = psql(logon(me) + lock(6) + targetListPart(null, "SPARE", queueHandle, 1));
  ASSERT_EQ(status, 0) << output;
  lines = outputLines(output);
  ASSERT_EQ(lines.size(), 3u) << output;
  const std::string spare = lines[2].substr(2);
  std::tie(status, output) =
      psql(logon(me) + lock(6) + scheduleQuery("STATUS", "AND PRB_ACT = 1 AND HANDLE = '" + spare + "'") +
           scheduleQuery("STATUS", "AND PRB_ACT = 3 AND HANDLE = '" + spare + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n" + wide(6048) + "\n");

  // A change that fails its verification leaves the update as it was: a second session
  // of the same user, on a connection that stays open, owns the system, so a third cannot
  // add it to an update, nor rename the update meanwhile.
  std::tie(status, output) = psql(logon(me) + lock(6) + targetListPart(null, "KEEP", queueHandle, 1));
  ASSERT_EQ(status, 0) << output;
  lines = outputLines(output);
  ASSERT_EQ(lines.size(), 3u) << output;
  const std::string keep = lines[2].substr(2);
  zebtest::TableClient owner(sockets, kPort, me);
  const std::string owning = owner.logOn(me);
  ASSERT_FALSE(owning.empty()) << owner.error();
  for (const std::string& more : {std::string(" AND ACTION = 6"), " AND ACTION = 1 AND HANDLE = '" + systemHandle + "'"}) {
    ASSERT_TRUE(owner.send("SELECT STATUS FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = '" + owning + "'" + more));
    EXPECT_EQ(owner.answer(), std::vector<std::string>{"0"}) << more;
  }
  std::tie(status, output) =
      psql(logon(me) + lock(6) + targetListPart(keep, "RENAMED", systemHandle, 1) +
           scheduleQuery("STATUS, NAME", "AND PRB_ACT = 3 AND HANDLE = '" + keep + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n" + wide(6001) + "|" + keep + "\n0|KEEP\n");
  // Its connection ends, and the session with it: the system is no longer owned.
  owner.close();

  // The on-demand run table runs the enabled on-demand updates of a name and keeps a
  // history copy of each run; without a name it runs nothing. The queue's updates are
  // then the timed one, the on-demand one ready again and the history copy.
  const std::string runs = "SELECT STATUS, NAME FROM ZEBCVTTL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL'";
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setItemAttribute(keep, 69, "4") + setItemAttribute(keep, 67, "1") +
           setItemAttribute(keep, 60, "1") + runs + " AND NAME = 'KEEP';\n" + runs + ";\n" +
           scheduleQuery("STATUS, NAME, ONDEMAND, SCHED_STATUS, ENABLED",
                    "AND PRB_ACT = 3 AND TARGETHNDL = '" + queueHandle + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n0|KEEP\n0|\n" +
                        // Run and disabled; ready again; the copy under a name of its own.
                        "0|NIGHTLY|N|1|0\n0|KEEP|Y|4|1\n0|KEEP.1|H|1|0\n");

  // The background loop runs a timed update whose window has come and, once it has
  // expired, deletes it: the update becomes a timed one on the server's clock that
  // expires the moment its run ends, and is enabled again.
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setItemAttribute(update, 57, "1") + setItemAttribute(update, 70, "0") +
           setItemAttribute(update, 60, "1") +
           scheduleQuery("STATUS, SCHED_STATUS, ENABLED", "AND PRB_ACT = 3 AND HANDLE = '" + update + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n0|4|1\n0|4|1\n0|4|1\n");
  ASSERT_TRUE(run.waitForErrors("Attempting to run scheduled update with handle " + update)) << run.errors();
  ASSERT_TRUE(run.waitForErrors("Scheduled update NIGHTLY successfully deleted")) << run.errors();
  std::tie(status, output) =
      psql(logon(me) + scheduleQuery("STATUS", "AND PRB_ACT = 3 AND HANDLE = '" + update + "'") + targets);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + wide(6048) + "\n" + wide(6048) + "||0\n");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace scheduling_host_test
