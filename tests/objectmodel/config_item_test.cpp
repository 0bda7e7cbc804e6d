/*
 * Checks the base configuration item: how it is built from attribute text and joined to its
 * parent, what a copy takes along, how locks and deletion work through the tree, and what the base
 * class answers where nothing is overridden. An item without a lock of its own is guarded by its
 * parent's, and a parent deletes its children, so items made with new inside a parent are not
 * deleted by the test. The last tests use a recording class to show that the named fronts pass
 * each part to the virtual slot behind them and hand its answer back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "foundation/memory_manager.h"
#include "foundation/recoverable_thread.h"
#include "foundation/thread.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"

namespace config_item_test {

using zebtest::handleOf;

// An item class with its own lock that checks how its children are inserted.
class LockedItem : public CMConfigItem {
 public:
  // The text gives every item of this class the symbolic parameter A. The lock is made in the
  // body, once the base part exists, and children can be built into the item only after that.
  LockedItem(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent)
      : CMConfigItem(type, handle, parent, nullptr, "<1;0;1;A=1;>", nullptr, 0) {
    createLock("Placeholder", 3);
  }
  // Runs at the start of expandChildren, so a test can look at the lock state its caller set up;
  // left empty, it is skipped.
  std::function<void()> onExpand;

  void expandChildren(CMCollection* loaded, const CMConfigItemSignature* signature) override {
    if (onExpand) onExpand();
    CMConfigItem::expandChildren(loaded, signature);
  }
};

TEST(ConfigItem, ConstructionIntoParentUnderItsExclusiveLock) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  LockedItem parent(CMObjectType(2), handleOf(2, 1), nullptr);
  // Starts false, so the test also fails if the child's constructor does not reach expandChildren.
  bool heldExclusive = false;
  parent.onExpand = [&] {
    heldExclusive = parent.getOwnLock()->getExclusiveOwner() == CMThread::getCurrentThreadId();
  };
  // The constructor locks the parent, has it expand its children, enters the new item among them
  // and unlocks again. The parent owns the child from then on, so the test does not delete it. The
  // closing 1 comes back as isModelInherited.
  auto* child = new CMConfigItem(CMObjectType(4), handleOf(4, 2), &parent, nullptr, "<1;0;1;X=2;>", &configuration, 1);
  EXPECT_TRUE(heldExclusive);
  EXPECT_EQ(parent.getOwnLock()->getExclusiveCount(), 0);  // released again
  ASSERT_EQ(parent.childItems().size(), 1u);
  EXPECT_EQ(parent.childItems()[0], child);
  EXPECT_EQ(child->getParent(), &parent);
  EXPECT_EQ(child->getParentHandle(), parent.getHandle());
  // Without a lock of its own the child is guarded by its parent's.
  EXPECT_EQ(child->okToUse(kLockExclusive, kLockWait), 0);
  EXPECT_EQ(parent.getOwnLock()->getExclusiveCount(), 1);
  child->doneWith(kLockExclusive);
  EXPECT_EQ(parent.getOwnLock()->getExclusiveCount(), 0);
  EXPECT_EQ(child->isModelInherited(), 1);
  // Only X: the parent's own parameter A is not passed into the child's set.
  ASSERT_EQ(child->getSymParms().entries(), 1u);
  EXPECT_STREQ(child->getSymParms()[0]->getName(), "X");
}

// The symbolic parameters come from attribute 1 of the framework (application type 0)
// alone, whatever else the text holds.
TEST(ConfigItem, ConstructionParsesTheSymbolicParametersOfAttributeOne) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // Each record begins with the attribute number and the application type. Rows one and two find
  // 1;0 wherever it stands; 5;0 is another attribute even though its text reads like a parameter,
  // and 1;7 belongs to application type 7. A null text gives an item without parameters.
  const Case cases[] = {
      {"<1;0;1;A=1,B=two;><5;0;1;v;>", {"A", "B"}},
      {"<5;0;1;v;><1;0;1;C=3;>", {"C"}},
      {"<5;0;1;A=1;>", {}},
      {"<1;7;1;D=4;>", {}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(no text)");
    const CMConfigItem item(CMObjectType(4), handleOf(4, 2), nullptr, nullptr, c.text, nullptr, 0);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < item.getSymParms().entries(); ++i) names.emplace_back(item.getSymParms()[i]->getName());
    EXPECT_EQ(names, c.names);
  }
}

// The symbolic parameters, a permanent handle and the resolution's versions lie in one
// part that only the items using one of them make: a loaded item without attribute 1
// holds none, and setting one part never disturbs another.
TEST(ConfigItem, SeldomUsedPartsAreMadeByTheItemsThatUseThem) {
  class Item : public CMConfigItem {
   public:
    explicit Item(const char* text) : CMConfigItem(CMObjectType(4), handleOf(4, 2), nullptr, nullptr, text, nullptr, 0) {}
    bool holdsSeldomPart() const { return seldom() != nullptr; }
    std::vector<std::string> parmNames() const {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < getSymParms().entries(); ++i) names.emplace_back(getSymParms()[i]->getName());
      return names;
    }
  };
  // Bounds the size of the base part of each item, so a member added there rather than to the
  // seldom-used part can show up here.
  EXPECT_LE(sizeof(CMConfigItem), 296u);
  Item plain("<5;0;1;v;><8;0;1;name;>");
  EXPECT_FALSE(plain.holdsSeldomPart());
  EXPECT_TRUE(plain.getSymParms().isEmpty());
  // Neither the old text nor the new has attribute 1, so replacing the attributes must not create
  // the part.
  plain.replaceAttributes(CMAttributeSet("<5;0;1;w;>", 1));
  EXPECT_FALSE(plain.holdsSeldomPart());  // no parameters to keep

  Item parms("<1;0;1;A=1,B=2;><5;0;1;v;>");
  EXPECT_TRUE(parms.holdsSeldomPart());
  const CMConfigHandle permanent = CMConfigHandle::createPermanentHandle(CMObjectType(4), 77);
  // The part already exists for A and B; the handle must join it rather than bring a new part that
  // loses them.
  parms.setPermanentHandle(permanent);
  EXPECT_EQ(parms.parmNames(), (std::vector<std::string>{"A", "B"}));
  // Without attribute 1 in the new set the parameters go, but the part stays, since it still holds
  // the permanent handle.
  parms.replaceAttributes(CMAttributeSet("<5;0;1;v;>", 1));
  EXPECT_TRUE(parms.parmNames().empty());
  EXPECT_EQ(parms.getPermanentHandleField(), permanent);
  EXPECT_FALSE(parms.getBasedOnVersionAtResolve().isValid());
  // The parameters are made anew from the given set: C alone, with nothing left of A and B.
  parms.replaceAttributes(CMAttributeSet("<1;0;1;C=3;>", 1));
  EXPECT_EQ(parms.parmNames(), std::vector<std::string>{"C"});
  EXPECT_EQ(parms.getPermanentHandleField(), permanent);

  // The handle alone is reason enough to make the part, and its parameter set must then read as
  // empty.
  Item handled("<5;0;1;v;>");
  handled.setPermanentHandle(permanent);
  EXPECT_TRUE(handled.holdsSeldomPart());
  EXPECT_TRUE(handled.getSymParms().isEmpty());
  EXPECT_EQ(handled.getPermanentHandleField(), permanent);
}

TEST(ConfigItem, InitialValues) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  CMConfigItem root(CMObjectType(1), handleOf(1, 7), nullptr, nullptr, nullptr, &configuration, 0);
  EXPECT_EQ(root.getParent(), nullptr);
  EXPECT_TRUE(root.getParentHandle().isNull());
  EXPECT_TRUE(root.getPermanentHandleField().isNull());
  // Not every field starts at zero: this count starts at -999, which no real count can be, and the
  // two states below start at 2. Code that tests them for zero would misread a new item.
  EXPECT_EQ(root.getCachedUseCount(), -999);
  EXPECT_EQ(root.getSavedNameState(), 2);
  EXPECT_EQ(root.getActualExistsState(), 2);
  EXPECT_EQ(root.getVersionNumber(), 0);
  EXPECT_FALSE(root.getBasedOnVersionAtExpand().isValid());
  EXPECT_FALSE(root.getBasedOnVersionAtResolve().isValid());
  EXPECT_EQ(root.isInDatabase(), 0);
  EXPECT_EQ(root.isAttributesChanged(), 0);
  EXPECT_EQ(root.getOwnLock(), nullptr);
  // With neither a lock nor a parent there is nothing to take; the request still answers 0, so
  // callers can pair okToUse with doneWith on such an item as well.
  EXPECT_EQ(root.okToUse(kLockExclusive, kLockWait), 0);  // a root without a lock
  root.doneWith(kLockExclusive);
  EXPECT_EQ(root.getConfiguration(), &configuration);
}

// An item class that carries a lock has it as its own, named in dumps by the item's
// handle; its children take it, and a copy of the item carries none.
TEST(ConfigItem, AnOwnLockIsNamedByItsItemAndTakenByTheChildren) {
  LockedItem parent(CMObjectType(2), handleOf(2, 1), nullptr);
  auto* child = new CMConfigItem(CMObjectType(4), handleOf(4, 2), &parent, nullptr, nullptr, nullptr, 0);
  const CMConfigMgrLock* lock = parent.getOwnLock();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->getLockLevel(), 3);
  ASSERT_NE(lock->getItem(), nullptr);
  // The lock was created as "Placeholder"; the text that identifies its owner comes from the
  // item's handle instead.
  EXPECT_EQ(lock->getItem()->lockOwnerHandleText(), std::string(handleOf(2, 1).externText().c_str()));
  EXPECT_EQ(child->getOwnLock(), nullptr);
  ASSERT_EQ(child->okToUse(kLockExclusive, kLockWait), 0);
  EXPECT_EQ(lock->getExclusiveCount(), 1);
  child->doneWith(kLockExclusive);
  EXPECT_EQ(lock->getExclusiveCount(), 0);

  // Copies only the CMConfigItem part of a LockedItem; the lock stays with the original and is not
  // shared.
  const CMConfigItem copy(parent);
  EXPECT_EQ(copy.getOwnLock(), nullptr);
}

TEST(ConfigItem, CopyHasNoAttributesNoSymbolsAndIsNoChild) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  LockedItem parent(CMObjectType(2), handleOf(2, 1), nullptr);
  auto* original = new CMConfigItem(CMObjectType(4), handleOf(4, 2), &parent, &parent, "<1;0;1;X=2;><5;0;1;v;>",
                                    &configuration, 0);
  // These three values differ from those of a new item, so a copy that merely started afresh would
  // fail below.
  original->setInDatabase(1);
  original->setAttributesChanged(1);
  original->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  // A local copy: it knows the parent but is not in its list, so the parent will not try to delete
  // an object on the stack.
  CMConfigItem copy(*original);
  EXPECT_TRUE(copy == *original);
  EXPECT_EQ(copy.getType(), original->getType());
  EXPECT_EQ(copy.getVersionNumber(), 1);
  EXPECT_EQ(copy.isInDatabase(), 1);
  EXPECT_EQ(copy.isAttributesChanged(), 1);
  EXPECT_EQ(copy.getParent(), &parent);
  EXPECT_EQ(copy.getBasedOn(0), &parent);
  EXPECT_EQ(copy.getAttributeSet().entries(), 0u);
  // The copy gets an attribute set of its own; an owner still pointing to the original would be
  // left dangling once that is deleted.
  EXPECT_EQ(copy.getAttributeSet().getOwner(), &copy);
  EXPECT_TRUE(copy.getSymParms().isEmpty());
  EXPECT_EQ(parent.childItems().size(), 1u);
  static_assert(!std::is_copy_assignable_v<CMConfigItem>);
}

TEST(ConfigItem, CopyKeepsTheLastModifyingUserOnceRead) {
  CMConfigItem original(CMObjectType(4), handleOf(4, 2), nullptr, nullptr, "<91;0;1;bob;>", nullptr, 0);
  // The name is still only in attribute 91, which a copy does not take along, so the copy has
  // nothing to show.
  EXPECT_EQ(CMConfigItem(original).getLastModifiedBy(), "");
  char user[16];
  // The first reading puts the name from the attribute into a field of the item, and copies take
  // that field.
  original.getLastModifyingUser(user, sizeof user);
  EXPECT_STREQ(user, "bob");
  EXPECT_EQ(CMConfigItem(original).getLastModifiedBy(), "bob");
}

// Readers hold the attribute set shared, and the first of them to ask fills in the user
// from the stored attribute: readers at once all get it whole, and so does a copy made
// meanwhile.
TEST(ConfigItem, ConcurrentReadersOfTheLastModifyingUserAgree) {
  const std::string name = "operations.night.shift.user";  // longer than a string keeps inline
  const std::string text = "<91;0;1;" + name + ";>";
  std::vector<std::unique_ptr<CMConfigItem>> items;
  // Each item gives one chance for first readers to collide, so the test makes 200 of them.
  for (int i = 0; i < 200; ++i) {
    items.push_back(std::make_unique<CMConfigItem>(CMObjectType(4), handleOf(4, 2 + i), nullptr, nullptr,
                                                   text.c_str(), nullptr, 0));
  }
  constexpr int kReaders = 6;
  // Holds each reader until all six have arrived; started one by one, an early reader could fill
  // in every user before the next begins.
  std::latch start(kReaders);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      start.arrive_and_wait();
      char user[64];
      for (const auto& item : items) {
        item->getLastModifyingUser(user, sizeof user);
        if (user != name) ++wrong;
        // The read just above must come first: a copy of an item not yet asked would hold no name.
        // Reader 0 copies while the other five may still be reading the same item.
        if (r == 0 && CMConfigItem(*item).getLastModifiedBy() != name) ++wrong;
      }
    });
  }
  // Joining comes before the check and before the items, the latch and the counter go out of
  // scope, as the threads use them by reference.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A loaded configuration holds millions of items: what only owned or changing items
// need is made on demand, and the questions that most items are asked make nothing.
TEST(ConfigItem, AnItemNeverOwnedOrChangedHoldsOnlyWhatEveryItemNeeds) {
  EXPECT_LE(sizeof(CMConfigItem), 360u);
  zebtest::TestPorts configuration;
  configuration.buildStore();
  CMConfigItem item(CMObjectType(4), handleOf(4, 2), nullptr, nullptr, "<2;0;1;R;>", &configuration, 0);
  item.setInDatabase(1);
  // Taken once the item is complete, so its construction is already counted; the four questions
  // that follow must leave the total as it is, and so must the empty collection.
  const std::size_t before = CMMemoryManager::currentAllocation();
  EXPECT_EQ(item.isOwned(), 0);
  CMCollection owners;
  item.getOwningUsers(owners);
  EXPECT_TRUE(owners.empty());
  char user[16];
  // The text has attribute 2 but not 91, so the answer is empty, and finding that out must not
  // allocate either.
  item.getLastModifyingUser(user, sizeof user);
  EXPECT_STREQ(user, "");
  EXPECT_EQ(item.getLastModifiedBy(), "");
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
}

TEST(ConfigItem, DeletionFreesSubtreeAndReleasesOwnLockFully) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  // Runs on a framework thread because the active thread's lists of held locks are what the test
  // reads.
  zebtest::FrameworkThread worker(
      [&] {
        auto* top = new LockedItem(CMObjectType(2), handleOf(2, 1), nullptr);
        auto* middle = new LockedItem(CMObjectType(3), handleOf(3, 2), top);
        new CMConfigItem(CMObjectType(4), handleOf(4, 3), middle, nullptr, nullptr, &configuration, 0);
        ASSERT_EQ(top->okToUse(kLockExclusive, kLockWait), 0);
        // Taken twice by one thread, yet the list below shows one entry, as it counts locks and
        // not holds. Deletion must give back both holds, or the entry would remain.
        ASSERT_EQ(top->okToUse(kLockExclusive, kLockWait), 0);
        ASSERT_EQ(middle->okToUse(kLockShared, kLockWait), 0);
        CMThread* self = CMConfigEnvironment::getActiveThread();
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(self->getExclusiveLocks()->entries(), 1);
        // Deleting the top frees the middle and its child too, and the middle's shared hold goes
        // with it, leaving both lists empty.
        delete top;  // ASan reports any child left behind
        EXPECT_EQ(self->getExclusiveLocks()->entries(), 0);
        EXPECT_EQ(self->getSharedLocks()->entries(), 0);
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  worker.join();
}

TEST(ConfigItem, IdentityAndEquality) {
  CMConfigItem nullA;
  CMConfigItem nullB;
  EXPECT_TRUE(nullA == nullA);
  // Two items with null handles are not equal; such an item equals only itself.
  EXPECT_FALSE(nullA == nullB);
  CMConfigItem a(CMObjectType(4), handleOf(4, 5), nullptr, nullptr, nullptr, nullptr, 0);
  CMConfigItem b(CMObjectType(2), handleOf(4, 5), nullptr, nullptr, nullptr, nullptr, 0);
  CMConfigItem c(CMObjectType(4), handleOf(4, 6), nullptr, nullptr, nullptr, nullptr, 0);
  // a and b differ in type, 4 against 2, but share the handle 4/5, which alone decides; c has the
  // same type as a and another handle.
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(b == nullA);
  const CMConfigHandle sameHandle = handleOf(4, 5);
  EXPECT_FALSE(a.isEqual(&sameHandle));  // not an item, even with an equal handle
  EXPECT_EQ(a.hash(), sameHandle.hash());
  EXPECT_EQ(a.isA(), 32765);
  EXPECT_EQ(CMConfigItem::classIsA(), 32765);
  // The caller owns what newSpecies makes; it reports the same class id, 32765, as the item it
  // came from.
  std::unique_ptr<CMCollectable> species(a.newSpecies());
  EXPECT_EQ(species->isA(), 32765);
}

// Reaches the protected slots of the interface.
class ProbeItem : public CMConfigItem {
 public:
  using CMConfigItem::CMConfigItem;
  using CMConfigItem::applicationSpecificCopy;
  using CMConfigItem::attributeContainsHandles;
  using CMConfigItem::attributeContainsSignatures;
  using CMConfigItem::attributesAreNull;
  using CMConfigItem::canAlter;
  using CMConfigItem::canBeSetInDefined;
  using CMConfigItem::canContainUseCount;
  using CMConfigItem::canPassSymParmsToChild;
  using CMConfigItem::copyPostProcessor;
  using CMConfigItem::getAuthAttributeKey;
  using CMConfigItem::getChildReferenceObjectType;
  using CMConfigItem::getNameAttributeKey;
  using CMConfigItem::getV100MigrationHandle;
  using CMConfigItem::isAttributeRevertable;
  using CMConfigItem::isDynamic;
  using CMConfigItem::isInvisible;
  using CMConfigItem::lockRequired;
  using CMConfigItem::maximumNameSize;
};

TEST(ConfigItem, BaseAnswersOfTheInterface) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  // The item is bare: no parent, no attributes, not stored in the database. The rows run in order
  // on this one object, so a row that changed it would affect the rows after it.
  ProbeItem item(CMObjectType(4), handleOf(4, 1), nullptr, nullptr, nullptr, &configuration, 0);
  const CMAttribute attribute(5, 0);
  const CMAttributeSet attributes;
  CMDefErrorSet errors;
  CMTime time(0);
  RCMStatus status;
  struct Case {
    const char* name;
    long expected;
    // Slots answer with different types; the wrappers bring them all to a long, comparing pointers
    // with null and taking the number out of a status or key.
    std::function<long()> call;
  };
  // The answers are 0 or 1 except for the name size 48, the status 6114 of the two online calls
  // and the last row's 0x4217B9, which is 0x420000 plus 6073. A changed default would reach each
  // derived class that does not override the slot.
  const Case cases[] = {
      {"lockRequired", 1, [&] { return item.lockRequired(); }},
      {"getNameAttributeKey", 0, [&] { return item.getNameAttributeKey().getFullAttrKey(); }},
      {"getAuthAttributeKey", 0, [&] { return item.getAuthAttributeKey().getFullAttrKey(); }},
      {"canAlter(attribute)", 1, [&] { return item.canAlter(attribute); }},
      {"canAlter(set)", 1, [&] { return item.canAlter(attributes); }},
      {"attributesAreNull", 1, [&] { return item.attributesAreNull(); }},
      {"copyPostProcessor", 0, [&] { return item.copyPostProcessor(nullptr, nullptr, nullptr); }},
      {"getV100MigrationHandle null", 1, [&] { return item.getV100MigrationHandle().isNull(); }},
      {"canBeSetInDefined", 1, [&] { return item.canBeSetInDefined(5); }},
      {"canPassSymParmsToChild", 1, [&] { return item.canPassSymParmsToChild(); }},
      {"maximumNameSize", 48, [&] { return item.maximumNameSize(); }},
      {"canContainUseCount", 0, [&] { return item.canContainUseCount(); }},
      {"applicationSpecificCopy null", 1,
       [&] { return item.applicationSpecificCopy(item, nullptr, nullptr, nullptr, 0, nullptr, nullptr) == nullptr; }},
      {"isDynamic", 0, [&] { return item.isDynamic(); }},
      {"isAttributeRevertable", 1, [&] { return item.isAttributeRevertable(attribute); }},
      {"expandChildrenWhenCreated", 1, [&] { return item.expandChildrenWhenCreated(); }},
      {"getResourceNameLength", 0, [&] { return item.getResourceNameLength(); }},
      {"getResourceType", 0, [&] { return item.getResourceType().getType(); }},
      {"getAppResType", 0, [&] { return item.getAppResType(); }},
      {"getApplicationId", 0, [&] { return item.getApplicationId(); }},
      {"getNumPossibleAttributes", 0, [&] { return item.getNumPossibleAttributes(); }},
      {"getActual null", 1, [&] { return item.getActual(status, 0, nullptr, nullptr) == nullptr; }},
      {"discoverManagedSystems", 0, [&] { return item.discoverManagedSystems(errors, nullptr, nullptr, nullptr); }},
      {"update", 0, [&] { return item.update(errors, 0, nullptr, nullptr, nullptr, nullptr); }},
      {"resetExistsAll", 0, [&] { return item.resetExistsAll(nullptr); }},
      {"isValidateNecessary", 0, [&] { return item.isValidateNecessary(0); }},
      {"isLeaf", 0, [&] { return item.isLeaf(); }},
      {"isActual", 0, [&] { return item.isActual(); }},
      {"isMgSysOnline", 6114, [&] { return item.isMgSysOnline().getStatus(); }},
      {"bringMgSysOnline", 6114, [&] { return item.bringMgSysOnline(0).getStatus(); }},
      {"getRCAMgSysNameLength", 0, [&] { return item.getRCAMgSysNameLength(); }},
      {"getRCAThruNameLength", 0, [&] { return item.getRCAThruNameLength(nullptr); }},
      {"getRCAResourceType", 0, [&] { return item.getRCAResourceType().getType(); }},
      {"contract", 0, [&] { return item.contract(0); }},
      {"createConnection", 0, [&] { return item.createConnection(nullptr, nullptr); }},
      {"getTimeLastUpdated null", 1, [&] { return item.getTimeLastUpdated() == nullptr; }},
      {"getNumDupResourceTypes", 1, [&] { return item.getNumDupResourceTypes(); }},
      {"existsInActualOnly", 0, [&] { return item.existsInActualOnly(5); }},
      {"getSavedResourceNameLength", 1, [&] { return item.getSavedResourceNameLength(); }},
      {"getModelledResourceNameAttributeKey", 0,
       [&] { return item.getModelledResourceNameAttributeKey().getFullAttrKey(); }},
      {"testReturnFilter", 1, [&] { return item.testReturnFilter(nullptr); }},
      {"isDeferDelete", 1, [&] { return item.isDeferDelete(); }},
      {"getLocalTime outside a system", 0, [&] { return item.getLocalTime(time); }},
      {"buildDefaultAttributes", 0, [&] { return item.buildDefaultAttributes(0); }},
      {"shouldBeTreatedAsDiscrepancy", 1, [&] { return item.shouldBeTreatedAsDiscrepancy(5, nullptr, nullptr, 0); }},
      {"isUpdatable", 0, [&] { return item.isUpdatable(); }},
      {"getConfigAuthLevel", 0, [&] { return item.getConfigAuthLevel(); }},
      {"canActualObjectExist", 0, [&] { return item.canActualObjectExist(); }},
      {"shouldBeAudited", 1, [&] { return item.shouldBeAudited(); }},
      {"supportsDuplicateDescendantNames", 1, [&] { return item.supportsDuplicateDescendantNames(4, 0); }},
      {"verifyItemExists itself", 1, [&] { return item.verifyItemExists() == &item; }},
      {"couldRequireReexpansion", 0, [&] { return item.couldRequireReexpansion(); }},
      {"IsPostLoadProcessingNecessary", 0, [&] { return item.IsPostLoadProcessingNecessary(); }},
      {"virtualObjectChanged", 0, [&] { return item.virtualObjectChanged(nullptr); }},
      {"okToCopyInto", 0, [&] { return item.okToCopyInto(item, 0, nullptr); }},
      {"prepareForSearch", 0, [&] { return item.prepareForSearch(); }},
      {"doneWithSearch", 0, [&] { return item.doneWithSearch(); }},
      {"obtainActualQualifier empty", 1, [&] { return item.obtainActualQualifier().empty(); }},
      {"freeAttributeStorage", 0, [&] { return item.freeAttributeStorage(time, 0); }},
      {"refreshFromDatabase of an unstored item", 1, [&] { return item.refreshFromDatabase() == nullptr; }},
      {"getActualAttribute", 0x4217B9,
       [&] {
         CMAttribute out;
         return item.getActualAttribute(out, 5, CMConfigItem::kOnlyCall, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
}

TEST(ConfigItem, KeyAndTypeRulesOfTheBase) {
  ProbeItem item(CMObjectType(4), handleOf(4, 1), nullptr, nullptr, nullptr, nullptr, 0);
  // Runs over every number from 0 to 200, not just the special ones, so a range that is one too
  // wide, say 20 to 29, is caught as well.
  for (int number = 0; number <= 200; ++number) {
    SCOPED_TRACE(number);
    const bool invisible = number == 9 || number == 10 || number == 14 || number == 16 ||
                           (number >= 20 && number <= 28) || number == 82 || number == 83 || number == 87;
    EXPECT_EQ(item.isInvisible(CMAttributeKey(number, 0)), invisible ? 1 : 0);
    EXPECT_EQ(item.attributeContainsHandles(CMAttributeKey(number, 0)), number == 135 || number == 136 ? 1 : 0);
    const bool signatures = (number >= 42 && number <= 44) || number == 50;
    EXPECT_EQ(item.attributeContainsSignatures(CMAttributeKey(number, 0)), signatures ? 1 : 0);
    // Only the framework's own attributes follow these rules.
    EXPECT_EQ(item.isInvisible(CMAttributeKey(number, 1)), 0);
  }
  EXPECT_EQ(item.getChildReferenceObjectType(12, 0).getType(), 6);
  EXPECT_EQ(item.getChildReferenceObjectType(11, 0).getType(), 5);
  EXPECT_EQ(item.getChildReferenceObjectType(4, 0).getType(), 0);
}

TEST(ConfigItem, ServicesOfTheConfiguration) {
  // Without a configuration the services give null or 0 instead of failing.
  CMConfigItem orphan(CMObjectType(4), handleOf(4, 1), nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(orphan.getConfiguration(), nullptr);
  EXPECT_EQ(orphan.getLog(), nullptr);
  EXPECT_EQ(orphan.getSQLRequest(1, "a", "b", 0), nullptr);
  EXPECT_EQ(orphan.getResidForObjectType(), 0);

  zebtest::TestPorts configuration;
  configuration.buildStore();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  applications.setApplicationName(0, "QJ");
  applications.setResid(4, 0, 77);
  CMConfigItem item(CMObjectType(4), handleOf(4, 1), nullptr, nullptr, nullptr, &configuration, 0);
  EXPECT_EQ(item.getApplicationName(), nullptr);  // application 0 has no name to give
  EXPECT_EQ(item.getLog(), &configuration.getLog());
  EXPECT_EQ(item.getResidForObjectType(), 77);
  // The call's own result is not looked at; the fake records each request, and the record shows
  // that the item filled in its application id, 0.
  item.getSQLRequest(3, "select", "x", 0);
  ASSERT_EQ(applications.sqlCalls().size(), 1u);
  EXPECT_EQ(applications.sqlCalls()[0].applicationId, 0);
  EXPECT_EQ(applications.sqlCalls()[0].text1, "select");
}

// An item class that overrides the slots behind the named fronts, as an application's
// class does, and records what each was given; each answers `answer`.
class SlotRecordingItem : public CMConfigItem {
 public:
  SlotRecordingItem() : CMConfigItem(CMObjectType(4), handleOf(4, 9), nullptr, nullptr, nullptr, nullptr, 0) {}
  // Pointers are kept as plain addresses, so a test can check that the very object it passed
  // arrived, not a copy.
  struct Call {
    std::string slot;
    std::vector<long> numbers;
    const void* pointer = nullptr;
    const void* text = nullptr;
  };
  std::vector<Call> calls;
  // Zero stands for success; getActual also uses it to decide whether to return an object.
  unsigned answer = 0;

  unsigned setAttribute(const CMAttribute& attribute, int last, int audit, CMSubstitutionText* text) override {
    calls.push_back({"setAttribute", {attribute.getApplAttrKey(), last, audit}, nullptr, text});
    return answer;
  }
  unsigned lastAttribute(int audit) override {
    calls.push_back({"lastAttribute", {audit}});
    return answer;
  }
  unsigned deleteFromConfig(int cascade, const unsigned* version, int audit, CMSubstitutionText* text) override {
    calls.push_back({"deleteFromConfig", {cascade, audit}, version, text});
    return answer;
  }
  const CMConfigItem* getActual(RCMStatus& status, int forUpdate, CMSubstitutionText* text,
                                int* alternate) const override {
    // This slot is const but the record must grow; the cast is valid since the tests do not
    // declare the item const.
    const_cast<SlotRecordingItem*>(this)->calls.push_back({"getActual", {forUpdate}, alternate, text});
    status = RCMStatus(answer);
    // Gives a new object, told apart by handle 4/10 from the item's own 4/9, or null for a
    // non-zero answer.
    return answer == 0 ? new CMConfigItem(CMObjectType(4), handleOf(4, 10), nullptr, nullptr, nullptr, nullptr, 0)
                       : nullptr;
  }
  // Visits itself and then `others`, stopping at the first non-zero answer.
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type, const CMResourceType* types,
              int count, int recurse, _LockRequestType lock, _WaitRequestType wait) override {
    // The filters are written down but not applied: others are visited whatever their type.
    calls.push_back({"forEach", {type.getType(), count, recurse, lock, wait}, types});
    if (const int stop = function(this, context); stop != 0) return stop;
    for (CMConfigItem* other : others) {
      if (const int stop = function(other, context); stop != 0) return stop;
    }
    return 0;
  }
  // Not owned; the tests keep these items as local variables that outlive the walk.
  std::vector<CMConfigItem*> others;
};

std::string describe(const SlotRecordingItem::Call& call) {
  std::string text = call.slot;
  for (long number : call.numbers) text += " " + std::to_string(number);
  return text;
}

// Each front reaches its slot, overridden or not, with every named part in its place and
// the parts not named at their neutral values; the answer is the slot's code.
TEST(ConfigItem, NamedFrontsCallTheirSlotsWithEachPartInPlace) {
  SlotRecordingItem item;
  CMSubstitutionText text;
  const unsigned version = 7;
  const CMAttribute attribute(CMAttributeKey(12, 0));
  struct Case {
    const char* name;
    std::function<CMConfigItem::Result()> front;
    std::string expected;
    const void* pointer;
    const void* text;
  };
  // Flags given as true reach the slot as 1 and parts not named as 0 or null, as "setAttribute 12
  // 0 0" shows.
  const Case cases[] = {
      {"change, nothing named", [&] { return item.changeAttribute(attribute); }, "setAttribute 12 0 0", nullptr,
       nullptr},
      {"last change, audited, with inserts",
       [&] { return item.changeAttribute(attribute, {.last = true, .audit = 5, .text = &text}); },
       "setAttribute 12 1 5", nullptr, &text},
      {"end of the change", [&] { return item.endAttributeChange(); }, "lastAttribute 0", nullptr, nullptr},
      {"audited end", [&] { return item.endAttributeChange({.audit = 1}); }, "lastAttribute 1", nullptr, nullptr},
      {"deletion, nothing named", [&] { return item.deleteItem(); }, "deleteFromConfig 0 0", nullptr, nullptr},
      {"deletion with its parent, checked and audited",
       [&] { return item.deleteItem({.cascade = true, .version = &version, .audit = 9, .text = &text}); },
       "deleteFromConfig 1 9", &version, &text},
  };
  // Each front is tried with success and with a failure, since ok() must follow from the code
  // being zero while code() passes it through unchanged.
  for (const unsigned answer : {0u, 0x00016034u}) {
    item.answer = answer;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", answer " << answer);
      item.calls.clear();
      const CMConfigItem::Result result = c.front();
      ASSERT_EQ(item.calls.size(), 1u);
      EXPECT_EQ(describe(item.calls[0]), c.expected);
      EXPECT_EQ(item.calls[0].pointer, c.pointer);
      EXPECT_EQ(item.calls[0].text, c.text);
      EXPECT_EQ(result.code(), answer);
      EXPECT_EQ(result.ok(), answer == 0);
    }
  }
}

// A walk gives the visitor each item until it answers non-zero; that answer is the walk's
// code. The walk's parts reach the slot in place, the defaults being every type, shared
// locks waited for, and the item alone.
TEST(ConfigItem, ForEachItemHandsTheVisitorsStopBack) {
  SlotRecordingItem item;
  CMConfigItem first(CMObjectType(4), handleOf(4, 11), nullptr, nullptr, nullptr, nullptr, 0);
  CMConfigItem second(CMObjectType(4), handleOf(4, 12), nullptr, nullptr, nullptr, nullptr, 0);
  item.others = {&first, &second};
  std::vector<const CMConfigItem*> visited;
  // The lambda captures a local, so it cannot be a plain function pointer; forEachItem has to
  // carry it through the slot's function and context pair.
  const CMConfigItem::Result all = item.forEachItem([&](CMConfigItem& each) {
    visited.push_back(&each);
    return 0;
  });
  EXPECT_TRUE(all.ok());
  EXPECT_EQ(visited, (std::vector<const CMConfigItem*>{&item, &first, &second}));
  ASSERT_EQ(item.calls.size(), 1u);
  // The lock and wait numbers are taken from the enumerators, so the expected text does not depend
  // on their values.
  EXPECT_EQ(describe(item.calls[0]), "forEach 0 0 0 " + std::to_string(kLockShared) + " " + std::to_string(kLockWait));
  EXPECT_EQ(item.calls[0].pointer, nullptr);

  visited.clear();
  item.calls.clear();
  const CMResourceType types[] = {CMResourceType(3), CMResourceType(4)};
  // The item answers 0 and the walk goes on; first answers 6, so second is not visited and 6
  // becomes the code, with ok() false.
  const CMConfigItem::Result stopped = item.forEachItem(
      [&](CMConfigItem& each) {
        visited.push_back(&each);
        return &each == &first ? 6 : 0;
      },
      {.type = 4, .types = types, .count = 2, .recurse = true, .lock = kLockExclusive, .wait = kLockNoWait});
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.code(), 6u);
  EXPECT_EQ(visited, (std::vector<const CMConfigItem*>{&item, &first}));
  ASSERT_EQ(item.calls.size(), 1u);
  EXPECT_EQ(describe(item.calls[0]),
            "forEach 4 2 1 " + std::to_string(kLockExclusive) + " " + std::to_string(kLockNoWait));
  EXPECT_EQ(item.calls[0].pointer, types);
}

// Reading the actual object hands the caller the object and the status the slot set.
TEST(ConfigItem, ReadActualAnswersTheObjectAndItsStatus) {
  SlotRecordingItem item;
  CMSubstitutionText text;
  int alternate = 0;
  const CMConfigItem::Actual found = item.readActual({.forUpdate = true, .text = &text, .alternate = &alternate});
  EXPECT_TRUE(found.ok());
  ASSERT_NE(found.item, nullptr);
  EXPECT_EQ(found.item->getHandle(), handleOf(4, 10));
  EXPECT_EQ(found.status.getStatus(), 0u);
  ASSERT_EQ(item.calls.size(), 1u);
  EXPECT_EQ(describe(item.calls[0]), "getActual 1");
  EXPECT_EQ(item.calls[0].pointer, &alternate);
  EXPECT_EQ(item.calls[0].text, &text);

  // A non-zero answer makes the slot return null and set this status, so ok() turns false.
  item.answer = RCMStatus::kResourceDoesNotExist;
  const CMConfigItem::Actual missing = item.readActual();
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.status.getStatus(), static_cast<std::uint32_t>(RCMStatus::kResourceDoesNotExist));
  // The second call is appended to the first, hence back(); with nothing named, forUpdate arrives
  // as 0.
  EXPECT_EQ(describe(item.calls.back()), "getActual 0");
  EXPECT_EQ(item.calls.back().pointer, nullptr);
}

}  // namespace config_item_test
