// The logon table over a real configuration, driven as the host drives it: a logon makes
// a session of the connection's own user bound to that connection, with the client's
// time, affinity and version where given; a logon as someone else is refused.

#include <gtest/gtest.h>

#include <string>

#include "foundation/time.h"
#include "frontend/session_bindings.h"
#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace logon_table_test {

constexpr const char* kTable = "ZEBCVTLL";
constexpr std::uint64_t kConnection = 31;
constexpr const char* kNoHandle = "0000000000000000";

class LogonTableTest : public ::testing::Test {
 protected:
  // A logon of `user` on connection `connection` asking for `userId` (none: not given).
  FrontEndHost::Query logon(const std::string& userId, std::uint64_t connection = kConnection,
                            const std::string& user = "alice") const {
    FrontEndHost::Query q = zebtest::tableQuery(kTable, 3, kNoHandle, connection, user).text("APPLID", "QJ");
    if (!userId.empty()) q.text("USER_ID", userId);
    return q;
  }
  TableRow only(const FrontEndHost::Query& q) {
    const FrontEndHost::Result result = host.run(zebtest::TestLocator::directory(kTable), q);
    EXPECT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.last(), probe::kEndOfData);
    return TableRow(kTable, result.rows.empty() ? FrontEndHost::Row{} : result.rows[0]);
  }
  CMUserSession* sessionOf(const std::string& handle) {
    return configuration->sessions().manager().findSession(zebtest::handleOfText(handle));
  }
  // A heartbeat through the lock table with the handle, from the connection: its status.
  std::int32_t heartbeat(const std::string& handle, std::uint64_t connection, const std::string& user) {
    const FrontEndHost::Result result =
        host.run(zebtest::TestLocator::directory("ZEBCVTHL"),
                 zebtest::tableQuery("ZEBCVTHL", 3, handle, connection, user).integer("ACTION", 3));
    return result.rows.size() == 1 ? TableRow("ZEBCVTHL", result.rows[0]).status() : -1;
  }

  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
};

TEST_F(LogonTableTest, TwoLogonsOfOneUserMakeTwoSessionsBoundToTheConnection) {
  const TableRow first = only(logon("alice"));
  const TableRow second = only(logon("alice"));
  for (const TableRow* row : {&first, &second}) {
    EXPECT_EQ(row->status(), 0);
    EXPECT_EQ(row->integer("PRB_ACT"), 3);
    EXPECT_EQ(row->text("APPLID"), "QJ");
    EXPECT_EQ(row->text("PRODUCT_VER"), CMConfiguration::kProductVersion);
    EXPECT_EQ(row->text("USER_ID"), "alice");
    EXPECT_EQ(row->integer("LOGGED_ON"), 1);
    EXPECT_EQ(row->integer("ACCESS_CHECK"), 0);  // access checking is off
    const std::string handle = row->text("USER_HNDL");
    ASSERT_EQ(handle.size(), 16u);
    CMUserSession* session = sessionOf(handle);
    ASSERT_NE(session, nullptr);
    char name[49] = {};
    session->getName(name, sizeof name);
    EXPECT_STREQ(name, "alice");
    EXPECT_EQ(configuration.sessions().userOf(zebtest::handleOfText(handle)), "alice");
    // The handle works on its own connection only.
    EXPECT_EQ(heartbeat(handle, kConnection, "alice"), 0);
    EXPECT_EQ(heartbeat(handle, kConnection + 1, "alice"), zebtest::wideStatus(6052));
  }
  EXPECT_NE(first.text("USER_HNDL"), second.text("USER_HNDL"));
}

TEST_F(LogonTableTest, ALogonWithoutTimeAffinityOrVersionLeavesTheSessionAsItWasMade) {
  const TableRow row = only(logon("alice"));
  ASSERT_EQ(row.status(), 0);
  CMUserSession* session = sessionOf(row.text("USER_HNDL"));
  ASSERT_NE(session, nullptr);
  const CMTime now(1000000);
  EXPECT_EQ(session->convertToSessionTime(now), now);
  EXPECT_TRUE(session->getAffinity()->isNull());
  EXPECT_EQ(session->getClientVersion(), "03.00.00");
  EXPECT_EQ(row.text("TIME"), "");
  EXPECT_EQ(row.text("AFFINITY"), "");
}

TEST_F(LogonTableTest, TheClientsTimeAffinityAndVersionGoToTheSession) {
  // A client clock one day behind the server's.
  char timestamp[18] = {};
  (CMTime() - 86400).getVTTime(timestamp, sizeof timestamp);
  const TableRow row =
      only(logon("alice").text("TIME", timestamp).text("AFFINITY", "C0").parameter("CLIENT_VER", "04.01.00"));
  ASSERT_EQ(row.status(), 0);
  EXPECT_EQ(row.text("TIME"), timestamp);
  EXPECT_EQ(row.text("AFFINITY"), "C0");
  CMUserSession* session = sessionOf(row.text("USER_HNDL"));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(*session->getAffinity(), CMAffinity("C0"));
  EXPECT_EQ(session->getClientVersion(), "04.01.00");
  const CMTime server(2000000000);
  const long offset = static_cast<long>(session->convertToSessionTime(server) - server);
  // Whole seconds passed between the client's clock reading and the logon's.
  EXPECT_NEAR(offset, -86400, 60);
}

TEST_F(LogonTableTest, AConnectionLogsOnAsItsOwnUserOnly) {
  // Another user: refused, and no session made.
  TableRow row = only(logon("bob"));
  EXPECT_EQ(row.status(), zebtest::wideStatus(6095));
  EXPECT_EQ(row.text("USER_HNDL"), kNoHandle);
  EXPECT_EQ(row.integer("LOGGED_ON"), 0);
  EXPECT_EQ(configuration.sessions().size(), 0u);

  // No USER_ID: the connection's user.
  row = only(logon(""));
  ASSERT_EQ(row.status(), 0);
  EXPECT_EQ(row.text("USER_ID"), "alice");
  EXPECT_EQ(configuration.sessions().userOf(zebtest::handleOfText(row.text("USER_HNDL"))), "alice");

  // An internal caller (connection 0) logs on as it names, and binds nothing.
  row = only(logon("batch", 0, ""));
  ASSERT_EQ(row.status(), 0);
  CMUserSession* session = sessionOf(row.text("USER_HNDL"));
  ASSERT_NE(session, nullptr);
  char name[49] = {};
  session->getName(name, sizeof name);
  EXPECT_STREQ(name, "batch");
  EXPECT_EQ(configuration.sessions().userOf(zebtest::handleOfText(row.text("USER_HNDL"))), "");
}

}  // namespace logon_table_test
