#pragma once
// CMStoreRole: the configuration's store port (objectmodel/store_port.h) over the parts
// that keep the store: the database, the request tracker (the calling thread's work
// unit), the audit log, the global variables (the global attributes saved with the
// root record) and the diagnostics (the backup); it also keeps the root record the
// next-handle counters and the global variables are stored in. The configuration owns
// the role and the parts; start-up opens the database after the role is made, says
// whether a release-1.0.0 store is being converted, and the shutdown takes the database
// away, so the role asks the database's owner each time. Safe from any thread.

#include <atomic>
#include <memory>

#include "manager/global_attribute_ports.h"
#include "manager/opened_part.h"
#include "objectmodel/store_port.h"

class CMAuditLog;
class CMDataBase;
class CMDiagnostics;
class CMGlobalVariables;
class CMRequestTracker;

class CMStoreRole : public CMStorePort, public CMRootAttributeStore {
 public:
  struct Parts {
    // Opened by start-up, taken away by the shutdown.
    const CMOpened<CMDataBase>& database;
    CMRequestTracker& tracker;
    CMAuditLog& auditLog;
    CMGlobalVariables& globalVariables;
    CMDiagnostics& diagnostics;
  };
  explicit CMStoreRole(const Parts& parts) : parts_(parts) {}
  CMStoreRole(const CMStoreRole&) = delete;
  CMStoreRole& operator=(const CMStoreRole&) = delete;

  CMDataBaseServices* getDataBase() const override;
  CMItemWorkUnit* getWorkUnit() override;
  int doneWithWorkUnit(int success) override;
  int isV100MigrationMode() const override { return migrationMode_.load(); }
  int hasAuditLog() const override;
  void writeAuditRecordDirect(int logType, const CMConfigItem& item) override;
  void writeAuditRecord(const CMAuditLogRecord& record) override;
  void saveGlobalAttributes(int force) override;
  unsigned databaseBackup(const char* fileName, CMSubstitutionText* text) const override;

  // ---- the root record (nothing is read or written without a database) ----
  void readRootAttributes(CMAttributeSet& set) const override;
  int writeRootAttributes(CMAttributeSet& set) override;

  // Start-up's finding: the stored product is another's, to be converted.
  void setV100MigrationMode(int on) { migrationMode_.store(on); }
  // The audit log while auditing is active; null otherwise.
  CMAuditLog* getAuditLog() const;

 private:
  Parts parts_;
  std::atomic<int> migrationMode_{0};
};
