// Handle allocation and the global variables: the configuration owns its next-handle
// table and its global variables and plays the roles they ask of it (the database's
// root record, the quiesce flags, the session's ownership of the variables).
// Start-up's recovery of unfinished database work lives here too: it must run before the
// root record is read for the counters.

#include "database/data_base.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/next_handle_table.h"
#include "objectmodel/attribute_set.h"
#include "foundation/return_code.h"
#include "objectmodel/session_item.h"

// ---- the roles of the two components ----

void CMConfiguration::GlobalAttributeHost::readRootAttributes(CMAttributeSet& set) const {
  if (CMDataBase* database = configuration_.database_.get()) database->getGlobalAttributes(set);
}

int CMConfiguration::GlobalAttributeHost::writeRootAttributes(CMAttributeSet& set) {
  CMDataBase* database = configuration_.database_.get();
  return database != nullptr ? database->saveGlobalAttributes(set) : 0;
}

unsigned CMConfiguration::GlobalAttributeHost::acquireConfigurationOwnership(CMSessionItem& session, int kind) {
  return configuration_.sessions_.acquireConfigurationOwnership(static_cast<::_ConfigType>(kind), session);
}

void CMConfiguration::GlobalAttributeHost::releaseConfigurationOwnership(CMSessionItem& session, int kind) {
  configuration_.sessions_.releaseConfigurationOwnership(static_cast<::_ConfigType>(kind), session);
}

// ---- what the request tracker and the threads' work units ask ----

void CMConfiguration::RequestHost::saveGlobalAttributes(int force) {
  c_.store_.saveGlobalAttributes(force);
}

int CMConfiguration::ThreadOwner::commitGlobalVariables(const CMSymParmSet& variables,
                                                        const std::function<int()>& commit) {
  return c_.globalVariables_->mergeCommitted(variables, commit);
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
