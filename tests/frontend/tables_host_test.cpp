// The navigation, logon and lock tables through psql against a real `zebhost run` that
// loads the front end: a client logs on, walks a stored group, system and queue, owns and
// gives back an item and a configuration type, lists owners, switches modes and logs
// off; and a second user on a second connection can neither use the first's session nor
// log on as the first, and owns only what its affinity allows. Through the property
// table a client sets values whole and in pieces and reads them back from each data
// source, and is refused changes of an item another session owns or that it may only
// read.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/other_user.h"
#include "tests/support/pg_wire.h"
#include "tests/support/run_command.h"
#include "tests/support/sample_path.h"
#include "tests/support/scoped_setting.h"

#ifndef ZEB_FRONT_END_LIBRARY
#error "the test target defines ZEB_FRONT_END_LIBRARY"
#endif

namespace {

using zebtest::HostProcess;

constexpr const char* kPort = "6549";

// The status text psql prints for 0x420000 + code.
std::string wide(int code) { return std::to_string(0x420000 + code); }

class TablesHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zebtest::runningAsRoot()) << "the second client is another user: run as root";
    scratch = zebtest::makeScratchDir("tables-host");
    data = scratch + "/data";
    // The second user must reach the socket: a folder of its own that anyone may enter.
    char made[] = "/tmp/zebtest-tables-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    sockets = made;
    ASSERT_EQ(::chmod(made, 0755), 0);
    ASSERT_TRUE(zebtest::installSampleApplication(data));

    const zebtest::SamplePath path = zebtest::storeSamplePath(scratch, data);
    ASSERT_FALSE(path.queue.empty()) << path.error;
    groupHandle = path.group;
    systemHandle = path.system;
    queueHandle = path.queue;
  }
  void TearDown() override {
    if (!sockets.empty()) std::filesystem::remove_all(sockets);
  }

  // Runs the statements with psql as `user` (empty: this process's user), unaligned and
  // without headers; its exit status and output.
  std::pair<int, std::string> psql(const std::string& statements, const std::string& user = "") {
    const std::string script = sockets + "/script-" + std::to_string(++scripts) + ".sql";
    std::ofstream(script) << statements;
    ::chmod(script.c_str(), 0644);
    const std::string runAs = user.empty() ? "" : "runuser -u " + user + " -- ";
    return zebtest::runCommand(runAs + "psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + sockets + " -p " + kPort +
                               " -d zeb -f " + script + " 2>&1");
  }

  // Starts `zebhost run` with external security decided by the profile lines given,
  // this process's user and "nobody" as SQL users, and lets "nobody" reach the socket at
  // all (the checks under test are the server's). Null after a failure it reports.
  std::unique_ptr<HostProcess> startHost(const std::string& profileLines) {
    const std::string profiles = scratch + "/RODEZAD.TXT";
    std::ofstream(profiles) << profileLines;
    auto run = std::make_unique<HostProcess>(std::vector<std::string>{"run"}, data,
                                             std::vector<std::pair<std::string, std::string>>{
                                                 {"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
                                                 {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY},
                                                 {"ZEB_SQL_DIR", sockets},
                                                 {"ZEB_SQL_PORT", kPort},
                                                 {"ZEB_SQL_USERS", "nobody"},
                                                 {"ZEB_EXT_SECURITY", "RODEZAD"},
                                                 {"ZEB_SECURITY_FILE", profiles}});
    if (!run->waitForOutput("configuration running")) {
      ADD_FAILURE() << run->output() << run->errors();
      return nullptr;
    }
    const group* nogroup = ::getgrnam("nogroup");
    if (nogroup == nullptr ||
        ::chown((sockets + "/.s.PGSQL." + kPort).c_str(), static_cast<uid_t>(-1), nogroup->gr_gid) != 0) {
      ADD_FAILURE() << "the socket cannot be given to nogroup";
      return nullptr;
    }
    return run;
  }

  std::string scratch;
  std::string data;
  std::string sockets;
  std::string groupHandle;
  std::string systemHandle;
  std::string queueHandle;
  int scripts = 0;
};

// The logon query of `user` that sets the psql variable USER_HNDL; `more` adds index values.
std::string logon(const std::string& user, const std::string& more = "") {
  return "SELECT USER_HNDL, STATUS, PRODUCT_VER, USER_ID, LOGGED_ON, ACCESS_CHECK FROM ZEBCVTLL WHERE PRB_ACT = 3 "
         "AND USER_HNDL = '0000000000000000' AND APPLID = 'QJ' AND USER_ID = '" + user + "'" + more + " \\gset\n"
         "\\echo :STATUS :PRODUCT_VER :USER_ID :LOGGED_ON :ACCESS_CHECK\n";
}

// A lock-table query of the session in USER_HNDL; `more` adds index values.
std::string lock(int action, const std::string& more = "", const std::string& columns = "STATUS") {
  return "SELECT " + columns + " FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND ACTION = " +
         std::to_string(action) + more + ";\n";
}

TEST_F(TablesHostTest, ClientsNavigateOwnAndLogOffThroughPsqlAndKeepToTheirOwnSessions) {
  const std::string me = zebtest::pgwire::userName();
  // Everyone may do everything; only this process's user may carry the sample
  // application's affinity.
  const std::unique_ptr<HostProcess> host = startHost("AFFINITY.SA 0 " + me + " 1\n* 4\n");
  ASSERT_NE(host, nullptr);
  HostProcess& run = *host;

  const std::string navigate = "SELECT STATUS, HANDLE, BASED_ON, TARGET, PROTOTYPE, LEAF FROM ZEBCVT0L WHERE "
                               "PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = ";
  auto [status, output] = psql(
      logon(me) + navigate + "'" + queueHandle + "';\n" + navigate + "'" + systemHandle + "';\n" + navigate +
      "'" + queueHandle.substr(0, 15) + "F';\n" + navigate + "'0000000000000000';\n" +
      // Own the queue in update mode, list its owner, give it back.
      lock(6) + lock(1, " AND HANDLE = '" + queueHandle + "'") +
      lock(4, " AND HANDLE = '" + queueHandle + "'", "STATUS, HANDLE, OWNER") +
      lock(4, " AND HANDLE = '" + systemHandle + "'", "OWNER") + lock(2, " AND HANDLE = '" + queueHandle + "'") +
      lock(4, " AND HANDLE = '" + queueHandle + "'", "OWNER") +
      // The defined configuration as a whole, without HANDLE and with the null handle:
      // this user's affinity lacks bits that the background session carries, which
      // must not keep the user from it.
      lock(1, " AND TYPE = 1") + lock(2, " AND HANDLE = '0000000000000000' AND TYPE = 1") +
      lock(2, " AND TYPE = 1") + lock(3) + lock(7) + lock(8) + lock(0) + lock(9) + lock(5) + lock(3));
  EXPECT_EQ(status, 0) << output;
  const std::string expected =
      "0 03.70.01 " + me + " 1 1\n" +
      // From the queue: its path from the root, the queue itself a leaf.
      "0|" + queueHandle + "||" + groupHandle + "|0|0\n" +
      "0|" + queueHandle + "||" + systemHandle + "|0|0\n" +
      "0|" + queueHandle + "||" + queueHandle + "|0|1\n" +
      "0|" + systemHandle + "||" + groupHandle + "|0|0\n" +
      "0|" + systemHandle + "||" + systemHandle + "|0|0\n" +
      wide(6048) + "|" + queueHandle.substr(0, 15) + "F|||0|0\n" +  // an unknown handle
      wide(6048) + "|0000000000000000|||0|0\n" +                   // the null handle
      "0\n" "0\n" "0|" + queueHandle + "|" + me + "\n" + me + "\n" "0\n" +
      // Nobody owns the queue any more: no row.
      "0\n" "0\n" + wide(6026) + "\n" +  // the type is held once only
      "0\n" "0\n" "0\n" "2\n" "2\n" "0\n" + wide(6052) + "\n";
  EXPECT_EQ(output, expected);

  // Two connections, two users.
  std::tie(status, output) = psql(logon(me) + "\\o " + sockets + "/first-handle\n\\qecho :USER_HNDL\n");
  ASSERT_EQ(status, 0) << output;
  std::ifstream in(sockets + "/first-handle");
  std::string firstHandle;
  std::getline(in, firstHandle);
  ASSERT_EQ(firstHandle.size(), 16u) << firstHandle;
  std::tie(status, output) = psql(
      // Not the first user's session, not the first user.
      "SELECT STATUS FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = '" + firstHandle + "' AND ACTION = 3;\n"
      "SELECT STATUS, USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = '0000000000000000' AND "
      "APPLID = 'QJ' AND USER_ID = '" + me + "';\n" +
      // Its own session sees the items, but may not own what the sample application's
      // affinity guards.
      logon("nobody") + navigate + "'" + queueHandle + "';\n" + lock(6) +
      lock(1, " AND HANDLE = '" + queueHandle + "'") + lock(5),
      "nobody");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, wide(6052) + "\n" + wide(6095) + "|0000000000000000\n" + "0 03.70.01 nobody 1 1\n" +
                        "0|" + queueHandle + "||" + groupHandle + "|0|0\n" +
                        "0|" + queueHandle + "||" + systemHandle + "|0|0\n" +
                        "0|" + queueHandle + "||" + queueHandle + "|0|1\n" + "0\n" + wide(6072) + "\n" + "0\n");

  // A client's AFFINITY narrows what the profiles allow: without the sample
  // application's bit even this user may not own the queue.
  std::tie(status, output) = psql(logon(me, " AND AFFINITY = '00'") + lock(6) +
                                  lock(1, " AND HANDLE = '" + queueHandle + "'") + lock(5));
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n" + wide(6072) + "\n0\n");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

// A property-table query of the session in USER_HNDL on the item; `more` adds index values.
std::string property(int action, const std::string& handle, const std::string& more,
                     const std::string& columns = "STATUS") {
  return "SELECT " + columns + " FROM ZEBCVTBL WHERE PRB_ACT = " + std::to_string(action) +
         " AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" + handle + "'" + more + ";\n";
}

// An update of attribute `key` with one value or piece.
std::string setProperty(const std::string& handle, int key, const std::string& value, int append) {
  return property(4, handle, " AND PROP_NAME = " + std::to_string(key) + " AND PROP_LAST = 1 AND PROPAPPEND = " +
                                 std::to_string(append) + " AND PROP_VAL = '" + value + "'");
}

TEST_F(TablesHostTest, ClientsReadAndChangePropertiesThroughPsqlWithinTheirRights) {
  const std::string me = zebtest::pgwire::userName();
  // Both users carry the sample application's affinity; "nobody" may only read what a
  // profile protects.
  const std::unique_ptr<HostProcess> host = startHost("AFFINITY.SA 0 " + me + " 1 nobody 1\n* 4 nobody 1\n");
  ASSERT_NE(host, nullptr);
  HostProcess& run = *host;

  // The sample application's attributes 10, 11 and 12.
  constexpr int kFirst = 5 * 4096 + 10;
  const std::string p(64, 'p'), q(64, 'q'), s(64, 's'), t(64, 't');
  const std::string read = "STATUS, PROP_NAME, VALUE_KIND, PROP_LAST, PROPAPPEND, PROP_VAL";
  auto [status, output] = psql(
      logon(me) +
      // Three pieces joined; 64 characters in one row; 65 in two, the last by an UPDATE
      // statement whose action comes from the statement.
      setProperty(queueHandle, kFirst, p, 1) + setProperty(queueHandle, kFirst, q, 1) +
      setProperty(queueHandle, kFirst, "r-end", 0) + setProperty(queueHandle, kFirst + 1, s, 0) +
      setProperty(queueHandle, kFirst + 2, t, 1) +
      "UPDATE ZEBCVTBL SET PROP_VAL = 'u' WHERE PRB_ACT = 0 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" +
      queueHandle + "' AND PROP_NAME = " + std::to_string(kFirst + 2) + " AND PROP_LAST = 1 AND PROPAPPEND = 0 \\g /dev/null\n" +
      // Read back unresolved, resolved and actual; the system has no actual object.
      property(3, queueHandle, " AND DATA_SRC = 1", read) + property(3, queueHandle, " AND DATA_SRC = 4", read) +
      property(3, queueHandle, " AND DATA_SRC = 2", read) + property(3, systemHandle, " AND DATA_SRC = 2", read));
  EXPECT_EQ(status, 0) << output;
  auto rows = [&](int kind) {
    const std::string k = std::to_string(kind);
    const auto row = [&](int key, int append, const std::string& value) {
      return "0|" + std::to_string(key) + "|" + k + "|0|" + std::to_string(append) + "|" + value + "\n";
    };
    // The 26 attributes after the last value have none: they end in one row without one.
    return row(8, 0, "ORDERS.IN") + row(kFirst, 1, p) + row(kFirst, 1, q) + row(kFirst, 0, "r-end") +
           row(kFirst + 1, 0, s) + row(kFirst + 2, 1, t) + row(kFirst + 2, 0, "u") + "0|0|0|0|0|\n";
  };
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + "0\n0\n0\n0\n0\n" + rows(1) + rows(3) +
                        // Only the name has an actual value; the others are passed over.
                        // The system's failed read is its last row.
                        "0|8|1|0|0|ORDERS.IN\n0|0|0|0|0|\n" + wide(6073) + "|0|0|1|0|\n");

  // A second session owns the queue (its connection ends; the session and what it owns stay).
  std::tie(status, output) = psql(logon(me) + lock(6) + lock(1, " AND HANDLE = '" + queueHandle + "'"));
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n");
  std::tie(status, output) =
      psql(logon(me) + lock(6) +
           property(4, queueHandle, " AND PROP_NAME = " + std::to_string(kFirst) +
                                        " AND PROP_LAST = 1 AND PROPAPPEND = 0 AND PROP_VAL = 'MINE'",
                    "STATUS, SUBST_TEXT") +
           property(3, queueHandle, " AND DATA_SRC = 1 AND PROP_LOCK = 2", "STATUS, SUBST_TEXT") +
           property(3, queueHandle, " AND DATA_SRC = 1", "PROP_VAL") + lock(5));
  EXPECT_EQ(status, 0) << output;
  const std::string owned = wide(6001) + "|ORDERS.IN;" + me + "\n";
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n" + owned + owned + "ORDERS.IN\n" + p + "\n" + q +
                        "\nr-end\n" + s + "\n" + t + "\nu\n\n0\n");

  // A user who may only read the system group (its profile is "CSG." and its name): reads,
  // and is refused a piece as well as a whole value before ownership is looked at (the
  // second session shares the group through the queue).
  std::tie(status, output) =
      psql(logon("nobody") + property(3, groupHandle, " AND DATA_SRC = 4", "STATUS, PROP_VAL") +
               setProperty(groupHandle, kFirst + 1, "NOT.YOURS", 1) +
               setProperty(groupHandle, kFirst + 1, "NOT.YOURS", 0) +
               property(3, groupHandle, " AND DATA_SRC = 4", "PROP_VAL"),
           "nobody");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 nobody 1 1\n0|NORTH\n0|\n" + wide(6095) + "\n" + wide(6095) + "\nNORTH\n\n");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace
