// The host's control statement on the socket of `run`: who may back up, which statements
// it takes, and what it answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/running_manager.h"

namespace running_manager_test {

using zebhost::sqlfront::HostAnswer;
using zebhost::sqlfront::HostCaller;
using zebhost::sqlfront::SqlError;

// controlStatements returns a function that answers with nothing, an SqlError or a HostAnswer. The
// loop below flattens each reply into one string, so the three outcomes compare with a single
// expected text per case.
TEST(RunningManagerControls, OnlyTheServersOwnUserBacksUpAndOnlyByABareName) {
  std::vector<std::string> asked;
  std::uint32_t answer = 0;
  // The callback captures `answer` by reference and reads it when it is called, so a case sets its
  // status just before it sends its statement.
  const zebhost::sqlfront::HostStatements controls = zebhost::controlStatements(
      [&](const std::string& name, const std::string& session, std::uint64_t connection) {
        asked.push_back(session.empty() ? name : name + " in " + session + " of " + std::to_string(connection));
        return answer;
      },
      "/srv/data/backup");
  // Both callers carry the same user name and differ in the flag and the connection number, so the
  // refusal of `other` cannot come from the name.
  const HostCaller owner{"operator", true, 7};
  const HostCaller other{"operator", false, 8};

  struct Case {
    const char* what;
    std::string text;
    const HostCaller* caller;
    std::uint32_t status;  // what the entry answers
    std::string result;    // "front": left to the front; "error STATE"; or the row
  };
  // In the refused case 0x420000 + 6633 is 4325376 + 6633 = 4332009, which comes back in decimal
  // as STATUS. An entry that fails is therefore still answered with a row, and the doubled quote
  // in 'it''s' reaches it as a single one.
  const Case cases[] = {
      {"a client table", "SELECT STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3", &owner, 0, "front"},
      {"not even SQL", "SELEKT", &owner, 0, "front"},
      {"another user", "SELECT STATUS, FILE FROM ZEBHOST_BACKUP WHERE NAME = 'b1'", &other, 0, "error 42501"},
      {"a path", "SELECT STATUS, FILE FROM ZEBHOST_BACKUP WHERE NAME = '../b1'", &owner, 0, "error 0A000"},
      {"no name", "SELECT STATUS, FILE FROM ZEBHOST_BACKUP", &owner, 0, "error 0A000"},
      {"written", "SELECT STATUS, FILE FROM ZEBHOST_BACKUP WHERE NAME = 'b1'", &owner, 0,
       "STATUS|FILE\n0|/srv/data/backup/b1"},
      {"refused", "SELECT FILE, STATUS FROM ZEBHOST_BACKUP WHERE NAME = 'it''s'", &owner, 0x420000 + 6633,
       "FILE|STATUS\n/srv/data/backup/it's|4332009"},
      {"in a session", "SELECT STATUS FROM ZEBHOST_BACKUP WHERE NAME = 'b1' AND USER_HNDL = '00000000000023AF'",
       &owner, 0, "STATUS\n0"},
      {"its name as a value", "SELECT STATUS FROM ZEBCVTLL WHERE NAME = 'zebhost_backup'", &owner, 0, "front"},
      {"a quoted name", "SELECT STATUS FROM \"ZEBHOST_BACKUP\" WHERE NAME = 'b1'", &owner, 0, "STATUS\n0"},
      {"a handle that is none", "SELECT STATUS FROM ZEBHOST_BACKUP WHERE NAME = 'b1' AND USER_HNDL = 'x'", &owner,
       0, "error 0A000"},
  };
  std::vector<std::string> expectedAsks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer = c.status;
    const auto reply = controls(c.text, *c.caller);
    std::string result;
    if (!reply) {
      result = "front";
    } else if (const auto* error = std::get_if<SqlError>(&*reply)) {
      result = "error " + std::string(error->sqlstate);
    } else {
      const HostAnswer& rows = std::get<HostAnswer>(*reply);
      for (const auto& column : rows.columns) result += (result.empty() ? "" : "|") + column.name;
      for (const auto& row : rows.rows) {
        result += "\n";
        for (std::size_t i = 0; i < row.size(); ++i) result += (i ? "|" : "") + row[i].value_or("NULL");
      }
      // Only replies with rows get here, so the path '../b1' and the unnamed backup add nothing to
      // the expected calls.
      std::string asks = c.text.find("'b1'") != std::string::npos ? "b1" : "it's";
      // The session the caller names goes to the entry with the caller's connection.
      if (c.text.find("USER_HNDL") != std::string::npos) asks += " in 00000000000023AF of 7";
      expectedAsks.push_back(asks);
    }
    EXPECT_EQ(result, c.result);
  }
  // The entry ran only for the backups let through.
  EXPECT_EQ(asked, expectedAsks);
  // The four are written, refused, in a session and a quoted name; comparing the lists alone would
  // also pass if both were empty.
  EXPECT_EQ(asked.size(), 4u);
}

}  // namespace running_manager_test
