// What the request tracker and the manager threads ask of the global attributes and the
// global variables (the store, the quiesce control and the sessions play the rest of
// what the two components ask). Start-up's recovery of unfinished database work lives here too: it must run before the
// root record is read for the counters.

#include "database/data_base.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/next_handle_table.h"
#include "objectmodel/attribute_set.h"
#include "foundation/return_code.h"
#include "objectmodel/session_item.h"

// ---- what the request tracker and the threads' work units ask ----

void CMConfiguration::saveGlobalAttributes(int force) {
  store_.saveGlobalAttributes(force);
}

int CMConfiguration::commitGlobalVariables(const CMSymParmSet& variables,
                                                        const std::function<int()>& commit) {
  return globalVariables_.mergeCommitted(variables, commit);
}

// ---- the database at start-up ----

bool CMConfiguration::recoverDataBase() {
  const std::uint32_t rc = database_->recoverWorkInProcess(settings_.coldStart).code();
  if (rc == 0) return true;
  messages().LogError(66, static_cast<int>(rc));
  endStartUp(kRecoveryFailed);
  return false;
}

void CMConfiguration::reportDataBaseError(const char* where) {
  messages().LogMessage(41, where);
  startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
}
