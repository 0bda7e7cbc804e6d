/*
 * Drives CMConfigResource::update, which brings a definition and its actual resource into line,
 * and checks what each update type leaves behind. A test scripts the agent's answer, sets switches
 * on the resource or the fake roles, runs the update, then reads the return code, the caller's
 * error set, the posted background errors, the work units and the update sets. Checks come in
 * order: authorization, ownership, version, then fetching the actual object, so a refusal leaves
 * the later recorders empty. Types 1 and 9 change the definition, 2 and 10 the actual resource,
 * and 3 reports. Recorders add up within a test, so loops clear them or compare against an earlier
 * count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/rc_update_set.h"
#include "foundation/exception.h"
#include "manager/user_session.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_resource.h"
#include "tests/support/handles.h"
#include "tests/support/item_update.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace config_resource_update_test {

using zebtest::errorTypes;
using zebtest::ScriptedAgent;
using zebtest::TestResource;
using zebtest::TestSystem;

using zebtest::handleOf;

// A managed system served by a scripted agent, with the defined queue "Q1" below it; the
// calling thread works for a background session that may own items exclusively.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    system.setAgentExchange(&agent);
    queue = new TestResource(handleOf(4, 2), &system, "<1;1;1;DEEP;><2;1;1;5000;>", "Q1");
    sessions.setActiveSession(&session);
  }
  // The role holds a pointer to the session member. This body runs before the members are
  // destroyed, so the pointer is cleared while the session still exists.
  ~UpdateTest() override { sessions.setActiveSession(nullptr); }

  // The codes of the background errors posted since the `from`-th.
  std::vector<std::uint32_t> postedCodes(std::size_t from = 0) const {
    // The log keeps growing during a test. A caller that wants the errors of one update passes the
    // log's size from before it.
    std::vector<std::uint32_t> codes;
    const auto& posted = fakeBackground.backgroundErrors();
    for (std::size_t i = from; i < posted.size(); ++i) codes.push_back(posted[i].first.getReturnCode().code());
    return codes;
  }

  void scriptActual(const char* attributeText) {
    agent.script("Q1", {{{"Q1", attributeText}}, RCMStatus(), ""});
  }
  std::string definition() const { return zebtest::textOf(queue->getAttributeSet()); }

  // Must stay above the references below: they are initialized in declaration order from this
  // object, which is also destroyed after the session, the system and its items.
  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeBackground& fakeBackground = configuration.buildBackground();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  zebtest::FakeApplications& applicationsRole = configuration.buildApplications();
  zebtest::FakeAgents& agentsRole = configuration.buildAgents();
  CMUserSession session{handleOf(35, 1), "OPERATOR", CMAffinity(), 1, 1};
  TestSystem system{handleOf(2, 1), nullptr, "SYS1"};
  ScriptedAgent agent;
  TestResource* queue = nullptr;  // owned by the system
  CMDefErrorSet errors;
};

// The refusal comes ahead of the authorization check, so the resource is asked for no access and
// the agent is not contacted.
TEST_F(UpdateTest, DiscoverIsRefusedBeforeAnyCheck) {
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kDiscover), 0x421811u);
  EXPECT_EQ(errorTypes(errors), std::vector<unsigned>{0x421811});
  EXPECT_TRUE(queue->accessAsked.empty());
  EXPECT_EQ(agent.requestCount(), 0);
}

// The type sets the access asked for: 3 for types 2, 5 and 10, 2 for types 1 and 9, and 1 for
// types 3 and 22. A refusal with 0x4217CF becomes 0x4219C8 for access 3 and 0x4219C9 for access 2,
// and stays as it is for access 1. Another refusal keeps its number and gains the prefix 0x420000:
// 6040 is 0x1798, so 0x421798 is returned.
TEST_F(UpdateTest, AuthorizationRefusalsAreMappedByAccessKind) {
  struct Case {
    int type;
    int access;
    unsigned refusal;
    unsigned code;
  };
  const std::vector<Case> cases = {
      {2, 3, 0x4217CF, 0x4219C8}, {10, 3, 0x4217CF, 0x4219C8}, {1, 2, 0x4217CF, 0x4219C9},
      {9, 2, 0x4217CF, 0x4219C9}, {3, 1, 0x4217CF, 0x4217CF},  {22, 1, 0x4217CF, 0x4217CF},
      {5, 3, 0x4217CF, 0x4219C8}, {2, 3, 6040, 0x421798},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CMDefErrorSet refused;
    queue->accessAsked.clear();
    queue->links = {};
    queue->authorizationRefusal = c.refusal;
    // The posted errors of earlier rows are still in the log; this mark separates them from those
    // of the current row.
    const std::size_t before = fakeBackground.backgroundErrors().size();
    EXPECT_EQ(queue->update(refused, c.type, nullptr, nullptr, nullptr, nullptr), c.code);
    EXPECT_EQ(queue->accessAsked, std::vector<int>{c.access});
    EXPECT_EQ(errorTypes(refused), std::vector<unsigned>{c.code});
    EXPECT_EQ(postedCodes(before), std::vector<std::uint32_t>{c.code});
    // Authorization comes before ownership, so after a refusal there is nothing to release.
    EXPECT_TRUE(queue->links.ownershipTaken.empty());
  }
  EXPECT_EQ(agent.requestCount(), 0);
}

TEST_F(UpdateTest, OwnershipKindFollowsTheTypeAndIsReleased) {
  // The same values as the definition, so types 1 and 2 find no difference and the queue is
  // unchanged for the next round.
  scriptActual("<1;1;1;DEEP;><2;1;1;5000;>");
  struct Case {
    int type;
    int ownership;
  };
  // Types 1, 2 and 4 take ownership of kind 1, types 3 and 21 of kind 0. The kind released has to
  // match the kind taken, or the session's count would not return to 0.
  for (const Case& c : std::vector<Case>{{1, 1}, {2, 1}, {3, 0}, {4, 1}, {21, 0}}) {
    SCOPED_TRACE(c.type);
    queue->links = {};
    EXPECT_EQ(queue->update(errors, c.type, queue, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(queue->links.ownershipTaken, std::vector<int>{c.ownership});
    EXPECT_EQ(queue->links.ownershipReleased, std::vector<int>{c.ownership});
  }
  EXPECT_EQ(session.ownershipCount(queue->getHandle(), CMConfigItem::kOwnExclusive), 0);
  EXPECT_EQ(queue->isOwned(), 0);
  EXPECT_TRUE(fakeBackground.backgroundErrors().empty());

  // A session whose user mode allows no exclusive ownership refuses a changing update.
  CMUserSession viewer(handleOf(35, 2), "VIEWER", CMAffinity(), 3, 1);
  // The update looks up the active session when it runs, so switching it here is enough to change
  // the outcome. The viewer is a local object and is taken out of the role again before the test
  // ends.
  sessions.setActiveSession(&viewer);
  queue->links = {};
  CMDefErrorSet refused;
  EXPECT_EQ(zebtest::updateAlone(*queue, refused, CMConfigResource::kUpdateActualFromDefined), 0x42177Du);
  EXPECT_EQ(errorTypes(refused), std::vector<unsigned>{0x42177D});
  EXPECT_EQ(postedCodes(), std::vector<std::uint32_t>{0x42177D});
  // Ownership that was refused must not be released either; both recorders stay empty.
  EXPECT_TRUE(queue->links.ownershipTaken.empty());
  EXPECT_TRUE(queue->links.ownershipReleased.empty());

  // Without a session nothing is owned and the update still runs.
  sessions.setActiveSession(nullptr);
  EXPECT_EQ(queue->update(errors, 2, queue, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(queue->links.ownershipTaken.empty());
}

TEST_F(UpdateTest, PostedErrorNamesTheItemAndTheBackgroundOperation) {
  // The second and third numbers of the agent's status reappear in the posted error as agent
  // return code 8 and reason code 2035. The first, 6057, is turned into the error's own code by
  // the item's mapping below.
  agent.script("Q1", {{}, RCMStatus(6057, 8, 2035), ""});
  queue->statusErrors[6057] = 0x4217E0;
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateActualFromDefined), 0x4217E0u);
  ASSERT_EQ(fakeBackground.backgroundErrors().size(), 1u);
  const auto& [error, backgroundOnly] = fakeBackground.backgroundErrors()[0];
  EXPECT_EQ(error.getReturnCode().code(), 0x4217E0u);
  EXPECT_EQ(error.getItemHandle(), queue->getHandle());
  EXPECT_TRUE(error.getSecondaryHandle().isNull());
  EXPECT_EQ(error.getAgentReturnCode(), 8);
  EXPECT_EQ(error.getAgentReasonCode(), 2035);
  EXPECT_EQ(error.getOperation(), CMBackgroundError::kUnknown);
  EXPECT_EQ(error.getApplicationId(), 0);
  EXPECT_EQ(error.getApplicationSpecificOperation(), 0);
}

TEST_F(UpdateTest, StaleVersionChangesNothing) {
  scriptActual("<1;1;1;SHALLOW;>");
  // Two steps bring the structure version to 2. It sits above the low 16 bits of the number a
  // caller passes, so 1 << 16 is out of date and 2 << 16 is current.
  queue->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  queue->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  const unsigned stale = 1 << 16;  // the caller saw the structure at 1; it is at 2 now
  EXPECT_EQ(queue->update(errors, 1, nullptr, nullptr, nullptr, &stale), 0x421773u);
  EXPECT_EQ(errorTypes(errors), std::vector<unsigned>{0x421773});
  EXPECT_EQ(postedCodes(), std::vector<std::uint32_t>{0x421773});
  EXPECT_EQ(definition(), "<1;1;1;DEEP;><2;1;1;5000;>");
  EXPECT_EQ(agent.requestCount(), 0);
  // The version is compared once ownership is held, so the refusal has to release it again. The
  // agent has not been asked at that point.
  EXPECT_EQ(queue->links.ownershipReleased, std::vector<int>{1});
  const unsigned current = 2 << 16;
  EXPECT_EQ(queue->update(errors, 1, nullptr, nullptr, nullptr, &current), 0u);
  EXPECT_EQ(agent.requestCount(), 1);
}

// No answer is scripted for "Q1", so the agent reports that it does not exist. What follows
// depends on the type: the definition is deleted, the resource is created, the absence is
// reported, or just the known state is refreshed.
TEST_F(UpdateTest, MissingActualResourceByType) {
  struct Case {
    const char* label;
    int type;
    bool dynamic;
    std::vector<unsigned> reported;
    int deletions;
    int createRequests;
  };
  const std::vector<Case> cases = {
      {"definition from actual: definition deleted", 1, false, {}, 1, 0},
      {"scheduled definition from actual", 9, false, {}, 1, 0},
      {"actual from definition: created", 2, false, {}, 0, 1},
      {"dynamic resource: not creatable", 2, true, {0x421814}, 0, 0},
      {"report: does not exist", 3, false, {0x4217D4}, 0, 0},
      {"refresh only", 4, false, {}, 0, 0},
  };
  unsigned long id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets a new item with its own handle, from 11 upwards, so the recorders start empty.
    // The name stays "Q1", as it is the name the agent is asked for.
    auto* item = new TestResource(handleOf(4, ++id), &system, "<1;1;1;DEEP;>", "Q1");
    item->dynamic = c.dynamic;
    const int sentBefore = actuals.updateSetsExecuted();
    CMDefErrorSet reported;
    // The result is 0 in every row. For the dynamic resource and for the report the finding is in
    // the error set alone, so a caller has to look there as well.
    EXPECT_EQ(item->update(reported, c.type, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(errorTypes(reported), c.reported);
    EXPECT_EQ(item->actualExistsSet, std::vector<int>{0});
    ASSERT_EQ(static_cast<int>(item->deleteReasons.size()), c.deletions);
    // Reason 9 marks a deletion because the actual resource is gone; replacing a definition that
    // cannot be altered uses reason 0.
    if (c.deletions) {
      EXPECT_EQ(item->deleteReasons[0], 9);
    }
    ASSERT_EQ(actuals.updateSetsExecuted() - sentBefore, c.createRequests);
    if (c.createRequests) {
      // The sets of earlier rows are kept, so the newest one is at the end.
      const auto& sent = actuals.executedSets().back();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].updateType, CMRCResourceUpdate::kCreate);
      EXPECT_EQ(sent[0].resourceName, "Q1");
      EXPECT_EQ(sent[0].item, item->getHandle());
      // A create request carries the item's handle and no attribute text, unlike an update, which
      // lists the values to change.
      EXPECT_EQ(sent[0].attributeText, "");
      EXPECT_EQ(item->postUpdates, std::vector<int>{2});
    }
  }
}

// An unscripted "Q1" does not exist, so type 1 tries to delete the definition. When that fails,
// its code is returned, reported and posted, and the work unit is backed out, not committed.
TEST_F(UpdateTest, FailedDefinitionDeletionIsTheResult) {
  queue->deleteResult = 0x421777;
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateDefinedFromActual), 0x421777u);
  EXPECT_EQ(errorTypes(errors), std::vector<unsigned>{0x421777});
  EXPECT_EQ(postedCodes(), std::vector<std::uint32_t>{0x421777});
  EXPECT_EQ(store.workUnitsBackedOut(), 1);
  EXPECT_EQ(store.workUnitsCommitted(), 0);
}

TEST_F(UpdateTest, AgentStatusBecomesTheItemsDefinitionError) {
  agent.script("Q1", {{}, RCMStatus(6057, 8, 2035), ""});
  queue->statusErrors[6057] = 0x4217E0;
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateActualFromDefined), 0x4217E0u);
  EXPECT_EQ(errorTypes(errors), std::vector<unsigned>{0x4217E0});
  EXPECT_EQ(postedCodes(), std::vector<std::uint32_t>{0x4217E0});
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
  // A failed request says nothing about whether the resource exists, so the recorded state is left
  // alone, unlike after an answer of "does not exist", which records 0.
  EXPECT_TRUE(queue->actualExistsSet.empty());
}

// Updates the actual resource from the definition, and the request carries just what the resource
// lacks or holds differently. The agent is asked with the for-update mark, and the bracket around
// the update is opened and closed once.
TEST_F(UpdateTest, ActualFromDefinitionQueuesOneUpdateOfTheDifferences) {
  // 4097 changed, 4098 defined only, 4099 actual only (ignored in this direction).
  scriptActual("<1;1;1;SHALLOW;><3;1;1;EXTRA;>");
  store.setAuditLogActive(true);
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateActualFromDefined), 0u);
  EXPECT_TRUE(errors.isEmpty());
  ASSERT_EQ(actuals.updateSetsExecuted(), 1);
  ASSERT_EQ(actuals.executedSets()[0].size(), 1u);
  const auto& request = actuals.executedSets()[0][0];
  EXPECT_EQ(request.updateType, CMRCResourceUpdate::kUpdate);
  EXPECT_EQ(request.item, queue->getHandle());
  EXPECT_EQ(request.parent, system.getHandle());
  EXPECT_EQ(request.resourceName, "Q1");
  EXPECT_EQ(request.attributeText, "<1;1;1;DEEP;><2;1;1;5000;>");
  EXPECT_EQ(agent.forUpdateFlags(), std::vector<int>{1});
  EXPECT_EQ(queue->postUpdates, std::vector<int>{2});
  EXPECT_EQ(request.auditType, CMAuditLogRecord::kActualUpdatedFromDefined);
  // Key 4098 has no actual value, so it appears among the new values but not among the old ones.
  EXPECT_EQ(request.auditOldValues, "<1;1;1;SHALLOW;>");
  EXPECT_EQ(request.auditNewValues, "<1;1;1;DEEP;><2;1;1;5000;>");
  EXPECT_EQ(queue->updateActualGranted, 1);
  EXPECT_EQ(queue->updateActualDone, 1);
  EXPECT_EQ(agent.accessGranted(), agent.accessEnded());
  EXPECT_EQ(queue->actualExistsSet, std::vector<int>{1});
}

// The one difference is key 4099, which the definition lacks. This direction does not remove it,
// so no update set is sent and no follow-up runs.
TEST_F(UpdateTest, ActualOnlyDifferenceQueuesNothing) {
  scriptActual("<1;1;1;DEEP;><2;1;1;5000;><3;1;1;EXTRA;>");
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateActualFromDefinedScheduled), 0u);
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
  EXPECT_TRUE(queue->postUpdates.empty());
  EXPECT_TRUE(errors.isEmpty());
}

// With a set from the caller, the update adds its request to it and neither creates nor sends one.
// Sending is then left to the caller, who can collect the requests of several resources first.
TEST_F(UpdateTest, GivenUpdateSetCollectsAndIsNotSent) {
  scriptActual("<1;1;1;SHALLOW;>");
  store.setAuditLogActive(false);
  CMRCUpdateSet set(1, CMConfigHandle(), &system, &errors);
  EXPECT_EQ(queue->update(errors, 2, nullptr, &set, nullptr, nullptr), 0u);
  EXPECT_EQ(set.entries(), 1u);
  EXPECT_EQ(zebtest::FakeActuals::describe(set)[0].auditType, -1);  // no audit log open
  EXPECT_EQ(actuals.updateSetsCreated(), 0);
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
}

// When the changes cannot be applied in place, one set carries two requests. The order matters:
// with the create first, the delete would remove the resource just made.
TEST_F(UpdateTest, ResourceThatCannotTakeChangesIsDeletedAndCreatedAnew) {
  scriptActual("<1;1;1;SHALLOW;>");
  queue->alterable = false;
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateActualFromDefined), 0u);
  ASSERT_EQ(actuals.updateSetsExecuted(), 1);
  const auto& sent = actuals.executedSets()[0];
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].updateType, CMRCResourceUpdate::kDelete);
  EXPECT_EQ(sent[0].resourceName, "Q1");
  EXPECT_EQ(sent[0].parent, system.getHandle());
  EXPECT_EQ(sent[1].updateType, CMRCResourceUpdate::kCreate);
}

// The bracket is asked for before the agent, so a refusal ends the update without a request. It
// was not granted, and so must not be closed: the done count stays 0. The failure is still
// reported and posted once each.
TEST_F(UpdateTest, RefusedUpdateBracketStopsAndReleasesNothing) {
  scriptActual("<1;1;1;SHALLOW;>");
  queue->updateActualRefusal = 1;
  EXPECT_NE(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateActualFromDefined), 0u);
  EXPECT_EQ(queue->updateActualDone, 0);
  EXPECT_EQ(agent.requestCount(), 0);
  EXPECT_EQ(actuals.updateSetsCreated(), 0);
  EXPECT_EQ(errors.entries(), 1u);
  EXPECT_EQ(fakeBackground.backgroundErrors().size(), 1u);
}

TEST_F(UpdateTest, AutoValidationFailureStopsTheUpdate) {
  scriptActual("<1;1;1;SHALLOW;>");
  actuals.setAutoValidate(1);
  queue->validationErrors = 2;
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateActualFromDefined), 6016u);
  // Two codes leave the same failure: the error set gets 6113, which is 0x17E1 under the prefix
  // 0x420000, while 6016 is returned and posted.
  EXPECT_EQ(errorTypes(errors),
            std::vector<unsigned>{0x4217E1});  // 6113, not the validation's own errors
  EXPECT_EQ(postedCodes(), std::vector<std::uint32_t>{6016});
  EXPECT_EQ(agent.requestCount(), 0);
  // Unlike in the refused case above, the bracket had been granted before validation failed, so it
  // has to be closed.
  EXPECT_EQ(queue->updateActualDone, 1);
  queue->validationErrors = 0;
  // The set keeps its entries between updates; a fresh one shows that the second run adds none.
  errors = CMDefErrorSet();
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateActualFromDefined), 0u);
  EXPECT_EQ(queue->validations, 2);
}

// Takes over the actual values: 4097 changes, 4099 is added and 4098, which the real resource does
// not report, is dropped. The new definition is written once and committed, which clears the
// changed mark.
TEST_F(UpdateTest, DefinitionFromActualTakesChangesAndDropsDefinedOnly) {
  scriptActual("<1;1;1;SHALLOW;><3;1;1;EXTRA;>");
  queue->onStore = [this] { zebtest::queueRecordOf(*queue); };
  store.setAuditLogActive(true);
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateDefinedFromActual), 0u);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(definition(), "<1;1;1;SHALLOW;><3;1;1;EXTRA;>");
  EXPECT_EQ(queue->dataBaseWrites, 1);
  EXPECT_EQ(queue->isAttributesChanged(), 0);
  EXPECT_EQ(store.workUnitsCommitted(), 1);
  EXPECT_EQ(store.workUnitsBackedOut(), 0);
  ASSERT_EQ(store.records().auditRecords().size(), 1u);
  const auto* record =
      dynamic_cast<const CMSettingsChangeAuditLogRecord*>(store.records().auditRecords()[0].get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getAction(), CMAuditLogRecord::kDefinedUpdatedFromActual);
  EXPECT_EQ(record->getObjHandle(), queue->getHandle());
  CMAttributeSet values;
  record->getOrigAttributes(values);
  // The old values cover just the keys that are present in the new ones: 4097 had DEEP and 4099
  // had nothing. The dropped key 4098 with its 5000 is not part of the record.
  EXPECT_EQ(zebtest::textOf(values), "<1;1;1;DEEP;>");
  record->getNewAttributes(values);
  EXPECT_EQ(zebtest::textOf(values), "<1;1;1;SHALLOW;><3;1;1;EXTRA;>");
  EXPECT_EQ(queue->postUpdates, std::vector<int>{1});
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
}

// Losing an attribute the real resource lacks does not by itself cause a write. The item is marked
// as changed and invalidated instead, with no audit record and no follow-up, so the stored
// definition still has key 4098.
TEST_F(UpdateTest, DefinedOnlyAttributeIsDroppedInMemoryWithoutAWrite) {
  scriptActual("<1;1;1;DEEP;>");
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateDefinedFromActualScheduled), 0u);
  EXPECT_EQ(definition(), "<1;1;1;DEEP;>");
  EXPECT_EQ(queue->isAttributesChanged(), 1);
  EXPECT_EQ(queue->invalidations, 1);
  EXPECT_EQ(queue->dataBaseWrites, 0);
  EXPECT_TRUE(queue->postUpdates.empty());
  EXPECT_TRUE(store.records().auditRecords().empty());
}

// A real resource may leave out the name attribute it is known by; taking its values into
// the definition drops every other attribute it lacks but keeps the name.
TEST_F(UpdateTest, DefinitionFromActualKeepsTheNameTheRealResourceDoesNotReport) {
  unsigned long id = 3;
  for (const int type : {CMConfigResource::kUpdateDefinedFromActual,
                         CMConfigResource::kUpdateDefinedFromActualScheduled}) {
    SCOPED_TRACE(type);
    // Owned by the system.
    auto* named = new TestResource(handleOf(4, id++), &system, "<8;0;1;Q2;><1;1;1;DEEP;><2;1;1;5000;>", "Q2");
    // Key 8, the name, is left out of this list on purpose: were it known as defined-only, its
    // absence from the answer would be no difference and the case would prove nothing.
    named->definedOnlyKeys = {90, 91};  // the name can be reported by the real resource
    agent.script("Q2", {{{"Q2", "<1;1;1;SHALLOW;>"}}, RCMStatus(), ""});
    CMDefErrorSet found;
    EXPECT_EQ(zebtest::updateAlone(*named, found, type), 0u);
    EXPECT_TRUE(found.isEmpty());
    // Keys 8 and 4098 are both absent from the answer, yet just 4098 is dropped. Without the name
    // the item could no longer be matched to its real resource.
    EXPECT_EQ(zebtest::textOf(named->getAttributeSet()), "<8;0;1;Q2;><1;1;1;SHALLOW;>");
    char name[16] = {};
    named->getResourceName(name, sizeof name);
    EXPECT_STREQ(name, "Q2");
  }
}

TEST_F(UpdateTest, FailedWriteOfTheDefinitionBacksOut) {
  scriptActual("<1;1;1;SHALLOW;><2;1;1;5000;>");
  queue->dataBaseWriteOK = false;
  store.setAuditLogActive(true);
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateDefinedFromActual), 0x421777u);
  EXPECT_EQ(errorTypes(errors), std::vector<unsigned>{0x421777});
  EXPECT_EQ(postedCodes(), std::vector<std::uint32_t>{0x421777});
  EXPECT_EQ(store.workUnitsBackedOut(), 1);
  EXPECT_EQ(store.workUnitsCommitted(), 0);
  // Audit logging is on, so the empty list shows that a change which was backed out leaves no
  // record.
  EXPECT_TRUE(store.records().auditRecords().empty());
}

TEST_F(UpdateTest, DefinitionThatCannotTakeChangesIsReplaced) {
  scriptActual("<1;1;1;SHALLOW;><2;1;1;5000;>");
  queue->alterable = false;
  std::string madeFrom;
  TestResource* replacement = nullptr;
  // The lambda writes to the two locals above by reference, so they must live for as long as the
  // factory may call it. Here the update calls it within this test.
  factory.setNewItemFactory([&](CMConfigItem* parent, const char* text) -> CMConfigItem* {
    madeFrom = text;
    replacement = new TestResource(handleOf(4, 50), parent, text, "Q1");
    return replacement;
  });
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kUpdateDefinedFromActual), 0u);
  EXPECT_EQ(queue->deleteReasons, std::vector<int>{0});
  // The text holds the changed value alone; key 4098 is equal on both sides and is not part of it.
  EXPECT_EQ(madeFrom, "<1;1;1;SHALLOW;>");
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->getParent(), &system);
  EXPECT_EQ(replacement->dataBaseWrites, 1);
}

// The replacement of a definition that cannot take the changes keeps the name the real
// resource reports as defined, though the changes leave it out.
TEST_F(UpdateTest, ReplacedDefinitionKeepsTheName) {
  // Owned by the system.
  auto* named = new TestResource(handleOf(4, 3), &system, "<8;0;1;Q2;><1;1;1;DEEP;>", "Q2");
  // As the name is not defined-only and both sides agree on it, it is no difference. It has to be
  // added to the text for the new item, which would otherwise be made without a name attribute.
  named->definedOnlyKeys = {90, 91};
  named->alterable = false;
  agent.script("Q2", {{{"Q2", "<8;0;1;Q2;><1;1;1;SHALLOW;>"}}, RCMStatus(), ""});
  std::string madeFrom;
  factory.setNewItemFactory([&](CMConfigItem* parent, const char* text) -> CMConfigItem* {
    madeFrom = text;
    return new TestResource(handleOf(4, 50), parent, text, "Q2");
  });
  EXPECT_EQ(zebtest::updateAlone(*named, errors, CMConfigResource::kUpdateDefinedFromActual), 0u);
  EXPECT_EQ(madeFrom, "<8;0;1;Q2;><1;1;1;SHALLOW;>");
}

// A discrepancy is a finding and not a failure, so the result is 0 and neither side is changed.
TEST_F(UpdateTest, ReportCollectsDiscrepanciesWithoutFailing) {
  scriptActual("<1;1;1;SHALLOW;><3;1;1;EXTRA;>");
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kReportDiscrepancies), 0u);
  ASSERT_EQ(errorTypes(errors), std::vector<unsigned>{0x4217D6});
  const auto* error = dynamic_cast<const CMDefError*>(errors.at(0));
  // All three kinds count here: 4097 differs, 4098 is defined only and 4099 is actual only. An
  // update of the actual resource would pass over the last one.
  EXPECT_EQ(error->getAttributeErrorSet()->entries(), 3u);
  EXPECT_EQ(definition(), "<1;1;1;DEEP;><2;1;1;5000;>");
  errors = CMDefErrorSet();
  scriptActual("<1;1;1;DEEP;><2;1;1;5000;>");
  EXPECT_EQ(zebtest::updateAlone(*queue, errors, CMConfigResource::kReportDiscrepancies), 0u);
  EXPECT_TRUE(errors.isEmpty());
}

// These types fetch the actual object and record that it exists, here with 1. Although the value
// differs from the definition, nothing is reported, changed or sent.
TEST_F(UpdateTest, OtherTypesOnlyRefreshTheActualState) {
  scriptActual("<1;1;1;SHALLOW;>");
  for (int type : {4, 5, 6, 7, 11}) {
    SCOPED_TRACE(type);
    queue->actualExistsSet.clear();
    EXPECT_EQ(queue->update(errors, type, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(queue->actualExistsSet, std::vector<int>{1});
  }
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(definition(), "<1;1;1;DEEP;><2;1;1;5000;>");
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
  EXPECT_TRUE(queue->postUpdates.empty());
}

TEST_F(UpdateTest, ExceptionEndsTheUpdateWithItsCodeAndReleasesOwnership) {
  // A definition that cannot be resolved throws inside the update's recovery frame.
  struct Unresolvable : TestResource {
    using TestResource::TestResource;
    void getResolvedAttributes(CMAttributeSet&, CMSymParmSet*, CMAttributeKey) const override {
      throw CMException(CMReturnCode::_ReturnCode(6159), 1);
    }
  };
  // Shares the name "Q1" with the fixture's queue, so the script below serves it as well.
  auto* item = new Unresolvable(handleOf(4, 40), &system, "<1;1;1;DEEP;>", "Q1");
  scriptActual("<1;1;1;SHALLOW;>");
  // The exception does not reach the caller. Its code comes back under the prefix 0x420000: 6159
  // is 0x180F, which gives 0x42180F.
  EXPECT_EQ(zebtest::updateAlone(*item, errors, CMConfigResource::kUpdateDefinedFromActual), 0x42180Fu);
  EXPECT_EQ(item->links.ownershipReleased, std::vector<int>{1});
  EXPECT_EQ(store.workUnitsBackedOut(), 1);
  EXPECT_EQ(store.workUnitsCommitted(), 0);
  // The exception leaves the update midway, so each thing it held has to be given back on that
  // path too: the ownership, the work unit and the system's exclusive lock.
  EXPECT_EQ(system.getOwnLock()->getExclusiveCount(), 0);
}

// A caller that already knows the agent's answer passes it as the fifth argument. The update then
// acts on it as if it had been fetched and sends no request.
TEST_F(UpdateTest, GivenStatusIsUsedWithoutFetching) {
  RCMStatus given(RCMStatus::kResourceDoesNotExist);
  EXPECT_EQ(queue->update(errors, 3, nullptr, nullptr, &given, nullptr), 0u);
  EXPECT_EQ(errorTypes(errors), std::vector<unsigned>{0x4217D4});
  EXPECT_EQ(agent.requestCount(), 0);
}

}  // namespace config_resource_update_test
