// What the managed-system group's worker threads buy: an update of a group of 200 managed
// systems, each sending its agent one statement (a CONNECT system command) through the
// real host SQL engine to a simulated agent that takes 10 ms per statement (its injected
// sleeper really sleeps here), with 20 worker threads against 1. The ratio line is the
// 20-thread time over the 1-thread time; the goal is at most 1/15. Each side is timed on
// a second update, after the first has made the agents' pooled requests.
//
// Topology: every system runs on a host of its own, and each host runs its own agent,
// reached through its own node (as the agent scan finds it in the node table, the node
// being its own thru node). That is how systems are monitored in the field: the agent
// lives beside the system it watches. So each system's statements go through a request
// pool of their own; the pools' limit of five requests of a kind at once per thru node
// (a rule of the pools) never meets two systems here. Several systems behind one agent
// would share its five.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "agents/config_agent.h"
#include "agents/managed_system.h"
#include "agents/sql_resource_manager.h"
#include "bench/ratio_reporter.h"
#include "foundation/thread_manager.h"
#include "host/agentsim/agent_simulation.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/sql_engine.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/item_factory_port.h"
#include "tests/support/library_configuration.h"
#include "tests/support/real_configuration.h"
#include "tests/support/sample_system_maker.h"
#include "tests/support/scoped_setting.h"

namespace {

constexpr int kApp = 5;  // the sample application
constexpr int kSystems = 200;
constexpr int kStatementMs = 10;
constexpr int kAgents = kSystems;  // one per system's host

std::string host(int system) { return "HOST" + std::to_string(system % kAgents); }
std::string node(int system) { return host(system) + "::SAAGT"; }

// A system whose update is one statement to its agent.
class OneStatementSystem : public CMManagedSystem {
 public:
  explicit OneStatementSystem(const CMItemSpec& spec)
      : CMManagedSystem(spec.handle, spec.parent, spec.basedOn, spec.attributeText, spec.type, nullptr, kApp,
                        spec.modelInherited) {}
  unsigned update(CMDefErrorSet&, int, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*, const unsigned*) override {
    return sendSysCommand(kConnect).getStatus();
  }
};

std::string simulationText() {
  std::string text =
      "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION SYSCOMMAND=SAMPLE_SYSCOMMAND\n";
  for (int a = 0; a < kAgents; ++a)
    text += "node " + node(a) + " product=XN version=03.70.00 affinities=00000000000002000000000000000000\n";
  for (int i = 0; i < kSystems; ++i)
    text += "system S" + std::to_string(i) + " node=" + node(i) + " application=SA\n";
  for (int a = 0; a < kAgents; ++a)
    text += "fault " + node(a) + " all delay ms=" + std::to_string(kStatementMs) + "\n";
  return text;
}

// The configuration with its group of systems, the agents online, and a session bound to
// the benchmark's thread.
class GroupRoad {
 public:
  GroupRoad() {
    zebhost::agentsim::Simulation simulation;
    std::string error;
    if (!zebhost::agentsim::parseSimulation(simulationText(), &simulation, &error)) throw std::runtime_error(error);
    agents_ = std::make_shared<zebhost::agentsim::AgentSimulation>(
        simulation, [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); });
    if (!agents_->registerNodes(nodes_, &error) || !agents_->registerEndpoints(registry_, &error))
      throw std::runtime_error(error);
    real_.setSqlPathFactory([this](const char*, CM_Log* log) {
      CM_SQL_ResourceManager::Services services;
      services.engine = &engine_;
      services.sleeper = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
      return std::make_unique<CM_SQL_ResourceManager>("HUB", log, services);
    });
    start();
    zebtest::makeStoredItem(*real_, nullptr, CMObjectType::kInstalledApplication,
                            "<100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>");
    start();
    real_->getGlobalVariables().updateGlobalVariable("UNIQSYS", "YES", "systems by name alone");
    for (int a = 0; a < kAgents; ++a)
      CMConfigAgent::find(*real_, node(a).c_str(), kApp, 1)->bringOnline(1, "03.70.00", node(a).c_str());
    group_ = zebtest::makeStoredItem(*real_, nullptr, CMObjectType::kManagedSystemGroup, "<2;0;1;BENCH;>");
    for (int i = 0; i < kSystems; ++i) {
      zebtest::makeStoredItem(*real_, group_, CMObjectType::kManagedSystem,
                              "<3;0;1;S" + std::to_string(i) + ";><11;0;1;" + host(i) + ";>", nullptr, kApp * 4096);
    }
    CMConfigHandle handle;
    real_->sessions().manager().defineNewSession("bench", handle, nullptr, 0);
    auto* session = dynamic_cast<CMUserSession*>(real_->sessions().manager().findSession(handle));
    session->setMode(1);  // update mode: a system command holds its system exclusively
    session->setAffinity(CMAffinity("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
    real_->sessions().setActiveSession(session);
  }
  ~GroupRoad() {
    real_->sessions().setActiveSession(nullptr);
    real_.stop();
  }

  // One update of the group: 0 when every system answered.
  unsigned update() {
    CMDefErrorSet errors;
    const unsigned code = group_->update(errors, 2, nullptr, nullptr, nullptr, nullptr);
    return code != 0 ? code : static_cast<unsigned>(errors.entries());
  }

 private:
  void start() {
    real_.stop();
    CMConfiguration::Options options;
    options.itemMaker = [](const CMItemSpec& spec) -> CMConfigItem* {
      return spec.type.getType() == CMObjectType::kManagedSystem ? new OneStatementSystem(spec) : nullptr;
    };
    real_.start(options);
    // Once loaded, the sample application makes its own systems of this type: these are
    // the benchmark's.
    systemMaker_.install([](const CMItemSpec& spec) -> CMConfigItem* { return new OneStatementSystem(spec); });
  }

  zebtest::ScopedSetting pluginDir_{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()};
  zebhost::NodeTable nodes_;
  zebhost::AgentEndpointRegistry registry_;
  zebhost::SqlEngine engine_{nodes_, registry_};
  std::shared_ptr<zebhost::agentsim::AgentSimulation> agents_;
  zebtest::RealConfiguration real_;
  zebtest::SampleSystemMaker systemMaker_;
  CMConfigItem* group_ = nullptr;
};

void groupUpdate(benchmark::State& state, const char* workers) {
  zebtest::ScopedSetting limit("ZEB_MAX_TM_THREADS", workers);
  CMThreadManager::forgetDefaultMaxExecutingThreads();
  GroupRoad road;
  // A running manager has its agents' statements prepared: the first update also makes
  // each agent's pooled request (200 of them here), once in the configuration's life.
  if (const unsigned failed = road.update(); failed != 0) {
    state.SkipWithError(("the first group update failed: " + std::to_string(failed)).c_str());
    return;
  }
  for (auto _ : state) {
    if (const unsigned failed = road.update(); failed != 0) {
      state.SkipWithError(("the group update failed: " + std::to_string(failed)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSystems);
  CMThreadManager::forgetDefaultMaxExecutingThreads();
}

void BM_GroupUpdateTwentyWorkers(benchmark::State& state) { groupUpdate(state, "20"); }
void BM_GroupUpdateOneWorker(benchmark::State& state) { groupUpdate(state, "1"); }

BENCHMARK(BM_GroupUpdateTwentyWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GroupUpdateOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return RatioReporter::runAll(argc, argv, "BM_GroupUpdateTwentyWorkers", "BM_GroupUpdateOneWorker");
}
