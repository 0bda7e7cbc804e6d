// Kill-restart runs of the crash child (crash_child.cpp), on the keyed store and on an
// SQLite database through ODBC, and of the configuration child (crash_config_child.cpp),
// which makes items through the whole configuration or imports export files through its
// automatic import: each family kills the child at one named crash point (a random reach
// of it) or after a random delay, again and again on one data directory; every restart
// checks what the killed run left. A power-loss family runs with sync on and, after each
// kill, puts back the files as they were at their last sync (power_loss_child.cpp); one
// of them makes the log ask for checkpoints early, so that kills land after the log
// started again. A relational family gives its wide units more writes than one pass
// applies, so that a kill lands between the passes of one unit.
// The number of kills per family is
// ZEB_CRASH_ITERATIONS (a few in CI; scripts/crashtest.sh runs more). The random start value is printed so that a failing sequence can be run again
// (ZEB_CRASH_SEED).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/odbc_connection.h"
#include "tests/support/scoped_setting.h"

extern char** environ;

namespace crash_test {

constexpr int kUnits = 400;
// A log length that a few units reach: the checkpoint family's.
constexpr int kSmallCheckpoint = 4 * 1024;
// The wide units' items in the relational family: enough for three passes of a third of
// them each, and few, since the relational store's recovery commits every write alone.
constexpr int kWideItems = 90;

struct Outcome {
  bool killed = false;
  int exitCode = -1;
  int ranMs = 0;  // from the spawn to the child's end
};

std::string childPath(bool configuration) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
          (configuration ? "zeb_crash_config_child" : "zeb_crash_child"))
      .string();
}

int setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

struct Family {
  const char* point;   // the crash point, or null for a kill after a delay
  int maxReach;        // the reach of the point that kills is drawn from 1..maxReach
  bool relational = false;
  bool configuration = false;
  bool imports = false;  // the configuration child's import stream
  bool powerLoss = false;  // sync on, and a kill also drops what was not synced
  // Every unit waits until its writes are in the file, and no other commit comes between
  // units: the log starts again, or not, while the store's last commit is still unsynced.
  bool drained = false;
  // Above 0: the log asks for a checkpoint from this many bytes on, so that the stream
  // reaches checkpoints (the usual length takes far more units than a run has).
  int checkpointBytes = 0;
  // Above 0: the wide units write this many items, and a pass applies at most a third
  // of them, so that a unit spans passes on the relational store too.
  int wideItems = 0;
};

std::string familyName(const Family& family) {
  return std::string(family.powerLoss ? "powerloss_" : "") + (family.drained ? "drained_" : "") +
         (family.checkpointBytes > 0 ? "checkpoint_" : "") + (family.relational ? "sqlite_" : "") +
         (family.wideItems > 0 ? "wide_" : "") +
         (family.configuration ? "configuration_" : "") +
         (family.imports ? "import_" : "") + (family.point != nullptr ? family.point : "delay");
}

// Where the child's power-loss layer (power_loss_child.cpp) keeps the synced copies of
// the data directory's files.
std::string syncedCopies(const std::string& dir) { return dir + ".synced"; }

// A power loss at the kill: each file of the data directory goes back to its last synced
// copy; a file never synced keeps its name and loses its contents.
void dropUnsynced(const std::string& dir) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const fs::path copy = fs::path(syncedCopies(dir)) / entry.path().filename();
    if (fs::exists(copy)) {
      fs::copy_file(copy, entry.path(), fs::copy_options::overwrite_existing);
    } else {
      fs::resize_file(entry.path(), 0);
    }
  }
}

// An empty data directory and no synced copies.
void startAfresh(const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(syncedCopies(dir));
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(syncedCopies(dir));
}

// Runs the child with the data directory and crash point given; with killAfterMs
// above 0 the child is killed after that delay unless it ended before.
// The family chooses the store, the child and its stream.
Outcome runChild(const std::string& dir, const std::string& crashPoint, int killAfterMs, bool checkOnly,
                 const Family& family) {
  const char* sync = std::getenv("ZEB_CRASH_SYNC");
  std::vector<std::string> env{"ZEB_DATA_DIR=" + dir, "ZEB_DB_SYNC=" + std::string(sync != nullptr ? sync : "NO")};
  // Only what was synced survives a power loss: the family syncs.
  if (family.powerLoss) env = {"ZEB_DATA_DIR=" + dir, "ZEB_DB_SYNC=YES", "ZEB_TEST_POWER_LOSS=" + syncedCopies(dir)};
  if (!crashPoint.empty()) env.push_back("ZEB_TEST_CRASHPOINT=" + crashPoint);
  if (family.drained) env.push_back("ZEB_CRASH_DRAINED=YES");
  if (family.checkpointBytes > 0) env.push_back("ZEB_CRASH_CHECKPOINT_BYTES=" + std::to_string(family.checkpointBytes));
  if (family.wideItems > 0) {
    env.push_back("ZEB_CRASH_WIDE_ITEMS=" + std::to_string(family.wideItems));
    env.push_back("ZEB_CRASH_PASS_WRITES=" + std::to_string(family.wideItems / 3));
  }
  env.push_back("VRFQJAPL=" + (family.relational ? "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") +
                                                       ";Database=" + dir + "/store.db"
                                                 : std::string()));
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool ours = false;
    for (const char* name : {"ZEB_DATA_DIR=", "ZEB_TEST_CRASHPOINT=", "ZEB_DB_SYNC=", "VRFQJAPL=", "ZEB_TEST_POWER_LOSS=",
                             "ZEB_CRASH_DRAINED=", "ZEB_CRASH_CHECKPOINT_BYTES=", "ZEB_CRASH_WIDE_ITEMS=",
                             "ZEB_CRASH_PASS_WRITES="}) {
      ours = ours || entry.rfind(name, 0) == 0;
    }
    if (!ours) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = childPath(family.configuration);
  std::string units = std::to_string(kUnits);
  std::string mode = "check";
  std::string stream = "import";
  std::vector<char*> argv{path.data(), units.data()};
  if (checkOnly) argv.push_back(mode.data());
  if (family.imports) argv.push_back(stream.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  if (killAfterMs > 0) {
    // The kill lands at an arbitrary moment of the child's work; the delay is the point
    // of the test, not a synchronisation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfterMs);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    waitpid(pid, &status, 0);
  }
  Outcome outcome;
  outcome.ranMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class CrashTest : public ::testing::TestWithParam<Family> {};

TEST_P(CrashTest, EveryCommittedUnitSurvivesAKillAndRecoveryCompletesTheRest) {
  const Family family = GetParam();
  const int iterations = setting("ZEB_CRASH_ITERATIONS", 4);
  const unsigned randomStart = static_cast<unsigned>(setting("ZEB_CRASH_SEED", static_cast<int>(std::random_device()() & 0x7fffffff)));
  std::mt19937 random(randomStart);
  const std::string dir = zebtest::makeScratchDir("crash_" + familyName(family));
  SCOPED_TRACE("random start " + std::to_string(randomStart));
  RecordProperty("random_start", static_cast<int>(randomStart));
  int kills = 0;
  // The delays are drawn below the time a whole stream last took, so that the kills land
  // within the child's work however fast this machine runs it.
  int wholeRunMs = 1600;
  if (family.powerLoss) {
    // The store is made, and synced, by a first run that is not killed.
    startAfresh(dir);
    ASSERT_EQ(runChild(dir, "", 0, true, family).exitCode, 0);
  }
  for (int i = 0; i < iterations; ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    Outcome outcome;
    const int reach = 1 + static_cast<int>(random() % static_cast<unsigned>(family.maxReach));
    if (family.point == nullptr) {
      outcome = runChild(dir, "", 1 + static_cast<int>(random() % static_cast<unsigned>(wholeRunMs)), false, family);
      if (!outcome.killed) wholeRunMs = std::max(outcome.ranMs, 2);
    } else if (std::string(family.point) == "recovery-write") {
      // A first kill leaves a unit of three or four writes listed (units from the 6th
      // on have that many); the second lands after half of them were applied again.
      outcome = runChild(dir, "before-end-commit:" + std::to_string(5 + reach), 0, false, family);
      ASSERT_TRUE(outcome.killed || outcome.exitCode == 0) << "exit " << outcome.exitCode;
      outcome = runChild(dir, "recovery-write:2", 0, false, family);
    } else {
      outcome = runChild(dir, std::string(family.point) + ":" + std::to_string(reach), 0, false, family);
    }
    ASSERT_TRUE(outcome.killed || outcome.exitCode == 0) << "exit " << outcome.exitCode;
    if (outcome.killed) ++kills;
    if (outcome.killed && family.powerLoss) dropUnsynced(dir);
    // A stream run to its end starts again from an empty directory.
    if (!outcome.killed) {
      startAfresh(dir);
      if (family.powerLoss) {
        ASSERT_EQ(runChild(dir, "", 0, true, family).exitCode, 0);
      }
    }
  }
  EXPECT_EQ(runChild(dir, "", 0, true, family).exitCode, 0);
  EXPECT_GT(kills, 0);
  std::printf("%s: %d kills in %d runs\n", familyName(family).c_str(), kills, iterations);
}

// The named points exist in debug builds only; a kill after a delay works everywhere.
// The import stream's start-up already crosses some 25 chunk boundaries, hence its wider
// reach there.
#if defined(ZEB_TEST_CRASHPOINTS)
#define ZEB_CRASH_FAMILIES                                                                                  \
  Family{"log-queued", 30}, Family{"log-written", 30}, Family{"log-synced", 30}, Family{"between-chunks", 60}, \
      Family{"data-index", 60}, Family{"before-end-commit", 30}, Family{"recovery-write", 10}, Family{nullptr, 1}, \
      Family{"log-synced", 30, true}, Family{"before-end-commit", 30, true}, Family{"recovery-write", 10, true},    \
      Family{nullptr, 1, true}, Family{"store-create", 1, true}, Family{"before-end-commit", 30, false, true}, Family{"recovery-write", 10, false, true}, \
      Family{nullptr, 1, false, true}, Family{"before-end-commit", 30, false, true, true},                    \
      Family{"between-chunks", 120, false, true, true}, Family{"recovery-write", 10, false, true, true},       \
      Family{nullptr, 1, false, true, true}, Family{"log-queued", 30, false, true, true},                     \
      Family{"log-written", 30, false, true, true}, Family{"log-synced", 30, false, true, true},               \
      Family{"data-index", 120, false, true, true},                                                          \
      Family{"between-chunks", 30, false, false, false, true}, Family{nullptr, 1, false, false, false, true},  \
      Family{"log-synced", 30, false, false, false, true, true}, Family{"pass-applied", 20},                   \
      Family{"log-synced", 30, false, false, false, true, true, kSmallCheckpoint},                            \
      Family{"pass-applied", 12, true, false, false, false, false, 0, kWideItems}
#else
#define ZEB_CRASH_FAMILIES \
  Family{nullptr, 1}, Family{nullptr, 1, true}, Family{nullptr, 1, false, true}, Family{nullptr, 1, false, true, true}, \
      Family{nullptr, 1, false, false, false, true}
#endif

INSTANTIATE_TEST_SUITE_P(
    KillPoints, CrashTest, ::testing::Values(ZEB_CRASH_FAMILIES),
    [](const ::testing::TestParamInfo<Family>& info) {
      std::string name = familyName(info.param);
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

}  // namespace crash_test
