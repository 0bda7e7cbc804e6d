// Comparing a defined and an actual AUTH value of 200 principals each, listed in two
// different orders: our side reads both texts into authorization values and compares
// them; the baseline splits the same texts at ";", sorts both with std::sort and compares
// the sorted strings. A second figure adds the queue manager's normalisation of both
// texts first, as the discrepancy test does. The ratios are printed last.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "vzapp/core/vz_authorization.h"
#include "vzapp/objects/queue_manager.h"

namespace {

constexpr int kPrincipals = 200;
constexpr int kPlatformType = 3;

struct Texts {
  std::string defined;
  std::string actual;
};

// Users and groups with names of a few shapes and bits within a queue's mask; the
// actual value lists them in another order.
const Texts& texts() {
  static const Texts made = [] {
    std::vector<std::string> elements;
    for (int i = 0; i < kPrincipals; ++i) {
      const bool group = i % 4 == 0;
      std::string name = group ? "grp_team" + std::to_string(i * 37 % 1000) : "user" + std::to_string(i * 7919 % 100000);
      elements.push_back(name + (group ? ",G," : ",U,") + std::to_string((i * 2654435761u) & 0x1E03FE));
    }
    Texts t;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i != 0) t.defined += ';';
      t.defined += elements[i];
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i != 0) t.actual += ';';
      t.actual += elements[(i * 61) % elements.size()];
    }
    return t;
  }();
  return made;
}

std::vector<std::string> sortedElements(std::string_view text) {
  std::vector<std::string> elements;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) elements.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(elements.begin(), elements.end());
  return elements;
}

void BM_Authorization_Compare(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) {
    const CMVZAuthorizationAttribute defined(t.defined, kPlatformType);
    const CMVZAuthorizationAttribute actual(t.actual, kPlatformType);
    const bool equal = defined == actual;
    if (!equal) state.SkipWithError("the values differ");
    benchmark::DoNotOptimize(equal);
  }
}

void BM_Authorization_NormaliseCompare(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) {
    std::string definedText = t.defined;
    std::string actualText = t.actual;
    CMQueueManager::sortAuthorizationAttributes(definedText, 3);
    CMQueueManager::sortAuthorizationAttributes(actualText, 3);
    const CMVZAuthorizationAttribute defined(definedText, kPlatformType);
    const CMVZAuthorizationAttribute actual(actualText, kPlatformType);
    const bool equal = defined == actual;
    if (!equal) state.SkipWithError("the values differ");
    benchmark::DoNotOptimize(equal);
  }
}

void BM_SortedStrings_Compare(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) {
    const bool equal = sortedElements(t.defined) == sortedElements(t.actual);
    if (!equal) state.SkipWithError("the values differ");
    benchmark::DoNotOptimize(equal);
  }
}

BENCHMARK(BM_Authorization_Compare);
BENCHMARK(BM_Authorization_NormaliseCompare);
BENCHMARK(BM_SortedStrings_Compare);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Authorization", "BM_SortedStrings");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  reporter.printRatio("BM_Authorization_NormaliseCompare", "BM_SortedStrings_Compare");
  benchmark::Shutdown();
  return 0;
}
