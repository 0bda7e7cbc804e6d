// Find by handle in the configuration's registry at the sizes registered below (a hit,
// and a miss that may not load), against a std::unordered_map of the same 8-byte keys. The
// registry's find also takes the registry lock shared and opens a recovery frame, as
// every lookup of a request does; the lookups run inside a request's outermost frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench/ratio_reporter.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "tests/support/real_configuration.h"

namespace {

std::uint64_t keyOf(int type, std::uint32_t id) { return static_cast<std::uint64_t>(type) << 32 | id; }

struct World {
  explicit World(int size) : count(size) {
    real.start();
    items.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
      const CMConfigHandle handle = CMConfigHandle::createPermanentHandle(CMObjectType(4), i + 1);
      items.push_back(std::make_unique<CMConfigItem>(CMObjectType(4), handle, nullptr, nullptr, nullptr, nullptr, 0));
      real->directory().addToConfig(*items.back());
      plain.emplace(keyOf(4, static_cast<std::uint32_t>(i + 1)), items.back().get());
      hits.push_back(handle);
      misses.push_back(CMConfigHandle::createPermanentHandle(CMObjectType(4), size + 1 + i));
    }
  }
  ~World() {
    real.stop();
    items.clear();
  }
  zebtest::RealConfiguration real;
  std::vector<std::unique_ptr<CMConfigItem>> items;
  std::unordered_map<std::uint64_t, CMConfigItem*> plain;
  std::vector<CMConfigHandle> hits;
  std::vector<CMConfigHandle> misses;
  int count;

  // A fixed stride through the handles, so consecutive lookups land in different buckets.
  std::size_t next(std::size_t i) const { return (i + 7919) % static_cast<std::size_t>(count); }
};

// One world at a time: the configuration is the process's one environment, so the
// world of the previous size is stopped before the next one starts.
World& world(int size) {
  static std::unique_ptr<World> current;
  if (current == nullptr || current->count != size) {
    current.reset();
    current = std::make_unique<World>(size);
  }
  return *current;
}

void BM_Registry_Hit(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  // A request's thread works inside the request's outermost frame.
  CMRecoveryFrame request("bench", "BM_Registry_Hit");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.real->directory().find(w.hits[i], {.load = false, .verify = false}));
    i = w.next(i);
  }
}

void BM_UnorderedMap_Hit(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = w.plain.find(keyOf(4, w.hits[i].getId()));
    benchmark::DoNotOptimize(it == w.plain.end() ? nullptr : it->second);
    i = w.next(i);
  }
}

void BM_Registry_Miss(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  CMRecoveryFrame request("bench", "BM_Registry_Miss");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.real->directory().find(w.misses[i], {.load = false, .verify = false}));
    i = w.next(i);
  }
}

void BM_UnorderedMap_Miss(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = w.plain.find(keyOf(4, w.misses[i].getId()));
    benchmark::DoNotOptimize(it == w.plain.end() ? nullptr : it->second);
    i = w.next(i);
  }
}

// Ordered so that each size's world is built once.
BENCHMARK(BM_Registry_Hit)->Arg(100000);
BENCHMARK(BM_UnorderedMap_Hit)->Arg(100000);
BENCHMARK(BM_Registry_Miss)->Arg(100000);
BENCHMARK(BM_UnorderedMap_Miss)->Arg(100000);
BENCHMARK(BM_Registry_Hit)->Arg(1000000);
BENCHMARK(BM_UnorderedMap_Hit)->Arg(1000000);
BENCHMARK(BM_Registry_Miss)->Arg(1000000);
BENCHMARK(BM_UnorderedMap_Miss)->Arg(1000000);

}  // namespace

int main(int argc, char** argv) { return RatioReporter::runAll(argc, argv, "BM_Registry", "BM_UnorderedMap"); }
