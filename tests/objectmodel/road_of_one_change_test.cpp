// One client change, end to end in memory: a session owns a queue of a configured
// system, changes its definition, the change is validated, stored with its audit record
// through the work unit, the version moves on, and the group that holds the queue then
// carries the change to the real queue through one update set. It runs on the test
// configuration and on the real one with its keyed store.

#include <gtest/gtest.h>

#include <string>

#include "manager/user_session.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/resource_group.h"
#include "tests/support/configuration_harness.h"
#include "tests/support/handles.h"
#include "tests/support/item_update.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace road_of_one_change_test {

using zebtest::handleOf;

// A queue as an application defines it: a configured resource of application 1.
class Queue : public CMConfigResource {
 public:
  Queue(unsigned long id, CMConfigItem* parent, const char* attributeText)
      : CMConfigResource(CMObjectType(CMObjectType::kResource), handleOf(4, id), parent, nullptr, attributeText,
                         nullptr, 1, 0, 0) {}
};

// The roles one change reaches on the test configuration.
void buildChangeRoles(zebtest::TestPorts& ports) {
  ports.buildStore();
  ports.buildSessions();
  ports.buildDirectory();
  ports.buildApplications();
  ports.buildActuals();
  ports.buildAgents();
}

class RoadOfOneChange : public ::testing::TestWithParam<zebtest::ConfigurationHarness::Kind> {};

TEST_P(RoadOfOneChange, FromAClientChangeToTheRealResource) {
  auto harness = zebtest::ConfigurationHarness::make(GetParam(), buildChangeRoles);
  zebtest::ConfigurationHarness& configuration = *harness;
  zebtest::ScopedItemClock clock{CMTime(4000000000u)};
  zebtest::ScriptedAgent agent;
  zebtest::TestSystem system(handleOf(2, 1), nullptr, "SYS1");
  system.setAgentExchange(&agent);
  auto* group = new CMResourceGroup(handleOf(3, 1), &system, nullptr, "<4;0;1;APPS;>",
                                    CMObjectType(CMObjectType::kResourceGroup), nullptr, 0);
  auto* queue = new Queue(1, group, "<8;0;1;PAYROLL.IN;><1;1;1;5000;>");
  for (CMConfigItem* item : {static_cast<CMConfigItem*>(&system), static_cast<CMConfigItem*>(group),
                             static_cast<CMConfigItem*>(queue)}) {
    configuration.registerItem(item);
  }
  configuration.storeRecord(group->getHandle(), queue->getHandle(), "<8;0;1;PAYROLL.IN;><1;1;1;5000;>");
  queue->setInDatabase(1);

  // The client's session owns the queue exclusively before it changes it.
  CMUserSession alice(handleOf(35, 1), "alice", CMAffinity(), 1, 0);
  configuration.registerItem(&alice);
  configuration.setActiveSession(&alice);
  ASSERT_EQ(alice.acquireOwnership(queue, CMConfigItem::kOwnExclusive, nullptr, CMAuthorizationRequest::kAccessNone,
                                   nullptr),
            0u);
  EXPECT_EQ(queue->isOwned(), 1);

  // The change: a series of setAttribute calls closed by lastAttribute.
  const long versionBefore = queue->getVersionNumber();
  CMAttribute depth{CMAttributeKey(1, 1)};
  depth.setValue(9000L);
  const std::optional<int> batchesBefore = configuration.batchCount();
  EXPECT_EQ(queue->setAttribute(depth, 0, 4, nullptr), 0u);
  EXPECT_EQ(configuration.batchCount(), batchesBefore);
  EXPECT_EQ(configuration.storedText(group->getHandle(), queue->getHandle()), "<8;0;1;PAYROLL.IN;><1;1;1;5000;>");
  EXPECT_EQ(queue->lastAttribute(4), 0u);

  // Stored in one batch with one settings-change audit record; the version moved on.
  if (batchesBefore) {
    EXPECT_EQ(configuration.batchCount(), *batchesBefore + 1);
  }
  auto record = configuration.storedText(group->getHandle(), queue->getHandle());
  ASSERT_TRUE(record);
  EXPECT_NE(record->find("<1;1;1;9000;>"), std::string::npos);
  EXPECT_EQ(configuration.auditUserIds(), std::vector<std::string>{"alice"});
  EXPECT_NE(queue->getVersionNumber(), versionBefore);

  // The definition validates.
  CMDefErrorSet validation;
  group->validate(validation, nullptr, CMDefError::kSeverityDefault);
  EXPECT_TRUE(validation.isEmpty());

  // The group carries the change to the real queue, which still has the old depth.
  agent.script("PAYROLL.IN", {{{"PAYROLL.IN", "<8;0;1;PAYROLL.IN;><1;1;1;5000;>"}}, RCMStatus(0), ""});
  CMDefErrorSet errors;
  EXPECT_EQ(zebtest::updateAlone(*group, errors, CMConfigResource::kUpdateActualFromDefined), 0u);
  EXPECT_EQ(agent.requestCount(), 1);
  ASSERT_EQ(configuration.executedSets().size(), 1u);
  ASSERT_EQ(configuration.executedSets()[0].size(), 1u);
  const auto& sent = configuration.executedSets()[0][0];
  EXPECT_EQ(sent.updateType, 2);
  EXPECT_EQ(sent.item, queue->getHandle());
  EXPECT_EQ(sent.resourceName, "PAYROLL.IN");
  EXPECT_EQ(sent.attributeText, "<1;1;1;9000;>");

  alice.releaseOwnership(queue, CMConfigItem::kOwnExclusive);
  EXPECT_EQ(queue->isOwned(), 0);
  configuration.setActiveSession(nullptr);
}

INSTANTIATE_TEST_SUITE_P(OnBothConfigurations, RoadOfOneChange,
                         ::testing::ValuesIn(zebtest::ConfigurationHarness::kinds()),
                         [](const auto& info) { return zebtest::ConfigurationHarness::nameOf(info.param); });

}  // namespace road_of_one_change_test
