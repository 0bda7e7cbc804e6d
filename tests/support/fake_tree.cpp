#include "tests/support/fake_tree.h"

#include <gtest/gtest.h>

#include "objectmodel/item_hold.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"

namespace zebtest {

FakeTree::~FakeTree() {
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) {
    ports_.buildDirectory().removeRoot(*it);
    delete *it;
  }
}

CMConfigItem* FakeTree::make(CMConfigItem* parent, int type, const std::string& attributes) {
  CMConfigItem* item =
      ports_.items().createNewItem({.parent = parent, .type = CMObjectType(type), .attributeText = attributes.c_str()})
          .item;
  EXPECT_NE(item, nullptr) << attributes;
  if (item == nullptr) return nullptr;
  if (parent == nullptr) {
    ports_.buildDirectory().addRoot(item);
    roots_.push_back(item);
  }
  CMWorkUnitScope work(&ports_);
  EXPECT_EQ(item->updateDataBase(0), 1) << attributes;
  return item;
}

}  // namespace zebtest
