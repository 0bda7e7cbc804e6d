#include "frontend/table_catalogue.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/sqlfront/table_probe.h"

namespace sqlfront = zebhost::sqlfront;

sqlfront::CatalogTable zeb_CatalogueOf(const char* tableName, std::span<const ZebColumn> columns) {
  std::vector<ZebColumn> all(zeb_CommonColumns().begin(), zeb_CommonColumns().end());
  all.insert(all.end(), columns.begin(), columns.end());
  sqlfront::CatalogTable table;
  table.name = tableName;
  for (const ZebColumn& output : all) {
    sqlfront::CatalogColumn column;
    column.name = output.name;
    const bool integer = output.sqlType == zebhost::sqltype::kInteger;
    column.type = integer ? sqlfront::ColumnType::kInteger : sqlfront::ColumnType::kText;
    column.length = static_cast<int>(output.valueLength());
    // A column named as an index column is filtered on under that name, even where the
    // value lands in another column (the scheduling table's STATUS).
    for (const ZebColumn& index : all) {
      if (!index.isIndex() || std::strcmp(index.indexName(), output.name) != 0) continue;
      column.index = true;
      column.length = static_cast<int>(index.valueLength());
    }
    // Handles are 16 hexadecimal digits; anything else must not reach a table, which
    // would read it as the null handle.
    const std::string_view named(output.name);
    column.handle = column.index && !integer && column.length == 16 &&
                    (named.ends_with("HNDL") || named.ends_with("HANDLE"));
    table.columns.push_back(std::move(column));
  }
  return table;
}

sqlfront::CatalogTable zeb_CatalogueOf(const char* tableName, const ZebTableBinding& binding,
                                       std::initializer_list<const char*> names) {
  sqlfront::CatalogTable table;
  table.name = tableName;
  std::size_t i = 0;
  for (const char* name : names) {
    // A list that does not match the binding is the table's own fault; the binding wins.
    if (i >= binding.output.size()) break;
    const ZebOutputColumn& output = binding.output[i++];
    sqlfront::CatalogColumn column;
    column.name = name;
    const bool integer = output.sqlType == sqlfront::probe::kIntegerType;
    column.type = integer ? sqlfront::ColumnType::kInteger : sqlfront::ColumnType::kText;
    column.length = integer ? 4 : static_cast<int>(output.length) - 1;
    for (const ZebIndexColumn& index : binding.index) {
      if (std::strcmp(index.name, name) != 0) continue;
      column.index = true;
      column.length = static_cast<int>(index.length);
    }
    // Handles are 16 hexadecimal digits; anything else must not reach a table, which
    // would read it as the null handle.
    const std::string_view named(name);
    column.handle = column.index && !integer && column.length == 16 &&
                    (named.ends_with("HNDL") || named.ends_with("HANDLE"));
    table.columns.push_back(std::move(column));
  }
  return table;
}
