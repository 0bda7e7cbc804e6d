// The lock and ownership table over the role fakes, queried as a client queries it
// through the host's table request: each ACTION, the owner list, log-off and the bare
// status of an unknown action.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/session_bindings.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/session_port.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;
using zebtest::ScriptedItem;

namespace lock_table_test {

constexpr std::uint64_t kConnection = 21;
constexpr const char* kNullHandle = "0000000000000000";

class LockTableTest : public ::testing::Test {
 protected:
  LockTableTest() {
    ports.buildBackground();
    ports.buildApplications();
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&group), static_cast<CMConfigItem*>(system)}) {
      directory.registerItem(item);
    }
    for (CMConfigItem* queue : queues) directory.registerItem(queue);
    session = fakes.logOn("alice", kConnection);
  }

  // The lock table's query of `handle`'s session with ACTION; `more` adds conditions.
  static std::string query(const std::string& session, std::int32_t action, const std::string& more = "") {
    return "SELECT * FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session +
           "' AND ACTION = " + std::to_string(action) + more;
  }
  static std::string item(const CMConfigItem& item) { return " AND HANDLE = '" + zebtest::handleText(item) + "'"; }
  static std::string type(std::int32_t type) { return " AND TYPE = " + std::to_string(type); }
  HostTables::Answer run(const std::string& sql, const std::string& user = "alice",
                         std::uint64_t connection = kConnection) {
    HostTables::Answer answer = tables.run(sql, {user, connection});
    EXPECT_EQ(answer.failure, "") << sql;
    return answer;
  }
  // The STATUS of the one row of the session's query with ACTION.
  std::int32_t status(std::int32_t action, const std::string& more = "") {
    const HostTables::Answer answer = run(query(session, action, more));
    EXPECT_EQ(answer.rows.size(), 1u);
    return answer.rows.size() == 1 ? answer.integer(0, "STATUS") : -1;
  }
  CMUserSession& sessionOf(const std::string& handle) {
    return *fakes.client().findSession(zebtest::handleOfText(handle));
  }
  // A session of connection `connection` in update mode owning the item exclusively.
  std::string ownerOf(const char* user, std::uint64_t connection, const CMConfigItem& owned) {
    const std::string handle = fakes.logOn(user, connection);
    EXPECT_EQ(run(query(handle, 6), user, connection).integer(0, "STATUS"), 0);
    EXPECT_EQ(run(query(handle, 1, item(owned)), user, connection).integer(0, "STATUS"), 0);
    return handle;
  }

  zebtest::TestPorts ports;
  zebtest::FakeDirectory& directory = ports.buildDirectory();
  // The items outlive the sessions, which give back what they own as they go.
  ScriptedItem group{CMObjectType::kManagedSystemGroup, 1, nullptr, "NORTH"};
  ScriptedItem* system = new ScriptedItem(CMObjectType::kManagedSystem, 2, &group, "ALPHA");
  std::vector<ScriptedItem*> queues{new ScriptedItem(CMObjectType::kResource, 3, system, "Q1"),
                                    new ScriptedItem(CMObjectType::kResource, 4, system, "Q2"),
                                    new ScriptedItem(CMObjectType::kResource, 5, system, "Q3")};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::string session;
};

TEST_F(LockTableTest, OwningTakesTheNamedItemOrElseTheConfigurationType) {
  ASSERT_EQ(status(6), 0);  // update mode: exclusive ownership is allowed
  // A real handle owns the item and TYPE is not looked at.
  const HostTables::Answer row = run(query(session, 1, item(*queues[0]) + type(99)));
  ASSERT_EQ(row.rows.size(), 1u);
  EXPECT_EQ(row.integer(0, "STATUS"), 0);
  EXPECT_EQ(row.text(0, "HANDLE"), zebtest::handleText(*queues[0]));
  EXPECT_EQ(row.integer(0, "ACTION"), 1);
  EXPECT_EQ(row.integer(0, "TYPE"), 99);
  EXPECT_EQ(sessionOf(session).ownershipCount(queues[0]->getHandle(), CMConfigItem::kOwnExclusive), 1);

  // Without HANDLE, and with the null handle, the configuration type is owned.
  EXPECT_EQ(status(1, type(kConfigDefined)), 0);
  EXPECT_EQ(status(1, " AND HANDLE = '" + std::string(kNullHandle) + "'" + type(kConfigDefined)), 0);
  EXPECT_EQ(sessionOf(session).configurationOwnershipCount(kConfigDefined), 2);
  // An item that does not exist.
  EXPECT_EQ(status(1, " AND HANDLE = '" + zebtest::handleText(*queues[0]).substr(0, 15) + "E'"),
            zebtest::wideStatus(6048));

  // Giving back: the item, then the type twice; a third time the session holds none.
  EXPECT_EQ(status(2, item(*queues[0])), 0);
  EXPECT_EQ(sessionOf(session).ownershipCount(queues[0]->getHandle(), CMConfigItem::kOwnExclusive), 0);
  EXPECT_EQ(status(2, item(*queues[0])), 0);  // not held: still 0
  EXPECT_EQ(status(2, type(kConfigDefined)), 0);
  EXPECT_EQ(status(2, " AND HANDLE = '" + std::string(kNullHandle) + "'" + type(kConfigDefined)), 0);
  EXPECT_EQ(status(2, type(kConfigDefined)), zebtest::wideStatus(6026));
}

TEST_F(LockTableTest, ExclusiveOwnershipOutsideUpdateModeIsRefusedWithTheSessionsCode) {
  EXPECT_EQ(status(7), 0);  // browse mode
  EXPECT_EQ(status(1, item(*queues[0])), zebtest::wideStatus(6013));
}

TEST_F(LockTableTest, TheOwnerListHasOneRowPerOwningSession) {
  // Nobody owns the system: no row.
  EXPECT_TRUE(run(query(session, 4, item(*system))).rows.empty());

  // Three sessions own one queue each, so each shares the system.
  const char* users[] = {"carol", "dave", "erin"};
  for (std::size_t i = 0; i < 3; ++i) ownerOf(users[i], kConnection + 1 + i, *queues[i]);
  const HostTables::Answer owners = run(query(session, 4, item(*system) + type(2)));
  ASSERT_EQ(owners.rows.size(), 3u);
  std::set<std::string> names;
  for (std::size_t r = 0; r < owners.rows.size(); ++r) {
    EXPECT_EQ(owners.integer(r, "STATUS"), 0);
    EXPECT_EQ(owners.integer(r, "PRB_ACT"), 3);
    EXPECT_EQ(owners.text(r, "USER_HNDL"), session);
    EXPECT_EQ(owners.text(r, "HANDLE"), zebtest::handleText(*system));
    EXPECT_EQ(owners.integer(r, "ACTION"), 4);
    EXPECT_EQ(owners.integer(r, "TYPE"), 2);
    names.insert(owners.text(r, "OWNER"));
  }
  EXPECT_EQ(names, (std::set<std::string>{"carol", "dave", "erin"}));

  // An item that does not exist: no row either.
  EXPECT_TRUE(run(query(session, 4, " AND HANDLE = '" + zebtest::handleText(*system).substr(0, 15) + "E'"))
                  .rows.empty());
}

TEST_F(LockTableTest, HeartbeatModesAndReleaseAllAnswerZero) {
  CMUserSession& own = sessionOf(session);
  for (std::int32_t action : {3, 6, 7}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(status(action), 0);
  }
  EXPECT_EQ(own.getMode(), 0);
  EXPECT_EQ(status(6), 0);
  EXPECT_EQ(own.getMode(), 1);
  ASSERT_EQ(status(1, item(*queues[1])), 0);
  ASSERT_EQ(status(1, type(kConfigPrototypes)), 0);
  EXPECT_GT(own.ownedObjectCount(), 0);
  EXPECT_EQ(status(8), 0);
  EXPECT_EQ(own.ownedObjectCount(), 0);
  EXPECT_EQ(own.configurationOwnershipCount(kConfigPrototypes), 0);
}

TEST_F(LockTableTest, LogOffEndsTheSessionAndItsHandleIsNoSessionAfterwards) {
  EXPECT_EQ(status(5), 0);
  EXPECT_EQ(fakes.client().findSession(zebtest::handleOfText(session)), nullptr);
  EXPECT_EQ(fakes.bindings().size(), 0u);
  EXPECT_EQ(status(3), zebtest::wideStatus(6052));
}

TEST_F(LockTableTest, AnActionOutsideOneToEightAnswersTheBareStatusTwo) {
  for (std::int32_t action : {0, 9, -1}) {
    SCOPED_TRACE(action);
    const HostTables::Answer row = run(query(session, action));
    ASSERT_EQ(row.rows.size(), 1u);
    EXPECT_EQ(row.integer(0, "STATUS"), 2);
    EXPECT_EQ(row.integer(0, "ACTION"), action);
  }
}

}  // namespace lock_table_test
