/*
 * Checks the managed system class, its prototype and the actual-resource request in isolation:
 * stores, directories, agents and actual resources are fakes that record what they are asked or
 * answer with what a test sets up. A test sets the fakes first, calls the system, then reads back
 * both the returned code and what the fakes recorded. Much of the state under test is counted
 * (access brackets, fast mode holders, uses since the last contraction pass), so the order of the
 * calls is part of what is checked. Tests that need other names or a clean use count build their
 * own systems instead of using the fixture's.
 */
#include "agents/managed_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/managed_system_model.h"
#include "agents/rc_update_set.h"
#include "foundation/substitution_text.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/get_actual_resource_request.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace managed_system_test {

using zebtest::handleOf;

// The member order matters: configuration comes first because the role references below are
// obtained from it, and system is built only after those roles exist. Each test gets a fresh set,
// so recorded calls and counts start anew.
class ManagedSystemTest : public ::testing::Test {
 protected:
  // The body runs after all members are constructed, so the address of agent, declared after
  // system, already refers to a live object.
  ManagedSystemTest() { system.setAgentExchange(&agent); }

  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  zebtest::FakeSessions& sessionsRole = configuration.buildSessions();
  zebtest::FakeDirectory& directoryRole = configuration.buildDirectory();
  zebtest::FakeApplications& applicationsRole = configuration.buildApplications();
  zebtest::FakeAgents& agentsRole = configuration.buildAgents();
  // Attribute 88 carries the alternate host name that FixedAnswersOfASystem reads back. The handle
  // (2, 1) is taken here, so the systems built later in the tests use other ids.
  zebtest::TestSystem system{handleOf(2, 1), "<88;0;1;althost.example;>", "SYS1"};
  zebtest::ScriptedAgent agent;
  CMDefErrorSet errors;
};

// With a null update set the method builds a set of its own and executes it at once, so each call
// adds one executed set holding one request. The same delete is sent with the audit log off and
// then on, to show that only the second carries audit data.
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
  // With the audit log inactive the request is marked -1, not left at an audit type; the second
  // call, with the log active, gets 8.
  EXPECT_EQ(sent[0].auditType, -1);
  store.setAuditLogActive(true);
  EXPECT_EQ(system.deleteActualResourceByName("Q9", type, nullptr, 1, &errors, nullptr, "",
                                              handleOf(4, 9)),
            0u);
  ASSERT_EQ(actuals.updateSetsExecuted(), 2);
  EXPECT_EQ(actuals.executedSets()[1][0].auditType, 8);
  // The record names the deleted resource, not the system.
  EXPECT_EQ(actuals.executedSets()[1][0].auditObjectName, "Q9");
  // Both brackets were released: another thread could take them now.
  EXPECT_EQ(agent.accessGranted(), agent.accessEnded());
  // A result of 0 means that the lock was granted. Asking with kLockNoWait turns a lock left
  // behind by the deletes into a failed check instead of a hang, and the call that follows gives
  // it back.
  EXPECT_EQ(system.okToUpdateActual(kLockExclusive, kLockNoWait), 0);
  system.doneUpdatingActual(kLockExclusive);
}

// A failure of the execution reaches the caller twice: as the return code and as exactly one entry
// in the error set, both with the same value.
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

// When the caller supplies the set, the delete is only added to it. Executing it stays with the
// caller, which is why the fake has seen no executed set at the end.
TEST_F(ManagedSystemTest, GivenSetOnlyCollects) {
  auto* queue = new zebtest::TestResource(handleOf(4, 2), &system, nullptr, "Q1");
  CMRCUpdateSet set(1, CMConfigHandle(), &system, &errors);
  EXPECT_EQ(system.deleteActualResource(*queue, set, 1, &errors), 0u);
  ASSERT_EQ(set.entries(), 1u);
  const auto* request = dynamic_cast<const CMRCResourceUpdate*>(set.at(0));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->getResourceName(), "Q1");
  // The type comes from the resource item itself, as this call passes none; the item was built
  // without naming one and reports 4096.
  EXPECT_EQ(request->getResourceType().getType(), 4096);
  EXPECT_EQ(actuals.updateSetsExecuted(), 0);
}

// Access to the agent is checked before any work: the delete returns the same code as
// okToAccessAgent, and not even an empty update set is created.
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
  // This call has no return value to check, so the refusal is visible only in the status passed
  // in.
  system.getAllResources(request, status, 0, nullptr);
  EXPECT_EQ(status.getStatus(), 6063u);
  EXPECT_EQ(system.findConfigAgent(0), nullptr);
}

TEST_F(ManagedSystemTest, FixedAnswersOfASystem) {
  EXPECT_EQ(system.getType().getType(), 2);
  ASSERT_NE(system.getOwnLock(), nullptr);
  EXPECT_STREQ(system.getOwnLock()->getName(), "ManagedSystem");
  EXPECT_EQ(system.getOwnLock()->getLockLevel(), 3);
  EXPECT_EQ(system.getConfigAuthLevel(), CMAuthorizationRequest::kGranularityManagedSystem);
  // Eight bytes are exactly the seven characters of the expected name and its terminator.
  char host[8];
  system.getAltHostName(host, sizeof host);
  EXPECT_STREQ(host, "althost");
  EXPECT_EQ(system.isFastMode(), 0);
  system.setFastMode();
  EXPECT_EQ(system.isFastMode(), 1);
  system.resetFastMode();
  EXPECT_EQ(system.isFastMode(), 0);
  // The system's local time is its agent's; without an agent it is not known.
  zebtest::ScopedItemClock clock(CMTime(123456));
  // The start value 7 tells an untouched argument from a written one: had the system fallen back
  // on the item clock, 123456 would appear here.
  CMTime local(7);
  EXPECT_EQ(system.getLocalTime(local), 0);
  EXPECT_EQ(local.seconds(), 7u);
}

// A system named by its own attributes (the name attribute 3, and the host name 11).
CMManagedSystem* namedSystem(unsigned long id, const std::string& host, const std::string& name,
                             const std::string& more = "") {
  // An empty name or host leaves its attribute out altogether instead of setting it to an empty
  // value. The caller owns the returned system; the tests hold it in a unique_ptr.
  std::string text = more;
  if (!name.empty()) text += "<3;0;1;" + name + ";>";
  if (!host.empty()) text += "<11;0;1;" + host + ";>";
  return new CMManagedSystem(handleOf(2, id), nullptr, nullptr, text.c_str(), 1);
}

// With unique names off the name is host, colon, resource; with them on it is the resource alone.
// The length ignores the caller's buffer: hosta:QM1 is 5 + 1 + 3 = 9 even where only 8 or 6 bytes
// are offered. Size 8 leaves 7 characters, hosta:Q, and size 6 leaves 5, so the colon is dropped
// too. With both parts empty the length still counts the colon and gives 1, though the name is
// empty.
TEST_F(ManagedSystemTest, NamesWithAndWithoutTheHost) {
  struct Case {
    int unique;
    const char* host;
    const char* resource;
    int size;
    const char* name;
    int length;
  } cases[] = {
      {0, "hosta", "QM1", 100, "hosta:QM1", 9},
      {0, "", "QM1", 100, ":QM1", 4},
      {0, "", "", 100, "", 1},
      {1, "hosta", "QM1", 100, "QM1", 3},
      {1, "", "", 100, "", 0},
      // Each part cut to the room the caller's buffer has left.
      {0, "hosta", "QM1", 8, "hosta:Q", 9},
      {0, "hosta", "QM1", 6, "hosta", 9},
  };
  unsigned long id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unique << " '" << c.host << "' '" << c.resource << "' " << c.size);
    agentsRole.setUniqueNames(c.unique);
    std::unique_ptr<CMManagedSystem> named(namedSystem(++id, c.host, c.resource));
    // The buffer has exactly the offered size and no terminator, so the comparison holds only if
    // getName ends the text itself within that size.
    std::vector<char> buffer(static_cast<std::size_t>(c.size), 'x');
    named->getName(buffer.data(), c.size);
    EXPECT_STREQ(buffer.data(), c.name);
    EXPECT_EQ(named->getNameLength(), c.length);
    // The agent knows the system by the same name.
    named->getRCAMgSysName(buffer.data(), c.size);
    EXPECT_STREQ(buffer.data(), c.name);
  }
}

// The origin is limited to 32 characters and the suffix is never the part that is cut. With a host
// of 40 characters, :CF leaves 32 - 3 = 29 for the host and * leaves 31. An empty host gives an
// empty origin, not a bare suffix.
TEST(ManagedSystemOrigin, IsTheHostCutToLeaveRoomForTheAgentSuffix) {
  const std::string forty = "h123456789012345678901234567890123456789";
  ASSERT_EQ(forty.size(), 40u);
  struct Case {
    const char* suffix;  // null: the system's application is not registered
    std::string host;
    std::string origin;
    int backgroundErrors;
  } cases[] = {
      {"*", "hosta", "hosta*", 0},
      {":CF", forty, forty.substr(0, 29) + ":CF", 0},
      {"*", forty, forty.substr(0, 31) + "*", 0},
      {":CF", "", "", 0},
      {nullptr, "hosta", "", 1},
  };
  unsigned long id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + (c.suffix ? c.suffix : "(no application)"));
    // Each case has ports of its own, so the background error count starts at zero and an
    // unregistered application does not carry over to the next case.
    zebtest::TestPorts ports;
    ports.buildApplications();
    zebtest::FakeBackground& background = ports.buildBackground();
    zebtest::FakeAgents& agents = ports.buildAgents();
    if (c.suffix != nullptr) {
      agents.setSuffix(1, c.suffix);
    } else {
      agents.unregister(1);
    }
    std::unique_ptr<CMManagedSystem> named(namedSystem(++id, c.host, "QM1"));
    // The buffer is far larger than 32, so a cut comes from the origin's own limit. The initial x
    // shows that the empty cases really write an empty string.
    char origin[150] = "x";
    named->buildRCAOriginNodeName(origin, sizeof origin);
    EXPECT_EQ(std::string(origin), c.origin);
    EXPECT_LE(std::string(origin).size(), 32u);
    // Counted before the agent lookups below, so that the number belongs to the single build
    // above.
    ASSERT_EQ(background.backgroundErrorCount(), c.backgroundErrors);
    if (c.backgroundErrors != 0) {
      EXPECT_EQ(static_cast<unsigned>(background.backgroundErrors()[0].first.getReturnCode()), 0x4217ABu);
    }
    // No origin node: no agent, so the system reports it has none.
    if (c.origin.empty()) {
      EXPECT_EQ(named->findConfigAgent(0), nullptr);
      EXPECT_EQ(named->isRCAOnline().getStatus(), 6115u);
    }
  }
}

// Fast mode is a count of holders, not a switch. The saved resource name and origin node stay
// until the count is back at zero, and only then does a changed host show.
TEST_F(ManagedSystemTest, FastModeKeepsTheNamesUntilTheLastHolderLetsGo) {
  agentsRole.setSuffix(1, "*");
  std::unique_ptr<CMManagedSystem> named(namedSystem(30, "hosta", "QM1"));
  char saved[32] = "x";
  // Nothing is held: the saved name is empty and asking without create holds nothing.
  named->getSavedResourceName(saved, sizeof saved);
  EXPECT_STREQ(saved, "");
  EXPECT_EQ(named->getSavedResourceNameLength(), 0);
  EXPECT_EQ(named->setResourceNameSaveMode(0), 0);
  EXPECT_EQ(named->saveRCAOriginNode(0), 0);
  EXPECT_EQ(named->isFastMode(), 0);

  // Two holders are needed for the check: the first reset leaves one, so hosta* must still be
  // answered, and the second lets hostb* through.
  named->setFastMode();
  named->setFastMode();
  named->getSavedResourceName(saved, sizeof saved);
  EXPECT_STREQ(saved, "QM1");
  // The saved length includes the terminator, 3 + 1 for QM1, unlike getNameLength, which gives 3
  // for the same name. With nothing saved it is 0.
  EXPECT_EQ(named->getSavedResourceNameLength(), 4);
  // While held, the origin node is the saved one even after the host changed.
  named->replaceAttributes("<3;0;1;QM1;><11;0;1;hostb;>");
  named->invalidateAttributes();
  char origin[64] = "";
  named->buildRCAOriginNodeName(origin, sizeof origin);
  EXPECT_STREQ(origin, "hosta*");
  named->resetFastMode();
  EXPECT_EQ(named->isFastMode(), 1);
  named->buildRCAOriginNodeName(origin, sizeof origin);
  EXPECT_STREQ(origin, "hosta*");
  named->resetFastMode();
  EXPECT_EQ(named->isFastMode(), 0);
  named->getSavedResourceName(saved, sizeof saved);
  EXPECT_STREQ(saved, "");
  named->buildRCAOriginNodeName(origin, sizeof origin);
  EXPECT_STREQ(origin, "hostb*");
  // A system without a resource name keeps no saved name.
  std::unique_ptr<CMManagedSystem> unnamed(namedSystem(31, "hosta", ""));
  // Saving is requested here with 1, yet the answer is 0, because there is no name to hold.
  EXPECT_EQ(unnamed->setResourceNameSaveMode(1), 0);
  EXPECT_EQ(unnamed->getSavedResourceNameLength(), 0);
}

// After a use, two passes answer 0 and the third answers 1; a new use starts the wait again. In
// u.u.. the second use comes before the third pass, so passes three and four answer 0 and the
// fifth answers 1. A system with no use since its last contraction answers 1 at once.
TEST_F(ManagedSystemTest, ContractsOnTheThirdQuietPassOrWhenForced) {
  // The answers of contract (0) pass by pass; 'u' uses the system before the pass.
  struct Case {
    const char* passes;
    std::vector<int> answers;
  } cases[] = {
      {"u...", {0, 0, 1, 1}},
      {"....", {1, 1, 1, 1}},
      {"u.u..", {0, 0, 0, 0, 1}},
      {"uu.u", {0, 0, 0, 0}},
  };
  unsigned long id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passes);
    std::unique_ptr<CMManagedSystem> named(namedSystem(++id, "hosta", "QM1"));
    // The construction itself may have used the system: start from a quiet state.
    named->contract(1);
    std::vector<int> answers;
    // Every character makes one pass, u included, so the answers are as many as the characters.
    for (const char* pass = c.passes; *pass != '\0'; ++pass) {
      if (*pass == 'u') {
        named->okToUse(kLockShared, kLockWait);
        named->doneWith(kLockShared);
      }
      answers.push_back(named->contract(0));
    }
    EXPECT_EQ(answers, c.answers);
  }
  // Forced: contracted whatever the counts say.
  std::unique_ptr<CMManagedSystem> used(namedSystem(49, "hosta", "QM1"));
  used->okToUse(kLockShared, kLockWait);
  used->doneWith(kLockShared);
  // The forced call succeeds directly after a use, where an unforced one would answer 0, and it
  // clears the use count as well.
  EXPECT_EQ(used->contract(1), 1);
  EXPECT_EQ(used->getUseCount(), 0);
}

// Ownership outranks both the quiet count and force. Four unforced passes are more than the three
// that a used system needs, so the zeros come from the owner and not from recent use.
TEST_F(ManagedSystemTest, NeverContractedWhileASessionOwnsIt) {
  std::unique_ptr<CMManagedSystem> named(namedSystem(50, "hosta", "QM1"));
  CMUserSession owner(handleOf(CMObjectType::kUserSession, 1), "owner", CMAffinity("ff"), 1, 0);
  named->setOwner(&owner, CMConfigItem::kOwnExclusive);
  std::vector<int> answers;
  for (int pass = 0; pass < 4; ++pass) answers.push_back(named->contract(0));
  // The fifth answer is the forced one, refused like the others.
  answers.push_back(named->contract(1));
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 0, 0}));
  named->noLongerOwns(&owner, CMConfigItem::kOwnExclusive);
  // Giving up the ownership used the system once: the third pass contracts it.
  EXPECT_EQ(named->contract(0), 0);
  EXPECT_EQ(named->contract(0), 0);
  EXPECT_EQ(named->contract(0), 1);
}

// Attribute 10 goes to 2 only where it is already present. A system without it stays without it,
// so the reset does not write the default value 2 into the item's own attributes.
TEST_F(ManagedSystemTest, ResettingTheActualStateForgetsThePriorContact) {
  struct Case {
    const char* attributes;
    const char* after;
  } cases[] = {{"<10;0;1;1;>", "2"}, {"<10;0;1;2;>", "2"}, {"", ""}};
  unsigned long id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    std::unique_ptr<CMManagedSystem> named(namedSystem(++id, "hosta", "QM1", c.attributes));
    EXPECT_EQ(named->resetExists(), 0u);
    EXPECT_EQ(named->getAttributeSet().getAttributeValue(CMAttributeKey(10, 0)), c.after);
  }
}

// The lock is held between two calls, so each prepareForSearch needs its doneWithSearch. The
// latter answers 1 if it released a lock and 0 if there was nothing to release, which makes a
// surplus call harmless to the count.
TEST_F(ManagedSystemTest, ASearchPinsTheSystemUntilItIsDone) {
  std::unique_ptr<CMManagedSystem> named(namedSystem(60, "hosta", "QM1"));
  named->okToUse(kLockShared, kLockWait);
  named->doneWith(kLockShared);
  // Children not loaded: the search keeps the item lock exclusively until it is done.
  EXPECT_EQ(named->prepareForSearch(), 0u);
  EXPECT_EQ(named->getOwnLock()->getExclusiveCount(), 1);
  EXPECT_EQ(named->doneWithSearch(), 1);
  EXPECT_EQ(named->getOwnLock()->getExclusiveCount(), 0);
  // The search's uses do not keep the system from the next contraction pass.
  EXPECT_EQ(named->getUseCount(), 0);
  EXPECT_EQ(named->getSavedUseCount(), 0);
  EXPECT_EQ(named->doneWithSearch(), 0);
  // Children loaded: nothing is kept.
  ASSERT_NE(named->getChildren(1, nullptr), nullptr);
  // The children were loaded by getChildren above, so the search has nothing to protect and the
  // matching doneWithSearch answers 0.
  EXPECT_EQ(named->prepareForSearch(), 0u);
  EXPECT_EQ(named->getOwnLock()->getExclusiveCount(), 0);
  EXPECT_EQ(named->doneWithSearch(), 0);
}

// The resource type number contains the application: 4097 is 1 * 4096 + 1 and 8193 is 2 * 4096 +
// 1. A foreign type is refused for resources and resource models, even in mode 17, but a model
// group reference is copied regardless. For an own resource model, either REF or mode 17 is enough
// to get a reference instead of a copy.
TEST_F(ManagedSystemTest, WhatMayBeCopiedUnderASystemPrototype) {
  // The prototype belongs to application 1; resource types of application 2 are foreign.
  CMManagedSystemModel prototype(handleOf(CMObjectType::kManagedSystemModel, 1), nullptr, nullptr,
                                 "<5;0;1;STANDARD.QM;>", 1, 0);
  struct Case {
    int type;
    int resourceType;
    int mode;
    const char* semantics;  // ZEB_COPY_PROTO_SEMANTICS
    CMConfigItem::_CopyAsChildType answer;
  } cases[] = {
      {CMObjectType::kResource, 4097, 0, "COPY", CMConfigItem::kCopyMakePrototype},
      {CMObjectType::kResource, 8193, 0, "COPY", CMConfigItem::kCopyNotAllowed},
      {CMObjectType::kModelGroupRef, 8193, 0, "COPY", CMConfigItem::kCopy},
      {CMObjectType::kResourceModel, 4097, 0, "COPY", CMConfigItem::kCopy},
      {CMObjectType::kResourceModel, 4097, 0, "REF", CMConfigItem::kCopyPrototypeReference},
      {CMObjectType::kResourceModel, 4097, 17, "COPY", CMConfigItem::kCopyPrototypeReference},
      {CMObjectType::kResourceModel, 8193, 17, "REF", CMConfigItem::kCopyNotAllowed},
      {CMObjectType::kResourceGroupModel, 4097, 0, "COPY", CMConfigItem::kCopy},
      {CMObjectType::kResourceGroupModel, 4097, 0, "REF", CMConfigItem::kCopyPrototypeReference},
      {CMObjectType::kResourceGroup, 4097, 0, "COPY", CMConfigItem::kCopyNotAllowed},
      {CMObjectType::kManagedSystem, 4096, 0, "COPY", CMConfigItem::kCopyNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.resourceType << " " << c.mode << " " << c.semantics);
    applicationsRole.setGlobalVariable("ZEB_COPY_PROTO_SEMANTICS", c.semantics);
    EXPECT_EQ(prototype.getCopyAsChildType(CMObjectType(c.type), CMResourceType(c.resourceType), c.mode, nullptr),
              c.answer);
  }
  // Named by its own name, with no defaults of a system.
  agentsRole.setUniqueNames(0);
  // With unique names off a system would put its host and a colon in front; the prototype answers
  // its plain name.
  EXPECT_EQ(prototype.getNameText(100), "STANDARD.QM");
  CMAttribute prior(10, 0);
  // A system fills attribute 10 with 2 when asked for the default; the prototype must leave the
  // attribute null.
  prototype.getDefaultAttribute(prior);
  EXPECT_TRUE(prior.isNull());
  EXPECT_EQ(prototype.getType().getType(), CMObjectType::kManagedSystemModel);
  EXPECT_EQ(prototype.expandChildrenWhenCreated(), 1);
}

// Differs from the prototype's rules above: here a resource is copied as it is, while a resource
// model becomes an instance based on that model.
TEST_F(ManagedSystemTest, CopyRulesAndDefaultsOfASystem) {
  struct Copy {
    int type;
    CMConfigItem::_CopyAsChildType answer;
  } copies[] = {
      {CMObjectType::kResource, CMConfigItem::kCopy},
      {CMObjectType::kResourceModel, CMConfigItem::kCopyBasedOnInstance},
      {CMObjectType::kManagedSystem, CMConfigItem::kCopyNotAllowed},
      {CMObjectType::kScheduledUpdate, CMConfigItem::kCopyNotAllowed},
  };
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(system.getCopyAsChildType(CMObjectType(c.type), CMResourceType(4096), 0, nullptr), c.answer);
  }
  struct Default {
    // Key 11, the host name, stands for the attributes without a default: its value stays empty.
    short key;
    const char* value;
  } defaults[] = {{10, "2"}, {82, "2"}, {15, "1"}, {151, "1"}, {11, ""}};
  for (const Default& d : defaults) {
    SCOPED_TRACE(d.key);
    CMAttribute attribute(d.key, 0);
    system.getDefaultAttribute(attribute);
    std::string value;
    attribute.getValue(value, 0);
    EXPECT_EQ(value, d.value);
  }
  EXPECT_EQ(system.useSessionIdForUpdates(), 0);
  EXPECT_EQ(system.supportsDuplicateDescendantNames(CMObjectType(CMObjectType::kResourceGroup), CMResourceType(0)), 0);
  EXPECT_EQ(system.isLeaf(), 0);
  EXPECT_EQ(system.expandChildrenWhenCreated(), 0);
  // The fill call gets only a bare pointer, so the array must first be sized by
  // getNumPossibleAttributes; the two methods have to agree on the count. The comparison also
  // fixes the order of the keys.
  std::vector<int> keys(static_cast<std::size_t>(system.getNumPossibleAttributes()));
  system.getPossibleAttibutes(keys.data());
  EXPECT_EQ(keys, (std::vector<int>{3, 1, 10, 12, 90, 91, 92, 81, 93, 82}));
}

// A request element deletes the items still in it, and removeActualItem passes ownership to the
// caller. Once A is taken out, B moves to index 0 and is the one left for the request to delete.
TEST(GetActualResourceRequest, ElementsOwnTheirItemsUntilTakenOut) {
  CMGetActualResourceRequest request;
  request.defineResourceRequest("Q1", CMResourceType(4097), nullptr);
  // A null name is accepted and reads back as an empty string.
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

}  // namespace managed_system_test
