/*
 * Wraps one open file of the host's keyed-file service in calls that answer 1 or 0 and leave the
 * details in status_ and reason_. Open fetches the service and a file handle; the cursor calls and
 * the keyed and batch calls then work on that handle until Close. Most operations follow one path:
 * check the state, check that the handle is still current, call the service, record the call in
 * the internal trace, and report a failure through failure(). Keys and records travel in the
 * owner's buffers, which changeByKey swaps for its own scratch record and puts back. Status is set
 * before recording, because the trace entry takes it from the object.
 */
#include "database/keyed_file.h"

#include <cstring>

#include "database/data_base_internal_trace.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/text_utils.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCDBK1";
// constinit makes the compiler refuse any initialiser that would have to run at start-up, so the
// trace unit is usable even from constructors of static objects elsewhere.
constinit const zebhost::TraceUnit kTrace(kUnit);

// Trace classes of this unit.
constexpr unsigned kTraceFailureDetail = 0x04;
constexpr unsigned kTraceParameters = 0x08;
constexpr unsigned kTraceCalls = 0x40;
constexpr unsigned kTraceDumps = 0x80;

constexpr int kKeyedFileMessage = 92;
// Besides being a service status, this is what changeByKey sets itself when its cursor, its read
// or its key comparison fails.
constexpr int kRefused = zebhost::kKeyedRefused;

// A null pointer or a length of zero or less is passed on as length 0, so callers may dump buffers
// the owner has not set yet.
void dump(const void* data, int length, const char* title) {
  SnapHex(static_cast<const unsigned char*>(data), data != nullptr && length > 0 ? length : 0, title, nullptr, nullptr,
          0);
}

using Kind = CMDataBase_InternalTraceEntry::_TypeOfTraceEntry;

}  // namespace

Trb9_Class::Trb9_Class() {
  if (kTrace.on(kTraceParameters)) zebhost::tracePrintf(kUnit, " Parm:Void\n");
}

Trb9_Class::~Trb9_Class() { CMTraceScope trace(kTrace, "Trb9_Class::~Trb9_Class", kTraceLevelPublic); }

void Trb9_Class::setdbname(const char* name) {
  // strncpy writes no terminator when the source fills the count, hence the explicit one below. A
  // name of 300 characters keeps its first 255, and index 255 holds the zero. A null name becomes
  // the empty name, which Open refuses.
  std::strncpy(fileName_, name != nullptr ? name : "", kFileNameSize - 1);
  fileName_[kFileNameSize - 1] = '\0';
  if (kTrace.on(kTraceParameters)) zebhost::tracePrintf(kUnit, " Parm:dbname=%s\n", fileName_);
}

// Only stores the values: they take effect at the next Open and do not touch a file that is
// already open.
void Trb9_Class::setFileLayout(const zebhost::KeyedFileLayout& layout, int createWhenMissing) {
  layout_ = layout;
  createWhenMissing_ = createWhenMissing;
}

// Quiet mode changes only where the text goes, to the trace instead of the message log; the key
// dump depends on the trace class alone. It changes neither status_ nor reason_, so callers set
// those themselves.
void Trb9_Class::failure(const char* function, int status, int reason, const char* dumpTitle) const {
  if (quietFailures_) {
    zebhost::tracePrintf(kUnit, "Database %s TRB9 Function %s. Status = %i  Reason = %i", fileName_, function, status,
                         reason);
  } else {
    CM_Log::process().LogMessage(kKeyedFileMessage, fileName_, function, status, reason);
  }
  if (dumpTitle != nullptr && kTrace.on(kTraceDumps)) dump(keyBuffer, keyLength, dumpTitle);
}

template <typename Call>
int Trb9_Class::serviceCall(const char* calling, const char* exited, Call call) {
  // Asked once, so that a call whose trace class is switched while it runs still gets both lines
  // or neither.
  const bool framed = kTrace.on(kTraceCalls);
  if (framed) zebhost::tracePrintf(kUnit, "Calling %s", calling);
  const int status = call();
  if (framed) zebhost::tracePrintf(kUnit, "Exited %s RC=%d", exited, status);
  return status;
}

// Takes the status from status_, so the caller must have stored the result of the call before
// coming here. The key is whatever keyBuffer points to at that moment, which during changeByKey is
// the scratch record or the caller's record.
void Trb9_Class::recordCallOn(CMDataBaseTraceServices& services, int kind, bool withKey, const unsigned char* data,
                              int dataLength) const {
  CMDataBase_InternalTraceTable* table = services.getDataBaseInternalTrace();
  if (table != nullptr) {
    table->recordCall(static_cast<Kind>(kind), status_, withKey, keyBuffer, keyLength, data, dataLength);
  }
}

// The caller gives the entry up in every case: either the table takes it or it is deleted here. It
// must not be used after this call.
void Trb9_Class::saveTraceData(CMDataBase_InternalTraceEntry* entry) {
  CMDataBaseTraceServices* services = CMDataBaseTraceServices::current();
  CMDataBase_InternalTraceTable* table = services != nullptr ? services->getDataBaseInternalTrace() : nullptr;
  if (table == nullptr) {
    delete entry;
    return;
  }
  table->insert(entry);
}

int Trb9_Class::Open() {
  CMTraceScope trace(kTrace, "Trb9_Class::Open", kTraceLevelPublic);
  noteChange();
  // An empty name is refused before the service is asked, so the message carries the status and
  // reason left from earlier; on a new object these are 0 and 26.
  if (fileName_[0] == '\0') {
    failure("OpenFile", status_, reason_, nullptr);
    return 0;
  }
  // service_ is null until the first Open gets here. Operations that test openMode_ first
  // therefore never reach through it on an object that was not opened.
  service_ = &zebhost::keyedFileService();
  status_ = serviceCall("TRB9_Openfile", "TRB9_OpenFile", [&] {
    return service_->openFile(fileName_, static_cast<int>(std::strlen(fileName_)), layout_, createWhenMissing_ != 0,
                              &fileHandle_, &reason_);
  });
  if (status_ == zebhost::kKeyedOk) {
    // Both bits are set together and cleared together in Close, so the later tests for readable or
    // writable amount to asking whether the file is open.
    openMode_ = kReadable | kWritable;
    return 1;
  }
  failure("OpenFile", status_, reason_, nullptr);
  // The message shows the reason as a bare number; the reader needs the system's word.
  if (reason_ != 0) {
    zebhost::tracePrintf(kUnit, "Database %s TRB9 Function OpenFile. Reason %d: %s", fileName_, reason_,
                         zebhost::keyedReasonText(reason_).c_str());
  }
  return 0;
}

int Trb9_Class::Close() {
  CMTraceScope trace(kTrace, "Trb9_Class::Close", kTraceLevelPublic);
  noteChange();
  if (openMode_ == 0) {
    failure("CloseFile", status_, reason_, nullptr);
    return 0;
  }
  status_ = serviceCall("TRB9_CloseFile", "TRB9_CloseFile", [&] {
    return zebhost::isCurrent(fileHandle_) ? service_->closeFile(fileHandle_, &reason_) : zebhost::kKeyedStale;
  });
  // The state is dropped whatever the service answered, with the outcome left in status_. Were
  // cursorType_ kept, OpenCursor and AddRecord would go on refusing after the next Open.
  openMode_ = 0;
  recordHeld_ = 0;
  cursorType_ = kNoCursor;
  return 1;
}

int Trb9_Class::OpenCursor(int mode) {
  CMTraceScope trace(kTrace, "Trb9_Class::OpenCursor", kTraceLevelPublic);
  // A second cursor is refused without a message and with status_ unchanged, so after this answer
  // getStatus still speaks of an earlier call.
  if (cursorType_ != kNoCursor) return 0;
  recordHeld_ = 0;
  // The browse bit is tested first. Mode 1 takes the browse branch, mode 2 the update branch, and
  // mode 0 has neither bit and is refused with a message.
  const bool browse = (mode & kBrowseCursor) != 0;
  if (browse) {
    if ((openMode_ & kReadable) == 0) {
      failure("OpenCursor(Read)/No Files Open", status_, 0, "OpenCursor Failed/No Files Open");
      return 0;
    }
  } else if ((mode & kUpdateCursor) != 0) {
    if ((openMode_ & kWritable) == 0) return 0;
  } else {
    failure("OpenCursor(Write)/No Files Open", status_, 0, "OpenCursor Failed/Cursor NotOpen");
    return 0;
  }
  const char* name = browse ? "TRB9_StartBrowse" : "TRB9_StartUpdate";
  status_ = serviceCall(name, name, [&] {
    // The handle is checked immediately before use, inside the framed call, so a stale one yields
    // kKeyedStale as the status and still appears in both traces, while the service is not called
    // with it.
    if (!zebhost::isCurrent(fileHandle_)) return zebhost::kKeyedStale;
    return browse ? service_->startBrowse(fileHandle_, keyBuffer, keyLength, &cursor_)
                  : service_->startUpdate(fileHandle_, keyBuffer, keyLength, &cursor_);
  });
  recordCall(browse ? Kind::kStartBrowse : Kind::kStartUpdate, true, false);
  if (status_ == zebhost::kKeyedOk) {
    cursorType_ = mode;
    return 1;
  }
  failure(browse ? "OpenCursor(Read)" : "OpenCursor(Write)", status_, 0, "OpenCursor Failed");
  return 0;
}

// The result is deliberately not stored in status_, so the surrounding operation keeps its own
// status. The flag is cleared even if the handle was stale, which keeps a later CloseCursor from
// trying the release again.
void Trb9_Class::releaseHeld() {
  serviceCall("TRB9_ReleaseHeldRecord", "TRB9_ReleaseHeldRecord", [&] {
    return zebhost::isCurrent(heldRecord_) ? service_->releaseHeldRecord(heldRecord_) : zebhost::kKeyedStale;
  });
  recordHeld_ = 0;
}

int Trb9_Class::CloseCursor() {
  CMTraceScope trace(kTrace, "Trb9_Class::CloseCursor", kTraceLevelPublic);
  // Closing with no cursor open counts as success, so a caller may close without knowing whether
  // one is left.
  if (cursorType_ == kNoCursor) return 1;
  const bool browse = cursorType_ == kBrowseCursor;
  // A record still held is given back before its cursor ends. After a successful UpdateCurrent or
  // DeleteCurrent the flag is already 0 and this step is skipped.
  if (!browse && recordHeld_) releaseHeld();
  const char* name = browse ? "TRB9_EndBrowse" : "TRB9_EndUpdate";
  status_ = serviceCall(name, name, [&] {
    if (!zebhost::isCurrent(cursor_)) return zebhost::kKeyedStale;
    return browse ? service_->endBrowse(cursor_, &reason_) : service_->endUpdate(cursor_, &reason_);
  });
  recordCall(browse ? Kind::kEndBrowse : Kind::kEndUpdate, false, false);
  if (status_ == zebhost::kKeyedOk) {
    cursorType_ = kNoCursor;
    return 1;
  }
  failure("CloseCursor", status_, 0, "CloseCursor Failed");
  // A cursor the service still has stays recorded, so a later close can end it; one the
  // service ended with the failure (an update cursor whose commit failed) is gone, and
  // keeping it recorded would refuse every later cursor and write of this object.
  if (!zebhost::isCurrent(cursor_)) cursorType_ = kNoCursor;
  return 0;
}

int Trb9_Class::ReadNext() {
  CMTraceScope trace(kTrace, "Trb9_Class::ReadNext", kTraceLevelPublic);
  // Cleared before any check, so a read refused for want of a cursor does not leave the previous
  // record's length behind.
  readLength_ = 0;
  if (cursorType_ == kNoCursor) {
    failure("ReadNext Cursor NotOpen", 0, 0, nullptr);
    return 0;
  }
  if (cursorType_ == kBrowseCursor) {
    status_ = serviceCall("TRB9_ReadNext", "TRB9_ReadNext", [&] {
      return zebhost::isCurrent(cursor_) ? service_->readNext(cursor_, recordBuffer, recordLength, &readLength_)
                                         : zebhost::kKeyedStale;
    });
    // Recorded before the status is tested, so failed reads are traced too. Data goes along only
    // on success, since otherwise recordBuffer holds no record from this read.
    recordCall(Kind::kRead, false, status_ == zebhost::kKeyedOk);
    if (status_ != zebhost::kKeyedOk) {
      readFailed("ReadNext", "ReadNext Failed");
      return 0;
    }
  } else if (cursorType_ == kUpdateCursor) {
    // At most one record is held at a time. Passing over two records to reach a third means read,
    // release, read, release, read; a record that was updated or deleted in between needs no
    // release.
    if (recordHeld_) releaseHeld();
    status_ = serviceCall("TRB9_ReadNextForUpdate", "TRB9_ReadNextForUpdate", [&] {
      return zebhost::isCurrent(cursor_)
                 ? service_->readNextForUpdate(cursor_, recordBuffer, recordLength, &readLength_, &heldRecord_)
                 : zebhost::kKeyedStale;
    });
    recordCall(Kind::kReadForUpdate, false, status_ == zebhost::kKeyedOk);
    if (status_ != zebhost::kKeyedOk) {
      readFailed("ReadNextForUpdate", "ReadNextForUpdate Failed");
      return 0;
    }
  } else {
    failure("ReadNextForUpdate/Cursor NotOpen", status_, 0, "ReadNextForUpdate Failed/Cursor NotOpen");
    return 0;
  }
  // Set for a browse cursor as well, where it says only that a record was read. Code that acts on
  // a held record must therefore check cursorType_ too, as CloseCursor and UpdateCurrent do.
  recordHeld_ = 1;
  if (kTrace.on(kTraceParameters)) dump(recordBuffer, readLength_, "Record read from Trb9");
  return 1;
}

void Trb9_Class::readFailed(const char* function, const char* dumpTitle) const {
  // The end of a browse is the normal way out of a read loop.
  if (kTrace.on(kTraceFailureDetail)) {
    failure(function, status_, 0, nullptr);
    dump(keyBuffer, keyLength, dumpTitle);
  }
}

int Trb9_Class::ScanNext(zebhost::KeyedRecordVisitor& visitor) {
  CMTraceScope trace(kTrace, "Trb9_Class::ScanNext", kTraceLevelPublic);
  readLength_ = 0;
  if (cursorType_ != kBrowseCursor) {
    failure("ScanNext Cursor NotOpen", 0, 0, nullptr);
    return 0;
  }
  // The trace's owner is looked up once for the scan; whether the trace is on is asked
  // at every record, as every ReadNext asks.
  CMDataBaseTraceServices* const services = CMDataBaseTraceServices::current();
  // Stands between the service and the visitor and does for each record what ReadNext does after a
  // read. The visitor's answer is passed back unchanged, and false ends the scan.
  zebhost::KeyedRecordVisit read([&](const unsigned char* record, int length) {
    readLength_ = length;
    recordHeld_ = 1;
    if (services != nullptr && services->isDataBaseTraceActive()) {
      // The service has not returned yet, so status_ still holds the result of an earlier call. It
      // is set here because the trace entry copies it; the scan's final status replaces it
      // afterwards.
      status_ = zebhost::kKeyedOk;
      // Calls recordCallOn directly because the bytes are at `record`, which need not be
      // recordBuffer, the place recordCall would take them from.
      recordCallOn(*services, Kind::kRead, false, record, length);
    }
    if (kTrace.on(kTraceParameters)) dump(record, length, "Record read from Trb9");
    return visitor.visit(record, length);
  });
  status_ = serviceCall("TRB9_ReadNext", "TRB9_ReadNext", [&] {
    return zebhost::isCurrent(cursor_) ? service_->scanNext(cursor_, recordBuffer, recordLength, read)
                                       : zebhost::kKeyedStale;
  });
  // Success means that the visitor stopped the scan. Running out of records arrives as a status
  // other than kKeyedOk and takes the path below, so a scan to the very end answers 0.
  if (status_ == zebhost::kKeyedOk) return 1;
  // The read that found no record, as ReadNext records it.
  recordCall(Kind::kRead, false, false);
  readFailed("ScanNext", "ScanNext Failed");
  return 0;
}

int Trb9_Class::DeleteCurrent() {
  CMTraceScope trace(kTrace, "Trb9_Class::DeleteCurrent", kTraceLevelPublic);
  noteChange();
  if (cursorType_ == kNoCursor) {
    failure("DeleteCurrent Cursor NotOpen", 0, 0, "DeleteCurrent Failed/Cursor NotOpen");
    return 0;
  }
  if (cursorType_ != kUpdateCursor) {
    failure("DeleteCurrent/Cursor NotWrite", status_, 0, "DeleteCurrent Failed/Cursor NotWrite");
    return 0;
  }
  // Resets the noted write error, so that the value fetched after a failure is not one left by an
  // earlier write. The other writes and the batch commit do the same.
  zebhost::noteKeyedWriteError(0);
  status_ = serviceCall("TRB9_DeleteHeldRecord", "TRB9_DeleteHeldRecord", [&] {
    return zebhost::isCurrent(heldRecord_) ? service_->deleteHeldRecord(heldRecord_) : zebhost::kKeyedStale;
  });
  recordCall(Kind::kDeleteCurrent, true, false);
  if (status_ != zebhost::kKeyedOk) {
    failure("DeleteCurrent", status_, reason_ = zebhost::lastKeyedWriteError(), "DeleteCurrent Failed");
    return 0;
  }
  // Cleared only on success, since the record is then no longer there to release. After a failure
  // the flag stays, and CloseCursor or the next ReadNext releases the record.
  recordHeld_ = 0;
  if (kTrace.on(kTraceFailureDetail)) dump(keyBuffer, keyLength, "DeleteCurrent Successful");
  return 1;
}

int Trb9_Class::UpdateCurrent() {
  CMTraceScope trace(kTrace, "Trb9_Class::UpdateCurrent", kTraceLevelPublic);
  noteChange();
  if (cursorType_ == kNoCursor) {
    failure("Update Current Cursor NotOpen", 0, 0, "UpdateCurrent Failed/Cursor NotOpen");
    return 0;
  }
  // A record must have been read since the last successful update: a second UpdateCurrent without
  // a ReadNext between them is refused, because the first one cleared recordHeld_.
  if (cursorType_ != kUpdateCursor || !recordHeld_) {
    failure("UpdateCurrent/Cursor NotWrite", status_, 0, "UpdateCurrent Failed/Cursor NotWrite");
    return 0;
  }
  if (kTrace.on(kTraceParameters)) dump(recordBuffer, recordLength, "Update trb9 Data");
  zebhost::noteKeyedWriteError(0);
  status_ = serviceCall("TRB9_UpdateHeldRecord", "TRB9_UpdateHeldRecord", [&] {
    // Writes recordLength bytes from recordBuffer, not the length last read, so the owner must
    // have set both for the new content.
    return zebhost::isCurrent(heldRecord_) ? service_->updateHeldRecord(heldRecord_, recordBuffer, recordLength)
                                           : zebhost::kKeyedStale;
  });
  recordCall(Kind::kUpdateHeldRecord, true, true);
  if (status_ != zebhost::kKeyedOk) {
    failure("UpdateCurrent", status_, reason_ = zebhost::lastKeyedWriteError(), "UpdateCurrent Failed");
    return 0;
  }
  recordHeld_ = 0;
  return 1;
}

int Trb9_Class::AddRecord() {
  CMTraceScope trace(kTrace, "Trb9_Class::AddRecord", kTraceLevelPublic);
  noteChange();
  // Adding works on the file handle and is refused while either kind of cursor is open, so a read
  // loop has to close its cursor before it adds.
  if (cursorType_ != kNoCursor) {
    failure("AddRecord Cursor NotOpen", 0, 0, "AddRecord Failed/Cursor NotOpen");
    return 0;
  }
  if ((openMode_ & kWritable) == 0) {
    failure("AddRecord/Cursor NotWrite", status_, 0, "AddRecord Failed/Cursor NotWrite");
    return 0;
  }
  zebhost::noteKeyedWriteError(0);
  status_ = serviceCall("TRB9_AddRecord", "TRB9_AddRecord", [&] {
    return zebhost::isCurrent(fileHandle_)
               ? service_->addRecord(fileHandle_, keyBuffer, keyLength, recordBuffer, recordLength)
               : zebhost::kKeyedStale;
  });
  recordCall(Kind::kAddRecord, true, true);
  if (status_ != zebhost::kKeyedOk) {
    failure("AddRecord", status_, reason_ = zebhost::lastKeyedWriteError(), "AddRecord Failed");
    return 0;
  }
  if (kTrace.on(kTraceFailureDetail)) dump(recordBuffer, recordLength, "Record added to Trb9");
  return 1;
}

int Trb9_Class::ReadByKey() {
  CMTraceScope trace(kTrace, "Trb9_Class::ReadByKey", kTraceLevelPublic);
  // No noteChange here: this only reads, and what a reader has learnt of the records stays valid.
  readLength_ = 0;
  if (cursorType_ != kNoCursor) {
    failure("ReadByKey Cursor Open", 0, 0, "ReadByKey Failed/Cursor Open");
    return 0;
  }
  status_ = serviceCall("TRB9_ReadByKey", "TRB9_ReadByKey", [&] {
    return zebhost::isCurrent(fileHandle_)
               ? service_->readRecord(fileHandle_, keyBuffer, keyLength, recordBuffer, recordLength, &readLength_)
               : zebhost::kKeyedStale;
  });
  recordCall(Kind::kRead, true, status_ == zebhost::kKeyedOk);
  if (status_ == zebhost::kKeyedOk) return 1;
  // No record with the key is an answer, not a failure.
  if (status_ != zebhost::kKeyedNotFound) failure("ReadByKey", status_, 0, "ReadByKey Failed");
  return 0;
}

int Trb9_Class::DeleteByKey() {
  CMTraceScope trace(kTrace, "Trb9_Class::DeleteByKey", kTraceLevelPublic);
  if (cursorType_ != kNoCursor) {
    failure("DeleteByKey/Cursor NotOpen", 0, 0, "DeleteByKey Failed/Cursor NotOpen");
    return 0;
  }
  if ((openMode_ & kWritable) == 0) {
    failure("DeleteByKey", status_, 0, "DeleteByKey Failed/Cursor NotWrite");
    return 0;
  }
  // The change is counted inside changeByKey, so calls refused by the checks above leave the count
  // alone. A completed delete raises it by two, once there and once in DeleteCurrent; the count
  // serves for comparison, not as a number of writes.
  if (changeByKey(false)) return 1;
  failure("DeleteByKey OpenCursor", status_, 0, nullptr);
  return 0;
}

// Needs the same key in two places: keyBuffer positions the cursor, and the first keyLength bytes
// of recordBuffer are compared with the record found. If they differ, the update is refused as if
// the record were missing.
int Trb9_Class::UpdateByKey() {
  CMTraceScope trace(kTrace, "Trb9_Class::UpdateByKey", kTraceLevelPublic);
  if (cursorType_ != kNoCursor) {
    failure("UpdateByKey/Cursor NotOpen", 0, 0, "UpdateByKey Failed/Cursor NotOpen");
    return 0;
  }
  if ((openMode_ & kWritable) == 0) {
    failure("UpdateByKey/Cursor NotWrite", status_, 0, "UpdateByKey Failed/Cursor NotWrite");
    return 0;
  }
  if (changeByKey(true)) return 1;
  failure("UpdateByKey CursorOpen", status_, 0, nullptr);
  return 0;
}

// Opens an update cursor at the key, reads one record into the scratch buffer, changes it if its
// key matches, and closes the cursor. ReadNext, UpdateCurrent and DeleteCurrent work on the member
// buffers, so these are pointed elsewhere meanwhile. Every path after the swap must reach the
// restore below, or the owner would be left with pointers into scratch_.
int Trb9_Class::changeByKey(bool update) {
  noteChange();
  // The cursor must be opened before the buffers are swapped, because it is positioned by the
  // caller's key. This also lets the early return leave without restoring anything.
  if (!OpenCursor(kUpdateCursor)) {
    zebhost::tracePrintf(kUnit, "Error attempting to open cursor");
    status_ = kRefused;
    return 0;
  }
  unsigned char* const callerKey = keyBuffer;
  const int callerKeyLength = keyLength;
  unsigned char* const callerRecord = recordBuffer;
  const int callerRecordLength = recordLength;
  // Cleared as a new record would be: the read's trace entry shows all of it.
  scratch_.assign(static_cast<std::size_t>(recordLength > 0 ? recordLength : 1), 0);
  unsigned char* const scratch = scratch_.data();
  keyBuffer = scratch;
  recordBuffer = scratch;
  int status;
  if (!ReadNext()) {
    zebhost::tracePrintf(kUnit, "Error attempting to ReadNext");
    status = kRefused;
  } else {
    // The cursor stands on the first key not less than the caller's: another key
    // means the record is not there. An update's record begins with its key.
    const unsigned char* expected = update ? callerRecord : callerKey;
    // The size test keeps the comparison inside the scratch record: with a key length of 8 and a
    // record length of 4 it fails, and the record counts as not found. With key AB and only AA and
    // AC in the file, the cursor delivers AC, memcmp differs, and nothing is changed.
    const bool found = expected != nullptr && callerKeyLength > 0 &&
                       static_cast<std::size_t>(callerKeyLength) <= scratch_.size() &&
                       std::memcmp(scratch, expected, static_cast<std::size_t>(callerKeyLength)) == 0;
    if (found) {
      // The update is written from the caller's record, whose key is the one found:
      // the same bytes as a copy of it in the scratch record, without the copy.
      if (update) keyBuffer = recordBuffer = callerRecord;
      // The answer is not needed: the read has just left an update cursor with a held record, so
      // the call gets as far as the service and status_ holds its result.
      update ? UpdateCurrent() : DeleteCurrent();
      status = status_;
    } else {
      if (update) {
        zebhost::tracePrintf(kUnit, "Couldn't find record to update.");
      } else if (kTrace.on(kTraceFailureDetail)) {
        zebhost::tracePrintf(kUnit, "Error attempting to read next record");
        dump(callerKey, callerKeyLength, "Expected");
        dump(scratch, readLength_ < callerKeyLength ? readLength_ : callerKeyLength, "Read");
      }
      // The record read belongs to another key, so it is given back unchanged before the cursor
      // ends.
      releaseHeld();
      status = kRefused;
    }
  }
  // Restored before CloseCursor, so that a dump made by a failing close shows the caller's key.
  keyBuffer = callerKey;
  keyLength = callerKeyLength;
  recordBuffer = callerRecord;
  recordLength = callerRecordLength;
  // The change commits when the update cursor ends: a failed end means it was not
  // written, and the change must not be reported as done.
  if (!CloseCursor() && status == zebhost::kKeyedOk) status = status_;
  // CloseCursor has overwritten status_, so the outcome is put back. If the update gave 8 and the
  // close gave 0, the result is 8; if the update gave 0 and the close failed, the result is the
  // status of the close.
  status_ = status;
  return status_ == zebhost::kKeyedOk ? 1 : 0;
}

// Independent of the object's own cursor: it neither checks nor sets cursorType_ and leaves
// status_ alone, so it can run beside an open cursor. The parameter keyLength hides the member of
// that name.
int Trb9_Class::OpenSecondaryCursor(zebhost::KeyedHandle* cursorOut, const void* key, int keyLength) {
  CMTraceScope trace(kTrace, "Trb9_Class::OpenSecondaryCursor", kTraceLevelPublic);
  return serviceCall("TRB9_StartBrowse", "TRB9_StartBrowse", [&] {
    return zebhost::isCurrent(fileHandle_) ? service_->startBrowse(fileHandle_, key, keyLength, cursorOut)
                                           : zebhost::kKeyedStale;
  });
}

int Trb9_Class::BrowseWithSecondaryCursor(zebhost::KeyedHandle cursor, void* buffer, int bufferLength,
                                          int* lengthOut) {
  CMTraceScope trace(kTrace, "Trb9_Class::BrowseWithSecondaryCursor", kTraceLevelPublic);
  // A handle with no object is answered like the end of the data, so a read loop over a cursor
  // that never opened simply ends.
  if (cursor.object == nullptr) return zebhost::kKeyedNotFound;
  return serviceCall("TRB9_ReadNext", "TRB9_ReadNext", [&] {
    return zebhost::isCurrent(cursor) ? service_->readNext(cursor, buffer, bufferLength, lengthOut)
                                      : zebhost::kKeyedStale;
  });
}

int Trb9_Class::CloseSecondaryCursor(zebhost::KeyedHandle cursor, int* reasonOut) {
  CMTraceScope trace(kTrace, "Trb9_Class::CloseSecondaryCursor", kTraceLevelPublic);
  // Nothing to close counts as success; reasonOut is not written in this case.
  if (cursor.object == nullptr) return zebhost::kKeyedOk;
  return serviceCall("TRB9_EndBrowse", "TRB9_EndBrowse", [&] {
    return zebhost::isCurrent(cursor) ? service_->endBrowse(cursor, reasonOut) : zebhost::kKeyedStale;
  });
}

int Trb9_Class::BeginBatch() {
  if (openMode_ == 0) return 0;
  // The batch calls, Sync and CountRecords go to the service without serviceCall, so trace class
  // 0x40 shows no lines for them.
  status_ = zebhost::isCurrent(fileHandle_) ? service_->beginBatch(fileHandle_) : zebhost::kKeyedStale;
  if (status_ == zebhost::kKeyedOk) return 1;
  failure("BeginBatch", status_, 0, nullptr);
  return 0;
}

int Trb9_Class::CommitBatch() { return commitBatch(false); }

int Trb9_Class::CommitBatchDeferringSync() { return commitBatch(true); }

int Trb9_Class::commitBatch(bool deferSync) {
  // Counted before the attempt and whatever its outcome, so a reader discards what it knew even if
  // the commit fails.
  noteChange();
  if (openMode_ == 0) return 0;
  if (!zebhost::isCurrent(fileHandle_)) {
    status_ = zebhost::kKeyedStale;
  } else {
    zebhost::noteKeyedWriteError(0);
    status_ = deferSync ? service_->commitBatchDeferringSync(fileHandle_) : service_->commitBatch(fileHandle_);
  }
  if (status_ == zebhost::kKeyedOk) return 1;
  failure("CommitBatch", status_, reason_ = zebhost::lastKeyedWriteError(), nullptr);
  return 0;
}

int Trb9_Class::AbortBatch() {
  // An abort counts as a change because it takes back writes that ReadByKey could already see
  // within the batch.
  noteChange();
  if (openMode_ == 0) return 0;
  status_ = zebhost::isCurrent(fileHandle_) ? service_->abortBatch(fileHandle_) : zebhost::kKeyedStale;
  // A failure here is not reported by message; it shows only in the answer and in status_.
  return status_ == zebhost::kKeyedOk ? 1 : 0;
}

// Does not count as a change, since it affects when committed data reaches the disk and not what a
// reader sees.
int Trb9_Class::Sync() {
  if (openMode_ == 0) return 0;
  status_ = zebhost::isCurrent(fileHandle_) ? service_->syncFile(fileHandle_) : zebhost::kKeyedStale;
  if (status_ == zebhost::kKeyedOk) return 1;
  failure("Sync", status_, 0, nullptr);
  return 0;
}

std::uint64_t Trb9_Class::CountRecords() {
  // An answer of 0 can mean an empty file, a failed count or a file that is not open. status_
  // separates the first two; in the last case it is left unchanged.
  if (openMode_ == 0) return 0;
  std::uint64_t count = 0;
  status_ = zebhost::isCurrent(fileHandle_) ? service_->countRecords(fileHandle_, &count) : zebhost::kKeyedStale;
  if (status_ == zebhost::kKeyedOk) return count;
  failure("CountRecords", status_, 0, nullptr);
  return 0;
}

void Trb9_Class::ErrorMessage(const char* text) const {
  if (kTrace.on(kTraceDumps)) dump(keyBuffer, keyLength, "ERROR MESSAGE FOR TRB9_CLASS");
  // The casts match the %ld conversions; passing a plain int for them would be undefined where the
  // two types differ in size.
  zebhost::tracePrintf(kUnit, "Trb9_Class ERROR: %s,  <STATUS>=%ld   <REASON>=%ld\n", text != nullptr ? text : "",
                       static_cast<long>(status_), static_cast<long>(reason_));
}
