#pragma once
// The item classes of the example configuration for tests on a real configuration: the
// framework builds no managed systems, resources nor resource prototypes itself (an
// application does), so these are made with the object model's own classes; managed-system
// groups are SpecItems named by attribute 2, as their records read. Null for any other
// type, which the framework then builds.

#include "objectmodel/config_item.h"
#include "objectmodel/item_factory_port.h"

class CMConfiguration;

namespace zebtest {

CMConfigItem* makeExampleItem(const CMItemSpec& spec);

// Where each example configuration begins: the example site's two global variables,
// defined and saved, and the prototype roots its prototypes go below (null, and a failure
// of the test, when the configuration has none).
struct ExamplePrototypeRoots {
  CMConfigItem* resources = nullptr;
  CMConfigItem* groups = nullptr;
};
ExamplePrototypeRoots startExample(CMConfiguration& configuration);

}  // namespace zebtest
