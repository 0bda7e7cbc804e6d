#include "database/data_base.h"

#include <algorithm>
#include <cctype>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <string>
#include <typeinfo>

#include "database/audit_log.h"
#include "database/crash_point.h"
#include "database/name_service_record.h"
#include "database/queued_write_merge.h"
#include "database/store_files.h"
#include "objectmodel/audit_log_record.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/settings.h"
#include "host/trace.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/thread.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_error.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr const char* kUnit = "ZEBCDBDB";
zebhost::TraceUnit traceUnit{kUnit};

// The process-wide store choice: set while a database uses the relational store.
std::unique_ptr<CMGRVDatabase> relationalStore;

// Queued writes applied in one keyed-file batch: enough for many units to share one
// sync of each file, few enough that readers wait for the database lock only briefly.
constexpr std::size_t kWritesPerPass = 256;
// While no thread waits for the database lock or for a read, a pass goes on up to this
// many writes: a large unit then costs far fewer commits of the files (each rewrites the
// pages above the changed ones, and syncs when ZEB_DB_SYNC=YES), and nobody is kept
// waiting longer, since a waiter ends the pass at its next write past kWritesPerPass.
constexpr std::size_t kWritesPerLongPass = 4096;
// A long pass also ends past this much record text: the batch and its journal stay in
// memory until the commit, and records of large texts would make it grow without bound.
constexpr std::size_t kTextPerLongPass = std::size_t{4} << 20;

// Starts fetching bytes that the database thread reads soon and another thread wrote:
// a large unit queues far more writes and text than the caches hold.
void prefetchBytes(const void* start, std::size_t length) {
  constexpr std::size_t kLine = 64;
  const char* const bytes = static_cast<const char*>(start);
  for (std::size_t at = 0; at < length; at += kLine) __builtin_prefetch(bytes + at);
}
// Of a record's text, the head that a write reads first.
constexpr std::size_t kPrefetchedText = 2048;

// What the operator can do about a data file that cannot be used.
constexpr const char* kDataFileRemedy =
    "restore the data file from a backup with `zebhost restore NAME`, or remove the data directory for a new, "
    "empty store (ZEB_START=COLD never replaces an existing data file)";
constexpr const char* kMissingDataFileRemedy =
    "restore the data file from a backup with `zebhost restore NAME`, or remove the data directory (or start once "
    "with ZEB_START=COLD) for a new, empty store";

constexpr const char* kUnusableFileRemedy =
    "make it a plain file that the user running zebhost can read and write, then start again";
constexpr const char* kNameServiceFileRemedy =
    "put back the file from a copy of the data directory, or remove it for a new, empty name index (items "
    "register their names again as they are used)";

constexpr const char* kOperationTexts[] = {"OPEN ", "OPENCRSR ", "READ ", "WRITE ", "DELETE ", "CHANGE "};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

}  // namespace

CMDataBase::CMDataBase(const char* name, const CM_Log* log) : CMDataBase(name, log, CMGRVDatabase::Options()) {}

CMDataBase::CMDataBase(const char* name, const CM_Log* log, CMGRVDatabase::Options storeOptions)
    : name_(name),
      log_(log),
      dataBaseLock_("Data Base Lock", nullptr, 0),
      deferredUpdateLock_("Deferred DB Update Lock", nullptr, 0),
      dataBaseLog_(kLogFileName, log) {
  CMTraceScope trace(traceUnit, "CMDataBase::CMDataBase", kTraceLevelPublic);
  if (traceUnit.on(0x08)) zebhost::tracePrintf(kUnit, " Parm:dname=%s, Log =%p\n", name, static_cast<const void*>(log));

  int requested = 0;
  relationalStore = CMGRVDatabase::open(log, std::move(storeOptions), requested);
  if (relationalStore) {
    open_ = 1;
    if (!readrootrecord()) saverootrecord();
    startThreads();
    return;
  }
  // A store that was asked for but cannot be reached stops the start: no keyed files
  // stand in for it, or items would be written where no one looks for them.
  if (requested) return;
  if (openKeyedFiles()) startThreads();
}

CMDataBase::~CMDataBase() {
  unavailable_ = 1;
  quiesce();
  if (relationalStore) {
    relationalStore.reset();
  } else {
    closeKeyedFiles();
  }
  open_ = 0;
}

CMGRVDatabase* CMDataBase::getRelationalStore() { return relationalStore.get(); }

bool CMDataBase::openKeyedFiles() {
  const std::string base = name_ != nullptr ? name_ : kDefaultName;
  dataFileName_ = CMStoreFiles::keyedFileName(base, CMStoreFiles::KeyedFile::kData);
  indexFileName_ = CMStoreFiles::keyedFileName(base, CMStoreFiles::KeyedFile::kIndex);
  dataFile_.setdbname(dataFileName_.c_str());
  pointDataFileAtRecordBuffer();
  alternateIndex_.setdbname(indexFileName_.c_str());
  alternateIndex_.setFileLayout({CMAlternateIndexRecord::kKeySize, CMAlternateIndexRecord::kSize,
                                 zebhost::KeyOrder::kBytes},
                                1);
  pointIndexAtIndexBuffer();

  bool newDataFile = false;
  if (!mayOpenDataFile(newDataFile)) return false;
  if (!dataFile_.Open()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD2", "CMDataBase::CMDataBase", kOpOpen);
    if (log_ != nullptr && dataFile_.getStatus() == zebhost::kKeyedRefused) {
      const bool damaged = CMStoreFiles::isDamaged(dataFile_);
      CMStoreFiles::reportRefused(*log_, dataFileName_, "the data file",
                                  (damaged ? "" : "cannot be used: ") + CMStoreFiles::problemOf(dataFile_),
                                  damaged ? kDataFileRemedy : kUnusableFileRemedy);
    }
    dataFile_.Close();
    // The threads still run so that the configuration can stop in order; every record
    // operation answers 0.
    return true;
  }
  if (!nameServiceFileUsable()) {
    dataFile_.Close();
    return false;
  }
  // A killed run may have left passes whose sync it deferred: they are made durable
  // before this run's first record empties the log that still holds their units.
  if (!newDataFile && !dataFile_.Sync()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD2", "CMDataBase::CMDataBase", kOpWrite);
  }
  open_ = 1;
  rootImage_.clear();
  countsComplete_ = newDataFile;

  // A new data file makes whatever an index left beside it stale.
  bool rebuildIndex = newDataFile;
  if (!newDataFile && CMStoreFiles::missingOrEmpty(indexFileName_)) {
    const std::string text = "Alternate index " + indexFileName_ + " is " +
                             (CMStoreFiles::present({indexFileName_}).empty() ? "missing" : "empty") +
                             ": it is rebuilt from the data file";
    zebhost::tracePrintf(kUnit, "%s", text.c_str());
    if (log_ != nullptr) CMStoreFiles::report(*log_, text);
  }
  if (!alternateIndex_.Open() && !replaceDamagedAlternateIndex(rebuildIndex)) {
    PrintTrb9Error(&alternateIndex_, log_, "KEYA", "CMDataBase::CMDataBase", kOpOpen);
    open_ = 0;
    dataFile_.Close();
    return false;
  }
  // The start-up reads every stored item, and each read enters the item's count: the
  // index holds one record per item.
  recordCounts_.reserve(static_cast<std::size_t>(alternateIndex_.CountRecords()));
  if (!readrootrecord()) {
    // A new data file: the files of the older layout are taken over once.
    const CMReturnCode converted = copyFromOldDatabase(base.c_str());
    if (converted.bad() && converted.code() != CMReturnCode(CMReturnCode::_ReturnCode(kNoOldDataBase)).code()) {
      open_ = 0;
      closeKeyedFiles();
      return false;
    }
  }
  if (!readrootrecord()) {
    rootImage_.clear();
    if (!saverootrecord()) {
      closeKeyedFiles();
      return false;
    }
  }
  return buildAlternateIndexAtStart(rebuildIndex);
}

bool CMDataBase::mayOpenDataFile(bool& newDataFile) {
  const zebhost::KeyedFileLayout layout{CMDataFileRecord::kKeySize, CMDataFileRecord::kSize,
                                        zebhost::KeyOrder::kDataKey};
  newDataFile = CMStoreFiles::missingOrEmpty(dataFileName_);
  // An existing data file is never made anew: it is opened as it is, or refused.
  dataFile_.setFileLayout(layout, newDataFile ? 1 : 0);
  if (!newDataFile) return true;
  const std::vector<std::string> others =
      CMStoreFiles::present({indexFileName_, kLogFileName, CMStoreFiles::kNameServiceFile});
  if (others.empty()) return true;  // an empty data directory: a new store
  std::string names;
  for (const std::string& other : others) names += (names.empty() ? "" : ", ") + other;
  const std::string problem = std::string(CMStoreFiles::present({dataFileName_}).empty() ? "is missing" : "is empty") +
                              " while other files of the store are there (" + names + ")";
  // The configuration's rule for a cold start: exactly "COLD".
  if (zebhost::getSetting("ZEB_START", "WARM") != "COLD") {
    if (log_ != nullptr) {
      CMStoreFiles::reportRefused(*log_, dataFileName_, "the data file", problem, kMissingDataFileRemedy);
    }
    zebhost::tracePrintf(kUnit, "Data file %s %s: start refused", dataFileName_.c_str(), problem.c_str());
    return false;
  }
  // The operator asked for a cold start: the store begins anew, empty.
  if (log_ != nullptr) {
    CMStoreFiles::report(*log_, "Data file " + dataFileName_ + " " + problem +
                                    ": ZEB_START=COLD makes a new, empty data file and rebuilds the alternate index");
  }
  return true;
}

bool CMDataBase::nameServiceFileUsable() {
  // A missing or empty file is the name service's to make.
  if (CMStoreFiles::missingOrEmpty(CMStoreFiles::kNameServiceFile)) return true;
  Trb9_Class probe;
  probe.setdbname(CMStoreFiles::kNameServiceFile);
  probe.setFileLayout({CMNameServiceRecord::kKeyLength, CMNameServiceRecord::kRecordLength, zebhost::KeyOrder::kBytes},
                      0);
  if (probe.Open()) {
    probe.Close();
    return true;
  }
  // Other failures (no permission, say) are the name service's own to report.
  if (!CMStoreFiles::isDamaged(probe)) return true;
  if (log_ != nullptr) {
    CMStoreFiles::reportRefused(*log_, CMStoreFiles::kNameServiceFile, "the name-service file",
                                CMStoreFiles::problemOf(probe), kNameServiceFileRemedy);
  }
  return false;
}

bool CMDataBase::replaceDamagedAlternateIndex(bool& rebuild) {
  const std::string problem = CMStoreFiles::problemOf(alternateIndex_);
  if (!CMStoreFiles::isDamaged(alternateIndex_)) return false;
  // The index holds nothing the data file does not: a damaged one is set aside, never
  // read, and made again.
  const std::string aside = CMStoreFiles::setAside(indexFileName_);
  if (aside.empty()) return false;
  const std::string text = "Alternate index " + indexFileName_ + " " + problem + ": it is set aside as " + aside +
                           " and rebuilt from the data file";
  zebhost::tracePrintf(kUnit, "%s", text.c_str());
  if (log_ != nullptr) CMStoreFiles::report(*log_, text);
  rebuild = true;
  return alternateIndex_.Open() != 0;
}

bool CMDataBase::buildAlternateIndexAtStart(bool rebuild) {
  bool built = false;
  if (isAlternateIndexEmpty()) {
    if (constructAlternateIndex().bad()) {
      open_ = 0;
      closeKeyedFiles();
      return false;
    }
    built = true;
  }
  if (!built && (rebuild || equalsIgnoringCase(zebhost::getSetting("ZEB_REBUILD_ALT_INDEX", "NO"), "YES"))) {
    if (destroyAlternateIndex().bad() || constructAlternateIndex().bad()) {
      open_ = 0;
      closeKeyedFiles();
      return false;
    }
  }
  dataFile_.Close();
  if (!dataFile_.Open()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD4", "CMDataBase::CMDataBase", kOpOpen);
    open_ = 0;
    alternateIndex_.Close();
    return false;
  }
  return true;
}

void CMDataBase::closeKeyedFiles() {
  if (dataFile_.getOpenMode() != 0) dataFile_.Close();
  if (alternateIndex_.getOpenMode() != 0) alternateIndex_.Close();
}

void CMDataBase::pointDataFileAtRecordBuffer() {
  // The record buffer is the key buffer too: a record begins with its key.
  auto* bytes = const_cast<unsigned char*>(recordBuffer_.bytes().data());
  dataFile_.keyBuffer = bytes;
  dataFile_.keyLength = CMDataFileRecord::kKeySize;
  dataFile_.recordBuffer = bytes;
  dataFile_.recordLength = CMDataFileRecord::kSize;
}

void CMDataBase::pointIndexAtIndexBuffer() {
  alternateIndex_.keyBuffer = indexBuffer_.data();
  alternateIndex_.keyLength = CMAlternateIndexRecord::kKeySize;
  alternateIndex_.recordBuffer = indexBuffer_.data();
  alternateIndex_.recordLength = CMAlternateIndexRecord::kSize;
}

// ---- threads ----

void CMDataBase::startThreads() {
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    unavailable_ = 0;
    ended_ = 0;
    stopRequested_ = 0;
  }
  // Without its thread the index is written on the database thread, as before.
  if (!relationalStore) indexWriter_.start();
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
      queueChanged_.notify_all();
    }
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
    std::lock_guard<QueueLock> hold(queueLock_);
    endingUnits_ -= static_cast<int>(result.finished.size());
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
  if (relationalStore) {
    storeBatch.emplace(*relationalStore);
  } else if (open_.load()) {
    // Begun in the order every single write takes the two files' write transactions.
    // The index's begins on its writer's thread while the pass goes on; a begin that
    // fails fails the pass at its commit: its writes are then applied one at a time.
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
  const std::size_t limit = batched && !oneByOne ? kWritesPerLongPass : 1;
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

void CMDataBase::wakeup() { wakeEvent_.post(); }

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

void CMDataBase::diagDump() const { internalTrace_.print(); }

void CMDataBase::PrintTrb9Error(const Trb9_Class* file, const CM_Log* log, const char* label, const char* function,
                                int operation) {
  if (log == nullptr) return;
  if (operation == kOpNoOldDataBase) {
    log->LogMessage(93, label);
    return;
  }
  const char* text = operation >= 0 && operation <= kOpChange ? kOperationTexts[operation] : "UNKNOWN ";
  log->LogError(30, text, function, label, file != nullptr ? file->getStatus() : 0,
                file != nullptr ? file->getReason() : 0);
}

// ---- record interface: the store dispatch ----

int CMDataBase::Get(CMReturnedRecordSet& set, const CMRealDBKey& key) { return readOpenStore(set, key, true); }

int CMDataBase::readOpenStore(CMReturnedRecordSet& set, const CMRealDBKey& key, bool correct) {
  CMTraceScope trace(traceUnit, "CMDataBase::Get", kTraceLevelPublic);
  if (!relationalStore && !open_.load()) return 0;
  return correct ? readCorrected(set, key) : readStored(set, key);
}

int CMDataBase::readStored(CMReturnedRecordSet& set, const CMRealDBKey& key) {
  if (CMGRVDatabase* store = relationalStore.get()) return store->Get(set, key).OK() ? 1 : 0;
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
  if (CMGRVDatabase* store = relationalStore.get()) return storeAnswer(store->Put(record));
  if (!open_.load()) return 0;
  return writeRecord(record, "CMDataBase::Put");
}

int CMDataBase::Update(const CMReturnedDataRecord& record, const CMWorkUnitId&) {
  CMTraceScope trace(traceUnit, "CMDataBase::Update", kTraceLevelPublic);
  if (CMGRVDatabase* store = relationalStore.get()) {
    // Applied again at recovery, an update may find its record gone (a later unit of
    // the list deleted it before the crash): it then replaces, as on the keyed store.
    return storeAnswer(recovering_.load() ? store->Put(record) : store->Update(record));
  }
  if (!open_.load()) return 0;
  return writeRecord(record, "CMDataBase::Update");
}

int CMDataBase::Delete(const CMReturnedDataRecord& record, const CMWorkUnitId&) {
  CMTraceScope trace(traceUnit, "CMDataBase::Delete", kTraceLevelPublic);
  if (CMGRVDatabase* store = relationalStore.get()) return storeAnswer(store->Delete(record));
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
    if (!relationalStore && !open_.load()) return 0;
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
  if (!relationalStore && !open_.load()) return 0;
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
