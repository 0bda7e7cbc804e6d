#pragma once
// What the process of simulated agents (`zebhost agentsim`) answers on its socket: the
// description of its tables and nodes, and every agent statement a manager sends it as one
// query, parsed with the host SQL engine's grammar against its tables and answered by the
// simulation (the wire form is agentwire's, host/sqlfront/remote_agent.h).

#include <memory>

#include "host/sqlfront/connection.h"

namespace zebhost {
class SqlEngine;
}

namespace zebhost::agentsim {

class AgentSimulation;

// Both outlive the statements; the engine's registry holds the simulation's endpoints.
sqlfront::HostStatements agentServerStatements(std::shared_ptr<AgentSimulation> simulation, const SqlEngine& engine);

}  // namespace zebhost::agentsim
