/*
 * Checks the small value objects that describe an item to a client after a search. The first test
 * builds a CMFoundObject from a live item and compares its parts with that item, including the
 * system name taken from the parent chain. The second builds CMFoundReferencingObject values for
 * one user item and varies only the referenced item and the direct flag, so ordering, equality and
 * copying must depend on the reference.
 */
#include "objectmodel/found_object.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/handles.h"
#include "tests/support/test_item.h"
#include "tests/support/test_ports.h"

namespace found_object_test {

using zebtest::TestItem;

using zebtest::handleOf;

TEST(FoundObject, CopiesWhatAClientListsAboutTheItem) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  auto system = std::make_unique<TestItem>(CMObjectType(2), handleOf(2, 1), nullptr, "SYS");
  auto* queue = new TestItem(CMObjectType(4), handleOf(4, 2), system.get(), "QUEUE");
  queue->resourceType = CMResourceType(4097);
  const CMFoundObject found(*queue);
  EXPECT_EQ(static_cast<const CMConfigHandle&>(found), queue->getHandle());
  EXPECT_STREQ(found.getName(), "QUEUE");
  EXPECT_EQ(found.getObjectType().getType(), 4);
  EXPECT_EQ(found.getResourceType().getType(), 4097);
  EXPECT_STREQ(found.getCfgSysName(), "SYS");
  EXPECT_STREQ(found.getLastUser(), "");
  EXPECT_EQ(found.isA(), CMConfigHandle::kClassId);
  EXPECT_EQ(found.hash(), queue->getHandle().hash());
  EXPECT_STREQ(CMFoundObject(*system).getCfgSysName(), "SYS");  // a system is its own
  // Without a parent, type 4 yields an empty system name, whereas the parentless type 2 item above
  // yields its own name.
  TestItem lone(CMObjectType(4), handleOf(4, 3), nullptr, "L");
  EXPECT_STREQ(CMFoundObject(lone).getCfgSysName(), "");
}

TEST(FoundReferencingObject, OrderedAndEqualByWhatItReferences) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  TestItem low(CMObjectType(12), handleOf(12, 1), nullptr, "P1");
  TestItem high(CMObjectType(12), handleOf(12, 2), nullptr, "P2");
  TestItem user(CMObjectType(4), handleOf(4, 9), nullptr, "U");
  const CMFoundReferencingObject toLow(user, &low, 1);
  const CMFoundReferencingObject toHigh(user, &high, 0);
  // A null referenced item is allowed and reads back as a null handle.
  const CMFoundReferencingObject toNone(user, nullptr, 1);
  EXPECT_EQ(toLow.getSignature(), CMConfigItemSignature(user));
  EXPECT_EQ(toLow.directReference(), 1);
  EXPECT_EQ(toLow.getReferencedHandle(), low.getHandle());
  EXPECT_TRUE(toNone.getReferencedHandle().isNull());
  EXPECT_EQ(toLow.compareTo(&toHigh), -1);  // the identifier's low byte comes first
  EXPECT_EQ(toHigh.compareTo(&toLow), 1);
  EXPECT_EQ(toLow.compareTo(&toLow), 0);
  const CMFoundReferencingObject same(toLow);
  EXPECT_TRUE(toLow.isEqual(&same));
  EXPECT_FALSE(toLow.isEqual(&toHigh));
  // The plain handle equals the user's own, yet it carries no reference, so equality must reject
  // it.
  const CMConfigHandle plain = user.getHandle();
  EXPECT_FALSE(toLow.isEqual(&plain));
  CMFoundReferencingObject copy;
  copy = toHigh;
  EXPECT_TRUE(copy.isEqual(&toHigh));
  EXPECT_STREQ(copy.getName(), "U");
}

}  // namespace found_object_test
