// The XML import's cost: the extended export of the 50,000 items of the export benchmark,
// imported line by line through the export and import table in process (one request per
// line, SetUpLocate, ProcessLocate, ProcessEmit, TearDownLocate) into an empty
// configuration, against one pass of expat over the same text with handlers that keep the
// element data, printed as their ratio. The import makes and stores every item; the store
// does not wait for the disk at each commit (ZEB_DB_SYNC=NO), so what is measured is the
// reading and the making, not the disk.

#include <benchmark/benchmark.h>

#include <expat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/direct_host.h"
#include "bench/ratio_reporter.h"
#include "bench/xml_bench_items.h"
#include "frontend/anchor.h"
#include "frontend/exchange_table.h"
#include "frontend/request_wrapper.h"
#include "frontend/xml_export.h"
#include "manager/configuration.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/scoped_setting.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

// The document, made once: the extended export of the benchmark's items.
const std::string& document() {
  static const std::string* made = [] {
    zebbench::Exported items;
    ZebXmlExport::Options options;
    options.kind = ZebXmlKind::kExtended;
    ZebXmlExport exported(*items.configuration, options);
    exported.addSubtree(*items.group);
    exported.writeHead(1, 0);
    auto* text = new std::string;
    for (bool last = false; !last;) {
      last = exported.fillBlock();
      *text += exported.block();
    }
    return text;
  }();
  return *made;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at) + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

void BM_Table_Import_50000Items(benchmark::State& state) {
  const std::vector<std::string> all = lines(document());
  zebtest::ScopedSetting noSync("ZEB_DB_SYNC", "NO");
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto configuration = std::make_unique<zebtest::AnchoredConfiguration>();
    (*configuration)->items().setItemMaker(&zebbench::makeBenchItem);
    const std::string session = configuration->logOn("bench", 0);
    const std::int32_t action = 2;
    const std::int32_t runType = 0;
    std::int32_t lastLine = 0;
    const char* start = "0000000000000000";
    DirectHost host(zebexim::kName, {3, 10},
                    {{4, probe::kIntegerType, '=', "PRB_ACT", &action},
                     {17, probe::kTextType, '=', "USER_HNDL", session.c_str()},
                     {17, probe::kTextType, '=', "START_HNDL", start},
                     {4, probe::kIntegerType, '=', "RUN_TYPE", &runType},
                     {4, probe::kIntegerType, '=', "LAST_LINE", &lastLine}},
                    nullptr);
    zeb_SetHostServices(&host);
    const probe::LocatorEntries locator = zebtest::TestLocator::directory(zebexim::kName);
    state.ResumeTiming();
    for (std::size_t i = 0; i < all.size(); ++i) {
      lastLine = i + 1 == all.size() ? 1 : 0;
      host.setParameter(all[i].c_str());
      if (host.runQuery(locator, &ProcessEmit) != 1) state.SkipWithError("an import request gave no row");
    }
    state.PauseTiming();
    zeb_SetHostServices(nullptr);
    CMConfigItem* group = (*configuration)->directory().getObject(CMObjectType(CMObjectType::kManagedSystemGroup), 0);
    if (group == nullptr || group->getNumberChildren() != zebbench::kSystems) state.SkipWithError("the import made too little");
    configuration.reset();
    state.ResumeTiming();
    bytes += static_cast<std::int64_t>(document().size());
  }
  state.SetBytesProcessed(bytes);
  state.counters["items"] = zebbench::kItems;
}
BENCHMARK(BM_Table_Import_50000Items)->Unit(benchmark::kMillisecond)->Iterations(2);

// One pass of expat over the same text: element starts and ends counted, element data
// kept as the import keeps it.
struct Pass {
  std::int64_t elements = 0;
  std::string data;
};

void BM_Expat_Import_50000Items(benchmark::State& state) {
  const std::string& text = document();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    Pass pass;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &pass);
    XML_SetElementHandler(
        parser,
        [](void* p, const XML_Char*, const XML_Char**) {
          auto* pass = static_cast<Pass*>(p);
          ++pass->elements;
          pass->data.clear();
        },
        [](void* p, const XML_Char*) { benchmark::DoNotOptimize(static_cast<Pass*>(p)->data.data()); });
    XML_SetCharacterDataHandler(parser, [](void* p, const XML_Char* s, int n) {
      static_cast<Pass*>(p)->data.append(s, static_cast<std::size_t>(n));
    });
    // The document's head and DOCTYPE as one text, as a single pass reads them.
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) {
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    }
    XML_ParserFree(parser);
    if (pass.elements < zebbench::kItems) state.SkipWithError("expat saw too few elements");
    bytes += static_cast<std::int64_t>(text.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Expat_Import_50000Items)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Table_Import", "BM_Expat_Import");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
