// The record operations of the configuration database on the keyed data file: reading
// the logical records of a key, writing and deleting one logical record, and the root
// record. All run under the database lock, which serialises the one record buffer, the
// images and the file's one cursor.

#include <cstring>

#include "database/crash_point.h"
#include "database/data_base.h"
#include "database/data_base_internal.h"
#include "database/grv_rows.h"
#include "database/keyed_cursor.h"
#include "foundation/config_environment.h"
#include "foundation/exception.h"
#include "foundation/message_log.h"
#include "foundation/text_utils.h"
#include "host/trace.h"

using namespace cmdb;

namespace {

// The handle's eight data bytes, as the files keep them.
void dumpHandle(const CMConfigHandle& handle, const char* title) {
  CMAlternateIndexRecord bytes(handle, CMConfigHandle());
  SnapHex(bytes.bytes().data(), CMAlternateIndexRecord::kKeySize, title, __FILE__, "Get", __LINE__);
}

}  // namespace

void CMDataBase::setSearchKey(const CMConfigHandle& parent, const CMConfigHandle& handle, int sequence) {
  recordBuffer_.clear();
  recordBuffer_.setParentHandle(parent);
  recordBuffer_.setHandle(handle);
  recordBuffer_.setSequence(sequence);
}

int CMDataBase::keyedGet(CMReturnedRecordSet& set, const CMRealDBKey& key) {
  workingImage_.clear();
  // What a read cut short by a failure noted is not entered by a later one.
  readCounts_.clear();
  const bool children = key.getHandle().isNull();
  setSearchKey(key.getParentHandle(), key.getHandle(), 0);
  // A parent that an earlier walk of the unchanged file passed by without a record has
  // neither children nor the record asked for.
  const std::uint64_t parent = CMEmptyParentRanges::keyOf(recordBuffer_.bytes().data() + CMDataFileRecord::kParentOffset);
  const std::uint64_t changes = dataFile_.getChangeCount();
  if (emptyParents_.isEmpty(parent, changes)) return children ? 1 : 0;

  CMKeyedFileCursor cursor(dataFile_, Trb9_Class::kBrowseCursor);
  if (!cursor.isOpen()) {
    PrintTrb9Error(&dataFile_, log_, "TRB9T", "CMDataBase::Get", kOpCursor);
    dumpHandle(key.getHandle(), "get OBJECT..Fail");
    dumpHandle(key.getParentHandle(), "get PARENT..Fail");
    return 0;
  }
  // The chunks of each item are gathered in the working image as the walk passes them.
  int items = 0;
  int chunks = 0;  // of the item being gathered; 0 when none is
  CMConfigHandle current;
  auto finish = [&](const char* label) {
    if (chunks == 0) return;
    CMReturnedDataRecord& record = set.addEmpty();
    CMKeyedRecordLayout::InitDataRecordFromBigData(record, workingImage_);
    if (children) record.setNothingStoredBelow(nothingStoredBelow(record.getKey().getHandle(), changes));
    delivered(record, chunks, label);
    chunks = 0;
  };
  const char* endLabel = children ? "4DB" : "1DB";
  bool underParent = false;  // a record of the parent was read
  bool pastParent = false;   // the walk ended at a record of a later parent
  // The walk reads each record where the file keeps it and copies none whole into the
  // record buffer but the one that ends the walk (where the ranges below find its parent)
  // or breaks the sequence. A record shorter than the layout is read from the buffer, as
  // far as it goes.
  zebhost::KeyedRecordVisit walk([&](const unsigned char* bytes, int length) {
    if (length < CMDataFileRecord::kSize && bytes != recordBuffer_.bytes().data()) {
      recordBuffer_.assign(bytes, length);
      bytes = recordBuffer_.bytes().data();
    }
    const CMDataFileRecordView record(bytes);
    auto keep = [&] {
      if (bytes != recordBuffer_.bytes().data()) recordBuffer_.assign(bytes, length);
    };
    if (!record.hasParent(key.getParentHandle())) {
      keep();
      endLabel = "2DB";
      pastParent = true;
      return false;
    }
    underParent = true;
    if (record.isSentinel()) return true;
    if (children) {
      // The root record lies first under the null parent; it is never a child.
      if (record.hasHandle(CMConfigHandle())) return true;
    } else if (!record.hasHandle(key.getHandle())) {
      keep();
      return false;
    }
    const bool startsItem = chunks == 0 || !record.hasHandle(current);
    const int expected = startsItem ? 0 : chunks;
    if (record.getSequence() != expected) {
      // A later item that does not start at chunk 0 repeats a key the walk has passed.
      const bool skipped = record.getSequence() > expected && !(startsItem && items > 0);
      keep();
      enterReadCounts();
      brokenSequence(skipped ? 87 : 74, recordBuffer_);
    }
    if (startsItem) {
      finish("3DB");
      ++items;
      current = record.getHandle();
    }
    CMKeyedRecordLayout::InitBigDataFromData(record, workingImage_);
    ++chunks;
    return true;
  });
  dataFile_.ScanNext(walk);
  const int status = dataFile_.getStatus();
  if (pastParent || status == zebhost::kKeyedNotFound) {
    // Between the key the walk started at and the record it ended at (or the end of the
    // file) no parent holds a record. A read of one record may have started past
    // records of its own parent, so the parent itself counts only for a children's read.
    const std::uint64_t first = children && !underParent ? parent : parent + 1;
    const std::uint64_t next =
        pastParent ? CMEmptyParentRanges::keyOf(recordBuffer_.bytes().data() + CMDataFileRecord::kParentOffset) : 0;
    if (parent != CMEmptyParentRanges::kLast && (!pastParent || next > parent)) {
      emptyParents_.learn(first, pastParent ? next - 1 : CMEmptyParentRanges::kLast, changes);
    }
  }
  finish(endLabel);
  enterReadCounts();
  // A read that failed for another reason than the end of the data must not pass for
  // "nothing more there".
  if (status != zebhost::kKeyedOk && status != zebhost::kKeyedNotFound) return 0;
  return children || items > 0 ? 1 : 0;
}

bool CMDataBase::nothingStoredBelow(const CMConfigHandle& item, std::uint64_t changes) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(item.getChar());
  return emptyParents_.isEmpty(CMEmptyParentRanges::keyOf(bytes), changes) && pending_.find(item) == nullptr;
}

void CMDataBase::learnStoredParents() {
  if (getRelationalStore() != nullptr || !open_.load()) return;
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  const std::uint64_t changes = dataFile_.getChangeCount();
  // The walk starts at each parent not yet passed; the first record it meets names the
  // next parent that has one, and the parents in between have none.
  std::uint64_t from = 0;
  for (;;) {
    unsigned char start[CMConfigHandle::kSize];
    for (int i = 0; i < CMConfigHandle::kSize; ++i) start[i] = static_cast<unsigned char>(from >> (56 - 8 * i));
    setSearchKey(CMConfigHandle(reinterpret_cast<const char*>(start)), CMConfigHandle(), 0);
    CMKeyedFileCursor cursor(dataFile_, Trb9_Class::kBrowseCursor);
    if (!cursor.isOpen()) return;
    if (!dataFile_.ReadNext()) {
      if (dataFile_.getStatus() == zebhost::kKeyedNotFound) emptyParents_.learn(from, CMEmptyParentRanges::kLast, changes);
      return;
    }
    const std::uint64_t parent =
        CMEmptyParentRanges::keyOf(recordBuffer_.bytes().data() + CMDataFileRecord::kParentOffset);
    if (parent > from) emptyParents_.learn(from, parent - 1, changes);
    // The sentinels' parent is the last there is.
    if (parent == CMEmptyParentRanges::kLast) return;
    from = parent + 1;
  }
}

void CMDataBase::delivered(const CMReturnedDataRecord& record, int count, const char* label) {
  const CMDataBaseKey& key = record.getKey();
  readCounts_.push_back({key.getHandle(), key.getParentHandle(), count});
  if (traceUnit.on(zebhost::kTraceDump)) {
    record.print((std::string(label) + " Built Record").c_str());
    const char* text = record.getData().getAttributeString();
    zebhost::tracePrintf(kUnit, "%s Record Attributes: %s", label, text != nullptr ? text : "");
  }
}

void CMDataBase::enterReadCounts() {
  recordCounts_.saveNumRecordsRequired(readCounts_);
  readCounts_.clear();
}

void CMDataBase::brokenSequence(int message, const CMDataFileRecord& record) {
  if (log_ != nullptr) log_->LogError(message);
  SnapHex(record.bytes().data(), CMDataFileRecord::kKeySize, "Duplicate key D", __FILE__, "Get", __LINE__);
  const CMException broken(CMReturnCode::_ReturnCode(kBrokenKeySequence), 1);
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  if (CMThreadRecoveryEnvironmentElement* frame = environment ? environment->getCurrentRecoveryElement() : nullptr) {
    frame->throwException(broken);
  }
  throw broken;
}

int CMDataBase::countStoredChunks(const CMConfigHandle& parent, const CMConfigHandle& handle) {
  setSearchKey(parent, handle, 0);
  CMKeyedFileCursor cursor(dataFile_, Trb9_Class::kBrowseCursor);
  if (!cursor.isOpen()) {
    PrintTrb9Error(&dataFile_, log_, "TRB9T", "CMDataBase::ReadFromTable", kOpCursor);
    return 0;
  }
  int count = 0;
  while (dataFile_.ReadNext() && recordBuffer_.getParentHandle() == parent && recordBuffer_.getHandle() == handle) {
    ++count;
  }
  return count;
}

int CMDataBase::storedCount(const CMReturnedDataRecord& record, bool* itemHasEntry) {
  const CMConfigHandle& handle = record.getKey().getHandle();
  const CMConfigHandle& parent = record.getKey().getParentHandle();
  const CMDBHandleTable::Lookup found = recordCounts_.lookUp(handle, parent);
  if (itemHasEntry != nullptr) *itemHasEntry = found.itemHasEntry;
  int count = found.count;
  if (count != 0 || countsComplete_.load()) return count;
  // The table knows only what this run has read or written: a record stored before
  // must be found in the file, or a Put would add a second copy of its key and a
  // Delete would leave it in place.
  count = countStoredChunks(parent, handle);
  if (count != 0) {
    recordCounts_.saveNumRecordsRequired(handle, parent, count);
    if (itemHasEntry != nullptr) *itemHasEntry = true;
  }
  return count;
}

int CMDataBase::writeRecord(const CMReturnedDataRecord& record, const char* function) {
  // The keyed files hold no name, but a name the relational store would refuse is
  // refused here too, with its code, so that both stores take the same records.
  if (!record.getData().nameFits()) {
    zebhost::tracePrintf(kUnit, "%s refused: a name of %zu characters is longer than %zu (code %u)", function,
                         record.getData().getName().size(), CMRecordData::kMaxObjectName,
                         static_cast<unsigned>(CMGRVRows::kNameTooLong));
    return 0;
  }
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  const CMConfigHandle& handle = record.getKey().getHandle();
  const CMConfigHandle& parent = record.getKey().getParentHandle();
  if (handle.isNull()) return 0;
  const bool recovering = recovering_.load() != 0;
  if (recovering) countsComplete_ = false;
  // Data written in one batch: a failure anywhere leaves the stored version as it was.
  CMKeyedFileBatch batch(dataFile_);
  if (!batch.isOpen()) {
    PrintTrb9Error(&dataFile_, log_, "TRB9T", function, kOpWrite);
    return 0;
  }
  bool itemHasEntry = false;
  int oldCount = recovering ? countStoredChunks(parent, handle) : storedCount(record, &itemHasEntry);
  if (recovering && oldCount != 0) {
    // A write applied again replaces whatever an earlier run left, torn or whole.
    if (!DeleteFromTable(record)) return 0;
    oldCount = 0;
  }
  // The chunks are made from the record's own text: a copy of it in the image would be
  // the one copy of the text on its way to the file besides the chunks themselves.
  CMKeyedRecordLayout::InitBigDataHeaderFromReturnedDataRecord(record, workingImage_);
  const std::string_view text = CMKeyedRecordLayout::textOf(record.getData());
  const int newCount = CMKeyedRecordLayout::numRecordsRequired(text.size());
  if (!replaceLogicalRecord(workingImage_, text, oldCount, newCount)) return 0;
  const bool added = oldCount == 0;
  CMCrashPoint::reach("data-index");
  // As insertToAlternateIndex decides, from the look storedCount took.
  const bool replace = !countsComplete_.load() || itemHasEntry;
  if (added && addToAlternateIndex(recordBuffer_, replace).bad()) {
    if (!recovering) return 0;
    noteRecoveryIndexFailure();
  }
  if (!batch.Commit()) {
    PrintTrb9Error(&dataFile_, log_, "TRB9T", function, kOpWrite);
    if (added) deleteFromAlternateIndex(handle, &parent);
    if (!recovering) recordCounts_.saveNumRecordsRequired(handle, parent, 0);
    // The version stored before may still be there: the file is asked from now on.
    countsComplete_ = false;
    return 0;
  }
  if (!recovering) recordCounts_.saveNumRecordsRequired(handle, parent, newCount);
  return 1;
}

int CMDataBase::keyedDelete(const CMReturnedDataRecord& record) {
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  const CMConfigHandle& handle = record.getKey().getHandle();
  const CMConfigHandle& parent = record.getKey().getParentHandle();
  if (handle.isNull()) return 0;
  const bool recovering = recovering_.load() != 0;
  if (recovering) countsComplete_ = false;
  const int stored = recovering ? countStoredChunks(parent, handle) : storedCount(record);
  if (stored == 0) return 1;
  CMKeyedFileBatch batch(dataFile_);
  if (!batch.isOpen()) {
    PrintTrb9Error(&dataFile_, log_, "TRB9T", "CMDataBase::Delete", kOpDelete);
    return 0;
  }
  if (!DeleteFromTable(record)) return 0;
  CMCrashPoint::reach("data-index");
  if (deleteFromAlternateIndex(handle, &parent).bad()) {
    if (!recovering) return 0;
    noteRecoveryIndexFailure();
  }
  if (!batch.Commit()) {
    PrintTrb9Error(&dataFile_, log_, "TRB9T", "CMDataBase::Delete", kOpDelete);
    return 0;
  }
  if (!recovering) recordCounts_.saveNumRecordsRequired(handle, parent, 0);
  return 1;
}

int CMDataBase::DeleteFromTable(const CMReturnedDataRecord& record) {
  const CMConfigHandle& handle = record.getKey().getHandle();
  const CMConfigHandle& parent = record.getKey().getParentHandle();
  setSearchKey(parent, handle, 0);
  int deleted = 0;
  bool failed = false;
  // One update cursor over the item's chunks: each is deleted where it stands, and the
  // deletions commit with the cursor (or with the caller's batch).
  CMKeyedFileCursor cursor(dataFile_, Trb9_Class::kUpdateCursor);
  if (cursor.isOpen()) {
    while (dataFile_.ReadNext() && recordBuffer_.getParentHandle() == parent && recordBuffer_.getHandle() == handle) {
      if (!dataFile_.DeleteCurrent()) {
        failed = true;
        break;
      }
      ++deleted;
    }
  }
  // Reported while the file still holds the failing call's status.
  if (failed || deleted == 0 || !cursor.close()) {
    PrintTrb9Error(&dataFile_, log_, "TRB9T", "CMDataBase::DeleteFromTable", kOpDelete);
    return 0;
  }
  return 1;
}

int CMDataBase::replaceLogicalRecord(const BigData& image, std::string_view text, int oldCount, int newCount) {
  auto write = [&](CMChunkWrite::_Kind kind) {
    int done = 0;
    switch (kind) {
      case CMChunkWrite::kUpdate:
        done = dataFile_.UpdateByKey();
        break;
      case CMChunkWrite::kAdd:
        done = dataFile_.AddRecord();
        break;
      case CMChunkWrite::kDelete:
        done = dataFile_.DeleteByKey();
        break;
    }
    CMCrashPoint::reach("between-chunks");
    if (!done) {
      PrintTrb9Error(&dataFile_, log_, "TRB9D", "CMDataBase::replaceLogicalRecord",
                     kind == CMChunkWrite::kDelete ? kOpDelete : kOpWrite);
    }
    return done != 0;
  };
  // Each chunk is made in the record buffer, where the keyed call reads it.
  return CMKeyedRecordLayout::replaceLogicalRecord(image, text, oldCount, newCount, recordBuffer_, write) ? 1 : 0;
}

int CMDataBase::readrootrecord() {
  CMTraceScope trace(traceUnit, "CMDataBase::readrootrecord", kTraceLevelPublic);
  if (CMGRVDatabase* store = getRelationalStore()) {
    std::string text;
    if (!store->GetRootRecord(text).OK()) return 0;
    rootImage_.clear();
    rootImage_.text = text;
    return text.empty() ? 0 : 1;
  }
  if (!open_.load()) return 0;
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  rootImage_.clear();
  setSearchKey(CMConfigHandle(), CMConfigHandle(), 0);
  CMKeyedFileCursor cursor(dataFile_, Trb9_Class::kBrowseCursor);
  if (!cursor.isOpen()) {
    PrintTrb9Error(&dataFile_, log_, "TRB9T", "CMDataBase::readrootrecord", kOpCursor);
    return 0;
  }
  rootRecordCount_ = 0;
  while (dataFile_.ReadNext() && recordBuffer_.getParentHandle().isNull() && recordBuffer_.getHandle().isNull()) {
    CMKeyedRecordLayout::InitBigDataFromData(recordBuffer_, rootImage_);
    ++rootRecordCount_;
  }
  // Chunks carry 256 bytes each; the text ends at its first zero byte.
  rootImage_.text.resize(std::strlen(rootImage_.text.c_str()));
  return rootRecordCount_ > 0 ? 1 : 0;
}

int CMDataBase::saverootrecord() {
  CMTraceScope trace(traceUnit, "CMDataBase::saverootrecord", kTraceLevelPublic);
  if (CMGRVDatabase* store = getRelationalStore()) return store->SaveRootRecord(rootImage_.text.c_str()).OK() ? 1 : 0;
  if (!open_.load()) return 0;
  CMLockGuard hold(dataBaseLock_, kLockExclusive);
  const int newCount = CMKeyedRecordLayout::numRecordsRequired(rootImage_.text.size());
  // One batch: the counters, global variables and committing units are never torn.
  CMKeyedFileBatch batch(dataFile_);
  if (batch.isOpen() && replaceLogicalRecord(rootImage_, rootImage_.text, rootRecordCount_, newCount) &&
      batch.Commit()) {
    rootRecordCount_ = newCount;
    return 1;
  }
  PrintTrb9Error(&dataFile_, log_, "TRB9T", "CMDataBase::saverootrecord", kOpWrite);
  open_ = 0;
  return 0;
}
