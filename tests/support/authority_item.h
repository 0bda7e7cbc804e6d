#pragma once
// AuthorityItem: a configuration item for tests of access checks through the client
// tables: named by attribute 8, its authority string in attribute 20 (an item without one
// is never checked), and guarded by the security profile "ITEM." followed by its name.
// A resource, so that it copies, moves and deletes as a real one. One thread at a time.

#include <string>

#include "objectmodel/item_factory_port.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/object_type.h"

namespace zebtest {

class AuthorityItem : public CMConfigResource {
 public:
  static constexpr short kAuthorityAttribute = 20;
  // The attribute text that gives an item an authority string.
  static constexpr const char* kAuthorityText = "<20;0;1;SEC;>";

  explicit AuthorityItem(const CMItemSpec& spec)
      : CMConfigResource(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr, 0, 0,
                         spec.modelInherited) {}
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  CMAttributeKey getAuthAttributeKey() const override { return CMAttributeKey(kAuthorityAttribute, 0); }
  int isLeaf() const override { return getType().getType() == CMObjectType::kResource ? 1 : 0; }
  void getSecurityName(std::string& name) const override { name = "ITEM." + getNameText(49); }

  // An item maker of groups, systems and resources of this class.
  static CMConfigItem* make(const CMItemSpec& spec) {
    return spec.type.getType() <= CMObjectType::kResource ? new AuthorityItem(spec) : nullptr;
  }
};

}  // namespace zebtest
