#include "manager/config_work_unit.h"

#include <algorithm>

#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/data_base_services.h"

namespace {

constexpr const char* kTraceUnit = "ZEBCCMWU";

// The write that stands for an earlier and a later write of one record. `drop` says
// that nothing is left to write (a record inserted and deleted in the same unit).
CMDeferredUpdate::_Kind mergedKind(CMDeferredUpdate::_Kind earlier, CMDeferredUpdate::_Kind later, bool& drop) {
  drop = false;
  using K = CMDeferredUpdate;
  switch (earlier) {
    case K::kInsert:
      // The record is not stored yet: it stays an insert with the latest data.
      if (later == K::kDelete) drop = true;
      return K::kInsert;
    case K::kUpdate:
      return later == K::kDelete ? K::kDelete : K::kUpdate;
    case K::kDelete:
      // The stored record is still there until the unit commits; writing it again
      // replaces it.
      return later == K::kDelete ? K::kDelete : K::kUpdate;
  }
  return later;
}

}  // namespace

CMConfigWorkUnit::CMConfigWorkUnit() = default;
CMConfigWorkUnit::~CMConfigWorkUnit() = default;

int CMConfigWorkUnit::insert(const CMReturnedDataRecord& record) {
  return queue(CMDeferredUpdate::kInsert, record, "insert");
}

int CMConfigWorkUnit::update(const CMReturnedDataRecord& record) {
  return queue(CMDeferredUpdate::kUpdate, record, "update");
}

int CMConfigWorkUnit::Delete(const CMReturnedDataRecord& record) {
  return queue(CMDeferredUpdate::kDelete, record, "delete");
}

int CMConfigWorkUnit::queue(CMDeferredUpdate::_Kind kind, const CMReturnedDataRecord& record,
                            const char* operation) {
  if (!isActive() || stoppingOnError_) {
    char handle[CMConfigHandle::kExternCharSize];
    zebhost::tracePrintf(kTraceUnit, "Database error: %s of record %s refused, %s", operation,
                         record.getKey().getHandle().getExternChar(handle, sizeof handle),
                         stoppingOnError_ ? "the configuration is stopping" : "the work unit is not active");
    return 0;
  }
  auto it = std::find_if(writes_.begin(), writes_.end(),
                         [&](const CMDeferredUpdate& write) { return write.sameRecord(record); });
  if (it == writes_.end()) {
    writes_.emplace_back(kind, record);
    return 1;
  }
  bool drop = false;
  const CMDeferredUpdate::_Kind merged = mergedKind(it->getKind(), kind, drop);
  if (drop) {
    writes_.erase(it);
  } else {
    it->replace(merged, record);
  }
  return 1;
}

void CMConfigWorkUnit::saveAuditLogRecord(const CMAuditLogRecord& record) {
  auditRecords_.emplace_back(record.clone());
}

void CMConfigWorkUnit::onBackOut(std::function<void()> action) { backOutActions_.push_back(std::move(action)); }

void CMConfigWorkUnit::enterLevel() { ++level_; }

int CMConfigWorkUnit::leaveLevel(int success, CMDataBaseServices* database) {
  if (level_ == 0) return 0;
  if (!success) failed_ = 1;
  if (--level_ > 0) return success ? 1 : 0;
  int committed = 0;
  if (!failed_) {
    if (writes_.empty() && auditRecords_.empty()) {
      committed = 1;
    } else if (database != nullptr) {
      std::vector<const CMAuditLogRecord*> audit;
      audit.reserve(auditRecords_.size());
      for (const auto& record : auditRecords_) audit.push_back(record.get());
      committed = database->applyWrites(writes_, audit) != 0 ? 1 : 0;
    }
    if (!committed) zebhost::tracePrintf(kTraceUnit, "Database error: commit of %zu writes failed", writes_.size());
  }
  // The actions may start new work on this thread's unit; they find it empty.
  std::vector<std::function<void()>> actions;
  actions.swap(backOutActions_);
  clear();
  // Newest first, as an undo goes: a later writer may depend on what an earlier one did.
  if (!committed) {
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
  }
  return committed;
}

void CMConfigWorkUnit::clear() {
  writes_.clear();
  auditRecords_.clear();
  backOutActions_.clear();
  failed_ = 0;
}
