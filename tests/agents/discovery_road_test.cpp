// Discovery through a configuration agent on the real configuration and the agent road:
// every way the simulated agent's discovery statement can fail ends in one line for the
// agent, a definition error and a background error that say which failure it was, while
// an agent that answers leaves neither.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents/config_agent.h"
#include "agents/system_discovery.h"
#include "foundation/serialized_counter.h"
#include "host/agentsim/agent_server.h"
#include "host/sqlfront/listener.h"
#include "host/sqlfront/remote_agent.h"
#include "manager/background_error_queue.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/background_error.h"
#include "objectmodel/def_error.h"
#include "tests/support/agents_listener.h"
#include "tests/support/managed_system_road.h"
#include "tests/support/scoped_setting.h"

namespace discovery_road_test {

using namespace zebtest::road;

constexpr unsigned kAgentFailure = 0x4217DF;  // the definition error of an agent-level failure

// The lines of a discovery, each as "name|agent|handle set|result|inserts".
std::vector<std::string> lines(const CMDiscoveredSystemTable& table) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < table.entries(); ++i) {
    const CMDiscoveredSystem& line = table.at(i);
    texts.push_back(line.getName() + "|" + line.getAgentName() + "|" + (line.getHandle().isNull() ? "-" : "H") + "|" +
                    std::to_string(line.getResult().getErrorCode()) + "|" + line.getSubText().c_str());
  }
  return texts;
}

// A delay the test ends: the statement is held until release (bounded, so that a test
// that never releases fails instead of hanging).
class HeldStatements {
 public:
  void hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait_for(lock, std::chrono::seconds(60), [this] { return free_; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
};

// Simulated agents in a process of their own, as `zebhost agentsim` runs them, whose
// delays `held` decides.
std::shared_ptr<zebhost::agentsim::AgentSimulation> heldSimulation(const std::string& text, HeldStatements& held) {
  zebhost::agentsim::Simulation parsed;
  std::string error;
  EXPECT_TRUE(zebhost::agentsim::parseSimulation(text, &parsed, &error)) << error;
  return std::make_shared<zebhost::agentsim::AgentSimulation>(parsed, [&held](std::chrono::milliseconds) { held.hold(); });
}

class DiscoveryRoadTest : public ManagedSystemRoadTest {
 protected:
  // The background errors posted since the last call, each as "code rc/reason agent".
  std::vector<std::string> backgroundErrors() {
    std::vector<std::string> texts;
    while (auto error = real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr)) {
      const CMConfigItem* item = real->directory().find(error->getItemHandle());
      texts.push_back(std::to_string(error->getReturnCode().getErrorCode()) + " " +
                      std::to_string(error->getAgentReturnCode()) + "/" + std::to_string(error->getAgentReasonCode()) +
                      " " + (item != nullptr ? item->getNameText(100) : std::string("?")));
    }
    return texts;
  }

  // What one discovery by an agent gave.
  struct Discovery {
    CMConfigAgent* agent = nullptr;
    CMDefErrorSet errors;
    CMSerializedCounter counter{0};
    CMDiscoveredSystemTable table;
  };
  // The agent of that name (made when `create`) brought online, then one discovery of its.
  void discover(const std::string& name, int create, Discovery& d) {
    d.agent = CMConfigAgent::find(*real, name.c_str(), kApp, create);
    ASSERT_NE(d.agent, nullptr);
    d.agent->bringOnline(1, "03.70.00", name.c_str());
    ASSERT_EQ(d.agent->isOnline(), RCMStatus(0));
    d.agent->discoverManagedSystems(d.errors, group(), &d.counter, &d.table);
  }
};

TEST_F(DiscoveryRoadTest, EveryFailureOfTheDiscoveryStatementGivesTheAgentsLineAndABackgroundError) {
  struct Case {
    const char* label;
    const char* fault;       // the fault line's kind and items for the agent's discovery statement
    std::string line;        // the agent's one line, with "@" for the agent's name
    std::string background;  // the background error, with "@" for the agent's name; empty: none
    bool offlineAfter;
  };
  const std::vector<Case> cases = {
      {"the statement does not open", "open-failure status=9", "|@|-|6056|", "6056 9/0 @", true},
      {"not ready until the fetch gives up", "not-ready count=5", "|@|-|6058|", "6058 302/0 @", true},
      {"RC 444, the system not connected", "rc444", "|@|-|6057|444;0;@", "6057 444/0 @", false},
      {"RC 445, the request lost", "rc445 reason=9", "|@|-|6057|445;9;@", "6057 445/9 @", false},
      {"RC 707, the type not supported", "rc707 reason=3", "|@|-|6057|707;3;@", "6057 707/3 @", false},
      {"RC 36, an element error", "rc36 reason=4", "|@|-|6057|36;4;@", "6057 36/4 @", false},
      {"RC 222, not complete", "rc222", "|@|-|6057|222;0;@", "6057 222/0 @", false},
      {"RC 223, poll again", "rc223", "|@|-|6057|223;0;@", "6057 223/0 @", false},
      // Short of the bound the fetch waits the answers out and the system is made.
      {"not ready fewer times than the bound", "not-ready count=4", "SYS8|@|H|6088|", "", false},
      // A delay alone is no failure in this process; a wrong CORRID means nothing to a
      // statement that names no request.
      {"a delay", "delay ms=60000", "SYS9|@|H|6088|", "", false},
      {"a wrong CORRID", "wrong-corrid", "SYS10|@|H|6088|", "", false},
  };
  std::string simulation;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string agent = "host" + std::to_string(i) + "::SAAGT";
    simulation += node(agent) + "system SYS" + std::to_string(i) + " node=" + agent + " application=SA\n" +
                  "fault " + agent + " discovery " + cases[i].fault + "\n";
  }
  startWith(simulation);
  // Light: the systems made are not read, so each line is discovery's own.
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("DISCLITE", "YES", "light"), 0u);
  backgroundErrors();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string name = "host" + std::to_string(i) + "::SAAGT";
    const auto named = [&](std::string text) {
      for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, name);
      return text;
    };
    Discovery d;
    ASSERT_NO_FATAL_FAILURE(discover(name, 0, d));

    EXPECT_EQ(lines(d.table), std::vector<std::string>{named(c.line)});
    EXPECT_EQ(backgroundErrors(), c.background.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{named(c.background)});
    if (c.background.empty()) {
      EXPECT_TRUE(d.errors.isEmpty());
      EXPECT_EQ(static_cast<long>(d.counter), 1);
    } else {
      ASSERT_EQ(d.errors.entries(), 1u);
      EXPECT_EQ(d.errors.at(0)->getHandle(), d.agent->getHandle());
      EXPECT_EQ(dynamic_cast<const CMDefError*>(d.errors.at(0))->getErrorType(), kAgentFailure);
      EXPECT_EQ(static_cast<long>(d.counter), 0);
    }
    EXPECT_EQ(d.agent->isOnline() != RCMStatus(0), c.offlineAfter);
  }
}

// A reply whose rows fail and succeed in turn: each failing row is reported, each good
// one still makes its system.
TEST_F(DiscoveryRoadTest, FailingRowsAmongGoodOnesAreEachReportedAndTheGoodOnesMakeTheirSystems) {
  startWith(node("mixed::SAAGT") + "system GOOD1 node=mixed::SAAGT application=SA\n" +
            "system GOOD2 node=mixed::SAAGT application=SA\n");
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("DISCLITE", "YES", "light"), 0u);
  // The simulation scripts one failing row in place of the data; the rows in between are
  // the agent's own answer to the same statement.
  recorder_->rewrite = [](const zebhost::AgentStatement&, zebhost::AgentReply& reply) {
    if (reply.rows.size() != 2 || reply.rows[0].values.size() != 4) return;
    zebhost::AgentRow refused;
    refused.values = {std::string("8"), std::string("5"), std::string("LOST"), std::string("SA")};
    zebhost::AgentRow unsupported;
    unsupported.values = {std::string("707"), std::nullopt, std::nullopt, std::nullopt};
    reply.rows.insert(reply.rows.begin() + 1, refused);
    reply.rows.push_back(unsupported);
  };
  backgroundErrors();
  const std::string name = "mixed::SAAGT";
  Discovery d;
  ASSERT_NO_FATAL_FAILURE(discover(name, 0, d));

  EXPECT_EQ(lines(d.table), (std::vector<std::string>{"|mixed::SAAGT|-|6057|8;5;mixed::SAAGT",
                                                    "|mixed::SAAGT|-|6057|707;0;mixed::SAAGT",
                                                    "GOOD1|mixed::SAAGT|H|6088|", "GOOD2|mixed::SAAGT|H|6088|"}));
  EXPECT_EQ(backgroundErrors(), (std::vector<std::string>{"6057 8/5 mixed::SAAGT", "6057 707/0 mixed::SAAGT"}));
  EXPECT_EQ(d.errors.entries(), 2u);
  EXPECT_EQ(static_cast<long>(d.counter), 2);
  EXPECT_EQ(real->agents().systems.findManagedSystem("LOST", kApp), nullptr);
  EXPECT_EQ(d.agent->isOnline(), RCMStatus(0));
}

// The agent in a process of its own answers slower than the link's read time-out: the
// link gives up, and discovery reports the agent's statement as not opened, as for any
// open failure.
TEST_F(DiscoveryRoadTest, AStatementTheLinkTimesOutGivesTheAgentsLineAndABackgroundError) {
  startWith(node("near::SAAGT"));
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("DISCLITE", "YES", "light"), 0u);
  const std::string folder = zebtest::makeScratchDir("discovery-timeout");
  HeldStatements held;
  const std::string simulation = kTables + node("far::SAAGT") + "system FAR1 node=far::SAAGT application=SA\n" +
                                 "fault far::SAAGT discovery delay ms=1\n";
  zebtest::AgentsListener process(folder, heldSimulation(simulation, held));
  zebhost::RemoteAgents::Options options;
  options.addresses = {folder};
  // Long enough for any answer that comes; the held one never does.
  options.timeouts.connect = std::chrono::seconds(2);
  options.timeouts.read = std::chrono::seconds(2);
  zebhost::RemoteAgents remote(options, nodes_, registry_);
  remote.pass();
  ASSERT_EQ(remote.links().front().second, true);
  backgroundErrors();
  const std::string name = "far::SAAGT";
  Discovery d;
  ASSERT_NO_FATAL_FAILURE(discover(name, 1, d));
  held.release();

  EXPECT_EQ(lines(d.table), std::vector<std::string>{"|far::SAAGT|-|6056|"});
  EXPECT_EQ(backgroundErrors(), std::vector<std::string>{"6056 " + std::to_string(zebhost::kRemoteAgentOfflineStatus) +
                                                         "/0 far::SAAGT"});
  ASSERT_EQ(d.errors.entries(), 1u);
  EXPECT_EQ(dynamic_cast<const CMDefError*>(d.errors.at(0))->getErrorType(), kAgentFailure);
  EXPECT_EQ(static_cast<long>(d.counter), 0);
  EXPECT_NE(d.agent->isOnline(), RCMStatus(0));
  EXPECT_EQ(remote.links().front().second, false) << "the link that timed out is down";
}

}  // namespace discovery_road_test
