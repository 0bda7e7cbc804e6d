/*
 * Gathers the data base, the stored global variables and the registered count into one
 * CMFileExport, runs it on the calling thread and logs the request first, then the outcome.
 */
#include "manager/config_export.h"

#include "database/export.h"
#include "foundation/message_log.h"
#include "manager/directory_role.h"
#include "manager/global_variables.h"
#include "manager/store_role.h"
#include "foundation/return_code.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr int kExportRequestedMessage = 47;
constexpr int kExportSucceededMessage = 48;
constexpr int kExportFailedMessage = 49;

}  // namespace

void CMConfigExport::exportTo(const char* fileName) {
  CMDataBaseServices* database = parts_.store.getDataBase();
  // Without an open store the call ends with no log message.
  if (database == nullptr) return;
  CMSymParmSet stored;
  parts_.globalVariables.getStoredVariables(stored);
  // The count is read before the walk, so requests that add or delete items meanwhile make the
  // progress total approximate.
  CMFileExport exporter(database, stored, fileName, parts_.directory.registeredCount());
  exporter.setProgressReport(progress_.load());
  parts_.log.LogMessage(kExportRequestedMessage, fileName);
  const CMReturnCode rc(exporter.exportFromConfiguration());
  if (rc.OK()) {
    parts_.log.LogMessage(kExportSucceededMessage, fileName);
  } else {
    parts_.log.LogMessage(kExportFailedMessage, fileName, static_cast<int>(rc.code()));
  }
}
