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
#include <string>
#include <vector>

namespace zebhost::sqlfront {

// The connection to the front of this data directory: the socket folder (ZEB_SQL_DIR,
// else the data folder) and ZEB_SQL_PORT, as the calling user.
std::string localConnectionText(const std::string& dataDirectory);

// 0 when every statement ran, 1 when one failed, 2 when there is no connection.
int runSqlClient(const std::string& connectionText, const std::vector<std::string>& statements,
                 std::FILE* out, std::FILE* err);

// A value as the client prints it: "4331428 (0x4217A4, code 6052)" for a status.
std::string printedValue(const char* value, bool integer);

}  // namespace zebhost::sqlfront
