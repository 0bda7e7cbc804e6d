#pragma once
// The items the XML import's tests and fuzz target make on a real configuration:
// managed-system groups, managed systems, resource groups and resources as SpecItems
// that may carry named framework attributes (RESNAME 8, HOSTNAME 11, CSGDESC 13), a
// framework attribute without a name (3000) and two of the sample application numbered
// like framework ones (8 and 13), which only ATTR elements carry. Null for any other
// type, which the framework then builds.

#include "objectmodel/config_item.h"
#include "objectmodel/item_factory_port.h"

namespace zebtest {

// The sample application's id and the first attribute key of its own.
inline constexpr int kSampleApplication = 5;
inline constexpr int kSampleAttributeBase = kSampleApplication * 4096;

CMConfigItem* makeImportItem(const CMItemSpec& spec);

}  // namespace zebtest
