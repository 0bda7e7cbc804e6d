// The alternate index of the keyed store: a second keyed file from every stored item's
// handle to its parent's, since the data file is ordered by parent. Kept current by
// every insert and delete of a logical record, built at start when it is empty or asked
// for, and read by parent lookups. The relational store keeps parents in its rows, so
// there these operations do nothing.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "database/data_base.h"
#include "database/data_base_internal.h"
#include "database/keyed_cursor.h"
#include "database/store_files.h"
#include "foundation/config_environment.h"
#include "foundation/exception.h"
#include "foundation/message_log.h"
#include "host/data_directory.h"
#include "host/keyed_file.h"
#include "host/trace.h"

using namespace cmdb;

// Keeps handle-to-parent records in step with the data file and answers parent lookups from them.
// Cursor lookups and deletions place a probe in the shared indexBuffer_ and read each found record
// back from there, so their order around that buffer matters. Adds and deletes become a Change,
// which is applied at once or posted to the index writer while it is deferring. Building, clearing
// and recovery work on the whole file, closing and reopening it around the work, and the build
// feeds each item through the normal insert path.
std::size_t CMDataBase::storedItemCount() {
  // A relational store and a closed database both give 0, so 0 does not prove that nothing is
  // stored.
  if (getRelationalStore() != nullptr || !open_.load()) return 0;
  // The index's status is shared with every writer, as in getParentHandle.
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  return static_cast<std::size_t>(alternateIndex_.CountRecords());
}

CMReturnCode CMDataBase::getParentHandle(const CMConfigHandle& handle, CMConfigHandle& parent) {
  CMTraceScope trace(traceUnit, "CMDataBase::getParentHandle", kTraceLevelPublic);
  if (CMGRVDatabase* store = getRelationalStore()) {
    // Whatever failure the relational store gives, the caller sees kParentNotFound.
    if (store->GetParentHandle(CMDataBaseKey(CMConfigHandle(), handle), parent).OK()) return CMReturnCode();
    return cmrc::wide(kParentNotFound);
  }
  // A closed database knows no parent; answering 0 would claim one was found.
  if (!open_.load()) return cmrc::wide(kParentNotFound);
  // The index's one cursor and buffer are shared with every writer.
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  // The probe has the wanted handle and an empty parent, because the parent is what is being
  // looked for. It must be in indexBuffer_ before the cursor opens, since the cursor takes its
  // starting place from there.
  const CMAlternateIndexRecord probe(handle, CMConfigHandle());
  std::copy_n(probe.bytes().begin(), CMAlternateIndexRecord::kSize, indexBuffer_.begin());
  CMKeyedFileCursor cursor(alternateIndex_, Trb9_Class::kBrowseCursor);
  if (!cursor.isOpen()) return cmrc::wide(kIndexNotReadable);
  if (alternateIndex_.ReadNext()) {
    const CMAlternateIndexRecord found(indexBuffer_.data());
    // The read can land on the next higher handle when the wanted one is absent. With handles 5
    // and 9 stored, a lookup of 7 finds 9, the comparison fails and the answer is kParentNotFound.
    // The caller's parent is left untouched in that case.
    if (found.getHandle() == handle) {
      parent = found.getParentHandle();
      return CMReturnCode();
    }
  }
  return cmrc::wide(kParentNotFound);
}

// The replace flag costs a cursor pass over the handle's old records, so it is dropped only when
// the counts are complete and have no entry for the handle. With complete counts and a new handle
// it is false or false, a plain add; with incomplete counts it is true whatever the entry says.
CMReturnCode CMDataBase::insertToAlternateIndex(const CMDataFileRecord& record) {
  if (getRelationalStore() != nullptr) return CMReturnCode(1);
  // An item has one index record: whatever parent an older one named, it goes. While the
  // record counts know every stored item, one they do not know has no older record.
  return addToAlternateIndex(record, !countsComplete_.load() || recordCounts_.hasEntryOf(record.getHandle()));
}

CMReturnCode CMDataBase::addToAlternateIndex(const CMDataFileRecord& record, bool replace) {
  CMIndexWriter::Change change;
  change.kind = CMIndexWriter::Change::kAdd;
  change.handle = record.getHandle();
  change.parent = record.getParentHandle();
  change.replace = replace;
  return changeAlternateIndex(change);
}

// A null parent removes all index records of the handle, a given one only those naming that
// parent. The parent is copied into the change, so a posted change does not depend on the caller's
// pointer.
CMReturnCode CMDataBase::deleteFromAlternateIndex(const CMConfigHandle& handle, const CMConfigHandle* parent) {
  if (getRelationalStore() != nullptr) return CMReturnCode(1);
  CMIndexWriter::Change change;
  change.kind = CMIndexWriter::Change::kDelete;
  change.handle = handle;
  change.ofParent = parent != nullptr;
  if (parent != nullptr) change.parent = *parent;
  return changeAlternateIndex(change);
}

// While the writer is deferring, an OK answer means only that the change was accepted, not that
// the index file already holds it. A refused post is answered with the code that a failed add or
// delete would give.
CMReturnCode CMDataBase::changeAlternateIndex(const CMIndexWriter::Change& change) {
  if (!indexWriter_.isDeferring()) return applyIndexChange(change);
  if (indexWriter_.post(change)) return CMReturnCode();
  return cmrc::wide(change.kind == CMIndexWriter::Change::kAdd ? kIndexNotAdded : kIndexNotDeleted);
}

CMReturnCode CMDataBase::applyIndexChange(const CMIndexWriter::Change& change) {
  if (change.kind == CMIndexWriter::Change::kDelete) {
    return removeIndexRecords(change.handle, change.ofParent ? &change.parent : nullptr);
  }
  // Old records go before the new entry is copied below, because the removal uses indexBuffer_ for
  // its own probe and reads. In the other order AddRecord would write what the last read left
  // there.
  if (change.replace) removeIndexRecords(change.handle, nullptr);
  const CMAlternateIndexRecord entry(change.handle, change.parent);
  std::copy_n(entry.bytes().begin(), CMAlternateIndexRecord::kSize, indexBuffer_.begin());
  if (!alternateIndex_.AddRecord()) {
    reportIndexFailure("CMDataBase::insertToAlternateIndex", kOpWrite);
    return cmrc::wide(kIndexNotAdded);
  }
  return CMReturnCode();
}

// Silent while recovering_ is not zero; rebuildIndexAfterRecovery reports the failed writes of a
// recovery in one message.
void CMDataBase::reportIndexFailure(const char* function, int operation) {
  if (recovering_.load() == 0) PrintTrb9Error(&alternateIndex_, log_, "TRB9A", function, operation);
}

void CMDataBase::noteRecoveryIndexFailure() {
  // Only the first failure keeps its reason. The first call sees 0 and goes on to record the
  // error; a second sees 1, raises the count to 2 and returns.
  if (recoveryIndexFailures_++ > 0) return;
  recoveryIndexError_ = zebhost::lastKeyedWriteError();
  // Without a noted system error, the keyed file's own reason is used.
  if (recoveryIndexError_ == 0) recoveryIndexError_ = alternateIndex_.getReason();
}

namespace {

// A system or keyed-file error in words, with its number.
std::string errorText(int error) {
  if (error == 0) return "no system error given";
  return zebhost::keyedReasonText(error) + " (" + std::to_string(error) + ")";
}

}  // namespace

CMReturnCode CMDataBase::rebuildIndexAfterRecovery() {
  // The count is taken and reset at once, so that the next recovery counts from zero and records
  // its own first error.
  const int failures = recoveryIndexFailures_;
  recoveryIndexFailures_ = 0;
  if (log_ != nullptr) {
    CMStoreFiles::report(*log_, "Alternate index " + indexFileName_ + ": " + std::to_string(failures) +
                                    " write(s) failed while committed work units were applied again: " +
                                    errorText(recoveryIndexError_) + "; it is rebuilt from the data file");
  }
  // Made anew rather than emptied: on a full disk, removing the file gives its room back.
  const std::filesystem::path file = zebhost::dataDirectory() / indexFileName_;
  alternateIndex_.Close();
  // With an error code argument the removal does not throw, and a file that is already gone does
  // no harm.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // Clears the noted error, so that the one read after a failed rebuild does not come from the
  // earlier recovery writes.
  zebhost::noteKeyedWriteError(0);
  const CMReturnCode rc = alternateIndex_.Open() ? constructAlternateIndex() : CMReturnCode(cmrc::wide(kIndexNotBuilt));
  if (rc.OK()) return rc;
  // Read before the close and the removal, which could change it.
  const int error = zebhost::lastKeyedWriteError();
  // The failure may have been the open itself, so the file is closed only if it is open. A failed
  // rebuild leaves the index closed and its file removed.
  if (alternateIndex_.getOpenMode() != 0) alternateIndex_.Close();
  std::filesystem::remove(file, ignored);
  if (log_ != nullptr) {
    CMStoreFiles::report(*log_, "Alternate index " + indexFileName_ + " could not be rebuilt now (" + errorText(error) +
                                    "): it is removed, and the next start builds it from the data file");
  }
  return rc;
}

// Walks the records from the handle's first one until another handle appears. Finding none is
// success. A failed deletion is remembered in the result, but the walk goes on to the remaining
// records.
CMReturnCode CMDataBase::removeIndexRecords(const CMConfigHandle& handle, const CMConfigHandle* parent) {
  const CMAlternateIndexRecord probe(handle, CMConfigHandle());
  std::copy_n(probe.bytes().begin(), CMAlternateIndexRecord::kSize, indexBuffer_.begin());
  CMKeyedFileCursor cursor(alternateIndex_, Trb9_Class::kUpdateCursor);
  if (!cursor.isOpen()) {
    reportIndexFailure("CMDataBase::deleteFromAlternateIndex", kOpCursor);
    return cmrc::wide(kIndexNotDeleted);
  }
  CMReturnCode rc;
  for (;;) {
    if (!alternateIndex_.ReadNext()) {
      // Reaching the end of the file is the normal end of the walk; any other status is a read
      // error.
      if (alternateIndex_.getStatus() != zebhost::kKeyedNotFound) {
        reportIndexFailure("CMDataBase::deleteFromAlternateIndex", kOpRead);
        rc = cmrc::wide(kIndexNotDeleted);
      }
      break;
    }
    const CMAlternateIndexRecord found(indexBuffer_.data());
    if (found.getHandle() != handle) break;
    // Records of another parent are passed over, not taken as the end. For handle 7 with parents 2
    // and 5, asked to remove parent 5, the first record is skipped, the second deleted, and a
    // record of handle 8 stops the loop.
    if (parent != nullptr && found.getParentHandle() != *parent) continue;
    if (!alternateIndex_.DeleteCurrent()) {
      reportIndexFailure("CMDataBase::deleteFromAlternateIndex", kOpDelete);
      rc = cmrc::wide(kIndexNotDeleted);
    }
  }
  // The deletions commit when the update cursor ends.
  if (!cursor.close()) {
    reportIndexFailure("CMDataBase::deleteFromAlternateIndex", kOpDelete);
    rc = cmrc::wide(kIndexNotDeleted);
  }
  return rc;
}

// Answers 1 for empty and 0 otherwise. A relational store gives 0, as it has no index to build.
int CMDataBase::isAlternateIndexEmpty() {
  if (getRelationalStore() != nullptr) return 0;
  const unsigned char from[CMAlternateIndexRecord::kKeySize] = {};
  zebhost::KeyedHandle cursor;
  // Starts as empty, so an index whose cursor or first read fails also answers 1.
  int answer = 1;
  const int status = alternateIndex_.OpenSecondaryCursor(&cursor, from, CMAlternateIndexRecord::kKeySize);
  if (status != zebhost::kKeyedOk) {
    if (log_ != nullptr) log_->LogError(81, status);
  } else {
    unsigned char bytes[CMAlternateIndexRecord::kSize];
    int length = 0;
    if (alternateIndex_.BrowseWithSecondaryCursor(cursor, bytes, sizeof bytes, &length) == zebhost::kKeyedOk) {
      // The sentinel has the highest key: when it comes first it is alone.
      answer = CMAlternateIndexRecord(bytes).isSentinel() ? 1 : 0;
    }
    int reason = 0;
    alternateIndex_.CloseSecondaryCursor(cursor, &reason);
  }
  alternateIndex_.Close();
  if (!alternateIndex_.Open()) {
    PrintTrb9Error(&alternateIndex_, log_, "KEYA", "CMDataBase::CMDataBase", kOpOpen);
    const CMException lost(CMReturnCode::_ReturnCode(kIndexNotBuilt), 1);
    CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
    // The exception goes through the thread's current recovery element when there is one; the
    // plain throw below serves a thread without an environment or element.
    if (CMThreadRecoveryEnvironmentElement* frame = environment ? environment->getCurrentRecoveryElement() : nullptr) {
      frame->throwException(lost);
    }
    throw lost;
  }
  return answer;
}

CMReturnCode CMDataBase::constructAlternateIndex() {
  if (getRelationalStore() != nullptr) return CMReturnCode(1);
  dataFile_.Close();
  if (!dataFile_.Open()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD13", "CMDataBase::CMDataBase", kOpOpen);
    return cmrc::wide(kFileNotReopened);
  }
  CMReturnCode rc;
  {
    // One batch: a build that fails half-way leaves the index as it was.
    CMKeyedFileBatch batch(alternateIndex_);
    const unsigned char from[CMDataFileRecord::kKeySize] = {};
    zebhost::KeyedHandle cursor;
    const int opened = dataFile_.OpenSecondaryCursor(&cursor, from, CMDataFileRecord::kKeySize);
    if (opened != zebhost::kKeyedOk) {
      if (log_ != nullptr) log_->LogError(82, opened);
      rc = cmrc::wide(kIndexNotBuilt);
    } else {
      unsigned char bytes[CMDataFileRecord::kSize];
      int length = 0;
      bool first = true;
      CMConfigHandle previous;
      int status;
      while ((status = dataFile_.BrowseWithSecondaryCursor(cursor, bytes, sizeof bytes, &length)) ==
             zebhost::kKeyedOk) {
        const CMDataFileRecord record(bytes);
        if (record.isSentinel()) continue;
        // The data file can hold several records of one item, one after another, and only the
        // first of a run is indexed: records of A, A, A, B give two inserts. The first flag is
        // needed because previous starts as an empty handle, which a comparison alone could take
        // for a repeat.
        if (first || record.getHandle() != previous) {
          rc = insertToAlternateIndex(record);
          if (rc.bad()) break;
        }
        first = false;
        previous = record.getHandle();
      }
      // An insert that failed left the loop with a good read status, so the result is tested first
      // and only a broken read is logged here.
      if (rc.OK() && status != zebhost::kKeyedNotFound) {
        if (log_ != nullptr) log_->LogError(82, status);
        rc = cmrc::wide(kIndexNotBuilt);
      }
      int reason = 0;
      dataFile_.CloseSecondaryCursor(cursor, &reason);
    }
    if (rc.OK() && !batch.Commit()) {
      PrintTrb9Error(&alternateIndex_, log_, "TRB9A", "CMDataBase::insertToAlternateIndex", kOpWrite);
      rc = cmrc::wide(kIndexNotAdded);
    }
  }
  dataFile_.Close();
  if (rc.OK() && log_ != nullptr) log_->LogMessage(84);
  // The data file must be open again for its other users, whatever the build gave, so a failed
  // reopening replaces the build's result.
  if (!dataFile_.Open()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD14", "CMDataBase::CMDataBase", kOpOpen);
    return cmrc::wide(kFileNotReopened);
  }
  return rc;
}

CMReturnCode CMDataBase::destroyAlternateIndex() {
  if (getRelationalStore() != nullptr) return CMReturnCode(1);
  auto reopen = [&] {
    alternateIndex_.Close();
    if (alternateIndex_.Open()) return true;
    PrintTrb9Error(&alternateIndex_, log_, "KEYA", "CMDataBase::destroyAlternateIndex", kOpOpen);
    return false;
  };
  if (!reopen()) return cmrc::wide(kFileNotReopened);
  // The cursor starts at the key in indexBuffer_; one left by an earlier lookup would make the
  // walk miss the records before it.
  indexBuffer_.fill(0);
  CMReturnCode rc;
  int deleted = 0;
  int status = zebhost::kKeyedNotFound;
  {
    CMKeyedFileCursor cursor(alternateIndex_, Trb9_Class::kUpdateCursor);
    if (!cursor.isOpen()) {
      status = alternateIndex_.getStatus();
    } else {
      while (alternateIndex_.ReadNext()) {
        // The sentinel stays in the file and is not counted as deleted.
        if (CMAlternateIndexRecord(indexBuffer_.data()).isSentinel()) continue;
        if (!alternateIndex_.DeleteCurrent()) break;
        ++deleted;
      }
      // Taken before the cursor closes, so that the reason the loop ended is kept. Only
      // kKeyedNotFound, the end of the file, counts as success; a failed deletion leaves another
      // status.
      status = alternateIndex_.getStatus();
      // The deletions commit with the end of the cursor.
      if (!cursor.close() && status == zebhost::kKeyedNotFound) status = alternateIndex_.getStatus();
    }
  }
  if (status == zebhost::kKeyedNotFound) {
    if (log_ != nullptr) log_->LogMessage(86, deleted);
  } else {
    if (log_ != nullptr) log_->LogError(85, status);
    rc = cmrc::wide(kIndexNotCleared);
  }
  if (!reopen()) return cmrc::wide(kFileNotReopened);
  return rc;
}
