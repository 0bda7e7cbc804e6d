// The export of a stored configuration of 10,000 items (100 systems of 99 resources, each
// with an attribute text of 100 to 1,500 characters) from the keyed store to an export
// file, against writing the same bytes, read once from the export file, with one fwrite
// to a new file. Both run in the same process; the ratio (export / fwrite) is printed
// last. ExportWalk is the walk and the images alone (nothing written), to tell the
// store's share from the file's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench/ratio_reporter.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "database/data_base.h"
#include "database/export.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/settings.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/deferred_update.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr int kSystems = 100;
constexpr int kResourcesPerSystem = 99;
constexpr std::size_t kItems = kSystems * (1 + kResourcesPerSystem);

std::filesystem::path dataDirectory() {
  return std::filesystem::temp_directory_path() / ("zeb_export_bench_" + std::to_string(getpid()));
}

std::string attributesOf(const std::string& name, std::size_t length, char fill) {
  CMAttributeSet set;
  auto* named = new CMAttribute(8, 0);
  named->setValue(name);
  set.insert(named);
  auto* value = new CMAttribute(20, 0);
  value->setValue(std::string(length, fill));
  set.insert(value);
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return text.c_str();
}

struct Fixture {
  CMConfigEnvironment* environment = new CMConfigEnvironment;
  CM_Log log;
  std::unique_ptr<CMDataBase> database;
  CMSymParmSet globals;
  std::string exported;  // the bytes of one export file

  Fixture() {
    const auto dir = dataDirectory();
    std::filesystem::remove_all(dir);
    zebhost::setSetting("ZEB_DATA_DIR", dir.string());
    zebhost::setSetting("ZEB_EXPORT_DIR", (dir / "export").string());
    zebhost::setSetting("ZEB_DB_SYNC", "NO");
    zebhost::setSetting("VRFQJAPL", "");
    database = std::make_unique<CMDataBase>("RZEBAPL", &log);
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> length(100, 1500);
    unsigned long next = 1;
    for (int s = 0; s < kSystems; ++s) {
      std::vector<CMDeferredUpdate> writes;
      const CMConfigHandle system = CMConfigHandle::createPermanentHandle(2, next++);
      const std::string systemText = attributesOf("SYS" + std::to_string(s), length(random), 's');
      writes.emplace_back(CMDeferredUpdate::kInsert,
                          CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), system),
                                               CMRecordData(2, CMConfigHandle(), 0, systemText.c_str(), 0, "system")));
      for (int r = 0; r < kResourcesPerSystem; ++r) {
        const std::string text =
            attributesOf("RES" + std::to_string(r), length(random), static_cast<char>('a' + r % 26));
        writes.emplace_back(CMDeferredUpdate::kInsert,
                            CMReturnedDataRecord(CMDataBaseKey(system, CMConfigHandle::createPermanentHandle(4, next++)),
                                                 CMRecordData(4, CMConfigHandle(), 0, text.c_str(), 0, "resource")));
      }
      database->applyWrites(writes, {});
    }
    database->waitForQueuedWrites();
    globals.insert(new CMSymParm("SITE", "north", 2, 0, ""));
    if (exportOnce() != 0) std::abort();
    std::ifstream in(CMFileExport::directory() / "bench.cdi", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    exported = bytes.str();
  }
  ~Fixture() {
    database.reset();
    std::filesystem::remove_all(dataDirectory());
  }

  unsigned exportOnce() {
    CMFileExport out(database.get(), globals, "bench.cdi", kItems);
    return out.exportFromConfiguration();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Export(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (f.exportOnce() != 0) state.SkipWithError("export failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.exported.size()));
  state.counters["items"] = static_cast<double>(kItems);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);

void BM_Fwrite(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = (CMFileExport::directory() / "plain.cdi").string();
  for (auto _ : state) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(f.exported.data(), 1, f.exported.size(), out) != f.exported.size() ||
        std::fclose(out) != 0) {
      state.SkipWithError("write failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.exported.size()));
}
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond);

void BM_ExportWalk(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    CMExport walk(f.database.get(), f.globals, kItems);
    if (walk.exportFromConfiguration() != 0) state.SkipWithError("walk failed");
  }
}
BENCHMARK(BM_ExportWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RatioReporter::runAll(argc, argv, "BM_Export", "BM_Fwrite"); }
