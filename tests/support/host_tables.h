#pragma once
// HostTables: the front end's tables served in this process the way the host program
// serves them: the front end registers its catalogue on a request book of the host's SQL
// front, and each statement is parsed against that catalogue and run as one of the
// host's own table requests (set up, driven row by row, torn down), whose rows come back
// as the values a client receives. No socket and no client: a test of a table states
// its query as SQL and reads the row a client would read. One per test; it is the front
// end's host services while it lives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/sqlfront/front_end.h"
#include "host/sqlfront/table_request.h"

namespace zebtest {

class OpenRequest;

// The host's request book, counting the wake-ups the tables ask for and those that named
// no live request (one torn down, or a block not its own).
class CountingBook : public zebhost::sqlfront::RequestBook {
 public:
  using RequestBook::RequestBook;
  std::uint32_t wake(std::uint16_t requestId, zebhost::sqlfront::probe::RequestBlock& block,
                     zebhost::sqlfront::probe::Notification* notification) override;
  int wakeUps() const { return wakeUps_.load(); }
  int staleWakeUps() const { return stale_.load(); }

 private:
  std::atomic<int> wakeUps_{0};
  std::atomic<int> stale_{0};
};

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
  // The front end as the host adopted it: its tables, to serve them over a listener too.
  zebhost::sqlfront::FrontEnd& front() { return front_; }
  // The wake-ups the tables asked for, and those that named no live request.
  int wakeUps() const { return book_.wakeUps(); }
  int staleWakeUps() const { return book_.staleWakeUps(); }

  // ---- between rows ----
  // Called by run after each row the table hands over, with the number of rows so far,
  // before the request is driven on: what a test does there (deletes an item, ends a
  // session) happens between two rows of one request, on the request's thread. An empty
  // function stops the calls.
  void setBetweenRows(std::function<void(std::size_t rows)> hook) { betweenRows_ = std::move(hook); }

 private:
  friend class OpenRequest;
  std::function<void(std::size_t rows)> betweenRows_;

  CountingBook book_{"test server"};
  zebhost::sqlfront::FrontEnd front_;
};

// A statement started and kept open, as a connection keeps its request while the table
// answers later: it is driven up to a row, the end, a failure or a wait, and a request
// that waits stays set up until the table wakes it (woken) and it is driven again. The
// rows of every drive add up in answer(). Torn down by close() or when it goes, as a
// client that cancels or goes away tears its request down. Several may be open on one
// HostTables; each is driven by one thread at a time, and a wake-up may come from any
// thread.
class OpenRequest {
 public:
  OpenRequest(HostTables& tables, const std::string& sql, const zebhost::sqlfront::Caller& caller = {});
  // The statement's request with another kind in its control block: one that the host's
  // parser never makes (0, 5), as another host of the tables may send; a negative kind
  // keeps the statement's own.
  OpenRequest(HostTables& tables, const std::string& sql, const zebhost::sqlfront::Caller& caller,
              std::int32_t statementKind);
  ~OpenRequest();
  OpenRequest(const OpenRequest&) = delete;
  OpenRequest& operator=(const OpenRequest&) = delete;

  // Drives the request until it ends, fails or waits, or until it handed over `maxRows`
  // more rows; answer() tells which (waiting, failure, ended()).
  const HostTables::Answer& drive(std::size_t maxRows = std::numeric_limits<std::size_t>::max());
  // Whether the table woke the request (or it was cancelled) since it last waited.
  bool woken() const;
  // Whether the table gave its end of data.
  bool ended() const { return ended_; }
  // Tears the request down now: the table lets go of what it keeps for it.
  void close();
  const HostTables::Answer& answer() const { return answer_; }

 private:
  std::string sql_;
  HostTables::Answer answer_;
  // What the request runs: kept as long as it.
  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
  std::unique_ptr<zebhost::sqlfront::TableRequest> request_;
  bool ended_ = false;
};

// The answer of a statement whose USER_HNDL names no session of the caller's connection:
// one row with the no-session status, and the end. With `refusedState`, text that is no
// handle at all: the host refused the statement with that SQLSTATE before any table saw
// it, and there are no rows.
void expectNoSession(const HostTables::Answer& answer, const std::string& refusedState = "");

// SYSTEM.PARMA("name", 'value', length) as a condition of a query's WHERE clause.
std::string namedParameter(const std::string& name, const std::string& value);

// The value as a quoted text of a statement: in single quotes, each quote in it doubled.
std::string quotedText(const std::string& value);

}  // namespace zebtest
