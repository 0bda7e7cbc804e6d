// Prototype expansion: inherited children, stored records, partial and full expansion,
// re-expansion, and changing an item's prototype.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/memory_manager.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/model_reference.h"
#include "objectmodel/model_root.h"
#include "tests/support/handles.h"
#include "tests/support/prototype_items.h"
#include "tests/support/test_ports.h"

namespace config_item_expansion_test {

using zebtest::PrototypeTestItem;
using zebtest::TestPrototype;
using Version = CMConfigItem::VersionNumber;

using zebtest::handleOf;

// Returning a std::string copies the characters before the local buffer goes out of scope.
std::string text(const CMConfigHandle& handle) {
  char buffer[CMConfigHandle::kExternCharSize];
  return handle.getExternChar(buffer, sizeof buffer);
}

// The children as getChildren (1) leaves them.
std::vector<CMConfigItem*> expanded(CMConfigItem* item) {
  // The argument 1 asks for expansion, and the vector is then a snapshot that later expansions do
  // not alter. Tests keep such snapshots to compare the items before and after.
  item->getChildren(1, nullptr);
  return item->childItems();
}

// The cast is unchecked, so this may only be given items that really are PrototypeTestItem
// objects. The fixture installs a matching item factory for the children that an expansion
// creates.
std::string nameOf(const CMConfigItem* item) { return static_cast<const PrototypeTestItem*>(item)->name(); }

// Counts only the children an item has of its own. Inherited ones are skipped before their name is
// read.
int countNamed(const std::vector<CMConfigItem*>& items, const std::string& name) {
  return static_cast<int>(std::count_if(items.begin(), items.end(), [&](CMConfigItem* i) {
    return !i->isModelInherited() && nameOf(i) == name;
  }));
}

// A group prototype GP (below root 27) holding a resource prototype NESTED and a
// reference to the resource prototype R (below root 28); a managed system SYS.
class ExpansionTest : public ::testing::Test {
 protected:
  // The factory is set before any expansion can ask for items. NESTED is created before the
  // reference, and the tests rely on that order when they take children[0] as the one from NESTED
  // and children[1] as the one from the reference.
  ExpansionTest() {
    factory.setItemFactory(zebtest::prototypeItemFactory);
    directory.addRoot(&groupRoot);
    directory.addRoot(&resourceRoot);
    directory.addRoot(&system);
    // Attribute 2 holds the name. Attribute 17 starts at 0 and 84 without values, which gives the
    // setBasedOn tests a known start for counting the users of a prototype.
    groupPrototype = new TestPrototype(11, handleOf(11, 1), &groupRoot, "<2;0;1;GP;><17;0;1;0;><84;0;0;>");
    resourcePrototype = new TestPrototype(12, handleOf(12, 1), &resourceRoot, "<2;0;1;R;><17;0;1;0;><84;0;0;>");
    nested = new TestPrototype(12, handleOf(12, 2), groupPrototype, "<2;0;1;NESTED;>");
    reference = new CMModelResourceRef(handleOf(6, 3), groupPrototype, resourcePrototype, nullptr);
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(groupPrototype), static_cast<CMConfigItem*>(resourcePrototype),
                               static_cast<CMConfigItem*>(nested), static_cast<CMConfigItem*>(reference)}) {
      directory.registerItem(item);
    }
  }

  // A group below SYS, based on GP without telling GP (as a loaded item is).
  PrototypeTestItem* groupBasedOnPrototype(unsigned long id) {
    // The prototype is given to the constructor, so setBasedOn does not run: the counts in the
    // prototype stay as they are and no child exists until a test expands the group.
    auto* group = new PrototypeTestItem(3, handleOf(3, id), &system, groupPrototype, "<2;0;1;G;>");
    directory.registerItem(group);
    return group;
  }

  // Puts one child record under the key of parent and child handle. A null basedOn makes it a
  // local child, while the handle of a prototype's child makes it a change to the inherited one,
  // or its removal when deleted is 1. The type is fixed at 4, so the handles passed in should be
  // of that type. The record is read only if the parent is marked as being in the database.
  void store(const CMConfigItem& parent, const CMConfigHandle& handle, const CMConfigHandle& basedOn,
             const char* attributes, int deleted = 0) {
    fakeStore.records().putRecord(
        CMReturnedDataRecord(CMDataBaseKey(parent.getHandle(), handle), CMRecordData(4, basedOn, 0, attributes, deleted, "")));
  }

  // The configuration comes first because the fakes and both roots are made from it, and members
  // are destroyed in reverse order. The four pointers at the end get their values in the
  // constructor body.
  zebtest::TestPorts configuration;
  zebtest::FakeStore& fakeStore = configuration.buildStore();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  CMModelRoot groupRoot{27, handleOf(27, 1), &configuration};
  CMModelRoot resourceRoot{28, handleOf(28, 1), &configuration};
  PrototypeTestItem system{2, handleOf(2, 1), nullptr, nullptr, "<2;0;1;SYS;>"};
  TestPrototype* groupPrototype;
  TestPrototype* resourcePrototype;
  TestPrototype* nested;
  CMModelResourceRef* reference;
};

TEST_F(ExpansionTest, InheritedChildrenTakeTheDefinedTypeAndAreBasedOnThePrototypeChild) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  const std::vector<CMConfigItem*> children = expanded(group);
  // Stops the test on a wrong count, because the lines below index the vector.
  ASSERT_EQ(children.size(), 2u);
  // A prototype child and a reference child both become resources; the one from the
  // reference is based on the reference, not on the prototype it refers to.
  EXPECT_EQ(children[0]->getType().getType(), 4);
  EXPECT_EQ(children[0]->getBasedOn(1), nested);
  EXPECT_EQ(children[1]->getType().getType(), 4);
  EXPECT_EQ(children[1]->getBasedOn(1), reference);
  for (CMConfigItem* child : children) {
    // Inherited children have no record yet, so they carry temporary handles, but they can already
    // be found in the directory like other items.
    EXPECT_EQ(child->isModelInherited(), 1);
    EXPECT_EQ(child->getHandle().isTemporary(), 1);
    EXPECT_EQ(directory.find(child->getHandle()), child);
  }
  EXPECT_EQ(group->isChildrenExpanded(), 1);
  EXPECT_EQ(group->isChildrenStale(), 0);
  EXPECT_TRUE(group->getBasedOnVersionAtExpand().isValid());
  // The configuration remembers each inherited signature for its handle.
  EXPECT_EQ(directory.getHandleFromSignature(
                CMConfigItemSignature((text(group->getHandle()) + "," + text(nested->getHandle())).c_str())),
            children[0]->getHandle());
}

// Only a prototype (or a prototype reference) as basedOn counts as using one.
TEST_F(ExpansionTest, AnItemUsesAPrototypeOnlyWhenItIsBasedOnOne) {
  // Neither this item nor the copy based on it has a prototype directly behind it, so both must
  // answer 0. Being based on something is not enough.
  auto* plain = new PrototypeTestItem(3, handleOf(3, 20), &system, nullptr, "<2;0;1;PLAIN;>");
  auto* onInstance = new PrototypeTestItem(3, handleOf(3, 21), &system, plain, "<2;0;1;COPY;>");
  auto* onReference = new PrototypeTestItem(4, handleOf(4, 22), &system, reference, "<2;0;1;REF;>");
  const struct {
    const char* name;
    const CMConfigItem* item;
    int expected;
  } cases[] = {
      {"based on a prototype", groupBasedOnPrototype(1), 1},
      {"based on a prototype reference", onReference, 1},
      {"based on an item that is no prototype", onInstance, 0},
      {"based on nothing", plain, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.item->isUsingPrototype(), c.expected);
  }
}

// The group prototype now has three children, but a reference without a target contributes none,
// so the group still gets two.
TEST_F(ExpansionTest, ReferenceToNothingGivesNoChild) {
  auto* dangling = new CMModelResourceRef(handleOf(6, 9), groupPrototype, nullptr, nullptr);
  directory.registerItem(dangling);
  EXPECT_EQ(expanded(groupBasedOnPrototype(1)).size(), 2u);
}

TEST_F(ExpansionTest, ReExpansionReusesRememberedHandlesAndRaisesTheStructureCounter) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  const std::vector<CMConfigItem*> before = expanded(group);
  // Taken after the first expansion, so that only the change made by the re-expansion is measured.
  const long version = group->getVersionNumber();
  group->reExpandChildren(0, nullptr);
  const std::vector<CMConfigItem*> after = group->childItems();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    // The items are new but the handles are the same, because each inherited signature is looked
    // up again. Without that, a handle held elsewhere would lose its item at every re-expansion.
    EXPECT_EQ(after[i]->getHandle(), before[i]->getHandle());
    // The old item was handed to the configuration for deletion at the end of the request.
    EXPECT_NE(std::find(factory.removedItems().begin(), factory.removedItems().end(), before[i]),
              factory.removedItems().end());
  }
  // The structure counter sits above the low 16 bits of the version number, so one step adds
  // 65536: a version of 5 would become 65541.
  EXPECT_EQ(group->getVersionNumber(), version + (1 << 16));
  // With 1 as the first argument the children are rebuilt without raising the counter, so the
  // total remains one step above the start.
  group->reExpandChildren(1, nullptr);
  EXPECT_EQ(group->getVersionNumber(), version + (1 << 16));
}

// An inherited item thrown away by a re-expansion finds the item that now stands for it
// (the one under its handle); one that was not rebuilt finds nothing.
TEST_F(ExpansionTest, VerifyingAnItemAfterReExpansionFindsItsSuccessor) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  const std::vector<CMConfigItem*> before = expanded(group);
  ASSERT_EQ(before.size(), 2u);
  // This child has no counterpart in the prototype, so the re-expansion drops it and cannot build
  // it again. Until then it stands for itself.
  auto* stray = new PrototypeTestItem(4, handleOf(4, 77), group, nullptr, "<2;0;1;STRAY;>", 1);
  EXPECT_EQ(stray->verifyItemExists(), stray);
  group->reExpandChildren(0, nullptr);
  const std::vector<CMConfigItem*> after = group->childItems();
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    // The rebuilt item must be another object, otherwise the next check would pass without any
    // search for a successor.
    ASSERT_NE(after[i], before[i]);
    EXPECT_EQ(before[i]->verifyItemExists(), after[i]);
    EXPECT_EQ(after[i]->verifyItemExists(), after[i]);
  }
  EXPECT_EQ(stray->verifyItemExists(), nullptr);
}

TEST_F(ExpansionTest, PrototypeChangeLeadsToReExpansion) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  ASSERT_EQ(expanded(group).size(), 2u);
  EXPECT_EQ(group->isPrototypeExpansionOK(), 1);
  directory.registerItem(new TestPrototype(12, handleOf(12, 4), groupPrototype, "<2;0;1;ADDED;>"));
  // Raising the structure counter is what marks the earlier expansion as outdated: the group
  // compares the prototype's version with the one it kept when it expanded.
  groupPrototype->incrementVersionNumber(Version::kStructure);
  EXPECT_EQ(group->isPrototypeExpansionOK(), 0);
  // The outdated expansion is noticed inside getChildren, so a caller need not ask for a
  // re-expansion. The new child comes last, as it does in the prototype.
  const std::vector<CMConfigItem*> children = expanded(group);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[2]->getBasedOn(1)->getHandle(), handleOf(12, 4));
  EXPECT_EQ(group->isPrototypeExpansionOK(), 1);
}

TEST_F(ExpansionTest, StoredRecordsAddChildrenApplyLocalChangesAndDeletionMarks) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  // Without this mark the records below would not be read.
  group->setInDatabase(1);
  store(*group, handleOf(4, 50), CMConfigHandle(), "<2;0;1;LOCAL;>");
  store(*group, handleOf(4, 51), CMConfigHandle(), nullptr);  // no attribute text: no child
  store(*group, handleOf(4, 52), nested->getHandle(), "<2;0;1;CHANGED;>");
  store(*group, handleOf(4, 53), reference->getHandle(), "", 1);
  const std::vector<CMConfigItem*> children = expanded(group);
  // Two inherited children, less the one marked as deleted, plus one local child. Inherited
  // children come first.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->getBasedOn(1), nested);
  // The record replaces the inherited name, but the child keeps its link to NESTED, so it is a
  // changed inherited child and not a second one.
  EXPECT_EQ(nameOf(children[0]), "CHANGED");
  EXPECT_EQ(children[0]->isInDatabase(), 1);
  EXPECT_EQ(children[1]->getHandle(), handleOf(4, 50));
  EXPECT_EQ(nameOf(children[1]), "LOCAL");
  EXPECT_EQ(children[1]->isModelInherited(), 0);
  // The record without attribute text must not leave an item behind in the directory either.
  EXPECT_EQ(directory.find(handleOf(4, 51)), nullptr);
}

TEST_F(ExpansionTest, ItemNotStoredReadsNothing) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  store(*group, handleOf(4, 50), CMConfigHandle(), "<2;0;1;LOCAL;>");
  EXPECT_EQ(expanded(group).size(), 2u);
  // The result alone could also come from a read that was ignored. The count shows that the store
  // was not asked at all.
  EXPECT_EQ(fakeStore.records().readCount(), 0);
}

// A loaded configuration is mostly leaves: expanding one makes no children set, the first
// child makes one for its parent alone, and a contraction still forgets the expansion.
TEST_F(ExpansionTest, AnExpandedLeafHoldsNoSetUntilItsFirstChild) {
  auto* stored = new PrototypeTestItem(4, handleOf(4, 60), &system, nullptr, "<2;0;1;STORED;>");
  auto* notStored = new PrototypeTestItem(4, handleOf(4, 61), &system, nullptr, "<2;0;1;NEW;>");
  stored->setInDatabase(1);
  // What the process makes once, at the first expansion it sees (caches, the store's
  // first read), is made before counting: the count is this expansion's alone, whatever
  // ran before in the process.
  auto* warmStored = new PrototypeTestItem(4, handleOf(4, 63), &system, nullptr, "<2;0;1;WARM;>");
  // Both kinds are warmed up because they take different paths: only the stored leaf reads from
  // the store.
  auto* warmNew = new PrototypeTestItem(4, handleOf(4, 64), &system, nullptr, "<2;0;1;WARMNEW;>");
  warmStored->setInDatabase(1);
  EXPECT_TRUE(expanded(warmStored).empty());
  EXPECT_TRUE(expanded(warmNew).empty());
  const int readsBefore = fakeStore.records().readCount();
  // This figure is the memory held at the moment, not a running total, so the vectors returned by
  // expanded do not disturb it once they are gone.
  const std::size_t before = CMMemoryManager::currentAllocation();
  EXPECT_TRUE(expanded(stored).empty());
  EXPECT_TRUE(expanded(notStored).empty());
  // Exact equality is intended: a set made for either leaf would raise the figure.
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
  // One read for two leaves: the stored one asks the store and finds nothing, the other never
  // asks.
  EXPECT_EQ(fakeStore.records().readCount(), readsBefore + 1);
  for (CMConfigItem* leaf : {stored, notStored}) {
    EXPECT_EQ(leaf->isChildrenExpanded(), 1);
    // Built, so not null, and empty.
    const CMConfigItemSet* children = leaf->getChildren(0, nullptr);
    ASSERT_NE(children, nullptr);
    EXPECT_TRUE(children->isEmpty());
  }
  // Passing the parent to the constructor is enough to enter the child there. The other leaf must
  // stay empty, so the first child may not end up in anything the leaves share.
  auto* child = new PrototypeTestItem(4, handleOf(4, 62), stored, nullptr, "<2;0;1;CHILD;>");
  EXPECT_EQ(stored->childItems(), std::vector<CMConfigItem*>{child});
  EXPECT_EQ(stored->getChildren(0, nullptr)->entries(), 1u);
  EXPECT_TRUE(notStored->getChildren(0, nullptr)->isEmpty());
  EXPECT_EQ(fakeStore.records().readCount(), readsBefore + 1);

  EXPECT_EQ(notStored->contractChildren(0), 1);
  EXPECT_EQ(notStored->isChildrenExpanded(), 0);
  // With 0 as the first argument getChildren does not expand. Null therefore means not expanded,
  // while an empty set means expanded and without children, and callers must keep the two apart.
  EXPECT_EQ(notStored->getChildren(0, nullptr), nullptr);
}

TEST_F(ExpansionTest, PartialThenFullExpansionLoadsEveryChildOnce) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  group->setInDatabase(1);
  store(*group, handleOf(4, 50), CMConfigHandle(), "<2;0;1;LOCAL;>");
  store(*group, handleOf(4, 54), CMConfigHandle(), "<2;0;1;OTHER;>");
  const CMConfigItemSignature only(handleOf(4, 50));
  // Loads just the child that the signature names. The children then count as stale, which tells a
  // later getChildren that the rest is still to come.
  group->expandChildren(nullptr, &only);
  EXPECT_EQ(group->isChildrenStale(), 1);
  EXPECT_EQ(countNamed(group->childItems(), "LOCAL"), 1);
  EXPECT_EQ(countNamed(group->childItems(), "OTHER"), 0);
  const int reads = fakeStore.records().readCount();
  group->expandChildren(nullptr, &only);  // already loaded: nothing happens
  EXPECT_EQ(fakeStore.records().readCount(), reads);

  const std::vector<CMConfigItem*> children = expanded(group);
  EXPECT_EQ(group->isChildrenStale(), 0);
  // Two inherited children and the two stored ones. LOCAL was loaded by the partial step and must
  // not appear again.
  EXPECT_EQ(children.size(), 4u);
  EXPECT_EQ(countNamed(children, "LOCAL"), 1);
  EXPECT_EQ(countNamed(children, "OTHER"), 1);
  // The inherited child of NESTED must also be there just once after both steps.
  EXPECT_EQ(std::count_if(children.begin(), children.end(), [&](CMConfigItem* c) { return c->getBasedOn(1) == nested; }),
            1);
}

TEST_F(ExpansionTest, DeleteForReExpansionRemovesTheSubtreeFromMemoryOnly) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  group->setInDatabase(1);
  const std::vector<CMConfigItem*> children = expanded(group);
  // Taken after the expansion, which does read the store, so that the last check covers the
  // deletion alone.
  const int reads = fakeStore.records().readCount();
  EXPECT_EQ(group->deleteForReExpansion(), 1);
  EXPECT_TRUE(system.childItems().empty());
  EXPECT_EQ(directory.find(group->getHandle()), nullptr);
  EXPECT_EQ(directory.find(children[0]->getHandle()), nullptr);
  // The group and its two inherited children, all handed over for removal. The group can still be
  // questioned below because removal does not destroy it at once.
  EXPECT_EQ(factory.removedItems().size(), 3u);
  EXPECT_EQ(group->getAttributeSet().entries(), 0u);
  EXPECT_EQ(fakeStore.records().readCount(), reads);
}

TEST_F(ExpansionTest, SetBasedOnCountsUsersAndExpandsOrDropsInheritedChildren) {
  auto* item = new PrototypeTestItem(3, handleOf(3, 7), &system, nullptr, "<2;0;1;X;>");
  directory.registerItem(item);
  // Expands the item while it has no prototype, so the two children seen later must come from
  // setBasedOn.
  ASSERT_EQ(expanded(item).size(), 0u);
  EXPECT_EQ(item->setBasedOn(groupPrototype), 0u);
  EXPECT_EQ(groupPrototype->numberOf(17), 1);
  EXPECT_EQ(groupPrototype->valueCount(84), 1);
  EXPECT_EQ(item->invalidations, 1);
  EXPECT_EQ(item->childItems().size(), 2u);
  // Only the use of the cross-group lock matters, not how often it is taken. The last check of the
  // test requires every take to be released.
  const int takes = directory.crossGroupTakes();
  EXPECT_GT(takes, 0);

  // The same prototype again changes nothing.
  EXPECT_EQ(item->setBasedOn(groupPrototype), 0u);
  EXPECT_EQ(groupPrototype->numberOf(17), 1);
  EXPECT_EQ(item->invalidations, 1);

  // The cast selects the overload that takes an item instead of a handle. A null item removes the
  // prototype, lowers its counts again and drops the inherited children.
  EXPECT_EQ(item->setBasedOn(static_cast<const CMConfigItem*>(nullptr)), 0u);
  EXPECT_EQ(item->getBasedOn(1), nullptr);
  EXPECT_EQ(groupPrototype->numberOf(17), 0);
  EXPECT_EQ(groupPrototype->valueCount(84), 0);
  EXPECT_TRUE(item->childItems().empty());
  EXPECT_EQ(directory.crossGroupLock().getExclusiveCount(), 0);
}

// Changing the prototype must first delete the inherited children. When one of them refuses, the
// link and both user counts stay unchanged and the error is returned.
TEST_F(ExpansionTest, SetBasedOnFailureLeavesEverythingAsItWas) {
  auto* item = new PrototypeTestItem(3, handleOf(3, 7), &system, nullptr, "<2;0;1;X;>");
  directory.registerItem(item);
  ASSERT_EQ(item->setBasedOn(groupPrototype), 0u);
  const std::vector<CMConfigItem*> children = expanded(item);
  ASSERT_EQ(children.size(), 2u);
  // The refusal comes back as 0x4217CF, whose low 16 bits 0x17CF are 6095.
  static_cast<PrototypeTestItem*>(children[0])->deleteResult = 6095;
  const int backedOut = fakeStore.workUnitsBackedOut();
  EXPECT_EQ(item->setBasedOn(resourcePrototype), 0x4217CFu);
  EXPECT_EQ(item->getBasedOn(1), groupPrototype);
  EXPECT_EQ(groupPrototype->numberOf(17), 1);
  EXPECT_EQ(resourcePrototype->numberOf(17), 0);
  // Deletion runs from the last child to the first, so children[1] was already gone when
  // children[0] refused. Backing out the work unit does not bring it back into memory.
  EXPECT_EQ(item->childItems(), std::vector<CMConfigItem*>({children[0]}));  // the last one went first
  EXPECT_EQ(fakeStore.workUnitsBackedOut(), backedOut + 1);
  // The lock must be released on the failure path as well.
  EXPECT_EQ(directory.crossGroupLock().getExclusiveCount(), 0);
}

TEST_F(ExpansionTest, SetBasedOnByHandleFailsForAnUnknownHandle) {
  auto* item = new PrototypeTestItem(3, handleOf(3, 7), &system, nullptr, "<2;0;1;X;>");
  directory.registerItem(item);
  // The handle is resolved through the directory, where the fixture registered the prototype. The
  // outcome is the same as with the pointer overload.
  ASSERT_EQ(item->setBasedOn(groupPrototype->getHandle()), 0u);
  EXPECT_EQ(item->getBasedOn(1), groupPrototype);
  // A handle that names nothing is refused and takes nothing away.
  EXPECT_EQ(item->setBasedOn(handleOf(11, 99)), 0x4217A0u);
  EXPECT_EQ(item->getBasedOn(1), groupPrototype);
  EXPECT_EQ(groupPrototype->numberOf(17), 1);
  // Only the null handle removes the prototype.
  EXPECT_EQ(item->setBasedOn(CMConfigHandle()), 0u);
  EXPECT_EQ(item->getBasedOn(1), nullptr);
  EXPECT_EQ(groupPrototype->numberOf(17), 0);
}

TEST_F(ExpansionTest, DefinedTypesAndExpandability) {
  struct Case {
    int prototype;
    int defined;
  };
  // In these rows a prototype type gives the defined type 8 below it, such as 12 to 4, while 3 is
  // already a defined type and stays as it is.
  const Case cases[] = {{10, 2}, {11, 3}, {12, 4}, {15, 7}, {3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prototype);
    CMObjectType type(c.prototype);
    CMResourceType resourceType(0x2001);
    // Both types are passed in and may be changed in place. The resource type must come back
    // untouched.
    EXPECT_EQ(nested->determineDefinedType(type, resourceType, system), 1);
    EXPECT_EQ(type.getType(), c.defined);
    EXPECT_EQ(resourceType.getType(), 0x2001);
  }
  EXPECT_EQ(groupPrototype->isExpandable(), 1);  // NESTED is no leaf
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  // An ordinary item answers from the children it already has. Asking must not trigger an
  // expansion, so the answer turns to 1 only after expanded has run.
  EXPECT_EQ(group->isExpandable(), 0);  // nothing expanded yet
  expanded(group);
  EXPECT_EQ(group->isExpandable(), 1);
}

TEST_F(ExpansionTest, InheritedObjectsOfTheSubtree) {
  PrototypeTestItem* group = groupBasedOnPrototype(1);
  const std::vector<CMConfigItem*> children = expanded(group);
  CMCollection found;
  const CMObjectType resource(4);
  // The type filter leaves only the two resources, although the search starts at the system two
  // levels above. The cast selects the overload that takes text.
  system.getInheritedObjects(found, &resource, nullptr, static_cast<const char*>(nullptr));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(*static_cast<CMConfigHandle*>(found[0]), children[0]->getHandle());
  EXPECT_EQ(*static_cast<CMConfigHandle*>(found[1]), children[1]->getHandle());
  // The collection holds newly made handles that belong to the caller. They are deleted first and
  // the collection is then cleared, so that the second search does not add to pointers that are no
  // longer valid.
  for (CMCollectable* handle : found) delete handle;
  found.clear();
  system.getInheritedObjects(found, nullptr, nullptr, "");
  EXPECT_EQ(found.size(), 4u);  // the item itself, the group and its two children
  for (CMCollectable* handle : found) delete handle;
}

}  // namespace config_item_expansion_test
