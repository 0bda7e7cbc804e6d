/*
 * Supplies the SQL that creates, finds, indexes and drops the store's two tables, and the setup a
 * new connection needs, for PostgreSQL or SQLite. The factory picks the variant from the product
 * name. Both variants share the two table definitions, so a column change reaches both. On SQLite
 * prepareConnection has to succeed first, since the other statements name ZEBT, which exists only
 * once the file is attached.
 */
#include "database/grv_dialect.h"

namespace {

// OBJECT_HANDLE is UNIQUE besides being in the primary key because the attribute table's foreign
// key refers to the handle alone, and such a column must be unique by itself.
constexpr const char* kCreateObjects =
    "CREATE TABLE ZEBT.ZEBObject(PARENT_HANDLE  CHAR(16)       NOT NULL, OBJECT_HANDLE  CHAR(16)       NOT NULL "
    "UNIQUE, PROTO_HANDLE   CHAR(16)       NOT NULL, OBJECT_TYPE    INTEGER        NOT NULL, RESOURCE_TYPE  INTEGER  "
    "      NOT NULL, OBJECT_NAME    VARCHAR(64)    NOT NULL, CONSTRAINT OBJ_KEYS PRIMARY KEY(OBJECT_HANDLE, "
    "PARENT_HANDLE))";

// ATTR_COUNT is not in the primary key, so the rows of one attribute are told apart by ATTR_NUM
// alone.
std::string createAttributes(const char* referencedTable) {
  return std::string(
             "CREATE TABLE ZEBT.ZEBAttributes(OBJECT_HANDLE  CHAR(16)       NOT NULL, ATTR_KEY       INTEGER        NOT "
             "NULL, ATTR_APP       INTEGER        NOT NULL, ATTR_COUNT     INTEGER        NOT NULL, ATTR_NUM       "
             "INTEGER        NOT NULL, ATTR_VALUE     VARCHAR(3584)  NOT NULL, CONSTRAINT ATTR_HDL FOREIGN KEY "
             "(OBJECT_HANDLE) REFERENCES ") +
         referencedTable +
         " (OBJECT_HANDLE) ON DELETE CASCADE, PRIMARY KEY(OBJECT_HANDLE, ATTR_KEY, ATTR_APP, ATTR_NUM))";
}

zebhost::OdbcResult run(zebhost::OdbcConnection& connection, const char* text) {
  zebhost::OdbcResult result;
  auto statement = connection.prepare(text, result);
  if (!statement) return result;
  return statement->execute();
}

class StandardDialect : public CMGRVDialect {
 public:
  const char* name() const override { return "PostgreSQL"; }
  // The driver asks for UTF8 text; the store's values are bytes, so the connection
  // takes the database's own encoding (SQL_ASCII keeps every byte as it is).
  zebhost::OdbcResult prepareConnection(zebhost::OdbcConnection& connection) const override {
    return run(connection, "SET client_encoding TO DEFAULT");
  }
  // The object table comes before the attribute table, whose foreign key needs it to exist.
  std::vector<std::string> createStatements() const override {
    return {"CREATE SCHEMA IF NOT EXISTS ZEBT", kCreateObjects, createAttributes("ZEBT.ZEBObject")};
  }
  // Names without quotes are kept in lower case.
  std::string tablesQuery() const override {
    return "SELECT 1 FROM information_schema.tables WHERE table_schema = 'zebt' AND table_name = 'zebobject'";
  }
  // The index goes to its table's schema.
  std::string parentIndexStatement() const override {
    return "CREATE INDEX IF NOT EXISTS OBJ_PARENT ON ZEBT.ZEBObject(PARENT_HANDLE)";
  }
};

class SQLiteDialect : public CMGRVDialect {
 public:
  const char* name() const override { return "SQLite"; }
  zebhost::OdbcResult prepareConnection(zebhost::OdbcConnection& connection) const override {
    zebhost::OdbcResult result;
    auto list = connection.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'", result);
    if (!list) return result;
    if (result = list->execute(); !result.ok()) return result;
    if (result = list->fetch(); !result.ok()) return result;
    std::string file;
    if (result = list->getText(1, file); !result.ok()) return result;
    // Closes the cursor, so no read is still open on the connection when the attach runs.
    list.reset();
    auto attach = connection.prepare("ATTACH DATABASE ? AS ZEBT", result);
    if (!attach) return result;
    if (result = attach->bindText(1, file); !result.ok()) return result;
    if (result = attach->execute(); !result.ok()) return result;
    return run(connection, "PRAGMA foreign_keys = ON");
  }
  std::vector<std::string> createStatements() const override {
    return {kCreateObjects, createAttributes("ZEBObject")};
  }
  std::string tablesQuery() const override {
    return "SELECT 1 FROM ZEBT.sqlite_master WHERE type = 'table' AND name = 'ZEBObject' COLLATE NOCASE";
  }
  // The schema names the index; its table is in the same one.
  std::string parentIndexStatement() const override {
    return "CREATE INDEX IF NOT EXISTS ZEBT.OBJ_PARENT ON ZEBObject(PARENT_HANDLE)";
  }
};

}  // namespace

// The match is case sensitive and accepts the word anywhere in the name; every other name gets the
// PostgreSQL form.
std::unique_ptr<CMGRVDialect> CMGRVDialect::forProduct(std::string_view productName) {
  if (productName.find("SQLite") != std::string_view::npos) return std::make_unique<SQLiteDialect>();
  return std::make_unique<StandardDialect>();
}

// The attribute table goes first: PostgreSQL refuses to drop a table that a foreign key still
// refers to.
std::vector<std::string> CMGRVDialect::dropStatements() const {
  return {"DROP TABLE IF EXISTS ZEBT.ZEBAttributes", "DROP TABLE IF EXISTS ZEBT.ZEBObject"};
}
