#pragma once
// The item classes of the example configuration for tests on a real configuration: the
// framework builds no managed systems, resources nor resource prototypes itself (an
// application does), so these are made with the object model's own classes; managed-system
// groups are SpecItems named by attribute 2, as their records read. Null for any other
// type, which the framework then builds.

#include "objectmodel/config_item.h"
#include "objectmodel/item_factory_port.h"

namespace zebtest {

CMConfigItem* makeExampleItem(const CMItemSpec& spec);

}  // namespace zebtest
