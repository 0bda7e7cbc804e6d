// The main job with the real programs: one `zebhost run` and two `zebhost agentsim`
// processes, one reached through its Unix socket and one over TCP with TLS and
// SCRAM-SHA-256; clients log on through psql, change a property, export through the
// one-shot commands while the manager runs (the same document as the table's export),
// back up and check; discover the agents' systems into a group, update one of them from
// its real system, run a scheduled update over both systems on demand and read its results,
// export the whole configuration, import a document into a second data directory; and
// run a group update during which one agent process is killed: the update ends with that
// system's failure, and the restarted process is online again. One host run and a
// sequence of checks on it, so further steps slot in between.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/test_certificates.h"

namespace main_job_host_test {

using namespace zebtest::tableshost;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The document without the export's time stamp, the one part two exports may differ in.
std::string withoutDate(const std::string& document) {
  return std::regex_replace(document, std::regex(" Date=\"[^\"]*\" Time=\"[^\"]*\""), " Date=\"\" Time=\"\"",
                            std::regex_constants::format_first_only);
}

// The port an agents' process listens on for TCP, from what it printed.
int tcpPort(const std::string& output) {
  std::smatch found;
  return std::regex_search(output, found, std::regex("over TCP with TLS on port (\\d+)")) ? std::stoi(found[1]) : 0;
}

// The handle at the end of the line of `name` in a discovery's answer (empty: no line).
std::string discoveredHandle(const std::string& output, const std::string& name) {
  std::smatch found;
  return std::regex_search(output, found, std::regex("\\|" + name + "\\|[A-Z]+::SAAGT\\|\\|([0-9A-Fa-f]{16})\n"))
             ? found[1].str()
             : std::string();
}

constexpr const char* kAgentPassword = "Agent-Pa55word-e2e";
constexpr const char* kAgentTables =
    "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION SYSCOMMAND=SAMPLE_SYSCOMMAND "
    "GETRESOURCE=SAMPLE_GETRESOURCE UPDATERESOURCE=SAMPLE_UPDATERESOURCE REQUESTACTION=SAMPLE_REQUESTACTION\n";
// The systems discovery makes, and their queues, of the sample application.
constexpr int kDiscoveredType = 5 * 4096;
constexpr int kQueueType = 5 * 4096 + 3;

class MainJobHostTest : public TablesHostTest {
 protected:
  // A `zebhost` one-shot command on `dataDir` with the socket of the run on it.
  std::pair<int, std::string> zebhost(const std::string& dataDir, const std::string& socketDir,
                                      const std::string& arguments) {
    return zebtest::runCommand("ZEB_DATA_DIR=" + dataDir + " ZEB_SQL_DIR=" + socketDir + " ZEB_SQL_PORT=" + kPort +
                               " ZEB_PLUGIN_DIR=" + zebtest::samplePluginDir() + " " + ZEB_HOST_PROGRAM + " " +
                               arguments + " 2>&1");
  }
  // The agents' process of `file`, listening as `listen` says, tracing into `trace`.
  std::unique_ptr<HostProcess> agentsim(const std::string& file, std::vector<std::string> listen,
                                        std::vector<std::pair<std::string, std::string>> environment) {
    std::vector<std::string> args{"agentsim", file};
    for (const std::string& l : listen) args.insert(args.end(), {"--listen", l});
    auto process = std::make_unique<HostProcess>(args, data, environment);
    if (!process->waitForOutput("stop with SIGINT")) {
      ADD_FAILURE() << process->output() << process->errors();
      return nullptr;
    }
    return process;
  }
};

TEST_F(MainJobHostTest, AManagerAndTwoAgentProcessesServeASessionExportsImportsAndOutliveALostAgent) {
  const std::string me = zebtest::pgwire::userName();
  zebtest::TestCertificates certificates;
  std::string error;
  ASSERT_TRUE(zebtest::TestCertificates::make(scratch + "/tls", &certificates, &error)) << error;
  // The agents over TCP log on as a user of the data directory's users file.
  auto [status, output] = zebtest::runCommand(std::string("printf '%s\\n' '") + kAgentPassword + "' | ZEB_DATA_DIR=" +
                                              data + " " + ZEB_HOST_PROGRAM + " user add agents 2>&1");
  ASSERT_EQ(status, 0) << output;
  // The group discovery fills, stored before the manager holds the data directory.
  const std::string discovered = storeSystemGroup("DISCOVERED", error);
  ASSERT_FALSE(discovered.empty()) << error;

  // Two agents' processes: ALPHA through a Unix socket, BETA over TCP with TLS; each
  // serves one running system of the sample application with one queue. ALPHA holds
  // every update it is posted for ten minutes, so a group update is still waiting on it
  // when its process is killed; it says when it holds one.
  const std::string alphaFile = scratch + "/alpha.sim";
  std::ofstream(alphaFile) << kAgentTables
                           << "node ALPHA::SAAGT product=XN version=03.70.00 "
                              "affinities=00000000000002000000000000000000 properties=<24;0;1;operator;><27;0;1;3;>\n"
                              "system A1 node=ALPHA::SAAGT application=SA state=running\n"
                              "resource A1 A1 type=" << kDiscoveredType << " attributes=<3;0;1;A1;>\n"
                              "resource A1 QA type=" << kQueueType << " attributes=<8;0;1;QA;>\n"
                              "fault ALPHA::SAAGT update-post delay ms=600000\n";
  const std::string betaFile = scratch + "/beta.sim";
  std::ofstream(betaFile) << kAgentTables
                          << "node BETA::SAAGT product=XN version=03.60.00 "
                             "affinities=00000000000002000000000000000001 properties=<24;0;1;watcher;>\n"
                             "system B1 node=BETA::SAAGT application=SA state=running\n"
                             "resource B1 B1 type=" << kDiscoveredType << " attributes=<3;0;1;B1;>\n"
                             "resource B1 QB type=" << kQueueType << " attributes=<8;0;1;QB;>\n";
  const std::string alphaSocket = sockets + "/alpha";
  const std::string betaSocket = sockets + "/beta";
  const std::string betaTrace = scratch + "/beta-trace.log";
  const std::vector<std::pair<std::string, std::string>> alphaTrace{{"ZEB_TRACE_STDERR", "YES"},
                                                                    {"ZEB_TRACE_CLASSES", "AGENTSIM=0x10"}};
  std::unique_ptr<HostProcess> alpha = agentsim(alphaFile, {alphaSocket}, alphaTrace);
  ASSERT_NE(alpha, nullptr);
  const std::unique_ptr<HostProcess> beta =
      agentsim(betaFile, {betaSocket, "127.0.0.1:0"},
               {{"ZEB_TLS_CERT", certificates.serverCert},
                {"ZEB_TLS_KEY", certificates.serverKey},
                {"ZEB_TRACE_FILE", betaTrace},
                {"ZEB_TRACE_CLASSES", "*=0xFF"}});
  ASSERT_NE(beta, nullptr);
  const int betaPort = tcpPort(beta->output());
  ASSERT_GT(betaPort, 0) << beta->output();

  const std::string runTrace = scratch + "/run-trace.log";
  HostProcess run(std::vector<std::string>{"run"}, data,
                  hostEnvironment(everyoneMayDoEverything(me),
                                  {{"ZEB_AGENT_ADDRESSES", alphaSocket + ", localhost:" + std::to_string(betaPort)},
                                   {"ZEB_TLS_CA", certificates.ca},
                                   {"ZEB_AGENT_USER", "agents"},
                                   {"ZEB_AGENT_PASSWORD", kAgentPassword},
                                   {"ZEB_AGENT_CONNECT_TIMEOUT", "5"},
                                   {"ZEB_AGENT_READ_TIMEOUT", "5"},
                                   {"ZEB_TRACE_FILE", runTrace},
                                   {"ZEB_TRACE_CLASSES", "*=0xFF"}}));
  const HostWatchdog watchdog(run, std::chrono::minutes(5));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  EXPECT_NE(run.output().find("agents at " + alphaSocket + " reached"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("agents at localhost:" + std::to_string(betaPort) + " reached"), std::string::npos)
      << run.output();
  // The first agent scan finds both agents online.
  ASSERT_TRUE(run.waitForOutput("ZEBCM035I Configuration Agent ALPHA::SAAGT is now online")) << run.output();
  ASSERT_TRUE(run.waitForOutput("ZEBCM035I Configuration Agent BETA::SAAGT is now online")) << run.output();

  // Each step below runs against the one host; further steps go between them.
  const auto agentList = [&] {
    return psql(logon(me) + "SELECT AGENT_NAME, ONLINE FROM ZEBCVT4L WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL';\n");
  };
  std::tie(status, output) = agentList();
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\nALPHA::SAAGT|Y\nBETA::SAAGT|Y\n");
  // A property change through psql, read back, of the queue a first query finds (as the
  // README's session does: the handle comes from the object list, not from the test).
  constexpr int kFirst = 5 * 4096 + 10;
  std::tie(status, output) =
      psql(logon(me) +
           "SELECT HANDLE, NAME FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
           "OTYPE = 4 AND "
           "ORSCTYPE = 20481 AND PHANDLE = '0000000000000000' \\gset\n\\echo :NAME :HANDLE\n"
           "SELECT STATUS FROM ZEBCVTBL WHERE PRB_ACT = 4 AND USER_HNDL = :'USER_HNDL' AND HANDLE "
           "= :'HANDLE' "
           "AND PROP_NAME = " +
           std::to_string(kFirst) +
           " AND PROP_LAST = 1 AND PROPAPPEND = 0 AND PROP_VAL = 'CHANGED.IN.SESSION';\n"
           "SELECT PROP_VAL FROM ZEBCVTBL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
           "HANDLE = :'HANDLE' "
           "AND DATA_SRC = 1 AND PROP_NAME = " +
           std::to_string(kFirst) + ";\n");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output.substr(0, output.find("\n0\n") + 3),
            "0 03.70.01 " + me + " 1 1\nORDERS.IN " + queueHandle + "\n0\n")
      << output;
  EXPECT_NE(output.find("\nCHANGED.IN.SESSION\n"), std::string::npos) << output;

  // `zebhost export` while the manager runs: through its socket, the table's document.
  std::tie(status, output) = zebhost(data, sockets, "export FIRST.xml");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("a manager runs on data directory " + data + "; export through its SQL socket"),
            std::string::npos)
      << output;
  const std::string first = readFile(data + "/export/FIRST.xml");
  EXPECT_NE(output.find("exported 1 row, " + std::to_string(first.size()) + " characters, to " + data +
                        "/export/FIRST.xml\n"),
            std::string::npos)
      << output;
  EXPECT_NE(first.find("CHANGED.IN.SESSION"), std::string::npos) << first.substr(0, 2000);
  const std::string tableExport = scratch + "/table.xml";
  std::tie(status, output) =
      zebSql(data, "SELECT USER_HNDL, STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = '0000000000000000' AND "
                   "APPLID = 'QJ';\n\\export " + tableExport +
                       "\nSELECT STATUS, LAST_LINE, XML_BLOCK FROM ZEBCVTZL WHERE PRB_ACT = 3 AND USER_HNDL = "
                       ":'USER_HNDL' AND RUN_TYPE = 1;\n");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(withoutDate(first), withoutDate(readFile(tableExport)));

  // A backup while it runs goes through the backup entry in the session of the user
  // running the command, whose profile (everything) holds the right ADMIN.BACKUP.
  std::tie(status, output) = zebhost(data, sockets, "backup WHILE.RUNNING");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("backup through its SQL socket"), std::string::npos) << output;
  EXPECT_NE(output.find("backup written to " + data + "/backup/WHILE.RUNNING\n"), std::string::npos) << output;
  // Check while it runs, through the same socket.
  std::tie(status, output) = zebhost(data, sockets, "check");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("check through its SQL socket\nproduct version 03.70.01\n"), std::string::npos) << output;
  EXPECT_NE(output.find("object type 2: 1 items\n"), std::string::npos) << output;
  // An export file of a stopped manager is no document the running one imports.
  std::tie(status, output) = zebhost(data, sockets, "import " + std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi");
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("a running manager imports XML documents"), std::string::npos) << output;

  // Discovery of the agents' systems into the group, light: the systems are defined
  // without their resources, named by their names alone. Discovery owns the group
  // exclusively, so the session works in update mode.
  const std::string setting = "INSERT INTO ZEBCVTDL (USER_HNDL, VAR_NAME, VAR_VALUE, VAR_DESC_S) VALUES "
                              "(:'USER_HNDL', '";
  std::tie(status, output) =
      psql(logon(me) + setting + "UNIQSYS', 'YES', 'by name') \\gset\n" + setting +
           "DISCLITE', 'YES', 'light') \\gset\n" + lock(6) +
           "SELECT STATUS_TEXT, SYS_NAME, AGENT_NAME, SUB_TEXT, SYS_HNDL FROM ZEBCVTUL WHERE PRB_ACT = 3 AND "
           "USER_HNDL = :'USER_HNDL' AND CSG_HNDL = '" + discovered + "';\n");
  ASSERT_EQ(status, 0) << output << run.output();
  const std::string a1 = discoveredHandle(output, "A1");
  const std::string b1 = discoveredHandle(output, "B1");
  ASSERT_FALSE(a1.empty()) << output;
  ASSERT_FALSE(b1.empty()) << output;
  {
    std::vector<std::string> lines = outputLines(output);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"0", "0 03.70.01 " + me + " 1 1", wide(6088) + "|A1|ALPHA::SAAGT||" + a1,
                                               wide(6088) + "|B1|BETA::SAAGT||" + b1}))
        << output;
  }
  const std::string null(16, '0');
  // The queues defined below a system, by name and handle.
  const auto queues = [&](const std::string& system) {
    return "SELECT STATUS, NAME FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND OTYPE = 4 AND "
           "ORSCTYPE = " + std::to_string(kQueueType) + " AND PHANDLE = '" + system + "';\n";
  };
  // What each target of an update did in its last run.
  const auto results = [&](const std::string& update) {
    return "SELECT STATUS, TARGET_NAME, RESULT, MGSYS_NAME FROM ZEBCVTRL WHERE PRB_ACT = 3 AND USER_HNDL = "
           ":'USER_HNDL' AND HANDLE = '" + update + "';\n";
  };
  // A new scheduled update over the handles, defined in one part; its handle.
  const auto define = [&](const std::string& name, const std::string& handles) {
    const auto [defined, answer] = psql(logon(me) + lock(6) + targetListPart(null, name, handles, 1));
    const std::vector<std::string> lines = outputLines(answer);
    EXPECT_EQ(defined, 0) << answer;
    EXPECT_EQ(lines.size(), 3u) << answer;
    return lines.size() == 3 && lines[2].size() == 18 && lines[2].substr(0, 2) == "0|" ? lines[2].substr(2)
                                                                                       : std::string();
  };

  // An update from actual of one discovered system, run now: its queue is defined. The
  // updates run now are on demand: one that is scheduled starts at its definition, so the
  // background loop could start it once enabled, and the run now would find it running.
  const std::string fromActual = define("FROMACTUAL", a1);
  ASSERT_FALSE(fromActual.empty());
  std::tie(status, output) =
      psql(logon(me) + lock(6) + queues(a1) + setItemAttribute(fromActual, 69, "1") +
           setItemAttribute(fromActual, 67, "1") + setItemAttribute(fromActual, 60, "1") +
           scheduleQuery("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'FROMACTUAL'") + results(fromActual) +
           queues(a1) + "SELECT STATUS, MGSYS_NAME, OBJ_NAME, ERROR_TYPE, SUBST_TEXT FROM ZEBCVTSL WHERE PRB_ACT = 3 AND USER_HNDL = "
                   ":'USER_HNDL' AND HANDLE = '" + fromActual + "' AND TARGETHNDL = '" + a1 + "';\n");
  ASSERT_EQ(status, 0) << output << run.output();
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n0\n0|A1|1|A1\n0|QA\n") << output;

  // A scheduled update over both systems, run on demand through the run table by its
  // name: it is ready again, and the history copy of the run holds each target's result;
  // B1's queue is defined as well.
  const std::string both = define("BOTH", a1 + "," + b1);
  ASSERT_FALSE(both.empty());
  std::tie(status, output) =
      psql(logon(me) + lock(6) + setItemAttribute(both, 69, "1") + setItemAttribute(both, 67, "1") +
           setItemAttribute(both, 60, "1") +
           "SELECT STATUS, NAME FROM ZEBCVTTL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND NAME = 'BOTH';\n" +
           scheduleQuery("STATUS, NAME, ONDEMAND, SCHED_STATUS, HANDLE", "AND PRB_ACT = 3 AND TARGETHNDL = '" + b1 + "'") +
           queues(b1));
  ASSERT_EQ(status, 0) << output << run.output();
  std::smatch copy;
  ASSERT_TRUE(std::regex_search(output, copy, std::regex("\\n0\\|BOTH\\.1\\|H\\|1\\|([0-9A-Fa-f]{16})\\n"))) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n0|BOTH\n0|BOTH|Y|4|" + both + "\n0|BOTH.1|H|1|" +
                        copy[1].str() + "\n0|QB\n");
  std::tie(status, output) = psql(logon(me) + results(copy[1].str()));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0|B1|1|B1\n0|A1|1|A1\n");

  // The whole configuration exported while it runs holds the discovered group with its
  // systems' queues, defined from the real ones.
  std::tie(status, output) = zebhost(data, sockets, "export WHOLE.xml");
  ASSERT_EQ(status, 0) << output;
  const std::string whole = readFile(data + "/export/WHOLE.xml");
  for (const char* name : {"<CSGNAME>DISCOVERED</CSGNAME>", "<RESNAME>QA</RESNAME>", "<RESNAME>QB</RESNAME>",
                           "CHANGED.IN.SESSION"})
    EXPECT_NE(whole.find(name), std::string::npos) << name << "\n" << whole;

  // A second data directory with its own manager: a document imported through its
  // socket is there to see.
  {
    const std::string second = scratch + "/second";
    const std::string secondSockets = sockets + "/second";
    ASSERT_EQ(::mkdir(secondSockets.c_str(), 0755), 0);
    ASSERT_TRUE(zebtest::installSampleApplication(second));
    // This one checks no access, so its backup entry may write a backup while it runs.
    HostProcess other(std::vector<std::string>{"run"}, second,
                      hostEnvironment(everyoneMayDoEverything(me), {{"ZEB_SQL_DIR", secondSockets},
                                                                    {"ZEB_EXT_SECURITY", "NO"}}));
    const HostWatchdog otherWatchdog(other, std::chrono::minutes(2));
    ASSERT_TRUE(other.waitForOutput("configuration running")) << other.output() << other.errors();
    std::tie(status, output) = zebhost(second, secondSockets, "backup WHILE.RUNNING");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("backup through its SQL socket\nbackup written to " + second + "/backup/WHILE.RUNNING\n"),
              std::string::npos)
        << output;
    struct stat backup {};
    EXPECT_EQ(::stat((second + "/backup/WHILE.RUNNING").c_str(), &backup), 0);
    EXPECT_GT(backup.st_size, 0);
    // A document goes in through the socket's import, and `check` through the socket sees
    // its group prototype.
    const auto prototypes = [&] {
      const auto [checked, counts] = zebhost(second, secondSockets, "check");
      EXPECT_EQ(checked, 0) << counts;
      std::smatch found;
      return std::regex_search(counts, found, std::regex("object type 11: (\\d+) items")) ? std::stoi(found[1]) : 0;
    };
    const int before = prototypes();
    const std::string document = scratch + "/site.xml";
    std::ofstream(document) << "<?xml version=\"1.0\" standalone=\"no\" ?>\n<!DOCTYPE CNFG SYSTEM \"zebcfg.dtd\">\n\n"
                               "<CNFG Ver=\"03.70.01\" Appl=\"VZ\" Type=\"FULL\" Level=\"0\">\n"
                               "  <GRPMDLROOT>\n    <GRPMODEL>\n      <PROTONAME>SECOND.GROUP</PROTONAME>\n"
                               "      <RGNAME>SECOND</RGNAME>\n    </GRPMODEL>\n  </GRPMDLROOT>\n</CNFG>\n";
    std::tie(status, output) = zebhost(second, secondSockets, "import " + document);
    ASSERT_EQ(status, 0) << output << other.output();
    EXPECT_NE(output.find("import through its SQL socket\nimported 11 lines in 1 request from " + document),
              std::string::npos)
        << output;
    EXPECT_EQ(prototypes(), before + 1);
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait(), 0) << other.errors();
  }

  // A group update that changes the real systems from the definitions: QA's definition
  // differs from the real queue, so ALPHA is posted an update, which it holds; its
  // process is killed meanwhile. The update ends, its one target (the group) failed, with
  // the error of A1's queue: the agent statement that posted its update could not be
  // opened.
  const auto [listed, qa] = psql(logon(me) + "SELECT HANDLE FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = "
                                             ":'USER_HNDL' AND OTYPE = 4 AND ORSCTYPE = " +
                                 std::to_string(kQueueType) + " AND PHANDLE = '" + a1 + "';\n");
  ASSERT_EQ(listed, 0) << qa;
  const std::string queueA = outputLines(qa).back();
  ASSERT_EQ(queueA.size(), 16u) << qa;
  const std::string groupUpdate = define("GROUPUPDATE", discovered);
  ASSERT_FALSE(groupUpdate.empty());
  std::tie(status, output) = psql(logon(me) + lock(6) + setItemAttribute(queueA, kFirst, "CHANGED.FOR.ALPHA") +
                                  setItemAttribute(groupUpdate, 69, "2") + setItemAttribute(groupUpdate, 61, "1") +
                                  setItemAttribute(groupUpdate, 67, "1") + setItemAttribute(groupUpdate, 60, "1"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n0\n0\n") << output;
  std::pair<int, std::string> updated;
  std::thread client([&] {
    updated = psql(logon(me) + lock(6) +
                   scheduleQuery("STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = 'GROUPUPDATE'") +
                   results(groupUpdate) +
                   "SELECT STATUS, MGSYS_NAME, OBJ_NAME, ERROR_TYPE FROM ZEBCVTSL WHERE PRB_ACT = 3 AND USER_HNDL = "
                   ":'USER_HNDL' AND HANDLE = '" + groupUpdate + "' AND TARGETHNDL = '" + discovered + "';\n");
  });
  bool held = false;
  {
    // Should the update never reach ALPHA, its process is ended so the wait ends too.
    const HostWatchdog limit(*alpha, std::chrono::minutes(2));
    held = alpha->waitForErrors("node ALPHA::SAAGT holds its update-post statement");
  }
  // The process of ALPHA is killed: the agent goes offline, and the update, a client
  // waiting on it, and a client asking for its data get failures instead of a hang (the
  // watchdog bounds the waits).
  alpha->signal(SIGKILL);
  alpha->wait();
  client.join();
  EXPECT_TRUE(held) << alpha->errors();
  ASSERT_EQ(updated.first, 0) << updated.second << run.output();
  constexpr int kAgentStatementNotOpened = 0x4217E6;
  EXPECT_EQ(updated.second, "0 03.70.01 " + me + " 1 1\n0\n0\n0|DISCOVERED|4|DISCOVERED\n0|A1|QA|" +
                                std::to_string(kAgentStatementNotOpened) + "\n");
  ASSERT_TRUE(run.waitForOutput("ZEBCM036I Configuration Agent ALPHA::SAAGT is now offline")) << run.output();
  std::tie(status, output) = agentList();
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\nALPHA::SAAGT|N\nBETA::SAAGT|Y\n");
  // Restarted, it is online again at the next scan.
  alpha = agentsim(alphaFile, {alphaSocket}, alphaTrace);
  ASSERT_NE(alpha, nullptr);
  ASSERT_TRUE(run.waitForOutput("ZEBCM035I Configuration Agent ALPHA::SAAGT is now online", 2)) << run.output();
  std::tie(status, output) = agentList();
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\nALPHA::SAAGT|Y\nBETA::SAAGT|Y\n");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
  for (HostProcess* agents : {alpha.get(), beta.get()}) {
    agents->signal(SIGTERM);
    EXPECT_EQ(agents->wait(), 0) << agents->errors();
  }
  // Once the manager has stopped, the whole configuration exported on the files goes into a
  // second, empty data directory on its files; exported there again, it is the same file
  // but for each item's time of its last change (attribute 90), which becomes the time the
  // import made the item, and for the handles: the import gives every item a new one in
  // file order, where the first directory numbered them as they were made (discovery makes
  // the two systems' children side by side). Handles are compared by where they first
  // appear, in both their written forms.
  std::tie(status, output) = zebhost(data, sockets, "export WHOLE.cdi");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("no manager runs on data directory " + data + "; export on its files"), std::string::npos)
      << output;
  const std::string third = scratch + "/third";
  ASSERT_TRUE(zebtest::installSampleApplication(third));
  std::tie(status, output) = zebhost(third, sockets, "import " + data + "/export/WHOLE.cdi");
  ASSERT_EQ(status, 0) << output;
  std::tie(status, output) = zebhost(third, sockets, "export WHOLE.cdi");
  ASSERT_EQ(status, 0) << output;
  const std::string wholeFile = readFile(data + "/export/WHOLE.cdi");
  for (const char* name : {"DISCOVERED", "A1", "B1", "QA", "QB", "CHANGED.IN.SESSION", "GROUPUPDATE"})
    EXPECT_NE(wholeFile.find(name), std::string::npos) << name;
  const auto images = [](const std::string& path) {
    const std::string text =
        std::regex_replace(zebtest::exportImages(path), std::regex("<90;0;1;[0-9,]*;>"), "<90;0;1;;>");
    static const std::regex handleText("<1;1;[0-9]+;[0-9]+;[0-9]+;[0-9]+;[0-9]+;>|\\b[0-9A-F]{16}\\b");
    std::map<std::string, int> seen;
    std::string out;
    auto at = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), handleText), end; it != end; ++it) {
      CMConfigHandle handle;
      if ((*it)[0].str()[0] == '<') {
        handle.importChr((*it)[0].str().c_str());
      } else {
        handle.setFromExternChar((*it)[0].str().c_str());
      }
      const std::string key(reinterpret_cast<const char*>(handle.getChar()), 8);
      const int number = seen.emplace(key, static_cast<int>(seen.size())).first->second;
      out.append(at, (*it)[0].first).append("#H" + std::to_string(number) + "#");
      at = (*it)[0].second;
    }
    return out.append(at, text.cend());
  };
  // A scheduled update's scheduler is its importer, not its writer: the command's import
  // runs in no client's session, so the imported updates have none.
  const std::string written = images(data + "/export/WHOLE.cdi");
  EXPECT_NE(written.find("><47;0;1;root;>"), std::string::npos);
  EXPECT_EQ(images(third + "/export/WHOLE.cdi"), std::regex_replace(written, std::regex("<47;0;1;[^;]*;>"), ""));

  // The agents' password is in no trace or output of either side.
  for (const std::string& text : {readFile(runTrace), readFile(betaTrace), run.output(), run.errors(),
                                  beta->output(), beta->errors()}) {
    EXPECT_EQ(text.find(kAgentPassword), std::string::npos);
  }
  // Both sides of the TCP road logged on and were traced doing it.
  EXPECT_NE(readFile(betaTrace).find("user \"agents\" logged on from"), std::string::npos);
}

}  // namespace main_job_host_test
