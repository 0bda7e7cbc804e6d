#include "agents/selection_group.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "agents/managed_system.h"
#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/affinity.h"
#include "objectmodel/background_error.h"
#include "objectmodel/def_error.h"
#include "tests/support/capture_trace.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

namespace {

constexpr auto kShared = CMConfigItem::kOwnShared;
constexpr auto kExclusive = CMConfigItem::kOwnExclusive;

std::string hex(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize];
  return handle.getExternChar(text, sizeof text);
}

// Ownership changes of every member, in the order they happened: "+NAME type" when a
// session took it, "-NAME type" when one gave it back.
using Journal = std::vector<std::string>;

// An item with its own lock that writes its ownership changes to the journal and can
// run a probe when a session asks whether it may own it.
class Member : public zebtest::ScriptedItem {
 public:
  Member(int type, unsigned long id, CMConfigItem* parent, const char* name, Journal& journal)
      : ScriptedItem(type, id, parent, name), journal_(journal) {
    createLock("Member", 3);
  }
  std::function<void()> onOkToOwn;
  CMResourceType resourceType{0};
  unsigned accessRefusal = 0;
  int accessAsked = 0;

  CMResourceType getResourceType() const override { return resourceType; }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    ++accessAsked;
    return accessRefusal;
  }

  unsigned okToOwn(const CMSessionItem* session, _ObjectOwnershipType type, CMConfigHandle* owner,
                   CMSubstitutionText* text) const override {
    if (onOkToOwn) onOkToOwn();
    return ScriptedItem::okToOwn(session, type, owner, text);
  }
  void setOwner(CMSessionItem* session, _ObjectOwnershipType type) override {
    journal_.push_back("+" + name_ + " " + std::to_string(type));
    ScriptedItem::setOwner(session, type);
  }
  void noLongerOwns(CMSessionItem* session, _ObjectOwnershipType type) override {
    journal_.push_back("-" + name_ + " " + std::to_string(type));
    ScriptedItem::noLongerOwns(session, type);
  }

 private:
  Journal& journal_;
};

// The group with its member-list readers in reach.
class TestGroup : public CMSelectionGroup {
 public:
  TestGroup(unsigned long id, const std::string& attributeText, CMConfigurationPorts* configuration)
      : CMSelectionGroup(CMConfigHandle::createTemporaryHandle(CMObjectType(CMObjectType::kSelectionGroup), id),
                         attributeText.c_str(), configuration) {}
  using CMSelectionGroup::forEachMember;
  using CMSelectionGroup::getExtHandleList;
  using CMSelectionGroup::getMember;
  using CMSelectionGroup::validateApplicationIds;
};

std::string membersText(const std::string& list) { return "<16;0;1;" + list + ";>"; }

// Collects the members a walk visits.
int Collect(CMConfigItem* member, void* data) {
  static_cast<std::vector<CMConfigItem*>*>(data)->push_back(member);
  return 0;
}

// Two systems: SYSA with A1 and A2, SYSB with B1; all registered.
class SelectionGroupTest : public ::testing::Test {
 protected:
  SelectionGroupTest() {
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&sysA), static_cast<CMConfigItem*>(&a1),
                               static_cast<CMConfigItem*>(&a2), static_cast<CMConfigItem*>(&sysB),
                               static_cast<CMConfigItem*>(&b1), static_cast<CMConfigItem*>(&alice),
                               static_cast<CMConfigItem*>(&bob)}) {
      directory.registerItem(item);
    }
    directory.addRoot(&sysA);
    directory.addRoot(&sysB);
  }

  std::string list(std::initializer_list<const CMConfigItem*> items) {
    std::string text;
    for (const CMConfigItem* item : items) text += (text.empty() ? "" : ",") + hex(item->getHandle());
    return text;
  }

  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeBackground& backgroundRole = configuration.buildBackground();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  Journal journal;
  Member sysA{2, 10, nullptr, "SYSA", journal};
  Member& a1 = *new Member(4, 11, &sysA, "A1", journal);
  Member& a2 = *new Member(4, 12, &sysA, "A2", journal);
  Member sysB{2, 20, nullptr, "SYSB", journal};
  Member& b1 = *new Member(4, 21, &sysB, "B1", journal);
  CMUserSession alice{CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 1), "alice",
                      CMAffinity("ff"), 1, 0};
  CMUserSession bob{CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 2), "bob", CMAffinity("ff"),
                    1, 0};
};

TEST_F(SelectionGroupTest, TheMemberListIsReadInOrderSkippingEmptyPieces) {
  const std::string bad = "NOTAHANDLE";
  CMConfigHandle badHandle;
  badHandle.setFromExternChar(bad.c_str());
  struct Case {
    std::string text;
    std::vector<CMConfigItem*> members;  // null: a piece that names no item
    std::string external;
    unsigned walk;
  };
  const unsigned missing = cmrc::wide(cmrc::kSelectionMemberMissing);
  const Case cases[] = {
      {list({&a1, &b1}), {&a1, &b1}, list({&a1, &b1}), 0},
      {list({&b1, &a2, &a1}), {&b1, &a2, &a1}, list({&b1, &a2, &a1}), 0},
      {"," + hex(a1.getHandle()) + ",," + hex(b1.getHandle()) + ",", {&a1, &b1}, list({&a1, &b1}), 0},
      {list({&a1}) + "," + bad, {&a1, nullptr}, list({&a1}) + "," + hex(badHandle), missing},
      {",,", {}, "", cmrc::kSelectionEmpty},
  };
  unsigned long id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestGroup group(++id, membersText(c.text), &configuration);
    EXPECT_EQ(group.getExtHandleList(), c.external);
    for (std::size_t i = 0; i < c.members.size(); ++i) EXPECT_EQ(group.getMember(static_cast<int>(i)), c.members[i]);
    EXPECT_EQ(group.getMember(static_cast<int>(c.members.size())), nullptr);
    std::vector<CMConfigItem*> visited;
    EXPECT_EQ(group.forEachMember(Collect, &visited), c.walk);
    EXPECT_EQ(visited, c.walk == 0 ? c.members : std::vector<CMConfigItem*>{});
  }
}

TEST_F(SelectionGroupTest, EveryMissingMemberIsReportedOnceAndNoneIsVisited) {
  zebtest::CapturingTraceSink trace;
  const CMConfigHandle gone1 = CMConfigHandle::createPermanentHandle(4, 98);
  const CMConfigHandle gone2 = CMConfigHandle::createPermanentHandle(4, 99);
  TestGroup group(1, membersText(hex(gone1) + "," + list({&a1}) + "," + hex(gone2)), &configuration);
  std::vector<CMConfigItem*> visited;
  EXPECT_EQ(group.forEachMember(Collect, &visited), cmrc::wide(cmrc::kSelectionMemberMissing));
  EXPECT_TRUE(visited.empty());
  EXPECT_EQ(trace.count("ZEBCM032E"), 2);
  EXPECT_EQ(trace.count("Handle " + hex(gone1) + " from selection group"), 1);
  EXPECT_EQ(trace.count("Handle " + hex(gone2) + " from selection group"), 1);
}

TEST_F(SelectionGroupTest, TheMemberWalkAnswersItsOwnStatusWidenedAndStopsWhenAsked) {
  const std::string gone = hex(CMConfigHandle::createPermanentHandle(4, 99));
  struct Case {
    std::string attributes;  // the group's attribute text
    std::size_t stopAt;      // the visit that answers stop (1-based; 0: none does)
    std::vector<CMConfigItem*> visited;
    unsigned status;
  };
  const Case cases[] = {
      {membersText(list({&a1, &a2, &b1})), 0, {&a1, &a2, &b1}, 0},
      {membersText(list({&a1, &a2, &b1})), 2, {&a1, &a2}, 0},
      {membersText(list({&a1}) + "," + gone), 0, {}, cmrc::wide(cmrc::kSelectionMemberMissing)},
      {membersText(","), 0, {}, cmrc::wide(cmrc::kSelectionEmpty)},
      {"", 0, {}, cmrc::wide(cmrc::kSelectionNoList)},
  };
  unsigned long id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    TestGroup group(++id, c.attributes, &configuration);
    std::vector<CMConfigItem*> visited;
    EXPECT_EQ(group.walkMembers([&](CMConfigItem& member) {
      visited.push_back(&member);
      return visited.size() == c.stopAt;
    }),
              c.status);
    EXPECT_EQ(visited, c.visited);
  }
}

TEST_F(SelectionGroupTest, ATemporaryGroupCarriesItsListsAndLeavesWithItsScope) {
  unsigned long id = 0;
  factory.setItemFactory([&](const CMItemSpec& spec) -> CMConfigItem* {
    if (spec.type.getType() != CMObjectType::kSelectionGroup) return nullptr;
    auto* group = new TestGroup(++id, "", &configuration);
    directory.registerItem(group);
    directory.addRoot(group);
    return group;
  });
  const CMObjectType groupType(CMObjectType::kSelectionGroup);
  {
    CMTemporarySelectionGroup group(configuration, list({&a1, &b1}).c_str(), "0,7");
    ASSERT_TRUE(group);
    EXPECT_EQ(group.code().code(), 0u);
    EXPECT_EQ(directory.getObject(groupType, 0), group.get());
    std::vector<CMConfigItem*> visited;
    EXPECT_EQ(group->walkMembers([&](CMConfigItem& member) {
      visited.push_back(&member);
      return false;
    }),
              0u);
    EXPECT_EQ(visited, (std::vector<CMConfigItem*>{&a1, &b1}));
    std::string versions;
    group->getAttributeSet().findAttrKey(CMAttributeKey(cmattr::kSelectionVersions, 0))->getValue(versions, 0);
    EXPECT_EQ(versions, "0,7");
  }
  EXPECT_EQ(directory.getObject(groupType, 0), nullptr);
  {
    // Without a member list every walk says so.
    CMTemporarySelectionGroup group(configuration, nullptr);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->walkMembers([](CMConfigItem&) { return false; }), cmrc::wide(cmrc::kSelectionNoList));
  }
  EXPECT_EQ(directory.getObject(groupType, 0), nullptr);
  // A configuration that makes no group: nothing to delete, the reason kept.
  factory.setItemFactory([](const CMItemSpec&) -> CMConfigItem* { return nullptr; });
  CMTemporarySelectionGroup refused(configuration, list({&a1}).c_str());
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.code().code(), 0u);
}

TEST_F(SelectionGroupTest, AGroupWithoutItsListNeverReadsOneLater) {
  zebtest::CapturingTraceSink trace;
  TestGroup group(1, "", &configuration);
  std::vector<CMConfigItem*> visited;
  EXPECT_EQ(group.forEachMember(Collect, &visited), static_cast<unsigned>(cmrc::kSelectionNoList));
  EXPECT_EQ(trace.count("ZEBCM004E Internal Error 29:(BAD_SELECTION_GROUP)- Function "
                        "CMSelectionGroup::createHandleSet - RC 0"),
            1);
  CMAttribute members(CMAttributeKey(cmattr::kSelectionMembers, 0));
  members.setValue(list({&a1}));
  group.getAttributeSet().insert(new CMAttribute(members));
  EXPECT_EQ(group.forEachMember(Collect, &visited), static_cast<unsigned>(cmrc::kSelectionNoList));
  EXPECT_EQ(group.getMember(0), nullptr);
  EXPECT_TRUE(visited.empty());
  // Only the first miss is logged.
  EXPECT_EQ(trace.count("ZEBCM004E"), 1);
  EXPECT_EQ(group.releaseOwnershipOfEach(alice, kExclusive), cmrc::wide(cmrc::kSelectionListUnreadable));
  EXPECT_EQ(group.acquireOwnershipOfEach(alice, kExclusive, CMAuthorizationRequest::kAccessContext, nullptr, nullptr),
            cmrc::wide(cmrc::kSelectionListUnreadable));
}

TEST_F(SelectionGroupTest, VersionsAreCheckedAgainstTheListedNumbers) {
  // A2's structure counter moves to 1: its long form is 1 << 16.
  a2.incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  struct Case {
    const char* versions;  // null: no version list
    unsigned answer;
    bool a2Named;
  };
  const unsigned mismatch = cmrc::wide(cmrc::kVersionMismatch);
  const Case cases[] = {
      {nullptr, 0, false},
      {"0,65536", 0, false},
      {"junk,65536", 0, false},  // a piece that is no number reads 0
      {",0,,65536,", 0, false},
      {"0,0", mismatch, true},
      {"0,1", mismatch, true},
      {"0", cmrc::wide(cmrc::kSelectionVersionCount), false},
      {"0,65536,0", cmrc::wide(cmrc::kSelectionVersionCount), false},
  };
  unsigned long id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versions ? c.versions : "(none)");
    std::string text = membersText(list({&a1, &a2}));
    if (c.versions != nullptr) text += std::string("<18;0;1;") + c.versions + ";>";
    TestGroup group(++id, text, &configuration);
    CMDefErrorSet errors;
    CMSubstitutionText insert;
    const int posted = backgroundRole.backgroundErrorCount();
    EXPECT_EQ(group.validateVersionNumbers(&errors, &insert), c.answer);
    EXPECT_EQ(errors.entries(), c.a2Named ? 1u : 0u);
    EXPECT_EQ(backgroundRole.backgroundErrorCount() - posted, c.a2Named ? 1 : 0);
    if (!c.a2Named) continue;
    EXPECT_STREQ(insert, "A2");
    const auto* error = dynamic_cast<const CMDefError*>(errors.at(0));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getErrorType(), mismatch);
    const CMBackgroundError& background = backgroundRole.backgroundErrors().back().first;
    EXPECT_EQ(background.getReturnCode().code(), mismatch);
    EXPECT_EQ(background.getItemHandle(), a2.getHandle());
    EXPECT_EQ(background.getOperation(), CMBackgroundError::kUnknown);
  }
}

TEST_F(SelectionGroupTest, VersionsWithoutAReadableMemberListAreRefused) {
  TestGroup group(1, "<18;0;1;0,0;>", &configuration);
  EXPECT_EQ(group.validateVersionNumbers(nullptr, nullptr), static_cast<unsigned>(cmrc::kSelectionNoListForVersions));
}

TEST_F(SelectionGroupTest, CommonParent) {
  struct Case {
    std::string members;
    const CMConfigItem* parent;
  };
  const Case cases[] = {
      {list({&a1, &a2}), &sysA},
      {list({&a1, &sysB, &a2}), &sysA},  // a member without a parent is passed over
      {list({&a1, &b1}), nullptr},
      {list({&sysA, &sysB}), nullptr},
  };
  unsigned long id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    TestGroup group(++id, membersText(c.members), &configuration);
    EXPECT_EQ(group.getParent(), c.parent);
  }
}

TEST_F(SelectionGroupTest, MembersOfTwoApplicationsAreRefused) {
  a2.resourceType = CMResourceType(4097);   // application 1
  b1.resourceType = CMResourceType(8193);   // application 2
  sysB.resourceType = CMResourceType(4098); // application 1
  struct Case {
    std::string members;
    unsigned answer;
  };
  const unsigned mixed = cmrc::wide(cmrc::kSelectionMixedApplications);
  const Case cases[] = {
      {list({&a1, &a2}), 0},  // application 0 is passed over
      {list({&a2, &a1, &sysB}), 0},
      {list({&a1, &a2, &b1}), mixed},
      {list({&b1, &a1, &a2}), mixed},
  };
  unsigned long id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    TestGroup group(++id, membersText(c.members), &configuration);
    EXPECT_EQ(group.validateApplicationIds(nullptr), c.answer);
  }
}

// ---- Ownership ----

TEST_F(SelectionGroupTest, ASessionOwnsEachMemberInOrderAndGivesThemBackLastFirst) {
  TestGroup group(1, membersText(list({&b1, &a1, &a2})), &configuration);
  ASSERT_EQ(alice.acquireOwnership(&group, kExclusive, nullptr, CMAuthorizationRequest::kAccessContext, nullptr), 0u);
  const Journal taken{"+SYSB 0", "+B1 1", "+SYSA 0", "+A1 1", "+SYSA 0", "+A2 1"};
  EXPECT_EQ(journal, taken);
  EXPECT_EQ(alice.ownershipCount(sysA.getHandle(), kShared), 2);
  EXPECT_EQ(bob.acquireOwnership(&a2, kShared, nullptr, CMAuthorizationRequest::kAccessNone, nullptr),
            cmrc::wide(cmrc::kOwnedByAnother));
  journal.clear();
  alice.releaseOwnership(&group, kExclusive);
  const Journal given{"-A2 1", "-SYSA 0", "-A1 1", "-SYSA 0", "-B1 1", "-SYSB 0"};
  EXPECT_EQ(journal, given);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
}

TEST_F(SelectionGroupTest, TheFirstRefusalEndsTheWalkAndGivesBackWhatWasOwned) {
  ASSERT_EQ(bob.acquireOwnership(&a2, kExclusive, nullptr, CMAuthorizationRequest::kAccessNone, nullptr), 0u);
  TestGroup group(1, membersText(list({&b1, &a1, &a2, &sysB})), &configuration);
  journal.clear();
  CMDefErrorSet errors;
  const unsigned refused = cmrc::wide(cmrc::kOwnedByAnother);
  EXPECT_EQ(group.acquireOwnershipOfEach(alice, kExclusive, CMAuthorizationRequest::kAccessContext, &errors, nullptr),
            refused);
  // The fourth member was never asked; the first two were taken and given back, last
  // first.
  const Journal expected{"+SYSB 0", "+B1 1", "+SYSA 0", "+A1 1", "-A1 1", "-SYSA 0", "-B1 1", "-SYSB 0"};
  EXPECT_EQ(journal, expected);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
  ASSERT_EQ(errors.entries(), 1u);
  const auto* error = dynamic_cast<const CMDefError*>(errors.at(0));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getErrorType(), refused);
  ASSERT_EQ(backgroundRole.backgroundErrorCount(), 1);
  const auto& [background, backgroundOnly] = backgroundRole.backgroundErrors().front();
  EXPECT_EQ(background.getReturnCode().code(), refused);
  EXPECT_EQ(background.getItemHandle(), a2.getHandle());
  EXPECT_EQ(background.getOperation(), CMBackgroundError::kUnknown);
  EXPECT_EQ(backgroundOnly, 1);

  // Through the session no error set is given: only the background error is made.
  EXPECT_EQ(alice.acquireOwnership(&group, kExclusive, nullptr, CMAuthorizationRequest::kAccessContext, nullptr),
            refused);
  EXPECT_EQ(backgroundRole.backgroundErrorCount(), 2);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
  bob.releaseOwnership(&a2, kExclusive);
}

TEST_F(SelectionGroupTest, MembersNoLongerFound) {
  const CMConfigHandle gone = CMConfigHandle::createPermanentHandle(4, 99);
  const unsigned missing = cmrc::wide(cmrc::kSelectionMemberMissing);
  {
    SCOPED_TRACE("acquire");
    TestGroup group(1, membersText(list({&a1}) + "," + hex(gone)), &configuration);
    CMDefErrorSet errors;
    EXPECT_EQ(group.acquireOwnershipOfEach(alice, kExclusive, CMAuthorizationRequest::kAccessContext, &errors, nullptr),
              missing);
    EXPECT_EQ(alice.ownedObjectCount(), 0);
    ASSERT_EQ(errors.entries(), 1u);
    EXPECT_EQ(dynamic_cast<const CMDefError*>(errors.at(0))->getErrorType(), missing);
    ASSERT_EQ(backgroundRole.backgroundErrorCount(), 1);
    EXPECT_TRUE(backgroundRole.backgroundErrors().front().first.getItemHandle().isNull());
  }
  {
    SCOPED_TRACE("release stops at the first member gone, from the end");
    TestGroup group(2, membersText(list({&a1, &a2, &b1})), &configuration);
    ASSERT_EQ(group.acquireOwnershipOfEach(alice, kExclusive, CMAuthorizationRequest::kAccessContext, nullptr, nullptr),
              0u);
    directory.unregisterItem(&a2);
    journal.clear();
    EXPECT_EQ(group.releaseOwnershipOfEach(alice, kExclusive), missing);
    const Journal given{"-B1 1", "-SYSB 0"};
    EXPECT_EQ(journal, given);
    EXPECT_EQ(alice.ownershipCount(a1.getHandle(), kExclusive), 1);
    directory.registerItem(&a2);
    EXPECT_EQ(group.releaseOwnershipOfEach(alice, kExclusive), 0u);
    EXPECT_EQ(alice.ownedObjectCount(), 0);
  }
}

// From another thread, whether the item's lock could be taken at once.
bool freeFromAnotherThread(const CMConfigItem& item) {
  int result = -1;
  std::thread probe([&] {
    result = item.okToUse(kLockShared, kLockNoWait);
    if (result == 0) item.doneWith(kLockShared);
  });
  probe.join();
  return result == 0;
}

TEST_F(SelectionGroupTest, EveryMemberAndItsAncestorsAreLockedWhileTheMembersAreOwned) {
  TestGroup group(1, membersText(list({&a1, &b1})), &configuration);
  std::vector<bool> freeDuringWalk;
  a1.onOkToOwn = [&] {
    // The first member is being asked: the later member and its ancestors are locked
    // already.
    for (const CMConfigItem* item : {&sysA, &a1, &sysB, &b1}) freeDuringWalk.push_back(freeFromAnotherThread(*item));
  };
  ASSERT_EQ(alice.acquireOwnership(&group, kExclusive, nullptr, CMAuthorizationRequest::kAccessContext, nullptr), 0u);
  EXPECT_EQ(freeDuringWalk, std::vector<bool>(4, false));
  a1.onOkToOwn = nullptr;
  for (const CMConfigItem* item : {&sysA, &a1, &sysB, &b1}) EXPECT_TRUE(freeFromAnotherThread(*item));
  alice.releaseOwnership(&group, kExclusive);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
}

TEST_F(SelectionGroupTest, ARefusedMemberLockGivesBackTheLocksTakenBeforeIt) {
  TestGroup group(1, membersText(list({&a1, &b1})), &configuration);
  // Another thread holds B1 until told to let go.
  std::latch locked(1);
  std::promise<void> letGo;
  std::thread holder([&] {
    EXPECT_EQ(b1.okToUse(kLockExclusive, kLockWait), 0);
    locked.count_down();
    letGo.get_future().wait();
    b1.doneWith(kLockExclusive);
  });
  locked.wait();
  EXPECT_EQ(group.okToUseMemberParents(kLockExclusive, kLockNoWait), 4);
  EXPECT_TRUE(freeFromAnotherThread(a1));
  EXPECT_TRUE(freeFromAnotherThread(sysA));
  EXPECT_TRUE(freeFromAnotherThread(sysB));
  EXPECT_EQ(group.okToUseMembers(kLockExclusive, kLockNoWait), 4);
  EXPECT_TRUE(freeFromAnotherThread(a1));
  letGo.set_value();
  holder.join();
  ASSERT_EQ(group.okToUseMembers(kLockExclusive, kLockNoWait), 0);
  EXPECT_FALSE(freeFromAnotherThread(a1));
  EXPECT_FALSE(freeFromAnotherThread(b1));
  EXPECT_TRUE(freeFromAnotherThread(sysA));
  group.doneWithMembers(kLockExclusive);
  EXPECT_TRUE(freeFromAnotherThread(a1));
  EXPECT_TRUE(freeFromAnotherThread(b1));
}

TEST_F(SelectionGroupTest, AccessIsAskedOfEachMemberWhileCheckingIsOn) {
  TestGroup group(1, membersText(list({&a1, &b1})), &configuration);
  a1.accessRefusal = cmrc::wide(cmrc::kAccessRefused);
  const auto ask = [&](CMCollection* refusals) {
    return group.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, refusals,
                                      CMAuthorizationRequest::kGranularityItem, 1, nullptr);
  };
  EXPECT_EQ(ask(nullptr), 0u);
  EXPECT_EQ(a1.accessAsked + b1.accessAsked, 0);
  sessions.setAccessChecking(true);
  EXPECT_EQ(ask(nullptr), cmrc::wide(cmrc::kAccessRefused));
  EXPECT_EQ(a1.accessAsked, 1);
  EXPECT_EQ(b1.accessAsked, 0) << "the first refusal ends the walk";
  CMCollection refusals;
  EXPECT_EQ(ask(&refusals), cmrc::wide(cmrc::kAccessRefused));
  EXPECT_EQ(b1.accessAsked, 1) << "a collecting walk asks every member";
}

// ---- On the real configuration ----

// Managed-system groups (object type 1) as plain items and managed systems of the agent
// layer below them; everything else as the configuration makes it.
CMConfiguration::Options managedSystems() {
  CMConfiguration::Options options;
  options.itemMaker = [](const CMConfiguration::ItemSpec& spec) -> CMConfigItem* {
    switch (spec.type.getType()) {
      case CMObjectType::kManagedSystemGroup:
        return new CMConfigItem(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr,
                                spec.modelInherited);
      case CMObjectType::kManagedSystem:
        return new CMManagedSystem(spec.handle, spec.parent, nullptr, spec.attributeText, 0);
      default:
        return nullptr;
    }
  };
  return options;
}

TEST(SelectionGroupOnConfigurationTest, AGroupOfTwoSystemsIsOwnedWholeByOneSessionAndNeverStored) {
  zebtest::RealConfiguration real;
  CMConfiguration& configuration = real.start(managedSystems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  CMReturnCode rc;
  const auto make = [&](CMConfigItem* parent, int type) {
    return configuration.items().createNewItem(parent, CMObjectType(type), CMResourceType(0), CMConfigHandle(), nullptr,
                                               nullptr, 0, &rc, 1, 0);
  };
  CMConfigItem* systems = make(nullptr, CMObjectType::kManagedSystemGroup);
  ASSERT_NE(systems, nullptr);
  CMConfigItem* first = make(systems, CMObjectType::kManagedSystem);
  CMConfigItem* second = make(systems, CMObjectType::kManagedSystem);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const CMConfigHandle firstHandle = first->getHandle();
  {
    CMWorkUnitScope work(&configuration);
    for (CMConfigItem* item : {systems, first, second}) EXPECT_EQ(item->updateDataBase(0), 1);
  }

  auto* group = dynamic_cast<CMSelectionGroup*>(make(nullptr, CMObjectType::kSelectionGroup));
  ASSERT_NE(group, nullptr);
  const CMConfigHandle groupHandle = group->getHandle();
  EXPECT_NE(groupHandle.isTemporary(), 0);
  EXPECT_EQ(configuration.directory().find(groupHandle, {.load = false, .verify = false}), group);
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), group);
  CMAttribute members(CMAttributeKey(cmattr::kSelectionMembers, 0));
  members.setValue(hex(first->getHandle()) + "," + hex(second->getHandle()));
  ASSERT_EQ(group->setAttribute(members, 0, 0, nullptr), 0u);
  {
    CMWorkUnitScope work(&configuration);
    EXPECT_EQ(group->updateDataBase(0), 1);
  }

  CMConfigHandle annHandle;
  CMConfigHandle benHandle;
  ASSERT_EQ(configuration.sessions().manager().defineNewSession("ann", annHandle, nullptr, 0), 0u);
  ASSERT_EQ(configuration.sessions().manager().defineNewSession("ben", benHandle, nullptr, 0), 0u);
  auto* ann = dynamic_cast<CMUserSession*>(configuration.sessions().manager().findSession(annHandle));
  auto* ben = dynamic_cast<CMUserSession*>(configuration.sessions().manager().findSession(benHandle));
  ASSERT_NE(ann, nullptr);
  ASSERT_NE(ben, nullptr);
  const auto own = [&](CMUserSession& session) {
    return session.acquireOwnership(group, CMConfigItem::kOwnExclusive, nullptr,
                                    CMAuthorizationRequest::kAccessContext, nullptr);
  };

  EXPECT_EQ(own(*ann), cmrc::wide(cmrc::kModeForbidsExclusive));
  EXPECT_EQ(ann->ownedObjectCount(), 0);
  ann->setMode(1);
  ASSERT_EQ(own(*ann), 0u);
  for (const CMConfigItem* system : {first, second}) {
    EXPECT_EQ(ann->ownershipCount(system->getHandle(), CMConfigItem::kOwnExclusive), 1);
  }
  EXPECT_EQ(ann->ownershipCount(systems->getHandle(), CMConfigItem::kOwnShared), 2);
  EXPECT_EQ(ann->ownershipCount(groupHandle, CMConfigItem::kOwnExclusive), 0) << "the group itself is not owned";

  ben->setMode(1);
  EXPECT_EQ(own(*ben), cmrc::wide(cmrc::kOwnedByAnother));
  EXPECT_EQ(ben->ownedObjectCount(), 0);

  ann->releaseOwnership(group, CMConfigItem::kOwnExclusive);
  EXPECT_EQ(ann->ownedObjectCount(), 0);
  for (const CMConfigItem* item : {systems, first, second}) EXPECT_EQ(item->isOwned(), 0);
  ASSERT_EQ(own(*ben), 0u);
  ben->releaseOwnership(group, CMConfigItem::kOwnExclusive);

  delete group;
  EXPECT_EQ(configuration.directory().find(groupHandle), nullptr);
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), nullptr);

  // A restart loads every stored record: the systems come back, no group does.
  real.stop();
  CMConfiguration& restarted = real.start(managedSystems());
  ASSERT_EQ(restarted.isConfigOK(), 1);
  EXPECT_NE(restarted.directory().find(firstHandle), nullptr);
  EXPECT_EQ(restarted.directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), nullptr);
}

}  // namespace
