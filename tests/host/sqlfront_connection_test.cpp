/*
 * Feeds client bytes of the PostgreSQL wire protocol straight into a connection and compares what
 * it answers, rendered by wire::replies as one short line per message. The Next value that comes
 * back with the replies says whether the owner should read on, wait, start TLS or close. The
 * connections of a test share one request book and one fake table, so a test can also check which
 * requests were set up, torn down or are still live. A derived fixture puts TLS and a SCRAM
 * password logon in front of the same startup. Startup has to succeed before queries are served,
 * and a parked request goes on only when resume() is called after a wake-up or a cancel.
 */
#include "host/sqlfront/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_probe_table.h"
#include "tests/support/pg_wire.h"

namespace sqlfront_connection_test {

using zebhost::sqlfront::Connection;
namespace scram = zebhost::sqlfront::scram;
using zebhost::sqlfront::RequestBook;
namespace wire = zebtest::pgwire;
using Lines = std::vector<std::string>;

// What a successful startup sends, in this order: authentication accepted (R0), the parameters
// (S), the cancel key (K, shown without its numbers) and ready in the idle state (Z I). Tests
// compare the whole list, so a parameter added, dropped or moved fails all of them.
const Lines kStarted{"R0",
                     "S server_version=15.0",
                     "S server_encoding=UTF8",
                     "S client_encoding=UTF8",
                     "S standard_conforming_strings=on",
                     "S DateStyle=ISO",
                     "S integer_datetimes=on",
                     "K",
                     "Z I"};

// Holds what the connections of one test share and the helpers that talk to them. Members are
// destroyed in reverse order of declaration, so the connection goes first, while the book, the
// fake table and the wake-up counter that its setup points to still exist.
class SqlFrontConnectionTest : public ::testing::Test {
 protected:
  // By default the peer is alice and may connect. The result holds pointers into this fixture, so
  // a connection built from it must not outlive the test.
  Connection::Setup setup(bool allowed = true, bool overLimit = false) {
    Connection::Setup s;
    s.front = &fake.front();
    s.book = &book;
    s.peerUser = "alice";
    s.peerAllowed = allowed;
    // Returning a text from admit means refusal, and the client sees E 53300. Without overLimit
    // the function stays unset and no limit applies.
    if (overLimit) s.admit = [](const std::string&) { return std::optional<std::string>("too many connections"); };
    s.processId = 4711;
    s.secretKey = 1234;
    // Only counts the calls and does not resume anything, so a test decides itself when resume()
    // runs and can look at the state in between.
    s.wakeUp = [this] { ++wakeUps; };
    return s;
  }

  // Sends the bytes; the replies as lines, and what the connection wants next.
  Lines talk(Connection& c, const std::string& bytes, Connection::Next* next = nullptr) {
    // A fresh buffer for each call, so the lines returned are the replies to these bytes alone and
    // not to earlier ones.
    std::string out;
    const Connection::Next n = c.received(bytes, out);
    if (next != nullptr) *next = n;
    return wire::replies(out);
  }
  Lines resume(Connection& c, Connection::Next* next = nullptr) {
    std::string out;
    const Connection::Next n = c.resume(out);
    if (next != nullptr) *next = n;
    return wire::replies(out);
  }
  // Puts a new connection through its startup and keeps it in the fixture. A second call destroys
  // the connection the first one returned, so references to that one end there. The check is an
  // EXPECT because ASSERT macros need a function that returns void.
  Connection& started() {
    connection = std::make_unique<Connection>(setup());
    EXPECT_EQ(talk(*connection, wire::startup("alice")), kStarted);
    return *connection;
  }

  // The book must be declared before the fake table, which is constructed from it.
  RequestBook book{"testserver"};
  zebtest::FakeProbeTable fake{book};
  std::atomic<int> wakeUps{0};
  std::unique_ptr<Connection> connection;
};

TEST_F(SqlFrontConnectionTest, TheStartupRefusesWhoMayNotConnectAndAnswersEncryptionRequestsNo) {
  struct Case {
    const char* label;
    bool allowed;
    bool overLimit;
    const char* user;
    Lines replies;
  };
  const Case cases[] = {
      {"allowed", true, false, "alice", kStarted},
      {"peer not allowed", false, false, "alice", {"E 28000 FATAL"}},
      {"another user named", true, false, "bob", {"E 28000 FATAL"}},
      {"one connection too many", true, true, "alice", {"E 53300 FATAL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connection connection(setup(c.allowed, c.overLimit));
    Connection::Next next;
    EXPECT_EQ(talk(connection, wire::startup(c.user), &next), c.replies);
    // The expected Next follows from the replies: a completed startup reads on, and each refusal
    // closes.
    EXPECT_EQ(next, c.replies == kStarted ? Connection::Next::kRead : Connection::Next::kClose);
  }
  // The answer to an encryption request is the bare byte N and no typed message, so the raw output
  // is compared instead of its rendered lines. The connection is still in its startup afterwards:
  // the normal startup packet follows on it and succeeds.
  Connection connection(setup());
  std::string out;
  connection.received(wire::untyped(80877103, ""), out);
  EXPECT_EQ(out, "N");
  EXPECT_EQ(talk(connection, wire::startup("alice")), kStarted);
}

TEST_F(SqlFrontConnectionTest, ANewerMinorVersionOrProtocolOptionsAreAnsweredWithWhatIsSpoken) {
  struct Case {
    const char* label;
    std::int32_t version;
    std::string parameters;  // after user and database
    Lines replies;
  };
  // Builds the expected replies for a negotiated startup: the line that names the version and
  // options comes first, then the whole usual startup.
  const auto then = [](Lines first) {
    first.insert(first.end(), kStarted.begin(), kStarted.end());
    return first;
  };
  // The version word holds the major number in its upper 16 bits and the minor in the lower: 3.2
  // is (3 << 16) | 2 = 196610. A higher minor version, or a parameter beginning with _pq_., gets a
  // v line with 3.0 and the names of those options, comma-separated and in the order sent. An
  // ordinary parameter such as application_name is not listed, even between two options. Only
  // another major version is refused.
  const Case cases[] = {
      {"3.0 as spoken", 3 << 16, "", kStarted},
      {"3.0 with a plain parameter", 3 << 16, wire::cstr("application_name") + wire::cstr("x"), kStarted},
      {"a newer minor version", (3 << 16) | 99, "", then({"v 3.0"})},
      {"3.2", (3 << 16) | 2, "", then({"v 3.0"})},
      {"a protocol option", 3 << 16, wire::cstr("_pq_.x") + wire::cstr("1"), then({"v 3.0 _pq_.x"})},
      {"both, options among parameters", (3 << 16) | 5,
       wire::cstr("_pq_.a") + wire::cstr("") + wire::cstr("application_name") + wire::cstr("x") +
           wire::cstr("_pq_.b") + wire::cstr("on"),
       then({"v 3.0 _pq_.a,_pq_.b"})},
      {"another major version", 4 << 16, "", {"E 0A000 FATAL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connection connection(setup());
    // The parameters are pairs of NUL-terminated strings, and one more NUL ends the list; the
    // case's own pairs must therefore go in before that last byte.
    const std::string packet =
        wire::untyped(c.version, wire::cstr("user") + wire::cstr("alice") + wire::cstr("database") +
                                     wire::cstr("zeb") + c.parameters + '\0');
    Connection::Next next;
    EXPECT_EQ(talk(connection, packet, &next), c.replies);
    // A refused startup ends with its error line, so there is no session left to query.
    if (c.replies.back() != "Z I") continue;
    EXPECT_EQ(next, Connection::Next::kRead);
    // Negotiating must leave a usable connection, so one query is run through to its row.
    EXPECT_EQ(talk(connection, wire::query("SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)")),
              (Lines{"T STATUS:23", "D 0", "C SELECT 1", "Z I"}));
  }
}

// A cancel request comes in place of a startup and gets no reply at all. The connection only hands
// out the two numbers it was sent, through cancelKey(), and asks to be closed; the numbers travel
// as two 32-bit values behind the request code.
TEST_F(SqlFrontConnectionTest, ACancelRequestNamesItsKeyAndEndsItsConnection) {
  Connection connection(setup());
  Connection::Next next;
  EXPECT_EQ(talk(connection, wire::untyped(80877102, wire::be32(4711) + wire::be32(1234)), &next),
            Lines{});
  EXPECT_EQ(next, Connection::Next::kClose);
  EXPECT_EQ(connection.cancelKey(), std::make_pair(4711, 1234));
}

// Runs the statements in order on one connection, so the state in each Z line depends on the
// statements before: BEGIN turns it to T, SET keeps it, and ROLLBACK brings back I. The text with
// a NUL inside is built with an explicit length of 40, since a plain literal would be cut off at
// the NUL; the NUL appended to it is the message's own terminator. That error is not fatal.
TEST_F(SqlFrontConnectionTest, SimpleQueriesAnswerRowsErrorsAndTheDriversStatements) {
  Connection& c = started();
  struct Case {
    std::string text;
    Lines replies;
  };
  // The fake returns as many rows as ROWS asks for: '2' gives rows 0 and 1, with STATUS holding
  // the row's index and NOTE the text "row" and the index. Without ROWS there are no rows, hence
  // DELETE 0. For the name FAIL the column line is already out when the error comes, so both
  // appear.
  const Case cases[] = {
      {"SELECT NOTE, STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '2', 1)",
       {"T NOTE:25,STATUS:23", "D row 0|0", "D row 1|1", "C SELECT 2", "Z I"}},
      {"DELETE FROM COUNTER WHERE NAME = 'x'",
       {"T PRB_ACT:23,NAME:25,STATUS:23,NOTE:25", "C DELETE 0", "Z I"}},
      {"SELEC * FROM COUNTER", {"E 42601", "Z I"}},
      {"SELECT * FROM COUNTER; SELECT * FROM COUNTER", {"E 0A000", "Z I"}},
      {"SELECT * FROM COUNTER WHERE NAME = $1", {"E 42P02", "Z I"}},
      {"SELECT * FROM COUNTER WHERE NAME = 'FAIL'",
       {"T PRB_ACT:23,NAME:25,STATUS:23,NOTE:25", "E XX000", "Z I"}},
      {"", {"I", "Z I"}},
      {"BEGIN", {"C BEGIN", "Z T"}},
      {"SET DateStyle = 'ISO'", {"C SET", "Z T"}},
      {"ROLLBACK", {"N 00000", "C ROLLBACK", "Z I"}},
  };
  for (const Case& q : cases) {
    SCOPED_TRACE(q.text);
    EXPECT_EQ(talk(c, wire::query(q.text)), q.replies);
  }
  // A NUL inside the text is refused before the grammar sees it.
  EXPECT_EQ(talk(c, wire::typed(
                        'Q', std::string("SELECT * FROM COUNTER WHERE NAME = 'a\0b'", 40) + '\0')),
            (Lines{"E 08P01", "Z I"}));
  // Failed statements must leave no request behind either.
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontConnectionTest, AnExtendedQueryBindsDescribesAndExecutesInSlicesOfItsRowLimit) {
  Connection& c = started();
  const std::string text =
      "SELECT STATUS FROM COUNTER WHERE PRB_ACT = $1 AND SYSTEM.PARMA(\"ROWS\", '3', 1)";
  // The first Execute stops after its limit of 2 rows and reports the portal suspended (s). The
  // second has limit 0, which means no limit, and goes on at row 2 instead of starting over. The
  // final tag counts all three rows, not just the one in the last slice. Column lines come from
  // the two Describes; Execute sends none.
  EXPECT_EQ(talk(c, wire::parse("", text) + wire::describeStatement("") +
                        wire::bind("", "", {"5"}) + wire::describePortal("") +
                        wire::execute("", 2) + wire::execute("", 0) + wire::sync()),
            (Lines{"1", "t 23", "T STATUS:23", "2", "T STATUS:23", "D 0", "D 1", "s", "D 2",
                   "C SELECT 3", "Z I"}));
  // The bound value reaches the table as a filter, while SYSTEM.PARMA does not count as one.
  EXPECT_EQ(fake.seen().filters, Lines{"PRB_ACT=5"});
  EXPECT_EQ(book.liveRequests(), 0u);
}

// Every request, simple or extended, names the connection's user and the connection's
// own number: never 0 (internal callers'), never another connection's.
TEST_F(SqlFrontConnectionTest, EveryRequestNamesItsConnectionsUserAndNumber) {
  Connection& alice = started();
  // Both connections run against the same fake table, so it can show which of them a request
  // names.
  Connection::Setup other = setup();
  other.peerUser = "bob";
  Connection bob(other);
  ASSERT_EQ(talk(bob, wire::startup("bob")), kStarted);
  // The loop resets the recorded number to 0 before each case, so a real number must differ from 0
  // for the comparison there to mean anything.
  ASSERT_NE(alice.connectionId(), 0u);
  ASSERT_NE(bob.connectionId(), 0u);
  ASSERT_NE(alice.connectionId(), bob.connectionId());

  struct Case {
    const char* label;
    Connection* connection;
    std::string user;
    std::string bytes;
  };
  const std::string select = "SELECT STATUS FROM COUNTER";
  const Case cases[] = {
      {"simple", &alice, "alice", wire::query(select)},
      {"other connection", &bob, "bob", wire::query(select)},
      {"extended", &alice, "alice",
       wire::parse("", select) + wire::bind("", "", {}) + wire::execute("") + wire::sync()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared so that a request which never reached the table fails the checks with an empty name
    // and 0, and cannot pass on values left by an earlier case.
    fake.seen().userName.clear();
    fake.seen().connectionId = 0;
    talk(*c.connection, c.bytes);
    EXPECT_EQ(fake.seen().userName, c.user);
    EXPECT_EQ(fake.seen().connectionId, c.connection->connectionId());
  }
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontConnectionTest, AnExtendedErrorSkipsToTheSyncAndThePortalsGoWithIt) {
  Connection& c = started();
  // The Parse fails, so Bind and Execute are skipped without any reply of their own; the Sync is
  // what brings the Z line.
  EXPECT_EQ(talk(c, wire::parse("", "SELECT * FROM NOSUCH") + wire::bind("", "", {}) +
                        wire::execute("") + wire::sync()),
            (Lines{"E 42P01", "Z I"}));
  // The Parse succeeds and only the Bind fails. The named statement survives that error: the next
  // exchange binds "s" without parsing it again.
  EXPECT_EQ(
      talk(c, wire::parse(
                  "s",
                  "SELECT STATUS FROM COUNTER WHERE NAME = $1 AND SYSTEM.PARMA(\"ROWS\", '2', 1)") +
                  wire::bind("", "s", {}) + wire::sync()),
      (Lines{"1", "E 08P01", "Z I"}))
      << "one parameter wanted, none bound";
  // A portal left suspended ends with the implicit transaction at the Sync.
  EXPECT_EQ(talk(c, wire::bind("p", "s", {"x"}) + wire::execute("p", 1) + wire::sync()),
            (Lines{"2", "D 0", "s", "Z I"}));
  // The portal p was suspended after one of its two rows, and the Sync before this one ended it,
  // so executing it now finds no such portal.
  EXPECT_EQ(talk(c, wire::execute("p") + wire::sync()), (Lines{"E 34000", "Z I"}));
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontConnectionTest, AParkedQueryWaitsForItsWakeUpAndWhatArrivesMeanwhileWaitsItsTurn) {
  Connection& c = started();
  Connection::Next next;
  // The name WAIT makes the fake park the request. The column line goes out before the wait, and
  // there is no Z line yet, since the query is unfinished.
  EXPECT_EQ(
      talk(c,
           wire::query(
               "SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT' AND SYSTEM.PARMA(\"ROWS\", '1', 1)"),
           &next),
      Lines{"T STATUS:23"});
  EXPECT_EQ(next, Connection::Next::kWait);
  // The BEGIN is taken in but not answered, because replies must keep the order of the messages.
  EXPECT_EQ(talk(c, wire::query("BEGIN"), &next), Lines{});
  EXPECT_EQ(next, Connection::Next::kWait);
  // Resuming without a wake-up is harmless: nothing is sent and the connection keeps waiting.
  EXPECT_EQ(resume(c, &next), Lines{}) << "no wake-up yet";
  EXPECT_EQ(next, Connection::Next::kWait);
  EXPECT_EQ(fake.wakeParked(), 0u);
  EXPECT_EQ(wakeUps.load(), 1);
  // One resume finishes the parked query and then works through what had piled up, so the replies
  // to BEGIN follow in the same output.
  EXPECT_EQ(resume(c, &next), (Lines{"D 0", "C SELECT 1", "Z I", "C BEGIN", "Z T"}));
  EXPECT_EQ(next, Connection::Next::kRead);
}

TEST_F(SqlFrontConnectionTest, ACancelOrTheEndOfTheConnectionTearsAParkedRequestDown) {
  Connection& c = started();
  const std::string waiting = wire::query("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'");
  EXPECT_EQ(talk(c, waiting), Lines{"T STATUS:23"});
  // cancel() produces no replies itself. It triggers the wake-up, and the resume that follows
  // reports 57014 and leaves the connection idle and usable.
  c.cancel();
  EXPECT_EQ(wakeUps.load(), 1);
  EXPECT_EQ(resume(c), (Lines{"E 57014", "Z I"}));
  EXPECT_EQ(fake.seen().tearDowns, 1);
  EXPECT_EQ(book.liveRequests(), 0u);

  fake.seen().parkedId = 0;
  EXPECT_EQ(talk(c, waiting), Lines{"T STATUS:23"});
  EXPECT_EQ(book.liveRequests(), 1u);
  // Destroying the connection must tear its parked request down on the spot, with no resume and no
  // cancel before it.
  connection.reset();
  EXPECT_EQ(fake.seen().tearDowns, 2);
  EXPECT_EQ(book.liveRequests(), 0u);
}

// While a request is parked, later messages are kept unanswered, yet a Terminate among them must
// end the connection without waiting for the table. It therefore has to be found by walking the
// kept bytes from message to message, also when a message arrives in pieces.
TEST_F(SqlFrontConnectionTest, ATerminateWhileARequestIsParkedEndsTheConnection) {
  const std::string terminate = wire::terminate();
  struct Case {
    const char* label;
    std::vector<std::string> pieces;  // as they arrive while the request waits
    Connection::Next last;
  };
  // A Terminate is five bytes, the type X and a length of 4, so the cut leaves three and two
  // bytes, and the first four alone are not yet whole. The query of X characters guards against
  // searching for the byte: 83 of them and the NUL make 84 bytes, and the length, which counts its
  // own four, is 88, the ASCII code of X. Only a walk by message lengths passes over it.
  const Case cases[] = {
      {"alone", {terminate}, Connection::Next::kClose},
      {"behind other messages", {wire::query("BEGIN") + wire::sync() + terminate}, Connection::Next::kClose},
      {"cut in two", {wire::query("BEGIN") + terminate.substr(0, 3), terminate.substr(3)}, Connection::Next::kClose},
      {"behind a message that comes in pieces",
       {wire::query("BEGIN").substr(0, 4), wire::query("BEGIN").substr(4) + terminate},
       Connection::Next::kClose},
      {"an X inside a query is no Terminate", {wire::query("X") + wire::typed('Q', std::string(83, 'X') + '\0')},
       Connection::Next::kWait},
      {"not yet whole", {terminate.substr(0, 4)}, Connection::Next::kWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake.seen().parkedId = 0;
    Connection& conn = started();
    EXPECT_EQ(talk(conn, wire::query("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'")), Lines{"T STATUS:23"});
    ASSERT_TRUE(conn.waiting());
    // Starts as a value that none of the cases expects, so the check below cannot pass without the
    // pieces having been sent.
    Connection::Next next = Connection::Next::kRead;
    // Not even the BEGIN ahead of a Terminate is answered.
    for (const std::string& piece : c.pieces) EXPECT_EQ(talk(conn, piece, &next), Lines{});
    EXPECT_EQ(next, c.last);
    connection.reset();
    EXPECT_EQ(book.liveRequests(), 0u);
    // The counters run on over all cases, so they are compared with each other and not with a
    // fixed number.
    EXPECT_EQ(fake.seen().setUps, fake.seen().tearDowns);
  }
}

TEST_F(SqlFrontConnectionTest, TerminateAndAFatalProtocolErrorEndTheConnection) {
  Connection& c = started();
  Connection::Next next;
  EXPECT_EQ(talk(c, wire::terminate(), &next), Lines{});
  EXPECT_EQ(next, Connection::Next::kClose);
  // This replaces the connection, so c must not be used from here on.
  Connection& d = started();
  // An unknown message type is fatal, unlike a NUL inside a query, which draws the same code but
  // leaves the connection open.
  EXPECT_EQ(talk(d, wire::typed('!', ""), &next), Lines{"E 08P01 FATAL"});
  EXPECT_EQ(next, Connection::Next::kClose);
}

// ---- a password logon (TCP) ----

class SqlFrontPasswordLogonTest : public SqlFrontConnectionTest {
 protected:
  // Builds a connection whose peer is not allowed by itself, so only the password logon can let it
  // in. It replaces the fixture's connection, and without admit no limit applies.
  Connection& tcp(std::function<std::optional<std::string>(const std::string&)> admit = nullptr) {
    Connection::Setup s = setup(false);
    s.admit = std::move(admit);
    Connection::Setup::PasswordLogon logon;
    // Knows one user, alice, with the password "right"; for any other name there is no verifier.
    logon.verifier = [](const std::string& user) -> std::optional<scram::Verifier> {
      if (user != "alice") return std::nullopt;
      return scram::Verifier::fromSalt("right", "0123456789abcdef", 4096);
    };
    logon.mockSecret = "secret";
    // Both callbacks note the user's name, so tests can tell a logon that was counted as failed
    // from one refused for another reason.
    logon.failed = [this](const std::string& user) { failed.push_back(user); };
    logon.succeeded = [this](const std::string& user) { succeeded.push_back(user); };
    s.passwordLogon = std::move(logon);
    connection = std::make_unique<Connection>(std::move(s));
    return *connection;
  }
  // Up to the startup: TLS asked for and (as the owner would) made.
  Connection& encrypted(std::function<std::optional<std::string>(const std::string&)> admit = nullptr) {
    // No real TLS takes place. The connection answers S and asks for the handshake through
    // kStartTls; encryptionStarted() then tells it that this is done, and the bytes that follow
    // stay plain. Only after that call is the startup packet accepted.
    Connection& c = tcp(std::move(admit));
    std::string out;
    EXPECT_EQ(c.received(wire::untyped(80877103, ""), out), Connection::Next::kStartTls);
    EXPECT_EQ(out, "S");
    c.encryptionStarted();
    return c;
  }
  static std::string initial(std::string_view mechanism, const std::string& data) {
    // The first SASL message carries the mechanism's name with its NUL and the data's length
    // before the data. The later response has the same type p but holds the bare data, so it is
    // built without this helper.
    return wire::typed('p', wire::cstr(mechanism) + wire::be32(static_cast<long long>(data.size())) + data);
  }
  // The server's message in an authentication request: its bytes after the code.
  static std::string saslData(const std::string& reply) { return reply.substr(9); }

  std::vector<std::string> failed;
  std::vector<std::string> succeeded;
};

TEST_F(SqlFrontPasswordLogonTest, ARightPasswordLogsOnAndTheTablesSeeThatUser) {
  Connection& c = encrypted();
  // The logon takes three steps: R10 offers the mechanisms, R11 carries the server's challenge,
  // and R12 its final message.
  EXPECT_EQ(talk(c, wire::startup("alice")), Lines{"R10"});
  scram::ClientExchange client("right");
  std::string out;
  c.received(initial("SCRAM-SHA-256", client.clientFirst()), out);
  ASSERT_EQ(wire::replies(out), Lines{"R11"});
  const std::string final = client.clientFinal(saslData(out));
  // Emptied so that the offsets used below count from the start of the R12 message.
  out.clear();
  c.received(wire::typed('p', final), out);
  Lines lines = wire::replies(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "R12");
  // The accepted logon and the complete startup arrive in one output, so without the R12 line the
  // rest must equal the usual list.
  lines.erase(lines.begin());
  EXPECT_EQ(lines, kStarted);
  // The server proved it holds the verifier.
  const std::size_t length = (static_cast<unsigned char>(out[3]) << 8) | static_cast<unsigned char>(out[4]);
  // The data begins after the type byte, four length bytes and the four-byte code, at offset 9.
  // The length counts itself and the code, so the data is 8 shorter: a SHA-256 signature gives
  // "v=" and 44 base64 characters, 46 bytes under a length of 54. The cut is needed because the
  // startup messages follow in the same buffer.
  EXPECT_TRUE(client.serverFinal(out.substr(9, length - 8)));
  EXPECT_EQ(succeeded, Lines{"alice"});

  EXPECT_EQ(talk(c, wire::query("SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)")),
            (Lines{"T STATUS:23", "D 0", "C SELECT 1", "Z I"}));
  EXPECT_EQ(fake.seen().userName, "alice");
  // A SASL message after the logon is no message the connection serves.
  Connection::Next next;
  EXPECT_EQ(talk(c, initial("SCRAM-SHA-256", "n,,n=,r=x"), &next), Lines{"E 08P01 FATAL"});
  EXPECT_EQ(next, Connection::Next::kClose);
}

TEST_F(SqlFrontPasswordLogonTest, EveryOtherWayInEndsTheConnectionBeforeAnyTableRuns) {
  struct Case {
    const char* name;
    bool tls;
    std::string user;
    std::string password;
    std::string mechanism;
    bool queryInstead;  // a query where the SASL response belongs
    Lines replies;      // to the last message sent
    bool counted;       // a failed logon, slowed
  };
  const std::vector<Case> cases = {
      {"startup in the clear", false, "alice", "right", "SCRAM-SHA-256", false, {"E 28000 FATAL"}, false},
      {"wrong password", true, "alice", "wrong", "SCRAM-SHA-256", false, {"E 28P01 FATAL"}, true},
      {"unknown user", true, "mallory", "right", "SCRAM-SHA-256", false, {"E 28P01 FATAL"}, true},
      {"another mechanism", true, "alice", "right", "SCRAM-SHA-1", false, {"E 08P01 FATAL"}, false},
      {"a query instead of the logon", true, "alice", "right", "SCRAM-SHA-256", true, {"E 08P01 FATAL"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only failed is cleared for each case. succeeded is left alone, so the check after the loop
    // covers all of them.
    failed.clear();
    Connection& conn = c.tls ? encrypted() : tcp();
    Connection::Next next;
    // In the clear this is already the final reply: the startup is refused before any password is
    // asked for.
    Lines last = talk(conn, wire::startup(c.user), &next);
    if (c.tls) {
      ASSERT_EQ(last, Lines{"R10"});
      scram::ClientExchange client(c.password);
      std::string out;
      if (c.queryInstead) {
        last = talk(conn, wire::query("SELECT * FROM COUNTER"), &next);
      } else {
        next = conn.received(initial(c.mechanism, client.clientFirst()), out);
        last = wire::replies(out);
        // Goes on only if a challenge came. Another mechanism is refused at the first message, and
        // that reply then stands as the last one.
        if (last == Lines{"R11"}) last = talk(conn, wire::typed('p', client.clientFinal(saslData(out))), &next);
      }
    }
    EXPECT_EQ(last, c.replies);
    EXPECT_EQ(next, Connection::Next::kClose);
    // A wrong password and an unknown user give the client the same code and are both counted; a
    // breach of the protocol or a startup in the clear is not.
    EXPECT_EQ(failed, c.counted ? Lines{c.user} : Lines{});
  }
  EXPECT_TRUE(succeeded.empty());
  // Also shows that the query sent in place of the logon never got as far as a request.
  EXPECT_EQ(fake.seen().setUps, 0);
}

TEST_F(SqlFrontPasswordLogonTest, RoomForALogonIsAskedOnlyOnceThePasswordIsProven) {
  Lines asked;
  // Refuses everyone and notes who was asked about, so the list shows when the connection put the
  // question.
  const auto full = [&asked](const std::string& user) {
    asked.push_back(user);
    return std::optional<std::string>("too many connections");
  };
  for (const char* password : {"wrong", "right"}) {
    SCOPED_TRACE(password);
    Connection& c = encrypted(full);
    EXPECT_EQ(talk(c, wire::startup("alice")), Lines{"R10"});
    scram::ClientExchange client(password);
    std::string out;
    c.received(initial("SCRAM-SHA-256", client.clientFirst()), out);
    ASSERT_EQ(wire::replies(out), Lines{"R11"});
    Connection::Next next;
    const Lines last = talk(c, wire::typed('p', client.clientFinal(saslData(out))), &next);
    // With the right password the proof is still confirmed by R12 before the refusal for lack of
    // room; with the wrong one the limit is never mentioned.
    EXPECT_EQ(last, std::string(password) == "right" ? (Lines{"R12", "E 53300 FATAL"}) : Lines{"E 28P01 FATAL"});
    EXPECT_EQ(next, Connection::Next::kClose);
    // A proven password alone is not a logon: without room the connection stays logged off.
    EXPECT_FALSE(c.loggedOn());
  }
  // One entry from two attempts: the wrong password did not lead to the question.
  EXPECT_EQ(asked, Lines{"alice"});
  EXPECT_EQ(fake.seen().setUps, 0);
}

TEST_F(SqlFrontPasswordLogonTest, BytesBehindTheSslRequestAreRefusedNotTakenAsEncrypted) {
  Connection& c = tcp();
  Connection::Next next;
  // The startup arrives in the same bytes as the encryption request, so it was sent before any
  // handshake. The reply is the error alone, without an S.
  EXPECT_EQ(talk(c, wire::untyped(80877103, "") + wire::startup("alice"), &next), Lines{"E 08P01 FATAL"});
  EXPECT_EQ(next, Connection::Next::kClose);
}

// A named cursor keeps its table's request open between FETCHes, one page each, a page
// that waits for the table included; CLOSE, a COMMIT or the connection's end tears it down.
TEST_F(SqlFrontConnectionTest, ANamedCursorPagesThroughItsRequestUntilItIsClosed) {
  Connection& c = started();
  Connection::Next next;
  // A cursor without WITH HOLD lives only as long as its transaction, so declaring one outside a
  // transaction is refused.
  EXPECT_EQ(talk(c, wire::query("DECLARE c CURSOR FOR SELECT STATUS FROM COUNTER")),
            (Lines{"E 25P01", "Z I"}));
  EXPECT_EQ(talk(c, wire::query("BEGIN")), (Lines{"C BEGIN", "Z T"}));
  EXPECT_EQ(
      talk(c, wire::query("DECLARE c CURSOR FOR SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT' AND "
                          "SYSTEM.PARMA(\"ROWS\", '5', 1)")),
      (Lines{"C DECLARE CURSOR", "Z T"}));
  EXPECT_EQ(fake.seen().setUps, 0) << "the request starts at the first FETCH";
  // Cursor names ignore case, so C collides with c. The error leaves the transaction open and
  // usable, as the Z T and the FETCH after it show.
  EXPECT_EQ(talk(c, wire::query("DECLARE C CURSOR FOR SELECT STATUS FROM COUNTER")),
            (Lines{"E 42P03", "Z T"}));
  EXPECT_EQ(talk(c, wire::query("FETCH 2 FROM c"), &next), Lines{"T STATUS:23"});
  EXPECT_EQ(next, Connection::Next::kWait);
  EXPECT_EQ(fake.wakeParked(), 0u);
  EXPECT_EQ(resume(c), (Lines{"D 0", "D 1", "C FETCH 2", "Z T"}));
  // Each page goes on where the last one stopped: of five rows, 0 and 1 came first, then 2 and 3,
  // then 4 alone. A FETCH past the end is no error and returns its column line with a count of 0.
  EXPECT_EQ(talk(c, wire::query("FETCH FORWARD 2 FROM c")),
            (Lines{"T STATUS:23", "D 2", "D 3", "C FETCH 2", "Z T"}));
  EXPECT_EQ(talk(c, wire::query("FETCH ALL FROM c")),
            (Lines{"T STATUS:23", "D 4", "C FETCH 1", "Z T"}));
  EXPECT_EQ(talk(c, wire::query("FETCH NEXT FROM c")), (Lines{"T STATUS:23", "C FETCH 0", "Z T"}));
  // All the pages came out of a single request.
  EXPECT_EQ(fake.seen().setUps, 1);
  EXPECT_EQ(talk(c, wire::query("CLOSE c")), (Lines{"C CLOSE CURSOR", "Z T"}));
  EXPECT_EQ(talk(c, wire::query("FETCH 1 FROM c")), (Lines{"E 34000", "Z T"}));
  EXPECT_EQ(talk(c, wire::query("CLOSE c")), (Lines{"E 34000", "Z T"}));

  // One left half read ends with the transaction; one WITH HOLD outlives it.
  EXPECT_EQ(
      talk(c, wire::query("DECLARE open CURSOR FOR SELECT STATUS FROM COUNTER WHERE "
                          "SYSTEM.PARMA(\"ROWS\", '3', 1)") +
                  wire::query("DECLARE held CURSOR WITH HOLD FOR SELECT STATUS FROM COUNTER WHERE "
                              "SYSTEM.PARMA(\"ROWS\", '3', 1)") +
                  wire::query("FETCH 1 FROM open") + wire::query("FETCH 1 FROM held")),
      (Lines{"C DECLARE CURSOR", "Z T", "C DECLARE CURSOR", "Z T", "T STATUS:23", "D 0",
             "C FETCH 1", "Z T", "T STATUS:23", "D 0", "C FETCH 1", "Z T"}));
  // Each cursor has rows left and so keeps its own request open.
  EXPECT_EQ(book.liveRequests(), 2u);
  EXPECT_EQ(talk(c, wire::query("COMMIT")), (Lines{"C COMMIT", "Z I"}));
  EXPECT_EQ(book.liveRequests(), 1u);
  // The held cursor goes on after the COMMIT at row 1, so a FETCH of 5 finds the two rows left of
  // its three.
  EXPECT_EQ(talk(c, wire::query("FETCH 1 FROM open") + wire::query("FETCH 5 FROM held")),
            (Lines{"E 34000", "Z I", "T STATUS:23", "D 1", "D 2", "C FETCH 2", "Z I"}));
  // The extended protocol pages with Execute's row limit: it has no cursors.
  EXPECT_EQ(talk(c, wire::parse("", "DECLARE x CURSOR WITH HOLD FOR SELECT STATUS FROM COUNTER") +
                        wire::sync()),
            (Lines{"E 0A000", "Z I"}));
  // With WITH HOLD the DECLARE is accepted outside a transaction too.
  EXPECT_EQ(
      talk(c, wire::query("DECLARE again CURSOR WITH HOLD FOR SELECT STATUS FROM COUNTER WHERE "
                          "SYSTEM.PARMA(\"ROWS\", '3', 1)") +
                  wire::query("FETCH 1 FROM again")),
      (Lines{"C DECLARE CURSOR", "Z I", "T STATUS:23", "D 0", "C FETCH 1", "Z I"}));
  // The cursor held was read to its end and no longer counts; the one live request belongs to
  // again.
  EXPECT_EQ(book.liveRequests(), 1u);
  const int tornDown = fake.seen().tearDowns;
  connection.reset();
  EXPECT_EQ(book.liveRequests(), 0u);
  EXPECT_EQ(fake.seen().tearDowns, tornDown + 1);
}

// Health checks in the extended protocol are described before they run; a value that is
// not UTF-8 is refused at its Bind, and a statement that is not at its Parse.
TEST_F(SqlFrontConnectionTest, HealthChecksAreDescribedAndRunAndTextThatIsNotUtf8IsRefused) {
  // The portal of SELECT 1 is executed twice and gives its row both times. The byte E9 needs
  // continuation bytes that are not there, C3 is followed by a parenthesis instead of one, and F5
  // occurs nowhere in UTF-8. The bad value fails after its Parse was confirmed, the bad statement
  // before.
  Connection& c = started();
  EXPECT_EQ(
      talk(c, wire::parse("one", "SELECT 1") + wire::describeStatement("one") +
                  wire::bind("", "one", {}) + wire::execute("") + wire::execute("") + wire::sync()),
      (Lines{"1", "t ", "T ?column?:23", "2", "D 1", "C SELECT 1", "D 1", "C SELECT 1", "Z I"}));
  EXPECT_EQ(talk(c, wire::query("SHOW server_version")),
            (Lines{"T server_version:25", "D 15.0", "C SHOW", "Z I"}));
  EXPECT_EQ(talk(c, wire::parse("byname", "SELECT STATUS FROM COUNTER WHERE NAME = $1") +
                        wire::bind("", "byname", {std::string("caf\xE9")}) + wire::execute("") +
                        wire::sync()),
            (Lines{"1", "E 22021", "Z I"}));
  EXPECT_EQ(
      talk(c, wire::parse("", "SELECT STATUS FROM COUNTER WHERE NAME = '\xC3('") + wire::sync()),
      (Lines{"E 22021", "Z I"}));
  EXPECT_EQ(talk(c, wire::query("SELECT STATUS FROM COUNTER WHERE NAME = '\xF5'")),
            (Lines{"E 22021", "Z I"}));
  EXPECT_EQ(fake.seen().setUps, 0) << "nothing reached the table";
}

// A connection parses a text once and answers it again from what it parsed: every answer
// must stay what a first parse gives, whatever ran between, and past the bound of what it
// keeps.
TEST_F(SqlFrontConnectionTest, ARepeatedStatementIsAnsweredAsItsFirstParse) {
  Connection& c = started();
  struct Case {
    std::string text;
    Lines replies;
  };
  // Includes failing statements, since a repeated error must also stay the same. BEGIN, SELECT 7
  // and ROLLBACK must keep their order: ROLLBACK returns the connection to idle, so the next pass
  // starts from the same state.
  const Case cases[] = {
      {"SELECT NOTE FROM COUNTER WHERE NAME = 'a' AND SYSTEM.PARMA(\"ROWS\", '1', 1)",
       {"T NOTE:25", "D row 0", "C SELECT 1", "Z I"}},
      {"SELEC * FROM COUNTER", {"E 42601", "Z I"}},
      {"SELECT STATUS FROM COUNTER WHERE NAME = '\xF5'", {"E 22021", "Z I"}},
      {"SELECT * FROM COUNTER WHERE NAME = $1", {"E 42P02", "Z I"}},
      {"BEGIN", {"C BEGIN", "Z T"}},
      {"SELECT 7", {"T ?column?:23", "D 7", "C SELECT 1", "Z T"}},
      {"ROLLBACK", {"N 00000", "C ROLLBACK", "Z I"}},
      {"", {"I", "Z I"}},
  };
  // The fake table keeps every filter it read: the last one is this statement's.
  const auto lastFilter = [this] {
    // Calling back() on an empty vector is undefined, so the case of no filter yet yields an empty
    // string.
    return fake.seen().filters.empty() ? std::string() : fake.seen().filters.back();
  };
  // The first pass meets the texts new, the second repeats them and then floods the connection
  // with 300 others, and the third repeats them after that flood.
  for (int pass = 0; pass < 3; ++pass) {
    for (const Case& q : cases) {
      SCOPED_TRACE("pass " + std::to_string(pass) + ": " + q.text);
      EXPECT_EQ(talk(c, wire::query(q.text)), q.replies);
      if (q.text.find("NAME = 'a'") != std::string::npos) {
        EXPECT_EQ(lastFilter(), "NAME=a");
      }
    }
    // More distinct texts than a connection keeps, each answered with its own value.
    for (int i = 0; pass == 1 && i < 300; ++i) {
      // Each text has a value of its own, so an answer taken from another text's parse would show
      // up as the wrong filter.
      const std::string value = "v" + std::to_string(i);
      ASSERT_EQ(talk(c, wire::query("SELECT NOTE FROM COUNTER WHERE NAME = '" + value +
                                    "' AND SYSTEM.PARMA(\"ROWS\", '1', 1)")),
                (Lines{"T NOTE:25", "D row 0", "C SELECT 1", "Z I"}));
      ASSERT_EQ(lastFilter(), "NAME=" + value);
    }
  }
  // The extended protocol: the same text parsed again, each Bind with its own value; a
  // statement of that text prepared under a name is the same statement.
  const std::string text =
      "SELECT STATUS FROM COUNTER WHERE PRB_ACT = $1 AND SYSTEM.PARMA(\"ROWS\", '1', 1)";
  // The x is no number, but its Bind still succeeds and the error comes at Execute. The 7 after it
  // shows that the failure does not stick to the repeated text.
  for (const char* value : {"5", "6", "x", "7"}) {
    SCOPED_TRACE(value);
    const bool number = std::string(value) != "x";
    EXPECT_EQ(
        talk(c, wire::parse("", text) + wire::bind("", "", {value}) + wire::execute("") +
                    wire::sync()),
        (number ? Lines{"1", "2", "D 0", "C SELECT 1", "Z I"} : Lines{"1", "2", "E 22P02", "Z I"}));
    if (number) {
      EXPECT_EQ(lastFilter(), std::string("PRB_ACT=") + value);
    }
  }
  EXPECT_EQ(talk(c, wire::parse("named", text) + wire::describeStatement("named") + wire::sync()),
            (Lines{"1", "t 23", "T STATUS:23", "Z I"}));
  // This text ran as a simple query in each pass above; here it goes through Parse and must behave
  // the same.
  EXPECT_EQ(
      talk(c,
           wire::parse(
               "", "SELECT NOTE FROM COUNTER WHERE NAME = 'a' AND SYSTEM.PARMA(\"ROWS\", '1', 1)") +
               wire::bind("", "", {}) + wire::execute("") + wire::sync()),
      (Lines{"1", "2", "D row 0", "C SELECT 1", "Z I"}));
  EXPECT_EQ(book.liveRequests(), 0u);
}

}  // namespace sqlfront_connection_test
