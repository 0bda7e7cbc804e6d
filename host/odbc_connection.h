#pragma once
// The host's ODBC service: a thin layer over the driver manager (unixODBC) so that no
// other folder includes an ODBC header.
//
// OdbcConnection: one environment and one connection handle, owned; connected by a
// connection text or a data-source name with user and password. It never writes a
// trace: callers decide what of a failure they show (the connection text and the
// password may hold secrets). Used by one thread at a time; its statements belong to it
// and must be destroyed before it.
// OdbcStatement: one prepared statement whose values travel only as bound parameters
// (each parameter's storage is owned by the statement until the next bind or its end).
// OdbcResult: the outcome of one call: the ODBC return code, the name of the call and
// the diagnostic records read right after it.
// OdbcFaultInjector: lets tests fail a connect or the n-th statement run, the way a
// wrapping file service drops writes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebhost {

struct OdbcDiagnostic {
  std::string sqlState;  // five characters
  std::int32_t nativeError = 0;
  std::string message;
};

struct OdbcResult {
  // The ODBC return codes the callers tell apart.
  static constexpr int kSuccess = 0;
  static constexpr int kSuccessWithInfo = 1;
  static constexpr int kStillExecuting = 2;
  static constexpr int kNeedData = 99;
  static constexpr int kNoData = 100;
  static constexpr int kError = -1;
  static constexpr int kInvalidHandle = -2;

  int code = kSuccess;
  std::string function;  // e.g. "SQLExecute"
  std::vector<OdbcDiagnostic> diagnostics;

  bool ok() const { return code == kSuccess || code == kSuccessWithInfo; }
  bool noData() const { return code == kNoData; }
  // The first diagnostic's state, or the empty text.
  std::string sqlState() const { return diagnostics.empty() ? std::string() : diagnostics.front().sqlState; }
};

class OdbcFaultInjector {
 public:
  virtual ~OdbcFaultInjector() = default;
  // A diagnostic to fail the connect with instead of connecting, or none.
  virtual std::optional<OdbcDiagnostic> beforeConnect() { return std::nullopt; }
  // A diagnostic to fail this run of `statement` with instead of running it, or none.
  virtual std::optional<OdbcDiagnostic> beforeExecute(std::string_view statement) { return std::nullopt; }
};

class OdbcConnection;

class OdbcStatement {
 public:
  ~OdbcStatement();
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;

  // The statement text with its parameter markers, as prepared.
  const std::string& text() const { return text_; }

  // Parameters count from 1. A text is bound with its length, so every byte counts.
  OdbcResult bindText(int index, std::string_view value);
  OdbcResult bindInt(int index, std::int32_t value);
  // Runs the statement with the values bound; an open result set is closed first.
  OdbcResult execute();
  // Rows touched by the last run of an insert, update or delete; -1 when unknown.
  long rowCount();
  // The next row of the result set; noData() after the last.
  OdbcResult fetch();
  // Columns count from 1. A column of the current row as text of any length (an SQL
  // NULL reads as the empty text) or as a number.
  OdbcResult getText(int column, std::string& value);
  OdbcResult getInt(int column, std::int32_t& value);
  // Closes the open result set so the statement may run again.
  void closeCursor();

 private:
  friend class OdbcConnection;
  OdbcStatement(OdbcConnection& connection, void* handle, std::string text);
  OdbcResult fail(int code, const char* function);

  struct Parameter {
    std::string text;
    std::int32_t number = 0;
    long indicator = 0;
  };

  OdbcConnection& connection_;
  void* handle_;
  std::string text_;
  std::vector<std::unique_ptr<Parameter>> parameters_;
};

class OdbcConnection {
 public:
  OdbcConnection();
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Allocates the handles (ODBC 3, autocommit on) and connects with a full connection
  // text; the result names the call that failed ("SQLAllocHandle(Env)", "SQLSetEnvAttr",
  // "SQLAllocHandle(DB)", "SQLConnectAttr", "SQLDriverConnect").
  OdbcResult connectWithText(const std::string& connectionText);
  // The same with a data-source name, user and password ("SQLConnect").
  OdbcResult connectToSource(const std::string& dataSource, const std::string& user, const std::string& password);
  // Disconnects and frees the connection and environment handles; safe when not connected.
  void disconnect();
  bool isConnected() const { return connected_; }

  OdbcResult setAutocommit(bool on);
  // Ends the transaction of the connection: commit or roll back.
  OdbcResult endTransaction(bool commit);
  // The driver's name of the database product (e.g. for choosing a dialect).
  std::string databaseProductName();

  // A prepared statement, or null with `result` telling why.
  std::unique_ptr<OdbcStatement> prepare(std::string_view text, OdbcResult& result);

  void setFaultInjector(OdbcFaultInjector* injector) { faults_ = injector; }
  OdbcFaultInjector* faultInjector() const { return faults_; }

 private:
  friend class OdbcStatement;
  OdbcResult allocate();
  OdbcResult connected(int code, const char* function);

  void* environment_ = nullptr;
  void* connection_ = nullptr;
  bool connected_ = false;
  OdbcFaultInjector* faults_ = nullptr;
};

// Where the driver manager's drivers live: `library` in the "odbc" folder beside the
// driver manager's own library when it is there, else `library` unchanged (a bare
// name the driver manager resolves itself). Lets a connection text name a driver
// without any system-wide driver registration.
std::string odbcDriverPath(std::string_view library);

}  // namespace zebhost
