// Use counts, usage queries, reference tests and leaving a prototype.

#include <gtest/gtest.h>

#include <string>

#include "foundation/return_codes.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/found_object.h"
#include "objectmodel/found_object_list.h"
#include "objectmodel/model_reference.h"
#include "objectmodel/model_root.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/prototype_items.h"
#include "tests/support/test_ports.h"

namespace config_item_references_test {

using zebtest::PrototypeTestItem;
using zebtest::TestPrototype;

using zebtest::handleOf;

// Attribute text in the form key, index, number of values, then the values: the name P under key
// 2, a use count of 0 under key 17, and key 84 present with no value. Starting from a valid zero
// count keeps the repair of a bad count out of the tests that use this text.
constexpr const char* kCounted = "<2;0;1;P;><17;0;1;0;><84;0;0;>";

// The list member is a reference into found, so a copied Records would still point at the hits of
// the one it was copied from. The tests pass it by name and never copy it.
struct Records {
  CMFoundObjectList found;
  CMCollection& list = found.hits;
  // The downcast is unchecked. It holds for lists filled by the usage queries below, whose hits
  // are referencing objects, and not for lists of other found objects.
  const CMFoundReferencingObject& operator[](std::size_t i) const {
    return static_cast<const CMFoundReferencingObject&>(*list.at(i));
  }
};

// Gives the signature as plain text, so that two signatures can be compared or joined with a
// comma.
std::string text(const CMConfigItemSignature& signature) { return static_cast<const std::string&>(signature); }
CMConfigHandle handleOfHit(const CMFoundObject& hit) { return hit; }

// Resource prototype R (root 28) and group prototype GP (root 27) holding a reference
// to R; managed system SYS.
class ReferencesTest : public ::testing::Test {
 protected:
  // The order matters: the item factory and the roots are in place before items are registered,
  // and the reference is built last because it needs both its owner GP and its target R.
  ReferencesTest() {
    factory.setItemFactory(zebtest::prototypeItemFactory);
    directory.addRoot(&groupRoot);
    directory.addRoot(&resourceRoot);
    directory.addRoot(&system);
    resource = add(new TestPrototype(12, handleOf(12, 1), &resourceRoot, kCounted));
    group = add(new TestPrototype(11, handleOf(11, 1), &groupRoot, kCounted));
    reference = add(new zebtest::TestResourceRef(handleOf(6, 1), group, resource, nullptr));
    // This counts as the first use of R, so R starts each test at 1 while GP starts at 0. A test
    // that adds one user of R therefore expects 2.
    resource->setInUse(reference);
  }
  // Registers the item so that the directory can find it by handle, and returns it with its
  // concrete type for direct assignment.
  template <typename T>
  T* add(T* item) {
    directory.registerItem(item);
    return item;
  }
  // Makes a child of SYS named U with the value "own" under key 5. Numbers start above 100, so
  // user(1) gets handle number 101, clear of the low numbers that the fixture uses.
  PrototypeTestItem* user(unsigned long id, const CMConfigItem* prototype, int type = 4) {
    // The constructor gets no prototype. The link is made afterwards through setBasedOn, which
    // also raises the prototype's count: one user of R takes it from 1 to 2.
    auto* item = add(new PrototypeTestItem(type, handleOf(type, 100 + id), &system, nullptr, "<2;0;1;U;><5;0;1;own;>"));
    if (prototype != nullptr) {
      EXPECT_EQ(item->setBasedOn(prototype), 0u);
    }
    return item;
  }

  // Members are built in the order declared: the roles below come from this object and the roots
  // take its address, so it has to stay first.
  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeApplications& applicationsRole = configuration.buildApplications();
  zebtest::TestModelRoot groupRoot{27, handleOf(27, 1), &configuration};
  zebtest::TestModelRoot resourceRoot{28, handleOf(28, 1), &configuration};
  PrototypeTestItem system{2, handleOf(2, 1), nullptr, nullptr, "<2;0;1;SYS;>"};
  TestPrototype* resource;
  TestPrototype* group;
  CMModelResourceRef* reference;
};

TEST_F(ReferencesTest, SetInUseAndNotInUseKeepCountAndSignatures) {
  PrototypeTestItem* first = user(1, nullptr);
  group->setInUse(first);
  // The same item is entered twice on purpose: the count goes to 2, but its signature is listed
  // once.
  group->setInUse(first);
  EXPECT_EQ(group->numberOf(17), 2);
  ASSERT_EQ(group->valueCount(84), 1);
  EXPECT_EQ(group->getCachedUseCount(), 2);
  EXPECT_EQ(group->useCount(), 2);
  EXPECT_GT(group->stores, 0);
  // An item that is not listed lowers the count and leaves the signatures alone.
  PrototypeTestItem* other = user(2, nullptr);
  group->notInUse(other);
  EXPECT_EQ(group->numberOf(17), 1);
  EXPECT_EQ(group->valueCount(84), 1);
  // The count has gone 2, 1, 0. The signature disappears with this one call, although the item was
  // entered twice.
  group->notInUse(first);
  EXPECT_EQ(group->numberOf(17), 0);
  EXPECT_EQ(group->valueCount(84), 0);
  // A depth of zero shows that the work units opened by these calls were closed again.
  EXPECT_EQ(store.workUnitDepth(), 0);
}

TEST_F(ReferencesTest, BadUseCountIsRepairedTo16First) {
  struct Case {
    const char* attributes;
    const char* old;
  };
  // The first count is not a number and the second is absent, which the warning reports as 'None'.
  const Case cases[] = {{"<2;0;1;P;><17;0;1;abc;><84;0;0;>", "abc"}, {"<2;0;1;P;><84;0;0;>", "None"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    auto* prototype = add(new TestPrototype(12, handleOf(12, 50), &resourceRoot, c.attributes));
    // The sink has to exist before setInUse, because the warning is written during that call.
    zebtest::CapturingTraceSink trace;
    // A null user still raises the count: the bad value becomes 16 first, and this use makes it
    // 17.
    prototype->setInUse(nullptr);
    EXPECT_EQ(prototype->numberOf(17), 17);
    EXPECT_TRUE(trace.contains(std::string("Warning: Bad Prototype Use Count reset from '") + c.old + "' to '16' for P"));
    // Both cases use handle number 50, so the prototype is taken down before the next pass builds
    // another.
    prototype->deleteForReExpansion();
  }
}

TEST_F(ReferencesTest, UseCountOfItemsThatKeepNone) {
  // This item is no prototype, so the 5 stored under key 17 is ignored and its use count is 0.
  PrototypeTestItem plain(4, handleOf(4, 9), nullptr, nullptr, "<17;0;1;5;>");
  EXPECT_EQ(plain.useCount(), 0);
  // Starts with key 99 to show that the call sets the key to 17 itself, even when it returns 0.
  CMAttribute out(99, 0);
  EXPECT_EQ(plain.createUseCountAttribute(out), 0);
  EXPECT_EQ(out.getApplAttrKey(), 17);
  int ok = 0;
  EXPECT_EQ(out.getValue(ok, 0), 0);
  // No use was entered here, so the 7 has to come from the stored attribute.
  auto* unread = add(new TestPrototype(12, handleOf(12, 60), &resourceRoot, "<2;0;1;Q;><17;0;1;7;>"));
  EXPECT_EQ(unread->useCount(), 7);
}

TEST_F(ReferencesTest, DirectAndAllReferencing) {
  PrototypeTestItem* direct = user(1, resource);
  // Based on GP, so it inherits a child from the reference in GP. That child leads to R and counts
  // as an indirect usage.
  PrototypeTestItem* groupUser = user(2, group, 3);
  Records records;
  EXPECT_EQ(resource->getAllReferencing(records.list), 0u);
  const Records& usages = records;
  // The reference in GP, through it the item that GP's user inherited, and the direct
  // user, in the order the users came.
  ASSERT_EQ(records.list.size(), 3u);
  EXPECT_EQ(handleOfHit(usages[0]), reference->getHandle());
  EXPECT_EQ(usages[0].getObjectType().getType(), 6);
  ASSERT_NE(groupUser->getChildren(1, nullptr), nullptr);
  const CMConfigItem* inherited = groupUser->getChildren(1, nullptr)->at(0);
  EXPECT_EQ(handleOfHit(usages[1]), inherited->getHandle());
  // The signature of an inherited hit is a path: the item that inherits comes first, then the
  // reference the child was inherited from.
  EXPECT_EQ(text(usages[1].getSignature()), text(CMConfigItemSignature(*groupUser)) + "," + text(CMConfigItemSignature(*reference)));
  EXPECT_EQ(handleOfHit(usages[2]), direct->getHandle());
  EXPECT_EQ(usages[2].directReference(), 1);
  EXPECT_EQ(usages[2].getReferencedHandle(), resource->getHandle());

  // A root and an item that is no prototype answer with success and an empty list, not with an
  // error.
  Records none;
  EXPECT_EQ(resourceRoot.getAllReferencing(none.list), 0u);
  EXPECT_EQ(direct->getAllReferencing(none.list), 0u);
  EXPECT_TRUE(none.list.empty());
}

TEST_F(ReferencesTest, MissingSignaturesAreRebuiltFromAScan) {
  user(1, resource);
  user(2, resource);
  // Neither key 17 nor key 84 is present, so there is no list of users to answer from and the
  // items have to be scanned.
  auto* uncounted = add(new TestPrototype(12, handleOf(12, 70), &resourceRoot, "<2;0;1;NEW;>"));
  auto* third = add(new PrototypeTestItem(4, handleOf(4, 3), &system, uncounted, "<2;0;1;T;>"));
  Records records;
  EXPECT_EQ(uncounted->getDirectReferencing(records.list), 0u);
  ASSERT_EQ(records.list.size(), 1u);
  EXPECT_EQ(handleOfHit(records[0]), third->getHandle());
  // The scan also writes its result back: the count and the signature are now stored with the
  // prototype.
  EXPECT_EQ(uncounted->numberOf(17), 1);
  EXPECT_EQ(uncounted->valueCount(84), 1);
  // Every prototype was recounted: R has two users and the reference.
  EXPECT_EQ(resource->numberOf(17), 3);
  EXPECT_EQ(group->numberOf(17), 0);
  EXPECT_EQ(store.workUnitsBackedOut(), 0);
}

TEST_F(ReferencesTest, ShowUsageOfOneItem) {
  PrototypeTestItem* groupUser = user(2, group, 3);
  PrototypeTestItem* stranger = user(3, nullptr);
  CMConfigHandle groupUserHandle = groupUser->getHandle();
  CMConfigHandle strangerHandle = stranger->getHandle();
  Records records;
  // The call goes through the base class type, so that the overload taking a handle is the one
  // looked up.
  EXPECT_EQ(static_cast<CMConfigItem*>(group)->showUsage(records.list, &groupUserHandle), 0u);
  // The stranger is based on nothing: the call succeeds and adds no hit. Both calls share one
  // list, so its size of 1 covers both.
  EXPECT_EQ(static_cast<CMConfigItem*>(group)->showUsage(records.list, &strangerHandle), 0u);
  ASSERT_EQ(records.list.size(), 1u);
  EXPECT_EQ(records[0].directReference(), 1);
}

TEST_F(ReferencesTest, ReferencesFollowBasedOnChainsAndDescendants) {
  PrototypeTestItem* groupUser = user(2, group, 3);
  groupUser->getChildren(1, nullptr);
  EXPECT_EQ(groupUser->references(group), 1);
  EXPECT_EQ(groupUser->references(resource), 1);  // inherited child -> reference -> R
  // SYS has no prototype of its own. It references R through its descendants.
  EXPECT_EQ(system.references(resource), 1);
  EXPECT_EQ(groupUser->references(groupUser), 0);
  // References run one way: GP holds the reference to R, so R does not reference GP.
  EXPECT_EQ(resource->references(group), 0);
  EXPECT_EQ(system.isReferencedWithin(*resource, 1), 1);
  PrototypeTestItem lone(3, handleOf(3, 40), nullptr, nullptr, nullptr);
  EXPECT_EQ(lone.isReferencedWithin(*resource, 0), 0);
  // The walks leave no exclusive hold on the cross-group lock.
  EXPECT_EQ(directory.crossGroupLock().getExclusiveCount(), 0);
}

TEST_F(ReferencesTest, StopUsingPrototypeReplacesTheItem) {
  PrototypeTestItem* item = user(1, resource);
  // Copied before the call, because the item is replaced and its pointer must not be used
  // afterwards.
  const CMConfigHandle oldHandle = item->getHandle();
  EXPECT_EQ(resource->numberOf(17), 2);
  EXPECT_EQ(item->stopUsingPrototype(), 0u);
  ASSERT_EQ(system.childItems().size(), 1u);
  auto* replacement = static_cast<PrototypeTestItem*>(system.childItems()[0]);
  EXPECT_NE(replacement->getHandle(), oldHandle);
  EXPECT_EQ(replacement->getBasedOn(1), nullptr);
  EXPECT_EQ(replacement->name(), "U");
  EXPECT_EQ(replacement->getAttributeSet().getAttributeValue(CMAttributeKey(5, 0)), "own");
  EXPECT_EQ(directory.find(oldHandle), nullptr);
  // R loses this user and keeps the fixture's reference: 2 becomes 1.
  EXPECT_EQ(resource->numberOf(17), 1);
  EXPECT_EQ(store.workUnitsBackedOut(), 0);
  // Without a prototype there is nothing to do.
  EXPECT_EQ(replacement->stopUsingPrototype(), 0u);
}

TEST_F(ReferencesTest, StopUsingPrototypeWithoutWorkUnitChangesNothing) {
  PrototypeTestItem* item = user(1, resource);
  store.setNoWorkUnit(true);
  // The call gives up before touching the item, so the link and the children of SYS are as before.
  EXPECT_EQ(item->stopUsingPrototype(), 6011u);
  EXPECT_EQ(item->getBasedOn(1), resource);
  EXPECT_EQ(system.childItems().size(), 1u);
}

TEST_F(ReferencesTest, StopUsingPrototypeRefusedOrFailing) {
  PrototypeTestItem* item = user(1, resource);
  item->authorizationResult = 0x4217CF;
  EXPECT_EQ(item->stopUsingPrototype(), 0x4217CFu);
  // Clearing the refusal lets the second call get as far as the delete, which then fails.
  item->authorizationResult = 0;
  item->deleteResult = 0x421777;
  // Read after the refused call, so that the difference measures the failed delete alone: exactly
  // one work unit is backed out.
  const int backedOut = store.workUnitsBackedOut();
  EXPECT_EQ(item->stopUsingPrototype(), 0x421777u);
  EXPECT_EQ(store.workUnitsBackedOut(), backedOut + 1);
}

TEST_F(ReferencesTest, StopUsingPrototypeOwnsTheItemForTheActiveSessionOnlyWhileItWorks) {
  // User mode 0 may not own items exclusively: the item stays as it is.
  CMUserSession viewer(handleOf(35, 1), "VIEWER", CMAffinity(), 0, 1);
  sessions.setActiveSession(&viewer);
  PrototypeTestItem* refused = user(1, resource);
  EXPECT_EQ(refused->stopUsingPrototype(), cmrc::wide(cmrc::kModeForbidsExclusive));
  EXPECT_EQ(refused->getBasedOn(1), resource);
  EXPECT_EQ(viewer.ownershipCount(refused->getHandle(), CMConfigItem::kOwnExclusive), 0);

  // The same item is tried again with user mode 1, which shows that the refusal left it usable.
  CMUserSession operatorSession(handleOf(35, 2), "OPERATOR", CMAffinity(), 1, 1);
  sessions.setActiveSession(&operatorSession);
  const CMConfigHandle oldHandle = refused->getHandle();
  EXPECT_EQ(refused->stopUsingPrototype(), 0u);
  EXPECT_EQ(operatorSession.ownershipCount(oldHandle, CMConfigItem::kOwnExclusive), 0);
  // The parent's shared ownership is given back as well, not just the exclusive one on the item.
  EXPECT_EQ(operatorSession.ownershipCount(system.getHandle(), CMConfigItem::kOwnShared), 0);
  // Both sessions are locals of this test while the fixture outlives them, so the active session
  // is cleared before they go.
  sessions.setActiveSession(nullptr);
}

TEST_F(ReferencesTest, StopUsingPrototypeKeepsTheParametersInheritedFromThePrototype) {
  auto parmsAttribute = [](const char* text) {
    CMSymParmSet parms;
    parms.readAttributeValue(text);
    return CMAttribute(parms);
  };
  // BOTH is set on the prototype and on the item, so the result shows which level wins. PROTO and
  // OWN exist on one level each.
  ASSERT_EQ(resource->setAttribute(parmsAttribute("PROTO=from prototype,BOTH=prototype"), 0, 0, nullptr), 0u);
  PrototypeTestItem* item = user(1, resource);
  ASSERT_EQ(item->setAttribute(parmsAttribute("OWN=own value,BOTH=item"), 0, 0, nullptr), 0u);
  ASSERT_EQ(item->stopUsingPrototype(), 0u);
  ASSERT_EQ(system.childItems().size(), 1u);
  const CMSymParmSet& parms = system.childItems()[0]->getSymParms();
  auto valueOf = [&](const char* name) -> std::string {
    const CMSymParm* parm = parms.findSymbolName(name);
    // A missing parameter becomes readable text, so a failure shows as a mismatch instead of a
    // null access.
    return parm ? parm->getValue() : "<missing>";
  };
  EXPECT_EQ(valueOf("OWN"), "own value");
  EXPECT_EQ(valueOf("PROTO"), "from prototype");
  // The item's own value wins over the prototype's.
  EXPECT_EQ(valueOf("BOTH"), "item");
}

}  // namespace config_item_references_test
