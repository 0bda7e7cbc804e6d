// The object list table over the role fakes, queried as a client queries it through the
// host's table request: the items of one type across the whole configuration and below
// one parent, narrowed by resource type and by the INATTRS attribute filter; an unknown
// parent; an item deleted between two rows; and a session handle of another connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_tree.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/test_ports.h"
#include "tests/support/typed_resource.h"

using zebtest::HostTables;
using zebtest::OpenRequest;

namespace object_list_table_test {

// The fixture's session is logged on over this connection; a test that needs a connection the
// session does not belong to uses the next number, 32.
constexpr std::uint64_t kConnection = 31;
constexpr const char* kNullHandle = "0000000000000000";
// Two resource types let a query split the resources: Q1, Q3 and Q4 carry 101 and T2 carries 102,
// so a filter on 999 matches none of them.
constexpr int kQueueType = 101;
constexpr int kTopicType = 102;
// The filters in the case table spell this number out as "<50;...>", so changing it here alone
// would stop them from matching the items' colours.
constexpr int kColour = 50;

// NORTH holds ALPHA (Q1, T2, Q3) and BRAVO (Q4); SOUTH holds CHARLIE, which holds nothing.
class ObjectListTableTest : public ::testing::Test {
 protected:
  ObjectListTableTest() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    ports.buildItems().setItemFactory(&zebtest::makeTypedItem);
    session = fakes.logOn("alice", kConnection);
  }
  // Parents are made before their children, because items["NORTH"] on a name not yet made would
  // insert a null pointer and the child would then be made as a root. If one make() fails, the
  // later calls still run, but the fatal failure keeps the test body from starting.
  void SetUp() override {
    make("NORTH", nullptr, CMObjectType::kManagedSystemGroup);
    make("SOUTH", nullptr, CMObjectType::kManagedSystemGroup);
    make("ALPHA", items["NORTH"], CMObjectType::kManagedSystem);
    make("BRAVO", items["NORTH"], CMObjectType::kManagedSystem);
    make("CHARLIE", items["SOUTH"], CMObjectType::kManagedSystem);
    make("Q1", items["ALPHA"], CMObjectType::kResource, kQueueType, "RED");
    make("T2", items["ALPHA"], CMObjectType::kResource, kTopicType, "BLUE");
    make("Q3", items["ALPHA"], CMObjectType::kResource, kQueueType, "BLUE");
    make("Q4", items["BRAVO"], CMObjectType::kResource, kQueueType, "RED");
  }

  // For Q1 in RED the attribute text becomes "<8;0;1;Q1;><50;0;1;RED;>"; with no colour the second
  // entry is left out. A name used twice would replace the first item's entry in the map.
  void make(const std::string& name, CMConfigItem* parent, int type, int resourceType = 0,
            const std::string& colour = "") {
    std::string attributes = "<8;0;1;" + name + ";>";
    if (!colour.empty()) attributes += "<" + std::to_string(kColour) + ";0;1;" + colour + ";>";
    items[name] = tree.make(parent, type, attributes, nullptr, resourceType);
    ASSERT_NE(items[name], nullptr) << name;
  }

  // Uses the fixture's current session. A resourceType of 0 still goes into the condition but
  // narrows nothing, while null attributes leave INATTRS out of the statement altogether.
  std::string query(const std::string& parent, std::int32_t type, std::int32_t resourceType,
                    const char* attributes = nullptr) const {
    std::string sql = "SELECT * FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND PHANDLE = '" +
                      parent + "' AND OTYPE = " + std::to_string(type) +
                      " AND ORSCTYPE = " + std::to_string(resourceType);
    if (attributes != nullptr) sql += zebtest::namedParameter("INATTRS", attributes);
    return sql;
  }
  // The name must be in the map and its item must still exist: at() throws on an unknown name, and
  // an entry set to null after a deletion would be dereferenced.
  std::string handleOf(const std::string& name) { return zebtest::handleText(*items.at(name)); }
  // Suits only requests that finish in one go without failing as a whole. A refusal that comes
  // back as a status row passes these checks, so callers have to look at the row's status
  // themselves.
  HostTables::Answer run(const std::string& sql, std::uint64_t connection = kConnection) {
    HostTables::Answer answer = tables.run(sql, {"alice", connection});
    EXPECT_FALSE(answer.waiting) << sql;
    EXPECT_EQ(answer.failure, "") << sql;
    return answer;
  }

  // Declared first because the tree and the fakes are constructed from it; members are destroyed
  // in reverse order, so it also outlives them.
  zebtest::TestPorts ports;
  zebtest::FakeTree tree{ports};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::string session;
  std::map<std::string, CMConfigItem*> items;
};

TEST_F(ObjectListTableTest, ListsTheItemsOfATypeAcrossTheConfigurationOrBelowAParent) {
  struct Case {
    const char* parent;  // an item's name, or "" for the null handle
    std::int32_t type;
    std::int32_t resourceType;
    const char* attributes;  // INATTRS, or null for none
    // Kept in sorted order, since the names found are sorted before the comparison; the order in
    // which the table gives its rows is not tested.
    std::vector<std::string> names;
  };
  // NORTH holds only systems directly, yet a query for resources below it expects Q1, Q3, Q4 and
  // T2, so the list reaches deeper than direct children. The last two cases match nothing and
  // expect no rows at all, not a status row.
  const Case cases[] = {
      {"", CMObjectType::kResource, 0, nullptr, {"Q1", "Q3", "Q4", "T2"}},
      {"", CMObjectType::kResource, kQueueType, nullptr, {"Q1", "Q3", "Q4"}},
      {"", CMObjectType::kManagedSystem, 0, nullptr, {"ALPHA", "BRAVO", "CHARLIE"}},
      {"", CMObjectType::kResource, 0, "<50;0;1;RED;>", {"Q1", "Q4"}},
      {"", CMObjectType::kResource, kQueueType, "<50;0;1;BLUE;>", {"Q3"}},
      {"ALPHA", CMObjectType::kResource, 0, nullptr, {"Q1", "Q3", "T2"}},
      {"ALPHA", CMObjectType::kResource, kTopicType, nullptr, {"T2"}},
      {"ALPHA", CMObjectType::kResource, 0, "<50;0;1;BLUE;>", {"Q3", "T2"}},
      {"NORTH", CMObjectType::kManagedSystem, 0, nullptr, {"ALPHA", "BRAVO"}},
      {"NORTH", CMObjectType::kResource, 0, nullptr, {"Q1", "Q3", "Q4", "T2"}},
      {"CHARLIE", CMObjectType::kResource, 0, nullptr, {}},
      {"ALPHA", CMObjectType::kResource, 999, nullptr, {}},
  };
  for (const Case& c : cases) {
    const std::string parent = c.parent[0] != '\0' ? handleOf(c.parent) : kNullHandle;
    SCOPED_TRACE(std::string(c.parent) + " type " + std::to_string(c.type) + " resource type " +
                 std::to_string(c.resourceType) + " filter " + (c.attributes ? c.attributes : "none"));
    // Driven one row at a time: each row is one call of the table, and then the end.
    OpenRequest request(tables, query(parent, c.type, c.resourceType, c.attributes), {"alice", kConnection});
    // The answer accumulates: three names give 1, 2 and then 3 rows. Even after the last row the
    // request has not ended, because the end takes one more call. With no names the loop is
    // skipped.
    for (std::size_t rows = 1; rows <= c.names.size(); ++rows) {
      EXPECT_EQ(request.drive(1).rows.size(), rows);
      EXPECT_FALSE(request.ended());
    }
    const HostTables::Answer& result = request.drive();
    EXPECT_TRUE(request.ended());
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.rows.size(), c.names.size());
    std::vector<std::string> names;
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
      const HostTables::Row row{&result, r};
      names.push_back(row.text("NAME"));
      EXPECT_EQ(row.status(), 0);
      EXPECT_EQ(row.integer("PRB_ACT"), 3);
      EXPECT_EQ(row.text("USER_HNDL"), session);
      EXPECT_EQ(row.text("PHANDLE"), parent);
      EXPECT_EQ(row.integer("OTYPE"), c.type);
      EXPECT_EQ(row.integer("ORSCTYPE"), c.resourceType);
      // Fatal, because handleOf() on the next line would throw for a name the fixture never made.
      ASSERT_TRUE(items.count(names.back())) << names.back();
      EXPECT_EQ(row.text("HANDLE"), handleOf(names.back()));
      EXPECT_EQ(row.text("RESERVED"), "");
      const bool resource = c.type == CMObjectType::kResource;
      EXPECT_EQ(row.text("RSC_NAME"), resource ? "RSC:" + names.back() : "");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(ObjectListTableTest, AParentThatIsNoItemGivesOneStatusRow) {
  // Changes only the last digit of Q4's handle, to E, or to D if it already is E, so the result
  // keeps its form but always differs from Q4's.
  const std::string missing = handleOf("Q4").substr(0, 15) + (handleOf("Q4").back() == 'E' ? "D" : "E");
  const HostTables::Answer result = run(query(missing, CMObjectType::kResource, 0));
  ASSERT_EQ(result.rows.size(), 1u);
  const HostTables::Row row{&result, 0};
  EXPECT_EQ(row.status(), zebtest::wideStatus(6048));
  EXPECT_EQ(row.text("PHANDLE"), missing);
  EXPECT_EQ(row.text("HANDLE"), "");
  EXPECT_EQ(row.text("NAME"), "");
}

TEST_F(ObjectListTableTest, AnItemDeletedBetweenTwoRowsEndsTheListWithItsStatusRow) {
  const std::vector<std::string> names = {"X1", "X2", "X3"};
  // CHARLIE is empty in the fixture, so the list below it is exactly these three items.
  for (const std::string& name : names) make(name, items["CHARLIE"], CMObjectType::kResource, kQueueType);
  // The handles are saved as text now, because handleOf() cannot be used once the items are
  // deleted.
  std::vector<std::string> handles;
  for (const std::string& name : names) handles.push_back(handleOf(name));
  // After the first row every item of the list goes: the second row finds its item gone.
  // Deleting takes ownership, which the request's session may take in update mode.
  CMUserSession* own = fakes.client().findSession(zebtest::handleOfText(session));
  ASSERT_NE(own, nullptr);
  own->setMode(1, nullptr, 0);
  OpenRequest request(tables, query(handleOf("CHARLIE"), CMObjectType::kResource, 0), {"alice", kConnection});
  ASSERT_EQ(request.drive(1).rows.size(), 1u);
  {
    // The enclosing braces end this work unit before the request is driven again.
    CMWorkUnitScope work(&ports);
    for (const std::string& name : names) {
      ASSERT_EQ(items.at(name)->deleteFromConfig(0, nullptr, 0, nullptr), 0u) << name;
      items[name] = nullptr;
    }
  }
  const HostTables::Answer& result = request.drive();
  EXPECT_TRUE(request.ended());
  // Three items were listed, but the first one found gone closes the list, so the third gets no
  // row.
  ASSERT_EQ(result.rows.size(), 2u) << "the row of the deleted item is the last";
  const HostTables::Row first{&result, 0};
  const HostTables::Row second{&result, 1};
  EXPECT_EQ(first.status(), 0);
  EXPECT_EQ(second.status(), zebtest::wideStatus(6048));
  // Which item comes second is left open: any of the three handles will do, as long as it is not
  // the first row's again.
  EXPECT_NE(std::find(handles.begin(), handles.end(), second.text("HANDLE")), handles.end());
  EXPECT_NE(second.text("HANDLE"), first.text("HANDLE"));
  EXPECT_EQ(second.text("NAME"), "");
  EXPECT_EQ(second.text("RSC_NAME"), "");
}

TEST_F(ObjectListTableTest, AHandleOfAnotherConnectionGetsNoRowsOfTheList) {
  // User and session handle are the valid ones; only the connection differs, 32 instead of 31, so
  // the refusal can come from nothing else.
  const HostTables::Answer result = run(query(kNullHandle, CMObjectType::kResource, 0), kConnection + 1);
  zebtest::expectNoSession(result);
  EXPECT_EQ(result.text(0, "HANDLE"), "");
}

}  // namespace object_list_table_test
