// Commit latency of the database log (queue a unit's writes, wait until they are written
// and synced, release the unit) against the plain way to make the same bytes durable:
// write them and fdatasync, in the committing thread. From one and from eight threads;
// with eight, the log's units share syncs while each plain commit syncs alone.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "database/data_base_log.h"
#include "database/log_record.h"
#include "host/settings.h"

namespace {

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("dblog-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    zebhost::setSetting("ZEB_DATA_DIR", p.string());
    zebhost::setSetting("ZEB_DB_SYNC", "YES");
    return p;
  }();
  return dir;
}

// A record of an item of ordinary size: about 300 characters of attribute text.
std::size_t ordinaryText(int) { return 300; }

// Writes of items whose attribute text of write i is `textLength(i)` characters long.
std::vector<CMDeferredUpdate> writesOf(int count, std::size_t (*textLength)(int) = ordinaryText,
                                       CMDeferredUpdate::_Kind kind = CMDeferredUpdate::kUpdate) {
  std::vector<CMDeferredUpdate> writes;
  writes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const CMReturnedDataRecord record(
        CMDataBaseKey(CMConfigHandle::createPermanentHandle(3, 300), CMConfigHandle::createPermanentHandle(4, 1000 + i)),
        CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(4103), std::string(textLength(i), 'a').c_str(),
                     0, "N"));
    writes.emplace_back(kind, record);
  }
  return writes;
}

CMDataBaseLog& sharedLog() {
  scratch();
  static CMDataBaseLog* log = [] {
    auto* made = new CMDataBaseLog(CMDataBaseLog::kDefaultFileName);
    made->start();
    return made;
  }();
  return *log;
}

// A second log in which one unit stays active throughout, so the file is never
// recreated and only grows, as while units overlap.
CMDataBaseLog& busyLog() {
  scratch();
  static CMDataBaseLog* log = [] {
    auto* made = new CMDataBaseLog("RZEBDLOB");
    made->start();
    made->writeToLog(CMWorkUnitId(1, 0), writesOf(1));
    return made;
  }();
  return *log;
}

// A log that does not sync, as an import's commit runs in the import benchmark: the
// formatting and writing, not the disk, are measured.
CMDataBaseLog& unsyncedLog() {
  scratch();
  static CMDataBaseLog* log = [] {
    zebhost::setSetting("ZEB_DB_SYNC", "NO");
    auto* made = new CMDataBaseLog("RZEBDLOU");
    zebhost::setSetting("ZEB_DB_SYNC", "YES");
    made->start();
    return made;
  }();
  return *log;
}

std::atomic<std::uint32_t> nextUnit{1};

// One unit's commit through the log, its writes copied or lent; true when it was logged.
bool commitOnce(CMDataBaseLog& log, const std::vector<CMDeferredUpdate>& writes, bool inPlace) {
  const CMWorkUnitId unit(0, nextUnit.fetch_add(1));
  const CMReturnCode queued = inPlace ? log.writeToLogInPlace(unit, writes) : log.writeToLog(unit, writes);
  const bool logged = queued.OK() && log.waitForLoggingComplete(unit).OK();
  log.commitComplete(unit);
  return logged;
}

void commitLoop(benchmark::State& state, CMDataBaseLog& log) {
  const std::vector<CMDeferredUpdate> writes = writesOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!commitOnce(log, writes, false)) {
      state.SkipWithError("the log refused the commit");
      break;
    }
  }
  if (state.thread_index() == 0) state.counters["syncs"] = static_cast<double>(log.getSyncCount());
}

// Each commit the last active unit: the next one recreates the file.
void BM_LogCommit(benchmark::State& state) { commitLoop(state, sharedLog()); }
// Commits while another unit stays active.
void BM_LogCommitOverlapping(benchmark::State& state) { commitLoop(state, busyLog()); }

// The commit of one large unit whose committer lends its writes (an import's): its
// records, of attribute texts of a hundred to fifteen hundred characters, formatted and
// written while the committer waits.
void BM_LogCommitLargeInPlace(benchmark::State& state) {
  CMDataBaseLog& log = unsyncedLog();
  const std::vector<CMDeferredUpdate> writes = writesOf(
      static_cast<int>(state.range(0)), [](int i) { return 100 + static_cast<std::size_t>(i) * 37 % 1400; },
      CMDeferredUpdate::kInsert);
  const std::vector<CMDeferredUpdate> small = writesOf(1);
  for (auto _ : state) {
    const bool logged = commitOnce(log, writes, true);
    // The next unit empties the file, untimed: an import's unit is written behind the
    // small units of the moments before it.
    state.PauseTiming();
    const bool emptied = commitOnce(log, small, false);
    state.ResumeTiming();
    if (!logged || !emptied) {
      state.SkipWithError("the log refused the commit");
      break;
    }
  }
}

int rawFile() {
  static const int fd = ::open((scratch() / "RAWLOG").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  return fd;
}

void BM_RawCommit(benchmark::State& state) {
  const int fd = rawFile();
  std::string bytes;
  for (const CMDeferredUpdate& update : writesOf(static_cast<int>(state.range(0)))) {
    CMLogRecord(CMWorkUnitId(0, 1), update).appendLines(bytes);
  }
  for (auto _ : state) {
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fdatasync(fd) != 0) {
      state.SkipWithError("raw write failed");
      break;
    }
  }
}

BENCHMARK(BM_LogCommit)->Arg(1)->Arg(10)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LogCommitOverlapping)->Arg(1)->Arg(10)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RawCommit)->Arg(1)->Arg(10)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LogCommitLargeInPlace)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = RatioReporter::runAll(argc, argv, "BM_LogCommit", "BM_RawCommit");
  sharedLog().shutdown();
  busyLog().shutdown();
  unsyncedLog().shutdown();
  std::filesystem::remove_all(scratch());
  return result;
}
