#pragma once
// A simulated agent's answer as text for tests: each row's RC and REASON first, then the
// other columns by name ("NAME=value"), with "open N" for a refused open and "302 xN" for
// fetches not ready.

#include <string>
#include <vector>

#include "host/agentsim/simulated_agent.h"

namespace zebtest {

inline std::string renderAnswerRow(const zebhost::agentsim::AnswerRow& row) {
  std::string out;
  for (const char* first : {"RC", "REASON"}) {
    if (const auto found = row.find(first); found != row.end()) out += std::string(first) + "=" + found->second + " ";
  }
  for (const auto& [name, value] : row) {
    if (name != "RC" && name != "REASON") out += name + "=" + value + " ";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

inline std::vector<std::string> renderAnswer(const zebhost::agentsim::AgentAnswer& reply) {
  std::vector<std::string> rows;
  if (reply.openStatus != 0) rows.push_back("open " + std::to_string(reply.openStatus));
  if (reply.notReady != 0) rows.push_back("302 x" + std::to_string(reply.notReady));
  for (const zebhost::agentsim::AnswerRow& row : reply.rows) rows.push_back(renderAnswerRow(row));
  return rows;
}

}  // namespace zebtest
