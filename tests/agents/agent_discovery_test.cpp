// Agent discovery on the real configuration: the node-status rows a scripted SQL path
// answers become agent items (made by a recording agent class), only the last row of a
// node counting; unclaimed nodes, other products and rows without affinities make
// nothing; busy locks skip the node; the narrow scan asks at most once per 10 seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/agent_discovery.h"
#include "host/host_info.h"
#include "manager/configuration.h"
#include "objectmodel/config_agent_item.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "tests/support/capture_trace.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scripted_sql_path.h"

namespace agent_discovery_test {

using zebtest::RealConfiguration;
using zebtest::ScriptedSqlPath;
using Row = ScriptedSqlPath::Row;

// The statements are compared character by character, so this run of blanks between the clauses
// counts.
const std::string kBlanks(26, ' ');

// An agent item that records what discovery tells it.
class RecordingAgent : public CMConfigAgentItem {
 public:
  // Built from the spec that the configuration passes to the item maker, with no item to base it
  // on and no inherited model.
  RecordingAgent(const CMItemSpec& spec, CMConfigurationPorts* configuration)
      : CMConfigAgentItem(spec.type, spec.handle, spec.parent, nullptr, spec.attributeText, configuration, 0) {}

  // The double keeps its name in attribute 8.
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  void bringOnline(int online, const char* version, const char* thruNode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Arguments are stored as one line of text, so a test can compare calls, their arguments and
    // their order in a single expectation.
    calls_.push_back("bringOnline " + std::to_string(online) + " " + version + " " + thruNode);
  }
  void resetFailed(int force) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("resetFailed " + std::to_string(force));
  }
  std::vector<std::string> calls() const {
    // The list is copied under the mutex that the recording methods take, so a test compares a
    // snapshot.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::string attribute(short number) const {
    return getAttributeSet().getAttributeValue(CMAttributeKey(number, 0));
  }
  bool hasAttribute(short number) const { return getAttributeSet().findAttrKey(number, 0) != nullptr; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A node-status row of a configuration agent; `changes` replace or (empty name) drop
// columns.
Row nodeRow(const std::string& node, const std::string& online, const std::string& version,
            const std::string& thruNode, std::vector<std::pair<std::string, std::string>> changes = {}) {
  Row row{{"Y7ONLINE", online},        {"NODE", node},          {"THRUNODE", thruNode},
          {"VERSION", version},        {"NODETYPE", "V"},       {"PRODUCT", "XN"},
          {"HOSTADDR", "ip:10.1.1.1"}, {"ORIGINNODE", "ORIG1"}, {"AFFINITIES", "00000000000002000000000000000000"}};
  // A change overwrites a column or adds one, also with an empty value; taking a column away is
  // done by without().
  for (const auto& [column, value] : changes) row[column] = value;
  return row;
}

// The row is taken by value, so the caller's row keeps the column.
Row without(Row row, const std::string& column) {
  row.erase(column);
  return row;
}

class AgentDiscoveryTest : public ::testing::Test {
 protected:
  AgentDiscoveryTest() {
    // The factory must be set before real.start. The tests script answers through sql as their
    // first step, so the path has to exist once the constructor is done.
    real.setSqlPathFactory([this](const char*, CM_Log*) {
      auto path = std::make_unique<ScriptedSqlPath>();
      // Only a plain pointer is kept; the path itself goes to the configuration, and sql is usable
      // as long as that holds it.
      sql = path.get();
      return path;
    });
    CMConfiguration::Options options;
    options.itemMaker = [this](const CMItemSpec& spec) -> CMConfigItem* {
      // Configuration agents become recording doubles, so the tests can see what discovery calls
      // on them.
      if (spec.type.getType() == CMObjectType::kConfigAgent) return new RecordingAgent(spec, real.get());
      // Plain agents have no class of their own here: a plain item stands for one.
      if (spec.type.getType() == CMObjectType::kVantorAgent) {
        return new CMConfigItem(spec.type, spec.handle, spec.parent, nullptr, spec.attributeText, real.get(), 0);
      }
      return nullptr;
    };
    real.start(options);
  }

  // The agent items by name, in set order.
  std::vector<RecordingAgent*> agents() {
    std::vector<RecordingAgent*> found;
    for (CMConfigItem* item : real->agentDiscovery().returnAgents())
      found.push_back(dynamic_cast<RecordingAgent*>(item));
    return found;
  }
  RecordingAgent* agent(const std::string& name) {
    for (RecordingAgent* found : agents()) {
      if (found != nullptr && found->getNameText(100) == name) return found;
    }
    return nullptr;
  }

  RealConfiguration real;
  ScriptedSqlPath* sql = nullptr;
};

// Holds a lock on another thread until the test lets go.
class LockHeldElsewhere {
 public:
  template <typename Take, typename Give>
  LockHeldElsewhere(Take take, Give give)
      : thread_([this, take, give] {
          // The same thread takes and gives back the lock. The constructor returns only after
          // held_ is set, so the lock is surely held when the test goes on.
          take();
          held_.set_value();
          release_.get_future().wait();
          give();
        }) {
    held_.get_future().wait();
  }
  ~LockHeldElsewhere() {
    // Joining makes sure the lock has been given back before the scope ends, so the next step of a
    // test finds it free.
    release_.set_value();
    thread_.join();
  }

 private:
  // Both promises are declared before the thread: members are built in this order, and the thread
  // uses the promises as soon as it runs.
  std::promise<void> held_;
  std::promise<void> release_;
  std::thread thread_;
};

TEST_F(AgentDiscoveryTest, AskTheNodeStatusTableWithTheExactStatements) {
  // The closing blank after GBLTMSTMP is part of the statement. ORDER BY NODE keeps the rows of a
  // node together, and the time stamp puts the newest last.
  EXPECT_STREQ(CMAgentDiscovery::kAllAgentsQuery,
               ("SELECT HOSTADDR, Y7ONLINE, ORIGINNODE, NODE, NODETYPE, PRODUCT, THRUNODE, VERSION, AFFINITIES" +
                kBlanks + "FROM D7ORI.INODESTS" + kBlanks + "WHERE AFFINITIES LIKE '*'" + kBlanks +
                "ORDER BY NODE, GBLTMSTMP ")
                   .c_str());
  // The narrow statement asks for four columns only and filters on one full affinity string
  // instead of taking all of them.
  EXPECT_STREQ(CMAgentDiscovery::kConfigAgentsQuery,
               ("SELECT Y7ONLINE, NODE, THRUNODE, VERSION" + kBlanks + "FROM D7ORI.INODESTS" + kBlanks +
                "WHERE AFFINITIES LIKE '00000000000002000000000000000000*'" + kBlanks + "ORDER BY NODE, GBLTMSTMP ")
                   .c_str());
  real->agentDiscovery().scanForAllAgents();
  const auto asked = sql->asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].requestType, CMAgentDiscovery::kAllAgentsRequest);
  EXPECT_EQ(asked[0].text, CMAgentDiscovery::kAllAgentsQuery);
  // The count of requests out must be back at 0 after a scan; the other scans below check the
  // same, also after errors.
  EXPECT_EQ(sql->requestsOut(), 0);
}

TEST_F(AgentDiscoveryTest, OnlyTheLastRowOfANodeReachesItsAgentItem) {
  // The rows share a node and differ in version, hub and address, so the values found on the item
  // show which row was used.
  sql->answerRows({nodeRow("ALPHA*", "N", "01.00.01", "HUB1", {{"HOSTADDR", "ip:first"}}),
                   nodeRow("ALPHA*", "N", "01.00.02", "HUB2", {{"HOSTADDR", "ip:second"}}),
                   nodeRow("ALPHA*", "Y", "01.00.03", "HUB3",
                           {{"HOSTADDR", "ip:third"}, {"ORIGINNODE", "ORIG3"}, {"NODETYPE", "R"}})});
  real->agentDiscovery().scanForAllAgents();

  ASSERT_EQ(agents().size(), 1u);
  RecordingAgent* alpha = agent("ALPHA*");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->getType().getType(), CMObjectType::kConfigAgent);
  // A single pair of calls shows that the first two rows were not handed over. The reset comes
  // before the online call, and "Y" arrives as 1.
  EXPECT_EQ(alpha->calls(), (std::vector<std::string>{"resetFailed 1", "bringOnline 1 01.00.03 HUB3"}));
  EXPECT_EQ(alpha->attribute(cmattr::kAgentType), "C");
  EXPECT_EQ(alpha->attribute(cmattr::kAgentProduct), "XN");
  EXPECT_EQ(alpha->attribute(cmattr::kAgentHost), "ip:third");
  EXPECT_EQ(alpha->attribute(cmattr::kAgentOriginNode), "ORIG3");
  EXPECT_EQ(alpha->attribute(cmattr::kAgentAffinities), "00000000000002000000000000000000");
  // The status attribute keeps the letter of the row, unlike the number passed to bringOnline.
  EXPECT_EQ(alpha->attribute(cmattr::kAgentStatus), "Y");
  EXPECT_EQ(alpha->isInDatabase(), 1);
  EXPECT_EQ(sql->requestsOut(), 0);
}

TEST_F(AgentDiscoveryTest, EachNodeIsHandedOverOnceAndAKnownAgentIsRefreshed) {
  sql->answerRows({nodeRow("ALPHA*", "Y", "01.00.00", "HUB"), nodeRow("BETA*", "N", "02.00.00", "HUB")});
  real->agentDiscovery().scanForAllAgents();
  // BETA* is absent from the second answer. Its item stays and gets no further calls, while ALPHA*
  // gets a second pair on the same item.
  sql->answerRows({nodeRow("ALPHA*", "N", "01.00.09", "HUB")});
  real->agentDiscovery().scanForAllAgents();

  ASSERT_EQ(agents().size(), 2u);
  EXPECT_EQ(agent("ALPHA*")->calls(),
            (std::vector<std::string>{"resetFailed 1", "bringOnline 1 01.00.00 HUB", "resetFailed 1",
                                      "bringOnline 0 01.00.09 HUB"}));
  EXPECT_EQ(agent("ALPHA*")->attribute(cmattr::kAgentStatus), "N");
  EXPECT_EQ(agent("BETA*")->calls(), (std::vector<std::string>{"resetFailed 1", "bringOnline 0 02.00.00 HUB"}));
}

TEST_F(AgentDiscoveryTest, RowsThatMakeNoAgentItem) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
  };
  // The second and third node names end in '*' like the claimed nodes of the other tests, so only
  // the product or the absent column can be what stops them.
  const std::vector<Case> cases = {
      {"a node no application claims", {nodeRow("GAMMA", "Y", "01.00.00", "HUB")}},
      {"another product", {nodeRow("DELTA*", "Y", "01.00.00", "HUB", {{"PRODUCT", "KQ"}})}},
      {"no affinities", {without(nodeRow("EPSILON*", "Y", "01.00.00", "HUB"), "AFFINITIES")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql->answerRows(c.rows);
    real->agentDiscovery().scanForAllAgents();
    // One configuration serves all cases, so an item made by an earlier case would show up here as
    // well.
    EXPECT_TRUE(agents().empty());
    EXPECT_EQ(sql->requestsOut(), 0);
  }
}

TEST_F(AgentDiscoveryTest, ARowWithoutAffinitiesLeavesTheEarlierRowOfItsNode) {
  // The second row is the newer one and would win if it counted. It has to be passed over before
  // it replaces the row already kept for the node.
  sql->answerRows({nodeRow("ALPHA*", "Y", "01.00.01", "HUB1"),
                   without(nodeRow("ALPHA*", "N", "01.00.02", "HUB2"), "AFFINITIES")});
  real->agentDiscovery().scanForAllAgents();
  ASSERT_NE(agent("ALPHA*"), nullptr);
  EXPECT_EQ(agent("ALPHA*")->calls(), (std::vector<std::string>{"resetFailed 1", "bringOnline 1 01.00.01 HUB1"}));
}

TEST_F(AgentDiscoveryTest, TheNodeTypeGivesTheAgentType) {
  struct Case {
    const char* node;
    const char* nodeType;
    const char* agentType;
  };
  // Each case has a node of its own, since the items of earlier cases are still in the
  // configuration. Only "V" gives "A"; the empty type and "R" both give "C".
  for (const Case& c : {Case{"V*", "V", "A"}, Case{"EMPTY*", "", "C"}, Case{"R*", "R", "C"}}) {
    SCOPED_TRACE(c.node);
    sql->answerRows({nodeRow(c.node, "Y", "01.00.00", "HUB", {{"NODETYPE", c.nodeType}})});
    real->agentDiscovery().scanForAllAgents();
    ASSERT_NE(agent(c.node), nullptr);
    EXPECT_EQ(agent(c.node)->attribute(cmattr::kAgentType), c.agentType);
  }
}

TEST_F(AgentDiscoveryTest, AFetchErrorDropsThePendingNodeAndKeepsTheOnesHandedOver) {
  // ALPHA* is complete once the first BETA* row arrives, so it is handed over then. BETA* would be
  // complete only at a normal end of the rows, and the end status of -7 comes instead.
  sql->answerRows({nodeRow("ALPHA*", "Y", "01.00.00", "HUB"), nodeRow("BETA*", "Y", "01.00.00", "HUB")});
  sql->setEndStatus(-7);
  real->agentDiscovery().scanForAllAgents();
  EXPECT_NE(agent("ALPHA*"), nullptr);
  EXPECT_EQ(agent("BETA*"), nullptr);
  EXPECT_EQ(sql->requestsOut(), 0);
}

TEST_F(AgentDiscoveryTest, AFailingOpenEndsTheScanQuietly) {
  // Rows are scripted as well, so an empty agent list shows that the failed open kept them from
  // being used. One open means no second try.
  sql->setOpenStatus(-1);
  sql->answerRows({nodeRow("ALPHA*", "Y", "01.00.00", "HUB")});
  real->agentDiscovery().scanForAllAgents();
  EXPECT_TRUE(agents().empty());
  EXPECT_EQ(sql->opens(), 1);
  EXPECT_EQ(sql->requestsOut(), 0);
}

TEST_F(AgentDiscoveryTest, WithoutAPooledRequestTheScansWriteMessage4) {
  sql->setNoRequest(true);
  // The name selects the scan to run and is also the text expected in its message.
  for (const char* function : {"CMConfiguration::scanForAllAgents", "CMConfiguration::scanForAgents"}) {
    SCOPED_TRACE(function);
    // A new sink in each round makes the count of 1 hold for one scan alone.
    zebtest::CapturingTraceSink trace;
    if (std::strcmp(function, "CMConfiguration::scanForAllAgents") == 0) {
      real->agentDiscovery().scanForAllAgents();
    } else {
      real->agentDiscovery().scanForAgents();
    }
    EXPECT_EQ(trace.count("ZEBCM004E"), 1);
    EXPECT_TRUE(trace.contains("CANT_BUILD_SQL"));
    EXPECT_TRUE(trace.contains(function));
  }
  EXPECT_TRUE(agents().empty());
}

TEST_F(AgentDiscoveryTest, ABusyLockSkipsTheNodeUntilTheNextScan) {
  // The rows are scripted once and serve all three scans, so the node is still there to be found
  // when the locks are free.
  sql->answerRows({nodeRow("ALPHA*", "Y", "01.00.00", "HUB")});
  {
    SCOPED_TRACE("the application list");
    // The lock is given back only after the scan has returned. A scan that waited for it would
    // never end, so returning at all shows that it does not wait.
    LockHeldElsewhere held(
        [this] { real->configLock(CMConfiguration::kApplicationListLock).get(kLockExclusive, kLockWait); },
        [this] { real->configLock(CMConfiguration::kApplicationListLock).release(kLockExclusive); });
    real->agentDiscovery().scanForAllAgents();
  }
  EXPECT_TRUE(agents().empty());
  {
    SCOPED_TRACE("the agent set");
    const CMObjectType agentType(CMObjectType::kConfigAgent);
    // This time the application list is free and the set of agent items is locked, which must stop
    // the node in the same way.
    LockHeldElsewhere held(
        [this, agentType] { real->directory().lockConfigItems(agentType, kLockExclusive, kLockWait); },
        [this, agentType] { real->directory().unlockConfigItems(agentType, kLockExclusive); });
    real->agentDiscovery().scanForAllAgents();
  }
  EXPECT_TRUE(agents().empty());
  real->agentDiscovery().scanForAllAgents();
  ASSERT_NE(agent("ALPHA*"), nullptr);
  // One pair of calls after three scans: the two skipped scans left nothing behind to be handed
  // over later.
  EXPECT_EQ(agent("ALPHA*")->calls(), (std::vector<std::string>{"resetFailed 1", "bringOnline 1 01.00.00 HUB"}));
}

// Claims every node whose name ends with "*" for application 0.
class StarClaims : public CMAgentClaims {
 public:
  _Claim whoseAgent(const char* node, int& applicationId) override {
    const std::string name(node);
    // The empty test comes first because back() must not be called on an empty string. The
    // application id is written only for a claimed node.
    if (name.empty() || name.back() != '*') return kUnclaimed;
    applicationId = 0;
    return kClaimed;
  }
};

TEST_F(AgentDiscoveryTest, TheNarrowScanAsksOncePerTenSecondsAndSetsNoAttributes) {
  StarClaims claims;
  // The clock is a variable the test moves by hand. The discovery reads it through a reference, so
  // it is declared first and outlives the discovery.
  std::atomic<CMTime::Seconds> now{100000};
  // This discovery works on the fixture's configuration with other claims. The items it makes live
  // in that configuration, so agent() still finds them through the fixture's own discovery.
  CMAgentDiscovery discovery({*real, claims, real->getLog()}, [&now] { return CMTime(now.load()); });
  sql->answerRows({nodeRow("ALPHA*", "Y", "01.00.01", "HUB1"), nodeRow("ALPHA*", "Y", "01.00.02", "HUB2")});

  discovery.scanForAgents();
  // At 100009 only 9 seconds have passed since the first query, so this scan asks nothing; one
  // more second makes 10, and the third scan asks again.
  now += 9;
  discovery.scanForAgents();
  ASSERT_EQ(sql->asked().size(), 1u);
  EXPECT_EQ(sql->asked()[0].requestType, CMAgentDiscovery::kConfigAgentsRequest);
  EXPECT_EQ(sql->asked()[0].text, CMAgentDiscovery::kConfigAgentsQuery);
  now += 1;
  discovery.scanForAgents();
  EXPECT_EQ(sql->asked().size(), 2u);
  EXPECT_EQ(sql->requestsOut(), 0);

  ASSERT_NE(agent("ALPHA*"), nullptr);
  // Two pairs for three scans: the suppressed scan makes no calls, and the other two both use the
  // last row of the node.
  EXPECT_EQ(agent("ALPHA*")->calls(),
            (std::vector<std::string>{"resetFailed 1", "bringOnline 1 01.00.02 HUB2", "resetFailed 1",
                                      "bringOnline 1 01.00.02 HUB2"}));
  // The scripted rows do carry these columns, yet the narrow scan leaves the attributes unset.
  EXPECT_FALSE(agent("ALPHA*")->hasAttribute(cmattr::kAgentType));
  EXPECT_FALSE(agent("ALPHA*")->hasAttribute(cmattr::kAgentStatus));
}

// Claims with a product they keep as plain agents.
class PlainProductClaims : public StarClaims {
 public:
  // Claiming by node name is inherited; only the product "KQ" is added as one to keep as a plain
  // agent.
  int isValidVantorAgent(const char* product) override { return std::string(product) == "KQ" ? 1 : 0; }
};

TEST_F(AgentDiscoveryTest, ANodeOfAProductTheClaimsAcceptBecomesAPlainAgentWhoeverClaimsIt) {
  PlainProductClaims claims;
  CMAgentDiscovery discovery({*real, claims, real->getLog()}, [] { return CMTime(100000); });
  // DELTA* is claimed and GAMMA is not, yet both carry the accepted product and become plain
  // agents. OMEGA has neither a claim nor an accepted product and makes nothing.
  sql->answerRows({nodeRow("DELTA*", "Y", "01.00.00", "HUB", {{"PRODUCT", "KQ"}}),
                   nodeRow("GAMMA", "N", "01.00.00", "HUB", {{"PRODUCT", "KQ"}}),
                   nodeRow("OMEGA", "Y", "01.00.00", "HUB", {{"PRODUCT", "QJ"}})});
  discovery.scanForAllAgents();
  const std::vector<CMConfigItem*> all = discovery.returnAgents();
  ASSERT_EQ(all.size(), 2u);
  for (CMConfigItem* item : all) {
    EXPECT_EQ(item->getType().getType(), CMObjectType::kVantorAgent);
    EXPECT_EQ(item->getAttributeSet().getAttributeValue(CMAttributeKey(cmattr::kAgentProduct, 0)), "KQ");
    EXPECT_EQ(item->isInDatabase(), 1);
  }
  // The items come back in the order of the rows, so the first is DELTA* with "Y" and the second
  // GAMMA with "N".
  EXPECT_EQ(all[0]->getAttributeSet().getAttributeValue(CMAttributeKey(cmattr::kAgentStatus, 0)), "Y");
  EXPECT_EQ(all[1]->getAttributeSet().getAttributeValue(CMAttributeKey(cmattr::kAgentStatus, 0)), "N");
  EXPECT_EQ(sql->requestsOut(), 0);
}

TEST_F(AgentDiscoveryTest, TheNarrowScanSkipsRowsWithoutANode) {
  StarClaims claims;
  CMAgentDiscovery discovery({*real, claims, real->getLog()}, [] { return CMTime(100000); });
  // The row without a node comes last. If it counted, the item would show version "9" and hub "X".
  sql->answerRows({nodeRow("ALPHA*", "Y", "01.00.01", "HUB1"), without(nodeRow("ALPHA*", "N", "9", "X"), "NODE")});
  discovery.scanForAgents();
  ASSERT_NE(agent("ALPHA*"), nullptr);
  EXPECT_EQ(agent("ALPHA*")->calls(), (std::vector<std::string>{"resetFailed 1", "bringOnline 1 01.00.01 HUB1"}));
}

TEST_F(AgentDiscoveryTest, ReturnAgentsListsConfigurationAgentsThenPlainAgents) {
  sql->answerRows({nodeRow("ALPHA*", "Y", "01.00.00", "HUB")});
  real->agentDiscovery().scanForAllAgents();
  // This agent is made directly, not by a scan. The fixture's item maker builds a plain item for
  // its type, which returnAgents must list behind the configuration agent.
  CMConfigItem* plain = real->items().createNewItem({.type = CMObjectType(CMObjectType::kVantorAgent)}).item;
  ASSERT_NE(plain, nullptr);
  const std::vector<CMConfigItem*> all = real->agentDiscovery().returnAgents();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], agent("ALPHA*"));
  EXPECT_EQ(all[1], plain);
}

TEST(GetHostName, CutsTheComputerNameToTheBuffer) {
  const std::string name = zebhost::hostName();
  char buffer[8];
  // The fill shows which bytes were written. With size 5, four characters and the ending null fit,
  // so the last two bytes must still be '#'.
  std::memset(buffer, '#', sizeof buffer);
  getHostName(buffer, 5);
  EXPECT_EQ(std::string(buffer), name.substr(0, 4));
  EXPECT_EQ(buffer[6], '#');
  EXPECT_EQ(buffer[7], '#');

  // With room for the whole name nothing is cut, which also shows that the short result above came
  // from the size passed in.
  char whole[256];
  getHostName(whole, sizeof whole);
  EXPECT_EQ(std::string(whole), name);
}

}  // namespace agent_discovery_test
