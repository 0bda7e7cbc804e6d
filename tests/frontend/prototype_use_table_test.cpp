// The prototype use table over the role fakes, queried as a client queries it through the
// host's table request: the users of a resource prototype, narrowed to one item; items,
// the prototype itself and a selection stopping to use it; the status rows of a missing
// or null prototype.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/found_object.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "tests/support/example_items.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/stored_items.h"
#include "tests/support/table_answers.h"
#include "tests/support/table_sql.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;
using zebtest::TableSql;

namespace prototype_use_table_test {

using TableRow = HostTables::Row;

constexpr const char* kTable = "ZEBCVTNL";
constexpr std::uint64_t kConnection = 61;
constexpr const char* kNull = "0000000000000000";

class PrototypeUseTableTest : public ::testing::Test {
 protected:
  PrototypeUseTableTest() {
    ports.buildBackground();
    ports.buildApplications();
    // Managed systems tell their agents of what changes below them.
    ports.buildAgents();
    session = fakes.logOn("alice", kConnection);
    // Update mode: stopping to use a prototype owns the item exclusively.
    fakes.client().findSession(zebtest::handleOfText(session))->setMode(1, nullptr, 0);
  }
  void SetUp() override {
    CMConfigItem* root = stored.prototypeRoot(CMObjectType::kResourceModelRoot);
    ASSERT_NE(root, nullptr);
    prototype = make(root, CMObjectType::kResourceModel, "STANDARD.QUEUE");
    CMConfigItem* group = make(nullptr, CMObjectType::kManagedSystemGroup, "SYSTEMS");
    ASSERT_NE(group, nullptr);
    system = make(group, CMObjectType::kManagedSystem, "ALPHA");
    ASSERT_TRUE(prototype && system);
    for (const char* name : {"Q.IN", "Q.OUT"}) users.push_back(make(system, CMObjectType::kResource, name, prototype));
    plain = make(system, CMObjectType::kResource, "Q.PLAIN");
    ASSERT_TRUE(users[0] && users[1] && plain);
    // An item that stops using its prototype is replaced: tests keep handles, not items.
    for (const CMConfigItem* user : users) userHandles[user->getNameText(49)] = h(user);
  }
  CMConfigItem* make(CMConfigItem* parent, int type, const char* name, const CMConfigItem* basedOn = nullptr) {
    // A prototype made without attributes keeps the list of its users; it is renamed.
    const bool prototypeItem = type == CMObjectType::kResourceModel || type == CMObjectType::kResourceGroupModel;
    std::string attributes;
    if (!prototypeItem) {
      const int key = type == CMObjectType::kManagedSystemGroup ? 2 : type == CMObjectType::kManagedSystem ? 3 : 8;
      attributes = "<" + std::to_string(key) + ";0;1;" + name + ";>";
    }
    CMConfigItem* item = stored.make(parent, type, attributes, basedOn);
    if (item == nullptr) return nullptr;
    CMWorkUnitScope work(&ports);
    // Users are named as made: a prototype knows them by the signatures they were made with.
    if (prototypeItem) {
      EXPECT_EQ(item->rename(name), 1);
    }
    // A system without a host name is named by a colon and its resource name.
    EXPECT_EQ(item->getNameText(49), (type == CMObjectType::kManagedSystem ? ":" : "") + std::string(name));
    EXPECT_EQ(item->updateDataBase(0), 1);
    return item;
  }
  TableSql query(std::int32_t action, const std::string& model, const std::string& object = "") const {
    TableSql q = TableSql(kTable, action, session).text("MDL_HNDL", model);
    if (!object.empty()) q.text("OBJ_HNDL", object);
    return q;
  }
  // The rows of alice's request: one that ends without a failure and does not wait.
  std::vector<TableRow> rows(const std::string& sql) { return requests.rows(sql, {"alice", kConnection}); }
  // The names the list rows give, each checked against its item.
  std::set<std::string> listed(const std::string& object = "") {
    std::set<std::string> names;
    for (const TableRow& row : rows(query(3, zebtest::handleText(*prototype), object))) {
      EXPECT_EQ(row.status(), 0);
      EXPECT_EQ(row.integer("OBJ_TYPE"), CMObjectType::kResource);
      EXPECT_EQ(row.text("MDL_HNDL"), zebtest::handleText(*prototype));
      const auto user = userHandles.find(row.text("OBJ_NAME"));
      if (user != userHandles.end()) {
        EXPECT_EQ(row.text("OBJ_HNDL"), user->second);
      }
      names.insert(row.text("OBJ_NAME"));
    }
    return names;
  }
  std::string h(const CMConfigItem* item) const { return zebtest::handleText(*item); }

  zebtest::TestPorts ports;
  zebtest::StoredItems stored{ports, &zebtest::makeExampleItem};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers requests{tables};
  std::string session;
  CMConfigItem* prototype = nullptr;
  CMConfigItem* system = nullptr;
  CMConfigItem* plain = nullptr;
  std::vector<CMConfigItem*> users;
  std::map<std::string, std::string> userHandles;  // by name
};

TEST_F(PrototypeUseTableTest, TheUsersOfAPrototypeAreListedAndNarrowedToOneItem) {
  EXPECT_EQ(listed(), (std::set<std::string>{"Q.IN", "Q.OUT"}));
  EXPECT_EQ(listed(kNull), (std::set<std::string>{"Q.IN", "Q.OUT"}));
  EXPECT_EQ(listed(h(users[1])), std::set<std::string>{"Q.OUT"});
  EXPECT_EQ(listed(h(plain)), std::set<std::string>{});
}

TEST_F(PrototypeUseTableTest, MissingPrototypesAnswerAStatusRow) {
  const std::string real = h(prototype);
  const std::string missing = real.substr(0, 15) + (real.back() == 'E' ? "F" : "E");
  struct Case {
    const char* what;
    std::string query;
  };
  const Case cases[] = {
      {"null prototype", query(3, kNull)},
      {"missing prototype", query(3, missing)},
      {"stop with nothing named", query(1, kNull, kNull)},
      {"stop on a missing item", query(1, real, missing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TableRow> all = rows(c.query);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status(), zebtest::wideStatus(6048));
  }
}

// A prototype reference based on the prototype (inside a resource-group prototype) is
// among the prototype's users as the item knows them, but not among the rows: the list
// keeps the items that use it, asked for whole or narrowed to the reference.
TEST_F(PrototypeUseTableTest, APrototypeReferenceIsNotListedAsAUser) {
  CMConfigItem* groupRoot = stored.prototypeRoot(CMObjectType::kGroupModelRoot);
  ASSERT_NE(groupRoot, nullptr);
  CMConfigItem* groupPrototype = make(groupRoot, CMObjectType::kResourceGroupModel, "STANDARD.GROUP");
  ASSERT_NE(groupPrototype, nullptr);
  CMConfigItem* reference =
      ports.items()
          .createNewItem({.parent = groupPrototype,
                          .type = CMObjectType(CMObjectType::kModelResourceRef),
                          .basedOn = prototype})
          .item;
  ASSERT_NE(reference, nullptr);
  {
    CMWorkUnitScope work(&ports);
    ASSERT_EQ(reference->updateDataBase(0), 1);
  }
  CMCollection known;
  ASSERT_EQ(prototype->showUsage(known, nullptr), 0u);
  std::size_t references = 0;
  for (CMCollectable* entry : known) {
    if (static_cast<const CMFoundObject*>(entry)->getObjectType().isModelRef()) ++references;
    delete entry;
  }
  ASSERT_EQ(references, 1u) << "the reference must be among the users the item answers";
  EXPECT_EQ(listed(), (std::set<std::string>{"Q.IN", "Q.OUT"}));
  EXPECT_EQ(listed(h(reference)), std::set<std::string>{});
}

TEST_F(PrototypeUseTableTest, ItemsAndSelectionsStopUsingThePrototype) {
  const std::string first = h(users[0]);
  const std::string second = h(users[1]);
  std::vector<TableRow> all = rows(query(1, h(prototype), first));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status(), 0);
  EXPECT_EQ(listed(), std::set<std::string>{"Q.OUT"});
  // A selection of the other user.
  all = rows(query(1, h(prototype)).parameter("DEFINE_GROUP", second));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status(), 0) << all[0].text("STATUS");
  EXPECT_EQ(listed(), std::set<std::string>{});
}

}  // namespace prototype_use_table_test
