// The framework allocator against the run-time allocator: new and delete of a small
// collectable, on 1 and 8 threads, heap debugging off. Prints the ratio of each pair.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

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

}  // namespace

int main(int argc, char** argv) {
  zebhost::setSetting("ZEB_HEAP_DEBUG", "NO");
  return RatioReporter::runAll(argc, argv, "BM_Framework", "BM_Runtime");
}
