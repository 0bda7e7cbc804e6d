// The navigation table over the role fakes, queried as a client queries it through the
// host's table request: the rows of an item's navigation path, the prototype and leaf
// flags, the status rows of an unknown handle and of an item with nothing to navigate
// to, and sessions that go or come between two rows of one request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/session_bindings.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_tree.h"
#include "tests/support/client_handles.h"
#include "tests/support/handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/spec_item.h"
#include "tests/support/test_ports.h"

using zebhost::sqlfront::Caller;
using zebtest::HostTables;
using zebtest::OpenRequest;

namespace navigation_table_test {

constexpr std::uint64_t kConnection = 11;

// An item whose class offers nothing to navigate to.
class NowhereItem : public CMConfigItem {
 public:
  explicit NowhereItem(CMConfigurationPorts& configuration)
      : CMConfigItem(CMObjectType(CMObjectType::kResource), zebtest::handleOf(CMObjectType::kResource, 990),
                     nullptr, nullptr, nullptr, &configuration, 0) {}
  void buildNavigateHandleSet(CMCollection&) const override {}
};

class NavigationTableTest : public ::testing::Test {
 protected:
  NavigationTableTest() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    // The items of every type are the applications' kind, named by attribute 8.
    ports.buildItems().setItemFactory([](const CMItemSpec& spec) { return new zebtest::SpecItem(spec); });
    session = fakes.logOn("alice", kConnection);
    group = tree.make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    system = group != nullptr ? tree.make(group, CMObjectType::kManagedSystem, "<3;0;1;ALPHA;>") : nullptr;
    queue = system != nullptr ? tree.make(system, CMObjectType::kResource, "<8;0;1;ORDERS.IN;>") : nullptr;
  }
  void SetUp() override { ASSERT_TRUE(group && system && queue); }

  static std::string sql(const std::string& session, const std::string& handle) {
    return "SELECT * FROM ZEBCVT0L WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND HANDLE = '" + handle + "'";
  }
  HostTables::Answer navigate(const std::string& handle) {
    HostTables::Answer answer = tables.run(sql(session, handle), {"alice", kConnection});
    EXPECT_FALSE(answer.waiting);
    EXPECT_EQ(answer.failure, "");
    return answer;
  }

  zebtest::TestPorts ports;
  zebtest::FakeTree tree{ports};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
  CMConfigItem* queue = nullptr;
};

TEST_F(NavigationTableTest, AnItemGivesOneRowPerItemOfItsPathFromTheRoot) {
  const HostTables::Answer result = navigate(zebtest::handleText(*queue));
  ASSERT_EQ(result.rows.size(), 3u);
  const std::vector<const CMConfigItem*> path = {group, system, queue};
  for (std::size_t i = 0; i < path.size(); ++i) {
    SCOPED_TRACE(i);
    const HostTables::Row row{&result, i};
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.integer("PRB_ACT"), 3);
    EXPECT_EQ(row.text("USER_HNDL"), session);
    EXPECT_EQ(row.text("HANDLE"), zebtest::handleText(*queue));
    EXPECT_EQ(row.text("BASED_ON"), "");  // based on no prototype
    EXPECT_EQ(row.text("TARGET"), zebtest::handleText(*path[i]));
    EXPECT_EQ(row.integer("PROTOTYPE"), 0);
    EXPECT_EQ(row.integer("LEAF"), path[i]->isLeaf() ? 1 : 0);
  }
  EXPECT_EQ(result.integer(0, "LEAF"), 0);
}

TEST_F(NavigationTableTest, PrototypesTheirRootsAndReferencesAreMarked) {
  CMConfigItem* root = tree.make(nullptr, CMObjectType::kGroupModelRoot, "");
  ASSERT_NE(root, nullptr);
  CMConfigItem* prototype = tree.make(root, CMObjectType::kResourceGroupModel, "");
  ASSERT_NE(prototype, nullptr);
  CMConfigItem* reference = tree.make(system, CMObjectType::kModelGroupRef, "", prototype);
  ASSERT_NE(reference, nullptr);

  HostTables::Answer result = navigate(zebtest::handleText(*reference));
  ASSERT_EQ(result.rows.size(), 3u);  // the group, the system, the reference
  const std::vector<std::int32_t> prototypeFlags = {0, 0, 1};
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result.integer(i, "PROTOTYPE"), prototypeFlags[i]);
    // The reference is based on the prototype: every row names it.
    EXPECT_EQ(result.text(i, "BASED_ON"), zebtest::handleText(*prototype));
  }
  EXPECT_EQ(result.text(2, "TARGET"), zebtest::handleText(*reference));

  result = navigate(zebtest::handleText(*prototype));
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.text(0, "TARGET"), zebtest::handleText(*root));
  for (std::size_t i = 0; i < result.rows.size(); ++i) EXPECT_EQ(result.integer(i, "PROTOTYPE"), 1);
}

TEST_F(NavigationTableTest, AQueryThatFindsNothingToShowGivesOneStatusRow) {
  NowhereItem nowhere(ports);
  ports.buildDirectory().registerItem(&nowhere);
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
    const HostTables::Answer result = navigate(c.handle);
    ASSERT_EQ(result.rows.size(), 1u);
    const HostTables::Row row{&result, 0};
    EXPECT_EQ(row.status(), c.status);
    EXPECT_EQ(row.text("HANDLE"), c.handle);
    EXPECT_EQ(row.text("TARGET"), "");
  }
  ports.buildDirectory().unregisterItem(&nowhere);
}

// The session rules reach the table: another connection's handle, a handle written in
// lower case and the null handle are no session; a handle cut short is no handle at all,
// which the host refuses before the table sees it.
TEST_F(NavigationTableTest, AHandleThatIsNoSessionOfTheConnectionGivesTheNoSessionStatus) {
  const std::string other = fakes.logOn("bob", kConnection + 1);
  for (const std::string& handle : {other, std::string("00000000000000ab"), std::string("0000000000000000")}) {
    SCOPED_TRACE(handle);
    zebtest::expectNoSession(tables.run(sql(handle, zebtest::handleText(*queue)), {"alice", kConnection}));
  }
  zebtest::expectNoSession(tables.run(sql(session.substr(0, 15), zebtest::handleText(*queue)), {"alice", kConnection}),
                           "22P02");
}

// A session that goes while its query runs: the rows after it carry the no-session
// status, whichever way it went, though the first rows were bound to it.
TEST_F(NavigationTableTest, ASessionThatGoesBetweenTwoRowsGivesTheNoSessionStatusFromTheNextRow) {
  struct Case {
    const char* what;
    bool ended;    // the session ended in the configuration
    bool unbound;  // its binding to the connection forgotten
  } const cases[] = {
      {"logged off", true, true},
      {"ended, still bound (a time-out)", true, false},
      {"unbound, still running (the connection went)", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session = fakes.logOn("alice", kConnection);
    const CMConfigHandle handle = zebtest::handleOfText(session);
    OpenRequest request(tables, sql(session, zebtest::handleText(*queue)), {"alice", kConnection});
    ASSERT_EQ(request.drive(1).rows.size(), 1u);
    if (c.ended) fakes.client().endSession(handle);
    if (c.unbound) fakes.bindings().forget(handle);
    const HostTables::Answer& result = request.drive();
    EXPECT_TRUE(request.ended());
    ASSERT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(result.integer(0, "STATUS"), 0);
    EXPECT_EQ(result.integer(1, "STATUS"), zebtest::wideStatus(6052));
    EXPECT_EQ(result.integer(2, "STATUS"), zebtest::wideStatus(6052));
  }
}

// A query whose session stays gets every row with status 0, also when another session
// of the same connection logs on and off between its rows.
TEST_F(NavigationTableTest, OtherSessionsComingAndGoingBetweenRowsLeaveTheQueryItsSession) {
  OpenRequest request(tables, sql(session, zebtest::handleText(*queue)), {"alice", kConnection});
  for (std::size_t rows = 1; rows <= 3; ++rows) {
    ASSERT_EQ(request.drive(1).rows.size(), rows);
    const std::string other = fakes.logOn("bob", kConnection);
    if (rows == 2) fakes.bindings().forget(zebtest::handleOfText(other));
  }
  const HostTables::Answer& result = request.drive();
  EXPECT_TRUE(request.ended());
  ASSERT_EQ(result.rows.size(), 3u);
  for (std::size_t i = 0; i < result.rows.size(); ++i) EXPECT_EQ(result.integer(i, "STATUS"), 0);
}

}  // namespace navigation_table_test
