#include "host/sqlfront/table_request.h"

#include "tests/support/fake_probe_table.h"
#include "tests/support/scoped_setting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using zebhost::sqlfront::Caller;
using zebhost::sqlfront::RegisteredTable;
using zebhost::sqlfront::RequestBook;
using zebhost::sqlfront::Row;
using zebhost::sqlfront::Statement;
using zebhost::sqlfront::TableRequest;
using zebhost::sqlfront::TableStatement;
namespace probe = zebhost::sqlfront::probe;

class SqlFrontRequestTest : public ::testing::Test {
 protected:
  TableStatement parse(const char* text) {
    auto parsed = zebhost::sqlfront::parseStatement(text, fake.catalog());
    EXPECT_TRUE(std::holds_alternative<Statement>(parsed));
    return std::get<TableStatement>(std::get<Statement>(parsed));
  }

  // Every row until the end; the step that ended it.
  TableRequest::Step drain(TableRequest& request, std::vector<Row>& rows) {
    Row row;
    TableRequest::Step step;
    while ((step = request.next(row)) == TableRequest::Step::kRow) rows.push_back(row);
    return step;
  }

  RequestBook book{"testserver"};
  zebtest::FakeProbeTable fake{book};
  const RegisteredTable& table = fake.table();
  zebtest::FakeProbeTable::Seen& seen_ = fake.seen();
  probe::HostServices* host = &book;
};

TEST_F(SqlFrontRequestTest, RowsComeInTheRequestedColumnsAndTheRequestIsTornDown) {
  const TableStatement statement = parse(
      "SELECT NOTE, STATUS FROM COUNTER WHERE PRB_ACT = 3 AND NAME = 'abc' AND "
      "SYSTEM.PARMA(\"ROWS\", '2', 1)");
  std::vector<Row> rows;
  {
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement, {});
    EXPECT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    EXPECT_EQ(book.liveRequests(), 1u);
  }
  EXPECT_EQ(rows, (std::vector<Row>{{"row 0", "0"}, {"row 1", "1"}}));
  EXPECT_EQ(seen_.filters, (std::vector<std::string>{"PRB_ACT=3", "NAME=abc"}));
  EXPECT_EQ(seen_.statementKind, 1);
  EXPECT_EQ(seen_.setUps, 1);
  EXPECT_EQ(seen_.tearDowns, 1);
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontRequestTest, ParametersAreBoundByTheirColumnsTypeOrRefusedBeforeTheTableRuns) {
  const TableStatement statement =
      parse("UPDATE COUNTER SET NAME = $1 WHERE PRB_ACT = $2 AND SYSTEM.PARMA(\"ROWS\", '1', 1)");
  {
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement,
                         {std::string("x\0tail", 6), "-4"});
    std::vector<Row> rows;
    EXPECT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{"-4", "x", "0", "row 0"}));
  }
  EXPECT_EQ(seen_.filters, (std::vector<std::string>{"NAME=x", "PRB_ACT=-4"}));
  EXPECT_EQ(seen_.statementKind, 3);

  struct Case {
    const char* label;
    std::vector<std::optional<std::string>> parameters;
    const char* state;
  };
  const Case cases[] = {
      {"null", {std::nullopt, "1"}, "22004"},
      {"missing", {"x"}, "22004"},
      {"too long", {"12345678901234567", "1"}, "22001"},
      {"not a number", {"x", "one"}, "22P02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement, c.parameters);
    Row row;
    EXPECT_EQ(request.next(row), TableRequest::Step::kFailed);
    EXPECT_EQ(request.failure().sqlstate, c.state);
  }
  EXPECT_EQ(seen_.setUps, 1) << "a refused binding never reaches the table";
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontRequestTest, ARequestAnsweredLaterWaitsForItsWakeUpAndThenGivesItsRows) {
  const TableStatement statement =
      parse("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT' AND SYSTEM.PARMA(\"ROWS\", '1', 1)");
  std::uint16_t id = 0;
  {
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement, {});
    id = request.id();
    Row row;
    ASSERT_EQ(request.next(row), TableRequest::Step::kWaiting);
    std::vector<Row> rows;
    std::thread parked([&] {
      ASSERT_TRUE(request.waitForWakeUp());
      EXPECT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    });
    EXPECT_EQ(fake.wakeParked(), 0u);
    parked.join();
    EXPECT_EQ(rows, (std::vector<Row>{{"0"}}));
    // Filters are read again by the second first call.
    EXPECT_EQ(seen_.filters, (std::vector<std::string>{"NAME=WAIT", "NAME=WAIT"}));
  }
  // A wake-up after the request ended finds nothing to wake.
  EXPECT_EQ(host->wake(id, *seen_.parkedBlock, seen_.parkedNotification), probe::kStaleRequest);
  EXPECT_EQ(seen_.tearDowns, 1);
}

TEST_F(SqlFrontRequestTest, ACancelledParkedRequestStopsWaitingFailsAndIsTornDown) {
  const TableStatement statement = parse("SELECT STATUS FROM COUNTER WHERE NAME = 'WAIT'");
  {
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(), statement, {});
    Row row;
    ASSERT_EQ(request.next(row), TableRequest::Step::kWaiting);
    bool woken = true;
    std::thread parked([&] { woken = request.waitForWakeUp(); });
    request.cancel();
    parked.join();
    EXPECT_FALSE(woken);
    EXPECT_EQ(request.next(row), TableRequest::Step::kFailed);
    EXPECT_EQ(request.failure().sqlstate, "57014");
  }
  EXPECT_EQ(seen_.tearDowns, 1);
  EXPECT_EQ(book.liveRequests(), 0u);
}

TEST_F(SqlFrontRequestTest, ALocatorFailureEndsTheRequestWithItsStatus) {
  TableRequest request(book, table, zebtest::FakeProbeTable::emitter(),
                       parse("SELECT * FROM COUNTER WHERE NAME = 'FAIL'"), {});
  Row row;
  EXPECT_EQ(request.next(row), TableRequest::Step::kFailed);
  EXPECT_EQ(request.failure().sqlstate, "XX000");
  EXPECT_NE(request.failure().message.find("status 71"), std::string::npos)
      << request.failure().message;
  EXPECT_EQ(request.next(row), TableRequest::Step::kFailed) << "nothing runs after a failure";
}

TEST_F(SqlFrontRequestTest, CallbacksAndServicesRefuseWhatIsNotTheirRequest) {
  TableRequest first(book, table, zebtest::FakeProbeTable::emitter(),
                     parse("SELECT * FROM COUNTER"), {});
  Row row;
  ASSERT_EQ(first.next(row), TableRequest::Step::kEndOfData);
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
    seen_.userName = "sentinel";
    seen_.connectionId = 0xDEAD;
    TableRequest request(book, table, zebtest::FakeProbeTable::emitter(),
                         parse("SELECT * FROM COUNTER"), {}, c.caller);
    Row row;
    ASSERT_EQ(request.next(row), TableRequest::Step::kEndOfData);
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
  const char* unset = "untouched";
  EXPECT_EQ(host->valueLookup("ZEB_DBPREFX", &unset), probe::kNotAvailable);
  EXPECT_STREQ(unset, "untouched");
  EXPECT_EQ(host->valueLookup(nullptr, &unset), probe::kNotAvailable);
  const char* name = nullptr;
  ASSERT_EQ(host->serverName(&name), 0u);
  EXPECT_STREQ(name, "testserver");
}

}  // namespace
