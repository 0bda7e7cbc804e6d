// The navigation table's cost. In process: one navigation answering ten thousand rows through
// the whole front end (SetUpLocate, ProcessLocate and ProcessEmit per row, TearDownLocate)
// against a loop that builds the same handle set and formats the same rows directly,
// printed as their ratio. Through libpq: rows per second of the navigation table from
// `zebhost run` with the real front end.

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/direct_host.h"
#include "bench/ratio_reporter.h"
#include "bench/table_server.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "frontend/navigation_table.h"
#include "frontend/request_wrapper.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

constexpr int kChildren = 10000;

// ---- through libpq (first: the process's one configuration is the host's own there) ----

void BM_Tables_Libpq_NavigationRows(benchmark::State& state) {
  TableServer server("tables-bench", "5434");
  PGconn* c = server.run != nullptr ? PQconnectdb(server.connectionText().c_str()) : nullptr;
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError(c != nullptr ? PQerrorMessage(c) : server.error.c_str());
    PQfinish(c);
    return;
  }
  PGresult* logon = PQexec(c, "SELECT USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND APPLID = 'QJ'");
  const std::string session = PQntuples(logon) == 1 ? PQgetvalue(logon, 0, 0) : "";
  PQclear(logon);
  const std::string query = "SELECT STATUS, HANDLE, BASED_ON, TARGET, PROTOTYPE, LEAF FROM ZEBCVT0L WHERE "
                            "PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND HANDLE = '" + server.path.queue + "'";
  std::int64_t rows = 0;
  for (auto _ : state) {
    PGresult* r = PQexec(c, query.c_str());
    if (PQntuples(r) != 3) state.SkipWithError(PQresultErrorMessage(r));
    rows += PQntuples(r);
    PQclear(r);
  }
  state.SetItemsProcessed(rows);
  PQfinish(c);
}
BENCHMARK(BM_Tables_Libpq_NavigationRows)->UseRealTime();

// ---- in process ----

// An item that offers its ten thousand children to navigate to.
class FanOutItem : public CMConfigItem {
 public:
  FanOutItem(CMConfigurationPorts& configuration, CMConfigItem& group)
      : CMConfigItem(CMObjectType(CMObjectType::kResource), CMConfigHandle::createPermanentHandle(4, 999999),
                     nullptr, nullptr, nullptr, &configuration, 0),
        group_(group) {}
  void buildNavigateHandleSet(CMCollection& handles) const override {
    if (CMConfigItemSet* children = group_.getChildren(1, nullptr)) {
      for (CMConfigItem* child : *children) handles.push_back(new CMConfigHandle(child->getHandle()));
    }
  }

 private:
  CMConfigItem& group_;
};

// The configuration with the fan-out item, made once for all runs.
struct Navigation {
  zebtest::AnchoredConfiguration configuration;
  std::unique_ptr<FanOutItem> item;
  std::string handle;
  std::string session;

  Navigation() {
    zebtest::makeApplicationItems(*configuration);
    CMConfigItem* group = configuration->items()
                              .createNewItem({.type = CMObjectType(CMObjectType::kManagedSystemGroup),
                                              .attributeText = "<8;0;1;WIDE;>"})
                              .item;
    for (int i = 0; i < kChildren; ++i) {
      const std::string name = "<8;0;1;Q" + std::to_string(i) + ";>";
      (void)configuration->items().createNewItem(
          {.parent = group, .type = CMObjectType(CMObjectType::kResource), .attributeText = name.c_str()});
    }
    item = std::make_unique<FanOutItem>(*configuration, *group);
    configuration->directory().addToConfig(*item);
    handle = zebtest::handleText(*item);
    session = configuration.logOn("bench", 0);
  }
  ~Navigation() { configuration->directory().unregister(*item); }
};

Navigation& navigation() {
  static Navigation* made = new Navigation;
  return *made;
}

// The same rows without the front end: the handle set, each target found and its row
// filled and its columns' bytes counted (the emitted bytes of one query).
std::size_t directQuery(const Navigation& n, std::int64_t& rows) {
  CMConfiguration& configuration = *n.configuration;
  const CMConfigHandle from = zebtest::handleOfText(n.handle);
  std::size_t emitted = 0;
  const CMConfigItem* item = configuration.directory().find(from);
  CMCollection handles;
  item->buildNavigateHandleSet(handles);
  for (CMCollectable* entry : handles) {
    const auto* target = static_cast<const CMConfigHandle*>(entry);
    ZebNavigationRow row{};
    row.header.PRB_ACT = 3;
    std::memcpy(row.header.USER_HNDL, n.session.c_str(), sizeof row.header.USER_HNDL);
    std::memcpy(row.HANDLE, n.handle.c_str(), sizeof row.HANDLE);
    zeb_PutHandle(row.TARGET, *target);
    if (const CMConfigItem* found = configuration.directory().find(*target)) {
      row.leaf = found->isLeaf() ? 1 : 0;
      row.prototype = found->getType().isModel() ? 1 : 0;
    }
    if (const CMConfigItem* prototype = item->getBasedOn(1)) zeb_PutHandle(row.BASED_ON, prototype->getHandle());
    const char* texts[] = {row.header.USER_HNDL, row.HANDLE, row.BASED_ON, row.TARGET};
    emitted += 4 * sizeof(std::int32_t);
    for (const char* text : texts) emitted += std::strlen(text);
    benchmark::DoNotOptimize(row);
    ++rows;
  }
  for (CMCollectable* entry : handles) delete entry;
  return emitted;
}

std::size_t directBytesPerQuery(const Navigation& n) {
  std::int64_t rows = 0;
  return directQuery(n, rows);
}

void BM_Tables_Navigation_10000Rows(benchmark::State& state) {
  Navigation& n = navigation();
  const std::int32_t action = 3;
  DirectHost host(zebnav::kName, {1, 2, 3, 4, 5, 6, 7, 8},
                  {{4, probe::kIntegerType, '=', "PRB_ACT", &action},
                   {17, probe::kTextType, '=', "USER_HNDL", n.session.c_str()},
                   {17, probe::kTextType, '=', "HANDLE", n.handle.c_str()}},
                  nullptr);
  // Described as the SQL front describes them: the texts end at their NUL.
  for (std::size_t i = 0; i < 8; ++i) {
    host.describeColumn(i, i == 1 || (i >= 3 && i <= 5) ? probe::kTextType : probe::kIntegerType);
  }
  // The emitter reaches the host through the services the host registered: without
  // them it would emit nothing.
  zeb_SetHostServices(&host);
  const probe::LocatorEntries locator = zebtest::TestLocator::directory(zebnav::kName);
  std::int64_t rows = 0;
  for (auto _ : state) rows += host.runQuery(locator, &ProcessEmit);
  zeb_SetHostServices(nullptr);
  if (rows != static_cast<std::int64_t>(state.iterations()) * kChildren) state.SkipWithError("not 10,000 rows");
  // The same bytes as the direct loop's rows, or the two sides do not do the same work.
  if (host.emitted() != static_cast<std::size_t>(state.iterations()) * directBytesPerQuery(n)) {
    state.SkipWithError("the rows emitted are not the direct loop's bytes");
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_Tables_Navigation_10000Rows)->Unit(benchmark::kMillisecond);

void BM_Direct_Navigation_10000Rows(benchmark::State& state) {
  const Navigation& n = navigation();
  std::size_t emitted = 0;
  std::int64_t rows = 0;
  for (auto _ : state) emitted += directQuery(n, rows);
  state.SetItemsProcessed(rows);
  benchmark::DoNotOptimize(emitted);
}
BENCHMARK(BM_Direct_Navigation_10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Tables_Navigation", "BM_Direct_Navigation");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
