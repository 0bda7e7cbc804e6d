// The export of a stored configuration of 10,000 items (one system group, 100 systems
// of 99 resources below it, each with an attribute text of a hundred to fifteen hundred
// characters;
// ZEB_BENCH_EXPORT_ITEMS asks for another size, in whole systems of 100 items, e.g.
// 100000 or 1000000)
// from the keyed store of a started configuration to an export file, against writing
// the same bytes, read once from the export file, with one fwrite into a file made,
// synced and renamed into place as the export's is. Both run in the same process and
// are timed in wall time, since both wait for the disk; the ratio (export / fwrite) is
// printed last. ExportWalk is
// the walk and the images alone (nothing written), to tell the store's share from the
// file's.
//
// RequestStartDuringExport: the export that "$$EXPORT" asks for runs when the last
// request ends; meanwhile another thread starts and ends requests one after another.
// Its counters are the 50th and 99th percentiles of one startRequest+endRequest in
// microseconds; RequestStartIdle gives the same without an export, as the baseline.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "bench/stored_items.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/data_base.h"
#include "database/export.h"
#include "foundation/config_environment.h"
#include "host/confined_file.h"
#include "host/progress_report.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/spec_item.h"

namespace {

int systemsToStore() {
  const char* items = std::getenv("ZEB_BENCH_EXPORT_ITEMS");
  const long long asked = items != nullptr ? std::atoll(items) : 10000;
  return static_cast<int>(std::max<long long>(1, asked / (zebbench::kResourcesPerSystem + 1)));
}

const int kSystems = systemsToStore();
const std::size_t kItems = zebbench::storedItemCount(kSystems);

struct Fixture {
  zebtest::RealConfiguration real;
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  zebtest::ScopedSetting exportDir{"ZEB_EXPORT_DIR", (std::filesystem::path(real.directory()) / "export").c_str()};
  CMConfiguration* configuration = nullptr;
  CMSymParmSet globals;
  std::string exported;  // the bytes of one export file

  Fixture() {
    zebbench::storeItems(kSystems);
    CMConfiguration::Options options;
    options.itemMaker = [](const CMConfiguration::ItemSpec& spec) { return new zebtest::SpecItem(spec); };
    configuration = &real.start(options);
    if (configuration->isConfigOK() != 1) {
      std::fprintf(stderr, "start-up failed at step %d\n", static_cast<int>(configuration->getStartStep()));
      std::abort();
    }
    globals.insert(new CMSymParm("SITE", "north", 2, 0, ""));
    if (exportOnce() != 0) std::abort();
    std::ifstream in(CMFileExport::directory() / "bench.cdi", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    exported = bytes.str();
  }

  unsigned exportOnce() {
    CMFileExport out(configuration->store().getDataBase(), globals, "bench.cdi", kItems);
    return out.exportFromConfiguration();
  }
};

Fixture* made = nullptr;

Fixture& fixture() {
  if (made == nullptr) made = new Fixture;
  return *made;
}

void BM_Export(benchmark::State& state) {
  Fixture& f = fixture();
  // Every real export runs inside a framework operation, whose frame keeps the thread's
  // recovery stack: without it each inner frame would build and drop the stack.
  CMRecoveryFrame operation("ZEBBENCH", "export");
  for (auto _ : state) {
    if (f.exportOnce() != 0) state.SkipWithError("export failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.exported.size()));
  state.counters["items"] = static_cast<double>(kItems);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes with one fwrite, at the export's durability: written through the same
// partial file, synced, renamed into place and the folder synced.
void BM_Fwrite(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    zebhost::ReplacingFile out(CMFileExport::directory(), "plain.cdi");
    if (!out.open() || std::fwrite(f.exported.data(), 1, f.exported.size(), out.stream()) != f.exported.size() ||
        !out.commit()) {
      state.SkipWithError("write failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.exported.size()));
}
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportWalk(benchmark::State& state) {
  Fixture& f = fixture();
  CMRecoveryFrame operation("ZEBBENCH", "export");
  for (auto _ : state) {
    CMExport walk(f.configuration->store().getDataBase(), f.globals, kItems);
    if (walk.exportFromConfiguration() != 0) state.SkipWithError("walk failed");
  }
}
BENCHMARK(BM_ExportWalk)->Unit(benchmark::kMillisecond);

// Starts and ends a request on the calling thread every 20 microseconds until `stop`
// answers true, and records for each start that was due the time from when it was due
// to when its request had ended: a start held up for a stretch counts for every start
// that fell due meanwhile, so a stall does not hide behind one slow sample.
class RequestSchedule {
 public:
  template <typename Stop>
  void run(CMConfiguration& configuration, Stop stop) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kInterval = std::chrono::microseconds(20);
    auto due = Clock::now();
    while (!stop()) {
      while (Clock::now() < due) {
      }
      int token = 0;
      configuration.background().startRequest(&token);
      configuration.background().endRequest(&token);
      const auto done = Clock::now();
      for (; due <= done; due += kInterval) {
        samples_.push_back(std::chrono::duration<double, std::micro>(done - due).count());
      }
    }
  }

  void report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    auto at = [&](double share) {
      return samples_[static_cast<std::size_t>(share * static_cast<double>(samples_.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples_.back();
    state.counters["starts"] = static_cast<double>(samples_.size());
  }

 private:
  std::vector<double> samples_;
};

// Tells when the export has written its first image.
class ExportStarted : public zebhost::ProgressReport {
 public:
  void progress(std::size_t, std::size_t) override { started.store(true, std::memory_order_release); }
  std::atomic<bool> started{false};
};

void BM_RequestStartDuringExport(benchmark::State& state) {
  CMConfiguration& configuration = *fixture().configuration;
  ExportStarted signal;
  configuration.exports().setProgressReport(&signal);
  RequestSchedule schedule;
  for (auto _ : state) {
    signal.started.store(false);
    std::atomic<bool> ended{false};
    int token = 0;
    configuration.background().startRequest(&token);
    configuration.getRequestTracker().setPendingExport("latency.cdi");
    std::thread ender([&] {
      configuration.background().endRequest(&token);
      ended.store(true, std::memory_order_release);
    });
    while (!signal.started.load(std::memory_order_acquire) && !ended.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
    schedule.run(configuration, [&] { return ended.load(std::memory_order_acquire); });
    ender.join();
  }
  configuration.exports().setProgressReport(nullptr);
  schedule.report(state);
}
BENCHMARK(BM_RequestStartDuringExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The same schedule for 100 ms at a time without an export.
void BM_RequestStartIdle(benchmark::State& state) {
  CMConfiguration& configuration = *fixture().configuration;
  RequestSchedule schedule;
  for (auto _ : state) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    schedule.run(configuration, [&] { return std::chrono::steady_clock::now() >= until; });
  }
  schedule.report(state);
}
BENCHMARK(BM_RequestStartIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  const int result = RatioReporter::runAll(argc, argv, "BM_Export", "BM_Fwrite");
  delete made;
  return result;
}
