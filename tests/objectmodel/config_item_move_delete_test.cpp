// Moving items directly, deleting subtrees with their records, deletion marks of
// prototype-inherited items, removal of inherited items from memory, duplicates.

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>

#include "foundation/substitution_text.h"
#include "objectmodel/config_item_set.h"
#include "tests/support/copy_test_items.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"

namespace config_item_move_delete_test {

using zebtest::CopyItem;


// Compares addresses, so another item with the same name or handle does not count as the child.
bool hasChild(const CMConfigItem& parent, const CMConfigItem* child) {
  for (const CMConfigItem* item : parent.childItems()) {
    if (item == child) return true;
  }
  return false;
}

// SYS (root, own lock) holding A (with A1, A2) and B; every record stored.
class MoveDeleteTest : public zebtest::CopyTreeTest {
 protected:
  // The root joins the directory before anything is put under it, and the items are stored in the
  // order parent before child. store() answers 1 when the record was written. A failed store is
  // reported with EXPECT because gtest's ASSERT macros cannot be used in a constructor.
  MoveDeleteTest() {
    directory.addRoot(&system);
    a = add(new CopyItem(3, 1001, &system, "A"));
    a1 = add(new CopyItem(4, 1001, a, "A1"));
    a2 = add(new CopyItem(4, 1002, a, "A2"));
    b = add(new CopyItem(3, 1002, &system, "B"));
    for (CopyItem* item : {&system, a, a1, a2, b}) EXPECT_EQ(item->store(), 1);
  }
  // The fifth argument gives the root its own lock. A, A1, A2 and B leave it out, so they are
  // covered by this lock, which the lock tests below depend on.
  CopyItem system{2, 1001, nullptr, "SYS", 1};
  CopyItem* a;
  CopyItem* a1;
  CopyItem* a2;
  CopyItem* b;
};

TEST_F(MoveDeleteTest, DeleteRemovesSubtreeRecordsAndRegistrations) {
  // Taken before the deletion to show that removing three items raises the parent's structure
  // count by one, not by three.
  const long before = system.getVersion().getStructureCount();
  EXPECT_EQ(a->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  EXPECT_FALSE(hasChild(system, a));
  EXPECT_TRUE(hasChild(system, b));
  // The handles of deleted items are read here and their addresses compared below, so these checks
  // depend on removed items staying allocated until the test ends.
  for (const CMConfigItem* gone : {static_cast<CMConfigItem*>(a), static_cast<CMConfigItem*>(a1),
                                   static_cast<CMConfigItem*>(a2)}) {
    EXPECT_EQ(directory.find(gone->getHandle()), nullptr);
  }
  EXPECT_FALSE(stored(system, *a));
  EXPECT_FALSE(stored(*a, *a1));
  EXPECT_FALSE(stored(*a, *a2));
  EXPECT_TRUE(stored(system, *b));
  // Children go first, last to first; the item after them.
  ASSERT_EQ(factory.removedItems().size(), 3u);
  EXPECT_EQ(factory.removedItems()[0], a2);
  EXPECT_EQ(factory.removedItems()[1], a1);
  EXPECT_EQ(factory.removedItems()[2], a);
  EXPECT_EQ(system.getVersion().getStructureCount(), before + 1);
  // Depth zero means that each work unit opened by the deletion was closed again.
  EXPECT_EQ(fakeStore.workUnitDepth(), 0);
}

// A root has no parent to leave, so deletion must take it out of the directory's root set instead.
// ROOT2 sits at index 1 of type 2; afterwards that index is empty and SYS keeps index 0. A root's
// record is filed under an empty parent handle, which is why the last check looks it up with
// CMConfigHandle().
TEST_F(MoveDeleteTest, RootDeleteLeavesTheRootSet) {
  CopyItem* other = new CopyItem(2, 1007, nullptr, "ROOT2");
  directory.addRoot(other);
  EXPECT_EQ(other->store(), 1);
  EXPECT_EQ(other->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(directory.getObject(CMObjectType(2), 1), nullptr);
  EXPECT_EQ(directory.getObject(CMObjectType(2), 0), &system);
  EXPECT_FALSE(fakeStore.records().record(CMConfigHandle(), other->getHandle()).has_value());
}

// Deletion asks the item for access and its parent for permission to change. An item answer of
// 6048 does not stop it, while 6063 is handed back as it is. From the parent, 6095 is turned into
// 6098 with the item's name as insert, and 6040 passes through unchanged.
TEST_F(MoveDeleteTest, RefusalsLeaveTheSubtreeUntouched) {
  struct Case {
    const char* name;
    unsigned itemAccess;
    unsigned parentModify;
    unsigned expected;
  };
  const Case cases[] = {
      {"item not found counts as allowed", cmrc::wide(6048), 0, 0},
      {"item access refused", cmrc::wide(6063), 0, cmrc::wide(6063)},
      {"parent refuses modification", 0, cmrc::wide(6095), cmrc::wide(6098)},
      {"parent refuses otherwise", 0, cmrc::wide(6040), cmrc::wide(6040)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs a new victim because the allowed case really deletes it. The handle can be
    // reused since the refused ones are cleared away at the end of the round.
    CopyItem* item = add(new CopyItem(4, 1050, b, "VICTIM"));
    item->accessAnswer = c.itemAccess;
    b->modifyAnswer = c.parentModify;
    CMSubstitutionText text;
    EXPECT_EQ(item->deleteFromConfig(0, nullptr, 0, &text), c.expected);
    if (c.expected == cmrc::wide(6098)) {
      EXPECT_STREQ(static_cast<const char*>(text), "VICTIM");
    }
    // The victim stays below B exactly when the deletion was refused.
    EXPECT_EQ(hasChild(*b, item), c.expected != 0);
    // B is shared by all rounds, so its answer is set back before the leftover victim is removed.
    b->modifyAnswer = 0;
    if (c.expected != 0) item->deleteForReExpansion();
  }
}

// The caller passes the version number it last saw. Raising the number after reading it makes that
// copy stale, so the deletion stops with 6003 before it touches the tree or the records. Reading
// the number again lets the same call succeed. A null pointer, as in the other tests, leaves the
// caller without a version to compare.
TEST_F(MoveDeleteTest, StaleVersionAnswers6003WithTheName) {
  const unsigned seen = static_cast<unsigned>(a->getVersionNumber());
  a->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  CMSubstitutionText text;
  EXPECT_EQ(a->deleteFromConfig(0, &seen, 0, &text), cmrc::wide(6003));
  EXPECT_STREQ(static_cast<const char*>(text), "A");
  EXPECT_TRUE(hasChild(system, a));
  EXPECT_TRUE(hasChild(*a, a1));
  EXPECT_TRUE(stored(*a, *a1));
  const unsigned current = static_cast<unsigned>(a->getVersionNumber());
  EXPECT_EQ(a->deleteFromConfig(0, &current, 0, nullptr), 0u);
}

TEST_F(MoveDeleteTest, BusyLocksAnswer6024WithoutWaiting) {
  // Roots belong to the test.
  auto owned = std::make_unique<CopyItem>(2, 1008, nullptr, "ROOT2", 1);
  CopyItem* root = owned.get();
  directory.addRoot(root);
  struct Case {
    const char* name;
    CMLock* busy;
    CMConfigItem* victim;
    unsigned expected;
  };
  // A root is guarded by the directory's lock for its type, A1 by the lock of SYS two levels up.
  // The answers differ in form: the root case gives the bare number 6024, the other one the
  // widened code.
  const Case cases[] = {
      {"root set of a root item", directory.rootLock(2), root, 6024},
      {"an ancestor's lock", const_cast<CMLock*>(system.getLockPointer()), a1, cmrc::wide(6024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first latch tells the test that the lock is taken, the second keeps it taken until the
    // deletion has answered. If the deletion waited for the lock, the second latch would never
    // open and the test would hang instead of failing.
    std::latch held(1);
    std::latch done(1);
    zebtest::FrameworkThread holder([&] {
      c.busy->get(kLockExclusive, kLockWait);
      held.count_down();
      done.wait();
      c.busy->release(kLockExclusive);
    });
    held.wait();
    EXPECT_EQ(c.victim->deleteFromConfig(0, nullptr, 0, nullptr), c.expected);
    done.count_down();
    holder.join();
    EXPECT_NE(directory.find(c.victim->getHandle()), nullptr);
  }
}

// USER is based on the prototype in its own right, so deleting it reports the prototype as no
// longer in use and clears the link. The other item is marked as inherited by the final argument
// 1, and its deletion leaves the count at one.
TEST_F(MoveDeleteTest, DeletingAUserReleasesItsPrototypeOnce) {
  CopyItem prototype(12, 1001, nullptr, "PROTO");
  CopyItem* user = add(new CopyItem(4, 1060, b, "USER", 0, &prototype));
  CopyItem* inherited = add(new CopyItem(4, 1061, b, "", 0, &prototype, 1));
  EXPECT_EQ(user->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(prototype.notInUseCalls, 1);
  EXPECT_EQ(user->getBasedOn(1), nullptr);
  EXPECT_EQ(inherited->deleteFromConfig(1, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(prototype.notInUseCalls, 1);
}

// An inherited item would come back from its prototype if it just vanished, so argument 0 leaves a
// record with the deleted flag in its place, naming the prototype's child it was based on.
// Argument 1 removes that record again.
TEST_F(MoveDeleteTest, InheritedDeletionStoresAMarkAndCascadeRemovesIt) {
  CopyItem prototypeChild(4, 1009, nullptr, "PC");
  CopyItem* inherited = add(new CopyItem(4, 1070, b, "INH", 0, &prototypeChild, 1));
  EXPECT_EQ(inherited->deletePrototypeInheritedFromDataBase(0), 1);
  const auto mark = fakeStore.records().record(b->getHandle(), inherited->getHandle());
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->getDeletedFlag(), 1);
  EXPECT_EQ(mark->getBasedOnHandle(), prototypeChild.getHandle());
  EXPECT_EQ(mark->getObjectType().getType(), 4);
  ASSERT_NE(mark->getAttributeString(), nullptr);
  EXPECT_NE(std::string(mark->getAttributeString()).find("<90;"), std::string::npos);
  // The mark is itself a record, so the item counts as being in the database although it is marked
  // deleted.
  EXPECT_EQ(inherited->isInDatabase(), 1);

  EXPECT_EQ(inherited->deletePrototypeInheritedFromDataBase(1), 1);
  EXPECT_FALSE(fakeStore.records().record(b->getHandle(), inherited->getHandle()).has_value());
  // Nothing stored, nothing to delete; an item of its own has no mark.
  EXPECT_EQ(inherited->deletePrototypeInheritedFromDataBase(1), 1);
  EXPECT_EQ(b->deletePrototypeInheritedFromDataBase(0), 0);
}

TEST_F(MoveDeleteTest, DeleteInheritedObjectNeverWaits) {
  CopyItem prototypeChild(4, 1009, nullptr, "PC");
  CopyItem* inherited = add(new CopyItem(4, 1080, a, "INH", 0, &prototypeChild, 1));
  const std::size_t batches = static_cast<std::size_t>(fakeStore.records().batchCount());
  {
    // The latches are declared before the holder and so outlive it. The block has to end with the
    // holder finished, because the second deletion below needs the lock of SYS to be free.
    std::latch held(1);
    std::latch done(1);
    zebtest::FrameworkThread holder([&] {
      system.okToUse(kLockExclusive, kLockWait);
      held.count_down();
      done.wait();
      system.doneWith(kLockExclusive);
    });
    held.wait();
    EXPECT_EQ(inherited->deleteInheritedObject(), 0);
    done.count_down();
  }
  EXPECT_TRUE(hasChild(*a, inherited));
  EXPECT_EQ(inherited->deleteInheritedObject(), 1);
  EXPECT_FALSE(hasChild(*a, inherited));
  EXPECT_EQ(directory.find(inherited->getHandle()), nullptr);
  // An unchanged batch count shows that the item was removed from memory without writing to the
  // store.
  EXPECT_EQ(static_cast<std::size_t>(fakeStore.records().batchCount()), batches);
}

// Records are filed under the parent's handle and the item's own. A move therefore deletes the
// record under SYS and writes one under B, while the item keeps its handle.
TEST_F(MoveDeleteTest, MovesDirectlyAndRewritesTheRecord) {
  EXPECT_EQ(a->canBeMovedDirectlyTo(*b), 1);
  EXPECT_EQ(a->moveDirectInto(*b, nullptr), 0u);
  EXPECT_EQ(a->getParent(), b);
  EXPECT_TRUE(hasChild(*b, a));
  EXPECT_FALSE(hasChild(system, a));
  EXPECT_FALSE(stored(system, *a));
  EXPECT_TRUE(stored(*b, *a));
  EXPECT_EQ(a->getHandle(), zebtest::handleOf(3, 1001));
  EXPECT_EQ(fakeStore.workUnitDepth(), 0);
}

// Here deleting the old record fails. The move has to be undone in memory as well, so that A is
// again a child of SYS alone and its old record still stands.
TEST_F(MoveDeleteTest, RefusedDeleteOfTheOldRecordPutsTheItemBack) {
  fakeStore.setStoppingOnError(true);
  EXPECT_EQ(a->moveDirectInto(*b, nullptr), cmrc::wide(6007));
  fakeStore.setStoppingOnError(false);
  EXPECT_EQ(a->getParent(), &system);
  EXPECT_TRUE(hasChild(system, a));
  EXPECT_FALSE(hasChild(*b, a));
  EXPECT_TRUE(stored(system, *a));
}

// Here the writes fail at commit. Tree, records and the item's in-database state must all look as
// they did before the move, with no record left under B.
TEST_F(MoveDeleteTest, FailedCommitOfAMoveLeavesTheTreeAsItWas) {
  fakeStore.records().setFailWrites(true);
  EXPECT_EQ(a->moveDirectInto(*b, nullptr), cmrc::wide(6007));
  fakeStore.records().setFailWrites(false);
  EXPECT_EQ(a->getParent(), &system);
  EXPECT_TRUE(hasChild(system, a));
  EXPECT_FALSE(hasChild(*b, a));
  EXPECT_TRUE(stored(system, *a));
  EXPECT_FALSE(stored(*b, *a));
  EXPECT_EQ(a->isInDatabase(), 1);
}

// Both refusals are bare numbers, unlike the widened 6007 of a failed move: 6767 for an item
// without a parent, 6011 when no work unit can be had.
TEST_F(MoveDeleteTest, MoveWithoutParentOrWorkUnit) {
  EXPECT_EQ(system.moveDirectInto(*b, nullptr), 6767u);
  fakeStore.setNoWorkUnit(true);
  EXPECT_EQ(a->moveDirectInto(*b, nullptr), 6011u);
  fakeStore.setNoWorkUnit(false);
  EXPECT_TRUE(hasChild(system, a));
}

TEST_F(MoveDeleteTest, WhoCanBeMovedDirectly) {
  CopyItem prototypeChild(4, 1009, nullptr, "PC");
  CopyItem* inherited = add(new CopyItem(4, 1090, a, "INH", 0, &prototypeChild, 1));
  CopyItem* locked = add(new CopyItem(4, 1091, a, "LOCKED", 3));
  CopyItem elsewhere(2, 1009, nullptr, "ELSEWHERE", 1);
  // An inherited item may not move at all. An item with its own lock may go anywhere, even below
  // ELSEWHERE. Without one, the target must be under the same lock: A1 and B share that of SYS,
  // ELSEWHERE has its own.
  struct Case {
    const char* name;
    CopyItem* item;
    const CMConfigItem* target;
    int expected;
  };
  const Case cases[] = {
      {"inherited", inherited, b, 0},
      {"own lock", locked, &elsewhere, 1},
      {"same lock", a1, b, 1},
      {"other lock", a1, &elsewhere, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.item->canBeMovedDirectlyTo(*c.target), c.expected);
  }
}

// Each candidate differs from A in its handle, and three of them in one further property: letter
// case, object type or resource type. The first shows that a different handle does not prevent a
// match.
TEST_F(MoveDeleteTest, DuplicatesHaveTypeResourceTypeAndExactName) {
  CopyItem same(3, 1020, nullptr, "A");
  CopyItem otherCase(3, 1021, nullptr, "a");
  CopyItem otherType(4, 1022, nullptr, "A");
  CopyItem otherResource(3, 1023, nullptr, "A", 0, nullptr, 0, 4096);
  EXPECT_EQ(a->isDuplicateObject(same, nullptr), 1);
  EXPECT_EQ(a->isDuplicateObject(otherCase, nullptr), 0);
  EXPECT_EQ(a->isDuplicateObject(otherType, nullptr), 0);
  EXPECT_EQ(a->isDuplicateObject(otherResource, nullptr), 0);
}

TEST_F(MoveDeleteTest, EveryItemBelowIsToldOfTheMove) {
  struct Counting : CopyItem {
    using CopyItem::CopyItem;
    mutable int told = 0;
    // Counts the call and then forwards it, because the base version passes the notice on to the
    // children. The counter is mutable since the method is const.
    unsigned notifyMoved(CMConfigItem* item) const override {
      ++told;
      return CopyItem::notifyMoved(item);
    }
  };
  // These items skip the fixture's add(). Giving the parent to the constructor is enough for the
  // walk from B to reach them.
  auto* child = new Counting(4, 1030, b, "C");
  auto* grandchild = new Counting(4, 1031, child, "G");
  EXPECT_EQ(b->notifyChildrenMoved(), 0u);
  EXPECT_EQ(child->told, 1);
  // Told once by the walk and once more through its parent's own notification.
  EXPECT_EQ(grandchild->told, 2);
}

}  // namespace config_item_move_delete_test
