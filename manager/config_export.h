#pragma once
// CMConfigExport: the configuration's export on request: writes the stored configuration
// to an export file (CMFileExport) and says so in the log (messages 47, 48, 49). A
// client's request runs it on the thread that ended the last request, outside the request
// mutex: requests start and commit meanwhile, and each record is exported as stored when
// the walk reads it (see CMRequestTracker). Owned by the configuration; safe from any
// thread, one export at a time per caller.

#include <atomic>
#include <memory>

#include "manager/request_tracker_ports.h"

class CM_Log;
class CMDirectoryRole;
class CMGlobalVariables;
class CMStoreRole;

namespace zebhost {
class ProgressReport;
}

class CMConfigExport : public CMExportWriter {
 public:
  struct Parts {
    CMStoreRole& store;
    const CMDirectoryRole& directory;  // the registered count: the progress's total
    CMGlobalVariables& globalVariables;
    const CM_Log& log;
  };
  explicit CMConfigExport(const Parts& parts) : parts_(parts) {}
  CMConfigExport(const CMConfigExport&) = delete;
  CMConfigExport& operator=(const CMConfigExport&) = delete;

  // Writes the export file (nothing before start-up opened the store).
  void exportTo(const char* fileName) override;
  // Where the exports tell their progress, from the exporting thread (null: nowhere);
  // the report must outlive every export that may start.
  void setProgressReport(zebhost::ProgressReport* report) { progress_.store(report); }

 private:
  Parts parts_;
  std::atomic<zebhost::ProgressReport*> progress_{nullptr};
};
