#pragma once
// updateAlone: an item's update of the type (CMConfigResource's update and comparison
// types) with nothing else given: no actual item, no update set, no status and no
// version to check against, as most tests of one update ask it.

#include "objectmodel/config_resource.h"

class CMDefErrorSet;

namespace zebtest {

template <typename Item>
unsigned updateAlone(Item& item, CMDefErrorSet& errors, int type) {
  return item.update(errors, type, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zebtest
