#pragma once
// The temporary selection group a client's request makes (a copy or a move of several
// items) on the role fakes, made as the configuration makes it: a temporary handle and a
// root of the directory fake while it lives (it takes itself out as it goes). A test's
// item factory answers selection groups with it; safe from any thread the directory fake
// is safe from.

#include "objectmodel/config_item.h"
#include "tests/support/test_ports.h"

namespace zebtest {

CMConfigItem* makeTemporaryGroup(TestPorts& ports);

}  // namespace zebtest
