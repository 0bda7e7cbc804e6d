/*
 * Forwards each call to the part that does the work and turns its answer into the plain int, code
 * or null the port declares. The database pointer is fetched again on each call and may be null:
 * reading then leaves the caller's set as it was, and writing answers 0.
 */
#include "manager/store_role.h"

#include "database/audit_log.h"
#include "database/data_base.h"
#include "manager/config_work_unit.h"
#include "manager/diagnostics.h"
#include "manager/global_variables.h"
#include "manager/request_tracker.h"
#include "objectmodel/audit_log_record.h"

CMDataBaseServices* CMStoreRole::getDataBase() const {
  return parts_.database.get();
}

CMItemWorkUnit* CMStoreRole::getWorkUnit() {
  return parts_.tracker.getWorkUnit();
}

int CMStoreRole::doneWithWorkUnit(int success) {
  return parts_.tracker.doneWithWorkUnit(success).OK();
}

int CMStoreRole::hasAuditLog() const {
  return parts_.auditLog.IsLogAvailable();
}

CMAuditLog* CMStoreRole::getAuditLog() const {
  // The method is const yet hands out a writable log, because the part is held by reference.
  return hasAuditLog() ? &parts_.auditLog : nullptr;
}

void CMStoreRole::writeAuditRecordDirect(int logType, const CMConfigItem& item) {
  // Tested before the record is built; writeAuditRecord tests again because callers also reach it
  // directly.
  if (!hasAuditLog()) return;
  writeAuditRecord(CMAuditLogRecord(static_cast<CMAuditLogRecord::_LogType>(logType), &item));
}

void CMStoreRole::writeAuditRecord(const CMAuditLogRecord& record) {
  if (hasAuditLog()) parts_.auditLog.writeToAuditLog(record, nullptr);
}

void CMStoreRole::saveGlobalAttributes(int force) {
  parts_.globalVariables.saveGlobalAttributes(force);
}

unsigned CMStoreRole::databaseBackup(const char* fileName, CMSubstitutionText* text) const {
  return parts_.diagnostics.databaseBackup(fileName, text).code();
}

void CMStoreRole::readRootAttributes(CMAttributeSet& set) const {
  if (CMDataBase* database = parts_.database.get()) database->getGlobalAttributes(set);
}

int CMStoreRole::writeRootAttributes(CMAttributeSet& set) {
  CMDataBase* database = parts_.database.get();
  return database != nullptr ? database->saveGlobalAttributes(set) : 0;
}
