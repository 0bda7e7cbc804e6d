// The stored attribute text of an item (about 30 attributes, 1.5 KB, with doubled
// separators): parsing it and writing it back against copying the same text into a
// std::string and scanning it with memchr (the ratio the goal is set against), and,
// like for like, against the same reading and writing done plainly (second ratio line);
// and findAttrKey against std::unordered_map<int32_t, ...>::find over the same keys.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/settings.h"
#include "objectmodel/attribute_set.h"
#include "tests/support/plain_attribute_text.h"

namespace {

// A queue's record as the database holds it: framework attributes (name, prototype,
// handles, symbolic parameters, flags) and application attributes with descriptions
// and lists that contain ';' and '>'.
const std::string& storedText() {
  static const std::string text = [] {
    CMAttributeSet set;
    auto add = [&set](int key, std::vector<std::string> values) {
      auto* a = new CMAttribute(CMAttributeKey(key));
      for (const std::string& v : values) a->setValue(v.c_str());
      set.insert(a);
    };
    add(1, {"QNAME=PAYROLL.REQUEST;SYSTEM=SYS01", "RETRY=5"});
    add(2, {"PAYROLL.REQUEST.QUEUE"});
    add(3, {"D204000000000201"});
    add(4, {"0700000000000C01"});
    add(5, {"1"});
    add(7, {"<1;1;12;0;0;0;1234;>"});
    add(10, {"2"});
    add(12, {"&SYSTEM.DEAD.LETTER"});
    add(20, {"2024-06-01 10:15:00"});
    add(31, {"Operations team; payroll > night batch", "Escalate to the middleware group; page > 2 times"});
    add(82, {"1"});
    for (int n = 0; n < 19; ++n) {
      std::vector<std::string> values = {"VALUE-" + std::to_string(n), std::to_string(1000 + n * 37)};
      if (n % 3 == 0) values.push_back("a;b>c;" + std::to_string(n));
      if (n % 4 == 0) values.push_back("");
      if (n % 2 == 0) values.push_back("Description of queue attribute " + std::to_string(n) + "; kept > 30 days");
      add(4096 + 1 + n * 7, values);
    }
    std::vector<char> buf(static_cast<std::size_t>(set.getCharAttributeSize()));
    set.getCharAttribute(buf.data(), static_cast<int>(buf.size()));
    return std::string(buf.data());
  }();
  return text;
}

void BM_Framework_ParseWrite(benchmark::State& state) {
  const std::string& text = storedText();
  std::vector<char> out(text.size() + 1);
  for (auto _ : state) {
    CMAttributeSet set(text.c_str(), 1);
    set.getCharAttribute(out.data(), set.getCharAttributeSize());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["attributes"] = static_cast<double>(CMAttributeSet(text.c_str(), 1).entries());
  state.counters["bytes"] = static_cast<double>(text.size());
}

// The same work done plainly (tests/support/plain_attribute_text.h), for a text it trusts:
// no checks of malformed or cut headers, counts or refused values, which the framework
// makes. Reading: each attribute's header numbers, then its values, each up to its closing
// ';' with pairs undoubled and trailing blanks cut, copied into one buffer of values.
// Writing: every attribute back from that buffer, ';' and '>' doubled again.
void BM_Plain_ParseWrite(benchmark::State& state) {
  const std::string& text = storedText();
  std::vector<char> out(text.size() + 1);
  std::vector<zebtest::PlainAttribute> attributes;
  attributes.reserve(64);
  for (auto _ : state) {
    attributes.clear();
    auto values = std::make_unique_for_overwrite<char[]>(text.size());
    zebtest::readPlainText(text, attributes, values.get());
    zebtest::writePlainText(attributes, values.get(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  if (std::string(out.data()) != text) state.SkipWithError("the plain reading and writing changed the text");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// What the goal is set against: a copy of the text and one memchr for every '>', without
// locating or copying a single value.
void BM_Baseline_ParseWrite(benchmark::State& state) {
  const std::string& text = storedText();
  for (auto _ : state) {
    std::string copy(text);
    std::size_t closers = 0;
    const char* at = copy.data();
    const char* end = at + copy.size();
    while ((at = static_cast<const char*>(std::memchr(at, '>', static_cast<std::size_t>(end - at)))) != nullptr) {
      ++closers;
      ++at;
    }
    benchmark::DoNotOptimize(closers);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::vector<std::int32_t> lookupKeys() {
  CMAttributeSet set(storedText().c_str(), 1);
  std::vector<std::int32_t> keys;
  CMAttributeSetIterator it(set, kLockShared);
  while (CMAttribute* a = it.getNext()) keys.push_back(a->getFullAttrKey().getFullAttrKey());
  keys.push_back(9999);  // one miss per round, as lookups of optional attributes do
  return keys;
}

void BM_Framework_Find(benchmark::State& state) {
  CMAttributeSet set(storedText().c_str(), 1);
  const std::vector<std::int32_t> keys = lookupKeys();
  for (auto _ : state) {
    for (std::int32_t key : keys) benchmark::DoNotOptimize(set.findAttrKey(CMAttributeKey(key)));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

void BM_Baseline_Find(benchmark::State& state) {
  CMAttributeSet set(storedText().c_str(), 1);
  std::unordered_map<std::int32_t, CMAttribute*> map;
  for (CMAttributeSetIterator it(set, kLockShared); CMAttribute* a = it.getNext();) {
    map.emplace(a->getFullAttrKey().getFullAttrKey(), a);
  }
  const std::vector<std::int32_t> keys = lookupKeys();
  for (auto _ : state) {
    for (std::int32_t key : keys) {
      auto found = map.find(key);
      benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

BENCHMARK(BM_Baseline_ParseWrite);
BENCHMARK(BM_Plain_ParseWrite);
BENCHMARK(BM_Framework_ParseWrite);
BENCHMARK(BM_Baseline_Find);
BENCHMARK(BM_Framework_Find);

}  // namespace

int main(int argc, char** argv) {
  zebhost::setSetting("ZEB_HEAP_DEBUG", "NO");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Framework_", "BM_Baseline_");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  reporter.printRatio("BM_Framework_ParseWrite", "BM_Plain_ParseWrite");
  benchmark::Shutdown();
  return 0;
}
