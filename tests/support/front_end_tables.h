#pragma once
// What the tests of the client tables share beside the fake host (front_end_host.h, whose
// TestLocator::directory gives a table's locator): a query of a client connection asking
// for every column of the table, the columns of a row by name, and stored items made in
// the anchored configuration as a client's request makes them. Handles and statuses as a
// client sees them (client_handles.h) and external security (external_security.h) come
// with it.

#include <cstdint>
#include <string>
#include <vector>

#include "host/sqlfront/catalog.h"
#include "host/sqlfront/table_probe.h"
#include "objectmodel/config_handle.h"
#include "tests/support/client_handles.h"
#include "tests/support/external_security.h"
#include "tests/support/front_end_host.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"

class CMConfigItem;
class CMConfiguration;
class CMUserSession;

namespace zebtest {

// A query on the table from connection `connectionId` of `user`, with PRB_ACT and
// USER_HNDL and every output column of the table requested in order.
FrontEndHost::Query tableQuery(const char* table, std::int32_t prbAct, const std::string& handle,
                               std::uint64_t connectionId, const std::string& user);

// A row of such a query, its columns found by their catalogue names.
class TableRow {
 public:
  TableRow(const char* table, const FrontEndHost::Row& row);
  std::string text(const std::string& column) const;  // up to its NUL
  std::int32_t integer(const std::string& column) const;
  std::int32_t status() const { return integer("STATUS"); }

 private:
  zebhost::sqlfront::CatalogTable catalogue_;
  FrontEndHost::Row row_;
};

// Runs a query on the table's own locator and answers its one row; a failure when the
// query gave another number of rows or did not end with the end of data.
TableRow onlyRow(FrontEndHost& host, const char* table, const FrontEndHost::Query& query);
// Runs a query on the table's own locator with at most `maxCalls` calls and answers its
// rows; a failure when it did not end with the end of data.
std::vector<TableRow> tableRows(FrontEndHost& host, const char* table, const FrontEndHost::Query& query,
                                int maxCalls = 2000);
// An import request of the export and import table: `lines` for the import of the
// session under `start`, the last one when `last` is not 0.
FrontEndHost::Query xmlImportQuery(const std::string& session, std::uint64_t connection, const std::string& user,
                                   const std::string& start, const std::string& lines, int last);

// Lets the configuration make managed-system groups, managed systems and resources (the
// classes an application brings) as SpecItems, so a test can store such items.
void makeApplicationItems(CMConfiguration& configuration);

}  // namespace zebtest
