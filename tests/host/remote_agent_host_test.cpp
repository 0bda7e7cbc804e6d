// The link to a real `zebhost agentsim` process: a process that is stopped keeps its
// connection open and says nothing, and the link's next check still finds it offline.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/remote_agent.h"
#include "tests/support/host_process.h"
#include "tests/support/scoped_setting.h"

namespace remote_agent_host_test {

using zebtest::HostProcess;

TEST(RemoteAgentHost, AnIdleLinkToAStoppedProcessGoesOfflineAtTheNextPassAndComesBackWhenItRunsAgain) {
  const std::string dir = zebtest::makeScratchDir("remote-agent-stopped");
  const std::string file = dir + "/agents.sim";
  const std::string sockets = dir + "/agents";
  std::ofstream(file) << "tables SIM\n"
                         "node HOSTA::SIMAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000\n";
  HostProcess agents({"agentsim", file, "--listen", sockets}, dir + "/data");
  ASSERT_TRUE(agents.waitForOutput("stop with SIGINT")) << agents.output() << agents.errors();

  zebhost::NodeTable nodes;
  zebhost::AgentEndpointRegistry registry;
  zebhost::RemoteAgents::Options options;
  options.addresses = {sockets};
  // The check of a stopped process takes the read time-out; a running one answers at once.
  options.timeouts.connect = std::chrono::seconds(3);
  options.timeouts.read = std::chrono::seconds(3);
  zebhost::RemoteAgents remote(options, nodes, registry);
  const auto online = [&] {
    const auto row = nodes.find("HOSTA::SIMAGT");
    return row && row->online;
  };
  const auto links = [&] { return remote.links(); };
  const std::vector<std::pair<std::string, bool>> up = {{sockets, true}};
  const std::vector<std::pair<std::string, bool>> down = {{sockets, false}};

  remote.pass();
  ASSERT_TRUE(online());
  // Idle and running: the check leaves it as it is.
  remote.pass();
  EXPECT_TRUE(online());
  EXPECT_EQ(links(), up);

  // Stopped for good before the check: until the whole process has stopped, its other
  // threads still answer.
  ASSERT_TRUE(agents.stop()) << agents.errors();
  remote.pass();
  EXPECT_FALSE(online());
  EXPECT_EQ(links(), down);

  agents.signal(SIGCONT);
  remote.pass();
  EXPECT_TRUE(online());
  EXPECT_EQ(links(), up);

  agents.signal(SIGTERM);
  EXPECT_EQ(agents.wait(), 0) << agents.errors();
}

}  // namespace remote_agent_host_test
