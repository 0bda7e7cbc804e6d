// One simulation of queue managers served both ways: in the manager's process, and by a
// real `zebhost agentsim FILE` process that a link reaches. The same statements through the
// host SQL engine get the same rows either way.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/agentsim/agent_simulation.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/remote_agent.h"
#include "host/sqlfront/sql_engine.h"
#include "tests/support/sql_engine_run.h"
#include "tests/support/host_process.h"

namespace agentsim_queue_manager_host_test {

using zebhost::SqlDescriptor;
using zebhost::SqlHandle;
using zebhost::SqlVariable;

const char kNode[] = "HOSTA::RCACFG";

// The expected rows follow from these values: level=0x20 is read back as 32, agent-platform=6
// takes the place of platform=3 in the online test's answer, and put=4 get=1 moves the ORDERS
// counters at both monitoring reads. QM.NEW starts absent, so the commands can be seen to change
// its state.
const std::string kFile =
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node HOSTA::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "node QM.ONE:HOSTA affinities=00040000000000000000000000000000\n"
    "qmgr QM.ONE node=HOSTA::RCACFG platform=3 level=0x20 agent-platform=6 monitor=QM.ONE:HOSTA\n"
    "qmgr QM.NEW node=HOSTA::RCACFG platform=3 state=absent\n"
    "object QM.ONE QLOCAL ORDERS attributes=<8;0;1;ORDERS;><15;1;1;10;>\n"
    "traffic QM.ONE ORDERS put=4 get=1\n";
const char kMonitor[] = "QM.ONE:HOSTA";

// The configuration's agent statement frame for the node (templates substituted).
std::string agentStatement(const std::string& select, const std::string& table,
                           const std::vector<std::string>& markers) {
  // Each entry of markers becomes one ? in order, so the values given to run must match it in
  // number and order; the node in AT and the timeout are literals and take no value. markers must
  // not be empty, because its first entry opens the WHERE clause and the loop starts at 1.
  std::string text = select + std::string(28, ' ') + "FROM VOR." + table + std::string(28, ' ') + "AT(\"" + kNode +
                     "\")" + std::string(28, ' ') + "WHERE " + markers[0] + " = ?";
  for (std::size_t i = 1; i < markers.size(); ++i) text += std::string(30, ' ') + "AND " + markers[i] + " = ?";
  return text + std::string(30, ' ') + "AND SYSTEM.PARMA(\"TIMEOUT\",\"600\",3) ";
}

const std::string kOnline =
    agentStatement("SELECT RC, REASON, MGSYSVER", "VORCONN", {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL"});
// The table has to be the name that the tables line in kFile gives the token: VORSRCA for
// SYSCOMMAND here, VORCONN for CONNECTION above.
const std::string kCommand = agentStatement("SELECT RC, REASON", "VORSRCA",
                                            {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "CMDTYPE", "ATTRBLOB"});

// The host's monitoring and take-action queries name no node: they go to the node their
// ORIGINNODE names.
const std::string kMonitorQueue = "SELECT MSGSPUT, MSGSREAD, QCURDEP" + std::string(26, ' ') + "FROM RLV.QMQUEUES" +
                                  std::string(26, ' ') + "WHERE ORIGINNODE = ?" + std::string(28, ' ') +
                                  "AND QMNAME = ?" + std::string(28, ' ') + "AND QNAME = ? ";
const std::string kTakeAction = "SELECT RESULT" + std::string(26, ' ') + "FROM D7ORI.CLACTRMT" +
                                std::string(26, ' ') + "WHERE ORIGINNODE = ?" + std::string(28, ' ') +
                                "AND CLCMD = ? ";

std::vector<std::string> run(zebhost::SqlEngine& engine, SqlHandle path, const std::string& text,
                             const std::vector<std::string>& markers) {
  return zebtest::runSqlStatement(engine, path, text, markers);
}

// The exchange both ways run: online tests and system commands of two queue managers.
std::vector<std::vector<std::string>> exchange(zebhost::SqlEngine& engine) {
  SqlHandle path;
  EXPECT_EQ(engine.openPath("HUB", engine.interfaceValue(&path), &path), zebhost::kSqlOk);
  // A braced list evaluates its elements from left to right, and the order matters because the
  // statements change the simulation. Command 2 on QM.NEW gives 2058 while it is absent and 2059
  // once command 1 has succeeded; after command 3 the online test returns RC 0 instead of 4.
  std::vector<std::vector<std::string>> rows = {
      run(engine, path, kOnline, {kNode, "QM.ONE", "", "VZ"}),
      run(engine, path, kOnline, {kNode, "QM.NEW", "", "VZ"}),
      run(engine, path, kCommand, {kNode, "QM.NEW", "", "VZ", "2", ""}),
      run(engine, path, kCommand, {kNode, "QM.NEW", "", "VZ", "1", ""}),
      run(engine, path, kCommand, {kNode, "QM.NEW", "", "VZ", "2", ""}),
      run(engine, path, kCommand, {kNode, "QM.NEW", "", "VZ", "3", ""}),
      run(engine, path, kOnline, {kNode, "QM.NEW", "", "VZ"}),
      run(engine, path, kMonitorQueue, {kMonitor, "QM.ONE", "ORDERS"}),
      run(engine, path, kMonitorQueue, {kMonitor, "QM.ONE", "ORDERS"}),
      run(engine, path, kTakeAction, {kMonitor, "VZ:ALTER QLOCAL(ORDERS) MAXDEPTH(20)"}),
      run(engine, path, kTakeAction, {kMonitor, "VZ:DEFINE QLOCAL(ORDERS)"}),
      run(engine, path, kMonitorQueue, {"NO.SUCH:NODE", "QM.ONE", "ORDERS"}),
  };
  engine.release(path);
  return rows;
}

// Entries pair with the statements of exchange by position. QM.NEW sets neither agent-platform nor
// level, so its last online test shows platform 3 and a dash. The queue reads accumulate: 4 put
// less 1 read leaves a depth of 3, then 8 less 2 leaves 6.
const std::vector<std::vector<std::string>> kExpected = {
    {"0|6|32"}, {"4|0|-"}, {"8|2058"}, {"0|0"}, {"8|2059"}, {"0|0"}, {"0|3|-"},
    // The queue's counters move between two reads; the command processor takes the
    // ALTER and refuses defining what exists; a node nobody serves has no agent.
    {"4|1|3"}, {"8|2|6"}, {"0"}, {"2"}, {"open " + std::to_string(zebhost::kSqlNoAgent)},
};

// Both halves are held to the same kExpected, so each needs a simulation that no exchange has run
// on yet: one run leaves QM.NEW created and the counters advanced.
TEST(SimulatedQueueManagersBothWays, InProcessAndAsTheirOwnProcessAnswerAlike) {
  zebhost::agentsim::Simulation simulation;
  std::string error;
  ASSERT_TRUE(zebhost::agentsim::parseSimulation(kFile, &simulation, &error)) << error;
  {
    zebhost::NodeTable nodes;
    zebhost::AgentEndpointRegistry registry;
    // The callable returns at once whatever duration it is handed, so this half does not spend
    // real time on it.
    const auto agents =
        std::make_shared<zebhost::agentsim::AgentSimulation>(simulation, [](std::chrono::milliseconds) {});
    ASSERT_TRUE(agents->registerNodes(nodes, &error)) << error;
    ASSERT_TRUE(agents->registerEndpoints(registry, &error)) << error;
    zebhost::SqlEngine engine(nodes, registry);
    EXPECT_EQ(exchange(engine), kExpected);
  }

  const std::string dir = zebtest::makeScratchDir("agentsim-queue-managers");
  const std::string file = dir + "/agents.sim";
  const std::string sockets = dir + "/agents";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the process is started on it.
  std::ofstream(file) << kFile;
  zebtest::HostProcess process({"agentsim", file, "--listen", sockets}, dir + "/data");
  // The process must have come up before the link is tried, and this text in its output is the
  // sign of it.
  ASSERT_TRUE(process.waitForOutput("stop with SIGINT")) << process.output() << process.errors();
  zebhost::NodeTable nodes;
  zebhost::AgentEndpointRegistry registry;
  zebhost::RemoteAgents::Options options;
  options.addresses = {sockets};
  {
    zebhost::RemoteAgents remote(options, nodes, registry);
    // One explicit pass brings up the link; without it the engine below would have no agent to
    // reach for these nodes.
    remote.pass();
    ASSERT_EQ(remote.links(), (std::vector<std::pair<std::string, bool>>{{sockets, true}}));
    zebhost::SqlEngine engine(nodes, registry);
    EXPECT_EQ(exchange(engine), kExpected);
  }
  // The link and the engine are gone with the inner scope by now. An exit status of 0 means the
  // process handled the signal and ended normally instead of being killed by it.
  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(), 0) << process.errors();
}

}  // namespace agentsim_queue_manager_host_test
