// The product as a new user meets it: scripts/run.sh on a fresh copy of the clone's
// scripts, examples and the plug-in's import file, with the build the tests use
// (ZEB_BUILD_DIR, ZEB_NO_BUILD=1). Its first start imports the example, the example's
// simulated queue managers come online (inside the manager, or in a process of their own
// when the user names its address), the manager stays up and Ctrl-C stops it with exit
// status 0. Through psql the README's first session then prints, statement by
// statement, what README.md shows: the session is read from the README's ```sql blocks of
// "First session", so the two cannot drift apart.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_setting.h"

namespace first_session_host_test {

namespace fs = std::filesystem;

using zebtest::HostProcess;

const fs::path kSource(ZEB_SOURCE_DIR);
// The build the host program comes from: run.sh takes it as it is.
const fs::path kBuild = fs::path(ZEB_HOST_PROGRAM).parent_path().parent_path();

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What run.sh needs of a clone, copied as a fresh clone has it: no data folder yet.
fs::path freshClone(const std::string& label) {
  const fs::path clone = fs::path(zebtest::makeScratchDir(label)) / "clone";
  for (const char* folder : {"scripts", "examples", "vzapp/import"}) {
    fs::create_directories(clone / folder);
    fs::copy(kSource / folder, clone / folder, fs::copy_options::recursive);
  }
  return clone;
}

// scripts/run.sh of the clone, its SQL front on `port`, the socket in the data folder;
// `more` is more of its environment.
std::unique_ptr<HostProcess> runScript(const fs::path& clone, const std::string& port,
                                       const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::vector<std::pair<std::string, std::string>> environment{
      {"ZEB_BUILD_DIR", kBuild.string()}, {"ZEB_NO_BUILD", "1"}, {"ZEB_SQL_PORT", port}};
  environment.insert(environment.end(), more.begin(), more.end());
  return std::make_unique<HostProcess>(HostProcess::Script{(clone / "scripts" / "run.sh").string(), clone.string()},
                                       std::vector<std::string>{}, environment);
}

// psql against the clone's manager, as the README runs it; its status and output.
std::pair<int, std::string> psql(const fs::path& clone, const std::string& port, const std::string& statements,
                                 int& scripts) {
  const fs::path script = clone / ("script-" + std::to_string(++scripts) + ".sql");
  std::ofstream(script) << statements;
  return zebtest::runCommand("psql -X -A -t -q -v ON_ERROR_STOP=1 -h '" + (clone / "data").string() + "' -p " + port +
                             " -d zeb -f '" + script.string() + "' 2>&1");
}

const std::string kLogon =
    "SELECT USER_HNDL, STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = '0000000000000000' AND APPLID = 'QJ' "
    "AND AFFINITY = '0000000000000200000000000000000000000000000' \\gset\n";

// Polls the agents' table until both agents of the example are online; false when they
// are not within a generous bound.
bool agentsOnline(const fs::path& clone, const std::string& port, int& scripts, std::string* last) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < limit) {
    const auto [status, output] =
        psql(clone, port, kLogon + "SELECT AGENT_NAME, ONLINE FROM ZEBCVT4L WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL';\n",
             scripts);
    *last = output;
    if (status == 0 && output.find("hosta::RCACFG|Y") != std::string::npos &&
        output.find("hostb::RCACFG|Y") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Polls the audit records until the cluster's background work has recorded the objects it
// generated for both members (the session compares and lists them); false when it has not
// within a generous bound. A member's run that met the other's holding the cross-group lock
// is left to the next reader of its children: each poll reads them.
bool clusterGenerated(const fs::path& clone, const std::string& port, int& scripts, std::string* last) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < limit) {
    const auto [status, output] = psql(
        clone, port,
        kLogon +
            "SELECT NAME FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND OTYPE = 3 AND ORSCTYPE = 0 "
            "AND PHANDLE = '0100000000000201';\n"
            "SELECT NAME FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND OTYPE = 3 AND ORSCTYPE = 0 "
            "AND PHANDLE = '0200000000000201';\n"
            "SELECT OBJ_NAME FROM ZEBCVTWL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND FILTER = '';\n",
        scripts);
    *last = output;
    if (status == 0 && output.find("CH.2.QM.H.4.ORDERS.C\n") != std::string::npos &&
        output.find("CH.2.QM.S.4.ORDERS.C\n") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Starts run.sh on a fresh clone and waits until the example is imported and its agents
// are online. Call under ASSERT_NO_FATAL_FAILURE.
class FreshClone : public ::testing::Test {
 protected:
  void start(const std::string& label, const std::string& port,
             const std::vector<std::pair<std::string, std::string>>& more = {}) {
    if (clone_.empty()) clone_ = freshClone(label);
    port_ = port;
    run_ = runScript(clone_, port_, more);
    ASSERT_TRUE(run_->waitForOutput("configuration running")) << run_->output() << run_->errors();
    ASSERT_TRUE(run_->waitForOutput("ZEBCM042I Auto Import successful for file VZEQJEXAMPLE"))
        << run_->output() << run_->errors();
    std::string last;
    ASSERT_TRUE(agentsOnline(clone_, port_, scripts_, &last)) << last << run_->output();
  }
  void TearDown() override {
    if (run_ == nullptr) return;
    run_->signal(SIGINT);
    EXPECT_EQ(run_->wait(), 0) << run_->errors();
  }

  fs::path clone_;
  std::string port_;
  std::unique_ptr<HostProcess> run_;
  int scripts_ = 0;
};

TEST_F(FreshClone, RunShStaysUpWithItsQueueManagersOnlineUntilCtrlC) {
  ASSERT_NO_FATAL_FAILURE(start("run-sh", "6581"));
  // The first start's files, placed by the script in the default data folder.
  EXPECT_NE(run_->output().find("first start: VZEQJEXAMPLE.cdi placed in ./data/import"), std::string::npos)
      << run_->output();
  EXPECT_TRUE(fs::exists(clone_ / "data" / "import" / "VORQJ001.cdi"));
  // Its agents run inside it.
  const std::string commandLine = readFile("/proc/" + std::to_string(run_->pid()) + "/cmdline");
  EXPECT_NE(commandLine.find(std::string("--agents\0examples/queue-managers.sim", 36)), std::string::npos)
      << commandLine;
  // The example's three queue managers.
  const auto [status, output] =
      psql(clone_, port_,
           kLogon + "SELECT NAME FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND OTYPE = 2 AND "
                    "ORSCTYPE = 4096 AND PHANDLE = '0000000000000000';\n",
           scripts_);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "hosta:QM.HUB\nhosta:QM.STORE\nhostb:QM.BRANCH\n");
  EXPECT_EQ(run_->errors().find("has no effect"), std::string::npos) << run_->errors();

  // Ctrl-C: a clean stop with exit status 0.
  run_->signal(SIGINT);
  EXPECT_EQ(run_->wait(), 0) << run_->errors();
  EXPECT_NE(run_->output().find("stopping (signal 2)"), std::string::npos) << run_->output();
  EXPECT_NE(run_->output().find("ZEBCM034I Quorvane shutdown complete"), std::string::npos) << run_->output();
  run_.reset();
}

// The agents in a process of their own, as the README's user runs them: run.sh then runs
// none inside the manager, which reaches the process's socket folder (outside the data
// folder, which must not exist before the first start).
TEST_F(FreshClone, RunShReachesTheAgentsInAProcessOfTheirOwnWhenTheUserNamesIt) {
  clone_ = freshClone("run-sh-agents");
  HostProcess agents({"agentsim", (clone_ / "examples" / "queue-managers.sim").string(), "--listen",
                      (clone_ / "agents").string()},
                     (clone_ / "unused").string());
  ASSERT_TRUE(agents.waitForOutput("stop with SIGINT")) << agents.output() << agents.errors();
  ASSERT_NO_FATAL_FAILURE(start("", "6583", {{"ZEB_AGENT_ADDRESSES", "./agents"}}));
  // The script became the host program, run without agents of its own: those online are
  // the process's.
  const std::string commandLine = readFile("/proc/" + std::to_string(run_->pid()) + "/cmdline");
  EXPECT_NE(commandLine.find("zebhost"), std::string::npos) << commandLine;
  EXPECT_EQ(commandLine.find("--agents"), std::string::npos) << commandLine;
  run_->signal(SIGINT);
  EXPECT_EQ(run_->wait(), 0) << run_->errors();
  run_.reset();
  agents.signal(SIGINT);
  EXPECT_EQ(agents.wait(), 0) << agents.errors();
}

// One statement of the README's session and the lines it prints there.
struct Step {
  std::string statement;
  std::vector<std::string> printed;
};

bool startsStatement(const std::string& line) { return line.starts_with("SELECT ") || line.starts_with("\\"); }
bool endsStatement(const std::string& line) {
  return line.starts_with("\\") || line.ends_with(";") || line.find("\\gset") != std::string::npos ||
         line.find("\\g ") != std::string::npos;
}

// The ```sql blocks of the README's "First session", read as statements, each followed by
// what it prints; "-- " lines are comments.
std::vector<Step> sessionOfReadme() {
  const std::vector<std::string> lines = linesOf(readFile(kSource / "README.md"));
  std::vector<Step> steps;
  bool inSection = false;
  bool inBlock = false;
  bool inStatement = false;
  for (const std::string& line : lines) {
    if (line.starts_with("## ")) inSection = line == "## First session";
    if (!inSection) continue;
    if (!inBlock) {
      inBlock = line == "```sql";
      continue;
    }
    if (line == "```") {
      inBlock = false;
      continue;
    }
    if (inStatement) {
      steps.back().statement += line + "\n";
      inStatement = !endsStatement(line);
    } else if (line.starts_with("-- ")) {
      continue;
    } else if (startsStatement(line)) {
      steps.push_back({line + "\n", {}});
      inStatement = !endsStatement(line);
    } else if (!steps.empty()) {
      steps.back().printed.push_back(line);
    }
  }
  return steps;
}

// Lines as they compare: trailing blanks and blank lines at the end left out, and the date
// and time an export is made at written as DATE and TIME.
std::vector<std::string> comparable(std::vector<std::string> lines) {
  static const std::regex date("Date=\"[^\"]*\"");
  static const std::regex time("Time=\"[^\"]*\"");
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    line = std::regex_replace(std::regex_replace(line, date, "Date=\"DATE\""), time, "Time=\"TIME\"");
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(FreshClone, TheReadmesFirstSessionPrintsWhatTheReadmeShows) {
  const std::vector<Step> steps = sessionOfReadme();
  ASSERT_GE(steps.size(), 10u) << "the README's first session is not where the test looks";
  ASSERT_NO_FATAL_FAILURE(start("first-session", "6582"));
  std::string last;
  ASSERT_TRUE(clusterGenerated(clone_, port_, scripts_, &last)) << last << run_->output();

  // One psql run, as the README's user types it; a mark before each statement tells
  // whose lines follow.
  std::string script;
  for (std::size_t i = 0; i < steps.size(); ++i) script += "\\echo '@@ " + std::to_string(i) + "'\n" + steps[i].statement;
  const auto [status, output] = psql(clone_, port_, script, scripts_);
  ASSERT_EQ(status, 0) << output;
  std::vector<std::vector<std::string>> printed(steps.size());
  int at = -1;
  for (const std::string& line : linesOf(output)) {
    if (line.starts_with("@@ ")) {
      at = std::stoi(line.substr(3));
    } else if (at >= 0) {
      printed[static_cast<std::size_t>(at)].push_back(line);
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].statement);
    std::vector<std::string> expected = comparable(steps[i].printed);
    std::vector<std::string> actual = comparable(printed[i]);
    // The audit records of work that ran side by side (the cluster's generated objects of
    // each member) come in either order.
    if (steps[i].statement.find("ZEBCVTWL") != std::string::npos) {
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
    }
    EXPECT_EQ(actual, expected);
  }
}

}  // namespace first_session_host_test
