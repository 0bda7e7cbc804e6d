#pragma once
// The store role for tests. TestRecordStore: an in-memory record store that can be told
// to fail, answering the database services items read and write through. FakeStore:
// CMStorePort over a TestRecordStore, one work unit per thread, and a record of the
// direct audit writes, backups and global saves asked of it. Both are safe from any
// thread for what items call; the test's setters belong to the test thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manager/config_work_unit.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/data_base_services.h"
#include "objectmodel/deferred_update.h"
#include "objectmodel/store_port.h"

namespace zebtest {

// Queues an insert of the item's record (no attribute text) through the calling
// thread's work unit, as a store of the item queues its record, for doubles that stand
// in for the store: what the unit commits with the write, such as audit records, is then
// committed as it would be. 1 when queued and the unit's level ended well.
int queueRecordOf(const CMConfigItem& item);

class TestRecordStore : public CMDataBaseServices {
 public:
  // Stores (replaces) the record of `handle` below `parent` with the attribute text.
  void put(const CMConfigHandle& parent, const CMConfigHandle& handle,
           const std::string& attributeText);
  // Every read fails while set.
  void setFailReads(bool fail) { failReads_ = fail; }
  // While set, a read of a parent's children marks each child below which nothing is
  // stored, as the keyed store does.
  void setMarkLeaves(bool mark) { markLeaves_ = mark; }
  int readCount() const { return reads_; }

  int readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) override;
  // kParentNotStored when no record of the handle is stored (or reads fail).
  CMReturnCode getParentHandle(const CMConfigHandle& handle, CMConfigHandle& parent) override;
  // Applies a batch strictly, all or nothing: an insert of a stored record, an update or
  // a delete of a missing one fails the batch, as does an injected failure.
  int applyWrites(const std::vector<CMDeferredUpdate>& writes,
                  const std::vector<const CMAuditLogRecord*>& auditRecords) override;

  // Stores (replaces) a whole record.
  void putRecord(const CMReturnedDataRecord& record);
  // A second record under a key already used, as a damaged store may hold: reads answer
  // it besides the stored one; writes never touch it.
  void putDuplicate(const CMReturnedDataRecord& record);
  // The stored data of a record, if any.
  std::optional<CMRecordData> record(const CMConfigHandle& parent,
                                     const CMConfigHandle& handle) const;
  std::size_t recordCount() const;
  // The batch number n (from 1) fails, and every batch while failAll is set.
  void failBatch(int n) { failBatch_ = n; }
  void setFailWrites(bool failAll) { failWrites_ = failAll; }
  // While set, the store has stopped as a quiesced database has: it says so and refuses
  // every batch.
  void setStopped(bool stopped) { stopped_ = stopped; }
  int hasStopped() override { return stopped_ ? 1 : 0; }
  // Runs at the start of every batch, before the store takes it (a test's latch).
  void setBeforeApply(std::function<void()> hook) { beforeApply_ = std::move(hook); }
  int batchCount() const { return batches_; }
  // Every write applied, in order, and the audit records committed (clones).
  const std::vector<CMDeferredUpdate>& appliedWrites() const { return applied_; }
  const std::vector<std::unique_ptr<CMAuditLogRecord>>& auditRecords() const { return audit_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<CMConfigHandle, CMConfigHandle>, CMRecordData> records_;
  std::vector<CMReturnedDataRecord> duplicates_;
  bool failReads_ = false;
  bool markLeaves_ = false;
  int reads_ = 0;
  int failBatch_ = 0;
  bool failWrites_ = false;
  bool stopped_ = false;
  int batches_ = 0;
  std::vector<CMDeferredUpdate> applied_;
  std::vector<std::unique_ptr<CMAuditLogRecord>> audit_;
  std::function<void()> beforeApply_;
};

class FakeStore : public CMStorePort {
 public:
  struct AuditCall {
    int logType;
    CMConfigHandle item;
    bool direct;  // written at once rather than through the work unit
  };

  // Whether getDataBase answers the store (it does unless told otherwise).
  void setDataBaseAvailable(bool on) { dataBaseAvailable_ = on; }
  TestRecordStore& records() { return store_; }
  void setAuditLogActive(bool on) { auditLog_ = on; }
  // Work units created from now on, and the calling thread's, refuse writes while set.
  void setStoppingOnError(bool on);
  // getWorkUnit answers null while set.
  void setNoWorkUnit(bool none) { noWorkUnit_ = none; }
  // Outermost work-unit levels that ended in a commit or a back-out.
  int workUnitsCommitted() const { return committed_; }
  int workUnitsBackedOut() const { return backedOut_; }
  // The calling thread's work-unit nesting depth.
  int workUnitDepth();
  // The calling thread's work unit, null when it has none yet.
  CMConfigWorkUnit* currentWorkUnit();
  void setV100MigrationMode(int on) { migrationMode_ = on; }
  const std::vector<AuditCall>& auditCalls() const { return auditCalls_; }
  // Clones of the records writeAuditRecord wrote, in order.
  const std::vector<std::unique_ptr<CMAuditLogRecord>>& directRecords() const { return directRecords_; }
  void setBackupAnswer(unsigned code, const char* insert) {
    backupCode_ = code;
    backupInsert_ = insert;
  }
  const std::vector<std::string>& backupFiles() const { return backupFiles_; }
  int globalSaves() const { return globalSaves_; }

  CMDataBaseServices* getDataBase() const override;
  CMConfigWorkUnit* getWorkUnit() override;
  int doneWithWorkUnit(int success) override;
  int isV100MigrationMode() const override { return migrationMode_; }
  int hasAuditLog() const override { return auditLog_ ? 1 : 0; }
  void writeAuditRecordDirect(int logType, const CMConfigItem& item) override;
  // Recorded as a direct call with the record's log type and item.
  void writeAuditRecord(const CMAuditLogRecord& record) override;
  void saveGlobalAttributes(int) override { ++globalSaves_; }
  unsigned databaseBackup(const char* fileName, CMSubstitutionText* text) const override;

 private:
  bool dataBaseAvailable_ = true;
  mutable TestRecordStore store_;
  bool auditLog_ = true;
  std::mutex unitsMutex_;
  std::map<std::thread::id, std::unique_ptr<CMConfigWorkUnit>> units_;
  bool stoppingOnError_ = false;
  bool noWorkUnit_ = false;
  // Counted by whichever thread ends its unit.
  std::atomic<int> committed_{0};
  std::atomic<int> backedOut_{0};
  int migrationMode_ = 0;
  std::vector<AuditCall> auditCalls_;
  std::vector<std::unique_ptr<CMAuditLogRecord>> directRecords_;
  unsigned backupCode_ = 0;
  std::string backupInsert_;
  mutable std::vector<std::string> backupFiles_;
  int globalSaves_ = 0;
};

}  // namespace zebtest
