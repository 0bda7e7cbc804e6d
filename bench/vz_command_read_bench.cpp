// The queue-manager command-text reader: the DEFINE commands the writer writes for
// 10,000 local queues with full attribute sets, read back into attribute sets, against
// splitting the same texts into tokens with std::string_view (target: at most 3x).

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/vz_local_queues.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/resource_type.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_command_read_bench {

constexpr int kQueues = 10000;

const CMResourceType kLocalQueue(cmvz::kApplicationId, cmvz::kLocalQueue);

// The writer's commands, one a queue.
const std::vector<std::string>& commands() {
  // The lambda runs once, on the first call, and later calls return the same vector. Both
  // benchmarks call this before their timed loops, so writing the commands is not measured and
  // both work on identical texts.
  static const std::vector<std::string> made = [] {
    std::vector<std::string> all;
    all.reserve(kQueues);
    CMVZTranslate translate;
    for (int q = 0; q < kQueues; ++q) {
      CMAttributeSet set;
      zebbench::fillVZLocalQueue(set, q);
      translate.CMAttributeSetToText(kLocalQueue, "PAY.QUEUE." + std::to_string(q),
                                     CMVZTranslate::kDefine, set);
      // The text is copied out because the next turn of the loop writes another command with the
      // same translator.
      all.emplace_back(translate.commandText());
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
      // A new set for each command puts building and destroying it inside the measured time.
      CMAttributeSet set;
      if (!CMVZTranslate::TextToCMAttributeSet(kLocalQueue, set, text))
        state.SkipWithError("not read");
      attributes += set.entries();
    }
  }
  benchmark::DoNotOptimize(attributes);
  // The sum runs over all iterations, so it is divided by iterations times queues: 920,000
  // attributes from 2 iterations give 46 a command.
  state.counters["attributes/command"] =
      static_cast<double>(attributes) / (static_cast<double>(state.iterations()) * kQueues);
}

void BM_Split_LocalQueues(benchmark::State& state) {
  const std::vector<std::string>& all = commands();
  // Declared outside the loops because clear() keeps the capacity, so the vector soon stops
  // allocating. The views point into the strings of commands(), which outlive them.
  std::vector<std::string_view> tokens;
  std::size_t count = 0;
  for (auto _ : state) {
    for (const std::string_view text : all) {
      tokens.clear();
      std::size_t at = 0;
      for (;;) {
        // Blanks and parentheses only separate, and quotes have no meaning here: DESCR('a b')
        // splits into DESCR, 'a and b'.
        at = text.find_first_not_of(" \t\n()", at);
        if (at == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t\n()", at);
        // A last token with no separator after it runs to the end of the text.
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
