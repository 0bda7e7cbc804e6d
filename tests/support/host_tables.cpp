/*
 * Runs SQL text through the real parser, the registered front end and a table request, then
 * decodes the bytes produced into rows a test can read by column name. HostTables::run drives a
 * request until it stops giving rows, while OpenRequest keeps one open so that a test can drive it
 * in parts, see it wait and close it. Both start with prepare, which leaves either a registered
 * table or a failure text. Requests work on the HostTables' book, so they must be gone before it
 * is destroyed.
 */
#include "tests/support/host_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <variant>

#include "frontend/anchor.h"
#include "frontend/entries.h"
#include "frontend/request_wrapper.h"
#include "frontend/table_list.h"
#include "host/sqlfront/sql_parser.h"
#include "tests/support/client_handles.h"
#include "tests/support/test_locator.h"

namespace zebtest {

namespace sqlfront = zebhost::sqlfront;

namespace {

// Takes at most 4 bytes without losing the high ones, and the caller checks the bounds. The bytes
// 00 00 01 02 give 258.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The DataRow messages of `out`, each as its values (nullopt: NULL).
std::vector<std::vector<std::optional<std::string>>> dataRows(const std::string& out) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::size_t at = 0;
  while (at + 7 <= out.size() && out[at] == 'D') {
    // The length counts itself but not the type byte before it, hence the 1. A row with the single
    // value "42" has length 4 + 2 + 4 + 2 = 12, so a message at 0 ends at 13.
    const std::size_t end = at + 1 + bigEndian(out, at + 1, 4);
    const std::uint32_t count = bigEndian(out, at + 5, 2);
    std::size_t next = at + 7;
    std::vector<std::optional<std::string>> row;
    for (std::uint32_t i = 0; i < count && next + 4 <= end; ++i) {
      const std::uint32_t length = bigEndian(out, next, 4);
      next += 4;
      // All ones marks NULL and no value bytes follow, so it must be caught before the length is
      // used. A length of 0 is an empty string instead.
      if (length == 0xFFFFFFFFu) {
        row.emplace_back(std::nullopt);
        continue;
      }
      row.emplace_back(out.substr(next, length));
      next += length;
    }
    rows.push_back(std::move(row));
    at = end;
  }
  // The loop stops at the first byte that is not a data row's type or at a cut-off header, and
  // what is left shows up here.
  EXPECT_EQ(at, out.size()) << "bytes after the last data row";
  return rows;
}

// A statement parsed against the front end's catalogue, with its table's locator. It
// points into itself: made in place, never copied.
struct Prepared {
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sqlfront::ParseResult parsed;
  const sqlfront::TableStatement* table = nullptr;
  const sqlfront::RegisteredTable* registered = nullptr;
};

// Parses the statement into `prepared`; the answer gets its columns, or the failure (and
// no locator).
void prepare(const sqlfront::FrontEnd& front, const std::string& sql, Prepared& prepared,
             HostTables::Answer& answer) {
  prepared.parsed = sqlfront::parseStatement(sql, *front.tables().catalog);
  // Two choices are unpacked: the parse gave a statement or an error, and the statement is on a
  // table or of another sort. The pointers lead into prepared.parsed, which must stay in place.
  const auto* statement = std::get_if<sqlfront::Statement>(&prepared.parsed);
  prepared.table = statement != nullptr ? std::get_if<sqlfront::TableStatement>(statement) : nullptr;
  if (prepared.table == nullptr) {
    const auto* refused = std::get_if<sqlfront::SqlError>(&prepared.parsed);
    answer.failure =
        refused != nullptr ? std::string(refused->sqlstate) + " " + refused->message : "no table statement";
    return;
  }
  // Names are kept in the statement's order, which is how Answer::text pairs them with the values
  // of a row.
  for (const sqlfront::CatalogColumn* column : prepared.table->columns) answer.columns.push_back(column->name);
  prepared.registered = front.tables().find(prepared.table->table);
  if (prepared.registered == nullptr) answer.failure = "no locator for " + prepared.table->table->name;
}

}  // namespace

std::string HostTables::Answer::text(std::size_t row, const std::string& column) const {
  if (row >= rows.size()) {
    ADD_FAILURE() << "no row " << row << " (" << rows.size() << " rows; " << failure << ")";
    return {};
  }
  for (std::size_t i = 0; i < columns.size() && i < rows[row].size(); ++i) {
    // NULL reads as an empty string here; a test that must tell them apart looks at rows itself.
    if (columns[i] == column) return rows[row][i].value_or("");
  }
  ADD_FAILURE() << "no column " << column;
  return {};
}

std::int32_t HostTables::Answer::integer(std::size_t row, const std::string& column) const {
  // NULL, a missing column and text that does not start with a number all give 0, though a missing
  // row or column also fails the test.
  return static_cast<std::int32_t>(std::strtol(text(row, column).c_str(), nullptr, 10));
}

HostTables::HostTables() {
  sqlfront::FrontEndRegistration registration;
  EXPECT_EQ(ZebFrontEndRegister(&book_, &registration), 0);
  // The locators and the emitter must be filled in before adopt, which takes the registration over
  // by move.
  for (const ZebTableClass& table : zeb_TableClasses()) {
    registration.locators.emplace_back(table.directoryName, TestLocator::directory(table.directoryName));
  }
  registration.emitter = &ProcessEmit;
  std::string error;
  EXPECT_TRUE(front_.adopt(std::move(registration), error)) << error;
}

HostTables::~HostTables() {
  EXPECT_EQ(book_.liveRequests(), 0u);
  // Cleared only while it is still this book, so that services set by someone else since then stay
  // in place.
  if (zeb_HostServices() == &book_) zeb_SetHostServices(nullptr);
}

HostTables::Answer HostTables::run(const std::string& sql, const sqlfront::Caller& caller) {
  Answer answer;
  // Declared before the request, so it is destroyed after it; the request is made from the
  // statement held in here.
  Prepared prepared;
  prepare(front_, sql, prepared, answer);
  if (prepared.registered == nullptr) return answer;
  const sqlfront::TableStatement* table = prepared.table;
  const sqlfront::RegisteredTable* registered = prepared.registered;
  sqlfront::TableRequest request(book_, *registered, front_.tables().emitter, *table, {}, caller);
  std::string out;
  sqlfront::TableRequest::Step step;
  std::size_t handedOver = 0;
  while ((step = request.next(out)) == sqlfront::TableRequest::Step::kRow) {
    // Called after a row is handed over and before the next is asked for, with 1 after the first
    // row.
    if (betweenRows_) betweenRows_(++handedOver);
  }
  // Rows given before a failure or a wait are kept in the answer. A waiting request is not
  // resumed: it ends with this call.
  answer.rows = dataRows(out);
  answer.waiting = step == sqlfront::TableRequest::Step::kWaiting;
  if (step == sqlfront::TableRequest::Step::kFailed) {
    answer.failure = std::string(request.failure().sqlstate) + " " + request.failure().message;
  }
  return answer;
}

// ---- open requests ----

struct OpenRequest::Prepared : zebtest::Prepared {};

OpenRequest::OpenRequest(HostTables& tables, const std::string& sql, const sqlfront::Caller& caller)
    : OpenRequest(tables, sql, caller, -1) {}

OpenRequest::OpenRequest(HostTables& tables, const std::string& sql, const sqlfront::Caller& caller,
                         std::int32_t statementKind)
    : sql_(sql), prepared_(std::make_unique<Prepared>()) {
  prepare(tables.front_, sql, *prepared_, answer_);
  if (prepared_->table != nullptr && statementKind >= 0) {
    // A kind of 0 or more replaces the parsed one, and -1 keeps it. The change is made through
    // parsed because the table pointer is const; both lead to the same statement, so the request
    // below sees it.
    std::get<sqlfront::TableStatement>(std::get<sqlfront::Statement>(prepared_->parsed)).kind =
        static_cast<sqlfront::StatementKind>(statementKind);
  }
  if (prepared_->registered == nullptr) {
    ADD_FAILURE() << answer_.failure << ": " << sql;
    // request_ stays null, so a later drive fails the test and returns the answer as it stands.
    return;
  }
  request_ = std::make_unique<sqlfront::TableRequest>(tables.book_, *prepared_->registered,
                                                      tables.front_.tables().emitter, *prepared_->table,
                                                      std::vector<std::optional<std::string>>{}, caller);
}

// Defined here, where Prepared is a complete type, as the unique_ptr needs that to delete it.
OpenRequest::~OpenRequest() = default;

const HostTables::Answer& OpenRequest::drive(std::size_t maxRows) {
  if (request_ == nullptr) {
    ADD_FAILURE() << "driven after its close: " << sql_;
    return answer_;
  }
  EXPECT_FALSE(answer_.waiting && !request_->ready()) << "driven while it waits: " << sql_;
  std::string out;
  sqlfront::TableRequest::Step step = sqlfront::TableRequest::Step::kRow;
  // Stopping at maxRows leaves the step at kRow. With 2 rows in the table, drive(2) gives both but
  // ended_ stays false; another drive is needed to meet the end of data.
  for (std::size_t rows = 0; rows < maxRows && (step = request_->next(out)) == sqlfront::TableRequest::Step::kRow;
       ++rows) {
  }
  // Rows add up over the drives, while waiting and ended_ tell of the latest one only.
  for (auto& row : dataRows(out)) answer_.rows.push_back(std::move(row));
  answer_.waiting = step == sqlfront::TableRequest::Step::kWaiting;
  ended_ = step == sqlfront::TableRequest::Step::kEndOfData;
  if (step == sqlfront::TableRequest::Step::kFailed) {
    answer_.failure = std::string(request_->failure().sqlstate) + " " + request_->failure().message;
  }
  return answer_;
}

// False after close and for a request that was not left waiting, even if it is ready.
bool OpenRequest::woken() const { return request_ != nullptr && answer_.waiting && request_->ready(); }

void OpenRequest::close() { request_.reset(); }

// ---- the counting book and the refused sessions ----

std::uint32_t CountingBook::wake(std::uint16_t requestId, sqlfront::probe::RequestBlock& block,
                                 sqlfront::probe::Notification* notification) {
  ++wakeUps_;
  const std::uint32_t status = RequestBook::wake(requestId, block, notification);
  // A wake-up the book answers with a non-zero status counts as stale; the status still goes back
  // to the caller unchanged.
  if (status != 0) ++stale_;
  return status;
}

void expectNoSession(const HostTables::Answer& answer, const std::string& refusedState) {
  EXPECT_FALSE(answer.waiting);
  // The first five characters are the SQLSTATE. An empty refusedState expects no failure at all,
  // and then one row whose STATUS carries 6052.
  EXPECT_EQ(answer.failure.substr(0, 5), refusedState) << answer.failure;
  if (!refusedState.empty()) {
    EXPECT_TRUE(answer.rows.empty());
    return;
  }
  // ASSERT leaves this function at once, so row 0 is not read when it is missing.
  ASSERT_EQ(answer.rows.size(), 1u);
  EXPECT_EQ(answer.integer(0, "STATUS"), wideStatus(6052));
}

std::string quotedText(const std::string& value) {
  std::string text = "'";
  // A quote inside the value is doubled to stay part of the literal: O'Brien becomes 'O''Brien'.
  for (const char c : value) text += c == '\'' ? std::string("''") : std::string(1, c);
  return text + "'";
}

std::string namedParameter(const std::string& name, const std::string& value) {
  // The length is that of the value before quoting: 7 for O'Brien, although its literal has 8
  // characters between the outer quotes. The name is put in as it stands.
  return " AND SYSTEM.PARMA(\"" + name + "\", " + quotedText(value) + ", " + std::to_string(value.size()) + ")";
}

}  // namespace zebtest
