// The SQL front in the real host program: `zebhost run` with the test front end serves
// psql, libpq and psycopg2 through its socket, and ends its connections when it stops.

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/pg_wire.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_setting.h"

#ifndef ZEB_TEST_FRONT_END
#error "the test target defines ZEB_TEST_FRONT_END"
#endif

namespace {

using zebtest::HostProcess;

TEST(SqlFrontHostTest, ARunningHostServesPsqlLibpqAndPsycopg2AndStopsCleanly) {
  const std::string scratch = zebtest::makeScratchDir("sqlfront-host");
  const std::string data = scratch + "/data";
  const std::string sockets = scratch + "/sockets";
  ASSERT_EQ(::mkdir(sockets.c_str(), 0755), 0);
  // A run stays up only with an application besides the framework's own.
  ASSERT_TRUE(zebtest::installSampleApplication(data));
  HostProcess run({"run"}, data,
                  {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
                   {"ZEB_FRONTEND_LIBRARY", ZEB_TEST_FRONT_END},
                   {"ZEB_SQL_DIR", sockets},
                   {"ZEB_SQL_PORT", "6543"}});
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  EXPECT_NE(run.output().find("SQL clients connect through " + sockets + "/.s.PGSQL.6543"),
            std::string::npos)
      << run.output();

  // psql with a column of one statement reused in the next.
  const std::string script = scratch + "/script.sql";
  std::ofstream(script) << "SELECT NOTE FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1) \\gset\n"
                           "SELECT NOTE, STATUS FROM COUNTER WHERE NAME = :'NOTE' AND "
                           "SYSTEM.PARMA(\"ROWS\", '2', 1);\n";
  auto [status, output] = zebtest::runCommand("psql -X -A -t -v ON_ERROR_STOP=1 -h " + sockets +
                                              " -p 6543 -d zeb -f " + script);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "row 0|0\nrow 1|1\n");

  // libpq, extended.
  PGconn* c = PQconnectdb(("host=" + sockets + " port=6543 dbname=zeb").c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  const char* values[] = {"42"};
  PGresult* r = PQexecParams(
      c, "SELECT PRB_ACT FROM COUNTER WHERE PRB_ACT = $1 AND SYSTEM.PARMA(\"ROWS\", '1', 1)", 1,
      nullptr, values, nullptr, nullptr, 0);
  ASSERT_EQ(PQntuples(r), 1) << PQresultErrorMessage(r);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "42");
  PQclear(r);

  PGresult* prepared =
      PQprepare(c, "byname", "SELECT STATUS FROM COUNTER WHERE NAME = $1", 0, nullptr);
  EXPECT_EQ(PQresultStatus(prepared), PGRES_COMMAND_OK) << PQresultErrorMessage(prepared);
  PQclear(prepared);
  const char* name[] = {"abc"};
  prepared = PQexecPrepared(c, "byname", 1, name, nullptr, nullptr, 0);
  EXPECT_EQ(PQresultStatus(prepared), PGRES_TUPLES_OK) << PQresultErrorMessage(prepared);
  PQclear(prepared);

  // A row limit suspends the portal until the next Execute.
  zebtest::pgwire::RawClient raw(sockets + "/.s.PGSQL.6543");
  raw.send(zebtest::pgwire::startup(zebtest::pgwire::userName()));
  ASSERT_EQ(raw.readUntilReady().back(), "Z I");
  raw.send(zebtest::pgwire::parse(
               "", "SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '3', 1)") +
           zebtest::pgwire::bind("", "", {}) + zebtest::pgwire::execute("", 2) +
           zebtest::pgwire::execute("", 2) + zebtest::pgwire::sync());
  EXPECT_EQ(raw.readUntilReady(),
            (std::vector<std::string>{"1", "2", "D 0", "D 1", "s", "D 2", "C SELECT 3", "Z I"}));

  // psycopg2 in its default mode.
  const std::string program = scratch + "/client.py";
  std::ofstream(program) << "import psycopg2, sys\n"
                            "conn = psycopg2.connect(host=sys.argv[1], port=6543, dbname='zeb')\n"
                            "cur = conn.cursor()\n"
                            "cur.execute(\"SELECT STATUS FROM COUNTER WHERE NAME = %s AND "
                            "SYSTEM.PARMA(\\\"ROWS\\\", '3', 1)\", ('x',))\n"
                            "print([row[0] for row in cur.fetchall()])\n"
                            "conn.commit()\n";
  std::tie(status, output) = zebtest::runCommand("/usr/bin/python3 " + program + " " + sockets);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "[0, 1, 2]\n");

  // zebhost sql: one statement, then a script whose failing statement does not stop the rest.
  const std::vector<std::pair<std::string, std::string>> client = {{"ZEB_SQL_DIR", sockets},
                                                                   {"ZEB_SQL_PORT", "6543"}};
  HostProcess one(
      {"sql", "-c", "SELECT NOTE, STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '2', 1)"}, data,
      client);
  EXPECT_EQ(one.wait(), 0) << one.errors();
  EXPECT_EQ(one.output(), "NOTE | STATUS\nrow 0 | 0\nrow 1 | 1\n(2 rows)\n");
  const std::string statements = scratch + "/statements.sql";
  std::ofstream(statements) << "BEGIN;\nSELEC 1;\nSELECT STATUS FROM COUNTER WHERE NAME = 'a;b' "
                               "AND SYSTEM.PARMA(\"ROWS\", '1', 1);\n";
  HostProcess several({"sql", statements}, data, client);
  EXPECT_EQ(several.wait(), 1);
  EXPECT_EQ(several.output(), "BEGIN\nSTATUS\n0\n(1 row)\n");
  EXPECT_NE(several.errors().find("ERROR 42601"), std::string::npos) << several.errors();

  // The stop ends the connection still open, and the socket goes.
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
  r = PQexec(c, "SELECT STATUS FROM COUNTER");
  EXPECT_NE(PQresultStatus(r), PGRES_TUPLES_OK);
  PQclear(r);
  PQfinish(c);
  struct stat gone {};
  EXPECT_NE(::stat((sockets + "/.s.PGSQL.6543").c_str(), &gone), 0);
}

}  // namespace
