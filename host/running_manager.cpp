/*
 * Both ends of the commands that run beside a live manager. On the command's side,
 * commandThroughManager connects an SQL client and hands it to one function per command, which
 * logs on before it asks for anything and turns the outcome into exit code 0 or 1. On the
 * manager's side, controlStatements builds a hook that picks the backup statement out of the SQL
 * text, calls the backup function and answers with one row. The two sides meet in the control
 * table: the SELECT that backupThrough sends must keep the shape the hook accepts.
 */
#include "host/running_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "host/confined_file.h"
#include "host/sqlfront/catalog.h"
#include "host/sqlfront/sql_client.h"
#include "host/sqlfront/sql_parser.h"

namespace zebhost {
namespace {

using sqlfront::HostAnswer;
using sqlfront::SqlError;

// Holds the control table alone, so a statement on another table does not parse against it. The
// two columns flagged true are the ones the hook reads from the WHERE filters.
const sqlfront::Catalog& controlCatalog() {
  static const sqlfront::Catalog catalog = [] {
    sqlfront::Catalog built;
    built.add({kBackupControlTable,
               {{"NAME", sqlfront::ColumnType::kText, 255, true},
                {"STATUS", sqlfront::ColumnType::kInteger, 4, false},
                {"FILE", sqlfront::ColumnType::kText, 4096, false},
                {"USER_HNDL", sqlfront::ColumnType::kText, 16, true}}});
    return built;
  }();
  return catalog;
}

// The null handle: the logon's session is asked for, and the import goes to the top.
constexpr const char* kNullHandle = "0000000000000000";

// Logs on as the connection's user; the logon's row (USER_HNDL, STATUS, PRODUCT_VER), or
// nullopt after saying why.
std::optional<sqlfront::SqlClient::Row> logOn(sqlfront::SqlClient& client, std::FILE* err) {
  const auto rows = client.rows(std::string("SELECT USER_HNDL, STATUS, PRODUCT_VER FROM ZEBCVTLL WHERE PRB_ACT = 3 "
                                            "AND USER_HNDL = '") + kNullHandle + "' AND APPLID = 'QJ'");
  if (!rows) return std::nullopt;
  // A NULL status counts as a refusal, since only the text "0" passes. Callers index the returned
  // row from 0 to 2 unchecked and rely on the size test here.
  if (rows->size() != 1 || rows->front().size() != 3 || rows->front()[1].value_or("") != "0") {
    const std::string status = rows->empty() || rows->front().size() < 2 ? "none" : rows->front()[1].value_or("null");
    std::fprintf(err, "zebhost: the running manager refused the logon (status %s)\n",
                 sqlfront::printedValue(status.c_str(), true).c_str());
    return std::nullopt;
  }
  return rows->front();
}

// Whether the file holds an XML document: its first character after blanks is '<'.
bool looksLikeXml(const std::string& path) {
  // A file that cannot be opened, is empty or holds only blanks also answers false, so
  // importThrough refuses it before it logs on.
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  while (in.get(c)) {
    // The cast matters for bytes above 127: a negative char passed to isspace is undefined
    // behaviour.
    if (!std::isspace(static_cast<unsigned char>(c))) return c == '<';
  }
  return false;
}

int exportThrough(sqlfront::SqlClient& client, const std::string& name, std::FILE* err) {
  // Only a bare name keeps the joined path below directly inside the export folder.
  if (!isBareFileName(name)) {
    std::fprintf(err, "zebhost: export %s refused: give a bare file name (no folder, no leading \".\")\n",
                 name.c_str());
    return 1;
  }
  const std::filesystem::path folder = confinedDirectory("ZEB_EXPORT_DIR", "export");
  std::error_code ignored;
  // The overload with an error code does not throw on a file system error; an existing folder is
  // no error.
  std::filesystem::create_directories(folder, ignored);
  const std::string file = (folder / name).string();
  // The client's \export takes a file name up to the first blank.
  if (file.find_first_of(" \t\r\n") != std::string::npos) {
    std::fprintf(err, "zebhost: export %s refused: the export folder %s has a blank in its path\n", name.c_str(),
                 folder.c_str());
    return 1;
  }
  if (!logOn(client, err)) return 1;
  // The logon's row is not used here: the statement names the session as :'USER_HNDL', which the
  // client fills in, so the logon must have run on this same client.
  return client.run("\\export " + file +
                    "\nSELECT STATUS, LAST_LINE, XML_BLOCK FROM ZEBCVTZL WHERE PRB_ACT = 3 AND USER_HNDL = "
                    ":'USER_HNDL' AND RUN_TYPE = 1")
             ? 0
             : 1;
}

int importThrough(sqlfront::SqlClient& client, const std::string& file, std::FILE* err) {
  if (!looksLikeXml(file)) {
    std::fprintf(err,
                 "zebhost: import %s refused: a running manager imports XML documents (the export table's "
                 "format); an export file of a stopped manager is imported while none runs\n",
                 file.c_str());
    return 1;
  }
  // The command line below separates its arguments by blanks: with a file "a b.xml", the part
  // "b.xml" would land where the handle belongs.
  if (file.find_first_of(" \t\r\n") != std::string::npos) {
    std::fprintf(err, "zebhost: import %s refused: the client's import takes a file name without blanks\n",
                 file.c_str());
    return 1;
  }
  if (!logOn(client, err)) return 1;
  return client.run("\\import " + file + " " + kNullHandle) ? 0 : 1;
}

int backupThrough(sqlfront::SqlClient& client, const std::string& name, std::FILE* out, std::FILE* err) {
  // The backup runs in the session of the user running the command, so a manager that
  // checks access checks that user's right as it would any client's.
  const std::optional<sqlfront::SqlClient::Row> logon = logOn(client, err);
  if (!logon) return 1;
  // The name is not checked on this side; the hook does that. Quoting it as a literal keeps a
  // quote in the name from ending the text early and changing the statement.
  const auto rows = client.rows(std::string("SELECT STATUS, FILE FROM ") + kBackupControlTable +
                                " WHERE NAME = " + sqlfront::sqlLiteral(name) +
                                " AND USER_HNDL = " + sqlfront::sqlLiteral((*logon)[0].value_or("")));
  if (!rows) return 1;
  if (rows->size() != 1 || rows->front().size() != 2) {
    std::fprintf(err, "zebhost: the running manager answered the backup with %zu rows\n", rows->size());
    return 1;
  }
  const std::string status = rows->front()[0].value_or("");
  const std::string file = rows->front()[1].value_or("");
  if (status != "0") {
    // The sum is 4332009. The hook sends the status as decimal text, so strtol gets the same
    // number back; text that is no number gives 0 and falls to the general message.
    constexpr long kBackupNotAuthorized = 0x420000 + 6633;
    std::fprintf(err, "zebhost: backup %s failed (return code %s); %s\n", name.c_str(),
                 sqlfront::printedValue(status.c_str(), true).c_str(),
                 std::strtol(status.c_str(), nullptr, 10) == kBackupNotAuthorized
                     ? "the manager checks access, and the user running this command has no right ADMIN.BACKUP"
                     : "the manager's trace says why");
    return 1;
  }
  std::fprintf(out, "backup written to %s\n", file.c_str());
  return 0;
}

// The object types the check asks the object list table for.
constexpr int kHighestObjectType = 66;

int checkThrough(sqlfront::SqlClient& client, std::FILE* out, std::FILE* err) {
  const std::optional<sqlfront::SqlClient::Row> logon = logOn(client, err);
  if (!logon) return 1;
  // Index 2 is within the row because logOn returns only rows of three columns.
  const std::string version = (*logon)[2].value_or("");
  if (version.empty()) {
    std::fprintf(out, "product version not stored\n");
  } else {
    std::fprintf(out, "product version %s\n", version.c_str());
  }
  // One query per type, printed as it goes: a query that fails midway ends the check with 1, after
  // the lines of earlier types are already out.
  for (int type = 1; type <= kHighestObjectType; ++type) {
    const auto rows = client.rows("SELECT STATUS FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
                                  "PHANDLE = '" + std::string(kNullHandle) + "' AND OTYPE = " + std::to_string(type));
    if (!rows) return 1;
    long count = 0;
    for (const sqlfront::SqlClient::Row& row : *rows) {
      // Rows with another status are answers without an object, so a type that yields only such
      // rows counts 0 and prints no line.
      if (!row.empty() && row[0].value_or("") == "0") ++count;
    }
    if (count != 0) std::fprintf(out, "object type %d: %ld items\n", type, count);
  }
  return 0;
}

}  // namespace

// The returned hook owns the backup function and the directory, both moved in. It has three
// answers: nullopt leaves the statement to the SQL front, an SqlError refuses it, and a HostAnswer
// is the finished result.
sqlfront::HostStatements controlStatements(BackupControl backup, std::string backupDirectory) {
  return [backup = std::move(backup), backupDirectory = std::move(backupDirectory)](
             std::string_view text,
             const sqlfront::HostCaller& caller) -> std::optional<std::variant<HostAnswer, SqlError>> {
    // Only a statement that names the control table can be one (a quoted name holds no
    // escape that could spell it otherwise): every other statement of every client
    // passes here, and skips a parse it would only fail.
    const std::string_view table(kBackupControlTable);
    // ASCII folding inline: the locale's toupper, a call per byte, was a measurable part
    // of every statement.
    const auto sameLetter = [](char a, char b) {
      const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
      return fold(a) == fold(b);
    };
    // This test may let too much through, such as the table's name inside a text literal; the
    // parse below decides. It must not drop a real control statement, hence the comparison without
    // regard to case.
    if (std::search(text.begin(), text.end(), table.begin(), table.end(), sameLetter) == text.end())
      return std::nullopt;
    sqlfront::ParseResult parsed = sqlfront::parseStatement(text, controlCatalog());
    const auto* statement = std::get_if<sqlfront::Statement>(&parsed);
    const auto* control = statement ? std::get_if<sqlfront::TableStatement>(statement) : nullptr;
    // Whatever is not a control statement is the front's, errors included.
    if (control == nullptr) return std::nullopt;
    // Checked before the filters are looked at, so another caller learns nothing about what a
    // valid backup statement needs.
    if (!caller.serverUser)
      return SqlError{sqlfront::sqlstate::kInsufficientPrivilege,
                      "only the user running zebhost, over its Unix socket, may use " + control->table->name};
    std::string name;
    std::string session;
    for (const sqlfront::IndexFilter& filter : control->filters) {
      // A filter whose value is not a literal leaves the text empty. If a column is filtered
      // twice, the last literal wins.
      if (filter.column->name == "NAME" && filter.value.literal) name = *filter.value.literal;
      if (filter.column->name == "USER_HNDL" && filter.value.literal) session = *filter.value.literal;
    }
    // The session is optional, so empty passes; otherwise it takes exactly 16 hex digits, which
    // the null handle also satisfies.
    const bool handleText = session.empty() || (session.size() == 16 && std::all_of(session.begin(), session.end(), [](char c) {
                                                  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                                                }));
    if (control->kind != sqlfront::StatementKind::kSelect || !isBareFileName(name) || !handleText)
      return SqlError{sqlfront::sqlstate::kFeatureNotSupported,
                      std::string("a backup is SELECT STATUS, FILE FROM ") + kBackupControlTable +
                          " WHERE NAME = 'bare file name' [AND USER_HNDL = 'session handle']"};
    // The backup runs inside this call, and the client waits for it. A failed backup is no SQL
    // error: its code travels in STATUS, where backupThrough reads it.
    const std::uint32_t status = backup(name, session, caller.connectionId);
    HostAnswer answer;
    std::vector<std::optional<std::string>> row;
    // Follows the order in which the statement selected the columns, adding one header and one
    // value per turn so that the two stay aligned.
    for (const sqlfront::CatalogColumn* column : control->columns) {
      answer.columns.push_back({column->name, column->type});
      if (column->name == "STATUS") {
        // STATUS is declared as a four-byte integer, so a code with the top bit set goes out
        // negative: 0x80000001 becomes -2147483647.
        row.emplace_back(std::to_string(static_cast<std::int32_t>(status)));
      } else if (column->name == "FILE") {
        // Filled in whatever the status is, so the path alone does not prove that a backup exists.
        row.emplace_back((std::filesystem::path(backupDirectory) / name).string());
      } else if (column->name == "USER_HNDL") {
        row.emplace_back(session);
      } else {
        // NAME is the one column of the table left for this branch; a column added to the catalog
        // needs its own branch above.
        row.emplace_back(name);
      }
    }
    answer.rows.push_back(std::move(row));
    return answer;
  };
}

int commandThroughManager(const HostCommandLine& line, const std::string& connectionText, std::FILE* out,
                          std::FILE* err) {
  sqlfront::SqlClient client(out, err);
  // The message assumes that the caller has already found the data directory held by a manager;
  // nothing here tests that.
  if (!client.connect(connectionText)) {
    std::fprintf(err, "zebhost: a manager holds the data directory, but its SQL socket does not answer\n");
    return 1;
  }
  switch (line.kind) {
    case HostCommandKind::Export:
      return exportThrough(client, line.argument, err);
    case HostCommandKind::Import:
      return importThrough(client, line.argument, err);
    case HostCommandKind::Backup:
      return backupThrough(client, line.argument, out, err);
    case HostCommandKind::Check:
      return checkThrough(client, out, err);
    // Kinds without a route through SQL end here, after the connection was made but without a
    // logon.
    default:
      std::fprintf(err, "zebhost: this command does not run beside a running manager\n");
      return 1;
  }
}

}  // namespace zebhost
