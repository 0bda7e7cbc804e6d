/*
 * Tests resource prototypes: their attributes and lock, copying from a resource, use counts,
 * deletion while in use, and nesting inside a group prototype. TestModel replaces naming, renaming
 * and storing with recorded answers, so a copy can be followed from the work unit through the
 * attributes and the rename to the write. Two tests work with real references instead: one sets
 * deletion against a request that bases an item on the same prototype, the other follows a group
 * prototype's user down to the nested prototype. The fixture builds the roles before a test
 * creates its items.
 */
#include "objectmodel/resource_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <string>
#include <vector>

#include "foundation/substitution_text.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/prototype_items.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace resource_model_test {

using zebtest::handleOf;

// A resource prototype of application 1 whose modelled resource name is attribute 4097
// and whose name, resolution and persistence are answered by the test.
class TestModel : public CMResourceModel {
 public:
  // Null attributeText makes a new prototype, which gets its initial use count attributes; any
  // text is taken as the stored state. modelName is separate from the attributes and is what
  // getName returns.
  TestModel(const char* attributeText, std::string modelName, CMConfigItem* parent = nullptr,
            unsigned long id = 1)
      : CMResourceModel(handleOf(12, id), parent, nullptr, attributeText, 1),
        name(std::move(modelName)) {}

  std::string name;
  int uses = 0;
  // The names passed to rename, in order; name itself stays as it was.
  std::vector<std::string> renamedTo;
  int writes = 0;

  int getNameLength() const override { return static_cast<int>(name.size()) + 1; }
  void getName(char* buffer, int size) const override {
    std::snprintf(buffer, size, "%s", name.c_str());
  }
  int useCount() const override { return uses; }
  // Attribute 1 of application 1, which is 4096 + 1 = 4097 as a single number.
  CMAttributeKey getModelledResourceNameAttributeKey() const override {
    return CMAttributeKey(1, 1);
  }
  // Looks at the prototype's own attributes and nowhere else. The value is copied out while the
  // shared hold is in force, because found points into the set.
  int getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const override {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* found = attributes_.findAttrKey(key);
    if (found == nullptr) return 0;
    attribute = *found;
    return 1;
  }
  int rename(const char* newName) override {
    renamedTo.emplace_back(newName);
    return 1;
  }
  // Counts the call even if the record is then refused. Unless writesRecord is set nothing is
  // queued, so a commit has no record of this prototype to write.
  int updateDataBase(int) override {
    ++writes;
    if (writesRecord) {
      const CMReturnedDataRecord record(CMDataBaseKey(CMConfigHandle(), getHandle()),
                                        CMRecordData(getType(), CMConfigHandle(), CMResourceType(0), "", 0, "P"));
      auto& store = static_cast<zebtest::FakeStore&>(CMConfigurationPorts::current()->store());
      return store.currentWorkUnit()->update(record);
    }
    return 1;
  }
  // Whether updateDataBase queues the prototype's record in the work unit.
  bool writesRecord = false;
};

// Gives a marker for a missing attribute so that it cannot be mistaken for an empty value. The key
// is the combined number, such as 4097.
std::string valueAt(const CMAttributeSet& set, int key) {
  const CMAttribute* attribute = set.findAttrKey(CMAttributeKey(key));
  if (attribute == nullptr) return "<absent>";
  std::string value;
  attribute->getValue(value, 0);
  return value;
}

// Prototypes live on the store, session, directory and application roles.
class ResourceModel : public ::testing::Test {
 protected:
  // Declared first, because the references below are initialised from it.
  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
};

TEST_F(ResourceModel, IsAPrototypeWithItsOwnLockAndAttributes) {
  TestModel model("<1;1;1;SYSTEM.QUEUE;>", "PROTO1");
  EXPECT_EQ(model.getType().getType(), 12);
  EXPECT_EQ(model.isActual(), 0);
  ASSERT_NE(model.getOwnLock(), nullptr);
  EXPECT_STREQ(model.getOwnLock()->getName(), "ResourceModel");
  EXPECT_EQ(model.getOwnLock()->getLockLevel(), 4);
  // getPossibleAttibutes is given no size, so the array must have room for
  // getNumPossibleAttributes entries, here 8.
  int keys[8] = {};
  model.getPossibleAttibutes(keys);
  EXPECT_EQ(model.getNumPossibleAttributes(), 8);
  EXPECT_EQ(std::vector<int>(keys, keys + 8), (std::vector<int>{5, 6, 1, 17, 90, 91, 92, 93}));
  EXPECT_EQ(model.getAuthorizationItem(CMAuthorizationRequest::kGranularityManagedSystem), &model);
  // The 12 characters of SYSTEM.QUEUE plus the terminating null.
  EXPECT_EQ(model.getResourceNameLength(), 13);
  // Seven bytes hold six characters and the null, so the name is cut after SYSTEM.
  char cut[7];
  model.getResourceName(cut, sizeof cut);
  EXPECT_STREQ(cut, "SYSTEM");
}

TEST_F(ResourceModel, DeletionIsRefusedWhileInUse) {
  zebtest::CapturingTraceSink trace;
  TestModel model(nullptr, "PROTO1");
  model.uses = 1;
  CMSubstitutionText text;
  EXPECT_EQ(model.deleteFromConfig(0, nullptr, 0, &text), 0x421789u);
  EXPECT_STREQ(text.c_str(), "PROTO1");
  EXPECT_TRUE(
      trace.contains("ZEBCM013I Unable to delete resource  prototype PROTO1 - it is in use"));
  // The refusal must give the prototype's lock back, or later requests for it would wait.
  EXPECT_EQ(model.getOwnLock()->getExclusiveCount(), 0);
}

// One request deletes the prototype while another, holding the cross-group lock, bases
// an item on it. Deletion waits for the cross-group lock before it takes the
// prototype's, so the request that bases goes first and the deletion finds the
// prototype in use: no deadlock, and no request refused to avert one.
TEST_F(ResourceModel, DeletionWaitsForTheCrossGroupLockBeforeItsOwn) {
  CMConfigItem root(CMObjectType(28), handleOf(28, 1), nullptr, nullptr, nullptr, nullptr, 0);
  // A plain CMResourceModel is used here, since TestModel answers useCount from a field and would
  // not notice the new user.
  auto* prototype = new CMResourceModel(handleOf(12, 7), &root, nullptr, "<5;0;1;P;><17;0;1;0;><84;0;0;>", 0);
  CMConfigItem system(CMObjectType(2), handleOf(2, 1), nullptr, nullptr, nullptr, nullptr, 0);
  auto* user = new CMConfigItem(CMObjectType(4), handleOf(4, 1), &system, nullptr, nullptr, nullptr, 0);
  directory.registerItem(prototype);
  directory.registerItem(user);

  std::latch crossGroupHeld(1);
  // Starts at 1 so that the 0 expected below proves that setBasedOn ran and succeeded; deleted
  // starts at 0 for the same reason.
  unsigned basedOn = 1;
  unsigned deleted = 0;
  unsigned thrown = 0;
  {
    zebtest::FrameworkThread basing(
        [&] {
          directory.getCrossGroupLock(kLockExclusive, kLockWait);
          crossGroupHeld.count_down();
          // Keeps the lock until the deletion is queued behind it. Without this wait the basing
          // could finish before the deletion starts, and the order of locks would not be put to
          // the test.
          EXPECT_TRUE(zebtest::waitUntil([&] { return directory.crossGroupLock().getWaiterCount() > 0; }));
          try {
            basedOn = user->setBasedOn(prototype);
          } catch (const CMException& e) {
            thrown = e.code();
          }
          // Stands after the try block, so the lock is also given back when setBasedOn throws;
          // otherwise the deletion would go on waiting.
          directory.releaseCrossGroupLock(kLockExclusive);
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
    // The deletion starts once the other thread holds the lock, so it cannot get there first.
    crossGroupHeld.wait();
    zebtest::FrameworkThread deleting(
        [&] {
          try {
            deleted = prototype->deleteFromConfig(0, nullptr, 0, nullptr);
          } catch (const CMException& e) {
            thrown = e.code();
          }
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
    // Both threads have ended before the results are read and before the locals they refer to go
    // away.
    deleting.join();
    basing.join();
  }
  EXPECT_EQ(thrown, 0u);
  EXPECT_EQ(basedOn, 0u);
  EXPECT_EQ(user->getBasedOn(1), prototype);
  EXPECT_EQ(deleted, 0x421789u);
  EXPECT_EQ(prototype->useCount(), 1);
  EXPECT_EQ(prototype->getOwnLock()->getExclusiveCount(), 0);
}

TEST_F(ResourceModel, CopyFromResourceKeepsOwnAttributesAndTakesTheName) {
  TestModel model("<6;0;1;MY DESCRIPTION;>", "PROTO1");
  // Longer than a name may be: 120 characters go in and rename receives 99.
  const std::string longName(120, 'N');
  zebtest::TestResource source(handleOf(4, 2), nullptr,
                               "<6;0;1;SOURCE DESCRIPTION;><1;1;1;DEEP;><2;1;1;5000;>", longName);
  EXPECT_EQ(model.copyItem(source, 0, nullptr, 1), 0u);
  const CMAttributeSet& attributes = model.getAttributeSet();
  // Attribute 6 exists on both sides and the prototype's own value stays. The attributes it lacks
  // come from the source: <1;1;...> arrives as 4097 and <2;1;...> as 4098.
  EXPECT_EQ(valueAt(attributes, 6), "MY DESCRIPTION");
  EXPECT_EQ(valueAt(attributes, 4097), "DEEP");
  EXPECT_EQ(valueAt(attributes, 4098), "5000");
  EXPECT_EQ(model.renamedTo, std::vector<std::string>{std::string(99, 'N')});
  EXPECT_EQ(model.writes, 1);
  EXPECT_EQ(store.workUnitsCommitted(), 1);
  EXPECT_EQ(model.getOwnLock()->getExclusiveCount(), 0);
}

TEST_F(ResourceModel, CopyWithoutWorkUnitChangesNothing) {
  TestModel model("<6;0;1;MINE;>", "PROTO1");
  // The work unit has to be obtained before anything is changed. When there is none the copy
  // returns 6011 with attributes, name and store untouched, so there is nothing to undo.
  store.setNoWorkUnit(true);
  zebtest::TestResource source(handleOf(4, 2), nullptr, "<1;1;1;DEEP;>", "Q1");
  EXPECT_EQ(model.copyItem(source, 0, nullptr, 1), 6011u);
  EXPECT_EQ(zebtest::textOf(model.getAttributeSet()), "<6;0;1;MINE;>");
  EXPECT_TRUE(model.renamedTo.empty());
  EXPECT_EQ(model.writes, 0);
  EXPECT_EQ(store.workUnitsCommitted() + store.workUnitsBackedOut(), 0);
}

TEST_F(ResourceModel, ACopyWhoseCommitFailsIsReportedAsNotStored) {
  TestModel model("<6;0;1;MINE;>", "PROTO1");
  // The copy itself succeeds and the queued record then fails to be written at commit. That
  // failure must reach the caller as 0x421777 instead of 0.
  model.writesRecord = true;
  store.records().setFailWrites(true);
  zebtest::TestResource source(handleOf(4, 2), nullptr, "<1;1;1;DEEP;>", "Q1");
  EXPECT_EQ(model.copyItem(source, 0, nullptr, 1), 0x421777u);
  EXPECT_EQ(store.workUnitsBackedOut(), 1);
  EXPECT_EQ(store.workUnitsCommitted(), 0);
}

TEST_F(ResourceModel, NewPrototypeGetsTheUseCountAttributesOnlyWithoutText) {
  TestModel bare(nullptr, "BARE");
  // A new prototype starts with a use count of 0 and an empty list of references. Text that lacks
  // these two attributes is left as it is.
  EXPECT_EQ(zebtest::textOf(bare.getAttributeSet()), "<17;0;1;0;><84;0;0;>");
  TestModel loaded("<5;0;1;LOADED;>", "LOADED");
  EXPECT_EQ(zebtest::textOf(loaded.getAttributeSet()), "<5;0;1;LOADED;>");
}

TEST_F(ResourceModel, UseCountComesFromTheReferencingSignatures) {
  TestModel model("<17;0;1;2;><84;0;2;A;B;>", "PROTO1");
  CMAttribute count(17, 0);
  // Attribute 84 lists two signatures, A and B, which makes the count 2.
  EXPECT_EQ(model.createUseCountAttribute(count), 2);
}

TEST_F(ResourceModel, StopUsingAnUnusedPrototypeCommitsOneWorkUnit) {
  TestModel model("<17;0;1;0;><84;0;0;>", "PROTO1");
  EXPECT_EQ(model.stopUsingPrototype(), 0u);
  EXPECT_EQ(store.workUnitsCommitted(), 1);
  store.setNoWorkUnit(true);
  // Adding 0x420000 to 6011, which is 0x177B, gives 0x42177B; copyItem returns the same 6011
  // unwidened.
  EXPECT_EQ(model.stopUsingPrototype(), 0x42177Bu);  // 6011, widened
}

TEST_F(ResourceModel, NestedPrototypeCopiesOnlyIntoPrototypes) {
  zebtest::TestModelRoot root{28, handleOf(28, 1), &configuration};
  zebtest::TestPrototype group(11, handleOf(11, 1), nullptr, "<2;0;1;GP;>");
  // top lies directly below its root and nested lies inside the group prototype GP; that
  // difference decides the first and third cases.
  auto* top = new TestModel(nullptr, "TOP", &root, 2);
  auto* nested = new TestModel(nullptr, "NESTED", &group, 3);
  zebtest::PrototypeTestItem definedGroup(3, handleOf(3, 1), nullptr, nullptr, nullptr);
  struct Case {
    const char* label;
    TestModel* model;
    const CMConfigItem* target;
    unsigned code;
    const char* inserts;
  };
  // The refusal names the nested prototype and the one around it, separated by a semicolon. Where
  // the copy is allowed the inserts stay empty.
  const Case cases[] = {
      {"nested into a defined group", nested, &definedGroup, 0x421A71, "NESTED;GP"},
      {"nested into a group prototype", nested, &group, 0, ""},
      {"below its root into a defined group", top, &definedGroup, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CMSubstitutionText inserts;
    EXPECT_EQ(c.model->okToCopyInto(*c.target, 0, &inserts), c.code);
    EXPECT_STREQ(inserts.c_str(), c.inserts);
  }
}

TEST_F(ResourceModel, NestedPrototypeIsUsedThroughTheUsersOfTheOuterOne) {
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  factory.setItemFactory(zebtest::prototypeItemFactory);
  zebtest::TestModelRoot groupRoot{27, handleOf(27, 1), &configuration};
  zebtest::PrototypeTestItem system{2, handleOf(2, 1), nullptr, nullptr, "<2;0;1;SYS;>"};
  directory.addRoot(&groupRoot);
  directory.addRoot(&system);
  auto* group = new zebtest::TestPrototype(11, handleOf(11, 1), &groupRoot,
                                           "<2;0;1;GP;><17;0;1;0;><84;0;0;>");
  directory.registerItem(group);
  auto* nested = new TestModel("<5;0;1;NESTED;><17;0;1;0;><84;0;0;>", "NESTED", group, 3);
  directory.registerItem(nested);
  auto* user = new zebtest::PrototypeTestItem(3, handleOf(3, 1), &system, nullptr, "<2;0;1;G1;>");
  directory.registerItem(user);
  // The user is based on the group alone; nothing is based on nested by the test itself. The item
  // factory has to be in place by now, because a child is made for the user along the way.
  ASSERT_EQ(user->setBasedOn(group), 0u);

  CMCollection found;
  EXPECT_EQ(nested->getAllReferencing(found), 0u);
  ASSERT_EQ(found.size(), 1u);
  // getAllReferencing leaves the records in the collection to the caller, who deletes them.
  for (CMCollectable* record : found) delete record;
  // The user's one child is based on nested, and this is how the nested prototype comes to have a
  // reference.
  ASSERT_EQ(user->childItems().size(), 1u);
  EXPECT_EQ(user->childItems()[0]->getBasedOn(1), nested);
}

}  // namespace resource_model_test
