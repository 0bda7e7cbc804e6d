/*
 * Drives SqlEngine through its whole cycle: open a path, create a plan from a statement, create a
 * request from plans, describe its input and output, open it, fetch rows, close and release.
 * Statements on agent tables go to a FakeEndpoint, which records the statement and returns a
 * scripted reply; statements on D7ORI.INODESTS are answered from the NodeTable. Markers and
 * fetched columns travel through the descriptors' data, length and null indicator, which the
 * helpers here fill and read. The fixture shares one path and one agent, AGENT1, among the
 * requests of a test.
 */
#include "host/sqlfront/sql_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/node_table.h"

namespace sql_engine_test {

using zebhost::AgentColumn;
using zebhost::AgentEndpoint;
using zebhost::AgentEndpointRegistry;
using zebhost::AgentMarker;
using zebhost::AgentReply;
using zebhost::AgentRow;
using zebhost::AgentStatement;
using zebhost::AgentTable;
using zebhost::NodeRegistration;
using zebhost::NodeTable;
using zebhost::SqlDescriptor;
using zebhost::SqlEngine;
using zebhost::SqlHandle;
using zebhost::SqlVariable;
namespace sqltype = zebhost::sqltype;

using Value = std::optional<std::string>;

// An agent that answers every statement with the reply its test scripted (or one made
// from the statement) and keeps what it was asked.
class FakeEndpoint : public AgentEndpoint {
 public:
  explicit FakeEndpoint(std::vector<AgentTable> tables) : tables_(std::move(tables)) {}

  std::vector<AgentTable> tables() const override { return tables_; }
  // The lock is held while the scripted function runs, so a script may keep plain counters even
  // when several threads open requests. For the same reason a script must not call asked(), which
  // takes the same mutex.
  AgentReply answer(const AgentStatement& statement) override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(statement);
    return reply_ ? reply_(statement) : AgentReply{};
  }

  // The function is replaced without taking the lock, so a test sets its script before other
  // threads start to open requests.
  void script(std::function<AgentReply(const AgentStatement&)> reply) { reply_ = std::move(reply); }
  void answerWith(AgentReply reply) {
    // The reply is held by value and copied out on each call, so every open of a request sees the
    // same rows from the start.
    script([reply](const AgentStatement&) { return reply; });
  }
  // Hands out a copy, so a test can look through the statements while later ones are still being
  // added.
  std::vector<AgentStatement> asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::vector<AgentTable> tables_;
  // While this is empty the agent answers with a default AgentReply, which is enough for tests
  // that look only at what was asked.
  std::function<AgentReply(const AgentStatement&)> reply_;
  mutable std::mutex mutex_;
  std::vector<AgentStatement> asked_;
};

// The columns every table of the test application has.
std::vector<AgentColumn> agentColumns() {
  return {{"RC", sqltype::kInteger, 4},        {"REASON", sqltype::kNulText, 64},
          {"ATTRBLOB", sqltype::kVaryingText, 40}, {"ORIGINNODE", sqltype::kNulText, 32},
          {"REQTYPE", sqltype::kInteger, 4},   {"MGSYS", sqltype::kNulText, 48},
          {"THRUMGSYS", sqltype::kNulText, 48}, {"CAPPL", sqltype::kFixedText, 4},
          {"MGSYSVER", sqltype::kNulText, 16}, {"CMDTYPE", sqltype::kInteger, 4},
          {"LUWID", sqltype::kNulText, 16},    {"USERID", sqltype::kNulText, 32},
          {"RESTYPE", sqltype::kInteger, 4},   {"CORRID", sqltype::kInteger, 4},
          {"LAST", sqltype::kFixedText, 1},    {"RESNAME", sqltype::kNulText, 99},
          {"ACTTYPE", sqltype::kInteger, 4},   {"INATTR", sqltype::kVaryingText, 100},
          {"OUTATTR", sqltype::kVaryingText, 100}, {"UPDTYPE", sqltype::kInteger, 4},
          {"V448", sqltype::kVaryingText + 1, 5}, {"V452", sqltype::kFixedText, 5},
          {"V460", sqltype::kNulText, 5},      {"V496", sqltype::kInteger + 1, 4},
          {"V500", sqltype::kSmallInteger, 2}, {"K448", sqltype::kVaryingText, 6},
          {"K452", sqltype::kFixedText, 6},    {"K460", sqltype::kNulText, 6},
          {"K496", sqltype::kInteger, 4},      {"K500", sqltype::kSmallInteger, 2}};
}

// All tables share one set of columns, so a statement can combine any of them. That an unknown
// table is refused is tested with a name missing from this list.
std::vector<AgentTable> agentTables() {
  std::vector<AgentTable> tables;
  for (const char* table : {"PROPS", "CONNECT", "SYSCMD", "GETRES", "REQACT", "UPDRES", "TYPES"}) {
    tables.push_back(AgentTable{"CFG", table, agentColumns()});
  }
  return tables;
}

// The name is taken by its length and not up to a NUL, so a name that fills its field reads
// correctly.
std::string nameOf(const SqlVariable& v) { return std::string(v.name, v.nameLength); }

std::vector<std::string> namesOf(const SqlDescriptor& d) {
  std::vector<std::string> names;
  for (int i = 0; i < d.used; ++i) names.push_back(nameOf(d.variables[i]));
  return names;
}

// Takes exactly `length` bytes, so NULs inside a text are kept and the blanks of a fixed-length
// column show up in comparisons.
std::string text(const SqlVariable& v) { return std::string(static_cast<const char*>(v.data), v.length); }

// A column's value as the agent gave it: integers in decimal, texts as they stand.
Value valueOf(const SqlVariable& v) {
  // The indicator comes first, because the data and length of a null column are not checked
  // anywhere and must not be read as a value.
  if (*v.nullIndicator < 0) return std::nullopt;
  if (sqltype::base(v.type) == sqltype::kInteger) {
    std::int32_t n = 0;
    // The data is an untyped buffer, so the number is copied out instead of being read through a
    // cast pointer, which would need the right alignment.
    std::memcpy(&n, v.data, sizeof n);
    return std::to_string(n);
  }
  if (sqltype::base(v.type) == sqltype::kSmallInteger) {
    std::int16_t n = 0;
    std::memcpy(&n, v.data, sizeof n);
    return std::to_string(n);
  }
  return text(v);
}

// Gives each test its own engine, node table and agent registry with one open path to HUB. The
// engine is built from the two tables, so they are declared before it and destroyed after it.
class SqlEngineTest : public ::testing::Test {
 protected:
  // A prepared statement: its plan, request, output and both descriptors.
  struct Prepared {
    // The handles name objects inside the engine and go stale when those are released. The
    // descriptor pointers come from the engine too, and the tests never free them.
    SqlHandle plan, request, output;
    SqlDescriptor* input = nullptr;
    SqlDescriptor* out = nullptr;
  };

  void SetUp() override {
    agent_ = std::make_shared<FakeEndpoint>(agentTables());
    // The node name is the key by which a statement finds its agent; AT("AGENT1") in a statement
    // leads to this endpoint.
    ASSERT_TRUE(agents_.add("AGENT1", agent_));
    ASSERT_EQ(engine_.openPath("HUB", engine_.interfaceValue(&path_), &path_), zebhost::kSqlOk);
  }

  // Runs the steps before an open in the order they depend on each other: the plan needs the path,
  // the request the plan, and the descriptors the request and its output. Failures are only
  // recorded, so after a refused statement both descriptor pointers may still be null and a caller
  // that goes on must check them.
  Prepared prepare(const std::string& statement) {
    Prepared p;
    EXPECT_EQ(engine_.createPlan(path_, statement.c_str(), &p.plan), zebhost::kSqlOk) << statement;
    EXPECT_EQ(engine_.createRequest(path_, &p.request, 1, &p.plan, &p.output), zebhost::kSqlOk);
    EXPECT_EQ(engine_.describeInput(p.request, &p.input), zebhost::kSqlOk);
    EXPECT_EQ(engine_.describeOutput(p.output, &p.out), zebhost::kSqlOk);
    return p;
  }

  // Sets a text marker the way the caller side does for its type.
  static void setText(SqlVariable& v, const std::string& value) {
    char* data = static_cast<char*>(v.data);
    // A value longer than its marker is cut: "v12" for the one-character LAST becomes "v" with
    // length 1. The null indicator is left alone, so a caller that reuses a marker after a null
    // must reset it.
    const std::size_t n = std::min<std::size_t>(value.size(), v.maxLength);
    if (sqltype::base(v.type) == sqltype::kFixedText) std::memset(data, ' ', v.maxLength);
    std::memcpy(data, value.data(), n);
    // The NUL is written only if there is room within maxLength; a value that fills the marker is
    // bounded by its length alone.
    if (sqltype::base(v.type) != sqltype::kFixedText && n < v.maxLength) data[n] = '\0';
    v.length = static_cast<std::uint16_t>(n);
  }

  // Fetches until end of data; each row as its columns' values (null as none).
  std::vector<std::vector<Value>> rows(const Prepared& p) {
    std::vector<std::vector<Value>> all;
    std::int32_t status = zebhost::kSqlOk;
    // The first status other than OK ends the loop, a not-ready answer included, so this helper
    // suits only replies scripted without waits. The check after the loop reports any other
    // ending.
    while ((status = engine_.fetch(p.output, p.out)) == zebhost::kSqlOk) {
      std::vector<Value> row;
      for (int i = 0; i < p.out->used; ++i) row.push_back(valueOf(p.out->variables[i]));
      all.push_back(row);
    }
    EXPECT_EQ(status, zebhost::kSqlEndOfData);
    return all;
  }

  NodeTable nodes_;
  AgentEndpointRegistry agents_;
  // Holds references to the tables above, so a node or agent added during a test is seen by the
  // engine that already exists.
  SqlEngine engine_{nodes_, agents_};
  std::shared_ptr<FakeEndpoint> agent_;
  // A test may put another path here, as the stale-handle test does, and prepare() then works on
  // the new one.
  SqlHandle path_;
};

// Two markers and a time-out term. The numbers in SYSTEM.PARMA are the time-out as text and its
// count of digits, 3 for "600"; the term does not become a marker.
const char* const kPropertiesStatement =
    "SELECT RC, REASON, ATTRBLOB FROM CFG.PROPS AT(\"AGENT1\") WHERE ORIGINNODE = ? AND REQTYPE = ? "
    "AND SYSTEM.PARMA(\"TIMEOUT\",\"600\",3)";

// ---- handles ----

TEST_F(SqlEngineTest, StaleHandlesOfEveryKindAnswerTwoAndDoNothing) {
  agent_->answerWith(AgentReply{0, {AgentRow{{Value("0"), Value("ok"), Value("a")}}}, 0});
  Prepared released = prepare(kPropertiesStatement);
  // The request goes before its plan here, but a plan may also go first, as
  // APlansRequestsOutliveThePlan shows.
  ASSERT_EQ(engine_.release(released.request), zebhost::kSqlOk);
  ASSERT_EQ(engine_.release(released.plan), zebhost::kSqlOk);
  SqlHandle oldPath = path_;
  SqlHandle newPath;
  // The new path is opened while the old one still lives, so the two cannot share a slot and
  // oldPath is truly stale after its release.
  ASSERT_EQ(engine_.openPath("HUB", SqlEngine::kInterfaceValue, &newPath), zebhost::kSqlOk);
  ASSERT_EQ(engine_.release(oldPath), zebhost::kSqlOk);
  path_ = newPath;
  // The freed slots serve new objects now; the old handles must not reach them.
  Prepared live = prepare(kPropertiesStatement);

  SqlDescriptor* descriptor = nullptr;
  SqlHandle made;
  SqlHandle outputs[1];
  const SqlHandle none;
  struct Case {
    const char* what;
    std::function<std::int32_t()> call;
  };
  // The calls are stored as functions so that one loop can demand the same status of them all.
  // Each mixes one dead handle with otherwise live arguments, so the dead handle is the only
  // ground for refusal.
  const Case cases[] = {
      {"create plan on a released path", [&] { return engine_.createPlan(oldPath, kPropertiesStatement, &made); }},
      {"create request on a released path",
       [&] { return engine_.createRequest(oldPath, &made, 1, &live.plan, outputs); }},
      {"create request from a released plan",
       [&] { return engine_.createRequest(path_, &made, 1, &released.plan, outputs); }},
      {"describe input of a released request", [&] { return engine_.describeInput(released.request, &descriptor); }},
      {"open a released request", [&] { return engine_.open(released.request, live.input); }},
      {"close a released request", [&] { return engine_.close(released.request); }},
      {"release a released request", [&] { return engine_.release(released.request); }},
      {"release a released plan", [&] { return engine_.release(released.plan); }},
      {"release a released path", [&] { return engine_.release(oldPath); }},
      {"describe output of a released request", [&] { return engine_.describeOutput(released.output, &descriptor); }},
      {"fetch from a released request", [&] { return engine_.fetch(released.output, live.out); }},
      {"skip rows of a released request", [&] { return engine_.skipRows(released.output, 1); }},
      {"null handle", [&] { return engine_.fetch(none, live.out); }},
      {"generation off by one", [&] {
         // The slot is right and only the generation differs, which proves that the slot number
         // alone does not open the object.
         SqlHandle off = live.output;
         ++off.generation;
         return engine_.fetch(off, live.out);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    descriptor = nullptr;
    EXPECT_EQ(c.call(), zebhost::kSqlStaleHandle);
    // A refused describe must leave the caller's pointer untouched; it was reset to null just
    // before the call.
    EXPECT_EQ(descriptor, nullptr);
  }
  // Opening a released request must fail before the agent is asked.
  EXPECT_TRUE(agent_->asked().empty());

  // Only the low 16 bits of the generation word count; the live objects still work.
  SqlHandle high = live.request;
  // Adding 0x10000 changes only the upper half of the word, so the lower 16 bits still match and
  // the handle stays good.
  high.generation += 0x10000u;
  EXPECT_EQ(engine_.open(high, live.input), zebhost::kSqlOk);
  EXPECT_EQ(rows(live).size(), 1u);
  // A live handle of the wrong kind gets a status of its own: a request is not an output, and an
  // output is not a request.
  EXPECT_EQ(engine_.describeInput(live.output, &descriptor), zebhost::kSqlWrongHandle);
  EXPECT_EQ(engine_.fetch(live.request, live.out), zebhost::kSqlWrongHandle);
}

// Only the path is released, yet the plan, the request and the output made on it all answer as
// stale. No handle below it needs a release of its own, and one that comes late does no harm.
TEST_F(SqlEngineTest, ReleasingThePathReleasesEverythingMadeOnIt) {
  Prepared p = prepare(kPropertiesStatement);
  ASSERT_EQ(engine_.release(path_), zebhost::kSqlOk);
  SqlDescriptor* descriptor = nullptr;
  EXPECT_EQ(engine_.describeInput(p.request, &descriptor), zebhost::kSqlStaleHandle);
  EXPECT_EQ(engine_.describeOutput(p.output, &descriptor), zebhost::kSqlStaleHandle);
  EXPECT_EQ(engine_.release(p.plan), zebhost::kSqlStaleHandle);
  EXPECT_EQ(engine_.release(p.request), zebhost::kSqlStaleHandle);
}

TEST_F(SqlEngineTest, APlansRequestsOutliveThePlan) {
  agent_->answerWith(AgentReply{0, {AgentRow{{Value("0"), Value("ok"), Value("a")}}}, 0});
  Prepared p = prepare(kPropertiesStatement);
  // The request must hold what it needs of the plan itself, since the open and the fetches below
  // come after the plan is gone.
  ASSERT_EQ(engine_.release(p.plan), zebhost::kSqlOk);
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
  EXPECT_EQ(rows(p), (std::vector<std::vector<Value>>{{"0", "ok", "a"}}));
}

TEST_F(SqlEngineTest, PathsAndPlansRefuseWhatTheyCannotTake) {
  SqlHandle handle;
  EXPECT_EQ(engine_.openPath("", SqlEngine::kInterfaceValue, &handle), zebhost::kSqlBadArgument);
  // The interface value must match exactly; one more than the expected number is a bad argument,
  // as is an empty path name.
  EXPECT_EQ(engine_.openPath("HUB", SqlEngine::kInterfaceValue + 1, &handle), zebhost::kSqlBadArgument);
  // Each statement breaks one rule: syntax, an unknown table or column, a missing or misplaced
  // node, a verb other than SELECT, OR between terms, or a literal of seven characters for the
  // four of CAPPL. They are refused when the plan is made, before a request exists.
  for (const char* statement : {
           "",
           "SELEC RC FROM CFG.PROPS AT(\"AGENT1\")",
           "SELECT RC FROM CFG.NOSUCH AT(\"AGENT1\")",
           "SELECT NOSUCH FROM CFG.PROPS AT(\"AGENT1\")",
           "SELECT RC FROM CFG.PROPS",  // an agent table without its node
           "SELECT RC FROM CFG.PROPS WHERE REQTYPE = ?",         // nor an origin to route by
           "SELECT RC FROM CFG.PROPS WHERE ORIGINNODE LIKE 'A*'",  // nor one single node
           "SELECT NODE FROM D7ORI.INODESTS AT(\"AGENT1\")",  // the host's own table with one
           "DELETE FROM CFG.PROPS AT(\"AGENT1\") WHERE ORIGINNODE = ?",
           "SELECT RC FROM CFG.PROPS AT(\"AGENT1\") WHERE ORIGINNODE = ? OR REQTYPE = ?",
           "SELECT RC FROM CFG.PROPS AT(\"AGENT1\") WHERE CAPPL = 'TOOLONG'",
       }) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(engine_.createPlan(path_, statement, &handle), zebhost::kSqlStatementRefused);
  }
  Prepared p = prepare(kPropertiesStatement);
  SqlHandle outputs[1];
  // A request needs at least one plan; a count of zero is a bad argument even though the plan
  // handle is good.
  EXPECT_EQ(engine_.createRequest(path_, &handle, 0, &p.plan, outputs), zebhost::kSqlBadArgument);
  SqlHandle otherPath;
  ASSERT_EQ(engine_.openPath("HUB", SqlEngine::kInterfaceValue, &otherPath), zebhost::kSqlOk);
  // The plan is live but belongs to the first path, so this is a bad argument and not a stale
  // handle.
  EXPECT_EQ(engine_.createRequest(otherPath, &handle, 1, &p.plan, outputs), zebhost::kSqlBadArgument);
}

// ---- descriptors ----

TEST_F(SqlEngineTest, DescriptorsAreTypedAndSizedByTheAgentsTable) {
  Prepared p = prepare(
      "SELECT RC, REASON, CAPPL, V500 FROM CFG.TYPES AT(\"AGENT1\") WHERE ATTRBLOB = ? AND CAPPL = ? AND "
      "REQTYPE = ? AND V500 = ?");
  struct Expected {
    const char* name;
    std::uint16_t type;
    std::uint16_t maxLength;
  };
  // The size check is an ASSERT because the loop indexes the variables by the expected count. A
  // failed ASSERT leaves only this lambda, and the test goes on with the next descriptor.
  const auto check = [](const SqlDescriptor& d, const std::vector<Expected>& expected) {
    ASSERT_EQ(d.used, expected.size());
    EXPECT_EQ(d.searched, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      const SqlVariable& v = d.variables[i];
      EXPECT_EQ(nameOf(v), expected[i].name);
      EXPECT_EQ(v.type, expected[i].type);
      EXPECT_EQ(v.maxLength, expected[i].maxLength);
      // Nothing has been set or fetched yet, so the length is 0 and the indicator says not null,
      // while the buffers already exist for the caller to write into.
      EXPECT_EQ(v.length, 0);
      ASSERT_NE(v.data, nullptr);
      ASSERT_NE(v.nullIndicator, nullptr);
      EXPECT_EQ(*v.nullIndicator, 0);
    }
  };
  // The markers appear in the order of their question marks, each with the type and size of the
  // column it is compared with.
  check(*p.input, {{"ATTRBLOB", sqltype::kVaryingText, 40},
                   {"CAPPL", sqltype::kFixedText, 4},
                   {"REQTYPE", sqltype::kInteger, 4},
                   {"V500", sqltype::kSmallInteger, 2}});
  // A fixed-length marker starts as blanks.
  EXPECT_EQ(std::string(static_cast<const char*>(p.input->variables[1].data), 4), "    ");
  check(*p.out, {{"RC", sqltype::kInteger, 4},
                 {"REASON", sqltype::kNulText, 64},
                 {"CAPPL", sqltype::kFixedText, 4},
                 {"V500", sqltype::kSmallInteger, 2}});
}

TEST_F(SqlEngineTest, NamesLongerThanThirtyCharactersAreCutInTheDescriptor) {
  const std::string longName(34, 'N');
  agents_.add("AGENT2", std::make_shared<FakeEndpoint>(std::vector<AgentTable>{
                            {"LONG", "T", {{longName, sqltype::kNulText, 8}}}}));
  // The statement uses the full name of 34 characters and must still find its column; only the
  // copy in the descriptor is cut, to the first 30.
  Prepared p = prepare("SELECT " + longName + " FROM LONG.T AT(\"AGENT2\") WHERE " + longName + " = ?");
  EXPECT_EQ(p.out->variables[0].nameLength, 30);
  EXPECT_EQ(nameOf(p.out->variables[0]), longName.substr(0, 30));
  EXPECT_EQ(nameOf(p.input->variables[0]), longName.substr(0, 30));
}

// ---- open: what the agent is asked ----

TEST_F(SqlEngineTest, OpenAsksTheAgentWithTheMarkersByNameTypeAndValue) {
  Prepared p = prepare(
      "SELECT RC, REASON FROM CFG.TYPES AT(\"AGENT1\") WHERE K448 = ? AND K452 = ? AND K460 = ? AND K496 = ? "
      "AND K500 = ? AND USERID = ? AND LAST = 'Y' AND SYSTEM.PARMA(\"TIMEOUT\",\"30\",2)");
  SqlVariable* m = p.input->variables;
  // The literal turns into a std::string that ends at its first NUL, so this call stores just "ab"
  // with length 2. The next two lines set the length to 4 and copy all four bytes by hand.
  setText(m[0], "ab\0c");  // a varying text keeps what its length says
  m[0].length = 4;
  std::memcpy(m[0].data, "ab\0c", 4);
  setText(m[1], "fix");
  setText(m[2], "nul");
  // The length claims six characters while the text ends after three; the agent must receive "nul"
  // and nothing behind the NUL.
  m[2].length = 6;  // a NUL-terminated text ends at its NUL
  const std::int32_t i32 = -123456;
  std::memcpy(m[3].data, &i32, 4);
  const std::int16_t i16 = 321;
  std::memcpy(m[4].data, &i16, 2);
  // The marker holds a text but its indicator is set to -1 next, so the agent must see no value at
  // all instead of "ignored".
  setText(m[5], "ignored");
  *m[5].nullIndicator = -1;
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);

  const std::vector<AgentStatement> asked = agent_->asked();
  ASSERT_EQ(asked.size(), 1u);
  const AgentStatement& s = asked[0];
  EXPECT_EQ(s.application, "CFG");
  EXPECT_EQ(s.table, "TYPES");
  EXPECT_EQ(s.node, "AGENT1");
  EXPECT_EQ(s.columns, (std::vector<std::string>{"RC", "REASON"}));
  // The time-out arrives as its own field, in the text form the statement gives it, and is absent
  // from the markers checked below.
  EXPECT_EQ(s.timeout, "30");
  struct Expected {
    const char* name;
    std::uint16_t type;
    Value value;
  };
  // Numbers reach the agent as decimal text whatever their width, so -123456 from four bytes and
  // 321 from two both come as strings. "fix" comes without the blanks that pad its six-character
  // marker.
  const std::vector<Expected> expected = {
      {"K448", sqltype::kVaryingText, std::string("ab\0c", 4)},
      {"K452", sqltype::kFixedText, "fix"},
      {"K460", sqltype::kNulText, "nul"},
      {"K496", sqltype::kInteger, "-123456"},
      {"K500", sqltype::kSmallInteger, "321"},
      {"USERID", sqltype::kNulText, std::nullopt},
      {"LAST", sqltype::kNulText, "Y"},  // a literal goes with the markers, in the order written
  };
  ASSERT_EQ(s.markers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(s.markers[i].name, expected[i].name);
    EXPECT_EQ(s.markers[i].type, expected[i].type);
    EXPECT_EQ(s.markers[i].value, expected[i].value);
  }
}

TEST_F(SqlEngineTest, OpenGoesToTheNodeOfTheStatementOrFails) {
  auto second = std::make_shared<FakeEndpoint>(agentTables());
  second->answerWith(AgentReply{0, {AgentRow{{Value("2"), Value("second"), Value()}}}, 0});
  agent_->answerWith(AgentReply{0, {AgentRow{{Value("1"), Value("first"), Value()}}}, 0});
  std::string text = kPropertiesStatement;
  // Both names have six characters, so only the node changes and the plan can be made although
  // AGENT2 has no endpoint yet: the node is looked up at the open, not at the plan.
  text.replace(text.find("AGENT1"), 6, "AGENT2");
  Prepared p = prepare(text);

  // No endpoint for the node: the open fails, and works once the agent is there.
  EXPECT_EQ(engine_.open(p.request, p.input), zebhost::kSqlNoAgent);
  // A failed open leaves the request closed, so a fetch says not open instead of end of data.
  EXPECT_EQ(engine_.fetch(p.output, p.out), zebhost::kSqlNotOpen);
  ASSERT_TRUE(agents_.add("AGENT2", second));
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
  EXPECT_EQ(rows(p), (std::vector<std::vector<Value>>{{"2", "second", std::nullopt}}));
  EXPECT_TRUE(agent_->asked().empty());
  ASSERT_TRUE(agents_.remove("AGENT2"));
  // The agent is looked up anew at each open, so a request that worked a moment ago fails once its
  // node is gone.
  EXPECT_EQ(engine_.open(p.request, p.input), zebhost::kSqlNoAgent);

  // An agent's failure is the open's status.
  Prepared q = prepare(kPropertiesStatement);
  // The reply carries a row along with its failure status; the fetch below shows that such a row
  // is not handed over.
  agent_->answerWith(AgentReply{4711, {AgentRow{{Value("1"), Value("x"), Value()}}}, 0});
  EXPECT_EQ(engine_.open(q.request, q.input), 4711);
  EXPECT_EQ(engine_.fetch(q.output, q.out), zebhost::kSqlNotOpen);
  EXPECT_EQ(engine_.skipRows(q.output, 1), zebhost::kSqlNotOpen);
}

// Without AT a statement goes to the node its ORIGINNODE term names, by marker or by
// literal, as a host routes queries of its monitoring tables.
TEST_F(SqlEngineTest, AStatementWithoutItsNodeGoesToTheNodeItsOriginNames) {
  auto second = std::make_shared<FakeEndpoint>(agentTables());
  second->answerWith(AgentReply{0, {AgentRow{{Value("2"), Value("second"), Value()}}}, 0});
  // The node name contains a colon, so routing has to compare the whole name and not a part of it.
  ASSERT_TRUE(agents_.add("QM1:HOSTB", second));
  agent_->answerWith(AgentReply{0, {AgentRow{{Value("1"), Value("first"), Value()}}}, 0});
  struct Case {
    const char* origin;  // null: a null marker
    std::int32_t status;
    const char* reason;
  };
  // An unknown origin and a null one end alike, with no agent. There is no fallback to some
  // default node.
  const Case cases[] = {{"QM1:HOSTB", zebhost::kSqlOk, "second"},
                        {"AGENT1", zebhost::kSqlOk, "first"},
                        {"NOBODY", zebhost::kSqlNoAgent, nullptr},
                        {nullptr, zebhost::kSqlNoAgent, nullptr}};
  // One plan and request serve all the cases, which shows that the node is worked out from the
  // marker's value at each open.
  Prepared p = prepare("SELECT RC, REASON, ATTRBLOB FROM CFG.PROPS WHERE ORIGINNODE = ? AND REQTYPE = ?");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin != nullptr ? c.origin : "null");
    if (c.origin != nullptr) {
      setText(p.input->variables[0], c.origin);
      *p.input->variables[0].nullIndicator = 0;
    } else {
      *p.input->variables[0].nullIndicator = -1;
    }
    setText(p.input->variables[1], "1");
    *p.input->variables[1].nullIndicator = 0;
    ASSERT_EQ(engine_.open(p.request, p.input), c.status);
    if (c.reason != nullptr) {
      const std::vector<std::vector<Value>> got = rows(p);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0][1], Value(c.reason));
    }
  }
  // Only the first case names this node, so one statement proves that the unknown and the null
  // origin did not end up here.
  ASSERT_EQ(second->asked().size(), 1u);
  EXPECT_EQ(second->asked()[0].node, "QM1:HOSTB");
  // A literal origin is routed the same way, and the written-out statement names it.
  const char* literal = "SELECT RC, REASON, ATTRBLOB FROM CFG.PROPS WHERE ORIGINNODE = 'QM1:HOSTB' AND REQTYPE = 1";
  Prepared q = prepare(literal);
  ASSERT_EQ(engine_.open(q.request, q.input), zebhost::kSqlOk);
  EXPECT_EQ(second->asked().size(), 2u);
  // agentStatement takes the text alone, without a path or plan, and yields the statement with its
  // node already worked out.
  const std::optional<AgentStatement> written = engine_.agentStatement(literal);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->node, "QM1:HOSTB");
}

// ---- fetch, skip, close ----

TEST_F(SqlEngineTest, FetchFillsTheDescriptorInPlacePerType) {
  // The columns cover the five storage forms; V448 and V496 use the type number plus one, which
  // sqltype::base maps back to the plain type.
  Prepared p = prepare("SELECT V448, V452, V460, V496, V500 FROM CFG.TYPES AT(\"AGENT1\") WHERE K448 = ?");
  agent_->answerWith(AgentReply{0,
                                {AgentRow{{Value("abc"), Value("abc"), Value("abc"), Value("42"), Value("-7")}},
                                 AgentRow{{Value("abcdefgh"), Value("abcdefgh"), Value("abcdefgh"), Value("0"),
                                           Value("0")}},
                                 AgentRow{{Value(), Value(), Value(), Value(), Value()}},
                                 AgentRow{{Value(""), Value(""), Value("x"), Value("2147483647"), Value("-32768")}},
                                 AgentRow{{Value("a")}},  // a short row: the rest is null
                                 AgentRow{{Value("a"), Value("a"), Value("a"), Value("4x"), Value("1")}},
                                 AgentRow{{Value("a"), Value("a"), Value("a"), Value("1"), Value("32768")}}},
                                0});
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
  SqlVariable* v = p.out->variables;
  // What a NUL-terminated text leaves after its value: the buffer is one longer than the
  // column, and a value cut to the column must not reach that byte.
  const auto afterNul = [&] { return static_cast<const char*>(v[2].data)[5]; };
  const auto i32 = [&] {
    std::int32_t n = 0;
    std::memcpy(&n, v[3].data, 4);
    return n;
  };
  const auto i16 = [&] {
    std::int16_t n = 0;
    std::memcpy(&n, v[4].data, 2);
    return n;
  };
  // The fields after the indicators count only where the indicator is 0, so the empty texts and
  // zeros of null columns are mere fillers.
  struct Expected {
    std::int32_t status;
    std::vector<std::int16_t> indicators;
    std::string v448, v452, v460;
    std::int32_t v496;
    std::int16_t v500;
  };
  // "abc" in the fixed column of five becomes "abc  ", and eight characters are cut to "abcde".
  // The last two rows fail on their numbers: "4x" is not a number, and 32768 is one above the
  // largest two-byte value, 32767.
  const Expected expected[] = {
      {zebhost::kSqlOk, {0, 0, 0, 0, 0}, "abc", "abc  ", "abc", 42, -7},
      {zebhost::kSqlOk, {0, 0, 0, 0, 0}, "abcde", "abcde", "abcde", 0, 0},
      {zebhost::kSqlOk, {-1, -1, -1, -1, -1}, "", "", "", 0, 0},
      {zebhost::kSqlOk, {0, 0, 0, 0, 0}, "", "     ", "x", 2147483647, -32768},
      {zebhost::kSqlOk, {0, -1, -1, -1, -1}, "a", "", "", 0, 0},
      {zebhost::kSqlBadRowValue, {0, 0, 0, 0, 0}, "a", "a    ", "a", 0, 1},
      {zebhost::kSqlBadRowValue, {0, 0, 0, 0, 0}, "a", "a    ", "a", 1, 0},
  };
  for (std::size_t row = 0; row < std::size(expected); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const Expected& e = expected[row];
    // A row with a bad value is used up all the same: the fetch after the "4x" row must deliver
    // the one with 32768, not the same row again.
    ASSERT_EQ(engine_.fetch(p.output, p.out), e.status);
    for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(*v[c].nullIndicator, e.indicators[c]) << "column " << c;
    if (e.indicators[0] == 0) {
      EXPECT_EQ(text(v[0]), e.v448);
    }
    if (e.indicators[1] == 0) {
      EXPECT_EQ(text(v[1]), e.v452);
    }
    if (e.indicators[2] == 0) {
      EXPECT_EQ(text(v[2]), e.v460);
      // A text shorter than its column of five has its NUL directly behind it; one that fills the
      // column is covered by the check of the sixth byte.
      if (e.v460.size() < 5) {
        EXPECT_EQ(static_cast<const char*>(v[2].data)[e.v460.size()], '\0');
      }
    }
    // The number is compared only after a good fetch, because a bad row makes no promise about the
    // column that failed.
    if (e.indicators[3] == 0 && e.status == zebhost::kSqlOk) {
      EXPECT_EQ(i32(), e.v496);
    }
    if (e.indicators[4] == 0 && e.status == zebhost::kSqlOk) {
      EXPECT_EQ(i16(), e.v500);
    }
    EXPECT_EQ(afterNul(), '\0');
  }
  // The end is repeated for as long as the caller fetches; it does not turn into a not-open
  // status.
  EXPECT_EQ(engine_.fetch(p.output, p.out), zebhost::kSqlEndOfData);
  EXPECT_EQ(engine_.fetch(p.output, p.out), zebhost::kSqlEndOfData);
}

TEST_F(SqlEngineTest, NotReadyAnswersComeAsScriptedBeforeRowsAndTheEnd) {
  Prepared p = prepare(kPropertiesStatement);
  agent_->answerWith(AgentReply{0,
                                {AgentRow{{Value("0"), Value("r1"), Value()}, 3},
                                 AgentRow{{Value("0"), Value("r2"), Value()}, 0},
                                 AgentRow{{Value("0"), Value("r3"), Value()}, 1}},
                                2});
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
  const std::int32_t ok = zebhost::kSqlOk, wait = zebhost::kSqlNotReady, end = zebhost::kSqlEndOfData;
  // The second value of a row counts the waits before it, and the last value of the reply counts
  // those before the end. That gives 3 waits, r1, r2 at once, 1 wait, r3, 2 waits, then the end
  // twice.
  const std::vector<std::int32_t> expected = {wait, wait, wait, ok, ok, wait, ok, wait, wait, end, end};
  std::vector<std::int32_t> got;
  std::vector<std::string> reasons;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    got.push_back(engine_.fetch(p.output, p.out));
    // The output descriptor is overwritten by the next row, so the text is copied out right after
    // each good fetch.
    if (got.back() == ok) reasons.push_back(text(p.out->variables[1]));
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(reasons, (std::vector<std::string>{"r1", "r2", "r3"}));
}

TEST_F(SqlEngineTest, SkipPassesOverRowsUntilTheEnd) {
  std::vector<AgentRow> five;
  // Each row has one wait before it, so the skips below also show that skipRows passes over waits
  // and does not report them.
  for (int i = 1; i <= 5; ++i) five.push_back(AgentRow{{Value("0"), Value("r" + std::to_string(i)), Value()}, 1});
  agent_->answerWith(AgentReply{0, five, 0});
  struct Case {
    std::vector<std::int32_t> skips;
    std::vector<std::int32_t> statuses;
    Value nextReason;  // the row the fetch after the skips hands over
  };
  // Skipping exactly five rows is still OK, and only the fetch after it finds the end; asking for
  // a sixth gives end of data at once. After {4, 2} the one row left is used up as well. A
  // negative count is refused and moves nothing, so r1 comes next.
  const Case cases[] = {
      {{0}, {zebhost::kSqlOk}, "r1"},
      {{2}, {zebhost::kSqlOk}, "r3"},
      {{2, 2}, {zebhost::kSqlOk, zebhost::kSqlOk}, "r5"},
      {{5}, {zebhost::kSqlOk}, std::nullopt},
      {{4, 2}, {zebhost::kSqlOk, zebhost::kSqlEndOfData}, std::nullopt},
      {{6}, {zebhost::kSqlEndOfData}, std::nullopt},
      {{-1}, {zebhost::kSqlBadArgument}, "r1"},
  };
  Prepared p = prepare(kPropertiesStatement);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.skips));
    ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);  // opens afresh each time
    for (std::size_t i = 0; i < c.skips.size(); ++i) EXPECT_EQ(engine_.skipRows(p.output, c.skips[i]), c.statuses[i]);
    // Starting from not ready makes the loop fetch at least once and then continue through the
    // waits before the row.
    std::int32_t status = zebhost::kSqlNotReady;
    while (status == zebhost::kSqlNotReady) status = engine_.fetch(p.output, p.out);
    if (c.nextReason) {
      ASSERT_EQ(status, zebhost::kSqlOk);
      EXPECT_EQ(text(p.out->variables[1]), *c.nextReason);
    } else {
      EXPECT_EQ(status, zebhost::kSqlEndOfData);
    }
  }
}

TEST_F(SqlEngineTest, CloseEndsTheRowsAndAnOpenStartsThemAfresh) {
  int opens = 0;
  // The number of the open is written into the row, so a fetched row tells which open it came
  // from.
  agent_->script([&](const AgentStatement&) {
    ++opens;
    return AgentReply{0, {AgentRow{{Value("0"), Value("open " + std::to_string(opens)), Value()}}}, 0};
  });
  Prepared p = prepare(kPropertiesStatement);
  EXPECT_EQ(engine_.fetch(p.output, p.out), zebhost::kSqlNotOpen);
  EXPECT_EQ(engine_.close(p.request), zebhost::kSqlOk);  // closing what is not open does nothing
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
  EXPECT_EQ(rows(p), (std::vector<std::vector<Value>>{{"0", "open 1", std::nullopt}}));
  // A second open without a close asks the agent again. Its rows, "open 2", are dropped by the
  // close before anyone fetches them, which is why the last open delivers "open 3".
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);  // open again without a close
  ASSERT_EQ(engine_.close(p.request), zebhost::kSqlOk);
  EXPECT_EQ(engine_.fetch(p.output, p.out), zebhost::kSqlNotOpen);
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
  EXPECT_EQ(rows(p), (std::vector<std::vector<Value>>{{"0", "open 3", std::nullopt}}));
}

TEST_F(SqlEngineTest, ARequestOfTwoPlansSplitsTheMarkersAndKeepsTheRowsApart) {
  agent_->script([](const AgentStatement& s) {
    // Each answer names the table and the first marker of the statement it belongs to, so rows or
    // markers given to the wrong plan show up as wrong texts.
    return AgentReply{0, {AgentRow{{Value(s.table), Value(s.markers[0].value)}}}, 0};
  });
  SqlHandle plans[2], request, outputs[2];
  ASSERT_EQ(engine_.createPlan(path_, "SELECT REASON, MGSYS FROM CFG.PROPS AT(\"AGENT1\") WHERE MGSYS = ?", &plans[0]),
            zebhost::kSqlOk);
  ASSERT_EQ(engine_.createPlan(path_, "SELECT REASON, USERID FROM CFG.GETRES AT(\"AGENT1\") WHERE USERID = ?",
                               &plans[1]),
            zebhost::kSqlOk);
  ASSERT_EQ(engine_.createRequest(path_, &request, 2, plans, outputs), zebhost::kSqlOk);
  SqlDescriptor* input = nullptr;
  ASSERT_EQ(engine_.describeInput(request, &input), zebhost::kSqlOk);
  // A request has a single input descriptor with the markers of its plans one after the other, in
  // the order of the plans array.
  EXPECT_EQ(namesOf(*input), (std::vector<std::string>{"MGSYS", "USERID"}));
  setText(input->variables[0], "SYS1");
  setText(input->variables[1], "USER1");
  // One open sends both statements, each with only its own marker: MGSYS goes to PROPS and USERID
  // to GETRES.
  ASSERT_EQ(engine_.open(request, input), zebhost::kSqlOk);
  const std::vector<std::string> expected[] = {{"PROPS", "SYS1"}, {"GETRES", "USER1"}};
  for (int i = 0; i < 2; ++i) {
    SqlDescriptor* out = nullptr;
    ASSERT_EQ(engine_.describeOutput(outputs[i], &out), zebhost::kSqlOk);
    ASSERT_EQ(engine_.fetch(outputs[i], out), zebhost::kSqlOk);
    EXPECT_EQ((std::vector<std::string>{text(out->variables[0]), text(out->variables[1])}), expected[i]);
    // The first output reaches its end before the second is read, and the second must still have
    // its row.
    EXPECT_EQ(engine_.fetch(outputs[i], out), zebhost::kSqlEndOfData);
  }
}

// ---- the statements the configuration sends ----

// An agent statement as the frame lays it out: the select list; FROM, AT and WHERE each
// after 28 blanks; each further marker after 30 blanks, or 31 after a marker marked "+";
// the time-out term after 30 blanks; one closing blank.
std::string agentStatement(const std::string& select, const std::string& token, const std::vector<std::string>& markers) {
  // The exact runs of blanks matter because the engine has to parse the statements in this layout.
  // A "+" at the end of a marker is not part of its name; it widens the gap after it by one blank.
  const std::string b28(28, ' ');
  std::string text = select + b28 + "FROM &APP&." + token + b28 + "AT(\"@\")" + b28 + "WHERE ";
  bool wide = false;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    std::string name = markers[i];
    const bool plus = !name.empty() && name.back() == '+';
    if (plus) name.pop_back();
    // `wide` still describes the marker before this one: with {"REQTYPE+", "LUWID"} the blanks
    // before "AND LUWID" number 31. The first marker follows WHERE directly and gets neither
    // blanks nor AND.
    if (i > 0) text += std::string(wide ? 31 : 30, ' ') + "AND ";
    text += name + " = ?";
    wide = plus;
  }
  // The time-out term keeps its 30 blanks even after a marker with a plus.
  return text + std::string(30, ' ') + "AND SYSTEM.PARMA(\"TIMEOUT\",\"&TIMEOUT&\",&TMOUTLN&) ";
}

// What the application's substitution and the request set make of a template.
std::string substituted(std::string text, const std::string& node) {
  // The dot after &APP& belongs to the statement and not to the token, so "&APP&.&PROPERTIES&"
  // becomes "CFG.PROPS".
  const std::map<std::string, std::string> values = {
      {"&APP&", "CFG"},          {"&PROPERTIES&", "PROPS"},  {"&CONNECTION&", "CONNECT"},
      {"&SYSCOMMAND&", "SYSCMD"}, {"&GETRESOURCE&", "GETRES"}, {"&REQUESTACTION&", "REQACT"},
      {"&UPDATERESOURCE&", "UPDRES"}, {"&TIMEOUT&", "600"}, {"&TMOUTLN&", "3"}};
  for (const auto& [token, value] : values) {
    // The search resumes behind the inserted value, so a replacement is not scanned again for its
    // own token and the loop ends.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  }
  const std::size_t at = text.find('@');
  // Only the first at sign is replaced; the frame has just the one, inside AT("@").
  if (at != std::string::npos) text.replace(at, 1, node);
  return text;
}

// Compares the builder with a statement written out in full, because the template test below
// relies on it for all its texts.
TEST(AgentStatementFrame, BuildsTheWrittenOutPropertiesStatement) {
  EXPECT_EQ(agentStatement("SELECT RC, REASON, ATTRBLOB", "&PROPERTIES&", {"ORIGINNODE", "REQTYPE"}),
            "SELECT RC, REASON, ATTRBLOB" + std::string(28, ' ') + "FROM &APP&.&PROPERTIES&" + std::string(28, ' ') +
                "AT(\"@\")" + std::string(28, ' ') + "WHERE ORIGINNODE = ?" + std::string(30, ' ') +
                "AND REQTYPE = ?" + std::string(30, ' ') + "AND SYSTEM.PARMA(\"TIMEOUT\",\"&TIMEOUT&\",&TMOUTLN&) ");
}

TEST_F(SqlEngineTest, EveryAgentTemplateParsesAndGoesToItsAgent) {
  struct Template {
    const char* what;
    std::string select;
    const char* token;
    const char* table;
    std::vector<std::string> markers;
    std::vector<std::string> columns;
  };
  const std::string b28(28, ' '), b29(29, ' ');
  // These markers are shared by the three templates that collect replies; the plus on REQTYPE puts
  // the wider gap before LUWID.
  const std::vector<std::string> replyMarkers = {"ORIGINNODE", "CAPPL", "REQTYPE+", "LUWID", "MGSYS", "THRUMGSYS"};
  const Template templates[] = {
      {"agent properties", "SELECT RC, REASON, ATTRBLOB", "&PROPERTIES&", "PROPS", {"ORIGINNODE", "REQTYPE"},
       {"RC", "REASON", "ATTRBLOB"}},
      {"discovery of systems", "SELECT RC, REASON, MGSYS, CAPPL", "&CONNECTION&", "CONNECT", {"ORIGINNODE"},
       {"RC", "REASON", "MGSYS", "CAPPL"}},
      {"system online test", "SELECT RC, REASON, MGSYSVER", "&CONNECTION&", "CONNECT",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL"}, {"RC", "REASON", "MGSYSVER"}},
      {"system command", "SELECT RC, REASON", "&SYSCOMMAND&", "SYSCMD",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "CMDTYPE", "ATTRBLOB"}, {"RC", "REASON"}},
      {"get resources, post", "SELECT RC, REASON", "&GETRESOURCE&", "GETRES",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "REQTYPE+", "LUWID", "ATTRBLOB"}, {"RC", "REASON"}},
      {"get resources, post with user", "SELECT RC, REASON", "&GETRESOURCE&", "GETRES",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "REQTYPE+", "LUWID", "ATTRBLOB", "USERID"}, {"RC", "REASON"}},
      {"get resources, replies", "SELECT RC, REASON," + b28 + "RESTYPE," + b29 + "CORRID, ATTRBLOB," + b28 + "LAST",
       "&GETRESOURCE&", "GETRES", replyMarkers, {"RC", "REASON", "RESTYPE", "CORRID", "ATTRBLOB", "LAST"}},
      {"action, post", "SELECT RC, REASON", "&REQUESTACTION&", "REQACT",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE+", "ACTTYPE+", "REQTYPE+", "CORRID+",
        "LUWID+", "INATTR", "USERID", "LAST"},
       {"RC", "REASON"}},
      {"action, replies", "SELECT RC, REASON, CORRID, OUTATTR, LAST", "&REQUESTACTION&", "REQACT", replyMarkers,
       {"RC", "REASON", "CORRID", "OUTATTR", "LAST"}},
      {"update, post", "SELECT RC, REASON", "&UPDATERESOURCE&", "UPDRES",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE+", "UPDTYPE+", "REQTYPE+", "CORRID+",
        "LUWID+", "ATTRBLOB", "LAST"},
       {"RC", "REASON"}},
      {"update, post with user", "SELECT RC, REASON", "&UPDATERESOURCE&", "UPDRES",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE+", "UPDTYPE+", "REQTYPE+", "CORRID+",
        "LUWID+", "ATTRBLOB", "LAST", "USERID"},
       {"RC", "REASON"}},
      {"update, replies", "SELECT RC, REASON, CORRID", "&UPDATERESOURCE&", "UPDRES", replyMarkers,
       {"RC", "REASON", "CORRID"}},
  };
  auto other = std::make_shared<FakeEndpoint>(agentTables());
  // The templates go to a second agent, so the final check that AGENT1 was never asked proves the
  // routing by the substituted node.
  ASSERT_TRUE(agents_.add("AGENT9", other));
  for (const Template& t : templates) {
    SCOPED_TRACE(t.what);
    const std::string text = substituted(agentStatement(t.select, t.token, t.markers), "AGENT9");
    std::vector<std::string> markerNames;
    for (std::string m : t.markers) {
      // The marker is a copy, so taking off the plus leaves the template as it was for the layout.
      if (m.back() == '+') m.pop_back();
      markerNames.push_back(m);
    }
    Prepared p = prepare(text);
    // prepare() has already recorded the failure; going on to the next template avoids reading
    // through a null descriptor.
    if (p.input == nullptr || p.out == nullptr) continue;
    EXPECT_EQ(namesOf(*p.input), markerNames);
    EXPECT_EQ(namesOf(*p.out), t.columns);
    for (std::size_t i = 0; i < markerNames.size(); ++i) {
      // Numeric markers are left at their initial zero bytes, which is why they are expected as
      // "0" further down.
      if (sqltype::isText(p.input->variables[i].type)) setText(p.input->variables[i], "v" + std::to_string(i));
    }
    // The endpoint collects the statements of all the templates, so each round looks for exactly
    // one more than before.
    const std::size_t before = other->asked().size();
    ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
    const std::vector<AgentStatement> asked = other->asked();
    ASSERT_EQ(asked.size(), before + 1);
    const AgentStatement& s = asked.back();
    EXPECT_EQ(s.application, "CFG");
    EXPECT_EQ(s.table, t.table);
    EXPECT_EQ(s.node, "AGENT9");
    EXPECT_EQ(s.columns, t.columns);
    EXPECT_EQ(s.timeout, "600");
    ASSERT_EQ(s.markers.size(), markerNames.size());
    for (std::size_t i = 0; i < markerNames.size(); ++i) {
      // A text marker holds what fits its column (LAST is one character).
      const std::string written = ("v" + std::to_string(i)).substr(0, p.input->variables[i].maxLength);
      // The value carries the marker's index, so two swapped markers would be noticed. LAST at
      // index 12 gets "v12", of which only "v" fits.
      EXPECT_EQ(s.markers[i].name, markerNames[i]);
      EXPECT_EQ(s.markers[i].value, sqltype::isText(s.markers[i].type) ? Value(written) : Value("0"));
    }
    // The request and plan of a template are given back before the next one, so the rounds do not
    // pile up objects on the shared path.
    EXPECT_EQ(engine_.release(p.request), zebhost::kSqlOk);
    EXPECT_EQ(engine_.release(p.plan), zebhost::kSqlOk);
  }
  EXPECT_TRUE(agent_->asked().empty());
}

// The node-status statements, answered from the node table.
class NodeStatusTest : public SqlEngineTest {
 protected:
  void SetUp() override {
    // The base sets up the path and AGENT1 first. AGENT1 stays registered, so the test can show
    // that node-status statements do not go there.
    SqlEngineTest::SetUp();
    // Registered out of name order: the scans sort by node.
    const struct {
      const char* node;
      const char* affinities;
      bool online;
    } registered[] = {
        {"SRV2::CONFIG", "00000000000000000G0000000000000000000000041", true},
        {"AGT1:QM", "00000000000002000000000000000000ZZ", true},
        {"SRV1::CONFIG", "00000000000000000G0000000000000000000000041", false},
        {"AGT0:QM", "00000000000002000000000000000000", false},
        {"OTHER", "1000000000000000", true},
    };
    for (const auto& r : registered) {
      // The gateway value is HOST_ plus the node name, which makes each THRUNODE in the expected
      // rows traceable to its node. Insertion must report a new entry, so a duplicate name in the
      // list would fail here.
      ASSERT_EQ(nodes_.insertNode(NodeRegistration{r.node, std::string("HOST_") + r.node, "Y", "V", "QJ", "03.70",
                                                    r.affinities, "20"}),
                NodeTable::kInserted);
      // The online state is set separately after the insert and comes back as Y or N in Y7ONLINE.
      nodes_.setOnline(r.node, r.online);
    }
  }
};

TEST_F(NodeStatusTest, TheConfigurationsScansAreAnsweredFromTheNodeTable) {
  const std::string b26(26, ' ');
  struct Case {
    const char* what;
    std::string statement;
    const char* node;  // the NODE marker's value, or none
    std::vector<std::vector<Value>> rows;
  };
  // An empty statement means the one before it, so such a case changes only the NODE marker. In
  // '0*2*Z' the value must start with 0, contain a 2 and end in Z, which only AGT1:QM does.
  // Ordering by GBLTMSTMP puts AGT1:QM before AGT0:QM, as they were registered.
  const Case cases[] = {
      {"is the configuration online",
       "SELECT Y7ONLINE" + b26 + "FROM D7ORI.INODESTS" + b26 +
           "WHERE AFFINITIES LIKE '00000000000000000G00000000000000000000000*'" + b26 + "AND NODE = ? ",
       "SRV2::CONFIG",
       {{"Y"}}},
      {"an offline configuration", "", "SRV1::CONFIG", {{"N"}}},
      {"a node of another kind", "", "AGT1:QM", {}},
      {"configuration agents",
       "SELECT Y7ONLINE, NODE, THRUNODE, VERSION" + b26 + "FROM D7ORI.INODESTS" + b26 +
           "WHERE AFFINITIES LIKE '00000000000002000000000000000000*'" + b26 + "ORDER BY NODE, GBLTMSTMP ",
       nullptr,
       {{"N", "AGT0:QM", "HOST_AGT0:QM", "03.70"}, {"Y", "AGT1:QM", "HOST_AGT1:QM", "03.70"}}},
      {"every agent",
       "SELECT HOSTADDR, Y7ONLINE, ORIGINNODE, NODE, NODETYPE, PRODUCT, THRUNODE, VERSION, AFFINITIES" + b26 +
           "FROM D7ORI.INODESTS" + b26 + "WHERE AFFINITIES LIKE '*'" + b26 + "ORDER BY NODE, GBLTMSTMP ",
       nullptr,
       {{"", "N", "AGT0:QM", "AGT0:QM", "V", "QJ", "HOST_AGT0:QM", "03.70", "00000000000002000000000000000000"},
        {"", "Y", "AGT1:QM", "AGT1:QM", "V", "QJ", "HOST_AGT1:QM", "03.70", "00000000000002000000000000000000ZZ"},
        {"", "Y", "OTHER", "OTHER", "V", "QJ", "HOST_OTHER", "03.70", "1000000000000000"},
        {"", "N", "SRV1::CONFIG", "SRV1::CONFIG", "V", "QJ", "HOST_SRV1::CONFIG", "03.70",
         "00000000000000000G0000000000000000000000041"},
        {"", "Y", "SRV2::CONFIG", "SRV2::CONFIG", "V", "QJ", "HOST_SRV2::CONFIG", "03.70",
         "00000000000000000G0000000000000000000000041"}}},
      // '*' stands for any run wherever it stands.
      {"a star inside the pattern",
       "SELECT NODE FROM D7ORI.INODESTS WHERE AFFINITIES LIKE '0*2*Z' ORDER BY NODE", nullptr, {{"AGT1:QM"}}},
      {"a pattern without a star matches whole values",
       "SELECT NODE FROM D7ORI.INODESTS WHERE AFFINITIES LIKE '00000000000002000000000000000000'", nullptr,
       {{"AGT0:QM"}}},
      {"a node pattern", "SELECT NODE FROM D7ORI.INODESTS WHERE NODE LIKE '*::CONFIG' ORDER BY NODE", nullptr,
       {{"SRV1::CONFIG"}, {"SRV2::CONFIG"}}},
      {"unordered rows come in registration order", "SELECT NODE FROM D7ORI.INODESTS WHERE NODE LIKE '*::CONFIG'",
       nullptr, {{"SRV2::CONFIG"}, {"SRV1::CONFIG"}}},
      {"a literal node", "SELECT Y7ONLINE FROM D7ORI.INODESTS WHERE NODE = 'OTHER'", nullptr, {{"Y"}}},
      {"a node pattern in a marker",
       "SELECT Y7ONLINE, THRUNODE, NODE FROM D7ORI.INODESTS WHERE NODE LIKE ? AND AFFINITIES LIKE '0*' "
       "ORDER BY GBLTMSTMP ",
       "AGT*", {{"Y", "HOST_AGT1:QM", "AGT1:QM"}, {"N", "HOST_AGT0:QM", "AGT0:QM"}}},
      {"the marker's pattern is the whole value", "", "AGT1", {}},
      {"a star in an equality is a star",
       "SELECT NODE FROM D7ORI.INODESTS WHERE NODE LIKE '*' AND NODE = 'SRV*'", nullptr, {}},
  };
  std::string last;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string statement = c.statement.empty() ? last : c.statement;
    // The text actually used is remembered, not the empty one, so several cases in a row can refer
    // back to the same statement.
    last = statement;
    Prepared p = prepare(statement);
    if (c.node != nullptr) {
      // This must be an ASSERT, since the next lines reach into the first marker.
      ASSERT_EQ(p.input->used, 1);
      EXPECT_EQ(nameOf(p.input->variables[0]), "NODE");
      setText(p.input->variables[0], c.node);
    } else {
      EXPECT_EQ(p.input->used, 0);
    }
    ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
    // The rows are compared in order, so the cases check sorting as well as selection.
    EXPECT_EQ(rows(p), c.rows);
  }
  // The host's own table is answered from the node table alone, even with an agent registered.
  EXPECT_TRUE(agent_->asked().empty());
}

TEST_F(NodeStatusTest, ANullNodeMarkerMatchesNoRow) {
  Prepared p = prepare("SELECT Y7ONLINE FROM D7ORI.INODESTS WHERE NODE = ?");
  // The buffer holds the name of a registered node, so a row would come back if the engine looked
  // at the data and missed the null indicator.
  setText(p.input->variables[0], "OTHER");
  *p.input->variables[0].nullIndicator = -1;
  // A comparison with null is no error: the open succeeds and the result is simply empty.
  ASSERT_EQ(engine_.open(p.request, p.input), zebhost::kSqlOk);
  EXPECT_TRUE(rows(p).empty());
}

// ---- threads ----

TEST_F(SqlEngineTest, RequestsOfOnePathRunOnManyThreadsAtOnce) {
  // Each agent answer echoes the statement's marker, so a request that saw another's rows
  // or markers shows.
  agent_->script([](const AgentStatement& s) {
    AgentReply reply;
    // The waits before the three rows are 0, 1 and 0, so the threads also meet not-ready answers
    // between rows.
    for (int i = 0; i < 3; ++i) reply.rows.push_back(AgentRow{{Value("0"), s.markers[0].value, Value()}, i % 2});
    return reply;
  });
  SqlHandle plan;
  // One plan serves all the threads, while each makes its own request and so has descriptors and
  // rows of its own.
  ASSERT_EQ(engine_.createPlan(path_, kPropertiesStatement, &plan), zebhost::kSqlOk);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  // Holds the threads until all are prepared, so the opens and fetches really overlap.
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SqlHandle request, output;
      SqlDescriptor *input = nullptr, *out = nullptr;
      if (engine_.createRequest(path_, &request, 1, &plan, &output) != zebhost::kSqlOk ||
          engine_.describeInput(request, &input) != zebhost::kSqlOk ||
          engine_.describeOutput(output, &out) != zebhost::kSqlOk) {
        ++failures;
        // A thread that gives up still counts itself off, or the others would wait at the latch
        // forever.
        start.count_down();
        return;
      }
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // The text is different for each thread and round, so rows left from an earlier round are
        // caught as well as rows of another thread.
        const std::string mine = "T" + std::to_string(t) + "R" + std::to_string(round);
        setText(input->variables[0], mine);
        if (engine_.open(request, input) != zebhost::kSqlOk) ++failures;
        int got = 0;
        std::int32_t status = zebhost::kSqlOk;
        // The loop runs until the end of data, trying again on not ready. Any other status, or a
        // row with a foreign text, counts as a failure and stops this round's fetching.
        while ((status = engine_.fetch(output, out)) != zebhost::kSqlEndOfData) {
          if (status == zebhost::kSqlNotReady) continue;
          if (status != zebhost::kSqlOk || text(out->variables[1]) != mine) {
            ++failures;
            break;
          }
          ++got;
        }
        // Also catches rows that were lost or delivered twice although each one carried the right
        // text.
        if (got != 3) ++failures;
        engine_.close(request);
      }
      engine_.release(request);
    });
  }
  // Joining comes before the checks, so the counters are final and the engine outlives its users.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each open asks the agent exactly once, which makes 8 * 20 = 160 statements.
  EXPECT_EQ(agent_->asked().size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace sql_engine_test
