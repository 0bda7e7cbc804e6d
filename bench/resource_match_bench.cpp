// Matching defined with actual resources by name: 20,000 actual entries go into a
// CMCachedResourceSet, then each of 20,000 defined keys is looked up and its match taken
// out, as a managed system's update does. The baseline does the same with
// std::unordered_map<std::string, type>. Two name sets: queue names of one system, which
// share their first and last four characters ("APPL.ORDERS.0042.XMITQ"), and random
// names. The ratios are printed last.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "objectmodel/cached_resource.h"

namespace {

constexpr int kResources = 20000;
constexpr int kType = 4097;

struct Named {
  std::string name;
  int type;
};

std::vector<Named> queueNames() {
  std::vector<Named> names;
  for (int i = 0; i < kResources; ++i)
    names.push_back({"APPL.ORDERS." + std::to_string(i) + ".XMITQ", kType + i % 3});
  return names;
}

std::vector<Named> randomNames() {
  std::mt19937 random(42);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._";
  std::uniform_int_distribution<int> length(8, 48);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::vector<Named> names;
  for (int i = 0; i < kResources; ++i) {
    std::string name;
    for (int n = length(random); n > 0; --n) name += alphabet[static_cast<std::size_t>(pick(random))];
    names.push_back({name, kType + i % 3});
  }
  return names;
}

const std::vector<Named>& namesOf(int set) {
  static const std::vector<Named> queues = queueNames();
  static const std::vector<Named> randoms = randomNames();
  return set == 0 ? queues : randoms;
}

// Defined keys in another order than the actual entries, as a walk of the tree meets them.
std::vector<std::size_t> lookupOrder() {
  std::vector<std::size_t> order(kResources);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = (i * 7919) % order.size();
  return order;
}

void BM_CachedResourceSet_Match(benchmark::State& state) {
  const std::vector<Named>& names = namesOf(static_cast<int>(state.range(0)));
  const std::vector<std::size_t> order = lookupOrder();
  std::vector<CMCachedResource> defined;
  for (const std::size_t i : order)
    defined.emplace_back(names[i].name.c_str(), CMResourceType(names[i].type), 0, nullptr);
  for (auto _ : state) {
    CMCachedResourceSet actual;
    for (const Named& named : names)
      actual.insert(new CMCachedResource(named.name.c_str(), CMResourceType(named.type), 0, nullptr));
    std::size_t matched = 0;
    for (const CMCachedResource& key : defined) {
      if (CMCachedResource* entry = actual.find(key)) {
        actual.remove(entry);
        ++matched;
      }
    }
    if (matched != names.size()) state.SkipWithError("not every resource matched");
    benchmark::DoNotOptimize(matched);
  }
}

void BM_UnorderedMap_Match(benchmark::State& state) {
  const std::vector<Named>& names = namesOf(static_cast<int>(state.range(0)));
  const std::vector<std::size_t> order = lookupOrder();
  std::vector<Named> defined;
  for (const std::size_t i : order) defined.push_back(names[i]);
  for (auto _ : state) {
    std::unordered_map<std::string, int> actual;
    for (const Named& named : names) actual.emplace(named.name, named.type);
    std::size_t matched = 0;
    for (const Named& key : defined) {
      auto found = actual.find(key.name);
      if (found != actual.end() && found->second == key.type) {
        actual.erase(found);
        ++matched;
      }
    }
    if (matched != names.size()) state.SkipWithError("not every resource matched");
    benchmark::DoNotOptimize(matched);
  }
}

// Argument 0: queue names alike at both ends; 1: random names.
BENCHMARK(BM_CachedResourceSet_Match)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap_Match)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RatioReporter::runAll(argc, argv, "BM_CachedResourceSet_", "BM_UnorderedMap_");
}
