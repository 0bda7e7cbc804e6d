// The front end behind the host's own SQL front: a statement parsed against a table's
// catalogue runs through the table-probe interface into the locator frame and comes back
// as rows of texts, as a client sees them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "frontend/anchor.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"
#include "frontend/table_list.h"
#include "frontend/zebtables.h"
#include "host/sqlfront/catalog.h"
#include "host/sqlfront/sql_parser.h"
#include "host/sqlfront/table_request.h"
#include "tests/support/test_locator.h"
#include "tests/support/pg_wire.h"

namespace probe = zebhost::sqlfront::probe;
using zebhost::sqlfront::CatalogColumn;
using zebhost::sqlfront::CatalogTable;
using zebhost::sqlfront::ColumnType;
using zebhost::sqlfront::TableRequest;

namespace sql_front_test {

// The name member is one byte longer than the 32 characters its column allows, which leaves room
// for the terminating null.
struct NameRow {
  ZebRowHeader header;
  char name[33];
};

// Echoes its NAME index column in two rows.
class NameTable : public ZebTable<NameRow> {
 public:
  NameTable(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, binding()) {}
  static const ZebTableBinding& binding() {
    // Built on the first call and shared by each later one, so the constructor and kNameClass work
    // from the same object. The index entry gives 32, the characters a filter may hold, and the
    // output entry 33, the whole member.
    static const ZebTableBinding b = ZebTableBinding::withCommonColumns(
        {{"NAME", probe::kTextType, 32}}, {{offsetof(NameRow, name), 33, probe::kTextType}}, sizeof(NameRow));
    return b;
  }
  static CatalogTable catalogue() {
    return CatalogTable{"NAMES",
                        {CatalogColumn{"PRB_ACT", ColumnType::kInteger, 0, true},
                         CatalogColumn{"USER_HNDL", ColumnType::kText, 16, true},
                         CatalogColumn{"STATUS", ColumnType::kInteger, 0, false},
                         CatalogColumn{"NAME", ColumnType::kText, 32, true}}};
  }
  // NAME is index value 2 because the common PRB_ACT and USER_HNDL come before it. The copy writes
  // at most 32 bytes and leaves the last byte of the member alone, so a full-length name ends only
  // if that byte is already zero.
  void setIndexValues(ZebWorkArea* wa) override {
    std::strncpy(row_.name, wa->indexText(2), sizeof row_.name - 1);
    zebtables::setIndexValues(wa);
  }
  // The base runs first and its return code is passed on. Only after a 0 is the total set to two,
  // and since nothing changes the row in between, both rows carry the same name.
  int zeb_First(ZebWorkArea* wa) override {
    const int rc = zebtables::zeb_First(wa);
    if (rc == 0) wa->rowTotal = 2;
    return rc;
  }
};

const ZebTableClass kNameClass{"NAMES", &zeb_MakeTable<NameTable>, &NameTable::binding, &NameTable::catalogue};
const ZebLocatorDescription kNameLocator{"NAMES", "names", 200, {}, ZebLoopKind::kA, ZebStatusRow::kBoth,
                                         ZebStopRule::kNone, ZebLastRule::kYes, false};

class SqlFrontTest : public ::testing::Test {
 protected:
  SqlFrontTest() {
    // The table must be in the catalogue before it is looked up by name on the next line.
    catalog.add(NameTable::catalogue());
    table.table = catalog.table("NAMES");
    table.locator = zebtest::TestLocator::use(kNameLocator, kNameClass);
    zeb_SetHostServices(&book);
  }
  // The book is a member and dies with the fixture, so the host services must stop pointing at it
  // first.
  ~SqlFrontTest() override { zeb_SetHostServices(nullptr); }

  // The rows as DataRow lines ("D queue one|0|3").
  std::vector<std::string> query(const std::string& text, TableRequest::Step& last) {
    // The result holds either a statement or something else. In the second case get_if gives null,
    // the check fails and no request is made.
    auto parsed = zebhost::sqlfront::parseStatement(text, catalog);
    const auto* statement = std::get_if<zebhost::sqlfront::Statement>(&parsed);
    EXPECT_NE(statement, nullptr);
    if (statement == nullptr) return {};
    TableRequest request(book, table, &ProcessEmit, std::get<zebhost::sqlfront::TableStatement>(*statement), {});
    std::string out;
    // Each step adds to the same text, so the rows are decoded together after the loop. The step
    // that ended it stays in last for the caller to check.
    while ((last = request.next(out)) == TableRequest::Step::kRow) {
    }
    return zebtest::pgwire::replies(out);
  }

  zebhost::sqlfront::RequestBook book{"testserver"};
  zebhost::sqlfront::Catalog catalog;
  zebhost::sqlfront::RegisteredTable table;
  zebtest::AnchoredConfiguration configuration;
};

TEST_F(SqlFrontTest, AnInternalQueryRunsThroughTheFrameIntoRowsOfTexts) {
  const std::string handle = configuration.logOn("ALICE", 0);
  TableRequest::Step last;
  const std::vector<std::string> rows =
      query("SELECT NAME, STATUS, PRB_ACT FROM NAMES WHERE PRB_ACT = 3 AND USER_HNDL = '" + handle +
                "' AND NAME = 'queue one'",
            last);
  EXPECT_EQ(last, TableRequest::Step::kEndOfData);
  EXPECT_EQ(rows, (std::vector<std::string>{"D queue one|0|3", "D queue one|0|3"}));
  // The request was local to query and is gone by now, so the book must count none.
  EXPECT_EQ(book.liveRequests(), 0u);
}

// The missing session is reported as data: one row with the code in STATUS and the handle echoed,
// after which the request ends normally.
TEST_F(SqlFrontTest, ANullHandleGetsOneNoSessionRow) {
  TableRequest::Step last;
  const std::vector<std::string> rows =
      query("SELECT STATUS, USER_HNDL FROM NAMES WHERE PRB_ACT = 3 AND USER_HNDL = '0000000000000000'", last);
  EXPECT_EQ(last, TableRequest::Step::kEndOfData);
  EXPECT_EQ(rows, (std::vector<std::string>{"D " + std::to_string(cmrc::wide(cmrc::kNoSessionForAccess)) +
                                             "|0000000000000000"}));
}

}  // namespace sql_front_test
