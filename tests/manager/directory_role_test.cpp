/*
 * Checks how CMDirectoryRole finds registered items, hands out new handles and maps root types to
 * their root sets. The role is built over the shared parts of RoleParts, so a test can change the
 * quiesce, the handle table or the root sets directly and watch the role follow.
 */
#include "manager/directory_role.h"

#include <gtest/gtest.h>

#include "manager/config_mgr_item_set.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "tests/support/role_parts.h"

namespace directory_role_test {

class DirectoryRoleTest : public ::testing::Test {
 protected:
  DirectoryRoleTest() { ports.buildItems(); }
  ~DirectoryRoleTest() override {
    // Members are destroyed in reverse order, so system goes before directory and must be taken
    // out first. This also runs after tests that never registered it.
    directory.unregister(system);
  }

  zebtest::TestPorts ports;
  zebtest::RoleParts parts{ports};
  CMDirectoryRole directory{{parts.registry, parts.lock(CMConfiguration::kHandleRegistryLock), parts.rootSets,
                             parts.references, parts.handleTable, parts.database, parts.nameService,
                             parts.crossGroupLock, parts.quiesce, ports.getLog()}};
  CMConfigItem system{CMObjectType(2), CMConfigHandle::createPermanentHandle(2, 41), nullptr, nullptr, nullptr,
                      nullptr, 0};
};

TEST_F(DirectoryRoleTest, ARegisteredItemIsFoundInTheRegistryUntilTheQuiesceIsAsked) {
  // With load off, the lookup has to be answered from what is registered, so an unknown handle
  // gives null.
  EXPECT_EQ(directory.find(system.getHandle(), {.load = false}), nullptr);
  directory.addToConfig(system);
  EXPECT_EQ(directory.find(system.getHandle(), {.load = false}), &system);
  EXPECT_EQ(directory.registeredCount(), 1u);

  parts.quiesce.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
  EXPECT_EQ(directory.find(system.getHandle(), {.load = false}), nullptr);
  // What must leave memory is still reachable while the configuration stops.
  EXPECT_EQ(directory.findRegistered(system.getHandle()), &system);
}

TEST_F(DirectoryRoleTest, NewHandlesComeFromTheNextHandleCounters) {
  const CMObjectType type(CMObjectType::kResource);
  // The second argument chooses the kind of handle: 0 gives a permanent one, 1 a temporary one.
  const CMConfigHandle first = directory.assignNewHandleId(type, 0);
  const CMConfigHandle second = directory.assignNewHandleId(type, 0);
  EXPECT_EQ(first.getType().getType(), CMObjectType::kResource);
  EXPECT_FALSE(first.isTemporary());
  EXPECT_NE(first, second);
  // The counters moved on: what the table hands out next is neither of them.
  const CMConfigHandle third = parts.handleTable.assignNewHandleId(type, 0);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_TRUE(directory.assignNewHandleId(type, 1).isTemporary());
}

TEST_F(DirectoryRoleTest, EachRootTypeHasTheRootSetOfItsPlaceOnceStartUpMadeThem) {
  EXPECT_EQ(directory.getConfigItemSet(CMObjectType(CMObjectType::kUserSession)), nullptr);
  parts.makeRootSets();
  // kRootTypes and rootSets run in parallel: the type at place i owns the set at place i, so
  // reordering one alone breaks the lookup.
  for (std::size_t i = 0; i < CMConfiguration::kRootTypes.size(); ++i) {
    EXPECT_EQ(directory.getConfigItemSet(CMObjectType(CMConfiguration::kRootTypes[i])), parts.rootSets[i].get())
        << "root type " << CMConfiguration::kRootTypes[i];
  }
  // A type that is not a root type has no set, even after start-up.
  EXPECT_EQ(directory.getConfigItemSet(CMObjectType(CMObjectType::kResource)), nullptr);
}

}  // namespace directory_role_test
