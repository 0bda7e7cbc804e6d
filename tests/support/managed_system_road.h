#pragma once
// Managed systems on the real configuration and the agent road, for tests: systems of the
// sample application (its plug-in substitutes the agent tables' names) reach simulated
// agents through the host SQL engine; their configuration agents are the framework's,
// brought online by the agent scan. RecordingAgents in front of the simulation keeps every
// statement the agents were sent. Time goes through the item clock; the SQL path's and the
// configuration's one-second waits are counted, never slept. For the test thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/config_agent.h"
#include "agents/managed_system.h"
#include "agents/managed_system_model.h"
#include "agents/sql_resource_manager.h"
#include "foundation/substitution_text.h"
#include "host/agentsim/agent_simulation.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/sql_engine.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "foundation/text_utils.h"
#include "objectmodel/item_hold.h"
#include "tests/support/capture_trace.h"
#include "tests/support/library_configuration.h"
#include "tests/support/real_configuration.h"
#include "tests/support/sample_system_maker.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/spec_item.h"

namespace zebtest::road {

using zebtest::RealConfiguration;

constexpr int kApp = 5;                   // the sample application's id
constexpr int kSystemType = kApp * 4096;  // its managed systems (made by the test's class)
// The application attribute that names a system's thru system.
constexpr short kThruAttribute = 40;
// The application attribute that holds the name the system's agent knows it by, when
// that differs from the system's own name.
constexpr short kAgentNameAttribute = 41;

// Every agent table under the sample application's substituted names.
inline const std::string kTables =
    "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION SYSCOMMAND=SAMPLE_SYSCOMMAND "
    "GETRESOURCE=SAMPLE_GETRESOURCE UPDATERESOURCE=SAMPLE_UPDATERESOURCE REQUESTACTION=SAMPLE_REQUESTACTION\n";

inline std::string node(const std::string& name) {
  return "node " + name + " product=XN version=03.70.00 affinities=00000000000002000000000000000000\n";
}

// The sample application's installed record.
inline std::string installed() {
  return "<100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>";
}

// A system of the sample application as its own application class would make it: a
// failed connect with REASON 4 (not running) means it can be started, REASON 5 (no such
// system) that it does not exist; it may be started and created, names its thru system
// in an attribute of its own and gives the agent one attribute per command.
class RoadSystem : public CMManagedSystem {
 public:
  explicit RoadSystem(const CMItemSpec& spec)
      : CMManagedSystem(spec.handle, spec.parent, spec.basedOn, spec.attributeText, spec.type, nullptr, kApp,
                        spec.modelInherited) {}

  int isMgSysUnavailable(RCMStatus& status) override { return status.getReasonCode() == 4 ? 1 : 0; }
  int isMgSysNonexistent(RCMStatus& status) override { return status.getReasonCode() == 5 ? 1 : 0; }
  int canBeStarted(RCMStatus&) override { return 1; }
  int canBeCreated(RCMStatus&) override { return 1; }
  void getThruMgSysName(char* buffer, int size) const override {
    const std::string thru = getAttributeSet().getAttributeValue(CMAttributeKey(kThruAttribute, kApp));
    CMCopyText(buffer, size, thru);
  }
  int getRCAMgSysNameLength() const override { return static_cast<int>(agentName().size()); }
  void getRCAMgSysName(char* buffer, int size) const override { CMCopyText(buffer, size, agentName()); }
  int getRCAThruNameLength(CMManagedSystemItem* system) const override {
    return static_cast<int>(thruName(system).size());
  }
  void getRCAThruName(char* buffer, int size, CMManagedSystemItem* system) const override {
    CMCopyText(buffer, size, thruName(system));
  }
  // Each command's attributes share key 1 so that the merge order shows.
  void getConnectAttribute(CMAttributeSet& attributes) override { add(attributes, 1, "connect"); }
  void getStartAttribute(CMAttributeSet& attributes) override {
    add(attributes, 1, "start");
    add(attributes, 2, "start");
  }
  void getCreateAttribute(CMAttributeSet& attributes) override {
    add(attributes, 1, "create");
    add(attributes, 2, "create");
    add(attributes, 3, "create");
  }
  void setLevel(int level) override { level_ = level; }
  void setPlatformType(int type) override {
    platform_ = type;
    CMManagedSystem::setPlatformType(type);
  }
  // The resource types a whole-system fetch asks for.
  std::vector<int> resourceTypes;
  int getNumResourceTypes() const override { return static_cast<int>(resourceTypes.size()); }
  void getResourceTypes(int* types, int count) const override {
    std::copy_n(resourceTypes.begin(), std::min<std::size_t>(resourceTypes.size(), static_cast<std::size_t>(count)),
                types);
  }
  int level() const { return level_; }
  int platform() const { return platform_; }

 private:
  std::string agentName() const {
    const std::string own = getAttributeSet().getAttributeValue(CMAttributeKey(kAgentNameAttribute, kApp));
    return own.empty() ? getNameText(100) : own;
  }
  std::string thruName(CMManagedSystemItem* system) const {
    if (system != nullptr) return dynamic_cast<CMConfigItem*>(system)->getNameText(100);
    return getAttributeSet().getAttributeValue(CMAttributeKey(kThruAttribute, kApp));
  }
  static void add(CMAttributeSet& attributes, short number, const char* value) {
    auto* attribute = new CMAttribute(number, kApp);
    attribute->setValue(value);
    attributes.insert(attribute);
  }
  std::atomic<int> level_{-1};
  std::atomic<int> platform_{-1};
};

// Keeps every statement the agents were sent, then lets the simulation answer.
class RecordingAgents : public zebhost::AgentEndpoint {
 public:
  explicit RecordingAgents(std::shared_ptr<zebhost::agentsim::AgentSimulation> simulation)
      : simulation_(std::move(simulation)) {}
  std::vector<zebhost::AgentTable> tables() const override {
    std::vector<zebhost::AgentTable> described = simulation_->tables();
    std::lock_guard<std::mutex> lock(mutex_);
    if (retype_) retype_(described);
    return described;
  }
  // Changes the tables as the engine learns them, for statements prepared afterwards: a
  // column of another type than the agents declare. Null: the agents' own again.
  void retype(std::function<void(std::vector<zebhost::AgentTable>&)> change) {
    std::lock_guard<std::mutex> lock(mutex_);
    retype_ = std::move(change);
  }
  zebhost::AgentReply answer(const zebhost::AgentStatement& statement) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(statement);
    }
    zebhost::AgentReply reply = simulation_->answer(statement);
    if (rewrite) rewrite(statement, reply);
    return reply;
  }
  // Changes the simulation's reply before it is handed over: what the simulation cannot
  // script (a row naming CORRID 0, data rows between waits). Set before statements run.
  std::function<void(const zebhost::AgentStatement&, zebhost::AgentReply&)> rewrite;
  // The statements on the table whose MGSYS marker names the system, each as its
  // CMDTYPE marker (or "-" without one) and ATTRBLOB.
  std::vector<std::string> sent(const std::string& table, const std::string& system) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const zebhost::AgentStatement& statement : asked_) {
      if (statement.table != table || marker(statement, "MGSYS") != system) continue;
      std::string command = marker(statement, "CMDTYPE");
      found.push_back((command.empty() ? "-" : command) + " " + marker(statement, "ATTRBLOB"));
    }
    return found;
  }

 private:
  static std::string marker(const zebhost::AgentStatement& statement, const std::string& name) {
    for (const zebhost::AgentMarker& marker : statement.markers) {
      if (marker.name == name) return marker.value.value_or("");
    }
    return "";
  }
  std::shared_ptr<zebhost::agentsim::AgentSimulation> simulation_;
  mutable std::mutex mutex_;
  std::vector<zebhost::AgentStatement> asked_;
  std::function<void(std::vector<zebhost::AgentTable>&)> retype_;
};

// The host SQL path over the test's engine. The sample application substitutes every
// token of a statement by name, the time-out's too; this path puts the numbers a real
// application's substitution gives in their place.
class SampleApplicationPath : public CMSQLPathPort {
 public:
  explicit SampleApplicationPath(std::unique_ptr<CM_SQL_ResourceManager> manager) : manager_(std::move(manager)) {}
  int isPathOpen() const override { return manager_->isPathOpen(); }
  void* getPathHandle() const override { return manager_->getPathHandle(); }
  CM_SQL_Request* getRequest(int requestType, const char* text, const char* thruNode) override {
    std::string statement = text != nullptr ? text : "";
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"SAMPLE_TIMEOUT", "30"},
                                       std::pair<std::string, std::string>{"SAMPLE_TMOUTLN", "2"}}) {
      for (std::size_t at = statement.find(token); at != std::string::npos; at = statement.find(token))
        statement.replace(at, token.size(), value);
    }
    return manager_->getRequest(requestType, statement.c_str(), thruNode);
  }
  void doneWith(CM_SQL_Request* request) override { manager_->doneWith(request); }
  std::string diagDump() const override { return manager_->diagDump(); }

 private:
  std::unique_ptr<CM_SQL_ResourceManager> manager_;
};

class ManagedSystemRoadTest : public ::testing::Test {
 protected:
  // The simulation of the test: the tables line comes first by itself.
  // With `agents`, the sample application's agent of every declared node is made first.
  void startWith(const std::string& simulationText, bool agents = true) {
    zebhost::agentsim::Simulation simulation;
    std::string error;
    ASSERT_TRUE(zebhost::agentsim::parseSimulation(kTables + simulationText, &simulation, &error)) << error;
    simulation_ = std::make_shared<zebhost::agentsim::AgentSimulation>(simulation, [](std::chrono::milliseconds) {});
    ASSERT_TRUE(simulation_->registerNodes(nodes_, &error)) << error;
    recorder_ = std::make_shared<RecordingAgents>(simulation_);
    for (const zebhost::agentsim::SimulatedNode& declared : simulation.nodes) {
      registry_.add(declared.name, recorder_);
      if (declared.thru != declared.name) registry_.add(declared.thru, recorder_);
    }
    real.setSqlPathFactory([this](const char*, CM_Log* log) {
      CM_SQL_ResourceManager::Services services;
      services.engine = &engine_;
      services.sleeper = [this](std::chrono::milliseconds) { ++sleeps_; };
      services.traceIsActive = [this] { return sqlTrace_.load(); };
      return std::make_unique<SampleApplicationPath>(std::make_unique<CM_SQL_ResourceManager>("HUB", log, services));
    });
    restart();
    if (real->applications().getApplicationName(kApp) == nullptr) {
      zebtest::makeStoredItem(*real, nullptr, CMObjectType::kInstalledApplication, installed());
      restart();
    }
    ASSERT_NE(real->applications().getApplicationName(kApp), nullptr);
    ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("UNIQSYS", "YES", "systems by name alone"), 0u);
    // The sample application's agents: the framework's application claims every node
    // the test declares as well, so an agent the scan made first would be the framework's.
    for (const zebhost::agentsim::SimulatedNode& declared : agents ? simulation.nodes : decltype(simulation.nodes)())
      ASSERT_NE(CMConfigAgent::find(*real, declared.name.c_str(), kApp, 1), nullptr) << declared.name;
    if (group_.isNull()) {
      CMConfigItem* group = zebtest::makeStoredItem(*real, nullptr, CMObjectType::kManagedSystemGroup,
                                                    "<2;0;1;ROAD.SYSTEMS;>");
      ASSERT_NE(group, nullptr);
      group_ = group->getHandle();
    }
  }

  void restart() {
    real.stop();
    CMConfiguration::Options options;
    options.itemMaker = [](const CMItemSpec& spec) -> CMConfigItem* {
      switch (spec.type.getType()) {
        case CMObjectType::kManagedSystemGroup:
          return new zebtest::SpecItem(spec, 2);
        case CMObjectType::kManagedSystem:
          return new RoadSystem(spec);
        case CMObjectType::kManagedSystemModel:
          return new CMManagedSystemModel(spec.handle, spec.parent, nullptr, spec.attributeText, kApp,
                                          spec.modelInherited);
        default:
          return nullptr;
      }
    };
    options.agentSleeper = [this](std::chrono::milliseconds) { ++agentWaits_; };
    real.start(options);
    ASSERT_EQ(real->isConfigOK(), 1);
    // The sample application, once loaded, would make these systems itself.
    systemMaker_.install([](const CMItemSpec& spec) -> CMConfigItem* { return new RoadSystem(spec); });
  }

  CMConfigItem* group() { return real->directory().find(group_); }

  // A stored system of the sample application named by the text (attribute 3), with
  // more attributes and a prototype when given.
  RoadSystem* makeSystem(const std::string& name, const std::string& host, const std::string& more = "",
                         const CMConfigItem* prototype = nullptr) {
    CMConfigItem* item = zebtest::makeStoredItem(
        *real, group(), CMObjectType::kManagedSystem, "<3;0;1;" + name + ";><11;0;1;" + host + ";>" + more,
        prototype, kSystemType);
    return dynamic_cast<RoadSystem*>(item);
  }

  int agentItems() {
    int count = 0;
    while (real->directory().getObject(CMObjectType(CMObjectType::kConfigAgent), count) != nullptr) ++count;
    return count;
  }

  zebtest::ScopedSetting pluginDir_{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()};
  zebtest::ScopedItemClock clock_{CMTime(1'000'000)};
  zebhost::NodeTable nodes_;
  zebhost::AgentEndpointRegistry registry_;
  zebhost::SqlEngine engine_{nodes_, registry_};
  std::shared_ptr<zebhost::agentsim::AgentSimulation> simulation_;
  std::shared_ptr<RecordingAgents> recorder_;
  std::atomic<int> sleeps_{0};
  // 1 while the SQL path records its statements in its trace (off by default).
  std::atomic<int> sqlTrace_{0};
  // The configuration's waits for an agent (between polls of its replies), counted.
  std::atomic<int> agentWaits_{0};
  CMConfigHandle group_;
  zebtest::SampleSystemMaker systemMaker_;
  RealConfiguration real;
};

}  // namespace zebtest::road
