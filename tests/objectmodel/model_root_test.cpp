/*
 * Exercises CMModelRoot for the root types 26, 27 and 28, with type 3 as one that has no name. A
 * root is built from a type, a handle and a configuration pointer, and the cases check its name,
 * its lock, what may be copied or imported below it and what its copy retains. Each test makes its
 * own TestPorts and hands its address to the roots.
 */
#include "objectmodel/model_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/handles.h"
#include "tests/support/prototype_items.h"
#include "tests/support/test_ports.h"

namespace model_root_test {

using zebtest::handleOf;

// The buffer starts full of 'x', so a getName that wrote no terminator would leave x characters in
// the result. Returning c_str() cuts the string at the first null.
std::string nameOf(const CMConfigItem& item, int size) {
  std::string buffer(static_cast<std::size_t>(size), 'x');
  item.getName(buffer.data(), size);
  return buffer.c_str();
}

TEST(ModelRoot, NamesLockAndConfiguration) {
  zebtest::TestPorts configuration;
  struct Case {
    int type;
    const char* name;
  };
  const Case cases[] = {{26, "Configured System Prototypes"},
                        {27, "Resource Group Prototypes"},
                        {28, "Resource Prototypes"},
                        {3, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CMModelRoot root(c.type, handleOf(c.type, 1), &configuration);
    EXPECT_EQ(nameOf(root, 100), c.name);
    // The length counts the terminating null, but a root without a name reports 0 and not 1.
    // "Resource Prototypes" has 19 characters and so gives 20.
    EXPECT_EQ(root.getNameLength(), c.name[0] ? static_cast<int>(std::strlen(c.name)) + 1 : 0);
    ASSERT_NE(root.getOwnLock(), nullptr);
    EXPECT_STREQ(root.getOwnLock()->getName(), "ModelRoot");
    EXPECT_EQ(root.getOwnLock()->getLockLevel(), 2);
    EXPECT_EQ(root.getConfiguration(), &configuration);
    EXPECT_EQ(root.getAuthorizationItem(CMAuthorizationRequest::kGranularityManagedSystem), &root);
    EXPECT_EQ(root.supportsDuplicateDescendantNames(12, 0), 0);
  }
}

TEST(ModelRoot, NameIsCutToTheBuffer) {
  zebtest::TestPorts configuration;
  CMModelRoot root(28, handleOf(28, 1), &configuration);
  // The size includes the terminator: 9 leaves room for the 8 characters of "Resource", and 1 for
  // the null alone.
  EXPECT_EQ(nameOf(root, 9), "Resource");
  EXPECT_EQ(nameOf(root, 1), "");
  // The configuration given to a root is its own, even when another one is current.
  CMModelRoot detached(27, handleOf(27, 1), nullptr);
  EXPECT_EQ(detached.getConfiguration(), nullptr);
}

TEST(ModelRoot, CopyRules) {
  zebtest::TestPorts configuration;
  CMModelRoot systems(26, handleOf(26, 1), &configuration);
  CMModelRoot groups(27, handleOf(27, 1), &configuration);
  CMModelRoot resources(28, handleOf(28, 1), &configuration);
  struct Case {
    int copied;
    int into26, into27, into28;
  };
  // Type 11, for instance, gives 1 under root 27 and 0 under the other two, while 15 and 6 are
  // refused by all three.
  const Case cases[] = {{2, 3, 0, 0},  {3, 0, 3, 0},  {4, 0, 0, 3}, {10, 1, 0, 0},
                        {11, 0, 1, 0}, {12, 0, 0, 1}, {15, 0, 0, 0}, {6, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copied);
    EXPECT_EQ(systems.getCopyAsChildType(c.copied, 0, 0, nullptr), c.into26);
    EXPECT_EQ(groups.getCopyAsChildType(c.copied, 0, 0, nullptr), c.into27);
    EXPECT_EQ(resources.getCopyAsChildType(c.copied, 0, 0, nullptr), c.into28);
  }
}

TEST(ModelRoot, ImportAcceptsOnlyItsOwnPrototypeKind) {
  zebtest::TestPorts configuration;
  const int roots[] = {26, 27, 28};
  const int kinds[] = {10, 11, 12, 2, 26};
  for (int rootType : roots) {
    CMModelRoot root(rootType, handleOf(rootType, 1), &configuration);
    for (int kind : kinds) {
      SCOPED_TRACE(std::to_string(rootType) + " <- " + std::to_string(kind));
      // The accepted kind is 16 below the root's type: 26 takes 10, 27 takes 11 and 28 takes 12.
      // Kind 26 is tried as well, to show that a root does not take its own type.
      EXPECT_EQ(root.canBeImportedWithin(kind, 0), kind == rootType - 16 ? 1 : 0);
    }
  }
}

TEST(ModelRoot, CopyKeepsNameAndConfiguration) {
  zebtest::TestPorts configuration;
  CMModelRoot root(27, handleOf(27, 4), &configuration);
  std::unique_ptr<CMCollectable> copied(root.copy());
  auto* copy = dynamic_cast<CMModelRoot*>(copied.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(nameOf(*copy, 100), "Resource Group Prototypes");
  EXPECT_EQ(copy->getConfiguration(), &configuration);
  EXPECT_EQ(copy->getHandle(), root.getHandle());
}

}  // namespace model_root_test
