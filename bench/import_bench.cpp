// The import of an export file of 10,000 and of 100,000 items (one system group,
// systems of 99 resources below it, attribute texts of a hundred to fifteen hundred
// characters, as in export_bench) into a fresh configuration on the keyed store, beside
// the export of the same stored configuration to that file. The import's time runs until
// the database thread has stored every record; making and removing the fresh
// configuration is not timed. Both sides run in real time, since the database thread
// does part of the work; the ratio (import / export) is printed last for each size. Both
// run with the store's default durable syncs, as the export syncs its file; each counts
// the durable syncs it made (syncs), as the commit benchmark counts them.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench/ratio_reporter.h"
#include "bench/sync_count.h"
#include "bench/stored_items.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "database/data_base.h"
#include "database/export.h"
#include "manager/configuration.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/spec_item.h"

namespace {

constexpr int kSystemsPer10000 = 100;

CMConfiguration::Options specItems() {
  CMConfiguration::Options options;
  options.itemMaker = [](const CMConfiguration::ItemSpec& spec) { return new zebtest::SpecItem(spec); };
  return options;
}

int systemsFor(std::int64_t items) { return static_cast<int>(items / 10000 * kSystemsPer10000); }

// The started configuration holding the stored items of one size; one at a time, as
// the process has one configuration.
struct Source {
  explicit Source(int systems)
      : systems(systems), items(zebbench::storedItemCount(systems)) {
    zebbench::storeItems(systems);
    configuration = &real.start(specItems());
    if (configuration->isConfigOK() != 1) {
      std::fprintf(stderr, "start-up failed at step %d\n", static_cast<int>(configuration->getStartStep()));
      std::abort();
    }
    globals.insert(new CMSymParm("SITE", "north", 2, 0, ""));
  }
  ~Source() {
    const std::string directory = real.directory();
    real.stop();
    std::filesystem::remove_all(directory);
  }

  unsigned exportTo(const char* name) {
    CMFileExport out(configuration->store().getDataBase(), globals, name, items);
    return out.exportFromConfiguration();
  }

  zebtest::RealConfiguration real;
  zebtest::ScopedSetting exportDir{"ZEB_EXPORT_DIR", (std::filesystem::path(real.directory()) / "export").c_str()};
  int systems;
  std::size_t items;
  CMConfiguration* configuration = nullptr;
  CMSymParmSet globals;
};

std::unique_ptr<Source> source;
// The export file of each size, kept aside once its source is gone.
std::map<int, std::string> exportFiles;

Source& sourceOf(int systems) {
  if (source == nullptr || source->systems != systems) {
    source.reset();
    source = std::make_unique<Source>(systems);
  }
  return *source;
}

const std::string& exportFileOf(int systems) {
  auto it = exportFiles.find(systems);
  if (it != exportFiles.end()) return it->second;
  Source& from = sourceOf(systems);
  if (from.exportTo("bench.cdi") != 0) std::abort();
  const std::filesystem::path kept =
      std::filesystem::path(zebtest::makeScratchDir("import_bench")) / ("items" + std::to_string(systems) + ".cdi");
  std::filesystem::copy_file(CMFileExport::directory() / "bench.cdi", kept);
  return exportFiles[systems] = kept.string();
}

void BM_Export(benchmark::State& state) {
  const int systems = systemsFor(state.range(0));
  exportFileOf(systems);
  Source& from = sourceOf(systems);
  long syncs = 0;
  for (auto _ : state) {
    const long before = syncCalls.load();
    if (from.exportTo("bench.cdi") != 0) state.SkipWithError("export failed");
    syncs += syncCalls.load() - before;
  }
  state.counters["items"] = static_cast<double>(from.items);
  state.counters["syncs"] = benchmark::Counter(static_cast<double>(syncs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Export)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

void BM_Import(benchmark::State& state) {
  const int systems = systemsFor(state.range(0));
  const std::string file = exportFileOf(systems);
  source.reset();
  const std::size_t items = zebbench::storedItemCount(systems);
  long syncs = 0;
  // The import's own time up to its commit, and the wait for the store's writes after it.
  double importing = 0;
  double storing = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<zebtest::RealConfiguration>();
    CMConfiguration& configuration = target->start(specItems());
    if (configuration.isConfigOK() != 1) {
      state.SkipWithError("start-up failed");
      break;
    }
    state.ResumeTiming();
    std::size_t imported = 0;
    const long before = syncCalls.load();
    const auto started = std::chrono::steady_clock::now();
    const unsigned rc = configuration.imports().importFile(file, &imported);
    const auto committed = std::chrono::steady_clock::now();
    configuration.getRealDataBase()->waitForQueuedWrites();
    storing += std::chrono::duration<double>(std::chrono::steady_clock::now() - committed).count();
    importing += std::chrono::duration<double>(committed - started).count();
    syncs += syncCalls.load() - before;
    state.PauseTiming();
    const std::string directory = target->directory();
    target.reset();
    std::filesystem::remove_all(directory);
    // The file's installed application updates the configuration's own: one more.
    if (rc != 0 || imported != items + 1) {
      std::fprintf(stderr, "import answered %u with %zu of %zu items\n", rc, imported, items + 1);
      state.SkipWithError("import failed");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["syncs"] = benchmark::Counter(static_cast<double>(syncs), benchmark::Counter::kAvgIterations);
  state.counters["import_s"] = benchmark::Counter(importing, benchmark::Counter::kAvgIterations);
  state.counters["store_s"] = benchmark::Counter(storing, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Import)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  const int result = RatioReporter::runAll(argc, argv, "BM_Import", "BM_Export");
  source.reset();
  for (const auto& [systems, file] : exportFiles) std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  return result;
}
