#pragma once
// The fixture of the tests that run the queue-manager plug-in in a real configuration
// whose agents' statements go through the host's SQL engine to simulated agents and queue
// managers: the plug-in installed, the agent of hosta built by the plug-in's own factory,
// a background session of every affinity, threads the configuration adopts, and the
// simulation a test declares. Time runs on an injected clock in UTC. For test programs
// that link the plug-in (ZEB_QUILLET_LIBRARY names it).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "agents/config_agent.h"
#include "agents/sql_resource_manager.h"
#include "host/agentsim/agent_simulation.h"
#include "host/agentsim/simulation_file.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/sql_engine.h"
#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"

#ifndef ZEB_QUILLET_LIBRARY
#error "the test target defines ZEB_QUILLET_LIBRARY"
#endif

namespace zebtest {

// Starts the configuration with the queue-manager plug-in installed: a first start of a
// fresh one records the installed application and starts again, which loads the plug-in.
inline void startWithVZPlugin(RealConfiguration& real) {
  real.start();
  if (real->applications().getApplicationName(1) == nullptr) {
    makeStoredItem(*real, nullptr, CMObjectType::kInstalledApplication,
                   "<100;0;1;VZ;><101;0;1;03.70.00;><102;0;1;QUILLET;>");
    real.stop();
    real.start();
  }
}

class VZAgentRoadTest : public ::testing::Test {
 protected:
  static constexpr const char* kAgentNode = "hosta::RCACFG";

  explicit VZAgentRoadTest(CMTime start = CMTime(std::int64_t{3900000000})) : clock_(start) {
    real.setSqlPathFactory([this](const char*, CM_Log* log) {
      CM_SQL_ResourceManager::Services services;
      services.engine = &engine_;
      services.sleeper = [](std::chrono::milliseconds) {};
      return std::make_unique<CM_SQL_ResourceManager>("HUB", log, services);
    });
    startWithVZPlugin(real);
  }

  void SetUp() override {
    ASSERT_EQ(real->isConfigOK(), 1);
    ASSERT_NE(real->applications().getApplicationName(1), nullptr);
    agent = CMConfigAgent::find(*real, kAgentNode, 1, 1);
    ASSERT_NE(agent, nullptr);
    // The configuration's background work runs in a background session of every affinity.
    CMConfigHandle handle;
    ASSERT_EQ(real->sessions().manager().defineNewSession("BACKGROUND", handle, nullptr, 1), 0u);
    background = real->sessions().manager().findSession(handle);
    ASSERT_NE(background, nullptr);
    background->setAffinity(CMAffinity("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
    background->setAuthorizationExempt(1);
    background->setMode(1);
  }

  // Runs `work` in the background session on a thread of its own, which the configuration
  // adopts as it adopts the host's threads, and waits for it.
  void onBackgroundThread(const std::function<void()>& work) {
    std::thread thread([&] {
      real->background().indicateBackgroundThread();
      real->sessions().setActiveSession(background);
      work();
      real->sessions().setActiveSession(static_cast<CMSessionItem*>(nullptr));
    });
    thread.join();
  }

  // Simulated agents of the text (node and queue-manager lines) behind the application's
  // agent tables. Call under ASSERT_NO_FATAL_FAILURE.
  void simulate(const std::string& text) {
    zebhost::agentsim::Simulation simulation;
    std::string error;
    ASSERT_TRUE(zebhost::agentsim::parseSimulation(
        "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
        "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n" +
            text,
        &simulation, &error))
        << error;
    simulation_ = std::make_shared<zebhost::agentsim::AgentSimulation>(
        simulation, [](std::chrono::milliseconds) {});
    ASSERT_TRUE(simulation_->registerNodes(nodes_, &error)) << error;
    for (const zebhost::agentsim::SimulatedNode& declared : simulation.nodes)
      ASSERT_TRUE(registry_.add(declared.name, simulation_)) << declared.name;
  }

  // Brings the agent online as the agent scan does, on a background thread; statements
  // reach a simulated node through itself.
  void bringOnline(CMConfigAgent& which, const char* version) {
    const std::string node = which.getNameText(200);
    onBackgroundThread([&] { which.bringOnline(1, version, node.c_str()); });
  }

  ScopedTimeZone zone_{"UTC"};
  ScopedItemClock clock_;
  zebhost::NodeTable nodes_;
  zebhost::AgentEndpointRegistry registry_;
  zebhost::SqlEngine engine_{nodes_, registry_};
  std::shared_ptr<zebhost::agentsim::AgentSimulation> simulation_;
  ScopedSetting pluginDir_{"ZEB_PLUGIN_DIR",
                           std::filesystem::path(ZEB_QUILLET_LIBRARY).parent_path().string()};
  RealConfiguration real;
  CMConfigAgent* agent = nullptr;
  CMUserSession* background = nullptr;
};

}  // namespace zebtest
