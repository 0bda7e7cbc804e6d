#pragma once
// TableAnswers: the answers of a test's statements on HostTables, kept for as long as the
// test reads their rows, for a test that checks each request ran to its end (no failure,
// no wait) and then reads its rows. For the test thread.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/host_tables.h"

namespace zebtest {

class TableAnswers {
 public:
  explicit TableAnswers(HostTables& tables) : tables_(tables) {}

  // The rows of the statement run for the caller; a failure of the test when it failed
  // or waits.
  std::vector<HostTables::Row> rows(const std::string& sql, const zebhost::sqlfront::Caller& caller);
  // Its one row; a failure of the test when it gave another number of rows.
  HostTables::Row onlyRow(const std::string& sql, const zebhost::sqlfront::Caller& caller);

 private:
  HostTables& tables_;
  std::vector<std::unique_ptr<HostTables::Answer>> answers_;
};

}  // namespace zebtest
