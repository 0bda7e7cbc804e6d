#include "manager/session_role.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/return_codes.h"
#include "manager/application_registry.h"
#include "manager/application_role.h"
#include "manager/config_ownership_table.h"
#include "manager/configuration.h"
#include "manager/security_profile.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/external_security.h"
#include "tests/support/role_parts.h"
#include "tests/support/sample_registry.h"

namespace session_role_test {

// Records the sessions bound to the calling thread as items; bindings by handle are not
// asked for here.
class RecordingBinder : public CMSessionBinder {
 public:
  int bindSession(const CMConfigHandle&) override { return 0; }
  void bindSession(CMSessionItem* session) override { bound.push_back(session); }
  std::vector<CMSessionItem*> bound;
};

constexpr const char* kEveryApplication = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

CMConfigHandle sessionHandle(unsigned long id) { return CMConfigHandle::createPermanentHandle(35, id); }

class SessionRoleTest : public ::testing::Test {
 protected:
  SessionRoleTest() {
    directory.registerItem(&alice);
    directory.registerItem(&bob);
    // The sessions the role defines are root items of the directory.
    directory.rootLock(CMObjectType::kUserSession);
    items.setItemFactory([this](const zebtest::FakeItemFactory::ItemSpec& spec) -> CMConfigItem* {
      auto* session = new CMUserSession(spec.handle, nullptr, CMAffinity(), 0, 0);
      directory.addRoot(session);
      return session;
    });
  }
  ~SessionRoleTest() override {
    for (CMUserSession* session : {&alice, &bob}) session->releaseAllOwnedObjects();
    while (CMConfigItem* session = directory.getObject(CMObjectType(CMObjectType::kUserSession), 0)) {
      items.remove(session);
    }
  }
  // The session of an update run of the user, as the role defined it.
  CMUserSession* updateSession(const char* userId) {
    const CMConfigHandle handle = sessions.startUpdateSession(userId);
    EXPECT_FALSE(handle.isNull());
    return sessions.manager().findSession(handle);
  }

  zebtest::TestPorts ports;
  zebtest::FakeDirectory& directory = ports.buildDirectory();
  zebtest::RoleParts parts{ports};
  // The ownership table's request gate is the request tracker itself.
  CMConfigOwnershipTable ownership{directory, parts.tracker};
  zebtest::FakeItemFactory& items = ports.buildItems();
  RecordingBinder binder;
  CMOpened<CMApplicationRegistry> registry;
  CMApplicationRole applications{{parts.lock(CMConfiguration::kApplicationListLock), registry, parts.globalVariables,
                                  parts.sqlPath, parts.references, parts.quiesce, ports.getLog()},
                                 CMConfiguration::kProductVersion};
  CMSessionRole sessions{
      {parts.security, ownership, binder, directory, directory, items, ports.getLog(), applications}};
  // Far from the handles the directory hands out to the sessions the role defines.
  CMUserSession alice{sessionHandle(1001), "alice", CMAffinity("ff"), 1, 0};
  CMUserSession bob{sessionHandle(1002), "bob", CMAffinity("ff"), 1, 0};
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

TEST_F(SessionRoleTest, AnUpdateRunsUnderABackgroundSessionOfItsSchedulerBoundToTheThread) {
  CMUserSession* run = updateSession("OPERATOR1");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->getNameText(100), "OPERATOR1");
  EXPECT_EQ(run->getMode(), 1) << "update mode";
  EXPECT_EQ(run->isBackgroundSession(), 1);
  EXPECT_EQ(run->isAuthorizationExempt(), 1);
  // Without access checking the run reaches every application.
  EXPECT_EQ(run->getAffinity()->bytes(), CMAffinity(kEveryApplication).bytes());
  EXPECT_EQ(binder.bound, std::vector<CMSessionItem*>{run});

  // After the run the thread gets back what it had: a registered session as it is, else none.
  const CMConfigHandle handle = run->getHandle();
  sessions.restoreSession(alice.getHandle());
  sessions.restoreSession(sessionHandle(99));
  sessions.restoreSession(CMConfigHandle());
  EXPECT_EQ(binder.bound, (std::vector<CMSessionItem*>{run, &alice, nullptr, nullptr}));
  sessions.endSession(handle);
  EXPECT_EQ(sessions.manager().findSession(handle), nullptr);
}

// OPERATOR1 may read every application's affinity profile, OPERATOR2 none.
struct AffinityProfiles : zebtest::ExternalSecurity {
  AffinityProfiles() : ExternalSecurity("AFFINITY.* 0 OPERATOR1 1\n* 4\n") {}
};
class SessionRoleWithProfilesTest : public AffinityProfiles, public SessionRoleTest {
 protected:
  SessionRoleWithProfilesTest() {
    parts.security.open(std::make_unique<CMExternalSecurity>(ports.getLog()));
    registry.open(zebtest::makeSampleRegistry(ports.buildStore(), ports.getLog()));
  }
};

TEST_F(SessionRoleWithProfilesTest, ARunCarriesTheAffinityItsSchedulersProfilesGive) {
  ASSERT_EQ(sessions.isAccessCheckingEnabled(), 1);
  ASSERT_TRUE(registry.isOpen());
  struct Case {
    const char* userId;
    std::string affinity;
  };
  // Only the plug-in's application has an affinity ("80") to give.
  for (const Case& c : {Case{"OPERATOR1", CMAffinity("80").bytes()}, Case{"OPERATOR2", ""}}) {
    SCOPED_TRACE(c.userId);
    CMUserSession* run = updateSession(c.userId);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->getAffinity()->bytes(), c.affinity);
    EXPECT_EQ(run->isAuthorizationExempt(), 1);
  }
}

}  // namespace session_role_test
