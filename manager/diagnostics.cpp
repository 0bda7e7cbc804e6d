/*
 * Produces the configuration's reports and guards its database backup. Lock, request and thread
 * state is printed inside a recovery scope, under an atomic mark that turns a second dump away. An
 * exception report goes through the environment first, then the component traces, and ends as a
 * posted background error. The trace and SQL path pointers are fetched at each use and tested,
 * because their owners may have closed them.
 */
#include "manager/diagnostics.h"

#include <string>

#include "foundation/component_trace.h"
#include "foundation/config_environment.h"
#include "foundation/lock.h"
#include "host/trace.h"
#include "manager/config_ownership_table.h"
#include "manager/opened_part.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sql_path_port.h"

namespace {
constexpr const char* kUnit = "ZEBCCMCF";
}  // namespace

void CMDiagnostics::diagDump() {
  // A dump never nests: an exception reported during the dump asks for another one.
  int idle = 0;
  // The exchange from 0 to 1 lets one caller in; another thread, or this one re-entering through
  // an exception report, fails it and returns without waiting.
  if (!dumping_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return;
  zebhost::tracePrintf(kUnit, "Start of diagnostic configuration dump");
  runRecoveryScope(
      kUnit, "CMConfiguration::diagDump",
      [this] {
        for (int i = 0; i < kConfigurationLocks; ++i) {
          zebhost::tracePrintf(kUnit, "Dump of configuration lock %i follows", i);
          parts_.configurationLocks[static_cast<std::size_t>(i)].diagDump();
        }
        zebhost::tracePrintf(kUnit, "Dump of cross group lock follows");
        parts_.crossGroupLock.diagDump();
        zebhost::tracePrintf(kUnit, "Number of active request is %i", parts_.requests.activeRequestCount());
        // The qualified name selects the environment's own dump without virtual dispatch, so an
        // override in the object behind this reference is not entered.
        parts_.environment.CMConfigEnvironment::diagDump();
        return 0;
      },
      [](const CMException&) { return 0; });
  // Cleared after the recovery scope, whose handler turns a CMException into 0, so a dump that
  // failed part way does not block later ones.
  dumping_.store(0, std::memory_order_release);
}

void CMDiagnostics::dumpInternalTraceTables(int selector) const {
  const auto probe = [this] {
    if (const CMComponentTrace* trace = parts_.probeTrace.get()) trace->print();
  };
  const auto dataBase = [this] { parts_.dataBase.diagDump(); };
  const auto sql = [this] {
    if (const CMSQLPathPort* path = parts_.sqlPath.get()) zebhost::traceText(kUnit, path->diagDump());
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
      parts_.environment.getThreadTable().diagDump();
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
  const CMThreadRecoveryEnvironmentElement* frame = parts_.environment.getCurrentRecoveryElement();
  // An exception already marked as displayed ends the call here. Without a current frame there is
  // no mark to consult, and the report goes ahead.
  if (frame != nullptr && frame->getCurrentException().displayOK()) return;
  parts_.environment.CMConfigEnvironment::displayException(unit, function);
  dumpInternalTraceTables(kAllTraces);
  // Posted for background work only: a client's request returns its own error.
  const CMBackgroundError error(CMReturnCode(CMReturnCode::kProgramException), nullptr);
  parts_.background.postBackgroundError(error, 1);
}

CMReturnCode CMDiagnostics::databaseBackup(const char* fileName, CMSubstitutionText* text) {
  if (parts_.sessions.isAccessCheckingEnabled()) {
    // Without a session nobody can hold the right: refused rather than let through.
    const CMSessionItem* session = parts_.sessions.getActiveSession();
    if (session == nullptr) return CMReturnCode(CMReturnCode::kBackupNotAuthorized);
    const CMAuthorizationRequest::_AccessCheckResult answer =
        parts_.sessions.checkSecurityProfile(*session, kBackupRight, CMAuthorizationRequest::kAccessModify);
    // A missing profile counts as permission: a right that nobody has defined does not bar the
    // backup, while the remaining answers refuse it.
    if (answer != CMAuthorizationRequest::kCheckAllowed && answer != CMAuthorizationRequest::kCheckMissingProfile) {
      return CMReturnCode(CMReturnCode::kBackupNotAuthorized);
    }
  }
  // The database's code is rebuilt from its number, so callers receive it as a framework code like
  // the refusals above.
  return CMReturnCode(static_cast<unsigned>(parts_.dataBase.backup(fileName, text).code()));
}
