// The replicate table over a real configuration, driven as the host drives it: copies of
// one item or a selection with their new handles, and the one status row of a refusal;
// no temporary selection group outlives a request.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/object_type.h"
#include "tests/support/example_items.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/real_configuration.h"

using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace replicate_table_test {

constexpr const char* kTable = "ZEBCVT1L";
constexpr std::uint64_t kConnection = 64;

// A group with two systems: ALPHA holds ORDERS.IN and ORDERS.OUT, BETA holds ORDERS.X.
class ReplicateTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configuration->items().setItemMaker(&zebtest::makeExampleItem);
    session = configuration.logOn("alice", kConnection);
    zebtest::sessionOfText(*configuration, session)->setMode(1, nullptr, 0);
    CMConfigItem* group = make(nullptr, CMObjectType::kManagedSystemGroup, "NORTH");
    alpha = make(group, CMObjectType::kManagedSystem, "ALPHA");
    beta = make(group, CMObjectType::kManagedSystem, "BETA");
    ASSERT_TRUE(alpha && beta);
    in = make(alpha, CMObjectType::kResource, "ORDERS.IN");
    out = make(alpha, CMObjectType::kResource, "ORDERS.OUT");
    x = make(beta, CMObjectType::kResource, "ORDERS.X");
    ASSERT_TRUE(in && out && x);
  }
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& name) {
    return zebtest::makeStoredItem(*configuration, parent, type, "<8;0;1;" + name + ";>");
  }
  FrontEndHost::Query query(std::int32_t count) const {
    return zebtest::tableQuery(kTable, 3, session, kConnection, "alice").integer("REP_COUNT", count);
  }
  std::vector<TableRow> rows(const FrontEndHost::Query& q) { return zebtest::tableRows(host, kTable, q); }
  std::string h(const CMConfigItem* item) const { return zebtest::handleText(*item); }
  std::size_t children(CMConfigItem* parent) { return parent->getChildren(1, nullptr)->entries(); }
  bool noTemporaryGroup() {
    return configuration->directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0) == nullptr;
  }

  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
  std::string session;
  CMConfigItem* alpha = nullptr;
  CMConfigItem* beta = nullptr;
  CMConfigItem* in = nullptr;
  CMConfigItem* out = nullptr;
  CMConfigItem* x = nullptr;
};

TEST_F(ReplicateTableTest, EachCopyAnswersARowWithItsOwnHandle) {
  struct Case {
    const char* what;
    FrontEndHost::Query query;
    std::size_t copies;
  };
  const Case cases[] = {
      {"three of one item", query(3).text("HANDLE", h(in)), 3},
      {"a blank counter name is none", query(1).text("HANDLE", h(in)).text("REP_VAR", " "), 1},
      {"two of a selection", query(2).parameter("DEFINE_GROUP", h(in) + "," + h(out)), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = children(alpha);
    const std::vector<TableRow> all = rows(c.query);
    ASSERT_EQ(all.size(), c.copies);
    std::set<std::string> handles;
    for (const TableRow& row : all) {
      EXPECT_EQ(row.status(), 0);
      const std::string handle = row.text("NEW_HANDLE");
      handles.insert(handle);
      const CMConfigItem* copy = configuration->directory().find(zebtest::handleOfText(handle));
      ASSERT_NE(copy, nullptr) << handle;
      EXPECT_EQ(copy->getParent(), alpha);
    }
    EXPECT_EQ(handles.size(), c.copies) << "distinct handles";
    EXPECT_EQ(children(alpha), before + c.copies);
    EXPECT_TRUE(noTemporaryGroup());
  }
}

TEST_F(ReplicateTableTest, ARefusalIsOneStatusRowAndCopiesNothing) {
  const std::string stale = std::to_string(in->getVersionNumber());
  in->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  struct Case {
    const char* what;
    FrontEndHost::Query query;
    std::int32_t status;
  };
  const Case cases[] = {
      {"members under two parents", query(1).parameter("DEFINE_GROUP", h(in) + "," + h(x)), zebtest::wideStatus(6767)},
      {"a member changed since it was read", query(1).text("HANDLE", h(in)).parameter("VERSION", stale),
       zebtest::wideStatus(6002)},
      {"no copies asked", query(0).text("HANDLE", h(in)), zebtest::wideStatus(6153)},
      {"a member no longer there", query(1).parameter("DEFINE_GROUP", h(in) + ",0000000400FFFFFF"),
       zebtest::wideStatus(6030)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = children(alpha);
    const std::vector<TableRow> all = rows(c.query);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status(), c.status);
    EXPECT_EQ(all[0].text("NEW_HANDLE"), "");
    EXPECT_EQ(children(alpha), before);
    EXPECT_TRUE(noTemporaryGroup());
  }
}

}  // namespace replicate_table_test
