#pragma once
// AgentSimulation: the simulated agents of one simulation file, one SimulatedAgent per
// node, as an agent endpoint of the host SQL engine. It describes the agent tables
// (markers and reply columns with their type codes and longest values; ATTRBLOB, INATTR
// and OUTATTR as long as the file's chunk), tells which statement a FROM table and its
// markers make, and hands each statement to the agent that its ORIGINNODE marker names
// when the statement reached that agent's node (AT names the node or the thru node).
// It registers itself under every such node and the agents' nodes in the node-status
// table. Thread-safe: the agents guard their own state; nothing else changes after
// construction.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/agentsim/simulated_agent.h"
#include "host/agentsim/simulation_file.h"
#include "host/sqlfront/agent_endpoint.h"

namespace zebhost {
class NodeTable;
}

namespace zebhost::agentsim {

// Open statuses of statements no simulated agent can take.
inline constexpr int kNoSuchAgentStatus = 11;      // ORIGINNODE names no agent reached through AT
inline constexpr int kNoSuchStatementStatus = 12;  // the table and markers make no agent statement
inline constexpr int kNotTheTemplateStatus = 13;   // strict: the text is not its template's

class AgentSimulation : public AgentEndpoint, public std::enable_shared_from_this<AgentSimulation> {
 public:
  AgentSimulation(const Simulation& simulation, Sleeper sleeper);

  std::vector<AgentTable> tables() const override;
  // The reply columns in select-list order; the first row carries the agent's 302
  // answers (after the last row when there is none).
  AgentReply answer(const AgentStatement& statement) override;

  // The statement kind of a FROM application.table with these markers; nullopt for none.
  std::optional<StatementKind> statementKind(const std::string& application, const std::string& table,
                                             const AgentMarkers& markers) const;
  // The agent's answer by column name, before the select list picks its columns.
  AgentAnswer answerMarkers(const std::string& application, const std::string& table, const AgentMarkers& markers);

  // Registers every node with its product, version and affinities, online as declared;
  // false with the node and the table's answer when the table refuses one.
  bool registerNodes(NodeTable& table, std::string* error) const;
  // Registers this simulation under every node through which its agents are reached;
  // false when the registry already has an endpoint for one (those added stay).
  bool registerEndpoints(AgentEndpointRegistry& registry, std::string* error);

  SimulatedAgent* agent(const std::string& node) const;
  // Strict mode: each statement refused for its text, named with where it parts from its
  // template, in the order refused.
  std::vector<std::string> refusedStatements() const;
  // The agents' nodes as the file declares them, in its order.
  std::vector<SimulatedNode> nodes() const;

 private:
  // "" when the statement's text is its template's; otherwise why not.
  std::string strictCheck(const AgentStatement& statement, const AgentMarkers& markers) const;

  std::vector<AgentTableNames> names_;
  std::vector<AgentTable> tables_;
  std::vector<std::unique_ptr<SimulatedAgent>> agents_;
  bool monitored_ = false;  // some agent serves a queue manager: the host tables are answered
  bool strict_ = false;
  mutable std::mutex refusedMutex_;
  std::vector<std::string> refused_;  // under refusedMutex_
};

}  // namespace zebhost::agentsim
