/*
 * Drives the simulated agent with statements like the configuration's and compares its rows,
 * rendered as text, with the expected ones. A simulation text is parsed and handed to an
 * AgentSimulation together with a sleeper callback; statements then go in as marker maps through
 * answerMarkers, or whole through answer. Resource reads, updates and actions take two stages:
 * posts gather work under a LUWID, and a poll with the same LUWID fetches the results. State left
 * by one statement is seen by the next, so the order of steps in a script matters, and tests build
 * their own simulation.
 */
#include "host/agentsim/agent_simulation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/agentsim/attribute_text.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "tests/support/agentsim_answers.h"

namespace agentsim_agent_test {

using zebhost::agentsim::AgentMarkers;
using zebhost::agentsim::AgentAnswer;
using zebhost::agentsim::AgentSimulation;
using zebhost::agentsim::AnswerRow;
using zebhost::agentsim::Simulation;

const char kAgent[] = "NODEA::CFG";

// The chunk of 16 cuts attribute texts into pieces of at most 16 characters, which is where the
// expected rows below are split. SYS.TWO starts stopped, so it serves the cases of a system that
// is not online. The text ends in a newline, so a test can append further lines to it.
const std::string kBase =
    "chunk 16\n"
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node NODEA::CFG product=QJ version=03.70 affinities=00000000000002000000000000000000 "
    "properties=<24;0;1;oper;>\n"
    "system SYS.ONE node=NODEA::CFG application=QJ version=0700 platform=3\n"
    "system SYS.TWO node=NODEA::CFG application=QJ state=stopped\n"
    "resource SYS.ONE ORDERS.IN type=4097 attributes=<8;0;1;ORDERS.IN;><13;0;1;Orders in;>\n"
    "resource SYS.ONE ORDERS.OUT type=4097 attributes=<8;0;1;ORDERS.OUT;>\n"
    "resource SYS.ONE PAY.IN type=4098 attributes=<8;0;1;PAY.IN;>\n";

// A text that does not parse fails the test with the parser's message, but the caller still goes
// on with whatever the simulation holds then.
Simulation parsed(const std::string& text) {
  Simulation sim;
  std::string error;
  EXPECT_TRUE(zebhost::agentsim::parseSimulation(text, &sim, &error)) << error;
  return sim;
}

using zebtest::renderAnswer;

std::vector<std::string> render(const AgentAnswer& reply) { return renderAnswer(reply); }

// ORIGINNODE selects the agent that answers. emplace adds it only when the map has none, so an
// origin set by the caller would stay.
AgentMarkers withOrigin(AgentMarkers markers) {
  markers.emplace("ORIGINNODE", kAgent);
  return markers;
}

// Markers of the statements as the configuration fills them.
AgentMarkers getPost(const std::string& luwid, const std::string& blob) {
  // REQTYPE 1 makes this a post. The blob may hold several 80 attributes, one for each element
  // asked for.
  return withOrigin({{"MGSYS", "SYS.ONE"}, {"THRUMGSYS", ""}, {"CAPPL", "QJ"}, {"REQTYPE", "1"}, {"LUWID", luwid},
                     {"ATTRBLOB", blob}});
}
// REQTYPE 3 collects what was posted under the LUWID. Reads, updates and actions share this shape,
// as the table of the step tells them apart.
AgentMarkers poll(const std::string& luwid, const std::string& system = "SYS.ONE") {
  return withOrigin({{"CAPPL", "QJ"}, {"REQTYPE", "3"}, {"LUWID", luwid}, {"MGSYS", system}, {"THRUMGSYS", ""}});
}
// An update type of 1 makes the resource, 2 changes it and 3 deletes it. In a post LAST 2 means
// that more chunks of the same CORRID follow and 1 that this is the final one, unlike the answers,
// where 0 means more. RESTYPE is fixed at 4097, so a resource of another type is not found.
AgentMarkers updatePost(const std::string& luwid, const std::string& corrid, const std::string& name,
                        const std::string& updateType, const std::string& blob, const std::string& last) {
  return withOrigin({{"MGSYS", "SYS.ONE"}, {"THRUMGSYS", ""}, {"CAPPL", "QJ"}, {"RESNAME", name}, {"RESTYPE", "4097"},
                     {"UPDTYPE", updateType}, {"REQTYPE", "1"}, {"CORRID", corrid}, {"LUWID", luwid},
                     {"ATTRBLOB", blob}, {"LAST", last}});
}
// ACTTYPE is fixed at 7, the value the test later expects in the recorded action.
AgentMarkers actionPost(const std::string& luwid, const std::string& corrid, const std::string& name,
                        const std::string& input, const std::string& last) {
  return withOrigin({{"MGSYS", "SYS.ONE"}, {"THRUMGSYS", ""}, {"CAPPL", "QJ"}, {"RESNAME", name}, {"RESTYPE", "4097"},
                     {"ACTTYPE", "7"}, {"REQTYPE", "1"}, {"CORRID", corrid}, {"LUWID", luwid}, {"INATTR", input},
                     {"USERID", "operator"}, {"LAST", last}});
}
// As the script below shows, type 1 adds a system, 2 connects it, 3 starts it, 4 stops it and 5
// removes it.
AgentMarkers command(const std::string& system, const std::string& type) {
  return withOrigin({{"MGSYS", system}, {"THRUMGSYS", ""}, {"CAPPL", "QJ"}, {"CMDTYPE", type}, {"ATTRBLOB", ""}});
}
// Naming a system in MGSYS asks for the state of that one; the same table without MGSYS lists the
// agent's systems.
AgentMarkers online(const std::string& system) {
  return withOrigin({{"MGSYS", system}, {"THRUMGSYS", ""}, {"CAPPL", "QJ"}});
}

// One statement of a script and the rows it must answer.
struct Step {
  const char* table;
  AgentMarkers markers;
  // The rows in renderAnswer's text form, in order. An empty list means that the statement answers
  // no row, not that the rows go unchecked.
  std::vector<std::string> rows;
};

// The steps run on one simulation, so each sees what the earlier ones left. A mismatch does not
// stop the script, so one wrong step can make later ones fail too: read the lowest step number
// first.
void runScript(AgentSimulation& agents, const std::vector<Step>& script) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1) + " on " + script[i].table);
    EXPECT_EQ(render(agents.answerMarkers("VOR", script[i].table, script[i].markers)), script[i].rows);
  }
}

// The three values of an 80 attribute are a name pattern, a resource type and the CORRID under
// which the answer rows for that element come back.
const std::string kAllQueues = "<80;0;3;ORDERS.*;4097;1;>";

// The pieces can be checked by hand. The attributes of ORDERS.IN are 37 characters long, so with a
// chunk of 16 they come as 16, 16 and 5 characters, and the third piece carries LAST 1. Those of
// PAY.IN are 15 and fit in one row. A piece may end inside an attribute, so a reader must join the
// pieces before parsing them.
TEST(SimulatedAgent, AnswersEveryStatementFromItsState) {
  AgentSimulation agents(parsed(kBase), [](std::chrono::milliseconds) {});
  // SYS.TWO is led through its states in order: connect is refused while it is stopped (REASON 4),
  // works after the start, and the online check then succeeds until the stop. Once removed, it
  // refuses even a stop (REASON 5). SYS.NEW is added once and refused the second time (REASON 8).
  // The closing list therefore holds SYS.ONE and SYS.NEW. A poll ends with an RC 224 row, and an
  // element without a matching resource answers RC 8 REASON 1 under its own CORRID.
  runScript(agents, {
      {"VORPRCA", withOrigin({{"REQTYPE", "1"}}), {"RC=0 REASON=0 ATTRBLOB=<24;0;1;oper;>"}},
      {"VORPRCA", withOrigin({{"REQTYPE", "2"}}), {}},
      {"VORPRCA", withOrigin({{"REQTYPE", "5"}}), {"RC=8 REASON=3"}},
      {"VORCONN", withOrigin({}), {"RC=0 REASON=0 CAPPL=QJ MGSYS=SYS.ONE", "RC=0 REASON=0 CAPPL=QJ MGSYS=SYS.TWO"}},
      {"VORCONN", online("SYS.ONE"), {"RC=0 REASON=3 MGSYSVER=0700"}},
      {"VORCONN", online("SYS.TWO"), {"RC=4 REASON=0"}},
      {"VORCONN", online("SYS.NONE"), {"RC=4 REASON=0"}},
      // Get resources: two posts under one LUWID, answered together by the poll; a
      // text longer than the chunk comes in pieces, LAST 1 on the last.
      {"VORGRCAC", getPost("77", kAllQueues), {"RC=0 REASON=0"}},
      {"VORGRCAC", getPost("77", "<80;0;3;PAY.IN;4098;2;><80;0;3;GONE;4097;3;>"), {"RC=0 REASON=0"}},
      {"VORGRCAC", poll("77"),
       {"RC=0 REASON=0 ATTRBLOB=<8;0;1;ORDERS.IN CORRID=1 LAST=0 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB=;><13;0;1;Orders CORRID=1 LAST=0 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB= in;> CORRID=1 LAST=1 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB=<8;0;1;ORDERS.OU CORRID=1 LAST=0 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB=T;> CORRID=1 LAST=1 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB=<8;0;1;PAY.IN;> CORRID=2 LAST=1 RESTYPE=4098",
        "RC=8 REASON=1 CORRID=3", "RC=224 REASON=0"}},
      // The poll took the answer: the LUWID is unknown now.
      {"VORGRCAC", poll("77"), {"RC=445 REASON=6"}},
      {"VORGRCAC", getPost("78", "<80;0;3;*;4097;1;"), {"RC=8 REASON=7"}},
      // Posts to a system that is not connected ask for it to be brought online.
      {"VORGRCAC", [] { AgentMarkers m = getPost("79", kAllQueues); m["MGSYS"] = "SYS.TWO"; return m; }(),
       {"RC=444 REASON=0"}},
      // System commands change the system: connect needs it running.
      {"VORSRCA", command("SYS.TWO", "2"), {"RC=8 REASON=4"}},
      {"VORSRCA", command("SYS.TWO", "3"), {"RC=0 REASON=0"}},
      {"VORSRCA", command("SYS.TWO", "2"), {"RC=0 REASON=0"}},
      {"VORCONN", online("SYS.TWO"), {"RC=0 REASON=0 MGSYSVER="}},
      {"VORSRCA", command("SYS.TWO", "4"), {"RC=0 REASON=0"}},
      {"VORCONN", online("SYS.TWO"), {"RC=4 REASON=0"}},
      {"VORSRCA", command("SYS.TWO", "5"), {"RC=0 REASON=0"}},
      {"VORSRCA", command("SYS.TWO", "4"), {"RC=8 REASON=5"}},
      {"VORSRCA", command("SYS.NEW", "1"), {"RC=0 REASON=0"}},
      {"VORSRCA", command("SYS.NEW", "1"), {"RC=8 REASON=8"}},
      {"VORSRCA", command("SYS.NEW", "9"), {"RC=8 REASON=3"}},
      {"VORCONN", withOrigin({}), {"RC=0 REASON=0 CAPPL=QJ MGSYS=SYS.ONE", "RC=0 REASON=0 CAPPL=QJ MGSYS=SYS.NEW"}},
      // Actions: the output is the resource as it stands, in pieces.
      {"VORACT", actionPost("90", "1", "ORDERS.OUT", "<3;0;1;x;>", "1"), {"RC=0 REASON=0"}},
      {"VORACT", actionPost("90", "2", "NOT.THERE", "", "1"), {"RC=0 REASON=0"}},
      {"VORACT", poll("90"),
       {"RC=0 REASON=0 CORRID=1 LAST=0 OUTATTR=<8;0;1;ORDERS.OU", "RC=0 REASON=0 CORRID=1 LAST=1 OUTATTR=T;>",
        "RC=8 REASON=1 CORRID=2 LAST=1 OUTATTR=", "RC=224 REASON=0"}},
  });
  // Two actions were posted, but only the one whose resource exists is recorded; the one on
  // NOT.THERE answered RC 8 and left no entry.
  const auto actions = agents.agent(kAgent)->actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].resource, "ORDERS.OUT");
  EXPECT_EQ(actions[0].actionType, 7);
  EXPECT_EQ(actions[0].input, "<3;0;1;x;>");
}

// An element's name is a pattern where '*' is any run; its type 0 takes every type.
TEST(SimulatedAgent, GetResourcesElementsMatchNamesByPatternAndType) {
  struct Case {
    std::string element;
    std::vector<std::string> names;
  };
  // The expected names stand in the order kBase declares the resources. A pattern must cover the
  // whole name: ORDERS.I does not match ORDERS.IN, while ORDERS.IN* does, as '*' may be an empty
  // run. In O*S.*T the first '*' takes RDER and the second OU, giving ORDERS.OUT.
  const Case cases[] = {
      {"*;0", {"ORDERS.IN", "ORDERS.OUT", "PAY.IN"}},
      {"*;4098", {"PAY.IN"}},
      {"*.IN;0", {"ORDERS.IN", "PAY.IN"}},
      {"O*S.*T;4097", {"ORDERS.OUT"}},
      {"*R*D*E*R*S*;0", {"ORDERS.IN", "ORDERS.OUT"}},
      {"ORDERS.IN*;4097", {"ORDERS.IN"}},
      {"ORDERS.I;4097", {}},  // no resource of that name: a missing-resource row, no data
      {"*X*;0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    AgentSimulation agents(parsed(kBase), [](std::chrono::milliseconds) {});
    agents.answerMarkers("VOR", "VORGRCAC", getPost("3", "<80;0;3;" + c.element + ";1;>"));
    // The pieces of each resource joined, as the configuration joins them.
    std::vector<std::string> names;
    std::string joined;
    for (const AnswerRow& row : agents.answerMarkers("VOR", "VORGRCAC", poll("3")).rows) {
      // Skips the closing 224 row and the RC 8 row of an element that matched nothing; neither
      // carries a piece of text.
      if (row.at("RC") != "0") continue;
      joined += row.at("ATTRBLOB");
      // Parsing waits for the last piece, since a text cut at 16 characters is usually not a whole
      // attribute list before that.
      if (row.at("LAST") != "1") continue;
      const auto attributes = zebhost::agentsim::readAttributes(joined);
      joined.clear();
      ASSERT_TRUE(attributes && !attributes->empty());
      // In kBase the name attribute comes first in each resource's text, so the first value of the
      // first attribute is the name.
      names.push_back(attributes->front().values.at(0));
    }
    EXPECT_EQ(names, c.names);
  }
}

// A request posted in three chunks under one CORRID is one update; what it changed is
// what the next get-resources sees.
TEST(SimulatedAgent, JoinsChunksAndAppliesUpdatesThatLaterReadsSee) {
  // The chunks of NEW.Q are posted between the requests with CORRID 2 and 3, so joining must go by
  // CORRID and not by arrival. The three pieces make <8;0;1;NEW.Q;><13;0;1;Made by an update;>,
  // cut once inside an attribute's header and once inside a word.
  AgentSimulation agents(parsed(kBase), [](std::chrono::milliseconds) {});
  // A post answers RC 0 even when its update cannot work; the verdict comes with the poll, one row
  // for each CORRID. CORRID 4 fails because PAY.IN is of type 4098 and the post says 4097, 5
  // because ORDERS.IN exists already, and 6 because update type 4 is not accepted.
  runScript(agents, {
      {"VORURCAC", updatePost("5", "1", "NEW.Q", "1", "<8;0;1;NEW.Q;><13;", "2"), {"RC=0 REASON=0"}},
      {"VORURCAC", updatePost("5", "2", "ORDERS.IN", "2", "<13;0;1;Changed;><83;0;1;QUAL;><20;0;1;9;>", "1"),
       {"RC=0 REASON=0"}},
      {"VORURCAC", updatePost("5", "1", "NEW.Q", "1", "0;1;Made by a", "2"), {"RC=0 REASON=0"}},
      {"VORURCAC", updatePost("5", "3", "ORDERS.OUT", "3", "<83;0;1;QUAL;>", "1"), {"RC=0 REASON=0"}},
      {"VORURCAC", updatePost("5", "1", "NEW.Q", "1", "n update;>", "1"), {"RC=0 REASON=0"}},
      {"VORURCAC", updatePost("5", "4", "PAY.IN", "3", "", "1"), {"RC=0 REASON=0"}},  // a queue of type 4098
      {"VORURCAC", updatePost("5", "5", "ORDERS.IN", "1", "", "1"), {"RC=0 REASON=0"}},
      {"VORURCAC", updatePost("5", "6", "ORDERS.IN", "4", "", "1"), {"RC=0 REASON=0"}},
      {"VORURCAC", poll("5"),
       {"RC=0 REASON=0 CORRID=1", "RC=0 REASON=0 CORRID=2", "RC=0 REASON=0 CORRID=3", "RC=8 REASON=1 CORRID=4",
        "RC=8 REASON=2 CORRID=5", "RC=8 REASON=3 CORRID=6", "RC=224 REASON=0"}},
  });
  // Looks at the state itself and not at an answer, so whole attribute texts are compared without
  // the chunking. ORDERS.OUT is missing because CORRID 3 deleted it, and NEW.Q stands last because
  // a new resource goes to the end.
  const auto system = agents.agent(kAgent)->system("SYS.ONE");
  ASSERT_TRUE(system);
  std::vector<std::string> resources;
  for (const auto& resource : system->resources) resources.push_back(resource.name + " " + resource.attributes);
  // The change replaced attribute 13 in place and added 20; the qualifier is no
  // attribute of the resource.
  EXPECT_EQ(resources, (std::vector<std::string>{"ORDERS.IN <8;0;1;ORDERS.IN;><13;0;1;Changed;><20;0;1;9;>",
                                                 "PAY.IN <8;0;1;PAY.IN;>",
                                                 "NEW.Q <8;0;1;NEW.Q;><13;0;1;Made by an update;>"}));
  // The same changes seen through a read: the made resource answers in pieces of 16, 16 and 9
  // characters, and the deleted one as missing.
  runScript(agents, {
      {"VORGRCAC", getPost("6", "<80;0;3;*.Q;4097;1;><80;0;3;ORDERS.OUT;4097;2;>"), {"RC=0 REASON=0"}},
      {"VORGRCAC", poll("6"),
       {"RC=0 REASON=0 ATTRBLOB=<8;0;1;NEW.Q;><1 CORRID=1 LAST=0 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB=3;0;1;Made by an CORRID=1 LAST=0 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB= update;> CORRID=1 LAST=1 RESTYPE=4097", "RC=8 REASON=1 CORRID=2",
        "RC=224 REASON=0"}},
  });
}

// The configuration never sends a resource's name attribute: a resource made by an
// update is named by RESNAME, and a later read answers it with that name after the
// attributes it was sent (';' and '>' doubled in the text); a posted name attribute is
// kept as it came.
TEST(SimulatedAgent, AResourceMadeByAnUpdateCarriesItsNameAttribute) {
  AgentSimulation agents(parsed(kBase), [](std::chrono::milliseconds) {});
  // The name of the second resource holds both special characters. Doubled, its attribute becomes
  // <8;0;1;ODD;;Q>>;>, which is 17 characters and so needs a second piece of a single '>'. The
  // read finds it with the pattern ODD*, which keeps those characters out of the element.
  runScript(agents, {
      {"VORURCAC", updatePost("7", "1", "NEW.R", "1", "<13;0;1;Plain;>", "1"), {"RC=0 REASON=0"}},
      {"VORURCAC", updatePost("7", "2", "ODD;Q>", "1", "", "1"), {"RC=0 REASON=0"}},
      {"VORURCAC", updatePost("7", "3", "OWN.Q", "1", "<13;0;1;x;><8;0;1;OWN.Q;>", "1"), {"RC=0 REASON=0"}},
      {"VORURCAC", poll("7"),
       {"RC=0 REASON=0 CORRID=1", "RC=0 REASON=0 CORRID=2", "RC=0 REASON=0 CORRID=3", "RC=224 REASON=0"}},
      {"VORGRCAC", getPost("8", "<80;0;3;NEW.R;4097;1;><80;0;3;ODD*;4097;2;>"), {"RC=0 REASON=0"}},
      {"VORGRCAC", poll("8"),
       {"RC=0 REASON=0 ATTRBLOB=<13;0;1;Plain;>< CORRID=1 LAST=0 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB=8;0;1;NEW.R;> CORRID=1 LAST=1 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB=<8;0;1;ODD;;Q>>; CORRID=2 LAST=0 RESTYPE=4097",
        "RC=0 REASON=0 ATTRBLOB=> CORRID=2 LAST=1 RESTYPE=4097", "RC=224 REASON=0"}},
  });
  const auto system = agents.agent(kAgent)->system("SYS.ONE");
  ASSERT_TRUE(system);
  std::vector<std::string> made;
  // OWN.Q came with its own name attribute, placed after attribute 13. Its stored text must be the
  // posted one: the same order and no second name.
  for (const auto& resource : system->resources) {
    if (resource.name == "OWN.Q") made.push_back(resource.attributes);
  }
  EXPECT_EQ(made, (std::vector<std::string>{"<13;0;1;x;><8;0;1;OWN.Q;>"}));
}

// Each scripted fault strikes as often as its count says; then the agent answers as
// usual.
TEST(SimulatedAgent, ScriptedFaultsStrikeTheirStatementsAsOftenAsCounted) {
  struct Case {
    std::string fault;
    std::vector<Step> script;
  };
  // Matches PAY.IN alone, whose text fits in one chunk, so an undisturbed answer is one data row
  // and the closing 224 row.
  const std::string post = "<80;0;3;PAY.*;4098;1;>";
  const std::vector<std::string> data = {"RC=0 REASON=0 ATTRBLOB=<8;0;1;PAY.IN;> CORRID=1 LAST=1 RESTYPE=4098",
                                         "RC=224 REASON=0"};
  // What a fault leaves behind differs. A refused post (444, or 707 on an update) stores nothing.
  // A 445 on the poll drops the posted request, so the next poll finds an unknown LUWID, while 222
  // and 223 keep it and a later poll still gets the data. 707 and 36 on a poll answer one row for
  // each posted CORRID. The not-ready count is used up within one statement, as fetches before the
  // first row. The count of an "all" fault is shared: the properties and online statements use one
  // strike each.
  const Case cases[] = {
      {"fault NODEA::CFG online open-failure count=2 status=17",
       {{"VORCONN", online("SYS.ONE"), {"open 17"}},
        {"VORCONN", online("SYS.ONE"), {"open 17"}},
        {"VORCONN", online("SYS.ONE"), {"RC=0 REASON=3 MGSYSVER=0700"}}}},
      {"fault NODEA::CFG discovery not-ready count=3",
       {{"VORCONN", withOrigin({}), {"302 x3", "RC=0 REASON=0 CAPPL=QJ MGSYS=SYS.ONE",
                                     "RC=0 REASON=0 CAPPL=QJ MGSYS=SYS.TWO"}},
        {"VORCONN", withOrigin({}), {"RC=0 REASON=0 CAPPL=QJ MGSYS=SYS.ONE", "RC=0 REASON=0 CAPPL=QJ MGSYS=SYS.TWO"}}}},
      {"fault NODEA::CFG resources-post rc444",
       {{"VORGRCAC", getPost("1", post), {"RC=444 REASON=0"}},
        {"VORGRCAC", getPost("1", post), {"RC=0 REASON=0"}},
        {"VORGRCAC", poll("1"), data}}},
      {"fault NODEA::CFG resources-reply rc445 reason=12",
       {{"VORGRCAC", getPost("1", post), {"RC=0 REASON=0"}},
        {"VORGRCAC", poll("1"), {"RC=445 REASON=12"}},
        {"VORGRCAC", poll("1"), {"RC=445 REASON=6"}}}},  // what was posted is lost
      {"fault NODEA::CFG resources-reply rc707 reason=4",
       {{"VORGRCAC", getPost("1", post + "<80;0;3;X;4097;2;>"), {"RC=0 REASON=0"}},
        {"VORGRCAC", poll("1"), {"RC=707 REASON=4 CORRID=1", "RC=707 REASON=4 CORRID=2", "RC=224 REASON=0"}}}},
      {"fault NODEA::CFG resources-reply rc36 reason=9",
       {{"VORGRCAC", getPost("1", post), {"RC=0 REASON=0"}},
        {"VORGRCAC", poll("1"), {"RC=36 REASON=9 CORRID=1", "RC=224 REASON=0"}}}},
      {"fault NODEA::CFG resources-reply rc222 count=2",
       {{"VORGRCAC", getPost("1", post), {"RC=0 REASON=0"}},
        {"VORGRCAC", poll("1"), {"RC=222 REASON=0"}},
        {"VORGRCAC", poll("1"), {"RC=222 REASON=0"}},
        {"VORGRCAC", poll("1"), data}}},
      {"fault NODEA::CFG resources-reply rc223",
       {{"VORGRCAC", getPost("1", post), {"RC=0 REASON=0"}},
        {"VORGRCAC", poll("1"), {"RC=223 REASON=0"}},
        {"VORGRCAC", poll("1"), data}}},
      {"fault NODEA::CFG update-reply wrong-corrid",
       {{"VORURCAC", updatePost("2", "1", "PAY.IN", "3", "", "1"), {"RC=0 REASON=0"}},
        {"VORURCAC", updatePost("2", "2", "ORDERS.IN", "3", "", "1"), {"RC=0 REASON=0"}},
        {"VORURCAC", poll("2"), {"RC=8 REASON=1 CORRID=3", "RC=0 REASON=0 CORRID=3", "RC=224 REASON=0"}}}},
      {"fault NODEA::CFG update-post rc707 reason=2",
       {{"VORURCAC", updatePost("2", "1", "ORDERS.IN", "3", "", "1"), {"RC=707 REASON=2 CORRID=1"}},
        {"VORURCAC", poll("2"), {"RC=445 REASON=6"}}}},  // the refused post left nothing
      {"fault NODEA::CFG all rc444 count=2",
       {{"VORPRCA", withOrigin({{"REQTYPE", "1"}}), {"RC=444 REASON=0"}},
        {"VORCONN", online("SYS.ONE"), {"RC=444 REASON=0"}},
        {"VORCONN", online("SYS.ONE"), {"RC=0 REASON=3 MGSYSVER=0700"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case needs a simulation of its own, since strikes are used up and posts stay until they
    // are polled.
    AgentSimulation agents(parsed(kBase + c.fault + "\n"), [](std::chrono::milliseconds) {});
    runScript(agents, c.script);
  }
}

TEST(SimulatedAgent, DelaysGoThroughTheSleeperAndOfflineNodesFailTheOpen) {
  // The sleeper only records the requested times, so the test checks the delays without waiting
  // for them.
  std::vector<long> slept;
  AgentSimulation agents(parsed(kBase + "fault NODEA::CFG online delay ms=40\nfault NODEA::CFG all delay ms=2\n"
                                        "node NODEB::CFG online=no\n"),
                         [&](std::chrono::milliseconds ms) { slept.push_back(static_cast<long>(ms.count())); });
  // Both faults apply to an online check, and their times are added into one sleep of 40 + 2 = 42
  // ms. The list of systems that follows is no online check, so it sleeps only the 2 ms meant for
  // all statements. Neither line has a count, and the delay for all strikes both times.
  agents.answerMarkers("VOR", "VORCONN", online("SYS.ONE"));
  agents.answerMarkers("VOR", "VORCONN", withOrigin({}));
  EXPECT_EQ(slept, (std::vector<long>{42, 2}));
  // The open statuses tell the causes apart: 10 for a node declared offline, 11 for a node the
  // simulation does not have, 12 for a table it does not serve.
  EXPECT_EQ(render(agents.answerMarkers("VOR", "VORCONN", {{"ORIGINNODE", "NODEB::CFG"}})), (std::vector<std::string>{"open 10"}));
  EXPECT_EQ(render(agents.answerMarkers("VOR", "VORCONN", {{"ORIGINNODE", "NODEC::CFG"}})), (std::vector<std::string>{"open 11"}));
  EXPECT_EQ(render(agents.answerMarkers("VOR", "NOTATABLE", withOrigin({}))), (std::vector<std::string>{"open 12"}));
  // The tables line of kBase gives the connection table the name VORCONN under VOR, so it no
  // longer answers to APP and CONNECTION, the names that serve a simulation without such a line.
  EXPECT_EQ(render(agents.answerMarkers("APP", "CONNECTION", withOrigin({}))), (std::vector<std::string>{"open 12"}));
}

TEST(SimulatedAgent, DescribesItsTablesWithTheChunkAsTheAttributeTextLength) {
  AgentSimulation agents(parsed(kBase), [](std::chrono::milliseconds) {});
  const std::vector<zebhost::AgentTable> tables = agents.tables();
  ASSERT_EQ(tables.size(), 6u);
  // The tables come in the order of the tables line in kBase, which puts the action table last.
  const zebhost::AgentTable& action = tables[5];
  EXPECT_EQ(action.application, "VOR");
  EXPECT_EQ(action.table, "VORACT");
  std::vector<std::string> columns;
  for (const auto& column : action.columns) {
    columns.push_back(column.name + " " + std::to_string(column.type) + " " + std::to_string(column.maxLength));
  }
  // The reply columns come first and the marker columns after them. LAST is both and is listed
  // once. OUTATTR and INATTR have length 16, the chunk of kBase, so another chunk would change
  // these two entries.
  EXPECT_EQ(columns, (std::vector<std::string>{
                         "RC 496 4", "REASON 496 4", "CORRID 496 4", "OUTATTR 448 16", "LAST 496 4",
                         "ORIGINNODE 448 48", "MGSYS 448 100", "THRUMGSYS 448 100", "CAPPL 448 8", "RESNAME 448 100",
                         "RESTYPE 496 4", "ACTTYPE 496 4", "REQTYPE 496 4", "LUWID 496 4", "INATTR 448 16",
                         "USERID 448 100"}));
}

// As an endpoint: the select list picks the reply columns in its order, 302 answers come
// before the first row (or after the last when there is none), and a statement reaches an
// agent only through the agent's node or its thru node.
TEST(SimulatedAgent, AnswersAsAnEndpointThroughItsNodes) {
  // Held by a shared pointer because the registry shares ownership of its endpoints. The
  // simulation itself is the endpoint of both nodes, as the two find calls below confirm.
  auto agents = std::make_shared<AgentSimulation>(
      parsed(kBase + "node NODEB::CFG thru=NODEA::CFG\nsystem SYS.B node=NODEB::CFG application=QJ\n"
                     "fault NODEB::CFG discovery not-ready count=2\nfault NODEA::CFG properties not-ready count=1\n"),
      [](std::chrono::milliseconds) {});
  zebhost::AgentEndpointRegistry registry;
  std::string error;
  ASSERT_TRUE(agents->registerEndpoints(registry, &error)) << error;
  EXPECT_EQ(registry.find("NODEA::CFG"), agents);
  EXPECT_EQ(registry.find("NODEB::CFG"), agents);
  // Both nodes lead to the same simulation, and its tables are listed once, not once for each
  // node.
  EXPECT_EQ(registry.tables().size(), 6u);

  // Writes a reply as its open status, then each row with the number of not-ready fetches before
  // it, then the number after the last row. A column without a value shows as null.
  auto render = [](const zebhost::AgentReply& reply) {
    std::vector<std::string> rows{"open " + std::to_string(reply.openStatus)};
    for (const zebhost::AgentRow& row : reply.rows) {
      std::string text = std::to_string(row.notReadyFetches) + ":";
      for (const auto& value : row.values) text += " " + value.value_or("null");
      rows.push_back(text);
    }
    rows.push_back("end " + std::to_string(reply.notReadyAtEnd));
    return rows;
  };
  // The node the statement is sent to (at) and the node of the agent it is meant for (origin) are
  // separate, so the cases can go through a thru node or by a wrong path.
  auto statement = [](const char* table, const char* at, const char* origin, std::vector<std::string> columns,
                      std::vector<zebhost::AgentMarker> more = {}) {
    zebhost::AgentStatement s{.application = "VOR",
                              .table = table,
                              .node = at,
                              .columns = std::move(columns),
                              .markers = {{"ORIGINNODE", zebhost::sqltype::kVaryingText, origin}},
                              .timeout = "600",
                              .text = ""};
    s.markers.insert(s.markers.end(), more.begin(), more.end());
    return s;
  };
  const zebhost::AgentMarker reqType1{"REQTYPE", zebhost::sqltype::kInteger, "1"};
  struct Case {
    zebhost::AgentStatement statement;
    std::vector<std::string> reply;
  };
  // The cases run in this order on one simulation. The first reaches NODEB through its thru node
  // NODEA and uses up both not-ready answers, so the second, sent to NODEB itself, has none. It
  // also asks for a column that does not exist, which answers null in its place without failing
  // the statement. In the same way the third case uses up the one not-ready answer of the
  // properties, and the fourth has neither rows nor waiting.
  const Case cases[] = {
      {statement("VORCONN", "NODEA::CFG", "NODEB::CFG", {"MGSYS", "RC", "NOSUCH", "CAPPL"}),
       {"open 0", "2: SYS.B 0 null QJ", "end 0"}},
      {statement("VORCONN", "NODEB::CFG", "NODEB::CFG", {"RC"}), {"open 0", "0: 0", "end 0"}},
      {statement("VORPRCA", "NODEA::CFG", "NODEA::CFG", {"RC", "REASON", "ATTRBLOB"}, {reqType1}),
       {"open 0", "1: 0 0 <24;0;1;oper;>", "end 0"}},
      {statement("VORPRCA", "NODEA::CFG", "NODEA::CFG", {"RC"}, {{"REQTYPE", zebhost::sqltype::kInteger, "2"}}),
       {"open 0", "end 0"}},
      // NODEA is reached through its own node only.
      {statement("VORCONN", "NODEB::CFG", "NODEA::CFG", {"RC"}), {"open 11", "end 0"}},
      {statement("VORCONN", "NODEA::CFG", "", {"RC"}), {"open 11", "end 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement.table + " at " + c.statement.node);
    EXPECT_EQ(render(agents->answer(c.statement)), c.reply);
  }
  // An empty answer keeps its 302s for the end.
  auto quiet = std::make_shared<AgentSimulation>(parsed("node N1\nfault N1 discovery not-ready count=3\n"),
                                                 [](std::chrono::milliseconds) {});
  // N1 declares no system, so the list is empty and there is no row to carry the three not-ready
  // answers.
  zebhost::AgentStatement discovery{.application = "APP",
                                    .table = "CONNECTION",
                                    .node = "N1",
                                    .columns = {"RC"},
                                    .markers = {{"ORIGINNODE", zebhost::sqltype::kVaryingText, "N1"}},
                                    .timeout = "",
                                    .text = ""};
  EXPECT_EQ(render(quiet->answer(discovery)), (std::vector<std::string>{"open 0", "end 3"}));
  // A second simulation cannot take nodes that have endpoints.
  EXPECT_FALSE(agents->registerEndpoints(registry, &error));
  EXPECT_EQ(error, "node NODEA::CFG has an agent endpoint already");
}

TEST(SimulatedAgent, RegistersItsNodesOnlineAsDeclared) {
  // NODEB is declared offline and reached through NODEA. It must be registered all the same,
  // marked offline and with NODEA as its real node.
  AgentSimulation agents(parsed(kBase + "node NODEB::CFG thru=NODEA::CFG online=no\n"),
                         [](std::chrono::milliseconds) {});
  zebhost::NodeTable table;
  std::string error;
  ASSERT_TRUE(agents.registerNodes(table, &error)) << error;
  const auto a = table.find("NODEA::CFG");
  const auto b = table.find("NODEB::CFG");
  // Stops here when either node is missing, as the checks below read through both results.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->online);
  EXPECT_EQ(a->registration.product, "QJ");
  EXPECT_EQ(a->registration.version, "03.70");
  EXPECT_EQ(a->registration.affinities, "00000000000002000000000000000000");
  EXPECT_FALSE(b->online);
  EXPECT_EQ(b->registration.realNode, "NODEA::CFG");
  // A second registration of the same nodes is refused: two simulations cannot share names.
  EXPECT_FALSE(agents.registerNodes(table, &error));
  EXPECT_EQ(error, "the node table refused node NODEA::CFG (1541)");
}

}  // namespace agentsim_agent_test
