// The client tables as psql and psycopg2 users meet them: psql's catalogue commands get
// one message that points at the table list, a handle that is not one is refused before
// any table runs, NULL values leave their column out, and a named cursor pages through a
// navigation with the rows a plain query gives.

#include "tests/frontend/tables_host_fixture.h"

namespace client_habits_host_test {

using namespace zebtest::tableshost;

class ClientHabitsHostTest : public TablesHostTest {
 protected:
  // psql on the statements without stopping at an error, with each error's SQLSTATE.
  std::pair<int, std::string> verbosePsql(const std::string& statements) {
    const std::string script = sockets + "/verbose-" + std::to_string(++scripts) + ".sql";
    std::ofstream(script) << statements;
    return zebtest::runCommand("psql -X -A -t -q -v VERBOSITY=verbose -h " + sockets + " -p " +
                               kPort + " -d zeb -f " + script + " 2>&1");
  }
  // The program with the socket, the port, this process's user and `more` as its arguments.
  std::pair<int, std::string> python(const std::string& program, const std::string& more = "") {
    const std::string path = sockets + "/client-" + std::to_string(++scripts) + ".py";
    std::ofstream(path)
        << "import psycopg2, sys\n"
           "conn = psycopg2.connect(host=sys.argv[1], port=int(sys.argv[2]), dbname='zeb')\n"
           "cur = conn.cursor()\n"
           "me = sys.argv[3]\n"
        << program;
    return zebtest::runCommand("/usr/bin/python3 " + path + " " + sockets + " " + kPort + " " +
                               zebtest::pgwire::userName() + " " + more + " 2>&1");
  }
};

TEST_F(ClientHabitsHostTest, PsqlsCatalogueCommandsArePointedAtTheTableList) {
  const std::unique_ptr<HostProcess> host =
      startHost(everyoneMayDoEverything(zebtest::pgwire::userName()));
  ASSERT_NE(host, nullptr);
  for (const char* command : {"\\d", "\\l", "\\dt", "\\d ZEBCVT0L", "\\dn"}) {
    SCOPED_TRACE(command);
    const auto [status, output] = verbosePsql(std::string(command) + "\n");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("ERROR:  0A000: the system catalogue cannot be read here"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("docs/tables.md lists the tables"), std::string::npos) << output;
  }
}

TEST_F(ClientHabitsHostTest, AHandleThatIsNotSixteenHexadecimalDigitsIsRefusedBeforeAnyTableRuns) {
  const std::string me = zebtest::pgwire::userName();
  const std::unique_ptr<HostProcess> host = startHost(everyoneMayDoEverything(me));
  ASSERT_NE(host, nullptr);
  const std::string navigate =
      "SELECT STATUS, TARGET FROM ZEBCVT0L WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
      "HANDLE = ";
  // The queue's own handle navigates; none of the others reaches the table.
  auto [status, output] =
      verbosePsql(logon(me) + navigate + "'" + queueHandle + "';\n" + navigate + "'xyz';\n" +
                  navigate + "'';\n" + navigate + "'" + queueHandle + "0';\n" + navigate + "'" +
                  queueHandle.substr(0, 15) + "G';\n" +
                  "SELECT STATUS FROM ZEBCVT0L WHERE PRB_ACT = 3 AND USER_HNDL = 'session' AND "
                  "HANDLE = '" +
                  queueHandle + "';\n");
  EXPECT_EQ(status, 0) << output;
  const std::vector<std::string> lines = outputLines(output);
  ASSERT_GE(lines.size(), 4u) << output;
  EXPECT_EQ(lines[0], "0 03.70.01 " + me + " 1 1");
  EXPECT_EQ(lines[1], "0|" + groupHandle);
  EXPECT_EQ(lines[2], "0|" + systemHandle);
  EXPECT_EQ(lines[3], "0|" + queueHandle);
  std::size_t refusals = 0;
  for (std::size_t at = 0;
       (at = output.find("ERROR:  22P02: invalid handle for column", at)) != std::string::npos;
       ++at)
    ++refusals;
  EXPECT_EQ(refusals, 5u) << output;
  EXPECT_NE(output.find("column \"USER_HNDL\": \"session\""), std::string::npos) << output;

  // psycopg2 gets the state as its error code.
  std::tie(status, output) = python(
      "try:\n"
      "    cur.execute('SELECT STATUS FROM ZEBCVT0L WHERE PRB_ACT = 3 AND USER_HNDL = %s', "
      "('0',))\n"
      "except psycopg2.Error as e:\n"
      "    print(e.pgcode)\n");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "22P02\n");
}

TEST_F(ClientHabitsHostTest, NullValuesLeaveTheirColumnOutAndNamedCursorsPageThroughANavigation) {
  const std::string me = zebtest::pgwire::userName();
  const std::unique_ptr<HostProcess> host = startHost(everyoneMayDoEverything(me));
  ASSERT_NE(host, nullptr);
  const auto [status, output] = python(
      // The logon's optional columns given as None, as a program passes what it lacks.
      "cur.execute(\"SELECT USER_HNDL, STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = "
      "'0000000000000000' AND APPLID = 'QJ' AND USER_ID = %s AND AFFINITY = %s AND TIME = %s\", "
      "(me, None, None))\n"
      "session, status = cur.fetchone()\n"
      "print(status, len(session))\n"
      "q = 'SELECT STATUS, TARGET, LEAF FROM ZEBCVT0L WHERE PRB_ACT = 3 AND USER_HNDL = %s AND "
      "HANDLE = %s'\n"
      "cur.execute(q, (session, sys.argv[4]))\n"
      "whole = cur.fetchall()\n"
      "named = conn.cursor(name='walk')\n"
      "named.execute(q, (session, sys.argv[4]))\n"
      "pages = []\n"
      "while True:\n"
      "    page = named.fetchmany(2)\n"
      "    if not page: break\n"
      "    pages.append(page)\n"
      "named.close()\n"
      "conn.commit()\n"
      "print(len(whole), [len(p) for p in pages], sum(pages, []) == whole)\n"
      "print(whole[-1])\n",
      queueHandle);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 16\n3 [2, 1] True\n(0, '" + queueHandle + "', 1)\n");
}

}  // namespace client_habits_host_test
