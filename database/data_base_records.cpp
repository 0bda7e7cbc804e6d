// CMDataBase's record interface: reads and writes dispatched to the store in use, the
// global attributes of the root record, and the commit of a work unit: logged, listed
// in the root record with the units committing beside it, and queued for the thread.

#include <string>
#include <typeinfo>

#include "database/audit_log.h"
#include "database/crash_point.h"
#include "database/data_base.h"
#include "database/data_base_internal.h"
#include "database/queued_write_merge.h"
#include "foundation/config_environment.h"
#include "foundation/thread.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/sym_parm.h"

using namespace cmdb;

// ---- record interface: the store dispatch ----

int CMDataBase::Get(CMReturnedRecordSet& set, const CMRealDBKey& key) { return readOpenStore(set, key, true); }

int CMDataBase::readOpenStore(CMReturnedRecordSet& set, const CMRealDBKey& key, bool correct) {
  CMTraceScope trace(traceUnit, "CMDataBase::Get", kTraceLevelPublic);
  if (getRelationalStore() == nullptr && !open_.load()) return 0;
  return correct ? readCorrected(set, key) : readStored(set, key);
}

int CMDataBase::readStored(CMReturnedRecordSet& set, const CMRealDBKey& key) {
  if (CMGRVDatabase* store = getRelationalStore()) return store->Get(set, key).OK() ? 1 : 0;
  return keyedGet(set, key);
}

int CMDataBase::readCorrected(CMReturnedRecordSet& set, const CMRealDBKey& key) {
  CMReturnedRecordSet read;
  int result = 0;
  std::vector<CMDeferredUpdate> queued;
  {
    // The store and the queue are read under one hold of the database lock, which the
    // database thread holds while it applies a write (see applyOne).
    CMLockGuard hold(dataBaseLock_, kLockExclusive);
    result = readStored(read, key);
    std::lock_guard<QueueLock> queue(queueLock_);
    queued = pending_.copyOf(key.getParentHandle());
  }
  std::vector<std::unique_ptr<CMReturnedDataRecord>> records;
  while (CMReturnedDataRecord* record = read.get()) records.emplace_back(record);
  if (!queued.empty()) {
    CMQueuedWriteMerge::apply(records, key, queued);
    // A record read by its handle is there exactly when the corrected read holds it.
    if (!key.getHandle().isNull()) result = records.empty() ? 0 : 1;
  }
  for (auto& record : records) set.add(std::move(record));
  return result;
}

int CMDataBase::Put(const CMReturnedDataRecord& record, const CMWorkUnitId&) {
  CMTraceScope trace(traceUnit, "CMDataBase::Put", kTraceLevelPublic);
  if (CMGRVDatabase* store = getRelationalStore()) return storeAnswer(store->Put(record));
  if (!open_.load()) return 0;
  return writeRecord(record, "CMDataBase::Put");
}

int CMDataBase::Update(const CMReturnedDataRecord& record, const CMWorkUnitId&) {
  CMTraceScope trace(traceUnit, "CMDataBase::Update", kTraceLevelPublic);
  if (CMGRVDatabase* store = getRelationalStore()) {
    // Applied again at recovery, an update may find its record gone (a later unit of
    // the list deleted it before the crash): it then replaces, as on the keyed store.
    return storeAnswer(recovering_.load() ? store->Put(record) : store->Update(record));
  }
  if (!open_.load()) return 0;
  return writeRecord(record, "CMDataBase::Update");
}

int CMDataBase::Delete(const CMReturnedDataRecord& record, const CMWorkUnitId&) {
  CMTraceScope trace(traceUnit, "CMDataBase::Delete", kTraceLevelPublic);
  if (CMGRVDatabase* store = getRelationalStore()) return storeAnswer(store->Delete(record));
  if (!open_.load()) return 0;
  return keyedDelete(record);
}

void CMDataBase::getGlobalAttributes(CMAttributeSet& set) const {
  CMTraceScope trace(traceUnit, "CMDataBase::getGlobalAttributes", kTraceLevelPublic);
  // The text is copied under the database lock: the database thread rewrites it in every
  // pass that takes units off the list, as every listing and save does, each holding the
  // lock exclusively, so a shared hold reads it whole. It is parsed after the lock is
  // given back.
  std::string text;
  {
    CMLockGuard hold(dataBaseLock_, kLockShared);
    text = rootImage_.text;
  }
  set = CMAttributeSet(text.c_str(), 1);
}

int CMDataBase::saveGlobalAttributes(CMAttributeSet& set) {
  CMTraceScope trace(traceUnit, "CMDataBase::saveGlobalAttributes", kTraceLevelPublic);
  return storeGlobalAttributes(set, Counters::kCurrent);
}

void CMDataBase::setHandleCounterSource(CMHandleCounterSource* source) {
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  counterSource_ = source;
}

int CMDataBase::storeGlobalAttributes(CMAttributeSet& set, Counters counters) {
  if (!open_.load()) return 0;
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  // Taken under the database lock: counters reach the record in the order they were
  // taken, so a save never stores counters older than a listing before it stored.
  CMHandleCounterSource* const source = counters == Counters::kCurrent ? counterSource_ : nullptr;
  if (source != nullptr) {
    set.removeAndDestroy(CMAttributeKey(cmattr::kNextHandleId, 0));
    set.insert(source->takeCounters().release());
  }
  auto active = std::make_unique<CMAttribute>(cmattr::kActiveWorkUnits, 0);
  getActiveWorkUnits(*active);
  set.removeAndDestroy(CMAttributeKey(cmattr::kActiveWorkUnits, 0));
  if (active->getCount() > 0) set.insert(active.release());
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  rootImage_.text = text.c_str();
  const int saved = saverootrecord();
  if (!saved && source != nullptr) source->giveBackCounters();
  return saved;
}

int CMDataBase::saveActiveWorkUnits(Counters counters) {
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  // Any other change of the root text (its variables, a pass put back, a read) shows as
  // a text unlike the one the kept attributes were saved as.
  if (rootSet_ == nullptr || rootSetText_ != rootImage_.text) {
    rootSet_ = std::make_unique<CMAttributeSet>(rootImage_.text.c_str(), 1);
  }
  const int saved = storeGlobalAttributes(*rootSet_, counters);
  // The kept attributes are those of the text now, saved or not.
  rootSetText_ = rootImage_.text;
  return saved;
}

void CMDataBase::getActiveWorkUnits(CMAttribute& attribute) {
  CMLockGuard hold(dataBaseLock_, kLockShared);
  if (traceUnit.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kUnit, "The current number of work units being committed is %zu", activeWorkUnits_.size());
  }
  for (const std::string& id : activeWorkUnits_) attribute.setValue(id);
}

// ---- seams ----

CMWorkUnitId CMDataBase::registerWorkUnit() {
  std::lock_guard<std::mutex> hold(workUnitIdMutex_);
  ++lastWorkUnitId_;
  return lastWorkUnitId_;
}


int CMDataBase::applyWrites(const std::vector<CMDeferredUpdate>& writes,
                            const std::vector<const CMAuditLogRecord*>& auditRecords) {
  CMTraceScope trace(traceUnit, "CMDataBase::applyWrites", kTraceLevelPublic);
  return commitUnit(writes, auditRecords, nullptr);
}

int CMDataBase::applyWritesTaking(std::vector<CMDeferredUpdate>& writes,
                                  const std::vector<const CMAuditLogRecord*>& auditRecords,
                                  const CMSymParmSet& variables) {
  // Traced as the call it stands for.
  CMTraceScope trace(traceUnit, variables.isEmpty() ? "CMDataBase::applyWrites" : "CMDataBase::applyWritesAndVariables",
                     kTraceLevelPublic);
  return commitUnit(writes, auditRecords, variables.isEmpty() ? nullptr : &variables, &writes);
}

int CMDataBase::applyWritesAndVariables(const std::vector<CMDeferredUpdate>& writes,
                                        const std::vector<const CMAuditLogRecord*>& auditRecords,
                                        const CMSymParmSet& variables) {
  CMTraceScope trace(traceUnit, "CMDataBase::applyWritesAndVariables", kTraceLevelPublic);
  return commitUnit(writes, auditRecords, variables.isEmpty() ? nullptr : &variables);
}

void CMDataBase::mergeRootVariables(const CMSymParmSet& variables) {
  CMAttributeSet set(rootImage_.text.c_str(), 1);
  CMSymParmSet stored;
  stored = set;
  stored.merge(variables);
  set.removeAndDestroy(CMAttributeKey(cmattr::kSymParms));
  set.insert(new CMAttribute(stored));
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  rootImage_.text = text.c_str();
}

int CMDataBase::commitUnit(const std::vector<CMDeferredUpdate>& writes,
                           const std::vector<const CMAuditLogRecord*>& auditRecords, const CMSymParmSet* variables,
                           std::vector<CMDeferredUpdate>* taken) {
  if (writes.empty() && variables != nullptr) {
    // Nothing to log: the variables are the unit, stored by one save of the root record.
    if (getRelationalStore() == nullptr && !open_.load()) return 0;
    CMLockGuard hold(dataBaseLock_, kLockExclusive);
    const std::string before = rootImage_.text;
    mergeRootVariables(*variables);
    if (!saveActiveWorkUnits(Counters::kCurrent)) {
      rootImage_.text = before;
      return 0;
    }
  }
  // A unit that writes no record has nothing to log: its audit records go unwritten.
  if (writes.empty()) return 1;
  if (getRelationalStore() == nullptr && !open_.load()) return 0;
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    if (stopRequested_ || ended_ || !dataBaseThread_) return 0;
  }
  auto unit = std::make_shared<CMCommittingUnit>();
  unit->id = registerWorkUnit();
  unit->remaining = writes.size();
  if (traceUnit.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kUnit, "Commit processing started for work unit %s", unit->id.getString().c_str());
  }
  // The unit counts as committed only once the log holds every one of its writes, and
  // its audit rows, which a warm start writes when it completes the unit.
  std::vector<CMLogData> auditRows;
  if (auditLog_ != nullptr) {
    for (const CMAuditLogRecord* record : auditRecords) {
      const std::vector<CMLogData> rows = auditLog_->buildRows(*record);
      auditRows.insert(auditRows.end(), rows.begin(), rows.end());
    }
  }
  // The writes stay here until the wait below has returned: the log reads them in place.
  CMReturnCode logged = dataBaseLog_.writeToLogInPlace(unit->id, writes, std::move(auditRows));
  CMCrashPoint::reach("log-queued");
  // Waited for after a failure too: records queued before it still read the writes.
  const CMReturnCode waited = dataBaseLog_.waitForLoggingComplete(unit->id);
  if (logged.OK()) logged = waited;
  CMCrashPoint::reach("log-synced");
  if (logged.bad()) {
    // Backed out: nothing was queued or listed.
    dataBaseLog_.commitComplete(unit->id);
    return 0;
  }
  for (const CMAuditLogRecord* record : auditRecords) unit->auditRecords.emplace_back(record->clone());
  ListingRequest request{unit, &writes, variables, taken};
  const std::uint32_t self = CMThread::getCurrentThreadId();
  if (dataBaseLock_.getExclusiveOwner() == self || dataBaseLock_.getSharedCount(self) > 0) {
    // A thread holding the database lock lists alone: waiting for a group whose leader
    // waits for that lock would never end.
    std::vector<ListingRequest*> alone{&request};
    listAndQueue(alone);
  } else {
    std::unique_lock<std::mutex> hold(listingMutex_);
    listingWaiting_.push_back(&request);
    listingDone_.wait(hold, [&] { return request.state != ListingRequest::kWaiting || !listingLeader_; });
    if (request.state == ListingRequest::kWaiting) {
      // Leader: every unit that finished logging meanwhile is listed by one save of the
      // root record, so units committing together share its sync as they share the log's.
      listingLeader_ = true;
      hold.unlock();
      listWaitingUnits();
      hold.lock();
      listingLeader_ = false;
      listingDone_.notify_all();
    }
  }
  if (request.state != ListingRequest::kListed) return 0;
  wakeup();
  return 1;
}

void CMDataBase::listWaitingUnits() {
  // The group is taken once the database lock is held, so every unit logged while the
  // leader waited for it joins.
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  std::vector<ListingRequest*> group;
  {
    std::lock_guard<std::mutex> waiting(listingMutex_);
    group.swap(listingWaiting_);
  }
  listAndQueue(group);
}

void CMDataBase::listAndQueue(const std::vector<ListingRequest*>& group) {
  int listed = 0;
  {
    // Listing and queuing under one hold of the database lock: the order of the list is
    // the order of every parent's queue, which is the order recovery replays.
    CMLockGuard hold(dataBaseLock_, kLockExclusive);
    // The variables of a unit go into the same save that lists it.
    const std::string rootBefore = rootImage_.text;
    for (const ListingRequest* request : group) {
      activeWorkUnits_.push_back(request->unit->id.getString());
      if (request->variables != nullptr) mergeRootVariables(*request->variables);
    }
    // The counters go with the list: a listed unit is completed at the next start, and
    // the handles its records carry must not be handed out again.
    listed = saveActiveWorkUnits(Counters::kCurrent);
    if (!listed) rootImage_.text = rootBefore;
    if (listed) {
      std::lock_guard<QueueLock> queue(queueLock_);
      for (const ListingRequest* request : group) {
        if (request->taken != nullptr) {
          // The committing thread waits for this state and gives its writes up: no copy.
          for (CMDeferredUpdate& write : *request->taken) pending_.append(std::move(write), request->unit);
        } else {
          for (const CMDeferredUpdate& write : *request->writes) pending_.append(write, request->unit);
        }
      }
    } else {
      // Backed out: none of the group is listed or queued, and the log forgets them.
      activeWorkUnits_.resize(activeWorkUnits_.size() - group.size());
      for (const ListingRequest* request : group) dataBaseLog_.commitComplete(request->unit->id);
    }
  }
  // The requests' states are read under the listing mutex by the group's other threads.
  std::lock_guard<std::mutex> hold(listingMutex_);
  for (ListingRequest* request : group) request->state = listed ? ListingRequest::kListed : ListingRequest::kRefused;
}

int CMDataBase::readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) {
  if (direct) return Get(set, CMRealDBKey(key));
  {
    // With nothing queued for the parent the thread would read the same store, so the
    // read is served here without the two hand-overs. The database lock keeps a write
    // pass out for the whole read, as the thread's own reads between passes are. A
    // parent lookup has no parent in its key: it is served here only with no write queued.
    CMLockGuard hold(dataBaseLock_, kLockExclusive);
    // Units are queued, and their writes leave the queues, only under the database lock:
    // what is queued for the parent is read under this hold alone.
    const bool here =
        threadServing_ && !unavailable_.load() &&
        (key.getParentHandle().isNull() ? pending_.empty() : pending_.find(key.getParentHandle()) == nullptr);
    if (here && typeid(key) == typeid(CMDataBaseKey)) {
      // A plain key's Get is the corrected read. Nothing is queued for the parent, and
      // nothing can be while this hold lasts (units are queued under the database lock):
      // the stored records are the answer, read under this one hold.
      return readOpenStore(set, CMRealDBKey(key), false);
    }
    if (here) return key.Get(this, set, 1);
  }
  int result = 0;
  return processBackgroundReadRequest(key, set, result).OK() ? result : 0;
}
