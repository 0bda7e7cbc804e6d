// The XML import's cost: the extended export of the 50,000 items of the export benchmark,
// imported through the export and import table in process (SetUpLocate, ProcessLocate,
// ProcessEmit, TearDownLocate per request) into an empty configuration, against one pass
// of expat over the same text with handlers that keep the element data, printed as their
// ratio. Two request shapes: the client's (as many whole lines a request as fit in
// 48 KiB, as `zebhost sql` sends a file) and one line a request. The import makes and
// stores every item; the store does not wait for the disk at each commit
// (ZEB_DB_SYNC=NO), so what is measured is the reading, the making and the committing,
// not the disk. Both sides are timed in wall time: the import's commits are written by
// the database's logger thread, which the importing thread waits for. A second ratio
// sets the client's import against making the same items directly, without a document.

#include <benchmark/benchmark.h>

#include <expat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/direct_host.h"
#include "bench/ratio_reporter.h"
#include "bench/xml_bench_items.h"
#include "database/name_service.h"
#include "frontend/anchor.h"
#include "frontend/exchange_table.h"
#include "frontend/request_wrapper.h"
#include "frontend/xml_export.h"
#include "manager/configuration.h"
#include "manager/configuration_client.h"
#include "objectmodel/item_hold.h"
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
    ZebXmlExport exported(items.configuration.client(), options);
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

// The document's requests: whole lines, up to `batch` characters a request (a longer
// line alone); a batch of 0 sends one line a request.
std::vector<std::string> requests(const std::string& text, std::size_t batch) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    do {
      const std::size_t next = text.find('\n', end) + 1;
      if (next - at > batch && end > at) break;
      end = next;
    } while (end < text.size() && end - at < batch);
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// What a `zebhost sql` import puts in one request.
constexpr std::size_t kClientBatch = 48 * 1024;

void importThroughTheTable(benchmark::State& state, std::size_t batch) {
  const std::vector<std::string> all = requests(document(), batch);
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
  state.counters["requests"] = static_cast<double>(all.size());
  // The time of one request (printed in seconds with its unit, "u" for microseconds).
  state.counters["per_request"] = benchmark::Counter(static_cast<double>(all.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_Table_Import_50000Items_ClientRequests(benchmark::State& state) { importThroughTheTable(state, kClientBatch); }
BENCHMARK(BM_Table_Import_50000Items_ClientRequests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Table_Import_50000Items_OneLinePerRequest(benchmark::State& state) { importThroughTheTable(state, 0); }
BENCHMARK(BM_Table_Import_50000Items_OneLinePerRequest)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The floor an import stands on: the same items made and stored through the object
// model directly, each with its attribute text, in units of as many items as a client's
// request holds, under the same session, store and hold of the name service's wakes.
// What the import adds above this is the reading of the document and the checks of each
// imported attribute.
void BM_Direct_Make_50000Items_ClientUnits(benchmark::State& state) {
  const std::size_t units = requests(document(), kClientBatch).size();
  const std::size_t itemsPerUnit = (zebbench::kItems + units - 1) / units;
  zebtest::ScopedSetting noSync("ZEB_DB_SYNC", "NO");
  for (auto _ : state) {
    state.PauseTiming();
    auto configuration = std::make_unique<zebtest::AnchoredConfiguration>();
    (*configuration)->items().setItemMaker(&zebbench::makeBenchItem);
    CMConfigHandle session;
    session.setFromExternChar(configuration->logOn("bench", 0).c_str());
    (*configuration)->sessions().setActiveSession(session);
    state.ResumeTiming();
    std::optional<CMNameService::UpdateHold> names;
    std::optional<CMWorkUnitScope> unit;
    std::size_t inUnit = 0;
    zebbench::makeBenchItems([&](CMConfigItem* parent, int type, const std::string& attributes) {
      if (!unit) {
        names.emplace((*configuration)->getNameServiceObject(), CMNameService::UpdateHold::End::kDefer);
        unit.emplace(&**configuration);
      }
      CMConfigItem* item = (*configuration)
                               ->items()
                               .createNewItem({.parent = parent,
                                               .type = CMObjectType(type),
                                               .attributeText = attributes.c_str(),
                                               .checkAffinity = true})
                               .item;
      if (item == nullptr || item->updateDataBase(0) == 0) state.SkipWithError("an item was not made");
      if (++inUnit == itemsPerUnit) {
        unit.reset();
        names.reset();
        inUnit = 0;
      }
      return item;
    });
    unit.reset();
    if (names) names->wakeAtEnd();
    names.reset();
    state.PauseTiming();
    configuration.reset();
    state.ResumeTiming();
  }
  state.counters["items"] = zebbench::kItems;
}
BENCHMARK(BM_Direct_Make_50000Items_ClientUnits)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One pass of expat over the same text: element starts and ends counted, element data
// kept as the import keeps it.
struct Pass {
  std::int64_t elements = 0;
  std::string data;
};

void expatPass(benchmark::State& state) {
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

// The same pass once for each request shape, so that each import has its ratio.
void BM_Expat_Import_50000Items_ClientRequests(benchmark::State& state) { expatPass(state); }
BENCHMARK(BM_Expat_Import_50000Items_ClientRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_Expat_Import_50000Items_OneLinePerRequest(benchmark::State& state) { expatPass(state); }
BENCHMARK(BM_Expat_Import_50000Items_OneLinePerRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Table_Import", "BM_Expat_Import");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  reporter.printRatio("BM_Table_Import_50000Items_ClientRequests/iterations:3/real_time",
                     "BM_Direct_Make_50000Items_ClientUnits/iterations:3/real_time");
  benchmark::Shutdown();
  return 0;
}
