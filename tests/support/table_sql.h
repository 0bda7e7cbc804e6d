#pragma once
// TableSql: the text of a client's query of one of the front end's tables, built
// condition by condition as a client writes it: SELECT * with PRB_ACT and USER_HNDL, then
// each index column's value (texts quoted, quotes doubled) and each named parameter, in
// the order given.
//
// ClientRequests: statements run through a test's HostTables as requests that must end
// without a failure and without waiting, their rows read as a client reads them from the
// answers it keeps (one per test).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

class ClientRequests {
 public:
  explicit ClientRequests(HostTables& tables) : tables_(tables) {}

  // The rows of the statement run for the caller; a failure of the test when the request
  // failed or waits.
  std::vector<HostTables::Row> rows(const std::string& sql,
                                    const zebhost::sqlfront::Caller& caller);
  // The one row of such a request; a failure of the test when it gave another number.
  HostTables::Row only(const std::string& sql, const zebhost::sqlfront::Caller& caller);

 private:
  HostTables& tables_;
  std::vector<std::unique_ptr<HostTables::Answer>> answers_;
};

}  // namespace zebtest
