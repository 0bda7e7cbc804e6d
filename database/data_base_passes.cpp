// CMDataBase's threads: the database thread, which serves the reads handed to it and
// applies the committed units' queued writes to the store in passes, ending each unit's
// commit once its writes are in; the waits on that thread, and the quiesce that ends it.

#include <algorithm>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <string>

#include "database/audit_log.h"
#include "database/crash_point.h"
#include "database/data_base.h"
#include "database/data_base_internal.h"
#include "database/queued_write_merge.h"
#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/thread.h"
#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"

using namespace cmdb;

namespace {

// Queued writes applied in one keyed-file batch: enough for many units to share one
// sync of each file, few enough that readers wait for the database lock only briefly.
constexpr std::size_t kWritesPerPass = 256;
// While no thread waits for the database lock or for a read, a pass goes on up to this
// many writes: a large unit then costs far fewer commits of the files (each rewrites the
// pages above the changed ones, and syncs when ZEB_DB_SYNC=YES), and nobody is kept
// waiting longer, since a waiter ends the pass at its next write past kWritesPerPass.
// No more: the keyed files' service counts the most pages each write may take, and a
// batch past the room its map had as it began is journaled whole from there on, which
// costs more than the commits it saves; a pass of records of a few hundred characters
// stays within the room of a fresh data file.
constexpr std::size_t kWritesPerLongPass = 8192;
// A long pass also ends past this much record text: the batch and its journal stay in
// memory until the commit, and records of large texts would make it grow without bound.
constexpr std::size_t kTextPerLongPass = std::size_t{8} << 20;

// Starts fetching bytes that the database thread reads soon and another thread wrote:
// a large unit queues far more writes and text than the caches hold.
void prefetchBytes(const void* start, std::size_t length) {
  constexpr std::size_t kLine = 64;
  const char* const bytes = static_cast<const char*>(start);
  for (std::size_t at = 0; at < length; at += kLine) __builtin_prefetch(bytes + at);
}
// Of a record's text, the head that a write reads first.
constexpr std::size_t kPrefetchedText = 2048;

}  // namespace

void CMDataBase::startThreads() {
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    unavailable_ = 0;
    ended_ = 0;
    stopRequested_ = 0;
  }
  // Without its thread the index is written on the database thread, as before.
  if (getRelationalStore() == nullptr) indexWriter_.start();
  // Without it the database thread destroys the writes it has applied itself.
  disposer_.start();
  auto thread = std::make_unique<CMConfigMgrThread>(nullptr, &DataBaseBackgroundProcessor, this, 0, 0);
  // Background errors posted on the thread (a failed backup) name it.
  thread->setBackgroundOperation(CMBackgroundError::kDataBaseBackground, nullptr);
  CMConfigMgrThread* const started = thread.get();
  {
    // Committers and the shutdown read the pointer under the queue lock.
    std::lock_guard<QueueLock> hold(queueLock_);
    dataBaseThread_ = std::move(thread);
  }
  threadServing_ = true;
  started->start(nullptr);
  // Without its logger nothing can commit: the log refuses and the commit backs out.
  dataBaseLog_.start();
}

int CMDataBase::DataBaseBackgroundProcessor(void* argument, CMThread*) {
  static_cast<CMDataBase*>(argument)->backgroundProcessing();
  return 0;
}

void CMDataBase::backgroundProcessing() {
  // The scope records an exception in the thread's frame, displays it and, when it is
  // not recoverable, quiesces the configuration with 6712.
  runRecoveryScope(
      kUnit, "CMDataBase::backgroundProcessing",
      [this] {
        runPasses();
        return 0;
      },
      [this](const CMException& caught) {
        zebhost::tracePrintf(kUnit, "An exception has occurred in the data base background thread");
        // Closed from now on: the store may be half way through what the pass did.
        open_ = 0;
        // Posted for the thread, whose operation ("Data Base Background") it carries.
        CMDataBaseLog::reportBackgroundError(CMReturnCode(caught.code()));
        return 0;
      });
  abandonBackup();
  std::lock_guard<QueueLock> hold(queueLock_);
  ended_ = 1;
  threadServing_ = false;
  // A read no one serves any more is answered, never left waiting.
  for (ReadRequest* request : readRequests_) request->done = 1;
  readRequests_.clear();
  readsPosted_.store(0, std::memory_order_release);
  if (!pending_.empty()) zebhost::tracePrintf(kUnit, "Database background thread ending with deferred updates still pending");
  queueChanged_.notify_all();
}

void CMDataBase::runPasses() {
  for (;;) {
    serveReadRequests();
    // Nothing is applied while a backup runs: the file shows the store as it started.
    if (!isBackupRunning()) applyQueuedWrites();
    const bool backingUp = backupPass();
    bool more = false;
    {
      std::lock_guard<QueueLock> hold(queueLock_);
      const bool ready = pending_.hasReadyParent();
      // A blocked queue is left for recovery: stopping does not wait for it.
      if (stopRequested_ && !ready) {
        ended_ = 1;
        threadServing_ = false;
      }
      more = !ended_ && (ready || !readRequests_.empty() || backingUp);
    }
    // Past the lock, as at the end of a pass.
    queueChanged_.notify_all();
    if (ended_) return;
    if (!more) wakeEvent_.wait();
  }
}

void CMDataBase::serveReadRequests() {
  for (;;) {
    ReadRequest* request = nullptr;
    {
      std::lock_guard<QueueLock> hold(queueLock_);
      if (readRequests_.empty()) return;
      request = readRequests_.front();
      readRequests_.pop_front();
      readsPosted_.store(readRequests_.size(), std::memory_order_release);
    }
    int result = 0;
    try {
      result = request->key->Get(this, *request->set, 1);
    } catch (...) {
      // The read ends with the thread: its reader is answered, not left waiting.
      std::lock_guard<QueueLock> hold(queueLock_);
      request->done = 1;
      queueChanged_.notify_all();
      throw;
    }
    std::lock_guard<QueueLock> hold(queueLock_);
    request->result = result;
    request->served = 1;
    request->done = 1;
    queueChanged_.notify_all();
  }
}

void CMDataBase::applyQueuedWrites() {
  std::vector<CMConfigHandle> parents;
  std::size_t queued = 0;
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    parents = pending_.readyParents();
    queued = pending_.writeCount();
  }
  // Each queued write may enter its item into the record-count table: room for them all
  // at once (at least twice the room, as the table grows by itself), rather than the
  // table moving every entry each time it doubles while a large unit's writes go in.
  if (recordCounts_.entries() + queued > recordCounts_.capacity()) {
    recordCounts_.reserve(std::max(recordCounts_.entries() + queued, 2 * recordCounts_.capacity()));
  }
  std::size_t next = 0;
  bool oneByOne = false;
  while (next < parents.size()) {
    WritePassResult result;
    runWritePass(parents, next, oneByOne, result);
    oneByOne = oneByOne || result.oneByOne;
    if (result.failedOperation != nullptr) {
      char text[17];
      zebhost::tracePrintf(kUnit, "Queued write failed: %s under parent %s", result.failedOperation,
                           result.failedParent.getExternChar(text, sizeof text));
      if (errorHandler_) errorHandler_(result.failedOperation);
      std::lock_guard<QueueLock> hold(queueLock_);
      --failuresToReport_;
      queueChanged_.notify_all();
    }
    // Reads posted meanwhile go first: they need not wait for a long queue.
    serveReadRequests();
    for (const std::shared_ptr<CMCommittingUnit>& unit : result.finished) endCommit(*unit);
    // Before the units' waiters go on: the unit they commit next finds the log emptied.
    if (!result.finished.empty() && dataBaseLog_.wantsCheckpoint()) checkpoint();
    {
      std::lock_guard<QueueLock> hold(queueLock_);
      endingUnits_ -= static_cast<int>(result.finished.size());
    }
    // Past the lock: a waiter woken under it would only wait for it again. The condition
    // takes its own mutex, so a waiter between its test and its wait still hears this.
    queueChanged_.notify_all();
  }
}

void CMDataBase::checkpoint() {
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  // A file that cannot be synced keeps the log whole: recovery still finds every unit.
  if (dataFile_.Sync()) dataBaseLog_.storeSynced();
}

void CMDataBase::runWritePass(const std::vector<CMConfigHandle>& parents, std::size_t& next, bool oneByOne,
                              WritePassResult& result) {
  struct Applied {
    CMConfigHandle parent;
    CMConfigHandle handle;
    std::shared_ptr<CMCommittingUnit> unit;
  };
  // Held for the whole pass: readers must not take the batch's writes out of the
  // queues' view before they are committed, and the root record shares the data file.
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  const std::size_t start = next;
  // The index's batch is filled on the index writer's thread, beside the data file's puts.
  std::optional<CMIndexWriter::Batch> indexBatch;
  std::optional<CMKeyedFileBatch> dataBatch;
  // On the relational store the pass is one transaction, as on the keyed files one batch
  // per file: a commit per record would cost a sync per record.
  std::optional<CMGRVDatabase::Batch> storeBatch;
  if (getRelationalStore() != nullptr) {
    storeBatch.emplace(*getRelationalStore());
  } else if (open_.load()) {
    // Begun in the order every single write takes the two files' write transactions.
    // The index's begins on its writer's thread, with the pass's first change of a key,
    // while the pass goes on; a begin that fails fails the pass at its commit: its
    // writes are then applied one at a time.
    dataBatch.emplace(dataFile_);
    indexBatch.emplace(indexWriter_);
  }
  const bool batched =
      storeBatch ? storeBatch->isOpen() != 0 : dataBatch && dataBatch->isOpen() && indexBatch->isOpen();
  if (!batched) {
    // One file's batch alone would hold the single writes back, uncommitted, until it
    // is dropped with them at the end of the pass.
    dataBatch.reset();
    indexBatch.reset();
  }
  // Without a batch every write commits on its own and leaves its queue at once.
  const std::size_t limit =
      batched && !oneByOne ? std::min(kWritesPerLongPass, writesPerPassAtMost_.load(std::memory_order_relaxed)) : 1;
  std::vector<Applied> applied;
  // The handles the pass has written, from an arena that goes with the pass: a node per
  // write from the heap cost as much as the rest of the pass's own work on a write.
  std::pmr::monotonic_buffer_resource writtenArena;
  std::pmr::unordered_set<CMConfigHandle> written(&writtenArena);
  written.reserve(limit);
  std::size_t position = 0;  // the place of the next write in the queue of parents[next]
  std::size_t text = 0;      // the record text of the pass's writes
  const CMQueuedWrite* failed = nullptr;
  // The queue of parents[next], looked up once per parent: queues are made, filled and
  // removed only under the database lock, which the pass holds, and only this thread
  // takes writes out of them, so the queue and its writes from `position` on stay put
  // without the queue lock.
  DataBase_PendingUpdateQueue* walked = nullptr;
  bool queueFound = false;
  while (next < parents.size() && applied.size() < limit) {
    // Past the usual size the pass yields to a reader or a committing unit that waits for
    // the database lock, and to a read posted for this thread.
    if (applied.size() >= kWritesPerPass &&
        (text >= kTextPerLongPass || readsPosted_.load(std::memory_order_acquire) > 0 || dataBaseLock_.hasWaiters())) {
      break;
    }
    if (!queueFound) {
      std::lock_guard<QueueLock> hold(queueLock_);
      walked = pending_.find(parents[next]);
      queueFound = true;
    }
    const CMQueuedWrite* write = walked != nullptr && !walked->isBlocked() && position < walked->writes().size()
                                     ? &walked->writes()[position]
                                     : nullptr;
    if (write == nullptr) {
      ++next;
      position = 0;
      queueFound = false;
      continue;
    }
    // A write counts what is stored of its record, which does not yet show the batch's
    // own writes: a record written again waits for the next pass.
    const CMConfigHandle handle = write->write.getRecord().getKey().getHandle();
    if (written.count(handle) != 0) break;
    // The next write's count and text are fetched while this one is applied, and the
    // write after it, which names them for the next round.
    if (position + 1 < walked->writes().size()) {
      const CMReturnedDataRecord& coming = walked->writes()[position + 1].write.getRecord();
      recordCounts_.prefetch(coming.getKey().getHandle());
      const std::string_view text = coming.getData().getAttributeText();
      prefetchBytes(text.data(), std::min(text.size(), kPrefetchedText));
      if (position + 2 < walked->writes().size()) {
        prefetchBytes(&walked->writes()[position + 2], sizeof(CMQueuedWrite));
      }
    }
    if (applyOne(write->write, write->unit->id).bad()) {
      failed = write;
      break;
    }
    written.insert(handle);
    applied.push_back({parents[next], handle, write->unit});
    text += static_cast<std::size_t>(write->write.getRecord().getData().getAttributeLength());
    ++position;
  }
  bool committed = failed == nullptr;
  // The pass's writes are in its batch and nothing of it is committed yet.
  if (!applied.empty()) CMCrashPoint::reach("pass-applied");
  // The list of committing units as it stands before the pass, to put back when the pass
  // does not commit.
  const std::vector<std::string> listBefore = activeWorkUnits_;
  const std::unordered_set<std::string> finishedBefore = finishedListed_;
  const BigData rootBefore = rootImage_;
  const int rootCountBefore = rootRecordCount_;
  bool unlisted = false;
  if (committed && !applied.empty()) {
    // Units whose last write is in this pass leave the list in the data file's commit of
    // the pass itself, so one sync makes their writes and their unlisting durable.
    std::unordered_map<CMCommittingUnit*, std::size_t> appliedOf;
    for (const Applied& write : applied) ++appliedOf[write.unit.get()];
    for (const auto& [unit, count] : appliedOf) {
      if (unit->remaining != count || unit->failed) continue;
      finishedListed_.insert(unit->id.getString());
      // Its audit records go before the commit that may unlist it: a kill after that
      // commit would lose them, while recovery skips rows the audit file holds already.
      writeAuditRecords(*unit);
    }
    unlisted = unlistFinishedUnits() != 0;
    if (unlisted && !batched) {
      // Without a batch every write is committed already: the unlisting follows them. A
      // list that cannot be saved only leaves the units to be applied again at recovery.
      CMCrashPoint::reach("before-end-commit");
      saveActiveWorkUnits(Counters::kAsGiven);
    }
  }
  if (batched && committed && !applied.empty()) {
    // The index first, as each single write commits it, then the data with the root
    // record: a kill between them leaves the units listed, and recovery applies them.
    // The relational store commits the writes and the root row together.
    committed = !indexBatch || indexBatch->Commit() != 0;
    if (committed && unlisted) {
      CMCrashPoint::reach("before-end-commit");
      committed = saveActiveWorkUnits(Counters::kAsGiven) != 0;
    }
    if (committed && storeBatch) {
      committed = storeBatch->Commit() != 0;
    } else if (committed) {
      // The pass needs no sync of its own: every unit it applies is listed in a synced
      // commit and logged, so a power loss that undoes the pass leaves them listed, and
      // the log keeps them until checkpoint() has synced the file. (The index commit
      // stays synced: the next listing syncs the data file, which would then hold the
      // pass while an undone index lost its entries.)
      dataBaseLog_.storeMayLag();
      committed = dataBatch->CommitDeferringSync() != 0;
    }
  }
  if (committed && unlisted) CMCrashPoint::reach("pass-committed");
  if (!committed) {
    // A failed write has discarded the whole batch; what remains is discarded here.
    dataBatch.reset();
    indexBatch.reset();
    storeBatch.reset();
    activeWorkUnits_ = listBefore;
    finishedListed_ = finishedBefore;
    rootImage_ = rootBefore;
    rootRecordCount_ = rootCountBefore;
    // Counts entered by the discarded writes are unknown again.
    for (const Applied& write : applied) recordCounts_.saveNumRecordsRequired(write.handle, write.parent, 0);
    if (limit > 1 && !applied.empty()) {
      // Writes that did not fail were discarded with the batch. They are still queued
      // and are applied again one at a time, so each fails or lands on its own. (The
      // walk may have passed the last parent: `next` names no culprit then.)
      next = start;
      result.oneByOne = true;
      return;
    }
    // The parent of the failed write, or of the one write whose commit failed.
    const CMConfigHandle culpritParent = parents[next];
    next = start;
    static constexpr const char* kOperations[] = {"deferred update", "deferred insert", "deferred delete"};
    const CMQueuedWrite* culprit = failed;
    std::lock_guard<QueueLock> queue(queueLock_);
    DataBase_PendingUpdateQueue* found = pending_.find(culpritParent);
    if (culprit == nullptr) culprit = &found->writes().front();
    // The unit stays listed and the log keeps its records: the next warm start applies it
    // again. Its later writes in other queues still go on, since recovery replays every
    // listed unit in commit order.
    culprit->unit->failed = 1;
    found->block();
    // A waiter for the queued writes learns of the failure only once it is reported.
    ++failuresToReport_;
    result.failedOperation = kOperations[culprit->write.getKind()];
    result.failedParent = culpritParent;
    queueChanged_.notify_all();
    return;
  }
  // Queues the pass emptied, destroyed on the disposer's thread with their writes.
  std::vector<CMPendingUpdateSet::Taken> emptied;
  {
    std::lock_guard<QueueLock> queue(queueLock_);
    // The pass took its writes queue by queue, each queue's in one run from its head.
    for (std::size_t first = 0; first < applied.size();) {
      const CMConfigHandle& parent = applied[first].parent;
      std::size_t end = first + 1;
      while (end < applied.size() && applied[end].parent == parent) ++end;
      DataBase_PendingUpdateQueue* found = pending_.find(parent);
      const std::size_t run = end - first;
      if (run == found->writes().size()) {
        emptied.push_back(pending_.take(parent));
      } else {
        found->writes().erase(found->writes().begin(), found->writes().begin() + static_cast<std::ptrdiff_t>(run));
      }
      for (; first < end; ++first) {
        CMCommittingUnit& unit = *applied[first].unit;
        if (--unit.remaining == 0 && !unit.failed) {
          result.finished.push_back(applied[first].unit);
          ++endingUnits_;
        }
      }
    }
    queueChanged_.notify_all();
  }
  disposer_.dispose(std::move(emptied));
}

CMReturnCode CMDataBase::applyOne(const CMDeferredUpdate& write, const CMWorkUnitId& unit) {
  // Readers hold the database lock while they read the store and copy the queue, so a
  // write is either in what they read or still in the queue they copy.
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  writeFailure_ = CMReturnCode();
  int applied = 0;
  switch (write.getKind()) {
    case CMDeferredUpdate::kInsert:
      applied = Put(write.getRecord(), unit);
      break;
    case CMDeferredUpdate::kUpdate:
      applied = Update(write.getRecord(), unit);
      break;
    case CMDeferredUpdate::kDelete:
      applied = Delete(write.getRecord(), unit);
      break;
  }
  if (applied) return CMReturnCode();
  return writeFailure_.bad() ? writeFailure_ : CMReturnCode(CMReturnCode::kNotStored);
}

int CMDataBase::storeAnswer(const CMReturnCode& rc) {
  if (rc.OK()) return 1;
  writeFailure_ = rc;
  return 0;
}

int CMDataBase::unlistFinishedUnits() {
  // Only a leading run of finished units leaves the list: recovery applies the listed
  // units again in list order, and a unit listed before a finished one may have written
  // the same record earlier, so the later one must be applied again after it.
  std::size_t leading = 0;
  while (leading < activeWorkUnits_.size() && finishedListed_.count(activeWorkUnits_[leading]) != 0) {
    finishedListed_.erase(activeWorkUnits_[leading]);
    ++leading;
  }
  activeWorkUnits_.erase(activeWorkUnits_.begin(), activeWorkUnits_.begin() + static_cast<std::ptrdiff_t>(leading));
  return leading > 0 ? 1 : 0;
}

void CMDataBase::writeAuditRecords(CMCommittingUnit& unit) {
  if (unit.auditWritten) return;
  unit.auditWritten = true;
  if (auditLog_ == nullptr || unit.auditRecords.empty()) return;
  std::vector<const CMAuditLogRecord*> records;
  for (const auto& record : unit.auditRecords) records.push_back(record.get());
  auditLog_->writeToAuditLog(records);
}

void CMDataBase::endCommit(CMCommittingUnit& unit) {
  writeAuditRecords(unit);
  if (traceUnit.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kUnit, "Commit processing complete for work unit %s", unit.id.getString().c_str());
  }
  // Every write of the unit is in the files by now (synced with its pass when
  // ZEB_DB_SYNC=YES), so the log may forget it. A unit still listed behind an unfinished
  // one stays active in the log through that one, which keeps the file from restarting.
  dataBaseLog_.commitComplete(unit.id);
}

// The database outlives its thread: the thread is woken past the event's mutex.
void CMDataBase::wakeup() { wakeEvent_.postOutsideLock(); }

void CMDataBase::waitForQueuedWrites() {
  std::unique_lock<QueueLock> hold(queueLock_);
  queueChanged_.wait(hold, [&] {
    return ended_ || !dataBaseThread_ ||
           (!pending_.hasReadyParent() && endingUnits_ == 0 && failuresToReport_ == 0);
  });
}

std::size_t CMDataBase::getQueuedWriteCount() {
  std::lock_guard<QueueLock> hold(queueLock_);
  return pending_.writeCount();
}

std::size_t CMDataBase::getUnitsWaitingToBeListed() {
  std::lock_guard<std::mutex> hold(listingMutex_);
  return listingWaiting_.size();
}

CMReturnCode CMDataBase::processBackgroundReadRequest(const CMDataBaseKey& key, CMReturnedRecordSet& set,
                                                      int& result) {
  ReadRequest request{&key, &set};
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    if (stopRequested_ || ended_ || unavailable_.load() || !dataBaseThread_) {
      return CMReturnCode(cmrc::kQuiesceDataBaseError);
    }
    readRequests_.push_back(&request);
    readsPosted_.store(readRequests_.size(), std::memory_order_release);
  }
  wakeup();
  std::unique_lock<QueueLock> hold(queueLock_);
  queueChanged_.wait(hold, [&] { return request.done != 0; });
  if (!request.served) return CMReturnCode(cmrc::kQuiesceDataBaseError);
  result = request.result;
  return CMReturnCode();
}

void CMDataBase::quiesce() {
  CMTraceScope trace(traceUnit, "CMDataBase::quiesce", kTraceLevelPublic);
  std::unique_ptr<CMConfigMgrThread> thread;
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    stopRequested_ = 1;
    threadServing_ = false;
    if (dataBaseThread_) thread = std::move(dataBaseThread_);
  }
  if (thread) {
    wakeup();
    thread->waitForThreadToFinish();
  }
  thread.reset();
  indexWriter_.stop();
  disposer_.stop();
  // The log goes after the thread: ending a commit still talks to it.
  dataBaseLog_.shutdown();
}
