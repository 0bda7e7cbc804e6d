// The configuration's statements on the node-status table, sent through the pooled
// requests of the host SQL path, are answered from the engine's node table; a text the
// engine's grammar refuses gets no request.

#include "agents/sql_resource_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/agent_discovery.h"
#include "host/node_table.h"
#include "manager/background_loop.h"
#include "tests/support/sql_test_path.h"

namespace sql_node_status_test {

using zebhost::NodeRegistration;

// The statements tell the nodes apart by these strings. The node status query answers only the
// node registered with this one, and the configuration agents scan only the nodes registered with
// the other.
const std::string kConfigAffinity = "00000000000000000G0000000000000000000000041";
const std::string kConfigAgentAffinity = "00000000000002000000000000000000000000000";

// The named columns of every row the request gives, each row's values joined by "|".
std::vector<std::string> rowsOf(CMSQLPathPort& path, int type, const char* text,
                                const std::vector<const char*>& columns,
                                const char* node = nullptr) {
  CM_SQL_Request* request = path.getRequest(type, text, nullptr);
  // A refused statement becomes a one-row result, so it cannot pass for a statement that found no
  // rows.
  if (request == nullptr) return {"no request"};
  // Markers count from 0, and the value has to be in place before Open runs the statement.
  if (node != nullptr) request->setParmMarker(0, node);
  std::vector<std::string> rows;
  EXPECT_EQ(request->Open(), 0);
  // Any nonzero result ends the loop, so a failed fetch shows up as missing rows in the caller's
  // comparison.
  while (request->fetch(0) == 0) {
    std::string row;
    for (const char* column : columns) {
      // Both values start afresh for each column. A read that writes nothing leaves an empty text
      // and a null flag of 1, not the previous column's value.
      char buffer[64] = "";
      int isNull = 1;
      EXPECT_EQ(request->getColumnValue(column, isNull, buffer, sizeof buffer, 0, 1, 1), 1)
          << column;
      EXPECT_EQ(isNull, 0) << column;
      // An empty value after the first column still gets its separator, which is why the empty
      // HOSTADDR shows as a bar at the end of a row.
      row += std::string(row.empty() ? "" : "|") + buffer;
    }
    rows.push_back(row);
  }
  // The rows are copies by now, so nothing refers to the request once it is back in the pool.
  path.doneWith(request);
  return rows;
}

class SqlNodeStatusTest : public ::testing::Test {
 protected:
  SqlNodeStatusTest() {
    zebhost::NodeTable& hub = sql.nodes();
    // Registered out of name order: the statements answer by node.
    hub.insertNode(NodeRegistration{"SRV1::CONFIG", "HUB1", "Y", "V", "QJ", "03.70.01",
                                    kConfigAffinity, "20"});
    hub.insertNode(NodeRegistration{"AGENT2:XN", "HUB1", "Y", "V", "XN", "01.02.00",
                                    kConfigAgentAffinity, "10"});
    // This node is never set online, and it is the only one behind HUB2, so its rows differ from
    // AGENT2's in both columns.
    hub.insertNode(NodeRegistration{"AGENT1:XN", "HUB2", "Y", "M", "XN", "01.01.00",
                                    kConfigAgentAffinity, "10"});
    hub.setOnline("SRV1::CONFIG", true);
    hub.setOnline("AGENT2:XN", true);
  }
  // Declared before the reference below, which is bound to this object's manager. Each test has
  // its own table, so a status changed in one test does not reach another.
  zebtest::SqlTestPath sql;
  CM_SQL_ResourceManager& path = sql.manager();
};

TEST_F(SqlNodeStatusTest, TheNodeStatusQueryAnswersTheNamedConfigurationNode) {
  const int type = CMManagerBackgroundLoop::kNodeStatusRequest;
  const char* text = CMManagerBackgroundLoop::kNodeStatusQuery;
  EXPECT_EQ(rowsOf(path, type, text, {"Y7ONLINE"}, "SRV1::CONFIG"), std::vector<std::string>{"Y"});
  // An agent's node does not have the configuration's affinities.
  EXPECT_TRUE(rowsOf(path, type, text, {"Y7ONLINE"}, "AGENT2:XN").empty());
  EXPECT_TRUE(rowsOf(path, type, text, {"Y7ONLINE"}, "OTHER::CONFIG").empty());
  // The same statement must now answer "N": the status comes from the table at each open and is
  // not kept from the earlier answer.
  sql.nodes().setOnline("SRV1::CONFIG", false);
  EXPECT_EQ(rowsOf(path, type, text, {"Y7ONLINE"}, "SRV1::CONFIG"), std::vector<std::string>{"N"});
}

TEST_F(SqlNodeStatusTest, TheAgentScansAnswerEveryNodeOrTheConfigurationAgentsInNodeOrder) {
  EXPECT_EQ(rowsOf(path, CMAgentDiscovery::kAllAgentsRequest, CMAgentDiscovery::kAllAgentsQuery,
                   {"NODE", "Y7ONLINE", "ORIGINNODE", "THRUNODE", "NODETYPE", "PRODUCT", "VERSION",
                    "HOSTADDR"}),
            (std::vector<std::string>{"AGENT1:XN|N|AGENT1:XN|HUB2|M|XN|01.01.00|",
                                      "AGENT2:XN|Y|AGENT2:XN|HUB1|V|XN|01.02.00|",
                                      "SRV1::CONFIG|Y|SRV1::CONFIG|HUB1|V|QJ|03.70.01|"}));
  // SRV1::CONFIG is in the table but must be missing here, while the scan above lists it with the
  // agents.
  EXPECT_EQ(
      rowsOf(path, CMAgentDiscovery::kConfigAgentsRequest, CMAgentDiscovery::kConfigAgentsQuery,
             {"NODE", "Y7ONLINE", "THRUNODE", "VERSION"}),
      (std::vector<std::string>{"AGENT1:XN|N|HUB2|01.01.00", "AGENT2:XN|Y|HUB1|01.02.00"}));
}

TEST_F(SqlNodeStatusTest, TextsTheEngineRefusesGetNoRequest) {
  struct Case {
    const char* name;
    int type;
    const char* text;
  };
  // One text fails on its misspelt keyword, one on a column the table does not have, and one is
  // null. Each must end in a null request, not in one that fails later at Open.
  for (const Case& c : {Case{"not a statement", CMAgentDiscovery::kAllAgentsRequest,
                             "SELEC NODE FROM D7ORI.INODESTS"},
                        Case{"an unknown column", CMAgentDiscovery::kConfigAgentsRequest,
                             "SELECT NOSUCH FROM D7ORI.INODESTS"},
                        Case{"no text", CMManagerBackgroundLoop::kNodeStatusRequest, nullptr}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path.getRequest(c.type, c.text, nullptr), nullptr);
  }
}

}  // namespace sql_node_status_test
