#pragma once
// CMDiagnostics: the configuration's reports on demand: the diagnostic dump of its locks,
// requests and threads, the component trace tables, the one full report of an exception
// caught in a recovery frame, and the database backup that operators and clients ask
// for. It reads the parts it reports on through their owners each time (the probe
// trace, the SQL path and the database go away at shutdown). Safe from any thread; it
// takes no lock of its own, so a dump can run while other threads hold configuration
// locks, and a mark keeps a dump from starting another one.
//
// CMDataBaseDiagnostics: the database as diagnostics use it: its dump and its backup,
// played by the owner of the database (manager/opened_data_base.h).

#include <array>
#include <atomic>

#include "foundation/config_mgr_lock.h"
#include "foundation/return_code.h"

class CMBackgroundPort;
class CMComponentTrace;
class CMConfigEnvironment;
class CMRequestGate;
class CMSQLPathPort;
class CMSessionPort;
class CMSubstitutionText;
template <typename T>
class CMOpened;

class CMDataBaseDiagnostics {
 public:
  virtual ~CMDataBaseDiagnostics() = default;
  // Prints the database's state to the host trace; nothing without a database.
  virtual void diagDump() const = 0;
  // Backs the database up to the file: 0 without a database, else the backup's code.
  virtual CMReturnCode backup(const char* fileName, CMSubstitutionText* text) = 0;
};

class CMDiagnostics {
 public:
  // Which trace tables dumpInternalTraceTables prints.
  enum _ComponentTraceSelector : int {
    kProbeLayerTrace = 0,
    kDataBaseTrace = 1,
    kSQLTrace = 2,
    kThreadTrace = 3,
    kAllTraces = 4,
  };
  // The right a session needs to back the database up while access is checked.
  static constexpr const char* kBackupRight = "ADMIN.BACKUP";
  static constexpr int kConfigurationLocks = 9;

  // Everything lent outlives this object.
  struct Parts {
    // The configuration's: its thread table and its own report of an exception.
    CMConfigEnvironment& environment;
    const std::array<CMConfigMgrLock, kConfigurationLocks>& configurationLocks;
    const CMConfigMgrLock& crossGroupLock;
    // The request tracker: the number of active requests.
    const CMRequestGate& requests;
    const CMOpened<CMComponentTrace>& probeTrace;  // closed while the probe trace is off
    const CMOpened<CMSQLPathPort>& sqlPath;
    CMDataBaseDiagnostics& dataBase;
    CMSessionPort& sessions;
    CMBackgroundPort& background;
  };
  explicit CMDiagnostics(const Parts& parts) : parts_(parts) {}
  CMDiagnostics(const CMDiagnostics&) = delete;
  CMDiagnostics& operator=(const CMDiagnostics&) = delete;

  // The configuration's locks, the cross-group lock, the number of active requests and
  // the environment (thread table and every thread) to the host trace. Returns at once
  // while a dump is in progress.
  void diagDump();

  // 0 probe layer, 1 database, 2 SQL path, 3 thread table, 4 probe layer, SQL path and
  // database in that order (not the threads); a part that is not open, and any other
  // selector, prints nothing.
  void dumpInternalTraceTables(int selector) const;

  // Reports the exception held by the calling thread's current recovery frame once: the
  // environment's report, every trace table and background error 6006. A second call
  // for the same exception writes nothing.
  void displayException(const char* unit, const char* function);

  // Backs the database up to the file. While access is checked the active session needs
  // the right "ADMIN.BACKUP" (6633 otherwise, also without a session); 0 without a
  // database; else the backup's code, widened into the framework package.
  CMReturnCode databaseBackup(const char* fileName, CMSubstitutionText* text);

  int isDumpInProgress() const { return dumping_.load(std::memory_order_acquire); }

 private:
  Parts parts_;
  std::atomic<int> dumping_{0};
};
