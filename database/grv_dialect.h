#pragma once
// CMGRVDialect: what differs between the relational databases the store runs on, in
// one place. The standard form (PostgreSQL) creates the schema "ZEBT" and names the
// referenced table with its schema. SQLite has no schemas of its own: every
// connection attaches its database file once more under the name "ZEBT" and switches
// foreign keys on (they are off per connection by default), and a reference names its
// table without the schema, which SQLite takes to be the referencing table's.
// Neither form creates the old insert trigger: it deletes rows with the key of the row
// just inserted and another value, which the primary key of the attribute rows never
// lets exist. Stateless; safe from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memory_manager.h"
#include "host/odbc_connection.h"

class CMGRVDialect : public CMMemoryManager {
 public:
  // The dialect of a database product as its driver names it.
  static std::unique_ptr<CMGRVDialect> forProduct(std::string_view productName);

  ~CMGRVDialect() override = default;

  virtual const char* name() const = 0;
  // Runs what every new connection needs before the store's first statement; on
  // failure the result of the call that failed.
  virtual zebhost::OdbcResult prepareConnection(zebhost::OdbcConnection& connection) const = 0;
  // The statements that create the schema, in order.
  virtual std::vector<std::string> createStatements() const = 0;
  // A select of the catalogue that yields a row once the tables exist: a first start
  // asks it instead of meeting an error on a table that is not there.
  virtual std::string tablesQuery() const = 0;
  // Makes the index of the object rows by parent unless it exists; every start runs it,
  // so a store made without it gains it. Children are read by parent: without it each
  // read scans every row.
  virtual std::string parentIndexStatement() const = 0;
  // The statements that remove the schema's tables (triggers go with their table); each
  // succeeds also when its table does not exist.
  std::vector<std::string> dropStatements() const;
};
