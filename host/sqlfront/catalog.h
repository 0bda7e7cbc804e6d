#pragma once
// The table catalogue of the SQL front: the tables clients and agents may name, each with
// its columns in output order, which of them are index columns (the only ones a statement
// may filter on), their type and the longest value each takes. The front end hands the
// catalogue over when it registers; the front reads it only. Names are compared exactly
// as the catalogue spells them.

#include <string>
#include <string_view>
#include <vector>

namespace zebhost::sqlfront {

enum class ColumnType { kInteger, kText };

struct CatalogColumn {
  std::string name;
  ColumnType type = ColumnType::kText;
  // The longest value of a text column in bytes; a longer filter value is refused, never
  // cut. Unused for integers (4 bytes).
  int length = 0;
  bool index = false;
  // The column takes `LIKE 'pattern'` as a filter (the node-status table).
  bool like = false;
  // The column holds an item's or a session's handle: 16 hexadecimal digits, nothing else.
  bool handle = false;
};

struct CatalogTable {
  std::string name;  // "SESSION", or "<app>.<table>" for an application's table
  std::vector<CatalogColumn> columns;

  const CatalogColumn* column(std::string_view columnName) const {
    for (const CatalogColumn& c : columns) {
      if (c.name == columnName) return &c;
    }
    return nullptr;
  }
};

class Catalog {
 public:
  void add(CatalogTable table) { tables_.push_back(std::move(table)); }
  std::size_t size() const { return tables_.size(); }
  const std::vector<CatalogTable>& tables() const { return tables_; }
  const CatalogTable* table(std::string_view name) const {
    for (const CatalogTable& t : tables_) {
      if (t.name == name) return &t;
    }
    return nullptr;
  }

 private:
  std::vector<CatalogTable> tables_;
};

}  // namespace zebhost::sqlfront
