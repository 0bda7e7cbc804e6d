// What the number of live sessions costs the object list of the whole configuration.
// In process: the same list of 200 resources through the whole front end (SetUpLocate,
// ProcessLocate and ProcessEmit per row, TearDownLocate) with 2 sessions logged on, then
// with 20,000, printed as their ratio (the sessions only grow, so the 2-session runs come
// first). Through libpq: connections that log on and leave without logging off, as psql
// scripts do, and the sessions the object list shows afterwards (none may be left).

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bench/direct_host.h"
#include "bench/ratio_reporter.h"
#include "bench/table_server.h"
#include "frontend/anchor.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"
#include "frontend/object_list_table.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

constexpr int kResources = 200;
constexpr int kFewSessions = 2;
constexpr int kManySessions = 20000;
constexpr int kDisconnects = 20000;

// ---- through libpq (first: the process's one configuration is the host's own there) ----

std::string firstValue(PGconn* c, const std::string& query) {
  PGresult* r = PQexec(c, query.c_str());
  std::string value = PQntuples(r) >= 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return value;
}

int rowCount(PGconn* c, const std::string& query) {
  PGresult* r = PQexec(c, query.c_str());
  const int rows = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : -1;
  PQclear(r);
  return rows;
}

constexpr const char* kLogOn = "SELECT USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND APPLID = 'QJ'";

// Connections that log on and close without logging off; the counters say how many
// sessions the object list shows before the first and once the last has gone.
void BM_Libpq_DisconnectWithoutLogOff(benchmark::State& state) {
  TableServer server("session-count-bench", "5436");
  if (server.run == nullptr) {
    state.SkipWithError(server.error.c_str());
    return;
  }
  PGconn* c = PQconnectdb(server.connectionText().c_str());
  const std::string session = firstValue(c, kLogOn);
  const std::string count = "SELECT HANDLE FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session +
                            "' AND PHANDLE = '0000000000000000' AND OTYPE = " +
                            std::to_string(CMObjectType::kUserSession);
  // The manager's own background session and the counting one's.
  const int before = rowCount(c, count);
  std::int64_t connections = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDisconnects; ++i) {
      PGconn* c = PQconnectdb(server.connectionText().c_str());
      if (PQstatus(c) != CONNECTION_OK || firstValue(c, kLogOn).size() != 16) state.SkipWithError(PQerrorMessage(c));
      PQfinish(c);
      ++connections;
    }
  }
  // The server ends a session once it has read the close, which may come after the
  // client has gone on: the last few are waited for.
  int sessions = rowCount(c, count);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sessions > before && std::chrono::steady_clock::now() < until) sessions = rowCount(c, count);
  PQfinish(c);
  state.counters["sessions_before"] = before;
  state.counters["sessions_after"] = sessions;
  if (sessions != before) state.SkipWithError(("sessions left behind: " + std::to_string(sessions)).c_str());
  state.SetItemsProcessed(connections);
}
BENCHMARK(BM_Libpq_DisconnectWithoutLogOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- in process ----

struct Sessions {
  zebtest::AnchoredConfiguration configuration;
  std::string session;
  int count = 0;

  Sessions() {
    zebtest::makeApplicationItems(*configuration);
    CMConfigItem* group = configuration->items()
                              .createNewItem({.type = CMObjectType(CMObjectType::kManagedSystemGroup),
                                              .attributeText = "<8;0;1;LISTED;>"})
                              .item;
    for (int i = 0; i < kResources; ++i) {
      const std::string name = "<8;0;1;Q" + std::to_string(i) + ";>";
      (void)configuration->items().createNewItem(
          {.parent = group, .type = CMObjectType(CMObjectType::kResource), .attributeText = name.c_str()});
    }
    session = configuration.logOn("bench", 1);
    count = 1;
  }
  // Logs on until `wanted` sessions live; false when more already do.
  bool grow(int wanted) {
    for (; count < wanted; ++count) configuration.logOn("client" + std::to_string(count), 2 + count);
    return count == wanted;
  }
};

Sessions& sessions() {
  static Sessions* made = new Sessions;
  return *made;
}

void listResources(benchmark::State& state, int live) {
  Sessions& s = sessions();
  if (!s.grow(live)) {
    state.SkipWithError("more sessions live than this run wants: run the fewer first");
    return;
  }
  const std::int32_t action = 3;
  const std::int32_t type = CMObjectType::kResource;
  static const char kTop[] = "0000000000000000";
  DirectHost host(zebobj::kName, {3, 5, 8},
                  {{4, probe::kIntegerType, '=', "PRB_ACT", &action},
                   {17, probe::kTextType, '=', "USER_HNDL", s.session.c_str()},
                   {17, probe::kTextType, '=', "PHANDLE", kTop},
                   {4, probe::kIntegerType, '=', "OTYPE", &type}},
                  nullptr);
  host.describeColumn(0, probe::kIntegerType);
  host.describeColumn(1, probe::kTextType);
  host.describeColumn(2, probe::kTextType);
  zeb_SetHostServices(&host);
  const probe::LocatorEntries locator = zebtest::TestLocator::directory(zebobj::kName);
  std::int64_t rows = 0;
  for (auto _ : state) rows += host.runQuery(locator, &ProcessEmit);
  zeb_SetHostServices(nullptr);
  if (rows != static_cast<std::int64_t>(state.iterations()) * kResources) state.SkipWithError("not 200 rows");
  state.counters["sessions"] = live;
  state.SetItemsProcessed(rows);
}

void BM_FewSessions_ObjectList(benchmark::State& state) { listResources(state, kFewSessions); }
BENCHMARK(BM_FewSessions_ObjectList)->Unit(benchmark::kMicrosecond);

void BM_ManySessions_ObjectList(benchmark::State& state) { listResources(state, kManySessions); }
BENCHMARK(BM_ManySessions_ObjectList)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_ManySessions", "BM_FewSessions");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
