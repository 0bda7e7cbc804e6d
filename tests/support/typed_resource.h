#pragma once
// TypedResource: a resource as an application brings it, for the tables that list or
// search resources by type: it keeps the resource type it was made with, has a resource
// name of its own ("RSC:" and its name), and its return filter passes it when each
// attribute of the filter has the same value in it. makeTypedApplicationItems lets a
// configuration make managed-system groups and managed systems as SpecItems and
// resources as TypedResources (makeTypedItem).

#include <string>

#include "foundation/text_utils.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"
#include "tests/support/spec_item.h"

namespace zebtest {

class TypedResource : public SpecItem {
 public:
  explicit TypedResource(const CMItemSpec& spec)
      : SpecItem(spec), resourceType_(spec.resourceType) {}
  CMResourceType getResourceType() const override { return resourceType_; }
  void getResourceName(char* buffer, int size) const override {
    CMCopyText(buffer, size, "RSC:" + getNameText(48));
  }
  int testReturnFilter(const CMAttributeSet* filter) override {
    CMAttributeSet own;
    getResolvedAttributesOrDefaults(own);
    CMAttributeSetIterator walk(const_cast<CMAttributeSet&>(*filter), kLockShared);
    while (const CMAttribute* wanted = walk.getNext()) {
      const CMAttribute* mine = own.findAttrKey(wanted->getFullAttrKey());
      if (mine == nullptr) return 0;
      std::string want;
      std::string have;
      wanted->getValue(want, 0);
      mine->getValue(have, 0);
      if (want != have) return 0;
    }
    return 1;
  }

 private:
  CMResourceType resourceType_;
};

// A managed-system group or managed system as a SpecItem, a resource as a
// TypedResource; null for other types.
inline CMConfigItem* makeTypedItem(const CMItemSpec& spec) {
  switch (spec.type.getType()) {
    case CMObjectType::kManagedSystemGroup:
    case CMObjectType::kManagedSystem:
      return new SpecItem(spec);
    case CMObjectType::kResource:
      return new TypedResource(spec);
    default:
      return nullptr;
  }
}

inline void makeTypedApplicationItems(CMConfiguration& configuration) {
  configuration.items().setItemMaker(makeTypedItem);
}

}  // namespace zebtest
