#pragma once
// The table-probe interface: the only way the SQL front reaches a table of the front end
// and the front end reaches the request it serves. The front end's entries (locator
// SetUpLocate / ProcessLocate / TearDownLocate per table, one emitter) are called with a
// request id and the request's block; each answers a 32-bit status. Through the block's
// callbacks a table reads the request's control block, its index filters in the order the
// statement wrote them and its named parameters, asks for storage that lives as long as
// the request, and hands rows over; through the host services the emitter reads each
// requested column's descriptor and emits its value, and a table answered "later" (77)
// is woken. Layouts are ours: fields keep their meaning, not 32-bit offsets.

#include <cstddef>
#include <cstdint>

#include "host/sqlfront/sql_types.h"

namespace zebhost::sqlfront {

// The statement kinds a table's request carries (ControlBlock::statementKind).
enum class StatementKind : std::int32_t { kSelect = 1, kInsert = 2, kUpdate = 3, kDelete = 4 };

}  // namespace zebhost::sqlfront

namespace zebhost::sqlfront::probe {

// What a locator call answers.
inline constexpr std::uint32_t kRowHandedOver = 0;
inline constexpr std::uint32_t kEndOfData = 62;
inline constexpr std::uint32_t kLocatorFailed = 71;
inline constexpr std::uint32_t kAnswerLater = 77;

// What a callback answers besides 0.
inline constexpr std::uint32_t kStaleRequest = 2;    // the block's id is not the call's
inline constexpr std::uint32_t kNoMoreFilters = 60;  // ("<") after the last index filter
inline constexpr std::uint32_t kNotAvailable = 8;    // no such value, storage or column

// The codes of get and put.
inline constexpr int kRowPointer = 2;        // get: the row handed over; put: hand a row over
inline constexpr int kWorkArea = 4;          // put: remember the request's work area
inline constexpr int kControlBlock = 23;     // get
inline constexpr int kNextIndexFilter = 28;  // get

// SQL data type codes of filters and columns.
inline constexpr std::uint16_t kTextType = sqltype::kNulText;
inline constexpr std::uint16_t kIntegerType = sqltype::kInteger;

struct RequestBlock;

// A requested output column as the host names it; the descriptor says which column.
struct ColumnHandle {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// Where a request answered 77 waits; the wake-up names it.
struct Notification;

struct ControlBlock {
  void* workArea = nullptr;  // null until the table stores it (put kWorkArea)
  // The request whose storage `allocate` gives (a statement's own request here).
  std::uint16_t owningViewId = 0;
  RequestBlock* owningView = nullptr;
  std::int32_t outputCount = 0;  // requested columns
  const ColumnHandle* columns = nullptr;
  std::int32_t statementKind = 0;  // a StatementKind
  const char* tableName = nullptr;
  Notification* notification = nullptr;
  // Who asks: the authenticated user of the client's connection, and a number that names
  // that connection for as long as the host runs (never given to another one).
  const char* userName = nullptr;
  std::uint64_t connectionId = 0;
};

struct IndexFilter {
  std::uint16_t length = 0;  // bytes of the value (text: with its NUL)
  std::uint16_t sqlType = 0;
  char code = ' ';  // a blank filter is skipped by the table
  const char* columnName = nullptr;
  const void* value = nullptr;
};

struct ColumnDescriptor {
  static constexpr std::uint32_t kBlankPadding = 0x80000000u;
  const std::int32_t* outputColumn = nullptr;  // 1-based output column of the table
  std::uint16_t sqlType = 0;
  const char* name = nullptr;
  std::uint32_t flags = 0;
};

// The callbacks of one request. Every one is given the id the table was called with and
// the block; the table checks the two agree before it calls.
class RequestCallbacks {
 public:
  virtual std::uint32_t get(std::uint16_t id, RequestBlock& block, int code, void** out) = 0;
  virtual std::uint32_t put(std::uint16_t id, RequestBlock& block, int code, void* value) = 0;
  virtual std::uint32_t allocate(std::uint16_t id, RequestBlock& block, std::size_t size,
                                 void** out) = 0;
  virtual std::uint32_t namedParameter(std::uint16_t id, RequestBlock& block, const char* name,
                                       const char** out) = 0;

 protected:
  ~RequestCallbacks() = default;
};

struct RequestBlock {
  std::uint16_t requestId = 0;
  RequestCallbacks* callbacks = nullptr;
};

// The host's services to the front end: column services, environment values and the
// wake-up of a request that answered 77 (from any thread).
class HostServices {
 public:
  virtual std::uint32_t columnDescriptor(const ColumnHandle& column,
                                         const ColumnDescriptor** out) = 0;
  virtual std::uint32_t emitValue(const ColumnHandle& column, const void* data,
                                  std::size_t length) = 0;
  // The host setting's value; kNotAvailable when it is not set.
  virtual std::uint32_t valueLookup(const char* name, const char** out) = 0;
  // The name of the server; valid as long as the host runs.
  virtual std::uint32_t serverName(const char** out) = 0;
  // Wakes the request of that id and block parked on the notification; a request that has
  // ended (or another that took its id) is not woken: kStaleRequest.
  virtual std::uint32_t wake(std::uint16_t requestId, RequestBlock& block,
                             Notification* notification) = 0;

 protected:
  ~HostServices() = default;
};

using Entry = std::uint32_t (*)(std::uint16_t requestId, RequestBlock* block);

// A table's locator.
struct LocatorEntries {
  Entry setUpLocate = nullptr;
  Entry processLocate = nullptr;
  Entry tearDownLocate = nullptr;
};

}  // namespace zebhost::sqlfront::probe
