#include "tests/support/fake_tree.h"

#include <gtest/gtest.h>

#include "objectmodel/config_item.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

namespace zebtest {

FakeTree::~FakeTree() {
  for (CMConfigItem* root : roots_) {
    ports_.buildDirectory().removeRoot(root);
    delete root;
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
  if (made.item != nullptr && parent == nullptr) {
    ports_.buildDirectory().addRoot(made.item);
    roots_.push_back(made.item);
  }
  return made.ok() ? made.item : nullptr;
}

}  // namespace zebtest
