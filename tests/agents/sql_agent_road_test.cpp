// The whole road of an agent statement: the configuration's template with a queue-manager
// application's tokens in place, lent by the pools, its thru node put in, opened with its
// markers and fetched through the host SQL engine from a simulated agent.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agents/sql_resource_manager.h"
#include "agents/sql_statements.h"
#include "host/agentsim/agent_simulation.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/sql_engine.h"

namespace sql_agent_road_test {

constexpr const char* kNode = "HOSTA::RCACFG";

// The names here must agree with the rest of the test: the node with kNode, and the VOR tables
// with the values substituted() puts in. The one system, QM.ONE, is what the expected rows
// describe, with its application VZ, version 0700 and platform 3.
const std::string kFile =
    "chunk 20\n"
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node HOSTA::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000 "
    "properties=<24;0;1;operator;>\n"
    "system QM.ONE node=HOSTA::RCACFG application=VZ version=0700 platform=3\n";

// The application's substitution of the tokens of the templates.
std::string substituted(int typeCode) {
  std::string text = CMSQLStatements::text(typeCode);
  const std::pair<const char*, const char*> tokens[] = {{"&APP&", "VOR"},
                                                        {"&PROPERTIES&", "VORPRCA"},
                                                        {"&CONNECTION&", "VORCONN"},
                                                        {"&SYSCOMMAND&", "VORSRCA"},
                                                        {"&TIMEOUT&", "600"},
                                                        {"&TMOUTLN&", "3"}};
  // Each search starts again at the front of the text, so the loop ends only because no value
  // contains its own token. A value holding its token would be found and replaced forever.
  for (const auto& [token, value] : tokens) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
      text.replace(at, std::string(token).size(), value);
    }
  }
  return text;
}

// Wires nodes, endpoints, engine and manager together around one simulated agent. The destructor
// drops the manager first, while the engine and the log it was given pointers to are still alive.
class SqlAgentRoadTest : public ::testing::Test {
 protected:
  SqlAgentRoadTest() {
    zebhost::agentsim::Simulation simulation;
    std::string error;
    EXPECT_TRUE(zebhost::agentsim::parseSimulation(kFile, &simulation, &error)) << error;
    // The agent gets a wait function that returns at once, so simulated delays cost no real time.
    agents_ = std::make_shared<zebhost::agentsim::AgentSimulation>(
        simulation, [](std::chrono::milliseconds) {});
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(agents_->registerNodes(nodes_, &error)) << error;
    EXPECT_TRUE(agents_->registerEndpoints(registry_, &error)) << error;
    CM_SQL_ResourceManager::Services services;
    services.engine = &engine_;
    // Counts the waits instead of sleeping, so the test can show that no fetch had to wait.
    services.sleeper = [this](std::chrono::milliseconds) { ++sleeps_; };
    manager_ = std::make_unique<CM_SQL_ResourceManager>("HUB", &log_, services);
  }
  ~SqlAgentRoadTest() override { manager_.reset(); }

  // Borrows the statement of the type code, sets its text markers, opens it and reads
  // every row's named columns joined by "|" (null as "-"), then gives it back.
  std::vector<std::string> run(int typeCode, const std::vector<const char*>& markers,
                               const std::vector<const char*>& columns) {
    // The substituted text is a temporary that lives until the end of this statement, so its
    // pointer is good only during the call.
    CM_SQL_Request* request = manager_->getRequest(typeCode, substituted(typeCode).c_str(), kNode);
    if (request == nullptr) return {"no request"};
    CMPooledRequest<CM_SQL_ResourceManager> lent(*manager_, request);
    for (std::size_t i = 0; i < markers.size(); ++i)
      request->setParmMarker(static_cast<int>(i), markers[i]);
    // A failed open becomes a row such as "open 8", so a mismatch shows the status in the test's
    // output.
    if (const int status = request->Open(); status != 0) return {"open " + std::to_string(status)};
    std::vector<std::string> rows;
    while (request->fetch() == 0) {
      std::string row;
      for (const char* column : columns) {
        char buffer[64] = "";
        int isNull = 0;
        if (!row.empty()) row += "|";
        // The text read is tried first, with trimming on. A number column refuses it with a result
        // other than 1, and the value is then read as a long: RC 0 becomes "0", while MGSYS gives
        // "QM.ONE".
        if (request->getColumnValue(column, isNull, buffer, sizeof buffer, 0, 1, 1) == 1) {
          row += isNull ? "-" : buffer;
        } else {
          long number = 0;
          request->getColumnValue(column, isNull, number);
          row += isNull ? "-" : std::to_string(number);
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  zebhost::NodeTable nodes_;
  zebhost::AgentEndpointRegistry registry_;
  std::shared_ptr<zebhost::agentsim::AgentSimulation> agents_;
  // Built from the node table and the registry, so it must be declared after both.
  zebhost::SqlEngine engine_{nodes_, registry_};
  CM_Log log_;
  int sleeps_ = 0;
  std::unique_ptr<CM_SQL_ResourceManager> manager_;
};

// QM.TWO is not in the simulation, so its online statement still answers a row, but with RC 4 and
// a null version: "4|0|-".
TEST_F(SqlAgentRoadTest, PooledStatementsReachTheSimulatedAgentAndReadItsReplies) {
  struct Case {
    int typeCode;
    std::vector<const char*> markers;
    std::vector<const char*> columns;
    std::vector<std::string> rows;
  } cases[] = {
      {CMSQLStatements::kDiscovery, {kNode}, {"RC", "REASON", "MGSYS", "CAPPL"}, {"0|0|QM.ONE|VZ"}},
      {CMSQLStatements::kSystemOnline,
       {kNode, "QM.ONE", "", "VZ"},
       {"RC", "REASON", "MGSYSVER"},
       {"0|3|0700"}},
      {CMSQLStatements::kSystemOnline,
       {kNode, "QM.TWO", "", "VZ"},
       {"RC", "REASON", "MGSYSVER"},
       {"4|0|-"}},
      // The same statement again: the pooled request is lent again and runs again.
      {CMSQLStatements::kDiscovery, {kNode}, {"RC", "REASON", "MGSYS", "CAPPL"}, {"0|0|QM.ONE|VZ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeCode);
    EXPECT_EQ(run(c.typeCode, c.markers, c.columns), c.rows);
  }
  // Four loans of two different statements for the same node share one pool.
  EXPECT_EQ(manager_->pools(), 1);
  EXPECT_EQ(sleeps_, 0);
}

}  // namespace sql_agent_road_test
