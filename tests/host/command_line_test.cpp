/*
 * Table tests for parseHostCommandLine, and a word check of hostUsage. Each row holds the
 * arguments as the parser receives them, without a program name, and what must come back. Accepted
 * rows compare the parsed fields one by one, so a row also shows that options it does not give
 * leave their fields empty. Refused rows need a false result and an error text that contains the
 * row's reason.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace command_line_test {

using zebhost::HostCommandKind;

TEST(HostCommandLine, AcceptedCommands) {
  // Rows are filled by position, so the member order matters. The row for "user remove alice
  // --settings s" gives "remove", "s", then two empty strings for statement and agents, to reach
  // user with "alice". A member added anywhere but at the end would shift the values of existing
  // rows.
  struct Case {
    std::vector<std::string> args;
    // Help wins over a command given before it: "run --help" must parse as Help, not Run.
    HostCommandKind kind;
    // For the user command this is the action, such as "add"; the name that follows is expected in
    // user instead.
    std::string argument;
    std::string settings;
    // The empty braces from here down give defaults, so a row that stops early expects these
    // members to be empty.
    std::string statement{};
    std::string agents{};
    std::string user{};
    std::vector<std::string> listen{};
  } cases[] = {
      {{"run"}, HostCommandKind::Run, "", ""},
      {{"run", "--agents", "a.sim"}, HostCommandKind::Run, "", "", "", "a.sim"},
      {{"--agents", "a.sim", "run", "--settings", "s"}, HostCommandKind::Run, "", "s", "", "a.sim"},
      {{"run", "--settings", "zeb.env"}, HostCommandKind::Run, "", "zeb.env"},
      {{"--settings", "zeb.env", "run"}, HostCommandKind::Run, "", "zeb.env"},
      {{"export", "nightly"}, HostCommandKind::Export, "nightly", ""},
      {{"import", "first.cdi", "--settings", "s"}, HostCommandKind::Import, "first.cdi", "s"},
      {{"backup", "b1"}, HostCommandKind::Backup, "b1", ""},
      {{"restore", "b1"}, HostCommandKind::Restore, "b1", ""},
      {{"check"}, HostCommandKind::Check, "", ""},
      {{"sql"}, HostCommandKind::Sql, "", ""},
      {{"sql", "script.sql"}, HostCommandKind::Sql, "script.sql", ""},
      {{"sql", "-c", "SELECT * FROM T"}, HostCommandKind::Sql, "", "", "SELECT * FROM T"},
      {{"user", "add", "alice"}, HostCommandKind::User, "add", "", "", "", "alice"},
      {{"user", "remove", "alice", "--settings", "s"}, HostCommandKind::User, "remove", "s", "", "", "alice"},
      {{"user", "list"}, HostCommandKind::User, "list", ""},
      {{"--help"}, HostCommandKind::Help, "", ""},
      {{"run", "--help"}, HostCommandKind::Help, "", ""},
      {{"--version"}, HostCommandKind::Version, "", ""},
      {{"agentsim", "a.sim"}, HostCommandKind::AgentSim, "a.sim", ""},
      {{"agentsim", "a.sim", "--listen", "/run/agents"}, HostCommandKind::AgentSim, "a.sim", "", "", "", "",
       {"/run/agents"}},
      // One socket folder and one TCP address, in either order.
      {{"agentsim", "--listen", "0.0.0.0:7000", "a.sim", "--listen", "sockets"}, HostCommandKind::AgentSim, "a.sim",
       "", "", "", "", {"0.0.0.0:7000", "sockets"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Declared inside the loop so that no value left by one row can satisfy the next.
    zebhost::HostCommandLine line;
    std::string error;
    // A refusal here ends the whole test, before the fields of a failed parse are compared; the
    // rows after it are not run.
    ASSERT_TRUE(zebhost::parseHostCommandLine(c.args, &line, &error)) << error;
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.argument, c.argument);
    EXPECT_EQ(line.settingsFile, c.settings);
    EXPECT_EQ(line.statement, c.statement);
    EXPECT_EQ(line.agentsFile, c.agents);
    EXPECT_EQ(line.userName, c.user);
    EXPECT_EQ(line.listen, c.listen);
  }
}

TEST(HostCommandLine, RefusedWithReason) {
  struct Case {
    std::vector<std::string> args;
    // Part of the expected message, not the whole of it: "not both" is enough for a script file
    // given together with -c.
    std::string reason;
  } cases[] = {
      {{}, "no command"},
      {{"start"}, "unknown command start"},
      {{"run", "extra"}, "unexpected argument extra"},
      {{"export"}, "export needs a NAME"},
      {{"backup"}, "backup needs a NAME"},
      {{"restore"}, "restore needs a NAME"},
      {{"restore", "a", "b"}, "unexpected argument b"},
      {{"import"}, "import needs a FILE"},
      {{"export", "a", "b"}, "unexpected argument b"},
      {{"export", ""}, "needs a non-empty argument"},
      {{"run", "--settings"}, "--settings needs a file name"},
      {{"run", "--settings", ""}, "--settings needs a file name"},
      {{"run", "--settings", "a", "--settings", "b"}, "--settings given twice"},
      {{"run", "--verbose"}, "unknown option --verbose"},
      {{"check", "-x"}, "unknown option -x"},
      {{"check", "-c", "BEGIN"}, "unknown option -c"},
      {{"sql", "-c"}, "-c needs a statement"},
      {{"sql", "-c", "BEGIN", "-c", "COMMIT"}, "-c given twice"},
      {{"sql", "-c", "BEGIN", "script.sql"}, "not both"},
      {{"sql", "a.sql", "b.sql"}, "unexpected argument b.sql"},
      {{"run", "--agents"}, "--agents needs a file name"},
      {{"run", "--agents", ""}, "--agents needs a file name"},
      {{"run", "--agents", "a", "--agents", "b"}, "--agents given twice"},
      {{"check", "--agents", "a.sim"}, "--agents is for run only"},
      {{"agentsim"}, "agentsim needs a FILE"},
      {{"agentsim", "a.sim", "--listen"}, "--listen needs a socket folder or host:port"},
      {{"agentsim", "a.sim", "--listen", "/a", "--listen", "/b"}, "--listen given twice for a socket folder"},
      {{"agentsim", "a.sim", "--listen", "h:1", "--listen", "h:2"}, "--listen given twice for TCP"},
      {{"run", "--listen", "/a"}, "--listen is for agentsim only"},
      {{"agentsim", "a.sim", "b.sim"}, "unexpected argument b.sim"},
      {{"user"}, "user needs add, remove or list"},
      {{"user", "add"}, "user add needs a NAME"},
      {{"user", "remove"}, "user remove needs a NAME"},
      {{"user", "list", "alice"}, "user list takes no NAME"},
      {{"user", "rename", "alice"}, "user takes add NAME, remove NAME or list"},
      {{"user", "add", "alice", "bob"}, "unexpected argument bob"},
      // A password never goes on the command line, where other users see it.
      {{"user", "add", "alice", "--password", "x"}, "unknown option --password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    zebhost::HostCommandLine line;
    std::string error;
    // EXPECT lets the loop go on, so one run shows each row that is wrongly accepted.
    EXPECT_FALSE(zebhost::parseHostCommandLine(c.args, &line, &error));
    // The reason may stand anywhere in the message. An empty reason would match any text, so a new
    // row needs real words.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(HostCommandLine, UsageNamesCommandsSettingsAndDataDirectory) {
  const std::string usage = zebhost::hostUsage();
  // Operands are listed together with their command, so the usage text must show "export NAME" in
  // just this form, with one blank between.
  for (const char* word : {"run", "export NAME", "import FILE", "backup NAME", "restore NAME", "check",
                           "--settings FILE", "ZEB_DATA_DIR", "./data", "--help"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace command_line_test
