#include "manager/diagnostics.h"

#include <string>

#include "foundation/config_environment.h"
#include "foundation/lock.h"
#include "host/trace.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sql_path_port.h"

namespace {
constexpr const char* kUnit = "ZEBCCMCF";
}  // namespace

CMDiagnostics::CMDiagnostics(CMConfigEnvironment& environment, const CMDiagnosticSources& sources,
                             CMSessionPort& sessions, CMBackgroundPort& background)
    : environment_(environment), sources_(sources), sessions_(sessions), background_(background) {}

void CMDiagnostics::diagDump() {
  // A dump never nests: an exception reported during the dump asks for another one.
  int idle = 0;
  if (!dumping_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return;
  zebhost::tracePrintf(kUnit, "Start of diagnostic configuration dump");
  runRecoveryScope(
      kUnit, "CMConfiguration::diagDump",
      [this] {
        for (int i = 0; i < CMDiagnosticSources::kConfigurationLocks; ++i) {
          zebhost::tracePrintf(kUnit, "Dump of configuration lock %i follows", i);
          if (const CMLock* lock = sources_.configurationLock(i)) lock->diagDump();
        }
        zebhost::tracePrintf(kUnit, "Dump of cross group lock follows");
        if (const CMLock* lock = sources_.crossGroupLock()) lock->diagDump();
        zebhost::tracePrintf(kUnit, "Number of active request is %i", sources_.activeRequestCount());
        environment_.CMConfigEnvironment::diagDump();
        return 0;
      },
      [](const CMException&) { return 0; });
  dumping_.store(0, std::memory_order_release);
}

void CMDiagnostics::dumpInternalTraceTables(int selector) const {
  const auto probe = [this] {
    if (const CMTraceTableDump* trace = sources_.probeLayerTrace()) trace->dump();
  };
  const auto dataBase = [this] {
    if (const CMDataBaseDiagnostics* dataBase = sources_.dataBase()) dataBase->diagDump();
  };
  const auto sql = [this] {
    if (const CMSQLPathPort* path = sources_.sqlPath()) zebhost::traceText(kUnit, path->diagDump());
  };
  switch (selector) {
    case kProbeLayerTrace:
      probe();
      break;
    case kDataBaseTrace:
      dataBase();
      break;
    case kSQLTrace:
      sql();
      break;
    case kThreadTrace:
      environment_.getThreadTable().diagDump();
      break;
    case kAllTraces:
      probe();
      sql();
      dataBase();
      break;
    default:
      break;
  }
}

void CMDiagnostics::displayException(const char* unit, const char* function) {
  const CMThreadRecoveryEnvironmentElement* frame = environment_.getCurrentRecoveryElement();
  if (frame != nullptr && frame->getCurrentException().displayOK()) return;
  environment_.CMConfigEnvironment::displayException(unit, function);
  dumpInternalTraceTables(kAllTraces);
  // Posted for background work only: a client's request returns its own error.
  const CMBackgroundError error(CMReturnCode(CMReturnCode::kProgramException), nullptr);
  background_.postBackgroundError(error, 1);
}

CMReturnCode CMDiagnostics::databaseBackup(const char* fileName, CMSubstitutionText* text) {
  if (sessions_.isAccessCheckingEnabled()) {
    // Without a session nobody can hold the right: refused rather than let through.
    const CMSessionItem* session = sessions_.getActiveSession();
    if (session == nullptr) return CMReturnCode(CMReturnCode::kBackupNotAuthorized);
    const CMAuthorizationRequest::_AccessCheckResult answer =
        sessions_.checkSecurityProfile(*session, kBackupRight, CMAuthorizationRequest::kAccessModify);
    if (answer != CMAuthorizationRequest::kCheckAllowed && answer != CMAuthorizationRequest::kCheckMissingProfile) {
      return CMReturnCode(CMReturnCode::kBackupNotAuthorized);
    }
  }
  CMDataBaseDiagnostics* dataBase = sources_.dataBase();
  if (dataBase == nullptr) return CMReturnCode();
  return CMReturnCode(static_cast<unsigned>(dataBase->backup(fileName, text).code()));
}
