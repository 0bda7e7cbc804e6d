// The selection group's deletion, replication and copying of its members, over scripted
// members: what each member is asked in which order, which codes stop the walk, what is
// owned meanwhile and given back, and whether the group's work unit commits or backs out.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agents/selection_group.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/result_object.h"
#include "tests/support/handles.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace selection_group_copy_test {

constexpr auto kShared = CMConfigItem::kOwnShared;
constexpr auto kExclusive = CMConfigItem::kOwnExclusive;
// The code expected for a member whose copy was never tried because an earlier one failed. It is
// spelled out as a number (0x4217A3) instead of going through w(), so the test pins the exact
// value.
constexpr unsigned kNotCopied = 0x420000 + 6051;

// The text is copied into the returned string, so it does not depend on the local buffer once the
// function returns. Handles are compared in this form throughout, and list() joins it into a
// group's member text.
std::string hex(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize];
  return handle.getExternChar(text, sizeof text);
}

// Scripted answers may be bare numbers, but the group is expected to answer with the widened form:
// a member answering 24 must come back as w(24).
unsigned w(unsigned number) { return cmrc::wide(number); }

// What the items were asked, in order: "delete A1 9" (with the reason), "actual A1",
// "replicate A1 3", and of the target "copy A1 6" (with the copy type and " shared" when
// the session owned the source shared); each with " owned" when the active session owned
// the asked item exclusively at that moment.
using Events = std::vector<std::string>;

// All members write to one event log, so the order of calls across different members can be
// checked. The session is the one passed at construction and not looked up per call, so the "
// owned" and " shared" marks describe that session even if another one is made active.
class Member : public zebtest::ScriptedItem {
 public:
  // Events and session are kept by reference and must outlive the item. Copies made in
  // copyAsChildFast are handed the same two, so they log to the same place.
  Member(int type, unsigned long id, CMConfigItem* parent, const char* name, Events& events,
         CMUserSession& session)
      : ScriptedItem(type, id, parent, name), events_(events), session_(session) {
    createLock("Member", 3);
  }
  // Given as the answer to every access question this item is asked, whatever kind of access is
  // requested; 0 grants it. Set on SYSA it acts as the parent's refusal, set on A1 as the member's
  // own.
  unsigned accessRefusal = 0;
  // Any value but 0 ends replicate() before a handle is added to the results.
  unsigned replicateAnswer = 0;
  // Copies made below this item: the answer for each source by name (0 when absent).
  std::map<std::string, unsigned> copyAnswers;
  // Numbers the copies made below this item, so that their ids differ: 8000, then 8001 and so on.
  int copies = 0;
  // The one remembered version this item accepts. With the default 0, a group that remembers 7 for
  // it is out of date.
  int version = 0;

  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    return accessRefusal;
  }
  // Only an exact match passes; a remembered number that is higher fails just like a lower one.
  int isVersionNumberOK(const VersionNumber& remembered, VersionNumber::_VersionNumberType) const override {
    return static_cast<long>(remembered) == version ? 1 : 0;
  }
  // The event is noted before the scripted answer is given, so a deletion that fails still appears
  // in the log. That is how the tests tell a member that refused from one that was never asked.
  unsigned deleteFromConfig(int mode, const unsigned* flags, int reason, CMSubstitutionText* text) override {
    note("delete " + name_ + " " + std::to_string(reason));
    return ScriptedItem::deleteFromConfig(mode, flags, reason, text);
  }
  unsigned deleteActual(CMDefErrorSet* errors, CMRCUpdateSet* set) override {
    note("actual " + name_);
    return ScriptedItem::deleteActual(errors, set);
  }
  // The counter text is added to the event only when there is one: "replicate A1 2 N" against
  // "replicate A2 1".
  unsigned replicate(CMCollection& results, int count, char* text, const unsigned*) override {
    note("replicate " + name_ + " " + std::to_string(count) + (text != nullptr ? std::string(" ") + text : ""));
    if (replicateAnswer != 0) return replicateAnswer;
    for (int i = 0; i < count; ++i) {
      // The ids restart at 9000 for each member, so two members replicated twice give four handles
      // with only two different ids. Tests therefore count the results and do not compare them.
      // The handles are heap objects that the test must delete.
      results.push_back(new CMConfigHandle(CMConfigHandle::createPermanentHandle(4, 9000 + i)));
    }
    return 0;
  }
  // Called on the target, with the member as source. The attempt is logged first, then the answer
  // scripted for the source's name decides between a failure with no item and a new child of this
  // item.
  CMConfigItem* copyAsChildFast(CMConfigItem& source, CMReturnCode* rc, CMCollection*, void*, int mode, int* done,
                                CMSubstitutionText* text, int) override {
    std::string sourceName = source.getNameText(49);
    // Looked up while the copy is running, so it proves that the source is held at that moment and
    // not merely at some point before. A move owns the parent instead, and its events lack the
    // mark.
    const bool sourceShared = session_.ownershipCount(source.getHandle(), kShared) > 0;
    // note() may add " owned", which speaks of this item, the target, and not of the source: "copy
    // A1 6 shared owned" means the source is shared and the target held exclusively.
    note("copy " + sourceName + " " + std::to_string(mode) + (sourceShared ? " shared" : ""));
    const auto answer = copyAnswers.find(sourceName);
    // An entry of 0 counts the same as no entry, so a script can be reset without erasing it.
    if (answer != copyAnswers.end() && answer->second != 0) {
      *rc = CMReturnCode(answer->second);
      // The source's name travels back as the substitution text, but only if the caller passed
      // somewhere to put it.
      if (text != nullptr) *text = CMSubstitutionText(1, sourceName.c_str());
      return nullptr;
    }
    *rc = CMReturnCode();
    *done = 0;
    // The copy is this item's child, which its children set owns.
    return new Member(4, 8000 + static_cast<unsigned long>(copies++), this, ("copy of " + sourceName).c_str(), events_,
                      session_);
  }

 private:
  // Ownership is read at the moment of the call. Moving this check to the end of a test would
  // always find it given back.
  void note(const std::string& event) {
    events_.push_back(event + (session_.ownershipCount(getHandle(), kExclusive) > 0 ? " owned" : ""));
  }
  Events& events_;
  CMUserSession& session_;
};

class Group : public CMSelectionGroup {
 public:
  // Builds the group from its text form: the member handles, then, if given, the versions
  // remembered for them. The nth version belongs to the nth member, so members A2,A1 with versions
  // "0,7" make A1 remember 7. With no versions the second part is left out entirely, not written
  // empty.
  Group(unsigned long id, const std::string& members, CMConfigurationPorts* configuration,
        const std::string& versions = "")
      : CMSelectionGroup(CMConfigHandle::createTemporaryHandle(CMObjectType(CMObjectType::kSelectionGroup), id),
                         ("<16;0;1;" + members + ";>" + (versions.empty() ? "" : "<18;0;1;" + versions + ";>")).c_str(),
                         configuration) {}
  using CMSelectionGroup::setCopyResultInEach;
};

// Two systems: SYSA with A1, A2 and A3, SYSB with B1; a target T. Alice is active and in
// update mode.
class SelectionGroupCopyTest : public ::testing::Test {
 protected:
  // Every item must be registered before a group can find it by handle; a handle that was not,
  // such as 00000000DEADBEEF, counts as a missing member. The casts give the list one element
  // type.
  SelectionGroupCopyTest() {
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&sysA), static_cast<CMConfigItem*>(&a1),
                               static_cast<CMConfigItem*>(&a2), static_cast<CMConfigItem*>(&a3),
                               static_cast<CMConfigItem*>(&sysB), static_cast<CMConfigItem*>(&b1),
                               static_cast<CMConfigItem*>(&target), static_cast<CMConfigItem*>(&alice),
                               static_cast<CMConfigItem*>(&bob)}) {
      directory.registerItem(item);
    }
    directory.addRoot(&sysA);
    directory.addRoot(&sysB);
    directory.addRoot(&target);
    alice.setMode(1);
    // Bob is not made active; he serves as the other session whose ownership gets in the way.
    bob.setMode(1);
    sessions.setActiveSession(&alice);
  }
  // Runs before the fixture's fields are destroyed, so the sessions port, which outlives Alice, is
  // not left pointing at her.
  ~SelectionGroupCopyTest() override { sessions.setActiveSession(nullptr); }

  // Keeps the order given, which is the order in which the group walks its members. Tests use this
  // to choose who is asked first.
  std::string list(std::initializer_list<const CMConfigItem*> items) {
    std::string text;
    for (const CMConfigItem* item : items) text += (text.empty() ? "" : ",") + hex(item->getHandle());
    return text;
  }
  int exclusivelyOwned() const { return alice.ownedObjectCount(); }

  // Must stay the first field: the references below are initialised from it, and fields are
  // initialised in the order they are declared.
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeBackground& backgroundRole = configuration.buildBackground();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  // Declared before the members, which hold a reference to it, so that it is built earlier and
  // destroyed later. The same holds for Alice below.
  Events events;
  CMUserSession alice{CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 1), "alice",
                      CMAffinity("ff"), 1, 0};
  CMUserSession bob{CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 2), "bob", CMAffinity("ff"), 1,
                    0};
  Member sysA{2, 10, nullptr, "SYSA", events, alice};
  // Allocated with new and not deleted here because the parent's children set owns its children.
  // SYSA, declared just above, has to exist first.
  Member& a1 = *new Member(4, 11, &sysA, "A1", events, alice);
  Member& a2 = *new Member(4, 12, &sysA, "A2", events, alice);
  Member& a3 = *new Member(4, 13, &sysA, "A3", events, alice);
  Member sysB{2, 20, nullptr, "SYSB", events, alice};
  Member& b1 = *new Member(4, 21, &sysB, "B1", events, alice);
  Member target{2, 30, nullptr, "T", events, alice};
};

// ---- Deleting definitions ----

TEST_F(SelectionGroupCopyTest, DefinitionsAreDeletedInOneWorkUnitThatTheFirstFailureBacksOut) {
  struct Case {
    const char* what;
    // Always scripted on A2, wherever it stands in the row's member list; in the row for the bare
    // code A2 is the only member.
    unsigned secondAnswer;
    std::string members;
    unsigned result;
    Events asked;
    int committed;
    int backedOut;
  };
  // With 6046 from A2 the log ends at A2: A3 is not asked, and the one work unit is backed out,
  // taking A1's deletion with it. In the last row A1 comes before the missing handle yet is not
  // deleted, so members are resolved before the first deletion starts.
  const Case cases[] = {
      {"all deleted", 0, list({&a1, &a2, &a3}), 0, {"delete A1 9 owned", "delete A2 9 owned", "delete A3 9 owned"}, 1,
       0},
      {"the second fails", 6046, list({&a1, &a2, &a3}), w(6046), {"delete A1 9 owned", "delete A2 9 owned"}, 0, 1},
      {"a bare code is widened", 24, list({&a2}), w(24), {"delete A2 9 owned"}, 0, 1},
      {"a member gone", 0, list({&a1}) + ",00000000DEADBEEF", w(cmrc::kSelectionMemberMissing), {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One fixture serves all rows, so whatever a row leaves behind has to be cleared or scripted
    // anew.
    events.clear();
    a2.deleteFromConfigAnswer = c.secondAnswer;
    // The store counts over its whole life; only the difference belongs to this row.
    const int committed = store.workUnitsCommitted();
    const int backedOut = store.workUnitsBackedOut();
    Group group(1, c.members, &configuration);
    CMSubstitutionText text;
    EXPECT_EQ(group.deleteFromConfig(1, nullptr, 9, &text), c.result);
    EXPECT_EQ(events, c.asked);
    EXPECT_EQ(store.workUnitsCommitted() - committed, c.committed);
    EXPECT_EQ(store.workUnitsBackedOut() - backedOut, c.backedOut);
    EXPECT_EQ(exclusivelyOwned(), 0) << "ownership given back";
    // Asked for without waiting, so that a lock still held would show as another answer and not
    // stall the test.
    EXPECT_EQ(directory.getCrossGroupLock(kLockExclusive, kLockNoWait), kLockGranted) << "lock given back";
    // The check above took the lock itself. Unless it is released here, the next row's group would
    // find it held.
    directory.releaseCrossGroupLock(kLockExclusive);
  }
}

// Access and versions are checked for all members before the first deletion, which is why the log
// stays empty even when the offending member is last in the list.
TEST_F(SelectionGroupCopyTest, ARefusalBeforeTheDeletionDeletesNothing) {
  // The rows script refusals through isAuthorizedToAccess, so access checking is turned on first.
  sessions.setAccessChecking(true);
  struct Case {
    const char* what;
    Member* refusing;
    unsigned refusal;
    std::string versions;
    unsigned result;
    std::string text;
  };
  // A plain access refusal by the parent is turned into kParentRefusedDelete and names a member,
  // A2, the first in the list. Any other parent code, here 6600, passes through unchanged, and so
  // does a member's own refusal.
  const Case cases[] = {
      {"the parent refuses the change", &sysA, w(cmrc::kAccessRefused), "", w(cmrc::kParentRefusedDelete),
       "A2"},
      {"the parent refuses otherwise", &sysA, w(6600), "", w(6600), ""},
      {"a member refuses full access", &a1, w(cmrc::kAccessRefused), "", w(cmrc::kAccessRefused), ""},
      {"a member's version moved on", nullptr, 0, "0,7", w(cmrc::kVersionMismatch), "A1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    if (c.refusing != nullptr) c.refusing->accessRefusal = c.refusal;
    Group group(1, list({&a2, &a1}), &configuration, c.versions);
    CMSubstitutionText text;
    EXPECT_EQ(group.deleteFromConfig(0, nullptr, 9, &text), c.result);
    // Searching for an empty string always succeeds, so rows without a text accept whatever text
    // comes back.
    EXPECT_EQ(std::string(static_cast<const char*>(text)).find(c.text) != std::string::npos, true)
        << static_cast<const char*>(text);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(exclusivelyOwned(), 0);
    // The same Member objects serve the later rows; a refusal left standing would hide the reason
    // the next row is about.
    if (c.refusing != nullptr) c.refusing->accessRefusal = 0;
  }
}

// ---- Deleting actual objects ----

TEST_F(SelectionGroupCopyTest, ActualObjectsAreDeletedUntilOneFailsAndThenTheDefinitions) {
  const unsigned missing = w(cmrc::kNotSupported);
  struct Case {
    const char* what;
    bool both;
    unsigned secondActual;
    unsigned secondDefined;
    unsigned result;
    Events asked;
    int errors;
  };
  // The missing code is the answer when only actual objects are deleted, but becomes 0 when
  // definitions go too. Any other actual failure keeps the definitions untouched. Only the failing
  // definition leaves an entry in the error set; the failing actual deletion leaves none.
  const Case cases[] = {
      {"actual only", false, 0, 0, 0, {"actual A1 owned", "actual A2 owned"}, 0},
      {"actual only, the first fails", false, w(6057), 0, w(6057), {"actual A1 owned", "actual A2 owned"}, 0},
      // One not there is as good as deleted: the others' real objects still go, and the
      // answer says one was missing.
      {"actual only, one not there", false, missing, 0, missing, {"actual A1 owned", "actual A2 owned"}, 0},
      {"both", true, 0, 0, 0, {"actual A1 owned", "actual A2 owned", "delete A1 0 owned", "delete A2 0 owned"}, 0},
      {"both, an actual object not there", true, missing, 0, 0,
       {"actual A1 owned", "actual A2 owned", "delete A1 0 owned", "delete A2 0 owned"}, 0},
      {"both, an actual deletion fails", true, w(6057), 0, w(6057), {"actual A1 owned", "actual A2 owned"}, 0},
      {"both, a definition fails", true, 0, w(6046), w(6046),
       {"actual A1 owned", "actual A2 owned", "delete A1 0 owned", "delete A2 0 owned"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    a2.deleteActualAnswer = c.secondActual;
    a2.deleteFromConfigAnswer = c.secondDefined;
    Group group(1, list({&a1, &a2, &a3}), &configuration);
    CMDefErrorSet errors;
    // The third member is reached only when the second succeeds or its real object is not
    // there.
    const unsigned result = c.both ? group.deleteDefinedAndActual(&errors, nullptr) : group.deleteActual(&errors, nullptr);
    EXPECT_EQ(result, c.result);
    // The table lists only what A1 and A2 are asked; the events of A3 depend on A2's answers and
    // are worked in below.
    Events asked = c.asked;
    if (c.secondActual == 0 || c.secondActual == missing) {
      // Position 2 lies right after the two actual deletions and before any definition: actual A1,
      // A2, A3, then delete A1, A2. All actual objects are dealt with before the first definition.
      asked.insert(asked.begin() + 2, "actual A3 owned");
    }
    // A3's definition is reached only if the definitions are tried at all and A2's goes through.
    // With w(6046) from A2 the log ends at "delete A2 0 owned".
    if (c.both && (c.secondActual == 0 || c.secondActual == missing) && c.secondDefined == 0) {
      asked.push_back("delete A3 0 owned");
    }
    EXPECT_EQ(events, asked);
    EXPECT_EQ(static_cast<int>(errors.entries()), c.errors);
    if (c.errors > 0) {
      const auto* error = dynamic_cast<const CMDefError*>(errors.at(0));
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(static_cast<unsigned>(error->getErrorType()), c.result);
      // The entry is filed under the group's handle, not that of the member whose deletion failed.
      EXPECT_EQ(error->getHandle(), group.getHandle());
    }
    EXPECT_EQ(exclusivelyOwned(), 0);
  }
}

// A1 comes first and has no objection of its own, yet it is not deleted either: access and
// ownership are settled for all members before the first one is asked.
TEST_F(SelectionGroupCopyTest, NoActualObjectIsDeletedWithoutFullAccessOrWhileAnotherSessionOwnsAMember) {
  sessions.setAccessChecking(true);
  a2.accessRefusal = w(cmrc::kAccessRefused);
  Group group(1, list({&a1, &a2}), &configuration);
  EXPECT_EQ(group.deleteActual(nullptr, nullptr), w(cmrc::kAccessRefused));
  EXPECT_EQ(group.deleteDefinedAndActual(nullptr, nullptr), w(cmrc::kAccessRefused));
  // Lifted so that the next refusal can only come from Bob's ownership. His hold is merely shared,
  // but that is enough to deny the exclusive one a deletion needs.
  a2.accessRefusal = 0;
  ASSERT_EQ(bob.acquireOwnership(&a2, kShared, nullptr, CMAuthorizationRequest::kAccessNone, nullptr), 0u);
  EXPECT_EQ(group.deleteActual(nullptr, nullptr), w(cmrc::kOwnedByAnother));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(exclusivelyOwned(), 0);
  bob.releaseOwnership(&a2, kShared);
}

// ---- Replication ----

TEST_F(SelectionGroupCopyTest, MembersAreReplicatedUnderTheirParentOwnedWhileTheyAreShared) {
  Group group(1, list({&a1, &a3}), &configuration);
  CMCollection results;
  char counter[] = "N";
  EXPECT_EQ(group.replicate(results, 2, counter, nullptr), 0u);
  // The events carry no " owned", so the members are not held exclusively while they are
  // replicated.
  EXPECT_EQ(events, (Events{"replicate A1 2 N", "replicate A3 2 N"}));
  // Two members with two replicas each.
  EXPECT_EQ(results.size(), 4u);
  for (CMCollectable* entry : results) delete entry;
  EXPECT_EQ(alice.ownedObjectCount(), 0);
}

TEST_F(SelectionGroupCopyTest, ReplicationRefusals) {
  struct Case {
    const char* what;
    std::string members;
    std::string versions;
    unsigned result;
    Events asked;
    int backedOut;
  };
  // Different parents are refused with the bare kNoParent and nothing is backed out. A stale
  // version does cost one backed-out work unit, though no member was asked, and reads kSourceStale
  // where a deletion reports kVersionMismatch. In the last row A1 fails as the second of three, so
  // A3 is never asked.
  const Case cases[] = {
      {"two parents", list({&a1, &b1}), "", cmrc::kNoParent, {}, 0},
      {"a member's version moved on", list({&a1, &a2}), "0,3", w(cmrc::kSourceStale), {}, 1},
      {"the second replication fails", list({&a2, &a1, &a3}), "", w(6010), {"replicate A2 1", "replicate A1 1"},
       1},
  };
  // Set for all rows, but only the last gets as far as asking A1.
  a1.replicateAnswer = w(6010);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    const int backedOut = store.workUnitsBackedOut();
    Group group(1, c.members, &configuration, c.versions);
    CMCollection results;
    EXPECT_EQ(group.replicate(results, 1, nullptr, nullptr), c.result);
    EXPECT_EQ(events, c.asked);
    EXPECT_EQ(store.workUnitsBackedOut() - backedOut, c.backedOut);
    EXPECT_EQ(alice.ownedObjectCount(), 0);
    // Handles made before the failure, here A2's, may still be in the collection, so it is emptied
    // after refusals too.
    for (CMCollectable* entry : results) delete entry;
  }
}

// ---- Copying and moving ----

struct Outcome {
  std::string handle;
  unsigned code;
  // Whether the result carries a new item, not whether a copy was attempted.
  bool copied;
  // Lets whole result lists be compared at once, which also checks their length and order.
  bool operator==(const Outcome&) const = default;
};

// The cast is unchecked, so this is only for collections filled by copyInto, not for the handles
// that replicate() returns.
std::vector<Outcome> outcomes(const CMCollection& results) {
  std::vector<Outcome> seen;
  for (const CMCollectable* entry : results) {
    const auto& result = static_cast<const CMCopyGroupResult&>(*entry);
    seen.push_back({hex(result.handle), result.returnCode.code(), result.newItem != nullptr});
  }
  return seen;
}

void freeAll(CMCollection& results) {
  for (CMCollectable* entry : results) delete entry;
  // The collection holds plain pointers; clearing it lets a test pass the same collection to a
  // second copyInto.
  results.clear();
}

TEST_F(SelectionGroupCopyTest, AfterTheFirstFailedCopyTheOthersAreNotTriedButTheCopiesMadeAreKept) {
  target.copyAnswers["A2"] = w(6010);
  Group group(1, list({&a1, &a2, &a3}), &configuration);
  CMCollection results;
  const int committed = store.workUnitsCommitted();
  // Type 6 leaves the sources in place; type 7, used further down, deletes them after the copying.
  group.copyInto(target, results, nullptr, 6);
  // Each member gets a result in list order, including A3, which was never tried. A failed copy
  // still commits the unit, so A1's copy stays.
  EXPECT_EQ(outcomes(results), (std::vector<Outcome>{{hex(a1.getHandle()), 0, true},
                                                     {hex(a2.getHandle()), w(6010), false},
                                                     {hex(a3.getHandle()), kNotCopied, false}}));
  // The target is owned, the members shared.
  EXPECT_EQ(events, (Events{"copy A1 6 shared owned", "copy A2 6 shared owned"}));
  EXPECT_EQ(store.workUnitsCommitted() - committed, 1);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
  freeAll(results);
}

TEST_F(SelectionGroupCopyTest, AMoveDeletesEachCopiedSourceAndTheFirstFailedDeletionBacksTheMoveOut) {
  struct Case {
    const char* what;
    unsigned secondDeletion;
    std::vector<unsigned> codes;
    int committed;
    int backedOut;
  };
  // When A2's deletion fails, it keeps its own code w(6046), while A1 and A3 get kWorkEnded
  // because their work was undone along with it.
  const Case cases[] = {
      {"all moved", 0, {0, 0, 0}, 1, 0},
      // The whole move is backed out: the members whose copy and deletion went well are
      // told so.
      {"the second source cannot be deleted", w(6046), {w(cmrc::kWorkEnded), w(6046), w(cmrc::kWorkEnded)}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    a2.deleteFromConfigAnswer = c.secondDeletion;
    const int committed = store.workUnitsCommitted();
    const int backedOut = store.workUnitsBackedOut();
    Group group(1, list({&a1, &a2, &a3}), &configuration);
    CMCollection results;
    group.copyInto(target, results, nullptr, 7);
    // Every source is deleted, the third also after the second failed; the members'
    // parent is owned, which covers them: they are not owned themselves.
    EXPECT_EQ(events, (Events{"copy A1 7 owned", "copy A2 7 owned", "copy A3 7 owned", "delete A1 0", "delete A2 0",
                              "delete A3 0"}));
    EXPECT_EQ(alice.ownershipCount(sysA.getHandle(), kExclusive), 0);
    const std::vector<Outcome> seen = outcomes(results);
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // Codes are compared by position, so they must stand in the order of the member list.
      EXPECT_EQ(seen[i].code, c.codes[i]) << i;
      // Copies backed out are not handed on.
      EXPECT_EQ(seen[i].copied, c.backedOut == 0) << i;
    }
    EXPECT_EQ(store.workUnitsCommitted() - committed, c.committed);
    EXPECT_EQ(store.workUnitsBackedOut() - backedOut, c.backedOut);
    EXPECT_EQ(alice.ownedObjectCount(), 0);
    freeAll(results);
  }
}

TEST_F(SelectionGroupCopyTest, ACopyOwnsTheMembersSharedAndAMoveTheirParent) {
  // Another session holding a member shared keeps a move (which owns the parent
  // exclusively) out, but not a copy.
  ASSERT_EQ(bob.acquireOwnership(&a1, kShared, nullptr, CMAuthorizationRequest::kAccessNone, nullptr), 0u);
  Group group(1, list({&a1, &a2}), &configuration);
  CMCollection results;
  // Bob's shared hold and Alice's shared hold on A1 can exist together, so the copy goes through.
  group.copyInto(target, results, nullptr, 6);
  EXPECT_EQ(outcomes(results), (std::vector<Outcome>{{hex(a1.getHandle()), 0, true}, {hex(a2.getHandle()), 0, true}}));
  freeAll(results);
  events.clear();
  // The move needs SYSA exclusively, and Bob's hold on its child A1 stands in the way. Nothing is
  // copied or deleted.
  group.copyInto(target, results, nullptr, 7);
  EXPECT_TRUE(events.empty());
  // Only failure is required here, not a particular code. The size check that follows keeps this
  // loop from passing on an empty list.
  for (const Outcome& seen : outcomes(results)) EXPECT_NE(seen.code, 0u);
  EXPECT_EQ(results.size(), 2u);
  freeAll(results);
  bob.releaseOwnership(&a1, kShared);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
}

TEST_F(SelectionGroupCopyTest, ARefusalBeforeAnyCopyIsEveryMembersResult) {
  target.version = 4;
  struct Case {
    const char* what;
    std::string versions;
    unsigned targetVersion;
    unsigned code;
    std::string text;
  };
  // The target is at version 4, so remembering 3 fails and names the target. In the second row the
  // target matches, but A2 is at 0 while the group remembers 1; that result carries no text.
  const Case cases[] = {
      {"the target's version moved on", "", 3, w(cmrc::kVersionMismatch), "T"},
      {"a member's version moved on", "0,1", 4, w(cmrc::kSourceStale), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    Group group(1, list({&a1, &a2}), &configuration, c.versions);
    CMCollection results;
    group.copyInto(target, results, &c.targetVersion, 6);
    ASSERT_EQ(results.size(), 2u);
    for (const CMCollectable* entry : results) {
      const auto& result = static_cast<const CMCopyGroupResult&>(*entry);
      EXPECT_EQ(result.returnCode.code(), c.code);
      // Compared whole, so an empty expectation means there must be no text at all.
      EXPECT_EQ(std::string(static_cast<const char*>(result.subText)), c.text);
    }
    EXPECT_TRUE(events.empty());
    freeAll(results);
  }
  // Without a work unit no copy can start, and this too is reported once per member and not as a
  // single answer.
  store.setNoWorkUnit(true);
  Group group(1, list({&a1, &a2}), &configuration);
  CMCollection results;
  group.copyInto(target, results, nullptr, 6);
  EXPECT_EQ(outcomes(results), (std::vector<Outcome>{{hex(a1.getHandle()), w(cmrc::kNoWorkUnit), false},
                                                     {hex(a2.getHandle()), w(cmrc::kNoWorkUnit), false}}));
  freeAll(results);
  store.setNoWorkUnit(false);
}

// ---- Deleting actual objects through the items' own delete-actual path ----

// A managed system with two queues; the actual side's answer is scripted on the actual
// port, as the agent's reply would reach it.
class SelectionDeleteActualTest : public ::testing::Test {
 protected:
  // Unlike the fixture above, no session is made active here, and the members are test resources
  // whose deletion runs through the actual port.
  SelectionDeleteActualTest() {
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&system), static_cast<CMConfigItem*>(q1),
                               static_cast<CMConfigItem*>(q2)}) {
      directory.registerItem(item);
    }
    directory.addRoot(&system);
    system.setAgentExchange(&agent);
  }

  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  zebtest::FakeAgents& agents = configuration.buildAgents();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::TestSystem system{zebtest::handleOf(2, 1), nullptr, "SYS1"};
  zebtest::ScriptedAgent agent;
  // Created with the system as parent, so the system has to be declared before the queues.
  zebtest::TestResource* q1 = new zebtest::TestResource(zebtest::handleOf(4, 3), &system, nullptr, "Q1");
  zebtest::TestResource* q2 = new zebtest::TestResource(zebtest::handleOf(4, 4), &system, nullptr, "Q2");
};

TEST_F(SelectionDeleteActualTest, AnActualObjectNotThereStillLetsTheDefinitionsGo) {
  struct Case {
    const char* what;
    unsigned actualAnswer;  // the error the actual side adds; 0 none
    unsigned result;
    int sets;               // update sets sent
    bool definitionsGone;
  };
  // An agent failure on Q1 ends the walk after one set, and both definitions stay. With
  // kNotSupported both sets are still sent, both definitions go and the overall answer is 0.
  const Case cases[] = {
      {"deleted on the actual side", 0, 0, 2, true},
      {"not there", w(cmrc::kNotSupported), 0, 2, true},
      {"the agent fails", w(cmrc::kAgentFailed), w(cmrc::kAgentFailed), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q1->deleteReasons.clear();
    q2->deleteReasons.clear();
    // Serves both as the base for this row's count and as the index of its first set: if two sets
    // were sent before, this row's first is at index 2.
    const int sent = actuals.updateSetsExecuted();
    // Also passed 0, so that a row without an error does not inherit the previous one's.
    actuals.failExecuteWith(c.actualAnswer);
    Group group(1, hex(q1->getHandle()) + "," + hex(q2->getHandle()), &configuration);
    CMDefErrorSet errors;
    EXPECT_EQ(group.deleteDefinedAndActual(&errors, nullptr), c.result);
    // Each member's deletion is its own set; the first that fails stops the walk, one
    // whose real object is not there does not.
    EXPECT_EQ(actuals.updateSetsExecuted() - sent, c.sets);
    EXPECT_EQ(actuals.executedSets().at(static_cast<std::size_t>(sent)).at(0).resourceName, "Q1");
    // The size counts deletions, so 1 also rules out a definition being deleted twice.
    EXPECT_EQ(q1->deleteReasons.size(), c.definitionsGone ? 1u : 0u);
    EXPECT_EQ(q2->deleteReasons.size(), c.definitionsGone ? 1u : 0u);
  }
}

}  // namespace selection_group_copy_test
