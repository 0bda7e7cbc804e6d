// The lock and ownership table over a real configuration, driven as the host drives it:
// each ACTION, the owner list, log-off and the bare status of an unknown action.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frontend/session_bindings.h"
#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/session_port.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace lock_table_test {

constexpr const char* kTable = "ZEBCVTHL";
constexpr std::uint64_t kConnection = 21;

class LockTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zebtest::makeApplicationItems(*configuration);
    session = configuration.logOn("alice", kConnection);
    group = zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    system = zebtest::makeStoredItem(*configuration, group, CMObjectType::kManagedSystem, "<3;0;1;ALPHA;>");
    ASSERT_TRUE(group && system);
    for (const char* name : {"Q1", "Q2", "Q3"}) {
      queues.push_back(zebtest::makeStoredItem(*configuration, system, CMObjectType::kResource,
                                               std::string("<8;0;1;") + name + ";>"));
      ASSERT_NE(queues.back(), nullptr);
    }
  }

  FrontEndHost::Query query(std::int32_t action, const std::string& handle = "") const {
    return queryFor(session, kConnection, "alice", action, handle);
  }
  static FrontEndHost::Query queryFor(const std::string& user, std::uint64_t connection, const std::string& name,
                                      std::int32_t action, const std::string& handle) {
    FrontEndHost::Query q = zebtest::tableQuery(kTable, 3, user, connection, name).integer("ACTION", action);
    if (!handle.empty()) q.text("HANDLE", handle);
    return q;
  }
  FrontEndHost::Result run(const FrontEndHost::Query& q) { return host.run(zebtest::TestLocator::directory(kTable), q); }
  // The one row of a one-row request.
  TableRow only(const FrontEndHost::Query& q) { return zebtest::onlyRow(host, kTable, q); }
  CMUserSession& sessionOf(const std::string& handle) { return *zebtest::sessionOfText(*configuration, handle); }
  // A session of connection `connection` in update mode owning the item exclusively.
  std::string ownerOf(const char* user, std::uint64_t connection, const CMConfigItem& item) {
    const std::string handle = configuration.logOn(user, connection);
    EXPECT_EQ(TableRow(kTable, run(queryFor(handle, connection, user, 6, "")).rows.at(0)).status(), 0);
    EXPECT_EQ(TableRow(kTable, run(queryFor(handle, connection, user, 1, zebtest::handleText(item))).rows.at(0))
                  .status(),
              0);
    return handle;
  }

  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
  std::vector<CMConfigItem*> queues;
};

TEST_F(LockTableTest, OwningTakesTheNamedItemOrElseTheConfigurationType) {
  ASSERT_EQ(only(query(6)).status(), 0);  // update mode: exclusive ownership is allowed
  // A real handle owns the item and TYPE is not looked at.
  TableRow row = only(query(1, zebtest::handleText(*queues[0])).integer("TYPE", 99));
  EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(row.text("HANDLE"), zebtest::handleText(*queues[0]));
  EXPECT_EQ(row.integer("ACTION"), 1);
  EXPECT_EQ(row.integer("TYPE"), 99);
  EXPECT_EQ(sessionOf(session).ownershipCount(queues[0]->getHandle(), CMConfigItem::kOwnExclusive), 1);

  // Without HANDLE, and with the null handle, the configuration type is owned.
  EXPECT_EQ(only(query(1).integer("TYPE", kConfigDefined)).status(), 0);
  EXPECT_EQ(only(query(1, "0000000000000000").integer("TYPE", kConfigDefined)).status(), 0);
  EXPECT_EQ(sessionOf(session).configurationOwnershipCount(kConfigDefined), 2);
  // An item that does not exist.
  EXPECT_EQ(only(query(1, zebtest::handleText(*queues[0]).substr(0, 15) + "E")).status(), zebtest::wideStatus(6048));

  // Giving back: the item, then the type twice; a third time the session holds none.
  EXPECT_EQ(only(query(2, zebtest::handleText(*queues[0]))).status(), 0);
  EXPECT_EQ(sessionOf(session).ownershipCount(queues[0]->getHandle(), CMConfigItem::kOwnExclusive), 0);
  EXPECT_EQ(only(query(2, zebtest::handleText(*queues[0]))).status(), 0);  // not held: still 0
  EXPECT_EQ(only(query(2).integer("TYPE", kConfigDefined)).status(), 0);
  EXPECT_EQ(only(query(2, "0000000000000000").integer("TYPE", kConfigDefined)).status(), 0);
  EXPECT_EQ(only(query(2).integer("TYPE", kConfigDefined)).status(), zebtest::wideStatus(6026));
}

TEST_F(LockTableTest, ExclusiveOwnershipOutsideUpdateModeIsRefusedWithTheSessionsCode) {
  EXPECT_EQ(only(query(7)).status(), 0);  // browse mode
  EXPECT_EQ(only(query(1, zebtest::handleText(*queues[0]))).status(), zebtest::wideStatus(6013));
}

TEST_F(LockTableTest, TheOwnerListHasOneRowPerOwningSession) {
  // Nobody owns the system: no row.
  FrontEndHost::Result result = run(query(4, zebtest::handleText(*system)));
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(result.last(), probe::kEndOfData);

  // Three sessions own one queue each, so each shares the system.
  std::set<std::string> owners;
  const char* users[] = {"carol", "dave", "erin"};
  for (int i = 0; i < 3; ++i) {
    ownerOf(users[i], kConnection + 1 + static_cast<std::uint64_t>(i), *queues[static_cast<std::size_t>(i)]);
  }
  result = run(query(4, zebtest::handleText(*system)).integer("TYPE", 2));
  ASSERT_EQ(result.rows.size(), 3u);
  for (const FrontEndHost::Row& r : result.rows) {
    const TableRow row(kTable, r);
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.integer("PRB_ACT"), 3);
    EXPECT_EQ(row.text("USER_HNDL"), session);
    EXPECT_EQ(row.text("HANDLE"), zebtest::handleText(*system));
    EXPECT_EQ(row.integer("ACTION"), 4);
    EXPECT_EQ(row.integer("TYPE"), 2);
    owners.insert(row.text("OWNER"));
  }
  EXPECT_EQ(owners, (std::set<std::string>{"carol", "dave", "erin"}));

  // An item that does not exist: no row either.
  result = run(query(4, zebtest::handleText(*system).substr(0, 15) + "E"));
  EXPECT_TRUE(result.rows.empty());
}

TEST_F(LockTableTest, HeartbeatModesAndReleaseAllAnswerZero) {
  CMUserSession& own = sessionOf(session);
  for (std::int32_t action : {3, 6, 7}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(only(query(action)).status(), 0);
  }
  EXPECT_EQ(own.getMode(), 0);
  EXPECT_EQ(only(query(6)).status(), 0);
  EXPECT_EQ(own.getMode(), 1);
  ASSERT_EQ(only(query(1, zebtest::handleText(*queues[1]))).status(), 0);
  ASSERT_EQ(only(query(1).integer("TYPE", kConfigPrototypes)).status(), 0);
  EXPECT_GT(own.ownedObjectCount(), 0);
  EXPECT_EQ(only(query(8)).status(), 0);
  EXPECT_EQ(own.ownedObjectCount(), 0);
  EXPECT_EQ(own.configurationOwnershipCount(kConfigPrototypes), 0);
}

TEST_F(LockTableTest, LogOffEndsTheSessionAndItsHandleIsNoSessionAfterwards) {
  EXPECT_EQ(only(query(5)).status(), 0);
  EXPECT_EQ(configuration->sessions().manager().findSession(zebtest::handleOfText(session)), nullptr);
  EXPECT_EQ(configuration.sessions().size(), 0u);
  EXPECT_EQ(only(query(3)).status(), zebtest::wideStatus(6052));
}

TEST_F(LockTableTest, AnActionOutsideOneToEightAnswersTheBareStatusTwo) {
  for (std::int32_t action : {0, 9, -1}) {
    SCOPED_TRACE(action);
    const TableRow row = only(query(action));
    EXPECT_EQ(row.status(), 2);
    EXPECT_EQ(row.integer("ACTION"), action);
  }
}

}  // namespace lock_table_test
