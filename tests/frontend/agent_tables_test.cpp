// The agent list and agent data tables over the role fakes, queried as a client queries
// them through the host's table request: configuration agents before plain agents (as the
// agent discovery lists them) with their affinity, platform and state; an agent's
// attributes and variables read; pairs collected in the session's map with the agent
// owned, handed on (ownership back, data gone), and given back when the session goes; the
// refusals and the echo of an unknown action.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent_discovery.h"
#include "agents/config_agent.h"
#include "agents/plain_agent.h"
#include "frontend/agent_tables.h"
#include "frontend/session_bindings.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/table_answers.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace agent_tables_test {

constexpr const char* kList = "ZEBCVT4L";
constexpr const char* kData = "ZEBCVT5L";
constexpr std::uint64_t kConnection = 31;
const std::string kNoAffinity(43, '0');

using TableRow = HostTables::Row;

void setText(CMConfigItem& item, short key, const std::string& value) {
  CMAttribute attribute(key, 0);
  attribute.setValue(value);
  item.setAttribute(attribute, 0, 0, nullptr);
}

// No node is anybody's: the discovery only lists the agents there are.
class NoClaims : public CMAgentClaims {
 public:
  _Claim whoseAgent(const char*, int&) override { return kUnclaimed; }
};

class AgentTablesTest : public ::testing::Test {
 protected:
  AgentTablesTest() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    // Agents are made as the configuration makes them: top-level items of their own sets,
    // which start-up makes.
    for (int type : {CMObjectType::kConfigAgent, CMObjectType::kVantorAgent}) ports.buildDirectory().rootLock(type);
    ports.buildItems().setItemFactory([this](const CMItemSpec& spec) -> CMConfigItem* {
      std::unique_ptr<CMConfigItem> made;
      if (spec.type.getType() == CMObjectType::kConfigAgent) {
        made = std::make_unique<CMConfigAgent>(spec.handle, spec.resourceType.getApplId(), spec.attributeText, &ports,
                                               0);
      } else if (spec.type.getType() == CMObjectType::kVantorAgent) {
        made = std::make_unique<CMVantorAgent>(spec.handle, spec.resourceType.getApplId(), spec.attributeText, &ports);
      } else {
        return nullptr;
      }
      ports.buildDirectory().addRoot(made.get());
      agents.push_back(std::move(made));
      return agents.back().get();
    });
  }
  ~AgentTablesTest() override {
    for (const auto& agent : agents) ports.buildDirectory().removeRoot(agent.get());
  }
  void SetUp() override { session = fakes.logOn("alice", kConnection); }

  CMConfigAgent& configAgent(const char* node) {
    CMConfigAgent* agent = CMConfigAgent::find(ports, node, 0, 1, 1, 0);
    EXPECT_NE(agent, nullptr);
    return *agent;
  }
  CMVantorAgent& plainAgent(const char* node) {
    const std::string attributes = std::string("<20;0;1;") + node + ";>";
    auto* agent = dynamic_cast<CMVantorAgent*>(ports.items()
                                                   .createNewItem({.type = CMObjectType(CMObjectType::kVantorAgent),
                                                                   .resourceType = CMResourceType(4096),
                                                                   .attributeText = attributes.c_str()})
                                                   .item);
    EXPECT_NE(agent, nullptr);
    return *agent;
  }
  // The agents the client port answers: those the agent discovery lists.
  void discoverAgents() {
    NoClaims claims;
    const CM_Log* log = ports.runtime().getLog();
    ASSERT_NE(log, nullptr);
    const CMAgentDiscovery discovery({ports, claims, *log});
    fakes.client().setAgents(discovery.returnAgents());
  }

  std::string listQuery(std::int32_t prbAct = 3) const {
    return "SELECT * FROM ZEBCVT4L WHERE PRB_ACT = " + std::to_string(prbAct) + " AND USER_HNDL = '" + session + "'";
  }
  static std::string dataQuery(std::int32_t action, const std::string& agent, const std::string& session,
                               const std::string& more = "") {
    return "SELECT * FROM ZEBCVT5L WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND HANDLE = '" + agent +
           "' AND ACTION = " + std::to_string(action) + more;
  }
  std::string dataQuery(std::int32_t action, const CMConfigItem& agent, const std::string& more = "") const {
    return dataQuery(action, zebtest::handleText(agent), session, more);
  }
  static std::string pair(const std::string& name, const std::string& value) {
    return " AND NAME = '" + name + "' AND VALUE = '" + value + "'";
  }
  // The rows of a request that must end after them, and its only row run for `user` on
  // `connection`.
  std::vector<TableRow> rows(const std::string& sql) { return answers.rows(sql, {"alice", kConnection}); }
  TableRow onlyRow(const std::string& sql, const std::string& user = "alice", std::uint64_t connection = kConnection) {
    return answers.onlyRow(sql, {user, connection});
  }
  // Another user's session in update mode, on the next connection.
  std::string otherInUpdateMode() {
    const std::string other = fakes.logOn("bob", kConnection + 1);
    sessionOf(other).setMode(1, nullptr, 0);
    return other;
  }
  std::int32_t otherCollects(const std::string& other, const CMConfigItem& agent, const std::string& more = "") {
    return onlyRow(dataQuery(3, zebtest::handleText(agent), other, more), "bob", kConnection + 1).status();
  }
  CMUserSession& sessionOf(const std::string& handle) {
    return *fakes.client().findSession(zebtest::handleOfText(handle));
  }
  // The pairs the session collected for the agent; empty when it keeps none.
  std::string collected(const std::string& handle, const CMConfigItem& agent) {
    auto kept = fakes.bindings().exchange(zebtest::handleOfText(handle), agent.getHandle());
    auto* data = dynamic_cast<ZebAgentDataExchange*>(kept.get());
    return data != nullptr ? data->pairs() : std::string();
  }
  bool keepsExchange(const std::string& handle, const CMConfigItem& agent) {
    return fakes.bindings().exchange(zebtest::handleOfText(handle), agent.getHandle()) != nullptr;
  }

  zebtest::TestPorts ports;
  // The agents outlive the sessions, which give back what they own as they go.
  std::vector<std::unique_ptr<CMConfigItem>> agents;
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers answers{tables};
  std::string session;
};

TEST_F(AgentTablesTest, AConfigurationWithoutAgentsListsNone) {
  discoverAgents();
  EXPECT_TRUE(rows(listQuery()).empty());
}

TEST_F(AgentTablesTest, TheListShowsConfigurationAgentsFirstWithAffinityPlatformAndState) {
  // Made in this order; the list puts the configuration agents first all the same.
  CMVantorAgent& monitor = plainAgent("MON1");
  setText(monitor, cmattr::kAgentAffinities, "0000000000000400");
  setText(monitor, cmagent::kPlatform, "7");
  monitor.bringOnline(1, "06.20.00", "HUB");
  CMConfigAgent& beta = configAgent("BETA*");
  CMConfigAgent& alpha = configAgent("ALPHA*");
  setText(alpha, cmattr::kAgentAffinities, "00000000000002000000000000000000");
  setText(alpha, cmagent::kPlatform, "3");
  discoverAgents();

  struct Expected {
    const CMConfigItem* agent;
    const char* name;
    std::string affinity;
    std::int32_t platform;
    const char* online;
  };
  const std::vector<Expected> expected = {
      {&beta, "BETA*", kNoAffinity, 0, "N"},
      {&alpha, "ALPHA*", "00000000000002000000000000000000", 3, "N"},
      {&monitor, "MON1", "0000000000000400", 7, "Y"},
  };
  // PRB_ACT 0 follows the statement kind: a select is 3.
  const std::vector<TableRow> list = rows(listQuery(0));
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(list[i].status(), 0);
    EXPECT_EQ(list[i].integer("PRB_ACT"), 3);
    EXPECT_EQ(list[i].text("USER_HNDL"), session);
    EXPECT_EQ(list[i].text("AGENT_HNDL"), zebtest::handleText(*expected[i].agent));
    EXPECT_EQ(list[i].text("AGENT_NAME"), expected[i].name);
    EXPECT_EQ(list[i].text("AFFINITY"), expected[i].affinity);
    EXPECT_EQ(list[i].integer("PLATFORM"), expected[i].platform);
    EXPECT_EQ(list[i].text("ONLINE"), expected[i].online);
    EXPECT_EQ(list[i].text("RESERVED"), "");
  }
}

TEST_F(AgentTablesTest, AReadListsTheAttributesWithValuesAndThenTheVariables) {
  CMConfigAgent& alpha = configAgent("ALPHA*");
  setText(alpha, cmattr::kAgentProduct, "XN");
  setText(alpha, cmagent::kPlatform, "3");
  setText(alpha, cmagent::kVariables, "A=1;B=2;");
  CMConfigAgent& bare = configAgent("BARE*");
  setText(bare, cmattr::kAgentProduct, "KQ");

  struct Case {
    CMConfigAgent* agent;
    std::vector<std::string> attributeValues;  // among the attribute rows
    std::vector<std::pair<std::string, std::string>> variables;
  };
  // The platform shows as its keyword text, as the owning application names it.
  for (const Case& c : {Case{&alpha, {"ALPHA*", "XN", "Selkit"}, {{"A", "1"}, {"B", "2"}}},
                        Case{&bare, {"BARE*", "KQ"}, {}}}) {
    SCOPED_TRACE(c.attributeValues.front());
    const std::vector<TableRow> read = rows(dataQuery(1, *c.agent));
    ASSERT_GE(read.size(), c.attributeValues.size() + c.variables.size());
    const std::size_t attributes = read.size() - c.variables.size();
    std::vector<std::string> values;
    for (std::size_t i = 0; i < attributes; ++i) {
      EXPECT_EQ(read[i].status(), 0);
      EXPECT_EQ(read[i].integer("KIND"), zebagatr::kAttribute);
      EXPECT_NE(read[i].text("NAME"), "");
      EXPECT_EQ(read[i].text("HANDLE"), zebtest::handleText(*c.agent));
      values.push_back(read[i].text("VALUE"));
    }
    for (const std::string& value : c.attributeValues)
      EXPECT_NE(std::find(values.begin(), values.end(), value), values.end()) << value;
    for (std::size_t i = 0; i < c.variables.size(); ++i) {
      const TableRow& row = read[attributes + i];
      EXPECT_EQ(row.integer("KIND"), zebagatr::kVariable);
      EXPECT_EQ(row.text("NAME"), c.variables[i].first);
      EXPECT_EQ(row.text("VALUE"), c.variables[i].second);
    }
  }
}

TEST_F(AgentTablesTest, OneRowAnswersAnUnknownActionOrAMissingAgent) {
  CMConfigAgent& alpha = configAgent("ALPHA*");
  const TableRow echo = onlyRow(dataQuery(5, alpha, pair("N1", "V1")));
  EXPECT_EQ(echo.status(), 0);
  EXPECT_EQ(echo.integer("ACTION"), 5);
  EXPECT_EQ(echo.text("HANDLE"), zebtest::handleText(alpha));
  EXPECT_EQ(echo.text("NAME"), "N1");
  EXPECT_EQ(echo.text("VALUE"), "V1");
  EXPECT_EQ(echo.integer("KIND"), 0);

  const std::string missing = zebtest::handleText(alpha).substr(0, 15) + "E";
  for (std::int32_t action : {1, 3, 4}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(onlyRow(dataQuery(action, missing, session)).status(), zebtest::wideStatus(6048));
  }
  EXPECT_FALSE(keepsExchange(session, alpha));
}

TEST_F(AgentTablesTest, CollectedPairsLiveInTheSessionsMapUntilHandedOn) {
  CMConfigAgent& alpha = configAgent("ALPHA*");
  // Outside update mode the exclusive ownership is refused: nothing is collected.
  EXPECT_EQ(onlyRow(dataQuery(3, alpha, pair("X", "1"))).status(), zebtest::wideStatus(6013));
  EXPECT_FALSE(keepsExchange(session, alpha));

  sessionOf(session).setMode(1, nullptr, 0);
  EXPECT_EQ(onlyRow(dataQuery(3, alpha, pair("X", "1"))).status(), 0);
  EXPECT_EQ(onlyRow(dataQuery(3, alpha, pair("Y", "2"))).status(), 0);
  EXPECT_EQ(collected(session, alpha), "X=1;Y=2;");
  EXPECT_GE(sessionOf(session).ownershipCount(alpha.getHandle(), CMConfigItem::kOwnExclusive), 1);
  // Nothing was written into the session's own texts.
  EXPECT_EQ(sessionOf(session).getCharDataLength(alpha.getHandle()), 0);

  // Another session cannot own the agent meanwhile.
  const std::string other = otherInUpdateMode();
  EXPECT_NE(otherCollects(other, alpha), 0);
  EXPECT_FALSE(keepsExchange(other, alpha));

  // Handing on ends the exchange: the pairs are gone and the ownership is back.
  EXPECT_EQ(onlyRow(dataQuery(4, alpha)).status(), 0);
  EXPECT_FALSE(keepsExchange(session, alpha));
  EXPECT_EQ(sessionOf(session).ownershipCount(alpha.getHandle(), CMConfigItem::kOwnExclusive), 0);
  EXPECT_EQ(otherCollects(other, alpha, " AND NAME = 'Z'"), 0);
  EXPECT_EQ(collected(other, alpha), "Z=;");
}

TEST_F(AgentTablesTest, WhatASessionCollectedGoesWithTheSessionAndSoDoesTheOwnership) {
  CMConfigAgent& alpha = configAgent("ALPHA*");
  sessionOf(session).setMode(1, nullptr, 0);
  ASSERT_EQ(onlyRow(dataQuery(3, alpha, pair("X", "1"))).status(), 0);
  ASSERT_TRUE(keepsExchange(session, alpha));

  // Log-off through the lock table.
  ASSERT_EQ(rows("SELECT * FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND ACTION = 5").size(),
            1u);
  EXPECT_FALSE(keepsExchange(session, alpha));

  EXPECT_EQ(otherCollects(otherInUpdateMode(), alpha), 0);
}

}  // namespace agent_tables_test
