#pragma once
// The catalogue entry of a client table, made from the table class's column list
// (frontend/table_columns.h) so that what the SQL front lets a client filter on and what
// the table reads can never disagree: the common columns and then the table's own in
// order, each with the type its row member gives it; a column whose name is one of the
// table's index columns is an index column and takes values as long as that index
// column's. Other text columns are as long as their row member holds without its NUL.

#include <span>

#include "frontend/table_columns.h"
#include "host/sqlfront/catalog.h"

zebhost::sqlfront::CatalogTable zeb_CatalogueOf(const char* tableName, std::span<const ZebColumn> columns);

template <typename Table>
zebhost::sqlfront::CatalogTable zeb_CatalogueOf() {
  return zeb_CatalogueOf(Table::kName, Table::kColumns);
}
