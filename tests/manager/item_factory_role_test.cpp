/*
 * Checks how the item factory role creates, registers, removes and finally deletes configuration
 * items. A creation request goes from create() to the role, which calls the lambda given to it to
 * construct the item, and the tests then look for the result in the directory the role works with.
 * Removal runs in three calls, removeFromConfig, remove and deleteRemovedItems, and the item
 * counts as removed until the last of them. The refusal test shows that the application is checked
 * before anything is constructed.
 */
#include "manager/item_factory_role.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/return_codes.h"
#include "manager/application_registry.h"
#include "manager/application_role.h"
#include "manager/config_mgr_item_set.h"
#include "manager/configuration.h"
#include "manager/directory_role.h"
#include "objectmodel/config_item.h"
#include "tests/support/role_parts.h"

namespace item_factory_role_test {

class ItemFactoryRoleTest : public ::testing::Test {
 protected:
  ItemFactoryRoleTest() {
    parts.makeRootSets();
    // The registry is opened in the constructor body because it and applications are each built
    // from the other; only here do both members exist.
    registry.open(std::make_unique<CMApplicationRegistry>(applications, ports.buildStore(), ports.getLog(), ""));
    // This is the sole application defined, which leaves resource type (5, 1) of the refusal test
    // without a registered one.
    registry->defineNewApplication(CMConfiguration::kProductCode, nullptr, nullptr);
  }

  CMConfigItem* create(CMObjectType type, const CMResourceType& resourceType, CMReturnCode* rc) {
    const CMItemMade answer = items.createNewItem({.type = type, .resourceType = resourceType});
    *rc = answer.code;
    return answer.item;
  }

  zebtest::TestPorts ports;
  zebtest::FakeItemFactory& portItems = ports.buildItems();
  zebtest::RoleParts parts{ports};
  CMOpened<CMApplicationRegistry> registry;
  CMDirectoryRole directory{{parts.registry, parts.lock(CMConfiguration::kHandleRegistryLock), parts.rootSets,
                             parts.references, parts.handleTable, parts.database, parts.nameService,
                             parts.crossGroupLock, parts.quiesce, ports.getLog()}};
  CMApplicationRole applications{{parts.lock(CMConfiguration::kApplicationListLock), registry, parts.globalVariables,
                                  parts.sqlPath, parts.references, parts.quiesce, ports.getLog()},
                                 "01.02.03"};
  // Counts the lambda's calls, so a test can tell a refusal before construction from an item made
  // and then dropped.
  int made = 0;
  CMItemFactoryRole items{{directory, applications, ports.buildSessions(), ports},
                          [this](const CMItemSpec& spec) -> CMConfigItem* {
                            ++made;
                            return new CMConfigItem(spec.type, spec.handle, spec.parent, spec.basedOn, nullptr, nullptr,
                                                    0);
                          }};
};

TEST_F(ItemFactoryRoleTest, ANewTopLevelItemGetsAHandleAndIsRegisteredAndInItsRootSet) {
  const CMObjectType type(CMObjectType::kManagedSystemGroup);
  CMReturnCode rc;
  CMConfigItem* item = create(type, CMResourceType(), &rc);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(item->getHandle().isNull());
  EXPECT_EQ(item->getHandle().getType().getType(), CMObjectType::kManagedSystemGroup);
  EXPECT_EQ(directory.find(item->getHandle(), {.load = false}), item);
  const CMConfigMgrItemSet* set = directory.getConfigItemSet(type);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->entries(), 1u);

  // Removed, it leaves the root set and the registry and waits for the end of the
  // requests before it is deleted.
  const CMConfigHandle handle = item->getHandle();
  items.removeFromConfig(item);
  items.remove(item);
  EXPECT_EQ(directory.find(handle, {.load = false}), nullptr);
  EXPECT_EQ(set->entries(), 0u);
  EXPECT_EQ(items.removedItemCount(), 1u);
  items.deleteRemovedItems();
  EXPECT_EQ(items.removedItemCount(), 0u);
}

TEST_F(ItemFactoryRoleTest, ATypeOfAnApplicationNotRegisteredIsRefusedBeforeAnythingIsMade) {
  const CMResourceType foreign(5, 1);
  // The open registry has to come first, since nothing in the loop opens it again once the second
  // pass has closed it.
  for (bool withRegistry : {true, false}) {
    if (!withRegistry) registry.close();
    CMReturnCode rc;
    EXPECT_EQ(create(CMObjectType(CMObjectType::kResource), foreign, &rc), nullptr);
    EXPECT_EQ(rc.code(), cmrc::wide(cmrc::kNoApplication)) << "registry: " << withRegistry;
  }
  // Checked after the loop, so the zeros cover both passes: neither refusal constructed an item or
  // left a handle registered.
  EXPECT_EQ(made, 0);
  EXPECT_EQ(directory.registeredCount(), 0u);
}

}  // namespace item_factory_role_test
