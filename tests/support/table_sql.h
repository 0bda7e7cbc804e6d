#pragma once
// TableSql: the text of a client's query of one of the front end's tables, built
// condition by condition as a client writes it: SELECT * with PRB_ACT and USER_HNDL, then
// each index column's value (texts quoted, quotes doubled) and each named parameter, in
// the order given.

#include <cstdint>
#include <string>

#include "tests/support/host_tables.h"

namespace zebtest {

class TableSql {
 public:
  TableSql(std::string table, std::int32_t prbAct, const std::string& userHandle);

  TableSql& text(const std::string& column, const std::string& value);
  TableSql& integer(const std::string& column, std::int32_t value);
  // SYSTEM.PARMA("name", 'value', length) among the conditions.
  TableSql& parameter(const std::string& name, const std::string& value);

  // SELECT * FROM the table WHERE the conditions.
  std::string select() const { return "SELECT * FROM " + table_ + " WHERE " + conditions_; }
  operator std::string() const { return select(); }

 private:
  std::string table_;
  std::string conditions_;
};

}  // namespace zebtest
