// The configuration's diagnostics: dumps, the report of an exception and the database
// backup, over what the configuration holds at the time.

#include "database/data_base.h"
#include "database/data_base_backup.h"
#include "database/name_service.h"
#include "foundation/component_trace.h"
#include "foundation/substitution_text.h"
#include "manager/config_work_unit.h"
#include "manager/configuration.h"
#include "objectmodel/background_error.h"

void CMConfiguration::diagDump() const { diagnostics_.diagDump(); }

void CMConfiguration::displayException(const char* unit, const char* function) const {
  diagnostics_.displayException(unit, function);
}

const CMLock* CMConfiguration::configurationLock(int index) const {
  if (index < 0 || index >= kConfigurationLocks) return nullptr;
  return &configLocks_[static_cast<std::size_t>(index)];
}

const CMTraceTableDump* CMConfiguration::probeLayerTrace() const {
  return probeTrace_ != nullptr ? &probeTraceDump_ : nullptr;
}

CMDataBaseDiagnostics* CMConfiguration::dataBase() const {
  return database_ != nullptr ? &dataBaseDiagnostics_ : nullptr;
}

void CMConfiguration::ProbeTraceDump::dump() const {
  if (trace_ != nullptr) trace_->print();
}

void CMConfiguration::DataBaseDiagnostics::diagDump() const {
  if (database_ != nullptr) database_->diagDump();
}

CMReturnCode CMConfiguration::DataBaseDiagnostics::backup(const char* fileName, CMSubstitutionText* text) {
  if (database_ == nullptr) return CMReturnCode();
  // A failure the database thread meets is a background error of that thread, whose
  // operation it carries.
  auto postFailure = [this](unsigned rc) {
    background_.postBackgroundError(CMBackgroundError(CMReturnCode(rc), nullptr), 0);
  };
  return CMReturnCode(database_->backup(fileName, text, postFailure));
}
