#pragma once
// The statement texts the simulated agents expect, written from the configuration's
// templates with the application's table names, the node and the time-out substituted,
// for strict mode: a statement whose text differs from its template by one byte is
// refused and named. Pure functions; safe from any thread.

#include <optional>
#include <string>

#include "host/agentsim/simulation_file.h"
#include "host/sqlfront/agent_endpoint.h"

namespace zebhost::agentsim {

// The text the statement's template gives for this statement (its kind, tables, node,
// markers and time-out); nullopt when no template has its markers.
std::optional<std::string> templateText(StatementKind kind, const AgentTableNames& names,
                                        const AgentStatement& statement);

// "" when the texts are alike; otherwise where they part: "at byte N".
std::string textDifference(const std::string& expected, const std::string& actual);

}  // namespace zebhost::agentsim
