// Agents in a process of their own, reached over the SQL protocol: here the agents' side
// (a listener answering through the simulation) and the manager's side (RemoteAgents
// over the same Unix socket) run in one test process with separate node tables,
// registries and engines, so each side only knows what crossed the socket.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/agentsim/agent_server.h"
#include "host/agentsim/agent_simulation.h"
#include "host/agentsim/simulation_file.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/listener.h"
#include "host/sqlfront/remote_agent.h"
#include "host/sqlfront/sql_engine.h"
#include "tests/support/agents_listener.h"
#include "tests/support/scoped_setting.h"

namespace remote_agent_test {

using zebhost::AgentReply;
using zebhost::AgentStatement;
using zebhost::NodeTable;
using zebhost::RemoteAgents;

const std::string kFile =
    "chunk 200\n"
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node HOSTA::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000 "
    "properties=<24;0;1;operator's;><27;0;1;3;>\n"
    "node HOSTB::RCACFG product=XN version=03.60.00 online=no affinities=00000000000002000000000000000001\n"
    "system QM.ONE node=HOSTA::RCACFG application=VZ version=0700 platform=3\n"
    "system QM.TWO node=HOSTA::RCACFG application=VZ version=0700 platform=3 state=running\n"
    "resource QM.ONE ORDERS.IN type=4097 attributes=<8;0;1;ORDERS.IN;><13;0;1;Orders as they arrive;>\n"
    "fault HOSTA::RCACFG discovery not-ready count=2\n"
    "fault HOSTA::RCACFG online open-failure status=9\n";

std::shared_ptr<zebhost::agentsim::AgentSimulation> simulation() {
  zebhost::agentsim::Simulation parsed;
  std::string error;
  EXPECT_TRUE(zebhost::agentsim::parseSimulation(kFile, &parsed, &error)) << error;
  return std::make_shared<zebhost::agentsim::AgentSimulation>(parsed, [](std::chrono::milliseconds) {});
}

// The agents' process: a simulation behind a listener in `folder`.
struct AgentsSide : zebtest::AgentsListener {
  explicit AgentsSide(const std::string& folder) : AgentsListener(folder, simulation()) {}
};

// The manager's side: its own node table, registry and engine, and the links.
struct ManagerSide {
  explicit ManagerSide(std::vector<std::string> addresses, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds retry = std::chrono::milliseconds(20))
      : engine(nodes, registry) {
    RemoteAgents::Options options;
    options.addresses = std::move(addresses);
    options.timeouts.connect = timeout;
    options.timeouts.read = timeout;
    options.retry = retry;
    remote = std::make_unique<RemoteAgents>(options, nodes, registry);
  }
  // What the endpoint of the statement's node answers, as an open would ask it.
  AgentReply ask(const std::string& text) {
    const std::optional<AgentStatement> statement = engine.agentStatement(text.c_str());
    EXPECT_TRUE(statement.has_value()) << text;
    const auto endpoint = registry.find(statement->node);
    EXPECT_NE(endpoint, nullptr) << statement->node;
    return endpoint->answer(*statement);
  }
  bool online(const std::string& node) const {
    const auto row = nodes.find(node);
    return row && row->online;
  }
  NodeTable nodes;
  zebhost::AgentEndpointRegistry registry;
  zebhost::SqlEngine engine;
  std::unique_ptr<RemoteAgents> remote;
};

std::string describe(const AgentReply& reply) {
  std::string text = "open " + std::to_string(reply.openStatus) + ", end " + std::to_string(reply.notReadyAtEnd);
  for (const auto& row : reply.rows) {
    text += "\n" + std::to_string(row.notReadyFetches) + ":";
    for (const auto& value : row.values) text += " [" + value.value_or("NULL") + "]";
  }
  return text;
}

TEST(RemoteAgentTest, TheLinkRegistersTheProcessesNodesAndEveryStatementAnswersAsInProcess) {
  const std::string folder = zebtest::makeScratchDir("remote-agents");
  AgentsSide agents(folder);
  ManagerSide manager({folder});
  manager.remote->pass();
  ASSERT_EQ(manager.remote->links(), (std::vector<std::pair<std::string, bool>>{{folder, true}}));
  // The nodes with what the file declares, the address, and online as declared.
  const auto a = manager.nodes.find("HOSTA::RCACFG");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->registration.realNode, "HOSTA::RCACFG");
  EXPECT_EQ(a->registration.product, "XN");
  EXPECT_EQ(a->registration.version, "03.70.00");
  EXPECT_EQ(a->registration.affinities, "00000000000002000000000000000000");
  EXPECT_EQ(a->address, folder);
  EXPECT_TRUE(a->online);
  EXPECT_FALSE(manager.online("HOSTB::RCACFG"));
  // The tables the manager prepares against are the process's.
  EXPECT_EQ(manager.registry.tables().size(), agents.agents->tables().size());

  // Each statement through the socket answers what a twin simulation in this process
  // answers: rows, nulls, quotes, "not ready" fetches before rows and after the last, a
  // failed open, and a system command that changes the agent's state.
  const std::shared_ptr<zebhost::agentsim::AgentSimulation> twin = simulation();
  const std::string at = " FROM VOR.";
  const std::vector<std::string> texts = {
      "SELECT RC, REASON, ATTRBLOB FROM VOR.VORPRCA AT(\"HOSTA::RCACFG\") WHERE ORIGINNODE = 'HOSTA::RCACFG' AND "
      "REQTYPE = 1 AND SYSTEM.PARMA(\"TIMEOUT\", '600', 3)",
      "SELECT RC, REASON, MGSYS, CAPPL FROM VOR.VORCONN AT(\"HOSTA::RCACFG\") WHERE ORIGINNODE = 'HOSTA::RCACFG'",
      "SELECT RC, REASON, MGSYSVER FROM VOR.VORCONN AT(\"HOSTA::RCACFG\") WHERE ORIGINNODE = 'HOSTA::RCACFG' AND "
      "MGSYS = 'QM.ONE' AND THRUMGSYS = 'QM.ONE' AND CAPPL = 'VZ'",
      "SELECT RC, REASON, MGSYSVER FROM VOR.VORCONN AT(\"HOSTA::RCACFG\") WHERE ORIGINNODE = 'HOSTA::RCACFG' AND "
      "MGSYS = 'QM.ONE' AND THRUMGSYS = 'QM.ONE' AND CAPPL = 'VZ'",
      "SELECT RC, REASON FROM VOR.VORSRCA AT(\"HOSTA::RCACFG\") WHERE ORIGINNODE = 'HOSTA::RCACFG' AND MGSYS = "
      "'QM.ONE' AND THRUMGSYS = 'QM.ONE' AND CAPPL = 'VZ' AND CMDTYPE = 3 AND ATTRBLOB = ''",
      "SELECT RC, REASON, MGSYSVER FROM VOR.VORCONN AT(\"HOSTA::RCACFG\") WHERE ORIGINNODE = 'HOSTA::RCACFG' AND "
      "MGSYS = 'QM.ONE' AND THRUMGSYS = 'QM.ONE' AND CAPPL = 'VZ'",
      "SELECT RC, REASON, ATTRBLOB FROM VOR.VORPRCA AT(\"HOSTA::RCACFG\") WHERE ORIGINNODE = 'NO::SUCH' AND "
      "REQTYPE = 1",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::optional<AgentStatement> statement = manager.engine.agentStatement(text.c_str());
    ASSERT_TRUE(statement.has_value());
    const AgentReply expected = twin->answer(*statement);
    EXPECT_EQ(describe(manager.ask(text)), describe(expected));
  }
  // The agents' process changed its state as the twin did: QM.ONE runs now.
  ASSERT_TRUE(agents.agents->agent("HOSTA::RCACFG")->system("QM.ONE").has_value());
  EXPECT_EQ(agents.agents->agent("HOSTA::RCACFG")->system("QM.ONE")->state,
            twin->agent("HOSTA::RCACFG")->system("QM.ONE")->state);
}

TEST(RemoteAgentTest, ALostProcessMakesItsNodesOfflineAtOnceAndABackOneOnlineAtTheNextPass) {
  const std::string folder = zebtest::makeScratchDir("remote-agents-lost");
  const std::string properties =
      "SELECT RC, REASON, ATTRBLOB FROM VOR.VORPRCA AT(\"HOSTA::RCACFG\") WHERE ORIGINNODE = 'HOSTA::RCACFG' AND "
      "REQTYPE = 1";
  ManagerSide manager({folder});
  auto agents = std::make_unique<AgentsSide>(folder);
  manager.remote->pass();
  ASSERT_TRUE(manager.online("HOSTA::RCACFG"));
  EXPECT_EQ(manager.ask(properties).openStatus, 0);

  // The process ends: the next pass finds the idle connection closed.
  agents.reset();
  manager.remote->pass();
  EXPECT_FALSE(manager.online("HOSTA::RCACFG"));
  EXPECT_EQ(manager.remote->links().front().second, false);
  // A statement meanwhile fails with the offline status instead of waiting.
  EXPECT_EQ(manager.ask(properties).openStatus, zebhost::kRemoteAgentOfflineStatus);
  manager.remote->pass();
  EXPECT_FALSE(manager.online("HOSTA::RCACFG"));

  // Back: online at the next pass, and answering.
  agents = std::make_unique<AgentsSide>(folder);
  manager.remote->pass();
  EXPECT_TRUE(manager.online("HOSTA::RCACFG"));
  EXPECT_EQ(manager.ask(properties).openStatus, 0);
  // A node the process declares offline stays so.
  EXPECT_FALSE(manager.online("HOSTB::RCACFG"));
}

// A socket that takes connections and never says a word: the link gives up after its
// time-out instead of waiting for ever.
TEST(RemoteAgentTest, ASilentPeerIsNotWaitedForPastTheTimeOut) {
  const std::string folder = zebtest::makeScratchDir("remote-agents-silent");
  const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/.s.PGSQL.5432";
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ManagerSide manager({folder}, std::chrono::milliseconds(200));
  manager.remote->pass();
  EXPECT_EQ(manager.remote->links().front().second, false);
  EXPECT_FALSE(manager.nodes.find("HOSTA::RCACFG").has_value());
  ::close(silent);
}

// A Unix socket in `folder` that lets connections wait in its queue and never takes one:
// a connect to it stays unanswered until the test closes it (which resets the waiting
// connections and refuses new ones).
class BlackHole {
 public:
  explicit BlackHole(const std::string& folder) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/.s.PGSQL.5432";
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~BlackHole() { close(); }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  // A connection waits in the queue.
  bool holdsAConnection() const {
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Polls for the state, up to a bound generous enough never to be reached by a working link.
bool eventually(const std::function<bool()>& state) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!state()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One address that never answers a connect (its connect time-out far beyond the test's
// bounds) and one live process: the live link connects, and under `start` goes on being
// checked, while the dead one's connect is still held.
TEST(RemoteAgentTest, AnAddressThatNeverAnswersHoldsUpNoOtherLink) {
  for (const bool periodic : {false, true}) {
    SCOPED_TRACE(periodic ? "start's threads" : "one pass");
    const std::string dead = zebtest::makeScratchDir(periodic ? "remote-agents-dead-start" : "remote-agents-dead");
    const std::string live = zebtest::makeScratchDir(periodic ? "remote-agents-live-start" : "remote-agents-live");
    BlackHole hole(dead);
    auto agents = std::make_unique<AgentsSide>(live);
    // The dead address first: links taken one after the other would reach the live one
    // only after the dead one's time-out.
    ManagerSide manager({dead, live}, std::chrono::minutes(2));
    std::atomic<bool> passed{false};
    std::thread passing;
    if (periodic) {
      manager.remote->start();
    } else {
      passing = std::thread([&] {
        manager.remote->pass();
        passed = true;
      });
    }
    EXPECT_TRUE(eventually([&] { return manager.online("HOSTA::RCACFG"); }));
    // Under start the links are checked by threads of their own: the dead address's
    // connect may begin after the live link is up.
    EXPECT_TRUE(eventually([&] { return hole.holdsAConnection(); }));
    EXPECT_FALSE(passed.load()) << "the pass waits for the dead link, which is still connecting";
    if (periodic) {
      // The live process ends: its link's next check finds it, the dead connect still held.
      agents.reset();
      EXPECT_TRUE(eventually([&] { return !manager.online("HOSTA::RCACFG"); }));
      EXPECT_TRUE(hole.holdsAConnection());
    }
    hole.close();
    if (periodic) manager.remote->stop();
    if (passing.joinable()) passing.join();
    EXPECT_EQ(manager.remote->links(), (std::vector<std::pair<std::string, bool>>{{dead, false}, {live, !periodic}}));
  }
}

TEST(RemoteAgentTest, StatementTextsCarryValuesAsLiteralsOfTheirColumnsType) {
  const std::vector<zebhost::AgentTable> tables = {
      {"VOR", "VORPRCA", {{"ORIGINNODE", zebhost::sqltype::kVaryingText, 64}, {"REQTYPE", zebhost::sqltype::kInteger, 4}}}};
  struct Case {
    std::vector<zebhost::AgentMarker> markers;
    std::string timeout;
    std::string text;
  };
  const std::string head = "SELECT RC, ATTRBLOB FROM VOR.VORPRCA AT(\"N::A\")";
  const Case cases[] = {
      {{{"ORIGINNODE", 0, "N::A"}, {"REQTYPE", 0, "1"}}, "600",
       head + " WHERE ORIGINNODE = 'N::A' AND REQTYPE = 1 AND SYSTEM.PARMA(\"TIMEOUT\", '600', 3)"},
      // Quotes doubled; nulls as the empty text and 0.
      {{{"ORIGINNODE", 0, "it's"}, {"REQTYPE", 0, std::nullopt}}, "", head + " WHERE ORIGINNODE = 'it''s' AND REQTYPE = 0"},
      {{{"ORIGINNODE", 0, std::nullopt}}, "", head + " WHERE ORIGINNODE = ''"},
      {{}, "7", head + " WHERE SYSTEM.PARMA(\"TIMEOUT\", '7', 1)"},
  };
  for (const Case& c : cases) {
    AgentStatement statement{.application = "VOR",
                             .table = "VORPRCA",
                             .node = "N::A",
                             .columns = {"RC", "ATTRBLOB"},
                             .markers = c.markers,
                             .timeout = c.timeout,
                             .text = ""};
    EXPECT_EQ(zebhost::agentwire::statementText(statement, tables), c.text);
  }
}

}  // namespace remote_agent_test
