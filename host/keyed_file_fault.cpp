/*
 * Decides which writes fail and cleans up in the inner service after those that do. Each write
 * first takes a number in injected(), which compares it with the range failWrite set. Adds are
 * then also checked against one chosen file, found through the handles that opened() records. The
 * counters are atomics, while the state for adds is guarded by addsMutex_.
 */
#include "host/keyed_file_fault.h"

#include "host/trace.h"

namespace zebhost {

void FaultInjectingKeyedFileService::failWrite(int n, int status, int count, int reason) {
  // With 5 writes done, n = 2 and count = 3 choose writes 7 to 9.
  const int from = writes_.load() + n;
  status_.store(status);
  reason_.store(reason);
  failUntil_.store(count == 0 ? 0 : from + count - 1);
  // Stored last because it arms the failure: a thread that reads the new start finds status,
  // reason and end already set.
  failFrom_.store(from);
}

void FaultInjectingKeyedFileService::failNext(KeyedCall call, int status, bool passThrough) {
  const int index = static_cast<int>(call);
  passThrough_[index].store(passThrough);
  // Stored after the pass-through flag, since call() takes the status first and then reads the
  // flag.
  nextStatus_[index].store(status);
}

// The total that failedWrites() reports is kept.
void FaultInjectingKeyedFileService::clearFaults() {
  failAddsTo("", 0);
  for (auto& status : nextStatus_) status.store(0);
  failFrom_.store(0);
  writes_.store(0);
}

int FaultInjectingKeyedFileService::injected() {
  // The atomic increment gives concurrent writes different numbers. A write that fails uses up its
  // number too.
  const int n = writes_.fetch_add(1) + 1;
  const int from = failFrom_.load();
  const int until = failUntil_.load();
  if (from == 0 || n < from || (until != 0 && n > until)) return kKeyedOk;
  failed_.fetch_add(1);
  noteKeyedWriteError(reason_.load());
  if (const int reason = reason_.load(); reason != 0) {
    tracePrintf("ZEBHKFSV", "injected failure of write %d: %s (%d)", n, keyedReasonText(reason).c_str(), reason);
  } else {
    tracePrintf("ZEBHKFSV", "injected failure of write %d", n);
  }
  return status_.load();
}

namespace {

std::string lastPart(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The generation must match too: the same object under another generation counts as another file.
bool sameFile(KeyedHandle a, KeyedHandle b) { return a.object == b.object && a.generation == b.generation; }

}  // namespace

void FaultInjectingKeyedFileService::failAddsTo(const std::string& name, int reason, bool reopened) {
  std::lock_guard<std::mutex> hold(addsMutex_);
  addsName_ = lastPart(name);
  addsReason_ = reason;
  addsReopened_ = reopened;
  // Looks up the file open now, so that the failure need not wait for the next open.
  const auto found = openFiles_.find(addsName_);
  addsFile_ = found != openFiles_.end() ? found->second : KeyedHandle{};
}

void FaultInjectingKeyedFileService::opened(const std::string& name, KeyedHandle file) {
  std::lock_guard<std::mutex> hold(addsMutex_);
  const std::string part = lastPart(name);
  openFiles_[part] = file;
  // Without addsReopened_ the target stays the earlier handle, and a file opened later under the
  // name takes adds.
  if (addsReopened_ && part == addsName_) addsFile_ = file;
}

bool FaultInjectingKeyedFileService::addRefused(KeyedHandle file) {
  int reason = 0;
  {
    // Held only while the target is compared and the reason copied, so the trace below runs
    // without the lock.
    std::lock_guard<std::mutex> hold(addsMutex_);
    if (addsName_.empty() || addsFile_.object == nullptr || !sameFile(file, addsFile_)) return false;
    reason = addsReason_;
  }
  failed_.fetch_add(1);
  noteKeyedWriteError(reason);
  tracePrintf("ZEBHKFSV", "injected failure of an add: %s (%d)", keyedReasonText(reason).c_str(), reason);
  return true;
}

int FaultInjectingKeyedFileService::addRecord(KeyedHandle file, const void* key, int keyLength, const void* record,
                                              int recordLength) {
  // Asked first, so an add refused by file name is still counted as a write, and no add counts as
  // failed twice.
  if (int status = injected()) return status;
  if (addRefused(file)) return kKeyedRefused;
  return inner_.addRecord(file, key, keyLength, record, recordLength);
}

int FaultInjectingKeyedFileService::updateHeldRecord(KeyedHandle held, const void* record, int recordLength) {
  if (int status = injected()) {
    inner_.releaseHeldRecord(held);  // as a failed update of the service leaves it
    return status;
  }
  return inner_.updateHeldRecord(held, record, recordLength);
}

int FaultInjectingKeyedFileService::deleteHeldRecord(KeyedHandle held) {
  if (int status = injected()) {
    inner_.releaseHeldRecord(held);
    return status;
  }
  return inner_.deleteHeldRecord(held);
}

int FaultInjectingKeyedFileService::commitBatch(KeyedHandle file) {
  if (int status = injected()) {
    // The caller gets the injected status; what abortBatch returns is dropped.
    inner_.abortBatch(file);
    return status;
  }
  return inner_.commitBatch(file);
}

int FaultInjectingKeyedFileService::commitBatchDeferringSync(KeyedHandle file) {
  if (int status = injected()) {
    inner_.abortBatch(file);
    return status;
  }
  return inner_.commitBatchDeferringSync(file);
}

}  // namespace zebhost
