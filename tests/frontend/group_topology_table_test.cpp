// The group topology table over the role fakes, queried as a client queries it through
// the host's table request: one row per connection the group reports, and the status
// row of an item that is missing or reports none.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "objectmodel/config_item.h"
#include "objectmodel/connection_set.h"
#include "objectmodel/object_type.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;
using zebtest::ScriptedItem;

namespace group_topology_table_test {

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
class LinkedGroup : public ScriptedItem {
 public:
  using ScriptedItem::ScriptedItem;
  std::vector<const CMConfigItem*> systems;
  void getConnections(CMConnectionSet& connections, CMConfigItem*) override {
    for (std::size_t i = 1; i < systems.size(); ++i) {
      connections.insert(new NamedConnection(systems[i - 1], systems[i],
                                             i == 1 ? CMConnection::kBothWays : CMConnection::kFromFirst));
    }
  }
};

class GroupTopologyTableTest : public ::testing::Test {
 protected:
  GroupTopologyTableTest() {
    ports.buildBackground();
    ports.buildApplications();
    unsigned long id = 10;
    for (const char* name : {"A", "B", "C", "D"}) {
      systems.push_back(new ScriptedItem(CMObjectType::kManagedSystem, ++id, &group, name));
      group.systems.push_back(systems.back());
      directory.registerItem(systems.back());
    }
    directory.registerItem(&group);
    directory.registerItem(&lone);
    session = fakes.logOn("alice", kConnection);
  }
  HostTables::Answer rows(const std::string& handle) {
    HostTables::Answer answer = tables.run(
        "SELECT * FROM ZEBCVTJL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND GRP_HNDL = '" + handle + "'",
        {"alice", kConnection});
    EXPECT_EQ(answer.failure, "");
    return answer;
  }

  zebtest::TestPorts ports;
  zebtest::FakeDirectory& directory = ports.buildDirectory();
  LinkedGroup group{CMObjectType::kManagedSystemGroup, 1, nullptr, "NORTH"};
  LinkedGroup lone{CMObjectType::kManagedSystemGroup, 2, nullptr, "LONE"};
  std::vector<ScriptedItem*> systems;
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::string session;
};

TEST_F(GroupTopologyTableTest, EachConnectionOfTheGroupIsOneRow) {
  const HostTables::Answer all = rows(zebtest::handleText(group));
  ASSERT_EQ(all.rows.size(), 3u);
  // The connections in the set's order; each pair whatever its order in the set.
  std::set<std::tuple<std::string, std::string, int>> seen;
  for (std::size_t r = 0; r < all.rows.size(); ++r) {
    EXPECT_EQ(all.integer(r, "STATUS"), 0);
    EXPECT_EQ(all.text(r, "GRP_HNDL"), zebtest::handleText(group));
    EXPECT_EQ(all.text(r, "CONN_TEXT"), "link");
    std::string first = all.text(r, "FIRST_NAME");
    std::string second = all.text(r, "SECOND_NAME");
    const CMConfigItem* firstItem = nullptr;
    for (const CMConfigItem* system : systems) {
      if (system->getNameText(49) == first) firstItem = system;
    }
    ASSERT_NE(firstItem, nullptr) << first;
    EXPECT_EQ(all.text(r, "FIRST_HNDL"), zebtest::handleText(*firstItem));
    if (first > second) std::swap(first, second);
    seen.emplace(first, second, all.integer(r, "CONN_TYPE"));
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
  for (const std::string& handle :
       {zebtest::handleText(lone), zebtest::handleText(*systems[0]), missing, std::string(kNull)}) {
    SCOPED_TRACE(handle);
    const HostTables::Answer all = rows(handle);
    ASSERT_EQ(all.rows.size(), 1u);
    EXPECT_EQ(all.integer(0, "STATUS"), zebtest::wideStatus(6048));
    EXPECT_EQ(all.text(0, "FIRST_HNDL"), "");
  }
}

}  // namespace group_topology_table_test
