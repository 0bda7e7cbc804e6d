/*
 * Registers the simulation's nodes and endpoints in tables of its own, then starts a listener that
 * answers through the engine built on them. A step that fails is reported as a test failure, but
 * construction carries on.
 */
#include "tests/support/agents_listener.h"

#include <gtest/gtest.h>

#include <utility>

#include "host/agentsim/agent_server.h"

namespace zebtest {

AgentsListener::AgentsListener(const std::string& folder,
                               std::shared_ptr<zebhost::agentsim::AgentSimulation> simulation)
    : agents(std::move(simulation)), engine(nodes, registry) {
  std::string error;
  EXPECT_TRUE(agents->registerNodes(nodes, &error)) << error;
  EXPECT_TRUE(agents->registerEndpoints(registry, &error)) << error;
  front.catalog = &noTables;
  zebhost::sqlfront::SqlListener::Options options;
  options.directory = folder;
  options.port = 5432;
  options.hostStatements = zebhost::agentsim::agentServerStatements(agents, engine);
  // The listener is the last member declared, so it is destroyed first, while the tables and the
  // book it was given still exist.
  listener = std::make_unique<zebhost::sqlfront::SqlListener>(front, book, options);
  EXPECT_EQ(listener->start(), "");
}

}  // namespace zebtest
