/*
 * Builds the items of an example configuration and prepares a configuration to receive them. The
 * factory switches on the spec's object type and returns a newly allocated item, or null for a
 * type it leaves to its caller. The start function defines two global variables, saves them, then
 * looks up the two roots under which prototypes are placed.
 */
#include "tests/support/example_items.h"

#include <gtest/gtest.h>

#include "agents/managed_system.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_model.h"
#include "tests/support/spec_item.h"

namespace zebtest {

CMConfigItem* makeExampleItem(const CMItemSpec& spec) {
  // The configuration comes from the global accessor, not from a parameter, so it must exist
  // before the factory is called.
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

ExamplePrototypeRoots startExample(CMConfiguration& configuration) {
  CMGlobalVariables& globals = configuration.getGlobalVariables();
  EXPECT_EQ(globals.updateGlobalVariable("EXAMPLE_SITE", "LAB1", "Site of the example systems"), 0u);
  EXPECT_EQ(globals.updateGlobalVariable("EXAMPLE_CONTACT", "operations", "Who looks after them"), 0u);
  // Saved once, after both updates, so that one save covers the two variables.
  globals.saveGlobalAttributes(1);
  ExamplePrototypeRoots roots;
  roots.resources = configuration.directory().getObject(CMObjectType(CMObjectType::kResourceModelRoot), 0);
  roots.groups = configuration.directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 0);
  // EXPECT lets the test run on after a failure, so a caller can still receive a null root here;
  // ASSERT cannot be used in a function that returns a value.
  EXPECT_NE(roots.resources, nullptr);
  EXPECT_NE(roots.groups, nullptr);
  return roots;
}

}  // namespace zebtest
