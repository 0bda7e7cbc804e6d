// Managed systems on the real configuration and the agent road: systems of the sample
// application (its plug-in substitutes the agent tables' names) reach simulated agents
// through the host SQL engine; their configuration agents are the framework's, brought
// online by the agent scan. A recording endpoint in front of the simulation keeps every
// statement the agents were sent. Time goes through the item clock; the SQL path's
// one-second waits are counted, never slept.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/config_agent.h"
#include "agents/managed_system.h"
#include "agents/managed_system_model.h"
#include "tests/support/capture_trace.h"
#include "tests/support/managed_system_road.h"
#include "tests/support/scoped_item_clock.h"

namespace managed_system_road_test {

using namespace zebtest::road;
using zebtest::RealConfiguration;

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

TEST_F(ManagedSystemRoadTest, OnlineTestsAndSystemCommandsNameTheSystemAsItsAgentKnowsIt) {
  // The agent knows the system by another name than the configuration's.
  startWith(node("hosta::SAAGT") + "system QM.REAL node=hosta::SAAGT application=SA state=connected\n");
  RoadSystem* system = makeSystem("QM.LOCAL", "hosta", "<41;5;1;QM.REAL;>");
  ASSERT_NE(system, nullptr);

  EXPECT_EQ(system->isMgSysOnline(), RCMStatus(0));
  EXPECT_EQ(system->sendSysCommand(CMManagedSystem::kConnect), RCMStatus(0));
  EXPECT_EQ(system->sendSysCommand(CMManagedSystem::kStop), RCMStatus(0));
  EXPECT_EQ(recorder_->sent("SAMPLE_CONNECTION", "QM.REAL").size(), 1u);
  EXPECT_EQ(recorder_->sent("SAMPLE_SYSCOMMAND", "QM.REAL"),
            (std::vector<std::string>{"2 <1;5;1;connect;>", "4 "}));
  EXPECT_TRUE(recorder_->sent("SAMPLE_CONNECTION", "QM.LOCAL").empty());
  EXPECT_TRUE(recorder_->sent("SAMPLE_SYSCOMMAND", "QM.LOCAL").empty());
  EXPECT_EQ(simulation_->agent("hosta::SAAGT")->system("QM.REAL")->state, zebhost::agentsim::SystemState::kStopped);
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

}  // namespace managed_system_road_test
