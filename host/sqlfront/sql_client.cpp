/*
 * A small libpq client that runs operator statements against the SQL front and prints what comes
 * back. SqlClient::run first peels off a leading \import line and sends its file in batches, then
 * a leading \export, puts the remembered session handle into what remains, and sends that as one
 * query. The result is printed as text or joined into a file. The handle is the state shared
 * between calls: a logon's result sets it, and later statements, imports and rows() use it, so the
 * logon must come first in a script. Results belong to the function that asked for them and are
 * cleared there after the last value is read.
 */
#include "host/sqlfront/sql_client.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/sqlfront/listener.h"
#include "host/sqlfront/pg_protocol.h"

namespace zebhost::sqlfront {

namespace {

// Statuses are 0x420000 plus a return code.
constexpr long kStatusBase = 0x420000;
// Exclusive upper bound. Together with the exclusive lower test in printedValue, codes 1 to 65535
// are decoded, while 0x420000 itself prints as a plain number.
constexpr long kStatusEnd = 0x430000;

// Called back by libpq with the stream that connect registered. No line feed is added because
// libpq's notice text already ends with one; the same holds for the error messages printed below.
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
      // Null is asked for first, since PQgetvalue returns an empty string for a null and the two
      // would look alike. Only int4 columns are offered for status decoding, so digits in a text
      // column stay as they came.
      line += PQgetisnull(result, i, j)
                  ? "NULL"
                  : printedValue(PQgetvalue(result, i, j), PQftype(result, j) == kInt4Oid);
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fprintf(out, "(%d row%s)\n", rows, rows == 1 ? "" : "s");
}

// "\\export FILE" ahead of a statement: the file, and the statement after it.
constexpr std::string_view kExportCommand = "\\export";

bool splitExport(const std::string& statement, std::string& file, std::string& rest) {
  std::size_t at = 0;
  while (at < statement.size() && std::isspace(static_cast<unsigned char>(statement[at]))) ++at;
  if (statement.compare(at, kExportCommand.size(), kExportCommand) != 0) return false;
  at += kExportCommand.size();
  while (at < statement.size() && (statement[at] == ' ' || statement[at] == '\t')) ++at;
  // The name ends at the first blank or line end, so it cannot contain spaces. With "\export
  // out.xml SELECT 1" the file is "out.xml" and the rest " SELECT 1". A line end straight after
  // the command gives an empty name, which run refuses.
  const std::size_t end = statement.find_first_of(" \t\r\n", at);
  file = statement.substr(at, end == std::string::npos ? std::string::npos : end - at);
  rest = end == std::string::npos ? std::string() : statement.substr(end);
  return true;
}

// Joins the XML_BLOCK values of the export's rows, in row order, into the file: written
// beside it and renamed into place, so the file is whole or untouched. Refused when a row
// has a status other than 0 or the last row does not end the document.
bool writeExport(PGresult* result, const std::string& file, std::FILE* out, std::FILE* err) {
  // The inner double quotes matter: PQfnumber folds an unquoted name to lower case and would then
  // miss these upper-case columns. It returns -1 for a column the result lacks.
  const int block = PQfnumber(result, "\"XML_BLOCK\"");
  const int status = PQfnumber(result, "\"STATUS\"");
  const int last = PQfnumber(result, "\"LAST_LINE\"");
  if (block < 0 || status < 0 || last < 0) {
    std::fprintf(err, "zebhost sql: \\export needs the columns STATUS, LAST_LINE and XML_BLOCK\n");
    return false;
  }
  // The whole document is gathered and checked in memory before the disk is touched, so a failed
  // status in a late row leaves no trace of the earlier ones.
  const int rows = PQntuples(result);
  std::string document;
  for (int i = 0; i < rows; ++i) {
    const char* code = PQgetvalue(result, i, status);
    if (std::strtol(code, nullptr, 10) != 0) {
      std::fprintf(err, "zebhost sql: the export failed in row %d: status %s\n", i + 1, printedValue(code, true).c_str());
      return false;
    }
    document.append(PQgetvalue(result, i, block), static_cast<std::size_t>(PQgetlength(result, i, block)));
  }
  // The test for no rows must stay first: it keeps the second half from asking for row -1.
  if (rows == 0 || std::strtol(PQgetvalue(result, rows - 1, last), nullptr, 10) == 0) {
    std::fprintf(err, "zebhost sql: the export did not end its document; %s not written\n", file.c_str());
    return false;
  }
  // The temporary file lies in the target's own folder, so the rename stays within one file system
  // and can replace the old file in a single step.
  const std::string temporary = file + ".part";
  {
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    stream.write(document.data(), static_cast<std::streamsize>(document.size()));
    // Closed before the state is tested, because buffered bytes may reach the disk only now; a
    // full disk can show up here rather than at the write.
    stream.close();
    if (!stream) {
      std::fprintf(err, "zebhost sql: cannot write %s\n", temporary.c_str());
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    // The reason is printed before the clean-up, which reuses the same error variable and would
    // overwrite it.
    std::fprintf(err, "zebhost sql: cannot write %s: %s\n", file.c_str(), error.message().c_str());
    std::filesystem::remove(temporary, error);
    return false;
  }
  std::fprintf(out, "exported %d row%s, %zu characters, to %s\n", rows, rows == 1 ? "" : "s", document.size(),
               file.c_str());
  return true;
}

// "\\import FILE START_HANDLE" on a line of its own: the file, the start handle, and what
// follows the line (a statement of its own, when it holds one).
constexpr std::string_view kImportCommand = "\\import";
// The lines of one import request: well below the front's message limit, with room for
// the doubled quotes.
constexpr std::size_t kImportBatch = 48 * 1024;

bool splitImport(const std::string& statement, std::string& file, std::string& start, std::string& rest) {
  std::size_t at = 0;
  while (at < statement.size() && std::isspace(static_cast<unsigned char>(statement[at]))) ++at;
  if (statement.compare(at, kImportCommand.size(), kImportCommand) != 0) return false;
  at += kImportCommand.size();
  // The command reaches to the line feed, or to the end of the text when there is none: find then
  // returns npos and the minimum picks the size.
  const std::size_t lineEnd = std::min(statement.find('\n', at), statement.size());
  std::vector<std::string> words;
  for (std::size_t i = at; i < lineEnd;) {
    while (i < lineEnd && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
    // With trailing blanks, i already stands at lineEnd, so end equals i, no empty word is stored
    // and the loop ends.
    const std::size_t end = std::min(statement.find_first_of(" \t\r\n", i), lineEnd);
    if (end > i) words.push_back(statement.substr(i, end - i));
    i = end;
  }
  file = words.size() > 0 ? words[0] : std::string();
  start = words.size() > 1 ? words[1] : std::string();
  if (words.size() > 2) file.clear();  // refused below as a malformed command
  // The rest keeps its leading line feed, so "\import a.xml H" followed by a line "SELECT 1"
  // leaves a line feed and "SELECT 1"; run uses isBlank to tell this from a command with nothing
  // after it.
  rest = statement.substr(lineEnd);
  return true;
}

bool isBlank(const std::string& text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Sends the file's lines to the import of the session under the start handle, as many
// whole lines a request as fit in a batch, the last request marked LAST_LINE 1. Stops at
// the first row whose status is not 0.
bool runImport(PGconn* connection, const std::string& file, const std::string& start, const std::string& handle,
               std::FILE* out, std::FILE* err) {
  if (file.empty() || start.size() != 16) {
    std::fprintf(err, "zebhost sql: \\import needs a file name and a start handle of 16 hexadecimal digits\n");
    return false;
  }
  if (handle.empty()) {
    std::fprintf(err, "zebhost sql: \\import needs the session of a logon earlier in the script\n");
    return false;
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    std::fprintf(err, "zebhost sql: cannot read %s\n", file.c_str());
    return false;
  }
  std::string document((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  // The reader takes only lines ended by a line feed.
  if (!document.empty() && document.back() != '\n') document += '\n';
  std::size_t at = 0;
  int requests = 0;
  long lines = 0;
  // Runs at least once, so an empty file still sends one request, with empty text and LAST_LINE 1,
  // and the import gets its end.
  do {
    std::size_t end = at;
    while (end < document.size()) {
      // The search always finds a line feed, because the document was made to end with one;
      // without that, npos + 1 would wrap to 0 and the loop would not advance. With two lines of
      // 30000 bytes, the second would bring the batch to 60000, over 49152, so it waits for the
      // next request.
      const std::size_t next = document.find('\n', end) + 1;
      // A line longer than a batch goes alone.
      if (next - at > kImportBatch && end > at) break;
      end = next;
      ++lines;
      if (end - at >= kImportBatch) break;
    }
    const std::string_view text(document.data() + at, end - at);
    const bool last = end >= document.size();
    // The size sent beside the text counts its bytes before quotes are doubled: a'b with its line
    // feed counts 4, though the literal holds 5 characters between its outer quotes.
    const std::string query = "SELECT STATUS, SUBST_TEXT FROM ZEBCVTZL WHERE PRB_ACT = 2 AND USER_HNDL = '" + handle +
                              "' AND RUN_TYPE = 0 AND START_HNDL = " + sqlLiteral(start) + " AND LAST_LINE = " +
                              (last ? "1" : "0") + " AND SYSTEM.PARMA(\"XML_LINE\", " + sqlLiteral(text) + ", " +
                              std::to_string(text.size()) + ")";
    PGresult* result = PQexec(connection, query.c_str());
    ++requests;
    // A null result from PQexec also lands in the failure branch: libpq reports it as a fatal
    // error and gives no SQLSTATE, hence the question marks.
    bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    if (!ok) {
      const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      std::fprintf(err, "zebhost sql: the import failed in request %d: ERROR %s: %s", requests,
                   state != nullptr ? state : "?????", PQresultErrorMessage(result));
    } else if (std::strtol(PQgetvalue(result, 0, 0), nullptr, 10) != 0) {
      // The count covers all lines sent so far, so it names the last line of the failed request;
      // the faulty line is that one or an earlier one in the same batch.
      std::fprintf(err, "zebhost sql: the import failed by line %ld: status %s %s\n", lines,
                   printedValue(PQgetvalue(result, 0, 0), true).c_str(), PQgetvalue(result, 0, 1));
      ok = false;
    }
    PQclear(result);
    if (!ok) return false;
    at = end;
  } while (at < document.size());
  std::fprintf(out, "imported %ld line%s in %d request%s from %s\n", lines, lines == 1 ? "" : "s", requests,
               requests == 1 ? "" : "s", file.c_str());
  return true;
}

// The session handle a script's later statements name as :'USER_HNDL': the USER_HNDL of
// the first row of the last result that has one with status 0 (a logon's row).
constexpr std::string_view kHandleVariable = ":'USER_HNDL'";

void rememberHandle(PGresult* result, std::string& handle) {
  const int column = PQfnumber(result, "\"USER_HNDL\"");
  const int status = PQfnumber(result, "\"STATUS\"");
  // A result without both columns, or without rows, leaves the earlier handle in force, so
  // ordinary queries between logon and use do not disturb it.
  if (column < 0 || status < 0 || PQntuples(result) == 0) return;
  if (std::strtol(PQgetvalue(result, 0, status), nullptr, 10) != 0) return;
  handle = PQgetvalue(result, 0, column);
}

// The statement with every :'USER_HNDL' replaced by the remembered handle, quoted; left
// as it is when none is remembered (the front then refuses it).
std::string withHandle(const std::string& statement, const std::string& handle) {
  if (handle.empty()) return statement;
  std::string out;
  std::size_t from = 0;
  // The search moves through the original statement, not the output, so inserted text is never
  // scanned again.
  for (std::size_t at; (at = statement.find(kHandleVariable, from)) != std::string::npos;
       from = at + kHandleVariable.size()) {
    out.append(statement, from, at - from);
    out += "'" + handle + "'";
  }
  out.append(statement, from);
  return out;
}

}  // namespace

std::string localConnectionText(const std::string& dataDirectory) {
  const SqlListener::Options options = SqlListener::optionsFromSettings(dataDirectory);
  // libpq takes a folder for a Unix socket only when it is absolute.
  const std::string folder = std::filesystem::absolute(options.directory).string();
  std::string quoted;
  // In a quoted libpq connection value, a backslash escapes a quote or another backslash. The
  // folder /tmp/o'x becomes host='/tmp/o\'x'; unescaped, its quote would end the value early.
  for (char c : folder) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "host='" + quoted + "' port=" + std::to_string(options.port) + " dbname=zeb";
}

// Backslashes pass through unchanged, which fits the standard_conforming_strings "on" that the
// front reports to its clients.
std::string sqlLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string printedValue(const char* value, bool integer) {
  std::string text = value;
  if (!integer) return text;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  // The whole text must be a number within the status range. For 4331428, subtracting 4325376
  // (0x420000) leaves code 6052. Empty text parses as 0 and so comes back unchanged.
  if (*end != '\0' || number <= kStatusBase || number >= kStatusEnd) return text;
  char decoded[48];
  std::snprintf(decoded, sizeof decoded, " (0x%lX, code %ld)", number, number - kStatusBase);
  return text + decoded;
}

// The streams belong to the caller, so output is flushed here but not closed.
SqlClient::~SqlClient() {
  if (connection_ != nullptr) PQfinish(connection_);
  std::fflush(out_);
}

bool SqlClient::connect(const std::string& connectionText) {
  if (connection_ != nullptr) PQfinish(connection_);
  connection_ = PQconnectdb(connectionText.c_str());
  if (PQstatus(connection_) != CONNECTION_OK) {
    // The message lives inside the connection object, so it is printed before PQfinish frees it. A
    // failed attempt still leaves an object to free, and the null afterwards keeps the destructor
    // from freeing it twice.
    std::fprintf(err_, "zebhost sql: %s", PQerrorMessage(connection_));
    PQfinish(connection_);
    connection_ = nullptr;
    return false;
  }
  PQsetNoticeProcessor(connection_, &printNotice, err_);
  return true;
}

// This is libpq's last known state, without asking the server: a connection that dropped while
// idle still counts as connected until a query fails on it.
bool SqlClient::connected() const { return connection_ != nullptr && PQstatus(connection_) == CONNECTION_OK; }

namespace {

void printError(PGresult* result, std::FILE* err) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::fprintf(err, "zebhost sql: ERROR %s: %s", state != nullptr ? state : "?????", PQresultErrorMessage(result));
}

}  // namespace

// The import is tried first because its line may be followed by a statement, even an \export,
// which then runs in the same call. That statement runs even when the import failed, and ok
// carries the failure through to the return value.
bool SqlClient::run(std::string given) {
  if (!connected()) return false;
  bool ok = true;
  std::string file;
  std::string statement;
  std::string start;
  if (splitImport(given, file, start, statement)) {
    ok = runImport(connection_, file, start, handle_, out_, err_);
    if (isBlank(statement)) return ok;
    given = statement;
  }
  const bool exporting = splitExport(given, file, statement);
  if (!exporting) statement = given;
  // The handle goes in after the split, so a file name is taken literally and only the SQL is
  // changed.
  statement = withHandle(statement, handle_);
  if (exporting && file.empty()) {
    std::fprintf(err_, "zebhost sql: \\export needs a file name\n");
    return false;
  }
  PGresult* result = PQexec(connection_, statement.c_str());
  switch (PQresultStatus(result)) {
    case PGRES_TUPLES_OK:
      // Must precede PQclear, which frees the values; the handle is kept as a copy.
      rememberHandle(result, handle_);
      if (!exporting) {
        printResult(result, out_);
      } else if (!writeExport(result, file, out_, err_)) {
        ok = false;
      }
      break;
    case PGRES_COMMAND_OK:
      std::fprintf(out_, "%s\n", PQcmdStatus(result));
      break;
    case PGRES_EMPTY_QUERY:
      break;
    default:
      printError(result, err_);
      ok = false;
  }
  PQclear(result);
  // Checked after every query, so a connection lost on the way makes the statement fail and lets
  // runSqlClient stop.
  if (!connected()) {
    std::fprintf(err_, "zebhost sql: the connection ended: %s", PQerrorMessage(connection_));
    ok = false;
  }
  return ok;
}

std::optional<std::vector<SqlClient::Row>> SqlClient::rows(const std::string& statement) {
  if (!connected()) return std::nullopt;
  PGresult* result = PQexec(connection_, withHandle(statement, handle_).c_str());
  std::optional<std::vector<Row>> rows;
  if (PQresultStatus(result) == PGRES_TUPLES_OK) {
    rememberHandle(result, handle_);
    // Engages the optional before the loop, so a query that finds nothing returns an empty list,
    // distinct from the nullopt of a failure.
    rows.emplace();
    for (int i = 0; i < PQntuples(result); ++i) {
      Row row;
      for (int j = 0; j < PQnfields(result); ++j) {
        row.push_back(PQgetisnull(result, i, j) ? std::nullopt
                                                : std::optional<std::string>(PQgetvalue(result, i, j)));
      }
      rows->push_back(std::move(row));
    }
  } else {
    printError(result, err_);
  }
  PQclear(result);
  return rows;
}

int runSqlClient(const std::string& connectionText, const std::vector<std::string>& statements,
                 std::FILE* out, std::FILE* err) {
  SqlClient client(out, err);
  if (!client.connect(connectionText)) return 2;
  int status = 0;
  for (const std::string& statement : statements) {
    if (!client.run(statement)) status = 1;
    // A failed statement does not stop the script, but a lost connection does, as the remaining
    // statements could only fail.
    if (!client.connected()) break;
  }
  return status;
}

}  // namespace zebhost::sqlfront
