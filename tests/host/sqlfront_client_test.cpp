#include "host/sqlfront/sql_client.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_setting.h"

namespace sqlfront_client_test {

TEST(SqlClientTest, AStatusIsPrintedWithItsCodeAndEverythingElseAsItIs) {
  struct Case {
    const char* value;
    bool integer;
    const char* printed;
  };
  const Case cases[] = {
      {"4331428", true, "4331428 (0x4217A4, code 6052)"},
      {"4325377", true, "4325377 (0x420001, code 1)"},
      {"4325376", true, "4325376"},  // the base alone is no status
      {"4390912", true, "4390912"},  // 0x430000: past the statuses
      {"6048", true, "6048"},        // a bare code some tables store
      {"-4331428", true, "-4331428"},
      {"4331428", false, "4331428"},  // a text that looks like one
      {"12x", true, "12x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(zebhost::sqlfront::printedValue(c.value, c.integer), c.printed);
  }
}

TEST(SqlClientTest, TheLocalConnectionNamesTheSocketFolderAbsolutelyWithItsPort) {
  zebtest::ScopedSetting folder("ZEB_SQL_DIR", "/srv/it's here");
  zebtest::ScopedSetting port("ZEB_SQL_PORT", "6000");
  EXPECT_EQ(zebhost::sqlfront::localConnectionText("./data"),
            "host='/srv/it\\'s here' port=6000 dbname=zeb");
}

}  // namespace sqlfront_client_test
