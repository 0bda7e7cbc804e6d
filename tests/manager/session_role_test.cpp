#include "manager/session_role.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/return_codes.h"
#include "manager/config_ownership_table.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/role_parts.h"

namespace session_role_test {

// The thread bindings are not asked for here.
class NoBinder : public CMSessionBinder {
 public:
  int bindSession(const CMConfigHandle&) override { return 0; }
  void bindSession(CMSessionItem*) override {}
};

CMConfigHandle sessionHandle(unsigned long id) { return CMConfigHandle::createPermanentHandle(35, id); }

class SessionRoleTest : public ::testing::Test {
 protected:
  SessionRoleTest() {
    directory.registerItem(&alice);
    directory.registerItem(&bob);
  }
  ~SessionRoleTest() override {
    for (CMUserSession* session : {&alice, &bob}) session->releaseAllOwnedObjects();
  }

  zebtest::TestPorts ports;
  zebtest::FakeDirectory& directory = ports.buildDirectory();
  zebtest::RoleParts parts{ports};
  // The ownership table's request gate is the request tracker itself.
  CMConfigOwnershipTable ownership{directory, parts.tracker};
  NoBinder binder;
  CMSessionRole sessions{{parts.security, ownership, binder, directory, directory, ports.buildItems(), ports.getLog()}};
  CMUserSession alice{sessionHandle(1), "alice", CMAffinity("ff"), 1, 0};
  CMUserSession bob{sessionHandle(2), "bob", CMAffinity("ff"), 1, 0};
};

TEST_F(SessionRoleTest, OwnershipIsTheTablesUnderTheTrackersRequests) {
  int first = 0;
  int second = 0;
  parts.tracker.startRequest(&first);
  parts.tracker.startRequest(&second);
  // Another request is active: the configuration as a whole cannot be taken...
  EXPECT_EQ(sessions.acquireConfigurationOwnership(kConfigDefined, alice), cmrc::wide(cmrc::kOtherRequestsActive));
  // ...but the global variables can, also through the port the variables ask.
  CMConfigurationKindOwnership& kinds = sessions;
  ASSERT_EQ(kinds.acquireConfigurationOwnership(alice, CMConfigurationKindOwnership::kGlobalVariables), 0u);
  std::string owner;
  EXPECT_EQ(sessions.isConfigurationOwnedBySomeoneElse(kConfigGlobalVariables, bob, &owner), 1);
  EXPECT_EQ(owner, "alice");
  EXPECT_EQ(sessions.acquireConfigurationOwnership(kConfigGlobalVariables, bob), cmrc::wide(cmrc::kOwnedByAnother));
  kinds.releaseConfigurationOwnership(alice, CMConfigurationKindOwnership::kGlobalVariables);
  EXPECT_EQ(sessions.isConfigurationOwnedBySomeoneElse(kConfigGlobalVariables, bob, nullptr), 0);

  parts.tracker.endRequest(&second);
  EXPECT_EQ(sessions.acquireConfigurationOwnership(kConfigDefined, alice), 0u) << "alice's is the only request";
  EXPECT_EQ(sessions.releaseConfigurationOwnership(kConfigDefined, alice), 0u);
  parts.tracker.endRequest(&first);
}

TEST_F(SessionRoleTest, WithoutTheSecurityStartUpOpensThereIsNoAccessChecking) {
  EXPECT_EQ(sessions.isAccessCheckingEnabled(), 0);
  EXPECT_EQ(sessions.checkSecurityProfile(alice, "ANY", CMAuthorizationRequest::kAccessModify),
            CMAuthorizationRequest::kCheckMissingProfile);
}

}  // namespace session_role_test
