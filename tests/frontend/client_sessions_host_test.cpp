// Client sessions as a new user meets them with psql, libpq and the `zebhost` commands
// against a real `zebhost run`: a session ends with the connection that logged on, the
// first session works with the default settings and with access checking, the one-shot
// commands reach a running manager as the user running them, and refuse a folder that
// holds no data directory.

#include <libpq-fe.h>

#include "tests/frontend/tables_host_fixture.h"

namespace client_sessions_host_test {

using zebtest::HostProcess;
using zebtest::tableshost::kPort;
using zebtest::tableshost::logon;
using zebtest::tableshost::TablesHostTest;

constexpr int kSessionType = CMObjectType::kUserSession;

class ClientSessionsHostTest : public TablesHostTest {
 protected:
  // The settings of a `zebhost run` on this test's socket with access checking off (the
  // default: no ZEB_EXT_SECURITY).
  std::vector<std::pair<std::string, std::string>> defaultEnvironment() const {
    return {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
            {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY},
            {"ZEB_SQL_DIR", sockets},
            {"ZEB_SQL_PORT", kPort}};
  }
  std::unique_ptr<HostProcess> startRun(const std::vector<std::pair<std::string, std::string>>& environment) {
    auto run = std::make_unique<HostProcess>(std::vector<std::string>{"run"}, data, environment);
    if (!run->waitForOutput("configuration running")) {
      ADD_FAILURE() << run->output() << run->errors();
      return nullptr;
    }
    return run;
  }
  std::string connectionText() const { return "host=" + sockets + " port=" + kPort + " dbname=zeb"; }
  // A `zebhost` one-shot command on the data directory, beside the run on it.
  std::pair<int, std::string> zebhost(const std::string& arguments) {
    return zebtest::runCommand("cd " + scratch + " && ZEB_DATA_DIR=" + data + " ZEB_SQL_DIR=" + sockets +
                               " ZEB_SQL_PORT=" + kPort + " ZEB_PLUGIN_DIR=" + zebtest::samplePluginDir() + " " +
                               ZEB_HOST_PROGRAM + " " + arguments + " 2>&1");
  }
};

std::string firstValue(PGconn* c, const std::string& query) {
  PGresult* r = PQexec(c, query.c_str());
  std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) >= 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return value;
}

constexpr const char* kLogOn = "SELECT USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND APPLID = 'QJ'";

// The sessions the object list shows the session `session` of `c`; -1 when it fails.
int liveSessions(PGconn* c, const std::string& session) {
  PGresult* r = PQexec(c, ("SELECT HANDLE FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session +
                           "' AND PHANDLE = '0000000000000000' AND OTYPE = " + std::to_string(kSessionType))
                              .c_str());
  const int rows = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : -1;
  PQclear(r);
  return rows;
}

// Polls the count until it is `wanted` (the server ends a session once it has read the
// close, which may come after the client went on), at most a minute; the last count.
int sessionsOnceThere(PGconn* c, const std::string& session, int wanted) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int count = liveSessions(c, session);
  while (count != wanted && std::chrono::steady_clock::now() < until) count = liveSessions(c, session);
  return count;
}

// Connections that log on and close without logging off (a psql script, a driver that
// never logs off) leave no session behind, while the sessions of open connections stay.
// (The manager's own background session is among those counted.)
TEST_F(ClientSessionsHostTest, ASessionEndsWithTheConnectionThatLoggedOn) {
  const std::unique_ptr<HostProcess> run = startRun(defaultEnvironment());
  ASSERT_NE(run, nullptr);
  PGconn* counter = PQconnectdb(connectionText().c_str());
  ASSERT_EQ(PQstatus(counter), CONNECTION_OK) << PQerrorMessage(counter);
  const std::string counting = firstValue(counter, kLogOn);
  ASSERT_EQ(counting.size(), 16u);
  const int before = liveSessions(counter, counting);
  ASSERT_GE(before, 1);
  PGconn* kept = PQconnectdb(connectionText().c_str());
  ASSERT_EQ(PQstatus(kept), CONNECTION_OK) << PQerrorMessage(kept);
  // Two logons on one connection: both end with it.
  ASSERT_EQ(firstValue(kept, kLogOn).size(), 16u);
  ASSERT_EQ(firstValue(kept, kLogOn).size(), 16u);

  constexpr int kConnections = 300;
  for (int i = 0; i < kConnections; ++i) {
    PGconn* c = PQconnectdb(connectionText().c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    ASSERT_EQ(firstValue(c, kLogOn).size(), 16u) << i;
    PQfinish(c);
  }
  EXPECT_EQ(sessionsOnceThere(counter, counting, before + 2), before + 2);
  PQfinish(kept);
  EXPECT_EQ(sessionsOnceThere(counter, counting, before), before);
  PQfinish(counter);
}

// The first session as the README writes it, through psql: the logon without an
// affinity, the agents, a property of the queue changed and read back; with the default
// settings and with access checking whose profiles let the user do everything. The
// queue's handle is found by a first query, as a new user finds it.
TEST_F(ClientSessionsHostTest, TheFirstSessionRunsWithAndWithoutAccessChecking) {
  const std::string me = zebtest::pgwire::userName();
  struct Case {
    const char* what;
    bool checked;
  };
  for (const Case& c : {Case{"default settings", false}, Case{"access checking with a profile", true}}) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<HostProcess> run =
        startRun(c.checked ? hostEnvironment(everyoneMayDoEverything(me)) : defaultEnvironment());
    ASSERT_NE(run, nullptr);
    const auto [status, output] = psql(
        "SELECT USER_HNDL, STATUS, PRODUCT_VER, USER_ID, LOGGED_ON, ACCESS_CHECK FROM ZEBCVTLL\n"
        "  WHERE PRB_ACT = 3 AND USER_HNDL = '0000000000000000' AND APPLID = 'QJ' \\gset\n"
        "\\echo :STATUS :PRODUCT_VER :USER_ID :LOGGED_ON :ACCESS_CHECK\n"
        "SELECT AGENT_NAME, ONLINE FROM ZEBCVT4L WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL';\n"
        "SELECT HANDLE FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL'\n"
        "  AND PHANDLE = '0000000000000000' AND OTYPE = 4 AND ORSCTYPE = 20481 \\gset\n"
        "SELECT STATUS FROM ZEBCVTBL WHERE PRB_ACT = 4 AND USER_HNDL = :'USER_HNDL' AND HANDLE = :'HANDLE'\n"
        "  AND PROP_NAME = 20490 AND PROP_LAST = 1 AND PROPAPPEND = 0 AND PROP_VAL = 'CHANGED.IN.SESSION';\n"
        "SELECT PROP_VAL FROM ZEBCVTBL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = :'HANDLE'\n"
        "  AND DATA_SRC = 1 AND PROP_NAME = 20490;\n");
    ASSERT_EQ(status, 0) << output;
    // The lines the README shows (no agents here: their list is empty): the change taken,
    // and the queue's property with the changed value.
    std::string shown = output;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    EXPECT_EQ(shown, "0 03.70.01 " + me + " 1 " + (c.checked ? "1" : "0") + "\n0\nORDERS.IN\nCHANGED.IN.SESSION");
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(), 0) << run->errors();
  }
}

// `check`, `export` and `backup` reach a running manager as the user running them: with
// the default settings they work; with access checking that user's profiles decide, as
// for any client, so a user without the right ADMIN.BACKUP is refused the backup alone.
TEST_F(ClientSessionsHostTest, TheCommandsReachARunningManagerAsTheirUser) {
  const std::string me = zebtest::pgwire::userName();
  struct Case {
    const char* what;
    std::string profiles;  // empty: access checking off
    bool backedUp;
  };
  const Case cases[] = {
      {"default settings", "", true},
      {"a profile that allows everything", everyoneMayDoEverything(me), true},
      {"no right to back up", "ADMIN.BACKUP 0\n" + everyoneMayDoEverything(me), false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    const std::unique_ptr<HostProcess> run =
        startRun(c.profiles.empty() ? defaultEnvironment() : hostEnvironment(c.profiles));
    ASSERT_NE(run, nullptr);

    auto [status, output] = zebhost("check");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("check through its SQL socket\nproduct version 03.70.01\n"), std::string::npos) << output;
    EXPECT_NE(output.find("object type 2: 1 items\n"), std::string::npos) << output;

    const std::string exported = "RUNNING" + std::to_string(round) + ".xml";
    std::tie(status, output) = zebhost("export " + exported);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(std::filesystem::exists(data + "/export/" + exported)) << output;

    const std::string backup = "running" + std::to_string(round) + ".bak";
    std::tie(status, output) = zebhost("backup " + backup);
    if (c.backedUp) {
      EXPECT_EQ(status, 0) << output;
      EXPECT_NE(output.find("backup written to " + data + "/backup/" + backup + "\n"), std::string::npos) << output;
    } else {
      EXPECT_EQ(status, 1) << output;
      EXPECT_NE(output.find("code 6633"), std::string::npos) << output;
      EXPECT_NE(output.find("has no right ADMIN.BACKUP"), std::string::npos) << output;
      EXPECT_FALSE(std::filesystem::exists(data + "/backup/" + backup));
    }
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(), 0) << run->errors();
  }
}

// A one-shot command started in a folder without a data directory is refused, naming the
// folder it looked for, and makes none: a user in the wrong folder sees no empty
// configuration.
TEST_F(ClientSessionsHostTest, TheOneShotCommandsRefuseAFolderWithoutADataDirectory) {
  const std::string wrong = scratch + "/elsewhere";
  std::filesystem::create_directories(wrong);
  std::ofstream(wrong + "/some.xml") << "<x/>\n";
  for (const std::string command : {"check", "export ALL.cdi", "import some.xml", "backup all.bak"}) {
    SCOPED_TRACE(command);
    const auto [status, output] = zebtest::runCommand("cd " + wrong + " && env -u ZEB_DATA_DIR " +
                                                      std::string(ZEB_HOST_PROGRAM) + " " + command + " 2>&1");
    EXPECT_EQ(status, 1) << output;
    const std::string name = command.substr(0, command.find(' '));
    EXPECT_NE(output.find("zebhost: " + name + " refused: there is no data directory " + wrong + "/data"),
              std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(wrong + "/data"));
  }
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The store's counts as `zebhost check` prints them ("object type N: M items" lines).
std::string checkedCounts(const std::string& output) {
  std::string counts;
  for (const std::string& line : zebtest::tableshost::outputLines(output)) {
    if (line.rfind("object type ", 0) == 0) counts += line + "\n";
  }
  return counts;
}

// A damaged store is restored in place: its message says how, `zebhost restore NAME` in
// the same data directory moves the store's files into a dated folder it names (nothing
// is deleted) and restores the backup in their place; a backup that does not read back
// whole moves nothing. A whole store is never replaced (the end-to-end test shows that).
TEST_F(ClientSessionsHostTest, ADamagedStoreIsSetAsideAndRestoredInPlace) {
  const auto [backedUp, backupOutput] = zebhost("backup good.bak");
  ASSERT_EQ(backedUp, 0) << backupOutput;
  const auto [checked, before] = zebhost("check");
  ASSERT_EQ(checked, 0) << before;
  ASSERT_NE(checkedCounts(before), "") << before;
  std::ofstream(data + "/backup/cut.bak") << "not a backup\n";

  struct Case {
    const char* what;
    std::function<void(const std::string& dataFile)> damage;
    const char* said;
  };
  const Case cases[] = {
      {"cut short", [](const std::string& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); },
       "RZEBAPLD (the data file) "},
      {"missing", [](const std::string& file) { std::filesystem::remove(file); },
       "RZEBAPLD (the data file) is missing while other files of the store are there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dataFile = data + "/RZEBAPLD";
    c.damage(dataFile);
    const std::string damagedBytes = std::filesystem::exists(dataFile) ? fileBytes(dataFile) : "";
    auto [status, output] = zebhost("check");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("`zebhost restore NAME` in this data directory"), std::string::npos) << output;

    // A backup that does not read back whole: refused before anything is moved.
    std::tie(status, output) = zebhost("restore cut.bak");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("nothing was written"), std::string::npos) << output;
    EXPECT_EQ(output.find("set aside"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(data + "/RZEBAPLA")) << output;

    std::tie(status, output) = zebhost("restore good.bak");
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("restore good.bak: the store is damaged: " + std::string(c.said)), std::string::npos)
        << output;
    const std::string marker = " in " + data + "/damaged-";
    const std::size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string folder = output.substr(at + 4, output.find('\n', at) - at - 4);
    EXPECT_TRUE(std::filesystem::exists(folder + "/RZEBAPLA")) << folder;
    if (!damagedBytes.empty()) {
      EXPECT_EQ(fileBytes(folder + "/RZEBAPLD"), damagedBytes);
    }
    EXPECT_NE(output.find("restored "), std::string::npos) << output;

    const auto [again, after] = zebhost("check");
    EXPECT_EQ(again, 0) << after;
    EXPECT_EQ(checkedCounts(after), checkedCounts(before)) << after;
  }
}

}  // namespace client_sessions_host_test
