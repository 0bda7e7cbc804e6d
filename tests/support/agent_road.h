#pragma once
// The road of a request set to an agent, for tests and benchmarks: a managed system and
// its configuration agent item that route the system's statements to a chosen node, and
// AgentRoad, which lends the test configuration's SQL requests from a real host SQL path
// (tests/support/sql_test_path.h) and puts a simulated agent (host/agentsim) beside its
// scripted endpoint. The simulated agent answers under kSimulatedNode on its own tables
// (schema SIM); the scripted endpoint under SqlTestPath::kAgentNode. What was lent and
// given back is recorded. For the test thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/agentsim/agent_simulation.h"
#include "objectmodel/config_agent_item.h"
#include "tests/support/fake_applications.h"
#include "tests/support/sql_test_path.h"
#include "tests/support/test_resources.h"

namespace zebtest {

class RoadAgent : public CMConfigAgentItem {
 public:
  RoadAgent(const CMConfigHandle& handle, std::string node);
  // What isOnline answers.
  RCMStatus online;
  void bringOnline(int, const char*, const char*) override {}
  void resetFailed(int) override {}
  RCMStatus isOnline() const override { return online; }
  int getNameLength() const override { return static_cast<int>(node_.size()) + 1; }
  void getName(char* buffer, int size) const override;

 private:
  std::string node_;
};

// A managed system named `name` (also its agent-side name), reached through `agent` and
// `thruNode`; bringing it online answers `onlineAnswer` and is counted, as is marking its
// agent offline.
class RoutedSystem : public TestSystem {
 public:
  RoutedSystem(const CMConfigHandle& handle, std::string name, std::string thruNode);
  CMConfigAgentItem* agent = nullptr;
  std::string thruNode;
  RCMStatus onlineAnswer;
  int broughtOnline = 0;
  int markedOffline = 0;
  CMConfigAgentItem* findConfigAgentItem(int) override { return agent; }
  std::string getThruNodeName() override { return thruNode; }
  void getRCAMgSysName(char* buffer, int size) const override;
  RCMStatus bringMgSysOnline(int) override;
  void markConfigAgentOffline(int) override { ++markedOffline; }
};

class AgentRoad {
 public:
  static constexpr const char* kSimulatedNode = "NODEB";
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  // The applications role lends through this road from now on.
  explicit AgentRoad(FakeApplications& applications);
  AgentRoad(const AgentRoad&) = delete;
  AgentRoad& operator=(const AgentRoad&) = delete;

  // Puts the agents of the simulation text in place of those before (its node must be
  // kSimulatedNode, its tables "SIM"); their delays go to `sleeper`. False with the
  // reason in `error` when the text or the registration is refused.
  bool simulate(const std::string& text, Sleeper sleeper, std::string* error);
  // Serves the simulated node through `endpoint` instead (which may wrap the simulation).
  void serveSimulatedNode(std::shared_ptr<zebhost::AgentEndpoint> endpoint);

  SqlTestPath& path() { return path_; }
  zebhost::agentsim::AgentSimulation& agents() const { return *agents_; }
  const std::shared_ptr<zebhost::agentsim::AgentSimulation>& simulation() const { return agents_; }
  const std::vector<CM_SQL_Request*>& lent() const { return lent_; }
  void forgetLent() { lent_.clear(); }
  // Every request lent was given back.
  bool allGivenBack() const;

  // The statement with the application's tokens in place, on the simulated agent's own
  // tables when it goes to its node.
  static std::string statementText(const char* text, const char* thruNode);

 private:
  SqlTestPath path_;
  std::shared_ptr<zebhost::agentsim::AgentSimulation> agents_;
  bool nodeRegistered_ = false;
  std::vector<CM_SQL_Request*> lent_;
  std::vector<CM_SQL_Request*> returned_;
};

}  // namespace zebtest
