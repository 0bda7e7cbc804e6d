// The configuration's diagnostics: dumps, the report of an exception and the database
// backup, over what the configuration holds at the time.

#include "manager/configuration_shutdown.h"
#include "objectmodel/background_error.h"

void CMConfiguration::diagDump() const { diagnostics_.diagDump(); }

void CMConfiguration::displayException(const char* unit, const char* function) const {
  diagnostics_.displayException(unit, function);
}

const CMLock* CMConfiguration::DiagnosticSources::configurationLock(int index) const {
  if (index < 0 || index >= kConfigurationLocks) return nullptr;
  return &c_.configLocks_[static_cast<std::size_t>(index)];
}

const CMTraceTableDump* CMConfiguration::DiagnosticSources::probeLayerTrace() const {
  return c_.probeTrace_ != nullptr ? &probeTrace_ : nullptr;
}

CMDataBaseDiagnostics* CMConfiguration::DiagnosticSources::dataBase() const {
  return c_.database_ != nullptr ? &dataBase_ : nullptr;
}

void CMConfiguration::DiagnosticSources::ProbeTrace::dump() const {
  if (c_.probeTrace_ != nullptr) c_.probeTrace_->print();
}

void CMConfiguration::DiagnosticSources::DataBase::diagDump() const {
  if (c_.database_ != nullptr) c_.database_->diagDump();
}

CMReturnCode CMConfiguration::DiagnosticSources::DataBase::backup(const char* fileName, CMSubstitutionText* text) {
  if (c_.database_ == nullptr) return CMReturnCode();
  // A failure the database thread meets is a background error of that thread, whose
  // operation it carries.
  auto postFailure = [this](unsigned rc) {
    c_.background_.postBackgroundError(CMBackgroundError(CMReturnCode(rc), nullptr), 0);
  };
  return CMReturnCode(c_.database_->backup(fileName, text, postFailure));
}
