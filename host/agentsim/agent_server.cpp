/*
 * Answers the text queries that reach the simulated agents' socket. Two fixed queries return the
 * tables and the nodes; other text is parsed by the engine into an agent statement, passed to the
 * simulation, and its reply turned into rows or an error.
 */
#include "host/agentsim/agent_server.h"

#include <string>
#include <utility>
#include <vector>

#include "host/agentsim/agent_simulation.h"
#include "host/sqlfront/remote_agent.h"
#include "host/sqlfront/sql_engine.h"

namespace zebhost::agentsim {
namespace {

using sqlfront::ColumnType;
using sqlfront::HostAnswer;
using sqlfront::SqlError;

// Returns a view into the caller's text, without a copy. Semicolons go only from the end, mixed
// with blanks in any order: " SELECT 1 ; \n" becomes "SELECT 1".
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == ';'))
    text.remove_suffix(1);
  return text;
}

HostAnswer described(std::vector<const char*> names, std::vector<std::vector<std::optional<std::string>>> rows) {
  HostAnswer answer;
  // Every column is declared as text, which is why callers turn numbers into strings; each row
  // must list its values in the order of the names.
  for (const char* name : names) answer.columns.push_back({name, ColumnType::kText});
  answer.rows = std::move(rows);
  return answer;
}

}  // namespace

sqlfront::HostStatements agentServerStatements(std::shared_ptr<AgentSimulation> simulation, const SqlEngine& engine) {
  return [simulation = std::move(simulation), &engine](
             std::string_view given, const sqlfront::HostCaller&) -> std::optional<std::variant<HostAnswer, SqlError>> {
    const std::string_view text = trimmed(given);
    if (text == agentwire::kTablesQuery) {
      std::vector<std::vector<std::optional<std::string>>> rows;
      for (const AgentTable& table : simulation->tables()) {
        for (const AgentColumn& column : table.columns) {
          rows.push_back({table.application, table.table, column.name, std::to_string(column.type),
                          std::to_string(column.maxLength)});
        }
      }
      return described({"APPLICATION", "TABLENAME", "COLUMNNAME", "TYPE", "MAXLENGTH"}, std::move(rows));
    }
    if (text == agentwire::kNodesQuery) {
      std::vector<std::vector<std::optional<std::string>>> rows;
      for (const SimulatedNode& node : simulation->nodes()) {
        rows.push_back({node.name, node.thru, node.product, node.version, node.affinities,
                        std::string(node.online ? "Y" : "N")});
      }
      return described({"NODE", "THRU", "PRODUCT", "VERSION", "AFFINITIES", "ONLINE"}, std::move(rows));
    }
    // The trimmed view need not end in a NUL, so a string is made of it before the parser gets a C
    // pointer.
    const std::optional<AgentStatement> statement = engine.agentStatement(std::string(text).c_str());
    if (!statement) return SqlError{sqlfront::sqlstate::kSyntaxError, "not an agent statement these agents answer"};
    const AgentReply reply = simulation->answer(*statement);
    if (reply.openStatus != 0)
      return SqlError{sqlfront::sqlstate::kInternalError, agentwire::kOpenStatusText + std::to_string(reply.openStatus)};
    HostAnswer answer;
    for (const std::string& column : statement->columns) answer.columns.push_back({column, ColumnType::kText});
    // The not-ready count travels as an extra last column: a row of "a" and "b" with 3 not-ready
    // fetches is sent as "a", "b", "3".
    answer.columns.push_back({agentwire::kNotReadyColumn, ColumnType::kInteger});
    for (const AgentRow& row : reply.rows) {
      std::vector<std::optional<std::string>> values = row.values;
      values.emplace_back(std::to_string(row.notReadyFetches));
      answer.rows.push_back(std::move(values));
    }
    answer.tag = "SELECT " + std::to_string(reply.rows.size());
    // With no rows there is no row to carry the count, so it goes into the tag after "SELECT 0".
    if (reply.notReadyAtEnd != 0) answer.tag += std::string(" ") + agentwire::kNotReadyTag + " " + std::to_string(reply.notReadyAtEnd);
    return answer;
  };
}

}  // namespace zebhost::agentsim
