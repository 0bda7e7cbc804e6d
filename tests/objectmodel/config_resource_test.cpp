/*
 * Checks how a defined resource fetches its actual counterpart from an agent, compares itself with
 * another resource and answers questions about its own state. A test scripts the agent's answer
 * for a resource name, calls the resource, then reads the return code, the status or error set
 * filled by the call, and the agent's counters. Scripts and counters last for a whole test, so
 * later blocks see what earlier ones left. The larger suite runs on each configuration kind the
 * harness lists; the smaller one reaches into the roles of the test configuration and is tied to
 * that kind.
 */
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/substitution_text.h"
#include "tests/support/capture_trace.h"
#include "tests/support/configuration_harness.h"
#include "tests/support/handles.h"
#include "tests/support/item_update.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace config_resource_test {

using zebtest::ScriptedAgent;
using zebtest::TestResource;
using zebtest::TestSystem;

using zebtest::handleOf;

// The cast is not checked at run time, so the item must be a TestResource and not null. Callers
// test a twin with ASSERT_NE first, which leaves the test before the name is read.
std::string nameOf(const CMConfigItem* item) {
  return static_cast<const TestResource*>(item)->name;
}

// Gives an empty string for the side of a difference that has no value, which is how "4098:5000/"
// comes about.
std::string valueOf(const CMAttribute& attribute) {
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

using Kind = zebtest::ConfigurationHarness::Kind;

// The roles a resource reaches on the test configuration.
void buildResourceRoles(zebtest::TestPorts& ports) {
  ports.buildStore();
  ports.buildDirectory();
  ports.buildApplications();
}

// A managed system served by a scripted agent, with one defined queue "Q1" below it; on
// the test configuration and on the real one.
class ResourceTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Members with initializers are complete before this body runs, so the system can take the
  // agent's address and serve as the queue's parent.
  ResourceTest() {
    system.setAgentExchange(&agent);
    // In attribute text the full key is the second number times 4096 plus the first:
    // "<2;1;1;5000;>" has key 4098 and "<82;0;1;1;>" has key 82. A third number of 0 marks a null
    // value, as in "<5;1;0;>".
    queue =
        new TestResource(handleOf(4, 2), &system, "<1;1;1;DEEP;><2;1;1;5000;><82;0;1;1;>", "Q1");
  }

  // Declared first so that the configuration exists before the system and its items are built, and
  // outlives them, since members are destroyed in reverse order.
  std::unique_ptr<zebtest::ConfigurationHarness> harness =
      zebtest::ConfigurationHarness::make(GetParam(), buildResourceRoles);
  TestSystem system{handleOf(2, 1), nullptr, "SYS1"};
  ScriptedAgent agent;
  TestResource* queue = nullptr;  // owned by the system
};

// The cases that need knobs only the test configuration has.
class ResourceOnTestConfigurationTest : public ResourceTest {
 protected:
  // Building the role again returns the one already in use: the contract count read through
  // separate calls goes from 0 to 1. The pointer from testPorts() is used without a check, so this
  // suite must run with Kind::kTest.
  zebtest::FakeDirectory& directoryRole() { return harness->testPorts()->buildDirectory(); }
  zebtest::FakeApplications& applicationsRole() { return harness->testPorts()->buildApplications(); }
};

// A single object is the twin, and so is the first of two when the second has no name. Two named
// objects need the flag to decide, and it is turned over after use: 0 picks "Q1" and becomes 1,
// and 1 picks "Q1X" and becomes 0. Three objects give no twin even with a flag.
TEST_P(ResourceTest, ActualTwinIsChosenByCountNamesAndAlternateFlag) {
  struct Case {
    const char* label;
    std::vector<ScriptedAgent::Actual> found;
    std::optional<int> flag;  // no value: no flag pointer
    const char* chosen;       // null: no twin
    // Compared just for rows that pass a flag; in the others the 0 has no effect.
    int flagAfter;
  };
  const std::vector<Case> cases = {
      {"one item without a flag pointer", {{"Q1", "<1;1;1;A;>"}}, std::nullopt, "Q1", 0},
      {"second unnamed, no flag pointer", {{"Q1", ""}, {"", ""}}, std::nullopt, "Q1", 0},
      {"two named, flag 0", {{"Q1", ""}, {"Q1X", ""}}, 0, "Q1", 1},
      {"two named, flag 1", {{"Q1", ""}, {"Q1X", ""}}, 1, "Q1X", 0},
      {"two named, no flag pointer", {{"Q1", ""}, {"Q1X", ""}}, std::nullopt, nullptr, 0},
      {"three items", {{"Q1", ""}, {"Q1X", ""}, {"Q1Y", ""}}, 0, nullptr, 0},
      {"none", {}, std::nullopt, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    agent.script("Q1", {c.found, RCMStatus(), ""});
    // Set afresh for each row, so a flag turned over by one row does not steer the next. A row
    // without a flag passes a null pointer, which differs from a pointer to 0: with two named
    // objects the former gives no twin, the latter "Q1".
    int flag = c.flag.value_or(0);
    RCMStatus status;
    // The caller owns the twin, hence the unique_ptr.
    std::unique_ptr<const CMConfigItem> twin(
        queue->getActual(status, 0, nullptr, c.flag ? &flag : nullptr));
    if (c.chosen == nullptr) {
      EXPECT_EQ(twin, nullptr);
    } else {
      ASSERT_NE(twin, nullptr);
      EXPECT_EQ(nameOf(twin.get()), c.chosen);
      EXPECT_EQ(twin->isActual(), 1);
    }
    if (c.flag) {
      EXPECT_EQ(flag, c.flagAfter);
    }
    // Access granted by the agent has to be given back on every outcome, also when no twin is
    // chosen. Both totals grow over the rows, so one unbalanced row makes the later ones fail too.
    EXPECT_EQ(agent.accessGranted(), agent.accessEnded());
  }
}

TEST_P(ResourceTest, AmbiguousAnswerIsLoggedWithItsCount) {
  // The sink has to exist before the call it listens to. The RC that ends the message is the
  // number of objects found, here 3.
  zebtest::CapturingTraceSink trace;
  agent.script("Q1", {{{"Q1", ""}, {"Q1X", ""}, {"Q1Y", ""}}, RCMStatus(), ""});
  RCMStatus status;
  EXPECT_EQ(queue->getActual(status, 0, nullptr, nullptr), nullptr);
  EXPECT_TRUE(
      trace.contains("ZEBCM004E Internal Error 32:(CONFIGITEMSET_GOT_TOOMANY)- Function "
                     "CMConfigResource::getActual - RC 3"));
}

// Without the second item, flag 0 would pick "Q1" and become 1. Here "Q1" is already taken by the
// registered item with handle (4, 3), so "Q1X" is chosen by elimination and the flag keeps its 0.
TEST_P(ResourceTest, DuplicateOfAnotherDefinedResourceDecidesBetweenTwoNamedTwins) {
  // A second defined resource already stands for the first actual object of that name.
  harness->registerItem(new TestResource(handleOf(4, 3), &system, nullptr, "Q1"));
  agent.script("Q1", {{{"Q1", ""}, {"Q1X", ""}}, RCMStatus(), ""});
  int flag = 0;
  RCMStatus status;
  std::unique_ptr<const CMConfigItem> twin(queue->getActual(status, 0, nullptr, &flag));
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(nameOf(twin.get()), "Q1X");
  EXPECT_EQ(flag, 0);
}

TEST_P(ResourceTest, ForUpdateFlagAndInsertTextPassThrough) {
  agent.script("Q1", {{{"Q1", ""}}, RCMStatus(), "QM1"});
  RCMStatus status;
  CMSubstitutionText text;
  std::unique_ptr<const CMConfigItem> twin(queue->getActual(status, 1, &text, nullptr));
  ASSERT_NE(twin, nullptr);
  // The second argument of getActual reaches the agent as the for-update mark, recorded once per
  // request. The insert text travels the other way, from the answer into the caller's text.
  EXPECT_EQ(agent.forUpdateFlags(), std::vector<int>{1});
  EXPECT_STREQ(text.c_str(), "QM1");
}

// The blocks share one agent, so those that make it fail set it back at their end; otherwise the
// next block would meet the earlier failure instead of its own.
TEST_P(ResourceTest, FailuresToFetchTheTwin) {
  zebtest::CapturingTraceSink trace;
  {
    SCOPED_TRACE("agent access refused");
    agent.refuseAccess(0x4217AE);
    RCMStatus status;
    EXPECT_EQ(queue->getActual(status, 0, nullptr, nullptr), nullptr);
    // The status holds the low 16 bits of the refusal: 0x4217AE becomes 0x17AE, which is 6062.
    // Access is asked for before anything is sent, so the request count stays 0.
    EXPECT_EQ(status.getStatus(), 0x17AEu);
    EXPECT_EQ(agent.requestCount(), 0);
    agent.refuseAccess(0);
  }
  {
    SCOPED_TRACE("the exchange failed as a whole");
    agent.setExchangeStatus(RCMStatus(6115));
    RCMStatus status;
    EXPECT_EQ(queue->getActual(status, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(status.getStatus(), 6115u);
    // Here access was granted before the exchange failed, so it still has to be ended.
    EXPECT_EQ(agent.accessGranted(), agent.accessEnded());
    agent.setExchangeStatus(RCMStatus());
  }
  {
    SCOPED_TRACE("the resource does not exist");
    RCMStatus status;
    // Nothing is scripted for "Q1" in this test, and the scripted agent answers an unknown name
    // with 6124.
    EXPECT_EQ(queue->getActual(status, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(status.getStatus(), 6124u);
  }
  {
    SCOPED_TRACE("empty resource name: status untouched");
    auto* child = new TestResource(handleOf(4, 10), &system, nullptr, "");
    // The start value 77 shows that this path leaves the status alone. A caller passing a fresh
    // status learns of the failure from the null result and the trace, not from the status.
    RCMStatus status(77);
    EXPECT_EQ(child->getActual(status, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(status.getStatus(), 77u);
    EXPECT_TRUE(
        trace.contains("Internal Error 21:(CANT_BUILD_RESOURCE_NAME)- Function "
                       "CMConfigResource::getActual - RC 0"));
  }
  {
    SCOPED_TRACE("no managed system");
    // The fixture's configuration exists here, so the call gets as far as looking for the system
    // and ends with 6250. Without a configuration the same call ends earlier, with 6055.
    TestResource orphan(handleOf(4, 11), nullptr, nullptr, "LONELY");
    RCMStatus status;
    EXPECT_EQ(orphan.getActual(status, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(status.getStatus(), 6250u);
    EXPECT_TRUE(
        trace.contains("ZEBCM004E Internal Error 20:(CANT_FIND_MANAGED_SYSTEM)- Function "
                       "CMConfigResource::getActual - RC 0"));
  }
}

// A plain TEST has no harness, so no configuration is set up. The comparison and the update then
// refuse with 6009 through the return code alone and add nothing to the error set.
TEST(ResourceWithoutConfiguration, ActualTwinAndComparisonRefuse) {
  TestResource orphan(handleOf(4, 1), nullptr, nullptr, "Q1");
  RCMStatus status;
  EXPECT_EQ(orphan.getActual(status, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(status.getStatus(), 6055u);
  CMDefErrorSet errors;
  EXPECT_EQ(orphan.compareResource(errors, 21, &orphan, nullptr), 6009u);
  EXPECT_EQ(zebtest::updateAlone(orphan, errors, CMConfigResource::kUpdateActualFromDefined), 6009u);
  EXPECT_TRUE(errors.isEmpty());
}

TEST_P(ResourceTest, ActualAttributeSequenceFetchesOnceAndEndsTheCache) {
  agent.script("Q1", {{{"Q1", "<1;1;1;SHALLOW;><2;1;1;9000;>"}}, RCMStatus(), ""});
  CMAttribute out;
  // The first call fetches the twin and keeps it, middle calls read the kept twin, and the last
  // call reads it once more and then drops it. Three reads therefore cost one request.
  EXPECT_EQ(queue->getActualAttribute(out, CMAttributeKey(1, 1), CMConfigItem::kFirstCall, nullptr),
            0u);
  EXPECT_EQ(valueOf(out), "SHALLOW");
  EXPECT_EQ(
      queue->getActualAttribute(out, CMAttributeKey(2, 1), CMConfigItem::kMiddleCall, nullptr), 0u);
  EXPECT_EQ(valueOf(out), "9000");
  // The code says that the attribute is missing, not the resource (0x4217B9), so the kept twin is
  // still consulted before it is dropped.
  EXPECT_EQ(queue->getActualAttribute(out, CMAttributeKey(3, 1), CMConfigItem::kLastCall, nullptr),
            0x4217BAu);
  EXPECT_EQ(agent.requestCount(), 1);
  // The cache ended with the last call.
  CMSubstitutionText text;
  // A middle call without a kept twin does not fetch one. It reports the resource as not existing
  // and puts its name into the text.
  EXPECT_EQ(queue->getActualAttribute(out, CMAttributeKey(1, 1), CMConfigItem::kMiddleCall, &text),
            0x4217B9u);
  EXPECT_STREQ(text.c_str(), "Q1");
  EXPECT_EQ(agent.requestCount(), 1);
}

TEST_P(ResourceTest, ActualAttributeCases) {
  struct Case {
    const char* label;
    ScriptedAgent::Answer answer;
    int key;
    unsigned code;
    const char* value;
  };
  // Keys 8 and 82 count as known to the definition alone. The fixture's definition has the value 1
  // for key 82 and nothing for key 8. In the last row but two the agent's object does carry key 8,
  // yet the result is 0x4217BA.
  queue->definedOnlyKeys = {8, 82};
  queue->statusErrors[6057] = 0x4217E0;
  const std::vector<Case> cases = {
      {"present in actual", {{{"Q1", "<1;1;1;X;>"}}, RCMStatus(), ""}, 4097, 0, "X"},
      {"missing in actual", {{{"Q1", "<1;1;1;X;>"}}, RCMStatus(), ""}, 4098, 0x4217BA, nullptr},
      {"defined-only and invisible: the definition's value",
       {{{"Q1", ""}}, RCMStatus(), ""},
       82,
       0,
       "1"},
      {"defined-only and visible",
       {{{"Q1", "<8;0;1;Q1;>"}}, RCMStatus(), ""},
       8,
       0x4217BA,
       nullptr},
      {"actual does not exist", {{}, RCMStatus(6124), ""}, 4097, 0x4217B9, nullptr},
      {"agent status mapped by the item",
       {{}, RCMStatus(6057, 8, 2035), ""},
       4097,
       0x4217E0,
       nullptr},
  };
  // kOnlyCall fetches and drops the twin within one call, so each row works on its own script and
  // not on the twin of the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    agent.script("Q1", c.answer);
    CMAttribute out;
    EXPECT_EQ(
        queue->getActualAttribute(out, CMAttributeKey(c.key), CMConfigItem::kOnlyCall, nullptr),
        c.code);
    if (c.value) {
      EXPECT_EQ(valueOf(out), c.value);
    }
  }
}

// Discrepancy reports of a comparison: the attribute errors as "key:defined/actual".
std::vector<std::string> differencesIn(const CMDefErrorSet& errors) {
  std::vector<std::string> found;
  for (const CMResultObject* record : errors) {
    const auto* error = dynamic_cast<const CMDefError*>(record);
    // The set can also hold other errors, such as 0x4217B9 for an absent twin, which describe no
    // attribute and are left out.
    if (error == nullptr || error->getErrorType() != 0x4217D6) continue;
    // The key is read from the defined attribute even when the value exists on the actual side
    // alone, as in "4099:/NEW"; both attribute objects of a difference are used without a null
    // check.
    for (const CMAttributeError* difference : *error->getAttributeErrorSet()) {
      found.push_back(
          std::to_string(difference->getDefinedAttribute()->getAttrKey().getFullAttrKey()) + ":" +
          valueOf(*difference->getDefinedAttribute()) + "/" +
          valueOf(*difference->getActualAttribute()));
    }
  }
  return found;
}

TEST_P(ResourceTest, ComparisonReportsEachKindOfDifferenceOnce) {
  // Changed (4097), defined only (4098), actual only (4099); a null defined attribute,
  // an actual default, an ignored key and an actual-only key are no discrepancies.
  queue->getAttributeSet() = "<1;1;1;DEEP;><2;1;1;5000;><5;1;0;><6;1;1;A;>";
  // Type 21 compares two definitions, so this item plays the "actual" side and no agent is needed.
  // Of the seven keys, 4101 (null), 4102 (ignored), 4103 (default) and 4105 (actual-only) drop
  // out, leaving three differences.
  auto* other =
      new TestResource(handleOf(4, 5), &system,
                       "<1;1;1;SHALLOW;><3;1;1;NEW;><7;1;1;DEF;><6;1;1;B;><9;1;1;Z;>", "Q2");
  queue->defaultKeys = {4103};
  queue->ignoredKeys = {4102};
  queue->actualOnlyKeys = {4105};
  CMDefErrorSet errors;
  EXPECT_EQ(queue->compareResource(errors, 21, other, nullptr), 0u);
  // The three differences share one error that carries the handle of the item asked, so the set
  // has a single entry.
  ASSERT_EQ(errors.entries(), 1u);
  const auto* error = dynamic_cast<const CMDefError*>(errors.at(0));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getHandle(), queue->getHandle());
  EXPECT_EQ(error->getSeverity(), CMDefError::kSeverityDefault);
  std::vector<std::string> found = differencesIn(errors);
  // Sorted so that the check does not depend on the order in which differences are collected.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"4097:DEEP/SHALLOW", "4098:5000/", "4099:/NEW"}));
}

// The type decides for each side whether the definition or the fetched twin is used: 22 takes the
// twin on the left, 23 on the right, 24 on both, and 21 on neither. An unknown type such as 99
// works like 21. The four attribute values differ, so each expected string shows which sides were
// read.
TEST_P(ResourceTest, ComparisonTypesChooseTheSides) {
  auto* other = new TestResource(handleOf(4, 5), &system, "<1;1;1;OTHER;>", "Q2");
  agent.script("Q1", {{{"Q1", "<1;1;1;ACTUAL1;>"}}, RCMStatus(), ""});
  agent.script("Q2", {{{"Q2", "<1;1;1;ACTUAL2;>"}}, RCMStatus(), ""});
  // Replaces the fixture's set, whose keys 4098 and 82 would otherwise add differences of their
  // own.
  queue->getAttributeSet() = "<1;1;1;DEFINED1;>";
  struct Case {
    int type;
    const char* difference;
  };
  for (const Case& c : std::vector<Case>{{21, "4097:DEFINED1/OTHER"},
                                         {22, "4097:ACTUAL1/OTHER"},
                                         {23, "4097:DEFINED1/ACTUAL2"},
                                         {24, "4097:ACTUAL1/ACTUAL2"},
                                         {99, "4097:DEFINED1/OTHER"}}) {
    SCOPED_TRACE(c.type);
    CMDefErrorSet errors;
    EXPECT_EQ(queue->compareResource(errors, c.type, other, nullptr), 0u);
    EXPECT_EQ(differencesIn(errors), std::vector<std::string>{c.difference});
  }
}

TEST_P(ResourceTest, ComparisonWithMissingTwinsOrNoDifference) {
  auto* other =
      new TestResource(handleOf(4, 5), &system, "<1;1;1;DEEP;><2;1;1;5000;><82;0;1;1;>", "Q2");
  {
    SCOPED_TRACE("no difference");
    CMDefErrorSet errors;
    EXPECT_EQ(queue->compareResource(errors, 21, other, nullptr), 0u);
    EXPECT_TRUE(errors.isEmpty());
  }
  struct Case {
    int type;
    std::vector<CMConfigHandle> missing;
  };
  // Neither name is scripted, so each twin asked for is absent. The comparison still returns 0 and
  // reports one error per absent twin, the queue's own before the other's.
  for (const Case& c : std::vector<Case>{{22, {queue->getHandle()}},
                                         {23, {other->getHandle()}},
                                         {24, {queue->getHandle(), other->getHandle()}}}) {
    SCOPED_TRACE(c.type);
    CMDefErrorSet errors;
    EXPECT_EQ(queue->compareResource(errors, c.type, other, nullptr), 0u);
    ASSERT_EQ(errors.entries(), c.missing.size());
    for (std::size_t i = 0; i < c.missing.size(); ++i) {
      const auto* error = dynamic_cast<const CMDefError*>(errors.at(i));
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->getErrorType(), 0x4217B9u);
      EXPECT_EQ(error->getHandle(), c.missing[i]);
      EXPECT_EQ(error->getAttributeErrorSet()->entries(), 0u);
    }
  }
}

// Times count in whole seconds. After a validation at 1000, a change of the variables at 999 is
// older and needs nothing, but one at 1000 may have come after the validation, so equality already
// asks for a new one.
TEST_P(ResourceOnTestConfigurationTest, ValidationNeedFollowsTheTimes) {
  zebtest::ScopedItemClock clock(CMTime(1000));
  EXPECT_EQ(queue->isValidateNecessary(0), 1);  // never validated
  queue->validateComplete(1);
  EXPECT_EQ(queue->isValidateNecessary(0), 0);
  applicationsRole().setTimeVarsUpdated(CMTime(999));
  EXPECT_EQ(queue->isValidateNecessary(0), 0);
  applicationsRole().setTimeVarsUpdated(CMTime(1000));
  EXPECT_EQ(queue->isValidateNecessary(0), 1);  // variables changed in the second of the validation
  // Moved far back so that the copy's own update time is what decides below.
  applicationsRole().setTimeVarsUpdated(CMTime(10));
  TestResource copy(*queue);  // a copy counts as changed now
  EXPECT_EQ(copy.getTimeLastUpdated()->seconds(), 1000u);
  EXPECT_EQ(copy.isValidateNecessary(0), 1);
  // Without this step the validation would fall into second 1000, the same as the copy's update,
  // and would not count as later.
  clock.advance(1);
  copy.validateComplete(1);
  EXPECT_EQ(copy.isValidateNecessary(0), 0);
  copy.validateComplete(0);
  EXPECT_EQ(copy.isValidateNecessary(0), 1);
}

TEST_P(ResourceOnTestConfigurationTest, FixedAnswersOfAResource) {
  int keys[9] = {};
  // The call is given no size, so the array must have room for getNumPossibleAttributes() entries.
  queue->getPossibleAttibutes(keys);
  EXPECT_EQ(queue->getNumPossibleAttributes(), 9);
  EXPECT_EQ(std::vector<int>(keys, keys + 9), (std::vector<int>{8, 1, 12, 14, 90, 91, 92, 81, 93}));
  EXPECT_EQ(queue->getResourceType().getType(), 4096);
  EXPECT_EQ(queue->getApplicationId(), 1);
  EXPECT_EQ(queue->isLeaf(), 1);
  EXPECT_EQ(queue->isActual(), 0);
  EXPECT_EQ(queue->isUpdatable(), 1);
  EXPECT_EQ(queue->getConfigAuthLevel(), CMAuthorizationRequest::kGranularityResource);
  EXPECT_EQ(queue->couldRequireReexpansion(), 0);
  EXPECT_EQ(queue->canBeQSGDISP(), 0);
  EXPECT_EQ(queue->isResourceMissing(0, 0), 0);
  char name[3] = {};
  // Three bytes just fit "Q1" and its terminator, and getNameLength() counts the terminator too.
  queue->getName(name, sizeof name);
  EXPECT_STREQ(name, "Q1");
  EXPECT_EQ(queue->getNameLength(), 3);
  EXPECT_EQ(queue->contract(0), 0);
  EXPECT_EQ(directoryRole().contractCount(), 0);
  harness->registerItem(queue);  // the configuration contracts only items it knows
  EXPECT_NE(queue->contract(1), 0);
  EXPECT_EQ(directoryRole().contractCount(), 1);
  CMDefErrorSet errors;
  CMAttributeSet output;
  TestResource orphan(handleOf(4, 7), nullptr, nullptr, "X");
  // The codes tell a resource without a managed system (0x421784) from one that has a system but
  // is asked for action 5 (0x420005).
  EXPECT_EQ(orphan.performActionOnActual(errors, 5, CMAttributeSet(), output, nullptr), 0x421784u);
  EXPECT_EQ(queue->performActionOnActual(errors, 5, CMAttributeSet(), output, nullptr), 0x420005u);
}

TEST_P(ResourceTest, ResetExistsAllReachesTheWholeSubtree) {
  auto* child = new TestResource(handleOf(4, 20), queue, nullptr, "C");
  auto* grandchild = new TestResource(handleOf(4, 21), child, nullptr, "G");
  EXPECT_EQ(queue->resetExistsAll(nullptr), 0u);
  EXPECT_EQ(queue->resetExistsCalls, 1);
  // Once as a child, once more as the item of its own subtree walk.
  EXPECT_EQ(child->resetExistsCalls, 2);
  EXPECT_EQ(grandchild->resetExistsCalls, 1);
}

TEST_P(ResourceTest, MigrationHandleOnlyForResourcesInheritedFromAGroupPrototype) {
  CMConfigItem groupRef(CMObjectType(CMObjectType::kModelGroupRef), handleOf(5, 30), nullptr,
                        nullptr, nullptr, nullptr, 0);
  CMConfigItem resourceRef(CMObjectType(CMObjectType::kModelResourceRef), handleOf(6, 31), nullptr,
                           nullptr, nullptr, nullptr, 0);
  // A group whose children come only from this test, not from its prototype.
  struct Group : CMConfigItem {
    using CMConfigItem::CMConfigItem;
    // Creates the empty set once and leaves a set that already has children as it is.
    void expandChildren(CMCollection*, const CMConfigItemSignature*) override {
      if (!children_) children_ = std::make_unique<CMConfigItemSet>();
    }
  };
  auto* group = new Group(CMObjectType(CMObjectType::kResourceGroup), handleOf(3, 32), &system,
                          &groupRef, nullptr, nullptr, 0);
  // The last argument is the item's prototype. The handle needs it together with a parent group
  // that has a prototype of its own; "P" below sits in the same group without one and gets a null
  // handle.
  auto* inherited = new TestResource(handleOf(4, 33), group, nullptr, "I", 0, 1, &resourceRef);
  EXPECT_EQ(inherited->getV100MigrationHandle(),
            CMConfigHandle::createPrototypeInheritedResourceHandle(
                system.getHandle(), groupRef.getHandle(), resourceRef.getHandle()));
  auto* plain = new TestResource(handleOf(4, 34), group, nullptr, "P");
  EXPECT_TRUE(plain->getV100MigrationHandle().isNull());
  EXPECT_TRUE(queue->getV100MigrationHandle().isNull());  // parent is no resource group
}

// Registers the TEST_P cases written for ResourceTest; those of the derived fixture belong to
// their own suite and need the second instantiation.
INSTANTIATE_TEST_SUITE_P(OnBothConfigurations, ResourceTest, ::testing::ValuesIn(zebtest::ConfigurationHarness::kinds()),
                         [](const auto& info) { return zebtest::ConfigurationHarness::nameOf(info.param); });
INSTANTIATE_TEST_SUITE_P(OnTestConfiguration, ResourceOnTestConfigurationTest, ::testing::Values(Kind::kTest),
                         [](const auto& info) { return zebtest::ConfigurationHarness::nameOf(info.param); });

}  // namespace config_resource_test
