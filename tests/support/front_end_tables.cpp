/*
 * Builds queries that ask for a whole client table, runs them on the fake host and reads the
 * answers back by column name. Everything hangs on the table's catalogue: tableQuery requests its
 * columns in catalogue order, and TableRow later finds a value by the position its column has in
 * that same catalogue. A row from a query with another column list would therefore be read
 * wrongly. onlyRow and tableRows run a finished query and wrap its rows.
 */
#include "tests/support/front_end_tables.h"

#include <gtest/gtest.h>

#include "frontend/table_list.h"
#include "objectmodel/item_hold.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"
#include "tests/support/spec_item.h"

namespace zebtest {

namespace probe = zebhost::sqlfront::probe;

namespace {

zebhost::sqlfront::CatalogTable catalogueOf(const char* table) {
  const ZebTableClass* tableClass = zeb_FindTableClass(table);
  EXPECT_NE(tableClass, nullptr) << table;
  // An unknown table fails the test but still gives an empty catalogue, so the callers go on with
  // no columns instead of following a null pointer.
  return tableClass != nullptr ? tableClass->catalogue() : zebhost::sqlfront::CatalogTable{};
}

}  // namespace

FrontEndHost::Query tableQuery(const char* table, std::int32_t prbAct, const std::string& handle,
                               std::uint64_t connectionId, const std::string& user) {
  FrontEndHost::Query query;
  query.table = table;
  query.connectionId = connectionId;
  query.userName = user;
  query.action(prbAct, handle);
  std::int32_t number = 0;
  for (const zebhost::sqlfront::CatalogColumn& column : catalogueOf(table).columns) {
    // Column numbers start at 1, as the increment comes first: the catalogue's first column is
    // asked for as 1 and its third as 3.
    query.column(++number,
                 column.type == zebhost::sqlfront::ColumnType::kInteger ? probe::kIntegerType : probe::kTextType);
  }
  return query;
}

TableRow::TableRow(const char* table, const FrontEndHost::Row& row) : catalogue_(catalogueOf(table)), row_(row) {}

std::string TableRow::text(const std::string& column) const {
  // Bounded by the row as well as the catalogue, so a short or empty row ends in the failure below
  // rather than a read past its end.
  for (std::size_t i = 0; i < catalogue_.columns.size() && i < row_.size(); ++i) {
    // A value without a NUL is kept whole: find then gives npos, which substr takes as "to the
    // end".
    if (catalogue_.columns[i].name == column) return row_[i].substr(0, row_[i].find('\0'));
  }
  ADD_FAILURE() << "no column " << column;
  return {};
}

std::int32_t TableRow::integer(const std::string& column) const {
  for (std::size_t i = 0; i < catalogue_.columns.size() && i < row_.size(); ++i) {
    if (catalogue_.columns[i].name == column) return FrontEndHost::integerOf(row_[i]);
  }
  ADD_FAILURE() << "no column " << column;
  return 0;
}

TableRow onlyRow(FrontEndHost& host, const char* table, const FrontEndHost::Query& query) {
  const FrontEndHost::Result result = host.run(TestLocator::directory(table), query);
  EXPECT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.last(), probe::kEndOfData);
  // The expectations above do not stop the test, so an empty row stands in when none came; each
  // column read from it adds its own failure.
  return TableRow(table, result.rows.empty() ? FrontEndHost::Row{} : result.rows[0]);
}

std::vector<TableRow> tableRows(FrontEndHost& host, const char* table, const FrontEndHost::Query& query,
                                int maxCalls) {
  const FrontEndHost::Result result = host.run(TestLocator::directory(table), query, maxCalls);
  EXPECT_EQ(result.last(), probe::kEndOfData);
  std::vector<TableRow> out;
  for (const FrontEndHost::Row& row : result.rows) out.emplace_back(table, row);
  return out;
}

FrontEndHost::Query xmlImportQuery(const std::string& session, std::uint64_t connection, const std::string& user,
                                   const std::string& start, const std::string& lines, int last) {
  return tableQuery("ZEBCVTZL", 2, session, connection, user)
      .integer("RUN_TYPE", 0)
      .text("START_HNDL", start)
      .integer("LAST_LINE", last)
      .parameter("XML_LINE", lines);
}

void makeApplicationItems(CMConfiguration& configuration) {
  configuration.items().setItemMaker([](const CMItemSpec& spec) -> CMConfigItem* {
    const int type = spec.type.getType();
    if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kManagedSystem &&
        type != CMObjectType::kResource) {
      return nullptr;
    }
    return new SpecItem(spec);
  });
}

}  // namespace zebtest
