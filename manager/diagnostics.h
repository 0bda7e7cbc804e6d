#pragma once
// CMDiagnostics: the configuration's reports on demand: the diagnostic dump of its locks,
// requests and threads, the component trace tables, the one full report of an exception
// caught in a recovery frame, and the database backup that operators and clients ask
// for. What it reports comes through CMDiagnosticSources, asked anew each time (the
// database and the SQL path go away at shutdown). Safe from any thread; it takes no lock
// of its own, so a dump can run while other threads hold configuration locks, and a
// mark keeps a dump from starting another one.
//
// CMTraceTableDump: a component trace that prints its table (the probe layer's).
// CMDataBaseDiagnostics: the database as diagnostics use it: its dump and its backup.

#include <atomic>

#include "foundation/return_code.h"

class CMBackgroundPort;
class CMConfigEnvironment;
class CMLock;
class CMSQLPathPort;
class CMSessionPort;
class CMSubstitutionText;

class CMTraceTableDump {
 public:
  virtual ~CMTraceTableDump() = default;
  // Prints the table to the host trace.
  virtual void dump() const = 0;
};

class CMDataBaseDiagnostics {
 public:
  virtual ~CMDataBaseDiagnostics() = default;
  // Prints the database's state to the host trace.
  virtual void diagDump() const = 0;
  // Backs the database up to the file: 0 or the backup's code.
  virtual CMReturnCode backup(const char* fileName, CMSubstitutionText* text) = 0;
};

// What the configuration shows to its diagnostics; null for a part it does not have.
class CMDiagnosticSources {
 public:
  static constexpr int kConfigurationLocks = 9;

  virtual ~CMDiagnosticSources() = default;
  // The configuration lock of index 0 to 8.
  virtual const CMLock* configurationLock(int index) const = 0;
  virtual const CMLock* crossGroupLock() const = 0;
  virtual int activeRequestCount() const = 0;
  virtual const CMTraceTableDump* probeLayerTrace() const = 0;
  virtual const CMSQLPathPort* sqlPath() const = 0;
  virtual CMDataBaseDiagnostics* dataBase() const = 0;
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

  // Everything lent outlives this object; the environment is the configuration's.
  CMDiagnostics(CMConfigEnvironment& environment, const CMDiagnosticSources& sources, CMSessionPort& sessions,
                CMBackgroundPort& background);
  CMDiagnostics(const CMDiagnostics&) = delete;
  CMDiagnostics& operator=(const CMDiagnostics&) = delete;

  // The configuration's locks, the cross-group lock, the number of active requests and
  // the environment (thread table and every thread) to the host trace. Returns at once
  // while a dump is in progress.
  void diagDump();

  // 0 probe layer, 1 database, 2 SQL path, 3 thread table, 4 probe layer, SQL path and
  // database in that order (not the threads); a part the configuration lacks, and any
  // other selector, prints nothing.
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
  CMConfigEnvironment& environment_;
  const CMDiagnosticSources& sources_;
  CMSessionPort& sessions_;
  CMBackgroundPort& background_;
  std::atomic<int> dumping_{0};
};
