#pragma once
// SpecItem: an item built from the record the configuration's item maker is given,
// named by one attribute. It stands for the classes an application brings (managed-system
// groups, managed systems, resources), which the framework does not build itself, where
// a test or benchmark needs such items on a real configuration.

#include "objectmodel/config_item.h"
#include "objectmodel/item_factory_port.h"

namespace zebtest {

class SpecItem : public CMConfigItem {
 public:
  // Attribute 8 names the items of the applications.
  static constexpr short kApplicationNameAttribute = 8;

  explicit SpecItem(const CMItemSpec& spec, short nameAttribute = kApplicationNameAttribute)
      : CMConfigItem(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr,
                     spec.modelInherited),
        nameAttribute_(nameAttribute) {}
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(nameAttribute_, 0); }

 private:
  short nameAttribute_;
};

}  // namespace zebtest
