#include "manager/config_work_unit.h"

#include <iterator>

#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/data_base_services.h"

namespace {

constexpr const char* kTraceUnit = "ZEBCCMWU";
constinit const zebhost::TraceUnit kTrace(kTraceUnit);

using Kind = CMDeferredUpdate::_Kind;

// The one write that takes a record from its state before the unit to its state after
// the latest write. A record whose first write in the unit is an update or a delete was
// stored before; one whose first write is an insert was not. So the latest write decides
// whether the record is there at the end, and the first one whether the store has it
// now: stored and kept is an update with the latest image, stored and deleted a delete,
// new and kept an insert, new and deleted nothing at all (`drop`). Taking the kinds in
// pairs instead would turn an update, a delete and an insert into a delete, losing the
// record, or write an insert over a stored record, which a relational store refuses.
Kind finalKind(Kind first, Kind latest, bool& drop) {
  const bool storedBefore = first != Kind::kInsert;
  const bool keptAfter = latest != Kind::kDelete;
  drop = !storedBefore && !keptAfter;
  if (keptAfter) return storedBefore ? Kind::kUpdate : Kind::kInsert;
  return Kind::kDelete;
}

void traceWrite(const char* what, const CMReturnedDataRecord& record, int kind) {
  char handle[CMConfigHandle::kExternCharSize];
  char parent[CMConfigHandle::kExternCharSize];
  zebhost::tracePrintf(kTraceUnit, "%s CMDeferredDBUpdate for Handle=%s ParentHandle=%s Type=%i", what,
                       record.getKey().getHandle().getExternChar(handle, sizeof handle),
                       record.getKey().getParentHandle().getExternChar(parent, sizeof parent), kind);
}

}  // namespace

CMConfigWorkUnit::CMConfigWorkUnit() = default;
CMConfigWorkUnit::CMConfigWorkUnit(CMWorkUnitOwner* owner) : owner_(owner) {}
CMConfigWorkUnit::~CMConfigWorkUnit() = default;

int CMConfigWorkUnit::insert(CMReturnedDataRecord record) {
  return queue(CMDeferredUpdate::kInsert, std::move(record), "insert");
}

int CMConfigWorkUnit::update(CMReturnedDataRecord record) {
  return queue(CMDeferredUpdate::kUpdate, std::move(record), "update");
}

int CMConfigWorkUnit::Delete(CMReturnedDataRecord record) {
  return queue(CMDeferredUpdate::kDelete, std::move(record), "delete");
}

int CMConfigWorkUnit::isStopping() const {
  return stoppingOnError_ || (owner_ != nullptr && owner_->isQuiescingBecauseOfError());
}

int CMConfigWorkUnit::queue(Kind kind, CMReturnedDataRecord&& record, const char* operation) {
  if (!isActive() || failed_ || isStopping()) {
    char handle[CMConfigHandle::kExternCharSize];
    zebhost::tracePrintf(kTraceUnit, "%s of record %s refused: %s", operation,
                         record.getKey().getHandle().getExternChar(handle, sizeof handle),
                         !isActive() ? "the work unit is not active"
                         : failed_   ? "the work unit failed"
                                     : "the configuration is stopping");
    return 0;
  }
  // A name no store would take is refused before the unit logs anything: refused only
  // when the store applies it, the committed unit would fail after its commit.
  if (kind != CMDeferredUpdate::kDelete && !record.getData().nameFits()) {
    char handle[CMConfigHandle::kExternCharSize];
    zebhost::tracePrintf(kTraceUnit, "%s of record %s refused: a name of %zu characters is longer than %zu", operation,
                         record.getKey().getHandle().getExternChar(handle, sizeof handle),
                         record.getData().getName().size(), CMRecordData::kMaxObjectName);
    return 0;
  }
  if (kTrace.on(zebhost::kTraceDetail)) traceWrite("Creating", record, kind);
  const auto key = std::make_pair(record.getKey().getParentHandle(), record.getKey().getHandle());
  const auto found = positions_.find(key);
  if (found == positions_.end()) {
    positions_.emplace(key, writes_.size());
    writes_.emplace_back(kind, std::move(record));
    firstKinds_.push_back(kind);
    return 1;
  }
  const std::size_t index = found->second;
  bool drop = false;
  const Kind merged = finalKind(firstKinds_[index], kind, drop);
  if (part_.open && index < part_.writes) {
    part_.changed.push_back({index, writes_[index], firstKinds_[index], drop});
    if (drop) --part_.writes;
  }
  if (drop) {
    writes_.erase(writes_.begin() + static_cast<std::ptrdiff_t>(index));
    firstKinds_.erase(firstKinds_.begin() + static_cast<std::ptrdiff_t>(index));
    positions_.erase(found);
    for (auto& [other, position] : positions_) {
      if (position > index) --position;
    }
  } else {
    writes_[index].replace(merged, std::move(record));
  }
  return 1;
}

void CMConfigWorkUnit::saveAuditLogRecord(const CMAuditLogRecord& record) {
  auditRecords_.emplace_back(record.clone());
}

void CMConfigWorkUnit::onBackOut(std::function<void()> action) { backOutActions_.push_back(std::move(action)); }

void CMConfigWorkUnit::beginPart() {
  part_ = Part{true, writes_.size(), auditRecords_.size(), backOutActions_.size(), failed_, {}};
}

void CMConfigWorkUnit::endPart() { part_ = Part{}; }

void CMConfigWorkUnit::backOutPart() {
  if (!part_.open) return;
  // The part's steps run while its writes are still queued; anything they queue in turn
  // is taken back with the rest.
  std::vector<std::function<void()>> steps(
      std::make_move_iterator(backOutActions_.begin() + static_cast<std::ptrdiff_t>(part_.backOutActions)),
      std::make_move_iterator(backOutActions_.end()));
  backOutActions_.resize(part_.backOutActions);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
  backOutActions_.resize(part_.backOutActions);
  // Writes only ever append or change in place or drop one: the earlier writes still
  // there are the front of the list.
  writes_.erase(writes_.begin() + static_cast<std::ptrdiff_t>(part_.writes), writes_.end());
  firstKinds_.erase(firstKinds_.begin() + static_cast<std::ptrdiff_t>(part_.writes), firstKinds_.end());
  for (auto it = part_.changed.rbegin(); it != part_.changed.rend(); ++it) {
    const auto at = static_cast<std::ptrdiff_t>(it->index);
    if (it->dropped) {
      writes_.insert(writes_.begin() + at, it->write);
      firstKinds_.insert(firstKinds_.begin() + at, it->firstKind);
    } else {
      writes_[it->index] = it->write;
      firstKinds_[it->index] = it->firstKind;
    }
  }
  positions_.clear();
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    const CMDataBaseKey& key = writes_[i].getRecord().getKey();
    positions_.emplace(std::make_pair(key.getParentHandle(), key.getHandle()), i);
  }
  auditRecords_.erase(auditRecords_.begin() + static_cast<std::ptrdiff_t>(part_.auditRecords), auditRecords_.end());
  failed_ = part_.failed;
  part_ = Part{};
}

void CMConfigWorkUnit::carryGlobalVariables(const CMSymParmSet& variables) { variables_.merge(variables); }

void CMConfigWorkUnit::reserve(std::size_t writes) {
  writes_.reserve(writes_.size() + writes);
  firstKinds_.reserve(firstKinds_.size() + writes);
  positions_.reserve(positions_.size() + writes);
  // A writer keeps a back-out step with each write.
  backOutActions_.reserve(backOutActions_.size() + writes);
}

void CMConfigWorkUnit::enterLevel() { ++level_; }

int CMConfigWorkUnit::endLevel(int success, CMDataBaseServices* database, CMReturnCode& result) {
  result = CMReturnCode();
  if (level_ == 0) return 0;
  if (!success) failed_ = 1;
  if (--level_ > 0) return 0;
  if (failed_ || isStopping()) {
    backout();
    result = CMReturnCode::kWorkEnded;
  } else {
    result = commit(database);
  }
  return 1;
}

CMReturnCode CMConfigWorkUnit::commit(CMDataBaseServices* database) {
  // A unit that writes nothing commits nothing: its audit records, which tell of
  // changes that were to be stored, are dropped unwritten. Variables alone are stored.
  if (writes_.empty() && variables_.isEmpty()) {
    clear();
    backOutActions_.clear();
    return CMReturnCode();
  }
  if (database == nullptr) {
    zebhost::tracePrintf(kTraceUnit, "commit of %zu writes failed: no database", writes_.size());
    backout();
    return CMReturnCode::kNotStored;
  }
  std::vector<const CMAuditLogRecord*> audit;
  audit.reserve(auditRecords_.size());
  for (const auto& record : auditRecords_) audit.push_back(record.get());
  int committed = 0;
  // The writes are cleared once committed: the database may take them rather than copy.
  if (variables_.isEmpty()) {
    committed = database->applyWritesTaking(writes_, audit, variables_);
  } else {
    auto store = [&] { return database->applyWritesTaking(writes_, audit, variables_); };
    committed = owner_ != nullptr ? owner_->commitGlobalVariables(variables_, store) : store();
  }
  if (committed == 0) {
    zebhost::tracePrintf(kTraceUnit, "commit of %zu writes refused by the database", writes_.size());
    backout();
    if (owner_ != nullptr) owner_->dataBaseError("commit");
    return CMReturnCode::kNotStored;
  }
  clear();
  backOutActions_.clear();
  return CMReturnCode();
}

void CMConfigWorkUnit::backout() {
  pendingBackOut_.insert(pendingBackOut_.end(), std::make_move_iterator(backOutActions_.begin()),
                         std::make_move_iterator(backOutActions_.end()));
  backOutActions_.clear();
  clear();
}

void CMConfigWorkUnit::runBackOutActions() {
  // The steps may start new work on this thread; they find the unit empty.
  std::vector<std::function<void()>> actions;
  actions.swap(pendingBackOut_);
  // Newest first, as an undo goes: a later writer may depend on what an earlier one did.
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
}

int CMConfigWorkUnit::endThreadLevel(int success, CMReturnCode& result) {
  return endLevel(success, owner_ != nullptr ? owner_->getDataBase() : nullptr, result);
}

int CMConfigWorkUnit::leaveLevel(int success, CMDataBaseServices* database) {
  if (level_ == 0) return 0;
  CMReturnCode result;
  if (!endLevel(success, database, result)) return success ? 1 : 0;
  runBackOutActions();
  return result.OK() ? 1 : 0;
}

void CMConfigWorkUnit::abandon() {
  level_ = 0;
  backout();
}

void CMConfigWorkUnit::clear() {
  writes_.clear();
  firstKinds_.clear();
  positions_.clear();
  auditRecords_.clear();
  variables_.clear();
  failed_ = 0;
  part_ = Part{};
}
