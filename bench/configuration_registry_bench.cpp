// Find by handle in the configuration's registry of 100,000 items (a hit, and a miss
// that may not load), against a std::unordered_map of the same 8-byte keys. The
// registry's find also takes the registry lock shared and opens a recovery frame, as
// every lookup of a request does; the lookups run inside a request's outermost frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench/ratio_reporter.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "tests/support/real_configuration.h"

namespace {

constexpr int kItems = 100000;

std::uint64_t keyOf(int type, std::uint32_t id) { return static_cast<std::uint64_t>(type) << 32 | id; }

struct World {
  World() {
    real.start();
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
      const CMConfigHandle handle = CMConfigHandle::createPermanentHandle(CMObjectType(4), i + 1);
      items.push_back(std::make_unique<CMConfigItem>(CMObjectType(4), handle, nullptr, nullptr, nullptr, nullptr, 0));
      real->directory().addToConfig(*items.back());
      plain.emplace(keyOf(4, static_cast<std::uint32_t>(i + 1)), items.back().get());
      hits.push_back(handle);
      misses.push_back(CMConfigHandle::createPermanentHandle(CMObjectType(4), kItems + 1 + i));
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
};

World& world() {
  static World* instance = new World();
  return *instance;
}

// A fixed stride through the handles, so consecutive lookups land in different buckets.
std::size_t next(std::size_t i) { return (i + 7919) % kItems; }

void BM_Registry_Hit(benchmark::State& state) {
  World& w = world();
  // A request's thread works inside the request's outermost frame.
  CMRecoveryFrame request("bench", "BM_Registry_Hit");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.real->directory().find(w.hits[i], {.load = false, .verify = false}));
    i = next(i);
  }
}

void BM_UnorderedMap_Hit(benchmark::State& state) {
  World& w = world();
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = w.plain.find(keyOf(4, w.hits[i].getId()));
    benchmark::DoNotOptimize(it == w.plain.end() ? nullptr : it->second);
    i = next(i);
  }
}

void BM_Registry_Miss(benchmark::State& state) {
  World& w = world();
  CMRecoveryFrame request("bench", "BM_Registry_Miss");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.real->directory().find(w.misses[i], {.load = false, .verify = false}));
    i = next(i);
  }
}

void BM_UnorderedMap_Miss(benchmark::State& state) {
  World& w = world();
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = w.plain.find(keyOf(4, w.misses[i].getId()));
    benchmark::DoNotOptimize(it == w.plain.end() ? nullptr : it->second);
    i = next(i);
  }
}

BENCHMARK(BM_Registry_Hit);
BENCHMARK(BM_UnorderedMap_Hit);
BENCHMARK(BM_Registry_Miss);
BENCHMARK(BM_UnorderedMap_Miss);

}  // namespace

int main(int argc, char** argv) { return RatioReporter::runAll(argc, argv, "BM_Registry", "BM_UnorderedMap"); }
