/*
 * Checks how a resource group updates, validates and names its members, using a system with two
 * nested groups and a scripted agent. An update of the outer group gathers the members of both
 * groups, asks the agent once, and passes each member the actual resource found for it while the
 * system is in fast mode. Updates of the definition run in a work unit that is committed or backed
 * out as a whole; updates of the actual resources collect their changes in a set that is executed
 * on success. The members record what they receive, and the fake roles count requests, work units
 * and sets. Those counters run on through a test, so later checks build on earlier calls.
 */
#include "objectmodel/resource_group.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agents/rc_update_set.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/configuration_ports.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/item_update.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace resource_group_test {

using zebtest::handleOf;

// Entries that are not a CMDefError are skipped. Both sides are compared as unsigned because the
// codes are written as hexadecimal values such as 0x4217DF.
bool hasError(const CMDefErrorSet& errors, unsigned type) {
  for (std::size_t i = 0; i < errors.entries(); ++i) {
    const auto* error = dynamic_cast<const CMDefError*>(errors.at(i));
    if (error != nullptr && static_cast<unsigned>(error->getErrorType()) == type) return true;
  }
  return false;
}

// A member resource that records the updates passed to it and whether its system was
// in fast mode at the time.
class Member : public CMConfigItem {
 public:
  // system may be null for a member outside a system; fast mode is then recorded as false. The
  // pointer is not owned.
  Member(unsigned long id, CMConfigItem* parent, std::string memberName, const CMManagedSystem* system)
      : CMConfigItem(CMObjectType(CMObjectType::kResource), handleOf(4, id), parent, nullptr, nullptr, nullptr, 0),
        name(std::move(memberName)),
        system_(system) {}

  struct Call {
    int type;
    std::string actualName;  // "" without an actual resource
    // Holds 0 both for a status of 0 and for a call without a status.
    std::uint32_t status;
    bool fastMode;
  };
  std::string name;
  int updatable = 1;
  // What update returns; a value other than 0 makes the group treat this member as failed.
  unsigned answer = 0;
  // Whether an update queues the member's record in the work unit.
  bool writesRecord = false;
  std::vector<Call> calls;
  std::vector<bool> validatedInFastMode;

  int isUpdatable() const override { return updatable; }
  // Counts the terminating null, so an empty name has length 1.
  int getNameLength() const override { return static_cast<int>(name.size()) + 1; }
  void getName(char* buffer, int size) const override { std::snprintf(buffer, size, "%s", name.c_str()); }
  void getResourceName(char* buffer, int size) const override { getName(buffer, size); }
  CMResourceType getResourceType() const override { return CMResourceType(4096 + 5); }
  // The change is queued and the call recorded before answer is returned. A member told to fail
  // has therefore already put its change in the set, which lets a test show that the group drops a
  // set that holds entries.
  unsigned update(CMDefErrorSet&, int type, const CMConfigItem* actual, CMRCUpdateSet* set, RCMStatus* status,
                  const unsigned*) override {
    // A change of the actual resource is queued in the set the group hands on.
    if (set != nullptr) {
      set->insert(CMConfigurationPorts::current()->actuals().createResourceUpdate(2, getHandle(), getResourceType(),
                                                                           CMConfigHandle(), nullptr, name.c_str(),
                                                                           nullptr, nullptr));
    }
    std::string actualName;
    if (actual != nullptr) {
      char buffer[100] = {};
      actual->getName(buffer, sizeof buffer);
      actualName = buffer;
    }
    calls.push_back({type, actualName, status ? status->getStatus() : 0u, system_ && system_->isFastMode()});
    if (writesRecord) {
      // The record joins the work unit that is current during the group's update, so it is written
      // when the group commits. A test can thus have members that succeed and a commit that fails.
      static_cast<zebtest::TestPorts*>(CMConfigurationPorts::current())
          ->buildStore()
          .currentWorkUnit()
          ->update(CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), getHandle()),
                                        CMRecordData(getType(), CMConfigHandle(), getResourceType(), "", 0, "")));
    }
    return answer;
  }
  void validate(CMDefErrorSet&, const CMAttributeSet*, CMDefError::_Severity) override {
    // The mode is sampled during the call, since the group switches it off again before its own
    // validate returns.
    validatedInFastMode.push_back(system_ && system_->isFastMode());
  }

 private:
  const CMManagedSystem* system_;
};

// SYS1 > OUTER (Q1, INNER (Q2)); the system's agent knows both queues.
class GroupUpdateTest : public ::testing::Test {
 protected:
  GroupUpdateTest() {
    // The agent is declared before the system and so outlives it; the system keeps a pointer to
    // it.
    system.setAgentExchange(&agent);
    outer = new CMResourceGroup(handleOf(3, 1), &system, nullptr, "<4;0;1;OUTER;>",
                                CMObjectType(CMObjectType::kResourceGroup), nullptr, 0);
    // Q1 is created before the inner group, and the tests rely on Q1 being updated before Q2.
    q1 = new Member(1, outer, "Q1", &system);
    inner = new CMResourceGroup(handleOf(3, 2), outer, nullptr, "<4;0;1;INNER;>",
                                CMObjectType(CMObjectType::kResourceGroup), nullptr, 0);
    q2 = new Member(2, inner, "Q2", &system);
    for (CMConfigItem* item : std::vector<CMConfigItem*>{&system, outer, q1, inner, q2}) directory.registerItem(item);
    // By default the agent finds exactly one actual resource for each queue, with status 0. Tests
    // replace the script of one queue to get none or several.
    agent.script("Q1", {{{"Q1", ""}}, RCMStatus(0), ""});
    agent.script("Q2", {{{"Q2", ""}}, RCMStatus(0), ""});
  }

  // Must stay the first member: the references below are initialised from it, and the system is
  // destroyed before it.
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  zebtest::FakeAgents& agents = configuration.buildAgents();
  zebtest::ScriptedAgent agent;
  zebtest::TestSystem system{handleOf(2, 1), nullptr, "SYS1"};
  CMResourceGroup* outer = nullptr;
  CMResourceGroup* inner = nullptr;
  Member* q1 = nullptr;
  Member* q2 = nullptr;
  CMDefErrorSet errors;
};

TEST_F(GroupUpdateTest, OneAgentRequestForAllMembersWhileTheSystemIsInFastMode) {
  struct Case {
    int type;
    int forUpdate;
  };
  // The agent request carries a for-update flag: 0 for types 3 and 1, 1 for types 2 and 10.
  for (const Case& c : {Case{3, 0}, Case{1, 0}, Case{2, 1}, Case{10, 1}}) {
    SCOPED_TRACE(c.type);
    q1->calls.clear();
    q2->calls.clear();
    // The agent's count runs on over the four cases, so each case checks the increase. One request
    // serves both queues although they lie in different groups.
    const int requestsBefore = agent.requestCount();
    EXPECT_EQ(outer->update(errors, c.type, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(agent.requestCount(), requestsBefore + 1);
    EXPECT_EQ(agent.forUpdateFlags().back(), c.forUpdate);
    ASSERT_EQ(q1->calls.size(), 1u);
    ASSERT_EQ(q2->calls.size(), 1u);
    EXPECT_EQ(q1->calls[0].type, c.type);
    EXPECT_EQ(q1->calls[0].actualName, "Q1");
    EXPECT_EQ(q2->calls[0].actualName, "Q2");
    // The members noted the mode while they were being updated; afterwards the system must be back
    // out of it.
    EXPECT_TRUE(q1->calls[0].fastMode);
    EXPECT_TRUE(q2->calls[0].fastMode);
    EXPECT_EQ(system.isFastMode(), 0);
  }
}

TEST_F(GroupUpdateTest, AMemberWithSeveralActualResourcesIsUpdatedWithoutOne) {
  zebtest::CapturingTraceSink trace;
  // Two actual resources with the same name leave no single one to hand over. Q2 is still updated,
  // but without an actual resource, and the group returns 0, so the problem shows in the error set
  // and the trace.
  agent.script("Q2", {{{"Q2", ""}, {"Q2", ""}}, RCMStatus(0), ""});
  EXPECT_EQ(zebtest::updateAlone(*outer, errors, CMConfigResource::kReportDiscrepancies), 0u);
  ASSERT_EQ(q2->calls.size(), 1u);
  EXPECT_EQ(q2->calls[0].actualName, "");
  EXPECT_TRUE(hasError(errors, 0x4217DF));
  EXPECT_TRUE(trace.contains("ZEBCM004E Internal Error 32"));
  EXPECT_TRUE(trace.contains("CMResourceGroup::update - RC 2"));
}

TEST_F(GroupUpdateTest, AMissingActualResourceIsPassedOnWithItsStatus) {
  // Finding nothing is a normal outcome here: the member is still called and learns the reason
  // from the status.
  agent.script("Q2", {{}, RCMStatus(RCMStatus::kResourceDoesNotExist), ""});
  EXPECT_EQ(zebtest::updateAlone(*outer, errors, CMConfigResource::kReportDiscrepancies), 0u);
  ASSERT_EQ(q2->calls.size(), 1u);
  EXPECT_EQ(q2->calls[0].actualName, "");
  EXPECT_EQ(q2->calls[0].status, RCMStatus::kResourceDoesNotExist);
}

TEST_F(GroupUpdateTest, AFailingMemberStopsTheUpdateExceptForAReport) {
  struct Case {
    int type;
    std::size_t secondMemberCalls;
  };
  // Q1 fails first. A report (type 3) still goes on to Q2, which gives one call; types 1 and 2
  // stop at once, which gives none.
  for (const Case& c : {Case{3, 1}, Case{1, 0}, Case{2, 0}}) {
    SCOPED_TRACE(c.type);
    q1->calls.clear();
    q2->calls.clear();
    q1->answer = 0x421234;
    q2->answer = 0;
    // The first failure stays the group's answer even when a later member succeeds.
    EXPECT_EQ(outer->update(errors, c.type, nullptr, nullptr, nullptr, nullptr), 0x421234u);
    EXPECT_EQ(q2->calls.size(), c.secondMemberCalls);
  }
}

TEST_F(GroupUpdateTest, AReportKeepsTheFirstOfSeveralFailures) {
  // Both members fail, and the answer is Q1's 0x421111, not the later 0x422222.
  q1->answer = 0x421111;
  q2->answer = 0x422222;
  EXPECT_EQ(zebtest::updateAlone(*outer, errors, CMConfigResource::kReportDiscrepancies), 0x421111u);
  EXPECT_EQ(q2->calls.size(), 1u);
}

TEST_F(GroupUpdateTest, AFailedUpdateOfTheDefinitionBacksOutItsWorkUnit) {
  // Q2 comes last, so Q1 has already succeeded when the failure occurs. Its share is backed out
  // too, because both members use one work unit.
  q2->answer = 0x421234;
  EXPECT_EQ(zebtest::updateAlone(*outer, errors, CMConfigResource::kUpdateDefinedFromActual), 0x421234u);
  EXPECT_EQ(storeRole.workUnitsBackedOut(), 1);
  EXPECT_EQ(storeRole.workUnitsCommitted(), 0);
  EXPECT_TRUE(hasError(errors, 0x4217DC));

  q2->answer = 0;
  // A fresh set is needed, since errors still holds 0x4217DC from the failed update above.
  CMDefErrorSet clean;
  EXPECT_EQ(zebtest::updateAlone(*outer, clean, CMConfigResource::kUpdateDefinedFromActualScheduled), 0u);
  EXPECT_EQ(storeRole.workUnitsCommitted(), 1);
  EXPECT_FALSE(hasError(clean, 0x4217DC));
}

TEST_F(GroupUpdateTest, AnUpdateOfTheDefinitionWhoseCommitFailsIsReportedAsFailed) {
  // Both members answer 0; Q1 merely queues a record so that the commit has something to write.
  // The failure thus arises after the last member, and the group must still return it and back the
  // work unit out.
  q1->writesRecord = true;
  storeRole.records().setFailWrites(true);
  EXPECT_EQ(zebtest::updateAlone(*outer, errors, CMConfigResource::kUpdateDefinedFromActual), 0x421777u);
  EXPECT_EQ(storeRole.workUnitsBackedOut(), 1);
  EXPECT_EQ(storeRole.workUnitsCommitted(), 0);
  EXPECT_TRUE(hasError(errors, 0x4217DC));
}

TEST_F(GroupUpdateTest, AnUpdateOfTheActualResourcesSendsItsOwnSetOnlyOnSuccess) {
  // No update set is passed in, so the group creates its own and executes it once both members
  // have succeeded. The entries follow the order of the members.
  EXPECT_EQ(zebtest::updateAlone(*outer, errors, CMConfigResource::kUpdateActualFromDefined), 0u);
  EXPECT_EQ(actuals.updateSetsCreated(), 1);
  ASSERT_EQ(actuals.updateSetsExecuted(), 1);
  ASSERT_EQ(actuals.executedSets()[0].size(), 2u);
  EXPECT_EQ(actuals.executedSets()[0][0].resourceName, "Q1");
  EXPECT_EQ(actuals.executedSets()[0][1].resourceName, "Q2");

  // Q1 queues its change before it fails. The second set is created, making two, but not executed,
  // so that count stays at one.
  q1->answer = 0x421234;
  EXPECT_EQ(zebtest::updateAlone(*outer, errors, CMConfigResource::kUpdateActualFromDefinedScheduled), 0x421234u);
  EXPECT_EQ(actuals.updateSetsCreated(), 2);
  EXPECT_EQ(actuals.updateSetsExecuted(), 1);
}

TEST_F(GroupUpdateTest, AGroupWithoutUpdatableMembersAsksNoAgent) {
  // With no member to update the group returns 0 without a request to the agent. The update set is
  // created all the same, so its count says nothing about whether a member took part.
  q1->updatable = 0;
  q2->updatable = 0;
  EXPECT_EQ(zebtest::updateAlone(*outer, errors, CMConfigResource::kUpdateActualFromDefined), 0u);
  EXPECT_EQ(agent.requestCount(), 0);
  EXPECT_EQ(actuals.updateSetsCreated(), 1);
  EXPECT_TRUE(q1->calls.empty());
}

TEST_F(GroupUpdateTest, RefusalsAndFailuresBeforeAnyMemberIsUpdated) {
  {
    SCOPED_TRACE("discovery");
    CMDefErrorSet set;
    // Discovery is refused for a group, and the same code is both returned and added to the error
    // set.
    EXPECT_EQ(zebtest::updateAlone(*outer, set, CMConfigResource::kDiscover), 0x421811u);
    EXPECT_TRUE(hasError(set, 0x421811));
  }
  {
    SCOPED_TRACE("member without a resource name");
    zebtest::CapturingTraceSink trace;
    // An empty name cannot be matched with an actual resource. The work unit is already open at
    // that point, as the count of one backed out shows.
    q2->name.clear();
    CMDefErrorSet set;
    EXPECT_EQ(zebtest::updateAlone(*outer, set, CMConfigResource::kUpdateDefinedFromActual), 6019u);
    EXPECT_TRUE(trace.contains("ZEBCM004E Internal Error 21"));
    EXPECT_EQ(storeRole.workUnitsBackedOut(), 1);
    EXPECT_FALSE(hasError(set, 0x4217DC));
    // Restored so that the next block gets as far as the agent.
    q2->name = "Q2";
  }
  {
    SCOPED_TRACE("agent exchange failed");
    agent.setExchangeStatus(RCMStatus(6062));
    CMDefErrorSet set;
    // The exchange status is widened by 0x420000: 6062 is 0x17AE, which gives 0x4217AE. The 6019
    // above comes back unwidened.
    EXPECT_EQ(zebtest::updateAlone(*outer, set, CMConfigResource::kReportDiscrepancies), 0x420000u + 6062);
    EXPECT_FALSE(set.isEmpty());
  }
  // Only the failed exchange reached the agent; the two blocks before it ended without a request.
  // No member was called in the three blocks, and fast mode is off even after a failure.
  EXPECT_EQ(agent.requestCount(), 1);
  EXPECT_TRUE(q1->calls.empty());
  EXPECT_TRUE(q2->calls.empty());
  EXPECT_EQ(system.isFastMode(), 0);
}

TEST(ResourceGroup, AGroupOutsideAConfiguredSystemCannotFetchItsMembers) {
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  configuration.buildStore();
  configuration.buildApplications();
  zebtest::CapturingTraceSink trace;
  CMResourceGroup group(handleOf(3, 1), nullptr, nullptr, "<4;0;1;LOOSE;>", CMObjectType(CMObjectType::kResourceGroup),
                        nullptr, 0);
  // The member is updatable by default, so the update does need an agent, and without a system
  // above the group there is none to ask.
  auto* member = new Member(1, &group, "Q1", nullptr);
  directory.registerItem(member);
  CMDefErrorSet errors;
  EXPECT_EQ(zebtest::updateAlone(group, errors, CMConfigResource::kReportDiscrepancies), 6020u);
  EXPECT_TRUE(hasError(errors, 0x4217DF));
  EXPECT_TRUE(trace.contains("ZEBCM004E Internal Error 20"));
  EXPECT_TRUE(member->calls.empty());
}

TEST_F(GroupUpdateTest, ValidationOfTheChildrenRunsInFastMode) {
  outer->validate(errors, nullptr, CMDefError::kSeverityDefault);
  // A single entry also shows that the member is validated once, not once for each mode.
  EXPECT_EQ(q1->validatedInFastMode, std::vector<bool>{true});
  EXPECT_EQ(system.isFastMode(), 0);
}

TEST_F(GroupUpdateTest, ResourceNamesAreUniqueAcrossTheNestedGroupsOfASystem) {
  const CMObjectType resource(CMObjectType::kResource);
  const CMObjectType group(CMObjectType::kResourceGroup);
  // A resource name is checked by the system, wherever the resource lies.
  EXPECT_EQ(outer->isNameInUse("Q2", resource, CMResourceType(0), nullptr), 1);
  // Q1 lies in the outer group, outside the one that is asked, and is still found.
  EXPECT_EQ(inner->isNameInUse("Q1", resource, CMResourceType(0), nullptr), 1);
  EXPECT_EQ(inner->isNameInUse("Q9", resource, CMResourceType(0), nullptr), 0);
  EXPECT_EQ(outer->returnObjectMatching("Q2", resource, CMResourceType(0), nullptr), q2);
  // The last argument is left out of the search together with what lies below it: Q2 is a child of
  // the inner group and is no longer found.
  EXPECT_EQ(outer->returnObjectMatching("Q2", resource, CMResourceType(0), inner), nullptr);
  // Group names are unique only among the group's own children.
  EXPECT_EQ(outer->isNameInUse("INNER", group, CMResourceType(0), nullptr), 1);
  // The inner group does not count its own name; its one child is Q2.
  EXPECT_EQ(inner->isNameInUse("INNER", group, CMResourceType(0), nullptr), 0);
  EXPECT_EQ(outer->supportsDuplicateDescendantNames(group, CMResourceType(0)), 0);
}

TEST(ResourceGroup, ANeverExpandedGroupShowsAsExpandable) {
  zebtest::TestPorts configuration;
  CMResourceGroup group(handleOf(3, 1), nullptr, nullptr, nullptr, CMObjectType(CMObjectType::kResourceGroup),
                        nullptr, 0);
  // One child is reported although none was added, so the group can be offered for expansion
  // before its children have been fetched.
  EXPECT_EQ(group.getNumberChildren(), 1);
  EXPECT_EQ(group.isExpandable(), 1);
  EXPECT_EQ(group.expandChildrenWhenCreated(), 0);
}

TEST(ResourceGroup, ResourceTypeIsTheApplicationPartOfTheParents) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  configuration.buildAgents();
  zebtest::TestSystem system(handleOf(2, 1), nullptr, "SYS1");
  auto* group = new CMResourceGroup(handleOf(3, 1), &system, nullptr, nullptr,
                                    CMObjectType(CMObjectType::kResourceGroup), nullptr, 0);
  // The integer division drops the type within the application: 4096 + 5 would become 4096. A
  // group without a parent has no application and gives 0.
  EXPECT_EQ(group->getResourceType().getType(), system.getResourceType().getType() / 4096 * 4096);
  CMResourceGroup loose(handleOf(3, 2), nullptr, nullptr, nullptr, CMObjectType(CMObjectType::kResourceGroup),
                        nullptr, 0);
  EXPECT_EQ(loose.getResourceType().getType(), 0);
}

TEST(ResourceGroup, CopyKindsOfChildren) {
  zebtest::TestPorts configuration;
  CMResourceGroup group(handleOf(3, 1), nullptr, nullptr, nullptr, CMObjectType(CMObjectType::kResourceGroup),
                        nullptr, 0);
  struct Case {
    int type;
    CMConfigItem::_CopyAsChildType expected;
  };
  // A defined group copies types 3, 4 and 7 as they are, while the prototypes 11 and 12 are turned
  // into something based on them. A group prototype, by contrast, refuses types 3 and 4.
  for (const Case& c : {Case{3, CMConfigItem::kCopy}, Case{4, CMConfigItem::kCopy}, Case{7, CMConfigItem::kCopy},
                        Case{11, CMConfigItem::kCopyBasedOnInstance}, Case{12, CMConfigItem::kCopyBasedOnInstance},
                        Case{2, CMConfigItem::kCopyNotAllowed}, Case{64, CMConfigItem::kCopyNotAllowed}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(group.getCopyAsChildType(CMObjectType(c.type), CMResourceType(0), 0, nullptr), c.expected);
  }
}

}  // namespace resource_group_test
