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

class CM_SQL_Request {
 public:
  // The fetch status at the end of the data.
  static constexpr int kEndOfData = 514;

  virtual ~CM_SQL_Request() = default;

  // Sets the value of one parameter marker (1-based) of the prepared statement.
  virtual void setParmMarker(int index, const char* text) = 0;
  // Opens the request with its parameter markers; the host's status, 0 when open.
  virtual int Open() = 0;
  // The next row: 0 for a row, kEndOfData at the end, anything else an error.
  virtual int fetch(int option = 0) = 0;
  // Copies the named column of the current row: a null value sets isNull to 1 and
  // copies nothing; otherwise at most length - 1 characters from startIndex and a NUL,
  // embedded NUL bytes turned into blanks when blankNul, trailing blanks removed when
  // trim. 1, or 0 when there is no such column of a character type.
  virtual int getColumnValue(const char* column, int& isNull, char* buffer, int length,
                             int startIndex = 0, int trim = 0, int blankNul = 0) = 0;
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
