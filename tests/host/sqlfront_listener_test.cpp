/*
 * Drives a running SqlListener over a Unix socket with four kinds of client: libpq, psql, psycopg2
 * and a raw client that writes protocol bytes itself. The fixture starts a listener in a fresh
 * folder for each test, backed by a fake probe table that records the filters, set-ups and
 * tear-downs it sees. Statements steer that table: a ROWS parameter sets how many rows come back,
 * and the name WAIT parks the request. Connections end in their own time, so tests that count
 * leftovers first wait until none are open, then compare live requests and set-ups with
 * tear-downs.
 */
#include "host/sqlfront/listener.h"

#include <grp.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fake_probe_table.h"
#include "tests/support/other_user.h"
#include "tests/support/pg_wire.h"
#include "tests/support/run_command.h"

namespace sqlfront_listener_test {

using zebhost::sqlfront::RequestBook;
using zebhost::sqlfront::SqlListener;
namespace wire = zebtest::pgwire;
using Lines = std::vector<std::string>;

std::string temporaryFolder() {
  const char* base = std::getenv("ZEB_TEST_TMP");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/sqlfront.XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so afterwards the pattern itself is the
  // folder's path and is what gets returned.
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  // Others must reach the socket's folder for the refused-peer test.
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

using zebtest::pgwire::RawClient;

// Owns one listener and what it serves from. Tests that need other limits reset the listener and
// call start again with their own options.
class SqlFrontListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    // The listener goes first, because its socket lies in the folder removed next.
    listener.reset();
    std::filesystem::remove_all(folder);
  }

  // Sets only the folder and the port and leaves the other options as the caller gave them. An
  // empty string from the listener's start means success; anything else is shown as the failure.
  void start(SqlListener::Options options) {
    options.directory = folder;
    options.port = 5432;
    listener = std::make_unique<SqlListener>(fake.front(), book, options);
    ASSERT_EQ(listener->start(), "");
  }

  // libpq takes a host that begins with a slash as the folder of a Unix socket, and the port then
  // only forms part of the socket's file name.
  std::string conninfo() const {
    return "host=" + folder + " port=5432 dbname=zeb user=" + wire::userName();
  }

  // The caller must hand the result to PQfinish, also after a failed connect: the check records
  // the failure but still returns the object.
  PGconn* connect() {
    PGconn* c = PQconnectdb(conninfo().c_str());
    EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    return c;
  }

  // The rows of a result as "a|b" lines.
  static Lines rowsOf(PGresult* r) {
    Lines out;
    for (int i = 0; i < PQntuples(r); ++i) {
      std::string line;
      // The bar goes before each field but the first, so the fields "row 1" and "1" become "row
      // 1|1". libpq gives a null field as empty text, so the two look alike here.
      for (int j = 0; j < PQnfields(r); ++j)
        line += (j ? "|" : "") + std::string(PQgetvalue(r, i, j));
      out.push_back(line);
    }
    return out;
  }

  // A result without an error has no such field and libpq returns null for it; the empty string
  // then simply fails to match an expected state.
  static std::string stateOf(PGresult* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state != nullptr ? state : "";
  }

  // The order of the fields matters: the fake table is built on the book, so the book must come
  // before it and outlive it.
  std::string folder = temporaryFolder();
  RequestBook book{"testserver"};
  zebtest::FakeProbeTable fake{book};
  std::unique_ptr<SqlListener> listener;
};

TEST_F(SqlFrontListenerTest,
       LibpqServesSimpleAndExtendedQueriesAndAnErrorLeavesTheConnectionUsable) {
  PGconn* c = connect();
  // Asks for three rows, which the table numbers from 0. The last argument of SYSTEM.PARMA is, in
  // each use here, the length of the value: 1 for '3', 6 for '200000'.
  PGresult* r = PQexec(c, "SELECT NOTE, STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '3', 1)");
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  EXPECT_EQ(rowsOf(r), (Lines{"row 0|0", "row 1|1", "row 2|2"}));
  // 23 is PostgreSQL's type number for a four-byte integer.
  EXPECT_EQ(PQftype(r, 1), 23u);
  PQclear(r);

  const char* values[] = {"7"};
  // This goes through the extended protocol with an unnamed statement. The 7 bound to $1 comes
  // back in the PRB_ACT column, which shows that the value reached the table.
  r = PQexecParams(
      c, "SELECT PRB_ACT, NOTE FROM COUNTER WHERE PRB_ACT = $1 AND SYSTEM.PARMA(\"ROWS\", '1', 1)",
      1, nullptr, values, nullptr, nullptr, 0);
  EXPECT_EQ(rowsOf(r), Lines{"7|row 0"}) << PQresultErrorMessage(r);
  PQclear(r);

  r = PQprepare(c, "byname",
                "SELECT STATUS FROM COUNTER WHERE NAME = $1 AND SYSTEM.PARMA(\"ROWS\", '2', 1)", 0,
                nullptr);
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
  PQclear(r);
  const char* name[] = {"abc"};
  // Runs twice to show that a prepared statement outlives its first execution.
  for (int i = 0; i < 2; ++i) {
    r = PQexecPrepared(c, "byname", 1, name, nullptr, nullptr, 0);
    EXPECT_EQ(rowsOf(r), (Lines{"0", "1"})) << PQresultErrorMessage(r);
    PQclear(r);
  }

  struct Case {
    const char* text;
    const char* state;
  };
  // 0A000 is an unsupported feature, 42601 a syntax error, 42P01 an unknown table and XX000 an
  // internal error. In the second text the literal closes at once, so DROP starts a second
  // statement. The last one parses well and fails only in the table, which takes the name FAIL as
  // its cue.
  const Case refusals[] = {
      {"SELECT * FROM COUNTER WHERE NAME = 'x' OR 1=1", "0A000"},
      {"SELECT * FROM COUNTER WHERE NAME = ''; DROP TABLE COUNTER; --'", "0A000"},
      {"SELECT * FROM COUNTER WHERE NAME = 'unterminated", "42601"},
      {"SELECT * FROM COUNTER /* a comment that never ends", "42601"},
      {"SELECT * FROM COUNTER; SELECT * FROM COUNTER", "0A000"},
      {"SELECT * FROM NOSUCH", "42P01"},
      {"SELECT * FROM COUNTER WHERE NAME = 'FAIL'", "XX000"},
  };
  // The refusals share one connection, so each also shows that the one before it left the
  // connection usable.
  for (const Case& refused : refusals) {
    SCOPED_TRACE(refused.text);
    r = PQexec(c, refused.text);
    EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
    EXPECT_EQ(stateOf(r), refused.state);
    PQclear(r);
  }
  // Comments are no part of a statement, also where they hide a filter.
  fake.seen().filters.clear();
  // The filters seen so far were cleared just above, so whatever is found afterwards comes from
  // this statement. The ROWS parameter does not count as a filter.
  r = PQexec(c,
             "SELECT STATUS /* the status */ FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1) -- "
             "AND NAME = 'x'");
  EXPECT_EQ(rowsOf(r), Lines{"0"}) << PQresultErrorMessage(r);
  PQclear(r);
  EXPECT_EQ(fake.seen().filters, Lines{}) << "the commented-out filter reached the table";
  PQfinish(c);
  // PQfinish does not wait for the server's side to end, so the book may be checked only after
  // this.
  listener->waitUntilNoConnections();
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontListenerTest, PsqlReusesAColumnOfOneStatementInTheNext) {
  const std::string script = folder + "/script.sql";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before psql
  // opens the script. \gset stores the first row under the column's name, and :'NOTE' puts it into
  // the next statement as a quoted literal.
  std::ofstream(script) << "SELECT NOTE FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1) \\gset\n"
                           "SELECT NOTE, STATUS FROM COUNTER WHERE NAME = :'NOTE' AND "
                           "SYSTEM.PARMA(\"ROWS\", '2', 1);\n";
  // ON_ERROR_STOP makes psql exit with an error when a statement of the script fails; without it
  // the status would tell nothing about them. -X keeps a user's own psql settings out.
  const auto [status, output] = zebtest::runCommand("psql -X -A -t -v ON_ERROR_STOP=1 -h " +
                                                    folder + " -p 5432 -d zeb -f " + script);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "row 0|0\nrow 1|1\n");
  EXPECT_EQ(fake.seen().filters, Lines{"NAME=row 0"});
}

TEST_F(SqlFrontListenerTest, Psycopg2InItsDefaultModeQueriesAndCommits) {
  const std::string program = folder + "/client.py";
  // By default psycopg2 puts the values into the text itself, so the server gets 'it''s' and must
  // undo the doubled quote. It also sends BEGIN before the first statement, so transaction
  // statements are exercised too. An exception in rollback or commit would show in the exit
  // status.
  std::ofstream(program) << "import psycopg2, sys\n"
                            "conn = psycopg2.connect(host=sys.argv[1], port=5432, dbname='zeb')\n"
                            "cur = conn.cursor()\n"
                            "cur.execute(\"SELECT NOTE, STATUS FROM COUNTER WHERE NAME = %s AND "
                            "SYSTEM.PARMA(\\\"ROWS\\\", '2', 1)\", (\"it's\",))\n"
                            "print(cur.fetchall())\n"
                            "try:\n"
                            "    cur.execute('SELECT * FROM COUNTER WHERE NAME = 1.5')\n"
                            "except psycopg2.Error as e:\n"
                            "    print(e.pgcode)\n"
                            "conn.rollback()\n"
                            "conn.commit()\n"
                            "conn.close()\n";
  const auto [status, output] = zebtest::runCommand("/usr/bin/python3 " + program + " " + folder);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "[('row 0', 0), ('row 1', 1)]\n42601\n");
  EXPECT_EQ(fake.seen().filters, Lines{"NAME=it's"});
}

TEST_F(SqlFrontListenerTest, HostileBytesAreRefusedWhileOtherConnectionsAreServed) {
  const std::string path = listener->socketPath();
  // Opened before the broken clients and used after them, to show that their errors stay within
  // their own connections.
  PGconn* other = connect();
  struct Case {
    const char* label;
    bool started;  // the startup comes first
    std::string bytes;
    const char* reply;
  };
  // A message's length counts its own four bytes, so 2 is impossible. The two huge lengths come
  // without the bytes they announce, so the refusal has to rest on the length alone. 3 << 16 is
  // protocol version 3.0.
  const Case cases[] = {
      {"a 100 MB message", true, std::string("Q") + wire::be32(100 * 1024 * 1024), "E 54000 FATAL"},
      {"an unknown message type", true, wire::typed('!', "x"), "E 08P01 FATAL"},
      {"a startup packet of a huge length", false, wire::be32(0x7FFFFFF0) + wire::be32(3 << 16),
       "E 54000 FATAL"},
      {"a length below its own size", true, std::string("Q") + wire::be32(2), "E 08P01 FATAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawClient client(path);
    ASSERT_TRUE(client.connected());
    if (c.started) {
      client.send(wire::startup(wire::userName()));
      ASSERT_EQ(client.readUntilReady().back(), "Z I");
    }
    client.send(c.bytes);
    // After a FATAL error no ready message follows, so the error is the one line read before the
    // server closes.
    EXPECT_EQ(client.readUntilReady(), Lines{c.reply});
    EXPECT_TRUE(client.closedByServer());
  }
  // A NUL inside a literal ends the query's text early: refused, and the connection serves on.
  RawClient nul(path);
  nul.send(wire::startup(wire::userName()));
  nul.readUntilReady();
  // The explicit length of 40 keeps the bytes after the NUL, where a plain C string would stop.
  // Both queries go out in one send, so the second must survive the refusal of the first.
  nul.send(wire::typed('Q', std::string("SELECT * FROM COUNTER WHERE NAME = 'a\0b'", 40) + '\0') +
           wire::query("SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)"));
  EXPECT_EQ(nul.readUntilReady(2),
            (Lines{"E 08P01", "Z I", "T STATUS:23", "D 0", "C SELECT 1", "Z I"}));
  PGresult* r = PQexec(other, "SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)");
  EXPECT_EQ(rowsOf(r), Lines{"0"});
  PQclear(r);
  PQfinish(other);
}

TEST_F(SqlFrontListenerTest, PipelinedQueriesWithoutSyncAreAnsweredInOrder) {
  RawClient client(listener->socketPath());
  client.send(wire::startup(wire::userName()));
  client.readUntilReady();
  const std::string one = "SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)";
  client.send(wire::query(one) + wire::query("SELEC") + wire::parse("", one) +
              wire::bind("", "", {}) + wire::execute("") + wire::parse("", one) +
              wire::bind("", "", {}) + wire::execute("") + wire::sync());
  // Each simple query ends with its own ready message, the failing one included, while the two
  // extended rounds share the one that answers Sync: three in all. Those rounds have no "T" line
  // because no Describe was sent. They reuse the unnamed statement and portal, so the first must
  // be answered before the second replaces it.
  EXPECT_EQ(client.readUntilReady(3),
            (Lines{"T STATUS:23", "D 0", "C SELECT 1", "Z I", "E 42601", "Z I", "1", "2", "D 0",
                   "C SELECT 1", "1", "2", "D 0", "C SELECT 1", "Z I"}));
}

TEST_F(SqlFrontListenerTest, ARowLimitSuspendsThePortalUntilTheNextExecute) {
  RawClient client(listener->socketPath());
  client.send(wire::startup(wire::userName()));
  client.readUntilReady();
  // Three rows at two per Execute: the first sends 0 and 1 and then "s" for suspended, the second
  // sends 2 and completes. The closing tag counts the rows of the whole portal, 3, not those of
  // the last Execute.
  client.send(wire::parse("", "SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '3', 1)") +
              wire::bind("", "", {}) + wire::execute("", 2) + wire::execute("", 2) + wire::sync());
  EXPECT_EQ(client.readUntilReady(),
            (Lines{"1", "2", "D 0", "D 1", "s", "D 2", "C SELECT 3", "Z I"}));
}

TEST_F(SqlFrontListenerTest, ConnectionsOpenedClosedOrKilledInTheMiddleOfARowStreamLeaveNothing) {
  // Room for all of them at once, logged on or still starting: the threads of closed
  // connections end, and give their slots back, in their own time.
  listener.reset();
  SqlListener::Options options;
  options.maxConnections = 2000;
  options.maxStarting = 2000;
  start(options);
  const std::string path = listener->socketPath();
  for (int i = 0; i < 1000; ++i) {
    RawClient client(path);
    ASSERT_TRUE(client.connected()) << i;
    // Half of the clients leave in the middle of their startup, the other half without having sent
    // a byte.
    if (i % 2 == 0) client.send(wire::startup(wire::userName()));
  }
  {
    // Accepted in turn: once this one is served, every earlier one was taken up.
    RawClient last(path);
    last.send(wire::startup(wire::userName()));
    ASSERT_EQ(last.readUntilReady().back(), "Z I");
  }
  // Their threads end in their own time; the next client must not find them over the limit.
  listener->waitUntilNoConnections();
  {
    RawClient client(path);
    client.send(wire::startup(wire::userName()));
    client.readUntilReady();
    // So many rows that the stream should still be running when the client leaves after its first
    // read.
    client.send(wire::query("SELECT * FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '200000', 6)"));
    // The first rows arrive; then the client is gone.
    EXPECT_EQ(client.readSome().substr(0, 1), "T");
  }
  listener->waitUntilNoConnections();
  EXPECT_EQ(book.liveRequests(), 0u);
  // Whatever way a request ended, its tear-down must have run as well.
  EXPECT_EQ(fake.seen().setUps, fake.seen().tearDowns);
}

TEST_F(SqlFrontListenerTest, AStopTellsEveryClientAndEndsItsRequests) {
  RawClient idle(listener->socketPath());
  idle.send(wire::startup(wire::userName()));
  idle.readUntilReady();
  RawClient parked(listener->socketPath());
  parked.send(wire::startup(wire::userName()));
  parked.readUntilReady();
  parked.send(wire::query("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'"));
  // A client that never reads what it asked for does not hold the stop either.
  RawClient deaf(listener->socketPath());
  deaf.send(wire::startup(wire::userName()));
  // Sent without waiting for the startup's answer, and nothing is read from this client later on.
  deaf.send(wire::query("SELECT * FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1000000', 7)"));
  EXPECT_EQ(parked.readSome().substr(0, 1), "T") << "parked after its row description";
  listener->stop();
  // 57P01 is the state for a shutdown by the administrator.
  EXPECT_EQ(idle.readUntilReady(), Lines{"E 57P01 FATAL"});
  EXPECT_TRUE(idle.closedByServer());
  // The row description was read before the stop, so only the error is left.
  EXPECT_EQ(parked.readUntilReady(), Lines{"E 57P01 FATAL"});
  // Checked without a wait: when stop returns, the connections must already be gone.
  EXPECT_EQ(listener->connections(), 0u);
  EXPECT_EQ(book.liveRequests(), 0u);
  EXPECT_EQ(fake.seen().setUps, fake.seen().tearDowns);
}

TEST_F(SqlFrontListenerTest, ACancelReachesAParkedRequest) {
  PGconn* c = connect();
  ASSERT_EQ(PQsendQuery(c, "SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'"), 1);
  // A cancel that comes before its statement runs cancels nothing, as with any server.
  fake.waitUntilParked();
  // The cancel travels over a connection of its own. A return of 1 from PQcancel says only that it
  // was sent; whether it worked shows in the 57014 of the waiting query.
  PGcancel* cancel = PQgetCancel(c);
  char error[256] = "";
  EXPECT_EQ(PQcancel(cancel, error, static_cast<int>(sizeof error)), 1) << error;
  PQfreeCancel(cancel);
  PGresult* r = PQgetResult(c);
  EXPECT_EQ(stateOf(r), "57014");
  PQclear(r);
  while ((r = PQgetResult(c)) != nullptr) PQclear(r);
  // Only the statement was cancelled, so the same connection must still serve.
  r = PQexec(c, "SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)");
  EXPECT_EQ(rowsOf(r), Lines{"0"});
  PQclear(r);
  PQfinish(c);
  listener->waitUntilNoConnections();
  EXPECT_EQ(book.liveRequests(), 0u);
  EXPECT_EQ(fake.seen().setUps, fake.seen().tearDowns);
}

TEST_F(SqlFrontListenerTest, OneConnectionOverTheLimitIsRefusedAndTheNextAfterAnEndIsServed) {
  listener.reset();
  SqlListener::Options options;
  options.maxConnections = 2;
  start(options);
  // The test runs as the server's own user, which may go its reserve past the limit.
  std::vector<PGconn*> open;
  // Fills the limit and the reserve to the last place; connect checks that each of these is still
  // accepted.
  for (std::size_t i = 0; i < options.maxConnections + SqlListener::kServerUserReserve; ++i) open.push_back(connect());
  // Calls libpq directly, as connect would count the expected refusal as a failure.
  PGconn* third = PQconnectdb(conninfo().c_str());
  EXPECT_EQ(PQstatus(third), CONNECTION_BAD);
  EXPECT_NE(std::string(PQerrorMessage(third)).find("too many connections"), std::string::npos)
      << PQerrorMessage(third);
  PQfinish(third);
  for (PGconn* c : open) PQfinish(c);
  // The next connect needs a free place, and places come back only once the closed connections
  // have ended.
  listener->waitUntilNoConnections();
  PGconn* again = connect();
  PQfinish(again);
}

TEST_F(SqlFrontListenerTest, AClientThatSendsOnWhileItsRequestWaitsIsHeldBackThenServedInOrder) {
  RawClient client(listener->socketPath());
  client.send(wire::startup(wire::userName()));
  client.readUntilReady();
  client.send(wire::query("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'"));
  EXPECT_EQ(client.readSome().substr(0, 1), "T");
  fake.waitUntilParked();
  // Kept by the connection, plus what the two socket buffers hold: far below what the
  // client would send.
  const std::size_t most = 64 * 1024 * 1024;
  const std::size_t sent = wire::sendUntilHeldBack(client.fd(), most);
  // Reaching the cap would mean that the server kept reading without end. More than the parked
  // bound must have gone out, since the socket buffers take bytes on top of what the connection
  // keeps.
  EXPECT_LT(sent, most / 4);
  EXPECT_GT(sent, SqlListener::kParkedInputBound);
  EXPECT_EQ(fake.wakeParked(), 0u);
  // The last Flush made whole, then a query: everything kept is taken in order.
  const std::string flush = wire::typed('H', "");
  // The held-back send may have stopped inside a five-byte Flush. With 3 bytes of it sent, the
  // last 2 go out here; with a remainder of 0 the substring is empty. Otherwise the server would
  // read the query's first bytes as the rest of the Flush.
  client.send(flush.substr(sent % flush.size() == 0 ? flush.size() : sent % flush.size()) +
              wire::query("SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)"));
  EXPECT_EQ(client.readUntilReady(2), (Lines{"C SELECT 0", "Z I", "T STATUS:23", "D 0", "C SELECT 1", "Z I"}));
}

TEST_F(SqlFrontListenerTest, AClientThatEndsWhileItsRequestWaitsEndsTheRequest) {
  enum class End { kTerminate, kHangUp, kHangUpWhenHeldBack };
  struct Case {
    const char* label;
    End end;
  };
  const Case cases[] = {
      {"Terminate", End::kTerminate},
      {"hang up", End::kHangUp},
      {"hang up once held back", End::kHangUpWhenHeldBack},
  };
  // Counts the parked requests over the whole test, so each turn waits for its own and not for one
  // of an earlier turn.
  int parked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake.seen().parkedId = 0;
    RawClient client(listener->socketPath());
    client.send(wire::startup(wire::userName()));
    client.readUntilReady();
    client.send(wire::query("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'"));
    EXPECT_EQ(client.readSome().substr(0, 1), "T");
    fake.waitUntilParked(++parked);
    if (c.end == End::kTerminate) {
      client.send(wire::terminate());
      // The client keeps its end open after Terminate, so the server has to close. A closed
      // connection counts as readable, and the wait is at most 30 seconds.
      pollfd closed{client.fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&closed, 1, 30000), 1) << "the connection stayed open";
      EXPECT_TRUE(client.closedByServer());
    } else {
      // Fills the way to the server first, so that the hang-up comes behind bytes that are still
      // unread.
      if (c.end == End::kHangUpWhenHeldBack) wire::sendUntilHeldBack(client.fd(), 64 * 1024 * 1024);
      client.close();
    }
    // Nothing wakes the parked request here; it can end only because its client did.
    listener->waitUntilNoConnections();
    EXPECT_EQ(book.liveRequests(), 0u);
    EXPECT_EQ(fake.seen().setUps, fake.seen().tearDowns);
  }
}

TEST_F(SqlFrontListenerTest, APeerThatIsNotAllowedIsRefusedBeforeAnyTableRuns) {
  ASSERT_TRUE(zebtest::runningAsRoot()) << "the refused peer is another user: run as root";
  // The socket's group is changed to this one, while an owner of -1 leaves the owner as it is.
  const group* nogroup = ::getgrnam("nogroup");
  ASSERT_NE(nogroup, nullptr);
  // Let the other user reach the socket at all: the check under test is the server's.
  ASSERT_EQ(::chown(listener->socketPath().c_str(), static_cast<uid_t>(-1), nogroup->gr_gid), 0);
  const auto [status, output] = zebtest::runCommand("runuser -u nobody -- psql -X -h " + folder +
                                                    " -p 5432 -d zeb -c 'SELECT * FROM COUNTER'");
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("\"nobody\" may not connect"), std::string::npos) << output;
  // No set-up at all: the refusal came before the statement reached the table.
  EXPECT_EQ(fake.seen().setUps, 0);
}

}  // namespace sqlfront_listener_test
