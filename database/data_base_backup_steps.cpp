// The database's backup: the request, which waits, and the steps of the database
// thread, which writes the file between its other work.

#include <algorithm>

#include "database/backup_record_sources.h"
#include "database/data_base.h"
#include "foundation/config_environment.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCDBDB";
constinit const zebhost::TraceUnit kTrace(kUnit);

}  // namespace

unsigned CMDataBase::backup(const char* fileName, CMSubstitutionText* text, std::function<void(unsigned)> onFailure) {
  CMTraceScope trace(kTrace, "CMDataBase::backup", kTraceLevelPublic);
  BackupRequest request;
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    if (backupRequest_ != nullptr) return CMDataBaseBackup::kBusy;
    if (fileName == nullptr || fileName[0] == '\0') return CMDataBaseBackup::kNoFileName;
    if (stopRequested_ || ended_ || !dataBaseThread_) return cmrc::wide(cmrc::kWorkEnded);
    request.fileName = fileName;
    request.text = text;
    request.onFailure = std::move(onFailure);
    backupRequest_ = &request;
  }
  wakeup();
  {
    std::unique_lock<QueueLock> hold(queueLock_);
    queueChanged_.wait(hold, [&] { return request.done != 0; });
    backupRequest_ = nullptr;
  }
  if (request.result != 0) return request.result;
  return CMDataBaseBackup::succeeded(request.fileName, text);
}

bool CMDataBase::backupPass() {
  BackupRequest* request = nullptr;
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    if (backupRequest_ == nullptr || backupRequest_->done) return false;
    request = backupRequest_;
  }
  unsigned rc = 0;
  bool ended = false;
  if (!isBackupRunning()) {
    if (!startBackup(*request, rc, ended)) return false;
  } else {
    // The keyed files are used under the database lock.
    CMLockGuard hold(dataBaseLock_, kLockExclusive);
    rc = backupRun_->writeNext(ended, request->text);
  }
  if (rc != 0 || ended) endBackup(*request, rc);
  return isBackupRunning();
}

bool CMDataBase::startBackup(BackupRequest& request, unsigned& rc, bool& ended) {
  // Under the database lock, as a commit lists and queues its writes: no unit can be
  // half queued, and the root record's chunks are read as one.
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  {
    std::lock_guard<QueueLock> queue(queueLock_);
    // Every committed unit goes into the backup: it waits until their writes are applied.
    if (pending_.hasReadyParent()) return false;
    if (!pending_.empty()) {
      // A write that failed holds its queue until the next warm start: the store is not
      // whole, and nothing here would ever let the backup start.
      zebhost::tracePrintf(kUnit, "Backup refused: a queued write failed and waits for recovery");
      request.result = cmrc::wide(cmrc::kWorkEnded);
      request.done = 1;
      queueChanged_.notify_all();
      return false;
    }
  }
  if (CMGRVDatabase* store = getRelationalStore()) {
    backupSource_ = std::make_unique<CMRelationalBackupSource>(*store);
  } else {
    backupSource_ = std::make_unique<CMKeyedBackupSource>(dataFile_);
  }
  backupRun_ = std::make_unique<CMDataBaseBackup>(*backupSource_);
  rc = backupRun_->start(request.fileName, request.text);
  // The root record first and whole: the relational store gives it as one record.
  const int rootRecords = getRelationalStore() != nullptr ? 1 : std::max(rootRecordCount_, 1);
  for (int i = 0; rc == 0 && !ended && i < rootRecords; ++i) rc = backupRun_->writeNext(ended, request.text);
  return true;
}

void CMDataBase::endBackup(BackupRequest& request, unsigned rc) {
  rc = backupRun_->finish(rc, request.text);
  backupRun_.reset();
  backupSource_.reset();
  if ((rc == cmrc::wide(cmrc::kFileNotOpened) || rc == CMDataBaseBackup::kBrowseFailed ||
       rc == CMDataBaseBackup::kReadFailed) &&
      request.onFailure) {
    request.onFailure(rc);
  }
  std::lock_guard<QueueLock> hold(queueLock_);
  request.result = rc;
  request.done = 1;
  queueChanged_.notify_all();
}

void CMDataBase::abandonBackup() {
  BackupRequest* request = nullptr;
  {
    std::lock_guard<QueueLock> hold(queueLock_);
    if (backupRequest_ == nullptr || backupRequest_->done) return;
    request = backupRequest_;
  }
  if (isBackupRunning()) {
    endBackup(*request, CMDataBaseBackup::kStopped);
    return;
  }
  std::lock_guard<QueueLock> hold(queueLock_);
  request->result = cmrc::wide(cmrc::kWorkEnded);
  request->done = 1;
  queueChanged_.notify_all();
}
