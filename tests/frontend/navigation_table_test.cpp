// The navigation table over a real configuration, driven as the host drives it: the rows
// of an item's navigation path, the prototype and leaf flags, and the status rows of an
// unknown handle and of an item with nothing to navigate to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/session_bindings.h"
#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/handles.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace navigation_table_test {

constexpr const char* kTable = "ZEBCVT0L";
constexpr std::uint64_t kConnection = 11;

// An item whose class offers nothing to navigate to.
class NowhereItem : public CMConfigItem {
 public:
  NowhereItem(CMConfigurationPorts& configuration)
      : CMConfigItem(CMObjectType(CMObjectType::kResource), zebtest::handleOf(CMObjectType::kResource, 990),
                     nullptr, nullptr, nullptr, &configuration, 0) {}
  void buildNavigateHandleSet(CMCollection&) const override {}
};

class NavigationTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zebtest::makeApplicationItems(*configuration);
    session = configuration.logOn("alice", kConnection);
    group = zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    system = zebtest::makeStoredItem(*configuration, group, CMObjectType::kManagedSystem, "<3;0;1;ALPHA;>");
    queue = zebtest::makeStoredItem(*configuration, system, CMObjectType::kResource, "<8;0;1;ORDERS.IN;>");
    ASSERT_TRUE(group && system && queue);
  }

  FrontEndHost::Result navigate(const std::string& handle) {
    return host.run(zebtest::TestLocator::directory(kTable),
                    zebtest::tableQuery(kTable, 3, session, kConnection, "alice").text("HANDLE", handle));
  }

  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
  CMConfigItem* queue = nullptr;
};

TEST_F(NavigationTableTest, AnItemGivesOneRowPerItemOfItsPathFromTheRoot) {
  const FrontEndHost::Result result = navigate(zebtest::handleText(*queue));
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.last(), probe::kEndOfData);
  const std::vector<const CMConfigItem*> path = {group, system, queue};
  for (std::size_t i = 0; i < path.size(); ++i) {
    SCOPED_TRACE(i);
    const TableRow row(kTable, result.rows[i]);
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.integer("PRB_ACT"), 3);
    EXPECT_EQ(row.text("USER_HNDL"), session);
    EXPECT_EQ(row.text("HANDLE"), zebtest::handleText(*queue));
    EXPECT_EQ(row.text("BASED_ON"), "");  // based on no prototype
    EXPECT_EQ(row.text("TARGET"), zebtest::handleText(*path[i]));
    EXPECT_EQ(row.integer("PROTOTYPE"), 0);
    EXPECT_EQ(row.integer("LEAF"), path[i]->isLeaf() ? 1 : 0);
  }
  EXPECT_EQ(TableRow(kTable, result.rows[0]).integer("LEAF"), 0);
}

TEST_F(NavigationTableTest, PrototypesTheirRootsAndReferencesAreMarked) {
  CMConfigItem* root = configuration->directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 0);
  ASSERT_NE(root, nullptr);
  CMConfigItem* prototype =
      zebtest::makeStoredItem(*configuration, root, CMObjectType::kResourceGroupModel, "");
  ASSERT_NE(prototype, nullptr);
  CMConfigItem* reference =
      zebtest::makeStoredItem(*configuration, system, CMObjectType::kModelGroupRef, "", prototype);
  ASSERT_NE(reference, nullptr);

  FrontEndHost::Result result = navigate(zebtest::handleText(*reference));
  ASSERT_EQ(result.rows.size(), 3u);  // the group, the system, the reference
  const std::vector<std::int32_t> prototypeFlags = {0, 0, 1};
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const TableRow row(kTable, result.rows[i]);
    EXPECT_EQ(row.integer("PROTOTYPE"), prototypeFlags[i]);
    // The reference is based on the prototype: every row names it.
    EXPECT_EQ(row.text("BASED_ON"), zebtest::handleText(*prototype));
  }
  EXPECT_EQ(TableRow(kTable, result.rows[2]).text("TARGET"), zebtest::handleText(*reference));

  result = navigate(zebtest::handleText(*prototype));
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(TableRow(kTable, result.rows[0]).text("TARGET"), zebtest::handleText(*root));
  for (const FrontEndHost::Row& row : result.rows) EXPECT_EQ(TableRow(kTable, row).integer("PROTOTYPE"), 1);
}

TEST_F(NavigationTableTest, AQueryThatFindsNothingToShowGivesOneStatusRow) {
  NowhereItem nowhere(*configuration);
  configuration->directory().addToConfig(nowhere);
  struct Case {
    const char* what;
    std::string handle;
    std::int32_t status;
  } const cases[] = {
      {"unknown handle", zebtest::handleText(*queue).substr(0, 15) + "F", zebtest::wideStatus(6048)},
      {"nothing to navigate to", zebtest::handleText(nowhere), zebtest::wideStatus(6770)},
      {"null handle", "0000000000000000", zebtest::wideStatus(6048)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrontEndHost::Result result = navigate(c.handle);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.last(), probe::kEndOfData);
    const TableRow row(kTable, result.rows[0]);
    EXPECT_EQ(row.status(), c.status);
    EXPECT_EQ(row.text("HANDLE"), c.handle);
    EXPECT_EQ(row.text("TARGET"), "");
  }
  configuration->directory().unregister(nowhere);
}

// The session rules reach the table: another connection's handle, a handle written in
// lower case and the null handle are no session.
TEST_F(NavigationTableTest, AHandleThatIsNoSessionOfTheConnectionGivesTheNoSessionStatus) {
  const std::string other = configuration.logOn("bob", kConnection + 1);
  for (const std::string& handle :
       {other, std::string("00000000000000ab"), std::string("0000000000000000"), session.substr(0, 15)}) {
    SCOPED_TRACE(handle);
    const FrontEndHost::Result result =
        host.run(zebtest::TestLocator::directory(kTable),
                 zebtest::tableQuery(kTable, 3, handle, kConnection, "alice").text("HANDLE", zebtest::handleText(*queue)));
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(TableRow(kTable, result.rows[0]).status(), zebtest::wideStatus(6052));
  }
}

// A session that goes while its query runs: the rows after it carry the no-session
// status, whichever way it went, though the first rows were bound to it.
TEST_F(NavigationTableTest, ASessionThatGoesBetweenTwoRowsGivesTheNoSessionStatusFromTheNextRow) {
  struct Case {
    const char* what;
    bool ended;     // the session ended in the configuration
    bool unbound;   // its binding to the connection forgotten
  } const cases[] = {
      {"logged off", true, true},
      {"ended, still bound (a time-out)", true, false},
      {"unbound, still running (the connection went)", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session = configuration.logOn("alice", kConnection);
    const CMConfigHandle handle = zebtest::handleOfText(session);
    host.afterRow = [&](std::size_t rows) {
      if (rows != 1) return;
      if (c.ended) configuration->sessions().manager().endSession(handle);
      if (c.unbound) configuration.sessions().forget(handle);
    };
    const FrontEndHost::Result result = navigate(zebtest::handleText(*queue));
    host.afterRow = nullptr;
    ASSERT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(TableRow(kTable, result.rows[0]).status(), 0);
    EXPECT_EQ(TableRow(kTable, result.rows[1]).status(), zebtest::wideStatus(6052));
    EXPECT_EQ(TableRow(kTable, result.rows[2]).status(), zebtest::wideStatus(6052));
    EXPECT_EQ(result.last(), probe::kEndOfData);
  }
}

// A query whose session stays gets every row with status 0, also when another session
// of the same connection logs on and off between its rows.
TEST_F(NavigationTableTest, OtherSessionsComingAndGoingBetweenRowsLeaveTheQueryItsSession) {
  host.afterRow = [&](std::size_t rows) {
    const std::string other = configuration.logOn("bob", kConnection);
    if (rows == 2) configuration.sessions().forget(zebtest::handleOfText(other));
  };
  const FrontEndHost::Result result = navigate(zebtest::handleText(*queue));
  host.afterRow = nullptr;
  ASSERT_EQ(result.rows.size(), 3u);
  for (const FrontEndHost::Row& row : result.rows) EXPECT_EQ(TableRow(kTable, row).status(), 0);
}

}  // namespace navigation_table_test
