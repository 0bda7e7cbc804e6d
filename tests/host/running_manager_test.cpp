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

TEST(RunningManagerControls, OnlyTheServersOwnUserBacksUpAndOnlyByABareName) {
  std::vector<std::string> asked;
  std::uint32_t answer = 0;
  const zebhost::sqlfront::HostStatements controls = zebhost::controlStatements(
      [&](const std::string& name) {
        asked.push_back(name);
        return answer;
      },
      "/srv/data/backup");
  const HostCaller owner{"operator", true};
  const HostCaller other{"operator", false};

  struct Case {
    const char* what;
    std::string text;
    const HostCaller* caller;
    std::uint32_t status;  // what the entry answers
    std::string result;    // "front": left to the front; "error STATE"; or the row
  };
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
      expectedAsks.push_back(c.text.find("'b1'") != std::string::npos ? "b1" : "it's");
    }
    EXPECT_EQ(result, c.result);
  }
  // The entry ran only for the backups let through.
  EXPECT_EQ(asked, expectedAsks);
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace running_manager_test
