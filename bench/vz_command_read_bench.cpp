// The queue-manager command-text reader: the DEFINE commands the writer writes for
// 10,000 local queues with full attribute sets, read back into attribute sets, against
// splitting the same texts into tokens with std::string_view (target: at most 3x).

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/resource_type.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_command_read_bench {

constexpr int kQueues = 10000;

const CMResourceType kLocalQueue(cmvz::kApplicationId, cmvz::kLocalQueue);

// Every number of the local queue's command with a value of the kind it takes.
const std::vector<std::pair<short, std::string>> kFullQueue = {{6, "5"},
                                                               {5, "1"},
                                                               {2013, "Payroll input"},
                                                               {10, "0"},
                                                               {2019, "PAY.BACKOUT"},
                                                               {22, "3"},
                                                               {4, "2"},
                                                               {34, "0"},
                                                               {9, "0"},
                                                               {57, "1"},
                                                               {2008, "PAY.INIT"},
                                                               {15, "5000"},
                                                               {13, "4194304"},
                                                               {16, "1"},
                                                               {8, "1"},
                                                               {23, "1"},
                                                               {24, "0"},
                                                               {78, "0"},
                                                               {2012, "PAY.PROC"},
                                                               {40, "80"},
                                                               {41, "20"},
                                                               {43, "1"},
                                                               {44, "0"},
                                                               {42, "1"},
                                                               {46, "0"},
                                                               {54, "999999999"},
                                                               {21, "999999999"},
                                                               {45, "1"},
                                                               {3583, "SYSTEM"},
                                                               {2023, "trigger data"},
                                                               {29, "1"},
                                                               {26, "0"},
                                                               {28, "1"},
                                                               {12, "0"},
                                                               {2029, "CLUSTER1"},
                                                               {2030, "CLUSNL1"},
                                                               {61, "0"},
                                                               {3568, "1"},
                                                               {3569, "APP1"},
                                                               {3570, "1"},
                                                               {96, "0"},
                                                               {123, "-3"},
                                                               {134, "-3"},
                                                               {128, "-3"},
                                                               {98, "-3"},
                                                               {95, "0"}};

// The writer's commands, one a queue.
const std::vector<std::string>& commands() {
  static const std::vector<std::string> made = [] {
    std::vector<std::string> all;
    all.reserve(kQueues);
    CMVZTranslate translate;
    for (int q = 0; q < kQueues; ++q) {
      CMAttributeSet set;
      for (const auto& [number, value] : kFullQueue) {
        auto* attribute = new CMAttribute(number, 0);
        attribute->setValue(number == 2013 ? value + " " + std::to_string(q) : value);
        set.insert(attribute);
      }
      translate.CMAttributeSetToText(kLocalQueue, "PAY.QUEUE." + std::to_string(q),
                                     CMVZTranslate::kDefine, set);
      all.push_back(translate.commandText());
    }
    return all;
  }();
  return made;
}

void BM_Reader_LocalQueues(benchmark::State& state) {
  const std::vector<std::string>& all = commands();
  std::size_t attributes = 0;
  for (auto _ : state) {
    for (const std::string& text : all) {
      CMAttributeSet set;
      if (!CMVZTranslate::TextToCMAttributeSet(kLocalQueue, set, text))
        state.SkipWithError("not read");
      attributes += set.entries();
    }
  }
  benchmark::DoNotOptimize(attributes);
  state.counters["attributes/command"] =
      static_cast<double>(attributes) / (static_cast<double>(state.iterations()) * kQueues);
}

void BM_Split_LocalQueues(benchmark::State& state) {
  const std::vector<std::string>& all = commands();
  std::vector<std::string_view> tokens;
  std::size_t count = 0;
  for (auto _ : state) {
    for (const std::string_view text : all) {
      tokens.clear();
      std::size_t at = 0;
      for (;;) {
        at = text.find_first_not_of(" \t\n()", at);
        if (at == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t\n()", at);
        if (end == std::string_view::npos) end = text.size();
        tokens.push_back(text.substr(at, end - at));
        at = end;
      }
      count += tokens.size();
    }
  }
  benchmark::DoNotOptimize(count);
}

BENCHMARK(BM_Reader_LocalQueues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split_LocalQueues)->Unit(benchmark::kMillisecond);

}  // namespace vz_command_read_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Reader_", "BM_Split_");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
