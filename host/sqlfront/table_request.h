#pragma once
// One statement run against a table of the front end, and the book of the requests that
// run. A TableRequest is one probe request: it sets the table's locator up, drives it row
// by row (each row handed over is emitted at once, straight into a DataRow message in the
// caller's buffer), and tears it down when it goes, whatever happened before, so no
// request outlives its statement. The book hands out 16-bit request ids, answers the host
// services (column descriptors find their request by the column handle; a value is taken
// only from the request's own emitter, on the thread that runs it, while it emits a row)
// and wakes a request parked on status 77, or cancels it, from any thread. The book's
// mutex guards the live requests; a request itself is driven by one thread at a time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/adaptive_mutex.h"
#include "host/sqlfront/catalog.h"
#include "host/sqlfront/sql_parser.h"
#include "host/sqlfront/table_probe.h"

namespace zebhost::sqlfront {

namespace probe {
// The host's side of a parked request: which request it belongs to.
struct Notification {
  std::uint16_t requestId = 0;
};
}  // namespace probe

// A table as the front end registered it: its catalogue entry and its locator.
struct RegisteredTable {
  const CatalogTable* table = nullptr;
  probe::LocatorEntries locator;
};

// Who a request runs for: the authenticated user of the client's connection and the
// connection's number. The default (no user, number 0) is an internal caller's.
struct Caller {
  std::string user;
  std::uint64_t connectionId = 0;
};

class TableRequest;

class RequestBook : public probe::HostServices {
 public:
  explicit RequestBook(std::string serverName) : serverName_(std::move(serverName)) {}
  RequestBook(const RequestBook&) = delete;
  RequestBook& operator=(const RequestBook&) = delete;

  std::uint32_t columnDescriptor(const probe::ColumnHandle& column,
                                 const probe::ColumnDescriptor** out) override;
  std::uint32_t emitValue(const probe::ColumnHandle& column, const void* data,
                          std::size_t length) override;
  std::uint32_t valueLookup(const char* name, const char** out) override;
  std::uint32_t serverName(const char** out) override;
  std::uint32_t wake(std::uint16_t requestId, probe::RequestBlock& block,
                     probe::Notification* notification) override;

  // The requests alive now: the tests' count of leaks.
  std::size_t liveRequests() const;

 private:
  friend class TableRequest;
  // 0 when every id is taken.
  std::uint16_t enter(TableRequest& request);
  void leave(std::uint16_t id);
  TableRequest* find(std::uint16_t id) const;  // under mutex_
  // The request whose emitter runs on the calling thread, when it has that id.
  TableRequest* emittingRequest(std::uint32_t id) const;

  const std::string serverName_;
  mutable AdaptiveMutex mutex_;
  // The live requests by id (null where an id is free), made at the first request: a
  // request enters and leaves without an allocation.
  std::vector<TableRequest*> live_;
  std::size_t liveCount_ = 0;
  std::uint16_t lastId_ = 0;
  // Setting values handed out stay valid as long as the book.
  std::map<std::string, std::string> values_;
};

class TableRequest final : private probe::RequestCallbacks {
 public:
  enum class Step { kRow, kEndOfData, kFailed, kWaiting };

  // `parameters` are the values bound to $1.. (null: SQL NULL, which no index filter
  // takes); the control block names `caller` as who asks. The request is set up by the
  // first `next`.
  // `wakeHook` is what setWakeHook sets, given before the request is entered in the book
  // so that no lock is needed for it.
  TableRequest(RequestBook& book, const RegisteredTable& table, probe::Entry emitter,
               const TableStatement& statement, std::vector<std::optional<std::string>> parameters,
               Caller caller = {}, std::function<void()> wakeHook = {});
  ~TableRequest();
  TableRequest(const TableRequest&) = delete;
  TableRequest& operator=(const TableRequest&) = delete;

  // Drives the locator once: a row (appended to `out` as one DataRow: the requested
  // columns in order, integers in decimal, texts up to their first NUL, a column the
  // emitter left out NULL), the end, a failure (`failure()`), or the table answered later:
  // wait, then call again. Nothing is appended but a whole row.
  Step next(std::string& out);
  // Parks until the table wakes the request (true) or it is cancelled (false).
  bool waitForWakeUp();
  // From any thread: a parked request stops waiting; every later step fails.
  void cancel();
  // Whether a request that answered later was woken or cancelled since, so that the next
  // step does not find the table still waiting.
  bool ready() const;
  // Called (from the waking thread, under the book's lock: it must only signal) when the
  // request is woken or cancelled; a connection's thread waits on its socket and this.
  void setWakeHook(std::function<void()> hook);

  // What failed: a parameter that cannot be bound (its SQLSTATE), or a status of the
  // table (XX000 with the status).
  const SqlError& failure() const { return failure_; }
  std::uint16_t id() const { return id_; }

 private:
  struct Filter {
    std::string column;
    std::string bytes;  // text with its NUL, or a 4-byte integer
    std::uint16_t sqlType = 0;
    char code = '=';
  };

  std::uint32_t get(std::uint16_t id, probe::RequestBlock& block, int code, void** out) override;
  std::uint32_t put(std::uint16_t id, probe::RequestBlock& block, int code, void* value) override;
  std::uint32_t allocate(std::uint16_t id, probe::RequestBlock& block, std::size_t size,
                         void** out) override;
  std::uint32_t namedParameter(std::uint16_t id, probe::RequestBlock& block, const char* name,
                               const char** out) override;

  bool ours(std::uint16_t id, const probe::RequestBlock& block) const {
    return id == id_ && &block == &block_;
  }
  bool bind(const TableStatement& statement,
            const std::vector<std::optional<std::string>>& parameters);
  Step fail(std::uint32_t status, const char* where);
  // Called by the book, under its mutex or on the thread of the request's own emitter.
  const probe::ColumnDescriptor* descriptor(std::uint32_t position) const;
  // The row being emitted: begun in `out`, then each value as the emitter gives it, then
  // ended (kept whole, or dropped).
  void beginRow(std::string& out);
  void emitted(std::uint32_t position, const void* data, std::size_t length);
  void endRow(bool keep);
  void woken();

  friend class RequestBook;

  RequestBook& book_;
  const RegisteredTable& table_;
  const probe::Entry emitter_;
  std::uint16_t id_ = 0;
  const Caller caller_;  // the control block points at its user
  probe::RequestBlock block_;
  probe::ControlBlock control_;
  std::vector<probe::ColumnHandle> handles_;
  std::vector<std::int32_t> outputColumns_;
  std::vector<probe::ColumnDescriptor> descriptors_;
  std::vector<Filter> filters_;
  std::size_t nextFilter_ = 0;
  probe::IndexFilter currentFilter_;  // the one a table reads now
  std::vector<std::pair<std::string, std::string>> namedParameters_;
  std::vector<std::unique_ptr<unsigned char[]>> storage_;
  void* rowPointer_ = nullptr;
  // While the emitter runs: the buffer its DataRow grows in, where the row starts there and
  // the column the next value in order belongs to.
  std::string* rowOut_ = nullptr;
  std::size_t rowStart_ = 0;
  std::uint32_t nextColumn_ = 0;
  // Once an emitter goes back to a column it has passed (rare), the row's values are
  // gathered here and written in column order at its end.
  std::vector<std::optional<std::string>> gathered_;
  bool gathering_ = false;
  bool setUp_ = false;
  bool ended_ = false;
  SqlError failure_;

  // The wake-up and the cancel, guarded by the book's mutex.
  probe::Notification notification_;
  std::condition_variable_any wakeUp_;
  bool woken_ = false;
  // Set under the book's mutex too, read by each step without it.
  std::atomic<bool> cancelled_{false};
  bool parked_ = false;  // the last step answered later: the next resets the wake-up
  std::function<void()> wakeHook_;
};

}  // namespace zebhost::sqlfront
