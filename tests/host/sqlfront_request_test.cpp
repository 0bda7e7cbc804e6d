/*
 * Drives table requests from statement text to DataRow bytes against a fake probe table, checking
 * both what comes out and what the table saw. A statement is parsed with the fake's catalog,
 * handed to a TableRequest with its parameters, and stepped by next() until it reports the end, a
 * wait or a failure. The fake's record of filters, set-ups and tear-downs is often read after the
 * request's scope has closed, because a drained request stays live until it is destroyed. Where
 * exact values in an exact order matter, a scripted emitter fed through two namespace-level
 * pointers stands in for the fake's own.
 */
#include "host/sqlfront/table_request.h"

#include "tests/support/fake_probe_table.h"
#include "tests/support/pg_wire.h"
#include "tests/support/scoped_setting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace sqlfront_request_test {

using zebhost::sqlfront::Caller;
using zebhost::sqlfront::RegisteredTable;
using zebhost::sqlfront::RequestBook;
using zebhost::sqlfront::Statement;
using zebhost::sqlfront::TableRequest;
using zebhost::sqlfront::TableStatement;
namespace probe = zebhost::sqlfront::probe;
using zebtest::pgwire::be16;
using zebtest::pgwire::be32;

// An emitter that emits what its script says, in its order: a value (its bytes as the
// table holds them) for the requested column at `position`, or the status it fails with.
struct Emission {
  std::uint32_t position = 0;
  std::string bytes;
  // Any non-zero status ends the script before position and bytes are looked at, so failing
  // entries carry filler there.
  std::uint32_t failWith = 0;
};
// Not owned. The emitter is a plain function and cannot capture, so the script reaches it here; it
// must be set, and its vector must outlive the request's next() calls.
const std::vector<Emission>* script = nullptr;
probe::HostServices* scriptHost = nullptr;

// One call plays the whole script and so makes one row; an empty script still succeeds, which
// gives a row of NULLs. The first non-zero status from the host is passed on and the rest of the
// script is dropped.
std::uint32_t scriptedEmit(std::uint16_t id, probe::RequestBlock* block) {
  void* out = nullptr;
  if (block->callbacks->get(id, *block, probe::kControlBlock, &out) != 0)
    return probe::kLocatorFailed;
  const auto* control = static_cast<const probe::ControlBlock*>(out);
  for (const Emission& e : *script) {
    // Tested inside the loop so that the values before it are already with the host: a script of
    // two values and then 71 fails with half a row emitted.
    if (e.failWith != 0) return e.failWith;
    const std::uint32_t status =
        scriptHost->emitValue(control->columns[e.position], e.bytes.data(), e.bytes.size());
    if (status != 0) return status;
  }
  return 0;
}

// Keeps the machine's own byte order, as a table stores an integer, unlike the big-endian lengths
// that be32 writes for the wire.
std::string int4(std::int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A DataRow field: its length and text, or NULL.
std::string field(const std::string& text) {
  return be32(static_cast<long long>(text.size())) + text;
}
// Length -1 with no bytes after it is the protocol's NULL; an empty text has length 0 instead, and
// the cases below rely on the two being different.
const std::string kNull = be32(-1);

// Declaration order matters here: the fake is built on the book, and table and seen_ are
// references obtained from the fake, so book must come first and fake second.
class SqlFrontRequestTest : public ::testing::Test {
 protected:
  // EXPECT_TRUE does not stop the test, but std::get throws if the text was refused or is another
  // kind of statement, so no caller goes on with an unusable one.
  TableStatement parse(const char* text) {
    auto parsed = zebhost::sqlfront::parseStatement(text, fake.catalog());
    EXPECT_TRUE(std::holds_alternative<Statement>(parsed));
    return std::get<TableStatement>(std::get<Statement>(parsed));
  }

  // Every row until the end, one line each ("D row 0|0"); the step that ended it.
  TableRequest::Step drain(TableRequest& request, std::vector<std::string>& rows) {
    // next() appends, so one buffer gathers the messages of all steps and is split into lines only
    // once the request stops. The last step is returned for the caller to tell an end from a wait
    // or a failure.
    std::string out;
    TableRequest::Step step = request.next(out);
    while (step == TableRequest::Step::kRow) step = request.next(out);
    rows = zebtest::pgwire::replies(out);
    return step;
  }

  RequestBook book{"testserver"};
  zebtest::FakeProbeTable fake{book};
  const RegisteredTable& table = fake.table();
  zebtest::FakeProbeTable::Seen& seen_ = fake.seen();
  // The same book seen through the interface that tables use, so tests can call it as a table
  // would.
  probe::HostServices* host = &book;
};

TEST_F(SqlFrontRequestTest, RowsComeInTheRequestedColumnsAndTheRequestIsTornDown) {
  // ROWS tells the fake how many rows to give, two here. It travels as a named parameter and must
  // not turn up among the filters checked below.
  const TableStatement statement = parse(
      "SELECT NOTE, STATUS FROM COUNTER WHERE PRB_ACT = 3 AND NAME = 'abc' AND "
      "SYSTEM.PARMA(\"ROWS\", '2', 1)");
  std::vector<std::string> rows;
  {
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement, {});
    EXPECT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    // Reaching the end of data does not release the request; only leaving this scope brings the
    // count to 0 and makes the tear-down certain.
    EXPECT_EQ(book.liveRequests(), 1u);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"D row 0|0", "D row 1|1"}));
  EXPECT_EQ(seen_.filters, (std::vector<std::string>{"PRB_ACT=3", "NAME=abc"}));
  EXPECT_EQ(seen_.statementKind, 1);
  EXPECT_EQ(seen_.setUps, 1);
  EXPECT_EQ(seen_.tearDowns, 1);
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontRequestTest, EmittedValuesBecomeTheRowsDataRowInColumnOrderWhateverTheirOrder) {
  // PRB_ACT and STATUS are integers, NAME and NOTE texts.
  const TableStatement statement =
      parse("SELECT * FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)");
  using namespace std::string_literals;
  struct Case {
    const char* label;
    std::vector<Emission> emissions;
    std::string fields;  // the DataRow's four fields
  };
  // A text ends at its first NUL, so "ab\0zz\0\0" gives "ab"; the s suffix keeps those inner NULs
  // in the string. An integer of only two bytes reads as 0. A position emitted twice keeps its
  // later value, and one never emitted is NULL. The smallest integer is written as a subtraction
  // because 2147483648 does not fit an int.
  const Case cases[] = {
      {"in order",
       {{0, int4(7)}, {1, "ab\0zz\0\0"s}, {2, int4(-2147483647 - 1)}, {3, "note"}},
       field("7") + field("ab") + field("-2147483648") + field("note")},
      {"left out: NULL", {{1, "x"}}, kNull + field("x") + kNull + kNull},
      {"nothing emitted", {}, kNull + kNull + kNull + kNull},
      {"out of order",
       {{3, "n"}, {0, int4(5)}, {1, "\0"s}},
       field("5") + field("") + kNull + field("n")},
      {"again: the last value counts",
       {{1, "a"}, {2, int4(1)}, {1, "bc"}, {2, int4(-3)}},
       kNull + field("bc") + field("-3") + kNull},
      {"empty text, short integer",
       {{0, "ab"}, {1, ""}, {3, "\0"s}},
       field("0") + field("") + kNull + field("")},
  };
  scriptHost = &book;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    script = &c.emissions;
    TableRequest request(book, table, &scriptedEmit, statement, {});
    // Earlier content must survive, since drain and other callers collect several rows in one
    // buffer.
    std::string out = "before";
    ASSERT_EQ(request.next(out), TableRequest::Step::kRow) << request.failure().message;
    EXPECT_EQ(out, "before" + zebtest::pgwire::typed('D', be16(4) + c.fields));
  }

  // An emitter that fails halfway leaves nothing of its row behind.
  for (const auto& emissions : {std::vector<Emission>{{0, int4(1)}, {1, "x"}, {0, "", 71}},
                                std::vector<Emission>{{1, "x"}, {0, int4(1)}, {0, "", 71}}}) {
    // The two scripts reach the failure by different roads: the first emits columns 0 and 1 in
    // order, the second 1 before 0, so a half-built row must vanish in both cases.
    script = &emissions;
    TableRequest request(book, table, &scriptedEmit, statement, {});
    std::string out = "before";
    EXPECT_EQ(request.next(out), TableRequest::Step::kFailed);
    EXPECT_EQ(request.failure().sqlstate, "XX000");
    EXPECT_EQ(out, "before");
  }
  // The scripts it pointed to went away with their loops.
  script = nullptr;
}

TEST_F(SqlFrontRequestTest, ParametersAreBoundByTheirColumnsTypeOrRefusedBeforeTheTableRuns) {
  const TableStatement statement =
      parse("UPDATE COUNTER SET NAME = $1 WHERE PRB_ACT = $2 AND SYSTEM.PARMA(\"ROWS\", '1', 1)");
  {
    // The explicit length 6 keeps the NUL inside the parameter, yet the table gets only "x": bound
    // text ends at the first NUL, just as emitted text does.
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement,
                         {std::string("x\0tail", 6), "-4"});
    std::vector<std::string> rows;
    EXPECT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    EXPECT_EQ(rows, (std::vector<std::string>{"D -4|x|0|row 0"}));
  }
  // Assigned and compared columns both reach the table as filters, in the order they stand in the
  // statement, so NAME from SET precedes PRB_ACT from WHERE.
  EXPECT_EQ(seen_.filters, (std::vector<std::string>{"NAME=x", "PRB_ACT=-4"}));
  EXPECT_EQ(seen_.statementKind, 3);

  // A NULL gives the table no value for its column, as if the column were not named.
  seen_.filters.clear();
  {
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement,
                         {std::nullopt, "1"});
    std::vector<std::string> rows;
    EXPECT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    EXPECT_EQ(rows, (std::vector<std::string>{"D 1||0|row 0"}));
  }
  EXPECT_EQ(seen_.filters, (std::vector<std::string>{"PRB_ACT=1"}));

  struct Case {
    const char* label;
    std::vector<std::optional<std::string>> parameters;
    const char* state;
  };
  // One parameter for two placeholders is refused, whereas an explicit NULL was accepted above.
  // The second case gives NAME 17 characters, more than it takes; the third gives the integer
  // column a word.
  const Case cases[] = {
      {"missing", {"x"}, "22004"},
      {"too long", {"12345678901234567", "1"}, "22001"},
      {"not a number", {"x", "one"}, "22P02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement, c.parameters);
    std::string out;
    EXPECT_EQ(request.next(out), TableRequest::Step::kFailed);
    EXPECT_EQ(out, "");
    EXPECT_EQ(request.failure().sqlstate, c.state);
  }
  // The two set-ups are those of the accepted bindings above; the three refused ones add none.
  EXPECT_EQ(seen_.setUps, 2) << "a refused binding never reaches the table";
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontRequestTest, ARequestAnsweredLaterWaitsForItsWakeUpAndThenGivesItsRows) {
  const TableStatement statement =
      parse("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT' AND SYSTEM.PARMA(\"ROWS\", '1', 1)");
  // Kept outside the scope because the late wake-up below needs the id after the request is gone.
  std::uint16_t id = 0;
  {
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement, {});
    id = request.id();
    std::string out;
    ASSERT_EQ(request.next(out), TableRequest::Step::kWaiting);
    std::vector<std::string> rows;
    // Nothing orders this thread's wait against the wake-up below, so a wake-up that comes first
    // must be remembered, or the wait would never see it. The join makes rows readable without a
    // lock.
    std::thread parked([&] {
      ASSERT_TRUE(request.waitForWakeUp());
      EXPECT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    });
    EXPECT_EQ(fake.wakeParked(), 0u);
    parked.join();
    EXPECT_EQ(rows, (std::vector<std::string>{"D 0"}));
    // Filters are read again by the second first call.
    EXPECT_EQ(seen_.filters, (std::vector<std::string>{"NAME=WAIT", "NAME=WAIT"}));
  }
  // A wake-up after the request ended finds nothing to wake.
  EXPECT_EQ(host->wake(id, *seen_.parkedBlock, seen_.parkedNotification), probe::kStaleRequest);
  // Neither parking nor the late wake-up adds a tear-down.
  EXPECT_EQ(seen_.tearDowns, 1);
}

TEST_F(SqlFrontRequestTest, ACancelledParkedRequestStopsWaitingFailsAndIsTornDown) {
  const TableStatement statement = parse("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'");
  {
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement, {});
    std::string out;
    ASSERT_EQ(request.next(out), TableRequest::Step::kWaiting);
    // Starts as true so that the false expected below can only come from the wait itself.
    bool woken = true;
    std::thread parked([&] { woken = request.waitForWakeUp(); });
    // May run before the other thread starts waiting; the wait has to end with false in either
    // order.
    request.cancel();
    parked.join();
    EXPECT_FALSE(woken);
    EXPECT_EQ(request.next(out), TableRequest::Step::kFailed);
    EXPECT_EQ(request.failure().sqlstate, "57014");
  }
  EXPECT_EQ(seen_.tearDowns, 1);
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontRequestTest, ALocatorFailureEndsTheRequestWithItsStatus) {
  TableRequest request(book, table, zebtest::FakeProbeTable::emitter(),
                       parse("SELECT * FROM COUNTER WHERE NAME = 'FAIL'"), {});
  std::string out;
  EXPECT_EQ(request.next(out), TableRequest::Step::kFailed);
  EXPECT_EQ(request.failure().sqlstate, "XX000");
  // XX000 also covers other failures of a table, so the message must carry the status itself.
  EXPECT_NE(request.failure().message.find("status 71"), std::string::npos)
      << request.failure().message;
  EXPECT_EQ(request.next(out), TableRequest::Step::kFailed) << "nothing runs after a failure";
  EXPECT_EQ(out, "");
}

TEST_F(SqlFrontRequestTest, CallbacksAndServicesRefuseWhatIsNotTheirRequest) {
  TableRequest first(book, table, zebtest::FakeProbeTable::emitter(),
                     parse("SELECT * FROM COUNTER"), {});
  std::string rows;
  ASSERT_EQ(first.next(rows), TableRequest::Step::kEndOfData);
  // Taken while first is drained but still alive, and before second exists, so this is certainly
  // first's block.
  probe::RequestBlock& block = *seen_.lastBlock;
  TableRequest second(book, table, zebtest::FakeProbeTable::emitter(),
                      parse("SELECT * FROM COUNTER"), {});
  ASSERT_NE(first.id(), second.id());
  // Another request's id on this block: every callback fails with the stale status.
  void* out = nullptr;
  const char* text = nullptr;
  EXPECT_EQ(block.callbacks->get(second.id(), block, probe::kControlBlock, &out),
            probe::kStaleRequest);
  EXPECT_EQ(block.callbacks->put(second.id(), block, probe::kRowPointer, nullptr),
            probe::kStaleRequest);
  EXPECT_EQ(block.callbacks->allocate(second.id(), block, 8, &out), probe::kStaleRequest);
  EXPECT_EQ(block.callbacks->namedParameter(second.id(), block, "ROWS", &text),
            probe::kStaleRequest);
  // Column handles of no live request, or past the requested columns.
  const probe::ColumnDescriptor* descriptor = nullptr;
  const probe::ColumnHandle nobody{0xFFFF, 0};
  EXPECT_EQ(host->columnDescriptor(nobody, &descriptor), probe::kNotAvailable);
  EXPECT_EQ(host->emitValue(nobody, "x", 1), probe::kNotAvailable);
  // A live request takes values only from its own emitter, while that emits a row.
  EXPECT_EQ(host->emitValue({first.id(), 0}, "x", 1), probe::kNotAvailable);
  // The statement selects all four columns, numbered 0 to 3, so 4 is the first index past the end.
  const probe::ColumnHandle pastTheColumns{first.id(), 4};
  EXPECT_EQ(host->columnDescriptor(pastTheColumns, &descriptor), probe::kNotAvailable);
}

// The control block names who asks: a client's user and connection as the connection
// gives them, no user and connection 0 for an internal caller.
TEST_F(SqlFrontRequestTest, TheControlBlockNamesWhoAsks) {
  struct Case {
    const char* label;
    Caller caller;
  };
  const Case cases[] = {{"client", Caller{"carol", 7}}, {"internal", Caller{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Values that neither case uses: without them, the internal caller's empty user and connection
    // 0 could pass although nothing was written.
    seen_.userName = "sentinel";
    seen_.connectionId = 0xDEAD;
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(),
                         parse("SELECT * FROM COUNTER"), {}, c.caller);
    std::vector<std::string> rows;
    ASSERT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    EXPECT_EQ(seen_.userName, c.caller.user);
    EXPECT_EQ(seen_.connectionId, c.caller.connectionId);
  }
}

// The front end reads host settings through the host services, the store's name among
// them; an unset one is not available and leaves the answer alone.
TEST_F(SqlFrontRequestTest, ValueLookupAnswersHostSettings) {
  const char* value = nullptr;
  {
    zebtest::ScopedSetting prefix("ZEB_DBPREFX", "TESTDB");
    ASSERT_EQ(host->valueLookup("ZEB_DBPREFX", &value), 0u);
    EXPECT_STREQ(value, "TESTDB");
  }
  // Set to a known text to show that a failed lookup does not write to the caller's pointer, not
  // even a null.
  const char* unset = "untouched";
  EXPECT_EQ(host->valueLookup("ZEB_DBPREFX", &unset), probe::kNotAvailable);
  EXPECT_STREQ(unset, "untouched");
  EXPECT_EQ(host->valueLookup(nullptr, &unset), probe::kNotAvailable);
  const char* name = nullptr;
  ASSERT_EQ(host->serverName(&name), 0u);
  EXPECT_STREQ(name, "testserver");
}

}  // namespace sqlfront_request_test
