// The logon table over the role fakes, queried as a client queries it through the host's
// table request: a logon makes a session of the connection's own user bound to that
// connection, with the client's time, affinity and version where given, and the
// affinity the profiles allow when access is checked; a logon as someone else is
// refused.

#include <gtest/gtest.h>

#include <string>

#include "foundation/time.h"
#include "frontend/session_bindings.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/test_ports.h"

using zebhost::sqlfront::Caller;
using zebtest::HostTables;

namespace logon_table_test {

constexpr std::uint64_t kConnection = 31;
constexpr const char* kNoHandle = "0000000000000000";

class LogonTableTest : public ::testing::Test {
 protected:
  LogonTableTest() {
    ports.buildBackground();
    // The runtime role says whether a refused session is refused because of a stop.
    ports.buildApplications();
    fakes.client().setProductVersion("QJ", "07.30.01");
  }

  // A logon asking for `userId` (none: not given); `more` adds conditions.
  static std::string logon(const std::string& userId, const std::string& more = "") {
    std::string sql = "SELECT * FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = '" + std::string(kNoHandle) +
                      "' AND APPLID = 'QJ'";
    if (!userId.empty()) sql += " AND USER_ID = '" + userId + "'";
    return sql + more;
  }
  // The one row of the statement run for `caller`.
  HostTables::Answer only(const std::string& sql, const Caller& caller = {"alice", kConnection}) {
    HostTables::Answer answer = tables.run(sql, caller);
    EXPECT_EQ(answer.failure, "");
    EXPECT_EQ(answer.rows.size(), 1u) << sql;
    return answer;
  }
  CMUserSession* sessionOf(const std::string& handle) {
    return fakes.client().findSession(zebtest::handleOfText(handle));
  }
  // A heartbeat through the lock table with the handle, from the connection: its status.
  std::int32_t heartbeat(const std::string& handle, std::uint64_t connection, const std::string& user) {
    const HostTables::Answer answer = tables.run(
        "SELECT STATUS FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = '" + handle + "' AND ACTION = 3",
        {user, connection});
    return answer.rows.size() == 1 ? answer.integer(0, "STATUS") : -1;
  }

  zebtest::TestPorts ports;
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
};

TEST_F(LogonTableTest, TwoLogonsOfOneUserMakeTwoSessionsBoundToTheConnection) {
  const HostTables::Answer first = only(logon("alice"));
  const HostTables::Answer second = only(logon("alice"));
  for (const HostTables::Answer* row : {&first, &second}) {
    EXPECT_EQ(row->integer(0, "STATUS"), 0);
    EXPECT_EQ(row->integer(0, "PRB_ACT"), 3);
    EXPECT_EQ(row->text(0, "APPLID"), "QJ");
    EXPECT_EQ(row->text(0, "PRODUCT_VER"), "07.30.01");
    EXPECT_EQ(row->text(0, "USER_ID"), "alice");
    EXPECT_EQ(row->integer(0, "LOGGED_ON"), 1);
    EXPECT_EQ(row->integer(0, "ACCESS_CHECK"), 0);  // access checking is off
    const std::string handle = row->text(0, "USER_HNDL");
    ASSERT_EQ(handle.size(), 16u);
    CMUserSession* session = sessionOf(handle);
    ASSERT_NE(session, nullptr);
    char name[49] = {};
    session->getName(name, sizeof name);
    EXPECT_STREQ(name, "alice");
    EXPECT_EQ(fakes.bindings().userOf(zebtest::handleOfText(handle)), "alice");
    // The handle works on its own connection only.
    EXPECT_EQ(heartbeat(handle, kConnection, "alice"), 0);
    EXPECT_EQ(heartbeat(handle, kConnection + 1, "alice"), zebtest::wideStatus(6052));
  }
  EXPECT_NE(first.text(0, "USER_HNDL"), second.text(0, "USER_HNDL"));
  EXPECT_EQ(fakes.client().sessionCount(), 2u);
}

TEST_F(LogonTableTest, ALogonWithoutTimeAffinityOrVersionLeavesTheSessionAsItWasMade) {
  const HostTables::Answer row = only(logon("alice"));
  ASSERT_EQ(row.integer(0, "STATUS"), 0);
  CMUserSession* session = sessionOf(row.text(0, "USER_HNDL"));
  ASSERT_NE(session, nullptr);
  const CMTime now(1000000);
  EXPECT_EQ(session->convertToSessionTime(now), now);
  // Without access checking: what the installed applications allow, none here.
  EXPECT_TRUE(session->getAffinity()->isNull());
  EXPECT_EQ(session->getClientVersion(), "03.00.00");
  EXPECT_EQ(row.text(0, "TIME"), "");
  EXPECT_EQ(row.text(0, "AFFINITY"), "");
}

TEST_F(LogonTableTest, TheClientsTimeAffinityAndVersionGoToTheSession) {
  fakes.client().setInstalledAffinity(CMAffinity("F0"));
  // A client clock one day behind the server's.
  char timestamp[18] = {};
  (CMTime() - 86400).getVTTime(timestamp, sizeof timestamp);
  const HostTables::Answer row = only(logon("alice", " AND TIME = '" + std::string(timestamp) +
                                                         "' AND AFFINITY = 'C0'" +
                                                         zebtest::namedParameter("CLIENT_VER", "04.01.00")));
  ASSERT_EQ(row.integer(0, "STATUS"), 0);
  EXPECT_EQ(row.text(0, "TIME"), timestamp);
  EXPECT_EQ(row.text(0, "AFFINITY"), "C0");
  CMUserSession* session = sessionOf(row.text(0, "USER_HNDL"));
  ASSERT_NE(session, nullptr);
  // Without access checking the client's own affinity stands, not the installed one.
  EXPECT_EQ(*session->getAffinity(), CMAffinity("C0"));
  EXPECT_EQ(session->getClientVersion(), "04.01.00");
  const CMTime server(2000000000);
  const long offset = static_cast<long>(session->convertToSessionTime(server) - server);
  // Whole seconds passed between the client's clock reading and the logon's.
  EXPECT_NEAR(offset, -86400, 60);
}

TEST_F(LogonTableTest, WithAccessCheckingTheProfilesAffinityIsNarrowedByWhatTheClientAsks) {
  ports.buildSessions().setAccessChecking(true);
  fakes.client().setInstalledAffinity(CMAffinity("FF"));
  fakes.client().setProfileAffinity(CMAffinity("3C"));
  struct Case {
    std::string asked;  // empty: not given
    CMAffinity expected;
  };
  for (const Case& c : {Case{"", CMAffinity("3C")}, Case{"F0", CMAffinity("30")}, Case{"C3", CMAffinity("00")}}) {
    SCOPED_TRACE(c.asked);
    const HostTables::Answer row = only(logon("alice", c.asked.empty() ? "" : " AND AFFINITY = '" + c.asked + "'"));
    ASSERT_EQ(row.integer(0, "STATUS"), 0);
    EXPECT_EQ(row.integer(0, "ACCESS_CHECK"), 1);
    CMUserSession* session = sessionOf(row.text(0, "USER_HNDL"));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(*session->getAffinity(), c.expected);
  }
}

TEST_F(LogonTableTest, AConnectionLogsOnAsItsOwnUserOnly) {
  // Another user: refused, and no session made.
  HostTables::Answer row = only(logon("bob"));
  EXPECT_EQ(row.integer(0, "STATUS"), zebtest::wideStatus(6095));
  EXPECT_EQ(row.text(0, "USER_HNDL"), kNoHandle);
  EXPECT_EQ(row.integer(0, "LOGGED_ON"), 0);
  EXPECT_EQ(fakes.bindings().size(), 0u);
  EXPECT_EQ(fakes.client().sessionCount(), 0u);

  // No USER_ID: the connection's user.
  row = only(logon(""));
  ASSERT_EQ(row.integer(0, "STATUS"), 0);
  EXPECT_EQ(row.text(0, "USER_ID"), "alice");
  EXPECT_EQ(fakes.bindings().userOf(zebtest::handleOfText(row.text(0, "USER_HNDL"))), "alice");

  // An internal caller (connection 0) logs on as it names, and binds nothing.
  row = only(logon("batch"), {});
  ASSERT_EQ(row.integer(0, "STATUS"), 0);
  CMUserSession* session = sessionOf(row.text(0, "USER_HNDL"));
  ASSERT_NE(session, nullptr);
  char name[49] = {};
  session->getName(name, sizeof name);
  EXPECT_STREQ(name, "batch");
  EXPECT_EQ(fakes.bindings().userOf(zebtest::handleOfText(row.text(0, "USER_HNDL"))), "");
}

}  // namespace logon_table_test
