// The simulated queue manager's own command processor: what it reads, what it applies,
// what it refuses with which reason, and that its export replayed into a fresh queue
// manager rebuilds the same objects.

#include "host/agentsim/command_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/agentsim/attribute_text.h"
#include "host/agentsim/command_vocabulary.h"
#include "host/agentsim/queue_manager_state.h"
#include "host/agentsim/simulation_file.h"

namespace agentsim_command_processor_test {

namespace cr = zebhost::agentsim::commandreason;
using zebhost::agentsim::runCommand;
using zebhost::agentsim::runScript;
using zebhost::agentsim::SimulatedResource;
using zebhost::agentsim::SimulatedSystem;

// Builds a simulation text with one node and one queue manager, parses it and returns a copy of
// the first system, so each test changes its own state. The level is written in decimal: the
// default 0x20 reaches the parser as "level=32".
SimulatedSystem freshQueueManager(int platform = 3, int level = 0x20) {
  zebhost::agentsim::Simulation sim;
  std::string error;
  const std::string file = "node N::RCACFG\nqmgr QM.ONE node=N::RCACFG platform=" + std::to_string(platform) +
                           " level=" + std::to_string(level) + "\n";
  // A failed parse only records the failure here and the code runs on; at(0) then throws if no
  // system was read, so a caller never gets a made-up one.
  EXPECT_TRUE(zebhost::agentsim::parseSimulation(file, &sim, &error)) << error;
  return sim.systems.at(0);
}

// Finds an object by name, kind number and disposition together, since the same name may stand
// under several kinds or dispositions. The stored type is 4096 plus the number, so 5 looks for
// 4101. The pointer leads into qm.resources: it is void once that vector grows or qm is gone, and
// null when nothing matches.
const SimulatedResource* findObject(const SimulatedSystem& qm, const std::string& name, int number,
                                    int disposition = 1) {
  for (const SimulatedResource& r : qm.resources) {
    if (r.name == name && r.type == 4096 + number && r.qsgDisposition == disposition) return &r;
  }
  return nullptr;
}

// The object's attributes as "key=value|value" in key order, so states compare whatever
// order the attributes were set in.
std::vector<std::string> attributeLines(const std::string& text) {
  std::vector<std::string> lines;
  const auto attributes = zebhost::agentsim::readAttributes(text);
  EXPECT_TRUE(attributes) << text;
  // Text that can't be read has already failed the expectation above; the empty list keeps the
  // loop from dereferencing an empty optional.
  for (const auto& attribute : attributes.value_or(std::vector<zebhost::agentsim::AttributeText>{})) {
    std::string line = attribute.key + "=";
    // The bar goes only between values: NAMES of A, B and C becomes "4093;1=A|B|C", a single value
    // has none.
    for (std::size_t i = 0; i < attribute.values.size(); ++i) line += (i ? "|" : "") + attribute.values[i];
    lines.push_back(line);
  }
  // The order is that of text, not of numbers: "2013;1=" comes before "20;1=" because '1' sorts
  // before ';'. Expected lists in the tests have to be written in this order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

using State = std::vector<std::tuple<int, std::string, int, std::vector<std::string>>>;

// A snapshot to compare two queue managers by, independent of the order of their objects and
// attributes. It covers the resources only; the queue manager's own attributes are not in it and
// have to be compared separately.
State stateOf(const SimulatedSystem& qm) {
  State state;
  for (const SimulatedResource& r : qm.resources) {
    state.emplace_back(r.type, r.name, r.qsgDisposition, attributeLines(r.attributes));
  }
  std::sort(state.begin(), state.end());
  return state;
}

TEST(SimulatedCommandProcessor, DefineAlterDeleteApplyToTheObjects) {
  SimulatedSystem qm = freshQueueManager();
  // Counted before the script runs, because a fresh queue manager already holds standard objects
  // and the last check counts relative to them.
  const std::size_t standard = qm.resources.size();
  // The script mixes what the reader has to cope with: a comment line, continuation by both '-'
  // and '+', lower-case verbs and keywords, doubled quotes, parentheses within quotes, and blanks
  // around the commas of a list.
  const char script[] =
      "* orders\n"
      "DEFINE QLOCAL('ORDERS') DESCR('It''s the orders, (all) of them') MAXDEPTH(5000) DEFPSIST(YES) -\n"
      "       NOSHARE TRIGGER\n"
      "define qremote(TO.B) rname('ORDERS') rqmname('QM.B') +\n"
      "      xmitq('QM.B')\n"
      "DEFINE CHANNEL(TO.B) CHLTYPE(SDR) CONNAME('hostb(1414)') TRPTYPE(TCP) XMITQ('QM.B')\n"
      "DEFINE NAMELIST(NL1) NAMES('A','B' , c)\n"
      "define qlocal(lower.case) descr(Folded) like('ORDERS')\n"
      "ALTER QLOCAL(ORDERS) MAXDEPTH(6000)\n"
      "DEFINE QLOCAL(ORDERS) QSGDISP(GROUP) MAXDEPTH(7)\n"
      "DELETE QLOCAL(SYSTEM.DEFAULT.INITIATION.QUEUE)\n";
  // The message is printed on failure, so a refused command names its own cause before the object
  // checks below fail as a consequence.
  for (const auto& outcome : runScript(qm, script)) EXPECT_EQ(outcome.reason, cr::kDone) << outcome.message;

  ASSERT_NE(findObject(qm, "ORDERS", 5), nullptr);
  // ALTER replaces only the depth, 5000 by 6000, and keeps the rest. The later DEFINE with
  // QSGDISP(GROUP) and depth 7 makes a second object and must leave this one alone.
  EXPECT_EQ(attributeLines(findObject(qm, "ORDERS", 5)->attributes),
            (std::vector<std::string>{"15;1=6000", "2013;1=It's the orders, (all) of them", "20;1=1", "23;1=0",
                                      "24;1=1", "5;1=1", "8;0=ORDERS"}));
  // The remote queue and the channel are both called TO.B and live side by side because their
  // types differ. XMITQ also stores under a number that depends on the kind: 2024 on the queue,
  // 3505 on the channel.
  EXPECT_EQ(attributeLines(findObject(qm, "TO.B", 6)->attributes),
            (std::vector<std::string>{"2017;1=QM.B", "2018;1=ORDERS", "2024;1=QM.B", "20;1=6", "8;0=TO.B"}));
  EXPECT_EQ(attributeLines(findObject(qm, "TO.B", 9)->attributes),
            (std::vector<std::string>{"1501;1=2", "1511;1=1", "3505;1=QM.B", "3506;1=hostb(1414)", "8;0=TO.B"}));
  // Blanks around the commas are dropped and the unquoted c is folded, so 'A','B' , c is stored as
  // A, B and C.
  EXPECT_EQ(attributeLines(findObject(qm, "NL1", 4)->attributes),
            (std::vector<std::string>{"4093;1=A|B|C", "8;0=NL1"}));
  ASSERT_NE(findObject(qm, "ORDERS", 5, 2), nullptr);
  EXPECT_EQ(findObject(qm, "SYSTEM.DEFAULT.INITIATION.QUEUE", 5), nullptr);
  // What is not quoted is folded to upper case, as the middleware does.
  ASSERT_NE(findObject(qm, "LOWER.CASE", 5), nullptr);
  // LIKE copied ORDERS as it was at that point of the script, before the ALTER, hence depth 5000.
  // The DESCR given in the command wins over the copied one, and the name is the new object's own.
  EXPECT_EQ(attributeLines(findObject(qm, "LOWER.CASE", 5)->attributes),
            (std::vector<std::string>{"15;1=5000", "2013;1=FOLDED", "20;1=1", "23;1=0", "24;1=1", "5;1=1",
                                      "8;0=LOWER.CASE"}));
  // Six objects are added: the two ORDERS, the queue and the channel TO.B, NL1 and LOWER.CASE. One
  // standard queue is deleted, and ALTER adds none.
  EXPECT_EQ(qm.resources.size(), standard + 6 - 1);
}

// Each case pairs a command with its exact reason and message. Keywords are checked against the
// precise kind, so XMITQ is refused for RCVR though SDR takes it. REPLACE does not let a DEFINE
// turn a queue into another kind: a QALIAS over an existing local queue is still refused as
// existing.
TEST(SimulatedCommandProcessor, RefusesWhatItCannotReadOrApplyWithAReason) {
  const struct {
    const char* command;
    int reason;
    // Compared in full, and it quotes values as folded: MAXDEPTH(lots) is reported as
    // MAXDEPTH(LOTS).
    const char* message;
  } cases[] = {
      {"", cr::kSyntax, "empty command"},
      {"DEFINE", cr::kSyntax, "DEFINE needs an object"},
      {"START CHANNEL(X)", cr::kUnknownVerb, "verb START is not known"},
      {"DEFINE QFAST(X)", cr::kUnknownObject, "object keyword QFAST is not known"},
      {"DEFINE QLOCAL", cr::kSyntax, "QLOCAL needs a name in parentheses"},
      {"DEFINE QLOCAL(X) MAXDEPTH(5000", cr::kSyntax, "unclosed parenthesis after MAXDEPTH"},
      {"DEFINE QLOCAL(X) DESCR('open", cr::kSyntax, "unclosed quote in DESCR"},
      {"DEFINE QLOCAL(X) DESCR(a'b)", cr::kSyntax, "quote inside the value of DESCR"},
      {"DEFINE QLOCAL(X) ) MAXDEPTH(1)", cr::kSyntax, "unexpected ')'"},
      {"DEFINE QLOCAL(X) MAXDEPTH(lots)", cr::kBadValue, "MAXDEPTH(LOTS) is not a number"},
      {"DEFINE QLOCAL(X) MAXDEPTH(1,2)", cr::kBadValue, "MAXDEPTH needs one value"},
      {"DEFINE QLOCAL(X) DEFPSIST(MAYBE)", cr::kBadValue, "DEFPSIST(MAYBE) is not one of its words"},
      {"DEFINE QLOCAL(X) DEFPSIST(ENABLED)", cr::kBadValue, "DEFPSIST(ENABLED) is not one of its words"},
      {"DEFINE QLOCAL(X) DEFPSIST(1)", cr::kBadValue, "DEFPSIST(1) is not one of its words"},
      {"DEFINE PROCESS(X) APPLTYPE(65535)", cr::kBadValue, "APPLTYPE(65535) is not one of its words or numbers"},
      {"DEFINE PROCESS(X) APPLTYPE(DEFAULT)", cr::kBadValue, "APPLTYPE(DEFAULT) is not one of its words or numbers"},
      {"DEFINE CHANNEL(X) CHLTYPE(SDR) KAINT(100000)", cr::kBadValue,
       "KAINT(100000) is not one of its words or numbers"},
      {"DEFINE QREMOTE(X) MAXDEPTH(1)", cr::kUnknownKeyword, "keyword MAXDEPTH is not known for QREMOTE"},
      {"DEFINE CHANNEL(X) CHLTYPE(RCVR) XMITQ('Q')", cr::kUnknownKeyword, "keyword XMITQ is not known for RCVR"},
      {"DEFINE LISTENER(X) QSGDISP(GROUP)", cr::kUnknownKeyword, "keyword QSGDISP is not known for LISTENER"},
      {"DEFINE QLOCAL(X) NOSHARE(1)", cr::kBadValue, "NOSHARE takes no value"},
      {"DEFINE QLOCAL(X) CONNAME('h')", cr::kUnknownKeyword, "keyword CONNAME is not known for QLOCAL"},
      {"DEFINE QLOCAL(X) COLOUR(RED)", cr::kUnknownKeyword, "keyword COLOUR is not known for QLOCAL"},
      {"DEFINE CHANNEL(X) CONNAME('h')", cr::kMissingKeyword, "DEFINE CHANNEL needs its kind"},
      {"DEFINE CHANNEL(X) CHLTYPE(FAST)", cr::kBadValue, "CHLTYPE(FAST) is not known"},
      {"DEFINE QLOCAL(SYSTEM.DEFAULT.LOCAL.QUEUE)", cr::kObjectExists, "QLOCAL(SYSTEM.DEFAULT.LOCAL.QUEUE) exists"},
      {"DEFINE QALIAS(SYSTEM.DEFAULT.LOCAL.QUEUE) REPLACE", cr::kObjectExists,
       "QALIAS(SYSTEM.DEFAULT.LOCAL.QUEUE) exists"},
      {"ALTER QLOCAL(NONE.SUCH) MAXDEPTH(1)", cr::kNoSuchObject, "QLOCAL(NONE.SUCH) not found"},
      {"DELETE QLOCAL(NONE.SUCH)", cr::kNoSuchObject, "QLOCAL(NONE.SUCH) not found"},
      {"DELETE QLOCAL(SYSTEM.DEFAULT.LOCAL.QUEUE) MAXDEPTH(1)", cr::kUnknownKeyword,
       "DELETE takes no keyword MAXDEPTH"},
      {"DEFINE QLOCAL(X) LIKE(NONE.SUCH)", cr::kNoSuchObject, "LIKE(NONE.SUCH) names no such object"},
      {"DISPLAY QLOCAL(NONE.SUCH)", cr::kNoSuchObject, "QLOCAL(NONE.SUCH) not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A new queue manager for each case, so that X is undefined every time and no case depends on
    // the one before.
    SimulatedSystem qm = freshQueueManager();
    const State before = stateOf(qm);
    const auto outcome = runCommand(qm, c.command);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(stateOf(qm), before);  // a refused command changes nothing
  }
  SimulatedSystem stopped = freshQueueManager();
  stopped.state = zebhost::agentsim::SystemState::kStopped;
  // The pattern would match standard queues and the command only reads, so the stopped state alone
  // accounts for the refusal.
  EXPECT_EQ(runCommand(stopped, "DISPLAY QLOCAL(*)").reason, cr::kNotRunning);
}

TEST(SimulatedCommandProcessor, DisplayShowsTheMatchingObjectsAsCommands) {
  SimulatedSystem qm = freshQueueManager(3, 0);
  ASSERT_EQ(runCommand(qm, "DEFINE QLOCAL(APP.IN) MAXDEPTH(10) DESCR('in')").reason, cr::kDone);
  ASSERT_EQ(runCommand(qm, "DEFINE QALIAS(APP.ALIAS) TARGQ(APP.IN)").reason, cr::kDone);
  // QUEUE takes in queues of different kinds, here a local one and an alias. APP.IN comes before
  // APP.ALIAS, so the result is not sorted by name. Names are written in quotes, which keeps their
  // case when the line is run again.
  EXPECT_EQ(runCommand(qm, "DISPLAY QUEUE(APP.*) ALL").display,
            (std::vector<std::string>{"DEFINE QLOCAL('APP.IN') MAXDEPTH(10) DESCR('in') REPLACE",
                                      "DEFINE QALIAS('APP.ALIAS') TARGQ('APP.IN') REPLACE"}));
  // Naming one keyword does not narrow the output: the whole command is still shown, DESCR
  // included.
  EXPECT_EQ(runCommand(qm, "DISPLAY QLOCAL(APP.*) MAXDEPTH").display,
            (std::vector<std::string>{"DEFINE QLOCAL('APP.IN') MAXDEPTH(10) DESCR('in') REPLACE"}));
  // A pattern that matches nothing gives an empty display, unlike the plain name NONE.SUCH above,
  // which is refused as not found.
  EXPECT_TRUE(runCommand(qm, "DISPLAY CHANNEL(APP.*)").display.empty());
  EXPECT_EQ(runCommand(qm, "ALTER QMGR DEADQ('DLQ') MAXHANDS(20)").reason, cr::kDone);
  // The queue manager itself is written as an ALTER without a name or REPLACE, since it already
  // exists wherever the line is replayed.
  EXPECT_EQ(runCommand(qm, "DISPLAY QMGR").display,
            (std::vector<std::string>{"ALTER QMGR DEADQ('DLQ') MAXHANDS(20)"}));
}

// Objects defined by commands, exported as commands and replayed into a fresh queue
// manager of the same kind: the same objects with the same attributes.
TEST(SimulatedCommandProcessor, AnExportReplayedIntoAFreshQueueManagerRebuildsTheSameObjects) {
  SimulatedSystem qm = freshQueueManager();
  // The first description holds a doubled quote, ';' and '>', the last two also being delimiters
  // of the stored attribute text. ORDERS exists under two dispositions, and one standard queue is
  // altered and another deleted, so the export must carry more than newly defined objects.
  const char script[] =
      "DEFINE QLOCAL(ORDERS) DESCR('Orders; the ''big'' ones > 10') MAXDEPTH(5000) DEFPSIST(YES) USAGE(NORMAL) "
      "HARDENBO SHARE NOTRIGGER TRIGTYPE(DEPTH) PROCESS('P1') QSGDISP(QMGR)\n"
      "DEFINE QLOCAL(ORDERS) QSGDISP(GROUP) MAXDEPTH(7)\n"
      "DEFINE QLOCAL(XMIT.B) USAGE(XMITQ)\n"
      "DEFINE QREMOTE(TO.B) RNAME(ORDERS) RQMNAME(QM.B) XMITQ(XMIT.B)\n"
      "DEFINE QMODEL(REPLY.MODEL) DEFTYPE(PERMDYN)\n"
      "DEFINE QALIAS(ALIAS.ORDERS) TARGQ(ORDERS) GET(DISABLED)\n"
      "DEFINE PROCESS(P1) APPLICID('/bin/run it') USERDATA('x')\n"
      "DEFINE NAMELIST(NL1) NAMES(A,B) DESCR('two')\n"
      "DEFINE CHANNEL(TO.B) CHLTYPE(SDR) CONNAME('hostb(1414)') TRPTYPE(TCP) XMITQ(XMIT.B) BATCHSZ(10)\n"
      "DEFINE CHANNEL(FROM.B) CHLTYPE(RCVR) PUTAUT(CTX)\n"
      "DEFINE LISTENER(L1) TRPTYPE(TCP) PORT(1414) CONTROL(QMGR)\n"
      "DEFINE SERVICE(S1) STARTCMD('/bin/start') SERVTYPE(SERVER) CONTROL(MANUAL)\n"
      "ALTER QLOCAL(SYSTEM.DEFAULT.LOCAL.QUEUE) MAXDEPTH(9)\n"
      "DELETE QLOCAL(SYSTEM.CHANNEL.INITQ)\n";
  // Stops at the first refusal, as a half-built source would make the comparison at the end
  // meaningless.
  for (const auto& outcome : runScript(qm, script)) ASSERT_EQ(outcome.reason, cr::kDone) << outcome.message;

  std::vector<std::string> skipped;
  const std::string exported = zebhost::agentsim::exportCommands(qm, &skipped);
  // Nothing may be left out here; an object that can't be written as a command would be listed in
  // skipped.
  EXPECT_TRUE(skipped.empty());
  SimulatedSystem fresh = freshQueueManager();
  // The fresh queue manager already has SYSTEM.DEFAULT.LOCAL.QUEUE, so a plain DEFINE for it in
  // the export would be refused here as existing.
  for (const auto& outcome : runScript(fresh, exported)) ASSERT_EQ(outcome.reason, cr::kDone) << outcome.message;
  // The replay brings back every object; what the source deleted the fresh one still has
  // as a standard object, and nothing else differs.
  ASSERT_EQ(runCommand(fresh, "DELETE QLOCAL(SYSTEM.CHANNEL.INITQ)").reason, cr::kDone);
  EXPECT_EQ(stateOf(fresh), stateOf(qm));
}

TEST(SimulatedCommandProcessor, AnObjectNoCommandCanCarryIsNamedNotWritten) {
  SimulatedSystem qm = freshQueueManager(3, 0);
  // Put straight into the resources because no command could create it. The text reads as number
  // 9999, index 1, one value, "x", and the key 9999;1 belongs to no keyword.
  qm.resources.push_back({"ODD", 4096 + 5, "<8;0;1;ODD;><9999;1;1;x;>"});
  qm.resources.push_back({"CTRL", 4096 + 5, "<8;0;1;CTRL;><2013;1;1;line\nbreak;>"});
  std::vector<std::string> skipped;
  const std::string exported = zebhost::agentsim::exportCommands(qm, &skipped);
  EXPECT_EQ(skipped, (std::vector<std::string>{"ODD: attribute 9999;1 has no keyword",
                                               "CTRL: attribute 2013;1 holds a control character"}));
  // The object must be missing as a whole; writing it without the offending attribute would
  // silently rebuild a different one.
  EXPECT_EQ(exported.find("ODD"), std::string::npos);
  EXPECT_EQ(exported.find("CTRL"), std::string::npos);
}

// The vocabulary's own rules: on every kind a keyword sets one number and a number is set
// by one keyword, but for the two of a flag pair; keywords are the grammar's upper-case
// words; a list names a word once; kinds are only those a command can name.
TEST(SimulatedCommandVocabulary, OneNumberAKeywordAndOneKeywordANumberOnEveryKind) {
  using zebhost::agentsim::ValueKind;
  for (int kind = 0; kind < 32; ++kind) {
    SCOPED_TRACE(kind);
    std::map<std::string, int> numbers;
    // The pointers are used after the loop that collects them, so commandKeywords() has to hand
    // out a table that outlives it.
    std::map<int, std::vector<const zebhost::agentsim::CommandKeyword*>> keywords;
    for (const auto& keyword : zebhost::agentsim::commandKeywords()) {
      // kinds is a bit mask with one bit for each kind number: kind 5 is bit 32.
      if ((keyword.kinds & (1u << kind)) == 0) continue;
      ASSERT_NE(zebhost::agentsim::objectKindWord(kind), nullptr) << keyword.keyword;
      // emplace reports false when the keyword is already there, which catches a second row for it
      // on the same kind.
      EXPECT_TRUE(numbers.emplace(keyword.keyword, keyword.number).second) << keyword.keyword;
      keywords[keyword.number].push_back(&keyword);
    }
    for (const auto& [number, rows] : keywords) {
      SCOPED_TRACE(number);
      // The first row decides: anything but a flag must be alone on its number, while flags come
      // as a pair such as SHARE and NOSHARE.
      if (rows.front()->kind != ValueKind::kFlag) {
        EXPECT_EQ(rows.size(), 1u) << rows.front()->keyword;
        continue;
      }
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[1]->kind, ValueKind::kFlag);
      // Two rows with the same value would collapse to one element in the set, so this demands one
      // 0 and one 1.
      EXPECT_EQ(std::set<long>({rows[0]->flagValue, rows[1]->flagValue}), std::set<long>({0, 1}));
    }
  }
  for (const auto& keyword : zebhost::agentsim::commandKeywords()) {
    SCOPED_TRACE(keyword.keyword);
    const std::string text = keyword.keyword;
    EXPECT_GE(text.size(), 3u);
    EXPECT_LE(text.size(), 10u);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return std::isupper(c) || std::isdigit(c); }));
    const bool worded = keyword.kind == ValueKind::kWord || keyword.kind == ValueKind::kWordOrNumber;
    // Words are present exactly when the value kind reads words; a list on a plain number, or a
    // worded keyword without any, fails.
    EXPECT_EQ(!keyword.words.empty(), worded);
    std::set<std::string> words;
    for (const auto& word : keyword.words) EXPECT_TRUE(words.insert(word.word).second) << word.word;
  }
}

// Every keyword on every kind that takes it, with each of its words, a number at each end
// of its range, a quoted text or a list: the processor stores the value the command
// gives, and the object it writes back, replayed into a fresh queue manager, is the same.
TEST(SimulatedCommandVocabulary, EveryKeywordOnEveryKindReadsAndWritesBack) {
  using zebhost::agentsim::ValueKind;
  // Parsed once and copied for each command below, so every command starts from the same untouched
  // state.
  const SimulatedSystem blank = freshQueueManager();
  int commands = 0;
  for (const auto& keyword : zebhost::agentsim::commandKeywords()) {
    // The value text of the command and what it stores.
    std::vector<std::pair<std::string, std::string>> values;
    switch (keyword.kind) {
      case ValueKind::kInteger:
        values = {{"42", "42"}, {"-3", "-3"}};
        break;
      case ValueKind::kString:
        values = {{"'Some text, it''s (x)'", "Some text, it's (x)"}};
        break;
      case ValueKind::kList:
        // The blank inside 'b c' stays, those around the comma go, and the unquoted d is folded to
        // D.
        values = {{"'A','b c' , d", "A|b c|D"}};
        break;
      case ValueKind::kWordOrNumber:
        values = {{std::to_string(keyword.lowest), std::to_string(keyword.lowest)},
                  {std::to_string(keyword.highest), std::to_string(keyword.highest)}};
        // Goes on to append the words to the two range ends, so the next case has to add to values
        // and not assign it.
        [[fallthrough]];
      case ValueKind::kWord:
        for (const auto& word : keyword.words) {
          std::string lower = word.word;
          // Lower case and unquoted, so each word also passes through the folding. The cast is
          // needed because tolower is undefined for negative char values.
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          values.emplace_back(lower, std::to_string(word.value));
        }
        break;
      case ValueKind::kFlag:
        values = {{"", std::to_string(keyword.flagValue)}};
        break;
    }
    for (int kind = 0; kind < 32; ++kind) {
      if ((keyword.kinds & (1u << kind)) == 0) continue;
      const std::string word = zebhost::agentsim::objectKindWord(kind);
      const bool channel = zebhost::agentsim::isChannel(kind);
      // Three forms: the queue manager can only be altered, channel kinds share the word CHANNEL
      // and are told apart by CHLTYPE, and other kinds are their own object word.
      const std::string head = kind == zebhost::agentsim::qobject::kQueueManager ? "ALTER QMGR"
                               : channel ? "DEFINE CHANNEL(OBJ) CHLTYPE(" + word + ")"
                                         : "DEFINE " + word + "(OBJ)";
      for (const auto& [text, stored] : values) {
        const std::string command =
            head + " " + keyword.keyword + (keyword.kind == ValueKind::kFlag ? "" : "(" + text + ")");
        SCOPED_TRACE(command);
        SimulatedSystem qm = blank;
        const auto outcome = runCommand(qm, command);
        ASSERT_EQ(outcome.reason, cr::kDone) << outcome.message;
        ++commands;
        // For MAXDEPTH on QLOCAL with 42, the command is DEFINE QLOCAL(OBJ) MAXDEPTH(42) and the
        // line looked for is "15;1=42".
        const std::string key = std::to_string(keyword.number) + ";1=" + stored;
        SimulatedSystem fresh = blank;
        // The queue manager's attributes are not among the resources, so they are read from
        // qm.qmgr and written back through DISPLAY; the continue skips the object lookup, which
        // would find nothing.
        if (kind == zebhost::agentsim::qobject::kQueueManager) {
          const std::vector<std::string> lines = attributeLines(qm.qmgr->attributes);
          EXPECT_NE(std::find(lines.begin(), lines.end(), key), lines.end());
          const auto shown = runCommand(qm, "DISPLAY QMGR");
          ASSERT_EQ(shown.display.size(), 1u);
          ASSERT_EQ(runCommand(fresh, shown.display[0]).reason, cr::kDone) << shown.display[0];
          EXPECT_EQ(attributeLines(fresh.qmgr->attributes), lines);
          continue;
        }
        // Taken from the object and not assumed, because a QSGDISP value under test can itself
        // move OBJ to another disposition, as GROUP does to 2.
        int disposition = 1;
        for (const SimulatedResource& r : qm.resources) {
          if (r.name == "OBJ") disposition = r.qsgDisposition;
        }
        const SimulatedResource* object = findObject(qm, "OBJ", kind, disposition);
        ASSERT_NE(object, nullptr);
        const std::vector<std::string> lines = attributeLines(object->attributes);
        EXPECT_NE(std::find(lines.begin(), lines.end(), key), lines.end());
        std::string written;
        std::string why;
        ASSERT_TRUE(zebhost::agentsim::objectCommand(*object, &written, &why)) << why;
        ASSERT_EQ(runCommand(fresh, written).reason, cr::kDone) << written;
        const SimulatedResource* rebuilt = findObject(fresh, "OBJ", kind, disposition);
        ASSERT_NE(rebuilt, nullptr) << written;
        // Compares the complete lists, so an attribute lost, added or changed by the round trip
        // shows up, not just the one under test.
        EXPECT_EQ(attributeLines(rebuilt->attributes), lines) << written;
      }
    }
  }
  // Guards against passing on nothing: with an empty table or masks without bits, the loops would
  // run no command and report no failure.
  EXPECT_GT(commands, 900);
}

}  // namespace agentsim_command_processor_test
