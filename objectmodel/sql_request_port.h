#pragma once
// CMSqlRequestPort: the configuration's role as lender of the pooled prepared requests
// of the host SQL path. A request lent is used by one thread until it is handed back.
// Implementations are safe from any thread.

class CM_SQL_Request;

class CMSqlRequestPort {
 public:
  virtual ~CMSqlRequestPort() = default;

  // A pooled prepared request of the SQL path; null when stopping or without a path.
  virtual CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2,
                                         int applicationId) = 0;
  // Hands a request back to its pool.
  virtual void doneWith(CM_SQL_Request* request) = 0;
};
