// The keyed-file service's cursors: browse cursors on read transactions of their own
// (kept idle for the next browse) that read ahead of their callers, update cursors in
// the write transaction with the record they hold, and how a cursor finds its place
// again after the map grew.

#include <lmdb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "host/keyed_file.h"
#include "host/keyed_file_lmdb_internal.h"
#include "host/keyed_record_checksum.h"
#include "host/trace.h"

namespace zebhost::keyedlmdb {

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
  c->aheadCount = c->aheadNext = 0;
  c->aheadWanted = 1;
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

int LmdbKeyedFileService::checkRead(CursorObject& c, const void* buffer, int bufferLength, const char* function) {
  const Environment& e = *c.file->env;
  if (c.broken) {
    traceFailure(function, e.path, "its batch ended", 0);
    return kKeyedRefused;
  }
  if (buffer == nullptr || bufferLength < e.layout.recordLength) {
    traceFailure(function, e.path, "buffer shorter than a record", bufferLength);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

namespace {

// The records one walk of a browse cursor went over, under its caller's hold of the map.
struct Walk {
  std::size_t got = 0;   // records the cursor went over
  std::size_t good = 0;  // the first of them that are whole and pass their checksums
  int rc = 0;            // of the read that ended the walk early (0: none did)
  MDB_val keys[kReadAheadRecords];
  MDB_val values[kReadAheadRecords];
};

// The records of the cursor's next walk: twice those of the one before, up to the
// read-ahead's limits.
std::size_t nextWalk(CursorObject& c, const Environment& e) {
  const std::size_t most = std::clamp<std::size_t>(kReadAheadBytes / e.storedLength(), 1, kReadAheadRecords);
  const std::size_t wanted = std::min(c.aheadWanted, most);
  c.aheadWanted = std::min(2 * wanted, most);
  return wanted;
}

constexpr std::size_t kCacheLine = 64;

// Walks the cursor over up to `wanted` records of a file of checksums and checks them.
// The cursor walks on first and the records' bytes are asked for meanwhile, so that the
// processor waits for many records' bytes at once rather than for each in turn. A record
// not of the layout's lengths ends the walk: it is damaged.
void walkOn(const Environment& e, CursorObject& c, std::size_t wanted, Walk& w) {
  const std::size_t keyLength = static_cast<std::size_t>(e.layout.keyLength);
  const std::size_t length = static_cast<std::size_t>(e.layout.recordLength);
  const std::size_t stored = e.storedLength();
  const unsigned char* keyBytes[kReadAheadRecords] = {};
  const unsigned char* recordBytes[kReadAheadRecords] = {};
  std::uint32_t checksums[kReadAheadRecords];
  std::size_t whole = 0;
  MDB_val key{c.startKey.size(), c.startKey.data()};
  while (w.got < wanted && whole == w.got) {
    w.rc = mdb_cursor_get(c.cursor, &key, &w.values[w.got], c.nextRead());
    c.started = true;
    c.readCurrent = false;
    if (w.rc != 0) break;
    w.keys[w.got] = key;
    const auto* bytes = static_cast<const unsigned char*>(w.values[w.got].mv_data);
    if (w.values[w.got++].mv_size != stored || key.mv_size != keyLength) continue;
    for (std::size_t at = 0; at < stored; at += kCacheLine) __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + stored - 1);
    keyBytes[whole] = static_cast<const unsigned char*>(key.mv_data);
    recordBytes[whole++] = bytes;
  }
  if (w.rc == MDB_NOTFOUND) c.ended = true;
  keyedRecordChecksums(keyBytes, keyLength, recordBytes, length, whole, checksums);
  while (w.good < whole && keyedChecksumStored(checksums[w.good], recordBytes[w.good] + length)) ++w.good;
}

// The first `read` records of the walk are read: the cursor's place is the last of them.
// When the cursor went past it (to records not read, or on to a failed read), its LMDB
// cursor is closed, and the next read finds the place again by that record's key.
void keepPlace(CursorObject& c, const Walk& w, std::size_t read) {
  const auto* last = static_cast<const unsigned char*>(w.keys[read - 1].mv_data);
  c.lastKey.assign(last, last + w.keys[read - 1].mv_size);
  if (read < w.got || (w.rc != 0 && w.rc != MDB_NOTFOUND)) {
    mdb_cursor_close(c.cursor);
    c.cursor = nullptr;
    c.ended = false;
  }
}

}  // namespace

int LmdbKeyedFileService::readAhead(CursorObject& c, const char* function) {
  Environment& e = *c.file->env;
  c.aheadCount = c.aheadNext = 0;
  const std::size_t length = static_cast<std::size_t>(e.layout.recordLength);
  const std::size_t wanted = nextWalk(c, e);
  std::shared_lock<std::shared_mutex> map(e.mapMutex);
  Walk w;
  if ((w.rc = reposition(e, c)) == 0 && c.ended) return kKeyedNotFound;
  if (w.rc == 0) walkOn(e, c, wanted, w);
  if (w.got == 0) {
    if (w.rc == MDB_NOTFOUND) return kKeyedNotFound;
    traceLmdbFailure(function, e.path, w.rc);
    return kKeyedRefused;
  }
  if (c.ahead.size() < w.good * length) c.ahead.resize(std::max(c.aheadWanted, w.good) * length);
  for (std::size_t i = 0; i < w.good; ++i) std::memcpy(c.ahead.data() + i * length, w.values[i].mv_data, length);
  c.aheadCount = w.good;
  // A damaged first record is read, and refused, as the read of it alone would be; a
  // damaged one behind good ones is left to the read that reaches it.
  keepPlace(c, w, std::max<std::size_t>(w.good, 1));
  if (w.good == 0) {
    checkedRecord(e, w.keys[0], w.values[0], function);
    return kKeyedRefused;
  }
  return kKeyedOk;
}

int LmdbKeyedFileService::scanCursor(CursorObject& c, const void* buffer, int bufferLength,
                                     KeyedRecordVisitor& visitor, const char* function) {
  Environment& e = *c.file->env;
  if (int status = checkRead(c, buffer, bufferLength, function); status != kKeyedOk) return status;
  // Records read ahead come first; each counts as read as it is shown.
  const int length = e.layout.recordLength;
  while (c.aheadNext < c.aheadCount) {
    const unsigned char* record = c.ahead.data() + c.aheadNext++ * static_cast<std::size_t>(length);
    if (!visitor.visit(record, length)) return kKeyedOk;
  }
  std::shared_lock<std::shared_mutex> map(e.mapMutex);
  int rc = reposition(e, c);
  if (rc == 0 && c.ended) return kKeyedNotFound;
  // A browse of a file of checksums walks as a read-ahead does and shows the records in
  // the map. A walk ends at the end, at a damaged record (the next walk starts there and
  // refuses it) or at a failed read (the next meets it again).
  while (rc == 0 && !c.update && e.checksums) {
    Walk w;
    walkOn(e, c, nextWalk(c, e), w);
    if (w.got == 0) {
      rc = w.rc;
      break;
    }
    {
      // Each record shown counts as read, also when the visitor throws.
      struct Shown {
        CursorObject& cursor;
        const Walk& walk;
        std::size_t count = 0;
        ~Shown() {
          if (count > 0) keepPlace(cursor, walk, count);
        }
      } shown{c, w};
      while (shown.count < w.good) {
        const auto* record = static_cast<const unsigned char*>(w.values[shown.count++].mv_data);
        if (!visitor.visit(record, length)) return kKeyedOk;
      }
      if (w.good == 0) {
        shown.count = 1;
        checkedRecord(e, w.keys[0], w.values[0], function);  // its line names the record
        return kKeyedRefused;
      }
    }
    if ((rc = reposition(e, c)) == 0 && c.ended) return kKeyedNotFound;
  }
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
    rc = mdb_cursor_get(c.cursor, &key, &value, c.nextRead());
    c.started = true;
    c.readCurrent = false;
    if (rc != 0) break;
    place.last = key;
    const unsigned char* record = checkedRecord(e, key, value, function);
    if (record == nullptr) return kKeyedRefused;  // its line names the record
    more = visitor.visit(record, e.checksums ? e.layout.recordLength : static_cast<int>(value.mv_size));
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
  // A browse of a file of checksums reads ahead; an update cursor reads its writer's own
  // writes as they happen, and records without checksums may be of any length.
  if (!c.update && c.file->env->checksums) {
    int status = checkRead(c, buffer, bufferLength, function);
    if (status == kKeyedOk && c.aheadNext == c.aheadCount) status = readAhead(c, function);
    if (status != kKeyedOk) return status;
    const std::size_t length = static_cast<std::size_t>(c.file->env->layout.recordLength);
    std::memcpy(buffer, c.ahead.data() + c.aheadNext++ * length, length);
    *recordLength = static_cast<int>(length);
    return kKeyedOk;
  }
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

}  // namespace zebhost::keyedlmdb
