// What carrying an update set to an agent costs: a set of 1,000 changes of actual
// resources, each posted and its reply handled, over the real host SQL engine to a
// simulated agent that answers at once (it never answers "still working", so no poll
// waits). Reports requests per second and the share of the time spent inside the agent's
// answers; the rest is ours: the set and its requests, the SQL pools and the host's SQL
// engine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agents/rc_update_set.h"
#include "objectmodel/attribute.h"
#include "tests/support/agent_road.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"

namespace {

constexpr int kRequests = 1000;

// Passes every statement to the simulation and adds up the time its answers take.
class TimedAgent : public zebhost::AgentEndpoint {
 public:
  explicit TimedAgent(std::shared_ptr<zebhost::agentsim::AgentSimulation> agents) : agents_(std::move(agents)) {}
  std::vector<zebhost::AgentTable> tables() const override { return agents_->tables(); }
  zebhost::AgentReply answer(const zebhost::AgentStatement& statement) override {
    const auto start = std::chrono::steady_clock::now();
    zebhost::AgentReply reply = agents_->answer(statement);
    spent_ += std::chrono::steady_clock::now() - start;
    return reply;
  }
  std::chrono::nanoseconds spent() const { return spent_; }

 private:
  std::shared_ptr<zebhost::agentsim::AgentSimulation> agents_;
  std::chrono::nanoseconds spent_{0};
};

// The simulation: one system with a queue per request.
std::string simulationText() {
  std::string text =
      "tables SIM\n"
      "node NODEB product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
      "system SYS1 node=NODEB application=TAPP\n";
  for (int i = 0; i < kRequests; ++i) text += "resource SYS1 Q" + std::to_string(i) + " type=4096 attributes=<10;0;1;old;>\n";
  return text;
}

void BM_UpdateSetOfAThousandChanges(benchmark::State& state) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  configuration.buildActuals();
  configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  configuration.buildBackground();
  zebtest::AgentRoad road(applications);
  std::string error;
  if (!road.simulate(simulationText(), [](std::chrono::milliseconds) {}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto timed = std::make_shared<TimedAgent>(road.simulation());
  road.serveSimulatedNode(timed);

  zebtest::RoadAgent agent(zebtest::handleOf(34, 1), zebtest::AgentRoad::kSimulatedNode);
  zebtest::RoutedSystem system(zebtest::handleOf(2, 1), "SYS1", zebtest::AgentRoad::kSimulatedNode);
  system.agent = &agent;
  std::vector<zebtest::TestResource*> queues;
  for (int i = 0; i < kRequests; ++i) {
    auto* queue = new zebtest::TestResource(zebtest::handleOf(4, i + 1), &system, "", "Q" + std::to_string(i));
    directory.registerItem(queue);
    queues.push_back(queue);
  }
  CMAttributeSet change;
  auto* value = new CMAttribute(10, 0);
  value->setValue("new");
  change.insert(value);

  int set = 0;
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CMDefErrorSet errors;
    CMRCUpdateSet updates(1, zebtest::handleOf(65, ++set), &system, &errors);
    for (zebtest::TestResource* queue : queues) {
      updates.insert(new CMRCResourceUpdate(CMRCResourceUpdate::kUpdate, queue->getHandle(), CMResourceType(0),
                                            system.getHandle(), &change, nullptr, nullptr, ""));
    }
    if (updates.execute() != CMRCRequestSet::kAllAnswered) ++failed;
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed != 0) state.SkipWithError("a set was not answered in full");
  state.SetItemsProcessed(state.iterations() * kRequests);
  state.counters["agent_share_pct"] =
      total > 0 ? 100.0 * std::chrono::duration<double>(timed->spent()).count() / total : 0.0;
}
BENCHMARK(BM_UpdateSetOfAThousandChanges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
