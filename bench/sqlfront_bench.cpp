// The SQL front's cost. In process: a one-row statement through the whole front (the
// client's bytes parsed, the table driven, the row emitted and encoded) against the same
// table's locator and emitter called directly, printed as the time the front adds. Through
// libpq over the Unix socket: a one-row statement and a long row stream from `zebhost run`
// with the test front end against a private PostgreSQL answering the same shapes with the
// same bytes, printed as ratios. Over TCP with TLS and a SCRAM-SHA-256 logon (libpq with
// verify-full against a CA made for the run): the connection's set-up (TCP, TLS handshake,
// logon) and the one-row statement, against the private PostgreSQL configured alike
// (hostssl, scram-sha-256, the same certificate). Both servers run for the whole program and the
// repetitions of every benchmark are interleaved in a random order, so a busy spell of
// the machine falls on both sides alike; each side counts with the median of its
// repetitions. Run it pinned (taskset -c 2,3) for steadier figures.

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "bench/direct_host.h"
#include "bench/ratio_reporter.h"
#include "host/sqlfront/connection.h"
#include "tests/support/fake_probe_table.h"
#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/pg_wire.h"
#include "tests/support/private_postgres.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_certificates.h"

namespace {

namespace probe = zebhost::sqlfront::probe;
using zebhost::sqlfront::Connection;
using zebhost::sqlfront::RequestBook;

const char* const kOneRow = "SELECT NOTE, STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)";
const char* const kManyRows =
    "SELECT NOTE, STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '10000', 5)";

// The locator and emitter alone, for `rows` rows.
void locatorInProcess(benchmark::State& state, const char* rows) {
  DirectHost host("COUNTER", {4, 3}, {}, rows);
  zebtest::FakeProbeTable table(host);
  const probe::LocatorEntries& locator = table.table().locator;
  const probe::Entry emit = zebtest::FakeProbeTable::emitter();
  for (auto _ : state) {
    host.reset();
    locator.setUpLocate(1, host.block());
    while (locator.processLocate(1, host.block()) == probe::kRowHandedOver) emit(1, host.block());
    locator.tearDownLocate(1, host.block());
  }
  benchmark::DoNotOptimize(host.emitted());
}

// The same through the whole front: the query's bytes in, the reply's bytes out.
void frontInProcess(benchmark::State& state, const char* text) {
  RequestBook book("bench");
  zebtest::FakeProbeTable table(book);
  Connection::Setup setup;
  setup.front = &table.front();
  setup.book = &book;
  setup.peerUser = "bench";
  setup.peerAllowed = true;
  Connection connection(setup);
  std::string out;
  connection.received(zebtest::pgwire::startup("bench"), out);
  const std::string query = zebtest::pgwire::query(text);
  for (auto _ : state) {
    out.clear();
    connection.received(query, out);
  }
  benchmark::DoNotOptimize(out.size());
}

// ---- through libpq ----

PGconn* connectOrSkip(benchmark::State& state, const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  return c;
}

void roundTrips(benchmark::State& state, PGconn* c, const char* text, int rows) {
  for (auto _ : state) {
    PGresult* r = PQexec(c, text);
    if (PQntuples(r) != rows) state.SkipWithError(PQresultErrorMessage(r));
    PQclear(r);
  }
}

// The certificates of the TCP rows, made once for both servers.
struct Certificates {
  std::string folder = zebtest::makeScratchDir("sqlfront-bench-tls");
  zebtest::TestCertificates files;
  bool made = false;
  Certificates() {
    std::string error;
    made = zebtest::TestCertificates::make(folder, &files, &error);
    if (!made) std::fprintf(stderr, "no certificates for the TCP rows: %s\n", error.c_str());
  }
  ~Certificates() { std::filesystem::remove_all(folder); }
};

Certificates& certificates() {
  static Certificates made;
  return made;
}

constexpr const char* kTcpPassword = "bench-password";

std::string tlsConninfo(const std::string& port, const std::string& user, const std::string& database) {
  return "host=localhost hostaddr=127.0.0.1 port=" + port + " dbname=" + database + " user=" + user +
         " password=" + kTcpPassword + " sslmode=verify-full sslrootcert=" + certificates().files.ca;
}

// The host program with the test front end, a process of its own as the PostgreSQL
// server is one.
struct OurServer {
  std::string scratch = zebtest::makeScratchDir("sqlfront-bench");
  std::string sockets = scratch + "/sockets";
  std::unique_ptr<zebtest::HostProcess> run;
  std::string tcpPort;

  OurServer() {
    std::filesystem::create_directories(sockets);
    const std::string data = scratch + "/data";
    // A run stays up only with an application besides the framework's own.
    if (!zebtest::installSampleApplication(data)) return;
    std::vector<std::pair<std::string, std::string>> environment = {
        {"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
        {"ZEB_FRONTEND_LIBRARY", ZEB_TEST_FRONT_END},
        {"ZEB_SQL_DIR", sockets},
        {"ZEB_SQL_PORT", "5433"}};
    if (certificates().made) {
      const auto [status, output] = zebtest::runCommand("printf '%s\\n' " + std::string(kTcpPassword) +
                                                        " | ZEB_DATA_DIR=" + data + " " + ZEB_HOST_PROGRAM +
                                                        " user add bench");
      if (status == 0) {
        environment.insert(environment.end(), {{"ZEB_SQL_LISTEN", "127.0.0.1:0"},
                                               {"ZEB_TLS_CERT", certificates().files.serverCert},
                                               {"ZEB_TLS_KEY", certificates().files.serverKey}});
      } else {
        std::fprintf(stderr, "no TCP user: %s\n", output.c_str());
      }
    }
    run = std::make_unique<zebtest::HostProcess>(std::vector<std::string>{"run"}, data, environment);
    if (!run->waitForOutput("configuration running")) {
      run.reset();
      return;
    }
    const std::string said = "over TCP with TLS on port ";
    if (const auto at = run->output().find(said); at != std::string::npos)
      tcpPort = std::to_string(std::atoi(run->output().c_str() + at + said.size()));
  }
  ~OurServer() {
    if (run != nullptr) {
      run->signal(SIGTERM);
      run->wait();
    }
    std::filesystem::remove_all(scratch);
  }
  std::string conninfo() const { return "host=" + sockets + " port=5433 dbname=zeb"; }
  std::string tlsConninfo() const { return ::tlsConninfo(tcpPort, "bench", "zeb"); }
};

OurServer& ourServer() {
  static OurServer server;
  return server;
}

// A private server whose tables answer with the same bytes as the test table.
struct TheirServer {
  zebtest::PrivatePostgres server;
  std::string conninfo() const {
    return "host=" + server.folder() + " port=" + zebtest::PrivatePostgres::kPort +
           " dbname=" + zebtest::PrivatePostgres::kDatabase +
           " user=" + zebtest::PrivatePostgres::kUser;
  }
  TheirServer() {
    if (!server.running()) return;
    PGconn* c = PQconnectdb(conninfo().c_str());
    PQclear(PQexec(c,
                   "CREATE TABLE one (note text, status int4); INSERT INTO one VALUES ('row 0', 0);"
                   "CREATE TABLE many (note text, status int4);"
                   "INSERT INTO many SELECT 'row ' || g, g FROM generate_series(0, 9999) g;"));
    PQfinish(c);
  }
};

TheirServer& theirServer() {
  static TheirServer server;
  return server;
}

// The same server program listening on TCP with TLS and SCRAM only, its answer the same.
struct TheirTlsServer {
  zebtest::PrivatePostgres server{
      certificates().made ? std::optional<zebtest::PrivatePostgres::Tls>(zebtest::PrivatePostgres::Tls{
                                certificates().files.serverCert, certificates().files.serverKey, kTcpPassword})
                          : std::nullopt};
  std::string tlsConninfo() const {
    return ::tlsConninfo(server.port(), zebtest::PrivatePostgres::kUser, zebtest::PrivatePostgres::kDatabase);
  }
  TheirTlsServer() {
    if (!server.running()) return;
    PGconn* c = PQconnectdb(tlsConninfo().c_str());
    PQclear(PQexec(c, "CREATE TABLE one (note text, status int4); INSERT INTO one VALUES ('row 0', 0);"));
    PQfinish(c);
  }
};

TheirTlsServer& theirTlsServer() {
  static TheirTlsServer server;
  return server;
}

// TCP, the TLS handshake with the certificate checked, the SCRAM logon, and the goodbye.
void connections(benchmark::State& state, const std::string& conninfo) {
  for (auto _ : state) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
  }
}

void BM_Front_Libpq_Tls_Connect(benchmark::State& state) {
  connections(state, ourServer().tlsConninfo());
}
BENCHMARK(BM_Front_Libpq_Tls_Connect)->UseRealTime();

void BM_Postgres_Libpq_Tls_Connect(benchmark::State& state) {
  connections(state, theirTlsServer().tlsConninfo());
}
BENCHMARK(BM_Postgres_Libpq_Tls_Connect)->UseRealTime();

void BM_Front_Libpq_Tls_OneRow(benchmark::State& state) {
  if (PGconn* c = connectOrSkip(state, ourServer().tlsConninfo())) {
    roundTrips(state, c, kOneRow, 1);
    PQfinish(c);
  }
}
BENCHMARK(BM_Front_Libpq_Tls_OneRow)->UseRealTime();

void BM_Postgres_Libpq_Tls_OneRow(benchmark::State& state) {
  if (PGconn* c = connectOrSkip(state, theirTlsServer().tlsConninfo())) {
    roundTrips(state, c, "SELECT note, status FROM one", 1);
    PQfinish(c);
  }
}
BENCHMARK(BM_Postgres_Libpq_Tls_OneRow)->UseRealTime();

void BM_Front_Libpq_OneRow(benchmark::State& state) {
  if (PGconn* c = connectOrSkip(state, ourServer().conninfo())) {
    roundTrips(state, c, kOneRow, 1);
    PQfinish(c);
  }
}
BENCHMARK(BM_Front_Libpq_OneRow)->UseRealTime();

void BM_Postgres_Libpq_OneRow(benchmark::State& state) {
  if (PGconn* c = connectOrSkip(state, theirServer().conninfo())) {
    roundTrips(state, c, "SELECT note, status FROM one", 1);
    PQfinish(c);
  }
}
BENCHMARK(BM_Postgres_Libpq_OneRow)->UseRealTime();

void BM_Front_Libpq_10000Rows(benchmark::State& state) {
  if (PGconn* c = connectOrSkip(state, ourServer().conninfo())) {
    roundTrips(state, c, kManyRows, 10000);
    PQfinish(c);
  }
}
BENCHMARK(BM_Front_Libpq_10000Rows)->UseRealTime();

void BM_Postgres_Libpq_10000Rows(benchmark::State& state) {
  if (PGconn* c = connectOrSkip(state, theirServer().conninfo())) {
    roundTrips(state, c, "SELECT note, status FROM many", 10000);
    PQfinish(c);
  }
}
BENCHMARK(BM_Postgres_Libpq_10000Rows)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // By default every benchmark runs in 25 short repetitions, interleaved at random, and
  // shows their aggregates: enough for both sides' medians to see the same machine. A flag
  // on the command line still decides, as it comes later.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=25";
  char minTime[] = "--benchmark_min_time=0.1";
  char aggregates[] = "--benchmark_display_aggregates_only=true";
  std::vector<char*> args{argv[0], interleave, repetitions, minTime, aggregates};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  // In process, one row and a long stream (what the front adds per row, without sockets).
  benchmark::RegisterBenchmark("BM_Locator_InProcess_OneRow", locatorInProcess, "1");
  benchmark::RegisterBenchmark("BM_Front_InProcess_OneRow", frontInProcess, kOneRow);
  benchmark::RegisterBenchmark("BM_Locator_InProcess_10000Rows", locatorInProcess, "10000");
  benchmark::RegisterBenchmark("BM_Front_InProcess_10000Rows", frontInProcess, kManyRows);
  RatioReporter reporter("BM_Front_Libpq", "BM_Postgres_Libpq");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  const double front = reporter.median("BM_Front_InProcess_OneRow");
  const double direct = reporter.median("BM_Locator_InProcess_OneRow");
  if (front > 0 && direct > 0) {
    std::printf(
        "added by the front in process: %.2f us per one-row statement (%.0f ns against %.0f ns)\n",
        (front - direct) / 1000.0, front, direct);
  }
  const double frontRows = reporter.median("BM_Front_InProcess_10000Rows");
  const double directRows = reporter.median("BM_Locator_InProcess_10000Rows");
  if (frontRows > 0 && directRows > 0) {
    std::printf(
        "added by the front in process: %.1f ns per row of 10,000 (%.0f us against %.0f us)\n",
        (frontRows - directRows) / 10000, frontRows / 1000, directRows / 1000);
  }
  benchmark::Shutdown();
  return 0;
}
