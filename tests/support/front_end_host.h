#pragma once
// A small host for the front end's tests: it drives a table's locator through the
// table-probe interface the way the SQL front does (SetUpLocate, ProcessLocate until the
// end or a failure, ProcessEmit for every row handed over, TearDownLocate), with the
// index filters, named parameters, requested columns and caller a test gives, and it
// answers the host services (settings, server name, column descriptors, emitted values).
// Rows come back as the emitted bytes of each requested column. A query is driven on one
// thread, one call at a time; several may stay open at once (OpenQuery), as requests
// that answered 77 stay open until they are woken, and different queries may be driven
// from different threads at once, as the SQL front serves its connections; a wake-up may
// come from any thread.
//
// AnchoredConfiguration (anchored_configuration.h) comes with it: a real configuration
// in the front end's anchor.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/sqlfront/table_probe.h"
#include "tests/support/anchored_configuration.h"
#include "tests/support/real_configuration.h"
#include "tests/support/test_locator.h"

struct ZebLocatorDescription;
struct ZebTableClass;

namespace zebtest {

class FrontEndHost : public zebhost::sqlfront::probe::HostServices {
  class Request;

 public:
  // One requested output column: its 1-based number in the table, its type and whether
  // the host asks for blank padding.
  struct Column {
    std::int32_t number = 0;
    std::uint16_t sqlType = zebhost::sqlfront::probe::kTextType;
    bool padded = false;
  };
  struct Filter {
    std::string column;
    std::string bytes;  // text with its NUL, or a 4-byte integer
    std::uint16_t sqlType = zebhost::sqlfront::probe::kTextType;
    char code = '=';
  };
  struct Query {
    std::vector<Filter> filters;
    std::map<std::string, std::string> parameters;
    std::vector<Column> columns;
    std::int32_t statementKind = 1;
    std::string table = "TESTTABLE";
    std::uint64_t connectionId = 0;
    std::string userName;
    // The entries are called with an id that is not the request block's.
    bool wrongRequestId = false;

    Query& text(const std::string& column, const std::string& value);
    Query& integer(const std::string& column, std::int32_t value);
    Query& parameter(const std::string& name, const std::string& value);
    Query& column(std::int32_t number, std::uint16_t sqlType = zebhost::sqlfront::probe::kTextType,
                  bool padded = false);
    // PRB_ACT and USER_HNDL, the first two index columns of every table.
    Query& action(std::int32_t prbAct, const std::string& handle);
  };
  // A row: the bytes emitted for each requested column, in the request's order.
  using Row = std::vector<std::string>;
  struct Result {
    std::uint32_t setUp = 0;
    std::vector<std::uint32_t> codes;  // every ProcessLocate answer
    std::vector<Row> rows;
    std::vector<std::uint32_t> emitCodes;
    std::uint32_t tearDown = 0;
    std::uint32_t last() const { return codes.empty() ? 0xFFFFFFFFu : codes.back(); }
  };

  FrontEndHost();
  ~FrontEndHost();
  FrontEndHost(const FrontEndHost&) = delete;
  FrontEndHost& operator=(const FrontEndHost&) = delete;

  // Setting values valueLookup answers (others are not set), and the server name
  // (none: serverName fails).
  std::map<std::string, std::string> values;
  std::optional<std::string> server = std::string("test server");
  // Called after each row is emitted, with the number of rows so far, before the next
  // ProcessLocate: what a test changes there happens between two rows of one query.
  std::function<void(std::size_t rows)> afterRow;

  // Runs one query: set up, at most `maxCalls` ProcessLocate calls until 62, 71 or 77,
  // tear down.
  Result run(const zebhost::sqlfront::probe::LocatorEntries& locator, const Query& query, int maxCalls = 50);

  // A query kept open across drives: set up when made, torn down by close or when it goes.
  class OpenQuery {
   public:
    OpenQuery(FrontEndHost& host, const zebhost::sqlfront::probe::LocatorEntries& locator, Query query);
    ~OpenQuery();
    OpenQuery(const OpenQuery&) = delete;
    OpenQuery& operator=(const OpenQuery&) = delete;

    // At most `maxCalls` ProcessLocate calls until 62, 71 or 77; the codes and rows are
    // added to result(). Clears the wake-up mark first.
    const Result& drive(int maxCalls = 50);
    void close();
    // Whether a wake-up named this request since it was last driven.
    bool woken() const;
    const Result& result() const { return result_; }

   private:
    FrontEndHost& host_;
    const zebhost::sqlfront::probe::LocatorEntries locator_;
    const Query query_;
    std::unique_ptr<Request> request_;
    std::uint16_t id_ = 0;  // what the entries are called with
    Result result_;
    bool closed_ = false;
  };
  // The text of a row's integer column.
  static std::int32_t integerOf(const std::string& bytes);

  // ---- the host services ----
  std::uint32_t columnDescriptor(const zebhost::sqlfront::probe::ColumnHandle& column,
                                 const zebhost::sqlfront::probe::ColumnDescriptor** out) override;
  std::uint32_t emitValue(const zebhost::sqlfront::probe::ColumnHandle& column, const void* data,
                          std::size_t length) override;
  std::uint32_t valueLookup(const char* name, const char** out) override;
  std::uint32_t serverName(const char** out) override;
  std::uint32_t wake(std::uint16_t requestId, zebhost::sqlfront::probe::RequestBlock& block,
                     zebhost::sqlfront::probe::Notification* notification) override;

  int wakeUps() const;
  // Wake-ups that named no open request (one torn down, or a block not its own).
  int staleWakeUps() const;

 private:
  // The request of that id being driven now; null when none is.
  Request* driven(std::uint16_t id) const;

  mutable std::mutex wakeMutex_;  // guards what follows
  std::uint16_t lastId_ = 0;
  // The requests being driven, by id: the host services answer only for them.
  std::map<std::uint16_t, Request*> driven_;
  std::map<std::uint16_t, Request*> open_;
  std::map<std::uint16_t, bool> woken_;
  int wakeUps_ = 0;
  int staleWakeUps_ = 0;
};

}  // namespace zebtest
