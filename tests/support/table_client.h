#pragma once
// TableClient: a client of the SQL front through libpq for queries that may wait (a table
// that answers 77): it logs on through the logon table, sends a query without waiting
// for its answer and reads the answer later, at most a minute, so a client never
// answered fails its test instead of hanging it.

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace zebtest {

class TableClient {
 public:
  // Connects to the socket folder and port as `user`.
  TableClient(const std::string& socketFolder, const std::string& port, const std::string& user);
  ~TableClient() { close(); }
  TableClient(const TableClient&) = delete;
  TableClient& operator=(const TableClient&) = delete;

  bool connected() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
  std::string error() const;
  // A new session of `user`: its handle, empty when the logon failed.
  std::string logOn(const std::string& user);
  // Sends the query without waiting for its answer.
  bool send(const std::string& query);
  // The rows of the query sent as "a|b" lines, or "failed: ..." for an error;
  // "no answer: ..." when none came within a minute.
  std::vector<std::string> answer();
  // Asks the server to cancel the query sent, on a connection of its own as psql's
  // Ctrl-C does; false when the request could not be sent.
  bool cancel();
  // Ends the connection (the server sees the client go away).
  void close();

 private:
  PGconn* conn_;
};

}  // namespace zebtest
