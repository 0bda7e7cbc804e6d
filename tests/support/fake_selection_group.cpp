/*
 * Takes a handle from the test's directory, builds a selection group on it and registers that
 * group as a root before handing it back.
 */
#include "tests/support/fake_selection_group.h"

#include "agents/selection_group.h"
#include "objectmodel/object_type.h"

namespace zebtest {

CMConfigItem* makeTemporaryGroup(TestPorts& ports) {
  const CMConfigHandle handle =
      ports.buildDirectory().assignNewHandleId(CMObjectType(CMObjectType::kSelectionGroup), 1);
  auto* made = new CMSelectionGroup(handle, "", &ports);
  ports.buildDirectory().addRoot(made);
  return made;
}

}  // namespace zebtest
