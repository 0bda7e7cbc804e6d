// Committed units through the database (log and its sync, the root record's list, the
// queue, the database thread's writes) until the queue has drained, against raw LMDB
// writes of the same records with one transaction per unit, under the same sync
// setting (ZEB_DB_SYNC=YES, the default). Units of K updates from one and from eight
// threads; each thread rewrites records of its own parent.

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "database/data_base.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/settings.h"
#include "objectmodel/deferred_update.h"

namespace {

constexpr int kRecordLength = 296;
constexpr int kMaxThreads = 8;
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

void BM_DataBase_Unit(benchmark::State& state) {
  CMDataBase& database = *store().database;
  const std::vector<CMDeferredUpdate> writes =
      unitOf(state.thread_index(), static_cast<int>(state.range(0)), CMDeferredUpdate::kUpdate);
  for (auto _ : state) {
    if (!database.applyWrites(writes, {})) {
      state.SkipWithError("commit refused");
      break;
    }
    database.waitForQueuedWrites();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

struct RawStore {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  RawStore() {
    const std::string path = (scratch() / "RAWUNITS").string();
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
  for (int i = 0; i < k; ++i) {
    CMDataFileRecord record;
    record.setParentHandle(parentOf(state.thread_index()));
    record.setHandle(itemOf(state.thread_index(), i));
    keys.emplace_back(record.bytes().begin(), record.bytes().begin() + CMDataFileRecord::kKeySize);
    records.emplace_back(record.bytes().begin(), record.bytes().end());
    std::fill(records.back().begin() + 40, records.back().begin() + 240, static_cast<unsigned char>('a' + i % 26));
  }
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
}

BENCHMARK(BM_DataBase_Unit)->Arg(1)->Arg(10)->Arg(100)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RawLmdb_Unit)->Arg(1)->Arg(10)->Arg(100)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = RatioReporter::runAll(argc, argv, "BM_DataBase_Unit", "BM_RawLmdb_Unit");
  store().database->quiesce();
  std::filesystem::remove_all(scratch());
  return result;
}
