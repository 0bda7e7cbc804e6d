#pragma once
// The host's keyed-file service: files of fixed-length keys and records kept in key
// order, reached through handles. One implementation stands on LMDB (one environment
// per file, in the data directory, setting ZEB_DATA_DIR, default "./data", created when
// missing); wrappers of the interface inject faults for tests. Only host/ knows LMDB.
//
// Handles. Every file, cursor and held record is an object of the service, reached by a
// handle: the object's pointer and the 16-bit generation it had when it was handed out.
// Ending the object (close, end, release, update, delete) bumps its generation, so a
// kept handle goes stale; objects are pooled, never freed while the process runs, so a
// stale handle can always be recognised (`isCurrent`) without touching a file.
//
// Statuses (the answer of every operation):
//   0 kKeyedOk       success
//   2 kKeyedStale    the handle's generation no longer matches its object; nothing done
//   5 kKeyedNotFound end of data, no record there, or (open without create) no such file
//   8 kKeyedRefused  refused: wrong key or record length, a key that exists already,
//                    a file that is not a keyed file or has another layout, a data
//                    directory that cannot be used, a failed write or commit
// Every failure other than 5 writes one line to the host trace (unit "ZEBHKFSV").
// Reasons (open, close, end calls) are 0, or the system or LMDB error code of a failure.
//
// Reading and writing.
// - A browse cursor starts at the first key not less than the given key (a shorter key
//   is padded with zero bytes) and reads the records committed when it started.
// - An update cursor reads the same way and holds the record last read: update, delete
//   or release it through the held-record handle. The cursor keeps the file's write
//   transaction for its life: its writes commit together when the cursor ends, and
//   other threads' writes to the file wait until then.
// - addRecord never overwrites: an existing key answers 8.
// - Writes of a thread that holds the file's write transaction (an update cursor or a
//   batch, through any handle of the same file) join it, so a thread never waits for
//   itself. A write outside both commits on its own before the call returns.
// - beginBatch/commitBatch make every write between them one atomic step (nested
//   batches join the outermost; the outermost commit commits). A commit that fails
//   (also one asked while an update cursor is still open on the batch: 8) writes
//   nothing and ends the batch; abortBatch discards the writes. Either ends the update
//   cursors still open on the batch. Close ends a file's cursors and discards the
//   uncommitted writes of its open batch or update cursor (and answers 8 then).
// Growth: a file's map grows as its records need, as far as its disk holds; a write
// that finds the disk full is refused (8) with the system's text in its trace line, and
// the file keeps what was committed before.
// Durability: a committed write survives a kill of the process. With ZEB_DB_SYNC=YES
// (the default, read at open) every commit is also synced to disk, except one asked
// through commitBatchDeferringSync; with NO none is, and `syncFile` syncs at the points
// the caller chooses.
// Thread safety: the service may be called from any thread; each handle is used by one
// thread at a time (its owner serialises).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace zebhost {

inline constexpr int kKeyedOk = 0;
inline constexpr int kKeyedStale = 2;
inline constexpr int kKeyedNotFound = 5;
inline constexpr int kKeyedRefused = 8;

// Reasons of an open refused (8) because the existing file is no whole keyed file of the
// layout, found by reading it before anything maps or writes it; a failed read gives the
// system error instead.
inline constexpr int kKeyedFileCutShort = -30600;     // smaller than its header records
inline constexpr int kKeyedFileBadHeader = -30601;    // no valid header: overwritten, or no keyed file
inline constexpr int kKeyedFileBadPage = -30602;      // a page of its contents is damaged
inline constexpr int kKeyedFileOtherLayout = -30603;  // a keyed file of another layout (another file's)
inline constexpr int kKeyedFileNotKeyed = -30604;     // a file of the same kind that this service did not make
// Reason of an open without create that answers 5 for an existing file of no bytes: such
// a file holds nothing, as a missing one, and is made anew only by an open with create.
inline constexpr int kKeyedFileEmpty = -30605;
// Every record carries a checksum of its key and bytes beside it (the record's bytes stay
// as written). Reason of a refused open (8) whose file holds a record that fails it, and
// of a read of such a record (8): the record is never handed out.
inline constexpr int kKeyedFileBadRecord = -30606;
// Reason of an open that succeeded (0) on a file made before records carried checksums:
// the file passed the whole check of its pages, and its records were given checksums.
inline constexpr int kKeyedFileChecksumsAdded = -30607;

// The words for a reason: one of the service's own codes above, or the system or LMDB
// error's text.
std::string keyedReasonText(int reason);

// The system or LMDB error behind the last write this thread's service refused (0: none
// said), kept until the next refusal on the thread: a caller that reports many refused
// writes once says why with it (the service answers only its status).
int lastKeyedWriteError();
// Kept by a service as the thread's last refused write's error.
void noteKeyedWriteError(int error);

// What the last open of the bare file name in this process found, in words: the damage
// that refused it (a damaged record with its key), or the records given checksums; ""
// when it found nothing to say.
std::string keyedFileFinding(const std::string& name);

// How a file orders its keys, fixed when it is created.
enum class KeyOrder : std::uint8_t {
  kBytes = 0,    // unsigned bytes, left to right
  kDataKey = 1,  // 20-byte keys: bytes 0-15 as bytes, then bytes 16-19 as a
                 // little-endian unsigned sequence (chunk 256 follows chunk 255)
};

struct KeyedFileLayout {
  int keyLength = 0;     // every key, 1..511 bytes
  int recordLength = 0;  // every record written, 1 byte or more
  KeyOrder order = KeyOrder::kBytes;
};

// The service object behind a handle; its contents are the implementation's.
class KeyedObject {
 public:
  std::uint16_t generation() const { return generation_.load(std::memory_order_relaxed); }

 protected:
  KeyedObject() = default;
  ~KeyedObject() = default;
  // Atomic because a pooled object may be checked through a stale handle on one thread
  // while another thread uses it again.
  std::atomic<std::uint16_t> generation_{1};
};

struct KeyedHandle {
  std::uint16_t generation = 0;
  KeyedObject* object = nullptr;
};

// What a scan shows each record it reads to. The bytes are the service's and stay valid
// only during the call; the visitor answers whether the scan goes on, and must not call
// the service itself (a scan may hold the file's map meanwhile).
class KeyedRecordVisitor {
 public:
  virtual bool visit(const unsigned char* record, int recordLength) = 0;

 protected:
  ~KeyedRecordVisitor() = default;
};

// A visitor made of a callable `bool(const unsigned char*, int)`.
template <typename Visit>
class KeyedRecordVisit final : public KeyedRecordVisitor {
 public:
  explicit KeyedRecordVisit(Visit visit) : visit_(std::move(visit)) {}
  bool visit(const unsigned char* record, int recordLength) override { return visit_(record, recordLength); }

 private:
  Visit visit_;
};

// True when the handle still names its object.
inline bool isCurrent(KeyedHandle handle) {
  return handle.object != nullptr && handle.object->generation() == handle.generation;
}

class KeyedFileService {
 public:
  virtual ~KeyedFileService() = default;

  // Opens the file `name` (nameLength bytes, a bare name) of the data directory. With
  // create, a missing (or empty) file is made with the layout; an existing file must
  // have it and be whole, else 8 with a kKeyedFile* reason, and nothing was written.
  virtual int openFile(const char* name, int nameLength, const KeyedFileLayout& layout, bool create,
                       KeyedHandle* file, int* reason) = 0;
  virtual int closeFile(KeyedHandle file, int* reason) = 0;

  virtual int startBrowse(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) = 0;
  // Copies the next record into `buffer` (at least the file's record length) and gives
  // its length; 5 at the end.
  virtual int readNext(KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength) = 0;
  // Reads on as readNext does, showing each record to `visitor` until it answers false
  // (that record is read: the next read starts behind it; answers 0), the records end (5)
  // or a read fails. For a reader of many records, which it spares a copy and a call per
  // record. `buffer` (at least the record length) is where a service that can only copy
  // puts each record; the default reads through readNext.
  virtual int scanNext(KeyedHandle cursor, void* buffer, int bufferLength, KeyedRecordVisitor& visitor);
  virtual int endBrowse(KeyedHandle cursor, int* reason) = 0;

  virtual int addRecord(KeyedHandle file, const void* key, int keyLength, const void* record,
                        int recordLength) = 0;
  // Copies the record of exactly `key` (the file's whole key length) into `buffer` (at
  // least the record length) and gives its length; 5 when the file has none. The caller
  // reads as its own update cursor would: a thread that holds the file's write
  // transaction sees its uncommitted writes, any other what is committed. No cursor is
  // started and nothing is held: for a caller that mostly finds no record, or one it
  // leaves as it is.
  virtual int readRecord(KeyedHandle file, const void* key, int keyLength, void* buffer, int bufferLength,
                         int* recordLength) = 0;

  virtual int startUpdate(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) = 0;
  // As readNext, and holds the record read (a record still held is released first).
  virtual int readNextForUpdate(KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength,
                                KeyedHandle* held) = 0;
  virtual int updateHeldRecord(KeyedHandle held, const void* record, int recordLength) = 0;
  virtual int deleteHeldRecord(KeyedHandle held) = 0;
  virtual int releaseHeldRecord(KeyedHandle held) = 0;
  // Ends the cursor and commits its writes when nothing else holds the transaction; a
  // failed commit answers 8 (the writes are lost) and the cursor still ends.
  virtual int endUpdate(KeyedHandle cursor, int* reason) = 0;

  virtual int beginBatch(KeyedHandle file) = 0;
  virtual int commitBatch(KeyedHandle file) = 0;
  // commitBatch for a writer that keeps what it writes durable elsewhere (a redo log)
  // until it syncs the file: with ZEB_DB_SYNC=YES the batch's records reach the disk
  // before the commit returns, the file's pointer to them only with the next synced
  // commit or syncFile. A power loss before then takes the file back to the commit
  // before this one, whole; a kill of the process loses nothing. A service that cannot
  // defer commits as commitBatch does.
  virtual int commitBatchDeferringSync(KeyedHandle file) { return commitBatch(file); }
  virtual int abortBatch(KeyedHandle file) = 0;
  // Forces everything committed so far in the file to disk.
  virtual int syncFile(KeyedHandle file) = 0;
  // The number of records committed in the file, without reading them (the store keeps
  // the count): for a caller that sizes its tables before a read of the whole file.
  virtual int countRecords(KeyedHandle file, std::uint64_t* count) = 0;
};

// The LMDB service of the process.
KeyedFileService& lmdbKeyedFileService();

// The service that openers use: the LMDB one unless a test installed another.
KeyedFileService& keyedFileService();
// Installs a service and answers the one it replaces; null puts the LMDB one back.
KeyedFileService* setKeyedFileService(KeyedFileService* service);

// The map size files are opened with from now on (a file larger already opens at its
// own size); 0 puts back the default. For tests, which make it small to reach growth.
void setKeyedFileInitialMapSize(std::size_t bytes);
// While set, write transactions begun from now on count the map's room as unbounded, as
// a misjudged count would: one that fills the map is then refused whole. For tests of
// that refusal, which a sound count never reaches.
void setKeyedFileRoomOverstated(bool overstated);

// While false, files made from now on carry no checksums and files without them are left
// so, as older builds made and left them. For tests of such files; true otherwise.
void setKeyedFileChecksums(bool written);

// Keeps one batch of a file open for a scope: commit() commits it; a batch still open
// when the scope ends is aborted.
class KeyedBatch {
 public:
  KeyedBatch(KeyedFileService& service, KeyedHandle file)
      : service_(service), file_(file), status_(service.beginBatch(file)), open_(status_ == kKeyedOk) {}
  ~KeyedBatch() {
    if (open_) service_.abortBatch(file_);
  }
  KeyedBatch(const KeyedBatch&) = delete;
  KeyedBatch& operator=(const KeyedBatch&) = delete;

  // The status of the begin, until commit() answers its own.
  int status() const { return status_; }
  int commit() {
    if (!open_) return status_;
    open_ = false;
    status_ = service_.commitBatch(file_);
    return status_;
  }

 private:
  KeyedFileService& service_;
  KeyedHandle file_;
  int status_;
  bool open_;
};

}  // namespace zebhost
