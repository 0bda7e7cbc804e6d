#include "database/data_base.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <string>

#include "database/audit_log.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/settings.h"
#include "host/trace.h"
#include "foundation/config_mgr_thread.h"
#include "objectmodel/attribute_set.h"

namespace {

constexpr const char* kUnit = "ZEBCDBDB";
zebhost::TraceUnit traceUnit{kUnit};

// The process-wide store choice: set while a database uses the relational store.
std::unique_ptr<CMGRVDatabase> relationalStore;
const CM_Log* messageLog = nullptr;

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
      deferredUpdateLock_("Deferred DB Update Lock", nullptr, 0) {
  CMTraceScope trace(traceUnit, "CMDataBase::CMDataBase", kTraceLevelPublic);
  if (traceUnit.on(0x08)) zebhost::tracePrintf(kUnit, " Parm:dname=%s, Log =%p\n", name, static_cast<const void*>(log));
  messageLog = log;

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
  if (messageLog == log_) messageLog = nullptr;
}

CMGRVDatabase* CMDataBase::getRelationalStore() { return relationalStore.get(); }

const CM_Log* CMDataBase::getMessageLog() { return messageLog; }

bool CMDataBase::openKeyedFiles() {
  const std::string base = name_ != nullptr ? name_ : kDefaultName;
  dataFileName_ = base + "D";
  indexFileName_ = base + "A";
  dataFile_.setdbname(dataFileName_.c_str());
  dataFile_.setFileLayout({CMDataFileRecord::kKeySize, CMDataFileRecord::kSize, zebhost::KeyOrder::kDataKey}, 1);
  pointDataFileAtRecordBuffer();
  alternateIndex_.setdbname(indexFileName_.c_str());
  alternateIndex_.setFileLayout({CMAlternateIndexRecord::kKeySize, CMAlternateIndexRecord::kSize,
                                 zebhost::KeyOrder::kBytes},
                                1);
  pointIndexAtIndexBuffer();

  if (!dataFile_.Open()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD2", "CMDataBase::CMDataBase", kOpOpen);
    dataFile_.Close();
    // The threads still run so that the configuration can stop in order; every record
    // operation answers 0.
    return true;
  }
  open_ = 1;
  rootImage_.clear();

  if (!alternateIndex_.Open()) {
    PrintTrb9Error(&alternateIndex_, log_, "KEYA", "CMDataBase::CMDataBase", kOpOpen);
    open_ = 0;
    dataFile_.Close();
    return false;
  }
  if (!readrootrecord()) {
    rootImage_.clear();
    if (!saverootrecord()) {
      closeKeyedFiles();
      return false;
    }
  }
  return buildAlternateIndexAtStart();
}

bool CMDataBase::buildAlternateIndexAtStart() {
  bool built = false;
  if (isAlternateIndexEmpty()) {
    if (constructAlternateIndex().bad()) {
      open_ = 0;
      closeKeyedFiles();
      return false;
    }
    built = true;
  }
  if (!built && equalsIgnoringCase(zebhost::getSetting("ZEB_REBUILD_ALT_INDEX", "NO"), "YES")) {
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
    CMLockGuard hold(deferredUpdateLock_, kLockExclusive);
    unavailable_ = 0;
    ended_ = 0;
    stopRequested_ = 0;
  }
  dataBaseThread_ = std::make_unique<CMConfigMgrThread>(nullptr, &DataBaseBackgroundProcessor, this, 0, 0);
  dataBaseThread_->start(nullptr);
  // The logger is kept and joined too: it uses this object until its last instruction,
  // so the database must not go while the thread still runs.
  loggerStop_ = 0;
  loggerThread_ = std::make_unique<CMConfigMgrThread>(nullptr, &BackgroundDataBaseLogger, this, 0, 0);
  loggerThread_->start(nullptr);
}

int CMDataBase::DataBaseBackgroundProcessor(void* argument, CMThread*) {
  static_cast<CMDataBase*>(argument)->backgroundProcessing();
  return 0;
}

int CMDataBase::BackgroundDataBaseLogger(void* argument, CMThread*) {
  static_cast<CMDataBase*>(argument)->loggerProcessing();
  return 0;
}

void CMDataBase::backgroundProcessing() {
  CMRecoveryFrame frame(kUnit, "CMDataBase::backgroundProcessing");
  for (;;) {
    {
      CMLockGuard hold(deferredUpdateLock_, kLockExclusive);
      if (stopRequested_) ended_ = 1;
      if (ended_) break;
    }
    wakeEvent_.wait();
  }
}

void CMDataBase::loggerProcessing() {
  while (!loggerStop_.load()) loggerWakeEvent_.wait();
}

void CMDataBase::wakeup() { wakeEvent_.post(); }

void CMDataBase::quiesce() {
  CMTraceScope trace(traceUnit, "CMDataBase::quiesce", kTraceLevelPublic);
  std::unique_ptr<CMConfigMgrThread> thread;
  {
    CMLockGuard hold(deferredUpdateLock_, kLockExclusive);
    if (dataBaseThread_) {
      stopRequested_ = 1;
      wakeup();
      thread = std::move(dataBaseThread_);
    }
  }
  if (thread) thread->waitForThreadToFinish();
  thread.reset();
  if (loggerThread_) {
    loggerStop_ = 1;
    loggerWakeEvent_.post();
    loggerThread_->waitForThreadToFinish();
    loggerThread_.reset();
  }
}

void CMDataBase::diagDump() const { internalTrace_.print(); }

void CMDataBase::PrintTrb9Error(const Trb9_Class* file, const CM_Log* log, const char* label, const char* function,
                                int operation) {
  if (log == nullptr) log = messageLog;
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

int CMDataBase::Get(CMReturnedRecordSet& set, const CMRealDBKey& key) {
  CMTraceScope trace(traceUnit, "CMDataBase::Get", kTraceLevelPublic);
  if (CMGRVDatabase* store = relationalStore.get()) {
    CMLockGuard hold(deferredUpdateLock_, kLockShared);
    return store->Get(set, key).OK() ? 1 : 0;
  }
  if (!open_.load()) return 0;
  return keyedGet(set, key);
}

int CMDataBase::Put(const CMReturnedDataRecord& record, const CMWorkUnitId&) {
  CMTraceScope trace(traceUnit, "CMDataBase::Put", kTraceLevelPublic);
  if (CMGRVDatabase* store = relationalStore.get()) return store->Put(record).OK() ? 1 : 0;
  if (!open_.load()) return 0;
  return writeRecord(record, "CMDataBase::Put");
}

int CMDataBase::Update(const CMReturnedDataRecord& record, const CMWorkUnitId&) {
  CMTraceScope trace(traceUnit, "CMDataBase::Update", kTraceLevelPublic);
  if (CMGRVDatabase* store = relationalStore.get()) return store->Update(record).OK() ? 1 : 0;
  if (!open_.load()) return 0;
  return writeRecord(record, "CMDataBase::Update");
}

int CMDataBase::Delete(const CMReturnedDataRecord& record, const CMWorkUnitId&) {
  CMTraceScope trace(traceUnit, "CMDataBase::Delete", kTraceLevelPublic);
  if (CMGRVDatabase* store = relationalStore.get()) return store->Delete(record).OK() ? 1 : 0;
  if (!open_.load()) return 0;
  return keyedDelete(record);
}

void CMDataBase::getGlobalAttributes(CMAttributeSet& set) const {
  CMTraceScope trace(traceUnit, "CMDataBase::getGlobalAttributes", kTraceLevelPublic);
  set = CMAttributeSet(rootImage_.text.c_str(), 1);
}

void CMDataBase::saveGlobalAttributes(CMAttributeSet& set) {
  CMTraceScope trace(traceUnit, "CMDataBase::saveGlobalAttributes", kTraceLevelPublic);
  if (!open_.load()) return;
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  auto active = std::make_unique<CMAttribute>(kActiveWorkUnitsAttribute, 0);
  getActiveWorkUnits(*active);
  if (active->getCount() > 0) set.insert(active.release());
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  rootImage_.text = text.c_str();
  saverootrecord();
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

int CMDataBase::readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int) {
  return Get(set, CMRealDBKey(key));
}

int CMDataBase::applyWrites(const std::vector<CMDeferredUpdate>& writes,
                            const std::vector<const CMAuditLogRecord*>& auditRecords) {
  CMTraceScope trace(traceUnit, "CMDataBase::applyWrites", kTraceLevelPublic);
  const CMWorkUnitId unit = registerWorkUnit();
  auto apply = [&](const CMDeferredUpdate& write) {
    switch (write.getKind()) {
      case CMDeferredUpdate::kInsert:
        return Put(write.getRecord(), unit);
      case CMDeferredUpdate::kUpdate:
        return Update(write.getRecord(), unit);
      case CMDeferredUpdate::kDelete:
        return Delete(write.getRecord(), unit);
    }
    return 0;
  };
  int done = 1;
  if (!relationalStore && open_.load()) {
    CMLockGuard hold(dataBaseLock_, kLockExclusive);
    CMKeyedFileBatch dataBatch(dataFile_);
    CMKeyedFileBatch indexBatch(alternateIndex_);
    for (const CMDeferredUpdate& write : writes) {
      if (!apply(write)) {
        done = 0;
        break;
      }
    }
    if (done && !dataBatch.Commit()) {
      PrintTrb9Error(&dataFile_, log_, "TRB9T", "CMDataBase::applyWrites", kOpWrite);
      done = 0;
    }
    if (!done) {
      // The batch is discarded: the counts entered for its records no longer hold, and
      // the store is asked again the next time.
      for (const CMDeferredUpdate& write : writes) {
        const CMDataBaseKey& key = write.getRecord().getKey();
        recordCounts_.saveNumRecordsRequired(key.getHandle(), key.getParentHandle(), 0);
      }
    } else if (!indexBatch.Commit()) {
      // The data is written; the index can be rebuilt from it ("ZEB_REBUILD_ALT_INDEX").
      PrintTrb9Error(&alternateIndex_, log_, "TRB9A", "CMDataBase::applyWrites", kOpWrite);
      done = 0;
    }
  } else {
    for (const CMDeferredUpdate& write : writes) {
      if (!apply(write)) return 0;
    }
  }
  if (done && auditLog_ != nullptr && !auditRecords.empty()) auditLog_->writeToAuditLog(auditRecords);
  return done;
}
