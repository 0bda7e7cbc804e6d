// Name lookups through the name service against a direct LMDB get of the same 156-byte
// keys: 10,000 names in the file "RZEBAPLN", each looked up with its one resource type,
// from 1, 4 and 16 threads. "CacheHits" runs a service whose cache holds every name (warmed
// before timing); "NoCache" one with the cache off, so every lookup reads the file through
// the service thread. The baseline opens a read transaction and gets the key in a raw
// LMDB environment holding the same records. Ratios (service / raw LMDB) print last.

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "database/name_service.h"
#include "database/name_service_record.h"
#include "host/settings.h"

namespace {

constexpr int kNames = 10000;

std::string nameOf(int i) { return "QUEUE." + std::to_string(i); }
std::string signatureOf(int i) { return "00000004" + std::to_string(100000 + i); }

struct Fixture {
  std::unique_ptr<CMNameService> cached;
  std::unique_ptr<CMNameService> uncached;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
};

CMNameService* startService(const char* cacheSize) {
  zebhost::setSetting("ZEB_NAME_CACHE_SIZE", cacheSize);
  auto* service = new CMNameService();
  if (service->start() != 1) std::abort();
  return service;
}

unsigned lookup(CMNameService& service, int i) {
  std::vector<CMConfigItemSignature> found;
  const CMResourceType type(4097);
  const std::string name = nameOf(i);
  const unsigned rc = service.findSignatures(found, name.c_str(), "SYSTEM.ONE", CMObjectType(4), &type, 1);
  if (rc != 0 || found.size() != 1) std::abort();
  return rc;
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    const auto dir = std::filesystem::temp_directory_path() / ("name-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    zebhost::setSetting("ZEB_DATA_DIR", dir.string());
    zebhost::setSetting("ZEB_DB_SYNC", "NO");
    f.cached.reset(startService("20000"));
    for (int i = 0; i < kNames; ++i) {
      f.cached->registerName(nameOf(i).c_str(), "SYSTEM.ONE", CMObjectType(4), CMResourceType(4097),
                             CMConfigItemSignature(signatureOf(i).c_str()));
    }
    if (f.cached->waitForUpdates() != 0) std::abort();
    for (int i = 0; i < kNames; ++i) lookup(*f.cached, i);
    f.uncached.reset(startService("0"));

    // The same records in a raw environment.
    const std::string path = (dir / "RAWNAMES").string();
    MDB_txn* txn = nullptr;
    mdb_env_create(&f.env);
    mdb_env_set_maxdbs(f.env, 2);
    mdb_env_set_mapsize(f.env, std::size_t{1} << 30);
    if (mdb_env_open(f.env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOSYNC, 0644) != 0) std::abort();
    mdb_txn_begin(f.env, nullptr, 0, &txn);
    if (mdb_dbi_open(txn, "records", MDB_CREATE, &f.dbi) != 0) std::abort();
    for (int i = 0; i < kNames; ++i) {
      CMNameServiceRecord record(nameOf(i).c_str(), "SYSTEM.ONE", 4, 4097);
      record.setSignature(signatureOf(i));
      MDB_val key{CMNameServiceRecord::kKeyLength, record.bytes()};
      MDB_val value{CMNameServiceRecord::kRecordLength, record.bytes()};
      if (mdb_put(txn, f.dbi, &key, &value, 0) != 0) std::abort();
    }
    if (mdb_txn_commit(txn) != 0) std::abort();
    return f;
  }();
  return f;
}

// Each thread walks the names from its own starting point.
int firstName(const benchmark::State& state) { return (state.thread_index() * 7919) % kNames; }

void BM_NameLookup_CacheHits(benchmark::State& state) {
  CMNameService& service = *fixture().cached;
  int i = firstName(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(service, i));
    i = (i + 1) % kNames;
  }
}

void BM_NameLookup_NoCache(benchmark::State& state) {
  CMNameService& service = *fixture().uncached;
  int i = firstName(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(service, i));
    i = (i + 1) % kNames;
  }
}

void lmdbGet(benchmark::State& state) {
  Fixture& f = fixture();
  int i = firstName(state);
  for (auto _ : state) {
    const CMNameServiceRecord key(nameOf(i).c_str(), "SYSTEM.ONE", 4, 4097);
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(f.env, nullptr, MDB_RDONLY, &txn) != 0) std::abort();
    MDB_val k{CMNameServiceRecord::kKeyLength, const_cast<unsigned char*>(key.bytes())};
    MDB_val value;
    if (mdb_get(txn, f.dbi, &k, &value) != 0) std::abort();
    benchmark::DoNotOptimize(value.mv_data);
    mdb_txn_abort(txn);
    i = (i + 1) % kNames;
  }
}

void BM_LmdbGet_CacheHits(benchmark::State& state) { lmdbGet(state); }
void BM_LmdbGet_NoCache(benchmark::State& state) { lmdbGet(state); }

BENCHMARK(BM_NameLookup_CacheHits)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_LmdbGet_CacheHits)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_NameLookup_NoCache)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_LmdbGet_NoCache)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RatioReporter::runAll(argc, argv, "BM_NameLookup", "BM_LmdbGet"); }
