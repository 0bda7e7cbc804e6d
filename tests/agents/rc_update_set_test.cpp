// Request sets carried to a managed system's agent over the real host SQL road: the
// statements are lent by the pools, run by the host's SQL engine and answered by a
// simulated agent (the faults each case needs scripted in its simulation) or, where a
// case needs answers no agent would give, by the scripted endpoint. The waits between
// polls are counted by the test's actual-resource role, never slept.

#include "agents/rc_update_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "foundation/thread.h"
#include "objectmodel/attribute.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/def_error.h"
#include "tests/support/agent_road.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace rc_update_set_test {

using zebtest::handleOf;

constexpr const char* kSimulatedNode = zebtest::AgentRoad::kSimulatedNode;
constexpr int kQueueType = 4096;  // the resource type of a test resource of application 1

// The agent of the simulation: chunks of 100 characters, one connected system with one
// queue. Each case appends its faults.
const std::string kSimulation =
    "chunk 100\n"
    "tables SIM\n"
    "node NODEB product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "system SYS1 node=NODEB application=TAPP\n"
    "resource SYS1 OLDQ type=4096 attributes=<10;0;1;old;>\n";

// Wide codes of the definition errors the tests expect.
constexpr unsigned kNoAgentError = 0x4217E3;
constexpr unsigned kNoReplyError = 0x4217DD;
constexpr unsigned kLostError = 0x421813;
constexpr unsigned kItemError = 0x4217DF;  // what a test resource answers for any status

// A request whose post throws, as an application's request may.
class ThrowingRequest : public CMRCRequest {
 public:
  int execute(CM_SQL_Request&, int, CMRCRequestSet&) override {
    throw CMException(CMReturnCode::_ReturnCode(cmrc::kProgramException), 1);
  }
};

std::string attributeText(const CMAttributeSet& set) {
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return text.c_str();
}

// One attribute of `length` characters: its set's text is longer than two chunks.
CMAttributeSet longAttributes(int length) {
  CMAttributeSet set;
  auto* value = new CMAttribute(20, 0);
  value->setValue(std::string(static_cast<std::size_t>(length), 'v').c_str());
  set.insert(value);
  return set;
}

class RCUpdateSetTest : public ::testing::Test {
 protected:
  RCUpdateSetTest() { system.agent = &agent; }

  // The simulated agent with the base simulation and the case's extra lines.
  void simulate(const std::string& extra) {
    std::string error;
    ASSERT_TRUE(road.simulate(kSimulation + extra, [this](std::chrono::milliseconds) { ++agentDelays; }, &error))
        << error;
  }

  // A resource of the system, findable by its handle.
  zebtest::TestResource* resource(int id, const char* name, const char* attributes = "") {
    auto* item = new zebtest::TestResource(handleOf(4, id), &system, attributes, name);
    directory.registerItem(item);
    return item;
  }
  CMRCResourceUpdate* update(CMRCResourceUpdate::_UpdateType type, const CMConfigItem& item,
                             const CMAttributeSet* attributes = nullptr, CMAuditLogRecord* audit = nullptr) {
    return new CMRCResourceUpdate(type, item.getHandle(), CMResourceType(0), system.getHandle(), attributes,
                                  nullptr, audit, "");
  }
  std::vector<int> requestCodes(const CMRCRequestSet& set) const {
    std::vector<int> codes;
    for (std::size_t i = 0; i < set.entries(); ++i) codes.push_back(set.at(i)->getReturnCode());
    return codes;
  }
  std::vector<std::string> simulatedResources() const {
    std::vector<std::string> names;
    const std::optional<zebhost::agentsim::SimulatedSystem> system =
        road.agents().agent(kSimulatedNode)->system("SYS1");
    for (const auto& r : system->resources) names.push_back(r.name);
    return names;
  }
  std::string simulatedAttributes(const std::string& name) const {
    const std::optional<zebhost::agentsim::SimulatedSystem> system =
        road.agents().agent(kSimulatedNode)->system("SYS1");
    for (const auto& r : system->resources)
      if (r.name == name) return r.attributes;
    return "(none)";
  }

  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  zebtest::FakeBackground& background = configuration.buildBackground();
  zebtest::FakeAgents& agents = configuration.buildAgents();
  zebtest::CapturingTraceSink trace;
  zebtest::AgentRoad road{applications};
  zebtest::SqlTestPath& path = road.path();
  int agentDelays = 0;
  zebtest::RoutedSystem system{handleOf(2, 1), "SYS1", kSimulatedNode};
  zebtest::RoadAgent agent{handleOf(34, 1), kSimulatedNode};
  CMDefErrorSet errors;
};

TEST(AgentReplyStatus, ALostRequestIsItsOwnStatusWithoutTheAgentsCode) {
  struct Case {
    int rc, reason;
    RCMStatus expected;
  } cases[] = {
      {445, 12, RCMStatus(6163, 0, 12)},
      {8, 3, RCMStatus(6057, 8, 3)},
      {444, 0, RCMStatus(6057, 444, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    EXPECT_EQ(agentReplyStatus(c.rc, c.reason), c.expected);
  }
}

// Text longer than the chunk goes in three posts that the agent joins by correlation id
// into one request: LAST 2, 2 and 1 under one CORRID, or the agent would carry out a
// piece.
TEST_F(RCUpdateSetTest, InputLongerThanTheChunkIsPostedInThreePiecesOfOneRequest) {
  // The action's output is the resource's attribute text, longer than a chunk here.
  const std::string output = "<10;0;1;" + std::string(150, 'w') + ";>";
  simulate("resource SYS1 LONGQ type=4096 attributes=" + output +
           "\nfault NODEB update-post delay ms=1\nfault NODEB action-post delay ms=1\n");
  const CMAttributeSet input = longAttributes(240);
  const std::string text = attributeText(input);
  ASSERT_GT(text.size(), 200u);
  ASSERT_LE(text.size(), 300u) << text;

  CMRCActionSet actions(handleOf(65, 1), &system, &errors);
  zebtest::TestResource* queue = resource(10, "LONGQ");
  actions.insert(new CMRCActionRequest(17, queue->getHandle(), CMResourceType(0), system.getHandle(), &input,
                                       nullptr, nullptr, ""));
  EXPECT_EQ(actions.execute(), CMRCRequestSet::kAllAnswered);
  EXPECT_EQ(agentDelays, 3);
  const std::vector<zebhost::agentsim::ActionRecord> done = road.agents().agent(kSimulatedNode)->actions();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].input, text);
  EXPECT_EQ(done[0].actionType, 17);
  const auto* action = static_cast<const CMRCActionRequest*>(actions.at(0));
  EXPECT_EQ(action->getReturnCode(), CMRCRequest::kSucceeded);
  // The output came back in two rows; the attributes are made from both.
  EXPECT_EQ(attributeText(action->getOutAttrs()), output);

  agentDelays = 0;
  CMRCUpdateSet updates(1, handleOf(65, 2), &system, &errors);
  zebtest::TestResource* created = resource(11, "NEWQ");
  updates.insert(update(CMRCResourceUpdate::kCreate, *created, &input,
                        new CMAuditLogRecord(static_cast<CMAuditLogRecord::_LogType>(8), created)));
  EXPECT_EQ(updates.execute(), CMRCRequestSet::kAllAnswered);
  EXPECT_EQ(agentDelays, 3);
  // The agent keeps the name it was sent apart after what was posted.
  EXPECT_EQ(simulatedAttributes("NEWQ"), text + "<8;0;1;NEWQ;>");
  EXPECT_EQ(created->actualExistsSet, std::vector<int>{1});
  ASSERT_EQ(store.auditCalls().size(), 1u);
  EXPECT_EQ(store.auditCalls()[0].logType, 8);
  EXPECT_EQ(store.auditCalls()[0].item, created->getHandle());
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_TRUE(road.allGivenBack());
}

// An action stops at the first chunk the agent refuses; an update sends the rest anyway.
// Either way the request failed, the set asks for no replies and says so once.
TEST_F(RCUpdateSetTest, AFirstChunkRefusedEndsAnActionButNotAnUpdate) {
  struct Case {
    const char* name;
    const char* fault;
    bool action;
    int posts;
  } cases[] = {
      {"action", "fault NODEB action-post rc707 reason=9\nfault NODEB action-post delay ms=1\n", true, 1},
      {"update", "fault NODEB update-post rc707 reason=9\nfault NODEB update-post delay ms=1\n", false, 3},
  };
  const CMAttributeSet input = longAttributes(240);
  int id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulate(c.fault);
    agentDelays = 0;
    trace.clear();
    road.forgetLent();
    CMDefErrorSet caseErrors;
    zebtest::TestResource* queue = resource(++id, "OLDQ");
    std::unique_ptr<CMRCRequestSet> set;
    if (c.action) {
      set = std::make_unique<CMRCActionSet>(handleOf(65, id), &system, &caseErrors);
      set->insert(new CMRCActionRequest(3, queue->getHandle(), CMResourceType(0), system.getHandle(), &input,
                                        nullptr, nullptr, ""));
    } else {
      set = std::make_unique<CMRCUpdateSet>(1, handleOf(65, id), &system, &caseErrors);
      set->insert(update(CMRCResourceUpdate::kUpdate, *queue, &input));
    }
    EXPECT_EQ(set->execute(), CMRCRequestSet::kIncomplete);
    EXPECT_EQ(requestCodes(*set), std::vector<int>{CMRCRequest::kAgentFailed});
    EXPECT_EQ(agentDelays, c.posts);
    EXPECT_EQ(trace.count("ZEBCM005E"), 1);
    EXPECT_EQ(zebtest::errorTypes(caseErrors), std::vector<unsigned>{kItemError});
    EXPECT_EQ(road.lent().size(), 1u);  // the post only
  }
}

// A delete goes out for an item that left the configuration when the request names the
// resource; other updates of a vanished item are not posted.
TEST_F(RCUpdateSetTest, ADeleteOfAVanishedItemStillPosts) {
  simulate("");
  struct Case {
    CMRCResourceUpdate::_UpdateType type;
    int setCode;
    int requestCode;
    std::vector<std::string> left;
  } cases[] = {
      {CMRCResourceUpdate::kUpdate, CMRCRequestSet::kIncomplete, CMRCRequest::kNotFound, {"OLDQ"}},
      {CMRCResourceUpdate::kDelete, CMRCRequestSet::kAllAnswered, CMRCRequest::kSucceeded, {}},
  };
  int id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CMRCUpdateSet set(1, handleOf(65, ++id), &system, &errors);
    set.insert(new CMRCResourceUpdate(c.type, handleOf(4, 999), CMResourceType(kQueueType), system.getHandle(),
                                      nullptr, "OLDQ", nullptr, ""));
    EXPECT_EQ(set.execute(), c.setCode);
    EXPECT_EQ(requestCodes(set), std::vector<int>{c.requestCode});
    EXPECT_EQ(simulatedResources(), c.left);
  }
}

// A create sends only what the actual system can hold and have set; each update records
// whether the actual object exists afterwards.
TEST_F(RCUpdateSetTest, UpdatesSendWhatTheActualSystemTakesAndRecordTheActualObject) {
  simulate("");
  zebtest::TestResource* created = resource(40, "NEWQ", "<20;0;1;kept;><90;0;1;definition only;>");
  zebtest::TestResource* changed = resource(41, "OLDQ");
  CMAttributeSet change;
  auto* depth = new CMAttribute(10, 0);
  depth->setValue("new");
  change.insert(depth);
  {
    CMRCUpdateSet set(1, handleOf(65, 40), &system, &errors);
    set.insert(update(CMRCResourceUpdate::kCreate, *created));
    set.insert(update(CMRCResourceUpdate::kUpdate, *changed, &change));
    EXPECT_EQ(set.execute(), CMRCRequestSet::kAllAnswered);
  }
  // No name among the attributes sent: the agent adds the one it was sent apart.
  EXPECT_EQ(simulatedAttributes("NEWQ"), "<20;0;1;kept;><8;0;1;NEWQ;>");
  EXPECT_EQ(simulatedAttributes("OLDQ"), "<10;0;1;new;>");
  EXPECT_EQ(created->actualExistsSet, std::vector<int>{1});
  EXPECT_EQ(changed->actualExistsSet, std::vector<int>{1});
  CMRCUpdateSet removal(1, handleOf(65, 41), &system, &errors);
  removal.insert(update(CMRCResourceUpdate::kDelete, *changed));
  EXPECT_EQ(removal.execute(), CMRCRequestSet::kAllAnswered);
  EXPECT_EQ(changed->actualExistsSet, (std::vector<int>{1, 0}));
  EXPECT_EQ(simulatedResources(), std::vector<std::string>{"NEWQ"});
  EXPECT_TRUE(errors.isEmpty());
}

// Without an agent that is online nothing is posted: every request is cancelled and the
// set leaves one definition error and one background error.
TEST_F(RCUpdateSetTest, WithoutAnOnlineAgentTheSetIsCancelled) {
  simulate("");
  struct Case {
    const char* name;
    bool hasAgent;
    RCMStatus online;
    unsigned error;
    unsigned background;
  } cases[] = {
      {"no agent", false, RCMStatus(), kNoAgentError, cmrc::wide(cmrc::kNoAgent)},
      {"agent offline", true, RCMStatus(6060), 0x4217ACu, 0x4217ACu},
  };
  int id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system.agent = c.hasAgent ? &agent : nullptr;
    agent.online = c.online;
    CMDefErrorSet caseErrors;
    const std::size_t posted = background.backgroundErrors().size();
    CMRCUpdateSet set(1, handleOf(65, ++id), &system, &caseErrors);
    set.insert(update(CMRCResourceUpdate::kDelete, *resource(id, "OLDQ")));
    set.insert(update(CMRCResourceUpdate::kDelete, *resource(id + 100, "OLDQ")));
    EXPECT_EQ(set.execute(), CMRCRequestSet::kSetCancelled);
    EXPECT_EQ(requestCodes(set), (std::vector<int>{CMRCRequest::kCancelled, CMRCRequest::kCancelled}));
    EXPECT_EQ(zebtest::errorTypes(caseErrors), std::vector<unsigned>{c.error});
    ASSERT_EQ(background.backgroundErrors().size(), posted + 1);
    EXPECT_EQ(background.backgroundErrors().back().first.getReturnCode().code(), c.background);
    EXPECT_EQ(background.backgroundErrors().back().first.getItemHandle(), system.getHandle());
    EXPECT_TRUE(road.lent().empty());
    EXPECT_EQ(simulatedResources(), std::vector<std::string>{"OLDQ"});
    // A completed set does nothing on a second execute.
    EXPECT_EQ(set.execute(), CMRCRequestSet::kSetCancelled);
  }
}

// The scripted endpoint answers the posts one by one: the second is refused.
TEST_F(RCUpdateSetTest, ASecondPostRefusedCancelsTheRestAndAsksForNoReplies) {
  system.thruNode = zebtest::SqlTestPath::kAgentNode;
  int answers = 0;
  path.agent().onAnswer([&] {
    ++answers;
    zebhost::AgentReply reply;
    reply.rows.push_back({{answers == 2 ? "8" : "0", answers == 2 ? "3" : "0"}});
    path.agent().setReply(reply);
  });
  CMRCUpdateSet set(1, handleOf(65, 60), &system, &errors);
  for (int i = 0; i < 3; ++i) set.insert(update(CMRCResourceUpdate::kDelete, *resource(60 + i, "OLDQ")));
  EXPECT_EQ(set.execute(), CMRCRequestSet::kIncomplete);
  EXPECT_EQ(requestCodes(set),
            (std::vector<int>{CMRCRequest::kAccepted, CMRCRequest::kAgentFailed, CMRCRequest::kCancelled}));
  EXPECT_EQ(path.agent().answered(), 2);
  EXPECT_EQ(road.lent().size(), 1u);
  EXPECT_EQ(zebtest::errorTypes(errors), std::vector<unsigned>{kItemError});
  EXPECT_TRUE(road.allGivenBack());
}

// A set without requests completes at once, successful, without asking for the agent
// or lending a statement: there is nothing to wait for.
TEST_F(RCUpdateSetTest, AnEmptySetCompletesAtOnceWithoutTheAgent) {
  system.agent = nullptr;  // asked for, its absence would cancel the set with 2
  CMRCUpdateSet set(1, handleOf(65, 140), &system, &errors);
  EXPECT_EQ(set.hasCompleted(), 0);
  EXPECT_EQ(set.execute(), 0);
  EXPECT_EQ(set.hasCompleted(), 1);
  EXPECT_EQ(set.execute(), 0);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_TRUE(road.lent().empty());
  EXPECT_TRUE(background.backgroundErrors().empty());
}

// A post the agent answers with no row fails the request and dumps the SQL path's trace
// of this thread's statements, among them the post that ended 514; a post refused with a
// row dumps nothing.
TEST_F(RCUpdateSetTest, APostAnsweredWithNoRowDumpsThisThreadsStatements) {
  system.thruNode = zebtest::SqlTestPath::kAgentNode;
  path.setTraceActive(true);
  char self[16];
  std::snprintf(self, sizeof self, "%x", CMThread::getCurrentThreadId());
  const std::string title = std::string("SQL Manager Internal Trace Table Contents for thread id ") + self + " ";
  struct Case {
    const char* label;
    std::vector<zebhost::AgentRow> rows;
    int code;
    int dumps;
  } cases[] = {
      {"no row", {}, CMRCRequest::kPostFailed, 1},
      {"a refusal", {zebhost::AgentRow{{"8", "3"}}}, CMRCRequest::kAgentFailed, 0},
  };
  int id = 130;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zebhost::AgentReply reply;
    reply.rows = c.rows;
    path.agent().setReply(reply);
    CMRCUpdateSet set(1, handleOf(65, id), &system, &errors);
    set.insert(update(CMRCResourceUpdate::kDelete, *resource(id, "OLDQ")));
    ++id;
    trace.clear();
    EXPECT_EQ(set.execute(), CMRCRequestSet::kIncomplete);
    EXPECT_EQ(requestCodes(set), std::vector<int>{c.code});
    const std::vector<std::string> lines = trace.texts();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), title), c.dumps);
    if (c.dumps == 0) continue;
    const auto from = std::find(lines.begin(), lines.end(), title);
    EXPECT_TRUE(std::any_of(from, lines.end(), [](const std::string& line) {
      return line.find("Row Fetched") != std::string::npos && line.find("Status Error = 514(202)") != std::string::npos;
    })) << "no fetch that ended 514 in the dump";
    EXPECT_TRUE(road.allGivenBack());
  }
}

// Reply rows go to the request their correlation id names: 0 and ids past the last
// request are ignored; two rows with one id both reach it.
TEST_F(RCUpdateSetTest, ReplyRowsAreRoutedByCorrelationId) {
  system.thruNode = zebtest::SqlTestPath::kAgentNode;
  int answers = 0;
  path.agent().onAnswer([&] {
    zebhost::AgentReply reply;
    if (++answers == 1) {
      reply.rows.push_back({{"0", "0"}});
    } else {
      reply.rows = {{{"0", "0", "0"}}, {{"0", "0", "1"}}, {{"8", "3", "2"}}, {{"0", "0", "1"}},
                    {{"224", "0", std::nullopt}}};
    }
    path.agent().setReply(reply);
  });
  zebtest::TestResource* queue = resource(70, "OLDQ");
  CMRCUpdateSet set(1, handleOf(65, 70), &system, &errors);
  set.insert(update(CMRCResourceUpdate::kCreate, *queue));
  EXPECT_EQ(set.execute(), CMRCRequestSet::kAllAnswered);
  EXPECT_EQ(queue->actualExistsSet, (std::vector<int>{1, 1}));
  EXPECT_EQ(requestCodes(set), std::vector<int>{CMRCRequest::kSucceeded});
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(actuals.agentWaits().size(), 0u);
}

// How polling ends when the agent never replies to the request: after R waiting passes
// (222), after R runs of immediate re-polls (223), or at once on a lost request (445).
TEST_F(RCUpdateSetTest, PollingWithoutAReplyIsBounded) {
  struct Case {
    const char* name;
    const char* fault;
    int polls;
    int waits;
    unsigned error;
  } cases[] = {
      {"222 on every pass", "fault NODEB update-reply rc222 count=1000\n", 3, 3, kNoReplyError},
      {"223 without end", "fault NODEB update-reply rc223 count=100000\n", 3 * CMRCRequestSet::kMaxImmediatePolls,
       3, kNoReplyError},
      {"one 445", "fault NODEB update-reply rc445 reason=12\n", 1, 0, kLostError},
  };
  actuals.setAgentRetries(3);
  int id = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulate(std::string(c.fault) + "fault NODEB update-reply delay ms=1\n");
    agentDelays = 0;
    const std::size_t waited = actuals.agentWaits().size();
    CMDefErrorSet caseErrors;
    CMRCUpdateSet set(1, handleOf(65, ++id), &system, &caseErrors);
    set.insert(update(CMRCResourceUpdate::kDelete, *resource(id, "OLDQ")));
    EXPECT_EQ(set.execute(), CMRCRequestSet::kIncomplete);
    EXPECT_EQ(requestCodes(set), std::vector<int>{CMRCRequest::kAccepted});
    EXPECT_EQ(agentDelays, c.polls);
    EXPECT_EQ(actuals.agentWaits().size() - waited, static_cast<std::size_t>(c.waits));
    EXPECT_TRUE(std::all_of(actuals.agentWaits().begin(), actuals.agentWaits().end(), [](int s) { return s == 1; }));
    EXPECT_EQ(zebtest::errorTypes(caseErrors), std::vector<unsigned>{c.error});
  }
  // The lost request was posted as a background error about the agent with its reason.
  const CMBackgroundError& lost = background.backgroundErrors().back().first;
  EXPECT_EQ(lost.getItemHandle(), agent.getHandle());
  EXPECT_EQ(lost.getReturnCode().code(), cmrc::wide(cmrc::kAgentLostRequest));
  EXPECT_EQ(lost.getAgentReasonCode(), 12);
}

// A reply row restarts the count of waiting passes: with two passes allowed, the second
// request's reply still arrives on the third pass.
TEST_F(RCUpdateSetTest, AReplyRowRestartsTheWaitingCount) {
  system.thruNode = zebtest::SqlTestPath::kAgentNode;
  actuals.setAgentRetries(2);
  int answers = 0;
  path.agent().onAnswer([&] {
    zebhost::AgentReply reply;
    switch (++answers) {
      case 1:
      case 2:
        reply.rows = {{{"0", "0"}}};
        break;
      case 3:
        reply.rows = {{{"222", "0", std::nullopt}}};
        break;
      case 4:
        reply.rows = {{{"0", "0", "1"}}, {{"222", "0", std::nullopt}}};
        break;
      default:
        reply.rows = {{{"0", "0", "2"}}, {{"224", "0", std::nullopt}}};
        break;
    }
    path.agent().setReply(reply);
  });
  CMRCUpdateSet set(1, handleOf(65, 90), &system, &errors);
  set.insert(update(CMRCResourceUpdate::kDelete, *resource(90, "OLDQ")));
  set.insert(update(CMRCResourceUpdate::kDelete, *resource(91, "OLDQ")));
  EXPECT_EQ(set.execute(), CMRCRequestSet::kAllAnswered);
  EXPECT_EQ(requestCodes(set), (std::vector<int>{CMRCRequest::kSucceeded, CMRCRequest::kSucceeded}));
  EXPECT_EQ(answers, 5);
  EXPECT_EQ(actuals.agentWaits(), (std::vector<int>{1, 1}));
}

// An agent that keeps asking for the system to be brought online is asked a bounded
// number of times; a system that cannot be brought online ends the request at once.
TEST_F(RCUpdateSetTest, ASystemThatStaysNotConnectedEndsTheRequest) {
  struct Case {
    const char* name;
    RCMStatus online;
    int broughtOnline;
    int posts;
  } cases[] = {
      {"online again each time", RCMStatus(), CMRCRequest::kMaxOnlineRetries, CMRCRequest::kMaxOnlineRetries + 1},
      {"cannot be brought online", RCMStatus(6110), 1, 1},
  };
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulate("fault NODEB update-post rc444 count=1000\nfault NODEB update-post delay ms=1\n");
    agentDelays = 0;
    system.broughtOnline = 0;
    system.onlineAnswer = c.online;
    CMDefErrorSet caseErrors;
    CMRCUpdateSet set(1, handleOf(65, ++id), &system, &caseErrors);
    set.insert(update(CMRCResourceUpdate::kDelete, *resource(id, "OLDQ")));
    EXPECT_EQ(set.execute(), CMRCRequestSet::kIncomplete);
    EXPECT_EQ(requestCodes(set), std::vector<int>{CMRCRequest::kNotOnline});
    EXPECT_EQ(system.broughtOnline, c.broughtOnline);
    EXPECT_EQ(agentDelays, c.posts);
    EXPECT_EQ(zebtest::errorTypes(caseErrors), std::vector<unsigned>{kItemError});
  }
}

// A statement that does not open marks the agent offline and fails the request.
TEST_F(RCUpdateSetTest, APostThatDoesNotOpenMarksTheAgentOffline) {
  simulate("fault NODEB update-post open-failure status=9\n");
  CMRCUpdateSet set(1, handleOf(65, 110), &system, &errors);
  set.insert(update(CMRCResourceUpdate::kDelete, *resource(110, "OLDQ")));
  EXPECT_EQ(set.execute(), CMRCRequestSet::kIncomplete);
  EXPECT_EQ(requestCodes(set), std::vector<int>{CMRCRequest::kPostFailed});
  EXPECT_EQ(system.markedOffline, 1);
  const CMBackgroundError& posted = background.backgroundErrors().back().first;
  EXPECT_EQ(posted.getReturnCode().code(), cmrc::wide(cmrc::kAgentOpenFailed));
  EXPECT_EQ(posted.getAgentReturnCode(), 9);
}

// An exception in the middle of a set leaves no statement lent.
TEST_F(RCUpdateSetTest, AnExceptionInTheMiddleOfASetGivesTheStatementBack) {
  simulate("");
  CMRCUpdateSet set(1, handleOf(65, 120), &system, &errors);
  set.insert(update(CMRCResourceUpdate::kDelete, *resource(120, "OLDQ")));
  set.insert(new ThrowingRequest);
  set.insert(update(CMRCResourceUpdate::kDelete, *resource(121, "OLDQ")));
  EXPECT_THROW(set.execute(), CMException);
  ASSERT_EQ(road.lent().size(), 1u);
  EXPECT_TRUE(road.allGivenBack());
  EXPECT_EQ(set.at(0)->getReturnCode(), CMRCRequest::kAccepted);
  EXPECT_EQ(set.at(2)->hasCompleted(), 0);
}

}  // namespace rc_update_set_test
