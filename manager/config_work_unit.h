#pragma once
// CMConfigWorkUnit: one thread's database work unit. Items queue the inserts, updates
// and deletes of their records in it (one deferred write per record: a later write of
// the same record is merged into the earlier one) and the audit records of their
// changes; nothing reaches the database until the outermost nesting level ends. Then
// the unit commits (hands every queued write and audit record to the database in one
// batch) when every level succeeded, and backs out (drops them and runs what the
// writers asked to run on a back-out) otherwise.
// Owned by the configuration, one per thread, and used only by that thread: no lock.

#include <functional>
#include <memory>
#include <vector>

#include "objectmodel/deferred_update.h"
#include "objectmodel/store_port.h"

class CMAuditLogRecord;
class CMDataBaseServices;

class CMConfigWorkUnit : public CMItemWorkUnit {
 public:
  CMConfigWorkUnit();
  CMConfigWorkUnit(const CMConfigWorkUnit&) = delete;
  CMConfigWorkUnit& operator=(const CMConfigWorkUnit&) = delete;
  ~CMConfigWorkUnit() override;

  // Queue a deferred update (kind 0), insert (1) or delete (2) of the record, merged
  // with an earlier deferred write of the same record. 1 when queued; 0, after tracing a
  // database error naming the operation, when the unit is not active (no level open) or
  // the configuration is stopping because of an error.
  int insert(const CMReturnedDataRecord& record) override;
  int update(const CMReturnedDataRecord& record) override;
  int Delete(const CMReturnedDataRecord& record) override;
  // Keeps a clone of the record; it is written when the unit commits.
  void saveAuditLogRecord(const CMAuditLogRecord& record) override;
  // Runs when the unit backs out (or its commit fails) instead of committing; lets a
  // writer take back what it assumed stored. Called on the unit's thread.
  void onBackOut(std::function<void()> action) override;

  // One nesting level deeper (the configuration's getWorkUnit).
  void enterLevel();
  // Ends one level; a failed level fails the whole unit. At the outermost level: commit
  // into `database` when every level succeeded (a commit with writes but without a
  // database fails), else back out; the unit is then empty and may be used again.
  // 1 when the level ended without a back-out or a failed commit, else 0.
  int leaveLevel(int success, CMDataBaseServices* database);

  // Set by the configuration while it stops because of an error: writes are refused.
  void setStoppingOnError(int stopping) { stoppingOnError_ = stopping; }

  int getLevel() const { return level_; }
  int isActive() const { return level_ > 0; }
  const std::vector<CMDeferredUpdate>& getPendingWrites() const { return writes_; }
  std::size_t getPendingAuditRecords() const { return auditRecords_.size(); }

 private:
  int queue(CMDeferredUpdate::_Kind kind, const CMReturnedDataRecord& record, const char* operation);
  void clear();

  int level_ = 0;
  int failed_ = 0;
  int stoppingOnError_ = 0;
  std::vector<CMDeferredUpdate> writes_;
  std::vector<std::unique_ptr<CMAuditLogRecord>> auditRecords_;
  std::vector<std::function<void()>> backOutActions_;
};
