#pragma once
// The store and the work unit, as items see them.
//
// CMItemWorkUnit: the calling thread's database work unit. Items queue the writes of
// their records and the audit records of their changes in it; nothing reaches the
// database before the outermost nesting level ends (the configuration's work unit,
// manager/config_work_unit.h, implements it). Used only by its own thread.
//
// CMStorePort: the configuration's role as keeper of the store: the database, the work
// unit of the calling thread (CMWorkUnitScope in objectmodel/item_hold.h brackets one
// level), the audit log and the backup. Implementations are safe from any thread.

#include <functional>

class CMAuditLogRecord;
class CMConfigItem;
class CMDataBaseServices;
class CMReturnedDataRecord;
class CMSubstitutionText;

class CMItemWorkUnit {
 public:
  virtual ~CMItemWorkUnit() = default;

  // Queue an insert, an update or a delete of the record, merged with an earlier
  // queued write of the same record. 1 when queued; 0 when the unit is not active or
  // the configuration is stopping because of an error.
  virtual int insert(CMReturnedDataRecord record) = 0;
  virtual int update(CMReturnedDataRecord record) = 0;
  virtual int Delete(CMReturnedDataRecord record) = 0;
  // Keeps a clone of the record; it is written when the unit commits.
  virtual void saveAuditLogRecord(const CMAuditLogRecord& record) = 0;
  // Runs when the unit backs out (or its commit fails) instead of committing; lets a
  // writer take back what it assumed stored. Called on the unit's thread.
  virtual void onBackOut(std::function<void()> action) = 0;
  // A part of the open unit that can be backed out alone, so that one unit can carry the
  // work of many writers of which some may fail (an import's items). backOutPart runs
  // the back-out steps kept since beginPart, newest first, then takes back every write,
  // audit record and step queued since and a failure met since, leaving the unit as it
  // was at beginPart; endPart keeps the part in the unit. One part at a time.
  virtual void beginPart() = 0;
  virtual void backOutPart() = 0;
  virtual void endPart() = 0;
};

class CMStorePort {
 public:
  virtual ~CMStorePort() = default;

  // The configuration database; null before it exists.
  virtual CMDataBaseServices* getDataBase() const = 0;
  // The calling thread's work unit, one nesting level deeper; created on first use.
  virtual CMItemWorkUnit* getWorkUnit() = 0;
  // Ends one nesting level of the calling thread's work unit: at the outermost level it
  // commits when every level succeeded and backs out otherwise. 1 when the level ended
  // without a back-out or a failed commit, else 0.
  virtual int doneWithWorkUnit(int success) = 0;
  // 1 while a release-1.0.0 store is converted.
  virtual int isV100MigrationMode() const = 0;
  // Whether auditing is active (the audit log's file is open).
  virtual int hasAuditLog() const = 0;
  // Writes an audit record of the log type for the item directly to the audit log
  // (not through a work unit); nothing when auditing is not active.
  virtual void writeAuditRecordDirect(int logType, const CMConfigItem& item) = 0;
  // Writes the record directly to the audit log; nothing when auditing is not active.
  virtual void writeAuditRecord(const CMAuditLogRecord& record) = 0;
  // Starts the database backup to the file (after the access check of "ADMIN.BACKUP");
  // 0 or a widened code with inserts in `text`.
  // Stores the global attributes (next-handle counters, global variables); with force 0
  // only when they changed. The audit log saves them before it writes a record, so a
  // record's handle is never handed out again after a restart.
  virtual void saveGlobalAttributes(int force) = 0;
  virtual unsigned databaseBackup(const char* fileName, CMSubstitutionText* text) const = 0;
};
