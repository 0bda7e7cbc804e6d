// Monitoring queries and the take action over the real host road: the plug-in's items take
// their requests from the manager's SQL path on the host SQL engine, whose node-status
// table and monitoring node are the simulated queue managers' (in strict mode, so every
// text must be its template's byte for byte).

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/sql_resource_manager.h"
#include "foundation/message_log.h"
#include "host/agentsim/agent_simulation.h"
#include "host/node_table.h"
#include "host/sqlfront/sql_engine.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/result_object.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/managed_system_road.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_audit_record.h"
#include "vzapp/objects/vz_resource.h"

namespace vz_monitor_test {

using zebtest::handleOf;

std::string blanks(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}
std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

constexpr int kLocalQueueType = 4101;
constexpr short kQueueManagerName = 2015;
constexpr short kQueueName = 2016;
constexpr short kMaxDepth = 15;
constexpr short kDescription = 2013;
constexpr const char* kMonitorNode = "QM.ONE:HOSTB";
constexpr const char* kRoute = "HUB.B";

// QM.ONE is served by the agent of HOSTA::RCACFG and monitored through QM.ONE:HOSTB; the
// node-status table lists QM.ONE:HOSTA first, offline. ORDERS has messages moving.
const std::string kSimulation =
    "strict\n"
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node HOSTA::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "node QM.ONE:HOSTA thru=HUB.A affinities=00040000000000000000000000000000 online=no\n"
    "node QM.ONE:HOSTB thru=HUB.B affinities=00040000000000000000000000000000\n"
    "qmgr QM.ONE node=HOSTA::RCACFG platform=3 level=0x20 agent-platform=6 monitor=QM.ONE:HOSTB\n"
    "object QM.ONE QLOCAL ORDERS attributes=<8;0;1;ORDERS;><15;1;1;10;>\n"
    "object QM.ONE SDR TO.TWO\n"
    "traffic QM.ONE ORDERS put=4 get=1\n";

// The monitoring queries of a local queue and of a channel, as their classes ask them.
const std::string kQueueQuery =
    "SELECT MSGSPUT, MSGSREAD, MSGSBROWSD, INSIZEAVG," + blanks(26) +
    "QTOPENS, QCURDEP, QPCTFULL," + blanks(26) + "OUTSIZEAVG, AVGVZTIME, AVGAPPTIME," + blanks(26) +
    "CURROPEXCL" + blanks(26) + "FROM RLV.QMQUEUES" + blanks(26) + "WHERE ORIGINNODE = ?" +
    blanks(28) + "AND QMNAME = ?" + blanks(28) + "AND QNAME = ? ";
const std::string kChannelQuery =
    "SELECT CHSTATUS, CHINDOUBT, CHMSGS, CHRATE," + blanks(26) +
    "CHBATCMP, CHSDAT_TIM, CHCURLUWID," + blanks(26) + "CHCURMSGS, CHCURSEQNO, CHLSTLUWID," +
    blanks(26) + "CHLSTSEQNO,  CHXMITQD, CHLM_DTTM" + blanks(26) + "FROM RLV.QMCHANS" + blanks(26) +
    "WHERE ORIGINNODE = ?" + blanks(28) + "AND QMNAME = ?" + blanks(28) + "AND CHNAME = ? ";
constexpr CMVZMonitorColumn kQueueMap[] = {
    {3578, "MSGSPUT", 'I'},  {3577, "MSGSREAD", 'I'},  {3580, "QCURDEP", 'I'},
    {3579, "QPCTFULL", 'I'}, {3575, "INSIZEAVG", 'I'}, {3582, "QTOPENS", 'I'},
};
constexpr CMVZMonitorColumn kChannelMap[] = {
    {3317, "CHSTATUS", 'I'},   {3314, "CHMSGS", 'I'},   {3305, "CHSDAT_TIM", 'C'},
    {3311, "CHCURLUWID", 'C'}, {3315, "CHXMITQD", 'I'},
};

// Exactly the host's node-status and take-action texts.
const std::string kNodeStatusText =
    "SELECT Y7ONLINE, THRUNODE, NODE" + blanks(26) + "FROM D7ORI.INODESTS" + blanks(26) +
    "WHERE NODE LIKE ?" + blanks(26) + "AND AFFINITIES LIKE '00040000000000000000000000000000*'" +
    blanks(26) + "ORDER BY GBLTMSTMP ";
const std::string kTakeActionText = "SELECT RESULT" + blanks(26) + "FROM D7ORI.CLACTRMT" +
                                    blanks(26) + "WHERE ORIGINNODE = ?" + blanks(28) +
                                    "AND CLCMD = ? ";
const std::string kTakeActionWithSessionText =
    "SELECT RESULT" + blanks(26) + "FROM D7ORI.CLACTRMT" + blanks(26) + "WHERE ORIGINNODE = ?" +
    blanks(28) + "AND CLCMD = ?" + blanks(28) + "AND ACTSECURE = ? ";

// The attributes of a set by number (application 1), each as its first value's text.
std::map<int, std::string> byNumber(const CMAttributeSet& set) {
  std::map<int, std::string> out;
  CMAttributeSetIterator it(const_cast<CMAttributeSet&>(set), kLockShared);
  while (const CMAttribute* attribute = it.getNext()) {
    std::string value;
    if (attribute->getCount() > 0) attribute->getValue(value, 0);
    out[attribute->getApplAttrKey()] = value;
  }
  return out;
}

CMAttributeSet functionRequest(long code, const std::optional<std::string>& command) {
  CMAttributeSet set;
  auto* function = new CMAttribute(CMVZAttributes::kFunctionAttribute, 1);
  function->setValue(code);
  set.insert(function);
  if (command) {
    auto* text = new CMAttribute(CMVZAttributes::kCommandAttribute, 1);
    text->setValue(command->c_str());
    set.insert(text);
  }
  return set;
}

struct Result {
  unsigned code;
  std::string inserts;
};
std::vector<Result> resultsOf(const CMDefErrorSet& errors) {
  std::vector<Result> out;
  for (std::size_t i = 0; i < errors.entries(); ++i) {
    out.push_back({errors.at(i)->getReturnCode(), errors.at(i)->getSubText()->c_str()});
  }
  return out;
}
bool operator==(const Result& a, const Result& b) {
  return a.code == b.code && a.inserts == b.inserts;
}
std::ostream& operator<<(std::ostream& out, const Result& r) {
  return out << std::hex << "0x" << r.code << std::dec << " [" << r.inserts << "]";
}

// The plug-in's items over the host road: the applications' SQL requests are the
// manager's path on the engine, whose agents are the simulation, behind a recorder.
class MonitorRoad : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  MonitorRoad() {
    zebhost::agentsim::Simulation simulation;
    std::string error;
    EXPECT_TRUE(zebhost::agentsim::parseSimulation(kSimulation, &simulation, &error)) << error;
    simulation_ = std::make_shared<zebhost::agentsim::AgentSimulation>(
        simulation, [](std::chrono::milliseconds) {});
    EXPECT_TRUE(simulation_->registerNodes(nodes_, &error)) << error;
    recorder_ = std::make_shared<zebtest::road::RecordingAgents>(simulation_);
    for (const zebhost::agentsim::SimulatedNode& declared : simulation.nodes) {
      registry_.add(declared.name, recorder_);
      if (declared.thru != declared.name) registry_.add(declared.thru, recorder_);
    }
    recorder_->rewrite = [this](const zebhost::AgentStatement& statement,
                                zebhost::AgentReply& reply) {
      if (statement.table == "CLACTRMT") actions_.push_back(statement);
      if (rewrite) rewrite(statement, reply);
    };
    CM_SQL_ResourceManager::Services services;
    services.engine = &engine_;
    services.sleeper = [](std::chrono::milliseconds) {};
    manager_ = std::make_unique<CM_SQL_ResourceManager>("HUB", &log_, services);
    applications.lendSqlRequests(
        [this](int type, const char* text, const char* thru) {
          CM_SQL_Request* request = lendNone ? nullptr : manager_->getRequest(type, text, thru);
          if (request != nullptr) ++out_;
          return request;
        },
        [this](CM_SQL_Request* request) {
          --out_;
          manager_->doneWith(request);
        });
  }
  ~MonitorRoad() override {
    EXPECT_EQ(out_, 0) << "every request lent is given back";
    applications.lendSqlRequests(nullptr, nullptr);
  }

  CMQueueManager& qm(const std::string& more = "") {
    return queueManager(app(kQueueManagerName, "QM.ONE") + more);
  }
  CMVZResource& queue(CMConfigItem& system, const std::string& name) {
    return dynamic_cast<CMVZResource&>(resource(kLocalQueueType, app(kQueueName, name), system));
  }

  // One monitoring query of the queue manager's objects through its monitoring node.
  std::map<int, std::string> monitor(const std::string& text, int requestId,
                                     const std::string& origin, const std::string& object,
                                     const CMVZMonitorColumn* map, int count, unsigned& code) {
    CMAttributeSet set;
    CMSqlRequestPort& pool = ports.sqlRequests();
    CMPooledRequest<CMSqlRequestPort> request(
        pool, pool.findSQLRequest(requestId, text.c_str(), kRoute, 1));
    EXPECT_TRUE(request);
    if (!request) return {};
    request->setParmMarker(0, origin.c_str());
    request->setParmMarker(1, "QM.ONE");
    request->setParmMarker(2, object.c_str());
    code = CMVZAttributes::getVZMonitorAttributes(set, *request, map, count);
    return byNumber(set);
  }

  // The take action of the item; the results it added.
  std::vector<Result> takeAction(CMConfigItem& item, const std::optional<std::string>& command,
                                 unsigned* code = nullptr,
                                 long function = CMVZAttributes::kTakeAction) {
    CMDefErrorSet errors;
    const unsigned answered =
        item.executeApplicationSpecific(functionRequest(function, command), errors);
    if (code != nullptr) *code = answered;
    return resultsOf(errors);
  }

  // The simulated queue manager's object, null when it has none.
  std::optional<zebhost::agentsim::SimulatedResource> realObject(const std::string& name) const {
    const auto system = simulation_->agent("HOSTA::RCACFG")->system("QM.ONE");
    if (!system) return std::nullopt;
    for (const zebhost::agentsim::SimulatedResource& object : system->resources) {
      if (object.name == name) return object;
    }
    return std::nullopt;
  }
  std::string realValue(const std::string& name, short number) const {
    const auto object = realObject(name);
    if (!object) return "(no object)";
    CMAttributeSet attributes(object->attributes.c_str(), 1);
    return attributes.getAttributeValue(CMAttributeKey(number, 1));
  }
  static std::string marker(const zebhost::AgentStatement& statement, const std::string& name) {
    for (const zebhost::AgentMarker& marker : statement.markers) {
      if (marker.name == name) return marker.value.value_or("(null)");
    }
    return "(none)";
  }

  // Changes a reply of the simulation before the engine hands it over.
  std::function<void(const zebhost::AgentStatement&, zebhost::AgentReply&)> rewrite;
  bool lendNone = false;
  std::vector<zebhost::AgentStatement> actions_;  // the take-action statements sent
  zebhost::NodeTable nodes_;

 private:
  zebhost::AgentEndpointRegistry registry_;
  zebhost::SqlEngine engine_{nodes_, registry_};
  std::shared_ptr<zebhost::agentsim::AgentSimulation> simulation_;
  std::shared_ptr<zebtest::road::RecordingAgents> recorder_;
  CM_Log log_;
  std::unique_ptr<CM_SQL_ResourceManager> manager_;
  int out_ = 0;

 protected:
  std::vector<std::string> refused() const { return simulation_->refusedStatements(); }

};

// ---- the monitoring node ----

// The node-status table lists the queue manager's offline node first: the online one
// after it gives the node and the route, asked with the exact text; no online node, no
// node at all and no request are each reported.
TEST_F(MonitorRoad, TheFirstOnlineNodeOfTheQueueManagerServesIt) {
  CMQueueManager& system = qm();
  std::string node = "old";
  std::string route = "old";
  EXPECT_EQ(CMVZAttributes::getVZMonitorOriginNodeName(system, node, route), 0u);
  EXPECT_EQ(node, kMonitorNode);
  EXPECT_EQ(route, kRoute);
  ASSERT_EQ(applications.sqlCalls().size(), 1u);
  const auto& asked = applications.sqlCalls()[0];
  EXPECT_EQ(asked.type, 999);
  EXPECT_EQ(asked.text1, kNodeStatusText);
  EXPECT_EQ(asked.text1.size(), 245u);
  EXPECT_EQ(asked.text2, "") << "asked of the host itself";
  EXPECT_EQ(asked.applicationId, 1);

  nodes_.setOnline(kMonitorNode, false);
  EXPECT_EQ(CMVZAttributes::getVZMonitorOriginNodeName(system, node, route), 0x841839u);
  EXPECT_EQ(node, "");
  nodes_.setOnline("QM.ONE:HOSTA", true);
  EXPECT_EQ(CMVZAttributes::getVZMonitorOriginNodeName(system, node, route), 0u);
  EXPECT_EQ(node, "QM.ONE:HOSTA");
  EXPECT_EQ(route, "HUB.A");

  CMQueueManager& unknown = queueManager(app(kQueueManagerName, "QM.TWO"));
  EXPECT_EQ(CMVZAttributes::getVZMonitorOriginNodeName(unknown, node, route), 0x841839u);
  lendNone = true;
  EXPECT_EQ(CMVZAttributes::getVZMonitorOriginNodeName(system, node, route), 0x4217A7u);
  EXPECT_TRUE(refused().empty());
}

// ---- one monitoring row ----

// The queue's counters as the monitoring node reports them after its traffic, asked
// through the node's route with the node, the queue manager and the queue as markers,
// each with the status 1; a queue the node does not know gives the status 3 alone. No
// online monitoring node gives the status 2 and no error, a failed lookup the status 2
// and its code.
TEST_F(MonitorRoad, AMonitoringRowBecomesAttributesWithItsStatus) {
  CMQueueManager& system = qm();
  CMVZResource& orders = queue(system, "ORDERS");
  unsigned code = 1;
  const auto read = [&](const CMConfigItem& item) {
    CMAttributeSet set;
    code = CMVZAttributes::readMonitorValues(item, 996, kQueueQuery.c_str(), kQueueMap,
                                             std::size(kQueueMap), set);
    return byNumber(set);
  };
  EXPECT_EQ(read(orders), (std::map<int, std::string>{{3578, "4"},
                                                      {3577, "1"},
                                                      {3580, "3"},
                                                      {3579, "30"},
                                                      {3575, "100"},
                                                      {3582, "0"},
                                                      {3571, "1"}}));
  EXPECT_EQ(code, 0u);
  const auto& asked = applications.sqlCalls().back();
  EXPECT_EQ(asked.type, 996);
  EXPECT_EQ(asked.text2, kRoute);
  EXPECT_EQ(asked.applicationId, 1);

  EXPECT_EQ(read(queue(system, "NOT.THERE")), (std::map<int, std::string>{{3571, "3"}}));
  EXPECT_EQ(code, 0u);

  nodes_.setOnline(kMonitorNode, false);
  const std::size_t calls = applications.sqlCalls().size();
  EXPECT_EQ(read(orders), (std::map<int, std::string>{{3571, "2"}}));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(applications.sqlCalls().size(), calls + 1) << "the node-status query alone";
  lendNone = true;
  EXPECT_EQ(read(orders), (std::map<int, std::string>{{3571, "2"}}));
  EXPECT_EQ(code, 0x4217A7u);
  EXPECT_TRUE(refused().empty());
}

// A stopped channel has no start time and no unit of work: those columns are null and
// add nothing, the rest do; a failed open or fetch gives the status 4 alone.
TEST_F(MonitorRoad, NullColumnsAndFailuresOfAMonitoringRead) {
  unsigned code = 1;
  EXPECT_EQ(monitor(kChannelQuery, 997, kMonitorNode, "TO.TWO", kChannelMap, std::size(kChannelMap),
                    code),
            (std::map<int, std::string>{{3317, "0"}, {3314, "0"}, {3315, "0"}, {3571, "1"}}));
  EXPECT_EQ(code, 0u);

  // A node that no agent serves: the open fails.
  EXPECT_EQ(monitor(kChannelQuery, 997, "NO.SUCH:NODE", "TO.TWO", kChannelMap,
                    std::size(kChannelMap), code),
            (std::map<int, std::string>{{3571, "4"}}));
  EXPECT_EQ(code, 0x4217A8u);

  // A status that is no number: the fetch fails.
  rewrite = [](const zebhost::AgentStatement&, zebhost::AgentReply& reply) {
    for (zebhost::AgentRow& row : reply.rows) row.values[0] = "RUNNING";
  };
  EXPECT_EQ(monitor(kChannelQuery, 997, kMonitorNode, "TO.TWO", kChannelMap, std::size(kChannelMap),
                    code),
            (std::map<int, std::string>{{3571, "4"}}));
  EXPECT_EQ(code, 0x4217AAu);
}

// ---- the take action ----

// "?" is the object's name and "??" one "?". A name that is no bare name goes in quoted
// (apostrophes doubled; inside a quoted value only doubled), so it stays one value:
// whatever it holds, the real queue manager defines exactly that object and nothing else.
TEST_F(MonitorRoad, TheObjectNameFillsTheCommandAsOneValue) {
  CMQueueManager& system = qm();
  struct Case {
    const char* name;
    const char* command;
    const char* sent;
  };
  const Case cases[] = {
      {"Q1", "DEFINE QLOCAL(?) DESCR('WHAT ?" "?')", "VZ:DEFINE QLOCAL(Q1) DESCR('WHAT ?')"},
      {"low.q", "DEFINE QLOCAL(?)", "VZ:DEFINE QLOCAL('low.q')"},
      {"MY Q", "DEFINE QLOCAL(?)", "VZ:DEFINE QLOCAL('MY Q')"},
      {"X) DESCR(HACKED", "DEFINE QLOCAL(?)", "VZ:DEFINE QLOCAL('X) DESCR(HACKED')"},
      {"IT'S", "DEFINE QLOCAL(?) DESCR('copy of ?')",
       "VZ:DEFINE QLOCAL('IT''S') DESCR('copy of IT''S')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    actions_.clear();
    EXPECT_EQ(takeAction(queue(system, c.name), c.command), (std::vector<Result>{{0, ""}}));
    ASSERT_EQ(actions_.size(), 1u);
    EXPECT_EQ(marker(actions_[0], "CLCMD"), c.sent);
    EXPECT_TRUE(realObject(c.name).has_value());
  }
  EXPECT_EQ(realValue("Q1", kDescription), "WHAT ?");
  EXPECT_EQ(realValue("IT'S", kDescription), "copy of IT'S");
  EXPECT_FALSE(realObject("X").has_value()) << "the name added no keyword";
  EXPECT_FALSE(realObject("LOW.Q").has_value()) << "the name kept its case";
  EXPECT_TRUE(refused().empty());
}

// A command that works is sent to the monitoring node through its route and audited with
// the command as the client gave it; without an audit log nothing is written.
TEST_F(MonitorRoad, ACommandThatWorksIsAudited) {
  CMVZResource& orders = queue(qm(), "ORDERS");
  EXPECT_EQ(takeAction(orders, "ALTER QLOCAL(?) MAXDEPTH(20)"), (std::vector<Result>{{0, ""}}));
  EXPECT_EQ(realValue("ORDERS", kMaxDepth), "20");
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(marker(actions_[0], "ORIGINNODE"), kMonitorNode);
  const auto& asked = applications.sqlCalls().back();
  EXPECT_EQ(asked.text2, kRoute);

  ASSERT_EQ(store.directRecords().size(), 1u);
  const auto* record = dynamic_cast<const CMVZAuditLogRecord*>(store.directRecords()[0].get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getAction(), CMAuditLogRecord::kApplicationRecord);
  EXPECT_EQ(record->getObjHandle(), orders.getHandle());
  CMAttributeSet details;
  EXPECT_EQ(record->getDetailAttributes(details), 0u);
  EXPECT_EQ(details.getAttributeValue(CMAttributeKey(2735, 1)), "6");
  EXPECT_EQ(details.getAttributeValue(CMAttributeKey(2734, 1)), "ALTER QLOCAL(?) MAXDEPTH(20)");
  EXPECT_EQ(details.getAttributeValue(CMAttributeKey(172, 0)), "1");
  EXPECT_EQ(details.entries(), 3u);

  store.setAuditLogActive(false);
  EXPECT_EQ(takeAction(orders, "ALTER QLOCAL(?) MAXDEPTH(30)"), (std::vector<Result>{{0, ""}}));
  EXPECT_EQ(realValue("ORDERS", kMaxDepth), "30");
  EXPECT_EQ(store.directRecords().size(), 1u);
}

// The queue manager's framework attribute WUDIDFQM 2 asks for the session's user at the
// agent: the request with ACTSECURE and the session's name (empty without a session);
// otherwise the request without it. Both are the templates' texts (strict mode).
TEST_F(MonitorRoad, TheSessionSettingChoosesTheRequest) {
  CMUserSession session(handleOf(35, 1), "OPERATOR", CMAffinity(), 1, 0);
  struct Case {
    const char* system;
    CMSessionItem* session;
    int type;
    const std::string* text;
    const char* user;
  };
  const Case cases[] = {
      {"", &session, 995, &kTakeActionText, "(none)"},
      {"<151;0;1;2;>", &session, 994, &kTakeActionWithSessionText, "OPERATOR"},
      {"<151;0;1;2;>", nullptr, 994, &kTakeActionWithSessionText, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    sessions.setActiveSession(c.session);
    actions_.clear();
    CMQueueManager& system = qm(c.system);
    EXPECT_EQ(takeAction(queue(system, "ORDERS"), "ALTER QLOCAL(?) MAXDEPTH(15)"),
              (std::vector<Result>{{0, ""}}));
    const auto& asked = applications.sqlCalls().back();
    EXPECT_EQ(asked.type, c.type);
    EXPECT_EQ(asked.text1, *c.text);
    EXPECT_EQ(asked.applicationId, 1);
    ASSERT_EQ(actions_.size(), 1u);
    EXPECT_EQ(marker(actions_[0], "ACTSECURE"), c.user);
  }
  sessions.setActiveSession(nullptr);
  EXPECT_EQ(kTakeActionText.size(), 146u);
  EXPECT_EQ(kTakeActionWithSessionText.size(), 191u);
  EXPECT_TRUE(refused().empty());
}

// The application's setting asks for the session's user as well; it is read when the
// application object is made, so it is set before.
struct UserIdSetting {
  zebtest::ScopedSetting setting{"VOR_USE_HVW_USERID_AT_HVA", "YES"};
};
class MonitorRoadWithUserIds : public UserIdSetting, public MonitorRoad {};

TEST_F(MonitorRoadWithUserIds, TheApplicationSettingChoosesTheRequestWithTheSession) {
  CMUserSession session(handleOf(35, 1), "OPERATOR", CMAffinity(), 1, 0);
  sessions.setActiveSession(&session);
  EXPECT_EQ(takeAction(queue(qm(), "ORDERS"), "ALTER QLOCAL(?) MAXDEPTH(15)"),
            (std::vector<Result>{{0, ""}}));
  sessions.setActiveSession(nullptr);
  EXPECT_EQ(applications.sqlCalls().back().type, 994);
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(marker(actions_[0], "ACTSECURE"), "OPERATOR");
  EXPECT_TRUE(refused().empty());
}

// The command must fit its marker: to the last character it is sent, one more is
// refused before anything is sent.
TEST_F(MonitorRoad, ACommandLongerThanItsMarkerIsNotSent) {
  CMVZResource& orders = queue(qm(), "ORDERS");
  const std::string head = "ALTER QLOCAL(?) DESCR('";
  // "VZ:", the name in place of "?" and the closing "')" fill the marker's 2048.
  const std::string longest = head + std::string(2048 - 3 - (head.size() + 5) - 2, 'D') + "')";
  EXPECT_EQ(takeAction(orders, longest), (std::vector<Result>{{0, ""}}));
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(marker(actions_[0], "CLCMD").size(), 2048u);
  EXPECT_EQ(takeAction(orders, head + "D" + longest.substr(head.size())),
            (std::vector<Result>{{0x84183B, ""}}));
  EXPECT_EQ(actions_.size(), 1u);
}

// Failures before anything is sent, each one result with its code: no command, a name
// that would begin a line, an object outside any queue manager, no online monitoring
// node, no request to be had.
TEST_F(MonitorRoad, TakeActionRefusalsBeforeTheCommandLeaves) {
  CMQueueManager& system = qm();
  CMVZResource& orders = queue(system, "ORDERS");
  EXPECT_EQ(takeAction(orders, std::nullopt), (std::vector<Result>{{0x84183C, ""}}));
  EXPECT_EQ(takeAction(queue(system, "BAD\nDELETE QLOCAL(ORDERS)"), "DISPLAY QLOCAL(?)"),
            (std::vector<Result>{{0x421839, ""}}));
  std::unique_ptr<CMConfigItem> alone =
      makeOwned(CMObjectType::kResource, kLocalQueueType, app(kQueueName, "ALONE").c_str());
  EXPECT_EQ(takeAction(*alone, "DISPLAY QLOCAL(?)"), (std::vector<Result>{{0x421784, ""}}));
  nodes_.setOnline(kMonitorNode, false);
  EXPECT_EQ(takeAction(orders, "DISPLAY QLOCAL(?)"), (std::vector<Result>{{0x841839, ""}}));
  nodes_.setOnline(kMonitorNode, true);
  lendNone = true;
  EXPECT_EQ(takeAction(orders, "DISPLAY QLOCAL(?)"), (std::vector<Result>{{0x4217A7, ""}}));
  EXPECT_TRUE(actions_.empty());
  EXPECT_TRUE(realObject("ORDERS").has_value());
  EXPECT_TRUE(store.directRecords().empty());
}

// A session refused Modify Actual access sends nothing; the refusal's code and inserts
// are the result.
TEST_F(MonitorRoad, TakeActionNeedsModifyActualAccess) {
  CMVZResource& orders = queue(qm(), "ORDERS");
  CMUserSession session(handleOf(35, 1), "VIEWER", CMAffinity(), 1, 0);
  applications.setSecurityPrefix(1, "VZ.");
  sessions.setActiveSession(&session);
  sessions.setAccessChecking(true);
  std::vector<CMAuthorizationRequest::_TypeOfAccessRequired> asked;
  sessions.setProfileRule([&](const CMSessionItem&, const std::string&,
                              CMAuthorizationRequest::_TypeOfAccessRequired access) {
    asked.push_back(access);
    return CMAuthorizationRequest::kCheckNotAllowed;
  });
  unsigned code = 0;
  const std::vector<Result> results = takeAction(orders, "DELETE QLOCAL(?)", &code);
  sessions.setActiveSession(nullptr);
  EXPECT_EQ(results, (std::vector<Result>{{0x4217CF, "ORDERS"}}));
  EXPECT_EQ(code, 0x4217CFu);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], CMAuthorizationRequest::kAccessModifyActual);
  EXPECT_TRUE(actions_.empty());
  EXPECT_TRUE(realObject("ORDERS").has_value());
}

// What the monitoring node answers: a middleware reason with a code of its own gives that
// code, another reason the general agent failure, both with the return code and the
// reason as inserts; a RESULT that is null or no number is a failure naming the node and
// the RESULT, never a success. Only a success is audited. A fetch that fails is reported.
TEST_F(MonitorRoad, TheResultOfTheCommandDecidesTheOutcome) {
  CMVZResource& orders = queue(qm(), "ORDERS");
  struct Case {
    std::optional<std::string> result;  // the RESULT the node answers; none: the simulation's
    const char* command;
    Result expected;
  };
  // Rewrites of the whole reply: an agent that never gets its row ready, and no row.
  const std::string neverReady = "(never ready)";
  const std::string noRow = "(no row)";
  const Case cases[] = {
      {std::nullopt,
       "DEFINE QLOCAL(?)",
       {0x841770, "2;2"}},  // it exists: the simulation's reason 2
      {"2085", "DISPLAY QLOCAL(?)", {0x841799, "2;2085"}},
      {"-1", "DISPLAY QLOCAL(?)", {0x841770, "2;-1"}},
      {"(null)", "DISPLAY QLOCAL(?)", {0x84183A, std::string(kMonitorNode) + "; "}},
      {"OK", "DISPLAY QLOCAL(?)", {0x84183A, std::string(kMonitorNode) + ";OK"}},
      {"0x0", "DISPLAY QLOCAL(?)", {0x84183A, std::string(kMonitorNode) + ";0x0"}},
      {"", "DISPLAY QLOCAL(?)", {0x84183A, std::string(kMonitorNode) + "; "}},
      {neverReady, "DISPLAY QLOCAL(?)", {0x4217AA, ""}},
      {noRow, "DISPLAY QLOCAL(?)", {0x4217AA, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.value_or("(simulation)"));
    rewrite = [&](const zebhost::AgentStatement&, zebhost::AgentReply& reply) {
      if (!c.result) return;
      if (*c.result == noRow) reply.rows.clear();
      for (zebhost::AgentRow& row : reply.rows) {
        if (*c.result == neverReady) {
          row.notReadyFetches = 1000;
          continue;
        }
        if (*c.result == "(null)") {
          row.values[0].reset();
        } else {
          row.values[0] = *c.result;
        }
      }
    };
    EXPECT_EQ(takeAction(orders, c.command), std::vector<Result>{c.expected});
  }
  EXPECT_TRUE(store.directRecords().empty());
  EXPECT_EQ(actions_.size(), std::size(cases));
}

// A function that is not the take action is answered 0x841A11 and then handled by the
// framework, which knows none either; a request without a function code is the
// framework's alone (here a revert to a base object the queue does not have).
TEST_F(MonitorRoad, OtherFunctionsGoToTheFramework) {
  CMVZResource& orders = queue(qm(), "ORDERS");
  unsigned code = 0;
  EXPECT_EQ(takeAction(orders, "DISPLAY QLOCAL(?)", &code, 5),
            (std::vector<Result>{{0x841A11, ""}, {0x4219E8, ""}}));
  EXPECT_EQ(code, 0x4219E8u);

  CMDefErrorSet direct;
  EXPECT_EQ(
      rules.processApplicationSpecific(orders, functionRequest(5, "DISPLAY QLOCAL(?)"), direct),
      0x841A11u);
  EXPECT_EQ(resultsOf(direct), (std::vector<Result>{{0x841A11, ""}}));

  CMAttributeSet revert;
  auto* function = new CMAttribute(cmattr::kApplicationFunction, 0);
  function->setValue(2L);
  revert.insert(function);
  CMDefErrorSet none;
  EXPECT_EQ(rules.processApplicationSpecific(orders, revert, none), 0x841A11u);
  EXPECT_TRUE(none.isEmpty());
  CMDefErrorSet errors;
  const unsigned reverted = orders.executeApplicationSpecific(revert, errors);
  EXPECT_EQ(reverted, 0x421A7Eu) << "no base object";
  EXPECT_EQ(resultsOf(errors), (std::vector<Result>{{0x421A7E, "ORDERS"}}));
  EXPECT_TRUE(actions_.empty());
}

// Secrets never reach a trace or an audit record: the values of LDAPPWD and PASSWORD are
// masked, quoted or not, whatever the quoted values around them hold.
TEST_F(MonitorRoad, TakeActionLogsNoSecrets) {
  CMVZResource& orders = queue(qm(), "ORDERS");
  rewrite = [](const zebhost::AgentStatement&, zebhost::AgentReply& reply) {
    for (zebhost::AgentRow& row : reply.rows) row.values[0] = "0";
  };
  struct Case {
    const char* command;
    const char* logged;
  };
  const Case cases[] = {
      {"ALTER AUTHINFO(?) LDAPPWD('s3cret')", "ALTER AUTHINFO(?) LDAPPWD('********')"},
      {"ALTER CHANNEL(?) password (hunter2) DESCR('x')",
       "ALTER CHANNEL(?) password (********) DESCR('x')"},
      {"ALTER AUTHINFO(?) LDAPPWD('a''b)c') DESCR('d')",
       "ALTER AUTHINFO(?) LDAPPWD('********') DESCR('d')"},
      {"ALTER AUTHINFO(?) DESCR('PASSWORD(') LDAPPWD('real')",
       "ALTER AUTHINFO(?) DESCR('PASSWORD(') LDAPPWD('********')"},
      {"ALTER AUTHINFO(?) LDAPPWD('unended", "ALTER AUTHINFO(?) LDAPPWD('********'"},
  };
  zebtest::CapturingTraceSink sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t before = store.directRecords().size();
    sink.clear();
    EXPECT_EQ(takeAction(orders, c.command), (std::vector<Result>{{0, ""}}));
    ASSERT_EQ(store.directRecords().size(), before + 1);
    CMAttributeSet details;
    store.directRecords().back()->getDetailAttributes(details);
    EXPECT_EQ(details.getAttributeValue(CMAttributeKey(2734, 1)), c.logged);
    const std::vector<std::string> lines = sink.texts();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      for (const char* secret : {"s3cret", "hunter2", "b)c", "real", "unended"}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(sink.contains("********"));
  }
}

}  // namespace vz_monitor_test

namespace vz_monitor_test {

// ---- the queue manager's own monitoring and client requests ----

// The queue manager's monitoring row, asked with its own query (checked byte for byte by
// the simulation's strict mode): its seven values and the status 1; without an online
// monitoring node the status 2 alone, and no error.
TEST_F(MonitorRoad, TheQueueManagersMonitoringRowIsItsSevenValues) {
  CMQueueManager& system = qm();
  CMAttributeSet set;
  EXPECT_EQ(system.getVZMonitorAttributes(set), 0u);
  const std::map<int, std::string> values = byNumber(set);
  EXPECT_EQ(values.at(3571), "1");
  EXPECT_EQ(values.at(3806), "1") << "running";
  for (const int number : {3800, 3801, 3802, 3803, 3804}) EXPECT_TRUE(values.contains(number)) << number;
  EXPECT_TRUE(refused().empty()) << refused().front();
  ASSERT_FALSE(applications.sqlCalls().empty());
  EXPECT_EQ(applications.sqlCalls().back().type, 996);
  EXPECT_EQ(applications.sqlCalls().back().text2, kRoute);

  nodes_.setOnline(kMonitorNode, false);
  CMAttributeSet none;
  EXPECT_EQ(system.getVZMonitorAttributes(none), 0u);
  EXPECT_EQ(byNumber(none), (std::map<int, std::string>{{3571, "2"}}));
}

// A local queue's monitoring row, asked with its own query (request 998, checked byte for
// byte by the simulation's strict mode) through the node's route with the node, the
// queue manager and the queue as markers: its eleven values and the status 1; without
// an online monitoring node the status 2 alone, and no error.
TEST_F(MonitorRoad, ALocalQueuesMonitoringRowIsItsElevenValues) {
  CMVZResource& orders = queue(qm(), "ORDERS");
  CMAttributeSet set;
  EXPECT_EQ(orders.getVZMonitorAttributes(set), 0u);
  EXPECT_EQ(byNumber(set), (std::map<int, std::string>{{3582, "0"},
                                                       {3581, "0"},
                                                       {3580, "3"},
                                                       {3579, "30"},
                                                       {3578, "4"},
                                                       {3577, "1"},
                                                       {3576, "0"},
                                                       {3575, "100"},
                                                       {3574, "100"},
                                                       {3573, "0"},
                                                       {3572, "0"},
                                                       {3571, "1"}}));
  EXPECT_TRUE(refused().empty()) << refused().front();
  ASSERT_FALSE(applications.sqlCalls().empty());
  const auto& asked = applications.sqlCalls().back();
  EXPECT_EQ(asked.type, 998);
  EXPECT_EQ(asked.text1, kQueueQuery);
  EXPECT_EQ(asked.text1.size(), 370u);
  EXPECT_EQ(asked.text2, kRoute);
  EXPECT_EQ(asked.applicationId, 1);

  nodes_.setOnline(kMonitorNode, false);
  CMAttributeSet none;
  EXPECT_EQ(orders.getVZMonitorAttributes(none), 0u);
  EXPECT_EQ(byNumber(none), (std::map<int, std::string>{{3571, "2"}}));
}

// A function other than start and stop is a take action of the queue manager itself.
TEST_F(MonitorRoad, AnotherFunctionOfTheQueueManagerIsATakeAction) {
  CMQueueManager& system = qm();
  unsigned code = 1;
  const std::vector<Result> results = takeAction(system, "DEFINE QLOCAL(NEW.FROM.QMGR)", &code);
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(results.size(), 1u) << "the take action's own result, none of the queue manager's";
  EXPECT_TRUE(realObject("NEW.FROM.QMGR").has_value());
}

}  // namespace vz_monitor_test

namespace vz_monitor_test {

// ---- a channel's monitoring ----

// A channel's monitoring row, asked with its own query (request 997, checked byte for byte
// by the simulation's strict mode) through the node's route with the node, the queue
// manager and the channel as markers: the values the row holds and the status 1, the
// columns it leaves null left out. Without an online monitoring node the status 2 alone
// and no error; a client connection and a channel outside any queue manager ask nothing.
TEST_F(MonitorRoad, AChannelsMonitoringRowIsItsThirteenColumns) {
  CMQueueManager& system = qm();
  auto& channel = dynamic_cast<CMVZResource&>(resource(4096 + 9, app(3501, "TO.TWO"), system));
  CMAttributeSet set;
  EXPECT_EQ(channel.getVZMonitorAttributes(set), 0u);
  EXPECT_EQ(byNumber(set), (std::map<int, std::string>{{3317, "0"},
                                                       {3316, "0"},
                                                       {3315, "0"},
                                                       {3314, "0"},
                                                       {3313, "0"},
                                                       {3312, "0"},
                                                       {3310, "0"},
                                                       {3309, "0"},
                                                       {3306, "0"},
                                                       {3571, "1"}}));
  EXPECT_TRUE(refused().empty()) << refused().front();
  ASSERT_FALSE(applications.sqlCalls().empty());
  const auto& asked = applications.sqlCalls().back();
  EXPECT_EQ(asked.type, 997);
  EXPECT_EQ(asked.text1, kChannelQuery);
  EXPECT_EQ(asked.text1.size(), 393u);
  EXPECT_EQ(asked.text2, kRoute);
  EXPECT_EQ(asked.applicationId, 1);

  // A channel the monitoring node does not know: no row.
  auto& unknown = dynamic_cast<CMVZResource&>(resource(4096 + 11, app(3501, "FROM.NOWHERE"), system));
  CMAttributeSet none;
  EXPECT_EQ(unknown.getVZMonitorAttributes(none), 0u);
  EXPECT_EQ(byNumber(none), (std::map<int, std::string>{{3571, "3"}}));

  const std::size_t calls = applications.sqlCalls().size();
  auto& client = dynamic_cast<CMVZResource&>(resource(4096 + 19, app(3501, "TO.TWO"), system));
  CMAttributeSet clientSet;
  EXPECT_EQ(client.getVZMonitorAttributes(clientSet), 0u);
  EXPECT_TRUE(clientSet.isEmpty());
  std::unique_ptr<CMConfigItem> alone = makeOwned(CMObjectType::kResource, 4096 + 9, app(3501, "ALONE").c_str());
  CMAttributeSet aloneSet;
  EXPECT_EQ(dynamic_cast<CMVZResource&>(*alone).getVZMonitorAttributes(aloneSet), 0u);
  EXPECT_TRUE(aloneSet.isEmpty());
  EXPECT_EQ(applications.sqlCalls().size(), calls) << "nothing asked";

  nodes_.setOnline(kMonitorNode, false);
  CMAttributeSet offline;
  EXPECT_EQ(channel.getVZMonitorAttributes(offline), 0u);
  EXPECT_EQ(byNumber(offline), (std::map<int, std::string>{{3571, "2"}}));
}

}  // namespace vz_monitor_test
