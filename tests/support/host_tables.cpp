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
#include "tests/support/front_end_host.h"

namespace zebtest {

namespace sqlfront = zebhost::sqlfront;

namespace {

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
    const std::size_t end = at + 1 + bigEndian(out, at + 1, 4);
    const std::uint32_t count = bigEndian(out, at + 5, 2);
    std::size_t next = at + 7;
    std::vector<std::optional<std::string>> row;
    for (std::uint32_t i = 0; i < count && next + 4 <= end; ++i) {
      const std::uint32_t length = bigEndian(out, next, 4);
      next += 4;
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
  EXPECT_EQ(at, out.size()) << "bytes after the last data row";
  return rows;
}

}  // namespace

std::string HostTables::Answer::text(std::size_t row, const std::string& column) const {
  if (row >= rows.size()) {
    ADD_FAILURE() << "no row " << row << " (" << rows.size() << " rows; " << failure << ")";
    return {};
  }
  for (std::size_t i = 0; i < columns.size() && i < rows[row].size(); ++i) {
    if (columns[i] == column) return rows[row][i].value_or("");
  }
  ADD_FAILURE() << "no column " << column;
  return {};
}

std::int32_t HostTables::Answer::integer(std::size_t row, const std::string& column) const {
  return static_cast<std::int32_t>(std::strtol(text(row, column).c_str(), nullptr, 10));
}

HostTables::HostTables() {
  sqlfront::FrontEndRegistration registration;
  EXPECT_EQ(ZebFrontEndRegister(&book_, &registration), 0);
  for (const ZebTableClass& table : zeb_TableClasses()) {
    registration.locators.emplace_back(table.directoryName, TestLocator::directory(table.directoryName));
  }
  registration.emitter = &ProcessEmit;
  std::string error;
  EXPECT_TRUE(front_.adopt(std::move(registration), error)) << error;
}

HostTables::~HostTables() {
  EXPECT_EQ(book_.liveRequests(), 0u);
  if (zeb_HostServices() == &book_) zeb_SetHostServices(nullptr);
}

HostTables::Answer HostTables::run(const std::string& sql, const sqlfront::Caller& caller) {
  Answer answer;
  auto parsed = sqlfront::parseStatement(sql, *front_.tables().catalog);
  const auto* statement = std::get_if<sqlfront::Statement>(&parsed);
  const auto* table = statement != nullptr ? std::get_if<sqlfront::TableStatement>(statement) : nullptr;
  if (table == nullptr) {
    const auto* refused = std::get_if<sqlfront::SqlError>(&parsed);
    answer.failure =
        refused != nullptr ? std::string(refused->sqlstate) + " " + refused->message : "no table statement";
    return answer;
  }
  for (const sqlfront::CatalogColumn* column : table->columns) answer.columns.push_back(column->name);
  const sqlfront::RegisteredTable* registered = front_.tables().find(table->table);
  if (registered == nullptr) {
    answer.failure = "no locator for " + table->table->name;
    return answer;
  }
  sqlfront::TableRequest request(book_, *registered, front_.tables().emitter, *table, {}, caller);
  std::string out;
  sqlfront::TableRequest::Step step;
  std::size_t handedOver = 0;
  while ((step = request.next(out)) == sqlfront::TableRequest::Step::kRow) {
    if (betweenRows_) betweenRows_(++handedOver);
  }
  answer.rows = dataRows(out);
  answer.waiting = step == sqlfront::TableRequest::Step::kWaiting;
  if (step == sqlfront::TableRequest::Step::kFailed) {
    answer.failure = std::string(request.failure().sqlstate) + " " + request.failure().message;
  }
  return answer;
}

std::string namedParameter(const std::string& name, const std::string& value) {
  return " AND SYSTEM.PARMA(\"" + name + "\", '" + value + "', " + std::to_string(value.size()) + ")";
}

}  // namespace zebtest
