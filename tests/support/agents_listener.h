#pragma once
// Simulated agents served the way `zebhost agentsim` serves them, inside the test: their
// own node table, endpoint registry and engine, behind a listener whose socket is in
// `folder`, so that a manager's RemoteAgents links reach them as another process.

#include <memory>
#include <string>

#include "host/agentsim/agent_simulation.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/listener.h"
#include "host/sqlfront/sql_engine.h"

namespace zebtest {

struct AgentsListener {
  AgentsListener(const std::string& folder, std::shared_ptr<zebhost::agentsim::AgentSimulation> simulation);

  zebhost::NodeTable nodes;
  zebhost::AgentEndpointRegistry registry;
  std::shared_ptr<zebhost::agentsim::AgentSimulation> agents;
  zebhost::SqlEngine engine;
  zebhost::sqlfront::Catalog noTables;
  zebhost::sqlfront::FrontTables front;
  zebhost::sqlfront::RequestBook book{"agents"};
  std::unique_ptr<zebhost::sqlfront::SqlListener> listener;
};

}  // namespace zebtest
