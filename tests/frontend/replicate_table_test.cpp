// The replicate table over the role fakes, queried as a client queries it through the
// host's table request: copies of one item or a selection with their new handles, and the
// one status row of a refusal; no temporary selection group outlives a request.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agents/selection_group.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/copy_test_items.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"

using zebtest::CopyItem;
using zebtest::HostTables;

namespace replicate_table_test {

// The session is logged on over this connection and rows() sends the same number with each
// request, so the two must stay equal.
constexpr std::uint64_t kConnection = 64;

// The temporary group a request makes, registered while it lives.
class TemporaryGroup : public CMSelectionGroup {
 public:
  TemporaryGroup(unsigned long id, CMConfigurationPorts* configuration)
      : CMSelectionGroup(CMConfigHandle::createTemporaryHandle(CMObjectType(CMObjectType::kSelectionGroup), id), "",
                         configuration) {}
};

// A group with two systems: ALPHA holds ORDERS.IN and ORDERS.OUT, BETA holds ORDERS.X.
// The systems take copies of their resources; copies and groups come from the factory.
class ReplicateTableTest : public zebtest::CopyTreeTest {
 protected:
  // The background and the item factory are in place before the tree is built. The group joins the
  // directory by hand because it is a member of the fixture, while the other items go through
  // add(), each parent before its children.
  ReplicateTableTest() {
    configuration.buildBackground();
    // Selection groups get a branch of their own, since a request makes them and the directory has
    // to find them. Other kinds go to the shared copy factory, which is where the new resources of
    // a replicate come from.
    factory.setItemFactory([this](const CMItemSpec& spec) -> CMConfigItem* {
      if (spec.type.getType() != CMObjectType::kSelectionGroup) return zebtest::copyItemFactory(spec);
      // Counting up before use numbers the groups 1, 2, 3 and so on, so two requests in one test
      // never make groups with the same handle.
      auto* made = new TemporaryGroup(++groups, &configuration);
      directory.registerItem(made);
      directory.addRoot(made);
      return made;
    });
    directory.addRoot(&group);
    directory.registerItem(&group);
    alpha = add(new CopyItem(CMObjectType::kManagedSystem, 1001, &group, "ALPHA"));
    beta = add(new CopyItem(CMObjectType::kManagedSystem, 1002, &group, "BETA"));
    in = add(new CopyItem(CMObjectType::kResource, 1001, alpha, "ORDERS.IN"));
    out = add(new CopyItem(CMObjectType::kResource, 1002, alpha, "ORDERS.OUT"));
    x = add(new CopyItem(CMObjectType::kResource, 1003, beta, "ORDERS.X"));
    alpha->accept = beta->accept = CMConfigItem::kCopy;
    for (CopyItem* item : {&group, alpha, beta, in, out, x}) EXPECT_EQ(item->store(), 1);
    session = fakes.logOn("alice", kConnection);
    fakes.client().findSession(zebtest::handleOfText(session))->setMode(1, nullptr, 0);
  }
  // The query for `count` copies; `more` adds the conditions naming what is copied.
  std::string query(std::int32_t count, const std::string& more) const {
    // `more` is appended as it stands, so it must bring its own leading " AND ", as handleIs()
    // does. Leaving it empty would ask for copies without naming an item.
    return "SELECT * FROM ZEBCVT1L WHERE PRB_ACT = 3 AND USER_HNDL = '" + session +
           "' AND REP_COUNT = " + std::to_string(count) + more;
  }
  static std::string handleIs(const CMConfigItem* item) { return " AND HANDLE = '" + h(item) + "'"; }
  HostTables::Answer rows(const std::string& sql) {
    // A refusal is not a failure here: it comes back as a row with a status, and `failure` must be
    // empty for both outcomes. The check does not stop the test, so callers assert the row count
    // before they read a row.
    HostTables::Answer answer = tables.run(sql, {"alice", kConnection});
    EXPECT_EQ(answer.failure, "") << sql;
    return answer;
  }
  static std::string h(const CMConfigItem* item) { return zebtest::handleText(*item); }
  std::size_t children(CMConfigItem* parent) { return parent->childItems().size(); }
  bool noTemporaryGroup() { return directory.getObject(CMObjectType(CMObjectType::kSelectionGroup), 0) == nullptr; }

  CopyItem group{CMObjectType::kManagedSystemGroup, 1001, nullptr, "NORTH", 1};
  zebtest::AnchoredFakes fakes{configuration};
  HostTables tables;
  unsigned long groups = 0;
  std::string session;
  CopyItem* alpha = nullptr;
  CopyItem* beta = nullptr;
  CopyItem* in = nullptr;
  CopyItem* out = nullptr;
  CopyItem* x = nullptr;
};

TEST_F(ReplicateTableTest, EachCopyAnswersARowWithItsOwnHandle) {
  struct Case {
    const char* what;
    std::string sql;
    std::size_t copies;
  };
  const Case cases[] = {
      {"three of one item", query(3, handleIs(in)), 3},
      {"a blank counter name is none", query(1, handleIs(in) + " AND REP_VAR = ' '"), 1},
      {"two of a selection", query(2, zebtest::namedParameter("DEFINE_GROUP", h(in) + "," + h(out))), 4},
  };
  // The cases share one tree and nothing is taken back between them, so ALPHA keeps the 3, 1 and 4
  // copies of the cases before. That is why the children are counted anew for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = children(alpha);
    const HostTables::Answer all = rows(c.sql);
    ASSERT_EQ(all.rows.size(), c.copies);
    // A set drops repeats, so its size equals the number of copies only if no two rows carry the
    // same handle. Two copies of two members must give 2 * 2 = 4 handles.
    std::set<std::string> handles;
    for (std::size_t r = 0; r < all.rows.size(); ++r) {
      EXPECT_EQ(all.integer(r, "STATUS"), 0);
      const std::string handle = all.text(r, "NEW_HANDLE");
      handles.insert(handle);
      // The handle in the row has to lead to a real item in the directory, not just look like one.
      // The lookup is asserted before the parent is read through it.
      const CMConfigItem* copy = directory.find(zebtest::handleOfText(handle));
      ASSERT_NE(copy, nullptr) << handle;
      EXPECT_EQ(copy->getParent(), alpha);
    }
    EXPECT_EQ(handles.size(), c.copies) << "distinct handles";
    EXPECT_EQ(children(alpha), before + c.copies);
    EXPECT_TRUE(noTemporaryGroup());
  }
}

TEST_F(ReplicateTableTest, ARefusalIsOneStatusRowAndCopiesNothing) {
  // The version is read before the increment below. Read after it, the number would be current and
  // the request would no longer be the stale one its case needs.
  const std::string stale = std::to_string(in->getVersionNumber());
  in->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  struct Case {
    const char* what;
    std::string sql;
    std::int32_t status;
  };
  // ORDERS.IN and ORDERS.X lie under ALPHA and BETA, so they share no parent. The stale version is
  // sent by one case only, so the raised version does not decide the others. The last case pairs a
  // good member with a handle the fixture gave to no item, and the good one must not be copied
  // either.
  const Case cases[] = {
      {"members under two parents", query(1, zebtest::namedParameter("DEFINE_GROUP", h(in) + "," + h(x))),
       zebtest::wideStatus(6767)},
      {"a member changed since it was read", query(1, handleIs(in) + zebtest::namedParameter("VERSION", stale)),
       zebtest::wideStatus(6002)},
      {"no copies asked", query(0, handleIs(in)), zebtest::wideStatus(6153)},
      {"a member no longer there", query(1, zebtest::namedParameter("DEFINE_GROUP", h(in) + ",0000000400FFFFFF")),
       zebtest::wideStatus(6030)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = children(alpha);
    const HostTables::Answer all = rows(c.sql);
    // The refusal has to be exactly one row, even where the selection names two members, and the
    // checks below read row 0.
    ASSERT_EQ(all.rows.size(), 1u);
    EXPECT_EQ(all.integer(0, "STATUS"), c.status);
    EXPECT_EQ(all.text(0, "NEW_HANDLE"), "");
    EXPECT_EQ(children(alpha), before);
    EXPECT_TRUE(noTemporaryGroup());
  }
}

}  // namespace replicate_table_test
