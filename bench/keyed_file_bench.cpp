// The keyed-file service against raw LMDB on the same data: 100,000 records of 296 bytes
// with 20-byte data-file keys (same key order, same map size, commits not synced in
// both), added one commit per record and in one batch, read one by one by key in random
// order, and browsed in full. Each pair runs in the same process; the ratios (time of
// the service / time of raw LMDB) are printed last.

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <unistd.h>

#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/keyed_file.h"
#include "host/settings.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kKeyLength = 20;
constexpr int kRecordLength = 296;
constexpr zebhost::KeyedFileLayout kLayout{kKeyLength, kRecordLength, zebhost::KeyOrder::kDataKey};

// Orders the first 16 bytes as raw bytes and the last 4 as an unsigned integer in the machine's
// own byte order. On a little-endian machine, the tails 01 00 00 00 (1) and 00 01 00 00 (256)
// therefore sort in that order, where memcmp would reverse them. The tails are compared, not
// subtracted, because an unsigned difference would wrap.
int compareDataKeys(const MDB_val* a, const MDB_val* b) {
  const auto* x = static_cast<const unsigned char*>(a->mv_data);
  const auto* y = static_cast<const unsigned char*>(b->mv_data);
  if (int c = std::memcmp(x, y, 16)) return c;
  std::uint32_t s, t;
  std::memcpy(&s, x + 16, 4);
  std::memcpy(&t, y + 16, 4);
  return s < t ? -1 : (s > t ? 1 : 0);
}

// keys[i] and records[i] belong together, and lookups holds indexes into both, so the three
// vectors must keep the same length.
struct Data {
  std::vector<std::vector<unsigned char>> keys;  // in the order they are written
  std::vector<std::vector<unsigned char>> records;
  std::vector<int> lookups;  // a random order of reads
};

// Built once, on the first call, and shared by both sides. The fixed seed makes every run on the
// same library write and read the same data in the same order.
const Data& data() {
  static const Data d = [] {
    Data d;
    std::mt19937 random(42);
    std::vector<int> order(kRecords);
    for (int i = 0; i < kRecords; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) {
      std::vector<unsigned char> key(kKeyLength, 0);
      // Big-endian, so that byte order equals numeric order: 258 ends in 01 02. The value is
      // widened to 64 bits first, because shifting an int by up to 56 would be undefined.
      for (int b = 0; b < 8; ++b) key[b] = static_cast<unsigned char>(static_cast<std::uint64_t>(i) >> (56 - 8 * b));
      std::fill(key.begin() + 8, key.begin() + 16, 0x01);
      std::vector<unsigned char> record(kRecordLength);
      for (int b = 0; b < kRecordLength; ++b) record[b] = static_cast<unsigned char>(random());
      // Each record starts with its own key, which lets the keyed reads check that they got the
      // right record.
      std::copy(key.begin(), key.end(), record.begin());
      d.keys.push_back(std::move(key));
      d.records.push_back(std::move(record));
    }
    d.lookups.resize(kRecords);
    for (int i = 0; i < kRecords; ++i) d.lookups[i] = i;
    // A permutation, so one pass over lookups reads every record exactly once, in an order
    // unrelated to the order of writing.
    std::shuffle(d.lookups.begin(), d.lookups.end(), random);
    return d;
  }();
  return d;
}

// The first call creates the directory and sets both settings, so the service benchmarks call it
// before they open a file. The process id in the name keeps simultaneous runs apart.
std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("keyed-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    zebhost::setSetting("ZEB_DATA_DIR", p.string());
    zebhost::setSetting("ZEB_DB_SYNC", "NO");
    return p;
  }();
  return dir;
}

// LMDB keeps its lock file beside the data file, under the same name plus "-lock". A file that
// does not exist is no error here, so the first iteration needs no special case.
void removeFile(const std::string& name) {
  std::filesystem::remove(scratch() / name);
  std::filesystem::remove(scratch() / (name + "-lock"));
}

// ---- the service ----

struct ServiceFile {
  zebhost::KeyedFileService& service = zebhost::lmdbKeyedFileService();
  zebhost::KeyedHandle file;
  explicit ServiceFile(const std::string& name) {
    int reason;
    if (service.openFile(name.data(), static_cast<int>(name.size()), kLayout, true, &file, &reason) != 0)
      std::abort();
  }
  ~ServiceFile() {
    int reason;
    service.closeFile(file, &reason);
  }
  // Opens no batch itself: the caller decides by holding a KeyedBatch on the same service and
  // file, or none. Any refused add ends the process, so no timing covers a partial load.
  void addAll() {
    for (int i = 0; i < kRecords; ++i) {
      if (service.addRecord(file, data().keys[i].data(), kKeyLength, data().records[i].data(), kRecordLength) != 0)
        std::abort();
    }
  }
};

// A file holding every record, made once for the read benchmarks.
const std::string& filledServiceFile() {
  static const std::string name = [] {
    std::string n = "SVCREAD";
    removeFile(n);
    ServiceFile f(n);
    // Declared after f, so it is destroyed before f closes the file.
    zebhost::KeyedBatch batch(f.service, f.file);
    f.addAll();
    if (batch.commit() != 0) std::abort();
    return n;
  }();
  return name;
}

void BM_Service_Add(benchmark::State& state) {
  scratch();
  for (auto _ : state) {
    state.PauseTiming();
    removeFile("SVCADD");
    state.ResumeTiming();
    // Opening, adding and closing are all timed. The destructor runs at the end of each pass, so
    // the file is closed before the next pass removes it.
    ServiceFile f("SVCADD");
    f.addAll();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Service_AddBatch(benchmark::State& state) {
  scratch();
  for (auto _ : state) {
    state.PauseTiming();
    removeFile("SVCBATCH");
    state.ResumeTiming();
    ServiceFile f("SVCBATCH");
    zebhost::KeyedBatch batch(f.service, f.file);
    f.addAll();
    if (batch.commit() != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Service_ReadByKey(benchmark::State& state) {
  scratch();
  // The file is filled and opened before the loop, outside the timing.
  ServiceFile f(filledServiceFile());
  std::vector<unsigned char> buffer(kRecordLength);
  for (auto _ : state) {
    for (int i : data().lookups) {
      zebhost::KeyedHandle cursor;
      int length, reason;
      f.service.startBrowse(f.file, data().keys[i].data(), kKeyLength, &cursor);
      // A browse started at the full key should yield that record first; comparing the key at the
      // front of the buffer rules out a neighbouring record.
      if (f.service.readNext(cursor, buffer.data(), kRecordLength, &length) != 0 ||
          std::memcmp(buffer.data(), data().keys[i].data(), kKeyLength) != 0)
        std::abort();
      f.service.endBrowse(cursor, &reason);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Service_Browse(benchmark::State& state) {
  scratch();
  ServiceFile f(filledServiceFile());
  std::vector<unsigned char> buffer(kRecordLength), from(kKeyLength, 0);
  for (auto _ : state) {
    zebhost::KeyedHandle cursor;
    int length, reason, count = 0;
    f.service.startBrowse(f.file, from.data(), kKeyLength, &cursor);
    while (f.service.readNext(cursor, buffer.data(), kRecordLength, &length) == 0) ++count;
    f.service.endBrowse(cursor, &reason);
    // The loop stops on any nonzero answer, be it the end of the file or a failure; the count
    // tells a full browse from one cut short.
    if (count != kRecords) std::abort();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// ---- raw LMDB ----

struct RawFile {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  explicit RawFile(const std::string& name) {
    const std::string path = (scratch() / name).string();
    mdb_env_create(&env);
    mdb_env_set_maxdbs(env, 2);
    // An upper limit on the file, not its initial size: 100,000 records of 20 + 296 bytes need
    // about 32 MB plus page overhead. The size_t operand matters, since 2 << 30 overflows a 32-bit
    // int.
    mdb_env_set_mapsize(env, std::size_t{2} << 30);
    // MDB_NOSUBDIR makes the path the data file itself, as removeFile expects; MDB_NOSYNC leaves
    // out the flush at commit.
    if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOSYNC, 0644) != 0) std::abort();
    MDB_txn* txn;
    mdb_txn_begin(env, nullptr, 0, &txn);
    if (mdb_dbi_open(txn, "records", MDB_CREATE, &dbi) != 0) std::abort();
    // LMDB does not store the comparison in the file, so it must be set on every open, before any
    // record is read or written.
    mdb_set_compare(txn, dbi, compareDataKeys);
    // The commit also makes dbi usable in later transactions.
    mdb_txn_commit(txn);
  }
  ~RawFile() { mdb_env_close(env); }
  void put(MDB_txn* txn, int i) {
    MDB_val k{kKeyLength, const_cast<unsigned char*>(data().keys[i].data())};
    MDB_val v{kRecordLength, const_cast<unsigned char*>(data().records[i].data())};
    // MDB_NOOVERWRITE turns a duplicate key into an error, and so an abort, instead of silently
    // replacing the record.
    if (mdb_put(txn, dbi, &k, &v, MDB_NOOVERWRITE) != 0) std::abort();
  }
};

const std::string& filledRawFile() {
  static const std::string name = [] {
    std::string n = "RAWREAD";
    removeFile(n);
    RawFile f(n);
    MDB_txn* txn;
    mdb_txn_begin(f.env, nullptr, 0, &txn);
    for (int i = 0; i < kRecords; ++i) f.put(txn, i);
    mdb_txn_commit(txn);
    return n;
  }();
  return name;
}

void BM_Raw_Add(benchmark::State& state) {
  scratch();
  for (auto _ : state) {
    state.PauseTiming();
    removeFile("RAWADD");
    state.ResumeTiming();
    RawFile f("RAWADD");
    for (int i = 0; i < kRecords; ++i) {
      MDB_txn* txn;
      // One transaction per record, the counterpart of service adds outside a batch.
      mdb_txn_begin(f.env, nullptr, 0, &txn);
      f.put(txn, i);
      if (mdb_txn_commit(txn) != 0) std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Raw_AddBatch(benchmark::State& state) {
  scratch();
  for (auto _ : state) {
    state.PauseTiming();
    removeFile("RAWBATCH");
    state.ResumeTiming();
    RawFile f("RAWBATCH");
    MDB_txn* txn;
    mdb_txn_begin(f.env, nullptr, 0, &txn);
    for (int i = 0; i < kRecords; ++i) f.put(txn, i);
    if (mdb_txn_commit(txn) != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Raw_ReadByKey(benchmark::State& state) {
  scratch();
  RawFile f(filledRawFile());
  std::vector<unsigned char> buffer(kRecordLength);
  for (auto _ : state) {
    for (int i : data().lookups) {
      MDB_txn* txn;
      mdb_txn_begin(f.env, nullptr, MDB_RDONLY, &txn);
      MDB_val k{kKeyLength, const_cast<unsigned char*>(data().keys[i].data())}, v;
      if (mdb_get(txn, f.dbi, &k, &v) != 0) std::abort();
      // mdb_get returns a pointer into the map that is valid only while the transaction lasts, so
      // the copy must come before the abort. It also matches the service side, which fills a
      // caller's buffer.
      std::memcpy(buffer.data(), v.mv_data, v.mv_size);
      mdb_txn_abort(txn);
      if (std::memcmp(buffer.data(), data().keys[i].data(), kKeyLength) != 0) std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Raw_Browse(benchmark::State& state) {
  scratch();
  RawFile f(filledRawFile());
  std::vector<unsigned char> buffer(kRecordLength);
  for (auto _ : state) {
    MDB_txn* txn;
    MDB_cursor* cursor;
    mdb_txn_begin(f.env, nullptr, MDB_RDONLY, &txn);
    mdb_cursor_open(txn, f.dbi, &cursor);
    MDB_val k, v;
    int count = 0;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      std::memcpy(buffer.data(), v.mv_data, v.mv_size);
      ++count;
    }
    // LMDB does not free a read-only transaction's cursor along with the transaction, so it is
    // closed explicitly.
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    if (count != kRecords) std::abort();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The write benchmarks have fixed iteration counts, as each pass rebuilds a whole file; the read
// benchmarks leave the count to the library.
BENCHMARK(BM_Service_Add)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Raw_Add)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Service_AddBatch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Raw_AddBatch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Service_ReadByKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_ReadByKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Service_Browse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_Browse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int result = RatioReporter::runAll(argc, argv, "BM_Service", "BM_Raw");
  // The benchmarks' files are locals and closed by now, so the directory can go. An abort skips
  // this line and leaves the directory behind.
  std::filesystem::remove_all(scratch());
  return result;
}
