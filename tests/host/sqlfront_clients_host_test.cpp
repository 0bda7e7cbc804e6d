// Real clients' habits against `zebhost run` with the test front end: the health checks of
// pools, drivers and pgbench (simple and prepared), statements and values that are not
// UTF-8, NULL values, psycopg2's named cursors and psql's FETCH_COUNT paging, and the
// refusal of a short password for a TCP user.

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/run_command.h"

#ifndef ZEB_TEST_FRONT_END
#error "the test target defines ZEB_TEST_FRONT_END"
#endif

namespace sqlfront_clients_host_test {

using zebtest::HostProcess;

// Starts the host program as a process of its own for each test and talks to it through real
// clients: libpq in this process, and psql, pgbench and Python with psycopg2 as commands. SetUp
// prepares a scratch folder, the sample application and a socket folder, then waits until the host
// reports that it runs; TearDown stops it and checks its exit. Tests go through the helpers psql,
// python and connect, which all aim at that socket folder and this port. The port can be the same
// in each test because the socket folder is not shared. Most checks compare a client's printed
// output exactly, so they also cover how the client decodes the answer.
constexpr const char* kPort = "6547";

// `zebhost run` with the test front end on a socket folder of its own.
class ClientsHost : public ::testing::Test {
 protected:
  // The order matters: the socket folder and the application must exist before the process starts,
  // and no client may connect before the host has printed that its configuration is running. A
  // fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    scratch = zebtest::makeScratchDir("sqlfront-clients");
    data = scratch + "/data";
    sockets = scratch + "/sockets";
    ASSERT_EQ(::mkdir(sockets.c_str(), 0755), 0);
    ASSERT_TRUE(zebtest::installSampleApplication(data));
    run = std::make_unique<HostProcess>(std::vector<std::string>{"run"}, data,
                                        std::vector<std::pair<std::string, std::string>>{
                                            {"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
                                            {"ZEB_FRONTEND_LIBRARY", ZEB_TEST_FRONT_END},
                                            {"ZEB_SQL_DIR", sockets},
                                            {"ZEB_SQL_PORT", kPort}});
    ASSERT_TRUE(run->waitForOutput("configuration running")) << run->output() << run->errors();
  }
  void TearDown() override {
    // SetUp may have failed before the process was created, and then there is nothing to stop.
    if (!run) return;
    run->signal(SIGTERM);
    // An exit status other than 0 after SIGTERM fails the test, so a host that crashes while
    // serving or stopping is noticed even when the client's output looked right.
    EXPECT_EQ(run->wait(), 0) << run->errors();
  }

  // Binary mode keeps the bytes as given, which the tests with invalid UTF-8 depend on. The stream
  // is a temporary, closed at the end of its statement, so the content is on disk before a command
  // reads the path. An existing file of the same name is overwritten, as script.sql is at each
  // psql call.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = scratch + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // psql on the script, verbose errors (with their SQLSTATE) on the same output.
  std::pair<int, std::string> psql(const std::string& script, const std::string& options = "") {
    // The options reduce the output to bare values: -X skips the user's startup file, -A and -t
    // drop alignment, headers and footers, and -q drops notices. Without ON_ERROR_STOP in the
    // extra options psql carries on after a failed statement and still exits with 0.
    return zebtest::runCommand("psql -X -A -t -q -v VERBOSITY=verbose " + options + " -h " +
                               sockets + " -p " + kPort + " -d zeb -f " +
                               file("script.sql", script) + " 2>&1");
  }
  // The Python program with the socket folder and port as its arguments.
  std::pair<int, std::string> python(const std::string& program) {
    return zebtest::runCommand("/usr/bin/python3 " + file("client.py", program) + " " + sockets +
                               " " + kPort + " 2>&1");
  }
  // The caller owns the connection and must end it with PQfinish. A failed connection is recorded
  // as a non-fatal failure, and the handle is returned all the same.
  PGconn* connect() {
    PGconn* c = PQconnectdb(("host=" + sockets + " port=" + kPort + " dbname=zeb").c_str());
    EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    return c;
  }

  std::string scratch;
  std::string data;
  std::string sockets;
  std::unique_ptr<HostProcess> run;
};

// Common opening of the Python programs, leaving conn and cur defined. psycopg2 opens a
// transaction at the first statement unless autocommit is on, which is why the programs commit or
// roll back between steps.
constexpr const char* kPythonConnect =
    "import psycopg2, psycopg2.errors, sys\n"
    "conn = psycopg2.connect(host=sys.argv[1], port=int(sys.argv[2]), dbname='zeb')\n"
    "cur = conn.cursor()\n";

TEST_F(ClientsHost, HealthChecksAnswerAsTheClientsExpectInSimpleAndPreparedStatements) {
  // regex_match must cover the whole output, so an extra line or notice would fail it. Only the
  // rest of the version line after "PostgreSQL 15.0 " is left open.
  auto [status, output] =
      psql("SELECT 1;\nSELECT version();\nSHOW server_version;\nselect 7 as seven;\n",
           "-v ON_ERROR_STOP=1");
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_match(output, std::regex("1\nPostgreSQL 15\\.0 [^\n]+\n15\\.0\n7\n")))
      << output;

  PGconn* c = connect();
  struct Check {
    const char* text;
    const char* column;
    // The type OID the client sees: 23 is PostgreSQL's int4 and 25 is text. Drivers choose their
    // decoding by it, which is why psycopg2 prints (1,) but ('15.0',) further down.
    unsigned type;
    const char* value;
  };
  const Check checks[] = {{"SELECT 1", "?column?", 23, "1"},
                          {"SHOW server_version", "server_version", 25, "15.0"},
                          {"SELECT version()", "version", 25, "PostgreSQL 15.0 "}};
  // Numbers the prepared statements check1 to check3. They live on one connection, where a name
  // already in use could not be prepared again.
  int n = 0;
  for (const Check& check : checks) {
    SCOPED_TRACE(check.text);
    PGresult* simple = PQexec(c, check.text);
    ASSERT_EQ(PQresultStatus(simple), PGRES_TUPLES_OK) << PQresultErrorMessage(simple);
    ASSERT_EQ(PQntuples(simple), 1);
    EXPECT_STREQ(PQfname(simple, 0), check.column);
    EXPECT_EQ(PQftype(simple, 0), check.type);
    EXPECT_TRUE(std::string(PQgetvalue(simple, 0, 0)).starts_with(check.value))
        << PQgetvalue(simple, 0, 0);
    PQclear(simple);
    // Prepared: described before it runs, then run twice.
    const std::string name = "check" + std::to_string(++n);
    PGresult* prepared = PQprepare(c, name.c_str(), check.text, 0, nullptr);
    ASSERT_EQ(PQresultStatus(prepared), PGRES_COMMAND_OK) << PQresultErrorMessage(prepared);
    PQclear(prepared);
    PGresult* described = PQdescribePrepared(c, name.c_str());
    ASSERT_EQ(PQresultStatus(described), PGRES_COMMAND_OK) << PQresultErrorMessage(described);
    // The description has to give the column's name and type before the statement has run, since
    // drivers prepare their result handling from it.
    EXPECT_EQ(PQnparams(described), 0);
    ASSERT_EQ(PQnfields(described), 1);
    EXPECT_STREQ(PQfname(described, 0), check.column);
    EXPECT_EQ(PQftype(described, 0), check.type);
    PQclear(described);
    // The second run checks that a prepared statement is not used up by its first execution.
    for (int i = 0; i < 2; ++i) {
      PGresult* r = PQexecPrepared(c, name.c_str(), 0, nullptr, nullptr, nullptr, 0);
      ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
      ASSERT_EQ(PQntuples(r), 1);
      EXPECT_TRUE(std::string(PQgetvalue(r, 0, 0)).starts_with(check.value));
      PQclear(r);
    }
  }
  PQfinish(c);

  std::tie(status, output) =
      python(std::string(kPythonConnect) +
             "cur.execute('SELECT 1'); print(cur.fetchone())\n"
             "cur.execute('SELECT version()'); print(cur.fetchone()[0].split(' on ')[0])\n"
             "cur.execute('SHOW server_version'); print(cur.fetchone())\n"
             "print(conn.server_version)\n"
             "conn.commit()\n");
  EXPECT_EQ(status, 0) << output;
  // The last number does not come from a query: libpq works out conn.server_version from the
  // version the server reports on connecting, and 15.0 gives 15 * 10000 + 0 = 150000. It has to
  // agree with what SHOW server_version answers.
  EXPECT_EQ(output, "(1,)\nPostgreSQL 15.0\n('15.0',)\n150000\n");
}

TEST_F(ClientsHost, PgbenchRunsTheCheapestTableReadWithoutErrorsSimpleAndPrepared) {
  const std::string script =
      file("read.sql", "SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1);\n");
  for (const char* mode : {"simple", "prepared"}) {
    SCOPED_TRACE(mode);
    // Eight clients on four threads with 50 transactions each make the 400 expected below. The -n
    // switch skips the vacuum pgbench would otherwise run first on its own tables, which do not
    // exist here.
    auto [status, output] =
        zebtest::runCommand("pgbench -n -c 8 -j 4 -t 50 -M " + std::string(mode) + " -f " + script +
                            " -h " + sockets + " -p " + kPort + " zeb 2>&1");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("number of transactions actually processed: 400/400"), std::string::npos)
        << output;
    EXPECT_NE(output.find("number of failed transactions: 0 "), std::string::npos) << output;
  }
}

TEST_F(ClientsHost, TextThatIsNotUtf8IsRefusedBeforeAnythingRuns) {
  // psql sends the script's bytes as they are.
  auto [status, output] = psql(
      "SELECT NOTE FROM COUNTER WHERE NAME = 'caf\xe9' AND SYSTEM.PARMA(\"ROWS\", '1', 1);\n"
      "SELECT NOTE FROM COUNTER WHERE NAME = 'caf\xc3\xa9' AND SYSTEM.PARMA(\"ROWS\", '1', 1);\n");
  // The status is 0 although the first statement fails, because ON_ERROR_STOP is not set. That
  // lets the same script show that the second statement, with the é properly encoded as C3 A9,
  // still gets its row.
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("ERROR:  22021: invalid byte sequence for encoding \"UTF8\""),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("\nrow 0\n"), std::string::npos) << output;
  // The error text must not repeat the bad bytes raw, or the message itself would no longer be
  // valid UTF-8 for the client.
  EXPECT_EQ(output.find("caf\xe9"), std::string::npos) << output;

  // psycopg2 sends a statement of bytes as they are; a value in the extended protocol
  // through libpq.
  std::tie(status, output) =
      python(std::string(kPythonConnect) +
             "try:\n"
             "    cur.execute(b\"SELECT NOTE FROM COUNTER WHERE NAME = '\\xff' AND "
             "SYSTEM.PARMA(\\\"ROWS\\\", '1', 1)\")\n"
             "    print('ran', cur.fetchall())\n"
             "except psycopg2.Error as e:\n"
             "    print(e.pgcode)\n"
             "conn.rollback()\n"
             "cur.execute(\"SELECT NOTE FROM COUNTER WHERE SYSTEM.PARMA(\\\"ROWS\\\", '1', 1)\")\n"
             "print(cur.fetchall())\n");
  EXPECT_EQ(status, 0) << output;
  // The row after the error code shows that the session survives the refusal: once the failed
  // transaction is rolled back, the same connection runs a proper statement.
  EXPECT_EQ(output, "22021\n[('row 0',)]\n");

  PGconn* c = connect();
  // C3 announces a second byte, but the value ends there. The statement text itself is plain
  // ASCII, so the refusal can only come from checking the bound value, and its message names the
  // parameter.
  const char* values[] = {"ab\xc3"};
  PGresult* r =
      PQexecParams(c, "SELECT NOTE FROM COUNTER WHERE NAME = $1 AND SYSTEM.PARMA(\"ROWS\", '1', 1)",
                   1, nullptr, values, nullptr, nullptr, 0);
  EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
  EXPECT_STREQ(PQresultErrorField(r, PG_DIAG_SQLSTATE), "22021");
  EXPECT_NE(std::string(PQresultErrorMessage(r)).find("parameter $1"), std::string::npos)
      << PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
}

TEST_F(ClientsHost, NullValuesGiveTheTableNoValueForTheirColumn) {
  // A NULL used to be refused (22004); now the column is as if not named, and the table
  // echoes no name.
  auto [status, output] = python(std::string(kPythonConnect) +
                                 "q = \"SELECT NAME, STATUS FROM COUNTER WHERE NAME = %s AND "
                                 "SYSTEM.PARMA(\\\"ROWS\\\", '1', 1)\"\n"
                                 "for value in ('given', None):\n"
                                 "    cur.execute(q, (value,))\n"
                                 "    print(cur.fetchall())\n"
                                 "conn.commit()\n");
  EXPECT_EQ(status, 0) << output;
  // The table echoes the name it was given, so the empty string in the second row shows that no
  // name reached it. psycopg2 writes None as NULL into the statement text, so this covers the
  // literal; the libpq part below sends a real null parameter.
  EXPECT_EQ(output, "[('given', 0)]\n[('', 0)]\n");

  PGconn* c = connect();
  // A null pointer is how libpq sends NULL. The 5 beside it must still arrive at PRB_ACT, which
  // shows that leaving out $1 does not disturb the numbering of $2.
  const char* values[] = {nullptr, "5"};
  PGresult* r = PQexecParams(c,
                             "SELECT NAME, PRB_ACT FROM COUNTER WHERE NAME = $1 AND PRB_ACT = $2 "
                             "AND SYSTEM.PARMA(\"ROWS\", '1', 1)",
                             2, nullptr, values, nullptr, nullptr, 0);
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  ASSERT_EQ(PQntuples(r), 1);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "");
  EXPECT_STREQ(PQgetvalue(r, 0, 1), "5");
  PQclear(r);
  PQfinish(c);
}

TEST_F(ClientsHost, NamedCursorsPageThroughTenThousandRowsInPagesOfFiveHundred) {
  // The fetch loop ends on an empty page, so after twenty full pages of 500 there is one more
  // fetch that must return no rows rather than an error. Comparing the rows with the generated
  // list catches any that are lost, repeated or out of order at a page boundary.
  auto [status, output] = python(
      std::string(kPythonConnect) +
      "named = conn.cursor(name='pages')\n"
      "named.execute(\"SELECT STATUS, NOTE FROM COUNTER WHERE SYSTEM.PARMA(\\\"ROWS\\\", '10000', "
      "5)\")\n"
      "pages, seen = [], []\n"
      "while True:\n"
      "    rows = named.fetchmany(500)\n"
      "    if not rows: break\n"
      "    pages.append(len(rows))\n"
      "    seen.extend(rows)\n"
      "print(len(pages), set(pages), len(seen))\n"
      "print(seen == [(i, 'row %d' % i) for i in range(10000)])\n"
      "named.close()\n"
      // Iterating fetches itersize rows at a time; fetchall takes the rest.
      "it = conn.cursor(name='iterated')\n"
      "it.itersize = 3\n"
      "it.execute(\"SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\\\"ROWS\\\", '7', 1)\")\n"
      "print([row[0] for row in it])\n"
      "it.close()\n"
      "rest = conn.cursor(name='rest')\n"
      "rest.execute(\"SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\\\"ROWS\\\", '5', 1)\")\n"
      "print(rest.fetchone(), rest.fetchall())\n"
      "conn.commit()\n"
      // The cursor ended with its transaction; WITH HOLD outlives it.
      "cur.execute('BEGIN')\n"
      "try:\n"
      "    cur.execute('FETCH 1 FROM \"rest\"')\n"
      "except psycopg2.Error as e:\n"
      "    print(e.pgcode)\n"
      "conn.rollback()\n"
      "held = conn.cursor(name='held', withhold=True)\n"
      "held.execute(\"SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\\\"ROWS\\\", '4', 1)\")\n"
      "print(held.fetchmany(2))\n"
      "conn.commit()\n"
      "print(held.fetchmany(5))\n"
      "held.close()\n"
      // Without a transaction and without HOLD there is no cursor.
      "conn.autocommit = True\n"
      "try:\n"
      "    cur.execute(\"DECLARE c CURSOR FOR SELECT STATUS FROM COUNTER\")\n"
      "except psycopg2.Error as e:\n"
      "    print(e.pgcode)\n");
  EXPECT_EQ(status, 0) << output;
  // After the paging come the seven iterated rows, fetched three at a time, and the five of the
  // cursor rest, split into one and four. 34000 is the state for a cursor that ended with its
  // transaction. The held cursor gives two rows before the commit and the remaining two after it,
  // although five were asked for. 25P01 answers a DECLARE outside a transaction.
  EXPECT_EQ(output,
            "20 {500} 10000\nTrue\n[0, 1, 2, 3, 4, 5, 6]\n(0,) [(1,), (2,), (3,), "
            "(4,)]\n34000\n[(0,), (1,)]\n"
            "[(2,), (3,)]\n25P01\n");

  // psql pages with a cursor of its own when FETCH_COUNT is set.
  std::tie(status, output) = psql(
      "\\set FETCH_COUNT 3\nSELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '7', 1);\n",
      "-v ON_ERROR_STOP=1");
  EXPECT_EQ(status, 0) << output;
  // Seven rows with a FETCH_COUNT of 3 arrive as pages of 3, 3 and 1. The output must read as one
  // unbroken list, without a trace of the paging.
  EXPECT_EQ(output, "0\n1\n2\n3\n4\n5\n6\n");
}

TEST_F(ClientsHost, AUserForTcpNeedsAPasswordOfAtLeastEightCharacters) {
  const std::string program = ZEB_HOST_PROGRAM;
  // Seven characters is the longest length still refused, and the eight of 12345678 below is the
  // shortest accepted, so the two pin the limit from both sides.
  for (const char* password : {"1234567", "short"}) {
    SCOPED_TRACE(password);
    // The program reads the password from its standard input, so printf supplies it through the
    // pipe, ended by a newline.
    auto [status, output] =
        zebtest::runCommand("printf '%s\\n' '" + std::string(password) +
                            "' | ZEB_DATA_DIR=" + data + " " + program + " user add bob 2>&1");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("a password has at least 8 characters"), std::string::npos) << output;
  }
  auto [status, output] = zebtest::runCommand("printf '%s\\n' '12345678' | ZEB_DATA_DIR=" + data +
                                              " " + program + " user add bob 2>&1");
  EXPECT_EQ(status, 0) << output;
  std::tie(status, output) =
      zebtest::runCommand("ZEB_DATA_DIR=" + data + " " + program + " user list");
  // One line for bob is the whole list: the refused attempts under the same name left no entry
  // behind, and the password is not printed.
  EXPECT_EQ(output, "bob\n");
}

}  // namespace sqlfront_clients_host_test
