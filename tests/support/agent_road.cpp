/*
 * Gives the fake applications two callbacks, one that lends SQL requests from the path's manager
 * and one that takes them back, and keeps a list of each. A statement's text is rewritten before
 * its request is made, so that one bound for the simulated node names that agent's tables.
 * simulate() and serveSimulatedNode() decide which endpoint answers for that node, and
 * allGivenBack() compares the two lists.
 */
#include "tests/support/agent_road.h"

#include <algorithm>
#include <utility>

#include "foundation/text_utils.h"

namespace zebtest {

RoadAgent::RoadAgent(const CMConfigHandle& handle, std::string node)
    : CMConfigAgentItem(CMObjectType(CMObjectType::kConfigAgent), handle, nullptr, nullptr, "", nullptr, 0),
      node_(std::move(node)) {}

void RoadAgent::getName(char* buffer, int size) const { CMCopyText(buffer, size, node_); }

RoutedSystem::RoutedSystem(const CMConfigHandle& handle, std::string name, std::string thru)
    : TestSystem(handle, "", std::move(name)), thruNode(std::move(thru)) {}

void RoutedSystem::getRCAMgSysName(char* buffer, int size) const { CMCopyText(buffer, size, name); }

RCMStatus RoutedSystem::bringMgSysOnline(int) {
  ++broughtOnline;
  return onlineAnswer;
}

AgentRoad::AgentRoad(FakeApplications& applications) {
  // Both callbacks hold a bare `this`, so they may run only while this road lives.
  applications.lendSqlRequests(
      [this](int type, const char* text, const char* thruNode) {
        CM_SQL_Request* request = path_.manager().getRequest(type, statementText(text, thruNode).c_str(), thruNode);
        // A null request is passed on to the caller but not recorded, so it never counts as one
        // still owed.
        if (request != nullptr) lent_.push_back(request);
        return request;
      },
      [this](CM_SQL_Request* request) {
        returned_.push_back(request);
        path_.manager().doneWith(request);
      });
}

std::string AgentRoad::statementText(const char* text, const char* thruNode) {
  std::string result = SqlTestPath::substituteTokens(text != nullptr ? text : "");
  if (thruNode != nullptr && std::string(thruNode) == kSimulatedNode) {
    // The scripted endpoint describes the test application's tables; the simulated agent
    // answers on tables of its own name, so each gets its own descriptions.
    const std::string from = std::string(ScriptedAgentEndpoint::kApplication) + ".";
    // The search resumes at the replacement itself, not past it, so the loop ends only as long as
    // "SIM." does not contain `from`.
    for (std::size_t at = result.find(from); at != std::string::npos; at = result.find(from, at))
      result.replace(at, from.size(), "SIM.");
  }
  return result;
}

bool AgentRoad::simulate(const std::string& text, Sleeper sleeper, std::string* error) {
  zebhost::agentsim::Simulation simulation;
  if (!zebhost::agentsim::parseSimulation(text, &simulation, error)) return false;
  // A text that does not parse has returned by now and leaves the earlier simulation serving; from
  // here on the new one is in place even if a registration below is refused.
  agents_ = std::make_shared<zebhost::agentsim::AgentSimulation>(simulation, std::move(sleeper));
  // The node stays registered in the node table from the first simulation on.
  if (!nodeRegistered_ && !agents_->registerNodes(path_.nodes(), error)) return false;
  nodeRegistered_ = true;
  path_.agents().remove(kSimulatedNode);
  return agents_->registerEndpoints(path_.agents(), error);
}

void AgentRoad::serveSimulatedNode(std::shared_ptr<zebhost::AgentEndpoint> endpoint) {
  path_.agents().remove(kSimulatedNode);
  path_.agents().add(kSimulatedNode, std::move(endpoint));
}

bool AgentRoad::allGivenBack() const {
  // Sorted copies make the order of return irrelevant while repeats still count: a pointer lent
  // twice and returned once compares unequal.
  std::vector<CM_SQL_Request*> lent = lent_;
  std::vector<CM_SQL_Request*> returned = returned_;
  std::sort(lent.begin(), lent.end());
  std::sort(returned.begin(), returned.end());
  return lent == returned;
}

}  // namespace zebtest
