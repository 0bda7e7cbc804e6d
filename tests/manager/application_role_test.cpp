/*
 * Checks that an application role follows a registry opened and closed around it. The fixture
 * builds the role once over an empty registry holder, and tests later open that same holder, so
 * changed answers show the role looking at it afresh. Names, agent claims and ids depend on the
 * registry, while symbols and options come from the global variables. The last test adds a second
 * thread to contend for the application-list lock.
 */
#include "manager/application_role.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "manager/application_registry.h"
#include "manager/configuration.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/role_parts.h"
#include "tests/support/sample_registry.h"

namespace application_role_test {

constexpr const char* kVersion = "09.08.07";

// Members are built in the order declared: the role takes parts, ports and the registry holder, so
// moving it above them would hand it unconstructed objects.
class ApplicationRoleTest : public ::testing::Test {
 protected:
  std::string versionOf(const char* productCode) {
    char buffer[32] = "<none>";
    return applications.getProductVersion(productCode, buffer, sizeof buffer) ? buffer : "<unknown>";
  }
  // Start-up's registry with the framework's own application in it.
  void makeRegistry() {
    registry.open(std::make_unique<CMApplicationRegistry>(applications, ports.buildStore(), ports.getLog(), ""));
    ASSERT_NE(registry->defineNewApplication(CMConfiguration::kProductCode, nullptr, nullptr), nullptr);
  }

  zebtest::TestPorts ports;
  zebtest::RoleParts parts{ports};
  CMOpened<CMApplicationRegistry> registry;
  CMApplicationRole applications{{parts.lock(CMConfiguration::kApplicationListLock), registry, parts.globalVariables,
                                  parts.sqlPath, parts.references, parts.quiesce, ports.getLog()},
                                 kVersion};
};

TEST_F(ApplicationRoleTest, ApplicationsAreTheRegistrysWhileThereIsOne) {
  EXPECT_EQ(versionOf("XN"), kVersion) << "answered without a registry";
  EXPECT_EQ(versionOf("QJ"), "<unknown>");
  EXPECT_EQ(applications.getApplicationName(0), nullptr);

  makeRegistry();
  EXPECT_EQ(versionOf("QJ"), kVersion) << "the framework's application carries the product's version";
  ASSERT_NE(applications.getApplicationName(0), nullptr);
  EXPECT_STREQ(applications.getApplicationName(0), "QJ");
  EXPECT_EQ(versionOf("ZZ"), "<unknown>");

  // The shutdown closes the registry under the application-list lock.
  registry.close();
  EXPECT_EQ(versionOf("QJ"), "<unknown>");
  EXPECT_EQ(applications.getApplicationName(0), nullptr);
  EXPECT_EQ(versionOf("XN"), kVersion);
}

TEST_F(ApplicationRoleTest, SymbolsAndOptionsAreTheGlobalVariables) {
  const int version = applications.getGlobalParmVersionCount();
  ASSERT_EQ(parts.globalVariables.updateGlobalVariable("SITE", "north", "where it runs"), 0u);
  parts.globalVariables.replaceGlobalVariable(
      CMSymParm("ZEB_COPY_PROTO_SEMANTICS", "REF", CMSymParm::kProductOption, 0, nullptr));
  CMSymParmSet parms;
  applications.getSymParms(parms, nullptr);
  ASSERT_NE(parms.findSymbolName("SITE"), nullptr);
  EXPECT_STREQ(parms.findSymbolName("SITE")->getValue(), "north");
  EXPECT_GT(applications.getGlobalParmVersionCount(), version);
  EXPECT_EQ(applications.prototypeCopyBuildsReference(), 1);
}

TEST_F(ApplicationRoleTest, TheRegisteredApplicationsClaimAndNameTheAgents) {
  int applicationId = -1;
  std::string suffix = "<untouched>";
  EXPECT_EQ(applications.whoseAgent("NODE1::SAAGT", applicationId), CMAgentClaims::kUnclaimed) << "no registry";
  EXPECT_EQ(applications.getAgentNameSuffix(0, suffix), 0);
  EXPECT_EQ(suffix, "<untouched>");

  registry.open(zebtest::makeSampleRegistry(ports.buildStore(), ports.getLog()));
  ASSERT_TRUE(registry.isOpen());
  struct Case {
    const char* node;
    CMAgentClaims::_Claim claim;
    int applicationId;
  };
  for (const Case& c : {Case{"HUB*", CMAgentClaims::kClaimed, 0}, Case{"NODE1::SAAGT", CMAgentClaims::kClaimed, 5},
                        Case{"NODE2", CMAgentClaims::kUnclaimed, -1}}) {
    SCOPED_TRACE(c.node);
    // Without this reset the 5 from "NODE1::SAAGT" would still be there for "NODE2", whose -1
    // shows that an unclaimed node leaves the id alone.
    applicationId = -1;
    EXPECT_EQ(applications.whoseAgent(c.node, applicationId), c.claim);
    EXPECT_EQ(applicationId, c.applicationId);
  }
  EXPECT_EQ(applications.getAgentNameSuffix(5, suffix), 1);
  EXPECT_EQ(suffix, "::SAAGT");
  EXPECT_EQ(applications.getAgentNameSuffix(0, suffix), 1);
  EXPECT_EQ(suffix, "*");
  // An id without an application returns 0 and leaves the text alone, so "*" is still the suffix
  // fetched for id 0 just before.
  EXPECT_EQ(applications.getAgentNameSuffix(9, suffix), 0);
  EXPECT_EQ(suffix, "*");
  EXPECT_EQ(applications.getApplicationId("SA"), 5);
  EXPECT_EQ(applications.getApplicationId("ZZ"), 0);
  EXPECT_EQ(applications.getApplicationId(nullptr), 0);

  // A reader of the list elsewhere makes the claim busy at once: discovery never waits.
  std::promise<void> held;
  std::promise<void> release;
  // The reader sets held once it owns the lock and keeps it until release is set, so the claim
  // below surely meets a shared hold. A claim that waited would hang the test, because release is
  // set after it.
  std::thread reader([&] {
    CMLockGuard hold(parts.lock(CMConfiguration::kApplicationListLock), kLockShared);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  applicationId = -1;
  EXPECT_EQ(applications.whoseAgent("NODE1::SAAGT", applicationId), CMAgentClaims::kBusy);
  EXPECT_EQ(applicationId, -1);
  // Must precede join, since the reader waits for it. An ASSERT above could return early and
  // destroy a joinable thread, which would end the program.
  release.set_value();
  reader.join();
}

}  // namespace application_role_test
