// The XML export's cost: a full export of fifty thousand items through the export table in
// process (SetUpLocate, ProcessLocate and ProcessEmit per block row, TearDownLocate)
// against writing the same texts, with the same escaping, into one string by walking the
// same tree, printed as their ratio. Both report bytes per second; the table also its rows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/direct_host.h"
#include "bench/ratio_reporter.h"
#include "bench/xml_bench_items.h"
#include "frontend/anchor.h"
#include "frontend/exchange_table.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"
#include "frontend/xml_document.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/spec_item.h"

namespace {

namespace probe = zebhost::sqlfront::probe;
using zebbench::Exported;
using zebbench::kItems;

Exported& exported() {
  static Exported* made = new Exported;
  return *made;
}

void BM_Table_FullExport_50000Items(benchmark::State& state) {
  Exported& e = exported();
  const std::int32_t action = 3;
  const std::int32_t runType = 1;
  DirectHost host(zebexim::kName, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                  {{4, probe::kIntegerType, '=', "PRB_ACT", &action},
                   {17, probe::kTextType, '=', "USER_HNDL", e.session.c_str()},
                   {4, probe::kIntegerType, '=', "RUN_TYPE", &runType}},
                  nullptr);
  // The emitter reaches the host through the services the host registered.
  zeb_SetHostServices(&host);
  const probe::LocatorEntries locator = zebtest::TestLocator::directory(zebexim::kName);
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::size_t start = host.emitted();
    host.reset();
    locator.setUpLocate(1, host.block());
    while (locator.processLocate(1, host.block()) == probe::kRowHandedOver) {
      if (const std::uint32_t rc = ProcessEmit(1, host.block()); rc != 0) {
        state.SkipWithError(("a row was not emitted: " + std::to_string(rc)).c_str());
      }
      ++rows;
    }
    locator.tearDownLocate(1, host.block());
    bytes += static_cast<std::int64_t>(host.emitted() - start);
  }
  if (rows < state.iterations() * (kItems / 40)) state.SkipWithError("too few rows for the items");
  zeb_SetHostServices(nullptr);
  state.SetBytesProcessed(bytes);
  state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Table_FullExport_50000Items)->Unit(benchmark::kMillisecond);

// The same item texts written into one string: each item's tags, HANDLE and PARENT, and
// its attributes' display texts escaped as the export escapes them, found through the
// same classes; no blocks, no rows, no global variables.
void writeItem(CMConfigItem& item, const CMApplication& framework, int open, std::string& out) {
  const std::string tag = zeb_XmlItemTag(static_cast<int>(item.getType()));
  const auto line = [&out](int indent, const std::string& text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
    out += '\n';
  };
  const auto element = [&out](int indent, const char* name, const char* value) {
    out.append(static_cast<std::size_t>(indent), ' ');
    zeb_AppendXmlElement(out, name, value);
    out += '\n';
  };
  line(zeb_XmlIndent(open), "<" + tag + ">");
  const int inner = zeb_XmlIndent(open + 1);
  element(inner, "HANDLE", item.getHandle().externText().c_str());
  element(inner, "PARENT", item.getParentHandle().externText().c_str());
  int keys[2];
  item.getPossibleAttibutes(keys);
  for (int key : keys) {
    CMUnresolvedAttribute attribute{CMAttributeKey(key)};
    if (item.getUnresolvedAttribute(attribute, attribute.getAttrKey()) == 0) continue;
    char name[49];
    char text[8000];
    name[0] = '\0';
    text[0] = '\0';
    framework.getCharAttribute(attribute, name, sizeof name, text, sizeof text, nullptr, nullptr, 1);
    element(inner, name, text);
  }
  if (item.getNumberChildren() != 0) {
    item.getChildren(1, nullptr);
    for (CMConfigItem* child : item.childItems()) writeItem(*child, framework, open + 1, out);
  }
  line(zeb_XmlIndent(open), "</" + tag + ">");
}

void BM_String_FullExport_50000Items(benchmark::State& state) {
  Exported& e = exported();
  const CMApplication& framework =
      *e.configuration->applicationRegistry().findApplication(CMApplication::kFrameworkId);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    writeItem(*e.group, framework, 0, out);
    bytes += static_cast<std::int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_String_FullExport_50000Items)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Table_FullExport", "BM_String_FullExport");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
