/*
 * Exercises a selection group, a temporary item that names other items by handle in a text
 * attribute and acts on them together. The first half builds groups over a small tree of fake
 * items and checks reading the list, versions, ownership, locks and access, then repeats the
 * ownership path on a real configuration with a restart. The second half checks updates and
 * validation against a scripted managed system that counts fetches. Test items record what is done
 * to them in order, so expectations can pin sequence as well as result. Fixtures register items in
 * the directory first, because groups find members there by handle.
 */
#include "agents/selection_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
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
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/request_set_port.h"
#include "tests/support/fake_actuals.h"
#include "foundation/exception.h"
#include "tests/support/capture_trace.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

namespace selection_group_test {

// The numeric values reach the journal through std::to_string: in the expected entries a shared
// hold shows as 0 and an exclusive one as 1.
constexpr auto kShared = CMConfigItem::kOwnShared;
constexpr auto kExclusive = CMConfigItem::kOwnExclusive;

std::string hex(const CMConfigHandle& handle) {
  // The text is written into this local buffer and copied into the returned string, so the result
  // stays valid after the buffer is gone.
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
  // The journal is kept by reference and must outlive the member. The fixture declares its journal
  // before the items for that reason, since fields are destroyed in reverse order.
  Member(int type, unsigned long id, CMConfigItem* parent, const char* name, Journal& journal)
      : ScriptedItem(type, id, parent, name), journal_(journal) {
    createLock("Member", 3);
  }
  // An empty function means no probe. okToOwn is const and can still run it, because calling a
  // std::function does not need a non-const object.
  std::function<void()> onOkToOwn;
  CMResourceType resourceType{0};
  // The answer given to each access question: 0 grants, anything else is handed back as the
  // refusal.
  unsigned accessRefusal = 0;
  int accessAsked = 0;

  CMResourceType getResourceType() const override { return resourceType; }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    // Counted before answering, so a refused question counts as well. The tests use this to tell a
    // member that was asked from one the walk never reached.
    ++accessAsked;
    return accessRefusal;
  }

  unsigned okToOwn(const CMSessionItem* session, _ObjectOwnershipType type, CMConfigHandle* owner,
                   CMSubstitutionText* text) const override {
    // The probe runs before the base class answers, so it sees the state in the middle of the
    // session's walk, with the locks for that walk still in place.
    if (onOkToOwn) onOkToOwn();
    return ScriptedItem::okToOwn(session, type, owner, text);
  }
  void setOwner(CMSessionItem* session, _ObjectOwnershipType type) override {
    // The entry is written before the base class records the hold, so the journal keeps the order
    // in which the calls arrived.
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
  // The text of attributeText is only borrowed through c_str() for the constructor call. An empty
  // string gives a group with no member list at all, which is not the same as a list that is
  // present but empty.
  TestGroup(unsigned long id, const std::string& attributeText, CMConfigurationPorts* configuration)
      : CMSelectionGroup(CMConfigHandle::createTemporaryHandle(CMObjectType(CMObjectType::kSelectionGroup), id),
                         attributeText.c_str(), configuration) {}
  using CMSelectionGroup::forEachMember;
  using CMSelectionGroup::getExtHandleList;
  using CMSelectionGroup::getMember;
  using CMSelectionGroup::validateApplicationIds;
};

// Wraps a comma-separated handle list in the attribute text a group is built from: the list "X,Y"
// becomes "<16;0;1;X,Y;>". The version list used further down has the same shape but starts with
// 18.
std::string membersText(const std::string& list) { return "<16;0;1;" + list + ";>"; }

// Collects the members a walk visits.
int Collect(CMConfigItem* member, void* data) {
  // The data pointer carries the caller's vector through the untyped callback, so callers must
  // pass the address of exactly this vector type.
  static_cast<std::vector<CMConfigItem*>*>(data)->push_back(member);
  // With an answer of 0 the walk goes on to the next member.
  return 0;
}

// Two systems: SYSA with A1 and A2, SYSB with B1; all registered.
class SelectionGroupTest : public ::testing::Test {
 protected:
  // Runs after all fields are built, so the whole tree exists before anything is registered.
  // Registration lets a handle be resolved to its item; just the two systems are added as roots,
  // since A1, A2 and B1 hang below them.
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
    // The comma goes in front of each handle but the first, which is recognised by the text still
    // being empty. No items give an empty string.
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
  // The two sessions need different handles, because the ownership tests depend on a hold by one
  // being seen as foreign by the other.
  CMUserSession alice{CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 1), "alice",
                      CMAffinity("ff"), 1, 0};
  CMUserSession bob{CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 2), "bob", CMAffinity("ff"),
                    1, 0};
};

TEST_F(SelectionGroupTest, TheMemberListIsReadInOrderSkippingEmptyPieces) {
  const std::string bad = "NOTAHANDLE";
  CMConfigHandle badHandle;
  // The expected external form is made by sending the same bad text through a handle, so the case
  // does not depend on what an unreadable text turns into.
  badHandle.setFromExternChar(bad.c_str());
  struct Case {
    std::string text;
    std::vector<CMConfigItem*> members;  // null: a piece that names no item
    std::string external;
    unsigned walk;
  };
  // forEachMember answers this code in its widened form but the empty-list code plain, as the
  // table below shows. walkMembers widens both, so the two walks cannot share one expectation.
  const unsigned missing = cmrc::wide(cmrc::kSelectionMemberMissing);
  const Case cases[] = {
      {list({&a1, &b1}), {&a1, &b1}, list({&a1, &b1}), 0},
      {list({&b1, &a2, &a1}), {&b1, &a2, &a1}, list({&b1, &a2, &a1}), 0},
      {"," + hex(a1.getHandle()) + ",," + hex(b1.getHandle()) + ",", {&a1, &b1}, list({&a1, &b1}), 0},
      {list({&a1}) + "," + bad, {&a1, nullptr}, list({&a1}) + "," + hex(badHandle), missing},
      {",,", {}, "", cmrc::kSelectionEmpty},
  };
  // Each case raises the id, so the groups built in turn have different temporary handles.
  unsigned long id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestGroup group(++id, membersText(c.text), &configuration);
    EXPECT_EQ(group.getExtHandleList(), c.external);
    // A piece that names no item still takes up its position: in the fourth case index 0 is A1 and
    // index 1 is null.
    for (std::size_t i = 0; i < c.members.size(); ++i) EXPECT_EQ(group.getMember(static_cast<int>(i)), c.members[i]);
    // One index past the last piece also answers null, so null alone does not tell a missing
    // member from the end of the list.
    EXPECT_EQ(group.getMember(static_cast<int>(c.members.size())), nullptr);
    std::vector<CMConfigItem*> visited;
    EXPECT_EQ(group.forEachMember(Collect, &visited), c.walk);
    // A walk that fails visits nobody, not even the members that do exist. The fourth case lists
    // A1 first, and it is still not visited.
    EXPECT_EQ(visited, c.walk == 0 ? c.members : std::vector<CMConfigItem*>{});
  }
}

TEST_F(SelectionGroupTest, EveryMissingMemberIsReportedOnceAndNoneIsVisited) {
  zebtest::CapturingTraceSink trace;
  const CMConfigHandle gone1 = CMConfigHandle::createPermanentHandle(4, 98);
  const CMConfigHandle gone2 = CMConfigHandle::createPermanentHandle(4, 99);
  // The existing A1 sits between the two missing handles, so the check has to go on past the first
  // miss and past a good member to report the second.
  TestGroup group(1, membersText(hex(gone1) + "," + list({&a1}) + "," + hex(gone2)), &configuration);
  std::vector<CMConfigItem*> visited;
  EXPECT_EQ(group.forEachMember(Collect, &visited), cmrc::wide(cmrc::kSelectionMemberMissing));
  EXPECT_TRUE(visited.empty());
  // Two messages in total and one for each handle below: together these rule out both a repeated
  // report and a skipped one.
  EXPECT_EQ(trace.count("ZEBCM032E"), 2);
  EXPECT_EQ(trace.count("Handle " + hex(gone1) + " from selection group"), 1);
  EXPECT_EQ(trace.count("Handle " + hex(gone2) + " from selection group"), 1);
}

TEST_F(SelectionGroupTest, TheMemberWalkAnswersItsOwnStatusWidenedAndStopsWhenAsked) {
  const std::string gone = hex(CMConfigHandle::createPermanentHandle(4, 99));
  struct Case {
    std::string attributes;  // the group's attribute text
    // Compared with the number of visits after the current one was recorded, which is at least 1,
    // so 0 never matches and the walk runs to its end.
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
      // Answering true asks the walk to stop. In the second case that happens when two members are
      // recorded, so B1 is not visited, and the status is still 0 because stopping on request is
      // no failure.
      return visited.size() == c.stopAt;
    }),
              c.status);
    EXPECT_EQ(visited, c.visited);
  }
}

TEST_F(SelectionGroupTest, ATemporaryGroupCarriesItsListsAndLeavesWithItsScope) {
  unsigned long id = 0;
  // Stands in for the configuration's item maker. The new group must be registered and added as a
  // root here, since the checks below look it up in the directory by its type.
  factory.setItemFactory([&](const CMItemSpec& spec) -> CMConfigItem* {
    if (spec.type.getType() != CMObjectType::kSelectionGroup) return nullptr;
    auto* group = new TestGroup(++id, "", &configuration);
    directory.registerItem(group);
    directory.addRoot(group);
    return group;
  });
  const CMObjectType groupType(CMObjectType::kSelectionGroup);
  {
    // The list text is a temporary that ends with this declaration, yet the walk below still finds
    // both members, so the group cannot depend on the caller's string.
    CMTemporarySelectionGroup group(configuration, list({&a1, &b1}).c_str(), "0,7");
    ASSERT_TRUE(group);
    EXPECT_EQ(group.code().code(), 0u);
    // Looks up the first object of the group type. It must be the very group the scope holds,
    // which shows that no second one was made.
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
  // The scope has ended, so the group has to be gone from the directory as well; a handle or type
  // lookup would otherwise reach a deleted item.
  EXPECT_EQ(directory.getObject(groupType, 0), nullptr);
  {
    // Without a member list every walk says so.
    CMTemporarySelectionGroup group(configuration, nullptr);
    ASSERT_TRUE(group);
    // The callback is not expected to run here: with no list there is nothing to resolve, and the
    // answer is the missing-list code in widened form.
    EXPECT_EQ(group->walkMembers([](CMConfigItem&) { return false; }), cmrc::wide(cmrc::kSelectionNoList));
  }
  EXPECT_EQ(directory.getObject(groupType, 0), nullptr);
  // A configuration that makes no group: nothing to delete, the reason kept.
  factory.setItemFactory([](const CMItemSpec&) -> CMConfigItem* { return nullptr; });
  CMTemporarySelectionGroup refused(configuration, list({&a1}).c_str());
  EXPECT_FALSE(refused);
  // The scope object converts to false, so callers must test it before using the group and read
  // the reason from code().
  EXPECT_NE(refused.code().code(), 0u);
}

TEST_F(SelectionGroupTest, AGroupWithoutItsListNeverReadsOneLater) {
  zebtest::CapturingTraceSink trace;
  TestGroup group(1, "", &configuration);
  std::vector<CMConfigItem*> visited;
  // This walk hands back the plain code, while walkMembers widens the same one; a caller comparing
  // answers has to know which of the two it used.
  EXPECT_EQ(group.forEachMember(Collect, &visited), static_cast<unsigned>(cmrc::kSelectionNoList));
  EXPECT_EQ(trace.count("ZEBCM004E Internal Error 29:(BAD_SELECTION_GROUP)- Function "
                        "CMSelectionGroup::createHandleSet - RC 0"),
            1);
  CMAttribute members(CMAttributeKey(cmattr::kSelectionMembers, 0));
  members.setValue(list({&a1}));
  // The list arrives after the first failed read. The group has already settled that it has none,
  // so the attribute is present and still not used.
  group.getAttributeSet().insert(new CMAttribute(members));
  EXPECT_EQ(group.forEachMember(Collect, &visited), static_cast<unsigned>(cmrc::kSelectionNoList));
  EXPECT_EQ(group.getMember(0), nullptr);
  EXPECT_TRUE(visited.empty());
  // Only the first miss is logged.
  EXPECT_EQ(trace.count("ZEBCM004E"), 1);
  // The ownership calls report the same situation under another code, the one for an unreadable
  // list, and in widened form.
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
  // With "0,1" the listed 1 falls in the low half of the long form, so it does not match A2's
  // 65536. A list with too few or too many numbers gets the count code instead, and no member is
  // named.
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
    // The version list is a second attribute appended to the same text. Its numbers pair with the
    // members by position once empty pieces are dropped, so ",0,,65536," reads as two numbers.
    if (c.versions != nullptr) text += std::string("<18;0;1;") + c.versions + ";>";
    TestGroup group(++id, text, &configuration);
    CMDefErrorSet errors;
    CMSubstitutionText insert;
    // The background fake lives for the whole test and keeps the errors of earlier cases, so each
    // case compares against the count at its start.
    const int posted = backgroundRole.backgroundErrorCount();
    EXPECT_EQ(group.validateVersionNumbers(&errors, &insert), c.answer);
    EXPECT_EQ(errors.entries(), c.a2Named ? 1u : 0u);
    EXPECT_EQ(backgroundRole.backgroundErrorCount() - posted, c.a2Named ? 1 : 0);
    // The checks below read the first error and the newest background error, which exist for this
    // case only when a member was named.
    if (!c.a2Named) continue;
    EXPECT_STREQ(insert, "A2");
    const auto* error = dynamic_cast<const CMDefError*>(errors.at(0));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getErrorType(), mismatch);
    // The newest entry is this case's own, since the count above has just been shown to have grown
    // by one.
    const CMBackgroundError& background = backgroundRole.backgroundErrors().back().first;
    EXPECT_EQ(background.getReturnCode().code(), mismatch);
    EXPECT_EQ(background.getItemHandle(), a2.getHandle());
    EXPECT_EQ(background.getOperation(), CMBackgroundError::kUnknown);
  }
}

TEST_F(SelectionGroupTest, VersionsWithoutAReadableMemberListAreRefused) {
  // The group has version numbers but no member attribute, so there is nothing to pair them with.
  // The answer is a code of its own, returned plain, and both output pointers may be null on this
  // path.
  TestGroup group(1, "<18;0;1;0,0;>", &configuration);
  EXPECT_EQ(group.validateVersionNumbers(nullptr, nullptr), static_cast<unsigned>(cmrc::kSelectionNoListForVersions));
}

TEST_F(SelectionGroupTest, CommonParent) {
  struct Case {
    std::string members;
    const CMConfigItem* parent;
  };
  // The answer is the one parent shared by the members that have a parent. A1 and B1 sit under
  // different systems and give null; SYSA and SYSB have no parent, so nothing is left to share and
  // the answer is null too.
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
  // 4097 is 4096 + 1, 4098 is 4096 + 2 and 8193 is 2 * 4096 + 1, so the multiple of 4096 agrees
  // with the application noted beside each. A1 keeps resource type 0 and counts as application 0.
  a2.resourceType = CMResourceType(4097);   // application 1
  b1.resourceType = CMResourceType(8193);   // application 2
  sysB.resourceType = CMResourceType(4098); // application 1
  struct Case {
    std::string members;
    unsigned answer;
  };
  // The last case puts A1 between the two applications: B1 sets application 2, A1 is passed over
  // without resetting it, and A2 with application 1 then clashes.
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
  // For each member the parent is taken shared before the member is taken exclusive. SYSA appears
  // twice because A1 and A2 each bring their own hold on it.
  const Journal taken{"+SYSB 0", "+B1 1", "+SYSA 0", "+A1 1", "+SYSA 0", "+A2 1"};
  EXPECT_EQ(journal, taken);
  // Holds are counted, not just flagged. SYSA must stay held until both A1 and A2 are given back,
  // so a single release must not clear it.
  EXPECT_EQ(alice.ownershipCount(sysA.getHandle(), kShared), 2);
  // Even a shared hold is refused to another session while alice owns A2 exclusively through the
  // group.
  EXPECT_EQ(bob.acquireOwnership(&a2, kShared, nullptr, CMAuthorizationRequest::kAccessNone, nullptr),
            cmrc::wide(cmrc::kOwnedByAnother));
  journal.clear();
  alice.releaseOwnership(&group, kExclusive);
  // The exact reverse of the taking order: each member goes before its parent, and the last member
  // goes first, so a parent is never given up while a member taken under it is still held.
  const Journal given{"-A2 1", "-SYSA 0", "-A1 1", "-SYSA 0", "-B1 1", "-SYSB 0"};
  EXPECT_EQ(journal, given);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
}

TEST_F(SelectionGroupTest, TheFirstRefusalEndsTheWalkAndGivesBackWhatWasOwned) {
  ASSERT_EQ(bob.acquireOwnership(&a2, kExclusive, nullptr, CMAuthorizationRequest::kAccessNone, nullptr), 0u);
  TestGroup group(1, membersText(list({&b1, &a1, &a2, &sysB})), &configuration);
  // Drops the entries of bob's own acquisition, so the journal holds just what the group's walk
  // does.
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
  // Each background record is a pair of the error and a flag. The flag is 1 here even though the
  // same refusal was also put into the caller's error set.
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
    // A1 exists and comes first in the list, but a missing member makes the whole request fail,
    // and alice must end up with nothing.
    EXPECT_EQ(group.acquireOwnershipOfEach(alice, kExclusive, CMAuthorizationRequest::kAccessContext, &errors, nullptr),
              missing);
    EXPECT_EQ(alice.ownedObjectCount(), 0);
    ASSERT_EQ(errors.entries(), 1u);
    EXPECT_EQ(dynamic_cast<const CMDefError*>(errors.at(0))->getErrorType(), missing);
    ASSERT_EQ(backgroundRole.backgroundErrorCount(), 1);
    // There is no item to point at, so the background error carries a null handle.
    EXPECT_TRUE(backgroundRole.backgroundErrors().front().first.getItemHandle().isNull());
  }
  {
    SCOPED_TRACE("release stops at the first member gone, from the end");
    TestGroup group(2, membersText(list({&a1, &a2, &b1})), &configuration);
    ASSERT_EQ(group.acquireOwnershipOfEach(alice, kExclusive, CMAuthorizationRequest::kAccessContext, nullptr, nullptr),
              0u);
    // Takes A2 out of the directory while alice owns it. The release has to resolve members by
    // handle again, so it cannot find A2 any more.
    directory.unregisterItem(&a2);
    journal.clear();
    EXPECT_EQ(group.releaseOwnershipOfEach(alice, kExclusive), missing);
    // The walk goes backwards: B1 and its parent are released, then A2 is missing and the walk
    // ends. A1 stays owned, which the next check confirms with a count of 1.
    const Journal given{"-B1 1", "-SYSB 0"};
    EXPECT_EQ(journal, given);
    EXPECT_EQ(alice.ownershipCount(a1.getHandle(), kExclusive), 1);
    directory.registerItem(&a2);
    // Once A2 can be found again, a repeated release finishes the job. It meets B1 a second time,
    // which alice no longer owns, and still answers 0, so a release that was cut short can simply
    // be called again.
    EXPECT_EQ(group.releaseOwnershipOfEach(alice, kExclusive), 0u);
    EXPECT_EQ(alice.ownedObjectCount(), 0);
  }
}

// From another thread, whether the item's lock could be taken at once.
bool freeFromAnotherThread(const CMConfigItem& item) {
  // Starts at a value that is not success. The probe writes it by reference, and it is read only
  // after the join, so the two threads do not race on it.
  int result = -1;
  std::thread probe([&] {
    // The no-wait request matters: the caller may itself hold the lock and is blocked in join, so
    // a probe that waited would hang both threads.
    result = item.okToUse(kLockShared, kLockNoWait);
    // Given back by the same thread that took it, and only if it was granted, so the probe leaves
    // the item as it was.
    if (result == 0) item.doneWith(kLockShared);
  });
  probe.join();
  return result == 0;
}

TEST_F(SelectionGroupTest, EveryMemberAndItsAncestorsAreLockedWhileTheMembersAreOwned) {
  TestGroup group(1, membersText(list({&a1, &b1})), &configuration);
  std::vector<bool> freeDuringWalk;
  // Called from within alice's acquisition below, on the test's own thread, when A1 is asked
  // whether it may be owned.
  a1.onOkToOwn = [&] {
    // The first member is being asked: the later member and its ancestors are locked
    // already.
    for (const CMConfigItem* item : {&sysA, &a1, &sysB, &b1}) freeDuringWalk.push_back(freeFromAnotherThread(*item));
  };
  ASSERT_EQ(alice.acquireOwnership(&group, kExclusive, nullptr, CMAuthorizationRequest::kAccessContext, nullptr), 0u);
  // Four entries, all false: the size also shows that A1 was asked exactly once, since a second
  // question would have added four more.
  EXPECT_EQ(freeDuringWalk, std::vector<bool>(4, false));
  // Removes the probe before the locks are tested from outside and before the release. It refers
  // to a local vector and must not stay on an item that outlives this test body.
  a1.onOkToOwn = nullptr;
  // The holds remain, but the locks covered just the walk: all four items can be locked by another
  // thread while alice still owns the members.
  for (const CMConfigItem* item : {&sysA, &a1, &sysB, &b1}) EXPECT_TRUE(freeFromAnotherThread(*item));
  alice.releaseOwnership(&group, kExclusive);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
}

TEST_F(SelectionGroupTest, ARefusedMemberLockGivesBackTheLocksTakenBeforeIt) {
  TestGroup group(1, membersText(list({&a1, &b1})), &configuration);
  // Another thread holds B1 until told to let go.
  std::latch locked(1);
  std::promise<void> letGo;
  // The latch guarantees that B1 is locked before the group tries, and the promise keeps it locked
  // until the checks are done. Until the join below, checks use EXPECT, because an ASSERT would
  // leave the function with the thread still joinable, which ends the process.
  std::thread holder([&] {
    EXPECT_EQ(b1.okToUse(kLockExclusive, kLockWait), 0);
    locked.count_down();
    letGo.get_future().wait();
    b1.doneWith(kLockExclusive);
  });
  locked.wait();
  // 4 is the answer when a lock is not free and waiting is not allowed. This call locks the
  // members together with their ancestors, so what was taken before B1 must be free again, as the
  // three probes check.
  EXPECT_EQ(group.okToUseMemberParents(kLockExclusive, kLockNoWait), 4);
  EXPECT_TRUE(freeFromAnotherThread(a1));
  EXPECT_TRUE(freeFromAnotherThread(sysA));
  EXPECT_TRUE(freeFromAnotherThread(sysB));
  // The same refusal for the call that locks the members without their ancestors; A1, taken before
  // B1, has to be given back.
  EXPECT_EQ(group.okToUseMembers(kLockExclusive, kLockNoWait), 4);
  EXPECT_TRUE(freeFromAnotherThread(a1));
  // Must come before the join: the holder waits on this promise and would otherwise never finish.
  letGo.set_value();
  holder.join();
  ASSERT_EQ(group.okToUseMembers(kLockExclusive, kLockNoWait), 0);
  EXPECT_FALSE(freeFromAnotherThread(a1));
  EXPECT_FALSE(freeFromAnotherThread(b1));
  // SYSA stays free, which separates this call from okToUseMemberParents. A caller that needs the
  // ancestors protected has to use the other one.
  EXPECT_TRUE(freeFromAnotherThread(sysA));
  // The mode must be the one used to take the locks, as the group passes it on to give each
  // member's lock back.
  group.doneWithMembers(kLockExclusive);
  EXPECT_TRUE(freeFromAnotherThread(a1));
  EXPECT_TRUE(freeFromAnotherThread(b1));
}

TEST_F(SelectionGroupTest, AccessIsAskedOfEachMemberWhileCheckingIsOn) {
  TestGroup group(1, membersText(list({&a1, &b1})), &configuration);
  a1.accessRefusal = cmrc::wide(cmrc::kAccessRefused);
  const auto ask = [&](CMCollection* refusals) {
    // The collection decides how far the walk goes: null stops it at the first refusal, while a
    // collection makes it ask the remaining members too.
    return group.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, refusals,
                                      CMAuthorizationRequest::kGranularityItem, 1, nullptr);
  };
  EXPECT_EQ(ask(nullptr), 0u);
  // With access checking off the members are not asked at all, so the refusal set on A1 has no
  // effect on the answer.
  EXPECT_EQ(a1.accessAsked + b1.accessAsked, 0);
  sessions.setAccessChecking(true);
  EXPECT_EQ(ask(nullptr), cmrc::wide(cmrc::kAccessRefused));
  EXPECT_EQ(a1.accessAsked, 1);
  EXPECT_EQ(b1.accessAsked, 0) << "the first refusal ends the walk";
  CMCollection refusals;
  // B1 is asked last and grants, yet the answer is still A1's refusal, so a later grant does not
  // cover an earlier refusal.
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
        // Null hands the type back to the configuration. The selection group in the test below is
        // made this way, as are all other types this switch does not name.
        return nullptr;
    }
  };
  return options;
}

TEST(SelectionGroupOnConfigurationTest, AGroupOfTwoSystemsIsOwnedWholeByOneSessionAndNeverStored) {
  // Runs the group through real storage, directory and sessions: build two systems, store them,
  // own them as a group from two sessions in turn, delete the group, then restart and see what was
  // kept.
  zebtest::RealConfiguration real;
  CMConfiguration& configuration = real.start(managedSystems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  const auto make = [&](CMConfigItem* parent, int type) {
    return configuration.items()
        .createNewItem({.parent = parent, .type = CMObjectType(type), .checkAffinity = true})
        .item;
  };
  CMConfigItem* systems = make(nullptr, CMObjectType::kManagedSystemGroup);
  ASSERT_NE(systems, nullptr);
  CMConfigItem* first = make(systems, CMObjectType::kManagedSystem);
  CMConfigItem* second = make(systems, CMObjectType::kManagedSystem);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Copied now because the item pointers belong to the running configuration and must not be used
  // after the stop below; the handle still serves to find the system after the restart.
  const CMConfigHandle firstHandle = first->getHandle();
  {
    CMWorkUnitScope work(&configuration);
    // The parent is stored ahead of the two systems below it, all inside one work unit.
    for (CMConfigItem* item : {systems, first, second}) EXPECT_EQ(item->updateDataBase(0), 1);
  }

  auto* group = dynamic_cast<CMSelectionGroup*>(make(nullptr, CMObjectType::kSelectionGroup));
  ASSERT_NE(group, nullptr);
  const CMConfigHandle groupHandle = group->getHandle();
  EXPECT_NE(groupHandle.isTemporary(), 0);
  // The lookup is told not to load anything, so finding the group shows that it is held in memory.
  EXPECT_EQ(configuration.directory().find(groupHandle, {.load = false, .verify = false}), group);
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), group);
  CMAttribute members(CMAttributeKey(cmattr::kSelectionMembers, 0));
  members.setValue(hex(first->getHandle()) + "," + hex(second->getHandle()));
  ASSERT_EQ(group->setAttribute(members, 0, 0, nullptr), 0u);
  {
    CMWorkUnitScope work(&configuration);
    // Answers success for the group as for the systems above, although nothing about it is kept:
    // the restart at the end finds no group.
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

  // A new session starts in a mode that does not allow exclusive holds. The refusal must leave no
  // holds behind, and after setMode(1) the same request succeeds.
  EXPECT_EQ(own(*ann), cmrc::wide(cmrc::kModeForbidsExclusive));
  EXPECT_EQ(ann->ownedObjectCount(), 0);
  ann->setMode(1);
  ASSERT_EQ(own(*ann), 0u);
  for (const CMConfigItem* system : {first, second}) {
    EXPECT_EQ(ann->ownershipCount(system->getHandle(), CMConfigItem::kOwnExclusive), 1);
  }
  // Two shared holds on the common parent, one brought by each system, as with SYSA in the fake
  // tree.
  EXPECT_EQ(ann->ownershipCount(systems->getHandle(), CMConfigItem::kOwnShared), 2);
  EXPECT_EQ(ann->ownershipCount(groupHandle, CMConfigItem::kOwnExclusive), 0) << "the group itself is not owned";

  ben->setMode(1);
  // Ben's mode allows exclusive holds, so this refusal comes from ann's ownership alone, and ben
  // must be left with no partial holds.
  EXPECT_EQ(own(*ben), cmrc::wide(cmrc::kOwnedByAnother));
  EXPECT_EQ(ben->ownedObjectCount(), 0);

  ann->releaseOwnership(group, CMConfigItem::kOwnExclusive);
  EXPECT_EQ(ann->ownedObjectCount(), 0);
  for (const CMConfigItem* item : {systems, first, second}) EXPECT_EQ(item->isOwned(), 0);
  // Shows that ann's release left nothing behind that would still block another session.
  ASSERT_EQ(own(*ben), 0u);
  ben->releaseOwnership(group, CMConfigItem::kOwnExclusive);

  // The group must leave the directory when it is deleted; both the handle lookup and the type
  // lookup below have to come back empty.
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

}  // namespace selection_group_test

namespace selection_group_test {

// A managed system whose agent answers from the test's script: for each element of a
// batched fetch, as many actual items as the element's resource name asks for (see
// actualCount), and the fetch's status.
class ScriptedSystem : public CMManagedSystemItem {
 public:
  ScriptedSystem(unsigned long id, CMConfigurationPorts* configuration)
      : CMManagedSystemItem(CMObjectType(CMObjectType::kManagedSystem),
                            CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, id), nullptr, nullptr,
                            nullptr, configuration, 0, 0, 0) {}
  // Read with operator[], so a name that was not set is added with 0 and yields no actual items.
  std::map<std::string, int> actualCount;
  std::uint32_t fetchStatus = 0;
  std::vector<std::vector<std::string>> fetches;  // the names asked for in each fetch
  std::vector<int> fetchForUpdate;
  int fastModeOn = 0;
  int fastModeOff = 0;
  // As a member of a group of systems.
  std::atomic<int> updates{0};
  unsigned updateAnswer = 0;
  // Runs before the counter is raised, so a hook that throws leaves the update uncounted, and a
  // hook that blocks holds the update open.
  std::function<void()> onUpdate;

  void getAllResources(CMGetActualResourceRequest& request, RCMStatus& status, int forUpdate,
                       CMSubstitutionText*) override {
    std::vector<std::string> names;
    // Records the names in request order as one entry per call, so the tests can check both how
    // many fetches were made and which members each one covered.
    for (std::size_t i = 0; i < request.entries(); ++i) {
      CMGetActualResourceRequestElement& element = *request.at(i);
      names.push_back(element.getResourceName());
      for (int n = 0; n < actualCount[element.getResourceName()]; ++n) {
        // The id is 900 + 10 * element + item: the second item of the second element gets 911. Ids
        // stay distinct as long as an element asks for at most ten items.
        element.addActualItem(new zebtest::ScriptedItem(4, 900 + i * 10 + n, nullptr, element.getResourceName().c_str()));
      }
    }
    fetches.push_back(names);
    fetchForUpdate.push_back(forUpdate);
    status = RCMStatus(fetchStatus);
  }
  unsigned performActionOnActual(const CMConfigItem&, CMDefErrorSet&, int, const CMAttributeSet&, CMAttributeSet&,
                                 CMRCActionSet*) override {
    return 0;
  }
  void setFastMode() override { ++fastModeOn; }
  void resetFastMode() override { ++fastModeOff; }
  void getAltHostName(char* buffer, int size) const override {
    // Answers an empty host name, and writes the terminator only if the buffer has room for it.
    if (size > 0) buffer[0] = '\0';
  }
  unsigned update(CMDefErrorSet&, int, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*, const unsigned*) override {
    if (onUpdate) onUpdate();
    ++updates;
    return updateAnswer;
  }
};

// A resource with a resource name, which records the actual item each update got.
class Resource : public zebtest::ScriptedItem {
 public:
  Resource(unsigned long id, CMConfigItem* parent, const char* name) : ScriptedItem(4, id, parent, name) {}
  std::string resourceName;
  int validateNecessary = 0;
  std::vector<std::string> actualNames;  // "" for an update without an actual item
  // When set, an update given a set queues one request in it.
  zebtest::FakeActuals* actuals = nullptr;

  void getResourceName(char* buffer, int size) const override {
    // Cuts the name to fit with its terminator: a size of 3 keeps two characters. The size must be
    // at least 1, since the subtraction is converted to an unsigned length.
    const std::string cut = resourceName.substr(0, static_cast<std::size_t>(size - 1));
    cut.copy(buffer, cut.size());
    // std::string::copy does not write a terminator, so it is added here; the cut above left room
    // for it.
    buffer[cut.size()] = '\0';
  }
  int isValidateNecessary(int) const override { return validateNecessary; }
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set, RCMStatus* status,
                  const unsigned* flags) override {
    // Recorded before the base class answers, so an update that is set to fail still shows which
    // actual item it was given.
    actualNames.push_back(actual != nullptr ? actual->getNameText(100) : "");
    // Queues a request only when the caller passes a set, which lets a test see whether the group
    // made one and handed it to its members.
    if (actuals != nullptr && set != nullptr) {
      actuals->requestSets().insert(*set, actuals->createResourceUpdate(CMRequestSetPort::kUpdate, getHandle(),
                                                                        CMResourceType(0), CMConfigHandle(), nullptr,
                                                                        resourceName.c_str(), nullptr, nullptr));
    }
    return ScriptedItem::update(errors, type, actual, set, status, flags);
  }
};

class UpdateGroup : public CMSelectionGroup {
 public:
  UpdateGroup(const std::string& members, CMConfigurationPorts* configuration)
      : CMSelectionGroup(CMConfigHandle::createTemporaryHandle(CMObjectType(CMObjectType::kSelectionGroup), 1),
                         ("<16;0;1;" + members + ";>").c_str(), configuration) {}
};

std::vector<unsigned> errorCodes(const CMDefErrorSet& errors) {
  std::vector<unsigned> codes;
  for (std::size_t i = 0; i < errors.entries(); ++i) {
    // Entries of another error type are left out, so the result can be shorter than the error set;
    // tests that need the total compare entries() instead.
    if (const auto* error = dynamic_cast<const CMDefError*>(errors.at(i))) codes.push_back(error->getErrorType());
  }
  return codes;
}

// A managed system QM1 with the resources R1..R5 (resource names "Q1".."Q5").
class SelectionUpdateTest : public ::testing::Test {
 protected:
  SelectionUpdateTest() {
    directory.registerItem(&system);
    directory.addRoot(&system);
    for (int i = 0; i < 5; ++i) {
      // Index 0 becomes id 11, name R1 and resource name Q1; index 4 becomes id 15, R5 and Q5. The
      // tests below use the zero-based index, so resources[2] is R3.
      auto* resource = new Resource(static_cast<unsigned long>(11 + i), &system, ("R" + std::to_string(i + 1)).c_str());
      resource->resourceName = "Q" + std::to_string(i + 1);
      resource->actuals = &actuals;
      resources.push_back(resource);
      directory.registerItem(resource);
    }
  }

  std::string list(const std::vector<const CMConfigItem*>& items) {
    std::string text;
    for (const CMConfigItem* item : items) text += (text.empty() ? "" : ",") + hex(item->getHandle());
    return text;
  }
  std::string members(std::initializer_list<int> indexes) {
    std::vector<const CMConfigItem*> items;
    // Keeps the order of the indexes given, which is the order in which the group lists and
    // updates the members.
    for (int i : indexes) items.push_back(resources[static_cast<std::size_t>(i)]);
    return list(items);
  }
  std::vector<int> updatesOf(Resource& r) const { return r.updateTypes; }

  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeBackground& backgroundRole = configuration.buildBackground();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  zebtest::FakeStore& store = configuration.buildStore();
  // Takes the address of the ports and is therefore declared after them, and after the fakes they
  // have to provide.
  ScriptedSystem system{10, &configuration};
  std::vector<Resource*> resources;
};

TEST_F(SelectionUpdateTest, ResourceMembersAreFetchedOnceAndUpdatedInOrder) {
  struct Case {
    const char* name;
    int type;
    std::vector<unsigned> answers;       // each member's own update answer
    std::vector<int> updated;            // how many updates each member got
    unsigned result;
  };
  // Stands for any member failure. In a comparison it is lost when a later member succeeds, as in
  // the second case, while a type-1 update ends at it and leaves the third member alone.
  const unsigned failed = cmrc::wide(6600);
  const Case cases[] = {
      {"all compared", 3, {0, 0, 0}, {1, 1, 1}, 0},
      // A comparison goes on past a failure; the last member's answer is the group's.
      {"compare past a failure", 3, {failed, 0, 0}, {1, 1, 1}, 0},
      {"compare ending in a failure", 3, {0, 0, failed}, {1, 1, 1}, failed},
      // Other types stop at the first failure.
      {"definition from actual stops", 1, {0, failed, 0}, {1, 1, 0}, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < 3; ++i) {
      // The resources live through all cases, so their records and answers are reset; the group
      // itself is built anew each time.
      resources[i]->updateTypes.clear();
      resources[i]->updateAnswer = c.answers[i];
    }
    system.fetches.clear();
    UpdateGroup group(members({0, 1, 2}), &configuration);
    CMDefErrorSet errors;
    EXPECT_EQ(group.update(errors, c.type, nullptr, nullptr, nullptr, nullptr), c.result);
    ASSERT_EQ(system.fetches.size(), 1u) << "one batched fetch for all members";
    EXPECT_EQ(system.fetches[0], (std::vector<std::string>{"Q1", "Q2", "Q3"}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<int>(resources[i]->updateTypes.size()), c.updated[i]);
    // Fast mode has to be switched off as often as it was switched on, also in the case that stops
    // at a failure.
    EXPECT_EQ(system.fastModeOn, system.fastModeOff);
  }
  // The store counts over all four cases, so the total of 1 also shows that the three comparisons
  // opened no work unit. The type-1 case failed at its second member, hence the single unit was
  // backed out.
  EXPECT_EQ(store.workUnitsCommitted() + store.workUnitsBackedOut(), 1) << "one work unit for the type-1 case";
  EXPECT_EQ(store.workUnitsBackedOut(), 1);
}

TEST_F(SelectionUpdateTest, EachMemberGetsItsOwnActualItemAndTwoAreOneTooMany) {
  zebtest::CapturingTraceSink trace;
  // One, two and no actual items: R1 gets its item, R2 has one too many to choose from, and R3 has
  // none, which is not reported as an error.
  system.actualCount = {{"Q1", 1}, {"Q2", 2}, {"Q3", 0}};
  UpdateGroup group(members({0, 1, 2}), &configuration);
  CMDefErrorSet errors;
  // The answer is 0 although an error is recorded for R2, so a caller has to look at the error set
  // as well as the result.
  EXPECT_EQ(group.update(errors, 3, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(resources[0]->actualNames, (std::vector<std::string>{"Q1"}));
  EXPECT_EQ(resources[1]->actualNames, (std::vector<std::string>{""})) << "updated without an actual item";
  EXPECT_EQ(resources[2]->actualNames, (std::vector<std::string>{""}));
  EXPECT_EQ(errorCodes(errors), (std::vector<unsigned>{cmrc::wide(cmrc::kActualNotFetched)}));
  EXPECT_EQ(dynamic_cast<const CMDefError*>(errors.at(0))->getHandle(), resources[1]->getHandle());
  EXPECT_EQ(trace.count("Internal Error 32:(CONFIGITEMSET_GOT_TOOMANY)"), 1);
}

TEST_F(SelectionUpdateTest, AnEmptyResourceNameReportsThatMemberAndTheOthersGoOn) {
  zebtest::CapturingTraceSink trace;
  resources[1]->resourceName.clear();
  UpdateGroup group(members({0, 1, 2}), &configuration);
  CMDefErrorSet errors;
  // R3 is updated last and succeeds, yet the group still answers the name error. This differs from
  // a failed comparison, which a later success does cover.
  EXPECT_EQ(group.update(errors, 3, nullptr, nullptr, nullptr, nullptr), cmrc::wide(cmrc::kNoResourceName));
  ASSERT_EQ(system.fetches.size(), 1u);
  // R2 is left out of the request, and the results must still be matched to the right members: Q3
  // is now the second element but belongs to the third member.
  EXPECT_EQ(system.fetches[0], (std::vector<std::string>{"Q1", "Q3"}));
  EXPECT_EQ(resources[0]->updateTypes.size(), 1u);
  EXPECT_EQ(resources[1]->updateTypes.size(), 0u);
  EXPECT_EQ(resources[2]->updateTypes.size(), 1u);
  ASSERT_EQ(errorCodes(errors), (std::vector<unsigned>{cmrc::wide(cmrc::kNoResourceName)}));
  EXPECT_EQ(dynamic_cast<const CMDefError*>(errors.at(0))->getHandle(), resources[1]->getHandle());
  EXPECT_EQ(trace.count("Internal Error 21:(CANT_BUILD_RESOURCE_NAME)"), 1);
}

TEST_F(SelectionUpdateTest, WhatStopsAnUpdateBeforeAnyMemberIsTouched) {
  // Has a resource name but no parent, so no managed system can be found above it.
  Resource orphan(50, nullptr, "ORPHAN");
  orphan.resourceName = "QX";
  directory.registerItem(&orphan);
  const std::string gone = hex(CMConfigHandle::createPermanentHandle(4, 99));
  struct Case {
    const char* name;
    std::string members;
    unsigned result;
    std::vector<unsigned> errors;
  };
  // The cases differ in what reaches the error set: a missing member shows in the answer alone,
  // while the empty list and the resource without a system are also recorded as errors.
  const Case cases[] = {
      {"a member no longer found", members({0}) + "," + gone, cmrc::wide(cmrc::kSelectionMemberMissing), {}},
      {"an empty list", ",", cmrc::wide(cmrc::kSelectionEmpty),
       {cmrc::wide(cmrc::kSelectionEmpty)}},
      {"a resource without a managed system", list({&orphan, resources[0]}), cmrc::wide(cmrc::kNoManagedSystemFound),
       {cmrc::wide(cmrc::kNoManagedSystemFound)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateGroup group(c.members, &configuration);
    CMDefErrorSet errors;
    EXPECT_EQ(group.update(errors, 3, nullptr, nullptr, nullptr, nullptr), c.result);
    EXPECT_EQ(errorCodes(errors), c.errors);
    // In two cases R1 itself could have been updated. It must stay untouched, because the whole
    // list is checked before the first fetch.
    EXPECT_TRUE(system.fetches.empty());
    EXPECT_TRUE(resources[0]->updateTypes.empty());
  }
  // Without a member list the group says so, once in the errors and as its answer.
  CMSelectionGroup bare(CMConfigHandle::createTemporaryHandle(CMObjectType(CMObjectType::kSelectionGroup), 2), "",
                        &configuration);
  CMDefErrorSet errors;
  // Here the missing-list code comes back widened, unlike the plain form that forEachMember
  // answers.
  EXPECT_EQ(bare.update(errors, 3, nullptr, nullptr, nullptr, nullptr), cmrc::wide(cmrc::kSelectionNoList));
  EXPECT_EQ(errorCodes(errors), (std::vector<unsigned>{cmrc::wide(cmrc::kSelectionNoList)}));
}

TEST_F(SelectionUpdateTest, ChangingTheActualSideValidatesFirstAndSendsTheGroupsOwnSet) {
  actuals.setAutoValidate(1);
  struct Case {
    const char* name;
    bool invalid;        // R2 needs validation and has errors
    unsigned r3Answer;   // R3's own update answer
    unsigned result;
    int updated;         // members updated
    int sent;            // sets sent
  };
  const unsigned failed = cmrc::wide(6600);
  const Case cases[] = {
      {"all valid and updated", false, 0, 0, 3, 1},
      {"a member fails its update", false, failed, failed, 3, 0},
      {"a member with validation errors", true, 0, cmrc::wide(cmrc::kAutoValidationFailed), 0, 0},
  };
  int made = 0;
  for (const Case& c : cases) {
    // In type 2 the steps build on each other: validate the members, create the request set,
    // update each member into it, and send it only if none failed.
    SCOPED_TRACE(c.name);
    const int sentBefore = actuals.updateSetsExecuted();
    for (Resource* r : resources) r->updateTypes.clear();
    resources[0]->validateNecessary = 1;  // valid
    resources[1]->validateNecessary = c.invalid ? 1 : 0;
    // R2 carries this error in all cases, but it counts only when validation is marked necessary.
    // In the first two cases R2 is therefore not validated and goes through.
    resources[1]->validationErrors = {"bad"};
    resources[2]->updateAnswer = c.r3Answer;
    UpdateGroup group(members({0, 1, 2}), &configuration);
    CMDefErrorSet errors;
    EXPECT_EQ(group.update(errors, 2, nullptr, nullptr, nullptr, nullptr), c.result);
    int updated = 0;
    // In the second case all three are updated because the failing R3 is the last one; the set has
    // been created by then but is not sent.
    for (std::size_t i = 0; i < 3; ++i) updated += static_cast<int>(resources[i]->updateTypes.size());
    EXPECT_EQ(updated, c.updated);
    EXPECT_EQ(actuals.updateSetsExecuted() - sentBefore, c.sent);
    if (c.invalid) {
      // Only the invalid member is named, by 6113; its own validation errors are not kept.
      ASSERT_EQ(errorCodes(errors), (std::vector<unsigned>{cmrc::wide(cmrc::kDefinitionNotValid)}));
      EXPECT_EQ(dynamic_cast<const CMDefError*>(errors.at(0))->getHandle(), resources[1]->getHandle());
    } else {
      // A running total, as the fake counts the sets over all cases. It does not grow for the
      // invalid case, which has to end before a set is made.
      ++made;
      EXPECT_EQ(system.fetchForUpdate.back(), 1);
    }
    EXPECT_EQ(actuals.updateSetsCreated(), made) << "a set is made only once the members are valid";
  }
}

TEST_F(SelectionUpdateTest, OwnershipRefusedOnTheThirdOfFiveGivesBackTheFirstTwoAndUpdatesNone) {
  Journal journal;
  CMUserSession alice{CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 1), "alice",
                      CMAffinity("ff"), 1, 0};
  CMUserSession bob{CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 2), "bob", CMAffinity("ff"), 1,
                    0};
  ASSERT_EQ(bob.acquireOwnership(resources[2], kExclusive, nullptr, CMAuthorizationRequest::kAccessNone, nullptr), 0u);
  // The update takes no session as an argument and owns the members for the active one, so alice
  // must be set here for the ownership step to apply.
  sessions.setActiveSession(&alice);
  UpdateGroup group(members({0, 1, 2, 3, 4}), &configuration);
  CMDefErrorSet errors;
  const unsigned refused = cmrc::wide(cmrc::kOwnedByAnother);
  EXPECT_EQ(group.update(errors, 1, nullptr, nullptr, nullptr, nullptr), refused);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
  for (Resource* r : resources) EXPECT_TRUE(r->updateTypes.empty());
  EXPECT_EQ(errorCodes(errors), (std::vector<unsigned>{refused}));
  // Fast mode was never switched on, so the ownership check comes before any talk with the system
  // and there is nothing to undo.
  EXPECT_EQ(system.fastModeOn, 0);
  // Once free, the update owns every member while it runs and gives them all back.
  bob.releaseOwnership(resources[2], kExclusive);
  CMDefErrorSet more;
  EXPECT_EQ(group.update(more, 1, nullptr, nullptr, nullptr, nullptr), 0u);
  // All five are updated once, and the count of 0 below shows that the holds lasted no longer than
  // the update.
  for (Resource* r : resources) EXPECT_EQ(r->updateTypes.size(), 1u);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
  // The session is a local of this test, so the pointer has to be cleared before it goes out of
  // scope.
  sessions.setActiveSession(nullptr);
}

TEST_F(SelectionUpdateTest, RefusedAccessStopsTheUpdateBeforeAnyMember) {
  // With checking on and no session to check for, every member refuses.
  sessions.setAccessChecking(true);
  UpdateGroup group(members({0, 1, 2}), &configuration);
  CMDefErrorSet errors;
  // Access is checked even for a comparison, and before the fetch: no request reaches the system
  // and no member is updated.
  EXPECT_EQ(group.update(errors, 3, nullptr, nullptr, nullptr, nullptr), cmrc::wide(cmrc::kNoSessionForAccess));
  for (Resource* r : resources) EXPECT_TRUE(r->updateTypes.empty());
  EXPECT_TRUE(system.fetches.empty());
  sessions.setAccessChecking(false);
  // The same group is used again and succeeds, so the earlier refusal is not remembered in the
  // group.
  EXPECT_EQ(group.update(errors, 3, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(system.fetches.size(), 1u);
}

TEST_F(SelectionUpdateTest, ManagedSystemsRunInParallelAndTheFirstFailureIsKept) {
  ScriptedSystem second{20, &configuration};
  ScriptedSystem third{30, &configuration};
  for (ScriptedSystem* s : {&second, &third}) {
    directory.registerItem(s);
    directory.addRoot(s);
  }
  const unsigned failed = cmrc::wide(6600);
  // The failing system ends first; the others end after it with success, so a result
  // that kept the last answer would read 0.
  std::latch failedDone(1);
  system.updateAnswer = failed;
  system.onUpdate = [&] { failedDone.count_down(); };
  second.onUpdate = [&] { failedDone.wait(); };
  third.onUpdate = [&] { failedDone.wait(); };
  UpdateGroup group(list({&system, &second, &third}), &configuration);
  CMDefErrorSet errors;
  EXPECT_EQ(group.update(errors, 3, nullptr, nullptr, nullptr, nullptr), failed);
  // All three are updated, so a failure in one system does not keep the others from running.
  EXPECT_EQ(system.updates.load() + second.updates.load() + third.updates.load(), 3);
  // Managed systems as members are updated directly through their own update call; the batched
  // fetch is for resources.
  EXPECT_TRUE(system.fetches.empty());
}

TEST_F(SelectionUpdateTest, AThrowingSystemIsAFailureAndTheOthersStillRun) {
  ScriptedSystem second{20, &configuration};
  directory.registerItem(&second);
  // Thrown from the hook, so the update neither counts nor answers. The group has to turn the
  // exception into an error for this system instead of letting it reach the caller.
  system.onUpdate = [] { throw CMException(CMReturnCode::_ReturnCode(6600), 1); };
  UpdateGroup group(list({&system, &second}), &configuration);
  CMDefErrorSet errors;
  EXPECT_NE(group.update(errors, 3, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(second.updates.load(), 1);
  ASSERT_EQ(errors.entries(), 1u);
  // The recorded error names the system that threw, which is how the caller learns which member
  // failed when the answer is one code for the whole group.
  EXPECT_EQ(dynamic_cast<const CMDefError*>(errors.at(0))->getHandle(), system.getHandle());
  EXPECT_EQ(backgroundRole.backgroundErrorCount(), 1);
}

TEST_F(SelectionUpdateTest, ValidationReachesEveryMemberAndAFailedWalkSaysWhy) {
  resources[0]->validationErrors = {"first"};
  resources[2]->validationErrors = {"third", "again"};
  UpdateGroup group(members({0, 1, 2}), &configuration);
  CMDefErrorSet errors;
  group.validate(errors, nullptr, CMDefError::kSeverityDefault);
  // One error from R1, none from R2 and two from R3. All three members share one system, so fast
  // mode goes on and off once for the whole validation.
  EXPECT_EQ(errors.entries(), 3u);
  EXPECT_EQ(system.fastModeOn, 1);
  EXPECT_EQ(system.fastModeOff, 1);

  UpdateGroup missing(members({0}) + "," + hex(CMConfigHandle::createPermanentHandle(4, 99)), &configuration);
  CMDefErrorSet none;
  // validate returns nothing, so a list that cannot be walked has to show up in the error set;
  // otherwise an empty set would look like a valid group.
  missing.validate(none, nullptr, CMDefError::kSeverityDefault);
  EXPECT_EQ(errorCodes(none), (std::vector<unsigned>{cmrc::wide(cmrc::kSelectionMemberMissing)}));
}

}  // namespace selection_group_test
