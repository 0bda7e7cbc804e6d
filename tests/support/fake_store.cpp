/*
 * Stands in for the database with a map of records keyed by parent and handle, and for the store
 * above it with one work unit per thread. Writes gather in a thread's unit; when doneWithWorkUnit
 * leaves a level, the unit is given the record store, whose applyWrites takes a batch whole or not
 * at all. Reads go straight to the map, with injected failures and duplicates mixed in. One mutex
 * guards the records and another the map of units.
 */
#include "tests/support/fake_store.h"

#include "foundation/substitution_text.h"
#include "objectmodel/config_item.h"
#include "objectmodel/item_hold.h"

namespace zebtest {

int queueRecordOf(const CMConfigItem& item) {
  CMWorkUnitScope work(item.getConfiguration());
  // An item without a parent is filed under the null handle.
  const CMConfigHandle parent =
      item.getParent() != nullptr ? item.getParent()->getHandle() : CMConfigHandle();
  const CMRecordData data(item.getType(), CMConfigHandle(), item.getResourceType(), "", 0, "");
  const int queued = work.unit() != nullptr && work.unit()->insert(CMReturnedDataRecord(
                                                   CMDataBaseKey(parent, item.getHandle()), data));
  // end comes first in the condition so that the level is closed even when the insert was refused.
  return work.end(queued) && queued ? 1 : 0;
}

void TestRecordStore::put(const CMConfigHandle& parent, const CMConfigHandle& handle,
                          const std::string& attributeText) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the attribute text is given; type, prototype and resource type are left at their
  // defaults. Use putRecord where they matter.
  records_.insert_or_assign({parent, handle},
                            CMRecordData(CMObjectType(), CMConfigHandle(), CMResourceType(),
                                         attributeText.c_str(), 0, ""));
}

void TestRecordStore::putRecord(const CMReturnedDataRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.insert_or_assign({record.getKey().getParentHandle(), record.getKey().getHandle()},
                            record.getData());
}

std::optional<CMRecordData> TestRecordStore::record(const CMConfigHandle& parent,
                                                    const CMConfigHandle& handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find({parent, handle});
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

std::size_t TestRecordStore::recordCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

// A null handle in the key asks for all children of the parent, any other for that one child.
// Finding nothing still answers 1; 0 means an injected failure.
int TestRecordStore::readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_;
  if (failReads_) return 0;
  // The records of one parent are neighbours in the map, the null handle (all zero
  // bytes) ordered first: stores of many records are read without a full scan.
  for (auto it = records_.lower_bound({key.getParentHandle(), CMConfigHandle()});
       it != records_.end() && it->first.first == key.getParentHandle(); ++it) {
    const auto& [where, data] = *it;
    if (!key.getHandle().isNull() && where.second != key.getHandle()) continue;
    auto record = std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(where.first, where.second), data);
    if (markLeaves_ && key.getHandle().isNull()) {
      // The first key at or after (child, null) shows whether the child has records of its own.
      // With (A, B) and (B, C) stored, reading below A finds (B, C), so B is no leaf; reading
      // below B finds no key starting with C, so C is one. Duplicates are not consulted.
      const auto below = records_.lower_bound({where.second, CMConfigHandle()});
      record->setNothingStoredBelow(below == records_.end() || below->first.first != where.second);
    }
    set.add(std::move(record));
  }
  // Duplicates pass the same key test and follow the stored records in the set.
  for (const CMReturnedDataRecord& duplicate : duplicates_) {
    const CMDataBaseKey& at = duplicate.getKey();
    if (at.getParentHandle() != key.getParentHandle()) continue;
    if (!key.getHandle().isNull() && at.getHandle() != key.getHandle()) continue;
    set.add(std::make_unique<CMReturnedDataRecord>(duplicate));
  }
  return 1;
}

void TestRecordStore::putDuplicate(const CMReturnedDataRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  duplicates_.push_back(record);
}

CMReturnCode TestRecordStore::getParentHandle(const CMConfigHandle& handle,
                                              CMConfigHandle& parent) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_;
  if (!failReads_) {
    // The map is ordered by parent first, so finding a handle alone takes a full scan. If several
    // parents hold it, the first in map order is answered; on failure the output is left
    // untouched.
    for (const auto& entry : records_) {
      if (entry.first.second != handle) continue;
      parent = entry.first.first;
      return CMReturnCode();
    }
  }
  return CMReturnCode(kParentNotStored);
}

int TestRecordStore::applyWrites(const std::vector<CMDeferredUpdate>& writes,
                                 const std::vector<const CMAuditLogRecord*>& auditRecords) {
  // Called before the mutex is taken, so the hook may block or use the store itself without
  // deadlock.
  if (beforeApply_) beforeApply_();
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused batches count too, which keeps failBatch numbers in step: failBatch(2) refuses the
  // second batch only, and the initial 0 matches none.
  ++batches_;
  if (failWrites_ || stopped_ || batches_ == failBatch_) return 0;
  // Writes go to a copy, so returning halfway leaves the records and logs as they were. Each write
  // is checked against the ones before it: an insert followed by an update of the same key passes
  // in one batch.
  auto next = records_;
  for (const CMDeferredUpdate& write : writes) {
    const CMDataBaseKey& key = write.getRecord().getKey();
    const std::pair<CMConfigHandle, CMConfigHandle> where{key.getParentHandle(), key.getHandle()};
    const bool stored = next.count(where) != 0;
    switch (write.getKind()) {
      case CMDeferredUpdate::kInsert:
        if (stored) return 0;
        next.insert_or_assign(where, write.getRecord().getData());
        break;
      case CMDeferredUpdate::kUpdate:
        if (!stored) return 0;
        next.insert_or_assign(where, write.getRecord().getData());
        break;
      case CMDeferredUpdate::kDelete:
        if (!stored) return 0;
        next.erase(where);
        break;
    }
  }
  records_.swap(next);
  applied_.insert(applied_.end(), writes.begin(), writes.end());
  for (const CMAuditLogRecord* record : auditRecords) audit_.emplace_back(record->clone());
  return 1;
}

CMDataBaseServices* FakeStore::getDataBase() const {
  return dataBaseAvailable_ ? &store_ : nullptr;
}

void FakeStore::setStoppingOnError(bool on) {
  std::lock_guard<std::mutex> lock(unitsMutex_);
  stoppingOnError_ = on;
  // Reaches the units of all threads, not just the caller's; getWorkUnit gives the setting to
  // units made later.
  for (auto& [thread, unit] : units_) unit->setStoppingOnError(on ? 1 : 0);
}

CMConfigWorkUnit* FakeStore::currentWorkUnit() {
  std::lock_guard<std::mutex> lock(unitsMutex_);
  auto it = units_.find(std::this_thread::get_id());
  // The pointer stays good after the mutex is released, because units are kept in the map for the
  // life of the store.
  return it == units_.end() ? nullptr : it->second.get();
}

CMConfigWorkUnit* FakeStore::getWorkUnit() {
  if (noWorkUnit_) return nullptr;
  std::lock_guard<std::mutex> lock(unitsMutex_);
  auto& unit = units_[std::this_thread::get_id()];
  if (!unit) {
    unit = std::make_unique<CMConfigWorkUnit>();
    unit->setStoppingOnError(stoppingOnError_ ? 1 : 0);
  }
  // Every successful call enters a level and must be matched by one doneWithWorkUnit. The unit
  // itself is reused once its level is back at 0.
  unit->enterLevel();
  return unit.get();
}

int FakeStore::doneWithWorkUnit(int success) {
  // getWorkUnit would enter another level here, so the unit is only looked up; a thread without
  // one gets 0.
  CMConfigWorkUnit* unit = currentWorkUnit();
  if (unit == nullptr) return 0;
  // The unit belongs to this thread alone, so it is ended outside the map's mutex.
  const int ended = unit->leaveLevel(success, getDataBase());
  // Only the outermost level counts. After two getWorkUnit calls, the first call here leaves level
  // 1 and counts nothing; the second adds one commit or one back-out.
  if (unit->getLevel() == 0) ++(ended ? committed_ : backedOut_);
  return ended;
}

int FakeStore::workUnitDepth() {
  CMConfigWorkUnit* unit = currentWorkUnit();
  return unit ? unit->getLevel() : 0;
}

void FakeStore::writeAuditRecordDirect(int logType, const CMConfigItem& item) {
  // Recorded even while the audit log is off, unlike writeAuditRecord.
  auditCalls_.push_back({logType, item.getHandle(), true});
}

void FakeStore::writeAuditRecord(const CMAuditLogRecord& record) {
  if (!auditLog_) return;
  auditCalls_.push_back({static_cast<int>(record.getAction()), record.getObjHandle(), true});
  directRecords_.emplace_back(record.clone());
}

unsigned FakeStore::databaseBackup(const char* fileName, CMSubstitutionText* text) const {
  backupFiles_.push_back(fileName ? fileName : "");
  // The text is filled in only for a nonzero answer and may be null; the file name is recorded
  // either way.
  if (backupCode_ != 0 && text != nullptr) *text = CMSubstitutionText(1, backupInsert_.c_str());
  return backupCode_;
}

}  // namespace zebtest
