// The item action table over the role fakes, queried as a client queries it through the
// host's table request: the authority strings of a subtree, root first and then depth
// first, passing over items without one, resource groups and items the session may not
// read; the reset of what a subtree records about its actual counterparts; an unknown
// item, an unknown action and a refused session.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "manager/security_profile.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"
#include "objectmodel/session_item.h"
#include "objectmodel/item_hold.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_tree.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace item_action_table_test {

constexpr std::uint64_t kConnection = 51;
// The attribute that holds the test items' authority strings.
constexpr short kAuthorityAttribute = 20;

// An item of any kind of this test: named by attribute 8, its authority string in
// attribute 20, and guarded by the security profile "ITEM." followed by its name. A
// resource, so that resetting its actual state is the real one.
class AuthorityItem : public CMConfigResource {
 public:
  explicit AuthorityItem(const CMItemSpec& spec)
      : CMConfigResource(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText,
                         nullptr, 0, 0, spec.modelInherited) {}
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  CMAttributeKey getAuthAttributeKey() const override {
    return CMAttributeKey(kAuthorityAttribute, 0);
  }
  void getSecurityName(std::string& name) const override {
    char own[49] = {};
    getName(own, sizeof own);
    name = std::string("ITEM.") + own;
  }
};

struct NoSettings {
  static const char* profiles() { return nullptr; }
};
// Bob may read nothing of the items named HIDE*, nor change anything at all.
struct BobReadsSome {
  static const char* profiles() { return "ITEM.HIDE* 4 bob 0\nITEM.* 4 bob 1\n* 4\n"; }
};

template <typename Settings>
class ItemActionFixture : public ::testing::Test {
 protected:
  ItemActionFixture() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    ports.buildItems().setItemFactory([](const CMItemSpec& spec) -> CMConfigItem* {
      return spec.type.getType() <= CMObjectType::kResource ? new AuthorityItem(spec) : nullptr;
    });
    if (const char* lines = Settings::profiles()) {
      std::istringstream in(lines);
      profiles.read(in);
      ports.buildSessions().checkAccessWith(profiles);
    }
    session = fakes.logOn("alice", kConnection);
  }
  // Makes an item below `parent` (null: a top-level group) named `name`, with the
  // authority string when one is given, and stores it.
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& name,
                     const std::string& authority = "") {
    std::string attributes = "<8;0;1;" + name + ";>";
    if (!authority.empty()) attributes += "<20;0;1;" + authority + ";>";
    CMConfigItem* item = tree.makeStored(parent, type, attributes);
    if (item != nullptr) items[name] = item;
    return item;
  }

  // A group of two systems; the first holds a resource group with a queue in it and two
  // queues of its own, the second one queue. Items with "-" carry no authority string.
  //   G (SEC.G)
  //     S1 (SEC.S1)
  //       RG (resource group, SEC.RG: never listed)
  //         QA (SEC.QA)
  //       QB -
  //       QC (SEC.QC)
  //     S2 -
  //       QD (SEC.QD)
  bool buildTree() {
    CMConfigItem* g = make(nullptr, CMObjectType::kManagedSystemGroup, "G", "SEC.G");
    CMConfigItem* s1 = g ? make(g, CMObjectType::kManagedSystem, "S1", "SEC.S1") : nullptr;
    CMConfigItem* rg = s1 ? make(s1, CMObjectType::kResourceGroup, "RG", "SEC.RG") : nullptr;
    if (rg == nullptr || !make(rg, CMObjectType::kResource, "QA", "SEC.QA")) return false;
    if (!make(s1, CMObjectType::kResource, "QB") ||
        !make(s1, CMObjectType::kResource, "QC", "SEC.QC"))
      return false;
    CMConfigItem* s2 = make(g, CMObjectType::kManagedSystem, "S2");
    return s2 != nullptr && make(s2, CMObjectType::kResource, "QD", "SEC.QD") != nullptr;
  }

  // The rows of the action on `root` for `handle`'s session on the connection.
  HostTables::Answer runOf(const std::string& handle, std::uint64_t connection, const std::string& user,
                           std::int32_t action, const std::string& root) {
    const std::string sql = "SELECT * FROM ZEBCVT3L WHERE PRB_ACT = " + std::to_string(action) + " AND USER_HNDL = '" +
                            handle + "' AND HANDLE = '" + root + "'";
    HostTables::Answer answer = tables.run(sql, {user, connection});
    EXPECT_EQ(answer.failure, "") << sql;
    EXPECT_FALSE(answer.waiting) << sql;
    return answer;
  }
  HostTables::Answer run(std::int32_t action, const CMConfigItem& root) {
    return runOf(session, kConnection, "alice", action, zebtest::handleText(root));
  }
  // The names of the listed items, checking what every row carries.
  std::vector<std::string> listed(const HostTables::Answer& result, const std::string& root) {
    std::vector<std::string> names;
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
      const std::string name = result.text(r, "ITEM_NAME");
      names.push_back(name);
      EXPECT_EQ(result.integer(r, "STATUS"), 0) << name;
      EXPECT_EQ(result.integer(r, "PRB_ACT"), 21);
      EXPECT_EQ(result.text(r, "HANDLE"), root);
      EXPECT_EQ(result.text(r, "UNUSED_TEXT"), "");
      EXPECT_EQ(result.integer(r, "UNUSED_1"), 0);
      EXPECT_EQ(result.integer(r, "UNUSED_2"), 0);
      const auto item = items.find(name);
      if (item == items.end()) {
        ADD_FAILURE() << "unknown item " << name;
        continue;
      }
      EXPECT_EQ(result.text(r, "ITEM_HNDL"), zebtest::handleText(*item->second));
      EXPECT_EQ(result.integer(r, "OBJ_TYPE"), item->second->getType().getType());
      EXPECT_EQ(result.text(r, "AUTH_STRING"), "SEC." + name);
    }
    return names;
  }
  // The item's recorded actual state (attribute 82): 1 exists, 2 does not, 0 unknown.
  static long actualState(const CMConfigItem& item) {
    CMAttribute state(cmattr::kActualExists, 0);
    if (!item.getResolvedAttribute(state, CMAttributeKey(cmattr::kActualExists, 0))) return 0;
    int ok = 0;
    const long value = state.getValue(ok, 0);
    return ok ? value : 0;
  }

  zebtest::TestPorts ports;
  CMRodEzadProfileSet profiles;
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::string session;
  std::map<std::string, CMConfigItem*> items;
  // The top-level items are the test's; each takes its subtree with it, first.
  zebtest::FakeTree tree{ports};
};
using ItemActionTableTest = ItemActionFixture<NoSettings>;
using ItemActionAccessTest = ItemActionFixture<BobReadsSome>;

TEST_F(ItemActionTableTest, AuthorityStringsComeRootFirstThenDepthFirst) {
  ASSERT_TRUE(buildTree());
  struct Case {
    const char* root;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"G", {"G", "S1", "QA", "QC", "QD"}},
      {"S1", {"S1", "QA", "QC"}},
      {"RG", {"QA"}},  // the resource group itself is passed over
      {"S2", {"QD"}},
      {"QC", {"QC"}},  // a leaf with an authority string
      {"QB", {}},      // a leaf without
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const std::string root = zebtest::handleText(*items.at(c.root));
    EXPECT_EQ(listed(run(21, *items.at(c.root)), root), c.expected);
  }
}

TEST_F(ItemActionTableTest, ASubtreeWithoutAuthorityStringsAnswersNoRow) {
  CMConfigItem* g = make(nullptr, CMObjectType::kManagedSystemGroup, "G");
  CMConfigItem* s = g ? make(g, CMObjectType::kManagedSystem, "S") : nullptr;
  ASSERT_TRUE(s && make(s, CMObjectType::kResource, "Q1") &&
              make(s, CMObjectType::kResource, "Q2"));
  const HostTables::Answer result = run(21, *g);
  EXPECT_TRUE(result.rows.empty());
}

TEST_F(ItemActionTableTest, ResetMarksTheSubtreeAndOnlyItAsWithoutActualCounterparts) {
  ASSERT_TRUE(buildTree());
  for (const auto& [name, item] : items) item->setActualObjectExists(1);
  for (const auto& [name, item] : items) ASSERT_EQ(actualState(*item), 1) << name;
  const HostTables::Answer result = run(20, *items.at("S1"));
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.integer(0, "STATUS"), 0);
  EXPECT_EQ(result.integer(0, "PRB_ACT"), 20);
  EXPECT_EQ(result.text(0, "HANDLE"), zebtest::handleText(*items.at("S1")));
  EXPECT_EQ(result.text(0, "ITEM_HNDL"), "");
  const std::map<std::string, long> expected = {{"G", 1},  {"S1", 2}, {"RG", 2}, {"QA", 2},
                                                {"QB", 2}, {"QC", 2}, {"S2", 1}, {"QD", 1}};
  for (const auto& [name, state] : expected) EXPECT_EQ(actualState(*items.at(name)), state) << name;
}

TEST_F(ItemActionTableTest, AnUnknownItemAnswersOneRowWith6048AndAnUnknownActionNone) {
  ASSERT_TRUE(buildTree());
  const std::string known = zebtest::handleText(*items.at("G"));
  const std::string unknown = known.substr(0, 15) + (known.back() == 'E' ? "F" : "E");
  for (const std::int32_t action : {20, 21}) {
    SCOPED_TRACE(action);
    const HostTables::Answer result =
        runOf(session, kConnection, "alice", action, unknown);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.integer(0, "STATUS"), zebtest::wideStatus(6048));
    EXPECT_EQ(result.text(0, "HANDLE"), unknown);
    EXPECT_EQ(result.text(0, "ITEM_HNDL"), "");
  }
  for (const std::int32_t action : {0, 19, 22}) {
    SCOPED_TRACE(action);
    const HostTables::Answer result = runOf(session, kConnection, "alice", action, known);
    // No row and no failure: the request simply ends.
    EXPECT_TRUE(result.rows.empty());
  }
}

TEST_F(ItemActionTableTest, ARefusedSessionIsToldInOneRow) {
  ASSERT_TRUE(buildTree());
  const std::string other = fakes.logOn("bob", kConnection + 1);
  for (const std::int32_t action : {20, 21}) {
    for (const std::string& handle : {other, std::string("0000000000000000")}) {
      SCOPED_TRACE(std::to_string(action) + " " + handle);
      const HostTables::Answer result =
          runOf(handle, kConnection, "alice", action, zebtest::handleText(*items.at("G")));
      ASSERT_EQ(result.rows.size(), 1u);
        EXPECT_EQ(result.integer(0, "STATUS"), zebtest::wideStatus(6052));
    }
  }
}

TEST_F(ItemActionAccessTest, ItemsTheSessionMayNotReadAreNotListedAndAResetNeedsTheRightToChange) {
  ASSERT_EQ(ports.sessions().isAccessCheckingEnabled(), 1);
  CMConfigItem* g = make(nullptr, CMObjectType::kManagedSystemGroup, "G", "SEC.G");
  CMConfigItem* s = g ? make(g, CMObjectType::kManagedSystem, "S", "SEC.S") : nullptr;
  ASSERT_TRUE(s && make(s, CMObjectType::kResource, "HIDE1", "SEC.HIDE1") &&
              make(s, CMObjectType::kResource, "Q2", "SEC.Q2"));
  const std::string bob = fakes.logOn("bob", kConnection + 1);
  const std::string root = zebtest::handleText(*g);
  EXPECT_EQ(listed(run(21, *g), root), (std::vector<std::string>{"G", "S", "HIDE1", "Q2"}));
  EXPECT_EQ(listed(runOf(bob, kConnection + 1, "bob", 21, root), root),
            (std::vector<std::string>{"G", "S", "Q2"}));

  for (const auto& [name, item] : items) item->setActualObjectExists(1);
  const HostTables::Answer refused = runOf(bob, kConnection + 1, "bob", 20, root);
  ASSERT_EQ(refused.rows.size(), 1u);
  const std::int32_t status = refused.integer(0, "STATUS");
  EXPECT_NE(status, 0);
  EXPECT_EQ(status & 0xFFFF0000, 0x420000);
  for (const auto& [name, item] : items) EXPECT_EQ(actualState(*item), 1) << name;
  const HostTables::Answer allowed = run(20, *g);
  ASSERT_EQ(allowed.rows.size(), 1u);
  EXPECT_EQ(allowed.integer(0, "STATUS"), 0);
  for (const auto& [name, item] : items) EXPECT_EQ(actualState(*item), 2) << name;
}

}  // namespace item_action_table_test
