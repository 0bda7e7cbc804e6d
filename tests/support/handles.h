#pragma once
// handleOf: the permanent handle with an object type and an id, the way tests name the
// items they build.

#include "objectmodel/config_handle.h"

namespace zebtest {

inline CMConfigHandle handleOf(int type, unsigned long id) { return CMConfigHandle::createPermanentHandle(type, id); }

}  // namespace zebtest
