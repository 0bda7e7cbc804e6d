#include "objectmodel/resource_group_model.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/substitution_text.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace resource_group_model_test {

using zebtest::handleOf;

// A prototype whose use count is set by the test, so it can be "in use" without any item being
// based on it. learnFrom makes the post-copy step callable on its own.
class GroupPrototype : public CMResourceGroupModel {
 public:
  explicit GroupPrototype(const char* attributeText = nullptr, CMConfigItem* parent = nullptr)
      : CMResourceGroupModel(handleOf(11, 1), parent, attributeText, nullptr) {}
  int uses = 0;
  int useCount() const override { return uses; }
  unsigned learnFrom(CMConfigItem* copied) const { return copyPostProcessor(copied, nullptr, nullptr); }
};

// A child prototype of a given resource type.
class TypedChild : public CMConfigItem {
 public:
  // resourceType is the application times 4096 plus the type within it: 4096 + 12 is type 12 of
  // application 1, and 0 carries no application.
  TypedChild(unsigned long id, CMConfigItem* parent, int resourceType)
      : CMConfigItem(CMObjectType(CMObjectType::kResourceModel), handleOf(12, id), parent, nullptr, nullptr, nullptr,
                     0),
        type_(resourceType) {}
  CMResourceType getResourceType() const override { return CMResourceType(type_); }

 private:
  int type_;
};

// Returns -1 when the attribute is absent. The shared hold lasts until the return, because found
// points into the set and is read under that lock.
long applicationAttribute(const CMConfigItem& item) {
  const CMConfigItemAttributeSet& set = item.getAttributeSet();
  CMAttributeSetHold hold(set, kLockShared);
  const CMAttribute* found = set.findAttrKey(CMAttributeKey(29));
  int ok = 0;
  return found != nullptr ? found->getValue(ok, 0) : -1;
}

std::string resourceNameOf(const CMConfigItem& item) {
  char buffer[100] = {};
  item.getResourceName(buffer, sizeof buffer);
  return buffer;
}

TEST(ResourceGroupModel, NewPrototypesNameTheirGroupsUnlessTold) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  configuration.buildSessions();
  configuration.buildApplications();
  GroupPrototype plain;
  EXPECT_EQ(resourceNameOf(plain), "NEW_RESOURCE_GROUP");
  GroupPrototype named("<4;0;1;PAYROLL;>");
  EXPECT_EQ(resourceNameOf(named), "PAYROLL");
  EXPECT_EQ(named.getModelledResourceNameAttributeKey(), CMAttributeKey(4));
  ASSERT_NE(plain.getOwnLock(), nullptr);
  EXPECT_EQ(plain.getOwnLock()->getLockLevel(), 4);
}

TEST(ResourceGroupModel, ResourceTypeIsLearntFromTheFirstChildWithAnApplication) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  configuration.buildSessions();
  configuration.buildApplications();
  GroupPrototype prototype;
  // The first child has no application (0 / 4096 is 0) and is passed over. The second gives 4108 /
  // 4096 = 1 and settles the matter, so the third, with application 2, has no say.
  new TypedChild(1, &prototype, 0);
  new TypedChild(2, &prototype, 4096 + 12);
  new TypedChild(3, &prototype, 2 * 4096 + 12);
  // Adding children stores nothing; the getResourceType call below looks for the application and
  // keeps it as attribute 29. The order of these three checks therefore matters.
  EXPECT_EQ(applicationAttribute(prototype), -1);
  EXPECT_EQ(prototype.getResourceType().getType(), 4096);
  EXPECT_EQ(applicationAttribute(prototype), 1);
}

TEST(ResourceGroupModel, AStoredApplicationWins) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  configuration.buildSessions();
  configuration.buildApplications();
  // Attribute 29 already holds 3, so the type is 3 * 4096 = 12288 although the child belongs to
  // application 1.
  GroupPrototype prototype("<29;0;1;3;>");
  new TypedChild(1, &prototype, 4096 + 12);
  EXPECT_EQ(prototype.getResourceType().getType(), 3 * 4096);
}

TEST(ResourceGroupModel, APrototypeWithoutApplicationLearnsItFromAGroupMadeInASystem) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  configuration.buildSessions();
  configuration.buildApplications();
  zebtest::TestSystem system(handleOf(2, 1), nullptr, "SYS1");
  auto* group = new CMResourceGroup(handleOf(3, 1), &system, nullptr, nullptr,
                                    CMObjectType(CMObjectType::kResourceGroup), nullptr, 0);
  // Without a parent, this group has no application to pass on, and the test has to delete it
  // itself.
  auto* loose = new CMResourceGroup(handleOf(3, 2), nullptr, nullptr, nullptr,
                                    CMObjectType(CMObjectType::kResourceGroup), nullptr, 0);
  const long application = group->getResourceType().getType() / 4096;
  // With application 0 the group would teach the prototype nothing, and the last check would not
  // tell learning from doing nothing.
  ASSERT_NE(application, 0);
  GroupPrototype prototype;
  // The loose group goes first, while attribute 29 is still absent. Both calls return 0, so only
  // the attribute shows whether something was learnt.
  EXPECT_EQ(prototype.learnFrom(loose), 0u);
  EXPECT_EQ(applicationAttribute(prototype), -1);
  EXPECT_EQ(prototype.learnFrom(group), 0u);
  EXPECT_EQ(applicationAttribute(prototype), application);
  delete loose;
}

TEST(ResourceGroupModel, APrototypeInUseIsNotDeleted) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  configuration.buildApplications();
  zebtest::CapturingTraceSink trace;
  GroupPrototype prototype("<5;0;1;PROTO1;>");
  prototype.uses = 2;
  CMSubstitutionText text;
  // The refusal hands back the prototype's name for the message, and the prototype's own lock is
  // free again afterwards.
  EXPECT_EQ(prototype.deleteFromConfig(0, nullptr, 0, &text), 0x421789u);
  EXPECT_STREQ(text.c_str(), "PROTO1");
  EXPECT_TRUE(trace.contains("ZEBCM012I Unable to delete resource group prototype PROTO1 - it is in use"));
  EXPECT_EQ(prototype.getOwnLock()->getExclusiveCount(), 0);
  // The cross-group lock is taken (before the prototype's own) and given back.
  EXPECT_EQ(directory.crossGroupTakes(), 1);
  EXPECT_EQ(directory.crossGroupLock().getExclusiveCount(), 0);
}

TEST(ResourceGroupModel, NestedPrototypesAreCopiedOrReferenced) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  configuration.buildSessions();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  GroupPrototype prototype;
  struct Case {
    int type;
    int mode;
    const char* semantics;
    CMConfigItem::_CopyAsChildType expected;
  };
  // Type 12 is the one that reacts to the settings: either mode 17 or the value REF is enough to
  // turn its copy into a reference. Types 5 and 6 are copied in spite of REF or mode 17, and types
  // 3 and 4 are refused.
  for (const Case& c : {Case{11, 0, "COPY", CMConfigItem::kCopy}, Case{12, 17, "COPY", CMConfigItem::kCopyPrototypeReference},
                        Case{12, 0, "REF", CMConfigItem::kCopyPrototypeReference},
                        Case{5, 0, "REF", CMConfigItem::kCopy}, Case{6, 17, "COPY", CMConfigItem::kCopy},
                        Case{3, 0, "COPY", CMConfigItem::kCopyNotAllowed},
                        Case{4, 0, "COPY", CMConfigItem::kCopyNotAllowed}}) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.mode) + " " + c.semantics);
    // The cases share one applications role, so each sets the variable anew instead of inheriting
    // the value of the case before.
    applications.setGlobalVariable("ZEB_COPY_PROTO_SEMANTICS", c.semantics);
    EXPECT_EQ(prototype.getCopyAsChildType(CMObjectType(c.type), CMResourceType(0), c.mode, nullptr), c.expected);
  }
}

}  // namespace resource_group_model_test
