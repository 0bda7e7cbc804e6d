// The keyed-file service on LMDB: opening and closing files (each its own environment),
// reading and adding single records and writing the record an update cursor holds,
// batches, syncs and counts, and the service itself.
// The write transaction is in keyed_file_lmdb_writer.cpp, the cursors in
// keyed_file_lmdb_cursors.cpp.

#include <lmdb.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/keyed_file.h"
#include "host/keyed_file_check.h"
#include "host/keyed_file_lmdb_internal.h"
#include "host/settings.h"
#include "host/trace.h"

namespace zebhost {

namespace keyedlmdb {

namespace {

// A slash, "." or ".." would lead out of the data directory, an empty name would stand for the
// directory itself, and a zero byte would cut the path short in the C calls that get it later.
bool isBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

// All handles on one path share one Environment, kept in environments_ and counted by its opens.
// Only the first open checks the file and maps it; a later one just compares layouts. The handle
// stays empty on each return but kKeyedOk. A nonzero reason does not by itself mean failure: an
// open that added checksums returns kKeyedOk with kKeyedFileChecksumsAdded.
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
  // Files in kDataKey order take keys of exactly 20 bytes: 19 or 21 is refused even where
  // kMaxKeyLength would allow it.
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
  // The path is the key of the registry, so different spellings must come out the same: run in
  // /srv, "./data" with the name A gives /srv/data/A, as "data" does. Symbolic links are not
  // resolved.
  const std::string path = std::filesystem::absolute(dir / bare, ec).lexically_normal().string();

  // The lock is held through the check and the open. Two threads opening the same new path would
  // otherwise each make an environment, and LMDB forbids one process to have the same file open
  // twice.
  std::lock_guard<std::mutex> lock(registryMutex_);
  Environment* e = nullptr;
  if (auto it = environments_.find(path); it != environments_.end()) {
    e = it->second;
    // The shared environment has one layout, which fixes lengths and key order for all its
    // handles, so a second open must agree in all three.
    if (e->layout.keyLength != layout.keyLength || e->layout.recordLength != layout.recordLength ||
        e->layout.order != layout.order) {
      *reason = kKeyedFileOtherLayout;
      traceFailure("openFile", path, "file has another layout", *reason);
      return kKeyedRefused;
    }
  } else {
    if (!create && !std::filesystem::exists(path, ec)) return kKeyedNotFound;
    // An empty finding wipes what an earlier open of this name left, so keyedFileFinding tells of
    // the latest fresh open.
    noteFinding(bare, "");
    if (int status = checkBeforeMapping(path, layout, create, reason); status != kKeyedOk) {
      return status;
    }
    // Until the open succeeds the unique_ptr owns the environment, and an early return frees it.
    // After release the registry holds it, and the closeFile that brings opens to 0 deletes it.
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

// Looks at the file while it is still plain bytes on disk, since LMDB trusts the pages it maps. A
// missing file passes here, because openFile has already turned it away when create is not set.
int LmdbKeyedFileService::checkBeforeMapping(const std::string& path, const KeyedFileLayout& layout, bool create,
                                             int* reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return kKeyedOk;  // missing: made by the open with create
  // A file of no bytes is as good as new to LMDB, so create may fill it. Without create it counts
  // as not found, with kKeyedFileEmpty telling it from a missing one.
  if (info.st_size == 0) {
    if (create) return kKeyedOk;
    *reason = kKeyedFileEmpty;
    return kKeyedNotFound;
  }
  // The whole walk once per file and process: afterwards only this process has written
  // the file (one host per data directory), through LMDB.
  const std::tuple<dev_t, ino_t, std::string> identity{info.st_dev, info.st_ino, path};
  // Device and inode are part of the identity, so a file with another inode put under the same
  // path is walked afresh.
  const bool walked = walkedFiles_.count(identity) != 0;
  std::string problem;
  if (const int rc = checkKeyedFileBeforeMapping(path, layout, !walked, &problem); rc != 0) {
    *reason = rc;
    traceFailure("openFile", path, ("refused before mapping: " + problem).c_str(), rc);
    noteFinding(std::filesystem::path(path).filename().string(), problem);
    return kKeyedRefused;
  }
  // Noted only after a check that passed: a refused file gets the whole walk again at its next
  // open.
  walkedFiles_.insert(identity);
  return kKeyedOk;
}

// Opens the LMDB environment, then finds or makes both trees and compares the layout record in one
// write transaction. Checksums are added in a second one if the file has none. On failure the
// environment is closed and e.env is null, so the caller only has to free the object.
int LmdbKeyedFileService::openEnvironment(Environment& e, bool create, int* reason) {
  // Case does not matter, so "yes" turns syncing on, but any other word, "1" or "TRUE" included,
  // turns it off. Without it commits do not wait for the disk, and a system crash can cost the
  // latest ones or damage the file.
  const bool sync = [] {
    std::string value = getSetting("ZEB_DB_SYNC", "YES");
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
    return value == "YES";
  }();
  // Callers end their transaction before they call this, as LMDB wants none open when the
  // environment is closed.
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
  // The two named trees are "records" and "layout". LMDB takes this limit only before
  // mdb_env_open.
  mdb_env_set_maxdbs(e.env, 2);
  // An existing file larger than this opens with a map of its own size (LMDB).
  mdb_env_set_mapsize(e.env, initialMapSize.load());
  // NOTLS: browse cursors are read transactions that a thread keeps beside its writes.
  e.sync = sync;
  // With MDB_NOSUBDIR the path names the data file itself, not a directory, and LMDB keeps its
  // lock file beside it.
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
  // The unnamed main tree holds one entry for each named tree: a new file counts 0, a finished one
  // 2 for "records" and "layout".
  if ((rc = mdb_dbi_open(txn, nullptr, 0, &mainDbi)) != 0 || (rc = mdb_stat(txn, mainDbi, &mainStat)) != 0) {
    mdb_txn_abort(txn);
    return fail(mdb_strerror(rc), rc);
  }
  const bool makeHere = create && mainStat.ms_entries == 0;
  MDB_dbi layoutDbi = 0;
  const unsigned dbiFlags = makeHere ? MDB_CREATE : 0u;
  // Without MDB_CREATE a missing tree gives MDB_NOTFOUND, which is reported as a foreign file and
  // not as an LMDB error.
  if ((rc = mdb_dbi_open(txn, "records", dbiFlags, &e.records)) != 0 ||
      (rc = mdb_dbi_open(txn, "layout", dbiFlags, &layoutDbi)) != 0) {
    mdb_txn_abort(txn);
    if (rc == MDB_NOTFOUND || rc == MDB_INCOMPATIBLE) return fail("not a keyed file", kKeyedFileNotKeyed);
    return fail(mdb_strerror(rc), rc);
  }
  // LMDB does not store a comparator in the file. It has to be set at each open and before the
  // first access to the tree, or searches would follow another order than the one the pages were
  // built in.
  if (e.layout.order == KeyOrder::kDataKey) mdb_set_compare(txn, e.records, compareDataKeys);
  unsigned char stored[kLayoutSize];
  const std::uint32_t keyLength = static_cast<std::uint32_t>(e.layout.keyLength);
  const std::uint32_t recordLength = static_cast<std::uint32_t>(e.layout.recordLength);
  // The layout record is the key length in bytes 0 to 3, the record length in 4 to 7, the order in
  // byte 8 and the checksum version in byte 9. The lengths are in the machine's own byte order.
  std::memcpy(stored, &keyLength, 4);
  std::memcpy(stored + 4, &recordLength, 4);
  stored[8] = static_cast<unsigned char>(e.layout.order);
  stored[9] = kChecksumVersion;
  MDB_val key{sizeof kLayoutKey - 1, const_cast<char*>(kLayoutKey)};
  MDB_val value;
  rc = mdb_get(txn, layoutDbi, &key, &value);
  // Without checksums only the first kOldLayoutSize bytes are stored, leaving out the version. The
  // size of this record is what tells a later open which kind of file it has.
  if (rc == MDB_NOTFOUND && makeHere) {
    e.checksums = checksumsWritten.load();
    value = MDB_val{e.checksums ? kLayoutSize : kOldLayoutSize, stored};
    rc = mdb_put(txn, layoutDbi, &key, &value, 0);
  } else if (rc == 0) {
    // Nine bytes: a file made before records carried checksums.
    const bool old = value.mv_size == kOldLayoutSize;
    // The size is tested first, so the compare never reads past stored. For an old file it covers
    // the lengths and the order but not the version byte.
    if ((!old && value.mv_size != kLayoutSize) || std::memcmp(value.mv_data, stored, value.mv_size) != 0) {
      mdb_txn_abort(txn);
      return fail("file has another layout", kKeyedFileOtherLayout);
    }
    e.checksums = !old;
  }
  if (rc != 0) {
    mdb_txn_abort(txn);
    return rc == MDB_NOTFOUND ? fail("not a keyed file", kKeyedFileNotKeyed) : fail(mdb_strerror(rc), rc);
  }
  // The handle in e.records is private to this transaction until it commits; only then can other
  // transactions use it.
  if ((rc = mdb_txn_commit(txn)) != 0) return fail(mdb_strerror(rc), rc);
  // This has to wait for the commit above: addChecksums begins a write transaction of its own, and
  // LMDB allows one at a time.
  if (!e.checksums && checksumsWritten.load()) {
    // The whole check of the pages ran before the open: what the records hold now is
    // what they get checksums for, and from here on a changed bit is found.
    std::size_t records = 0;
    if ((rc = addChecksums(e, layoutDbi, &records)) != 0) return fail(mdb_strerror(rc), rc);
    *reason = kKeyedFileChecksumsAdded;
    const std::string finding = "made without record checksums: its " + std::to_string(records) +
                                " records passed the check of its pages and were given checksums";
    traceFailure("openFile", e.path, finding.c_str(), 0);
    noteFinding(e.name, finding);
  }
  return kKeyedOk;
}

// Rewrites the records and the layout record in one transaction, so the file is never seen with
// some records checked and others not. If the map is too small the transaction is dropped, the map
// doubled and everything read again: a need of 3 GiB in a 1 GiB map takes two rounds, to 2 and
// then 4 GiB. The whole file is held in memory meanwhile.
int LmdbKeyedFileService::addChecksums(Environment& e, MDB_dbi layoutDbi, std::size_t* records) {
  for (;;) {
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(e.env, nullptr, 0, &txn);
    if (rc != 0) return rc;
    // Read whole first: each put makes the record longer, which moves records in the map.
    std::vector<std::pair<std::vector<unsigned char>, std::vector<unsigned char>>> all;
    MDB_cursor* cursor = nullptr;
    if ((rc = mdb_cursor_open(txn, e.records, &cursor)) == 0) {
      MDB_val k, v;
      for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
        if (v.mv_size != static_cast<std::size_t>(e.layout.recordLength)) {
          rc = MDB_CORRUPTED;  // the read-through refuses such a file before this
          break;
        }
        const auto* kb = static_cast<const unsigned char*>(k.mv_data);
        const auto* vb = static_cast<const unsigned char*>(v.mv_data);
        all.emplace_back(std::vector<unsigned char>(kb, kb + k.mv_size), std::vector<unsigned char>(vb, vb + v.mv_size));
      }
      mdb_cursor_close(cursor);
      // MDB_NOTFOUND is how the walk ends after the last record, and also what an empty tree gives
      // at once.
      if (rc == MDB_NOTFOUND) rc = 0;
    }
    if (rc != 0) {
      mdb_txn_abort(txn);
      return rc;
    }
    // Set before the loop because storedValue looks at it: while false, the records would be put
    // back as they were. A failed round sets it back below.
    e.checksums = true;
    for (auto& [key, record] : all) {
      if (rc != 0) break;
      MDB_val v = storedValue(e, key.data(), record.data());
      MDB_val k{key.size(), key.data()};
      rc = mdb_put(txn, e.records, &k, &v, 0);
    }
    unsigned char layout[kLayoutSize];
    MDB_val lk{sizeof kLayoutKey - 1, const_cast<char*>(kLayoutKey)};
    MDB_val lv;
    if (rc == 0 && (rc = mdb_get(txn, layoutDbi, &lk, &lv)) == 0) {
      // The value points into the map, so its nine bytes are copied out before the put; the
      // version byte goes behind them.
      std::memcpy(layout, lv.mv_data, kOldLayoutSize);
      layout[kOldLayoutSize] = kChecksumVersion;
      lv = MDB_val{kLayoutSize, layout};
      rc = mdb_put(txn, layoutDbi, &lk, &lv, 0);
    }
    // A commit frees the transaction even when it fails, so only the other branch aborts. The
    // commit too can report MDB_MAP_FULL, which then leads to the larger map like a failed put.
    if (rc == 0) rc = mdb_txn_commit(txn);
    else mdb_txn_abort(txn);
    if (rc == 0) {
      *records = all.size();
      return 0;
    }
    e.checksums = false;
    if (rc != MDB_MAP_FULL) return rc;
    // No transaction is open: the map may grow (as far as the disk holds).
    MDB_envinfo info{};
    mdb_env_info(e.env, &info);
    if ((rc = mdb_env_set_mapsize(e.env, info.me_mapsize * 2)) != 0) return rc;
  }
}

// Gives the bytes as they go into the tree. With checksums they lie in e.storedRecord, which the
// next call overwrites, so the result must be used before that and only by the thread that holds
// the writer. Without them the result points at the caller's own record. The checksum is given the
// key as well as the record.
MDB_val LmdbKeyedFileService::storedValue(Environment& e, const void* key, const void* record) {
  const std::size_t length = static_cast<std::size_t>(e.layout.recordLength);
  if (!e.checksums) return MDB_val{length, const_cast<void*>(record)};
  e.storedRecord.resize(length + kKeyedChecksumSize);
  std::memcpy(e.storedRecord.data(), record, length);
  putKeyedRecordChecksum(key, static_cast<std::size_t>(e.layout.keyLength), record, length,
                         e.storedRecord.data() + length);
  return MDB_val{e.storedRecord.size(), e.storedRecord.data()};
}

// Findings have their own lock, so asking for one does not wait while openFile holds the registry
// through a long check.
void LmdbKeyedFileService::noteFinding(const std::string& name, std::string finding) {
  std::lock_guard<std::mutex> lock(findingsMutex_);
  findings_[name] = std::move(finding);
}

// An empty answer means either that nothing was found or that the name was never opened.
std::string LmdbKeyedFileService::finding(const std::string& name) {
  std::lock_guard<std::mutex> lock(findingsMutex_);
  auto it = findings_.find(name);
  return it == findings_.end() ? std::string() : it->second;
}

// Idle readers are open read transactions, which must end before the environment closes. Their
// cursors are closed one by one, as LMDB does not free a read transaction's cursors with it.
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

// Closing with an update cursor or a batch of this thread still open discards the writes and
// returns kKeyedRefused. The handle is closed all the same; the status only tells that writes were
// lost.
int LmdbKeyedFileService::closeFile(KeyedHandle handle, int* reason) {
  *reason = 0;
  int status;
  FileObject* f = resolve<FileObject>(handle, Kind::kFile, "closeFile", &status);
  if (f == nullptr) return status;
  Environment& e = *f->env;
  bool discarded = false;
  // The loop runs over a copy, so dropCursor may take cursors out of the file's own list.
  for (CursorObject* c : std::vector<CursorObject*>(f->cursors)) {
    // A broken cursor has already lost its transaction, so there is nothing left to discard on its
    // account.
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
  // The environment outlives the file object here: opens still counts this handle until the
  // decrement under the lock.
  files_.give(f);
  std::lock_guard<std::mutex> lock(registryMutex_);
  if (--e.opens == 0) {
    // Erased first, while e.path still exists. The lock is kept until the file is closed, so an
    // openFile of the same path waits and cannot map it a second time.
    environments_.erase(e.path);
    closeEnvironment(e);
    delete &e;
  }
  return status;
}

// A thread that holds the writer reads in its own transaction and sees its uncommitted writes; any
// other gets a short read transaction and sees what was committed. The buffer must hold a whole
// record even if the key is missing: for records of 100 bytes, 99 is refused before any lookup.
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
  // A damaged record is refused, never copied out.
  const auto copy = [&] {
    const unsigned char* record = checkedRecord(e, k, value, "readRecord");
    if (record == nullptr) return MDB_CORRUPTED;
    // With checksums the stored value is longer than the record, so the length comes from the
    // layout and the caller never gets the checksum bytes.
    const std::size_t length = e.checksums ? static_cast<std::size_t>(e.layout.recordLength) : value.mv_size;
    std::memcpy(buffer, record, std::min(length, static_cast<std::size_t>(bufferLength)));
    *recordLength = static_cast<int>(length);
    return 0;
  };
  int rc;
  if (writer != nullptr) {
    // The writer's own transaction sees its writes, and needs no map lock: it alone remaps.
    rc = mdb_get(writer, e.records, &k, &value);
    if (rc == 0) rc = copy();
  } else {
    // Held for the whole read transaction: LMDB allows a change of the map size only while the
    // process has no transaction open.
    std::shared_lock<std::shared_mutex> map(e.mapMutex);
    MDB_txn* txn = nullptr;
    rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn);
    if (rc == 0) {
      rc = mdb_get(txn, e.records, &k, &value);
      if (rc == 0) rc = copy();
      // The value points into the map and is good only until here, which is why the copy is made
      // before.
      mdb_txn_abort(txn);
    }
  }
  if (rc == MDB_NOTFOUND) return kKeyedNotFound;
  if (rc == MDB_CORRUPTED) return kKeyedRefused;  // its line names the record
  if (rc != 0) {
    traceLmdbFailure("readRecord", e.path, rc);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

// A key above the last one is appended, which spares LMDB the search and fills pages well for
// sorted loads. Each key found below the last doubles the number of adds put in place without a
// compare: the first miss skips 1, the next 2, up to 64, so random keys cost few compares. One
// append sets the count back. A duplicate gives MDB_KEYEXIST on either way.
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
      // Keys have at least one byte, so an empty lastKey can stand for a file without records,
      // where any key may be appended.
      e.lastKey.clear();
    } else {
      return found;
    }
    e.lastKeyKnown = true;
  }
  MDB_val last{e.lastKey.size(), e.lastKey.data()};
  // mdb_cmp uses the tree's own comparator, which for kDataKey files is not plain byte order. A
  // key equal to the last is not greater and goes on to the put in place, which refuses it.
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

// Once the writer is acquired, each outcome, a duplicate key included, goes through finishWrite.
// The journal gets only adds that succeeded.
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
  const MDB_val stored = storedValue(e, key, record);
  if (rc = mindRoom(e, stored.mv_size); rc == 0) rc = growing(e, [&] {
    MDB_val k{static_cast<std::size_t>(keyLength), const_cast<void*>(key)};
    // The put gets a copy because LMDB points the value at the existing record when
    // MDB_NOOVERWRITE finds the key; stored stays as it was for the journal.
    MDB_val v = stored;
    // The cursor is kept in the environment from one add to the next and opened again only when
    // there is none.
    if (e.addCursor == nullptr) {
      if (const int opened = mdb_cursor_open(e.writeTxn, e.records, &e.addCursor); opened != 0) return opened;
    }
    return addAtEndOrInPlace(e, k, v);
  });
  if (rc == 0) {
    // The journal is given the stored form, with its checksum if the file has them, not the
    // caller's bare record.
    journalWrite(e, WriteJournal::Kind::kAdd, key, static_cast<std::size_t>(keyLength), stored.mv_data,
                 stored.mv_size);
  }
  return finishWrite(e, rc, "addRecord");
}

// Shared by update and delete of a held record. It brings the cursor back to its place, copies the
// key out of the map, writes and then journals. A failure comes back as an LMDB or errno code for
// finishWrite to deal with.
int LmdbKeyedFileService::heldWrite(Environment& e, CursorObject& c, WriteJournal::Kind kind, const void* record,
                                    int recordLength) {
  if (c.broken) return EINVAL;  // its transaction ended under it
  // A delete adds no value, so it asks for room for 0 bytes.
  if (const int rc = mindRoom(e, kind == WriteJournal::Kind::kPut ? e.storedLength() : 0);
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
    std::size_t valueLength = 0;
    const void* stored = nullptr;
    if (kind == WriteJournal::Kind::kPut) {
      // The checksum is made with the copied key, so it belongs to the entry under the cursor.
      value = storedValue(e, e.heldKey.data(), record);
      valueLength = value.mv_size;
      stored = value.mv_data;
      // The put is given the copy: LMDB removes the old entry from the page before it
      // adds the new one, which moves the bytes the map's key points at (a neighbour's
      // key would be stored instead).
      MDB_val copy{e.heldKey.size(), e.heldKey.data()};
      rc = mdb_cursor_put(c.cursor, &copy, &value, MDB_CURRENT);
    } else {
      // After the delete the cursor stands on the next record, which the next read answers.
      rc = mdb_cursor_del(c.cursor, 0);
    }
    if (rc == 0) journalWrite(e, kind, e.heldKey.data(), e.heldKey.size(), stored, valueLength);
    return rc;
  });
}

int LmdbKeyedFileService::updateHeldRecord(KeyedHandle handle, const void* record, int recordLength) {
  int status;
  HeldObject* h = resolve<HeldObject>(handle, Kind::kHeld, "updateHeldRecord", &status);
  if (h == nullptr) return status;
  CursorObject& c = *h->cursor;
  Environment& e = *c.file->env;
  // A wrong length returns before the release, so the record is still held and the caller can try
  // again with the same handle.
  if (record == nullptr || recordLength != e.layout.recordLength) {
    traceFailure("updateHeldRecord", e.path, "wrong record length", recordLength);
    return kKeyedRefused;
  }
  const int rc = heldWrite(e, c, WriteJournal::Kind::kPut, record, recordLength);
  // Released whether or not the write worked: after this the handle is used up.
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
  // The cursor and the environment were taken from the held object above, because it is not to be
  // used after the release.
  releaseHeld(c);
  return finishWrite(e, rc, "deleteHeldRecord");
}

// Gives up the hold without writing anything; the cursor itself stays open.
int LmdbKeyedFileService::releaseHeldRecord(KeyedHandle handle) {
  int status;
  HeldObject* h = resolve<HeldObject>(handle, Kind::kHeld, "releaseHeldRecord", &status);
  if (h == nullptr) return status;
  releaseHeld(*h->cursor);
  return kKeyedOk;
}

// Batches nest by count on the shared environment. Two begins make a depth of 2; the first commit
// lowers it to 1 and writes nothing yet, the second brings it to 0 and commits everything.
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
  // An update cursor lives in the write transaction, so the outermost commit needs it closed
  // before. Otherwise the whole batch is lost, inner batches included.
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

// Does not count down as a commit does: one call at any depth aborts the write transaction, and
// with it the writes of the outer batches.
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
  // The 1 forces a flush even in an environment opened with MDB_NOSYNC.
  if (int rc = mdb_env_sync(f->env->env, 1); rc != 0) {
    traceLmdbFailure("syncFile", f->env->path, rc);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

// LMDB keeps the entry count with the tree, so no records are walked. Unlike readRecord, this
// leaves out the caller's own uncommitted adds.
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

}  // namespace keyedlmdb

using keyedlmdb::initialMapSize;
using keyedlmdb::LmdbKeyedFileService;
using keyedlmdb::kMapSize;
using keyedlmdb::roomOverstated;

// Zero brings back kMapSize. The value is read when an environment is opened, so files already
// open keep their map.
void setKeyedFileInitialMapSize(std::size_t bytes) { initialMapSize.store(bytes != 0 ? bytes : kMapSize); }

void setKeyedFileRoomOverstated(bool overstated) { roomOverstated.store(overstated); }

// Takes effect at later opens: while false, new files are made without checksums and old ones are
// left as they are. Files that already have checksums keep them.
void setKeyedFileChecksums(bool written) { keyedlmdb::checksumsWritten.store(written); }

std::string keyedFileFinding(const std::string& name) {
  return static_cast<LmdbKeyedFileService&>(lmdbKeyedFileService()).finding(name);
}

namespace {
// One value for each thread, so a thread never sees another's error and no lock is needed. It is 0
// until the first is noted.
thread_local int lastWriteError = 0;
}  // namespace

int lastKeyedWriteError() { return lastWriteError; }

void noteKeyedWriteError(int error) { lastWriteError = error; }

// The texts are worded to follow the name of the file. The service's own codes are matched first;
// of the rest, positive ones are errno values, such as 13 for a denied permission, and the others
// go to LMDB.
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
    case kKeyedFileBadRecord:
      return "holds a damaged record (it fails its checksum)";
    case kKeyedFileChecksumsAdded:
      return "was made without record checksums; they were added";
    default:
      return reason > 0 ? std::strerror(reason) : mdb_strerror(reason);
  }
}

// Made at the first call, once even if threads race for it, and never deleted, so it can still be
// used while other static objects are being destroyed at exit.
KeyedFileService& lmdbKeyedFileService() {
  static LmdbKeyedFileService* service = new LmdbKeyedFileService;
  return *service;
}

}  // namespace zebhost
