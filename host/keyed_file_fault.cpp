#include "host/keyed_file_fault.h"

#include "host/trace.h"

namespace zebhost {

void FaultInjectingKeyedFileService::failWrite(int n, int status, int count, int reason) {
  const int from = writes_.load() + n;
  status_.store(status);
  reason_.store(reason);
  failUntil_.store(count == 0 ? 0 : from + count - 1);
  failFrom_.store(from);
}

void FaultInjectingKeyedFileService::failNext(KeyedCall call, int status, bool passThrough) {
  const int index = static_cast<int>(call);
  passThrough_[index].store(passThrough);
  nextStatus_[index].store(status);
}

void FaultInjectingKeyedFileService::clearFaults() {
  for (auto& status : nextStatus_) status.store(0);
  failFrom_.store(0);
  writes_.store(0);
}

int FaultInjectingKeyedFileService::injected() {
  const int n = writes_.fetch_add(1) + 1;
  const int from = failFrom_.load();
  const int until = failUntil_.load();
  if (from == 0 || n < from || (until != 0 && n > until)) return kKeyedOk;
  failed_.fetch_add(1);
  if (const int reason = reason_.load(); reason != 0) {
    tracePrintf("ZEBHKFSV", "injected failure of write %d: %s (%d)", n, keyedReasonText(reason).c_str(), reason);
  } else {
    tracePrintf("ZEBHKFSV", "injected failure of write %d", n);
  }
  return status_.load();
}

int FaultInjectingKeyedFileService::addRecord(KeyedHandle file, const void* key, int keyLength, const void* record,
                                              int recordLength) {
  if (int status = injected()) return status;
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
