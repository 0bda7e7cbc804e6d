// Handle allocation and the global variables: the configuration forwards to its
// next-handle table and its global variables, and plays the roles they ask of it (the
// database's root record, the quiesce flags, the session's ownership of the variables).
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
  return configuration_.acquireConfigurationOwnership(static_cast<::_ConfigType>(kind), session);
}

void CMConfiguration::GlobalAttributeHost::releaseConfigurationOwnership(CMSessionItem& session, int kind) {
  configuration_.releaseConfigurationOwnership(static_cast<::_ConfigType>(kind), session);
}

// ---- forwarding ----

CMConfigHandle CMConfiguration::assignNewHandleId(const CMObjectType& type, int temporary) {
  return handleTable_->assignNewHandleId(type, temporary);
}

std::array<int, CMConfiguration::kNextHandleRows> CMConfiguration::getNextPermanentHandles() const {
  return handleTable_->getPermanentCounters();
}

int CMConfiguration::areGlobalAttributesChanged() const { return handleTable_->isGlobalAttributesChanged(); }

void CMConfiguration::saveGlobalAttributes(int force) { globalVariables_->saveGlobalAttributes(force); }

int CMConfiguration::commitGlobalVariables(const CMSymParmSet& variables, const std::function<int()>& commit) {
  return globalVariables_->mergeCommitted(variables, commit);
}

void CMConfiguration::getSymParms(CMSymParmSet& parms, const CMConfigItem* item) {
  globalVariables_->getSymParms(parms, item);
}

int CMConfiguration::getGlobalParmVersionCount() const { return globalVariables_->getGlobalParmVersionCount(); }

int CMConfiguration::prototypeCopyBuildsReference() const { return globalVariables_->prototypeCopyBuildsReference(); }

int CMConfiguration::isAutoValidate() const { return globalVariables_->isAutoValidate(); }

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
