#pragma once
// The host SQL path as the configuration and the object model see it: prepared
// requests pooled per thru node, and the manager of the path that hands them out.
// The agents' side implements both over the host's SQL front; tests use doubles that
// answer scripted rows and record calls. A request is used by one thread at a time,
// between getRequest and doneWith.

#include <functional>
#include <memory>
#include <string>

class CM_Log;
class CMSQLThreadDumpPort;

class CM_SQL_Request {
 public:
  // Statuses of the host's SQL engine that callers act on.
  static constexpr int kSuccess = 0;
  static constexpr int kStaleHandle = 2;
  static constexpr int kEndOfData = 514;
  // A reply value that does not fit the column, or a column that does not fit what its
  // reader expects.
  static constexpr int kBadRowValue = 140;

  virtual ~CM_SQL_Request() = default;

  // Parameter markers, by position from 0 in the statement. A numeric value goes into
  // a 32- or 16-bit marker; a text is cut to the marker's maximum length (a fixed one
  // padded with blanks). 1 when set, 0 for an index out of range or a marker of another
  // type.
  virtual int setParmMarker(int index, long value) = 0;
  virtual int setParmMarker(int index, const char* text) = 0;
  // Sets a marker's data type code; a numeric type sets its length too.
  virtual int setParmMarkerType(int index, short type) = 0;
  // The marker's maximum length; 0 for an index out of range.
  virtual int getMaxParmMarkerSize(int index) = 0;
  // Empties every marker; a request is lent out with empty markers.
  virtual void clearParmMarkerValues() = 0;

  // Runs the statement with the markers (an open one is closed first); 0 when open.
  virtual int Open() = 0;
  // The next row of the reply of plan `planIndex`: 0 for a row, kEndOfData at the end,
  // anything else an error.
  virtual int fetch(int planIndex = 0) = 0;
  // Skips rows of the reply: 0, or kEndOfData when it ran out.
  virtual int skipRows(int rows, int planIndex = 0) = 0;
  // Closes the statement; 0 when it was not open.
  virtual int Close() = 0;

  // Reads the named column of the current row (a name qualified with a dot in the
  // reply matches its part after the dot). A null value sets isNull to 1 and leaves the
  // value or buffer as it is. The numeric form reads a 32- or 16-bit column. The text
  // form copies at most size - 1 bytes and a NUL, embedded NUL bytes turned into blanks
  // when blankNul, then trailing blanks removed when trim. 1, or 0 when there is no such
  // column of a fitting type.
  virtual int getColumnValue(const char* column, int& isNull, long& value, int planIndex = 0) = 0;
  virtual int getColumnValue(const char* column, int& isNull, char* buffer, int size, int planIndex = 0,
                             int trim = 0, int blankNul = 0) = 0;
  // The column's current length + 1; 0 when it is null or not found.
  virtual int getColumnValueLength(const char* column, int planIndex = 0) = 0;

  // The names the traces show: the request's kind, and a marker's (empty when unnamed).
  virtual const char* getRequestName() const = 0;
  virtual const char* getParmMarkerName(int index) const = 0;
  // The status of the last call on the engine, the request type, whether it is lent
  // out, whether it may be lent again when returned, and whether its statement is open.
  virtual int getStatusCode() const = 0;
  virtual int getRequestId() const = 0;
  virtual int inUse() const = 0;
  virtual int okToReuse() const = 0;
  virtual int isRequestOpen() const = 0;
  // The diagnostics of the path that lent the request; null when it keeps none.
  virtual const CMSQLThreadDumpPort* getPathDiagnostics() const { return nullptr; }
};

class CMSQLPathPort {
 public:
  virtual ~CMSQLPathPort() = default;

  // Whether the host path opened; nothing else is asked of a closed path.
  virtual int isPathOpen() const = 0;
  // The host's handle of the path; null when it is not open.
  virtual void* getPathHandle() const = 0;
  // A request of that type and text from the pool of the thru node (null text: this
  // node), created while the pool has room, else waited for; null when the pool cannot
  // be set up.
  virtual CM_SQL_Request* getRequest(int requestType, const char* text, const char* thruNode) = 0;
  // Closes the request when open and gives it back to its pool, waking a waiter.
  virtual void doneWith(CM_SQL_Request* request) = 0;
  // The diagnostic dump of the pools, for the diagnostics of the configuration.
  virtual std::string diagDump() const = 0;
};

// A pooled request, given back to its pool on every return and exception. Pool is
// whatever handed the request out and takes it back with doneWith: the SQL path, or the
// configuration's application port that pools for it. Not copyable.
template <class Pool>
class CMPooledRequest {
 public:
  CMPooledRequest(Pool& pool, CM_SQL_Request* request) : pool_(pool), request_(request) {}
  ~CMPooledRequest() {
    if (request_ != nullptr) pool_.doneWith(request_);
  }
  CMPooledRequest(const CMPooledRequest&) = delete;
  CMPooledRequest& operator=(const CMPooledRequest&) = delete;

  CM_SQL_Request& operator*() const { return *request_; }
  CM_SQL_Request* operator->() const { return request_; }
  explicit operator bool() const { return request_ != nullptr; }

 private:
  Pool& pool_;
  CM_SQL_Request* request_;
};

// Opens the host SQL path with the server information text; the configuration owns
// what it answers and deletes it at shutdown, which closes the path.
using CMSQLPathFactory = std::function<std::unique_ptr<CMSQLPathPort>(const char* serverInfo, CM_Log* log)>;
