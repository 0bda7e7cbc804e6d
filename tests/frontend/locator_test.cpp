// The locator frame, its loops and its session rules, driven through a small fake host
// over a real configuration with a small table class whose row operations log what the
// frame asks of them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "frontend/anchor.h"
#include "frontend/locator.h"
#include "frontend/table_list.h"
#include "frontend/zebtables.h"
#include "manager/configuration.h"
#include "tests/support/front_end_host.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::AnchoredConfiguration;
using zebtest::FrontEndHost;

namespace locator_test {

// Sixteen zero digits stand for a caller without a session. This is a handle value that is really
// sent, unlike a nullptr in SessionCase, which selects the fixture's own handle.
constexpr const char* kNullHandle = "0000000000000000";

// What the test table does, and what the frame asked of it.
struct Script {
  std::int32_t total = 3;
  // The loops count differently: the cases start it at 0 where the frame works from zero, at 1 for
  // the B family, and at the row count for kD, which counts down.
  std::int32_t firstCounter = 0;  // where zeb_First leaves the row counter
  // Set for loops that leave the counter to the table. For a loop that raises the counter itself
  // it must stay false, or the counter would move twice per row.
  bool tableRaisesCounter = false;
  int firstResult = 0;            // 0: the base's answer
  int throwAtRow = 0;             // a CMException at that row number (1-based)
  bool recoverable = true;
  bool outOfStorage = false;      // the throw at throwAtRow is a failed allocation instead
  int failingSelect = 0;          // zeb_Select answers 1 at that counter
  std::int32_t statusAtRow = 0;   // that row number gets a request status
  std::int32_t secondTotal = 0;   // inner rows per list entry (two-level loops)
  std::vector<std::int32_t> passOver;  // counters whose row the session may not see (6072)
  // Counted down by operation() while the test runs, so a case sets it anew rather than reading it
  // afterwards.
  int pieces = 0;                 // rows of the first value that spans several (third counter)
  // Counted down by zeb_ListDone as the frame asks, and independent of total.
  int listRows = 0;               // rows the handle list gives before it is done
  std::vector<std::string> calls;
};
// The frame makes the table objects, so a test cannot reach them directly. It sets this shared
// object before the run and reads the log from it afterwards. It outlives a fixture, hence the
// reset in SetUp and at the top of the case loops.
Script script;

struct TestRow {
  ZebRowHeader header;
  std::int32_t counter;
  // Thirty-two characters, the length the NAME column declares, and a terminator.
  char name[33];
};

class TestTable : public ZebTable<TestRow> {
 public:
  TestTable(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, binding()) {}

  static const ZebTableBinding& binding() {
    // A function-local static is built once and lives to the end of the program, so the reference
    // handed to the base class and to kTestClass stays valid. The offsets are taken from TestRow,
    // so the fields can move without a change here.
    static const ZebTableBinding b = ZebTableBinding::withCommonColumns(
        {{"NAME", probe::kTextType, 32}, {"LONGTEXT", probe::kTextType, 255}},
        {{offsetof(TestRow, counter), 4, probe::kIntegerType}, {offsetof(TestRow, name), 33, probe::kTextType}},
        sizeof(TestRow));
    return b;
  }

  void setIndexValues(ZebWorkArea* wa) override {
    // Copies at most 32 characters and does not write the last byte. The bound matters because a
    // NAME may fill its index slot, which the slot size test makes use of.
    std::strncpy(row_.name, wa->indexText(2), sizeof row_.name - 1);
    zebtables::setIndexValues(wa);
  }
  int zeb_First(ZebWorkArea* wa) override {
    script.calls.push_back("First");
    // The base runs before the script's values are stored, so the total and counter the case asked
    // for are the ones the frame sees. A refusal by the base is returned at once and leaves both
    // unset by the script.
    const int rc = zebtables::zeb_First(wa);
    if (rc != 0) return rc;
    wa->rowTotal = script.total;
    wa->rowCounter = script.firstCounter;
    return script.firstResult;
  }
  int zeb_Select(ZebWorkArea* wa) override { return operation("Select", wa); }
  int zeb_Delete(ZebWorkArea* wa) override { return operation("Delete", wa); }
  int zeb_Update(ZebWorkArea* wa) override { return operation("Update", wa); }
  int zeb_SelectNew(ZebWorkArea* wa) override { return operation("SelectNew", wa); }
  int zeb_SelectName(ZebWorkArea* wa) override { return operation("SelectName", wa); }
  int zeb_Insert(ZebWorkArea* wa) override { return operation("Insert", wa); }
  int zeb_SelectAll(ZebWorkArea* wa) override { return operation("SelectAll", wa); }
  int zeb_ModeOperation(ZebWorkArea* wa, std::int32_t mode) override {
    // The mode and the counter are written next to each other: mode 2 at counter 1 logs "Mode21".
    return operation("Mode" + std::to_string(mode), wa);
  }
  void zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) override {
    script.calls.push_back("Entry" + std::to_string(index));
  }
  void zeb_Last(ZebWorkArea* wa) override { script.calls.push_back("Last"); }
  // The test comes before the decrement: with listRows at 3, three calls answer false and the
  // fourth answers true. With 0 the first call already answers true.
  bool zeb_ListDone(ZebWorkArea* wa) override { return script.listRows-- <= 0; }
  // The item list of the topology walk: no items, only positions.
  CMConfigItem* zeb_ListItem(ZebWorkArea* wa, std::int32_t index) override {
    script.calls.push_back("Item" + std::to_string(index));
    // A null item is enough here because the tests look at the positions asked for, not at the
    // item.
    return nullptr;
  }

 private:
  // Shared body of the row operations. The order is fixed: log and keep the counter as the frame
  // passed it, raise it if asked, then throw or set a status. The log and row_.counter therefore
  // hold the number before the raise, and the later checks against row_.counter mean that same
  // row.
  int operation(const std::string& name, ZebWorkArea* wa) {
    zebtables::zeb_Select(wa);
    script.calls.push_back(name + std::to_string(wa->rowCounter));
    row_.counter = wa->rowCounter;
    // Comes before the throw below, so a failing row has still moved the counter. A B loop relies
    // on the table for this and could not get past the failing row otherwise.
    if (script.tableRaisesCounter) ++wa->rowCounter;
    if (script.secondTotal != 0) {
      // The inner total is set just when it is still zero, while the inner counter rises at every
      // call. With secondTotal at 2, two calls bring the counter from 0 to 2 and use up the entry.
      if (wa->secondTotal == 0) wa->secondTotal = script.secondTotal;
      ++wa->secondCounter;
    }
    // Takes the raise back out to compare with the row number as logged. For throwAtRow 3 in a
    // table that raises, the counter is 4 by now, and 4 - 1 matches 3.
    if (script.throwAtRow != 0 && wa->rowCounter - (script.tableRaisesCounter ? 1 : 0) == script.throwAtRow) {
      if (script.outOfStorage) throw std::bad_alloc();
      throw CMException(CMReturnCode::_ReturnCode(6123), script.recoverable ? 1 : 0);
    }
    // Tells the frame how many pieces are still to come: with pieces at 3 the calls leave 2, 1 and
    // 0. After that the branch is skipped and thirdCounter keeps its value.
    if (script.pieces != 0) wa->thirdCounter = --script.pieces;
    if (script.statusAtRow != 0 && row_.counter == script.statusAtRow) setStatus(6124, wa);
    for (const std::int32_t c : script.passOver) {
      if (row_.counter == c) setStatus(cmrc::kAffinityNotIncluded, wa);
    }
    // A result of 1 is separate from a status: the row has no code set by it, and the loops that
    // look at the result end without handing the row over.
    return script.failingSelect != 0 && row_.counter == script.failingSelect ? 1 : 0;
  }
};

const ZebTableClass kTestClass{"TESTTABLE", &zeb_MakeTable<TestTable>, &TestTable::binding,
                               [] { return zebhost::sqlfront::CatalogTable{"TESTTABLE", {}}; }};

// The locator under test: a copy of a directory row with the loop and rules a case sets.
ZebLocatorDescription description;

// The test locator serves one table at a time: each query names it anew.
probe::LocatorEntries testEntries() { return zebtest::TestLocator::use(description, kTestClass); }

// The defaults let a query run to its total whatever happens to a row and release it at the end.
// Tests of the stop and last rules pass their own.
ZebLocatorDescription plain(ZebLoopKind loop, ZebStatusRow statusRow = ZebStatusRow::kBoth,
                            ZebStopRule stop = ZebStopRule::kNone, ZebLastRule last = ZebLastRule::kYes) {
  return ZebLocatorDescription{"TESTTABLE", "testtable", 200, {}, loop, statusRow, stop, last, false};
}

class LocatorTest : public ::testing::Test {
 protected:
  // Script and description outlast the fixture, so both are put back here. The session is bound to
  // connection 7, the same one query() uses; with another number the handle would be refused.
  void SetUp() override {
    script = Script();
    description = plain(ZebLoopKind::kA);
    handle = configuration.logOn("ALICE", 7);
  }
  FrontEndHost::Query query(std::int32_t action = 3) {
    FrontEndHost::Query q;
    q.connectionId = 7;
    // The result holds the columns in the order asked for: column 1 is at index 0, column 3 at
    // index 1 and column 4 at index 2. The status code is column 3, which is why the tests read
    // row[1].
    q.action(action, handle).column(1, probe::kIntegerType).column(3, probe::kIntegerType).column(4, probe::kIntegerType);
    return q;
  }
  static std::vector<std::int32_t> statuses(const FrontEndHost::Result& result) {
    std::vector<std::int32_t> s;
    // Reads index 1, so it fits results of query() and not a query that asks for other columns.
    for (const FrontEndHost::Row& row : result.rows) s.push_back(FrontEndHost::integerOf(row[1]));
    return s;
  }

  FrontEndHost host;
  AnchoredConfiguration configuration;
  std::string handle;
};

// One loop kind with the counter setting it needs, and the exact log it must produce. The number
// after an operation is the counter at the moment of the call.
struct LoopCase {
  const char* name;
  ZebLoopKind loop;
  std::int32_t firstCounter;
  bool tableRaisesCounter;
  int rows;
  std::vector<std::string> calls;
};

TEST_F(LocatorTest, EachPlainLoopAsksTheTableForItsRows) {
  // With a total of 3, kA goes from 0 to 1 before its first select and logs 1 to 3, while kA2
  // selects first and logs 0 to 2. kB and kB2 log the same calls, but the raise comes from the
  // table in one and from the frame in the other. kD starts at 3 and hands over three rows without
  // asking for a row operation.
  const LoopCase cases[] = {
      {"A raises the counter first", ZebLoopKind::kA, 0, false, 3, {"First", "Select1", "Select2", "Select3", "Last"}},
      {"A2 raises it after the row", ZebLoopKind::kA2, 0, false, 3, {"First", "Select0", "Select1", "Select2", "Last"}},
      {"B leaves it to the table", ZebLoopKind::kB, 1, true, 3, {"First", "Select1", "Select2", "Select3", "Last"}},
      {"B2 raises it itself", ZebLoopKind::kB2, 1, false, 3, {"First", "Select1", "Select2", "Select3", "Last"}},
      {"C makes one row", ZebLoopKind::kC, 0, false, 1, {"First", "Select1", "Last"}},
      {"D counts the first row down", ZebLoopKind::kD, 3, false, 3, {"First", "Last"}},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script();
    script.firstCounter = c.firstCounter;
    script.tableRaisesCounter = c.tableRaisesCounter;
    description = plain(c.loop);
    const FrontEndHost::Result result = host.run(testEntries(), query());
    EXPECT_EQ(result.setUp, 0u);
    // Stops the test on a wrong row count, before the rows are read below.
    ASSERT_EQ(result.rows.size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(result.last(), probe::kEndOfData);
    EXPECT_EQ(script.calls, c.calls);
    for (const FrontEndHost::Row& row : result.rows) EXPECT_EQ(FrontEndHost::integerOf(row[1]), 0);
  }
}

TEST_F(LocatorTest, TheLastRuleDecidesWhetherTheEndReleasesTheQuery) {
  struct Case {
    ZebLastRule rule;
    std::int32_t firstCounter;
    // For kPastTotal, a start at 1 is raised by the table through 2 and 3 to 4, which is past the
    // total of 3, so the query is released. A start at 0 is not released. kAtCounterZeroOnly gives
    // the opposite answer for both starts.
    bool last;
  } const cases[] = {
      {ZebLastRule::kYes, 1, true},         {ZebLastRule::kNo, 1, false},
      {ZebLastRule::kPastTotal, 1, true},   {ZebLastRule::kPastTotal, 0, false},
      {ZebLastRule::kAtCounterZeroOnly, 0, true}, {ZebLastRule::kAtCounterZeroOnly, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rule) * 10 + c.firstCounter);
    script = Script();
    script.firstCounter = c.firstCounter;
    script.tableRaisesCounter = true;
    description = plain(ZebLoopKind::kB, ZebStatusRow::kCounter, ZebStopRule::kCounter, c.rule);
    host.run(testEntries(), query());
    // The empty check comes first because back() on an empty vector is undefined. Being the final
    // entry is what counts: a release followed by another call would not pass.
    EXPECT_EQ(!script.calls.empty() && script.calls.back() == "Last", c.last);
  }
}

TEST_F(LocatorTest, AnExceptionInARowGivesThatRowItsCodeAndTheStopRuleEndsTheData) {
  struct Case {
    ZebStopRule stop;
    // The failing row is itself handed over with its code. With five rows and a throw at the
    // third, kCounter gives rows 1 to 3, while kNone goes on to row 5.
    std::size_t rows;
  } const cases[] = {{ZebStopRule::kCounter, 3}, {ZebStopRule::kNone, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stop));
    script = Script();
    script.total = 5;
    script.firstCounter = 1;
    script.tableRaisesCounter = true;
    script.throwAtRow = 3;
    description = plain(ZebLoopKind::kB, ZebStatusRow::kCounter, c.stop);
    const FrontEndHost::Result result = host.run(testEntries(), query());
    ASSERT_EQ(result.rows.size(), c.rows);
    EXPECT_EQ(statuses(result)[2], static_cast<std::int32_t>(cmrc::wide(6123)));
    EXPECT_EQ(statuses(result)[1], 0);
    EXPECT_EQ(result.last(), probe::kEndOfData);
    // The exception is marked recoverable by default, so the manager must keep running.
    EXPECT_EQ(configuration->isQuiescing(), 0);
  }
}

// A failed allocation carries no CMReturnCode, so the frame has to supply one. Row 3 must come
// back with 0, which shows that the code of row 2 is not carried over to the next row.
TEST_F(LocatorTest, StorageRunningOutInARowGivesThatRowTheRecoverableStorageCode) {
  script.total = 3;
  script.throwAtRow = 2;
  script.outOfStorage = true;
  description = plain(ZebLoopKind::kA);
  const FrontEndHost::Result result = host.run(testEntries(), query());
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(statuses(result)[0], 0);
  EXPECT_EQ(statuses(result)[1],
            static_cast<std::int32_t>(cmrc::wide(CMReturnCode::kKitOutOfStorage)));
  EXPECT_EQ(statuses(result)[2], 0);
  EXPECT_EQ(configuration->isQuiescing(), 0);
}

TEST_F(LocatorTest, AnUnrecoverableExceptionStopsTheManagerWith6712) {
  script.total = 4;
  script.throwAtRow = 2;
  script.recoverable = false;
  description = plain(ZebLoopKind::kA);
  const FrontEndHost::Result result = host.run(testEntries(), query());
  // How many rows follow the failing one is left open; two are enough for the check below.
  ASSERT_GE(result.rows.size(), 2u);
  // The row keeps the code that was thrown, 6123. The stop code belongs to the manager and is
  // checked separately.
  EXPECT_EQ(statuses(result)[1], static_cast<std::int32_t>(cmrc::wide(6123)));
  EXPECT_NE(configuration->isQuiescing(), 0);
  EXPECT_EQ(CMConfiguration::getTerminationReturnCode(), CMReturnCode(CMReturnCode::kQuiesceUnrecoverable));
}

// Here the operation returns 0 and leaves a request status instead of throwing. With four rows and
// the status at row 2, kBoth and kTotal end the data after that row, and kNone goes on to all
// four.
TEST_F(LocatorTest, AFailedRowStopsTheQueryByTheLocatorsRule) {
  struct Case {
    ZebStopRule stop;
    std::size_t rows;
  } const cases[] = {{ZebStopRule::kBoth, 2}, {ZebStopRule::kTotal, 2}, {ZebStopRule::kNone, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stop));
    script = Script();
    script.total = 4;
    script.statusAtRow = 2;
    description = plain(ZebLoopKind::kA, ZebStatusRow::kBoth, c.stop);
    const FrontEndHost::Result result = host.run(testEntries(), query());
    EXPECT_EQ(result.rows.size(), c.rows);
    EXPECT_EQ(statuses(result)[1], static_cast<std::int32_t>(cmrc::wide(6124)));
  }
}

// The action comes with the query and the mode from the description. Which of the two picks the
// operation depends on the loop, so a case gives both.
struct SpecialCase {
  const char* name;
  ZebLoopKind loop;
  std::int32_t action;
  std::int32_t mode;  // the first call's mode
  std::vector<std::string> calls;
  std::vector<std::int32_t> statuses;
};

// An unknown action or mode still gets its First call and then one row with kActionNotKnown,
// without a row operation. The kBoth stop rule ends the data there, although the total is 3.
TEST_F(LocatorTest, TheDispatchingLoopsCallTheOperationTheActionOrModeNames) {
  const std::int32_t notKnown = static_cast<std::int32_t>(cmrc::wide(cmrc::kActionNotKnown));
  const SpecialCase cases[] = {
      {"global variables: delete", ZebLoopKind::kGlobalVariable, 1, 0, {"First", "Delete0", "Delete1", "Delete2"}, {0, 0, 0}},
      {"global variables: insert", ZebLoopKind::kGlobalVariable, 2, 0, {"First", "Insert0", "Insert1", "Insert2"}, {0, 0, 0}},
      {"global variables: select without a name", ZebLoopKind::kGlobalVariable, 3, 0,
       {"First", "SelectAll0", "SelectAll1", "SelectAll2"}, {0, 0, 0}},
      {"global variables: update", ZebLoopKind::kGlobalVariable, 4, 0, {"First", "Update0", "Update1", "Update2"}, {0, 0, 0}},
      {"global variables: unknown action", ZebLoopKind::kGlobalVariable, 9, 0, {"First"}, {notKnown}},
      {"prototype use: delete", ZebLoopKind::kPrototypeUse, 1, 0, {"First", "Delete1", "Delete2", "Delete3"}, {0, 0, 0}},
      {"property: update", ZebLoopKind::kProperty, 4, 0, {"First", "Update1", "Update2", "Update3", "Last"}, {0, 0, 0}},
      {"schedule: select mode", ZebLoopKind::kSchedule, 3, 5, {"First", "Select1", "Select2", "Select3", "Last"}, {0, 0, 0}},
      {"schedule: mode 2", ZebLoopKind::kSchedule, 3, 2, {"First", "Mode21", "Mode22", "Mode23", "Last"}, {0, 0, 0}},
      {"schedule: unknown mode", ZebLoopKind::kSchedule, 3, 7, {"First", "Last"}, {notKnown}},
      {"validation: the entry of the row", ZebLoopKind::kValidation, 3, 0,
       {"First", "Entry0", "Select0", "Entry1", "Select1", "Entry2", "Select2"}, {0, 0, 0}},
  };
  for (const SpecialCase& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script();
    const bool bLoop = c.loop == ZebLoopKind::kPrototypeUse || c.loop == ZebLoopKind::kProperty ||
                       c.loop == ZebLoopKind::kSchedule;
    // These three loops log from 1 and the others in the table from 0.
    script.firstCounter = bLoop ? 1 : 0;
    description = plain(c.loop, ZebStatusRow::kBoth, ZebStopRule::kBoth, ZebLastRule::kNo);
    // Must match the "Last" entries in the table above: property and schedule release the query at
    // the end, and the other loops here do not.
    if (c.loop == ZebLoopKind::kProperty || c.loop == ZebLoopKind::kSchedule) description.lastRule = ZebLastRule::kYes;
    description.firstMode = c.mode;
    // Of the loops in this table, prototype use is the one whose counter the table has to raise.
    script.tableRaisesCounter = c.loop == ZebLoopKind::kPrototypeUse;
    const FrontEndHost::Result result = host.run(testEntries(), query(c.action));
    EXPECT_EQ(script.calls, c.calls);
    EXPECT_EQ(statuses(result), c.statuses);
    EXPECT_EQ(result.last(), probe::kEndOfData);
  }
}

// Rows 2 and 3 are selected and then dropped because of their status, so four selects give two
// rows. The item index is one below the row counter: Item0 goes with Select1.
TEST_F(LocatorTest, TheTopologyWalkPassesOverItemsTheSessionMayNotSee) {
  script.total = 4;
  script.firstCounter = 1;
  script.passOver = {2, 3};
  description = plain(ZebLoopKind::kTopology, ZebStatusRow::kCounter, ZebStopRule::kCounterUnlessContinue,
                      ZebLastRule::kNo);
  description.firstMode = 5;
  const FrontEndHost::Result result = host.run(testEntries(), query());
  EXPECT_EQ(script.calls, (std::vector<std::string>{"First", "Item0", "Select1", "Item1", "Select2", "Item2",
                                                     "Select3", "Item3", "Select4"}));
  EXPECT_EQ(statuses(result), (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(result.last(), probe::kEndOfData);
}

TEST_F(LocatorTest, TheTopologyModesOfOneRowEndAfterIt) {
  struct Case {
    std::int32_t mode;
    std::int32_t action;
    const char* operation;
  } const cases[] = {{2, 3, "SelectNew1"}, {3, 3, "Delete1"}, {4, 1, "Delete1"}, {8, 3, "SelectName1"}, {10, 3, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    script = Script();
    script.firstCounter = 1;
    description = plain(ZebLoopKind::kTopology, ZebStatusRow::kCounter, ZebStopRule::kCounterUnlessContinue,
                        ZebLastRule::kNo);
    description.firstMode = c.mode;
    const FrontEndHost::Result result = host.run(testEntries(), query(c.action));
    std::vector<std::string> calls{"First"};
    if (c.operation != nullptr) calls.push_back(c.operation);
    EXPECT_EQ(script.calls, calls);
    EXPECT_EQ(result.rows.size(), c.operation != nullptr ? 1u : 0u);
  }
}

// The row counter stays at 1 while thirdCounter is above zero. Three pieces of the first value and
// one row for the second make four rows, although the total is 2.
TEST_F(LocatorTest, APropertyValueInSeveralPiecesKeepsItsRowCounter) {
  script.total = 2;
  script.firstCounter = 1;
  script.pieces = 3;
  description = plain(ZebLoopKind::kProperty, ZebStatusRow::kCounter, ZebStopRule::kCounter, ZebLastRule::kYes);
  const FrontEndHost::Result result = host.run(testEntries(), query());
  EXPECT_EQ(script.calls,
            (std::vector<std::string>{"First", "Select1", "Select1", "Select1", "Select2", "Last"}));
  EXPECT_EQ(result.rows.size(), 4u);
}

// The total of 1 would allow a single row, so the three rows show that the list decides the end.
// The status in the first row does not stop this walk, even under a stop rule that ends other
// queries.
TEST_F(LocatorTest, TheHandleListWalkKeepsGoingAfterAFailedRowUntilTheListIsDone) {
  script.firstCounter = 1;
  script.total = 1;
  script.listRows = 3;
  script.statusAtRow = 1;
  description = plain(ZebLoopKind::kTopology, ZebStatusRow::kCounter, ZebStopRule::kCounterUnlessContinue,
                      ZebLastRule::kNo);
  description.firstMode = 9;
  const FrontEndHost::Result result = host.run(testEntries(), query());
  EXPECT_EQ(script.calls, (std::vector<std::string>{"First", "Select1", "Select2", "Select3"}));
  EXPECT_EQ(statuses(result),
            (std::vector<std::int32_t>{static_cast<std::int32_t>(cmrc::wide(6124)), 0, 0}));
  EXPECT_EQ(result.last(), probe::kEndOfData);
}

TEST_F(LocatorTest, TheBackgroundErrorTableAnswersLaterWhenNoErrorIsReady) {
  description = plain(ZebLoopKind::kBackgroundError, ZebStatusRow::kNone, ZebStopRule::kNone, ZebLastRule::kYes);
  // A First that answers 1 means nothing is ready yet. The query stays open, so there must be
  // neither a row nor a Last call.
  script.firstResult = 1;
  FrontEndHost::Result result = host.run(testEntries(), query());
  EXPECT_EQ(result.last(), probe::kAnswerLater);
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(script.calls, (std::vector<std::string>{"First"}));

  script = Script();
  // With an error ready, row 1 is handed over, and the select that answers 1 at counter 2 ends the
  // data. This time the query is released.
  script.failingSelect = 2;
  script.firstCounter = 1;
  script.tableRaisesCounter = true;
  result = host.run(testEntries(), query());
  EXPECT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"First", "Select1", "Select2", "Last"}));
  EXPECT_EQ(result.last(), probe::kEndOfData);
}

// Two entries with two inner rows each make four rows. An entry is made current once, before its
// first inner row, and the outer counter stays put for both of them, hence Select0 twice.
TEST_F(LocatorTest, TheTwoLevelLoopGivesEachListEntryItsInnerRows) {
  script.total = 2;
  script.secondTotal = 2;
  description = plain(ZebLoopKind::kTwoLevel, ZebStatusRow::kBoth, ZebStopRule::kBoth, ZebLastRule::kNo);
  const FrontEndHost::Result result = host.run(testEntries(), query());
  EXPECT_EQ(script.calls, (std::vector<std::string>{"First", "Entry0", "Select0", "Select0", "Entry1", "Select1", "Select1"}));
  EXPECT_EQ(result.rows.size(), 4u);
}

// The select at counter 2 is logged but adds no row, and the data ends normally with the query
// released.
TEST_F(LocatorTest, TheItemActionLoopEndsAtAFailingRowWithoutHandingItOver) {
  script.firstCounter = 1;
  script.tableRaisesCounter = true;
  script.failingSelect = 2;
  description = plain(ZebLoopKind::kItemAction, ZebStatusRow::kNone, ZebStopRule::kNone, ZebLastRule::kYes);
  const FrontEndHost::Result result = host.run(testEntries(), query());
  EXPECT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"First", "Select1", "Select2", "Last"}));
  EXPECT_EQ(result.last(), probe::kEndOfData);
}

TEST_F(LocatorTest, TheExchangeImportReadsOneLinePerRow) {
  script.firstCounter = 1;
  script.total = 1;
  script.tableRaisesCounter = true;
  description = plain(ZebLoopKind::kExchange, ZebStatusRow::kCounter, ZebStopRule::kTotal, ZebLastRule::kYes);
  // Action 2 with the line passed as a named parameter. One line and a total of 1 lead to one
  // select and one row.
  FrontEndHost::Query q = query(2);
  q.parameter("XML_LINE", "<CNFG>");
  const FrontEndHost::Result result = host.run(testEntries(), q);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"First", "Select1", "Last"}));
  EXPECT_EQ(result.rows.size(), 1u);
}

TEST_F(LocatorTest, NamedParametersGoToTheirSlotsAndMayChooseTheMode) {
  description = plain(ZebLoopKind::kC, ZebStatusRow::kOne, ZebStopRule::kOne, ZebLastRule::kNo);
  description.firstMode = 5;
  // FROM_HNDLS and DEFINE_GROUP lead to the same slot, so their descriptions have to tell the
  // frame what to do when a query names both.
  description.parameters[0] = {"FROM_HNDLS", kZebParameterGroup, false, 9};
  description.parameters[1] = {"DEFINE_GROUP", kZebParameterGroup, true, 0};
  description.parameters[2] = {"VERSION", kZebParameterVersion};
  // The first pass names both group parameters and the second leaves FROM_HNDLS out. Either query
  // must be accepted and give its single row.
  for (const bool fromHandles : {true, false}) {
    SCOPED_TRACE(fromHandles);
    script = Script();
    FrontEndHost::Query q = query();
    if (fromHandles) q.parameter("FROM_HNDLS", "A");
    q.parameter("DEFINE_GROUP", "B").parameter("VERSION", "V");
    const FrontEndHost::Result result = host.run(testEntries(), q);
    ASSERT_EQ(result.rows.size(), 1u);
  }
}

struct SessionCase {
  const char* name;
  const char* handle;  // null: the test's own session
  // 0 marks an internal caller, any other number a client's connection.
  std::uint64_t connection;
  bool backgroundAllowed;
  std::int32_t status;
};

// A session is accepted from the connection it is bound to or from an internal caller. The null
// handle needs both an internal caller and a table that allows the background. A malformed or
// unknown handle is refused in either kind of table.
TEST_F(LocatorTest, OnlyAClientsOwnSessionAndTheInternalBackgroundAreAccepted) {
  const std::int32_t noSession = static_cast<std::int32_t>(cmrc::wide(cmrc::kNoSessionForAccess));
  // Has to stay alive for the whole test, because two cases keep a pointer into this string.
  const std::string unbound = configuration.logOn("BOB", 0);
  const SessionCase cases[] = {
      {"own session on its connection", nullptr, 7, false, 0},
      {"own session on another connection", nullptr, 8, false, noSession},
      {"own session from an internal caller", nullptr, 0, false, 0},
      {"null handle in a client table", kNullHandle, 0, false, noSession},
      {"null handle of a client in a background table", kNullHandle, 7, true, noSession},
      {"null handle of an internal caller in a background table", kNullHandle, 0, true, 0},
      {"session bound to no connection, from a client", unbound.c_str(), 7, false, noSession},
      {"session bound to no connection, internal", unbound.c_str(), 0, false, 0},
      // Both would read as the null handle if the digits were not checked first.
      {"a lower-case digit", "000000000000000a", 0, true, noSession},
      {"a blank among the digits", "000000000000000 ", 0, true, noSession},
      {"too short", "00000000000001", 7, false, noSession},
      {"no such session", "00000000FFFFFFF0", 0, false, noSession},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script();
    script.total = 1;
    description = plain(ZebLoopKind::kA);
    description.backgroundAllowed = c.backgroundAllowed;
    FrontEndHost::Query q;
    q.connectionId = c.connection;
    q.action(3, c.handle != nullptr ? c.handle : handle).column(3, probe::kIntegerType);
    const FrontEndHost::Result result = host.run(testEntries(), q);
    // A refused query also gives one row, which carries the refusal as its status, so the same
    // check serves both outcomes.
    ASSERT_EQ(result.rows.size(), 1u);
    // Only column 3 is asked for here, so the status is at index 0 and statuses() would read past
    // the row.
    EXPECT_EQ(FrontEndHost::integerOf(result.rows[0][0]), c.status);
  }
}

TEST_F(LocatorTest, AQueryAfterTheConfigurationStoppedGetsOneStatusRowPerTable) {
  configuration->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  configuration->completeQuiesce();
  // With the pointer gone, the frame must still be able to name the stop code, and it must do so
  // without creating a table row: the log stays empty for every loop kind below.
  zeb_GetAncPtr()->configuration = nullptr;
  for (const ZebLoopKind loop : {ZebLoopKind::kA, ZebLoopKind::kA2, ZebLoopKind::kB, ZebLoopKind::kB2, ZebLoopKind::kC,
                                 ZebLoopKind::kD, ZebLoopKind::kItemAction, ZebLoopKind::kTopology,
                                 ZebLoopKind::kProperty, ZebLoopKind::kGlobalVariable, ZebLoopKind::kValidation,
                                 ZebLoopKind::kTwoLevel, ZebLoopKind::kPrototypeUse, ZebLoopKind::kBackgroundError,
                                 ZebLoopKind::kSchedule, ZebLoopKind::kExchange}) {
    SCOPED_TRACE(static_cast<int>(loop));
    script = Script();
    description = plain(loop);
    const FrontEndHost::Result result = host.run(testEntries(), query());
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(FrontEndHost::integerOf(result.rows[0][1]), static_cast<std::int32_t>(cmrc::wide(cmrc::kQuiesceStop)));
    EXPECT_EQ(result.last(), probe::kEndOfData);
    EXPECT_TRUE(script.calls.empty());
  }
}

TEST_F(LocatorTest, AQueryWhoseConfigurationLeavesTheAnchorBetweenTwoRowsEndsAtTheNextRow) {
  // Later rows of a request skip the anchor's look-up while the anchor is unchanged:
  // forgetting it must reach them.
  script.total = 3;
  host.afterRow = [](std::size_t rows) {
    // Runs between row 1 and row 2. The second row finds no anchor and the data ends there, with
    // no status row and no Last call, although the description asks for a release.
    if (rows == 1) zeb_DeleteAnc();
  };
  const FrontEndHost::Result result = host.run(testEntries(), query());
  host.afterRow = nullptr;
  EXPECT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.last(), probe::kEndOfData);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"First", "Select1"}));
}

TEST_F(LocatorTest, EveryLocatorHasItsTableClass) {
  // A locator without its table class would answer 71 to every query of its table.
  for (const ZebLocatorDescription& d : zeb_Locators())
    EXPECT_NE(zeb_FindTableClass(d.directoryName), nullptr) << d.directoryName;
}

TEST_F(LocatorTest, AValueLongerThanItsSlotFailsTheQueryButALongColumnKeepsItsValueWhole) {
  script.total = 1;
  FrontEndHost::Query tooLong = query();
  // One character too many, since a slot holds kZebIndexSlotSize - 1 characters and a terminator.
  // The query fails before First is called, so the log must still be empty; that check has to come
  // before the next run.
  tooLong.text("NAME", std::string(kZebIndexSlotSize, 'N'));
  EXPECT_EQ(host.run(testEntries(), tooLong).last(), probe::kLocatorFailed);
  EXPECT_TRUE(script.calls.empty());

  FrontEndHost::Query whole = query();
  // LONGTEXT is limited by its declared 255 characters and not by the slot, so 255 pass and 256
  // fail below. The NAME beside it is the longest a slot can take.
  whole.text("LONGTEXT", std::string(255, 'L')).text("NAME", std::string(kZebIndexSlotSize - 1, 'N'));
  const FrontEndHost::Result result = host.run(testEntries(), whole);
  EXPECT_EQ(result.rows.size(), 1u);
  FrontEndHost::Query overLong = query();
  overLong.text("LONGTEXT", std::string(256, 'L'));
  EXPECT_EQ(host.run(testEntries(), overLong).last(), probe::kLocatorFailed);
}

TEST(LocatorTableTest, TheThirtyLocatorsStandInDirectoryOrderWithTheirRules) {
  // The reference carries the array size in its type, so a table of another size would not compile
  // here. The fixed indexes 0 and 29 are the first and last of thirty.
  const ZebLocatorDescription(&locators)[kZebLocatorCount] = zeb_Locators();
  EXPECT_STREQ(locators[0].directoryName, "ZEBCVTAL");
  EXPECT_STREQ(locators[29].directoryName, "ZEBCVT5L");
  int background = 0;
  for (const ZebLocatorDescription& d : locators) {
    SCOPED_TRACE(d.directoryName);
    // Compares addresses, not contents. A second entry with the same name could not pass, because
    // a single look-up cannot return both.
    EXPECT_EQ(zeb_FindLocator(d.directoryName), &d);
    background += d.backgroundAllowed ? 1 : 0;
    // A table class never declares a longer row than its locator's row image.
    if (const ZebTableClass* table = zeb_FindTableClass(d.directoryName)) {
      EXPECT_LE(table->binding().rowSize, d.rowImageSize);
    }
  }
  // The count and the four names below work together: four are allowed and these four are among
  // them, so no other locator accepts the background.
  EXPECT_EQ(background, 4);
  for (const char* name : {"ZEBCVTQL", "ZEBCVTRL", "ZEBCVTSL", "ZEBCVTTL"}) EXPECT_TRUE(zeb_FindLocator(name)->backgroundAllowed);
  EXPECT_EQ(zeb_FindLocator("ZEBCVTIL"), nullptr);
  EXPECT_EQ(zeb_FindLocator("ZEBCVTPL"), nullptr);
}

}  // namespace locator_test
