// Start-up's recovery of unfinished database work: it must run before the root record
// is read for the counters.

#include "database/data_base.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/next_handle_table.h"
#include "objectmodel/attribute_set.h"
#include "foundation/return_code.h"
#include "objectmodel/session_item.h"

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
