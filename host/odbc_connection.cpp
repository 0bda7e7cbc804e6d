/*
 * Wraps the ODBC handles of one connection and its prepared statements, and turns driver return
 * codes into results that carry their diagnostics. A connect call allocates fresh handles and logs
 * on; prepare then hands out a statement that is bound, executed, fetched and read column by
 * column. A fault injector, when set, can answer in the driver's place before a connect or an
 * execute. Statements refer to their connection and own handles made from it, so they must be
 * destroyed before it disconnects or reconnects.
 */
#include "host/odbc_connection.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <filesystem>

namespace zebhost {

// bindText passes the address of a long to the driver as an SQLLEN pointer, so the two must have
// the same size.
static_assert(sizeof(long) == sizeof(SQLLEN), "parameter indicators are kept as long");

namespace {

// Every diagnostic record of a handle, from record 1 until none is left.
void readDiagnostics(SQLSMALLINT kind, SQLHANDLE handle, std::vector<OdbcDiagnostic>& out) {
  if (handle == SQL_NULL_HANDLE) return;
  // Records count from 1, and the first one that cannot be read ends the loop. A message longer
  // than 1024 bytes arrives cut with SQL_SUCCESS_WITH_INFO and is still kept.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1025] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(kind, handle, record, state, &native, message, sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return;
    out.push_back({reinterpret_cast<const char*>(state), native, reinterpret_cast<const char*>(message)});
  }
}

// Diagnostics are read at once because the next ODBC call on the same handle discards them.
// Warnings (SQL_SUCCESS_WITH_INFO) are collected too; SQL_NO_DATA is an ordinary end and gets
// none.
OdbcResult resultOf(SQLRETURN rc, const char* function, SQLSMALLINT kind, SQLHANDLE handle) {
  OdbcResult result;
  result.code = rc;
  result.function = function;
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) readDiagnostics(kind, handle, result.diagnostics);
  return result;
}

OdbcResult injected(const OdbcDiagnostic& diagnostic, const char* function) {
  OdbcResult result;
  result.code = OdbcResult::kError;
  result.function = function;
  result.diagnostics.push_back(diagnostic);
  return result;
}

// The pointer is good only while the string lives unchanged, so callers pass strings that outlast
// the ODBC call.
const SQLCHAR* sqlText(const std::string& text) { return reinterpret_cast<const SQLCHAR*>(text.c_str()); }

}  // namespace

OdbcStatement::OdbcStatement(OdbcConnection& connection, void* handle, std::string text)
    : connection_(connection), handle_(handle), text_(std::move(text)) {}

OdbcStatement::~OdbcStatement() { SQLFreeHandle(SQL_HANDLE_STMT, handle_); }

// Despite its name it also wraps successful codes: it adds this statement's handle to whatever
// code it is given.
OdbcResult OdbcStatement::fail(int code, const char* function) {
  return resultOf(static_cast<SQLRETURN>(code), function, SQL_HANDLE_STMT, handle_);
}

OdbcResult OdbcStatement::bindText(int index, std::string_view value) {
  // Indexes start at 1, as in ODBC: binding index 3 first grows the list to three slots and fills
  // the last.
  if (parameters_.size() < static_cast<std::size_t>(index)) parameters_.resize(index);
  auto& parameter = parameters_[index - 1];
  // The driver keeps the addresses and reads the value only at execute. A heap object of its own
  // keeps them fixed when the vector grows, even for a short text stored inside the string object
  // itself.
  parameter = std::make_unique<Parameter>();
  parameter->text.assign(value);
  parameter->indicator = static_cast<long>(value.size());
  // A column size of 0 is refused by some drivers; the empty text still has length 0.
  const SQLULEN columnSize = value.empty() ? 1 : value.size();
  SQLRETURN rc = SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_CHAR,
                                  SQL_VARCHAR, columnSize, 0, parameter->text.data(),
                                  static_cast<SQLLEN>(parameter->text.size()),
                                  reinterpret_cast<SQLLEN*>(&parameter->indicator));
  return fail(rc, "SQLBindParameter");
}

OdbcResult OdbcStatement::bindInt(int index, std::int32_t value) {
  if (parameters_.size() < static_cast<std::size_t>(index)) parameters_.resize(index);
  auto& parameter = parameters_[index - 1];
  parameter = std::make_unique<Parameter>();
  parameter->number = value;
  // With no indicator the driver takes the number as not null; the fixed C type gives its length.
  SQLRETURN rc = SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_SLONG,
                                  SQL_INTEGER, 0, 0, &parameter->number, 0, nullptr);
  return fail(rc, "SQLBindParameter");
}

OdbcResult OdbcStatement::execute() {
  // A cursor left open by the previous run would make the driver refuse a second SQLExecute. It is
  // closed even when a fault is injected below.
  closeCursor();
  if (OdbcFaultInjector* faults = connection_.faultInjector()) {
    if (auto diagnostic = faults->beforeExecute(text_)) return injected(*diagnostic, "SQLExecute");
  }
  return fail(SQLExecute(handle_), "SQLExecute");
}

// Gives -1 when the call fails; a driver may also report -1 when it does not know the count.
long OdbcStatement::rowCount() {
  SQLLEN rows = -1;
  if (!SQL_SUCCEEDED(SQLRowCount(handle_, &rows))) return -1;
  return static_cast<long>(rows);
}

OdbcResult OdbcStatement::fetch() { return fail(SQLFetch(handle_), "SQLFetch"); }

// An SQL NULL leaves the value empty, so the caller cannot tell it from an empty text.
OdbcResult OdbcStatement::getText(int column, std::string& value) {
  value.clear();
  // Read in pieces: the driver says how much is left after each (01004 truncation).
  char piece[4097];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(handle_, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, piece, sizeof piece, &indicator);
    // The previous piece was the last one. This is tested before SQL_SUCCEEDED, which counts
    // SQL_NO_DATA as a failure.
    if (rc == SQL_NO_DATA) return OdbcResult{};
    if (!SQL_SUCCEEDED(rc)) return fail(rc, "SQLGetData");
    // SQL_NULL_DATA is negative and would pass for a huge length in the unsigned comparison below.
    if (indicator == SQL_NULL_DATA) return OdbcResult{};
    const std::size_t room = sizeof piece - 1;
    // The indicator is the length left before this call, and each piece ends with a NUL, so 4096
    // bytes fit. A text of 10000 bytes reports 10000, 5904 and 1808: two full pieces are appended,
    // then the last 1808 bytes.
    if (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room) {
      value.append(piece, room);
      if (rc == SQL_SUCCESS) return OdbcResult{};
      continue;
    }
    value.append(piece, static_cast<std::size_t>(indicator));
    return OdbcResult{};
  }
}

OdbcResult OdbcStatement::getInt(int column, std::int32_t& value) {
  SQLINTEGER number = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(handle_, static_cast<SQLUSMALLINT>(column), SQL_C_SLONG, &number, 0, &indicator);
  if (!SQL_SUCCEEDED(rc)) return fail(rc, "SQLGetData");
  // NULL reads as 0. On a failed call the caller's value is left untouched.
  value = indicator == SQL_NULL_DATA ? 0 : number;
  return OdbcResult{};
}

// Drops the rows not yet fetched but keeps the prepared statement and its bound parameters.
// Without an open cursor it does nothing.
void OdbcStatement::closeCursor() { SQLFreeStmt(handle_, SQL_CLOSE); }

OdbcConnection::OdbcConnection() = default;

OdbcConnection::~OdbcConnection() { disconnect(); }

OdbcResult OdbcConnection::allocate() {
  // Releases the handles of an earlier connect first, so the object can connect again. When a
  // later step fails, the handles made so far stay in the members for the next disconnect.
  disconnect();
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_);
  if (!SQL_SUCCEEDED(rc)) {
    environment_ = nullptr;
    return resultOf(rc, "SQLAllocHandle(Env)", SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  }
  // The version must be set before a connection handle can be allocated from the environment.
  rc = SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) return resultOf(rc, "SQLSetEnvAttr", SQL_HANDLE_ENV, environment_);
  rc = SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_);
  if (!SQL_SUCCEEDED(rc)) {
    connection_ = nullptr;
    // No connection handle exists yet, so the reason is read from its parent, the environment.
    return resultOf(rc, "SQLAllocHandle(DB)", SQL_HANDLE_ENV, environment_);
  }
  rc = SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  if (!SQL_SUCCEEDED(rc)) return resultOf(rc, "SQLConnectAttr", SQL_HANDLE_DBC, connection_);
  return OdbcResult{};
}

OdbcResult OdbcConnection::connected(int code, const char* function) {
  OdbcResult result = resultOf(static_cast<SQLRETURN>(code), function, SQL_HANDLE_DBC, connection_);
  // Remembered so that disconnect knows whether there is a session to end.
  connected_ = result.ok();
  return result;
}

OdbcResult OdbcConnection::connectWithText(const std::string& connectionText) {
  OdbcResult result = allocate();
  if (!result.ok()) return result;
  if (faults_ != nullptr) {
    if (auto diagnostic = faults_->beforeConnect()) return injected(*diagnostic, "SQLDriverConnect");
  }
  SQLSMALLINT outLength = 0;
  // SQL_DRIVER_NOPROMPT keeps the driver from opening a dialog, so the text must hold all it
  // needs. The const_cast only suits the ODBC signature; the input text is not written.
  SQLRETURN rc = SQLDriverConnect(connection_, nullptr, const_cast<SQLCHAR*>(sqlText(connectionText)), SQL_NTS,
                                  nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
  return connected(rc, "SQLDriverConnect");
}

OdbcResult OdbcConnection::connectToSource(const std::string& dataSource, const std::string& user,
                                           const std::string& password) {
  OdbcResult result = allocate();
  if (!result.ok()) return result;
  if (faults_ != nullptr) {
    if (auto diagnostic = faults_->beforeConnect()) return injected(*diagnostic, "SQLConnect");
  }
  SQLRETURN rc = SQLConnect(connection_, const_cast<SQLCHAR*>(sqlText(dataSource)), SQL_NTS,
                            const_cast<SQLCHAR*>(sqlText(user)), SQL_NTS, const_cast<SQLCHAR*>(sqlText(password)),
                            SQL_NTS);
  return connected(rc, "SQLConnect");
}

// Works from child to parent: the session, the connection handle, then the environment, which
// cannot be freed while a connection handle remains. Clearing the members makes a second call
// harmless.
void OdbcConnection::disconnect() {
  if (connection_ != nullptr) {
    if (connected_) SQLDisconnect(connection_);
    SQLFreeHandle(SQL_HANDLE_DBC, connection_);
  }
  if (environment_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, environment_);
  connection_ = nullptr;
  environment_ = nullptr;
  connected_ = false;
}

OdbcResult OdbcConnection::setAutocommit(bool on) {
  SQLRETURN rc = SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  return resultOf(rc, "SQLSetConnectAttr", SQL_HANDLE_DBC, connection_);
}

// Matters after setAutocommit(false); with autocommit on, each statement is already committed by
// itself.
OdbcResult OdbcConnection::endTransaction(bool commit) {
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, connection_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  return resultOf(rc, "SQLEndTran", SQL_HANDLE_DBC, connection_);
}

// Empty when the driver does not answer; needs an open connection.
std::string OdbcConnection::databaseProductName() {
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(connection_, SQL_DBMS_NAME, name, sizeof name, &length))) return {};
  return reinterpret_cast<const char*>(name);
}

std::unique_ptr<OdbcStatement> OdbcConnection::prepare(std::string_view text, OdbcResult& result) {
  SQLHANDLE handle = SQL_NULL_HANDLE;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection_, &handle);
  if (!SQL_SUCCEEDED(rc)) {
    result = resultOf(rc, "SQLAllocHandle(stmt)", SQL_HANDLE_DBC, connection_);
    return nullptr;
  }
  // From here the statement owns the handle, so returning null after a failed prepare frees it.
  // The text is copied because a string_view need not end with the NUL that SQL_NTS relies on, and
  // execute shows the copy to the fault injector.
  std::unique_ptr<OdbcStatement> statement(new OdbcStatement(*this, handle, std::string(text)));
  rc = SQLPrepare(handle, const_cast<SQLCHAR*>(sqlText(statement->text_)), SQL_NTS);
  // Must come before the null return below, which frees the handle that holds the diagnostics.
  result = resultOf(rc, "SQLPrepare", SQL_HANDLE_STMT, handle);
  if (!result.ok()) return nullptr;
  return statement;
}

// Looks up the file that SQLAllocHandle was loaded from and tries the odbc folder beside it: with
// that file in D, the candidate is D/odbc/ plus the library name. If it is not there, the name is
// returned as given.
std::string odbcDriverPath(std::string_view library) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&SQLAllocHandle), &info) != 0 && info.dli_fname != nullptr) {
    std::filesystem::path candidate = std::filesystem::path(info.dli_fname).parent_path() / "odbc" / library;
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate.string();
  }
  return std::string(library);
}

}  // namespace zebhost
