#include "host/sqlfront/front_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/shared_library.h"
#include "host/sqlfront/table_request.h"
#include "tests/support/pg_wire.h"
#include "tests/support/scoped_setting.h"

#ifndef ZEB_TEST_DIRECTORY_FRONT_END
#error "the test target defines ZEB_TEST_DIRECTORY_FRONT_END"
#endif

namespace sqlfront_front_end_test {

using zebhost::sqlfront::FrontEnd;
using zebhost::sqlfront::RequestBook;
using zebhost::sqlfront::TableRequest;

// The library keeps the services of its first registration for the life of the process.
RequestBook& book() {
  static RequestBook* services = new RequestBook("testserver");
  return *services;
}

// A whole directory: the catalogue's table gets the directory's locator and emitter (a
// statement runs through them), the control entries are the library's own, and the
// locator of a table the catalogue lacks is not served.
TEST(SqlFrontFrontEnd, TheDirectoryGivesTheTablesLocatorsEmitterAndControlEntries) {
  FrontEnd front;
  std::string error;
  ASSERT_TRUE(front.load(ZEB_TEST_DIRECTORY_FRONT_END, book(), error)) << error;
  ASSERT_EQ(front.tables().tables.size(), 1u);
  EXPECT_EQ(front.tables().tables[0].table->name, "COUNTER");

  auto parsed = zebhost::sqlfront::parseStatement(
      "SELECT NOTE FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '2', 1)", *front.tables().catalog);
  ASSERT_TRUE(std::holds_alternative<zebhost::sqlfront::Statement>(parsed));
  TableRequest request(
      book(), front.tables().tables[0], front.tables().emitter,
      std::get<zebhost::sqlfront::TableStatement>(std::get<zebhost::sqlfront::Statement>(parsed)),
      {});
  std::string out;
  while (request.next(out) == TableRequest::Step::kRow) {
  }
  EXPECT_EQ(zebtest::pgwire::replies(out), (std::vector<std::string>{"D row 0", "D row 1"}));

  zebhost::SharedLibrary library;
  ASSERT_TRUE(zebhost::SharedLibrary::open(ZEB_TEST_DIRECTORY_FRONT_END, library, error)) << error;
  const zebhost::sqlfront::ControlEntries& controls = front.controls();
  EXPECT_EQ(reinterpret_cast<void*>(controls.start), library.symbol("ZEBCVTII"));
  EXPECT_EQ(reinterpret_cast<void*>(controls.command), library.symbol("ZEBCVTIC"));
  EXPECT_EQ(reinterpret_cast<void*>(controls.diagnose), library.symbol("ZEBCDIAG"));
  EXPECT_EQ(reinterpret_cast<void*>(controls.backup), library.symbol("ZEBCBKUP"));
  EXPECT_NE(controls.start, nullptr);
}

// A front end whose directory cannot serve its catalogue is refused at load, saying why;
// it keeps no control entries.
TEST(SqlFrontFrontEnd, ABrokenDirectoryIsRefusedWithAClearError) {
  struct Case {
    const char* broken;
    const char* error;
  };
  const Case cases[] = {
      {"refuse", "cnt1entd answered 12"},
      {"none", "cnt1entd registered no entry directory"},
      {"unnamed", "cnt1entd answered 8: entry 1 of the directory has no name"},
      {"bad-descriptor", "the directory's entry for the table COUNTER is no locator descriptor"},
      {"half-locator", "the directory's entry for the table COUNTER is no locator descriptor"},
      {"bad-emitter", "the directory's entry ZEBCVTPE is no emitter descriptor"},
      {"no-locator", "registers the table \"COUNTER\" without its locator"},
      {"twice", "registers two locators for the table \"COUNTER\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.broken);
    zebtest::ScopedSetting broken("ZEB_TEST_DIRECTORY", c.broken);
    FrontEnd front;
    std::string error;
    EXPECT_FALSE(front.load(ZEB_TEST_DIRECTORY_FRONT_END, book(), error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(front.controls().start, nullptr);
  }
}

}  // namespace sqlfront_front_end_test
