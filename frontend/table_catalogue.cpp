#include "frontend/table_catalogue.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
