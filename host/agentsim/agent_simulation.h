#pragma once
// AgentSimulation: the simulated agents of one simulation file, one SimulatedAgent per
// node. It describes the agent tables (columns with their type codes and longest
// values, the ATTRBLOB, INATTR and OUTATTR columns as long as the file's chunk), tells
// which statement a FROM table and its markers make, hands each statement to the agent
// its ORIGINNODE marker names, and registers the nodes in the node-status table.
// Thread-safe: the agents guard their own state; the rest does not change after
// construction.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/agentsim/simulated_agent.h"
#include "host/agentsim/simulation_file.h"

namespace zebhost {
class NodeTable;
}

namespace zebhost::agentsim {

// Data type codes of the columns (those of the host SQL engine's descriptors).
inline constexpr int kVaryingText = 448;
inline constexpr int kInteger = 496;

// Open statuses of statements no simulated agent can take.
inline constexpr int kNoSuchAgentStatus = 11;    // ORIGINNODE names no simulated agent
inline constexpr int kNoSuchStatementStatus = 12;  // the table and markers make no agent statement

struct AgentColumn {
  std::string name;
  int type = kVaryingText;
  int maxLength = 0;  // bytes of a text; 4 for an integer
};

struct AgentTable {
  std::string schema;
  std::string name;
  std::vector<AgentColumn> columns;  // the markers and the reply columns, each once
};

class AgentSimulation {
 public:
  AgentSimulation(const Simulation& simulation, Sleeper sleeper);

  const std::vector<AgentTable>& tables() const { return tables_; }
  // The statement kind of a FROM schema.table with these markers; nullopt for none.
  std::optional<StatementKind> statementKind(const std::string& schema, const std::string& table,
                                             const AgentMarkers& markers) const;
  AgentReply answer(const std::string& schema, const std::string& table, const AgentMarkers& markers);

  // Registers every node with its product, version and affinities, online as declared;
  // false with the node and the table's answer when the table refuses one.
  bool registerNodes(NodeTable& table, std::string* error) const;

  SimulatedAgent* agent(const std::string& node) const;
  const std::vector<std::unique_ptr<SimulatedAgent>>& agents() const { return agents_; }

 private:
  std::vector<AgentTableNames> names_;
  std::vector<AgentTable> tables_;
  std::vector<std::unique_ptr<SimulatedAgent>> agents_;
};

}  // namespace zebhost::agentsim
