/*
 * Sessions acquire, release and query ownership of configuration kinds on one table, and the tests
 * check the return code and the owner and count left behind. A refusal comes from one of three
 * sources the tests set up: another session already holding the kind, a gate reporting more than
 * one active request, or a directory item that is owned by another session or lies outside the
 * asker's affinity. The fixture registers the items and their roots before a test calls the table,
 * and it is built anew for each test, so no ownership carries over.
 */
#include "manager/config_ownership_table.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/return_codes.h"
#include "manager/background_loop.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

namespace config_ownership_table_test {

using zebtest::ScriptedItem;

constexpr auto kShared = CMConfigItem::kOwnShared;
constexpr auto kExclusive = CMConfigItem::kOwnExclusive;
constexpr auto kNoAccess = CMAuthorizationRequest::kAccessNone;
constexpr int kPrototypeType = 12;  // carries the prototype bit

CMConfigHandle sessionHandle(unsigned long id) {
  return CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, id);
}

// A request gate the test opens and closes by hand.
class CountedRequests : public CMRequestGate {
 public:
  void lockRequests() override { mutex_.lock(); }
  void unlockRequests() override { mutex_.unlock(); }
  int activeRequestCount() const override { return active; }
  // The asker's own request is counted, so 1 means nobody else is working; 2 is the lowest value
  // that makes the table answer kOtherRequestsActive.
  int active = 1;

 private:
  // Recursive, so a thread already holding the gate can lock it again without deadlock; each lock
  // still needs its own unlock.
  std::recursive_mutex mutex_;
};

class ConfigOwnershipTable : public ::testing::Test {
 protected:
  // Only system and prototype become roots; resource is found through its parent, system. The
  // background session is left out, and the one test that needs it adds it.
  ConfigOwnershipTable() {
    // The casts give the braced list a single element type; with mixed pointer types the loop
    // would not compile.
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&alice), static_cast<CMConfigItem*>(&bob),
                               static_cast<CMConfigItem*>(&system), static_cast<CMConfigItem*>(&resource),
                               static_cast<CMConfigItem*>(&prototype)}) {
      directory.registerItem(item);
    }
    directory.addRoot(&system);
    directory.addRoot(&prototype);
  }
  // Runs before any member is destroyed, so the sessions let go of their items while both still
  // exist.
  ~ConfigOwnershipTable() override {
    for (CMUserSession* session : {&alice, &bob}) session->releaseAllOwnedObjects();
  }

  // Members are initialized in declaration order: the references below come from configuration,
  // and table takes directory and requests, so each must stay above what uses it.
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  CountedRequests requests;
  CMConfigOwnershipTable table{directory, requests};
  ScriptedItem system{2, 10, nullptr, "SYS1"};
  ScriptedItem& resource = *new ScriptedItem(4, 11, &system, "RES1");  // belongs to its parent
  ScriptedItem prototype{kPrototypeType, 12, nullptr, "PROTO"};
  CMUserSession alice{sessionHandle(1), "alice", CMAffinity("ff"), 1, 0};
  CMUserSession bob{sessionHandle(2), "bob", CMAffinity("ff"), 1, 0};
  // Made as the background loop makes it: every application's bit, fewer in alice's.
  CMUserSession background{sessionHandle(3), "$Background", CMAffinity(CMManagerBackgroundLoop::kAllApplications), 1, 1};
};

// The count goes 1, 2, 1, 0. At 1 alice is still the owner and bob is refused; only the second
// release clears the owner and lets bob in.
TEST_F(ConfigOwnershipTable, OwnerNestsAndTheKindIsFreeWhenItsCountReachesZero) {
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), 0u);
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), 0u);
  EXPECT_EQ(table.count(kConfigDefined), 2);
  EXPECT_EQ(table.releaseConfigurationOwnership(kConfigDefined, alice), 0u);
  EXPECT_EQ(table.owner(kConfigDefined), alice.getHandle());
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, bob), cmrc::wide(cmrc::kOwnedByAnother));
  EXPECT_EQ(table.releaseConfigurationOwnership(kConfigDefined, alice), 0u);
  EXPECT_TRUE(table.owner(kConfigDefined).isNull());
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, bob), 0u);
}

// Releasing a kind nobody owns gives the same code as releasing one held by another session.
TEST_F(ConfigOwnershipTable, ReleaseByANonOwnerIsRefusedAndChangesNothing) {
  EXPECT_EQ(table.releaseConfigurationOwnership(kConfigPrototypes, alice), cmrc::wide(cmrc::kNotConfigurationOwner));
  ASSERT_EQ(table.acquireConfigurationOwnership(kConfigPrototypes, alice), 0u);
  EXPECT_EQ(table.releaseConfigurationOwnership(kConfigPrototypes, bob), cmrc::wide(cmrc::kNotConfigurationOwner));
  EXPECT_EQ(table.owner(kConfigPrototypes), alice.getHandle());
  EXPECT_EQ(table.count(kConfigPrototypes), 1);
}

TEST_F(ConfigOwnershipTable, OtherActiveRequestsRefuseKindsOneAndTwoOnly) {
  requests.active = 2;
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), cmrc::wide(cmrc::kOtherRequestsActive));
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigPrototypes, alice), cmrc::wide(cmrc::kOtherRequestsActive));
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigGlobalVariables, alice), 0u);
  EXPECT_TRUE(table.owner(kConfigDefined).isNull());
  // The owner nests even while others work: the kind is already its own.
  requests.active = 1;
  ASSERT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), 0u);
  requests.active = 3;
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), 0u);
}

TEST_F(ConfigOwnershipTable, AnItemOwnedByAnotherSessionBlocksOnlyItsOwnKind) {
  struct Case {
    const char* what;
    CMConfigItem* owned;
    unsigned defined;
    unsigned prototypes;
  };
  // The last two fields are the codes alice gets for each kind while bob owns the item; 0 means
  // she acquires it.
  const Case cases[] = {
      {"a resource", &resource, cmrc::wide(cmrc::kOwnedByAnother), 0},
      {"a prototype", &prototype, 0, cmrc::wide(cmrc::kOwnedByAnother)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(bob.acquireOwnership(c.owned, kExclusive, nullptr, kNoAccess, nullptr), 0u);
    EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), c.defined);
    EXPECT_EQ(table.acquireConfigurationOwnership(kConfigPrototypes, alice), c.prototypes);
    // The owner of the item itself is no conflict for itself.
    EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, bob),
              c.defined == 0 ? cmrc::wide(cmrc::kOwnedByAnother) : 0u);
    bob.releaseOwnership(c.owned, kExclusive);
    for (_ConfigType kind : {kConfigDefined, kConfigPrototypes}) {
      // Whichever session holds the kind gives it back until the count is 0, so the next case
      // starts with both kinds free. The ASSERT ends the test on a refused release, which would
      // otherwise loop forever.
      const CMUserSession& owner = table.owner(kind) == alice.getHandle() ? alice : bob;
      while (table.count(kind) > 0) ASSERT_EQ(table.releaseConfigurationOwnership(kind, owner), 0u);
    }
  }
}

// Sessions are top-level items of the walk too; the background session is always there.
// Its affinity guards nothing, so it blocks the defined configuration only while another
// session owns it; an item outside the asker's affinity still blocks.
TEST_F(ConfigOwnershipTable, ASessionBlocksTheDefinedConfigurationOnlyWhileAnotherOwnsIt) {
  directory.registerItem(&background);
  directory.addRoot(&background);
  sessions.setActiveSession(&alice);
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), 0u);
  // Given back so that the next acquire is a fresh one and not a nested one by the owner.
  ASSERT_EQ(table.releaseConfigurationOwnership(kConfigDefined, alice), 0u);

  // Shared ownership is enough to block; it need not be exclusive.
  ASSERT_EQ(bob.acquireOwnership(&background, kShared, nullptr, kNoAccess, nullptr), 0u);
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), cmrc::wide(cmrc::kOwnedByAnother));
  bob.releaseOwnership(&background, kShared);

  const CMAffinity wider("ffff");
  applications.setApplicationAffinity(7, &wider);
  // Application 7 has affinity ffff, beyond alice's ff, so system now blocks her although no
  // session owns it. Setting the id back to 0 lets the same call succeed.
  system.applicationId = 7;
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), cmrc::wide(cmrc::kOwnedByAnother));
  system.applicationId = 0;
  applications.setApplicationAffinity(7, nullptr);
  EXPECT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), 0u);
  // alice is destroyed before configuration, so the active session is cleared while the pointer is
  // still valid.
  sessions.setActiveSession(nullptr);
}

// An answer of 0, for a free kind or for the owner itself, leaves the name untouched; an answer of
// 1 writes the owner's name, and a null name pointer is accepted.
TEST_F(ConfigOwnershipTable, SomeoneElseIsNeverTheOwnerItself) {
  std::string name = "unchanged";
  EXPECT_EQ(table.isConfigurationOwnedBySomeoneElse(kConfigDefined, bob, &name), 0);
  ASSERT_EQ(table.acquireConfigurationOwnership(kConfigDefined, alice), 0u);
  EXPECT_EQ(table.isConfigurationOwnedBySomeoneElse(kConfigDefined, alice, &name), 0);
  EXPECT_EQ(name, "unchanged");
  EXPECT_EQ(table.isConfigurationOwnedBySomeoneElse(kConfigDefined, bob, &name), 1);
  EXPECT_EQ(name, "alice");
  EXPECT_EQ(table.isConfigurationOwnedBySomeoneElse(kConfigPrototypes, bob, &name), 0);
  EXPECT_EQ(table.isConfigurationOwnedBySomeoneElse(kConfigDefined, bob, nullptr), 1);
}

// Each call refuses in its own way: acquire reports a value that is not valid, release answers as
// for a kind the session does not own, and the query says 0.
TEST_F(ConfigOwnershipTable, KindsOutsideTheTableAreRefused) {
  for (int kind : {0, 4, -1}) {
    SCOPED_TRACE(kind);
    const auto k = static_cast<_ConfigType>(kind);
    EXPECT_EQ(table.acquireConfigurationOwnership(k, alice), cmrc::wide(cmrc::kValueNotValid));
    EXPECT_EQ(table.releaseConfigurationOwnership(k, alice), cmrc::wide(cmrc::kNotConfigurationOwner));
    EXPECT_EQ(table.isConfigurationOwnedBySomeoneElse(k, alice, nullptr), 0);
  }
}

}  // namespace config_ownership_table_test
