// The property table's cost per attribute: one select of the resolved values of an item
// that holds 30 attributes, through libpq from `zebhost run` with the real front end
// (one statement, 30 rows), and in process through the whole front end (SetUpLocate,
// ProcessLocate and ProcessEmit per row, TearDownLocate), against the same 30 values read
// from the configuration directly. The three print their time per select and per
// attribute; the in-process front against the direct reads is printed as a ratio.

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/direct_host.h"
#include "bench/ratio_reporter.h"
#include "bench/table_server.h"
#include "frontend/locator.h"
#include "frontend/property_table.h"
#include "frontend/request_wrapper.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/spec_item.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

constexpr int kAttributes = 30;
// The keys the sample application's items may hold: the name and its own 10 to 38.
constexpr int kFirstOwnKey = 5 * 4096 + 10;

std::string valueOf(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "VALUE.OF.ATTRIBUTE.%02d", i);
  return text;
}

// Prints the time per attribute beside the time per select.
void perAttribute(benchmark::State& state, std::int64_t rows) {
  state.counters["per_attribute"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- through libpq (first: the process's one configuration is the host's own there) ----

void BM_Property_Libpq_30Attributes(benchmark::State& state) {
  TableServer server("property-bench", "5435");
  PGconn* c = server.run != nullptr ? PQconnectdb(server.connectionText().c_str()) : nullptr;
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError(c != nullptr ? PQerrorMessage(c) : server.error.c_str());
    PQfinish(c);
    return;
  }
  // With the sample application's affinity, whose items the session changes.
  PGresult* logon = PQexec(c, "SELECT USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND APPLID = 'QJ' AND AFFINITY = '80'");
  const std::string session = PQntuples(logon) == 1 ? PQgetvalue(logon, 0, 0) : "";
  PQclear(logon);
  // The queue has its name; the other 29 are set here.
  for (int i = 1; i < kAttributes; ++i) {
    const std::string update = "SELECT STATUS FROM ZEBCVTBL WHERE PRB_ACT = 4 AND USER_HNDL = '" + session +
                               "' AND HANDLE = '" + server.path.queue + "' AND PROP_NAME = " +
                               std::to_string(kFirstOwnKey + i - 1) + " AND PROP_LAST = 1 AND PROPAPPEND = 0 AND " +
                               "PROP_VAL = '" + valueOf(i) + "'";
    PGresult* r = PQexec(c, update.c_str());
    const std::string answer = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : PQresultErrorMessage(r);
    PQclear(r);
    if (answer != "0") {
      state.SkipWithError(("an attribute was not set: " + answer).c_str());
      PQfinish(c);
      return;
    }
  }
  const std::string query = "SELECT STATUS, PROP_NAME, VALUE_KIND, PROP_LAST, PROPAPPEND, PROP_VAL FROM ZEBCVTBL "
                            "WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND HANDLE = '" +
                            server.path.queue + "' AND DATA_SRC = 4";
  std::int64_t rows = 0;
  for (auto _ : state) {
    PGresult* r = PQexec(c, query.c_str());
    if (PQntuples(r) != kAttributes) state.SkipWithError(PQresultErrorMessage(r));
    rows += PQntuples(r);
    PQclear(r);
  }
  state.SetItemsProcessed(rows);
  perAttribute(state, rows);
  PQfinish(c);
}
BENCHMARK(BM_Property_Libpq_30Attributes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- in process ----

// A queue that may hold the same 30 attributes as the sample application's.
class ThirtyItem : public zebtest::SpecItem {
 public:
  using SpecItem::SpecItem;
  int getNumPossibleAttributes() const override { return kAttributes; }
  void getPossibleAttibutes(int* keys) const override {
    keys[0] = kApplicationNameAttribute;
    for (int i = 1; i < kAttributes; ++i) keys[i] = kFirstOwnKey + i - 1;
  }
};

// The configuration with the queue and its 30 values, made once for all runs.
struct Properties {
  zebtest::AnchoredConfiguration configuration;
  CMConfigItem* queue = nullptr;
  std::string handle;
  std::string session;

  Properties() {
    configuration->items().setItemMaker([](const CMItemSpec& spec) -> CMConfigItem* {
      switch (spec.type.getType()) {
        case CMObjectType::kManagedSystemGroup:
        case CMObjectType::kManagedSystem:
          return new zebtest::SpecItem(spec);
        case CMObjectType::kResource:
          return new ThirtyItem(spec);
        default:
          return nullptr;  // the framework's own classes
      }
    });
    std::string text = "<8;0;1;ORDERS.IN;>";
    for (int i = 1; i < kAttributes; ++i) text += "<" + std::to_string(9 + i) + ";5;1;" + valueOf(i) + ";>";
    CMConfigItem* group = zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kManagedSystemGroup,
                                                  "<8;0;1;NORTH;>");
    CMConfigItem* system = zebtest::makeStoredItem(*configuration, group, CMObjectType::kManagedSystem,
                                                   "<8;0;1;ALPHA;>");
    queue = zebtest::makeStoredItem(*configuration, system, CMObjectType::kResource, text);
    handle = zebtest::handleText(*queue);
    session = configuration.logOn("bench", 0);
  }
};

Properties& properties() {
  static Properties* made = new Properties;
  return *made;
}

void BM_Property_Front_30Attributes(benchmark::State& state) {
  Properties& p = properties();
  const std::int32_t action = 3;
  const std::int32_t resolved = zebprop::kResolved;
  DirectHost host(zebprop::kName, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                  {{4, probe::kIntegerType, '=', "PRB_ACT", &action},
                   {17, probe::kTextType, '=', "USER_HNDL", p.session.c_str()},
                   {17, probe::kTextType, '=', "HANDLE", p.handle.c_str()},
                   {4, probe::kIntegerType, '=', "DATA_SRC", &resolved}},
                  nullptr);
  const probe::LocatorEntries locator = zebtest::TestLocator::directory(zebprop::kName);
  std::int64_t rows = 0;
  for (auto _ : state) rows += host.runQuery(locator, &ProcessEmit);
  if (rows != static_cast<std::int64_t>(state.iterations()) * kAttributes) {
    state.SkipWithError(("not 30 rows but " + std::to_string(rows) + " in " + std::to_string(state.iterations())).c_str());
  }
  state.SetItemsProcessed(rows);
  perAttribute(state, rows);
  benchmark::DoNotOptimize(host.emitted());
}
BENCHMARK(BM_Property_Front_30Attributes)->Unit(benchmark::kMicrosecond);

// The same values without the front end: the item found, its keys listed and each
// resolved value copied out.
void BM_Direct_Property_30Attributes(benchmark::State& state) {
  Properties& p = properties();
  CMConfiguration& configuration = *p.configuration;
  const CMConfigHandle handle = zebtest::handleOfText(p.handle);
  std::size_t emitted = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    const CMConfigItem* item = configuration.directory().find(handle);
    std::vector<int> keys(static_cast<std::size_t>(item->getNumPossibleAttributes()));
    item->getPossibleAttibutes(keys.data());
    for (const int key : keys) {
      CMAttribute attribute{CMAttributeKey(key)};
      if (item->getResolvedAttributeOrDefault(attribute, CMAttributeKey(key)) == 0) continue;
      char value[65];
      attribute.getValue(value, sizeof value, 0);
      emitted += std::strlen(value);
      ++rows;
    }
  }
  if (rows != static_cast<std::int64_t>(state.iterations()) * kAttributes) state.SkipWithError("not 30 values");
  state.SetItemsProcessed(rows);
  perAttribute(state, rows);
  benchmark::DoNotOptimize(emitted);
}
BENCHMARK(BM_Direct_Property_30Attributes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Property_Front", "BM_Direct_Property");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
