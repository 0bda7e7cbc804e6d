// The framework allocator against the run-time allocator: new and delete of a small
// collectable, on 1 and 8 threads, heap debugging off. Prints the ratio of each pair.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "foundation/collectable.h"
#include "host/settings.h"

namespace {

// The same shape as a small collectable, but allocated by the run-time allocator.
class PlainObject {
 public:
  virtual ~PlainObject() = default;
  int value = 0;
};

class SmallCollectable : public CMCollectable {
 public:
  int value = 0;
};

static_assert(sizeof(PlainObject) == sizeof(SmallCollectable));

template <typename T>
void newDelete(benchmark::State& state) {
  for (auto _ : state) {
    T* object = new T;
    benchmark::DoNotOptimize(object);
    delete object;
    benchmark::ClobberMemory();
  }
}

void BM_Runtime(benchmark::State& state) { newDelete<PlainObject>(state); }
void BM_Framework(benchmark::State& state) { newDelete<SmallCollectable>(state); }

BENCHMARK(BM_Runtime)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Framework)->Threads(1)->Threads(8)->UseRealTime();

// Keeps each run's time per iteration, so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      times_[name] = run.GetAdjustedRealTime();
    }
  }

  void printRatios() const {
    for (const auto& [name, frameworkTime] : times_) {
      if (name.rfind("BM_Framework", 0) != 0) continue;
      std::string baseline = "BM_Runtime" + name.substr(std::string("BM_Framework").size());
      auto it = times_.find(baseline);
      if (it == times_.end() || it->second <= 0) continue;
      std::printf("ratio %s / %s = %.2f\n", name.c_str(), baseline.c_str(), frameworkTime / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  zebhost::setSetting("ZEB_HEAP_DEBUG", "NO");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
