// Simulated queue managers behind the agent tables and the monitoring node's host tables:
// each exchange as statement -> reply rows against the state, and what the state is after.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/agentsim/agent_simulation.h"
#include "host/agentsim/simulation_file.h"
#include "tests/support/agentsim_answers.h"

namespace agentsim_queue_manager_agent_test {

using zebhost::agentsim::AgentAnswer;
using zebhost::agentsim::AgentMarkers;
using zebhost::agentsim::AgentSimulation;
using zebhost::agentsim::AnswerRow;

const char kAgent[] = "HOSTA::RCACFG";
const char kMonitor[] = "QM.ONE:HOSTA";

const std::string kFile =
    "chunk 40\n"
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node HOSTA::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "node QM.ONE:HOSTA affinities=00040000000000000000000000000000\n"
    "qmgr QM.ONE node=HOSTA::RCACFG platform=3 level=0x20 agent-platform=6 monitor=QM.ONE:HOSTA standard=no "
    "started=2026-01-02.03.04.05\n"
    "qmgr QM.STOP node=HOSTA::RCACFG platform=3 state=stopped\n"
    "qmgr QM.NEW node=HOSTA::RCACFG platform=13 state=absent\n"
    "qmgr QM.REMOTE node=HOSTA::RCACFG platform=3 thru=QM.STOP standard=no\n"
    "object QM.ONE QLOCAL ORDERS attributes=<8;0;1;ORDERS;><15;1;1;10;>\n"
    "object QM.ONE QLOCAL XMIT.B attributes=<8;0;1;XMIT.B;><12;1;1;1;>\n"
    "object QM.ONE SDR TO.B attributes=<8;0;1;TO.B;><3505;1;1;XMIT.B;>\n"
    "traffic QM.ONE ORDERS put=4 get=1\n";

std::shared_ptr<AgentSimulation> simulationOf(const std::string& text) {
  zebhost::agentsim::Simulation sim;
  std::string error;
  EXPECT_TRUE(zebhost::agentsim::parseSimulation(text, &sim, &error)) << error;
  return std::make_shared<AgentSimulation>(sim, [](std::chrono::milliseconds) {});
}

using zebtest::renderAnswer;

std::vector<std::string> render(const AgentAnswer& reply) { return renderAnswer(reply); }

struct Exchange {
  const char* application;
  const char* table;
  AgentMarkers markers;
  std::vector<std::string> rows;
};

void run(AgentSimulation& agents, const std::vector<Exchange>& exchanges) {
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    const Exchange& e = exchanges[i];
    SCOPED_TRACE("exchange " + std::to_string(i + 1) + " on " + e.table);
    EXPECT_EQ(render(agents.answerMarkers(e.application, e.table, e.markers)), e.rows);
  }
}

AgentMarkers online(const std::string& qm) {
  return {{"ORIGINNODE", kAgent}, {"MGSYS", qm}, {"THRUMGSYS", ""}, {"CAPPL", "VZ"}};
}
AgentMarkers command(const std::string& qm, int type, const std::string& blob = "") {
  return {{"ORIGINNODE", kAgent}, {"MGSYS", qm},  {"THRUMGSYS", ""}, {"CAPPL", "VZ"},
          {"CMDTYPE", std::to_string(type)},      {"ATTRBLOB", blob}};
}
AgentMarkers getPost(const std::string& luwid, const std::string& blob) {
  return {{"ORIGINNODE", kAgent}, {"MGSYS", "QM.ONE"}, {"THRUMGSYS", ""}, {"CAPPL", "VZ"},
          {"REQTYPE", "1"},       {"LUWID", luwid},    {"ATTRBLOB", blob}};
}
AgentMarkers poll(const std::string& luwid) {
  return {{"ORIGINNODE", kAgent}, {"CAPPL", "VZ"}, {"REQTYPE", "3"}, {"LUWID", luwid}, {"MGSYS", "QM.ONE"}};
}
AgentMarkers update(const std::string& luwid, const std::string& name, int type, int kind, const std::string& blob) {
  return {{"ORIGINNODE", kAgent}, {"MGSYS", "QM.ONE"},  {"THRUMGSYS", ""},       {"CAPPL", "VZ"},
          {"RESNAME", name},      {"RESTYPE", std::to_string(type)}, {"UPDTYPE", std::to_string(kind)},
          {"REQTYPE", "1"},       {"CORRID", "1"},      {"LUWID", luwid},        {"ATTRBLOB", blob},
          {"LAST", "1"}};
}
AgentMarkers action(const std::string& luwid, const std::string& name, int type, int kind, const std::string& in) {
  return {{"ORIGINNODE", kAgent}, {"MGSYS", "QM.ONE"},  {"THRUMGSYS", ""},        {"CAPPL", "VZ"},
          {"RESNAME", name},      {"RESTYPE", std::to_string(type)}, {"ACTTYPE", std::to_string(kind)},
          {"REQTYPE", "1"},       {"CORRID", "1"},      {"LUWID", luwid},         {"INATTR", in},
          {"LAST", "1"}};
}
AgentMarkers monitorQueue(const std::string& queue) {
  return {{"ORIGINNODE", kMonitor}, {"QMNAME", "QM.ONE"}, {"QNAME", queue}};
}
AgentMarkers monitorChannel(const std::string& channel) {
  return {{"ORIGINNODE", kMonitor}, {"QMNAME", "QM.ONE"}, {"CHNAME", channel}};
}
AgentMarkers takeAction(const std::string& command) { return {{"ORIGINNODE", kMonitor}, {"CLCMD", command}}; }

enum { kDefine = 1, kConnect = 2, kStart = 3, kStop = 4, kDelete = 5 };

// The online test and the system commands: RC 4 for a queue manager that is not
// reachable (stopped, absent, or behind a stopped one), REASON the agent's platform
// type, MGSYSVER the level; connect answers 2059 stopped and 2058 absent; a define makes
// the absent queue manager with its creation attributes and its standard objects.
TEST(SimulatedQueueManagerAgent, OnlineTestAndSystemCommandsFollowTheQueueManagersState) {
  const auto agents = simulationOf(kFile);
  const char* vor = "VOR";
  run(*agents, {
      {vor, "VORCONN", online("QM.ONE"), {"RC=0 REASON=6 MGSYSVER=32"}},
      {vor, "VORCONN", online("QM.STOP"), {"RC=4 REASON=0"}},
      {vor, "VORCONN", online("QM.NEW"), {"RC=4 REASON=0"}},
      {vor, "VORCONN", online("QM.REMOTE"), {"RC=4 REASON=0"}},
      {vor, "VORSRCA", command("QM.STOP", kConnect), {"RC=8 REASON=2059"}},
      {vor, "VORSRCA", command("QM.NEW", kConnect), {"RC=8 REASON=2058"}},
      {vor, "VORSRCA", command("QM.NEW", kStart), {"RC=8 REASON=2058"}},
      {vor, "VORSRCA", command("QM.NEW", kDefine, "<3837;1;1;1;><3823;1;1;2;><2;1;1;819;><3833;1;1;1;>"),
       {"RC=0 REASON=0"}},
      {vor, "VORSRCA", command("QM.NEW", kDefine), {"RC=8 REASON=8"}},
      {vor, "VORSRCA", command("QM.NEW", kDefine, "<3837;1;1"), {"RC=8 REASON=7"}},
      {vor, "VORCONN", online("QM.NEW"), {"RC=4 REASON=0"}},
      {vor, "VORSRCA", command("QM.NEW", kStart), {"RC=0 REASON=0"}},
      {vor, "VORCONN", online("QM.NEW"), {"RC=0 REASON=13"}},  // no level reported: MGSYSVER null
      {vor, "VORSRCA", command("QM.STOP", kStart), {"RC=0 REASON=0"}},
      {vor, "VORCONN", online("QM.REMOTE"), {"RC=0 REASON=3"}},
      {vor, "VORSRCA", command("QM.ONE", kConnect, "<3833;1;1;1;><3809;1;1;RQ;>"), {"RC=0 REASON=0"}},
      {vor, "VORSRCA", command("QM.NEW", 7), {"RC=0 REASON=0"}},
      {vor, "VORCONN", online("QM.NEW"), {"RC=4 REASON=0"}},
      {vor, "VORSRCA", command("QM.NEW", 12), {"RC=8 REASON=3"}},
      {vor, "VORSRCA", command("QM.NEW", kDelete), {"RC=0 REASON=0"}},
      {vor, "VORSRCA", command("QM.NEW", kConnect), {"RC=8 REASON=2058"}},
  });
  const auto one = agents->agent(kAgent)->system("QM.ONE");
  EXPECT_EQ(one->qmgr->connectAttributes, "<3833;1;1;1;><3809;1;1;RQ;>");
  EXPECT_TRUE(agents->agent(kAgent)->system("QM.NEW")->resources.empty());
}

TEST(SimulatedQueueManagerAgent, ADefinedQueueManagerKeepsItsPlatformsCreationAttributesAndStandardObjects) {
  const auto agents = simulationOf(kFile);
  ASSERT_EQ(render(agents->answerMarkers("VOR", "VORSRCA",
                                         command("QM.NEW", kDefine, "<3837;1;1;1;><3823;1;1;2;><2;1;1;819;><3833;1;1;1;>"))),
            std::vector<std::string>{"RC=0 REASON=0"});
  const auto created = agents->agent(kAgent)->system("QM.NEW");
  EXPECT_EQ(created->qmgr->attributes, "<3837;1;1;1;><2;1;1;819;>");  // the NonStop list has CCSID, not LOGTYPE
  EXPECT_EQ(created->resources.size(), zebhost::agentsim::requiredObjects(13, zebhost::agentsim::kLevelNotReported).size());
}

// The properties statement's automatic-definition rows: one attribute set per queue
// manager the file reports, none for the others.
TEST(SimulatedQueueManagerAgent, PropertiesReportTheQueueManagersForAutomaticDefinition) {
  const auto agents = simulationOf(
      "node HOSTA::RCACFG properties=<24;0;1;operator;>\n"
      "qmgr QM.ONE node=HOSTA::RCACFG platform=3 autodefine=yes port=1414 group=GRP prototype=PROTO\n"
      "qmgr QM.TWO node=HOSTA::RCACFG platform=3 autodefine=yes\n"
      "qmgr QM.THREE node=HOSTA::RCACFG platform=3\n");
  run(*agents, {
      {"APP", "PROPERTIES", {{"ORIGINNODE", kAgent}, {"REQTYPE", "1"}}, {"RC=0 REASON=0 ATTRBLOB=<24;0;1;operator;>"}},
      {"APP", "PROPERTIES", {{"ORIGINNODE", kAgent}, {"REQTYPE", "2"}},
       {"RC=0 REASON=0 ATTRBLOB=<2015;1;1;QM.ONE;><3828;1;1;1414;><2;0;1;GRP;><12;0;1;PROTO;>",
        "RC=0 REASON=0 ATTRBLOB=<2015;1;1;QM.TWO;>"}},
  });
}

// Reads by pattern in pieces, updates keyed by disposition, and the scripted faults of
// one object: a reason code, and drift between two reads.
TEST(SimulatedQueueManagerAgent, ResourcesAndUpdatesWorkOnTheObjectsWithTheirFaults) {
  const auto agents = simulationOf(kFile + "qfault QM.ONE reason QLOCAL XMIT.B reason=2035\n"
                                           "qfault QM.ONE drift QLOCAL ORDERS attributes=<15;1;1;99;>\n");
  const char* vor = "VOR";
  run(*agents, {
      {vor, "VORGRCAC", getPost("1", "<80;0;3;*;4101;1;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("1"),
       {"RC=0 REASON=0 ATTRBLOB=<2016;1;1;ORDERS;><8;0;1;ORDERS;><15;1;1 CORRID=1 LAST=0 RESTYPE=4101",
        "RC=0 REASON=0 ATTRBLOB=;10;> CORRID=1 LAST=1 RESTYPE=4101", "RC=8 REASON=2035 CORRID=1",
        "RC=224 REASON=0"}},
      // The second read shows the drifted object; the reason struck once.
      {vor, "VORGRCAC", getPost("2", "<80;0;3;ORDERS;4101;1;><80;0;3;XMIT.B;4101;2;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("2"),
       {"RC=0 REASON=0 ATTRBLOB=<2016;1;1;ORDERS;><8;0;1;ORDERS;><15;1;1 CORRID=1 LAST=0 RESTYPE=4101",
        "RC=0 REASON=0 ATTRBLOB=;99;> CORRID=1 LAST=1 RESTYPE=4101",
        "RC=0 REASON=0 ATTRBLOB=<2016;1;1;XMIT.B;><8;0;1;XMIT.B;><12;1;1 CORRID=2 LAST=0 RESTYPE=4101",
        "RC=0 REASON=0 ATTRBLOB=;1;> CORRID=2 LAST=1 RESTYPE=4101", "RC=224 REASON=0"}},
      // A group copy of the same name is another object; deleting the queue manager's
      // own leaves it.
      {vor, "VORURCAC", update("3", "ORDERS", 4101, 1, "<3570;1;1;2;><15;1;1;7;>"), {"RC=0 REASON=0"}},
      {vor, "VORURCAC", poll("3"), {"RC=0 REASON=0 CORRID=1", "RC=224 REASON=0"}},
      {vor, "VORURCAC", update("4", "ORDERS", 4101, 3, ""), {"RC=0 REASON=0"}},
      {vor, "VORURCAC", poll("4"), {"RC=0 REASON=0 CORRID=1", "RC=224 REASON=0"}},
      {vor, "VORURCAC", update("5", "ORDERS", 4101, 2, "<15;1;1;8;>"), {"RC=0 REASON=0"}},
      {vor, "VORURCAC", poll("5"), {"RC=8 REASON=1 CORRID=1", "RC=224 REASON=0"}},
      {vor, "VORGRCAC", getPost("6", "<80;0;3;ORDERS;4101;1;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("6"),
       {"RC=0 REASON=0 ATTRBLOB=<2016;1;1;ORDERS;><3570;1;1;2;><15;1;1;7 CORRID=1 LAST=0 RESTYPE=4101",
        "RC=0 REASON=0 ATTRBLOB=;><8;0;1;ORDERS;> CORRID=1 LAST=1 RESTYPE=4101", "RC=224 REASON=0"}},
  });
}

// A queue manager scripted to stop answers two statements, then is stopped; one that
// vanishes is absent with its objects gone.
TEST(SimulatedQueueManagerAgent, AQueueManagerStopsOrVanishesAfterTheStatementsItsFaultAllows) {
  const auto agents = simulationOf(kFile + "qfault QM.ONE stop after=2\nqfault QM.STOP vanish\n");
  const char* vor = "VOR";
  run(*agents, {
      {vor, "VORCONN", online("QM.ONE"), {"RC=0 REASON=6 MGSYSVER=32"}},
      {vor, "VORCONN", online("QM.ONE"), {"RC=0 REASON=6 MGSYSVER=32"}},
      {vor, "VORCONN", online("QM.ONE"), {"RC=4 REASON=0"}},
      {vor, "VORSRCA", command("QM.ONE", kConnect), {"RC=8 REASON=2059"}},
      {vor, "VORSRCA", command("QM.STOP", kConnect), {"RC=8 REASON=2058"}},
  });
  EXPECT_FALSE(agents->agent(kAgent)->system("QM.ONE")->resources.empty());
}

// Actions: the connect attributes pushed to the queue manager, a channel started and
// stopped; monitoring rows whose counters move as messages are put; take action through
// the command processor.
TEST(SimulatedQueueManagerAgent, ActionsMonitoringAndTakeActionWorkOnTheState) {
  const auto agents = simulationOf(kFile);
  const char* vor = "VOR";
  run(*agents, {
      {vor, "VORACT", action("1", "QM.ONE", 4096, 5, "<3833;1;1;1;>"), {"RC=0 REASON=0"}},
      {vor, "VORACT", poll("1"), {"RC=0 REASON=0 CORRID=1 LAST=1 OUTATTR=", "RC=224 REASON=0"}},
      {"RLV", "QMCHANS", monitorChannel("TO.B"),
       {"CHBATCMP=0 CHCURMSGS=0 CHCURSEQNO=0 CHINDOUBT=0 CHLSTSEQNO=0 CHMSGS=0 CHRATE=0 CHSTATUS=0 CHXMITQD=0"}},
      {vor, "VORACT", action("2", "TO.B", 4105, 1, ""), {"RC=0 REASON=0"}},
      {vor, "VORACT", poll("2"),
       {"RC=0 REASON=0 CORRID=1 LAST=1 OUTATTR=<8;0;1;TO.B;><3505;1;1;XMIT.B;>", "RC=224 REASON=0"}},
      {"RLV", "QMQUEUES", monitorQueue("ORDERS"),
       {"AVGAPPTIME=0 AVGVZTIME=0 CURROPEXCL=0 INSIZEAVG=100 MSGSBROWSD=0 MSGSPUT=4 MSGSREAD=1 OUTSIZEAVG=100 "
        "QCURDEP=3 QPCTFULL=30 QTOPENS=0"}},
      {"RLV", "QMQUEUES", monitorQueue("ORDERS"),
       {"AVGAPPTIME=0 AVGVZTIME=0 CURROPEXCL=0 INSIZEAVG=100 MSGSBROWSD=0 MSGSPUT=8 MSGSREAD=2 OUTSIZEAVG=100 "
        "QCURDEP=6 QPCTFULL=60 QTOPENS=0"}},
      {"RLV", "QMQUEUES", monitorQueue("NONE.SUCH"), {}},
      {"D7ORI", "CLACTRMT", takeAction("VZ:ALTER QMGR DEADQ('ORDERS')"), {"RESULT=0"}},
      {"D7ORI", "CLACTRMT", takeAction("VZ:DEFINE QLOCAL(ORDERS)"), {"RESULT=2"}},
      {"D7ORI", "CLACTRMT", takeAction("DISPLAY QLOCAL(ORDERS)"), {"RESULT=20"}},
      {"D7ORI", "CLACTRMT", takeAction("VZ:DEFINE QLOCAL(NEW.Q) MAXDEPTH(x)"), {"RESULT=24"}},
      {"RLV", "QMANAGER", {{"ORIGINNODE", kMonitor}, {"QMNAME", "QM.ONE"}},
       {"CH_TACT=1 CH_TDOUBT=0 DLQ_DEPTH=6 Q_HIDEP_C=0 Q_OPEN=0 STATUS=1 STDAT_TIM=2026-01-02.03.04.05"}},
  });
  // Messages waiting for the running channel leave with it at the next read.
  ASSERT_TRUE(agents->agent(kAgent)->moveMessages("QM.ONE", "XMIT.B", 5));
  run(*agents, {
      {"RLV", "QMCHANS", monitorChannel("TO.B"),
       {"CHBATCMP=0 CHCURMSGS=0 CHCURSEQNO=5 CHINDOUBT=0 CHLSTSEQNO=5 CHMSGS=5 CHRATE=0 "
        "CHSDAT_TIM=2026-01-02.03.04.05 CHSTATUS=3 CHXMITQD=0"}},
      {vor, "VORACT", action("3", "TO.B", 4105, 2, ""), {"RC=0 REASON=0"}},
      {vor, "VORACT", poll("3"),
       {"RC=0 REASON=0 CORRID=1 LAST=1 OUTATTR=<8;0;1;TO.B;><3505;1;1;XMIT.B;>", "RC=224 REASON=0"}},
      {"RLV", "QMCHANS", monitorChannel("TO.B"),
       {"CHBATCMP=0 CHCURMSGS=0 CHCURSEQNO=5 CHINDOUBT=0 CHLSTSEQNO=5 CHMSGS=5 CHRATE=0 CHSTATUS=6 CHXMITQD=0"}},
      {vor, "VORSRCA", command("QM.ONE", kStop), {"RC=0 REASON=0"}},
      // A stopped queue manager shows no monitoring row and takes no command.
      {"RLV", "QMANAGER", {{"ORIGINNODE", kMonitor}, {"QMNAME", "QM.ONE"}}, {}},
      {"D7ORI", "CLACTRMT", takeAction("VZ:DISPLAY QLOCAL(*)"), {"RESULT=4"}},
  });
  const auto one = agents->agent(kAgent)->system("QM.ONE");
  EXPECT_EQ(one->qmgr->connectAttributes, "<3833;1;1;1;>");
  EXPECT_EQ(agents->agent(kAgent)->actions().size(), 3u + 5u);  // three actions, five take actions
}

// A read of the queue manager's own object answers its name, under the generic key and as
// QMNAME, and its own attributes, as take action changed them; another queue manager's
// name is no object of it.
TEST(SimulatedQueueManagerAgent, AReadOfTheQueueManagersOwnObjectAnswersItsAttributes) {
  const auto agents = simulationOf(kFile);
  const char* vor = "VOR";
  run(*agents, {
      {vor, "VORGRCAC", getPost("1", "<80;0;3;QM.ONE;4096;1;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("1"),
       {"RC=0 REASON=0 ATTRBLOB=<8;0;1;QM.ONE;><2015;1;1;QM.ONE;> CORRID=1 LAST=1 RESTYPE=4096",
                                    "RC=224 REASON=0"}},
      {"D7ORI", "CLACTRMT", takeAction("VZ:ALTER QMGR DEADQ('ORDERS')"), {"RESULT=0"}},
      {vor, "VORGRCAC", getPost("2", "<80;0;3;QM.*;4096;1;><80;0;3;QM.TWO;4096;2;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("2"),
       {"RC=0 REASON=0 ATTRBLOB=<8;0;1;QM.ONE;><2015;1;1;QM.ONE;><2006;1 CORRID=1 LAST=0 RESTYPE=4096",
        "RC=0 REASON=0 ATTRBLOB=;1;ORDERS;> CORRID=1 LAST=1 RESTYPE=4096",
        "RC=8 REASON=1 CORRID=2", "RC=224 REASON=0"}},
  });
}

// The statement's markers addressed to another queue manager of the agent.
AgentMarkers on(AgentMarkers markers, const std::string& qm) {
  markers["MGSYS"] = qm;
  return markers;
}

// An update of the queue manager's own object changes its attributes as ALTER QMGR does
// (its name, under either key, stays out of them): the next read shows them. No update creates or deletes
// the queue manager, and another queue manager's name is no object of it.
TEST(SimulatedQueueManagerAgent, AnUpdateOfTheQueueManagersOwnObjectChangesItsAttributes) {
  std::string file = kFile;
  file.replace(file.find("chunk 40\n"), 9, "chunk 4000\n");
  const auto agents = simulationOf(file);
  const char* vor = "VOR";
  run(*agents, {
      {vor, "VORURCAC",
       update("1", "QM.ONE", 4096, 2, "<8;0;1;QM.ONE;><2015;1;1;QM.OTHER;><11;1;1;300;><2014;1;1;Payments;>"),
       {"RC=0 REASON=0"}},
      {vor, "VORURCAC", poll("1"), {"RC=0 REASON=0 CORRID=1", "RC=224 REASON=0"}},
      {vor, "VORURCAC", update("2", "QM.ONE", 4096, 2, "<11;1;1;400;>"), {"RC=0 REASON=0"}},
      {vor, "VORURCAC", poll("2"), {"RC=0 REASON=0 CORRID=1", "RC=224 REASON=0"}},
      {vor, "VORGRCAC", getPost("3", "<80;0;3;QM.ONE;4096;1;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("3"),
       {"RC=0 REASON=0 ATTRBLOB=<8;0;1;QM.ONE;><2015;1;1;QM.ONE;><11;1;1;400;><2014;1;1;Payments;> CORRID=1 "
        "LAST=1 RESTYPE=4096",
        "RC=224 REASON=0"}},
      {vor, "VORURCAC", update("4", "QM.ONE", 4096, 1, "<11;1;1;5;>"), {"RC=0 REASON=0"}},
      {vor, "VORURCAC", poll("4"), {"RC=8 REASON=3 CORRID=1", "RC=224 REASON=0"}},
      {vor, "VORURCAC", update("5", "QM.ONE", 4096, 3, ""), {"RC=0 REASON=0"}},
      {vor, "VORURCAC", poll("5"), {"RC=8 REASON=3 CORRID=1", "RC=224 REASON=0"}},
      {vor, "VORURCAC", update("6", "QM.TWO", 4096, 2, "<11;1;1;5;>"), {"RC=0 REASON=0"}},
      {vor, "VORURCAC", poll("6"), {"RC=8 REASON=1 CORRID=1", "RC=224 REASON=0"}},
  });
  EXPECT_EQ(agents->agent(kAgent)->system("QM.ONE")->qmgr->attributes, "<11;1;1;400;><2014;1;1;Payments;>");
  // ALTER QMGR shows the update's change.
  run(*agents, {{"D7ORI", "CLACTRMT", takeAction("VZ:ALTER QMGR MAXHANDS(500)"), {"RESULT=0"}}});
  EXPECT_EQ(agents->agent(kAgent)->system("QM.ONE")->qmgr->attributes, "<11;1;1;500;><2014;1;1;Payments;>");
}

// A queue manager with the standard objects reports the defaults of its own attributes
// as a fresh one of its platform does, each changed one in its place; the mainframe has
// no MAXUMSGS and no AUTHOREV; one without the standard objects reports only what was set,
// by an update or as its own attributes in the file.
TEST(SimulatedQueueManagerAgent, AQueueManagerWithTheStandardObjectsReportsItsAttributesDefaults) {
  const std::string distributed =
      "<8;0;1;QM.STD;><2015;1;1;QM.STD;><11;1;1;256;><13;1;1;4194304;><14;1;1;9;><25;1;1;999999999;>"
      "<33;1;1;10000;><47;1;1;0;>"
      "<48;1;1;0;><49;1;1;0;><50;1;1;0;><52;1;1;1;><53;1;1;0;><58;1;1;100;>";
  const std::string changed =
      "<8;0;1;QM.STD;><2015;1;1;QM.STD;><11;1;1;300;><13;1;1;4194304;><14;1;1;9;><25;1;1;999999999;>"
      "<33;1;1;10000;><47;1;1;0;>"
      "<48;1;1;0;><49;1;1;0;><50;1;1;0;><52;1;1;1;><53;1;1;0;><58;1;1;100;><2014;1;1;Payments;>";
  const std::string mainframe =
      "<8;0;1;QM.STD;><2015;1;1;QM.STD;><11;1;1;256;><13;1;1;4194304;><14;1;1;9;><25;1;1;999999999;>"
      "<48;1;1;0;><49;1;1;0;><50;1;1;0;><52;1;1;1;><53;1;1;0;><58;1;1;100;>";
  struct Case {
    const char* name;
    std::string line;
    std::string change;  // an update of the queue manager before the read; none when empty
    std::string reported;
  };
  const Case cases[] = {
      {"distributed", "platform=3 level=0x20", "", distributed},
      {"distributed, changed", "platform=3 level=0x20", "<11;1;1;300;><2014;1;1;Payments;>", changed},
      {"mainframe", "platform=1 level=0x20", "", mainframe},
      {"without the standard objects", "platform=3 level=0x20 standard=no", "<11;1;1;300;>",
       "<8;0;1;QM.STD;><2015;1;1;QM.STD;><11;1;1;300;>"},
      {"its own attributes from the file", "platform=3 level=0x20 standard=no attributes=<11;1;1;300;><2014;1;1;Pay ments;>",
       "", "<8;0;1;QM.STD;><2015;1;1;QM.STD;><11;1;1;300;><2014;1;1;Pay ments;>"},
      {"its own attributes over the defaults, then changed", "platform=3 level=0x20 attributes=<11;1;1;300;><2014;1;1;Payments;>",
       "<2014;1;1;Orders;>", changed.substr(0, changed.find("<2014;")) + "<2014;1;1;Orders;>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto agents = simulationOf(
        "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
        "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
        "node HOSTA::RCACFG product=XN version=03.70.00\n"
        "qmgr QM.STD node=HOSTA::RCACFG " +
        c.line + "\n");
    const char* vor = "VOR";
    if (!c.change.empty()) {
      run(*agents, {
          {vor, "VORURCAC", on(update("1", "QM.STD", 4096, 2, c.change), "QM.STD"), {"RC=0 REASON=0"}},
          {vor, "VORURCAC", on(poll("1"), "QM.STD"), {"RC=0 REASON=0 CORRID=1", "RC=224 REASON=0"}},
      });
    }
    run(*agents, {
        {vor, "VORGRCAC", on(getPost("2", "<80;0;3;QM.STD;4096;1;>"), "QM.STD"), {"RC=0 REASON=0"}},
        {vor, "VORGRCAC", on(poll("2"), "QM.STD"),
         {"RC=0 REASON=0 ATTRBLOB=" + c.reported + " CORRID=1 LAST=1 RESTYPE=4096", "RC=224 REASON=0"}},
    });
  }
}

// What a command changes is reported as the value alone: the blanks the configuration's
// commands put inside the parentheses are not kept, a number is written as a number and
// a quoted text keeps only what was quoted.
TEST(SimulatedQueueManagerAgent, ValuesSetByCommandsAreReportedWithoutTheirCommandsBlanks) {
  std::string file = kFile;
  file.replace(file.find("chunk 40\n"), 9, "chunk 4000\n");
  const auto agents = simulationOf(file);
  const char* vor = "VOR";
  run(*agents, {
      {"D7ORI", "CLACTRMT", takeAction("VZ:ALTER QLOCAL(ORDERS) MAXDEPTH( 70 ) DESCR( 'Orders in ' )"),
       {"RESULT=0"}},
      {"D7ORI", "CLACTRMT", takeAction("VZ:ALTER QMGR MAXHANDS( 0300 ) "), {"RESULT=0"}},
      {vor, "VORGRCAC", getPost("1", "<80;0;3;ORDERS;4101;1;><80;0;3;QM.ONE;4096;2;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("1"),
       {"RC=0 REASON=0 ATTRBLOB=<2016;1;1;ORDERS;><8;0;1;ORDERS;><15;1;1;70;><2013;1;1;Orders in ;> CORRID=1 "
        "LAST=1 RESTYPE=4101",
        "RC=0 REASON=0 ATTRBLOB=<8;0;1;QM.ONE;><2015;1;1;QM.ONE;><11;1;1;300;> CORRID=2 LAST=1 RESTYPE=4096",
        "RC=224 REASON=0"}},
  });
}

// A read of every queue (or channel) names the generic type: it answers each object of
// every kind of it under the object's own type, and each reported object carries its name
// in its own name attribute (QUEUE 2016, CHANNEL 3501) besides the generic name.
TEST(SimulatedQueueManagerAgent, AReadOfAllQueuesOrChannelsAnswersEveryKindWithItsOwnName) {
  // Long enough pieces that each object is one row.
  std::string file = kFile;
  file.replace(file.find("chunk 40\n"), 9, "chunk 4000\n");
  const auto agents = simulationOf(file +
                                   "object QM.ONE QALIAS TO.ORDERS attributes=<8;0;1;TO.ORDERS;><2016;1;1;TO.ORDERS;>\n"
                                   "object QM.ONE PROCESS RUNNER\n");
  const char* vor = "VOR";
  run(*agents, {
      {vor, "VORGRCAC", getPost("1", "<80;0;3;*;4097;1;><80;0;3;*;4098;2;><80;0;3;*;4099;3;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("1"),
       {"RC=0 REASON=0 ATTRBLOB=<2016;1;1;ORDERS;><8;0;1;ORDERS;><15;1;1;10;> CORRID=1 LAST=1 RESTYPE=4101",
        "RC=0 REASON=0 ATTRBLOB=<2016;1;1;XMIT.B;><8;0;1;XMIT.B;><12;1;1;1;> CORRID=1 LAST=1 RESTYPE=4101",
        "RC=0 REASON=0 ATTRBLOB=<8;0;1;TO.ORDERS;><2016;1;1;TO.ORDERS;> CORRID=1 LAST=1 RESTYPE=4103",
        "RC=0 REASON=0 ATTRBLOB=<3501;1;1;TO.B;><8;0;1;TO.B;><3505;1;1;XMIT.B;> CORRID=2 LAST=1 RESTYPE=4105",
        "RC=0 REASON=0 ATTRBLOB=<2012;1;1;RUNNER;> CORRID=3 LAST=1 RESTYPE=4099",
        "RC=224 REASON=0"}},
      // A read of one kind answers that kind alone.
      {vor, "VORGRCAC", getPost("2", "<80;0;3;*;4103;1;>"), {"RC=0 REASON=0"}},
      {vor, "VORGRCAC", poll("2"),
       {"RC=0 REASON=0 ATTRBLOB=<8;0;1;TO.ORDERS;><2016;1;1;TO.ORDERS;> CORRID=1 LAST=1 RESTYPE=4103",
        "RC=224 REASON=0"}},
  });
}

// A full queue takes no more messages: its counters stop at MAXDEPTH.
TEST(SimulatedQueueManagerAgent, AFullQueueTakesNoMoreMessages) {
  const auto agents = simulationOf(kFile);
  for (int read = 0; read < 3; ++read) agents->answerMarkers("RLV", "QMQUEUES", monitorQueue("ORDERS"));
  run(*agents, {
      {"RLV", "QMQUEUES", monitorQueue("ORDERS"),
       {"AVGAPPTIME=0 AVGVZTIME=0 CURROPEXCL=0 INSIZEAVG=100 MSGSBROWSD=0 MSGSPUT=13 MSGSREAD=4 OUTSIZEAVG=100 "
        "QCURDEP=9 QPCTFULL=90 QTOPENS=0"}},
      {"RLV", "QMANAGER", {{"ORIGINNODE", kMonitor}, {"QMNAME", "QM.ONE"}},
       {"CH_TACT=0 CH_TDOUBT=0 DLQ_DEPTH=0 Q_HIDEP_C=1 Q_OPEN=0 STATUS=1 STDAT_TIM=2026-01-02.03.04.05"}},
  });
  EXPECT_FALSE(agents->agent(kAgent)->moveMessages("QM.ONE", "NONE.SUCH", 1));
}

}  // namespace agentsim_queue_manager_agent_test
