/*
 * Builds test items through the item factory fake and turns a refusal into a failed expectation
 * plus a null return. Parentless items go into both the directory fake and roots_, and the
 * destructor works back through that list. makeStored is make followed by a database update.
 */
#include "tests/support/fake_tree.h"

#include <gtest/gtest.h>

#include "objectmodel/config_item.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

namespace zebtest {

FakeTree::~FakeTree() {
  // The latest first: a later root may refer to an earlier one.
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) {
    // Unlisted before the delete, so the directory is not left pointing at a freed root.
    ports_.buildDirectory().removeRoot(*it);
    delete *it;
  }
}

CMConfigItem* FakeTree::make(CMConfigItem* parent, int type, const std::string& attributes,
                             const CMConfigItem* basedOn, int resourceType) {
  const CMItemMade made = ports_.buildItems().createNewItem({.parent = parent,
                                                             .type = CMObjectType(type),
                                                             .resourceType = CMResourceType(resourceType),
                                                             .attributeText = attributes.c_str(),
                                                             .basedOn = basedOn});
  EXPECT_NE(made.item, nullptr) << attributes;
  EXPECT_EQ(made.code.code(), 0u) << attributes;
  // Depends on the item alone: a root that came with an error code is still deleted later, though
  // the caller gets null.
  if (made.item != nullptr && parent == nullptr) {
    ports_.buildDirectory().addRoot(made.item);
    roots_.push_back(made.item);
  }
  return made.ok() ? made.item : nullptr;
}

CMConfigItem* FakeTree::makeStored(CMConfigItem* parent, int type, const std::string& attributes) {
  CMConfigItem* item = make(parent, type, attributes);
  if (item == nullptr) return nullptr;
  CMWorkUnitScope work(&ports_);
  EXPECT_EQ(item->updateDataBase(0), 1) << attributes;
  return item;
}

}  // namespace zebtest
