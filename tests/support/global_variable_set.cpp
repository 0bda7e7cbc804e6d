/*
 * Wires real global variables and handle counters to the test's fakes and fills in the product's
 * two variables. Ownership requests go through SessionKinds, which turns the plain kind number
 * into the session fake's enumeration.
 */
#include "tests/support/global_variable_set.h"

#include "manager/configuration.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sym_parm.h"

namespace zebtest {

unsigned GlobalVariableSet::SessionKinds::acquireConfigurationOwnership(CMSessionItem& session, int kind) {
  return sessions_.acquireConfigurationOwnership(static_cast<_ConfigType>(kind), session);
}

void GlobalVariableSet::SessionKinds::releaseConfigurationOwnership(CMSessionItem& session, int kind) {
  sessions_.releaseConfigurationOwnership(static_cast<_ConfigType>(kind), session);
}

// The locks, root record, shutdown switch and kinds are declared before handles_ and variables_,
// so they exist when these are built over them.
GlobalVariableSet::GlobalVariableSet(TestPorts& ports)
    : kinds_(ports.buildSessions()),
      handles_(handleIdLock_, ports.buildStore(), shutdown_, ports.getLog()),
      variables_(variablesLock_, handles_, root_, ports.buildSessions(), kinds_, ports.buildApplications(),
                 shutdown_) {
  // Both loads get an empty attribute set, so each test starts without earlier counters or
  // variables.
  handles_.loadCounters(CMAttributeSet());
  variables_.loadGlobalVariables(CMAttributeSet());
  // What start-up stamps on a new database: the configuration's own variables.
  variables_.replaceGlobalVariable(
      CMSymParm("PRODVER", CMConfiguration::kProductVersion, CMSymParm::kSystemParm, 3, nullptr));
  variables_.replaceGlobalVariable(
      CMSymParm("PRODNAME", CMConfiguration::kProductCode, CMSymParm::kSystemParm, 5, nullptr));
}

std::string GlobalVariableSet::valueOf(const char* name) const {
  std::string value;
  // A variable whose value is the text "(none)" cannot be told from a missing one here.
  return variables_.getGlobalVariable(name, value) != 0 ? value : "(none)";
}

}  // namespace zebtest
