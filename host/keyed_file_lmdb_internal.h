#pragma once
// The keyed-file service on LMDB. Each keyed file is one LMDB environment of its own (a
// file and its "-lock" file in the data directory), so a long update cursor on one file
// never holds the writer lock of another. An environment holds two named databases:
// "records" and "layout" (the key length, record length and key order it was made
// with, so a file opened with another layout is refused instead of misread, and a tenth
// byte 1 when every record carries its checksum: keyed_record_checksum.h). The stored
// value of a record is then its bytes followed by the checksum; reads check and strip it.
//
// Growth. An environment's map starts at the initial size and doubles whenever a write
// finds it full, as far as the file can reach on its disk. LMDB remaps only with no
// transaction of the environment inside a call, and a full map spoils the write
// transaction. Only the thread holding the write transaction grows the map, between
// its own calls; every read of the map through a cursor holds the environment's map
// lock shared, and the growth holds it alone. The writes of the open write transaction
// are kept in a journal to be written again into a fresh one. While the map surely has
// room for them (the pages a write can take at most, summed from the transaction's
// begin, stay within the map's free pages), the journal keeps only their keys: the
// records are read back from the transaction into the journal when that room is spent,
// before a write could meet a full map. A map whose room a transaction outgrew so grows
// before the next transaction begins, until it has room for as many writes. Cursors
// carry the number of remaps they were positioned under and find their place again by
// their last key.
//
// What the files of the service share: its constants, the journal, the environment and
// handle objects, and the service class (keyed_file_lmdb.cpp: files, single records and
// held ones, batches; keyed_file_lmdb_writer.cpp: the write transaction and the map's growth;
// keyed_file_lmdb_cursors.cpp: browse and update cursors). Included by those files only.

#include <lmdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/keyed_file.h"
#include "host/keyed_record_checksum.h"
#include "host/trace.h"

namespace zebhost::keyedlmdb {

inline constexpr const char* kUnit = "ZEBHKFSV";
inline constexpr int kMaxKeyLength = 511;  // LMDB's default key limit
// The map a file opens with. Address space only: the file grows with its records, and
// the map grows when they fill it.
inline constexpr std::size_t kMapSize = std::size_t{2} << 30;
inline std::atomic<std::size_t> initialMapSize{kMapSize};
// Set by tests alone: write transactions take their room as unbounded.
inline std::atomic<bool> roomOverstated{false};
// Reset read transactions kept per file for the next browse.
inline constexpr std::size_t kIdleReaders = 8;
// A browse reads ahead of its caller, under one hold of the map, at most this many
// records and bytes: enough that the hold's cost and the wait for the map's bytes are
// shared by many records, little enough to stay in the processor's nearest cache.
inline constexpr std::size_t kReadAheadRecords = 64;
inline constexpr std::size_t kReadAheadBytes = 16 * 1024;
inline constexpr char kLayoutKey[] = "layout";
// The layout value: key length and record length (4 bytes each), key order, and in a
// file whose records carry checksums the version of those, 1.
inline constexpr std::size_t kOldLayoutSize = 9;
inline constexpr std::size_t kLayoutSize = 10;
inline constexpr unsigned char kChecksumVersion = 1;
// Cleared by tests alone: files are made and left without checksums.
inline std::atomic<bool> checksumsWritten{true};

inline void traceFailure(const char* function, const std::string& file, const char* what, int code) {
  tracePrintf(kUnit, "%s %s: %s (%d)", function, file.c_str(), what, code);
}

// The key as hex digits, for the lines that name a damaged record.
inline std::string keyHex(const void* key, std::size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  const auto* p = static_cast<const unsigned char*>(key);
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[p[i] >> 4];
    text += digits[p[i] & 15];
  }
  return text;
}

inline void traceLmdbFailure(const char* function, const std::string& file, int rc) {
  traceFailure(function, file, mdb_strerror(rc), rc);
  noteKeyedWriteError(rc);
}

// Eight bytes read as a number whose order is theirs as unsigned bytes, left to right.
inline std::uint64_t bytesInOrder(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Bytes 0-15 as bytes, then the chunk sequence as a little-endian number, so the chunks
// of a record of 65,536 characters or more stay in order. Keys are always 20 bytes here.
// Every search of a put or a read compares a few dozen keys: the bytes go as two words,
// not through memcmp, a call that cost more than the rest of the comparison.
inline int compareDataKeys(const MDB_val* a, const MDB_val* b) {
  const auto* x = static_cast<const unsigned char*>(a->mv_data);
  const auto* y = static_cast<const unsigned char*>(b->mv_data);
  auto order = [](auto s, auto t) { return s < t ? -1 : (s > t ? 1 : 0); };
  for (int at = 0; at < 16; at += 8) {
    const std::uint64_t s = bytesInOrder(x + at), t = bytesInOrder(y + at);
    if (s != t) return order(s, t);
  }
  auto sequence = [](const unsigned char* p) {
    return std::uint32_t{p[16]} | std::uint32_t{p[17]} << 8 | std::uint32_t{p[18]} << 16 |
           std::uint32_t{p[19]} << 24;
  };
  return order(sequence(x), sequence(y));
}

struct CursorObject;

// The writes of the open write transaction, kept to be written again after growth. They
// follow one another in chunks (kind, key length, value length, key, value), so a
// transaction of many writes costs no allocation per write and no copy as it grows.
// Each chunk is a mapping of its own of 2 MiB (more for a larger write), advised to be
// backed by huge pages: a pass that journals its records fills tens of megabytes of
// fresh memory, and faulting that in 4 KiB page by page cost more than the writes. The
// chunks are neither zeroed nor given back between transactions of the usual size.
class WriteJournal {
 public:
  enum class Kind : std::uint8_t { kAdd, kPut, kDelete };

  WriteJournal() = default;
  ~WriteJournal();
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  void add(Kind kind, const void* key, std::size_t keyLength, const void* value, std::size_t valueLength) {
    const Header header{kind, static_cast<std::uint32_t>(keyLength), static_cast<std::uint32_t>(valueLength)};
    const std::size_t length = sizeof header + keyLength + valueLength;
    if (filled_ == 0 || chunks_[filled_ - 1].capacity - chunks_[filled_ - 1].size < length) startChunk(length);
    Chunk& chunk = chunks_[filled_ - 1];
    unsigned char* out = chunk.bytes + chunk.size;
    std::memcpy(out, &header, sizeof header);
    if (keyLength > 0) std::memcpy(out + sizeof header, key, keyLength);
    if (valueLength > 0) std::memcpy(out + sizeof header + keyLength, value, valueLength);
    chunk.size += length;
  }
  // Empty again; the chunks of an unusually big transaction are given back rather than
  // kept for good.
  void clear();
  // Calls step(kind, key, value) for each write in order; the first non-zero answer ends it.
  template <typename Step>
  int forEach(Step step) const {
    for (std::size_t c = 0; c < filled_; ++c) {
      const Chunk& chunk = chunks_[c];
      std::size_t at = 0;
      while (at < chunk.size) {
        Header header;
        std::memcpy(&header, chunk.bytes + at, sizeof header);
        unsigned char* key = chunk.bytes + at + sizeof header;
        MDB_val k{header.keyLength, key};
        MDB_val v{header.valueLength, key + header.keyLength};
        if (const int rc = step(header.kind, k, v); rc != 0) return rc;
        at += sizeof header + header.keyLength + header.valueLength;
      }
    }
    return 0;
  }

 private:
  struct Header {
    Kind kind;
    std::uint32_t keyLength;
    std::uint32_t valueLength;
  };
  struct Chunk {
    unsigned char* bytes;
    std::size_t capacity;
    std::size_t size;
  };
  // A huge page of the processor, and the unit chunks are mapped in.
  static constexpr std::size_t kChunkSize = std::size_t{2} << 20;
  // A long write pass of the database journals about this much.
  static constexpr std::size_t kKeptCapacity = std::size_t{8} << 20;

  // Makes the next chunk, with room for a write of `length` bytes, the one filled.
  void startChunk(std::size_t length);

  std::vector<Chunk> chunks_;  // the first filled_ hold writes, the rest are kept empty
  std::size_t filled_ = 0;
};

// One open LMDB environment, shared by every handle of the same path.
struct Environment {
  std::string path;
  std::string name;
  MDB_env* env = nullptr;
  MDB_dbi records = 0;
  KeyedFileLayout layout;
  bool checksums = false;  // every record carries its checksum
  // The stored length of a record: its bytes, and its checksum when the file keeps them.
  std::size_t storedLength() const {
    return static_cast<std::size_t>(layout.recordLength) + (checksums ? kKeyedChecksumSize : 0);
  }
  // The writer's record with its checksum, as the next write stores it.
  std::vector<unsigned char> storedRecord;
  int opens = 0;  // under the registry mutex
  bool sync = false;  // ZEB_DB_SYNC as the file was opened

  // The write transaction and who keeps it open. A thread that holds it joins it with
  // every further write; other threads wait for it to end.
  std::mutex writerMutex;
  std::condition_variable writerFree;
  bool claimed = false;  // a thread holds (or is beginning) the write transaction
  std::thread::id writer;
  // The claim as the claiming thread sees it without the mutex: set and cleared only by
  // that thread, so its own id there stays true until it clears it. A batch's writes
  // ask it several times each; the mutex would cost more than their bookkeeping.
  std::atomic<std::thread::id> holder{};
  void claim(std::thread::id me) {
    claimed = true;
    writer = me;
    holder.store(me, std::memory_order_relaxed);
  }
  void unclaim() {
    claimed = false;
    holder.store(std::thread::id(), std::memory_order_relaxed);
  }
  bool heldByCaller() const { return holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  MDB_txn* writeTxn = nullptr;
  // The writer's cursor for added records, kept from one add to the next: positioned at
  // the last one, it finds the place of the next without a search from the root, as a
  // batch adds a record's chunks one after the other. LMDB ends it with the transaction
  // (and reuses the transaction's memory), so it is forgotten wherever writeTxn ends.
  MDB_cursor* addCursor = nullptr;
  // The file's greatest key as the add cursor last saw it in this transaction (when
  // lastKeyKnown; an empty file has none). An add above it is put at the end of the file
  // without a search, as an import adds new items in rising key order. It may fall
  // behind the file (a key put by another path, or one deleted): an append then refused
  // as out of order is put the usual way, and the key is looked up again.
  std::vector<unsigned char> lastKey;
  bool lastKeyKnown = false;
  // An add that is not above the last key makes the next adds go in place without the
  // compare, for a stretch that doubles with each such add in a row (up to 64): an
  // import's adds fall among the keys the file holds and would pay the compare at every
  // add, while adds in rising order (a load, a rebuild) meet none and keep appending.
  unsigned addsInPlaceAhead = 0;
  unsigned addsBelowInARow = 0;

  // The one way the write transaction changes: whatever was kept of the old one (the add
  // cursor, the last key it saw, the adds put in place ahead) goes with it.
  void setWriteTxn(MDB_txn* txn) {
    writeTxn = txn;
    addCursor = nullptr;
    lastKeyKnown = false;
    addsInPlaceAhead = 0;
    addsBelowInARow = 0;
  }
  int batchDepth = 0;
  std::vector<CursorObject*> updateCursors;
  WriteJournal journal;  // the writer's own
  // The keys of the transaction's writes while their records are not journaled, one
  // after the other (every key of a file has the layout's length).
  std::vector<unsigned char> journaledKeys;
  bool keysOnly = false;
  // Pages the map had free as the transaction began, and the most its writes so far can
  // have taken of them (the commit's own share included), counted on past the room: the
  // last transaction's, once it ended, for the growth before the next.
  std::size_t freePages = 0;
  std::size_t boundPages = 0;
  std::size_t pageSize = 4096;
  unsigned treeDepth = 0;  // of the records, as last asked
  unsigned writesSinceDepth = 0;
  void forgetWrites() {
    journal.clear();
    journaledKeys.clear();
    keysOnly = false;
  }
  std::vector<unsigned char> heldKey;  // the writer's copy of a held record's key

  // Shared by every cursor read, exclusive while the writer remaps. The writer's own
  // calls need it not: no one else remaps. Never held while LMDB's writer lock is
  // taken, so that lock always comes first.
  std::shared_mutex mapMutex;
  unsigned remaps = 0;  // changed by the writer holding mapMutex alone

  std::mutex idleMutex;
  std::vector<std::pair<MDB_txn*, MDB_cursor*>> idleReaders;
};

// The value of a record as stored; null (with a trace line naming the key and the file)
// when a file of checksums holds it damaged: of another length, or failing its checksum.
inline const unsigned char* checkedRecord(const Environment& e, const MDB_val& key, const MDB_val& value,
                                          const char* function) {
  const auto* bytes = static_cast<const unsigned char*>(value.mv_data);
  if (!e.checksums) return bytes;
  const std::size_t length = static_cast<std::size_t>(e.layout.recordLength);
  if (value.mv_size == e.storedLength() &&
      keyedRecordChecksumMatches(key.mv_data, key.mv_size, bytes, length, bytes + length)) {
    return bytes;
  }
  traceFailure(function, e.path,
               ("the record of key " + keyHex(key.mv_data, key.mv_size) + " is damaged (fails its checksum)").c_str(),
               kKeyedFileBadRecord);
  return nullptr;
}

enum class Kind : std::uint8_t { kFile, kCursor, kHeld };

struct ServiceObject : KeyedObject {
  Kind kind;
  explicit ServiceObject(Kind k) : kind(k) {}
  // Every handle given out for this use goes stale.
  void retire() { generation_.fetch_add(1, std::memory_order_relaxed); }
  KeyedHandle handle() { return KeyedHandle{generation(), this}; }
};

struct FileObject : ServiceObject {
  FileObject() : ServiceObject(Kind::kFile) {}
  Environment* env = nullptr;
  std::vector<CursorObject*> cursors;
};

struct HeldObject;

struct CursorObject : ServiceObject {
  CursorObject() : ServiceObject(Kind::kCursor) {}
  FileObject* file = nullptr;
  bool update = false;
  bool started = false;  // positioned by the first read
  bool ended = false;    // read past the end: stays there
  bool broken = false;   // its write transaction ended under it
  MDB_txn* txn = nullptr;
  MDB_cursor* cursor = nullptr;
  std::vector<unsigned char> startKey;
  HeldObject* held = nullptr;
  // Its place, to find again after a remap: the key last read, and whether the next
  // read answers the record the cursor stands on (the one after a deleted record).
  unsigned remaps = 0;
  std::vector<unsigned char> lastKey;
  bool readCurrent = false;
  // How the next record is got from the LMDB cursor (the first from the start key).
  MDB_cursor_op nextRead() const { return readCurrent ? MDB_GET_CURRENT : started ? MDB_NEXT : MDB_SET_RANGE; }
  // A browse cursor's records read ahead, checked, one after the other (record bytes
  // only): the reads that follow copy them out without the map. The place above is that
  // of the last of them. A read-ahead takes twice the records of the one before (up to
  // the limits above), so a browse that reads one record reads ahead none.
  std::vector<unsigned char> ahead;
  std::size_t aheadCount = 0;
  std::size_t aheadNext = 0;
  std::size_t aheadWanted = 1;
};

struct HeldObject : ServiceObject {
  HeldObject() : ServiceObject(Kind::kHeld) {}
  CursorObject* cursor = nullptr;
};

// Objects are never freed, so a stale handle always points at an object whose
// generation tells it apart.
template <typename T>
class Pool {
 public:
  T* take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return &items_.emplace_back();
    T* item = free_.back();
    free_.pop_back();
    return item;
  }
  void give(T* item) {
    item->retire();
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(item);
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
  std::vector<T*> free_;
};

// Lives as long as the process: openers may close their files from static destructors.
class LmdbKeyedFileService final : public KeyedFileService {
 public:
  int openFile(const char* name, int nameLength, const KeyedFileLayout& layout, bool create, KeyedHandle* file,
               int* reason) override;
  int closeFile(KeyedHandle file, int* reason) override;
  int startBrowse(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) override;
  int readNext(KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength) override;
  int scanNext(KeyedHandle cursor, void* buffer, int bufferLength, KeyedRecordVisitor& visitor) override;
  int endBrowse(KeyedHandle cursor, int* reason) override;
  int addRecord(KeyedHandle file, const void* key, int keyLength, const void* record, int recordLength) override;
  int readRecord(KeyedHandle file, const void* key, int keyLength, void* buffer, int bufferLength,
                 int* recordLength) override;
  int startUpdate(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) override;
  int readNextForUpdate(KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength,
                        KeyedHandle* held) override;
  int updateHeldRecord(KeyedHandle held, const void* record, int recordLength) override;
  int deleteHeldRecord(KeyedHandle held) override;
  int releaseHeldRecord(KeyedHandle held) override;
  int endUpdate(KeyedHandle cursor, int* reason) override;
  int beginBatch(KeyedHandle file) override;
  int commitBatch(KeyedHandle file) override;
  int commitBatchDeferringSync(KeyedHandle file) override;
  int abortBatch(KeyedHandle file) override;
  int syncFile(KeyedHandle file) override;
  int countRecords(KeyedHandle file, std::uint64_t* count) override;

 private:
  // The object behind a current handle of the kind; null with the status in `status`.
  template <typename T>
  T* resolve(KeyedHandle handle, Kind kind, const char* function, int* status);

  // An existing file is read through before LMDB maps it: 0, 5 for an empty file opened
  // without create, or 8 with the reason of keyed_file.h. Under the registry mutex.
  int checkBeforeMapping(const std::string& path, const KeyedFileLayout& layout, bool create, int* reason);
  int openEnvironment(Environment& e, bool create, int* reason);
  // Gives every record of a file made before checksums its checksum, in one transaction
  // that also marks the layout: 0, or the LMDB error (the file is then as it was).
  int addChecksums(Environment& e, MDB_dbi layoutDbi, std::size_t* records);
  // The record as the file stores it: the record itself, or a copy with its checksum
  // behind it in e.storedRecord (the writer's).
  static MDB_val storedValue(Environment& e, const void* key, const void* record);
  void noteFinding(const std::string& name, std::string finding);

 public:
  std::string finding(const std::string& name);

 private:
  void closeEnvironment(Environment& e);

  int acquireWriter(Environment& e, MDB_txn** txn);
  // Puts a new record with the writer's add cursor: appended when its key is above the
  // file's last, in place otherwise; MDB_KEYEXIST when the key is there already.
  static int addAtEndOrInPlace(Environment& e, MDB_val& k, MDB_val& v);
  // Commits the write transaction when no batch and no update cursor keeps it open; with
  // `deferSync` the commit leaves its meta page unsynced (commitBatchDeferringSync).
  int settleWriter(Environment& e, bool deferSync = false);
  // commitBatch, and commitBatchDeferringSync with `deferSync`.
  int commitOutermostBatch(KeyedHandle handle, bool deferSync, const char* function);
  // Discards the write transaction; update cursors still open on it break.
  void abortWriter(Environment& e);
  // Ends a write of one call: a failed write outside a batch or cursor, or one that
  // lost its transaction, is discarded.
  int finishWrite(Environment& e, int rc, const char* function);

  // Runs `step`, an LMDB call of the writer in its transaction; when the map is full,
  // grows it, writes the journal again into a new transaction and runs the step once
  // more. A growth that fails leaves no write transaction (e.writeTxn null).
  template <typename Step>
  int growing(Environment& e, Step step);
  int growAndReplay(Environment& e);
  // Doubles the map as far as the disk holds (ENOSPC when it holds no more); by the
  // writer, with no write transaction open in the file.
  int growMap(Environment& e);
  // Opens the cursor again after a remap and puts it back on its last key.
  int reposition(Environment& e, CursorObject& c);

  // The map's free pages as the write transaction begins: its writes journal only
  // their keys while they surely fit.
  static void beginRoom(Environment& e);
  // Before a write of a record of `valueLength` bytes (0 for a delete): charges the
  // most it can take of the map, and when that may not fit, reads the records of the
  // journaled keys into the journal, which keeps every write whole from then on.
  static int mindRoom(Environment& e, std::size_t valueLength);
  // Journals a write that was made (its record, or its key while keysOnly).
  static void journalWrite(Environment& e, WriteJournal::Kind kind, const void* key, std::size_t keyLength,
                           const void* value, std::size_t valueLength);

  // Updates (kPut) or deletes the record held by the update cursor, in the journal too.
  int heldWrite(Environment& e, CursorObject& c, WriteJournal::Kind kind, const void* record, int recordLength);

  int startCursor(KeyedHandle file, const void* key, int keyLength, bool update, KeyedHandle* cursor);
  // Shows the cursor's next records to `visitor` until it stops or they end, under one
  // hold of the map (a browse of a file of checksums walks as readAhead does); `buffer`
  // is only checked, as every read checks its caller's room.
  int scanCursor(CursorObject& c, const void* buffer, int bufferLength, KeyedRecordVisitor& visitor,
                 const char* function);
  // 0, or 8 with a trace line when the cursor cannot read into `buffer`.
  static int checkRead(CursorObject& c, const void* buffer, int bufferLength, const char* function);
  // Reads the browse cursor's next records into its read-ahead (of a file of checksums):
  // 0 with one or more there, 5 at the end, 8 when the first is damaged or the read fails.
  int readAhead(CursorObject& c, const char* function);
  // The next record, copied into `buffer`.
  int readCursor(CursorObject& c, void* buffer, int bufferLength, int* recordLength, const char* function);
  void releaseHeld(CursorObject& c);
  void dropCursor(CursorObject& c);

  std::mutex registryMutex_;
  std::map<std::string, Environment*> environments_;
  std::set<std::tuple<dev_t, ino_t, std::string>> walkedFiles_;  // under the registry mutex
  std::mutex findingsMutex_;
  std::map<std::string, std::string> findings_;  // by bare name
  Pool<FileObject> files_;
  Pool<CursorObject> cursors_;
  Pool<HeldObject> helds_;
};

template <typename T>
T* LmdbKeyedFileService::resolve(KeyedHandle handle, Kind kind, const char* function, int* status) {
  if (!isCurrent(handle)) {
    tracePrintf(kUnit, "%s: stale handle", function);
    *status = kKeyedStale;
    return nullptr;
  }
  auto* object = static_cast<ServiceObject*>(handle.object);
  if (object->kind != kind) {
    tracePrintf(kUnit, "%s: handle of another kind", function);
    *status = kKeyedRefused;
    return nullptr;
  }
  *status = kKeyedOk;
  return static_cast<T*>(object);
}

template <typename Step>
int LmdbKeyedFileService::growing(Environment& e, Step step) {
  for (;;) {
    int rc = step();
    if (rc != MDB_MAP_FULL) return rc;
    if ((rc = growAndReplay(e)) != 0) return rc;
  }
}

}  // namespace zebhost::keyedlmdb
