// The SQL front in the real host program: `zebhost run` with the test front end serves
// psql, libpq and psycopg2 through its socket, and ends its connections when it stops.

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/pg_wire.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_certificates.h"

#ifndef ZEB_TEST_FRONT_END
#error "the test target defines ZEB_TEST_FRONT_END"
#endif

namespace sqlfront_host_test {

using zebtest::HostProcess;

// One run of the host serves all the clients in turn. The libpq connection `c` and the raw client
// `raw` are left open on purpose until after SIGTERM, because the last part checks what the stop
// does to a connection that still exists.
TEST(SqlFrontHostTest, ARunningHostServesPsqlLibpqAndPsycopg2AndStopsCleanly) {
  const std::string scratch = zebtest::makeScratchDir("sqlfront-host");
  const std::string data = scratch + "/data";
  const std::string sockets = scratch + "/sockets";
  ASSERT_EQ(::mkdir(sockets.c_str(), 0755), 0);
  // A run stays up only with an application besides the framework's own.
  ASSERT_TRUE(zebtest::installSampleApplication(data));
  // With no ZEB_SQL_LISTEN set, the clients go through the Unix socket. The port is still needed:
  // it ends the socket's file name, and libpq builds that name from the directory given as host
  // and the port, here `.s.PGSQL.6543`.
  HostProcess run({"run"}, data,
                  {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
                   {"ZEB_FRONTEND_LIBRARY", ZEB_TEST_FRONT_END},
                   {"ZEB_SQL_DIR", sockets},
                   {"ZEB_SQL_PORT", "6543"}});
  // The clients below connect without retrying, so the test must wait here first. An ASSERT stops
  // it at once when the run did not come up, and prints what the host said.
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  EXPECT_NE(run.output().find("SQL clients connect through " + sockets + "/.s.PGSQL.6543"),
            std::string::npos)
      << run.output();

  // psql with a column of one statement reused in the next.
  const std::string script = scratch + "/script.sql";
  // `\gset` takes a result of exactly one row, hence ROWS '1', and stores the column in the psql
  // variable NOTE. `:'NOTE'` then puts it into the next statement as a quoted literal, here 'row
  // 0'.
  std::ofstream(script) << "SELECT NOTE FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1) \\gset\n"
                           "SELECT NOTE, STATUS FROM COUNTER WHERE NAME = :'NOTE' AND "
                           "SYSTEM.PARMA(\"ROWS\", '2', 1);\n";
  // -X ignores a personal psqlrc and -A -t leave bare rows with fields parted by `|`, so the
  // output can be compared exactly. ON_ERROR_STOP turns a failing statement into a non-zero exit
  // status.
  auto [status, output] = zebtest::runCommand("psql -X -A -t -v ON_ERROR_STOP=1 -h " + sockets +
                                              " -p 6543 -d zeb -f " + script);
  EXPECT_EQ(status, 0) << output;
  // The first SELECT prints nothing because `\gset` consumes its row; both lines come from the
  // second.
  EXPECT_EQ(output, "row 0|0\nrow 1|1\n");

  // libpq, extended.
  PGconn* c = PQconnectdb(("host=" + sockets + " port=6543 dbname=zeb").c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  const char* values[] = {"42"};
  // The null type array leaves the type of $1 to the server, and the final 0 asks for results as
  // text. The row is expected to carry the parameter's own value back, so 42 must survive the way
  // in and out.
  PGresult* r = PQexecParams(
      c, "SELECT PRB_ACT FROM COUNTER WHERE PRB_ACT = $1 AND SYSTEM.PARMA(\"ROWS\", '1', 1)", 1,
      nullptr, values, nullptr, nullptr, 0);
  ASSERT_EQ(PQntuples(r), 1) << PQresultErrorMessage(r);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "42");
  PQclear(r);

  // The statement is prepared with no parameter types declared, although it uses $1, and then
  // executed with one value. The statement name belongs to this connection, so both calls must use
  // `c`.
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
  // `Z I` is ReadyForQuery with no transaction open: the logon is complete and the extended
  // messages may follow.
  ASSERT_EQ(raw.readUntilReady().back(), "Z I");
  // The messages go out in one batch with a single Sync at the end, since a Sync would close the
  // unnamed portal between the two Executes.
  raw.send(zebtest::pgwire::parse(
               "", "SELECT STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '3', 1)") +
           zebtest::pgwire::bind("", "", {}) + zebtest::pgwire::execute("", 2) +
           zebtest::pgwire::execute("", 2) + zebtest::pgwire::sync());
  // The first Execute, limited to 2, gives rows 0 and 1 and then `s` for suspended. The second
  // resumes with row 2 and completes. The tag is expected to count all three rows of the portal,
  // not just the one sent last, and no `T` appears because nothing asked for a Describe.
  EXPECT_EQ(raw.readUntilReady(),
            (std::vector<std::string>{"1", "2", "D 0", "D 1", "s", "D 2", "C SELECT 3", "Z I"}));

  // psycopg2 in its default mode.
  const std::string program = scratch + "/client.py";
  // psycopg2 fills in %s itself and sends the finished text as a simple query. It also sends BEGIN
  // before the first statement and COMMIT for commit(), so the server has to accept those as well.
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
  // The semicolon inside 'a;b' must not split the statement. The misspelt SELEC fails after BEGIN,
  // and the SELECT behind it is still expected to return its row.
  std::ofstream(statements) << "BEGIN;\nSELEC 1;\nSELECT STATUS FROM COUNTER WHERE NAME = 'a;b' "
                               "AND SYSTEM.PARMA(\"ROWS\", '1', 1);\n";
  HostProcess several({"sql", statements}, data, client);
  // The exit status reports the one failure even though the last statement succeeded. Results go
  // to standard output and the error to standard error, so the two are checked apart.
  EXPECT_EQ(several.wait(), 1);
  EXPECT_EQ(several.output(), "BEGIN\nSTATUS\n0\n(1 row)\n");
  EXPECT_NE(several.errors().find("ERROR 42601"), std::string::npos) << several.errors();

  // The stop ends the connection still open, and the socket goes.
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
  // libpq may notice the closed connection only when it is used, so a query is sent to find out.
  // PQresultStatus and PQclear both accept a null result, should PQexec return one.
  r = PQexec(c, "SELECT STATUS FROM COUNTER");
  EXPECT_NE(PQresultStatus(r), PGRES_TUPLES_OK);
  PQclear(r);
  PQfinish(c);
  struct stat gone {};
  EXPECT_NE(::stat((sockets + "/.s.PGSQL.6543").c_str(), &gone), 0);
}

// ---- over TCP ----

std::string fileText(const std::string& path) {
  // A file that cannot be opened gives an empty string rather than an error, so callers have to
  // check that they found what they were looking for.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The port a run listens on for TCP, from what it printed.
int tcpPort(const std::string& output) {
  std::smatch found;
  const std::regex line("over TCP with TLS on port (\\d+)");
  // Returns 0 when the line is missing, which no listening port can be. For example, "over TCP
  // with TLS on port 40123" gives 40123.
  return std::regex_search(output, found, line) ? std::stoi(found[1]) : 0;
}

// A run with TCP on a port the system chooses, the trace of every unit in `trace`.
std::vector<std::pair<std::string, std::string>> tcpEnvironment(const std::string& sockets,
                                                                 const std::string& certificate,
                                                                 const std::string& key, const std::string& trace) {
  // Port 0 lets the system choose, so the real port has to be read back with tcpPort(). All trace
  // classes are switched on so that the search for secrets at the end covers as much output as
  // possible.
  return {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
          {"ZEB_FRONTEND_LIBRARY", ZEB_TEST_FRONT_END},
          {"ZEB_SQL_DIR", sockets},
          {"ZEB_SQL_LISTEN", "127.0.0.1:0"},
          {"ZEB_TLS_CERT", certificate},
          {"ZEB_TLS_KEY", key},
          {"ZEB_TRACE_FILE", trace},
          {"ZEB_TRACE_CLASSES", "*=0xFF"}};
}

// The runs share one data directory, and so one users file, and are started one after another,
// each stopped before the next begins. The leak check comes last because it needs the traces of
// the logons made before it.
TEST(SqlFrontHostTest, PsqlAndPsycopg2LogOnOverTlsAndEveryOtherWayInIsRefusedBeforeAnyTable) {
  const std::string scratch = zebtest::makeScratchDir("sqlfront-tcp-host");
  const std::string data = scratch + "/data";
  const std::string sockets = scratch + "/sockets";
  const std::string trace = scratch + "/trace.log";
  ASSERT_EQ(::mkdir(sockets.c_str(), 0755), 0);
  ASSERT_TRUE(zebtest::installSampleApplication(data));
  zebtest::TestCertificates certificates;
  std::string error;
  ASSERT_TRUE(zebtest::TestCertificates::make(scratch + "/tls", &certificates, &error)) << error;

  // Without a certificate and key there is no TCP, and no run.
  HostProcess refused({"run"}, data, {{"ZEB_SQL_DIR", sockets}, {"ZEB_SQL_LISTEN", "127.0.0.1:0"}});
  // The run has to end by itself: no signal is sent to it.
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.errors().find("TCP is served only with TLS: set ZEB_TLS_CERT and ZEB_TLS_KEY"),
            std::string::npos)
      << refused.errors();

  // The password goes in on standard input, never on the command line.
  const std::string password = "Tr0ub4dor&3-unique";
  const std::string program = std::string(ZEB_HOST_PROGRAM);
  // The single quotes matter: the password contains an `&`, which the shell would otherwise act
  // on.
  auto [status, output] = zebtest::runCommand("printf '%s\\n' '" + password + "' | ZEB_DATA_DIR=" + data + " " +
                                              program + " user add alice");
  ASSERT_EQ(status, 0) << output;
  const std::string usersFile = data + "/sql_users";
  struct stat mode {};
  ASSERT_EQ(::stat(usersFile.c_str(), &mode), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(mode.st_mode & 0777, 0600u);
  std::tie(status, output) = zebtest::runCommand("ZEB_DATA_DIR=" + data + " " + program + " user list");
  EXPECT_EQ(output, "alice\n");

  HostProcess run({"run"}, data, tcpEnvironment(sockets, certificates.serverCert, certificates.serverKey, trace));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  const int port = tcpPort(run.output());
  ASSERT_GT(port, 0) << run.output();
  // `host` is the name that verify-full compares with the certificate, while `hostaddr` is the
  // address connected to. This avoids a name lookup that might give ::1, where this run does not
  // listen.
  const std::string target = "host=localhost hostaddr=127.0.0.1 port=" + std::to_string(port) +
                             " dbname=zeb sslrootcert=" + certificates.ca;
  const std::string query = scratch + "/query.sql";
  std::ofstream(query) << "SELECT NOTE, STATUS FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '2', 1);\n";
  const auto psql = [&](const std::string& options, const std::string& pass) {
    return zebtest::runCommand("PGPASSWORD='" + pass + "' psql -X -A -t -v ON_ERROR_STOP=1 \"" + target + " " +
                               options + "\" -f " + query);
  };

  std::tie(status, output) = psql("user=alice sslmode=verify-full", password);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "row 0|0\nrow 1|1\n");

  const std::string client = scratch + "/client.py";
  std::ofstream(client) << "import psycopg2, sys\n"
                           "conn = psycopg2.connect(sys.argv[1], user='alice', password=sys.argv[2],\n"
                           "                        sslmode='verify-full')\n"
                           "cur = conn.cursor()\n"
                           "cur.execute(\"SELECT STATUS FROM COUNTER WHERE NAME = %s AND "
                           "SYSTEM.PARMA(\\\"ROWS\\\", '3', 1)\", ('x',))\n"
                           "print([row[0] for row in cur.fetchall()])\n"
                           "conn.commit()\n";
  std::tie(status, output) = zebtest::runCommand("/usr/bin/python3 " + client + " \"" + target + "\" '" + password + "'");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "[0, 1, 2]\n");

  // Each refusal ends the connection at its logon: psql never gets to send the query.
  struct Case {
    const char* name;
    std::string options;
    std::string password;
    const char* says;
  };
  // The first two cases expect the same wording and SQLSTATE apart from the name, so the answer
  // does not tell an unknown user from a wrong password. The unknown user even sends alice's valid
  // password.
  const std::vector<Case> cases = {
      // psql shows a refused logon's detail, which names the SQLSTATE.
      {"wrong password", "user=alice sslmode=verify-full", "wrong",
       "password authentication failed for user \"alice\"\nDETAIL:  SQLSTATE 28P01"},
      {"unknown user", "user=mallory sslmode=verify-full", password,
       "password authentication failed for user \"mallory\"\nDETAIL:  SQLSTATE 28P01"},
      {"no TLS offered", "user=alice sslmode=disable", password,
       "connections over TCP must use TLS: connect with sslmode=verify-full (or require)\nDETAIL:  "
       "SQLSTATE 28000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::tie(status, output) = psql(c.options, c.password);
    // psql exits with 2 when its connection fails; a script error under ON_ERROR_STOP would give
    // 3.
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(output.find("row 0"), std::string::npos) << output;
  }
  // A downgrade: the startup in the clear, without asking for TLS first.
  EXPECT_EQ(zebtest::pgwire::replies(zebtest::pgwire::tcpExchange(port, zebtest::pgwire::startup("alice"))),
            std::vector<std::string>{"E 28000 FATAL"});
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();

  // A certificate the client cannot trust for this host ends the connection in the
  // handshake.
  const std::vector<std::pair<std::string, std::string>> untrusted = {
      {certificates.expiredCert, certificates.expiredKey}, {certificates.otherHostCert, certificates.otherHostKey}};
  // Both servers start normally. It is the client that refuses, under verify-full: one certificate
  // has expired, the other is for another host name.
  for (const auto& [certificate, key] : untrusted) {
    SCOPED_TRACE(certificate);
    HostProcess other({"run"}, data, tcpEnvironment(sockets, certificate, key, trace));
    ASSERT_TRUE(other.waitForOutput("configuration running")) << other.output() << other.errors();
    const std::string otherTarget = "host=localhost hostaddr=127.0.0.1 port=" +
                                    std::to_string(tcpPort(other.output())) + " dbname=zeb sslrootcert=" +
                                    certificates.ca + " user=alice sslmode=verify-full";
    std::tie(status, output) = zebtest::runCommand("PGPASSWORD='" + password + "' psql -X -A -t \"" + otherTarget +
                                                   "\" -f " + query);
    EXPECT_EQ(status, 2) << output;
    EXPECT_EQ(output.find("row 0"), std::string::npos) << output;
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait(), 0) << other.errors();
  }

  // Neither the password, nor the verifier's parts, nor the key reach a trace or a log.
  const std::string traced = fileText(trace) + run.output() + run.errors();
  // This guards the checks below: an empty trace would contain no secret either, and they would
  // pass without proving anything.
  EXPECT_NE(traced.find("logon of \"mallory\""), std::string::npos) << "the trace saw no logon";
  std::vector<std::string> secrets = {password};
  const std::string users = fileText(usersFile);
  // The groups capture the salt, the stored key and the server key of the verifier. The iteration
  // count is matched but not captured, since it is no secret.
  const std::regex fields("SCRAM-SHA-256\\$\\d+:([^$]+)\\$([^:]+):(\\S+)");
  std::smatch parts;
  ASSERT_TRUE(std::regex_search(users, parts, fields)) << "no verifier in the users file";
  for (int i = 1; i <= 3; ++i) secrets.push_back(parts[i]);
  const std::string key = fileText(certificates.serverKey);
  // Skips the PEM header line and takes 40 characters of the first line of the key's body, short
  // enough not to cross a line break. Were the file empty, the piece would be empty too, and the
  // search below would find it and fail.
  secrets.push_back(key.substr(key.find('\n') + 1, 40));
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(traced.find(secret), std::string::npos);
  }
}

}  // namespace sqlfront_host_test
