// The queue-manager command-text writer and its vocabulary lookups.
//  - 10,000 local queues with every attribute of their output order written as DEFINE
//    commands by one reused translator, against appending the same keyword and value
//    texts to a std::string from a prepared vector (target: at most 2x);
//  - the same with a temporary translator per command against the reused one (at most
//    1.1x);
//  - keyword lookups by text and by number and value lookups by word against
//    std::unordered_map over the same rows (at most 1.5x).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/vz_local_queues.h"
#include "objectmodel/resource_type.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_command_text_bench {

constexpr int kQueues = 10000;

struct Queue {
  std::string name;
  std::unique_ptr<CMAttributeSet> set;
  // The keyword and value texts the writer appends for this queue, in its order.
  std::vector<std::pair<std::string, std::string>> pairs;
};

const std::vector<Queue>& queues() {
  static const std::vector<Queue> made = [] {
    std::vector<Queue> all(kQueues);
    CMVZTranslate translate;
    for (int q = 0; q < kQueues; ++q) {
      Queue& queue = all[static_cast<std::size_t>(q)];
      queue.name = "PAY.QUEUE." + std::to_string(q);
      CMAttributeSet built;
      zebbench::fillVZLocalQueue(built, q);
      // Read from its text, as a set comes from the store or an import.
      std::vector<char> text(static_cast<std::size_t>(built.getCharAttributeSize()));
      built.getCharAttribute(text.data(), static_cast<int>(text.size()));
      queue.set = std::make_unique<CMAttributeSet>(text.data(), 1);
      // Prepared from each attribute's own text, in the output order the command uses.
      for (const auto& [number, value] : zebbench::vzFullLocalQueue()) {
        translate.CMAttributeToTextPCF(*queue.set->findAttrKey(CMAttributeKey(number)));
        const std::string& text = translate.attributeText();
        const std::size_t open = text.find('(');
        queue.pairs.emplace_back(text.substr(0, open),
                                 open == std::string::npos ? "" : text.substr(open));
      }
    }
    return all;
  }();
  return made;
}

const CMResourceType kLocalQueue(cmvz::kApplicationId, cmvz::kLocalQueue);

void BM_Writer_LocalQueues(benchmark::State& state) {
  const std::vector<Queue>& all = queues();
  CMVZTranslate translate;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Queue& queue : all) {
      translate.CMAttributeSetToText(kLocalQueue, queue.name, CMVZTranslate::kDefine, *queue.set);
      bytes += translate.commandText().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["bytes/command"] =
      static_cast<double>(bytes) / (static_cast<double>(state.iterations()) * kQueues);
}

void BM_Writer_TemporaryTranslator(benchmark::State& state) {
  const std::vector<Queue>& all = queues();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Queue& queue : all) {
      CMVZTranslate translate;
      translate.CMAttributeSetToText(kLocalQueue, queue.name, CMVZTranslate::kDefine, *queue.set);
      bytes += translate.commandText().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_Append_LocalQueues(benchmark::State& state) {
  const std::vector<Queue>& all = queues();
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Queue& queue : all) {
      out.clear();
      out += "DEFINE QLOCAL  ('";
      out += queue.name;
      out += "') ";
      for (const auto& [keyword, value] : queue.pairs) {
        out += keyword;
        out += value;
      }
      bytes += out.size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["bytes/command"] =
      static_cast<double>(bytes) / (static_cast<double>(state.iterations()) * kQueues);
}

// What the lookups are asked: every keyword, every keyword's number as a full key, every
// value word.
struct Questions {
  std::vector<std::string_view> keywords;
  std::vector<int> keys;
  std::vector<std::string_view> words;
  std::unordered_map<std::string_view, const CMVZKeywordRow*> byText;
  std::unordered_map<int, const CMVZKeywordRow*> byNumber;
  std::unordered_map<std::string_view, const CMVZValueRow*> byWord;
};

const Questions& questions() {
  static const Questions made = [] {
    Questions q;
    for (const CMVZKeywordRow& row : cmvz::keywordTable()) {
      q.keywords.emplace_back(row.keyword);
      q.keys.push_back(CMAttributeKey::kApplicationFactor + row.number);
      q.byText.emplace(row.keyword, &row);
      q.byNumber.emplace(row.number, &row);
    }
    for (const CMVZValueRow& row : cmvz::valueTable()) {
      q.words.emplace_back(row.word);
      q.byWord.emplace(row.word, &row);
    }
    return q;
  }();
  return made;
}

void BM_Ours_KeywordByText(benchmark::State& state) {
  const Questions& q = questions();
  for (auto _ : state) {
    for (const std::string_view keyword : q.keywords)
      benchmark::DoNotOptimize(CMVZTranslate::findRowByText(keyword));
  }
}

void BM_Map_KeywordByText(benchmark::State& state) {
  const Questions& q = questions();
  for (auto _ : state) {
    for (const std::string_view keyword : q.keywords)
      benchmark::DoNotOptimize(q.byText.find(keyword)->second);
  }
}

void BM_Ours_KeywordByNumber(benchmark::State& state) {
  const Questions& q = questions();
  for (auto _ : state) {
    for (const int key : q.keys)
      benchmark::DoNotOptimize(CMVZTranslate::findRowByNumber(CMAttributeKey(key)));
  }
}

void BM_Map_KeywordByNumber(benchmark::State& state) {
  const Questions& q = questions();
  for (auto _ : state) {
    for (const int key : q.keys) {
      benchmark::DoNotOptimize(q.byNumber.find(CMAttributeKey(key).getApplAttrKey())->second);
    }
  }
}

void BM_Ours_ValueByWord(benchmark::State& state) {
  const Questions& q = questions();
  for (auto _ : state) {
    for (const std::string_view word : q.words)
      benchmark::DoNotOptimize(CMVZTranslate::findValueByWord(word));
  }
}

void BM_Map_ValueByWord(benchmark::State& state) {
  const Questions& q = questions();
  for (auto _ : state) {
    for (const std::string_view word : q.words)
      benchmark::DoNotOptimize(q.byWord.find(word)->second);
  }
}

BENCHMARK(BM_Writer_LocalQueues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Writer_TemporaryTranslator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append_LocalQueues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_KeywordByText);
BENCHMARK(BM_Map_KeywordByText);
BENCHMARK(BM_Ours_KeywordByNumber);
BENCHMARK(BM_Map_KeywordByNumber);
BENCHMARK(BM_Ours_ValueByWord);
BENCHMARK(BM_Map_ValueByWord);

}  // namespace vz_command_text_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Ours_", "BM_Map_");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  reporter.printRatio("BM_Writer_LocalQueues", "BM_Append_LocalQueues");
  reporter.printRatio("BM_Writer_TemporaryTranslator", "BM_Writer_LocalQueues");
  benchmark::Shutdown();
  return 0;
}
