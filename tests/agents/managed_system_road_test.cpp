// Managed systems on the real configuration and the agent road: systems of the sample
// application (its plug-in substitutes the agent tables' names) reach simulated agents
// through the host SQL engine; their configuration agents are the framework's, brought
// online by the agent scan. A recording endpoint in front of the simulation keeps every
// statement the agents were sent. Time goes through the item clock; the SQL path's
// one-second waits are counted, never slept.

#include <gtest/gtest.h>

#include <chrono>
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
#include "objectmodel/item_hold.h"
#include "foundation/text_utils.h"
#include "tests/support/capture_trace.h"
#include "tests/support/library_configuration.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/spec_item.h"

namespace {

using zebtest::RealConfiguration;

constexpr int kApp = 5;                   // the sample application's id
constexpr int kSystemType = kApp * 4096;  // its managed systems (its plug-in leaves them to the test)
// The application attribute that names a system's thru system.
constexpr short kThruAttribute = 40;

// Every agent table under the sample application's substituted names.
const std::string kTables =
    "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION SYSCOMMAND=SAMPLE_SYSCOMMAND "
    "GETRESOURCE=SAMPLE_GETRESOURCE UPDATERESOURCE=SAMPLE_UPDATERESOURCE REQUESTACTION=SAMPLE_REQUESTACTION\n";

std::string node(const std::string& name) {
  return "node " + name + " product=XN version=03.70.00 affinities=00000000000002000000000000000000\n";
}

// The sample application's installed record.
std::string installed() {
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
  int level() const { return level_; }
  int platform() const { return platform_; }

 private:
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
  std::vector<zebhost::AgentTable> tables() const override { return simulation_->tables(); }
  zebhost::AgentReply answer(const zebhost::AgentStatement& statement) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(statement);
    }
    return simulation_->answer(statement);
  }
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
    real.start(options);
    ASSERT_EQ(real->isConfigOK(), 1);
  }

  CMConfigItem* group() { return real->directory().find(group_); }

  // A stored system of the sample application named by the text (attribute 8), with
  // more attributes and a prototype when given.
  RoadSystem* makeSystem(const std::string& name, const std::string& host, const std::string& more = "",
                         const CMConfigItem* prototype = nullptr) {
    CMConfigItem* item = zebtest::makeStoredItem(
        *real, group(), CMObjectType::kManagedSystem, "<8;0;1;" + name + ";><11;0;1;" + host + ";>" + more,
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
  CMConfigHandle group_;
  RealConfiguration real;
};

TEST_F(ManagedSystemRoadTest, OnlineTestsTrustASuccessFor300SecondsAndRepeatAFailure) {
  startWith(node("hosta::SAAGT") +
            "system QM.UP node=hosta::SAAGT application=SA version=0712 platform=3 state=connected\n"
            "system QM.DOWN node=hosta::SAAGT application=SA state=stopped\n"
            + node("hostf::SAAGT") + "fault hostf::SAAGT online rc707 reason=7 count=5\n"
            + node("hostg::SAAGT") + "system QM.CUT node=hostg::SAAGT application=SA state=connected\n"
            "fault hostg::SAAGT online open-failure count=5\n");
  RoadSystem* up = makeSystem("QM.UP", "hosta");
  RoadSystem* down = makeSystem("QM.DOWN", "hosta");
  RoadSystem* refused = makeSystem("QM.REFUSED", "hostf");
  RoadSystem* cut = makeSystem("QM.CUT", "hostg");
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(cut, nullptr);
  zebtest::CapturingTraceSink trace;

  struct Case {
    RoadSystem* system;
    const char* name;
    RCMStatus first;
    // Online queries sent by a second test 200 s later and by a third 301 s after the first.
    std::size_t after200;
    std::size_t after301;
  } cases[] = {
      {up, "QM.UP", RCMStatus(0), 1, 2},
      {down, "QM.DOWN", RCMStatus(6110, 4, 0), 2, 3},
      {refused, "QM.REFUSED", RCMStatus(6057, 707, 7), 2, 3},
      // The open fails: the agent is marked offline, and the next test's scan brings it
      // back before it asks again.
      {cut, "QM.CUT", RCMStatus(6056), 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zebtest::ScopedItemClock clock(CMTime(2'000'000));
    EXPECT_EQ(c.system->isMgSysOnline(), c.first);
    clock.advance(200);
    EXPECT_EQ(c.system->isMgSysOnline(), c.first);
    EXPECT_EQ(recorder_->sent("SAMPLE_CONNECTION", c.name).size(), c.after200);
    clock.advance(101);
    EXPECT_EQ(c.system->isMgSysOnline(), c.first);
    EXPECT_EQ(recorder_->sent("SAMPLE_CONNECTION", c.name).size(), c.after301);
  }
  // The reply's REASON is the platform and MGSYSVER the level; the first contact sets
  // PRIORCONT to 1.
  EXPECT_EQ(up->platform(), 3);
  EXPECT_EQ(up->level(), 712);
  EXPECT_EQ(up->getAttributeSet().getAttributeValue(CMAttributeKey(10, 0)), "1");
  EXPECT_EQ(down->getAttributeSet().getAttributeValue(CMAttributeKey(10, 0)), "");
  EXPECT_NE(cut->findConfigAgent(0)->isOnline().getStatus(), 0u);
  EXPECT_TRUE(trace.contains("Function = CMManagedSystem::isMgSysOnline  RC 707 (x'2C3')  Reason 7 (x'7') Name = QM.REFUSED"));
  // Every statement went to the node of the system's agent; no wait was needed.
  EXPECT_EQ(sleeps_.load(), 0);
}

TEST_F(ManagedSystemRoadTest, AnAgentIsCreatedOnceAndFoundAgainAfterAHostNameChange) {
  startWith(node("hosta::SAAGT") + node("hostz::SAAGT"), false);
  RoadSystem* system = makeSystem("QM.MOVES", "hosta");
  ASSERT_NE(system, nullptr);
  CMConfigAgent* first = system->findConfigAgent(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getNameText(100), "hosta::SAAGT");
  EXPECT_EQ(first->getApplicationId(), kApp);
  EXPECT_EQ(system->findConfigAgent(0), first);
  EXPECT_EQ(agentItems(), 1);

  struct Step {
    const char* host;
    const char* agent;
    int agents;
  } steps[] = {{"hostz", "hostz::SAAGT", 2}, {"hosta", "hosta::SAAGT", 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.host);
    CMAttribute host(11, 0);
    host.setValue(step.host);
    CMWorkUnitScope work(real.get());
    ASSERT_EQ(system->setAttribute(host, 1, 0, nullptr), 0u);
    CMConfigAgent* agent = system->findConfigAgent(1);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->getNameText(100), step.agent);
    EXPECT_EQ(agentItems(), step.agents);
  }
  EXPECT_EQ(system->findConfigAgent(0), first);
  // Asked with checkOnline, the scan brought the agent online from the node table.
  EXPECT_EQ(first->isOnline().getStatus(), 0u);
  EXPECT_EQ(system->getThruNodeName(), "hosta::SAAGT");
}

TEST_F(ManagedSystemRoadTest, BringingOnlineConnectsStartsOrCreatesAsTheFailureAllows) {
  // hostb and hostc fail the next two commands (connect and start) with RC 707 REASON 4.
  startWith(node("hosta::SAAGT") + node("hostb::SAAGT") + node("hostc::SAAGT") + node("hostd::SAAGT") +
            "system QM.RUNS node=hosta::SAAGT application=SA state=running\n"
            "fault hostd::SAAGT command open-failure count=1\n"
            "fault hostb::SAAGT command rc707 reason=4 count=2\n"
            "fault hostc::SAAGT command rc707 reason=4 count=2\n");
  struct Case {
    const char* name;
    const char* host;
    const char* priorContact;
    int allowCreate;
    RCMStatus status;
    std::vector<std::string> commands;
    const char* message;
  } cases[] = {
      // Connected at once: the online test follows.
      {"QM.RUNS", "hosta", "", 0, RCMStatus(0), {"2 <1;5;1;connect;>"}, "ZEBCM021I"},
      // Start fails; contacted before, so never created.
      {"QM.SEEN", "hostb", "<10;0;1;1;>", 1, RCMStatus(6057, 707, 4),
       {"2 <1;5;1;connect;>", "3 <1;5;1;start;><2;5;1;start;>"}, "ZEBCM023E"},
      // Start fails; never contacted, so created with every attribute merged.
      {"QM.NEW", "hostc", "<10;0;1;2;>", 1, RCMStatus(6110, 4, 0),
       {"2 <1;5;1;connect;>", "3 <1;5;1;start;><2;5;1;start;>", "1 <1;5;1;create;><2;5;1;create;><3;5;1;create;>"},
       "ZEBCM024I"},
      // Does not exist: without allowCreate nothing more is tried.
      {"QM.NONE", "hosta", "", 0, RCMStatus(6110, 8, 5), {"2 <1;5;1;connect;>"}, "ZEBCM023E"},
      // The connect cannot be opened: neither unavailable nor non-existent.
      {"QM.CLOSED", "hostd", "", 1, RCMStatus(6056), {"2 <1;5;1;connect;>"}, "ZEBCM020E"},
      // Does not exist: with allowCreate straight to the create.
      {"QM.MADE", "hosta", "", 1, RCMStatus(6110, 4, 0),
       {"2 <1;5;1;connect;>", "1 <1;5;1;create;><2;5;1;create;><3;5;1;create;>"}, "ZEBCM024I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zebtest::CapturingTraceSink trace;
    RoadSystem* system = makeSystem(c.name, c.host, c.priorContact);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->bringMgSysOnline(c.allowCreate), c.status);
    EXPECT_EQ(recorder_->sent("SAMPLE_SYSCOMMAND", c.name), c.commands);
    EXPECT_TRUE(trace.contains(c.message));
  }
  // Both created systems now exist at their agents (stopped, so not yet reachable).
  EXPECT_NE(simulation_->agent("hostc::SAAGT")->system("QM.NEW"), std::nullopt);
  EXPECT_NE(simulation_->agent("hosta::SAAGT")->system("QM.MADE"), std::nullopt);
  EXPECT_EQ(simulation_->agent("hosta::SAAGT")->system("QM.NONE"), std::nullopt);
}

TEST_F(ManagedSystemRoadTest, ThruSystemsAreFollowedOneLevelOnly) {
  startWith(node("hosta::SAAGT") + node("hostl::SAAGT") +
            "system QM.HUB node=hosta::SAAGT application=SA state=connected\n"
            "system QM.LEAF node=hosta::SAAGT application=SA state=connected\n");
  RoadSystem* hub = makeSystem("QM.HUB", "hosta");
  RoadSystem* leaf = makeSystem("QM.LEAF", "hostl", "<40;5;1;QM.HUB;>");
  RoadSystem* chained = makeSystem("QM.CHAINED", "nowhere", "<40;5;1;QM.LEAF;>");
  RoadSystem* orphan = makeSystem("QM.ORPHAN", "nowhere", "<40;5;1;QM.GONE;>");
  ASSERT_NE(hub, nullptr);
  ASSERT_NE(leaf, nullptr);
  ASSERT_NE(chained, nullptr);
  ASSERT_NE(orphan, nullptr);
  zebtest::CapturingTraceSink trace;

  // Reached through the hub: the hub's origin node, so the hub's agent.
  char origin[64] = "";
  leaf->buildRCAOriginNodeName(origin, sizeof origin);
  EXPECT_STREQ(origin, "hosta::SAAGT");
  EXPECT_EQ(leaf->findConfigAgent(0), hub->findConfigAgent(0));
  EXPECT_EQ(leaf->getThruMgSys(nullptr), hub);

  struct Case {
    RoadSystem* system;
    const char* name;
    RCMStatus status;
    std::size_t commands;
    const char* message;
  } cases[] = {
      {leaf, "QM.LEAF", RCMStatus(0), 1, nullptr},
      // The leaf is itself reached through the hub: a chain of two is refused (the
      // chained system's agent is the leaf's own, one level only).
      {chained, "QM.CHAINED", RCMStatus(6061), 0, "ZEBCM018E Cannot bring sys QM.LEAF online; thru sys QM.HUB"},
      // A thru system that does not exist: no origin node, so no agent.
      {orphan, "QM.ORPHAN", RCMStatus(6115), 0, "ZEBCM016E Cannot bring sys QM.ORPHAN online; thru sys QM.GONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.system->sendSysCommand(CMManagedSystem::kConnect), c.status);
    EXPECT_EQ(recorder_->sent("SAMPLE_SYSCOMMAND", c.name).size(), c.commands);
    if (c.message != nullptr) {
      EXPECT_TRUE(trace.contains(c.message));
    }
  }
  // The leaf's command named its thru system.
  EXPECT_EQ(recorder_->sent("SAMPLE_SYSCOMMAND", "QM.LEAF"), (std::vector<std::string>{"2 <1;5;1;connect;>"}));
}

TEST_F(ManagedSystemRoadTest, APrototypeInUseIsNotDeletedAndEverythingComesBackAfterARestart) {
  startWith(node("hosta::SAAGT") + "system QM.ONE node=hosta::SAAGT application=SA state=connected\n");
  CMConfigItem* root = real->directory().getObject(CMObjectType(CMObjectType::kSystemModelRoot), 0);
  ASSERT_NE(root, nullptr);
  auto* prototype = dynamic_cast<CMManagedSystemModel*>(zebtest::makeStoredItem(
      *real, root, CMObjectType::kManagedSystemModel, "<5;0;1;STANDARD.QM;>", nullptr, kSystemType));
  ASSERT_NE(prototype, nullptr);
  RoadSystem* system = makeSystem("QM.ONE", "hosta", "", prototype);
  ASSERT_NE(system, nullptr);
  CMConfigAgent* agent = system->findConfigAgent(1);
  ASSERT_NE(agent, nullptr);
  {
    CMWorkUnitScope work(real.get());
    EXPECT_EQ(agent->updateDataBase(0), 1);
  }
  // The prototype keeps its own name, whatever UNIQSYS says.
  EXPECT_EQ(prototype->getNameText(100), "STANDARD.QM");
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("UNIQSYS", "NO", ""), 0u);
  EXPECT_EQ(prototype->getNameText(100), "STANDARD.QM");
  EXPECT_EQ(system->getNameText(100), "hosta:QM.ONE");
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("UNIQSYS", "YES", ""), 0u);

  zebtest::CapturingTraceSink trace;
  CMSubstitutionText text;
  EXPECT_EQ(prototype->deleteFromConfig(0, nullptr, 0, &text), 0x421789u);
  EXPECT_NE(std::string(static_cast<const char*>(text)).find("STANDARD.QM"), std::string::npos);
  EXPECT_TRUE(trace.contains("ZEBCM014I Unable to delete configured system prototype STANDARD.QM - it is in use"));
  EXPECT_EQ(real->directory().find(prototype->getHandle()), prototype);

  const CMConfigHandle systemHandle = system->getHandle();
  const CMConfigHandle prototypeHandle = prototype->getHandle();
  const CMConfigHandle agentHandle = agent->getHandle();
  restart();
  auto* again = dynamic_cast<RoadSystem*>(real->directory().find(systemHandle));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getNameText(100), "QM.ONE");
  ASSERT_NE(again->getBasedOn(0), nullptr);
  EXPECT_EQ(again->getBasedOn(0)->getHandle(), prototypeHandle);
  auto* prototypeAgain = dynamic_cast<CMManagedSystemModel*>(real->directory().find(prototypeHandle));
  ASSERT_NE(prototypeAgain, nullptr);
  CMConfigAgent* agentAgain = again->findConfigAgent(0);
  ASSERT_NE(agentAgain, nullptr);
  EXPECT_EQ(agentAgain->getHandle(), agentHandle);
  EXPECT_EQ(agentItems(), 1);
  // The restarted system is online through its restarted agent.
  EXPECT_EQ(again->isMgSysOnline(), RCMStatus(0));
}

}  // namespace
