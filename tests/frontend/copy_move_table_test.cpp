// The copy and move table over a real configuration, driven as the host drives it: a
// selection copied or moved below a target with one row per item, a member that cannot be
// copied; one item copied or connected; a target or source not found and a target whose
// version moved on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/object_type.h"
#include "tests/support/authority_item.h"
#include "tests/support/example_items.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/real_configuration.h"

using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace copy_move_table_test {

constexpr const char* kTable = "ZEBCVTCL";
constexpr std::uint64_t kConnection = 65;
constexpr const char* kMissing = "0000000400FFFFFF";

struct Plain {
  static CMConfigItem* make(const CMItemSpec& spec) { return zebtest::makeExampleItem(spec); }
  static constexpr const char* kAuthority = "";
};
// Alice may change ORDERS.OUT but not delete it; the queues carry authority strings.
struct OutStays : zebtest::ExternalSecurity {
  OutStays() : ExternalSecurity("ITEM.ORDERS.OUT 4 alice 2\n* 4\n") {}
  static CMConfigItem* make(const CMItemSpec& spec) {
    if (spec.type.getType() == CMObjectType::kResource) return new zebtest::AuthorityItem(spec);
    return zebtest::makeExampleItem(spec);
  }
  static constexpr const char* kAuthority = zebtest::AuthorityItem::kAuthorityText;
};

// A group with two systems: ALPHA holds ORDERS.IN, ORDERS.OUT and ORDERS.AUDIT, BETA none.
template <typename Items>
class CopyMoveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    configuration->items().setItemMaker(&Items::make);
    session = configuration.logOn("alice", kConnection);
    zebtest::sessionOfText(*configuration, session)->setMode(1, nullptr, 0);
    group = make(nullptr, CMObjectType::kManagedSystemGroup, "NORTH");
    alpha = make(group, CMObjectType::kManagedSystem, "ALPHA");
    beta = make(group, CMObjectType::kManagedSystem, "BETA");
    ASSERT_TRUE(alpha && beta);
    for (const char* name : {"ORDERS.IN", "ORDERS.OUT", "ORDERS.AUDIT"}) {
      queues.push_back(make(alpha, CMObjectType::kResource, name));
      ASSERT_NE(queues.back(), nullptr);
      handles.push_back(h(queues.back()));
    }
  }
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& name) {
    // A system's name attribute is its system name; every other item here is named as a resource.
    const char* key = type == CMObjectType::kManagedSystem ? "<3;0;1;" : "<8;0;1;";
    return zebtest::makeStoredItem(*configuration, parent, type, key + name + ";>" + Items::kAuthority);
  }
  FrontEndHost::Query query(std::int32_t copyType, const CMConfigItem* target) const {
    return zebtest::tableQuery(kTable, 3, session, kConnection, "alice")
        .integer("COPY_TYPE", copyType)
        .text("TO_HNDL", zebtest::handleText(*target));
  }
  std::vector<TableRow> rows(const FrontEndHost::Query& q) { return zebtest::tableRows(host, kTable, q); }
  std::string h(const CMConfigItem* item) const { return zebtest::handleText(*item); }
  CMConfigItem* find(const std::string& handle) { return configuration->directory().find(zebtest::handleOfText(handle)); }
  std::size_t children(CMConfigItem* parent) { return parent->getChildren(1, nullptr)->entries(); }
  std::string selection() const { return handles[0] + "," + handles[1] + "," + handles[2]; }

  Items items;
  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* alpha = nullptr;
  CMConfigItem* beta = nullptr;
  std::vector<CMConfigItem*> queues;
  std::vector<std::string> handles;
};

using CopyMoveTableTest = CopyMoveFixture<Plain>;
using CopyMoveBackOutTest = CopyMoveFixture<OutStays>;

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
    const std::vector<TableRow> all = rows(query(c.copyType, beta).parameter("DEFINE_GROUP", selection()));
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
    EXPECT_EQ(configuration->directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), nullptr);
    if (!c.sourcesStay) break;
  }
}

TEST_F(CopyMoveTableTest, AMemberThatCannotBeCopiedHasItsOwnRowAndTheRestAreNotCopied) {
  // A system group cannot go below a managed system.
  const std::string members = handles[0] + "," + h(group) + "," + handles[2];
  const std::vector<TableRow> all = rows(query(1, beta).parameter("DEFINE_GROUP", members));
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
  TableRow row = zebtest::onlyRow(host, kTable, query(1, beta).text("FROM_HNDL", handles[0]));
  EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(row.integer("RESULT"), 0);
  const CMConfigItem* copy = find(row.text("NEW_HNDL"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getParent(), beta);
  // A connection makes no item.
  row = zebtest::onlyRow(host, kTable, query(2, beta).text("FROM_HNDL", handles[1]));
  EXPECT_EQ(row.text("NEW_HNDL"), "");
  EXPECT_EQ(children(beta), 1u);
}

TEST_F(CopyMoveTableTest, WhatIsNotThereOrHasMovedOnIsOneStatusRow) {
  const std::int32_t stale = static_cast<std::int32_t>(beta->getVersionNumber());
  beta->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  struct Case {
    const char* what;
    FrontEndHost::Query query;
    std::int32_t status;
    std::int32_t result;
  };
  const Case cases[] = {
      {"no target", query(1, beta).text("TO_HNDL", kMissing).text("FROM_HNDL", handles[0]),
       zebtest::wideStatus(6048), 1},
      {"no source", query(1, beta).text("FROM_HNDL", kMissing), zebtest::wideStatus(6048), 2},
      {"a target that moved on", query(1, beta).text("FROM_HNDL", handles[0]).integer("TO_VERS", stale),
       zebtest::wideStatus(6003), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TableRow row = zebtest::onlyRow(host, kTable, c.query);
    EXPECT_EQ(row.status(), c.status);
    EXPECT_EQ(row.integer("RESULT"), c.result);
    EXPECT_EQ(row.text("NEW_HNDL"), "");
  }
  // A selection below a target that moved on: every member is told, nothing is copied.
  const std::vector<TableRow> all =
      rows(query(1, beta).integer("TO_VERS", stale).parameter("DEFINE_GROUP", handles[0] + "," + handles[1]));
  ASSERT_EQ(all.size(), 2u);
  for (const TableRow& row : all) {
    EXPECT_EQ(row.status(), zebtest::wideStatus(6003));
    EXPECT_EQ(row.text("SUB_TEXT"), beta->getNameText(49));
  }
  EXPECT_EQ(children(beta), 0u);
}

TEST_F(CopyMoveBackOutTest, AMoveWhoseSecondSourceCannotBeDeletedIsBackedOutWhole) {
  const std::vector<TableRow> all = rows(query(2, beta).parameter("DEFINE_GROUP", selection()));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].status(), zebtest::wideStatus(6033));
  EXPECT_EQ(all[1].status(), zebtest::wideStatus(6095));
  EXPECT_EQ(all[1].integer("RESULT"), 4);
  EXPECT_EQ(all[2].status(), zebtest::wideStatus(6033));
  for (const TableRow& row : all) EXPECT_EQ(row.text("NEW_HNDL"), "");
  // Every source is where it was, and no copy is left.
  EXPECT_EQ(children(beta), 0u);
  EXPECT_EQ(children(alpha), 3u);
  for (const std::string& handle : handles) {
    const CMConfigItem* source = find(handle);
    ASSERT_NE(source, nullptr) << handle;
    EXPECT_EQ(source->getParent(), alpha);
  }
  // And a move that may delete every source moves them all.
  const std::string movable = handles[0] + "," + handles[2];
  for (const TableRow& row : rows(query(2, beta).parameter("DEFINE_GROUP", movable))) EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(children(beta), 2u);
  EXPECT_EQ(children(alpha), 1u);
}

}  // namespace copy_move_table_test
