// The object list table over a real configuration, driven as the host drives it: the
// items of one type across the whole configuration and below one parent, narrowed by
// resource type and by the INATTRS attribute filter; an unknown parent; an item deleted
// between two rows; and a session handle of another connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/typed_resource.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace object_list_table_test {

constexpr const char* kTable = "ZEBCVTKL";
constexpr std::uint64_t kConnection = 31;
constexpr const char* kNullHandle = "0000000000000000";
constexpr int kQueueType = 101;
constexpr int kTopicType = 102;
constexpr int kColour = 50;

// NORTH holds ALPHA (Q1, T2, Q3) and BRAVO (Q4); SOUTH holds CHARLIE, which holds nothing.
class ObjectListTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zebtest::makeTypedApplicationItems(*configuration);
    session = configuration.logOn("alice", kConnection);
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

  void make(const std::string& name, CMConfigItem* parent, int type, int resourceType = 0,
            const std::string& colour = "") {
    std::string attributes = "<8;0;1;" + name + ";>";
    if (!colour.empty()) attributes += "<" + std::to_string(kColour) + ";0;1;" + colour + ";>";
    items[name] =
        zebtest::makeStoredItem(*configuration, parent, type, attributes, nullptr, resourceType);
    ASSERT_NE(items[name], nullptr) << name;
  }

  FrontEndHost::Query query(const std::string& parent, std::int32_t type,
                            std::int32_t resourceType) const {
    return zebtest::tableQuery(kTable, 3, session, kConnection, "alice")
        .text("PHANDLE", parent)
        .integer("OTYPE", type)
        .integer("ORSCTYPE", resourceType);
  }
  std::string handleOf(const std::string& name) { return zebtest::handleText(*items.at(name)); }
  FrontEndHost::Result run(const FrontEndHost::Query& q) {
    return host.run(zebtest::TestLocator::directory(kTable), q);
  }

  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
  std::string session;
  std::map<std::string, CMConfigItem*> items;
};

TEST_F(ObjectListTableTest, ListsTheItemsOfATypeAcrossTheConfigurationOrBelowAParent) {
  struct Case {
    const char* parent;  // an item's name, or "" for the null handle
    std::int32_t type;
    std::int32_t resourceType;
    const char* attributes;  // INATTRS, or null for none
    std::vector<std::string> names;
  };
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
                 std::to_string(c.resourceType) + " filter " +
                 (c.attributes ? c.attributes : "none"));
    FrontEndHost::Query q = query(parent, c.type, c.resourceType);
    if (c.attributes != nullptr) q.parameter("INATTRS", c.attributes);
    const FrontEndHost::Result result = run(q);
    EXPECT_EQ(result.last(), probe::kEndOfData);
    EXPECT_EQ(result.codes.size(), result.rows.size() + 1)
        << "one call per row and one for the end";
    std::vector<std::string> names;
    for (const FrontEndHost::Row& r : result.rows) {
      const TableRow row(kTable, r);
      names.push_back(row.text("NAME"));
      EXPECT_EQ(row.status(), 0);
      EXPECT_EQ(row.integer("PRB_ACT"), 3);
      EXPECT_EQ(row.text("USER_HNDL"), session);
      EXPECT_EQ(row.text("PHANDLE"), parent);
      EXPECT_EQ(row.integer("OTYPE"), c.type);
      EXPECT_EQ(row.integer("ORSCTYPE"), c.resourceType);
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
  const std::string missing =
      handleOf("Q4").substr(0, 15) + (handleOf("Q4").back() == 'E' ? "D" : "E");
  const FrontEndHost::Result result = run(query(missing, CMObjectType::kResource, 0));
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.last(), probe::kEndOfData);
  const TableRow row(kTable, result.rows[0]);
  EXPECT_EQ(row.status(), zebtest::wideStatus(6048));
  EXPECT_EQ(row.text("PHANDLE"), missing);
  EXPECT_EQ(row.text("HANDLE"), "");
  EXPECT_EQ(row.text("NAME"), "");
}

TEST_F(ObjectListTableTest, AnItemDeletedBetweenTwoRowsEndsTheListWithItsStatusRow) {
  const std::vector<std::string> names = {"X1", "X2", "X3"};
  for (const std::string& name : names)
    make(name, items["CHARLIE"], CMObjectType::kResource, kQueueType);
  std::vector<std::string> handles;
  for (const std::string& name : names) handles.push_back(handleOf(name));
  // After the first row every item of the list goes: the second row finds its item gone.
  // Deleting takes ownership, which the request's session may take in update mode.
  CMUserSession* own =
      configuration->sessions().manager().findSession(zebtest::handleOfText(session));
  ASSERT_NE(own, nullptr);
  own->setMode(1, nullptr, 0);
  host.afterRow = [&](std::size_t rows) {
    if (rows != 1) return;
    for (const std::string& name : names) {
      ASSERT_EQ(items.at(name)->deleteFromConfig(0, nullptr, 0, nullptr), 0u) << name;
      items[name] = nullptr;
    }
  };
  const FrontEndHost::Result result = run(query(handleOf("CHARLIE"), CMObjectType::kResource, 0));
  ASSERT_EQ(result.rows.size(), 2u) << "the row of the deleted item is the last";
  EXPECT_EQ(result.last(), probe::kEndOfData);
  const TableRow first(kTable, result.rows[0]);
  const TableRow second(kTable, result.rows[1]);
  EXPECT_EQ(first.status(), 0);
  EXPECT_EQ(second.status(), zebtest::wideStatus(6048));
  EXPECT_NE(std::find(handles.begin(), handles.end(), second.text("HANDLE")), handles.end());
  EXPECT_NE(second.text("HANDLE"), first.text("HANDLE"));
  EXPECT_EQ(second.text("NAME"), "");
  EXPECT_EQ(second.text("RSC_NAME"), "");
}

TEST_F(ObjectListTableTest, AHandleOfAnotherConnectionGetsNoRowsOfTheList) {
  FrontEndHost::Query q = query(kNullHandle, CMObjectType::kResource, 0);
  q.connectionId = kConnection + 1;
  const FrontEndHost::Result result = run(q);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(TableRow(kTable, result.rows[0]).status(), zebtest::wideStatus(6052));
  EXPECT_EQ(TableRow(kTable, result.rows[0]).text("HANDLE"), "");
}

}  // namespace object_list_table_test
