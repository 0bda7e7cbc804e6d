#include "agents/managed_system.h"

#include <gtest/gtest.h>

#include <vector>

#include "agents/rc_update_set.h"
#include "foundation/substitution_text.h"
#include "objectmodel/get_actual_resource_request.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace {

using zebtest::handleOf;

class ManagedSystemTest : public ::testing::Test {
 protected:
  ManagedSystemTest() { system.setAgentExchange(&agent); }

  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  zebtest::FakeSessions& sessionsRole = configuration.buildSessions();
  zebtest::FakeDirectory& directoryRole = configuration.buildDirectory();
  zebtest::FakeApplications& applicationsRole = configuration.buildApplications();
  zebtest::TestSystem system{handleOf(2, 1), "<88;0;1;althost.example;>", "SYS1"};
  zebtest::ScriptedAgent agent;
  CMDefErrorSet errors;
};

TEST_F(ManagedSystemTest, DeleteByNameSendsItsOwnSetWhenNoneIsGiven) {
  store.setAuditLogActive(false);
  CMResourceType type(1, 1);
  EXPECT_EQ(system.deleteActualResourceByName("Q9", type, nullptr, 1, &errors, nullptr, "QSG",
                                              handleOf(4, 9)),
            0u);
  ASSERT_EQ(actuals.updateSetsExecuted(), 1);
  const auto& sent = actuals.executedSets()[0];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].updateType, CMRCResourceUpdate::kDelete);
  EXPECT_EQ(sent[0].resourceName, "Q9");
  EXPECT_EQ(sent[0].qualifier, "QSG");
  EXPECT_EQ(sent[0].item, handleOf(4, 9));
  EXPECT_EQ(sent[0].parent, system.getHandle());
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(sent[0].auditType, -1);
  store.setAuditLogActive(true);
  EXPECT_EQ(system.deleteActualResourceByName("Q9", type, nullptr, 1, &errors, nullptr, "",
                                              handleOf(4, 9)),
            0u);
  ASSERT_EQ(actuals.updateSetsExecuted(), 2);
  EXPECT_EQ(actuals.executedSets()[1][0].auditType, 8);
  // Both brackets were released: another thread could take them now.
  EXPECT_EQ(agent.accessGranted(), agent.accessEnded());
  EXPECT_EQ(system.okToUpdateActual(kLockExclusive, kLockNoWait), 0);
  system.doneUpdatingActual(kLockExclusive);
}

TEST_F(ManagedSystemTest, DeleteByNameReportsTheSendsErrors) {
  actuals.failExecuteWith(0x4217E5);
  CMResourceType type(1, 1);
  CMSubstitutionText text;
  EXPECT_EQ(
      system.deleteActualResourceByName("Q9", type, nullptr, 0, &errors, &text, "", handleOf(4, 9)),
      0x4217E5u);
  ASSERT_EQ(errors.entries(), 1u);
  EXPECT_EQ(dynamic_cast<const CMDefError*>(errors.at(0))->getErrorType(), 0x4217E5u);
}

TEST_F(ManagedSystemTest, GivenSetOnlyCollects) {
  auto* queue = new zebtest::TestResource(handleOf(4, 2), &system, nullptr, "Q1");
  CMRCUpdateSet set(1, CMConfigHandle(), &system, &errors);
  EXPECT_EQ(system.deleteActualResource(*queue, set, 1, &errors), 0u);
  ASSERT_EQ(set.entries(), 1u);
  const auto* request = dynamic_cast<const CMRCResourceUpdate*>(set.at(0));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->getResourceName(), "Q1");
  EXPECT_EQ(request->getResourceType().getType(), 4096);
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
}

TEST_F(ManagedSystemTest, WithoutAgentNothingIsAskedOrQueued) {
  system.setAgentExchange(nullptr);
  CMSubstitutionText text;
  EXPECT_EQ(system.okToAccessAgent(&text), 0x4217AEu);
  CMResourceType type(1, 1);
  EXPECT_EQ(system.deleteActualResourceByName("Q9", type, nullptr, 1, &errors, nullptr, "",
                                              handleOf(4, 9)),
            0x4217AEu);
  EXPECT_EQ(actuals.updateSetsCreated(), 0);
  CMGetActualResourceRequest request;
  request.defineResourceRequest("Q1", type, nullptr);
  RCMStatus status;
  system.getAllResources(request, status, 0, nullptr);
  EXPECT_EQ(status.getStatus(), 6115u);
  EXPECT_EQ(system.findConfigAgent(0), nullptr);
}

TEST_F(ManagedSystemTest, FixedAnswersOfASystem) {
  EXPECT_EQ(system.getType().getType(), 2);
  ASSERT_NE(system.getOwnLock(), nullptr);
  EXPECT_STREQ(system.getOwnLock()->getName(), "ManagedSystem");
  EXPECT_EQ(system.getOwnLock()->getLockLevel(), 3);
  EXPECT_EQ(system.getConfigAuthLevel(), CMAuthorizationRequest::kGranularityManagedSystem);
  char host[8];
  system.getAltHostName(host, sizeof host);
  EXPECT_STREQ(host, "althost");
  EXPECT_EQ(system.isFastMode(), 0);
  system.setFastMode();
  EXPECT_EQ(system.isFastMode(), 1);
  system.resetFastMode();
  EXPECT_EQ(system.isFastMode(), 0);
  zebtest::ScopedItemClock clock(CMTime(123456));
  CMTime local;
  EXPECT_EQ(system.getLocalTime(local), 1);
  EXPECT_EQ(local.seconds(), 123456u);
}

TEST(GetActualResourceRequest, ElementsOwnTheirItemsUntilTakenOut) {
  CMGetActualResourceRequest request;
  request.defineResourceRequest("Q1", CMResourceType(4097), nullptr);
  request.defineResourceRequest(nullptr, CMResourceType(4098), nullptr);
  ASSERT_EQ(request.entries(), 2u);
  EXPECT_EQ(request.at(0)->getResourceName(), "Q1");
  EXPECT_EQ(request.at(1)->getResourceName(), "");
  auto* kept = new zebtest::TestResource(handleOf(4, 1), nullptr, nullptr, "A", 1);
  request.at(0)->addActualItem(kept);
  request.at(0)->addActualItem(new zebtest::TestResource(handleOf(4, 2), nullptr, nullptr, "B", 1));
  EXPECT_EQ(request.at(0)->removeActualItem(0), kept);
  EXPECT_EQ(request.at(0)->getActualItemCount(), 1u);
  EXPECT_EQ(request.at(0)->getConfigItemSet().at(0)->getHandle(), handleOf(4, 2));
  EXPECT_EQ(request.at(0)->getConfigItemSet().contains(kept), 0);
  delete kept;  // the other item goes with the request (ASan reports a leak otherwise)
}

}  // namespace
