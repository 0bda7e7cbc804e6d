// The prototype mix-in.

#include "objectmodel/model.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/substitution_text.h"
#include "objectmodel/config_item_signature.h"
#include "tests/support/configuration_harness.h"
#include "tests/support/handles.h"
#include "tests/support/prototype_items.h"
#include "tests/support/test_ports.h"

namespace model_test {

using zebtest::PrototypeTestItem;
using zebtest::TestPrototype;

using zebtest::handleOf;

// The buffer belongs to this call, so the characters must be copied into the returned string
// before it ends.
std::string text(const CMConfigHandle& handle) {
  char buffer[CMConfigHandle::kExternCharSize];
  return handle.getExternChar(buffer, sizeof buffer);
}

constexpr const char* kCounted = "<17;0;1;0;><84;0;0;>";

using Kind = zebtest::ConfigurationHarness::Kind;

// The roles the prototypes reach on the test configuration.
void buildModelRoles(zebtest::TestPorts& ports) {
  ports.buildStore();
  ports.buildSessions();
  ports.buildDirectory();
  ports.buildItems();
  ports.buildApplications();
}

// Prototypes below their roots and a configured system, on the test configuration and on
// the real one.
class ModelTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Builds the tree the cases share: resource directly below its root, and group with three
  // children, nested, second and reference. The reference points at resource and is counted as its
  // user by the setInUse call, which is why a use count test that adds one user expects 2.
  ModelTest() {
    harness->setItemFactory(zebtest::prototypeItemFactory);
    harness->addRoot(&groupRoot);
    harness->addRoot(&resourceRoot);
    harness->addRoot(&system);
    // Attribute 17 starts with the single value 0 and attribute 84 with no values, so the
    // prototype begins with no recorded users. Attribute 3 is the text that
    // getPrototypeResourceName is later expected to return.
    resource = add(new TestPrototype(12, handleOf(12, 1), &resourceRoot, "<2;0;1;R;><3;0;1;Q.&N;><17;0;1;0;><84;0;0;>"));
    group = add(new TestPrototype(11, handleOf(11, 1), &groupRoot, "<2;0;1;GP;><17;0;1;0;><84;0;0;>"));
    nested = add(new TestPrototype(12, handleOf(12, 2), group, "<2;0;1;NESTED;><17;0;1;0;><84;0;0;>"));
    second = add(new TestPrototype(12, handleOf(12, 3), group, "<2;0;1;SECOND;><17;0;1;0;><84;0;0;>"));
    reference = add(new zebtest::TestResourceRef(handleOf(6, 1), group, resource, nullptr));
    resource->setInUse(reference);
  }
  template <typename T>
  T* add(T* item) {
    harness->registerItem(item);
    return item;
  }
  CMConfigItem* find(const CMConfigHandle& handle) { return harness->ports().directory().find(handle); }

  // Members are initialised in the order they are declared, so the harness must stay ahead of the
  // two roots, which take the address of its ports. All of them are ready when the constructor
  // body registers them.
  std::unique_ptr<zebtest::ConfigurationHarness> harness =
      zebtest::ConfigurationHarness::make(GetParam(), buildModelRoles);
  zebtest::TestModelRoot groupRoot{27, handleOf(27, 1), &harness->ports()};
  zebtest::TestModelRoot resourceRoot{28, handleOf(28, 1), &harness->ports()};
  PrototypeTestItem system{2, handleOf(2, 1), nullptr, nullptr, "<2;0;1;SYS;>"};
  TestPrototype* resource;
  TestPrototype* group;
  TestPrototype* nested;
  TestPrototype* second;
  zebtest::TestResourceRef* reference;
};

// The cases that need what only the test configuration has.
class ModelOnTestConfigurationTest : public ModelTest {
 protected:
  // The base fixture is complete before this initialiser runs, so harness can be used here. It
  // goes through testPorts(), and the suite is therefore instantiated for Kind::kTest alone.
  zebtest::FakeStore& configuration = harness->testPorts()->buildStore();
};

// With null text the prototype gets a count of 0 and an empty user list, two entries in all. Text
// that is given is taken as it stands: it names only attribute 2 here, so 17 and 84 are absent,
// which valueCount reports as -1 and not as 0.
TEST_P(ModelTest, NewPrototypeGetsUseCountAttributesOnlyWithoutText) {
  TestPrototype bare(12, handleOf(12, 40), nullptr, nullptr);
  EXPECT_EQ(bare.numberOf(17), 0);
  EXPECT_EQ(bare.valueCount(84), 0);
  EXPECT_EQ(bare.getAttributeSet().entries(), 2u);
  TestPrototype loaded(12, handleOf(12, 41), nullptr, "<2;0;1;L;>");
  EXPECT_EQ(loaded.valueCount(17), -1);
  EXPECT_EQ(loaded.valueCount(84), -1);
}

TEST_P(ModelTest, IsBasedOnDirectAndIndirect) {
  auto* direct = add(new PrototypeTestItem(4, handleOf(4, 1), &system, resource, nullptr));
  auto* throughReference = add(new PrototypeTestItem(4, handleOf(4, 2), &system, reference, nullptr));
  auto* inherited = add(new PrototypeTestItem(4, handleOf(4, 3), &system, resource, nullptr, 1));
  auto* plain = add(new PrototypeTestItem(4, handleOf(4, 4), &system, nullptr, nullptr));
  auto* onDefined = add(new PrototypeTestItem(4, handleOf(4, 5), &system, plain, nullptr));
  struct Case {
    const char* label;
    const CMConfigItem* prototype;
    const CMConfigItem* item;
    int answer;
    int direct;  // -7: left unchanged
  };
  // A null prototype asks whether the item is based on any prototype at all. The item onDefined is
  // based on plain, which is a type 4 item and no prototype, so the answer is 0 although the two
  // pointers match.
  const Case cases[] = {
      {"direct", resource, direct, 1, 1},
      {"through a reference", resource, throughReference, 1, 0},
      {"inherited", resource, inherited, 1, 0},
      {"other prototype", group, direct, 0, -7},
      {"no prototype", resource, plain, 0, -7},
      {"based on a defined item", plain, onDefined, 0, -7},
      {"any, direct", nullptr, direct, 1, 1},
      {"any, through a reference", nullptr, throughReference, 1, 0},
      {"any, inherited", nullptr, inherited, 1, 0},
      {"any, none", nullptr, plain, 0, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Set afresh for each row, so that a value written together with a 0 answer, or left over from
    // the row before, would show.
    int direct = -7;
    EXPECT_EQ(CMModel::isBasedOn(c.prototype, c.item, direct), c.answer);
    EXPECT_EQ(direct, c.direct);
  }
}

TEST_P(ModelTest, ExpandingWithASignatureCreatesOnlyTheNamedItem) {
  auto* target = add(new PrototypeTestItem(3, handleOf(3, 1), &system, nullptr, nullptr));
  // The signature is the target's handle and the prototype child's handle joined by a comma. It
  // picks second out of the three children of group, so exactly one item is made below target.
  const CMConfigItemSignature only((text(target->getHandle()) + "," + text(second->getHandle())).c_str());
  group->expandFromModel(group, target, &only);
  ASSERT_EQ(target->childItems().size(), 1u);
  EXPECT_EQ(target->childItems()[0]->getBasedOn(1), second);
  EXPECT_EQ(target->childItems()[0]->isModelInherited(), 1);

  // While a target's children are being completed, a present item is not made again.
  auto* partial = add(new PrototypeTestItem(3, handleOf(3, 2), &system, group, nullptr));
  const CMConfigItemSignature partialOnly((text(partial->getHandle()) + "," + text(second->getHandle())).c_str());
  partial->expandChildren(nullptr, &partialOnly);
  // The expansions below are about a target whose children are present but still marked stale, so
  // that state is asserted first. The count must also be above zero, or its staying the same would
  // prove nothing.
  ASSERT_TRUE(partial->isChildrenStale());
  const std::size_t before = partial->childItems().size();
  ASSERT_GT(before, 0u);
  group->expandFromModel(group, partial, &partialOnly);
  group->expandFromModel(group, partial, nullptr);
  EXPECT_EQ(partial->childItems().size(), before);
}

// The repair walks the configuration from its root sets; the fixture's configured system
// is a root of its own, which only the test configuration keeps (the real one keeps
// systems below their groups).
TEST_P(ModelOnTestConfigurationTest, UseCountAnsweredFromTheAttributesAndRepairedWhenTheyDisagree) {
  auto* first = add(new PrototypeTestItem(4, handleOf(4, 1), &system, nullptr, nullptr));
  ASSERT_EQ(first->setBasedOn(resource), 0u);
  CMAttribute count(17, 0);
  EXPECT_EQ(resource->createUseCountAttribute(count), 2);  // the user and the reference
  EXPECT_EQ(resource->lastAttributeCalls, 0);              // no scan was needed
  {
    // Only the count is changed, to 9, so it no longer agrees with the two uses that exist. The
    // hold ends with this block, before createUseCountAttribute works on the same attribute set.
    CMAttributeSetHold hold(resource->getAttributeSet(), kLockExclusive);
    resource->getAttributeSet().findAttrKey(17, 0)->clearValues();
    resource->getAttributeSet().findAttrKey(17, 0)->setValue(9L);
  }
  EXPECT_EQ(resource->createUseCountAttribute(count), 2);
  EXPECT_EQ(resource->numberOf(17), 2);
  // A call count above zero shows that this time the users were looked for, and the check before
  // it shows that the 9 was replaced in the set itself, not just in the answer.
  EXPECT_GT(resource->lastAttributeCalls, 0);
}

TEST_P(ModelOnTestConfigurationTest, StopUsingAnUnusedPrototypeCommitsAnEmptyWorkUnit) {
  const int committed = configuration.workUnitsCommitted();
  // Nothing in the fixture is based on second, so there is no user to release, yet one work unit
  // is still committed.
  EXPECT_EQ(second->stopUsingPrototype(), 0u);
  EXPECT_EQ(configuration.workUnitsCommitted(), committed + 1);
  // Without a work unit the same call fails. The low 16 bits of the result, 0x177B, are the 6011
  // named below, and 0x42 stands above them.
  configuration.setNoWorkUnit(true);
  EXPECT_EQ(second->stopUsingPrototype(), 0x42177Bu);  // 6011, widened by the prototype class
}

TEST_P(ModelTest, StopUsingPrototypeReleasesUsersThenDeletesReferences) {
  auto* user = add(new PrototypeTestItem(4, handleOf(4, 501), &system, nullptr, "<2;0;1;U;>"));
  ASSERT_EQ(user->setBasedOn(resource), 0u);
  EXPECT_EQ(resource->stopUsingPrototype(), 0u);
  // The user is replaced, not changed in place: system still has one child, but handle 4/501 is no
  // longer found and the child is based on nothing. The checks therefore go through system and do
  // not touch user after the call.
  ASSERT_EQ(system.childItems().size(), 1u);
  EXPECT_EQ(system.childItems()[0]->getBasedOn(1), nullptr);
  EXPECT_EQ(find(handleOf(4, 501)), nullptr);
  EXPECT_EQ(find(reference->getHandle()), nullptr);
  EXPECT_EQ(group->childItems().size(), 2u);  // the reference is gone
}

TEST_P(ModelTest, StopUsingPrototypeKeepsReferencesWhenAUserIsOwned) {
  auto* user = add(new PrototypeTestItem(4, handleOf(4, 501), &system, nullptr, "<2;0;1;U;>"));
  ASSERT_EQ(user->setBasedOn(resource), 0u);
  // Scripts the removal of the user to fail. The call then answers with a code of its own,
  // 0x42179E, and the reference stays registered, where the test above sees it deleted.
  user->deleteResult = 0x421771;  // owned by another session
  EXPECT_EQ(resource->stopUsingPrototype(), 0x42179Eu);
  EXPECT_EQ(find(reference->getHandle()), reference);
}

TEST_P(ModelTest, NestedPrototypeCopiesOnlyIntoPrototypes) {
  CMSubstitutionText inserts;
  // The item nested lies below group and not directly below a root, so a defined item such as
  // system is refused as its target. The inserts for the message are its own name and then its
  // parent's, separated by a semicolon.
  EXPECT_EQ(nested->okToCopyInto(system, 0, &inserts), 0x421A71u);
  EXPECT_STREQ(inserts, "NESTED;GP");
  EXPECT_EQ(nested->okToCopyInto(*group, 0, nullptr), 0u);
  EXPECT_EQ(resource->okToCopyInto(system, 0, nullptr), 0u);  // directly below its root
}

TEST_P(ModelTest, ResourceNameAndVersionCount) {
  // The name comes back with its &N unreplaced. The group has no attribute 3 and gives an empty
  // string.
  EXPECT_EQ(resource->getPrototypeResourceName(*resource), "Q.&N");
  EXPECT_EQ(group->getPrototypeResourceName(*group), "");
  const long groupVersion = group->getVersionNumber();
  const long nestedVersion = nested->getVersionNumber();
  // Counting up the group also counts up the prototype below it, by one each. The expected numbers
  // are relative to those read beforehand, so the starting versions do not matter.
  group->incrementVersionCount(*group);
  EXPECT_EQ(group->getVersionNumber(), groupVersion + 1);
  EXPECT_EQ(nested->getVersionNumber(), nestedVersion + 1);
}

INSTANTIATE_TEST_SUITE_P(OnBothConfigurations, ModelTest, ::testing::ValuesIn(zebtest::ConfigurationHarness::kinds()),
                         [](const auto& info) { return zebtest::ConfigurationHarness::nameOf(info.param); });
// Deriving from ModelTest shares its fixture but not its cases, since gtest registers cases under
// the suite's own name. This suite therefore needs its own instantiation.
INSTANTIATE_TEST_SUITE_P(OnTestConfiguration, ModelOnTestConfigurationTest, ::testing::Values(Kind::kTest),
                         [](const auto& info) { return zebtest::ConfigurationHarness::nameOf(info.param); });

}  // namespace model_test
