// The actual-resource action table over the role fakes, queried as a client queries it
// through the host's table request, with an item that records what the table asks of its actual side: what each action
// is handed (name, type, the version only when the query gave one), the status and text
// of the one row every request answers, an unknown item, and the deletion's access and
// ownership checks.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "manager/security_profile.h"
#include "manager/user_session.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_item.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace actual_action_table_test {

// Alice logs on with this connection and her requests carry it; Bob uses the next number, 62.
constexpr std::uint64_t kConnection = 61;

// What the table asked of the item's actual side, and what the item answers.
struct ActualSide {
  struct Call {
    int action = 0;  // 1 create, 2 delete, 3 discover
    std::string name;
    int type = 0;
    // Empty when the item was handed a null pointer, which keeps "no version" apart from version
    // 0.
    std::optional<unsigned> version;
  };
  std::vector<Call> calls;
  unsigned answer = 0;
  std::string text;
};
// Items are made by the factory and have no way to receive the test's recorder, so they reach it
// through this pointer. It is set only while a fixture lives; an item used outside that time would
// dereference null.
ActualSide* side = nullptr;

// A resource named by attribute 8, guarded by the profile "ITEM." and its name.
class ActualSideItem : public CMConfigResource {
 public:
  explicit ActualSideItem(const CMItemSpec& spec)
      : CMConfigResource(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr, 0, 0,
                         spec.modelInherited) {}
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  void getSecurityName(std::string& name) const override {
    // Zeroed, so a name that is not filled in leaves just the prefix "ITEM.".
    char own[49] = {};
    getName(own, sizeof own);
    name = std::string("ITEM.") + own;
  }
  // Hands all arguments on to the record and answers whatever status the test has set, so the test
  // decides whether the creation succeeds.
  unsigned createResourceFromActual(CMDefErrorSet&, const char* name, CMResourceType& type,
                                    const unsigned* version, CMSubstitutionText* text) override {
    return record(1, name, type.getType(), version, text);
  }
  unsigned deleteActualResourceByName(const char* name, CMResourceType& type, CMRCUpdateSet* set, int audit,
                                      CMDefErrorSet* errors, CMSubstitutionText* text, const char* qualifier,
                                      const CMConfigHandle& handle) override {
    // The table hands no set, no error set, no qualifier and no handle, and asks for audit.
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(qualifier, nullptr);
    EXPECT_TRUE(handle.isNull());
    EXPECT_EQ(audit, 1);
    return record(2, name, type.getType(), nullptr, text);
  }
  long discoverManagedSystems(CMDefErrorSet&, CMReturnCode* rc, const unsigned* version,
                              CMDiscoveredSystemTable* table) override {
    // The request wants no list of systems back. Nor does this operation have a substitution text,
    // which is why the discover case expects an empty SUB_TEXT.
    EXPECT_EQ(table, nullptr);
    *rc = CMReturnCode(record(3, "", 0, version, nullptr));
    // The outcome travels through `rc`; the returned number carries nothing of it.
    return 0;
  }

 private:
  // Notes the call and then gives the prepared answer. The version is copied out of its pointer,
  // so the record does not depend on the caller's variable after the call. The text is set
  // whatever the answer is, so a refused action can still deliver one.
  static unsigned record(int action, const char* name, int type, const unsigned* version,
                         CMSubstitutionText* text) {
    side->calls.push_back({action, name, type, version ? std::optional<unsigned>(*version) : std::nullopt});
    if (text != nullptr) *text = side->text.c_str();
    return side->answer;
  }
};

struct NoSettings {
  // Null makes the fixture leave out the access check altogether.
  static const char* profiles() { return nullptr; }
};
// Bob may change definitions but not the real side of the items.
struct BobChangesDefinitionsOnly {
  // Bob's 2 is an exception to the 4 that applies to everyone else, Alice included. With 2 he gets
  // a creation through but not a deletion.
  static const char* profiles() { return "ITEM.* 4 bob 2\n* 4\n"; }
};

// The one row of a request, read as the client reads it.
struct Row {
  // The readers below all use row 0; `only` checks that it is the single one.
  HostTables::Answer answer;
  std::int32_t status() const { return answer.integer(0, "STATUS"); }
  std::int32_t integer(const std::string& column) const { return answer.integer(0, column); }
  std::string text(const std::string& column) const { return answer.text(0, column); }
};

// The settings come as a type because the constructor already needs them: the profiles must be in
// force before Alice logs on and before the items are made.
template <typename Settings>
class ActualActionFixture : public ::testing::Test {
 protected:
  ActualActionFixture() {
    side = &actual;
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    // The factory has to be in place before `make` is first called, or the group and the system
    // would not be the recording kind. It answers null for types above kResource.
    ports.buildItems().setItemFactory([](const CMItemSpec& spec) -> CMConfigItem* {
      return spec.type.getType() <= CMObjectType::kResource ? new ActualSideItem(spec) : nullptr;
    });
    // Read into a member, not a local, so the profiles exist as long as the fixture does.
    if (const char* lines = Settings::profiles()) {
      std::istringstream in(lines);
      profiles.read(in);
      ports.buildSessions().checkAccessWith(profiles);
    }
    session = fakes.logOn("alice", kConnection);
    updateMode(session);
    // The system is made only if its group was; a failed group leaves both pointers null, which
    // SetUp then reports.
    group = make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;G;>");
    system = group ? make(group, CMObjectType::kManagedSystem, "<3;0;1;S1;>") : nullptr;
    EXPECT_NE(system, nullptr);
  }
  ~ActualActionFixture() override {
    if (group != nullptr) {
      // The directory gives up the group before it is deleted, so that it never holds a pointer to
      // a destroyed item. The recorder is unset last, after the items have gone.
      ports.buildDirectory().removeRoot(group);
      delete group;
    }
    side = nullptr;
  }
  // A constructor cannot use the ASSERT macros, since they return from the function; the check is
  // repeated here to keep the test body from running without a system.
  void SetUp() override { ASSERT_NE(system, nullptr); }

  // A stored item below `parent` (null: a top-level one, the test's).
  CMConfigItem* make(CMConfigItem* parent, int type, const char* attributes) {
    // Creates the item, enters a top-level one in the directory and then stores it within a work
    // unit that ends on return. An answer of 1 from updateDataBase counts as success. Null is
    // returned only when the creation itself failed.
    CMConfigItem* item =
        ports.items().createNewItem({.parent = parent, .type = CMObjectType(type), .attributeText = attributes}).item;
    EXPECT_NE(item, nullptr) << attributes;
    if (item == nullptr) return nullptr;
    if (parent == nullptr) ports.buildDirectory().addRoot(item);
    CMWorkUnitScope work(&ports);
    EXPECT_EQ(item->updateDataBase(0), 1) << attributes;
    return item;
  }

  // Builds the request for one action. `own` is the session handle to send, Alice's when null.
  std::string query(std::int32_t action, const std::string& handle, const std::string& name, int type,
                    std::optional<std::int32_t> version, const std::string* own = nullptr) const {
    std::string sql = "SELECT * FROM ZEBCVTGL WHERE PRB_ACT = 3 AND USER_HNDL = '" + (own ? *own : session) +
                      "' AND HANDLE = '" + handle + "' AND ACT_NAME = '" + name +
                      "' AND ACT_TYPE = " + std::to_string(type) + " AND ACT_ACT = " + std::to_string(action);
    // Left out entirely without a version, so that "no version" and "version 0" are different
    // requests.
    if (version) sql += " AND OBJ_VERS = " + std::to_string(*version);
    return sql;
  }
  // The one row of the request, run for the user on the connection.
  Row only(const std::string& sql, const std::string& user = "alice", std::uint64_t connection = kConnection) {
    Row row{tables.run(sql, {user, connection})};
    EXPECT_EQ(row.answer.failure, "") << sql;
    EXPECT_EQ(row.answer.rows.size(), 1u) << sql;
    return row;
  }
  // Exclusive ownership, which a deletion takes, needs the session in update mode.
  void updateMode(const std::string& handle) {
    CMUserSession* user = fakes.client().findSession(zebtest::handleOfText(handle));
    // A failed ASSERT leaves only this function; the caller carries on with the mode unchanged.
    ASSERT_NE(user, nullptr);
    user->setMode(1);
  }

  ActualSide actual;
  // The members are initialised in the order they are declared, so the ports must stay ahead of
  // the fakes that are built on them.
  zebtest::TestPorts ports;
  CMRodEzadProfileSet profiles;
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
};
using ActualActionTableTest = ActualActionFixture<NoSettings>;
using ActualActionAccessTest = ActualActionFixture<BobChangesDefinitionsOnly>;

TEST_F(ActualActionTableTest, EachActionIsHandedItsArgumentsAndAnswersOneRow) {
  struct Case {
    const char* label;
    std::int32_t action;
    std::optional<std::int32_t> version;
    unsigned answer;  // what the item's operation answers
    std::vector<int> called;
    std::optional<unsigned> versionPassed;
    std::int32_t status;
    const char* text;
  };
  // A bare code such as 6003 reaches the client in its wide form, while 0x421805 is already wide
  // and passes unchanged. The last row prepares 6003 as well, yet expects status 0 and no call: an
  // unknown action never asks the item.
  const Case cases[] = {
      {"create without a version", 1, std::nullopt, 0, {1}, std::nullopt, 0, "made"},
      {"create with version 0", 1, 0, 0, {1}, 0u, 0, "made"},
      {"create with version 7 refused bare", 1, 7, 6003, {1}, 7u, zebtest::wideStatus(6003), "made"},
      {"create refused wide", 1, std::nullopt, 0x421805u, {1}, std::nullopt, 0x421805, "made"},
      {"delete of a missing resource", 2, 3, 6124, {2}, std::nullopt, zebtest::wideStatus(6124), "made"},
      {"discover", 3, 5, 6162, {3}, 5u, zebtest::wideStatus(6162), ""},
      {"an action the table does not have", 4, std::nullopt, 6003, {}, std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The recorder is shared by all cases, so the calls of the previous one must go first.
    actual.calls.clear();
    actual.answer = c.answer;
    actual.text = "made";
    const std::string handle = zebtest::handleText(*system);
    const Row row = only(query(c.action, handle, "Q.ONE", 4099, c.version));
    EXPECT_EQ(row.status(), c.status);
    EXPECT_EQ(row.text("SUB_TEXT"), c.text);
    EXPECT_EQ(row.integer("PRB_ACT"), 3);
    EXPECT_EQ(row.text("HANDLE"), handle);
    EXPECT_EQ(row.text("ACT_NAME"), "Q.ONE");
    EXPECT_EQ(row.integer("ACT_TYPE"), 4099);
    EXPECT_EQ(row.integer("ACT_ACT"), c.action);
    // The column shows 0 both for version 0 and for none, so only the recorded call can tell the
    // two apart.
    EXPECT_EQ(row.integer("OBJ_VERS"), c.version.value_or(0));
    std::vector<int> called;
    for (const ActualSide::Call& call : actual.calls) called.push_back(call.action);
    ASSERT_EQ(called, c.called);
    // The unknown action leaves no call, so there is no first element to look at.
    if (called.empty()) continue;
    EXPECT_EQ(actual.calls[0].version, c.versionPassed);
    // Discovery is given neither name nor type; its record holds an empty name and type 0.
    if (c.action != 3) {
      EXPECT_EQ(actual.calls[0].name, "Q.ONE");
      EXPECT_EQ(actual.calls[0].type, 4099);
    }
  }
}

TEST_F(ActualActionTableTest, ALongSubstitutionTextIsCutAt256Characters) {
  actual.text = std::string(300, 'x');
  const Row row = only(query(2, zebtest::handleText(*system), "Q", 1, std::nullopt));
  EXPECT_EQ(row.text("SUB_TEXT"), std::string(256, 'x'));
}

TEST_F(ActualActionTableTest, AnUnknownItemAnswersOneRowWith6048AndNothingIsDone) {
  const std::string known = zebtest::handleText(*system);
  // Keeps the first 15 characters and swaps the last: a final E becomes F, anything else becomes
  // E, so the handle differs from the known one.
  const std::string unknown = known.substr(0, 15) + (known.back() == 'E' ? "F" : "E");
  for (const std::int32_t action : {1, 2, 3}) {
    SCOPED_TRACE(action);
    const Row row = only(query(action, unknown, "Q", 1, std::nullopt));
    EXPECT_EQ(row.status(), zebtest::wideStatus(6048));
    EXPECT_EQ(row.text("HANDLE"), unknown);
  }
  // The calls of all three actions are checked together: none of them reached the item.
  EXPECT_TRUE(actual.calls.empty());
}

TEST_F(ActualActionTableTest, ADeletionOwnsTheItemOnlyWhileItRunsAndIsRefusedWhileAnotherOwnsIt) {
  const std::string bob = fakes.logOn("bob", kConnection + 1);
  updateMode(bob);
  CMUserSession* alice = fakes.client().findSession(zebtest::handleOfText(session));
  CMUserSession* other = fakes.client().findSession(zebtest::handleOfText(bob));
  ASSERT_TRUE(alice && other);
  const std::string handle = zebtest::handleText(*system);

  EXPECT_EQ(only(query(2, handle, "Q", 1, std::nullopt)).status(), 0);
  // The deletion took exclusive ownership for Alice and has to have given it back by the time the
  // row arrives.
  EXPECT_EQ(alice->ownershipCount(system->getHandle(), CMConfigItem::kOwnExclusive), 0);
  // Alice owned it only for her deletion: Bob may delete next.
  EXPECT_EQ(only(query(2, handle, "Q", 1, std::nullopt, &bob), "bob", kConnection + 1).status(), 0);
  ASSERT_EQ(actual.calls.size(), 2u);

  // Now Bob holds the system himself, outside any request, so Alice's deletion meets a foreign
  // owner.
  ASSERT_EQ(other->acquireOwnership(system, CMConfigItem::kOwnExclusive, nullptr,
                                    CMAuthorizationRequest::kAccessNone, nullptr),
            0u);
  const Row refused = only(query(2, handle, "Q", 1, std::nullopt));
  EXPECT_NE(refused.status(), 0);
  // Only the upper half of the status is compared, so the test does not depend on the exact
  // reason: 0x421805, for one, would pass.
  EXPECT_EQ(refused.status() & 0xFFFF0000, 0x420000);
  // Still the two earlier calls, so ownership is settled before the item is asked to delete
  // anything.
  EXPECT_EQ(actual.calls.size(), 2u);
  other->releaseOwnership(system, CMConfigItem::kOwnExclusive);
}

TEST_F(ActualActionAccessTest, DeletingARealResourceNeedsTheRightToChangeTheRealSide) {
  const std::string bob = fakes.logOn("bob", kConnection + 1);
  updateMode(bob);
  const std::string handle = zebtest::handleText(*system);
  const Row refused = only(query(2, handle, "Q", 1, std::nullopt, &bob), "bob", kConnection + 1);
  EXPECT_EQ(refused.status(), static_cast<std::int32_t>(CMReturnCode(CMReturnCode::kModifyActualRefused).code()));
  // The refusal comes from the table, ahead of any call to the item.
  EXPECT_TRUE(actual.calls.empty());
  // Creating a definition from the real side is the item's own check, not the table's.
  EXPECT_EQ(only(query(1, handle, "Q", 1, std::nullopt, &bob), "bob", kConnection + 1).status(), 0);
  EXPECT_EQ(only(query(2, handle, "Q", 1, std::nullopt)).status(), 0);
  // Bob's creation and Alice's deletion, in that order; his refused deletion left no trace.
  ASSERT_EQ(actual.calls.size(), 2u);
  EXPECT_EQ(actual.calls[0].action, 1);
  EXPECT_EQ(actual.calls[1].action, 2);
}

}  // namespace actual_action_table_test
