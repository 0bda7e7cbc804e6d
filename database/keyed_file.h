#pragma once
// Trb9_Class: the one channel through which the configuration database and the name
// service reach a keyed file of the host (host/keyed_file.h): one object per open file.
// It opens and closes the file, keeps at most one cursor (a browse cursor, or an update
// cursor holding the record last read), adds, updates and deletes records, offers a
// secondary browse whose cursor the caller keeps, reports every failure as message 92
// (a failed open also with a trace line naming the system error of its reason),
// frames every service call in the trace (class 0x40) and, while the database's
// component trace is on, records each cursor and record call in the database's
// internal trace. It knows no record layout: the owner sets keyBuffer, keyLength,
// recordBuffer and recordLength (its own storage) before each call.
//
// Operations answer 1 on success and 0 on failure (the secondary-cursor operations the
// raw status); `getStatus` then holds the service's status (2 stale handle, 5 end of
// data or no record, 8 refused; 8 also when DeleteByKey or UpdateByKey finds no record
// with the key). Nothing is thrown. The object has no lock: its owner serialises every
// use (the database under its database lock, the name service on its own thread).
//
// Beyond the old channel: the layout and the create flag given to setFileLayout decide
// how Open opens the file; a batch (BeginBatch .. CommitBatch, or CMKeyedFileBatch)
// makes the writes between one atomic step; the service used is the one installed when
// Open ran, so tests can inject failures.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "database/data_base_internal_trace.h"
#include "foundation/memory_manager.h"
#include "host/keyed_file.h"


class Trb9_Class : public CMMemoryManager {
 public:
  static constexpr int kFileNameSize = 256;
  // openMode bits.
  static constexpr int kReadable = 1;
  static constexpr int kWritable = 2;
  // cursorType values, and the modes of OpenCursor.
  static constexpr int kNoCursor = 0;
  static constexpr int kBrowseCursor = 1;
  static constexpr int kUpdateCursor = 2;

  Trb9_Class();
  ~Trb9_Class() override;
  Trb9_Class(const Trb9_Class&) = delete;
  Trb9_Class& operator=(const Trb9_Class&) = delete;

  // The file's name (at most 255 characters are kept).
  void setdbname(const char* name);
  // Key length, record length and key order of the file; with createWhenMissing 1 Open
  // makes a missing file, with 0 a missing file does not open (status 5).
  void setFileLayout(const zebhost::KeyedFileLayout& layout, int createWhenMissing);

  int Open();
  // Answers 1 whenever the file was open, also when the service's close failed.
  int Close();
  int OpenCursor(int mode);
  int CloseCursor();
  int ReadNext();
  // Reads on with the browse cursor, showing each record in place to `visitor` (the
  // service's bytes, valid during the call only) until it answers false (1; that record
  // is read) or the records end or a read fails (0, the status says which). Each record
  // shown is a read as for ReadNext, in the internal trace too; recordBuffer is room the
  // service may copy into.
  int ScanNext(zebhost::KeyedRecordVisitor& visitor);
  int DeleteCurrent();
  int UpdateCurrent();
  int AddRecord();
  // Reads the record of the key in keyBuffer (keyLength: the whole key) into
  // recordBuffer without a cursor (none may be open): 1 when there is one; 0 with status
  // 5 when there is none (silent), else a failure (message 92). Sees the uncommitted
  // writes of the caller's own batch.
  int ReadByKey();
  int DeleteByKey();
  int UpdateByKey();

  int OpenSecondaryCursor(zebhost::KeyedHandle* cursorOut, const void* key, int keyLength);
  int BrowseWithSecondaryCursor(zebhost::KeyedHandle cursor, void* buffer, int bufferLength, int* lengthOut);
  int CloseSecondaryCursor(zebhost::KeyedHandle cursor, int* reasonOut);

  // Several writes as one atomic step; no cursor may be open at the commit. A batch
  // still open at Close is discarded.
  int BeginBatch();
  int CommitBatch();
  // CommitBatch whose sync waits for the next synced commit or Sync: a power loss
  // before then takes the file back to the commit before, whole (the keyed-file
  // service's commitBatchDeferringSync).
  int CommitBatchDeferringSync();
  int AbortBatch();
  // Forces what was committed to disk (for the database log's sync points).
  int Sync();
  // The number of committed records, read from the store's own count; 0 when the file
  // is not open or the count cannot be read.
  std::uint64_t CountRecords();

  void ErrorMessage(const char* text) const;

  // Appends the entry to the database's internal trace (which owns it from then on);
  // deletes it when there is no database.
  static void saveTraceData(CMDataBase_InternalTraceEntry* entry);

  const char* getFileName() const { return fileName_; }
  int getOpenMode() const { return openMode_; }
  int getStatus() const { return status_; }
  int getReason() const { return reason_; }
  // While quiet, a failure is traced but says nothing on the console: a caller that
  // expects many of the same (every write on a full disk) says them once itself.
  void setQuietFailures(bool quiet) { quietFailures_ = quiet; }
  int isRecordHeld() const { return recordHeld_; }
  int getCursorType() const { return cursorType_; }
  int getReadLength() const { return readLength_; }
  // Counts the calls that may have changed the file's records as a reader sees them
  // (writes, batch ends, opens and closes), made or only tried: what a reader learnt of
  // the records still holds while the count is the one it learnt it at.
  std::uint64_t getChangeCount() const { return changes_.load(std::memory_order_relaxed); }

  // The caller's buffers, set by the owner before each operation.
  unsigned char* keyBuffer = nullptr;
  int keyLength = 0;
  unsigned char* recordBuffer = nullptr;
  int recordLength = 0;

 private:
  // CommitBatch, deferring the sync when asked.
  int commitBatch(bool deferSync);
  // Message 92 with the function text, status and reason; at trace class 0x80 a dump
  // of the key under `dumpTitle` (none when null).
  void failure(const char* function, int status, int reason, const char* dumpTitle) const;
  // A call of the service framed by the trace lines of class 0x40.
  template <typename Call>
  int serviceCall(const char* calling, const char* exited, Call call);
  // The internal-trace entry of a cursor or record call, while the trace is on. Every
  // record read asks: with the trace off this is one look at the environment's answer,
  // and the recording itself is out of line.
  void recordCall(int kind, bool withKey, bool withData) const {
    CMDataBaseTraceServices* services = CMDataBaseTraceServices::current();
    if (services != nullptr && services->isDataBaseTraceActive()) {
      recordCallOn(*services, kind, withKey, withData ? recordBuffer : nullptr, recordLength);
    }
  }
  // With `data` null the entry carries no data.
  void recordCallOn(CMDataBaseTraceServices& services, int kind, bool withKey, const unsigned char* data,
                    int dataLength) const;
  // The end of a read that found no record: silent at the end of the data unless asked.
  void readFailed(const char* function, const char* dumpTitle) const;
  void releaseHeld();
  void noteChange() { changes_.fetch_add(1, std::memory_order_relaxed); }
  // DeleteByKey and UpdateByKey: the cursor cycle on the record with the key.
  int changeByKey(bool update);

  char fileName_[kFileNameSize] = {};
  int openMode_ = 0;
  int status_ = 0;
  int reason_ = 26;
  bool quietFailures_ = false;
  zebhost::KeyedHandle fileHandle_;
  zebhost::KeyedHandle heldRecord_;
  zebhost::KeyedHandle cursor_;
  int recordHeld_ = 0;
  int cursorType_ = kNoCursor;
  int readLength_ = 0;

  zebhost::KeyedFileLayout layout_;
  int createWhenMissing_ = 0;
  zebhost::KeyedFileService* service_ = nullptr;  // the installed service, from Open on
  std::atomic<std::uint64_t> changes_{0};
  // The record that DeleteByKey and UpdateByKey read the key's record into, kept from
  // one to the next: the root record is saved by an update by key at every commit.
  std::vector<unsigned char> scratch_;
};

// Keeps a batch of the file open for a scope: Commit() commits it, and a batch still
// open when the scope ends is aborted, so no early return leaves the file's write
// transaction held.
class CMKeyedFileBatch {
 public:
  explicit CMKeyedFileBatch(Trb9_Class& file) : file_(file), open_(file.BeginBatch() != 0) {}
  ~CMKeyedFileBatch() {
    if (open_) file_.AbortBatch();
  }
  CMKeyedFileBatch(const CMKeyedFileBatch&) = delete;
  CMKeyedFileBatch& operator=(const CMKeyedFileBatch&) = delete;

  // 1 when the batch began.
  int isOpen() const { return open_ ? 1 : 0; }
  // 1 when every write of the batch is committed.
  int Commit() {
    if (!open_) return 0;
    open_ = false;
    return file_.CommitBatch();
  }
  // Commit through CommitBatchDeferringSync.
  int CommitDeferringSync() {
    if (!open_) return 0;
    open_ = false;
    return file_.CommitBatchDeferringSync();
  }

 private:
  Trb9_Class& file_;
  bool open_;
};
