// Simulated queue managers in the simulation file: their lines, their objects keyed by
// kind, name and disposition, their scripted faults, and the standard objects a fresh one
// holds by platform and level.

#include "host/agentsim/queue_manager_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/agentsim/simulation_file.h"

namespace agentsim_queue_manager_test {

using zebhost::agentsim::parseSimulation;
using zebhost::agentsim::QueueManagerFaultKind;
using zebhost::agentsim::requiredObjects;
using zebhost::agentsim::Simulation;
using zebhost::agentsim::SimulatedResource;
using zebhost::agentsim::SimulatedSystem;
using zebhost::agentsim::SystemState;

const std::string kNodes =
    "node HOSTA::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "node QM.ONE:HOSTA affinities=00040000000000000000000000000000\n";

// A failed parse is reported but does not stop the caller, which still gets whatever was read;
// tests that index into the result check its size first where the count is in question.
Simulation parsed(const std::string& text) {
  Simulation sim;
  std::string error;
  EXPECT_TRUE(parseSimulation(text, &sim, &error)) << error;
  return sim;
}

// An object is identified by name, type and disposition together, and disposition 1 is what an
// object has when its attributes do not say otherwise. The pointer leads into the system's own
// list, so it is good only while that Simulation lives unchanged; null means no match.
const SimulatedResource* findObject(const SimulatedSystem& system, const std::string& name, int type,
                                    int disposition = 1) {
  for (const SimulatedResource& r : system.resources) {
    if (r.name == name && r.type == type && r.qsgDisposition == disposition) return &r;
  }
  return nullptr;
}

TEST(SimulatedQueueManagerFile, ReadsQueueManagersObjectsFaultsAndTraffic) {
  // The second ORDERS line is no duplicate, because <3570;1;1;2;> gives it disposition 2 while the
  // first keeps 1. The line for SYSTEM.DEFAULT.LOCAL.QUEUE names an object that the standard list
  // already holds, so it replaces that object's attributes and adds nothing.
  const Simulation sim = parsed(kNodes +
                                "qmgr QM.ONE node=HOSTA::RCACFG platform=3 level=0x20 agent-platform=6 qsg=GRP1 "
                                "host=hosta port=1414 monitor=QM.ONE:HOSTA\n"
                                "qmgr QM.TWO node=HOSTA::RCACFG platform=11 state=stopped standard=no\n"
                                "qmgr QM.THREE node=HOSTA::RCACFG platform=3 state=absent thru=QM.ONE\n"
                                "object QM.ONE QLOCAL ORDERS attributes=<15;1;1;5000;>\n"
                                "object QM.ONE QLOCAL ORDERS attributes=<3570;1;1;2;>\n"
                                "object QM.ONE SDR TO.TWO attributes=<3506;1;1;hostb(1414);>\n"
                                "object QM.ONE QLOCAL SYSTEM.DEFAULT.LOCAL.QUEUE attributes=<15;1;1;9;>\n"
                                "qfault QM.ONE stop after=3\n"
                                "qfault QM.TWO vanish\n"
                                "qfault QM.ONE reason QLOCAL ORDERS reason=2035 count=2\n"
                                "qfault QM.ONE drift QLOCAL ORDERS attributes=<15;1;1;10;>\n"
                                "traffic QM.ONE ORDERS put=5 get=2\n");
  ASSERT_EQ(sim.systems.size(), 3u);
  const SimulatedSystem& one = sim.systems[0];
  ASSERT_TRUE(one.qmgr);
  // The qmgr line has no application key in this text, so the value is one the parser fills in.
  EXPECT_EQ(one.application, "VZ");
  EXPECT_EQ(one.platform, 3);
  EXPECT_EQ(one.qmgr->level, 0x20);
  EXPECT_EQ(one.version, "32");  // MGSYSVER carries the level in decimal
  EXPECT_EQ(one.qmgr->agentPlatform, 6);
  EXPECT_EQ(one.qmgr->qsg, "GRP1");
  EXPECT_EQ(one.qmgr->host, "hosta");
  EXPECT_EQ(one.qmgr->port, 1414);
  EXPECT_EQ(one.qmgr->monitor, "QM.ONE:HOSTA");
  // A qmgr line without state= means running, whereas a plain system line without it means
  // connected.
  EXPECT_EQ(one.state, SystemState::kRunning);
  // The standard objects of the level, one of them with the file's own attributes, and
  // two objects of one name told apart by their disposition.
  EXPECT_EQ(one.resources.size(), requiredObjects(3, 0x20).size() + 3);
  // These two checks stop the test on a null result, because the attributes are read through the
  // same lookup just below.
  ASSERT_NE(findObject(one, "ORDERS", 4101, 1), nullptr);
  ASSERT_NE(findObject(one, "ORDERS", 4101, 2), nullptr);
  EXPECT_EQ(findObject(one, "ORDERS", 4101, 1)->attributes, "<15;1;1;5000;>");
  EXPECT_EQ(findObject(one, "SYSTEM.DEFAULT.LOCAL.QUEUE", 4101)->attributes, "<15;1;1;9;>");
  EXPECT_NE(findObject(one, "TO.TWO", 4105), nullptr);

  const SimulatedSystem& two = sim.systems[1];
  EXPECT_EQ(two.state, SystemState::kStopped);
  // A level that is left out is kept as its own marker value and leaves the version text empty; it
  // is not the same as level 0, which selects a different standard list.
  EXPECT_EQ(two.qmgr->level, zebhost::agentsim::kLevelNotReported);
  EXPECT_EQ(two.version, "");
  EXPECT_EQ(two.qmgr->agentPlatform, 11);  // the middleware's platform by default
  // standard=no keeps the standard objects out, and no object line names QM.TWO.
  EXPECT_TRUE(two.resources.empty());
  const SimulatedSystem& three = sim.systems[2];
  EXPECT_EQ(three.state, SystemState::kAbsent);
  EXPECT_EQ(three.qmgr->thru, "QM.ONE");
  EXPECT_TRUE(three.resources.empty());  // not created yet

  // Faults of all queue managers share one list in file order, so the fault of QM.TWO sits second
  // between those of QM.ONE.
  ASSERT_EQ(sim.qmgrFaults.size(), 4u);
  EXPECT_EQ(sim.qmgrFaults[0].kind, QueueManagerFaultKind::kStop);
  EXPECT_EQ(sim.qmgrFaults[0].after, 3);
  EXPECT_EQ(sim.qmgrFaults[1].kind, QueueManagerFaultKind::kVanish);
  EXPECT_EQ(sim.qmgrFaults[2].kind, QueueManagerFaultKind::kReason);
  // The object kind is stored as its resource type number, the same 4101 that the QLOCAL objects
  // above carry.
  EXPECT_EQ(sim.qmgrFaults[2].type, 4101);
  EXPECT_EQ(sim.qmgrFaults[2].reason, 2035);
  EXPECT_EQ(sim.qmgrFaults[2].count, 2);
  EXPECT_EQ(sim.qmgrFaults[3].kind, QueueManagerFaultKind::kDrift);
  EXPECT_EQ(sim.qmgrFaults[3].attributes, "<15;1;1;10;>");
  ASSERT_EQ(sim.traffic.size(), 1u);
  EXPECT_EQ(sim.traffic[0].put, 5);
  EXPECT_EQ(sim.traffic[0].get, 2);
}

TEST(SimulatedQueueManagerFile, RefusesWhatDoesNotReadWithTheLineAndTheReason) {
  const std::string qm = "qmgr QM.ONE node=HOSTA::RCACFG platform=3\n";  // line 3
  const struct {
    std::string lines;
    std::string error;
  } cases[] = {
      {"qmgr QM.ONE platform=3\n", "line 3: qmgr needs node="},
      {"qmgr QM.ONE node=HOSTA::RCACFG\n", "line 3: qmgr needs platform="},
      {"qmgr QM.ONE node=NOPE platform=3\n", "line 3: qmgr QM.ONE names unknown node NOPE"},
      {"qmgr QM.ONE node=HOSTA::RCACFG platform=3 level=high\n", "line 3: level=high is not a number or none"},
      {"qmgr QM.ONE node=HOSTA::RCACFG platform=3 attributes=<11;1;1;300\n",
       "line 3: attributes is not an attribute text: <11;1;1;300"},
      {"qmgr QM.ONE node=HOSTA::RCACFG platform=3 state=up\n", "line 3: unknown queue manager state up"},
      {"qmgr QM.ONE node=HOSTA::RCACFG platform=3 thru=QM.X\n",
       "line 3: qmgr QM.ONE is reached through unknown queue manager QM.X"},
      {"qmgr QM.ONE node=HOSTA::RCACFG platform=3 thru=QM.ONE\n",
       "line 3: qmgr QM.ONE is reached through unknown queue manager QM.ONE"},
      {"qmgr QM.ONE node=HOSTA::RCACFG platform=3 monitor=QM.ONE:X\n",
       "line 3: qmgr QM.ONE names unknown monitoring node QM.ONE:X"},
      {"qmgr QM.ONE node=HOSTA::RCACFG platform=3 colour=red\n", "line 3: unknown key colour"},
      {qm + qm, "line 4: system QM.ONE declared twice"},
      {"object QM.ONE QLOCAL Q1\n", "line 3: unknown queue manager QM.ONE"},
      {qm + "object QM.ONE QFAST Q1\n", "line 4: unknown object kind QFAST"},
      {qm + "object QM.ONE QLOCAL Q1 attributes=<15;1;5000>\n", "line 4: attributes is not an attribute text: <15;1;5000>"},
      {qm + "object QM.ONE QLOCAL Q1\nobject QM.ONE QLOCAL Q1\n", "line 5: object QLOCAL Q1 declared twice"},
      {"qmgr QM.ONE node=HOSTA::RCACFG platform=3 state=absent\nobject QM.ONE QLOCAL Q1\n",
       "line 4: object of absent queue manager QM.ONE"},
      {qm + "qfault QM.ONE explode\n", "line 4: unknown queue manager fault explode"},
      {qm + "qfault QM.ONE reason QLOCAL Q1\n", "line 4: qfault reason needs reason="},
      {qm + "qfault QM.ONE drift QLOCAL Q1\n", "line 4: qfault drift needs attributes="},
      {qm + "qfault QM.ONE stop after=-1\n", "line 4: after=-1 is not a number from 0 to 1000000"},
      {qm + "traffic QM.ONE Q1\n", "line 4: traffic needs put= or get="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    // A fresh Simulation for each case keeps names read by one case from making the next fail as
    // declared twice.
    Simulation sim;
    std::string error;
    EXPECT_FALSE(parseSimulation(kNodes + c.lines, &sim, &error));
    EXPECT_EQ(error, c.error);
  }
}

// Order and repeats are kept, so the size of the result is the size of the standard list.
std::vector<std::string> names(const std::vector<zebhost::agentsim::StandardObject>& list) {
  std::vector<std::string> out;
  for (const auto& object : list) out.push_back(object.name);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Which standard list a platform and level take: its length, a name only that list has
// among the candidates, and whether the client-connection default is in it.
TEST(SimulatedQueueManagerStandardObjects, FollowThePlatformAndTheLevel) {
  const int none = zebhost::agentsim::kLevelNotReported;
  // An unreported level and level 0 are separate cases: platform 3 has 9 objects for the first and
  // 16 for the second. The 0x1000 bit combines with a base level and lengthens its list, from 22
  // to 44 for platform 3 at 0x20 and from 26 to 29 for platform 1 at 0x200.
  const struct {
    int platform;
    int level;
    std::size_t count;
    const char* marker;  // a name the list holds
    bool clientChannel;
  } cases[] = {
      {3, none, 9, "SYSTEM.DEF.SENDER", false},
      {1, 0, 9, "SYSTEM.DEFAULT.MODEL.QUEUE", false},
      {3, 0, 16, "SYSTEM.VZSC.REPLY.QUEUE", true},
      {995, 0x10, 12, "SYSTEM.DEF.SERVER", false},
      {3, 0x20, 22, "SYSTEM.CLUSTER.TRANSMIT.QUEUE", true},
      {4, 0x20, 21, "SYSTEM.DEF.CLUSRCVR", false},
      {3, 0x80, 29, "SYSLNGLV", true},
      {3, 0x100, 23, "SYSTEM.AUTH.DATA.QUEUE", true},
      {4, 0x100, 22, "SYSTEM.AUTH.DATA.QUEUE", false},
      {1, 0x200, 26, "SYSTEMST", true},
      {3, 0x200, 23, "SYSTEM.AUTH.DATA.QUEUE", true},
      {4, 0x200, 23, "SYSTEM.AUTH.DATA.QUEUE", true},
      {3, 0x1000 | 0x20, 44, "SYSTEM.DEFAULT.LISTENER.TCP", true},
      {1, 0x1000 | 0x200, 29, "SYSTEM.BROKER", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("platform " + std::to_string(c.platform) + " level " + std::to_string(c.level));
    const std::vector<std::string> list = names(requiredObjects(c.platform, c.level));
    EXPECT_EQ(list.size(), c.count);
    EXPECT_TRUE(has(list, c.marker));
    // The comparison works in both directions: the name must be missing where clientChannel is
    // false, as for platform 4 at 0x100, and present where it is true, as for the same platform at
    // 0x200.
    EXPECT_EQ(has(list, "SYSTEM.DEF.CLNTCONN"), c.clientChannel);
  }
}

// A fresh queue manager holds every standard object of its list under its kind, with the
// kind attribute a queue or a channel needs.
TEST(SimulatedQueueManagerStandardObjects, AFreshQueueManagerHoldsItsListUnderTheRightKinds) {
  // 0x1020 is 0x1000 | 0x20, the longest list in the table above with 44 objects, so this run
  // covers the widest range of kinds.
  const Simulation sim = parsed(kNodes + "qmgr QM.ONE node=HOSTA::RCACFG platform=3 level=0x1020\n");
  const SimulatedSystem& qm = sim.systems[0];
  const auto list = requiredObjects(3, 0x1020);
  // Equal sizes, together with the lookup of each entry below, show that nothing is missing and
  // nothing extra was created.
  ASSERT_EQ(qm.resources.size(), list.size());
  for (const auto& object : list) {
    SCOPED_TRACE(object.name);
    // A standard object carries its own kind number, which objectResourceType turns into the type
    // stored on a resource; comparing the raw number would not match.
    EXPECT_NE(findObject(qm, object.name, zebhost::agentsim::objectResourceType(object.number)), nullptr);
  }
  // The name stands under key 8;0 in all three texts. The queue adds 20;1 with value 1 and the
  // server-connection channel adds 1511;1 with value 7, while the process definition needs no
  // second attribute.
  EXPECT_EQ(findObject(qm, "SYSTEM.DEFAULT.LOCAL.QUEUE", 4101)->attributes,
            "<8;0;1;SYSTEM.DEFAULT.LOCAL.QUEUE;><20;1;1;1;>");
  EXPECT_EQ(findObject(qm, "SYSTEM.DEF.SVRCONN", 4109)->attributes, "<8;0;1;SYSTEM.DEF.SVRCONN;><1511;1;1;7;>");
  EXPECT_EQ(findObject(qm, "SYSTEM.DEFAULT.PROCESS", 4099)->attributes, "<8;0;1;SYSTEM.DEFAULT.PROCESS;>");
}

}  // namespace agentsim_queue_manager_test
