/*
 * Checks how deleting the actual objects of a configuration subtree gathers its work into one
 * update set and sends it to the agent once. A call that is given no set makes its own and sends
 * it, while a call that is given one only adds to it. Further tests cover a failed send, a child
 * that blocks the deletion and an item outside any managed system. The fakes record what was
 * created and sent, so both can be counted.
 */
#include <gtest/gtest.h>

#include <vector>

#include "agents/rc_update_set.h"
#include "objectmodel/config_item.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace config_item_actual_delete_test {

using zebtest::errorTypes;
using zebtest::TestResource;

using zebtest::handleOf;

// A managed system with a resource group holding two queues.
class DeleteActualTest : public ::testing::Test {
 protected:
  // The fixture keeps plain pointers to these items and does not delete them. Q1 is attached
  // before Q2, and the tests rely on that order.
  DeleteActualTest() {
    system.setAgentExchange(&agent);
    group = new CMConfigItem(CMObjectType(CMObjectType::kResourceGroup), handleOf(3, 2), &system,
                             nullptr, nullptr, nullptr, 0);
    q1 = new TestResource(handleOf(4, 3), group, nullptr, "Q1");
    q2 = new TestResource(handleOf(4, 4), group, nullptr, "Q2");
  }

  // Has to be declared first, because the references below are initialised from it in order of
  // declaration.
  zebtest::TestPorts configuration;
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  zebtest::FakeAgents& agents = configuration.buildAgents();
  zebtest::TestSystem system{handleOf(2, 1), nullptr, "SYS1"};
  zebtest::ScriptedAgent agent;
  CMConfigItem* group = nullptr;
  TestResource* q1 = nullptr;
  TestResource* q2 = nullptr;
  CMDefErrorSet errors;
};

TEST_F(DeleteActualTest, SubtreeSharesOneSetAndOnlyTheOutermostSends) {
  EXPECT_EQ(group->deleteActual(&errors, nullptr), 0u);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(actuals.updateSetsCreated(), 1);
  ASSERT_EQ(actuals.updateSetsExecuted(), 1);
  const auto& sent = actuals.executedSets()[0];
  // The group adds no entry of its own: the two entries are its queues. Each names the managed
  // system as parent, not the group.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].updateType, CMRCResourceUpdate::kDelete);
  EXPECT_EQ(sent[0].resourceName, "Q1");
  EXPECT_EQ(sent[0].item, q1->getHandle());
  EXPECT_EQ(sent[0].parent, system.getHandle());
  EXPECT_EQ(sent[1].resourceName, "Q2");
  EXPECT_EQ(q1->postUpdates, std::vector<int>{6});
  EXPECT_EQ(agent.accessGranted(), agent.accessEnded());
  EXPECT_EQ(system.getOwnLock()->getExclusiveCount(), 0);
}

TEST_F(DeleteActualTest, GivenSetCollectsWithoutSending) {
  // Q1 is added once directly and once through the group, and the set keeps both, so 1 + 2 gives 3
  // entries. The null error pointer is accepted as well.
  CMRCUpdateSet set(1, CMConfigHandle(), &system, &errors);
  EXPECT_EQ(q1->deleteActual(&errors, &set), 0u);
  EXPECT_EQ(group->deleteActual(nullptr, &set), 0u);
  EXPECT_EQ(set.entries(), 3u);
  EXPECT_EQ(actuals.updateSetsCreated(), 0);
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
}

TEST_F(DeleteActualTest, FailedSendGivesTheFirstAddedErrorsType) {
  actuals.failExecuteWith(0x4217E5);
  EXPECT_EQ(group->deleteActual(&errors, nullptr), 0x4217E5u);
  // The first error comes from the send. The second is added by the outermost call under the
  // group's own handle and has the same type.
  EXPECT_EQ(errorTypes(errors), (std::vector<unsigned>{0x4217E5, 0x4217E5}));
  const auto* own = dynamic_cast<const CMDefError*>(errors.at(1));
  EXPECT_EQ(own->getHandle(), group->getHandle());
  EXPECT_EQ(q1->deleteActual(nullptr, nullptr),
            0x4217E5u);  // a private error set is enough to tell
}

TEST_F(DeleteActualTest, ChildThatCannotExistEndsTheDeletionUnsent) {
  // Q1 is visited first, so its refusal ends the walk before Q2 is reached, and the entries
  // gathered so far are never sent.
  q1->cannotExist = 0x4219A0;
  EXPECT_EQ(group->deleteActual(&errors, nullptr), 0x4219A0u);
  EXPECT_EQ(errorTypes(errors), (std::vector<unsigned>{0x4219A0, 0x4219A0}));
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
  EXPECT_TRUE(q2->postUpdates.empty());
}

TEST(DeleteActualOutsideASystem, DeletesNothing) {
  zebtest::TestPorts configuration;
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  configuration.buildStore();
  // Having no parent, the item has no managed system to send to. That counts as success with
  // nothing done, and not even a set is created.
  TestResource orphan(handleOf(4, 1), nullptr, nullptr, "Q1");
  CMDefErrorSet errors;
  EXPECT_EQ(orphan.deleteActual(&errors, nullptr), 0u);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(actuals.updateSetsCreated(), 0);
}

}  // namespace config_item_actual_delete_test
