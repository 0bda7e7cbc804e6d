#include "host/sqlfront/table_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using zebhost::sqlfront::Catalog;
using zebhost::sqlfront::CatalogTable;
using zebhost::sqlfront::ColumnType;
using zebhost::sqlfront::RegisteredTable;
using zebhost::sqlfront::RequestBook;
using zebhost::sqlfront::Row;
using zebhost::sqlfront::Statement;
using zebhost::sqlfront::TableRequest;
using zebhost::sqlfront::TableStatement;
namespace probe = zebhost::sqlfront::probe;

// A small table behind the probe interface, written the way a front-end table is: its
// work area asked of the host, its filters read on the first call, one row image per
// row, and the emitter writing the requested columns from the row image.
struct RowImage {
  std::int32_t action = 0;
  char name[17] = "";
  std::int32_t status = 0;
  char note[33] = "";
};

struct WorkArea {
  bool started = false;
  int rows = 0;
  int counter = 0;
  RowImage row;
};

struct Seen {
  std::vector<std::string> filters;  // "COLUMN=value" as read
  int statementKind = 0;
  int setUps = 0;
  int tearDowns = 0;
  probe::RequestBlock* lastBlock = nullptr;
  // Where a request that answered 77 is woken.
  std::uint16_t parkedId = 0;
  probe::RequestBlock* parkedBlock = nullptr;
  probe::Notification* parkedNotification = nullptr;
};

Seen* seen = nullptr;
probe::HostServices* host = nullptr;

probe::ControlBlock* controlOf(std::uint16_t id, probe::RequestBlock* block) {
  void* out = nullptr;
  if (block->requestId != id || block->callbacks->get(id, *block, probe::kControlBlock, &out) != 0)
    return nullptr;
  return static_cast<probe::ControlBlock*>(out);
}

std::uint32_t setUpLocate(std::uint16_t id, probe::RequestBlock* block) {
  ++seen->setUps;
  seen->lastBlock = block;
  probe::ControlBlock* control = controlOf(id, block);
  if (control == nullptr) return probe::kLocatorFailed;
  void* storage = nullptr;
  if (block->callbacks->allocate(control->owningViewId, *control->owningView, sizeof(WorkArea),
                                 &storage) != 0) {
    return probe::kLocatorFailed;
  }
  new (storage) WorkArea();
  return block->callbacks->put(id, *block, probe::kWorkArea, storage);
}

std::uint32_t processLocate(std::uint16_t id, probe::RequestBlock* block) {
  probe::ControlBlock* control = controlOf(id, block);
  if (control == nullptr) return probe::kLocatorFailed;
  auto* work = static_cast<WorkArea*>(control->workArea);
  if (!work->started) {
    work->started = true;
    seen->statementKind = control->statementKind;
    for (;;) {
      void* out = nullptr;
      const std::uint32_t status = block->callbacks->get(id, *block, probe::kNextIndexFilter, &out);
      if (status == probe::kNoMoreFilters) break;
      if (status != 0) return probe::kLocatorFailed;
      const auto* filter = static_cast<const probe::IndexFilter*>(out);
      std::string value;
      if (filter->sqlType == probe::kIntegerType) {
        std::int32_t n = 0;
        std::memcpy(&n, filter->value, sizeof n);
        value = std::to_string(n);
        if (std::strcmp(filter->columnName, "PRB_ACT") == 0) work->row.action = n;
      } else {
        value = static_cast<const char*>(filter->value);
        EXPECT_EQ(filter->length, value.size() + 1) << "a text filter carries its NUL";
        if (std::strcmp(filter->columnName, "NAME") == 0)
          std::strncpy(work->row.name, value.c_str(), 16);
      }
      seen->filters.push_back(std::string(filter->columnName) + filter->code + value);
    }
    const char* rows = nullptr;
    if (block->callbacks->namedParameter(id, *block, "ROWS", &rows) == 0)
      work->rows = std::atoi(rows);
    if (std::strcmp(work->row.name, "FAIL") == 0) return probe::kLocatorFailed;
    if (std::strcmp(work->row.name, "WAIT") == 0 && seen->parkedId == 0) {
      work->started = false;  // woken, the request is driven again as a first call
      seen->parkedId = id;
      seen->parkedBlock = block;
      seen->parkedNotification = control->notification;
      return probe::kAnswerLater;
    }
  }
  if (work->counter >= work->rows) {
    block->callbacks->put(id, *block, probe::kRowPointer, nullptr);
    return probe::kEndOfData;
  }
  work->row.status = work->counter;
  std::snprintf(work->row.note, sizeof work->row.note, "row %d", work->counter);
  ++work->counter;
  return block->callbacks->put(id, *block, probe::kRowPointer, &work->row);
}

std::uint32_t tearDownLocate(std::uint16_t, probe::RequestBlock*) {
  ++seen->tearDowns;
  return 0;
}

std::uint32_t emit(std::uint16_t id, probe::RequestBlock* block) {
  probe::ControlBlock* control = controlOf(id, block);
  void* out = nullptr;
  if (control == nullptr || block->callbacks->get(id, *block, probe::kRowPointer, &out) != 0 ||
      out == nullptr) {
    return probe::kLocatorFailed;
  }
  const auto* row = static_cast<const RowImage*>(out);
  for (std::int32_t i = 0; i < control->outputCount; ++i) {
    const probe::ColumnDescriptor* descriptor = nullptr;
    if (host->columnDescriptor(control->columns[i], &descriptor) != 0) return probe::kLocatorFailed;
    const void* data = nullptr;
    std::size_t length = 0;
    switch (*descriptor->outputColumn) {
      case 1:
        data = &row->action;
        length = 4;
        break;
      case 2:
        data = row->name;
        length = sizeof row->name;
        break;
      case 3:
        data = &row->status;
        length = 4;
        break;
      case 4:
        data = row->note;
        length = sizeof row->note;
        break;
      default:
        continue;
    }
    if (host->emitValue(control->columns[i], data, length) != 0) return probe::kLocatorFailed;
  }
  return 0;
}

class SqlFrontRequestTest : public ::testing::Test {
 protected:
  SqlFrontRequestTest() {
    catalog.add(CatalogTable{"COUNTER",
                             {{"PRB_ACT", ColumnType::kInteger, 0, true, false},
                              {"NAME", ColumnType::kText, 16, true, false},
                              {"STATUS", ColumnType::kInteger, 0, false, false},
                              {"NOTE", ColumnType::kText, 32, false, false}}});
    table =
        RegisteredTable{catalog.table("COUNTER"), {&setUpLocate, &processLocate, &tearDownLocate}};
    seen = &seen_;
    host = &book;
  }
  ~SqlFrontRequestTest() override {
    seen = nullptr;
    host = nullptr;
  }

  TableStatement parse(const char* text) {
    auto parsed = zebhost::sqlfront::parseStatement(text, catalog);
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

  Catalog catalog;
  RegisteredTable table;
  RequestBook book{"testserver"};
  Seen seen_;
};

TEST_F(SqlFrontRequestTest, RowsComeInTheRequestedColumnsAndTheRequestIsTornDown) {
  const TableStatement statement = parse(
      "SELECT NOTE, STATUS FROM COUNTER WHERE PRB_ACT = 3 AND NAME = 'abc' AND "
      "SYSTEM.PARMA(\"ROWS\", '2', 1)");
  std::vector<Row> rows;
  {
    TableRequest request(book, table, &emit, statement, {});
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
    TableRequest request(book, table, &emit, statement, {std::string("x\0tail", 6), "-4"});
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
    TableRequest request(book, table, &emit, statement, c.parameters);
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
    TableRequest request(book, table, &emit, statement, {});
    id = request.id();
    Row row;
    ASSERT_EQ(request.next(row), TableRequest::Step::kWaiting);
    std::vector<Row> rows;
    std::thread parked([&] {
      ASSERT_TRUE(request.waitForWakeUp());
      EXPECT_EQ(drain(request, rows), TableRequest::Step::kEndOfData);
    });
    EXPECT_EQ(host->wake(seen_.parkedId, *seen_.parkedBlock, seen_.parkedNotification), 0u);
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
    TableRequest request(book, table, &emit, statement, {});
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
  TableRequest request(book, table, &emit, parse("SELECT * FROM COUNTER WHERE NAME = 'FAIL'"), {});
  Row row;
  EXPECT_EQ(request.next(row), TableRequest::Step::kFailed);
  EXPECT_EQ(request.failure().sqlstate, "XX000");
  EXPECT_NE(request.failure().message.find("status 71"), std::string::npos)
      << request.failure().message;
  EXPECT_EQ(request.next(row), TableRequest::Step::kFailed) << "nothing runs after a failure";
}

TEST_F(SqlFrontRequestTest, CallbacksAndServicesRefuseWhatIsNotTheirRequest) {
  TableRequest first(book, table, &emit, parse("SELECT * FROM COUNTER"), {});
  Row row;
  ASSERT_EQ(first.next(row), TableRequest::Step::kEndOfData);
  probe::RequestBlock& block = *seen_.lastBlock;
  TableRequest second(book, table, &emit, parse("SELECT * FROM COUNTER"), {});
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

}  // namespace
