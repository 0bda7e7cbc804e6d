// The group topology table over a real configuration, driven as the host drives it: one
// row per connection the group reports, and the status row of an item that is missing or
// reports none.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/connection_set.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/spec_item.h"

using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace group_topology_table_test {

constexpr const char* kTable = "ZEBCVTJL";
constexpr std::uint64_t kConnection = 51;
constexpr const char* kNull = "0000000000000000";

// A connection described as its two ends.
class NamedConnection : public CMConnection {
 public:
  using CMConnection::CMConnection;
  int getCharAttrSize() const override { return 5; }
  void getCharAttr(char* buffer, int size) const override { std::snprintf(buffer, static_cast<std::size_t>(size), "link"); }
};

// A group reports a connection between each two of its systems that follow each other,
// the first one both ways.
class LinkedGroup : public zebtest::SpecItem {
 public:
  using SpecItem::SpecItem;
  void getConnections(CMConnectionSet& connections, CMConfigItem*) override {
    getChildren(1, nullptr);
    const auto& children = childItems();
    for (std::size_t i = 1; i < children.size(); ++i) {
      connections.insert(new NamedConnection(children[i - 1], children[i],
                                             i == 1 ? CMConnection::kBothWays : CMConnection::kFromFirst));
    }
  }
};

class GroupTopologyTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configuration->items().setItemMaker([](const CMItemSpec& spec) -> CMConfigItem* {
      if (spec.type.getType() == CMObjectType::kManagedSystemGroup) return new LinkedGroup(spec);
      if (spec.type.getType() == CMObjectType::kManagedSystem) return new zebtest::SpecItem(spec);
      return nullptr;
    });
    session = configuration.logOn("alice", kConnection);
    group = zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    lone = zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;LONE;>");
    ASSERT_TRUE(group && lone);
    for (const char* name : {"A", "B", "C", "D"}) {
      systems.push_back(zebtest::makeStoredItem(*configuration, group, CMObjectType::kManagedSystem,
                                                std::string("<8;0;1;") + name + ";>"));
      ASSERT_NE(systems.back(), nullptr);
    }
  }
  std::vector<TableRow> rows(const std::string& handle) {
    return zebtest::tableRows(host, kTable,
                              zebtest::tableQuery(kTable, 3, session, kConnection, "alice").text("GRP_HNDL", handle));
  }

  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* lone = nullptr;
  std::vector<CMConfigItem*> systems;
};

TEST_F(GroupTopologyTableTest, EachConnectionOfTheGroupIsOneRow) {
  const std::vector<TableRow> all = rows(zebtest::handleText(*group));
  ASSERT_EQ(all.size(), 3u);
  // The connections in the set's order; each pair whatever its order in the set.
  std::set<std::tuple<std::string, std::string, int>> seen;
  for (const TableRow& row : all) {
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.text("GRP_HNDL"), zebtest::handleText(*group));
    EXPECT_EQ(row.text("CONN_TEXT"), "link");
    std::string first = row.text("FIRST_NAME");
    std::string second = row.text("SECOND_NAME");
    const CMConfigItem* firstItem = nullptr;
    for (const CMConfigItem* system : systems) {
      if (system->getNameText(49) == first) firstItem = system;
    }
    ASSERT_NE(firstItem, nullptr) << first;
    EXPECT_EQ(row.text("FIRST_HNDL"), zebtest::handleText(*firstItem));
    if (first > second) std::swap(first, second);
    seen.emplace(first, second, row.integer("CONN_TYPE"));
  }
  // The type as the connection keeps it (relative to its own first item).
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& [a, b, type] : seen) {
    pairs.emplace(a, b);
    EXPECT_TRUE(type >= CMConnection::kFromFirst && type <= CMConnection::kBothWays) << type;
  }
  EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{{"A", "B"}, {"B", "C"}, {"C", "D"}}));
  EXPECT_EQ(std::get<2>(*seen.begin()), CMConnection::kBothWays);
}

TEST_F(GroupTopologyTableTest, AnItemWithoutConnectionsAnswersAsAMissingOne) {
  const std::string real = zebtest::handleText(*systems[0]);
  const std::string missing = real.substr(0, 15) + (real.back() == 'E' ? "F" : "E");
  for (const std::string& handle : {zebtest::handleText(*lone), zebtest::handleText(*systems[0]), missing,
                                    std::string(kNull)}) {
    SCOPED_TRACE(handle);
    const std::vector<TableRow> all = rows(handle);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status(), zebtest::wideStatus(6048));
    EXPECT_EQ(all[0].text("FIRST_HNDL"), "");
  }
}

}  // namespace group_topology_table_test
