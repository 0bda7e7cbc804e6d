// The keyed-file service's write transaction: one thread claims it and joins every
// further write to it until no batch or update cursor keeps it open; a write that finds
// the map full grows the map and writes the journal again into a fresh transaction, and
// the journal keeps only keys while the map surely has room for the writes.

#include <lmdb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "host/keyed_file.h"
#include "host/keyed_file_lmdb_internal.h"
#include "host/trace.h"

namespace zebhost::keyedlmdb {

namespace {

// Doublings of the map at most before one transaction begins.
constexpr int kGrowthsAhead = 4;

// `length` bytes (a multiple of `alignment`) of fresh memory at a multiple of `alignment`,
// where the kernel can back them with huge pages.
unsigned char* mapAligned(std::size_t length, std::size_t alignment) {
  void* mapped = mmap(nullptr, length + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<unsigned char*>(mapped);
  const std::size_t head = (alignment - reinterpret_cast<std::uintptr_t>(start) % alignment) % alignment;
  if (head > 0) munmap(start, head);
  munmap(start + head + length, alignment - head);
  // Advice only: without huge pages the chunk works the same, more slowly.
  madvise(start + head, length, MADV_HUGEPAGE);
  return start + head;
}

}  // namespace

WriteJournal::~WriteJournal() {
  for (const Chunk& chunk : chunks_) munmap(chunk.bytes, chunk.capacity);
}

void WriteJournal::clear() {
  std::size_t kept = 0, capacity = 0;
  while (kept < chunks_.size() && capacity + chunks_[kept].capacity <= kKeptCapacity) {
    capacity += chunks_[kept].capacity;
    chunks_[kept++].size = 0;
  }
  for (std::size_t c = kept; c < chunks_.size(); ++c) munmap(chunks_[c].bytes, chunks_[c].capacity);
  chunks_.resize(kept);
  filled_ = 0;
}

void WriteJournal::startChunk(std::size_t length) {
  // Kept chunks too small for the write (one larger than a chunk) are given back.
  while (filled_ < chunks_.size() && chunks_[filled_].capacity < length) {
    munmap(chunks_[filled_].bytes, chunks_[filled_].capacity);
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(filled_));
  }
  if (filled_ == chunks_.size()) {
    const std::size_t capacity = (std::max(length, kChunkSize) + kChunkSize - 1) / kChunkSize * kChunkSize;
    chunks_.reserve(chunks_.size() + 1);  // before the mapping, which nothing would unmap
    chunks_.push_back(Chunk{mapAligned(capacity, kChunkSize), capacity, 0});
  }
  chunks_[filled_++].size = 0;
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
  // So does a map whose room the last transaction outgrew (its writes from then on were
  // journaled whole, read back and copied): the next one, often as large (a long write
  // pass of the database), finds room for as many writes and keeps only their keys.
  {
    const std::size_t wanted = e.boundPages > e.freePages ? e.boundPages : 0;
    MDB_envinfo info;
    MDB_stat stat;
    mdb_env_info(e.env, &info);
    mdb_env_stat(e.env, &stat);
    const auto freeNow = [&] {
      const std::size_t pages = info.me_mapsize / stat.ms_psize;
      return pages > info.me_last_pgno + 2 ? pages - (info.me_last_pgno + 2) : 0;
    };
    bool grow = (info.me_last_pgno + 1) * stat.ms_psize > info.me_mapsize / 2;
    // A few doublings at most; a full disk stops them (not yet an error).
    for (int growths = 0; growths < kGrowthsAhead && (grow || freeNow() < wanted); ++growths) {
      if (growMap(e) != 0) break;
      mdb_env_info(e.env, &info);
      grow = false;
    }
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
    // A key already there is the caller's mistake, not the system's.
    if (rc != MDB_KEYEXIST) noteKeyedWriteError(rc);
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
      traceLmdbFailure("growMap", e.path, rc);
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
      traceLmdbFailure("growMap", e.path, rc);
      return rc;
    }
    e.setWriteTxn(txn);
    for (CursorObject* c : updates) c->txn = txn;
    return 0;
  }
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
  // Counted on past the room, for the room the next transaction begins with.
  e.boundPages += pages;
  if (!e.keysOnly || e.boundPages <= e.freePages) return 0;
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

}  // namespace zebhost::keyedlmdb
