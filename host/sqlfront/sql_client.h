#pragma once
// `zebhost sql`: a thin client of the SQL front over libpq, for operators and scripts.
// Each statement goes as one query; a result prints as a header, its rows and a count,
// columns separated by " | "; a status of the form 0x42xxxx (0x420000 plus a return
// code) prints with its code too. Errors and notices go to the error stream with their
// SQLSTATE; the statements after a failed one still run. A statement led by
// "\export FILE" prints no rows: the XML_BLOCK values of its rows, joined in row order,
// go into FILE (a path the client's user writes), only when every row's status is 0 and
// the last row ends the document (LAST_LINE 1). A line "\import FILE START_HANDLE" sends
// the XML document in FILE to the import of the script's session under that start
// handle, whole lines a request, the last request marked LAST_LINE 1, and stops at the
// first row whose status is not 0. A statement may name the session of the
// script's logon as :'USER_HNDL': the USER_HNDL of the last result whose first row has
// one with status 0.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;

namespace zebhost::sqlfront {

// The connection to the front of this data directory: the socket folder (ZEB_SQL_DIR,
// else the data folder) and ZEB_SQL_PORT, as the calling user.
std::string localConnectionText(const std::string& dataDirectory);

// One connection of the client: `zebhost sql` runs its script through it, and the host's
// one-shot commands talk to a running manager through it. Messages go to the streams
// given; one thread drives it.
class SqlClient {
 public:
  using Row = std::vector<std::optional<std::string>>;

  SqlClient(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  ~SqlClient();
  SqlClient(const SqlClient&) = delete;
  SqlClient& operator=(const SqlClient&) = delete;

  // False (the reason on the error stream) when there is no connection.
  bool connect(const std::string& connectionText);
  bool connected() const;
  // One statement of a script (\export, \import and :'USER_HNDL' as above), its result
  // printed; false when it failed.
  bool run(std::string statement);
  // The rows of a query, each value as text (null as nullopt), for a caller that reads
  // them; nullopt (the reason on the error stream) when it failed. A logon's session is
  // remembered as by run.
  std::optional<std::vector<Row>> rows(const std::string& statement);
  // The session of the last logon, empty before one.
  const std::string& session() const { return handle_; }

 private:
  pg_conn* connection_ = nullptr;
  std::FILE* out_;
  std::FILE* err_;
  std::string handle_;
};

// 0 when every statement ran, 1 when one failed, 2 when there is no connection.
int runSqlClient(const std::string& connectionText, const std::vector<std::string>& statements,
                 std::FILE* out, std::FILE* err);

// The text as an SQL string literal: in single quotes, each quote doubled.
std::string sqlLiteral(std::string_view text);

// A value as the client prints it: "4331428 (0x4217A4, code 6052)" for a status.
std::string printedValue(const char* value, bool integer);

}  // namespace zebhost::sqlfront
