// getResolvedAttribute of an item two prototypes deep whose attributes hold five "&"
// references: from the cache, with the cache dropped before every read (the build:
// symbols from the tree, the prototypes and the configuration, substitution, the
// prototype chain), and in memory-shortage mode (dropped after every read). Each against
// a std::unordered_map lookup plus a copy of the value string into a string kept across
// reads. Prints the ratios.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "objectmodel/config_item.h"
#include "tests/support/named_test_item.h"
#include "tests/support/test_configuration.h"

namespace {

using zebtest::NamedItem;

// The item under test with its two prototypes and a configuration around them.
struct Chain {
  Chain() {
    configuration.setGlobalVariable("SITE", "north");
    deep = std::make_unique<NamedItem>(12, 1, nullptr, nullptr,
                                       "<1;0;1;RETRY=5;><20;0;1;&SITE..&SYSTEM.;><21;0;1;deep;>", "DEEP");
    deep->prototype = 1;
    middle = std::make_unique<NamedItem>(12, 2, nullptr, deep.get(),
                                         "<1;0;1;SYSTEM=SYS01;><22;0;1;&RETRY.;><23;0;1;middle;>", "MIDDLE");
    middle->prototype = 1;
    item = std::make_unique<NamedItem>(4, 3, nullptr, middle.get(),
                                       "<1;0;1;APP=PAYROLL;><2;0;1;&APP..REQUEST;><24;0;1;&SYSTEM./&DATE.;>", "Q");
    CMAttribute warm;
    item->getResolvedAttribute(warm, 2);
  }

  zebtest::TestConfiguration configuration;
  std::unique_ptr<NamedItem> deep;
  std::unique_ptr<NamedItem> middle;
  std::unique_ptr<NamedItem> item;
};

void resolvedRead(benchmark::State& state, bool dropFirst, bool shortage) {
  Chain chain;
  chain.configuration.setMemoryShortage(shortage ? 1 : 0);
  CMAttribute out;
  for (auto _ : state) {
    if (dropFirst) chain.item->invalidateAttributes();
    benchmark::DoNotOptimize(chain.item->getResolvedAttribute(out, 2));
  }
}

// The copy goes into one string kept across reads, as the reads above copy into one
// attribute whose storage is kept: neither allocates once warm. The key read holds the
// value the resolved reads answer, so both sides copy a value of the same length.
void mapCopy(benchmark::State& state) {
  std::unordered_map<int, std::string> values;
  for (int key = 1; key <= 24; ++key) values[key] = "PAYROLL.REQUEST.VALUE." + std::to_string(key);
  {
    Chain chain;
    CMAttribute resolved;
    chain.item->getResolvedAttribute(resolved, 2);
    resolved.getValue(values[2], 0);
  }
  std::string copy;
  for (auto _ : state) {
    copy = values.find(2)->second;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_Resolved_CacheHit(benchmark::State& state) { resolvedRead(state, false, false); }
void BM_Resolved_ForcedMiss(benchmark::State& state) { resolvedRead(state, true, false); }
void BM_Resolved_MemoryShortage(benchmark::State& state) { resolvedRead(state, false, true); }
void BM_MapCopy_CacheHit(benchmark::State& state) { mapCopy(state); }
void BM_MapCopy_ForcedMiss(benchmark::State& state) { mapCopy(state); }
void BM_MapCopy_MemoryShortage(benchmark::State& state) { mapCopy(state); }

}  // namespace

BENCHMARK(BM_Resolved_CacheHit);
BENCHMARK(BM_MapCopy_CacheHit);
BENCHMARK(BM_Resolved_ForcedMiss);
BENCHMARK(BM_MapCopy_ForcedMiss);
BENCHMARK(BM_Resolved_MemoryShortage);
BENCHMARK(BM_MapCopy_MemoryShortage);

int main(int argc, char** argv) { return RatioReporter::runAll(argc, argv, "BM_Resolved_", "BM_MapCopy_"); }
