// The keyed-file service on LMDB. Each keyed file is one LMDB environment of its own (a
// file and its "-lock" file in the data directory), so a long update cursor on one file
// never holds the writer lock of another. An environment holds two named databases:
// "records" and "layout" (the key length, record length and key order it was made
// with, so a file opened with another layout is refused instead of misread).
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
// before a write could meet a full map. Cursors carry the number of remaps they were
// positioned under and find their place again by their last key.

#include <lmdb.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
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
#include "host/keyed_file_check.h"
#include "host/settings.h"
#include "host/trace.h"

namespace zebhost {

namespace {

constexpr const char* kUnit = "ZEBHKFSV";
constexpr int kMaxKeyLength = 511;  // LMDB's default key limit
// The map a file opens with. Address space only: the file grows with its records, and
// the map grows when they fill it.
constexpr std::size_t kMapSize = std::size_t{2} << 30;
std::atomic<std::size_t> initialMapSize{kMapSize};
// Set by tests alone: write transactions take their room as unbounded.
std::atomic<bool> roomOverstated{false};
// Reset read transactions kept per file for the next browse.
constexpr std::size_t kIdleReaders = 8;
constexpr char kLayoutKey[] = "layout";

void traceFailure(const char* function, const std::string& file, const char* what, int code) {
  tracePrintf(kUnit, "%s %s: %s (%d)", function, file.c_str(), what, code);
}

void traceLmdbFailure(const char* function, const std::string& file, int rc) {
  traceFailure(function, file, mdb_strerror(rc), rc);
}

// Eight bytes read as a number whose order is theirs as unsigned bytes, left to right.
std::uint64_t bytesInOrder(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Bytes 0-15 as bytes, then the chunk sequence as a little-endian number, so the chunks
// of a record of 65,536 characters or more stay in order. Keys are always 20 bytes here.
// Every search of a put or a read compares a few dozen keys: the bytes go as two words,
// not through memcmp, a call that cost more than the rest of the comparison.
int compareDataKeys(const MDB_val* a, const MDB_val* b) {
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
// follow one another in one buffer (kind, key length, value length, key, value), so a
// transaction of many writes costs no allocation per write. The buffer is neither zeroed
// nor given back between transactions of the usual size: a write pass journals several
// megabytes, and growing a fresh buffer for each pass cost as much as the copies.
class WriteJournal {
 public:
  enum class Kind : std::uint8_t { kAdd, kPut, kDelete };

  void add(Kind kind, const void* key, std::size_t keyLength, const void* value, std::size_t valueLength) {
    const Header header{kind, static_cast<std::uint32_t>(keyLength), static_cast<std::uint32_t>(valueLength)};
    const std::size_t length = sizeof header + keyLength + valueLength;
    if (capacity_ - size_ < length) reserve(std::max({size_ + length, 2 * capacity_, kFirstCapacity}));
    unsigned char* out = bytes_.get() + size_;
    std::memcpy(out, &header, sizeof header);
    if (keyLength > 0) std::memcpy(out + sizeof header, key, keyLength);
    if (valueLength > 0) std::memcpy(out + sizeof header + keyLength, value, valueLength);
    size_ += length;
  }
  // Empty again; the room of an unusually big transaction is given back rather than
  // kept for good.
  void clear() {
    size_ = 0;
    if (capacity_ > kKeptCapacity) {
      bytes_.reset();
      capacity_ = 0;
    }
  }
  // Calls step(kind, key, value) for each write in order; the first non-zero answer ends it.
  template <typename Step>
  int forEach(Step step) const {
    std::size_t at = 0;
    while (at < size_) {
      Header header;
      std::memcpy(&header, bytes_.get() + at, sizeof header);
      unsigned char* key = bytes_.get() + at + sizeof header;
      MDB_val k{header.keyLength, key};
      MDB_val v{header.valueLength, key + header.keyLength};
      if (const int rc = step(header.kind, k, v); rc != 0) return rc;
      at += sizeof header + header.keyLength + header.valueLength;
    }
    return 0;
  }

 private:
  struct Header {
    Kind kind;
    std::uint32_t keyLength;
    std::uint32_t valueLength;
  };
  static constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;
  // A long write pass of the database journals about this much.
  static constexpr std::size_t kKeptCapacity = std::size_t{8} << 20;

  void reserve(std::size_t capacity) {
    // Left uninitialised: every byte up to size_ is written before it is read.
    std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
    bytes_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One open LMDB environment, shared by every handle of the same path.
struct Environment {
  std::string path;
  std::string name;
  MDB_env* env = nullptr;
  MDB_dbi records = 0;
  KeyedFileLayout layout;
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
  // have taken of them (the commit's own share included).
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
  // hold of the map; `buffer` is only checked, as every read checks its caller's room.
  int scanCursor(CursorObject& c, const void* buffer, int bufferLength, KeyedRecordVisitor& visitor,
                 const char* function);
  // The next record, copied into `buffer`.
  int readCursor(CursorObject& c, void* buffer, int bufferLength, int* recordLength, const char* function);
  void releaseHeld(CursorObject& c);
  void dropCursor(CursorObject& c);

  std::mutex registryMutex_;
  std::map<std::string, Environment*> environments_;
  std::set<std::tuple<dev_t, ino_t, std::string>> walkedFiles_;  // under the registry mutex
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

bool isBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

int LmdbKeyedFileService::openFile(const char* name, int nameLength, const KeyedFileLayout& layout, bool create,
                                   KeyedHandle* file, int* reason) {
  *reason = 0;
  *file = KeyedHandle{};
  const std::string bare = name != nullptr && nameLength > 0 ? std::string(name, static_cast<std::size_t>(nameLength))
                                                             : std::string();
  if (!isBareName(bare)) {
    traceFailure("openFile", bare, "not a bare file name", 0);
    return kKeyedRefused;
  }
  if (layout.keyLength < 1 || layout.keyLength > kMaxKeyLength || layout.recordLength < 1 ||
      (layout.order == KeyOrder::kDataKey && layout.keyLength != 20)) {
    traceFailure("openFile", bare, "key or record length not possible", layout.keyLength);
    return kKeyedRefused;
  }
  const std::filesystem::path dir = getSetting("ZEB_DATA_DIR", "./data");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *reason = ec.value();
    traceFailure("openFile", (dir / bare).string(), ("data directory: " + ec.message()).c_str(), ec.value());
    return kKeyedRefused;
  }
  const std::string path = std::filesystem::absolute(dir / bare, ec).lexically_normal().string();

  std::lock_guard<std::mutex> lock(registryMutex_);
  Environment* e = nullptr;
  if (auto it = environments_.find(path); it != environments_.end()) {
    e = it->second;
    if (e->layout.keyLength != layout.keyLength || e->layout.recordLength != layout.recordLength ||
        e->layout.order != layout.order) {
      *reason = kKeyedFileOtherLayout;
      traceFailure("openFile", path, "file has another layout", *reason);
      return kKeyedRefused;
    }
  } else {
    if (!create && !std::filesystem::exists(path, ec)) return kKeyedNotFound;
    if (int status = checkBeforeMapping(path, layout, create, reason); status != kKeyedOk) return status;
    auto fresh = std::make_unique<Environment>();
    fresh->path = path;
    fresh->name = bare;
    fresh->layout = layout;
    if (int status = openEnvironment(*fresh, create, reason); status != kKeyedOk) return status;
    e = fresh.release();
    environments_[path] = e;
  }
  ++e->opens;
  FileObject* f = files_.take();
  f->env = e;
  f->cursors.clear();
  *file = f->handle();
  return kKeyedOk;
}

int LmdbKeyedFileService::checkBeforeMapping(const std::string& path, const KeyedFileLayout& layout, bool create,
                                             int* reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return kKeyedOk;  // missing: made by the open with create
  if (info.st_size == 0) {
    if (create) return kKeyedOk;
    *reason = kKeyedFileEmpty;
    return kKeyedNotFound;
  }
  // The whole walk once per file and process: afterwards only this process has written
  // the file (one host per data directory), through LMDB.
  const std::tuple<dev_t, ino_t, std::string> identity{info.st_dev, info.st_ino, path};
  const bool walked = walkedFiles_.count(identity) != 0;
  std::string problem;
  if (const int rc = checkKeyedFileBeforeMapping(path, layout, !walked, &problem); rc != 0) {
    *reason = rc;
    traceFailure("openFile", path, ("refused before mapping: " + problem).c_str(), rc);
    return kKeyedRefused;
  }
  walkedFiles_.insert(identity);
  return kKeyedOk;
}

int LmdbKeyedFileService::openEnvironment(Environment& e, bool create, int* reason) {
  const bool sync = [] {
    std::string value = getSetting("ZEB_DB_SYNC", "YES");
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
    return value == "YES";
  }();
  auto fail = [&](const char* what, int rc) {
    *reason = rc;
    traceFailure("openFile", e.path, what, rc);
    if (e.env != nullptr) mdb_env_close(e.env);
    e.env = nullptr;
    return kKeyedRefused;
  };
  int rc = mdb_env_create(&e.env);
  if (rc != 0) {
    e.env = nullptr;
    return fail(mdb_strerror(rc), rc);
  }
  mdb_env_set_maxdbs(e.env, 2);
  // An existing file larger than this opens with a map of its own size (LMDB).
  mdb_env_set_mapsize(e.env, initialMapSize.load());
  // NOTLS: browse cursors are read transactions that a thread keeps beside its writes.
  e.sync = sync;
  const unsigned flags = MDB_NOSUBDIR | MDB_NOTLS | (sync ? 0u : static_cast<unsigned>(MDB_NOSYNC));
  if ((rc = mdb_env_open(e.env, e.path.c_str(), flags, 0644)) != 0) return fail(mdb_strerror(rc), rc);
  // Reader slots of killed processes would otherwise pin old pages forever.
  int dead = 0;
  mdb_reader_check(e.env, &dead);

  MDB_txn* txn = nullptr;
  if ((rc = mdb_txn_begin(e.env, nullptr, 0, &txn)) != 0) return fail(mdb_strerror(rc), rc);
  // The trees of the file are made only in a file that holds nothing yet (new, or left
  // by a first open that ended early): a foreign file in its place is never written.
  MDB_dbi mainDbi = 0;
  MDB_stat mainStat{};
  if ((rc = mdb_dbi_open(txn, nullptr, 0, &mainDbi)) != 0 || (rc = mdb_stat(txn, mainDbi, &mainStat)) != 0) {
    mdb_txn_abort(txn);
    return fail(mdb_strerror(rc), rc);
  }
  const bool makeHere = create && mainStat.ms_entries == 0;
  MDB_dbi layoutDbi = 0;
  const unsigned dbiFlags = makeHere ? MDB_CREATE : 0u;
  if ((rc = mdb_dbi_open(txn, "records", dbiFlags, &e.records)) != 0 ||
      (rc = mdb_dbi_open(txn, "layout", dbiFlags, &layoutDbi)) != 0) {
    mdb_txn_abort(txn);
    if (rc == MDB_NOTFOUND || rc == MDB_INCOMPATIBLE) return fail("not a keyed file", kKeyedFileNotKeyed);
    return fail(mdb_strerror(rc), rc);
  }
  if (e.layout.order == KeyOrder::kDataKey) mdb_set_compare(txn, e.records, compareDataKeys);
  unsigned char stored[9];
  const std::uint32_t keyLength = static_cast<std::uint32_t>(e.layout.keyLength);
  const std::uint32_t recordLength = static_cast<std::uint32_t>(e.layout.recordLength);
  std::memcpy(stored, &keyLength, 4);
  std::memcpy(stored + 4, &recordLength, 4);
  stored[8] = static_cast<unsigned char>(e.layout.order);
  MDB_val key{sizeof kLayoutKey - 1, const_cast<char*>(kLayoutKey)};
  MDB_val value;
  rc = mdb_get(txn, layoutDbi, &key, &value);
  if (rc == MDB_NOTFOUND && makeHere) {
    value = MDB_val{sizeof stored, stored};
    rc = mdb_put(txn, layoutDbi, &key, &value, 0);
  } else if (rc == 0 && (value.mv_size != sizeof stored || std::memcmp(value.mv_data, stored, sizeof stored) != 0)) {
    mdb_txn_abort(txn);
    return fail("file has another layout", kKeyedFileOtherLayout);
  }
  if (rc != 0) {
    mdb_txn_abort(txn);
    return rc == MDB_NOTFOUND ? fail("not a keyed file", kKeyedFileNotKeyed) : fail(mdb_strerror(rc), rc);
  }
  if ((rc = mdb_txn_commit(txn)) != 0) return fail(mdb_strerror(rc), rc);
  return kKeyedOk;
}

void LmdbKeyedFileService::closeEnvironment(Environment& e) {
  std::lock_guard<std::mutex> lock(e.idleMutex);
  for (auto& [txn, cursor] : e.idleReaders) {
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
  }
  e.idleReaders.clear();
  mdb_env_close(e.env);
  e.env = nullptr;
}

int LmdbKeyedFileService::closeFile(KeyedHandle handle, int* reason) {
  *reason = 0;
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, "closeFile", &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  bool discarded = false;
  for (CursorObject* c : std::vector<CursorObject*>(f->cursors)) {
    discarded = discarded || (c->update && !c->broken);
    dropCursor(*c);
  }
  {
    std::unique_lock<std::mutex> lock(e.writerMutex);
    if (e.claimed && e.writer == std::this_thread::get_id() && e.batchDepth > 0) discarded = true;
  }
  if (discarded) {
    abortWriter(e);
    traceFailure("closeFile", e.path, "uncommitted writes discarded", 0);
    status = kKeyedRefused;
  } else {
    settleWriter(e);
  }
  files_.give(f);
  std::lock_guard<std::mutex> lock(registryMutex_);
  if (--e.opens == 0) {
    environments_.erase(e.path);
    closeEnvironment(e);
    delete &e;
  }
  return status;
}

int LmdbKeyedFileService::acquireWriter(Environment& e, MDB_txn** txn) {
  if (e.heldByCaller()) {
    *txn = e.writeTxn;
    return 0;
  }
  {
    std::unique_lock<std::mutex> lock(e.writerMutex);
    e.writerFree.wait(lock, [&] { return !e.claimed; });
    e.claim(std::this_thread::get_id());
  }
  // A map more than half full grows before the transaction begins, while it may: most
  // transactions then never meet a full map, which would cost them a second writing.
  {
    MDB_envinfo info;
    MDB_stat stat;
    mdb_env_info(e.env, &info);
    mdb_env_stat(e.env, &stat);
    if ((info.me_last_pgno + 1) * stat.ms_psize > info.me_mapsize / 2) growMap(e);  // a full disk: not yet
  }
  // Begun outside the mutex: it may wait for another process's writer, and LMDB's lock
  // is never taken while ours is held.
  MDB_txn* fresh = nullptr;
  const int rc = mdb_txn_begin(e.env, nullptr, 0, &fresh);
  std::lock_guard<std::mutex> lock(e.writerMutex);
  e.forgetWrites();
  if (rc != 0) {
    e.unclaim();
    e.writerFree.notify_one();
    return rc;
  }
  e.setWriteTxn(fresh);
  beginRoom(e);
  *txn = fresh;
  return 0;
}

int LmdbKeyedFileService::settleWriter(Environment& e, bool deferSync) {
  // The batch depth and the update cursors change only in the holder's own calls.
  if (!e.heldByCaller() || e.batchDepth > 0 || !e.updateCursors.empty()) return 0;
  // The flag is the environment's: it is set only while this thread is the file's one
  // writer, and cleared before any other writer can commit.
  const bool deferring = deferSync && e.sync;
  if (deferring) mdb_env_set_flags(e.env, MDB_NOMETASYNC, 1);
  // The transaction is this thread's alone from here: no other thread touches it.
  const int rc = growing(e, [&] {
    const int committed = mdb_txn_commit(e.writeTxn);  // ends the transaction, also failing
    e.setWriteTxn(nullptr);
    return committed;
  });
  if (deferring) mdb_env_set_flags(e.env, MDB_NOMETASYNC, 0);
  std::lock_guard<std::mutex> lock(e.writerMutex);
  e.setWriteTxn(nullptr);
  e.forgetWrites();
  e.unclaim();
  e.writerFree.notify_one();
  return rc;
}

void LmdbKeyedFileService::abortWriter(Environment& e) {
  std::lock_guard<std::mutex> lock(e.writerMutex);
  if (!e.claimed || e.writer != std::this_thread::get_id()) return;
  mdb_txn_abort(e.writeTxn);  // frees the write cursors too; null after a failed growth
  e.setWriteTxn(nullptr);
  e.forgetWrites();
  e.unclaim();
  e.batchDepth = 0;
  for (CursorObject* c : e.updateCursors) {
    c->cursor = nullptr;
    c->broken = true;
  }
  e.updateCursors.clear();
  e.writerFree.notify_one();
}

int LmdbKeyedFileService::finishWrite(Environment& e, int rc, const char* function) {
  if (rc != 0) {
    traceFailure(function, e.path, rc == MDB_KEYEXIST ? "key exists" : mdb_strerror(rc), rc);
    bool standalone;
    {
      std::lock_guard<std::mutex> lock(e.writerMutex);
      // Only the writer touches writeTxn, so it is read only when this thread is it.
      const bool lost = e.claimed && e.writer == std::this_thread::get_id() && e.writeTxn == nullptr;
      standalone = (e.batchDepth == 0 && e.updateCursors.empty()) || lost;
    }
    if (standalone) abortWriter(e);
    return kKeyedRefused;
  }
  if ((rc = settleWriter(e)) != 0) {
    traceLmdbFailure(function, e.path, rc);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

template <typename Step>
int LmdbKeyedFileService::growing(Environment& e, Step step) {
  for (;;) {
    int rc = step();
    if (rc != MDB_MAP_FULL) return rc;
    if ((rc = growAndReplay(e)) != 0) return rc;
  }
}

namespace {

// Twice the map, but no more than the file can reach on its disk: ENOSPC when that is
// no more than it has.
int grownMapSize(const Environment& e, std::size_t* size) {
  MDB_envinfo info;
  MDB_stat stat;
  mdb_env_info(e.env, &info);
  mdb_env_stat(e.env, &stat);
  std::size_t wanted = info.me_mapsize * 2;
  struct statvfs disk;
  struct stat file;
  if (statvfs(e.path.c_str(), &disk) == 0 && ::stat(e.path.c_str(), &file) == 0) {
    const std::size_t reachable = static_cast<std::size_t>(file.st_size) + disk.f_bavail * disk.f_frsize;
    wanted = std::min(wanted, reachable / stat.ms_psize * stat.ms_psize);
  }
  if (wanted <= info.me_mapsize) return ENOSPC;
  *size = wanted;
  return 0;
}

int replay(MDB_txn* txn, MDB_dbi records, const WriteJournal& journal) {
  return journal.forEach([&](WriteJournal::Kind kind, MDB_val key, MDB_val value) {
    switch (kind) {
      case WriteJournal::Kind::kAdd:
        return mdb_put(txn, records, &key, &value, MDB_NOOVERWRITE);
      case WriteJournal::Kind::kPut:
        return mdb_put(txn, records, &key, &value, 0);
      case WriteJournal::Kind::kDelete: {
        // A key read back as absent may not have been there before the transaction.
        const int rc = mdb_del(txn, records, &key, nullptr);
        return rc == MDB_NOTFOUND ? 0 : rc;
      }
    }
    return EINVAL;
  });
}

}  // namespace

int LmdbKeyedFileService::growMap(Environment& e) {
  std::unique_lock<std::shared_mutex> map(e.mapMutex);
  std::size_t size = 0;
  int rc = grownMapSize(e, &size);
  if (rc == 0) rc = mdb_env_set_mapsize(e.env, size);
  if (rc != 0) return rc;
  ++e.remaps;
  tracePrintf(kUnit, "growMap %s: map grown to %zu bytes", e.path.c_str(), size);
  return 0;
}

int LmdbKeyedFileService::growAndReplay(Environment& e) {
  // A full map spoils the transaction (a failed commit has ended it already).
  mdb_txn_abort(e.writeTxn);
  e.setWriteTxn(nullptr);
  std::vector<CursorObject*> updates;
  {
    std::lock_guard<std::mutex> lock(e.writerMutex);
    updates = e.updateCursors;
  }
  for (CursorObject* c : updates) c->cursor = nullptr;  // freed with the transaction
  if (e.keysOnly) {
    // The room was misjudged and the records are gone with the transaction: refused
    // whole rather than written again in part.
    traceFailure("growMap", e.path, "map full before its room was spent", MDB_MAP_FULL);
    return MDB_MAP_FULL;
  }
  for (;;) {
    if (int rc = growMap(e); rc != 0) {
      traceFailure("growMap", e.path, mdb_strerror(rc), rc);
      return rc;
    }
    // LMDB's writer lock of this file is taken again while the thread may hold another
    // file's (the database writes its data file and index together), the other way
    // round from the start. No thread of the process waits for this file's lock: the
    // claim on the file, still this thread's, keeps them out.
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(e.env, nullptr, 0, &txn);
    if (rc == 0 && (rc = replay(txn, e.records, e.journal)) != 0) mdb_txn_abort(txn);
    if (rc == MDB_MAP_FULL) continue;
    if (rc != 0) {
      traceFailure("growMap", e.path, mdb_strerror(rc), rc);
      return rc;
    }
    e.setWriteTxn(txn);
    for (CursorObject* c : updates) c->txn = txn;
    return 0;
  }
}

int LmdbKeyedFileService::reposition(Environment& e, CursorObject& c) {
  if (c.remaps == e.remaps && c.cursor != nullptr) return 0;
  c.remaps = e.remaps;
  if (c.cursor != nullptr) mdb_cursor_close(c.cursor);
  c.cursor = nullptr;
  int rc = mdb_cursor_open(c.txn, e.records, &c.cursor);
  if (rc != 0 || !c.started || c.ended) return rc;
  MDB_val key{c.lastKey.size(), c.lastKey.data()};
  MDB_val value;
  rc = mdb_cursor_get(c.cursor, &key, &value, MDB_SET_RANGE);
  if (rc == MDB_NOTFOUND) {
    c.ended = true;
    return 0;
  }
  if (rc != 0) return rc;
  c.readCurrent = key.mv_size != c.lastKey.size() || std::memcmp(key.mv_data, c.lastKey.data(), key.mv_size) != 0;
  return 0;
}

int LmdbKeyedFileService::startCursor(KeyedHandle handle, const void* key, int keyLength, bool update,
                                      KeyedHandle* out) {
  const char* function = update ? "startUpdate" : "startBrowse";
  *out = KeyedHandle{};
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, function, &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  if (key == nullptr || keyLength < 1 || keyLength > e.layout.keyLength) {
    traceFailure(function, e.path, "wrong key length", keyLength);
    return kKeyedRefused;
  }
  MDB_txn* txn = nullptr;
  MDB_cursor* cursor = nullptr;
  int rc;
  if (update && (rc = acquireWriter(e, &txn)) != 0) {
    traceLmdbFailure(function, e.path, rc);
    return kKeyedRefused;
  }
  // The writer's own cursor needs no map lock (it alone remaps); a browse does.
  std::shared_lock<std::shared_mutex> map(e.mapMutex, std::defer_lock);
  if (!update) map.lock();
  const unsigned remaps = e.remaps;
  if (update) {
    if ((rc = mdb_cursor_open(txn, e.records, &cursor)) != 0) settleWriter(e);
  } else {
    {
      std::lock_guard<std::mutex> lock(e.idleMutex);
      if (!e.idleReaders.empty()) {
        std::tie(txn, cursor) = e.idleReaders.back();
        e.idleReaders.pop_back();
      }
    }
    if (txn != nullptr) {
      if ((rc = mdb_txn_renew(txn)) == 0) rc = mdb_cursor_renew(txn, cursor);
      if (rc != 0) {
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
      }
    } else if ((rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn)) == 0 &&
               (rc = mdb_cursor_open(txn, e.records, &cursor)) != 0) {
      mdb_txn_abort(txn);
    }
  }
  if (map.owns_lock()) map.unlock();
  if (rc != 0) {
    traceLmdbFailure(function, e.path, rc);
    return kKeyedRefused;
  }
  CursorObject* c = cursors_.take();
  c->file = f;
  c->update = update;
  c->started = c->ended = c->broken = false;
  c->txn = txn;
  c->cursor = cursor;
  c->held = nullptr;
  c->remaps = remaps;
  c->lastKey.clear();
  c->readCurrent = false;
  c->startKey.assign(static_cast<std::size_t>(e.layout.keyLength), 0);
  std::memcpy(c->startKey.data(), key, static_cast<std::size_t>(keyLength));
  f->cursors.push_back(c);
  if (update) {
    std::lock_guard<std::mutex> lock(e.writerMutex);
    e.updateCursors.push_back(c);
  }
  *out = c->handle();
  return kKeyedOk;
}

int LmdbKeyedFileService::startBrowse(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) {
  return startCursor(file, key, keyLength, false, cursor);
}

int LmdbKeyedFileService::startUpdate(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) {
  return startCursor(file, key, keyLength, true, cursor);
}

int LmdbKeyedFileService::scanCursor(CursorObject& c, const void* buffer, int bufferLength,
                                     KeyedRecordVisitor& visitor, const char* function) {
  Environment& e = *c.file->env;
  if (c.broken) {
    traceFailure(function, e.path, "its batch ended", 0);
    return kKeyedRefused;
  }
  if (buffer == nullptr || bufferLength < e.layout.recordLength) {
    traceFailure(function, e.path, "buffer shorter than a record", bufferLength);
    return kKeyedRefused;
  }
  std::shared_lock<std::shared_mutex> map(e.mapMutex);
  int rc = reposition(e, c);
  if (rc == 0 && c.ended) return kKeyedNotFound;
  // The cursor's place is the key of the last record shown, kept once at the end (also
  // when the visitor throws): no remap can move the map's bytes while it is held here.
  struct KeepPlace {
    CursorObject& cursor;
    MDB_val last{0, nullptr};
    ~KeepPlace() {
      if (last.mv_data == nullptr) return;
      const auto* bytes = static_cast<const unsigned char*>(last.mv_data);
      cursor.lastKey.assign(bytes, bytes + last.mv_size);
    }
  } place{c};
  MDB_val key{c.startKey.size(), c.startKey.data()};
  MDB_val value;
  bool more = true;
  while (rc == 0 && more) {
    rc = mdb_cursor_get(c.cursor, &key, &value, c.readCurrent ? MDB_GET_CURRENT : c.started ? MDB_NEXT : MDB_SET_RANGE);
    c.started = true;
    c.readCurrent = false;
    if (rc != 0) break;
    place.last = key;
    more = visitor.visit(static_cast<const unsigned char*>(value.mv_data), static_cast<int>(value.mv_size));
  }
  if (rc == MDB_NOTFOUND) {
    c.ended = true;
    return kKeyedNotFound;
  }
  if (rc != 0) {
    traceLmdbFailure(function, e.path, rc);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

int LmdbKeyedFileService::readCursor(CursorObject& c, void* buffer, int bufferLength, int* recordLength,
                                     const char* function) {
  *recordLength = 0;
  KeyedRecordVisit copy([&](const unsigned char* record, int length) {
    std::memcpy(buffer, record, static_cast<std::size_t>(std::min(length, bufferLength)));
    *recordLength = length;
    return false;
  });
  return scanCursor(c, buffer, bufferLength, copy, function);
}

int LmdbKeyedFileService::readNext(KeyedHandle handle, void* buffer, int bufferLength, int* recordLength) {
  int status;
  CursorObject* c = resolve<CursorObject>(handle, Kind::kCursor, "readNext", &status);
  if (c == nullptr) return status;
  return readCursor(*c, buffer, bufferLength, recordLength, "readNext");
}

int LmdbKeyedFileService::scanNext(KeyedHandle handle, void* buffer, int bufferLength, KeyedRecordVisitor& visitor) {
  int status;
  CursorObject* c = resolve<CursorObject>(handle, Kind::kCursor, "scanNext", &status);
  if (c == nullptr) return status;
  return scanCursor(*c, buffer, bufferLength, visitor, "scanNext");
}

int LmdbKeyedFileService::readNextForUpdate(KeyedHandle handle, void* buffer, int bufferLength, int* recordLength,
                                            KeyedHandle* held) {
  *held = KeyedHandle{};
  int status;
  CursorObject* c = resolve<CursorObject>(handle, Kind::kCursor, "readNextForUpdate", &status);
  if (c == nullptr) return status;
  if (!c->update) {
    traceFailure("readNextForUpdate", c->file->env->path, "not an update cursor", 0);
    return kKeyedRefused;
  }
  releaseHeld(*c);
  if ((status = readCursor(*c, buffer, bufferLength, recordLength, "readNextForUpdate")) != kKeyedOk) return status;
  HeldObject* h = helds_.take();
  h->cursor = c;
  c->held = h;
  *held = h->handle();
  return kKeyedOk;
}

void LmdbKeyedFileService::releaseHeld(CursorObject& c) {
  if (c.held == nullptr) return;
  helds_.give(c.held);
  c.held = nullptr;
}

namespace {

// Pages kept for the commit: the free-page list it writes and the main tree's path.
constexpr std::size_t kCommitPages = 64;
// The tree's depth is asked again after this many writes; a root splits far more
// seldom (it fills with a split of a child at each of its entries), and two levels are
// counted above the depth last seen.
constexpr unsigned kWritesPerDepth = 64;

// A depth that cannot be asked counts as one no room holds, so every write is journaled.
unsigned recordsDepth(const Environment& e) {
  MDB_stat stat;
  return mdb_stat(e.writeTxn, e.records, &stat) == 0 ? stat.ms_depth : 1u << 20;
}

}  // namespace

void LmdbKeyedFileService::beginRoom(Environment& e) {
  MDB_envinfo info;
  MDB_stat stat;
  mdb_env_info(e.env, &info);
  mdb_env_stat(e.env, &stat);
  const std::size_t pages = info.me_mapsize / stat.ms_psize;
  // LMDB refuses a page whose number reaches the map's last, hence the one more.
  e.freePages = pages > info.me_last_pgno + 2 ? pages - (info.me_last_pgno + 2) : 0;
  if (roomOverstated.load(std::memory_order_relaxed)) e.freePages = SIZE_MAX / 2;
  e.pageSize = stat.ms_psize;
  e.boundPages = kCommitPages;
  e.treeDepth = recordsDepth(e);
  e.writesSinceDepth = 0;
  e.journaledKeys.clear();
  e.keysOnly = true;
}

int LmdbKeyedFileService::mindRoom(Environment& e, std::size_t valueLength) {
  if (!e.keysOnly) return 0;
  if (++e.writesSinceDepth >= kWritesPerDepth) {
    e.writesSinceDepth = 0;
    e.treeDepth = recordsDepth(e);
  }
  // Its path copied, a page split at every level and a new root, the neighbours a
  // delete merges with, and the free-page list's entries for the pages it frees; a
  // record that may not fit a page half goes to pages of its own.
  const std::size_t psize = e.pageSize;
  std::size_t pages = 2 * (std::size_t{e.treeDepth} + 2) + 3;
  if (valueLength + static_cast<std::size_t>(e.layout.keyLength) > psize / 4) pages += valueLength / psize + 2;
  if (e.boundPages + pages <= e.freePages) {
    e.boundPages += pages;
    return 0;
  }
  // The room may run out: every write from here on is journaled whole, those before
  // as their records stand now.
  const std::size_t keyLength = static_cast<std::size_t>(e.layout.keyLength);
  for (std::size_t at = 0; at < e.journaledKeys.size(); at += keyLength) {
    MDB_val key{keyLength, e.journaledKeys.data() + at};
    MDB_val value;
    const int rc = mdb_get(e.writeTxn, e.records, &key, &value);
    if (rc == 0) {
      e.journal.add(WriteJournal::Kind::kPut, key.mv_data, keyLength, value.mv_data, value.mv_size);
    } else if (rc == MDB_NOTFOUND) {
      e.journal.add(WriteJournal::Kind::kDelete, key.mv_data, keyLength, nullptr, 0);
    } else {
      return rc;
    }
  }
  e.journaledKeys.clear();
  e.keysOnly = false;
  return 0;
}

void LmdbKeyedFileService::journalWrite(Environment& e, WriteJournal::Kind kind, const void* key,
                                        std::size_t keyLength, const void* value, std::size_t valueLength) {
  if (e.keysOnly) {
    const auto* bytes = static_cast<const unsigned char*>(key);
    e.journaledKeys.insert(e.journaledKeys.end(), bytes, bytes + keyLength);
  } else {
    e.journal.add(kind, key, keyLength, value, valueLength);
  }
}

int LmdbKeyedFileService::heldWrite(Environment& e, CursorObject& c, WriteJournal::Kind kind, const void* record,
                                    int recordLength) {
  if (c.broken) return EINVAL;  // its transaction ended under it
  if (const int rc = mindRoom(e, kind == WriteJournal::Kind::kPut ? static_cast<std::size_t>(recordLength) : 0);
      rc != 0) {
    return rc;
  }
  return growing(e, [&] {
    int rc = reposition(e, c);
    MDB_val key, value;
    if (rc == 0 && c.readCurrent) rc = MDB_NOTFOUND;  // the held record is not where the cursor stands
    if (rc == 0) rc = mdb_cursor_get(c.cursor, &key, &value, MDB_GET_CURRENT);
    if (rc != 0) return rc;
    // The key lies in the map, which the write may change: the journal takes a copy.
    const auto* keyBytes = static_cast<const unsigned char*>(key.mv_data);
    e.heldKey.assign(keyBytes, keyBytes + key.mv_size);
    const std::size_t valueLength = kind == WriteJournal::Kind::kPut ? static_cast<std::size_t>(recordLength) : 0;
    if (kind == WriteJournal::Kind::kPut) {
      value = MDB_val{valueLength, const_cast<void*>(record)};
      rc = mdb_cursor_put(c.cursor, &key, &value, MDB_CURRENT);
    } else {
      // After the delete the cursor stands on the next record, which the next read answers.
      rc = mdb_cursor_del(c.cursor, 0);
    }
    if (rc == 0) journalWrite(e, kind, e.heldKey.data(), e.heldKey.size(), record, valueLength);
    return rc;
  });
}

int LmdbKeyedFileService::updateHeldRecord(KeyedHandle handle, const void* record, int recordLength) {
  int status;
  HeldObject* h = resolve<HeldObject>(handle, Kind::kHeld, "updateHeldRecord", &status);
  if (h == nullptr) return status;
  CursorObject& c = *h->cursor;
  Environment& e = *c.file->env;
  if (record == nullptr || recordLength != e.layout.recordLength) {
    traceFailure("updateHeldRecord", e.path, "wrong record length", recordLength);
    return kKeyedRefused;
  }
  const int rc = heldWrite(e, c, WriteJournal::Kind::kPut, record, recordLength);
  releaseHeld(c);
  return finishWrite(e, rc, "updateHeldRecord");
}

int LmdbKeyedFileService::deleteHeldRecord(KeyedHandle handle) {
  int status;
  HeldObject* h = resolve<HeldObject>(handle, Kind::kHeld, "deleteHeldRecord", &status);
  if (h == nullptr) return status;
  CursorObject& c = *h->cursor;
  Environment& e = *c.file->env;
  const int rc = heldWrite(e, c, WriteJournal::Kind::kDelete, nullptr, 0);
  releaseHeld(c);
  return finishWrite(e, rc, "deleteHeldRecord");
}

int LmdbKeyedFileService::releaseHeldRecord(KeyedHandle handle) {
  int status;
  HeldObject* h = resolve<HeldObject>(handle, Kind::kHeld, "releaseHeldRecord", &status);
  if (h == nullptr) return status;
  releaseHeld(*h->cursor);
  return kKeyedOk;
}

void LmdbKeyedFileService::dropCursor(CursorObject& c) {
  Environment& e = *c.file->env;
  releaseHeld(c);
  auto& list = c.file->cursors;
  list.erase(std::find(list.begin(), list.end(), &c));
  if (c.update) {
    std::lock_guard<std::mutex> lock(e.writerMutex);
    if (!c.broken) {
      if (c.cursor != nullptr) mdb_cursor_close(c.cursor);
      e.updateCursors.erase(std::find(e.updateCursors.begin(), e.updateCursors.end(), &c));
    }
  } else {
    mdb_txn_reset(c.txn);
    std::lock_guard<std::mutex> lock(e.idleMutex);
    if (c.cursor != nullptr && e.idleReaders.size() < kIdleReaders) {
      e.idleReaders.emplace_back(c.txn, c.cursor);
    } else {
      if (c.cursor != nullptr) mdb_cursor_close(c.cursor);
      mdb_txn_abort(c.txn);
    }
  }
  c.txn = nullptr;
  c.cursor = nullptr;
  cursors_.give(&c);
}

int LmdbKeyedFileService::endBrowse(KeyedHandle handle, int* reason) {
  *reason = 0;
  int status;
  CursorObject* c = resolve<CursorObject>(handle, Kind::kCursor, "endBrowse", &status);
  if (c == nullptr) return status;
  if (c->update) return endUpdate(handle, reason);
  dropCursor(*c);
  return kKeyedOk;
}

int LmdbKeyedFileService::endUpdate(KeyedHandle handle, int* reason) {
  *reason = 0;
  int status;
  CursorObject* c = resolve<CursorObject>(handle, Kind::kCursor, "endUpdate", &status);
  if (c == nullptr) return status;
  if (!c->update) return endBrowse(handle, reason);
  Environment& e = *c->file->env;
  dropCursor(*c);
  if (int rc = settleWriter(e); rc != 0) {
    *reason = rc;
    traceLmdbFailure("endUpdate", e.path, rc);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

int LmdbKeyedFileService::readRecord(KeyedHandle handle, const void* key, int keyLength, void* buffer,
                                     int bufferLength, int* recordLength) {
  *recordLength = 0;
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, "readRecord", &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  if (key == nullptr || keyLength != e.layout.keyLength) {
    traceFailure("readRecord", e.path, "wrong key length", key == nullptr ? 0 : keyLength);
    return kKeyedRefused;
  }
  if (buffer == nullptr || bufferLength < e.layout.recordLength) {
    traceFailure("readRecord", e.path, "buffer shorter than a record", bufferLength);
    return kKeyedRefused;
  }
  MDB_txn* writer = nullptr;
  {
    std::lock_guard<std::mutex> lock(e.writerMutex);
    // Only the writer touches writeTxn, so it is read only when this thread is it.
    if (e.claimed && e.writer == std::this_thread::get_id()) writer = e.writeTxn;
  }
  MDB_val k{static_cast<std::size_t>(keyLength), const_cast<void*>(key)};
  MDB_val value;
  const auto copy = [&] {
    std::memcpy(buffer, value.mv_data, std::min(value.mv_size, static_cast<std::size_t>(bufferLength)));
    *recordLength = static_cast<int>(value.mv_size);
  };
  int rc;
  if (writer != nullptr) {
    // The writer's own transaction sees its writes, and needs no map lock: it alone remaps.
    rc = mdb_get(writer, e.records, &k, &value);
    if (rc == 0) copy();
  } else {
    std::shared_lock<std::shared_mutex> map(e.mapMutex);
    MDB_txn* txn = nullptr;
    rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn);
    if (rc == 0) {
      rc = mdb_get(txn, e.records, &k, &value);
      if (rc == 0) copy();
      mdb_txn_abort(txn);
    }
  }
  if (rc == MDB_NOTFOUND) return kKeyedNotFound;
  if (rc != 0) {
    traceLmdbFailure("readRecord", e.path, rc);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

int LmdbKeyedFileService::addAtEndOrInPlace(Environment& e, MDB_val& k, MDB_val& v) {
  if (e.addsInPlaceAhead > 0) {
    // The last key may fall behind meanwhile: an append refused as out of order then
    // finds the file's own.
    --e.addsInPlaceAhead;
    return mdb_cursor_put(e.addCursor, &k, &v, MDB_NOOVERWRITE);
  }
  if (!e.lastKeyKnown) {
    MDB_val last, value;
    const int found = mdb_cursor_get(e.addCursor, &last, &value, MDB_LAST);
    if (found == 0) {
      const auto* bytes = static_cast<const unsigned char*>(last.mv_data);
      e.lastKey.assign(bytes, bytes + last.mv_size);
    } else if (found == MDB_NOTFOUND) {
      e.lastKey.clear();
    } else {
      return found;
    }
    e.lastKeyKnown = true;
  }
  MDB_val last{e.lastKey.size(), e.lastKey.data()};
  if (e.lastKey.empty() || mdb_cmp(e.writeTxn, e.records, &k, &last) > 0) {
    const int appended = mdb_cursor_put(e.addCursor, &k, &v, MDB_APPEND);
    if (appended == 0) {
      const auto* bytes = static_cast<const unsigned char*>(k.mv_data);
      e.lastKey.assign(bytes, bytes + k.mv_size);
      e.addsBelowInARow = 0;
      return 0;
    }
    if (appended != MDB_KEYEXIST) return appended;
    // The file holds a greater key than was known: put in place, and look again next time.
    e.lastKeyKnown = false;
  }
  e.addsInPlaceAhead = 1u << std::min(e.addsBelowInARow, 6u);  // 1, 2, 4, ... 64
  ++e.addsBelowInARow;
  return mdb_cursor_put(e.addCursor, &k, &v, MDB_NOOVERWRITE);
}

int LmdbKeyedFileService::addRecord(KeyedHandle handle, const void* key, int keyLength, const void* record,
                                    int recordLength) {
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, "addRecord", &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  if (key == nullptr || keyLength != e.layout.keyLength || record == nullptr ||
      recordLength != e.layout.recordLength) {
    traceFailure("addRecord", e.path, "wrong key or record length", key == nullptr ? 0 : keyLength);
    return kKeyedRefused;
  }
  MDB_txn* txn;
  int rc = acquireWriter(e, &txn);
  if (rc != 0) {
    traceLmdbFailure("addRecord", e.path, rc);
    return kKeyedRefused;
  }
  if (rc = mindRoom(e, static_cast<std::size_t>(recordLength)); rc == 0) rc = growing(e, [&] {
    MDB_val k{static_cast<std::size_t>(keyLength), const_cast<void*>(key)};
    MDB_val v{static_cast<std::size_t>(recordLength), const_cast<void*>(record)};
    if (e.addCursor == nullptr) {
      if (const int opened = mdb_cursor_open(e.writeTxn, e.records, &e.addCursor); opened != 0) return opened;
    }
    return addAtEndOrInPlace(e, k, v);
  });
  if (rc == 0) {
    journalWrite(e, WriteJournal::Kind::kAdd, key, static_cast<std::size_t>(keyLength), record,
                 static_cast<std::size_t>(recordLength));
  }
  return finishWrite(e, rc, "addRecord");
}

int LmdbKeyedFileService::beginBatch(KeyedHandle handle) {
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, "beginBatch", &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  MDB_txn* txn;
  if (int rc = acquireWriter(e, &txn); rc != 0) {
    traceLmdbFailure("beginBatch", e.path, rc);
    return kKeyedRefused;
  }
  // The depth is the holder's own (see settleWriter): a batch inside a write pass's batch
  // costs no lock.
  ++e.batchDepth;
  return kKeyedOk;
}

int LmdbKeyedFileService::commitBatch(KeyedHandle handle) { return commitOutermostBatch(handle, false, "commitBatch"); }

int LmdbKeyedFileService::commitBatchDeferringSync(KeyedHandle handle) {
  return commitOutermostBatch(handle, true, "commitBatchDeferringSync");
}

int LmdbKeyedFileService::commitOutermostBatch(KeyedHandle handle, bool deferSync, const char* function) {
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, function, &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  // The depth and the update cursors change only in the holder's own calls.
  if (!e.heldByCaller() || e.batchDepth == 0) {
    traceFailure(function, e.path, "no batch open", 0);
    return kKeyedRefused;
  }
  if (--e.batchDepth > 0) return kKeyedOk;
  if (!e.updateCursors.empty()) {
    abortWriter(e);
    traceFailure(function, e.path, "update cursor still open; batch discarded", 0);
    return kKeyedRefused;
  }
  if (int rc = settleWriter(e, deferSync); rc != 0) {
    traceLmdbFailure(function, e.path, rc);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

int LmdbKeyedFileService::abortBatch(KeyedHandle handle) {
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, "abortBatch", &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  {
    std::lock_guard<std::mutex> lock(e.writerMutex);
    if (!e.claimed || e.writer != std::this_thread::get_id() || e.batchDepth == 0) {
      traceFailure("abortBatch", e.path, "no batch open", 0);
      return kKeyedRefused;
    }
  }
  abortWriter(e);
  return kKeyedOk;
}

int LmdbKeyedFileService::syncFile(KeyedHandle handle) {
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, "syncFile", &status);
  if (f == nullptr) return status;
  if (int rc = mdb_env_sync(f->env->env, 1); rc != 0) {
    traceLmdbFailure("syncFile", f->env->path, rc);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

int LmdbKeyedFileService::countRecords(KeyedHandle handle, std::uint64_t* count) {
  *count = 0;
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, "countRecords", &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  // A read transaction of its own, as a browse takes: it sees what was committed.
  std::shared_lock<std::shared_mutex> map(e.mapMutex);
  MDB_txn* txn = nullptr;
  MDB_stat stat{};
  int rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn);
  if (rc == 0) {
    rc = mdb_stat(txn, e.records, &stat);
    mdb_txn_abort(txn);
  }
  if (rc != 0) {
    traceLmdbFailure("countRecords", e.path, rc);
    return kKeyedRefused;
  }
  *count = stat.ms_entries;
  return kKeyedOk;
}

}  // namespace

void setKeyedFileInitialMapSize(std::size_t bytes) { initialMapSize.store(bytes != 0 ? bytes : kMapSize); }

void setKeyedFileRoomOverstated(bool overstated) { roomOverstated.store(overstated); }

std::string keyedReasonText(int reason) {
  switch (reason) {
    case kKeyedFileCutShort:
      return "is shorter than its header records (cut off)";
    case kKeyedFileBadHeader:
      return "has no valid header (overwritten, or not a keyed file)";
    case kKeyedFileBadPage:
      return "has a damaged page";
    case kKeyedFileOtherLayout:
      return "is a keyed file of another layout (another file in its place)";
    case kKeyedFileNotKeyed:
      return "is not a keyed file of this system";
    case kKeyedFileEmpty:
      return "is empty";
    default:
      return reason > 0 ? std::strerror(reason) : mdb_strerror(reason);
  }
}

KeyedFileService& lmdbKeyedFileService() {
  static LmdbKeyedFileService* service = new LmdbKeyedFileService;
  return *service;
}

}  // namespace zebhost
