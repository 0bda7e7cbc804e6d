/*
 * Drives one libpq connection in steps: send starts a query, answer waits for it and drains its
 * results, and cancel may come between the two. logOn runs a whole query at once, so it must not
 * be called while a sent query is unanswered: PQexec would discard those results.
 */
#include "tests/support/table_client.h"

#include <poll.h>

namespace zebtest {

// PQconnectdb gives an object even when the connection fails, so error can tell why.
TableClient::TableClient(const std::string& socketFolder, const std::string& port, const std::string& user)
    : conn_(PQconnectdb(("host=" + socketFolder + " port=" + port + " dbname=zeb user=" + user).c_str())) {}

std::string TableClient::error() const { return conn_ != nullptr ? PQerrorMessage(conn_) : "no connection"; }

std::string TableClient::logOn(const std::string& user) {
  PGresult* result = PQexec(conn_, ("SELECT USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = "
                                    "'0000000000000000' AND APPLID = 'QJ' AND USER_ID = '" + user + "'")
                                       .c_str());
  std::string handle;
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) handle = PQgetvalue(result, 0, 0);
  PQclear(result);
  return handle;
}

bool TableClient::send(const std::string& query) { return PQsendQuery(conn_, query.c_str()) == 1; }

std::vector<std::string> TableClient::answer() {
  std::vector<std::string> lines;
  while (PQisBusy(conn_) == 1) {
    pollfd ready{PQsocket(conn_), POLLIN, 0};
    // The minute starts again whenever data arrives.
    if (::poll(&ready, 1, 60000) <= 0 || PQconsumeInput(conn_) == 0) return {"no answer: " + error()};
  }
  // libpq takes the next query only after PQgetResult has returned null.
  while (PGresult* result = PQgetResult(conn_)) {
    if (PQresultStatus(result) == PGRES_TUPLES_OK) {
      for (int row = 0; row < PQntuples(result); ++row) {
        std::string line;
        for (int column = 0; column < PQnfields(result); ++column) {
          // A null column reads as empty text.
          line += (column != 0 ? "|" : "") + std::string(PQgetvalue(result, row, column));
        }
        lines.push_back(line);
      }
    } else {
      lines.push_back(std::string("failed: ") + PQresultErrorMessage(result));
    }
    PQclear(result);
  }
  return lines;
}

bool TableClient::cancel() {
  PGcancel* request = PQgetCancel(conn_);
  if (request == nullptr) return false;
  char failure[256] = {};
  // Success means only that the request went out; how the query ended is read with answer.
  const bool sent = PQcancel(request, failure, sizeof failure) == 1;
  PQfreeCancel(request);
  return sent;
}

void TableClient::close() {
  if (conn_ != nullptr) PQfinish(conn_);
  // Makes a second close, such as the destructor's, do nothing.
  conn_ = nullptr;
}

}  // namespace zebtest
