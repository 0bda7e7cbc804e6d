#pragma once
// HostTables: the front end's tables served in this process the way the host program
// serves them: the front end registers its catalogue on a request book of the host's SQL
// front, and each statement is parsed against that catalogue and run as one of the
// host's own table requests (set up, driven row by row, torn down), whose rows come back
// as the values a client receives. No socket and no client: a test of a table states
// its query as SQL and reads the row a client would read. One per test; it is the front
// end's host services while it lives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/sqlfront/front_end.h"
#include "host/sqlfront/table_request.h"

namespace zebtest {

class HostTables {
 public:
  struct Answer {
    std::vector<std::string> columns;  // the statement's columns, in order
    std::vector<std::vector<std::optional<std::string>>> rows;
    // Empty, or the SQLSTATE and message of a statement refused or a request that failed.
    std::string failure;
    // The table answered later: the request waits for a wake-up (it is torn down here).
    bool waiting = false;

    // The value of the row's column as the client sees it ("" for NULL); a failure of
    // the test when there is no such row or column.
    std::string text(std::size_t row, const std::string& column) const;
    std::int32_t integer(std::size_t row, const std::string& column) const;
  };

  // One row of an answer, read as the client reads it (the answer outlives it).
  struct Row {
    const Answer* answer;
    std::size_t row;
    std::int32_t status() const { return answer->integer(row, "STATUS"); }
    std::int32_t integer(const std::string& column) const { return answer->integer(row, column); }
    std::string text(const std::string& column) const { return answer->text(row, column); }
  };

  HostTables();
  ~HostTables();
  HostTables(const HostTables&) = delete;
  HostTables& operator=(const HostTables&) = delete;

  // Runs the statement for the caller (its user and connection; the default is the
  // host's own, connection 0) until its end, a failure or a wait.
  Answer run(const std::string& sql, const zebhost::sqlfront::Caller& caller = {});

  zebhost::sqlfront::RequestBook& book() { return book_; }

  // ---- between rows ----
  // Called by run after each row the table hands over, with the number of rows so far,
  // before the request is driven on: what a test does there (deletes an item, ends a
  // session) happens between two rows of one request, on the request's thread. An empty
  // function stops the calls.
  void setBetweenRows(std::function<void(std::size_t rows)> hook) { betweenRows_ = std::move(hook); }

 private:
  std::function<void(std::size_t rows)> betweenRows_;

  zebhost::sqlfront::RequestBook book_{"test server"};
  zebhost::sqlfront::FrontEnd front_;
};

// SYSTEM.PARMA("name", 'value', length) as a condition of a query's WHERE clause.
std::string namedParameter(const std::string& name, const std::string& value);

}  // namespace zebtest
