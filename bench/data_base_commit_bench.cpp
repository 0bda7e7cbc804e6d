// Committed units through the database (log and its sync, the root record's list, the
// queue, the database thread's writes) until the queue has drained, against raw LMDB
// writes of the same records with one transaction per unit, under the same sync
// setting (ZEB_DB_SYNC=YES, the default), and, at one thread, against raw files making
// the same syncs a unit needs (BM_SameSyncs_Unit says which and why). Units of K updates
// from 1, 8 and 32 threads; each thread rewrites records of its own parent. Every run
// counts its syncs per unit (syncs_per_unit).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/sync_count.h"
#include "database/data_base.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/settings.h"
#include "objectmodel/deferred_update.h"

namespace {

constexpr int kRecordLength = 296;
constexpr int kMaxThreads = 32;
constexpr int kMaxK = 100;

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("db-commit-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    zebhost::setSetting("ZEB_DATA_DIR", p.string());
    zebhost::setSetting("ZEB_DB_SYNC", "YES");
    zebhost::setSetting("VRFQJAPL", "");
    return p;
  }();
  return dir;
}

CMConfigHandle parentOf(int thread) { return CMConfigHandle::createPermanentHandle(2, static_cast<unsigned long>(thread + 1)); }
CMConfigHandle itemOf(int thread, int i) {
  return CMConfigHandle::createPermanentHandle(4, static_cast<unsigned long>(1000 + thread * kMaxK + i));
}

// K updates of the thread's records: 200 characters, one chunk each.
std::vector<CMDeferredUpdate> unitOf(int thread, int k, CMDeferredUpdate::_Kind kind) {
  std::vector<CMDeferredUpdate> writes;
  for (int i = 0; i < k; ++i) {
    const std::string text(200, static_cast<char>('a' + i % 26));
    writes.emplace_back(kind, CMReturnedDataRecord(CMDataBaseKey(parentOf(thread), itemOf(thread, i)),
                                                   CMRecordData(4, CMConfigHandle(), 4097, text.c_str(), 0, "item")));
  }
  return writes;
}

struct Store {
  CMConfigEnvironment* environment = new CMConfigEnvironment;
  CM_Log log;
  std::unique_ptr<CMDataBase> database;

  Store() {
    scratch();
    database = std::make_unique<CMDataBase>("RZEBAPL", &log);
    for (int t = 0; t < kMaxThreads; ++t) database->applyWrites(unitOf(t, kMaxK, CMDeferredUpdate::kInsert), {});
    database->waitForQueuedWrites();
  }
};

Store& store() {
  static Store* s = new Store;
  return *s;
}

// Syncs per committed unit over the run, counted by the first thread: every thread's loop
// starts and ends together, so the count covers all of them and nothing else.
void reportSyncs(benchmark::State& state, long syncsBefore) {
  if (state.thread_index() != 0) return;
  const double units = static_cast<double>(state.iterations()) * state.threads();
  state.counters["syncs_per_unit"] = units > 0 ? static_cast<double>(syncCalls.load() - syncsBefore) / units : 0;
}

void BM_DataBase_Unit(benchmark::State& state) {
  CMDataBase& database = *store().database;
  const std::vector<CMDeferredUpdate> writes =
      unitOf(state.thread_index(), static_cast<int>(state.range(0)), CMDeferredUpdate::kUpdate);
  const long syncsBefore = syncCalls.load();
  for (auto _ : state) {
    if (!database.applyWrites(writes, {})) {
      state.SkipWithError("commit refused");
      break;
    }
    database.waitForQueuedWrites();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  reportSyncs(state, syncsBefore);
}

// The unit's records as the data file holds them, with their keys: 200 characters of
// text, as unitOf writes them.
void rawRecords(int thread, int k, std::vector<std::vector<unsigned char>>& keys,
                std::vector<std::vector<unsigned char>>& records) {
  for (int i = 0; i < k; ++i) {
    CMDataFileRecord record;
    record.setParentHandle(parentOf(thread));
    record.setHandle(itemOf(thread, i));
    keys.emplace_back(record.bytes().begin(), record.bytes().begin() + CMDataFileRecord::kKeySize);
    records.emplace_back(record.bytes().begin(), record.bytes().end());
    std::fill(records.back().begin() + 40, records.back().begin() + 240, static_cast<unsigned char>('a' + i % 26));
  }
}

struct RawStore {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  explicit RawStore(const char* name = "RAWUNITS") {
    const std::string path = (scratch() / name).string();
    mdb_env_create(&env);
    mdb_env_set_mapsize(env, std::size_t{1} << 30);
    if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644) != 0) std::abort();
    MDB_txn* txn;
    mdb_txn_begin(env, nullptr, 0, &txn);
    if (mdb_dbi_open(txn, nullptr, 0, &dbi) != 0) std::abort();
    mdb_txn_commit(txn);
  }
};

RawStore& rawStore() {
  static RawStore* s = new RawStore;
  return *s;
}

void BM_RawLmdb_Unit(benchmark::State& state) {
  RawStore& raw = rawStore();
  const int k = static_cast<int>(state.range(0));
  std::vector<std::vector<unsigned char>> keys, records;
  rawRecords(state.thread_index(), k, keys, records);
  const long syncsBefore = syncCalls.load();
  for (auto _ : state) {
    MDB_txn* txn;
    mdb_txn_begin(raw.env, nullptr, 0, &txn);
    for (int i = 0; i < k; ++i) {
      MDB_val key{keys[static_cast<std::size_t>(i)].size(), keys[static_cast<std::size_t>(i)].data()};
      MDB_val value{kRecordLength, records[static_cast<std::size_t>(i)].data()};
      mdb_put(txn, raw.dbi, &key, &value, 0);
    }
    if (mdb_txn_commit(txn) != 0) {
      state.SkipWithError("raw commit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  reportSyncs(state, syncsBefore);
}

// The syncs a committed unit needs, made on raw files: the unit's log record written and
// synced (what makes the unit durable), the root record's list of committing units in a
// synced LMDB commit (what tells recovery to apply the unit again after a power loss),
// and the unit's records with the unit unlisted in one commit that syncs the data once
// and leaves the meta page to the next synced commit (a power loss that undoes it leaves
// the unit listed and logged). The alternate index adds a synced commit only when a key
// changes, which these updates never do.
struct SameSyncs : RawStore {
  int log = -1;
  SameSyncs() : RawStore("RAWSAME") {
    log = ::open((scratch() / "RAWSAME.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) std::abort();
  }
};

void BM_SameSyncs_Unit(benchmark::State& state) {
  static SameSyncs* same = new SameSyncs;
  const int k = static_cast<int>(state.range(0));
  std::vector<std::vector<unsigned char>> keys, records;
  rawRecords(state.thread_index(), k, keys, records);
  std::string logRecord;
  for (int i = 0; i < k; ++i) logRecord += std::string(272, static_cast<char>('a' + i % 26));
  std::vector<unsigned char> rootKey(CMDataFileRecord::kKeySize, 0);
  std::vector<unsigned char> root(kRecordLength, ' ');
  auto put = [&](MDB_txn* txn, std::vector<unsigned char>& key, std::vector<unsigned char>& value) {
    MDB_val k{key.size(), key.data()};
    MDB_val v{value.size(), value.data()};
    return mdb_put(txn, same->dbi, &k, &v, 0) == 0;
  };
  const long syncsBefore = syncCalls.load();
  for (auto _ : state) {
    bool ok = ::write(same->log, logRecord.data(), logRecord.size()) == static_cast<ssize_t>(logRecord.size()) &&
              ::fdatasync(same->log) == 0;
    MDB_txn* txn = nullptr;
    ok = ok && mdb_txn_begin(same->env, nullptr, 0, &txn) == 0 && put(txn, rootKey, root) &&
         mdb_txn_commit(txn) == 0;
    mdb_env_set_flags(same->env, MDB_NOMETASYNC, 1);
    ok = ok && mdb_txn_begin(same->env, nullptr, 0, &txn) == 0;
    for (int i = 0; ok && i < k; ++i) ok = put(txn, keys[static_cast<std::size_t>(i)], records[static_cast<std::size_t>(i)]);
    ok = ok && put(txn, rootKey, root) && mdb_txn_commit(txn) == 0;
    mdb_env_set_flags(same->env, MDB_NOMETASYNC, 0);
    if (!ok) {
      state.SkipWithError("raw commit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  reportSyncs(state, syncsBefore);
}

BENCHMARK(BM_DataBase_Unit)->Arg(1)->Arg(10)->Arg(100)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_RawLmdb_Unit)->Arg(1)->Arg(10)->Arg(100)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_SameSyncs_Unit)->Arg(1)->Arg(10)->Arg(100)->Threads(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_DataBase_Unit", "BM_RawLmdb_Unit");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  for (const char* k : {"1", "10", "100"}) {
    reporter.printRatio(std::string("BM_DataBase_Unit/") + k + "/real_time/threads:1",
                        std::string("BM_SameSyncs_Unit/") + k + "/real_time/threads:1");
  }
  benchmark::Shutdown();
  const int result = 0;
  store().database->quiesce();
  std::filesystem::remove_all(scratch());
  return result;
}
