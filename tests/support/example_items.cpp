#include "tests/support/example_items.h"

#include "agents/managed_system.h"
#include "manager/configuration.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_model.h"
#include "tests/support/spec_item.h"

namespace zebtest {

CMConfigItem* makeExampleItem(const CMItemSpec& spec) {
  CMConfiguration* configuration = CMConfiguration::getConfiguration();
  switch (spec.type.getType()) {
    case CMObjectType::kManagedSystemGroup:
      return new SpecItem(spec, 2);
    case CMObjectType::kManagedSystem:
      return new CMManagedSystem(spec.handle, spec.parent, configuration, spec.attributeText, 0);
    case CMObjectType::kResource:
      return new CMConfigResource(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText,
                                  configuration, 0, 0, spec.modelInherited);
    case CMObjectType::kResourceModel:
      return new CMResourceModel(spec.handle, spec.parent, configuration, spec.attributeText, 0);
    default:
      return nullptr;
  }
}

}  // namespace zebtest
