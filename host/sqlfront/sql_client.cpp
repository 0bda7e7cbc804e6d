#include "host/sqlfront/sql_client.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>

#include "host/sqlfront/listener.h"
#include "host/sqlfront/pg_protocol.h"

namespace zebhost::sqlfront {

namespace {

// Statuses are 0x420000 plus a return code.
constexpr long kStatusBase = 0x420000;
constexpr long kStatusEnd = 0x430000;

void printNotice(void* stream, const char* message) {
  std::fprintf(static_cast<std::FILE*>(stream), "zebhost sql: %s", message);
}

void printResult(PGresult* result, std::FILE* out) {
  const int columns = PQnfields(result);
  const int rows = PQntuples(result);
  std::string line;
  for (int j = 0; j < columns; ++j) line += (j ? " | " : "") + std::string(PQfname(result, j));
  std::fprintf(out, "%s\n", line.c_str());
  for (int i = 0; i < rows; ++i) {
    line.clear();
    for (int j = 0; j < columns; ++j) {
      line += j ? " | " : "";
      line += PQgetisnull(result, i, j)
                  ? "NULL"
                  : printedValue(PQgetvalue(result, i, j), PQftype(result, j) == kInt4Oid);
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fprintf(out, "(%d row%s)\n", rows, rows == 1 ? "" : "s");
}

}  // namespace

std::string localConnectionText(const std::string& dataDirectory) {
  const SqlListener::Options options = SqlListener::optionsFromSettings(dataDirectory);
  // libpq takes a folder for a Unix socket only when it is absolute.
  const std::string folder = std::filesystem::absolute(options.directory).string();
  std::string quoted;
  for (char c : folder) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "host='" + quoted + "' port=" + std::to_string(options.port) + " dbname=zeb";
}

std::string printedValue(const char* value, bool integer) {
  std::string text = value;
  if (!integer) return text;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  if (*end != '\0' || number <= kStatusBase || number >= kStatusEnd) return text;
  char decoded[48];
  std::snprintf(decoded, sizeof decoded, " (0x%lX, code %ld)", number, number - kStatusBase);
  return text + decoded;
}

int runSqlClient(const std::string& connectionText, const std::vector<std::string>& statements,
                 std::FILE* out, std::FILE* err) {
  PGconn* connection = PQconnectdb(connectionText.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    std::fprintf(err, "zebhost sql: %s", PQerrorMessage(connection));
    PQfinish(connection);
    return 2;
  }
  PQsetNoticeProcessor(connection, &printNotice, err);
  int status = 0;
  for (const std::string& statement : statements) {
    PGresult* result = PQexec(connection, statement.c_str());
    switch (PQresultStatus(result)) {
      case PGRES_TUPLES_OK:
        printResult(result, out);
        break;
      case PGRES_COMMAND_OK:
        std::fprintf(out, "%s\n", PQcmdStatus(result));
        break;
      case PGRES_EMPTY_QUERY:
        break;
      default: {
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        std::fprintf(err, "zebhost sql: ERROR %s: %s", state != nullptr ? state : "?????",
                     PQresultErrorMessage(result));
        status = 1;
      }
    }
    PQclear(result);
    if (PQstatus(connection) != CONNECTION_OK) {
      std::fprintf(err, "zebhost sql: the connection ended: %s", PQerrorMessage(connection));
      status = 1;
      break;
    }
  }
  PQfinish(connection);
  std::fflush(out);
  return status;
}

}  // namespace zebhost::sqlfront
