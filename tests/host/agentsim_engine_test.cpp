// The simulated agents behind the host SQL engine: the configuration's statement texts,
// written here from their templates with the queue-manager application's table names and
// time-out substituted, prepared, opened with their markers set by position, and fetched
// row by row as the configuration does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/agentsim/agent_simulation.h"
#include "host/node_table.h"
#include "host/plain_text_file.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/sql_engine.h"
#include "tests/support/sql_engine_run.h"

#ifndef ZEB_SOURCE_DIR
#error "the test target defines ZEB_SOURCE_DIR"
#endif

namespace agentsim_engine_test {

using zebhost::SqlDescriptor;
using zebhost::SqlEngine;
using zebhost::SqlHandle;
using zebhost::SqlVariable;

const std::string kFile =
    "chunk 20\n"
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node HOSTA::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000 "
    "properties=<24;0;1;operator;>\n"
    "system QM.ONE node=HOSTA::RCACFG application=VZ version=0700 platform=3\n"
    "resource QM.ONE ORDERS.IN type=4097 attributes=<8;0;1;ORDERS.IN;><13;0;1;Orders in;>\n"
    "resource QM.ONE ORDERS.OUT type=4097 attributes=<8;0;1;ORDERS.OUT;>\n";

// One marker clause of a template; `plus` marks the clauses after which the next run of
// blanks is one longer.
struct MarkerClause {
  const char* name;
  bool plus = false;
};

// The agent statement frame: the select list; 28 blanks and FROM with the table; 28
// blanks and AT with the node; 28 blanks and the first marker's WHERE; each further
// marker after 30 blanks (31 after a clause marked plus); 30 blanks and the time-out
// parameter; one closing blank. "@" is already the node, the tokens already substituted.
std::string agentStatement(const std::string& select, const std::string& table, const std::string& node,
                           const std::vector<MarkerClause>& markers) {
  std::string text = select + std::string(28, ' ') + "FROM VOR." + table + std::string(28, ' ') + "AT(\"" + node +
                     "\")" + std::string(28, ' ') + "WHERE " + markers[0].name + " = ?";
  for (std::size_t i = 1; i < markers.size(); ++i) {
    text += std::string(markers[i - 1].plus ? 31 : 30, ' ') + "AND " + markers[i].name + " = ?";
  }
  return text + std::string(30, ' ') + "AND SYSTEM.PARMA(\"TIMEOUT\",\"600\",3) ";
}

const char kNode[] = "HOSTA::RCACFG";

// The statement texts of the templates, for the agents at one node.
struct Templates {
  explicit Templates(const std::string& node)
      : properties(agentStatement("SELECT RC, REASON, ATTRBLOB", "VORPRCA", node, {{"ORIGINNODE"}, {"REQTYPE"}})),
        discovery(agentStatement("SELECT RC, REASON, MGSYS, CAPPL", "VORCONN", node, {{"ORIGINNODE"}})),
        online(agentStatement("SELECT RC, REASON, MGSYSVER", "VORCONN", node,
                              {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}})),
        command(agentStatement("SELECT RC, REASON", "VORSRCA", node,
                               {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"CMDTYPE"}, {"ATTRBLOB"}})),
        getPost(agentStatement(
            "SELECT RC, REASON", "VORGRCAC", node,
            {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"ATTRBLOB"}})),
        getPostWithUser(agentStatement("SELECT RC, REASON", "VORGRCAC", node,
                                       {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"REQTYPE", true},
                                        {"LUWID"}, {"ATTRBLOB"}, {"USERID"}})),
        getReplies(agentStatement("SELECT RC, REASON," + std::string(28, ' ') + "RESTYPE," + std::string(29, ' ') +
                                      "CORRID, ATTRBLOB," + std::string(28, ' ') + "LAST",
                                  "VORGRCAC", node,
                                  {{"ORIGINNODE"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"MGSYS"}, {"THRUMGSYS"}})),
        actionPost(agentStatement("SELECT RC, REASON", "VORACT", node,
                                  {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"RESNAME"}, {"RESTYPE", true},
                                   {"ACTTYPE", true}, {"REQTYPE", true}, {"CORRID", true}, {"LUWID", true},
                                   {"INATTR"}, {"USERID"}, {"LAST"}})),
        actionReplies(agentStatement("SELECT RC, REASON, CORRID, OUTATTR, LAST", "VORACT", node,
                                     {{"ORIGINNODE"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"MGSYS"},
                                      {"THRUMGSYS"}})),
        updatePost(agentStatement("SELECT RC, REASON", "VORURCAC", node,
                                  {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"RESNAME"}, {"RESTYPE", true},
                                   {"UPDTYPE", true}, {"REQTYPE", true}, {"CORRID", true}, {"LUWID", true},
                                   {"ATTRBLOB"}, {"LAST"}})),
        updatePostWithUser(agentStatement("SELECT RC, REASON", "VORURCAC", node,
                                          {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"RESNAME"},
                                           {"RESTYPE", true}, {"UPDTYPE", true}, {"REQTYPE", true}, {"CORRID", true},
                                           {"LUWID", true}, {"ATTRBLOB"}, {"LAST"}, {"USERID"}})),
        updateReplies(agentStatement("SELECT RC, REASON, CORRID", "VORURCAC", node,
                                     {{"ORIGINNODE"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"MGSYS"},
                                      {"THRUMGSYS"}})) {}

  const std::string properties, discovery, online, command, getPost, getPostWithUser, getReplies, actionPost,
      actionReplies, updatePost, updatePostWithUser, updateReplies;
};

const Templates kAt(kNode);

// The engine over one simulation's agents, as the configuration's SQL path uses it.
class Engine {
 public:
  explicit Engine(const std::string& file) {
    zebhost::agentsim::Simulation simulation;
    std::string error;
    EXPECT_TRUE(zebhost::agentsim::parseSimulation(file, &simulation, &error)) << error;
    agents_ = std::make_shared<zebhost::agentsim::AgentSimulation>(simulation, [](std::chrono::milliseconds) {});
    EXPECT_TRUE(agents_->registerNodes(nodes_, &error)) << error;
    EXPECT_TRUE(agents_->registerEndpoints(registry_, &error)) << error;
    EXPECT_EQ(engine_.openPath("HUB", engine_.interfaceValue(&path_), &path_), zebhost::kSqlOk);
  }
  ~Engine() { engine_.release(path_); }

  zebhost::agentsim::AgentSimulation& agents() { return *agents_; }

  std::vector<std::string> run(const std::string& text, const std::vector<std::string>& markers,
                               std::vector<SqlVariable>* inputOut = nullptr) {
    return zebtest::runSqlStatement(engine_, path_, text, markers, inputOut);
  }

 private:
  zebhost::NodeTable nodes_;
  zebhost::AgentEndpointRegistry registry_;
  std::shared_ptr<zebhost::agentsim::AgentSimulation> agents_;
  SqlEngine engine_{nodes_, registry_};
  SqlHandle path_;
};

struct Step {
  const std::string* text;
  std::vector<std::string> markers;
  std::vector<std::string> rows;
};

void runScript(Engine& engine, const std::vector<Step>& script) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + *script[i].text);
    EXPECT_EQ(engine.run(*script[i].text, script[i].markers), script[i].rows);
  }
}

// Each statement the configuration sends, answered with the rows its reply columns name.
TEST(SimulatedAgentsThroughTheEngine, AnswerEveryStatementOfTheTemplates) {
  Engine engine(kFile);
  const std::string getAll = "<80;0;3;ORD*;0;1;>";
  runScript(engine, {
      {&kAt.properties, {kNode, "1"}, {"0|0|<24;0;1;operator;>"}},
      {&kAt.discovery, {kNode}, {"0|0|QM.ONE|VZ"}},
      {&kAt.online, {kNode, "QM.ONE", "", "VZ"}, {"0|3|0700"}},
      {&kAt.online, {kNode, "QM.TWO", "", "VZ"}, {"4|0|-"}},
      {&kAt.command, {kNode, "QM.TWO", "", "VZ", "1", ""}, {"0|0"}},
      {&kAt.command, {kNode, "QM.TWO", "", "VZ", "3", ""}, {"0|0"}},
      {&kAt.command, {kNode, "QM.TWO", "", "VZ", "2", "<1;0;1;x;>"}, {"0|0"}},
      {&kAt.online, {kNode, "QM.TWO", "", "VZ"}, {"0|0|"}},
      {&kAt.getPost, {kNode, "QM.ONE", "", "VZ", "1", "41", getAll}, {"0|0"}},
      {&kAt.getReplies, {kNode, "VZ", "3", "41", "QM.ONE", ""},
       {"0|0|4097|1|<8;0;1;ORDERS.IN;><1|0", "0|0|4097|1|3;0;1;Orders in;>|1", "0|0|4097|1|<8;0;1;ORDERS.OUT;>|1",
        "224|0|-|-|-|-"}},
      {&kAt.getPostWithUser, {kNode, "QM.ONE", "", "VZ", "1", "42", "<80;0;3;NONE;0;1;>", "operator"}, {"0|0"}},
      {&kAt.getReplies, {kNode, "VZ", "3", "42", "QM.ONE", ""}, {"8|1|-|1|-|-", "224|0|-|-|-|-"}},
      {&kAt.actionPost, {kNode, "QM.ONE", "", "VZ", "ORDERS.OUT", "4097", "7", "1", "1", "43", "<3;0;1;go;>", "operator",
                      "1"},
       {"0|0"}},
      {&kAt.actionReplies, {kNode, "VZ", "3", "43", "QM.ONE", ""},
       {"0|0|1|<8;0;1;ORDERS.OUT;>|1", "224|0|-|-|-"}},
      {&kAt.updatePostWithUser,
       {kNode, "QM.ONE", "", "VZ", "ORDERS.OUT", "4097", "3", "1", "1", "44", "", "1", "operator"}, {"0|0"}},
      {&kAt.updateReplies, {kNode, "VZ", "3", "44", "QM.ONE", ""}, {"0|0|1", "224|0|-"}},
  });
  const auto system = engine.agents().agent(kNode)->system("QM.ONE");
  ASSERT_TRUE(system);
  ASSERT_EQ(system->resources.size(), 1u);  // ORDERS.OUT was deleted
  EXPECT_EQ(engine.agents().agent(kNode)->actions().size(), 1u);
}

// A create posted in three chunks of the ATTRBLOB marker's length under one CORRID and
// LUWID is one resource, which the next get-resources returns.
TEST(SimulatedAgentsThroughTheEngine, JoinChunksOfOneCorrelationIdAndShowTheChangeToALaterRead) {
  Engine engine(kFile);
  std::vector<SqlVariable> input;
  const std::vector<std::string> first = {kNode, "QM.ONE", "", "VZ", "NEW.Q", "4097", "1", "1", "1", "50",
                                          "<8;0;1;NEW.Q;><13;0;", "2"};
  ASSERT_EQ(engine.run(kAt.updatePost, first, &input), (std::vector<std::string>{"0|0"}));
  // The marker's maximum is the file's chunk: the configuration cuts its text by it.
  ASSERT_EQ(input.size(), 12u);
  EXPECT_EQ(input[10].maxLength, 20);
  EXPECT_TRUE(zebhost::sqltype::isInteger(input[8].type));
  runScript(engine, {
      {&kAt.updatePost, {kNode, "QM.ONE", "", "VZ", "NEW.Q", "4097", "1", "1", "1", "50", "1;Made in three chun", "2"},
       {"0|0"}},
      {&kAt.updatePost, {kNode, "QM.ONE", "", "VZ", "NEW.Q", "4097", "1", "1", "1", "50", "ks;>", "1"}, {"0|0"}},
      {&kAt.updateReplies, {kNode, "VZ", "3", "50", "QM.ONE", ""}, {"0|0|1", "224|0|-"}},
      {&kAt.getPost, {kNode, "QM.ONE", "", "VZ", "1", "51", "<80;0;3;NEW.*;0;1;>"}, {"0|0"}},
      {&kAt.getReplies, {kNode, "VZ", "3", "51", "QM.ONE", ""},
       {"0|0|4097|1|<8;0;1;NEW.Q;><13;0;|0", "0|0|4097|1|1;Made in three chun|0", "0|0|4097|1|ks;>|1",
        "224|0|-|-|-|-"}},
  });
}

// The example that `zebhost run --agents` is shown with: its agent serves its systems and
// its scripted fault strikes the first poll for resources.
TEST(SimulatedAgentsThroughTheEngine, TheExampleFileRuns) {
  zebhost::agentsim::Simulation simulation;
  std::string error;
  ASSERT_TRUE(zebhost::agentsim::loadSimulationFile(ZEB_SOURCE_DIR "/tests/data/agents.sim", &simulation, &error))
      << error;
  ASSERT_EQ(simulation.nodes.size(), 1u);
  const std::string node = simulation.nodes[0].name;
  std::string file;
  ASSERT_TRUE(zebhost::readPlainTextFile(ZEB_SOURCE_DIR "/tests/data/agents.sim", 1 << 20, "example", &file, &error));
  Engine engine(file);
  const Templates at(node);
  runScript(engine, {
      {&at.discovery, {node}, {"0|0|SYSTEM.ALPHA|VZ", "0|0|SYSTEM.BETA|VZ"}},
      {&at.getPost, {node, "SYSTEM.ALPHA", "", "VZ", "1", "9", "<80;0;3;ORDERS.OUT;4097;1;>"}, {"0|0"}},
      {&at.getReplies, {node, "VZ", "3", "9", "SYSTEM.ALPHA", ""}, {"222|0|-|-|-|-"}},
      {&at.getReplies, {node, "VZ", "3", "9", "SYSTEM.ALPHA", ""},
       {"0|0|4097|1|<8;0;1;ORDERS.OUT;>|1", "224|0|-|-|-|-"}},
  });
}

// The faults that only the engine shows: a refused open and fetches not ready.
TEST(SimulatedAgentsThroughTheEngine, ScriptedOpenFailuresAndNotReadyFetchesReachTheCaller) {
  Engine engine(kFile + "fault HOSTA::RCACFG online open-failure status=77\n"
                        "fault HOSTA::RCACFG discovery not-ready count=4\n"
                        "fault HOSTA::RCACFG properties not-ready count=2\n"
                        "fault HOSTA::RCACFG properties rc445 reason=3\n");
  runScript(engine, {
      {&kAt.online, {kNode, "QM.ONE", "", "VZ"}, {"open 77"}},
      {&kAt.online, {kNode, "QM.ONE", "", "VZ"}, {"0|3|0700"}},
      {&kAt.discovery, {kNode}, {"302", "302", "302", "302", "0|0|QM.ONE|VZ"}},
      {&kAt.discovery, {kNode}, {"0|0|QM.ONE|VZ"}},
      {&kAt.properties, {kNode, "1"}, {"302", "302", "445|3|-"}},
      // Another agent's name at this node reaches no agent.
      {&kAt.properties, {"HOSTB::RCACFG", "1"}, {"open 11"}},
  });
}

// Strict mode: every template's text is answered as without it; a text one blank longer
// or shorter than its template's, or with its markers in another order, is refused at the
// open and named with where it parts.
TEST(SimulatedAgentsThroughTheEngine, StrictModeRefusesAndNamesATextThatIsNotItsTemplates) {
  Engine engine("strict\n" + kFile);
  const std::string getAll = "<80;0;3;ORD*;0;1;>";
  runScript(engine, {
      {&kAt.properties, {kNode, "1"}, {"0|0|<24;0;1;operator;>"}},
      {&kAt.discovery, {kNode}, {"0|0|QM.ONE|VZ"}},
      {&kAt.online, {kNode, "QM.ONE", "", "VZ"}, {"0|3|0700"}},
      {&kAt.command, {kNode, "QM.ONE", "", "VZ", "3", ""}, {"0|0"}},
      {&kAt.getPost, {kNode, "QM.ONE", "", "VZ", "1", "41", getAll}, {"0|0"}},
      {&kAt.getPostWithUser, {kNode, "QM.ONE", "", "VZ", "1", "42", getAll, "operator"}, {"0|0"}},
      {&kAt.getReplies, {kNode, "VZ", "3", "41", "QM.ONE", ""},
       {"0|0|4097|1|<8;0;1;ORDERS.IN;><1|0", "0|0|4097|1|3;0;1;Orders in;>|1", "0|0|4097|1|<8;0;1;ORDERS.OUT;>|1",
        "224|0|-|-|-|-"}},
      {&kAt.actionReplies, {kNode, "VZ", "3", "43", "QM.ONE", ""}, {"445|6|-|-|-"}},
      {&kAt.updateReplies, {kNode, "VZ", "3", "44", "QM.ONE", ""}, {"445|6|-"}},
  });
  EXPECT_TRUE(engine.agents().refusedStatements().empty());

  std::string longer = kAt.online;
  longer.insert(longer.find("FROM"), " ");
  std::string shorter = kAt.command;
  shorter.erase(shorter.find("AT(") - 1, 1);
  std::string reordered = kAt.online;
  reordered.replace(reordered.find("THRUMGSYS"), 9, "XXXXXXXXX");
  reordered.replace(reordered.find("AND MGSYS"), 9, "AND THRUMGSYS");
  reordered.replace(reordered.find("XXXXXXXXX"), 9, "MGSYS");
  EXPECT_EQ(engine.run(longer, {kNode, "QM.ONE", "", "VZ"}), (std::vector<std::string>{"open 13"}));
  EXPECT_EQ(engine.run(shorter, {kNode, "QM.ONE", "", "VZ", "3", ""}), (std::vector<std::string>{"open 13"}));
  EXPECT_EQ(engine.run(reordered, {kNode, "", "QM.ONE", "VZ"}), (std::vector<std::string>{"open 13"}));
  EXPECT_EQ(engine.agents().refusedStatements(),
            (std::vector<std::string>{"statement online on VOR.VORCONN differs from its template at byte 55",
                                      "statement command on VOR.VORSRCA differs from its template at byte 88",
                                      "statement online on VOR.VORCONN differs from its template at byte 200"}));
  // Without strict mode the same texts are answered.
  Engine lenient(kFile);
  EXPECT_EQ(lenient.run(longer, {kNode, "QM.ONE", "", "VZ"}), (std::vector<std::string>{"0|3|0700"}));
}

}  // namespace agentsim_engine_test
