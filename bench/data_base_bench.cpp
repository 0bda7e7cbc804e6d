// The configuration database on the keyed files against one plain cursor of the
// keyed-file service over the same data file: 100,000 items below 100 parents, each
// with an attribute text of 300 to 2,000 characters (two to eight chunks).
//   StartupRead: every record read back as the configuration loads it (the children of
//   each parent, gathered into logical records) against one browse of the whole file.
//   GetOne: one logical record of a random item against a browse of its chunks.
// Both run in the same process on the same file; the ratios are printed last.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench/keyed_browse.h"
#include "bench/ratio_reporter.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "database/data_base.h"
#include "objectmodel/deferred_update.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/keyed_file.h"
#include "host/settings.h"

namespace {

constexpr int kParents = 100;
constexpr int kChildren = 1000;
constexpr int kRecordLength = 296;

CMConfigHandle parentOf(int p) { return CMConfigHandle::createPermanentHandle(2, static_cast<unsigned long>(p + 1)); }
CMConfigHandle itemOf(int p, int c) {
  return CMConfigHandle::createPermanentHandle(4, static_cast<unsigned long>(1000 + p * kChildren + c));
}

std::filesystem::path dataDirectory() {
  return std::filesystem::temp_directory_path() / ("zeb_data_base_bench_" + std::to_string(getpid()));
}

struct Fixture {
  CMConfigEnvironment* environment = new CMConfigEnvironment;
  CM_Log log;
  std::unique_ptr<CMDataBase> database;
  zebhost::KeyedHandle file;

  Fixture() {
    const auto dir = dataDirectory();
    std::filesystem::remove_all(dir);
    zebhost::setSetting("ZEB_DATA_DIR", dir.string());
    zebhost::setSetting("ZEB_DB_SYNC", "NO");
    zebhost::setSetting("VRFQJAPL", "");
    database = std::make_unique<CMDataBase>("RZEBAPL", &log);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(300, 2000);
    for (int p = 0; p < kParents; ++p) {
      std::vector<CMDeferredUpdate> writes;
      for (int c = 0; c < kChildren; ++c) {
        const std::string text(static_cast<std::size_t>(length(random)), static_cast<char>('a' + c % 26));
        writes.emplace_back(CMDeferredUpdate::kInsert,
                            CMReturnedDataRecord(CMDataBaseKey(parentOf(p), itemOf(p, c)),
                                                 CMRecordData(4, CMConfigHandle(), 4097, text.c_str(), 0, "item")));
      }
      database->applyWrites(writes, {});
    }
    // Commits are applied by the database thread: both sides read the applied file.
    database->waitForQueuedWrites();
    int reason = 0;
    zebhost::keyedFileService().openFile("RZEBAPLD", 8, {20, kRecordLength, zebhost::KeyOrder::kDataKey}, false,
                                         &file, &reason);
    // Both sides read a file whose pages were touched once, whichever runs first.
    warm();
  }

  // One browse of the whole file; answers the records read.
  int warm() const { return zebbench::browseWholeDataFile(file); }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

void DataBase_StartupRead(benchmark::State& state) {
  CMDataBase& database = *fixture().database;
  for (auto _ : state) {
    std::size_t records = 0;
    for (int p = 0; p < kParents; ++p) {
      CMReturnedRecordSet set;
      database.Get(set, CMRealDBKey(CMDataBaseKey(parentOf(p), CMConfigHandle())));
      while (CMReturnedDataRecord* record = set.get()) {
        benchmark::DoNotOptimize(record->getData().getAttributeString());
        delete record;
        ++records;
      }
    }
    if (records != static_cast<std::size_t>(kParents) * kChildren) state.SkipWithError("records missing");
  }
}

void Raw_StartupRead(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.warm());
}

void DataBase_GetOne(benchmark::State& state) {
  CMDataBase& database = *fixture().database;
  std::mt19937 random(11);
  for (auto _ : state) {
    const int p = static_cast<int>(random() % kParents), c = static_cast<int>(random() % kChildren);
    CMReturnedRecordSet set;
    database.Get(set, CMRealDBKey(CMDataBaseKey(parentOf(p), itemOf(p, c))));
    CMReturnedDataRecord* record = set.get();
    benchmark::DoNotOptimize(record);
    delete record;
  }
}

void Raw_GetOne(benchmark::State& state) {
  // Built before the timing starts, as on the other side.
  const zebhost::KeyedHandle file = fixture().file;
  zebhost::KeyedFileService& service = zebhost::keyedFileService();
  std::mt19937 random(11);
  unsigned char buffer[kRecordLength];
  for (auto _ : state) {
    const int p = static_cast<int>(random() % kParents), c = static_cast<int>(random() % kChildren);
    CMDataFileRecord key;
    key.setParentHandle(parentOf(p));
    key.setHandle(itemOf(p, c));
    zebhost::KeyedHandle cursor;
    service.startBrowse(file, key.bytes().data(), 20, &cursor);
    int length = 0, reason = 0, chunks = 0;
    while (service.readNext(cursor, buffer, kRecordLength, &length) == zebhost::kKeyedOk &&
           std::equal(buffer, buffer + 16, key.bytes().data())) {
      ++chunks;
    }
    service.endBrowse(cursor, &reason);
    benchmark::DoNotOptimize(chunks);
  }
}

// Several passes each, so that one pass that happens to meet other load does not decide.
BENCHMARK(DataBase_StartupRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Raw_StartupRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DataBase_GetOne);
BENCHMARK(Raw_GetOne);

}  // namespace

int main(int argc, char** argv) {
  const int result = RatioReporter::runAll(argc, argv, "DataBase_", "Raw_");
  std::filesystem::remove_all(dataDirectory());
  return result;
}
