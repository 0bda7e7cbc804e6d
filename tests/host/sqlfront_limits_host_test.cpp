// The SQL front of the real host program under hostile clients: silent, half-started and
// idle connections, a client that sends on while its request waits, more connections than
// the limits and than the process's descriptors. Each attack must leave room for the
// server's own user and for a client that logs on properly, and end in bounded time.

#include <arpa/inet.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/other_user.h"
#include "tests/support/pg_wire.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_certificates.h"

#ifndef ZEB_TEST_FRONT_END
#error "the test target defines ZEB_TEST_FRONT_END"
#endif

namespace sqlfront_limits_host_test {

using zebtest::HostProcess;
using zebtest::pgwire::RawClient;
namespace wire = zebtest::pgwire;
using Lines = std::vector<std::string>;
using Environment = std::vector<std::pair<std::string, std::string>>;

const char* const kOneRow = "SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)";
const char* const kParks = "SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'";

// A run of the host program with the test front end, its socket in `sockets`.
struct HostRun {
  std::string scratch;
  std::string data;
  std::string sockets;
  std::unique_ptr<HostProcess> host;

  explicit HostRun(const std::string& label) {
    scratch = zebtest::makeScratchDir(label);
    data = scratch + "/data";
    sockets = scratch + "/sockets";
    EXPECT_EQ(::mkdir(sockets.c_str(), 0755), 0);
    EXPECT_TRUE(zebtest::installSampleApplication(data));
  }
  bool start(const Environment& settings) {
    Environment environment = {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
                               {"ZEB_FRONTEND_LIBRARY", ZEB_TEST_FRONT_END},
                               {"ZEB_SQL_DIR", sockets},
                               {"ZEB_SQL_PORT", "6543"}};
    environment.insert(environment.end(), settings.begin(), settings.end());
    host = std::make_unique<HostProcess>(std::vector<std::string>{"run"}, data, environment);
    return host->waitForOutput("configuration running");
  }
  std::string socketPath() const { return sockets + "/.s.PGSQL.6543"; }
  // The server's own user (the test's) over the socket: a query answered.
  bool serverUserServed() const {
    PGconn* c = PQconnectdb(("host=" + sockets + " port=6543 dbname=zeb").c_str());
    bool served = false;
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, kOneRow);
      served = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
      PQclear(r);
    } else {
      ADD_FAILURE() << PQerrorMessage(c);
    }
    PQfinish(c);
    return served;
  }
};

// ---- the process seen from outside ----

// The process's CPU time so far, in clock ticks (user and system).
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> after;  // from the state on (field 3)
  for (std::string f; fields >> f;) after.push_back(f);
  return after.size() > 12 ? std::stol(after[11]) + std::stol(after[12]) : -1;
}

long threads(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

std::set<long> openDescriptors(pid_t pid) {
  std::set<long> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    open.insert(std::stol(entry.path().filename().string()));
  return open;
}

long descriptors(pid_t pid) {
  return static_cast<long>(openDescriptors(pid).size());
}

// The lowest descriptor number the process has free: a limit there leaves it none.
long lowestFree(pid_t pid) {
  const std::set<long> open = openDescriptors(pid);
  long free = 0;
  while (open.count(free) != 0) ++free;
  return free;
}

// ---- clients ----

// A TCP connection to 127.0.0.1:`port` that sends nothing; -1 when it could not connect.
int silentTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the connections until `count` of them were ended by the server, each waited for
// with a generous bound: what each ended one was told (one line per message), by index.
// The others are left as they are.
std::vector<std::pair<std::size_t, Lines>> endedByServer(const std::vector<int>& fds, std::size_t count) {
  std::vector<std::string> said(fds.size());
  std::vector<bool> ended(fds.size(), false);
  std::vector<std::pair<std::size_t, Lines>> out;
  while (out.size() < count) {
    std::vector<pollfd> watched;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (ended[i]) continue;
      watched.push_back({fds[i], POLLIN, 0});
      index.push_back(i);
    }
    if (watched.empty() || ::poll(watched.data(), watched.size(), 30000) <= 0) break;
    for (std::size_t k = 0; k < watched.size(); ++k) {
      if (watched[k].revents == 0) continue;
      const std::size_t i = index[k];
      char buffer[4096];
      const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        said[i].append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ended[i] = true;
        out.emplace_back(i, wire::replies(said[i]));
      }
    }
  }
  return out;
}

// Whether the server has neither said anything on `fd` nor closed it.
bool stillOpen(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

// Ends our side and waits until the server has ended its own: it closes a connection only
// after giving its slot back, so the next client finds the slot free.
void closeOnceLetGo(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buffer[256];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 30000) != 1 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
  ::close(fd);
}

// A Python program run as "nobody": its standard output read line by line, its standard
// input held open until finish() (the program may wait on it).
class AsNobody {
 public:
  AsNobody(const std::string& program, const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      std::vector<char*> argv;
      std::vector<std::string> all = {"runuser", "-u", "nobody", "--", "/usr/bin/python3", "-c", program};
      all.insert(all.end(), args.begin(), args.end());
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("runuser", argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = ::fdopen(out[0], "r");
  }
  ~AsNobody() { finish(); }
  std::string line() {
    char buffer[512];
    if (output_ == nullptr || std::fgets(buffer, sizeof buffer, output_) == nullptr) return "";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (output_ != nullptr) std::fclose(output_);
    output_ = nullptr;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// As "nobody": `loggingOn` connections that each send a whole startup and read its answer,
// one after another, then `halfStarted` that send half a startup packet. Prints for each
// group how many were served and how many refused with 53300 (the half-started ones
// counted once the refused ones have all been told, the rest then held open); then waits
// for its standard input to end, holding what the server kept.
constexpr const char* kNobodyClients = R"(
import select, socket, struct, sys
path, logging_on, half_started, refusals = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s
body = b'user\0nobody\0database\0zeb\0\0'
packet = struct.pack('!ii', 8 + len(body), 3 << 16) + body
# A connection the server refuses at once may be closed before we write or read: what it
# said before it closed is still read.
def send(s, data):
    try:
        s.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass
def receive(s):
    try:
        return s.recv(65536)
    except ConnectionResetError:
        return b''
def answer(s):
    data = b''
    while True:
        chunk = receive(s)
        if not chunk:
            return data
        data += chunk
        if data[:1] == b'E' or b'Z\0\0\0\5I' in data:
            return data
kept = []
served = refused = 0
for _ in range(logging_on):
    s = connect()
    send(s, packet)
    reply = answer(s)
    if b'Z\0\0\0\5I' in reply:
        served += 1
        kept.append(s)
    elif b'53300' in reply:
        refused += 1
        # The server closes a refused connection only once its slot is free again.
        while receive(s):
            pass
        s.close()
print('logging on: %d served, %d refused' % (served, refused), flush=True)
half = [connect() for _ in range(half_started)]
for s in half:
    send(s, packet[:4])
told = 0
open_ = list(half)
while told < refusals and open_:
    ready, _, _ = select.select(open_, [], [], 30)
    if not ready:
        break
    for s in ready:
        if b'53300' in receive(s):
            told += 1
        open_.remove(s)
print('half started: %d held, %d refused' % (len(open_), told), flush=True)
sys.stdin.read()
)";

// ---- the tests ----

TEST(SqlFrontLimitsHostTest, SilentHalfStartedAndIdleConnectionsLeaveRoomForTheServerUserAndAClientThatLogsOn) {
  ASSERT_TRUE(zebtest::runningAsRoot()) << "the other peer is the user nobody: run as root";
  HostRun run("sqlfront-lockout");
  zebtest::TestCertificates certificates;
  std::string error;
  ASSERT_TRUE(zebtest::TestCertificates::make(run.scratch + "/tls", &certificates, &error)) << error;
  const std::string password = "a long and unique one";
  auto [status, output] = zebtest::runCommand("printf '%s\\n' '" + password + "' | ZEB_DATA_DIR=" + run.data +
                                              " " + ZEB_HOST_PROGRAM + " user add alice");
  ASSERT_EQ(status, 0) << output;
  // Four slots in each pool: one peer holds two of each at most.
  ASSERT_TRUE(run.start({{"ZEB_SQL_LISTEN", "[::]:0"},
                         {"ZEB_TLS_CERT", certificates.serverCert},
                         {"ZEB_TLS_KEY", certificates.serverKey},
                         {"ZEB_SQL_USERS", "nobody"},
                         {"ZEB_SQL_MAX_CONNECTIONS", "4"},
                         {"ZEB_SQL_MAX_STARTING", "4"},
                         {"ZEB_SQL_STARTUP_TIMEOUT", "600"}}))
      << run.host->output() << run.host->errors();
  std::smatch found;
  ASSERT_TRUE(std::regex_search(run.host->output(), found, std::regex("over TCP with TLS on port (\\d+)")));
  const int port = std::stoi(found[1]);
  // Alice connects over IPv6; the silent ones come from 127.0.0.1, another address.
  const std::string alice = "host=localhost hostaddr=::1 port=" + std::to_string(port) +
                            " dbname=zeb user=alice sslmode=verify-full sslrootcert=" + certificates.ca +
                            " password='" + password + "'";

  // Ten silent TCP connections from one address: two hold a starting slot, eight are
  // told at once.
  std::vector<int> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(silentTcp(port));
  const auto refused = endedByServer(silent, 8);
  ASSERT_EQ(refused.size(), 8u);
  for (const auto& [index, said] : refused) EXPECT_EQ(said, Lines{"E 53300 FATAL"}) << index;
  int held = 0;
  for (int fd : silent) held += stillOpen(fd) ? 1 : 0;
  EXPECT_EQ(held, 2);
  EXPECT_TRUE(run.serverUserServed());
  PGconn* first = PQconnectdb(alice.c_str());
  ASSERT_EQ(PQstatus(first), CONNECTION_OK) << PQerrorMessage(first);
  for (int fd : silent) closeOnceLetGo(fd);

  // Nobody may log on (it is named) and holds idle and half-started connections: two of
  // each are kept, the rest refused.
  struct group* nogroup = ::getgrnam("nogroup");
  ASSERT_NE(nogroup, nullptr);
  ASSERT_EQ(::chown(run.socketPath().c_str(), static_cast<uid_t>(-1), nogroup->gr_gid), 0);
  AsNobody nobody(kNobodyClients, {run.socketPath(), "6", "6", "4"});
  EXPECT_EQ(nobody.line(), "logging on: 2 served, 4 refused");
  EXPECT_EQ(nobody.line(), "half started: 2 held, 4 refused");
  // Three of four logged-on slots are taken (nobody's two, alice's first): alice's second
  // connection takes the last, her third finds none, and the server's own user still
  // gets in.
  PGconn* second = PQconnectdb(alice.c_str());
  EXPECT_EQ(PQstatus(second), CONNECTION_OK) << PQerrorMessage(second);
  PGconn* third = PQconnectdb(alice.c_str());
  EXPECT_EQ(PQstatus(third), CONNECTION_BAD);
  EXPECT_NE(std::string(PQerrorMessage(third)).find("too many connections"), std::string::npos)
      << PQerrorMessage(third);
  PQfinish(third);
  EXPECT_TRUE(run.serverUserServed());
  PGresult* r = PQexec(first, kOneRow);
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(first);
  PQfinish(second);
  nobody.finish();
  run.host->signal(SIGTERM);
  EXPECT_EQ(run.host->wait(), 0) << run.host->errors();
}

TEST(SqlFrontLimitsHostTest, StartUpAndIdleTimeOutsEndSilentHalfStartedAndIdleConnectionsButNotAWaitingOne) {
  HostRun run("sqlfront-timeouts");
  ASSERT_TRUE(run.start({{"ZEB_SQL_STARTUP_TIMEOUT", "1"}, {"ZEB_SQL_IDLE_TIMEOUT", "1"}}))
      << run.host->output() << run.host->errors();
  // A request waiting for its table is not idle.
  RawClient waiting(run.socketPath());
  waiting.send(wire::startup(wire::userName()));
  ASSERT_EQ(waiting.readUntilReady().back(), "Z I");
  waiting.send(wire::query(kParks));
  ASSERT_EQ(waiting.readSome().substr(0, 1), "T");

  struct Case {
    const char* label;
    std::string sent;
    bool logsOn;
    Lines told;
  };
  const Case cases[] = {
      {"silent", "", false, {"E 57014 FATAL"}},
      {"half a startup packet", wire::startup(wire::userName()).substr(0, 6), false, {"E 57014 FATAL"}},
      {"logged on and idle", wire::startup(wire::userName()), true, {"E 57P05 FATAL"}},
      {"idle again after a query", wire::startup(wire::userName()) + wire::query(kOneRow), true, {"E 57P05 FATAL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawClient client(run.socketPath());
    client.send(c.sent);
    if (c.logsOn) {
      ASSERT_EQ(client.readUntilReady(c.sent.size() > 40 ? 2 : 1).back(), "Z I");
    }
    EXPECT_EQ(client.readUntilReady(), c.told);
    EXPECT_TRUE(client.closedByServer());
  }
  // Every idle connection above began after the request parked and ended a second after
  // it began: the waiting one would have gone first.
  EXPECT_TRUE(stillOpen(waiting.fd()));
  // A Terminate ends it while its request waits.
  waiting.send(wire::terminate());
  pollfd closed{waiting.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&closed, 1, 30000), 1) << "the connection stayed open";
  EXPECT_TRUE(waiting.closedByServer());
  EXPECT_TRUE(run.serverUserServed());
  run.host->signal(SIGTERM);
  EXPECT_EQ(run.host->wait(), 0) << run.host->errors();
}

TEST(SqlFrontLimitsHostTest, AClientSendingOnWhileItsRequestWaitsIsHeldBackAndTheServerServesOthers) {
  HostRun run("sqlfront-held-back");
  ASSERT_TRUE(run.start({})) << run.host->output() << run.host->errors();
  RawClient client(run.socketPath());
  client.send(wire::startup(wire::userName()));
  ASSERT_EQ(client.readUntilReady().back(), "Z I");
  client.send(wire::query(kParks));
  ASSERT_EQ(client.readSome().substr(0, 1), "T");
  const std::size_t most = 256 * 1024 * 1024;
  const std::size_t sent = wire::sendUntilHeldBack(client.fd(), most);
  EXPECT_LT(sent, 16u * 1024 * 1024) << "the server read on while the request waited";
  EXPECT_TRUE(run.serverUserServed());
  client.close();
  EXPECT_TRUE(run.serverUserServed());
  run.host->signal(SIGTERM);
  EXPECT_EQ(run.host->wait(), 0) << run.host->errors();
}

TEST(SqlFrontLimitsHostTest, ConnectionsPastThePoolsAndPastTheDescriptorsNeitherSpinNorEndTheServer) {
  HostRun run("sqlfront-descriptors");
  // Two starting slots (five for the server's own user, the test's); a quiet background
  // loop, so that nothing else in the process asks for a descriptor meanwhile.
  ASSERT_TRUE(run.start({{"ZEB_SQL_MAX_CONNECTIONS", "2"},
                         {"ZEB_SQL_MAX_STARTING", "2"},
                         {"ZEB_SQL_STARTUP_TIMEOUT", "600"},
                         {"ZEB_BACKGROUND_INTERVAL", "3600"},
                         {"ZEB_TRACE_STDERR", "YES"},
                         {"ZEB_TRACE_CLASSES", "*=0x00 SQLFRONT=0x80"}}))
      << run.host->output() << run.host->errors();
  const pid_t pid = run.host->pid();
  const long threadsBefore = threads(pid);
  const long descriptorsBefore = descriptors(pid);

  // Sixty silent connections: five are served by a thread each, the rest are refused at
  // once, without one.
  std::vector<std::unique_ptr<RawClient>> silent;
  std::vector<int> fds;
  for (int i = 0; i < 60; ++i) {
    silent.push_back(std::make_unique<RawClient>(run.socketPath()));
    ASSERT_TRUE(silent.back()->connected()) << i;
    fds.push_back(silent.back()->fd());
  }
  const auto refused = endedByServer(fds, 55);
  ASSERT_EQ(refused.size(), 55u);
  for (const auto& [index, said] : refused) EXPECT_EQ(said, Lines{"E 53300 FATAL"}) << index;
  // A little room for what else the process does meanwhile; without the pools it would be
  // fifty-five more of each.
  EXPECT_LE(threads(pid), threadsBefore + 5 + 2);
  EXPECT_LE(descriptors(pid), descriptorsBefore + 2 * 5 + 4);

  // No descriptor left: the waiting connections cannot be accepted. The server tries again
  // once a second, not at once.
  rlimit limit{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  rlimit none = limit;
  none.rlim_cur = static_cast<rlim_t>(lowestFree(pid));
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 5; ++i) waiting.push_back(std::make_unique<RawClient>(run.socketPath()));
  const std::string starved = "cannot accept a connection: Too many open files";
  ASSERT_TRUE(run.host->waitForErrors(starved, 1)) << run.host->errors();
  const long ticks = cpuTicks(pid);
  ASSERT_TRUE(run.host->waitForErrors(starved, 4)) << run.host->errors();
  // Three waits of a second each: a loop that tried again at once would have spent them
  // on a core.
  EXPECT_LT(cpuTicks(pid) - ticks, ::sysconf(_SC_CLK_TCK) / 2);

  // The served connections end: their descriptors take the waiting ones in, and once those
  // end too the server serves as before.
  silent.clear();
  waiting.clear();
  EXPECT_TRUE(run.serverUserServed());
  // The stop may need descriptors of its own.
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  run.host->signal(SIGTERM);
  EXPECT_EQ(run.host->wait(), 0) << run.host->errors();
  // Every attempt that failed was traced: a handful, not a flood.
  std::size_t attempts = 0;
  for (std::size_t at = run.host->errors().find(starved); at != std::string::npos;
       at = run.host->errors().find(starved, at + 1))
    ++attempts;
  EXPECT_LT(attempts, 30u) << "the accept loop spun";
}

TEST(SqlFrontLimitsHostTest, ANewerMinorVersionWithAProtocolOptionIsToldWhatIsSpokenAndLogsOn) {
  HostRun run("sqlfront-negotiate");
  ASSERT_TRUE(run.start({})) << run.host->output() << run.host->errors();
  RawClient client(run.socketPath());
  client.send(wire::untyped((3 << 16) | 99, wire::cstr("user") + wire::cstr(wire::userName()) +
                                                wire::cstr("database") + wire::cstr("zeb") + wire::cstr("_pq_.x") +
                                                wire::cstr("1") + '\0'));
  const Lines started = client.readUntilReady();
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.front(), "v 3.0 _pq_.x");
  EXPECT_EQ(started.back(), "Z I");
  client.send(wire::query(kOneRow));
  EXPECT_EQ(client.readUntilReady(), (Lines{"T STATUS:23", "D 0", "C SELECT 1", "Z I"}));
  run.host->signal(SIGTERM);
  EXPECT_EQ(run.host->wait(), 0) << run.host->errors();
}

}  // namespace sqlfront_limits_host_test
