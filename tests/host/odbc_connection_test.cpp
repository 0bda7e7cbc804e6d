/*
 * Runs the ODBC wrapper against a real SQLite driver and a database file in a scratch directory.
 * The fixture connects and creates table T before each test, and statements then go from prepare
 * through binding and execute to fetch. Failures come back as OdbcResult values, with a null
 * statement when prepare itself fails. The last test needs no connection and looks only at how
 * driver names become paths.
 */
#include "host/odbc_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_setting.h"

namespace odbc_connection_test {

class OdbcConnectionTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can rely on an open
  // connection and an empty table T.
  void SetUp() override {
    const std::string text = "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") +
                             ";Database=" + zebtest::makeScratchDir("odbc") + "/test.db";
    ASSERT_TRUE(connection_.connectWithText(text).ok());
    ASSERT_TRUE(run("CREATE TABLE T(K INTEGER NOT NULL, V VARCHAR(20000) NOT NULL)").ok());
  }

  // Gives back prepare's result if there is no statement, otherwise execute's. The statement is
  // gone on return, so none stays open when a test ends its transaction.
  zebhost::OdbcResult run(const std::string& text) {
    zebhost::OdbcResult result;
    auto statement = connection_.prepare(text, result);
    return statement ? statement->execute() : result;
  }

  zebhost::OdbcConnection connection_;
};

TEST_F(OdbcConnectionTest, BoundValuesOfAnyLengthAndByteComeBackWhole) {
  std::string everyByte;
  // Zero is left out, which gives 255 bytes. The loop below stops at 40 copies, 10200 bytes, since
  // 39 make only 9945; that still fits the column's 20000.
  for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  // Longer than one piece of the column reader.
  std::string longValue;
  while (longValue.size() < 10000) longValue += everyByte;
  zebhost::OdbcResult result;
  auto insert = connection_.prepare("INSERT INTO T(K, V) VALUES(?, ?)", result);
  ASSERT_TRUE(insert);
  // The second value would end the literal and drop the table if it were pasted into the
  // statement's text; bound, it is plain data.
  const std::string values[] = {"", "'; DROP TABLE T; --", everyByte, longValue};
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(insert->bindInt(1, k).ok());
    ASSERT_TRUE(insert->bindText(2, values[k]).ok());
    ASSERT_TRUE(insert->execute().ok());
    EXPECT_EQ(insert->rowCount(), 1);
  }
  auto select = connection_.prepare("SELECT K, V FROM T ORDER BY K", result);
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->execute().ok());
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(select->fetch().ok());
    // Starts at -1 so that a getInt that wrote nothing could not pass for key 0.
    std::int32_t key = -1;
    std::string value;
    ASSERT_TRUE(select->getInt(1, key).ok());
    ASSERT_TRUE(select->getText(2, value).ok());
    EXPECT_EQ(key, k);
    EXPECT_EQ(value, values[k]);
  }
  // Running past the last row is reported as no data, distinct from an error.
  EXPECT_TRUE(select->fetch().noData());
}

TEST_F(OdbcConnectionTest, FailuresNameTheCallAndCarryTheDiagnostics) {
  zebhost::OdbcResult result;
  EXPECT_EQ(connection_.prepare("SELECT FROM NOWHERE", result), nullptr);
  EXPECT_EQ(result.code, zebhost::OdbcResult::kError);
  EXPECT_EQ(result.function, "SQLPrepare");
  ASSERT_FALSE(result.diagnostics.empty());
  EXPECT_EQ(result.sqlState().size(), 5u);
}

TEST_F(OdbcConnectionTest, AnInjectedFailureReplacesTheRunAndARollbackUndoesTheRest) {
  // Counts only statements that begin with INSERT, because the prefix test short-circuits before
  // the increment. The first gets an empty optional and runs; the second gets the diagnostic in
  // place of its run.
  class FailSecondInsert : public zebhost::OdbcFaultInjector {
   public:
    std::optional<zebhost::OdbcDiagnostic> beforeExecute(std::string_view statement) override {
      if (statement.rfind("INSERT", 0) != 0 || ++inserts != 2) return {};
      return zebhost::OdbcDiagnostic{"HY000", 1, "injected"};
    }
    int inserts = 0;
  } faults;
  connection_.setFaultInjector(&faults);
  // With autocommit on, the first insert would be permanent at once and the rollback below could
  // not bring the count back to 0.
  ASSERT_TRUE(connection_.setAutocommit(false).ok());
  EXPECT_TRUE(run("INSERT INTO T(K, V) VALUES(1, 'a')").ok());
  zebhost::OdbcResult failed = run("INSERT INTO T(K, V) VALUES(2, 'b')");
  EXPECT_EQ(failed.code, zebhost::OdbcResult::kError);
  EXPECT_EQ(failed.sqlState(), "HY000");
  ASSERT_TRUE(connection_.endTransaction(false).ok());
  ASSERT_TRUE(connection_.setAutocommit(true).ok());
  zebhost::OdbcResult result;
  auto count = connection_.prepare("SELECT COUNT(*) FROM T", result);
  ASSERT_TRUE(count && count->execute().ok() && count->fetch().ok());
  std::int32_t rows = -1;
  ASSERT_TRUE(count->getInt(1, rows).ok());
  EXPECT_EQ(rows, 0);
}

TEST(OdbcDriverPath, FindsInstalledDriversAndKeepsUnknownNames) {
  // A driver that was found comes back with a slash in its path, so this needs the PostgreSQL
  // driver installed; an unknown name is returned unchanged.
  EXPECT_NE(zebhost::odbcDriverPath("psqlodbca.so").find('/'), std::string::npos);
  EXPECT_EQ(zebhost::odbcDriverPath("no-such-driver.so"), "no-such-driver.so");
}

}  // namespace odbc_connection_test
