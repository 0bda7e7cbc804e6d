// The copy and move table over the role fakes, queried as a client queries it through
// the host's table request: a selection copied or moved below a target with one row per
// item, a member that cannot be copied; one item copied or connected; a target or source
// not found and a target whose version moved on; a move backed out whole when a source
// may not be deleted.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "manager/configuration.h"
#include "manager/security_profile.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "tests/support/authority_item.h"
#include "tests/support/example_items.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_selection_group.h"
#include "tests/support/fake_tree.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/table_answers.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace copy_move_table_test {

constexpr std::uint64_t kConnection = 65;
constexpr const char* kTable = "ZEBCVTCL";
constexpr const char* kMissing = "0000000400FFFFFF";

struct Plain {
  static CMConfigItem* make(const CMItemSpec& spec) { return zebtest::makeExampleItem(spec); }
  static constexpr const char* kAuthority = "";
};
using TableRow = HostTables::Row;

// A group with two systems: ALPHA holds ORDERS.IN, ORDERS.OUT and ORDERS.AUDIT, BETA none.
template <typename Items>
class CopyMoveFixture : public ::testing::Test {
 protected:
  CopyMoveFixture() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    // Managed systems tell their agents of what changes below them.
    ports.buildAgents();
    ports.buildItems().setItemFactory([this](const CMItemSpec& spec) -> CMConfigItem* {
      if (spec.type.getType() != CMObjectType::kSelectionGroup) return Items::make(spec);
      return zebtest::makeTemporaryGroup(ports);
    });
    session = fakes.logOn("alice", kConnection);
    fakes.client().findSession(zebtest::handleOfText(session))->setMode(1, nullptr, 0);
    group = make(nullptr, CMObjectType::kManagedSystemGroup, "NORTH");
    alpha = group ? make(group, CMObjectType::kManagedSystem, "ALPHA") : nullptr;
    beta = group ? make(group, CMObjectType::kManagedSystem, "BETA") : nullptr;
    if (alpha == nullptr) return;
    for (const char* name : {"ORDERS.IN", "ORDERS.OUT", "ORDERS.AUDIT"}) {
      queues.push_back(make(alpha, CMObjectType::kResource, name));
      if (queues.back() != nullptr) handles.push_back(h(queues.back()));
    }
  }
  void SetUp() override {
    ASSERT_TRUE(alpha && beta);
    ASSERT_EQ(handles.size(), 3u);
  }
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& name) {
    // A system's name attribute is its system name; every other item here is named as a resource.
    const char* key = type == CMObjectType::kManagedSystem ? "<3;0;1;" : "<8;0;1;";
    return tree.makeStored(parent, type, key + name + ";>" + Items::kAuthority);
  }
  // The request copying to `target` with the copy type; `more` adds conditions.
  std::string query(std::int32_t copyType, const CMConfigItem* target, const std::string& more = "") const {
    return queryTo(copyType, h(target), more);
  }
  std::string queryTo(std::int32_t copyType, const std::string& target, const std::string& more) const {
    return "SELECT * FROM ZEBCVTCL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session +
           "' AND COPY_TYPE = " + std::to_string(copyType) + " AND TO_HNDL = '" + target + "'" + more;
  }
  static std::string from(const std::string& handle) { return " AND FROM_HNDL = '" + handle + "'"; }
  static std::string members(const std::string& list) { return zebtest::namedParameter("DEFINE_GROUP", list); }
  // The rows of the request, which must end after them, and its only row.
  std::vector<TableRow> rows(const std::string& sql) { return answers.rows(sql, {"alice", kConnection}); }
  TableRow onlyRow(const std::string& sql) { return answers.onlyRow(sql, {"alice", kConnection}); }
  std::string h(const CMConfigItem* item) const { return zebtest::handleText(*item); }
  CMConfigItem* find(const std::string& handle) { return ports.directory().find(zebtest::handleOfText(handle)); }
  std::size_t children(CMConfigItem* parent) { return parent->childItems().size(); }
  std::string selection() const { return handles[0] + "," + handles[1] + "," + handles[2]; }

  zebtest::TestPorts ports;
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers answers{tables};
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* alpha = nullptr;
  CMConfigItem* beta = nullptr;
  std::vector<CMConfigItem*> queues;
  std::vector<std::string> handles;
  // The group goes first with its subtree.
  zebtest::FakeTree tree{ports};
};

using CopyMoveTableTest = CopyMoveFixture<Plain>;

TEST_F(CopyMoveTableTest, ASelectionIsCopiedOrMovedWithOneRowPerItem) {
  struct Case {
    const char* what;
    std::int32_t copyType;
    bool sourcesStay;
  };
  const Case cases[] = {
      {"copied", 1, true},
      {"copied with copy type 17", 3, true},
      {"moved", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = children(beta);
    const std::vector<TableRow> all = rows(query(c.copyType, beta, members(selection())));
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].status(), 0);
      EXPECT_EQ(all[i].integer("RESULT"), 0);
      EXPECT_EQ(all[i].text("FROM_HNDL"), handles[i]);
      const CMConfigItem* copy = find(all[i].text("NEW_HNDL"));
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->getParent(), beta);
      EXPECT_EQ(find(handles[i]) != nullptr, c.sourcesStay);
    }
    EXPECT_EQ(children(beta), before + 3);
    EXPECT_EQ(ports.directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), nullptr);
    if (!c.sourcesStay) break;
  }
}

TEST_F(CopyMoveTableTest, AMemberThatCannotBeCopiedHasItsOwnRowAndTheRestAreNotCopied) {
  // A system group cannot go below a managed system.
  const std::string list = handles[0] + "," + h(group) + "," + handles[2];
  const std::vector<TableRow> all = rows(query(1, beta, members(list)));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].status(), 0);
  EXPECT_NE(find(all[0].text("NEW_HNDL")), nullptr) << "the copy made is kept";
  EXPECT_NE(all[1].status(), 0);
  EXPECT_EQ(all[1].integer("RESULT"), 4);
  EXPECT_EQ(all[1].text("FROM_HNDL"), h(group));
  EXPECT_EQ(all[1].text("NEW_HNDL"), "");
  EXPECT_EQ(all[2].status(), zebtest::wideStatus(6051));
  EXPECT_EQ(all[2].integer("RESULT"), 4);
  EXPECT_EQ(children(beta), 1u);
}

TEST_F(CopyMoveTableTest, OneItemIsCopiedOrConnected) {
  TableRow row = onlyRow(query(1, beta, from(handles[0])));
  EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(row.integer("RESULT"), 0);
  const CMConfigItem* copy = find(row.text("NEW_HNDL"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getParent(), beta);
  // A connection makes no item.
  row = onlyRow(query(2, beta, from(handles[1])));
  EXPECT_EQ(row.text("NEW_HNDL"), "");
  EXPECT_EQ(children(beta), 1u);
}

TEST_F(CopyMoveTableTest, WhatIsNotThereOrHasMovedOnIsOneStatusRow) {
  const std::int32_t stale = static_cast<std::int32_t>(beta->getVersionNumber());
  beta->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  struct Case {
    const char* what;
    std::string sql;
    std::int32_t status;
    std::int32_t result;
  };
  const Case cases[] = {
      {"no target", queryTo(1, kMissing, from(handles[0])),
       zebtest::wideStatus(6048), 1},
      {"no source", query(1, beta, from(kMissing)), zebtest::wideStatus(6048), 2},
      {"a target that moved on", query(1, beta, from(handles[0]) + " AND TO_VERS = " + std::to_string(stale)),
       zebtest::wideStatus(6003), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TableRow row = onlyRow(c.sql);
    EXPECT_EQ(row.status(), c.status);
    EXPECT_EQ(row.integer("RESULT"), c.result);
    EXPECT_EQ(row.text("NEW_HNDL"), "");
  }
  // A selection below a target that moved on: every member is told, nothing is copied.
  const std::vector<TableRow> all =
      rows(query(1, beta, " AND TO_VERS = " + std::to_string(stale) + members(handles[0] + "," + handles[1])));
  ASSERT_EQ(all.size(), 2u);
  for (const TableRow& row : all) {
    EXPECT_EQ(row.status(), zebtest::wideStatus(6003));
    EXPECT_EQ(row.text("SUB_TEXT"), beta->getNameText(49));
  }
  EXPECT_EQ(children(beta), 0u);
}

// Alice may change ORDERS.OUT but not delete it; the queues carry authority strings.
struct OutStays {
  static CMConfigItem* make(const CMItemSpec& spec) {
    if (spec.type.getType() == CMObjectType::kResource) return new zebtest::AuthorityItem(spec);
    return zebtest::makeExampleItem(spec);
  }
  static constexpr const char* kAuthority = zebtest::AuthorityItem::kAuthorityText;
};

// The same tree with access checked by the profiles: a move that is backed out gets its
// deleted sources back from what the store holds.
class CopyMoveBackOutTest : public CopyMoveFixture<OutStays> {
 protected:
  CopyMoveBackOutTest() {
    std::istringstream lines("ITEM.ORDERS.OUT 4 alice 2\n* 4\n");
    profiles.read(lines);
    ports.buildSessions().checkAccessWith(profiles);
  }
  // The profiles go before the fakes that ask them.
  ~CopyMoveBackOutTest() override { ports.buildSessions().setAccessChecking(false); }
  // The children the parent has, those in the store loaded.
  std::size_t stored(CMConfigItem* parent) { return parent->getChildren(1, nullptr)->entries(); }
  std::string query(const std::string& list) const { return CopyMoveFixture<OutStays>::query(2, beta, members(list)); }

  CMRodEzadProfileSet profiles;
};

TEST_F(CopyMoveBackOutTest, AMoveWhoseSecondSourceCannotBeDeletedIsBackedOutWhole) {
  const std::vector<TableRow> all = rows(query(handles[0] + "," + handles[1] + "," + handles[2]));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].status(), zebtest::wideStatus(6033));
  EXPECT_EQ(all[1].status(), zebtest::wideStatus(6095));
  EXPECT_EQ(all[1].integer("RESULT"), 4);
  EXPECT_EQ(all[2].status(), zebtest::wideStatus(6033));
  for (const TableRow& row : all) EXPECT_EQ(row.text("NEW_HNDL"), "");
  // Every source is where it was, and no copy is left.
  EXPECT_EQ(stored(beta), 0u);
  EXPECT_EQ(stored(alpha), 3u);
  for (const std::string& handle : handles) {
    const CMConfigItem* source = find(handle);
    ASSERT_NE(source, nullptr) << handle;
    EXPECT_EQ(source->getParent(), alpha);
  }
  // And a move that may delete every source moves them all.
  const std::string movable = handles[0] + "," + handles[2];
  for (const TableRow& row : rows(query(movable))) EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(stored(beta), 2u);
  EXPECT_EQ(stored(alpha), 1u);
}

}  // namespace copy_move_table_test
