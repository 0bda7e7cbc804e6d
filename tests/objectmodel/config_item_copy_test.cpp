// Copying items: refusals and their codes, recursive copies, instances of prototypes
// and the symbolic-parameter setting, moves through the copy, replication and its
// names, the right to create below the target, back-out of a failed copy, selection
// groups of children.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/substitution_text.h"
#include "manager/user_session.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item_set.h"
#include "tests/support/copy_test_items.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace config_item_copy_test {

using zebtest::CopyItem;


// Owns the handles that copying and replication put into the list. Deleting them in the destructor
// also covers a test left early by a failed ASSERT.
struct Handles {
  CMCollection list;
  ~Handles() {
    for (CMCollectable* handle : list) delete handle;
  }
};

// Lists names in child order, which several tests rely on. The cast is unchecked, so every child
// below the parents passed here must be a CopyItem.
std::vector<std::string> childNames(const CMConfigItem& parent) {
  std::vector<std::string> names;
  for (const CMConfigItem* child : parent.childItems())
    names.push_back(static_cast<const CopyItem*>(child)->name());
  return names;
}

// SYS (root, own lock) holding A (with A1, A2) and B; a second system OTHER (own lock)
// holding T; every record stored. B and T accept plain copies.
class CopyTest : public zebtest::CopyTreeTest {
 protected:
  CopyTest() {
    directory.addRoot(&system);
    directory.addRoot(&other);
    a = add(new CopyItem(3, 1001, &system, "A"));
    a1 = add(new CopyItem(4, 1001, a, "A1"));
    a2 = add(new CopyItem(4, 1002, a, "A2"));
    b = add(new CopyItem(3, 1002, &system, "B"));
    t = add(new CopyItem(3, 1003, &other, "T"));
    // Only B and T are opened for plain copies here; a test that uses another target has to set
    // its accept field itself.
    b->accept = t->accept = CMConfigItem::kCopy;
    // Every item gets its record first, so the later checks of stored records and record counts
    // start from a complete tree.
    for (CopyItem* item : {&system, &other, a, a1, a2, b, t}) EXPECT_EQ(item->store(), 1);
  }
  // SYS and OTHER each have a lock of their own. A move from A to B therefore stays within one
  // lock, while a move from A to T crosses two and has to go through a copy.
  CopyItem system{2, 1001, nullptr, "SYS", 1};
  CopyItem other{2, 1002, nullptr, "OTHER", 1};
  // Plain pointers: the items hang below system and other, which are declared first.
  CopyItem* a;
  CopyItem* a1;
  CopyItem* a2;
  CopyItem* b;
  CopyItem* t;
};

TEST_F(CopyTest, CopiesTheSubtreeBelowTheTarget) {
  Handles created;
  CMReturnCode rc;
  CMConfigItem* copy =
      b->copyAsChild(*a, {.rc = &rc, .created = &created.list});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(rc, CMReturnCode());
  EXPECT_EQ(copy->getParent(), b);
  // The copy is a new item with its own handle, not the source under another parent.
  EXPECT_NE(copy->getHandle(), a->getHandle());
  EXPECT_EQ(childNames(*b), std::vector<std::string>{"A"});
  EXPECT_EQ(childNames(*copy), (std::vector<std::string>{"A1", "A2"}));
  // Only the top of the copied subtree is reported; the handles of A1 and A2 are not in the list.
  ASSERT_EQ(created.list.size(), 1u);
  EXPECT_EQ(*static_cast<CMConfigHandle*>(created.list[0]), copy->getHandle());
  EXPECT_TRUE(stored(*b, *copy));
  for (const CMConfigItem* child : copy->childItems()) EXPECT_TRUE(stored(*copy, *child));
  // The source is untouched.
  EXPECT_EQ(childNames(*a), (std::vector<std::string>{"A1", "A2"}));
  // The copy must close every work unit it opens, otherwise its changes would still be pending.
  EXPECT_EQ(fakeStore.workUnitDepth(), 0);
}

TEST_F(CopyTest, RefusalsAnswerTheirCodesAndCreateNothing) {
  CopyItem prototype(12, 1001, nullptr, "PROTO");
  // USER is built with the prototype as the item it refers to. A copy of USER below that prototype
  // would make the prototype contain something based on itself, which the 6090 case refuses.
  CopyItem* user = add(new CopyItem(3, 1040, &system, "USER", 0, &prototype));
  CopyItem* nested = add(new CopyItem(12, 1041, b, "NESTED"));
  CopyItem* nestedUntyped = add(new CopyItem(12, 1043, b, "UNTYPED"));
  nestedUntyped->definedTypeKnown = 0;
  // Carries 2 * 4096 against the 4096 given to B on the next line, which is the mismatch behind
  // the 6078 case.
  CopyItem* otherApplication = add(new CopyItem(3, 1042, &system, "APP2", 0, nullptr, 0, 2 * 4096));
  b->resourceTypeValue = 4096;
  a->accept = a1->accept = prototype.accept = CMConfigItem::kCopy;
  struct Case {
    const char* name;
    CopyItem* target;
    CopyItem* source;
    CMConfigItem::_CopyAsChildType accept;
    unsigned expected;
    const char* inserts;
  };
  // A null in the last column means that the substitution text is not checked for that case.
  const Case cases[] = {
      {"into itself", a, a, CMConfigItem::kCopy, cmrc::wide(6091), nullptr},
      {"into a descendant", a1, a, CMConfigItem::kCopy, cmrc::wide(6091), nullptr},
      {"into an item it refers to", &prototype, user, CMConfigItem::kCopy, cmrc::wide(6090),
       nullptr},
      {"not accepted", t, a, CMConfigItem::kCopyNotAllowed, cmrc::wide(6010), "T;A"},
      {"other application", b, otherApplication, CMConfigItem::kCopy, cmrc::wide(6078), "B;APP2"},
      {"nested prototype as instance", t, nested, CMConfigItem::kCopyBasedOnInstance,
       cmrc::wide(6769), "NESTED;B"},
      {"nested prototype as reference", t, nested, CMConfigItem::kCopyPrototypeReference,
       cmrc::wide(6769), "NESTED;B"},
      // Both refusals apply: the nesting is named first.
      {"nested prototype without a defined type", t, nestedUntyped,
       CMConfigItem::kCopyBasedOnInstance, cmrc::wide(6769), "UNTYPED;B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases share a target, so its setting is saved and put back after each one. The check
    // behind the loop also needs T to accept plain copies again.
    const CMConfigItem::_CopyAsChildType before = c.target->accept;
    c.target->accept = c.accept;
    // Compared with the list after the call instead of with an empty one, because B already has
    // NESTED and UNTYPED below it.
    const std::vector<std::string> children = childNames(*c.target);
    CMReturnCode rc;
    CMSubstitutionText text;
    EXPECT_EQ(
        c.target->copyAsChild(*c.source, {.rc = &rc, .text = &text}),
        nullptr);
    EXPECT_EQ(static_cast<unsigned>(rc), c.expected);
    if (c.inserts != nullptr) {
      EXPECT_STREQ(static_cast<const char*>(text), c.inserts);
    }
    EXPECT_EQ(childNames(*c.target), children);
    c.target->accept = before;
  }
  // T accepts A at this point, so the only thing in the way is the missing work unit, answered
  // with 6011.
  fakeStore.setNoWorkUnit(true);
  CMReturnCode rc;
  EXPECT_EQ(t->copyAsChild(*a, {.rc = &rc}), nullptr);
  EXPECT_EQ(static_cast<unsigned>(rc), cmrc::wide(6011));
  fakeStore.setNoWorkUnit(false);
}

TEST_F(CopyTest, StaleVersionsAreRefused) {
  // Both versions are noted before the increments below, as a client would hold them after the
  // items were changed behind its back.
  const unsigned targetSeen = static_cast<unsigned>(t->getVersionNumber());
  const unsigned sourceSeen = static_cast<unsigned>(a->getVersionNumber());
  t->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  a->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  CMReturnCode rc;
  CMSubstitutionText text;
  // Only the target's version is passed, so the refusal is about T: 6003 with its name.
  EXPECT_EQ(t->copyAsChild(*a, {.rc = &rc, .targetVersion = &targetSeen, .text = &text}), nullptr);
  EXPECT_EQ(static_cast<unsigned>(rc), cmrc::wide(6003));
  EXPECT_STREQ(static_cast<const char*>(text), "T");
  // With a current target version the check of the target passes and the source's stale one is
  // reached, giving 6002 and the name A.
  const unsigned targetNow = static_cast<unsigned>(t->getVersionNumber());
  EXPECT_EQ(t->copyAsChild(*a, {.rc = &rc, .targetVersion = &targetNow, .sourceVersion = &sourceSeen, .text = &text}),
            nullptr);
  EXPECT_EQ(static_cast<unsigned>(rc), cmrc::wide(6002));
  EXPECT_STREQ(static_cast<const char*>(text), "A");
  EXPECT_TRUE(t->childItems().empty());
}

TEST_F(CopyTest, CopyNeedsTheRightToCreateBelowTheTarget) {
  // The refusal code is returned exactly as the session gave it; only the names of target and
  // source are added.
  sessions.setCreateRefusal(0x4217CF);
  CMReturnCode rc;
  CMSubstitutionText text;
  EXPECT_EQ(t->copyAsChild(*a, {.rc = &rc, .text = &text}), nullptr);
  EXPECT_EQ(static_cast<unsigned>(rc), 0x4217CFu);
  EXPECT_STREQ(static_cast<const char*>(text), "T;A");
  EXPECT_TRUE(t->childItems().empty());
  // A move that must copy is refused the same way and leaves the source in place.
  EXPECT_EQ(t->copyAsChild(*a, {.rc = &rc, .mode = 7}), nullptr);
  EXPECT_EQ(static_cast<unsigned>(rc), 0x4217CFu);
  // The refused move has not detached the source: the right to create is settled before anything
  // is taken away.
  EXPECT_EQ(a->getParent(), &system);
}

TEST_F(CopyTest, MoveIntoTheCurrentParentWritesNothing) {
  // The number of batches written so far; an equal count afterwards shows that the move caused no
  // write.
  const int batches = fakeStore.records().batchCount();
  CMReturnCode rc;
  int moved = 0;
  // A is already a child of SYS, so the call has nothing to do: it hands back A itself and still
  // reports it as moved.
  EXPECT_EQ(system.copyAsChildFast(*a, &rc, nullptr, nullptr, 7, &moved, nullptr, 0), a);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(rc, CMReturnCode());
  EXPECT_EQ(fakeStore.records().batchCount(), batches);
}

TEST_F(CopyTest, MoveWithinOneLockReparentsTheItem) {
  Handles created;
  CMReturnCode rc;
  // A and B share the lock of SYS, so the same object is hung below the new parent and keeps its
  // handle, children and identity.
  EXPECT_EQ(b->copyAsChild(*a, {.rc = &rc, .created = &created.list, .mode = 7}), a);
  EXPECT_EQ(rc, CMReturnCode());
  EXPECT_EQ(a->getParent(), b);
  // The record is filed under the parent's handle, so a move must write it under B and remove it
  // under SYS; otherwise a later load would find the item twice or under the old parent.
  EXPECT_TRUE(stored(*b, *a));
  EXPECT_FALSE(stored(system, *a));
  ASSERT_EQ(created.list.size(), 1u);
  // A moved item is reported like a new one, so the caller finds the handle in the list either
  // way.
  EXPECT_EQ(*static_cast<CMConfigHandle*>(created.list[0]), a->getHandle());
}

TEST_F(CopyTest, MoveAcrossLocksCopiesThenDeletesAndAudits) {
  CMReturnCode rc;
  CMConfigItem* copy = t->copyAsChild(*a, {.rc = &rc, .mode = 7});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(rc, CMReturnCode());
  // Across locks the result is a different object with a record below T, and the source disappears
  // from SYS. Callers must go on with the returned pointer and drop the old one.
  EXPECT_NE(copy, a);
  EXPECT_EQ(childNames(*t), std::vector<std::string>{"A"});
  EXPECT_EQ(childNames(system), std::vector<std::string>{"B"});
  EXPECT_FALSE(stored(system, *a));
  EXPECT_TRUE(stored(*t, *copy));
  const auto& audit = fakeStore.records().auditRecords();
  // The record of the move is the last one written, so it is looked for at the end of the list.
  ASSERT_FALSE(audit.empty());
  const auto* record = dynamic_cast<const CMCopiedObjectAuditLogRecord*>(audit.back().get());
  ASSERT_NE(record, nullptr);
  // The work was done by a copy and a delete, but the audit names it as a single move.
  EXPECT_EQ(record->getAction(), CMAuditLogRecord::kMove);
  EXPECT_STREQ(record->getNewParent(), "T");
  EXPECT_STREQ(record->getOrigParent(), "SYS");
  // SYS is both the old parent and the root of the old tree here, so the two fields carry the same
  // name.
  EXPECT_STREQ(record->getOrigConfigSys(), "SYS");
}

TEST_F(CopyTest, FailureInTheMiddleLeavesTheTreeAsItWas) {
  struct Case {
    const char* name;
    int mode;
    std::function<void()> inject;
    unsigned expected;
  };
  const Case cases[] = {
      // The second child's copy cannot be stored.
      {"copy", 0,
       [this] {
         // The replacement factory makes items that fail to store under the name A2. By then A and
         // A1 have already been copied, so the back-out has real work to undo.
         factory.setItemFactory([](const zebtest::FakeItemFactory::ItemSpec& spec) {
           auto* item = new CopyItem(spec);
           item->failStoreNamed = "A2";
           return static_cast<CMConfigItem*>(item);
         });
       },
       cmrc::wide(6007)},
      // The copy is made, then the source refuses to go.
      {"move", 7, [this] { a->accessAnswer = cmrc::wide(6063); }, cmrc::wide(6063)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    // Both counts are taken after the fault is set up and before the copy, so they measure the
    // copy alone.
    const std::size_t records = fakeStore.records().recordCount();
    const std::size_t removed = factory.removedItems().size();
    CMReturnCode rc;
    t->copyAsChild(*a, {.rc = &rc, .mode = c.mode});
    EXPECT_EQ(static_cast<unsigned>(rc), c.expected);
    EXPECT_TRUE(t->childItems().empty());
    EXPECT_EQ(a->getParent(), &system);
    EXPECT_EQ(childNames(*a), (std::vector<std::string>{"A1", "A2"}));
    // An equal count shows that records written before the failure, such as those of the copied A
    // and A1, are gone again.
    EXPECT_EQ(fakeStore.records().recordCount(), records);
    EXPECT_TRUE(stored(system, *a));
    // The discarded copy and its children are unregistered.
    EXPECT_EQ(factory.removedItems().size(), removed + 3);
    for (std::size_t i = removed; i < factory.removedItems().size(); ++i) {
      EXPECT_EQ(directory.find(factory.removedItems()[i]->getHandle()), nullptr);
    }
    // Both faults are removed whichever case ran, so the next case fails only for its own reason.
    factory.setItemFactory(zebtest::copyItemFactory);
    a->accessAnswer = 0;
  }
}

TEST_F(CopyTest, ACopyDeletedBeforeTheBackOutLeavesOnlyOnce) {
  // Opens a work unit around the whole test. The copy then runs inside it, so its changes can
  // still be undone after copyAsChild() has succeeded.
  ASSERT_NE(fakeStore.getWorkUnit(), nullptr);
  CMReturnCode rc;
  CMConfigItem* copy = t->copyAsChild(*a, {.rc = &rc});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  // Counted after the delete, which has already removed the copy and its children.
  const std::size_t removed = factory.removedItems().size();
  EXPECT_EQ(fakeStore.doneWithWorkUnit(0), 0);
  // The back-out must not remove the copy a second time, although the unit also recorded its
  // creation; a second removal would work on an item that has already left.
  EXPECT_EQ(factory.removedItems().size(), removed);
  EXPECT_TRUE(t->childItems().empty());
  EXPECT_EQ(a->getParent(), &system);
}

TEST_F(CopyTest, OwnershipByAnotherSessionRefusesAndGivesBackWhatWasTaken) {
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1001), "alice", CMAffinity("ff"), 1,
                      0};
  CMUserSession bob{CMConfigHandle::createPermanentHandle(35, 1002), "bob", CMAffinity("ff"), 1, 0};
  struct Case {
    const char* name;
    int mode;
    CMConfigItem* ownedByBob;
  };
  // A copy is stopped when Bob holds the source, a move when he holds the parent that the source
  // would have to leave.
  const Case cases[] = {{"copy needs the source", 0, a},
                        {"move needs the source's parent", 7, &system}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessions.setActiveSession(&bob);
    ASSERT_EQ(bob.acquireOwnership(c.ownedByBob, CMConfigItem::kOwnExclusive, nullptr,
                                   CMAuthorizationRequest::kAccessNone, nullptr),
              0u);
    sessions.setActiveSession(&alice);
    CMReturnCode rc;
    EXPECT_EQ(t->copyAsChild(*a, {.rc = &rc, .mode = c.mode}),
              nullptr);
    EXPECT_EQ(static_cast<unsigned>(rc), cmrc::wide(6000));
    // The target's ownership must not outlast the refusal. If it did, Alice would go on blocking T
    // after a copy that was never made.
    EXPECT_EQ(alice.ownershipCount(t->getHandle(), CMConfigItem::kOwnExclusive), 0);
    EXPECT_TRUE(t->childItems().empty());
    EXPECT_EQ(a->getParent(), &system);
    sessions.setActiveSession(&bob);
    // Without this release Bob's hold on A would also stand in the way of the next case and of the
    // final copy.
    bob.releaseOwnership(c.ownedByBob, CMConfigItem::kOwnExclusive);
  }
  // Unhindered, the copy is made and every ownership it took is given back.
  sessions.setActiveSession(&alice);
  CMReturnCode rc;
  EXPECT_NE(t->copyAsChild(*a, {.rc = &rc}), nullptr);
  EXPECT_EQ(rc, CMReturnCode());
  EXPECT_EQ(alice.ownershipCount(t->getHandle(), CMConfigItem::kOwnExclusive), 0);
  EXPECT_EQ(alice.ownershipCount(a->getHandle(), CMConfigItem::kOwnShared), 0);
  // Both sessions are locals that end before the fixture does, so the pointer is cleared first.
  sessions.setActiveSession(nullptr);
}

TEST_F(CopyTest, ReplicationAuditsEveryCopyAndAsksToContractItsChildren) {
  // A replica becomes a sibling of its source, so the parent, SYS, has to accept the copy.
  system.accept = CMConfigItem::kCopy;
  const std::size_t audited = fakeStore.records().auditRecords().size();
  const int contractions = directory.contractionRequests();
  Handles created;
  EXPECT_EQ(a->replicate(created.list, 1, nullptr, nullptr), 0u);
  // Two requests for one replica: one for each copied child, A1 and A2.
  EXPECT_EQ(directory.contractionRequests(), contractions + 2);
  const auto& audit = fakeStore.records().auditRecords();
  // Three records for one replica: one for the replica of A and one for each of its two children.
  ASSERT_EQ(audit.size(), audited + 3);
  std::vector<std::string> parents;
  for (std::size_t i = audited; i < audit.size(); ++i) {
    const auto* record = dynamic_cast<const CMCopiedObjectAuditLogRecord*>(audit[i].get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getAction(), CMAuditLogRecord::kCopyByReplication);
    parents.push_back(record->getOrigParent());
  }
  // The children's records name the source children's parent; the replica's its own.
  EXPECT_EQ(parents, (std::vector<std::string>{"A", "A", "SYS"}));
}

TEST_F(CopyTest, InstanceOfAPrototypeTakesItsSymbolsOnlyWhenAsked) {
  CopyItem root(28, 1001, nullptr, "Resource Prototypes");
  CopyItem* prototype = add(new CopyItem(12, 1001, &root, "PROTO"));
  // Attribute 1 holds the symbol QM=Q1, the one whose presence in the instance is checked below.
  prototype->replaceAttributes("<1;0;1;QM=Q1;><5;0;1;PROTO;><17;0;1;0;><84;0;0;>");
  // With this answer from the target, the copy of a prototype becomes an instance based on it, not
  // a second prototype.
  t->accept = CMConfigItem::kCopyBasedOnInstance;
  struct Case {
    const char* setting;
    bool symbols;
  };
  // Upper and lower case do not matter, but the whole word does: "yes" works like "YES", while "Y"
  // counts as no.
  const Case cases[] = {{"YES", true}, {"yes", true}, {"NO", false}, {"Y", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    zebtest::ScopedSetting setting("ZEB_COPY_PROTO_SYMVARS", c.setting);
    const int uses = prototype->inUseCalls;
    CMReturnCode rc;
    CMConfigItem* instance =
        t->copyAsChild(*prototype, {.rc = &rc});
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(rc, CMReturnCode());
    EXPECT_EQ(instance->getType().getType(), 4);
    EXPECT_EQ(instance->getBasedOn(1), prototype);
    // The prototype is notified once for each instance, which the count from before the copy makes
    // visible in every round.
    EXPECT_EQ(prototype->inUseCalls, uses + 1);
    // Looks only into the instance's own set. A null means that the symbols were not copied,
    // although the instance is still based on the prototype that has them.
    const CMAttribute* own = instance->getAttributeSet().findAttrKey(1, 0);
    EXPECT_EQ(own != nullptr, c.symbols);
    // Removes the instance so that the next setting starts with an empty T.
    EXPECT_EQ(instance->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  }
}

TEST_F(CopyTest, ReplicasAreNumberedAsWideAsTheCount) {
  struct Case {
    int count;
    const char* first;
    const char* last;
  };
  // The number is padded to the digits of the count: 3 gives A1.1 to A1.3, and 12 gives A1.01 to
  // A1.12, so names sort in order of creation. A count of 0 succeeds and creates nothing.
  const Case cases[] = {{3, "A1.1", "A1.3"}, {12, "A1.01", "A1.12"}, {0, nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CopyItem* source = add(new CopyItem(4, 100 + c.count, b, "A1"));
    b->accept = CMConfigItem::kCopy;
    Handles created;
    EXPECT_EQ(source->replicate(created.list, c.count, nullptr, nullptr), 0u);
    ASSERT_EQ(created.list.size(), static_cast<std::size_t>(c.count));
    const std::vector<std::string> names = childNames(*b);
    // One more than the count, because the source itself stands first; the first replica is
    // therefore names[1].
    ASSERT_EQ(names.size(), static_cast<std::size_t>(c.count) + 1);
    if (c.count > 0) {
      EXPECT_EQ(names[1], c.first);
      EXPECT_EQ(names.back(), c.last);
    }
    // The source is deleted along with its replicas, so each round begins with an empty B and the
    // indexes above hold.
    for (CMConfigItem* child : b->childItems())
      EXPECT_EQ(child->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  }
}

TEST_F(CopyTest, ReplicasKeepTheNameWhenRenamingIsOff) {
  zebtest::ScopedSetting setting("ZEB_RENAME_REPLICATED_OBJECTS", "no");
  a->accept = CMConfigItem::kCopy;
  Handles created;
  EXPECT_EQ(a1->replicate(created.list, 2, nullptr, nullptr), 0u);
  // New children are added at the end, after A2, and carry the source's name unchanged, so
  // siblings may share a name.
  EXPECT_EQ(childNames(*a), (std::vector<std::string>{"A1", "A2", "A1", "A1"}));
  // SYS is a root and has no parent to put a replica under, so the call is refused with 6767.
  EXPECT_EQ(system.replicate(created.list, 1, nullptr, nullptr), cmrc::wide(6767));
}

TEST_F(CopyTest, NumberedReplicasCountOnFromTheSymbol) {
  a1->replaceAttributes("<1;0;1;N=7;><5;0;1;A1;>");
  a->accept = CMConfigItem::kCopy;
  Handles created;
  // An array rather than a literal, because the parameter takes a modifiable char pointer.
  char counter[] = "N";
  EXPECT_EQ(a1->replicate(created.list, 2, counter, nullptr), 0u);
  ASSERT_EQ(created.list.size(), 2u);
  std::vector<std::string> values;
  for (CMCollectable* handle : created.list) {
    CMConfigItem* replica = directory.find(*static_cast<CMConfigHandle*>(handle));
    ASSERT_NE(replica, nullptr);
    const CMSymParm* parm = replica->getSymParms().findSymbolName("N");
    ASSERT_NE(parm, nullptr);
    values.push_back(parm->getValue());
  }
  // Each replica gets its own value, counted on from the source's 7: the first 8, the second 9.
  EXPECT_EQ(values, (std::vector<std::string>{"8", "9"}));
}

// The counter is the client's text: at and beyond the int range it counts on without
// overflowing, held at the int range.
TEST_F(CopyTest, NumberedReplicasCountOnFromTheLargestCounters) {
  a->accept = CMConfigItem::kCopy;
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  };
  // The start value is held at 2147483647 before counting. The third text is far above that, so
  // its replicas get 2147483648 and 2147483649, the same as in the second case. The sums
  // themselves pass the int range, so they need a wider type.
  const Case cases[] = {
      {"2147483646", {"2147483647", "2147483648"}},
      {"2147483647", {"2147483648", "2147483649"}},
      {"99999999999999999999", {"2147483648", "2147483649"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    a1->replaceAttributes((std::string("<1;0;1;N=") + c.value + ";><5;0;1;A1;>").c_str());
    // Replicas of earlier rounds stay below A; reading only the handles of this list keeps them
    // out of the comparison.
    Handles created;
    char counter[] = "N";
    ASSERT_EQ(a1->replicate(created.list, 2, counter, nullptr), 0u);
    std::vector<std::string> values;
    for (CMCollectable* handle : created.list) {
      CMConfigItem* replica = directory.find(*static_cast<CMConfigHandle*>(handle));
      ASSERT_NE(replica, nullptr);
      const CMSymParm* parm = replica->getSymParms().findSymbolName("N");
      ASSERT_NE(parm, nullptr);
      values.push_back(parm->getValue());
    }
    EXPECT_EQ(values, c.expected);
  }
}

// A source the session may not own (its item refuses with 6095) ends the copy with
// 6602, and the target's ownership taken before is given back.
TEST_F(CopyTest, ASourceTheSessionMayNotOwnIsRefusedWith6602) {
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1001), "alice", CMAffinity("ff"), 1,
                      0};
  sessions.setActiveSession(&alice);
  a->accept = CMConfigItem::kCopy;
  a->ownAnswer = cmrc::wide(6095);
  CMReturnCode rc;
  EXPECT_EQ(t->copyAsChild(*a, {.rc = &rc}), nullptr);
  // The item's own 6095 is not passed on: the copy replaces it with 6602, the code callers have to
  // test for.
  EXPECT_EQ(static_cast<unsigned>(rc), cmrc::wide(6602));
  EXPECT_EQ(alice.ownershipCount(t->getHandle(), CMConfigItem::kOwnExclusive), 0);
  // Neither ownership may remain: the target's was taken and has to be given back, the source's
  // was refused and must not be counted.
  EXPECT_EQ(alice.ownershipCount(a->getHandle(), CMConfigItem::kOwnShared), 0);
  EXPECT_TRUE(t->childItems().empty());
  a->ownAnswer = 0;
  sessions.setActiveSession(nullptr);
}

TEST(CopyWithoutConfiguration, CopyItemAnswersNoConfiguration) {
  // Built in a plain TEST without the fixture's ports, so copyItem() finds no configuration and
  // stops before it compares the items.
  CopyItem target(4, 1200, nullptr, "R");
  CopyItem source(4, 1201, nullptr, "S");
  EXPECT_EQ(target.copyItem(source, 0, nullptr, 0), cmrc::wide(6009));
}

TEST_F(CopyTest, CopyItemRefusesOtherTypes) {
  CopyItem resource(4, 1200, nullptr, "R", 0, nullptr, 0, 4096);
  // The same object type as R but another resource type, 8192 against 4096, which is enough to be
  // refused.
  CopyItem otherResource(4, 1201, nullptr, "S", 0, nullptr, 0, 8192);
  CopyItem group(3, 1202, nullptr, "G");
  CMSubstitutionText text;
  EXPECT_EQ(resource.copyItem(otherResource, 0, &text, 0), cmrc::wide(6010));
  EXPECT_STREQ(static_cast<const char*>(text), "R;S");
  // Here the object type itself differs, a resource against a group. The text pointer is null,
  // which the refusal has to tolerate.
  EXPECT_EQ(resource.copyItem(group, 0, nullptr, 0), cmrc::wide(6010));
}

TEST_F(CopyTest, GroupAcceptsOnlyWhatItsChildrenAllow) {
  CopyItem target(3, 1300, nullptr, "TARGET");
  // The base accepts groups and group prototypes whose children it accepts: a group
  // of groups is accepted, a group holding anything else is not.
  CopyItem groups(3, 1301, nullptr, "GROUPS");
  // The pointer is not kept: the new item attaches itself to the parent given to its constructor.
  new CopyItem(3, 1302, &groups, "INNER");
  CopyItem mixed(3, 1303, nullptr, "MIXED");
  new CopyItem(4, 1304, &mixed, "RESOURCE");
  // The type alone does not decide. The source is passed in so that its children can be examined,
  // and GROUPS holds nothing but a group.
  EXPECT_EQ(target.getCopyAsChildType(CMObjectType(3), CMResourceType(0), 0, &groups),
            CMConfigItem::kCopy);
  EXPECT_EQ(target.getCopyAsChildType(CMObjectType(3), CMResourceType(0), 0, &mixed),
            CMConfigItem::kCopyNotAllowed);
  EXPECT_EQ(target.getCopyAsChildType(CMObjectType(4), CMResourceType(0), 0, &mixed),
            CMConfigItem::kCopyNotAllowed);
}

TEST_F(CopyTest, SelectionGroupOfTheChildren) {
  // A root item without a root set: the test owns it.
  std::unique_ptr<CMConfigItem> owned(a->buildSelectionGroupFromChildren());
  CMConfigItem* group = owned.get();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->getType().getType(), 32);
  // The members stand in attribute 16 as external handles joined by commas, in child order.
  const CMAttribute* members = group->getAttributeSet().findAttrKey(16, 0);
  ASSERT_NE(members, nullptr);
  std::string text;
  members->getValue(text, 0);
  // Each handle needs its own buffer: both results are used in a single expression, and with a
  // shared buffer one call could overwrite the other's text.
  char first[CMConfigHandle::kExternCharSize];
  char second[CMConfigHandle::kExternCharSize];
  EXPECT_EQ(text, std::string(a1->getHandle().getExternChar(first, sizeof first)) + "," +
                      a2->getHandle().getExternChar(second, sizeof second));
  // A1 has no children, and the answer is null instead of an empty group, so callers must test for
  // it.
  EXPECT_EQ(a1->buildSelectionGroupFromChildren(), nullptr);
}

}  // namespace config_item_copy_test
