/*
 * Checks the reader of simulation files from text to filled structures, along with the attribute
 * text that some of its values are written in. Good input is parsed once in full and once with
 * almost nothing, to pin both the values read and the defaults filled in. Bad input is run as a
 * table of cases, each with the exact message and line number expected. Loading from disk is
 * checked for the file name it puts in front of those messages, and attribute text for reading,
 * writing back and refusing.
 */
#include "host/agentsim/simulation_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/agentsim/attribute_text.h"
#include "tests/support/scoped_setting.h"

namespace agentsim_simulation_file_test {

using zebhost::agentsim::FaultKind;
using zebhost::agentsim::parseSimulation;
using zebhost::agentsim::Simulation;
using zebhost::agentsim::StatementKind;
using zebhost::agentsim::SystemState;

// The properties of NODEA::CFG are 29 characters long and must stay within the chunk of 40, or the
// whole file is refused. The indented system line shows that leading blanks do not matter.
const char kFile[] =
    "# two agents, one behind the other's node\n"
    "chunk 40\n"
    "tables VOR PROPERTIES=VORPRCA GETRESOURCE=VORGRCAC\n"
    "node NODEA::CFG product=QJ version=03.70 affinities=00000000000002000000000000000000 "
    "properties=<24;0;1;operator;><27;0;1;3;>\n"
    "node NODEB::CFG thru=NODEA::CFG online=no\n"
    "  system SYS.ONE node=NODEA::CFG application=QJ version=0700 platform=3\n"
    "system SYS.TWO node=NODEB::CFG application=QJ state=stopped\n"
    "resource SYS.ONE ORDERS.IN type=4097 attributes=<8;0;1;ORDERS.IN;><13;0;1;Orders as they come;>\n"
    "resource SYS.ONE ORDERS.IN type=4098\n"
    "fault NODEA::CFG update-post rc222 count=3 reason=5\n"
    "fault NODEB::CFG all delay ms=250\n";

TEST(SimulationFile, ReadsNodesSystemsResourcesFaultsAndTables) {
  Simulation sim;
  std::string error;
  ASSERT_TRUE(parseSimulation(kFile, &sim, &error)) << error;
  EXPECT_EQ(sim.chunk, 40);
  ASSERT_EQ(sim.tables.size(), 1u);
  EXPECT_EQ(sim.tables[0].schema, "VOR");
  // The tables array has a fixed order of tokens, whatever order the line gives them in:
  // PROPERTIES is at 0, CONNECTION at 1, GETRESOURCE at 3 and REQUESTACTION at 5.
  EXPECT_EQ(sim.tables[0].tables[0], "VORPRCA");
  EXPECT_EQ(sim.tables[0].tables[1], "CONNECTION");  // a token left out is its own name
  EXPECT_EQ(sim.tables[0].tables[3], "VORGRCAC");

  ASSERT_EQ(sim.nodes.size(), 2u);
  // A node without thru= is reached through itself, so the field holds its own name and not an
  // empty text.
  EXPECT_EQ(sim.nodes[0].thru, "NODEA::CFG");
  EXPECT_EQ(sim.nodes[0].product, "QJ");
  EXPECT_EQ(sim.nodes[0].affinities, "00000000000002000000000000000000");
  EXPECT_EQ(sim.nodes[0].properties, "<24;0;1;operator;><27;0;1;3;>");
  EXPECT_TRUE(sim.nodes[0].online);
  EXPECT_EQ(sim.nodes[1].thru, "NODEA::CFG");
  EXPECT_FALSE(sim.nodes[1].online);

  ASSERT_EQ(sim.systems.size(), 2u);
  // The version stays text, which preserves its leading zero; the platform becomes a number.
  EXPECT_EQ(sim.systems[0].version, "0700");
  EXPECT_EQ(sim.systems[0].platform, 3);
  EXPECT_EQ(sim.systems[0].state, SystemState::kConnected);
  EXPECT_EQ(sim.systems[1].state, SystemState::kStopped);
  ASSERT_EQ(sim.systems[0].resources.size(), 2u);
  // The rest of the line, blanks included, is the attribute text.
  EXPECT_EQ(sim.systems[0].resources[0].attributes, "<8;0;1;ORDERS.IN;><13;0;1;Orders as they come;>");
  // The name ORDERS.IN appears twice without a clash because the type is part of a resource's
  // identity. The same name with the same type is refused in the cases below.
  EXPECT_EQ(sim.systems[0].resources[1].type, 4098);
  EXPECT_EQ(sim.systems[0].resources[1].attributes, "");

  ASSERT_EQ(sim.faults.size(), 2u);
  EXPECT_EQ(sim.faults[0].statement, StatementKind::kUpdatePost);
  EXPECT_EQ(sim.faults[0].kind, FaultKind::kRc222);
  EXPECT_EQ(sim.faults[0].count, 3);
  EXPECT_EQ(sim.faults[0].reason, 5);
  // The word all sets a flag instead of a statement kind, so code that matches faults has to look
  // at the flag as well as at the statement.
  EXPECT_TRUE(sim.faults[1].allStatements);
  EXPECT_EQ(sim.faults[1].kind, FaultKind::kDelay);
  EXPECT_EQ(sim.faults[1].ms, 250);
}

TEST(SimulationFile, WithoutTablesTheStatementsNameTheTokensThemselves) {
  Simulation sim;
  std::string error;
  // A single node line is a complete file: no tables, chunk or system line is required.
  ASSERT_TRUE(parseSimulation("node N1\n", &sim, &error)) << error;
  // One table set is present even though the text declares none, so users of the result need no
  // special case for an empty list.
  ASSERT_EQ(sim.tables.size(), 1u);
  EXPECT_EQ(sim.tables[0].schema, "APP");
  EXPECT_EQ(sim.tables[0].tables[5], "REQUESTACTION");
  EXPECT_EQ(sim.chunk, Simulation::kDefaultChunk);
}

TEST(SimulationFile, RefusesBadInputWithItsLineNumber) {
  const std::string head = "node N1\nsystem S1 node=N1 application=QJ\n";  // lines 1 and 2
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"bogus x\n", "line 1: unknown keyword bogus"},
      {"node\n", "line 1: node takes the node name"},
      {"node N1\nnode N1\n", "line 2: node N1 declared twice"},
      {"node N1 colour=red\n", "line 1: unknown key colour"},
      {"node N1 online=maybe\n", "line 1: online=maybe is not yes or no"},
      {"node N1 online=yes online=no\n", "line 1: key online given twice"},
      {"node N1 properties=<24;0;1;x\n", "line 1: properties is not an attribute text: <24;0;1;x"},
      {"node N1 properties=<24;0;2;x;>\n", "line 1: properties is not an attribute text: <24;0;2;x;>"},
      {"node N1 thru=N0 extra\n", "line 1: 'extra' after the key=value items"},
      {"node N1\n=x\n", "line 2: '=' without a key"},
      {"system S1 node=N1 application=QJ\n", "line 1: system S1 names unknown node N1"},
      {"node N1\nsystem S1 node=N1\n", "line 2: system needs node= and application="},
      {head + "system S1 node=N1 application=QJ\n", "line 3: system S1 declared twice"},
      {"node N1\nsystem S1 node=N1 application=QJ platform=x\n",
       "line 2: platform=x is not a number from 0 to 65535"},
      {"node N1\nsystem S1 node=N1 application=QJ state=paused\n", "line 2: unknown state paused"},
      {head + "resource S2 R1 type=1\n", "line 3: resource of unknown system S2"},
      {head + "resource S1 R1\n", "line 3: resource needs type="},
      {head + "resource S1 R1 type=0\n", "line 3: type=0 is not a number from 1 to 2147483647"},
      {head + "resource S1 R1 type=12abc\n", "line 3: type=12abc is not a number from 1 to 2147483647"},
      {head + "resource S1 R1 type=1\nresource S1 R1 type=1\n", "line 4: resource R1 of type 1 declared twice"},
      {head + "resource S1 R1 type=1 attributes=8;0;1;R1;\n",
       "line 3: attributes is not an attribute text: 8;0;1;R1;"},
      {head + "fault N2 all rc444\n", "line 3: fault of unknown node N2"},
      {head + "fault N1 everything rc444\n", "line 3: unknown statement everything"},
      {head + "fault N1 all rc999\n", "line 3: unknown fault rc999"},
      {head + "fault N1 all rc444 count=0\n", "line 3: count=0 is not a number from 1 to 1000000"},
      {head + "fault N1 all delay\n", "line 3: delay needs ms="},
      {head + "fault N1 all open-failure status=514\n",
       "line 3: status=514 is an engine status, not an open failure"},
      {head + "fault N1 all\n", "line 3: fault takes the node, the statement and the fault"},
      {"node " + std::string(49, 'N') + "\n", "line 1: node " + std::string(49, 'N') + " is longer than 48 characters"},
      {"node N1 thru=" + std::string(49, 'T') + "\n",
       "line 1: node " + std::string(49, 'T') + " is longer than 48 characters"},
      {"node N1\nsystem " + std::string(101, 'S') + " node=N1 application=QJ\n",
       "line 2: system " + std::string(101, 'S') + " is longer than 100 characters"},
      {"node N1\nsystem S1 node=N1 application=ABCDEFGHI\n",
       "line 2: application ABCDEFGHI is longer than 8 characters"},
      {"node N1\nsystem S1 node=N1 application=QJ version=01234567890123456\n",
       "line 2: version 01234567890123456 is longer than 16 characters"},
      {head + "resource S1 " + std::string(101, 'R') + " type=1\n",
       "line 3: resource " + std::string(101, 'R') + " is longer than 100 characters"},
      {"chunk 0\n", "line 1: chunk 0 is not a number from 1 to 32000"},
      {"chunk 32001\n", "line 1: chunk 32001 is not a number from 1 to 32000"},
      {"chunk\n", "line 1: chunk takes one number"},
      {"tables VOR NOTATABLE=X\n", "line 1: unknown table token NOTATABLE"},
      {"tables VOR GETRESOURCE=\n", "line 1: table token GETRESOURCE without a name"},
      {"tables VOR\ntables VOR\n", "line 2: tables VOR given twice"},
      {"node N1\n\n# fine\nx=1\n", "line 4: key=value items without a keyword"},
      {std::string("node N1\nnode N2\0\n", 17), "line 2: NUL byte in the line"},
      // Known only at the end: the properties row must hold the whole text.
      {"node N1 properties=<24;0;1;operator;>\nchunk 10\n", "line 1: properties longer than the chunk (10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Names declared by an earlier case must not be seen by the next one, so nothing is carried
    // over between them.
    Simulation sim;
    std::string error;
    EXPECT_FALSE(parseSimulation(c.text, &sim, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(SimulationFile, LoadingNamesTheFileInItsErrors) {
  const std::filesystem::path dir = zebtest::makeScratchDir("agentsim-file");
  const std::filesystem::path path = dir / "agents.sim";
  {
    // The inner scope closes the stream, so the text is on disk before the loader opens the file.
    std::ofstream out(path);
    out << "node N1\nsystem S1 node=N9 application=QJ\n";
  }
  Simulation sim;
  std::string error;
  EXPECT_FALSE(zebhost::agentsim::loadSimulationFile(path.string(), &sim, &error));
  // The parser's own message follows the path unchanged, line number included.
  EXPECT_EQ(error, "simulation file " + path.string() + ": line 2: system S1 names unknown node N9");
  EXPECT_FALSE(zebhost::agentsim::loadSimulationFile((dir / "missing.sim").string(), &sim, &error));
  // Finding the text at position 0 is a test of the prefix alone; what follows it is left open
  // here.
  EXPECT_EQ(error.rfind("cannot read simulation file ", 0), 0u) << error;
}

TEST(AttributeText, ReadsKeysAndValuesWithTheirDoublingUndone) {
  // Blanks around the text are accepted. Inside a value a semicolon and a closing bracket are
  // written twice, so A;;B>>C is the single value A;B>C and does not end the value or the
  // attribute.
  const auto read = zebhost::agentsim::readAttributes(" <80;0;3;A;;B>>C;4097;2;><8;0;1;Q;> ");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  // The first two fields form the key, and the third says how many values follow: 80;0 with a
  // count of 3.
  EXPECT_EQ((*read)[0].key, "80;0");
  EXPECT_EQ((*read)[0].values, (std::vector<std::string>{"A;B>C", "4097", "2"}));
  // The text field keeps the attribute as it was written, doubling included and without the outer
  // brackets, while values holds the decoded form.
  EXPECT_EQ((*read)[0].text, "80;0;3;A;;B>>C;4097;2;");
  // Writing gives back the input without its outer blanks, with the doubling in place, so the
  // result can be read again.
  EXPECT_EQ(zebhost::agentsim::writeAttributes(*read), "<80;0;3;A;;B>>C;4097;2;><8;0;1;Q;>");
  // In order, these lack the closing bracket, have text before the first bracket, have Q where the
  // count belongs, use a letter in the key, leave the value without its semicolon, and give a
  // negative count.
  for (const char* bad : {"<8;0;1;Q;", "x<8;0;1;Q;>", "<8;0;Q;>", "<a;0;1;Q;>", "<8;0;1;Q>", "<8;0;-1;>"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(zebhost::agentsim::readAttributes(bad));
  }
}

}  // namespace agentsim_simulation_file_test
