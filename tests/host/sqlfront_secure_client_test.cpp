// The SQL front over TCP: TLS first, then SCRAM-SHA-256, from libpq and from the host's
// own client (the road of the agent connections), against a listener with a test CA's
// certificates. Every refusal comes before any table runs.

#include "host/sqlfront/secure_client.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/sqlfront/listener.h"
#include "host/sqlfront/user_verifiers.h"
#include "tests/support/fake_probe_table.h"
#include "tests/support/pg_wire.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_certificates.h"

namespace sqlfront_secure_client_test {

using namespace std::string_view_literals;
using zebhost::sqlfront::RequestBook;
using zebhost::sqlfront::SecureClient;
using zebhost::sqlfront::SqlListener;
using zebhost::sqlfront::UserVerifierFile;
namespace scram = zebhost::sqlfront::scram;
namespace wire = zebtest::pgwire;
using Lines = std::vector<std::string>;

constexpr const char* kPassword = "correct horse";
const char* const kOneRow = "SELECT NOTE, STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)";

class SqlFrontTcpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    certificates = new zebtest::TestCertificates;
    ASSERT_TRUE(zebtest::TestCertificates::make(zebtest::makeScratchDir("tls-certificates"), certificates, &error))
        << error;
  }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(UserVerifierFile::inDataDirectory(folder).add("alice", *scram::Verifier::make(kPassword), &error))
        << error;
  }
  void TearDown() override {
    listener.reset();
    std::filesystem::remove_all(folder);
  }

  SqlListener::Options options(const std::string& certificate, const std::string& key) {
    SqlListener::Options o;
    o.directory = folder;
    o.tcpListen = "127.0.0.1:0";
    o.tlsCertificate = certificate;
    o.tlsKey = key;
    o.usersFile = UserVerifierFile::inDataDirectory(folder).path().string();
    o.clock = [] { return std::chrono::steady_clock::time_point{}; };
    o.loginDelay = [this](std::chrono::milliseconds wait) {
      std::lock_guard<std::mutex> lock(mutex);
      delays.push_back(wait.count());
    };
    return o;
  }
  void start(const std::string& certificate, const std::string& key) {
    listener = std::make_unique<SqlListener>(fake.front(), book, options(certificate, key));
    ASSERT_EQ(listener->start(), "");
    ASSERT_GT(listener->tcpPort(), 0);
  }
  void start() { start(certificates->serverCert, certificates->serverKey); }

  std::string conninfo(const std::string& user, const std::string& password,
                       const std::string& sslmode = "verify-full",
                       const std::string& root = certificates->ca) const {
    return "host=localhost hostaddr=127.0.0.1 port=" + std::to_string(listener->tcpPort()) +
           " dbname=zeb user=" + user + " password='" + password + "' sslmode=" + sslmode + " sslrootcert=" + root;
  }
  // The connection error of libpq, empty when it connected.
  std::string libpqRefusal(const std::string& conninfo) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    std::string error = PQstatus(c) == CONNECTION_OK ? "" : PQerrorMessage(c);
    PQfinish(c);
    return error;
  }
  // What the host's own client says, empty when it logged on.
  std::string clientRefusal(const std::string& user, const std::string& password,
                            const std::string& root = certificates->ca, const std::string& host = "127.0.0.1") {
    std::string error;
    auto context = zebhost::sqlfront::TlsContext::client(root, &error);
    if (!context) return error;
    SecureClient client(context);
    if (client.connect({host, std::to_string(listener->tcpPort()), user, password}, &error)) return "";
    return error.empty() ? "refused without a reason" : error;
  }

  static zebtest::TestCertificates* certificates;
  std::string folder = zebtest::makeScratchDir("sqlfront-tcp");
  RequestBook book{"testserver"};
  zebtest::FakeProbeTable fake{book};
  std::unique_ptr<SqlListener> listener;
  std::mutex mutex;
  std::vector<long> delays;  // under mutex
};

zebtest::TestCertificates* SqlFrontTcpTest::certificates = nullptr;

TEST_F(SqlFrontTcpTest, LibpqWithVerifyFullRunsTablesAsTheUserWhoLoggedOn) {
  start();
  PGconn* c = PQconnectdb(conninfo("alice", kPassword).c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  EXPECT_EQ(PQsslInUse(c), 1);
  PGresult* r = PQexec(c, kOneRow);
  ASSERT_EQ(PQntuples(r), 1) << PQresultErrorMessage(r);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "row 0");
  PQclear(r);
  PQfinish(c);
  // The logon user goes the road of a Unix-socket user: the table sees who asks.
  EXPECT_EQ(fake.seen().userName, "alice");
  EXPECT_EQ(fake.seen().setUps, 1);
}

// The logon's small messages each wait for the other side's answer: neither the server's
// end of a connection nor the host's own client may hold one back for Nagle's algorithm.
TEST_F(SqlFrontTcpTest, BothEndsOfAConnectionSendWithoutDelay) {
  start();
  std::string error;
  auto context = zebhost::sqlfront::TlsContext::client(certificates->ca, &error);
  ASSERT_NE(context, nullptr) << error;
  SecureClient client(context);
  ASSERT_TRUE(client.connect({"localhost", std::to_string(listener->tcpPort()), "alice", kPassword}, &error))
      << error;
  const auto noDelay = [](int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 ? on : -1;
  };
  EXPECT_EQ(noDelay(client.descriptor()), 1);
  sockaddr_in clientEnd{};
  socklen_t length = sizeof clientEnd;
  ASSERT_EQ(::getsockname(client.descriptor(), reinterpret_cast<sockaddr*>(&clientEnd), &length), 0);
  // The listener runs in this process: its end is the socket whose peer is the client.
  std::vector<int> serverEnds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat status {};
    sockaddr_in peer{};
    length = sizeof peer;
    if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        peer.sin_port == clientEnd.sin_port && peer.sin_addr.s_addr == clientEnd.sin_addr.s_addr)
      serverEnds.push_back(noDelay(fd));
  }
  EXPECT_EQ(serverEnds, std::vector<int>{1});
}

// A session handed to the client (a TLS 1.3 ticket, a TLS 1.2 ticket or session id)
// would be work and bytes after every handshake that no client of the front uses: each
// connection makes its full handshake with the certificate checked.
TEST_F(SqlFrontTcpTest, TheServerHandsNoSessionToResumeAtEitherTlsVersion) {
  start();
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    std::string error;
    auto context = zebhost::sqlfront::TlsContext::client(certificates->ca, &error);
    ASSERT_NE(context, nullptr) << error;
    SSL_CTX* native = context->native();
    ASSERT_EQ(SSL_CTX_set_max_proto_version(native, version), 1);
    // Every session the server hands over is counted, none kept.
    int sessions = 0;
    SSL_CTX_set_app_data(native, &sessions);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(native, [](SSL* ssl, SSL_SESSION*) {
      ++*static_cast<int*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
      return 0;
    });
    SecureClient client(context);
    // The logon's answers come after whatever the handshake sent: read by now.
    ASSERT_TRUE(client.connect({"localhost", std::to_string(listener->tcpPort()), "alice", kPassword}, &error))
        << error;
    EXPECT_EQ(sessions, 0);
  }
}

TEST_F(SqlFrontTcpTest, TheHostsOwnClientLogsOnChecksTheServersProofAndCarriesQueries) {
  start();
  zebtest::ScopedSetting ca("ZEB_TLS_CA", certificates->ca);
  std::string error;
  auto context = SecureClient::contextFromSettings(&error);
  ASSERT_TRUE(context) << error;
  SecureClient client(context);
  ASSERT_TRUE(client.connect({"localhost", std::to_string(listener->tcpPort()), "alice", kPassword}, &error))
      << error;
  ASSERT_TRUE(client.send(wire::query(kOneRow)));
  std::string reply;
  while (reply.find("Z\0\0\0\5I"sv) == std::string::npos) {
    const std::string more = client.receive();
    ASSERT_FALSE(more.empty()) << "closed after " << reply.size() << " bytes";
    reply += more;
  }
  EXPECT_EQ(wire::replies(reply), (Lines{"T NOTE:25,STATUS:23", "D row 0|0", "C SELECT 1", "Z I"}));
  EXPECT_EQ(fake.seen().userName, "alice");
}

TEST_F(SqlFrontTcpTest, AWrongPasswordAndAnUnknownUserAreRefusedAlikeBeforeAnyTableRuns) {
  start();
  const std::string wrong = clientRefusal("alice", "wrong horse");
  const std::string unknown = clientRefusal("mallory", kPassword);
  EXPECT_EQ(wrong, "28P01 password authentication failed for user \"alice\"");
  EXPECT_EQ(unknown, "28P01 password authentication failed for user \"mallory\"");
  const std::string libpqWrong = libpqRefusal(conninfo("alice", "wrong horse"));
  EXPECT_NE(libpqWrong.find("password authentication failed for user \"alice\""), std::string::npos) << libpqWrong;
  EXPECT_EQ(fake.seen().setUps, 0);
}

TEST_F(SqlFrontTcpTest, RepeatedFailuresFromOneAddressAreAnsweredEverLater) {
  start();
  for (int i = 0; i < 4; ++i) EXPECT_NE(clientRefusal(i % 2 == 0 ? "alice" : "mallory", "wrong"), "");
  // The first failure is answered at once; the test clock stands still, so each further
  // one doubles the wait.
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(delays, (std::vector<long>{250, 500, 1000}));
  }
  // A right password is not slowed.
  EXPECT_EQ(clientRefusal("alice", kPassword), "");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(delays.size(), 3u);
}

TEST_F(SqlFrontTcpTest, WrongPasswordsWaitingForTheirAnswerHoldOnlyTheirAddressesShareOfTheStartingSlots) {
  SqlListener::Options o = options(certificates->serverCert, certificates->serverKey);
  // IPv4 clients arrive as mapped addresses; ::1 is another address.
  o.tcpListen = "[::]:0";
  o.maxStarting = 4;  // one address holds 2 at most
  std::mutex answers;
  std::condition_variable changed;
  int waiting = 0;
  bool answer = false;
  o.loginDelay = [&](std::chrono::milliseconds) {
    std::unique_lock<std::mutex> lock(answers);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return answer; });
  };
  listener = std::make_unique<SqlListener>(fake.front(), book, o);
  ASSERT_EQ(listener->start(), "");
  const auto from = [this](const std::string& address, const std::string& password) {
    return "host=localhost hostaddr=" + address + " port=" + std::to_string(listener->tcpPort()) +
           " dbname=zeb user=alice password='" + password + "' sslmode=verify-full sslrootcert=" + certificates->ca;
  };
  // The address's first failure is answered at once, every later one only when the test
  // lets it.
  EXPECT_NE(libpqRefusal(from("127.0.0.1", "wrong")), "");
  std::vector<std::string> heldRefusals(2);
  std::vector<std::thread> held;
  for (std::size_t i = 0; i < heldRefusals.size(); ++i) {
    held.emplace_back([&, i] { heldRefusals[i] = libpqRefusal(from("127.0.0.1", "wrong")); });
    std::unique_lock<std::mutex> lock(answers);
    changed.wait(lock, [&] { return waiting == static_cast<int>(i) + 1; });
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wire::replies(wire::tcpExchange(listener->tcpPort(), wire::untyped(80877103, ""))),
              Lines{"E 53300 FATAL"});
  }
  // Another address, and the server's own user over the socket, still get in.
  EXPECT_EQ(libpqRefusal(from("::1", kPassword)), "");
  PGconn* own = PQconnectdb(("host=" + folder + " port=5432 dbname=zeb user=" + wire::userName()).c_str());
  EXPECT_EQ(PQstatus(own), CONNECTION_OK) << PQerrorMessage(own);
  PQfinish(own);
  {
    std::lock_guard<std::mutex> lock(answers);
    answer = true;
  }
  changed.notify_all();
  for (std::thread& t : held) t.join();
  for (const std::string& refusal : heldRefusals)
    EXPECT_NE(refusal.find("password authentication failed for user \"alice\""), std::string::npos) << refusal;
  EXPECT_EQ(fake.seen().setUps, 0);
}

TEST_F(SqlFrontTcpTest, AClientWithoutTlsOrSendingAheadOfTheHandshakeIsRefused) {
  start();
  const std::string sslRequest = wire::untyped(80877103, "");
  struct Case {
    const char* name;
    std::string sent;
    Lines expected;
  };
  const std::vector<Case> cases = {
      // A startup in the clear: the downgrade a man in the middle would try.
      {"startup without SSL request", wire::startup("alice"), {"E 28000 FATAL"}},
      // Bytes behind the request would pass for encrypted ones.
      {"startup behind the SSL request", sslRequest + wire::startup("alice"), {"E 08P01 FATAL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wire::replies(wire::tcpExchange(listener->tcpPort(), c.sent)), c.expected);
  }
  // A client that takes the 'S' and then speaks in the clear ends its connection with
  // nothing more said.
  EXPECT_EQ(wire::tcpExchange(listener->tcpPort(), sslRequest, wire::startup("alice")), "S");
  const std::string libpq = libpqRefusal(conninfo("alice", kPassword, "disable"));
  EXPECT_NE(libpq.find("connections over TCP must use TLS"), std::string::npos) << libpq;
  EXPECT_EQ(fake.seen().setUps, 0);
}

TEST_F(SqlFrontTcpTest, AClientThatDoesNotLogOnInTimeLosesItsConnection) {
  SqlListener::Options o = options(certificates->serverCert, certificates->serverKey);
  o.startupTimeout = std::chrono::milliseconds(50);
  listener = std::make_unique<SqlListener>(fake.front(), book, o);
  ASSERT_EQ(listener->start(), "");
  // Silent from the start, and silent in the handshake: each read ends when the server
  // closes.
  EXPECT_EQ(wire::tcpExchange(listener->tcpPort(), ""), "");
  EXPECT_EQ(wire::tcpExchange(listener->tcpPort(), wire::untyped(80877103, "")), "S");
  listener->waitUntilNoConnections();
  EXPECT_EQ(fake.seen().setUps, 0);
}

TEST_F(SqlFrontTcpTest, AnExpiredCertificateOrOneForAnotherHostOrCaIsRefusedByTheClients) {
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    std::string root;
    const char* libpqSays;
    const char* clientSays;
  };
  const std::vector<Case> cases = {
      {"expired", certificates->expiredCert, certificates->expiredKey, certificates->ca, "verify failed",
       "certificate has expired"},
      {"another host", certificates->otherHostCert, certificates->otherHostKey, certificates->ca, "does not match",
       "hostname mismatch"},
      {"another CA", certificates->serverCert, certificates->serverKey, certificates->otherCa, "verify failed",
       "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener.reset();
    start(c.certificate, c.key);
    const std::string libpq = libpqRefusal(conninfo("alice", kPassword, "verify-full", c.root));
    EXPECT_NE(libpq.find(c.libpqSays), std::string::npos) << libpq;
    const std::string client = clientRefusal("alice", kPassword, c.root, "localhost");
    EXPECT_NE(client.find(c.clientSays), std::string::npos) << client;
  }
  EXPECT_EQ(fake.seen().setUps, 0);
}

// A server that goes silent at any step (before the TLS answer, in the handshake, after
// the logon) holds the agents' client no longer than its time-outs.
TEST_F(SqlFrontTcpTest, TheClientGivesUpOnASilentServerAfterItsTimeOuts) {
  std::string error;
  auto context = zebhost::sqlfront::TlsContext::client(certificates->ca, &error);
  ASSERT_NE(context, nullptr) << error;
  const SecureClient::Timeouts quick{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};

  // A port that takes connections (the kernel's backlog) and never says a word, and one
  // whose peer accepts TLS ('S') and then says nothing more.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  {
    SecureClient client(context, quick);
    EXPECT_FALSE(client.connect({"127.0.0.1", port, "alice", kPassword}, &error));
    EXPECT_NE(error.find("does not offer TLS"), std::string::npos) << error;
  }
  std::thread acceptor([silent] {
    const int peer = ::accept(silent, nullptr, nullptr);
    char request[8];
    if (peer >= 0 && ::recv(peer, request, sizeof request, MSG_WAITALL) == 8 && ::send(peer, "S", 1, 0) == 1) {
      char rest[4096];
      while (::recv(peer, rest, sizeof rest, 0) > 0) {
      }
    }
    if (peer >= 0) ::close(peer);
  });
  {
    SecureClient client(context, quick);
    EXPECT_FALSE(client.connect({"127.0.0.1", port, "alice", kPassword}, &error));
    EXPECT_FALSE(client.connected());
  }
  acceptor.join();
  ::close(silent);

  // Logged on, a server that sends nothing: receive returns empty after the read time-out.
  start();
  // The logon itself may take its time on a loaded machine: only the read is quick.
  SecureClient client(context, {std::chrono::seconds(60), quick.read});
  ASSERT_TRUE(client.connect({"localhost", std::to_string(listener->tcpPort()), "alice", kPassword}, &error)) << error;
  EXPECT_EQ(client.receive(), "");
  char type = 0;
  std::string body;
  EXPECT_FALSE(client.nextMessage(&type, &body));
  EXPECT_EQ(fake.seen().setUps, 0);
}

TEST_F(SqlFrontTcpTest, TcpIsRefusedAtStartWithoutAUsableCertificateAndKey) {
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no certificate", "", certificates->serverKey, "TCP is served only with TLS"},
      {"no key", certificates->serverCert, "", "TCP is served only with TLS"},
      {"missing certificate", folder + "/none.crt", certificates->serverKey, "cannot read the certificate"},
      {"key of another certificate", certificates->serverCert, certificates->expiredKey, "does not belong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlListener refused(fake.front(), book, options(c.certificate, c.key));
    const std::string error = refused.start();
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // Nothing is left listening, not even the Unix socket.
    EXPECT_FALSE(std::filesystem::exists(refused.socketPath()));
  }
}

}  // namespace sqlfront_secure_client_test
