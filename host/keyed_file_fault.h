#pragma once
// FaultInjectingKeyedFileService: a keyed-file service for tests that passes every call
// to another service and makes chosen writes fail, the way a crash test wraps its
// environment. Writes are counted from 1 over addRecord, updateHeldRecord,
// deleteHeldRecord and a batch's commit (synced or deferring its sync); a write chosen
// to fail answers its status without reaching the inner service, and leaves what a real failure leaves (the held record
// released, a failed commit's batch discarded). A reason given with the failure (a
// system error such as ENOSPC) is named with its text in the failure's trace line, as
// the service names the error of a real failure. Besides writes, the next call of one
// kind (open, close, start of a cursor, read of a cursor or by key, end of a cursor) can be
// made to fail,
// either before it reaches the inner service or after it ran there (only its status
// replaced: a close that fails yet closes). Install it with setKeyedFileService before
// the files are opened. The counters are atomics: any thread may call through it.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "host/keyed_file.h"

namespace zebhost {

enum class KeyedCall { kOpen, kClose, kStart, kRead, kEnd };

class FaultInjectingKeyedFileService final : public KeyedFileService {
 public:
  explicit FaultInjectingKeyedFileService(KeyedFileService& inner) : inner_(inner) {}

  // The n-th write from now fails with `status`; with `count` above 1 the writes after it
  // fail too (a full disk), with count 0 every later write; `reason` is the system error
  // the trace line names (0: none).
  void failWrite(int n, int status = kKeyedRefused, int count = 1, int reason = 0);
  // Every record added to the file of that name (its last path part) fails with status
  // 8 as a full disk fails it, naming `reason`: only in the file open under the name now
  // (a file made anew in its place has room), or with `reopened` in every later open
  // of it too. An empty name ends it.
  void failAddsTo(const std::string& name, int reason, bool reopened = false);
  // The next call of the kind answers `status`; with passThrough it runs first.
  void failNext(KeyedCall call, int status, bool passThrough = false);
  // Nothing fails any more; the write count starts again.
  void clearFaults();
  int writes() const { return writes_.load(); }
  int failedWrites() const { return failed_.load(); }

  int openFile(const char* name, int nameLength, const KeyedFileLayout& layout, bool create, KeyedHandle* file,
               int* reason) override {
    const int status =
        call(KeyedCall::kOpen, [&] { return inner_.openFile(name, nameLength, layout, create, file, reason); });
    if (status == kKeyedOk) opened(std::string(name, static_cast<std::size_t>(nameLength)), *file);
    return status;
  }
  int closeFile(KeyedHandle file, int* reason) override {
    return call(KeyedCall::kClose, [&] { return inner_.closeFile(file, reason); });
  }
  int startBrowse(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) override {
    return call(KeyedCall::kStart, [&] { return inner_.startBrowse(file, key, keyLength, cursor); });
  }
  int readNext(KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength) override {
    return call(KeyedCall::kRead, [&] { return inner_.readNext(cursor, buffer, bufferLength, recordLength); });
  }
  // A scan is a read of the cursor: a read failure due fails it before it shows a record.
  int scanNext(KeyedHandle cursor, void* buffer, int bufferLength, KeyedRecordVisitor& visitor) override {
    return call(KeyedCall::kRead, [&] { return inner_.scanNext(cursor, buffer, bufferLength, visitor); });
  }
  int endBrowse(KeyedHandle cursor, int* reason) override {
    return call(KeyedCall::kEnd, [&] { return inner_.endBrowse(cursor, reason); });
  }
  int addRecord(KeyedHandle file, const void* key, int keyLength, const void* record, int recordLength) override;
  int readRecord(KeyedHandle file, const void* key, int keyLength, void* buffer, int bufferLength,
                 int* recordLength) override {
    return call(KeyedCall::kRead,
                [&] { return inner_.readRecord(file, key, keyLength, buffer, bufferLength, recordLength); });
  }
  int startUpdate(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) override {
    return call(KeyedCall::kStart, [&] { return inner_.startUpdate(file, key, keyLength, cursor); });
  }
  int readNextForUpdate(KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength,
                        KeyedHandle* held) override {
    return call(KeyedCall::kRead,
                [&] { return inner_.readNextForUpdate(cursor, buffer, bufferLength, recordLength, held); });
  }
  int updateHeldRecord(KeyedHandle held, const void* record, int recordLength) override;
  int deleteHeldRecord(KeyedHandle held) override;
  int releaseHeldRecord(KeyedHandle held) override { return inner_.releaseHeldRecord(held); }
  int endUpdate(KeyedHandle cursor, int* reason) override {
    return call(KeyedCall::kEnd, [&] { return inner_.endUpdate(cursor, reason); });
  }
  int beginBatch(KeyedHandle file) override { return inner_.beginBatch(file); }
  // A failing commit aborts the batch in the inner service, so nothing of it is written.
  int commitBatch(KeyedHandle file) override;
  int commitBatchDeferringSync(KeyedHandle file) override;
  int abortBatch(KeyedHandle file) override { return inner_.abortBatch(file); }
  int syncFile(KeyedHandle file) override { return inner_.syncFile(file); }
  int countRecords(KeyedHandle file, std::uint64_t* count) override { return inner_.countRecords(file, count); }

 private:
  // The status this write fails with, or 0 when it goes through.
  int injected();
  void opened(const std::string& name, KeyedHandle file);
  // True when an add to `file` is to fail (failAddsTo).
  bool addRefused(KeyedHandle file);
  // Runs `run` unless a failure of the kind is due; answers the status that stands.
  template <typename Run>
  int call(KeyedCall kind, Run run) {
    const int index = static_cast<int>(kind);
    const int status = nextStatus_[index].exchange(0);
    if (status == 0) return run();
    if (passThrough_[index].load()) run();
    return status;
  }

  KeyedFileService& inner_;
  std::atomic<int> writes_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> failFrom_{0};  // 0: none
  std::atomic<int> failUntil_{0};  // last failing write; 0: no end
  std::atomic<int> status_{kKeyedRefused};
  std::atomic<int> reason_{0};
  std::atomic<int> nextStatus_[5] = {};  // by KeyedCall; 0: no failure due
  std::atomic<bool> passThrough_[5] = {};
  std::mutex addsMutex_;
  std::string addsName_;  // empty: no add fails
  bool addsReopened_ = false;
  int addsReason_ = 0;
  KeyedHandle addsFile_;  // the file open under the name when failAddsTo was asked, or since
  std::map<std::string, KeyedHandle> openFiles_;  // the last handle of each name
};

}  // namespace zebhost
