// Walks, locking, lookups and handles of the item tree.

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/handle_translate_table.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_item.h"

namespace config_item_tree_test {

using zebtest::TestItem;

using zebtest::handleOf;

// The text is copied into the returned string before the local buffer goes out of scope.
std::string textOf(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize];
  return handle.getExternChar(text, sizeof text);
}

// Context for recordVisit: names fills up in visiting order, and stopAt names the item at which
// the walk is to end. An empty stopAt lets the walk run through, because no item in these walks
// has an empty name.
struct Visits {
  std::vector<std::string> names;
  std::string stopAt;
};

// The name is recorded before it is compared, so the item that stops the walk is itself in the
// list. Any non-zero answer ends a walk; 9 is chosen so that a test can tell the callback's answer
// from an ordinary 0 or 1. The cast requires every item in the walked tree to be a TestItem.
int recordVisit(CMConfigItem* item, void* context) {
  auto* visits = static_cast<Visits*>(context);
  visits->names.push_back(static_cast<TestItem*>(item)->name());
  return visits->names.back() == visits->stopAt ? 9 : 0;
}

// SYS (managed system, own lock) holds group G (resource type 7) with resources R1
// (type 7) and R2 (type 8), and resource R3 (type 8) directly; R3 holds X, which no
// resource may contain in the containment rule.
class TreeTest : public ::testing::Test {
 protected:
  // Naming the parent in the constructor is what links an item into the tree, so parents must be
  // built before their children, and the build order fixes the order of siblings. Only the top
  // item goes into a smart pointer; the others belong to the tree and are not deleted one by one.
  void SetUp() override {
    system = new TestItem(CMObjectType(2), handleOf(2, 1), nullptr, "SYS", nullptr, 0, 2);
    root.reset(system);
    group = new TestItem(CMObjectType(3), handleOf(3, 2), system, "G");
    group->resourceType = CMResourceType(7);
    r1 = new TestItem(CMObjectType(4), handleOf(4, 3), group, "R1");
    r1->resourceType = CMResourceType(7);
    r2 = new TestItem(CMObjectType(4), handleOf(4, 4), group, "R2");
    r2->resourceType = CMResourceType(8);
    r3 = new TestItem(CMObjectType(4), handleOf(4, 5), system, "R3");
    r3->resourceType = CMResourceType(8);
    x = new TestItem(CMObjectType(4), handleOf(4, 6), r3, "X");
  }

  // Walks from SYS with a shared, waiting lock, so the walk begins at the item that owns the lock.
  // The callback's final answer is handed out only when result is given.
  Visits walk(CMObjectType type, const CMResourceType* types, int count, int recurse, std::string stopAt = "",
              int* result = nullptr) {
    Visits visits;
    visits.stopAt = stopAt;
    const int rc = system->forEach(recordVisit, &visits, type, types, count, recurse, kLockShared, kLockWait);
    if (result) *result = rc;
    return visits;
  }

  // Declared before root, so it is destroyed after it: the items are torn down while the ports
  // they may call still exist.
  zebtest::TestPorts configuration;
  // Initialised from configuration, so it must stay declared below it.
  zebtest::FakeDirectory& directoryRole = configuration.buildDirectory();
  // Owns the whole tree; the raw pointers below only borrow from it and dangle once it is reset.
  std::unique_ptr<TestItem> root;
  TestItem* system = nullptr;
  TestItem* group = nullptr;
  TestItem* r1 = nullptr;
  TestItem* r2 = nullptr;
  TestItem* r3 = nullptr;
  TestItem* x = nullptr;
};

// Runs one tree through each mix of object type, resource types and recursion. Type 0 lets every
// object type through, and a null type array switches off the resource type filter, which is
// different from an array with count 0.
TEST_F(TreeTest, ForEachFiltersAndPrunes) {
  const CMResourceType seven(7);
  // Listed as 8 before 7 on purpose: the result still comes in tree order, R1 (7), R2 (8), R3 (8),
  // so the array works as a set and does not sort the visits.
  const CMResourceType sevenAndEight[] = {CMResourceType(8), CMResourceType(7)};
  using Names = std::vector<std::string>;
  struct Case {
    const char* label;
    int type;
    const CMResourceType* types;
    int count;
    int recurse;
    Names expected;
  };
  // Filters decide which items reach the callback, not which are passed through: asking for type 4
  // leaves out SYS and G, yet R1 and R2 below G are found. X appears only in the first case, since
  // a walk for resources does not look below a resource.
  const Case cases[] = {
      {"everything, pre-order", 0, nullptr, 0, 1, {"SYS", "G", "R1", "R2", "R3", "X"}},
      {"no recursion", 0, nullptr, 0, 0, {"SYS"}},
      {"resources", 4, nullptr, 0, 1, {"R1", "R2", "R3"}},
      {"resources of type 7", 4, &seven, 1, 1, {"R1"}},
      {"resources of types 8 and 7", 4, sevenAndEight, 2, 1, {"R1", "R2", "R3"}},
      {"any kind of type 7", 0, &seven, 1, 1, {"G", "R1"}},
      {"a type array with count 0 matches nothing", 0, &seven, 0, 1, {}},
      {"selection groups cannot lie below a system", 32, nullptr, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The comparison covers order as well as content, so a change from pre-order to any other
    // order fails here.
    EXPECT_EQ(walk(CMObjectType(c.type), c.types, c.count, c.recurse).names, c.expected);
  }
  // Checked once after all the cases: a single walk that kept its shared hold would leave the
  // count above 0.
  EXPECT_EQ(system->getOwnLock()->getSharedHolderCount(), 0);
}

TEST_F(TreeTest, ForEachDescendsOnlyWhereTheTypeCanExist) {
  // A resource holds no resources, so X is never reached and R3's children are not built.
  r3->getChildrenCalls = 0;
  // X is itself of type 4 and would match if it were reached; its absence shows that the walk
  // prunes by what a parent may contain, not by what is there.
  EXPECT_EQ(walk(CMObjectType(4), nullptr, 0, 1).names, (std::vector<std::string>{"R1", "R2", "R3"}));
  EXPECT_EQ(r3->getChildrenCalls, 0);
  // With a type array and count 0 nothing matches, but the walk still descends.
  const CMResourceType seven(7);
  // Reset because only the next walk is to be counted.
  x->getChildrenCalls = 0;
  // The names are ignored, since none can match; what matters is how deep the walk goes. X is the
  // deepest item, so being asked for its children proves that the walk passed through SYS and R3.
  walk(CMObjectType(0), &seven, 0, 1);
  EXPECT_EQ(x->getChildrenCalls, 1);
}

// R1 comes third in pre-order, so R2, R3 and X must stay unvisited, and the 9 must travel out
// through G and SYS unchanged.
TEST_F(TreeTest, ForEachStopsWithTheCallbacksAnswer) {
  int rc = 0;
  EXPECT_EQ(walk(CMObjectType(0), nullptr, 0, 1, "R1", &rc).names, (std::vector<std::string>{"SYS", "G", "R1"}));
  EXPECT_EQ(rc, 9);
  // Stopping early must give back the lock just as a full walk does.
  EXPECT_EQ(system->getOwnLock()->getSharedHolderCount(), 0);
  // With no stop name all six items are visited and the answer is the callback's last 0.
  EXPECT_EQ(walk(CMObjectType(0), nullptr, 0, 1, "", &rc).names.size(), 6u);
  EXPECT_EQ(rc, 0);
}

// The lock is held by another thread, so that the calling thread meets a real conflict. The held
// latch tells the test that the lock is taken, and the done latch keeps it taken until the checks
// are over.
TEST_F(TreeTest, NoWaitWalkOfALockedTreeVisitsNothing) {
  std::latch held(1);
  std::latch done(1);
  zebtest::FrameworkThread owner(
      [&] {
        ASSERT_EQ(system->okToUse(kLockExclusive, kLockWait), 0);
        held.count_down();
        done.wait();
        system->doneWith(kLockExclusive);
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  // Without this wait the walk could run before the owner has the lock and would then succeed.
  held.wait();
  Visits visits;
  // The walk starts at R1, which has no lock of its own and relies on that of SYS. The refusal is
  // reported as 0, the same answer as a completed walk, so a caller cannot tell the two apart by
  // the return value.
  EXPECT_EQ(r1->forEach(recordVisit, &visits, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockNoWait), 0);
  EXPECT_TRUE(visits.names.empty());
  // Taking the chain from the root down fails at the system and leaves nothing held.
  EXPECT_NE(r1->okToUseParents(kLockShared, kLockNoWait), 0);
  done.count_down();
  // Joining before the counts are read makes sure that the owner's exclusive hold has been given
  // back.
  owner.join();
  EXPECT_EQ(system->getOwnLock()->getSharedHolderCount(), 0);
  EXPECT_EQ(system->getOwnLock()->getExclusiveCount(), 0);
  // The same Visits is used again; it is still empty, so the single R1 must come from this call,
  // and with recursion off nothing else could be added.
  EXPECT_EQ(r1->forEach(recordVisit, &visits, CMObjectType(0), nullptr, 0, 0, kLockShared, kLockNoWait), 0);
  EXPECT_EQ(visits.names, (std::vector<std::string>{"R1"}));
}

// Uses its own chain with two locks, one on TOP and one on MID, because the fixture's tree has
// just one and could not show a partly taken chain.
TEST_F(TreeTest, OkToUseParentsReleasesTheAncestorsItTookOnFailure) {
  auto top = std::make_unique<TestItem>(CMObjectType(1), handleOf(1, 20), nullptr, "TOP", nullptr, 0, 1);
  // MID and LEAF are owned through TOP, so the smart pointer frees all three.
  auto* middle = new TestItem(CMObjectType(2), handleOf(2, 21), top.get(), "MID", nullptr, 0, 2);
  auto* leaf = new TestItem(CMObjectType(4), handleOf(4, 22), middle, "LEAF");
  std::latch held(1);
  std::latch done(1);
  zebtest::FrameworkThread owner(
      [&] {
        ASSERT_EQ(middle->okToUse(kLockExclusive, kLockWait), 0);
        held.count_down();
        done.wait();
        middle->doneWith(kLockExclusive);
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  held.wait();
  // The chain is taken from the top: TOP is granted in shared mode, then MID is refused because
  // the other thread holds it exclusively.
  EXPECT_NE(leaf->okToUseParents(kLockShared, kLockNoWait), 0);
  EXPECT_EQ(top->getOwnLock()->getSharedHolderCount(), 0);  // the root's hold was given back
  done.count_down();
  owner.join();
  // With MID free the same call succeeds, and both locks now have one shared holder. The caller
  // must balance it with doneWithParents in the same mode.
  EXPECT_EQ(leaf->okToUseParents(kLockShared, kLockNoWait), 0);
  EXPECT_EQ(top->getOwnLock()->getSharedHolderCount(), 1);
  EXPECT_EQ(middle->getOwnLock()->getSharedHolderCount(), 1);
  leaf->doneWithParents(kLockShared);
  EXPECT_EQ(top->getOwnLock()->getSharedHolderCount(), 0);
}

// A navigate set is the path from the top down to and including the item, so its size is the
// item's depth: three for R1 (SYS, G, R1) and one for SYS.
TEST_F(TreeTest, HandleSetsAndDescendantLookup) {
  CMCollection navigate;
  r1->buildNavigateHandleSet(navigate);
  ASSERT_EQ(navigate.size(), 3u);
  EXPECT_EQ(*static_cast<CMConfigHandle*>(navigate[0]), system->getHandle());
  EXPECT_EQ(*static_cast<CMConfigHandle*>(navigate[1]), group->getHandle());
  EXPECT_EQ(*static_cast<CMConfigHandle*>(navigate[2]), r1->getHandle());
  CMCollection single;
  system->buildNavigateHandleSet(single);
  EXPECT_EQ(single.size(), 1u);

  CMCollection descendants;
  // The return value is a status, 0 for success; the number of handles is read from the
  // collection.
  EXPECT_EQ(system->buildDescendantHandleSet(descendants, CMObjectType(4), nullptr, 0, 1, kLockShared, kLockWait),
            0u);
  ASSERT_EQ(descendants.size(), 3u);  // R1, R2, R3; never the item itself
  EXPECT_EQ(*static_cast<CMConfigHandle*>(descendants[2]), r3->getHandle());
  // The collections hold pointers to handle objects made for the caller, who must delete them; the
  // items in the tree are not touched.
  for (CMCollectable* handle : navigate) delete handle;
  for (CMCollectable* handle : single) delete handle;
  for (CMCollectable* handle : descendants) delete handle;

  // X lies two levels down, so the search goes beyond direct children. It excludes the item it
  // starts from and does not leave that item's own subtree.
  EXPECT_EQ(system->findDescedantWithHandle(x->getHandle()), x);
  EXPECT_EQ(system->findDescedantWithHandle(system->getHandle()), nullptr);
  EXPECT_EQ(group->findDescedantWithHandle(x->getHandle()), nullptr);
}

// An item counts as descended from itself here, unlike in findDescedantWithHandle, where the
// starting item is not found.
TEST_F(TreeTest, TreeQuestions) {
  EXPECT_EQ(x->isDescendedFrom(x), 1);
  EXPECT_EQ(x->isDescendedFrom(system), 1);
  EXPECT_EQ(x->isDescendedFrom(group), 0);
  EXPECT_EQ(system->isDescendedFrom(x), 0);
  // Counts direct children only: G and R3, not the five items below SYS.
  EXPECT_EQ(system->getNumberChildren(), 2);
  EXPECT_EQ(x->getNumberChildren(), 0);
  EXPECT_EQ(r1->getParentHandle(), group->getHandle());
  EXPECT_EQ(r1->getLockPointer(), system->getOwnLock());
}

// The first argument decides whether a missing set may be built. After building, a childless item
// has an empty set rather than a null one, so callers can tell "not built" from "no children".
TEST_F(TreeTest, ChildrenOnDemand) {
  auto lone = std::make_unique<TestItem>(CMObjectType(2), handleOf(2, 30), nullptr, "L");
  EXPECT_EQ(lone->getChildren(0, nullptr), nullptr);  // never built, not asked to build
  CMConfigItemSet* built = lone->getChildren(1, nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->isEmpty());
  EXPECT_EQ(lone->getChildren(0, nullptr), built);
}

// Each child answers through contractAnswer whether it can go. One refusal keeps the whole set,
// including R1, which had agreed.
TEST_F(TreeTest, ContractChildrenFreesTheSetOnlyWhenEveryChildWent) {
  r1->contractAnswer = 1;
  r2->contractAnswer = 0;
  EXPECT_EQ(group->contractChildren(0), 0);
  EXPECT_EQ(group->childItems(), (std::vector<CMConfigItem*>{r1, r2}));
  r2->contractAnswer = 1;
  EXPECT_EQ(group->contractChildren(0), 1);
  EXPECT_TRUE(group->childItems().empty());
  EXPECT_EQ(group->isChildrenExpanded(), 0);
  // The two flags part here: the item is no longer expanded, but the fact that it once was is
  // kept.
  EXPECT_EQ(group->isChildrenEverExpanded(), 1);
  EXPECT_EQ(group->contractChildren(0), 1);  // no set left
  delete r1;  // the contraction handed them on
  delete r2;
}

// Source and target sit under different parents and differ in handle and name; the prototype is
// all that links them.
TEST_F(TreeTest, FindItemWithinChildrenMatchesByPrototype) {
  auto prototype = std::make_unique<TestItem>(CMObjectType(12), handleOf(12, 40), nullptr, "P");
  auto other = std::make_unique<TestItem>(CMObjectType(2), handleOf(2, 41), nullptr, "O");
  auto* source = new TestItem(CMObjectType(4), handleOf(4, 42), other.get(), "S", prototype.get(), 1);
  auto* target = new TestItem(CMObjectType(4), handleOf(4, 43), system, "T", prototype.get(), 1);
  EXPECT_EQ(system->findItemWithinChildren(source), target);
  // Shares the prototype with T, so a match by prototype alone would find T; the last argument, 0
  // instead of 1, is what rules it out.
  auto* plain = new TestItem(CMObjectType(4), handleOf(4, 44), other.get(), "N", prototype.get(), 0);
  EXPECT_EQ(system->findItemWithinChildren(plain), nullptr);  // not model-inherited
}

// An entry takes 17 characters, 16 for the handle text and one for the comma, so 34 holds exactly
// two. The fill with 'z' makes a write past the room visible.
TEST_F(TreeTest, ChildHandleListStopsWhenTheNextTextNoLongerFits) {
  char buffer[40];
  std::memset(buffer, 'z', sizeof buffer);
  CMConfigItem::ChildHandleList list{buffer, 34};  // room for two entries exactly
  EXPECT_EQ(system->getChildren(0, nullptr)->forEach(CMConfigItem::childHandleListCallback, &list, CMObjectType(0),
                                                     nullptr, 0, 0, kLockShared, kLockWait),
            0);
  // Built with an explicit length because the full room leaves no space for a terminator.
  EXPECT_EQ(std::string(buffer, 34), textOf(group->getHandle()) + "," + textOf(r3->getHandle()) + ",");
  EXPECT_EQ(list.room, 0);
  EXPECT_EQ(buffer[34], 'z');  // nothing written past the room

  std::memset(buffer, 'z', sizeof buffer);
  // One character less: the first entry leaves 33 - 17 = 16, too little for another 17, so the
  // callback answers 1 and that ends the walk.
  CMConfigItem::ChildHandleList tight{buffer, 33};
  EXPECT_EQ(system->getChildren(0, nullptr)->forEach(CMConfigItem::childHandleListCallback, &tight, CMObjectType(0),
                                                     nullptr, 0, 0, kLockShared, kLockWait),
            1);
  // Read up to the terminator this time, so the text must end right after the first entry, with no
  // part of the second behind it.
  EXPECT_EQ(std::string(buffer), textOf(group->getHandle()) + ",");
  EXPECT_EQ(tight.room, 16);
}

// ---- Handles ----

TEST(ItemHandles, PermanentHandleAssignedOnceWithAnAlias) {
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  const CMConfigHandle temporary = CMConfigHandle::createTemporaryHandle(CMObjectType(4), 5);
  TestItem item(CMObjectType(4), temporary, nullptr, "T");
  // Registered before the permanent handle exists, so that the later lookup by that handle can
  // reach the item.
  directory.registerItem(&item);
  // The argument 0 asks for assignment without storing; the changed flag is what remains to show
  // that the item differs from its stored form.
  const CMConfigHandle permanent = item.getPermanentHandle(0);
  EXPECT_FALSE(permanent.isNull());
  EXPECT_FALSE(permanent.isTemporary());
  EXPECT_EQ(permanent.getType().getType(), 4);
  EXPECT_EQ(item.isAttributesChanged(), 1);
  ASSERT_EQ(directory.aliases().size(), 1u);
  EXPECT_EQ(directory.aliases()[0].first, permanent);
  EXPECT_EQ(directory.aliases()[0].second, temporary);
  EXPECT_EQ(directory.find(permanent), &item);
  EXPECT_EQ(item.getPermanentHandle(0), permanent);  // once only
  EXPECT_EQ(directory.aliases().size(), 1u);
  EXPECT_EQ(item.updateDataBaseCalls, 0);
}

// Four items take the four ways through getPermanentHandle(1): store fails, handle already
// permanent, no handle available, store succeeds. The fake store and directory are shared, so
// their counts add up from one step to the next.
TEST(ItemHandles, StoredOrNotTheHandleStays) {
  zebtest::TestPorts configuration;
  zebtest::FakeStore& fakeStore = configuration.buildStore();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  const CMConfigHandle temporary = CMConfigHandle::createTemporaryHandle(CMObjectType(4), 6);
  TestItem failing(CMObjectType(4), temporary, nullptr, "F");
  // An answer of 0 makes the item's own database update report failure.
  failing.updateDataBaseAnswer = 0;
  const CMConfigHandle permanent = failing.getPermanentHandle(1);
  EXPECT_EQ(failing.updateDataBaseCalls, 1);
  EXPECT_EQ(fakeStore.workUnitsBackedOut(), 1);  // the failed store is backed out
  EXPECT_FALSE(permanent.isNull());  // a failed store keeps the handle and its alias
  EXPECT_EQ(directory.aliases().size(), 1u);

  // A handle that is not temporary is the permanent one; no lock, no assignment.
  TestItem loaded(CMObjectType(4), CMConfigHandle::createPermanentHandle(CMObjectType(4), 9), nullptr, "L");
  EXPECT_EQ(loaded.getPermanentHandle(1), loaded.getHandle());
  EXPECT_EQ(loaded.updateDataBaseCalls, 0);

  TestItem starved(CMObjectType(4), CMConfigHandle::createTemporaryHandle(CMObjectType(4), 7), nullptr, "S");
  directory.setHandlesExhausted(true);
  // With no handle to be had the answer is null and the item stays unmarked; the alias count is
  // still the 1 left by the first item.
  EXPECT_TRUE(starved.getPermanentHandle(1).isNull());
  EXPECT_EQ(starved.isAttributesChanged(), 0);
  EXPECT_EQ(directory.aliases().size(), 1u);

  directory.setHandlesExhausted(false);
  TestItem stored(CMObjectType(4), CMConfigHandle::createTemporaryHandle(CMObjectType(4), 10), nullptr, "OK");
  EXPECT_FALSE(stored.getPermanentHandle(1).isNull());
  EXPECT_EQ(stored.updateDataBaseCalls, 1);
  EXPECT_EQ(fakeStore.workUnitsBackedOut(), 1);  // a good store commits
  EXPECT_EQ(fakeStore.workUnitsCommitted(), 1);
}

// No TestPorts is created here, so there is nothing to draw a handle from; the answer is null and
// the item is not marked as changed.
TEST(ItemHandles, WithoutConfigurationNothingIsAssigned) {
  TestItem item(CMObjectType(4), CMConfigHandle::createTemporaryHandle(CMObjectType(4), 8), nullptr, "");
  EXPECT_TRUE(item.getPermanentHandle(0).isNull());
  EXPECT_EQ(item.isAttributesChanged(), 0);
}

// Setting the handle directly must leave the same kind of alias as assigning one: permanent handle
// first, the item's own handle second.
TEST(ItemHandles, SetPermanentHandleDefinesTheAlias) {
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  TestItem item(CMObjectType(4), CMConfigHandle::createTemporaryHandle(CMObjectType(4), 1), nullptr, "T");
  const CMConfigHandle permanent = CMConfigHandle::createPermanentHandle(CMObjectType(4), 77);
  item.setPermanentHandle(permanent);
  EXPECT_EQ(item.getPermanentHandleField(), permanent);
  ASSERT_EQ(directory.aliases().size(), 1u);
  EXPECT_EQ(directory.aliases()[0].first, permanent);
  EXPECT_EQ(directory.aliases()[0].second, item.getHandle());
}

// Handles in attribute 135 and signatures in attribute 42 name imported items.
TEST(ItemHandles, TranslateHandlesInAttributes) {
  // Only this handle gets an entry in the table; prototype and other are there to show that
  // handles without one are left alone.
  const CMConfigHandle oldSystem = CMConfigHandle::createPermanentHandle(CMObjectType(2), 1);
  const CMConfigHandle newSystem = CMConfigHandle::createPermanentHandle(CMObjectType(2), 500);
  const CMConfigHandle prototype = CMConfigHandle::createPermanentHandle(CMObjectType(11), 40);
  const CMConfigHandle other = CMConfigHandle::createPermanentHandle(CMObjectType(4), 3);
  const std::string signature = CMConfigItemSignature((textOf(oldSystem) + "," + textOf(prototype)).c_str())
                                    .convertToAttributeValue();
  CMAttributeSet defined;
  auto* handles135 = new CMAttribute(135, 0);
  handles135->setHandleValue(oldSystem);
  handles135->setHandleValue(other);
  defined.insert(handles135);
  auto* signatures42 = new CMAttribute(42, 0);
  signatures42->setValue(signature.c_str());
  defined.insert(signatures42);
  // Holds the same handle text as attribute 135, so only the attribute's number can be the reason
  // it is not translated.
  auto* plain7 = new CMAttribute(7, 0);
  plain7->setHandleValue(oldSystem);
  defined.insert(plain7);
  // The set is turned into text and the item is built from that text, so the attributes are parsed
  // as part of construction and the changed flag can only come from the translation.
  std::string text(static_cast<std::size_t>(defined.getCharAttributeSize()), '\0');
  defined.getCharAttribute(text.data(), static_cast<int>(text.size()));
  CMConfigItem item(CMObjectType(4), other, nullptr, nullptr, text.c_str(), nullptr, 0);
  CMHandleTranslateTable table;
  table.defineTranslation(oldSystem, newSystem);
  // Two attributes are translated, 135 and 42, yet the answer is 1: it says whether anything
  // changed, not how much.
  EXPECT_EQ(item.translateHandlesInAttributes(table), 1);
  EXPECT_EQ(item.isAttributesChanged(), 1);
  const CMConfigItemAttributeSet& attributes = item.getAttributeSet();
  const CMAttribute* handles = attributes.findAttrKey(135, 0);
  ASSERT_NE(handles, nullptr);
  EXPECT_EQ(handles->getHandleValue(0), newSystem);
  EXPECT_EQ(handles->getHandleValue(1), other);  // not in the table: unchanged
  std::string value;
  attributes.findAttrKey(42, 0)->getValue(value, 0);
  // Only the system's part of the signature is replaced; the prototype's part is carried over as
  // it was.
  EXPECT_EQ(value,
            CMConfigItemSignature((textOf(newSystem) + "," + textOf(prototype)).c_str()).convertToAttributeValue());
  attributes.findAttrKey(7, 0)->getValue(value, 0);
  EXPECT_EQ(value, textOf(oldSystem));  // an attribute without handles stays

  // Nothing here can be translated, so the same table must give 0 and leave the changed flag
  // unset.
  CMConfigItem plain(CMObjectType(4), other, nullptr, nullptr, "<7;0;1;x;>", nullptr, 0);
  EXPECT_EQ(plain.translateHandlesInAttributes(table), 0);
  EXPECT_EQ(plain.isAttributesChanged(), 0);
}

}  // namespace config_item_tree_test
