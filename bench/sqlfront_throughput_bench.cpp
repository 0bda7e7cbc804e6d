// Statements per second of the SQL front against a private PostgreSQL 15, through the same
// libpq client: `zebhost run` with the real front end answering its cheapest table read
// (the lock table's heartbeat of the connection's own session, one row) against the
// PostgreSQL server answering `SELECT 1`. Each case runs the simple protocol (PQexec) and the
// extended one (a statement prepared once, then Bind/Execute/Sync per statement), over 1 and
// over 8 connections (a thread each), for a fixed time. The repetitions alternate the two
// servers and the order of the cases, so a busy spell of the machine falls on both alike;
// each side counts with the median of its repetitions and shows their spread. When pgbench
// is at hand, `pgbench -c 8 -j 4` (simple and prepared) runs against both as well, our side
// reading the lock table with the null session (its one row names the missing session).
//
// Arguments: [repetitions (5)] [seconds per run (1.0)] [only the cases whose name holds this
// text]. One line per case:
//   <case>: goal >= 1.00x; ours <median> tps [min-max]; theirs <median> tps [min-max]; ratio <r>x;
//   met <yes|no>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/table_server.h"
#include "tests/support/private_postgres.h"
#include "tests/support/run_command.h"

namespace {

enum class Protocol { kSimple, kExtended };

// What one side runs on a connection: set up once (a logon), then one statement per call.
struct Workload {
  std::string conninfo;
  // The statement per call; its $1 is the text `setup` answers (the session), if any.
  std::string statement;
  std::function<std::string(PGconn*)> setup;  // empty text: no parameter
};

// The statements one connection answers in `seconds`, or -1 when one failed.
long long runConnection(const Workload& w, Protocol protocol, PGconn* c,
                        const std::string& parameter, const std::atomic<bool>& stop) {
  const char* values[1] = {parameter.c_str()};
  const int count = parameter.empty() ? 0 : 1;
  // A simple query carries no parameter: its text names the value, quoted.
  std::string text = w.statement;
  if (const auto at = text.find("$1"); count == 1 && at != std::string::npos)
    text.replace(at, 2, "'" + parameter + "'");
  if (protocol == Protocol::kExtended) {
    PGresult* prepared = PQprepare(c, "", w.statement.c_str(), count, nullptr);
    const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "prepare: %s", PQresultErrorMessage(prepared));
    PQclear(prepared);
    if (!ok) return -1;
  }
  long long done = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    PGresult* r = protocol == Protocol::kSimple
                      ? PQexec(c, text.c_str())
                      : PQexecPrepared(c, "", count, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    if (!ok) std::fprintf(stderr, "statement: %s", PQresultErrorMessage(r));
    PQclear(r);
    if (!ok) return -1;
    ++done;
  }
  return done;
}

// Statements per second over `connections` connections, each on its own thread; -1 on a failure.
double measure(const Workload& w, Protocol protocol, int connections, double seconds) {
  std::vector<PGconn*> links;
  std::vector<std::string> parameters;
  for (int i = 0; i < connections; ++i) {
    PGconn* c = PQconnectdb(w.conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      std::fprintf(stderr, "connect: %s", PQerrorMessage(c));
      PQfinish(c);
      for (PGconn* l : links) PQfinish(l);
      return -1;
    }
    links.push_back(c);
    parameters.push_back(w.setup ? w.setup(c) : std::string());
  }
  std::atomic<bool> stop{false};
  std::latch ready(connections + 1);
  std::vector<long long> counts(connections, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      counts[i] = runConnection(w, protocol, links[i], parameters[i], stop);
    });
  }
  ready.arrive_and_wait();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& t : threads) t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (PGconn* l : links) PQfinish(l);
  long long total = 0;
  for (long long n : counts) {
    if (n < 0) return -1;
    total += n;
  }
  return static_cast<double>(total) / elapsed;
}

// pgbench's figure (without the initial connection time) for a one-statement script.
double pgbench(const std::string& host, const std::string& port, const std::string& database,
               const std::string& user, const std::string& script, const char* mode,
               double seconds) {
  const std::string command = "pgbench -n -c 8 -j 4 -T " +
                              std::to_string(std::max(1, static_cast<int>(seconds + 0.5))) +
                              " -M " + mode + " -f " + script + " -h " + host + " -p " + port +
                              (user.empty() ? "" : " -U " + user) + " " + database + " 2>&1";
  const auto [status, output] = zebtest::runCommand(command);
  std::smatch found;
  static const std::regex tps(R"(tps = ([0-9.]+) \(without initial connection time\))");
  if (status != 0 || !std::regex_search(output, found, tps) ||
      output.find("number of failed transactions: 0 ") == std::string::npos) {
    std::fprintf(stderr, "pgbench: %s\n", output.c_str());
    return -1;
  }
  return std::atof(found[1].str().c_str());
}

struct Figures {
  std::vector<double> ours;
  std::vector<double> theirs;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool failed(const std::vector<double>& v) {
  return v.empty() || std::any_of(v.begin(), v.end(), [](double x) { return x < 0; });
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double seconds = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 1.0;
  const std::string only = argc > 3 ? argv[3] : "";
  const auto chosen = [&only](const std::string& name) {
    return name.find(only) != std::string::npos;
  };

  TableServer ourServer("sqlfront-throughput", "5436");
  if (ourServer.run == nullptr) {
    std::fprintf(stderr, "zebhost did not come up: %s\n", ourServer.error.c_str());
    return 1;
  }
  zebtest::PrivatePostgres theirServer;
  if (!theirServer.running()) {
    std::fprintf(stderr, "PostgreSQL did not come up: %s\n", theirServer.error().c_str());
    return 1;
  }

  Workload ours;
  ours.conninfo = ourServer.connectionText();
  ours.statement =
      "SELECT STATUS FROM ZEBCVTHL WHERE PRB_ACT = 1 AND USER_HNDL = $1 AND ACTION = 3";
  ours.setup = [](PGconn* c) {
    PGresult* logon =
        PQexec(c, "SELECT USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND APPLID = 'QJ'");
    std::string session = PQntuples(logon) == 1 ? PQgetvalue(logon, 0, 0) : "";
    PQclear(logon);
    return session;
  };
  Workload theirs;
  theirs.conninfo = "host=" + theirServer.folder() + " port=" + theirServer.port() +
                    " dbname=" + zebtest::PrivatePostgres::kDatabase +
                    " user=" + zebtest::PrivatePostgres::kUser;
  theirs.statement = "SELECT 1";

  struct Case {
    std::string name;
    Protocol protocol;
    int connections;
  };
  const std::vector<Case> cases = {{"libpq simple, 1 connection", Protocol::kSimple, 1},
                                   {"libpq extended, 1 connection", Protocol::kExtended, 1},
                                   {"libpq simple, 8 connections", Protocol::kSimple, 8},
                                   {"libpq extended, 8 connections", Protocol::kExtended, 8}};
  std::map<std::string, Figures> figures;
  // pgbench's scripts: the same one-row shapes, the session left out (a script keeps none).
  const std::string scripts = ourServer.scratch + "/scripts";
  std::filesystem::create_directories(scripts);
  const std::string ourScript = scripts + "/ours.sql";
  const std::string theirScript = scripts + "/theirs.sql";
  std::ofstream(ourScript) << "SELECT STATUS FROM ZEBCVTHL WHERE PRB_ACT = 1 AND USER_HNDL = "
                              "'0000000000000000' AND ACTION = 3;\n";
  std::ofstream(theirScript) << "SELECT 1;\n";
  const bool havePgbench = zebtest::runCommand("pgbench --version").first == 0;

  // One repetition of a case on both servers, the one that goes first alternating, so
  // that neither always meets the machine's other load first.
  const auto runBoth = [](Figures& f, bool oursFirst, const auto& runOurs, const auto& runTheirs) {
    if (oursFirst) {
      f.ours.push_back(runOurs());
      f.theirs.push_back(runTheirs());
    } else {
      f.theirs.push_back(runTheirs());
      f.ours.push_back(runOurs());
    }
  };
  for (int rep = 0; rep < repetitions; ++rep) {
    const bool oursFirst = rep % 2 == 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[(k + static_cast<std::size_t>(rep)) % cases.size()];
      if (!chosen(c.name)) continue;
      const auto runOurs = [&] { return measure(ours, c.protocol, c.connections, seconds); };
      const auto runTheirs = [&] { return measure(theirs, c.protocol, c.connections, seconds); };
      Figures& f = figures[c.name];
      runBoth(f, oursFirst, runOurs, runTheirs);
    }
    if (havePgbench) {
      for (const char* mode : {"simple", "prepared"}) {
        const std::string name = std::string("pgbench -c 8 -j 4 ") + mode;
        if (!chosen(name)) continue;
        Figures& f = figures[name];
        const auto runOurs = [&] {
          return pgbench(ourServer.sockets, ourServer.port, "zeb", "", ourScript, mode, seconds);
        };
        const auto runTheirs = [&] {
          return pgbench(theirServer.folder(), theirServer.port(),
                         zebtest::PrivatePostgres::kDatabase, zebtest::PrivatePostgres::kUser,
                         theirScript, mode, seconds);
        };
        runBoth(f, oursFirst, runOurs, runTheirs);
      }
    }
  }

  std::printf(
      "SQL front against PostgreSQL (%d repetitions of %.1f s; statements per second, median "
      "[min-max])\n",
      repetitions, seconds);
  int unmet = 0;
  std::vector<std::string> order;
  for (const Case& c : cases) order.push_back(c.name);
  if (havePgbench)
    order.insert(order.end(), {"pgbench -c 8 -j 4 simple", "pgbench -c 8 -j 4 prepared"});
  for (const std::string& name : order) {
    if (!chosen(name)) continue;
    const Figures& f = figures[name];
    if (failed(f.ours) || failed(f.theirs)) {
      std::printf("%s: goal >= 1.00x; failed to run; met no\n", name.c_str());
      ++unmet;
      continue;
    }
    const double o = median(f.ours);
    const double t = median(f.theirs);
    const double ratio = t > 0 ? o / t : 0;
    const bool met = ratio >= 1.0;
    if (!met) ++unmet;
    std::printf(
        "%s: goal >= 1.00x; ours %.0f tps [%.0f-%.0f]; theirs %.0f tps [%.0f-%.0f]; ratio %.2fx; "
        "met %s\n",
        name.c_str(), o, *std::min_element(f.ours.begin(), f.ours.end()),
        *std::max_element(f.ours.begin(), f.ours.end()), t,
        *std::min_element(f.theirs.begin(), f.theirs.end()),
        *std::max_element(f.theirs.begin(), f.theirs.end()), ratio, met ? "yes" : "no");
  }
  // The extended protocol must not be slower than the simple one on our side.
  for (const char* connections : {"1 connection", "8 connections"}) {
    const Figures& simple = figures[std::string("libpq simple, ") + connections];
    const Figures& extended = figures[std::string("libpq extended, ") + connections];
    if (simple.ours.empty() || extended.ours.empty() || failed(simple.ours) ||
        failed(extended.ours))
      continue;
    const double ratio = median(extended.ours) / median(simple.ours);
    const bool met = ratio >= 1.0;
    if (!met) ++unmet;
    std::printf("ours extended against simple, %s: goal >= 1.00x; ratio %.2fx; met %s\n",
                connections, ratio, met ? "yes" : "no");
  }
  return unmet == 0 ? 0 : 2;
}
