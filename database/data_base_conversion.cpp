// CMDataBase at the first start of a new data file: taking over the three keyed files
// of the older layout (name + "T" data, "W" work units, "L" log), once. The old files
// stay on disk; only the work-unit and log records of the converted units go.

#include <array>
#include <cstring>
#include <string>

#include "database/data_base.h"
#include "database/data_base_internal.h"
#include "database/old_keyed_records.h"
#include "database/store_files.h"
#include "foundation/message_log.h"
#include "host/trace.h"

using namespace cmdb;

namespace {

constexpr std::uint32_t kConversionFailed = 6617;
// Reported when a browse of the old data file stops for some reason other than its end; a file
// that cannot be opened gets a different code.
constexpr std::uint32_t kOldDataNotRead = 6616;

using CMStoreFiles::KeyedFile;

// One old keyed file with its own buffer, which is its key buffer too.
template <int KeyLength, int RecordLength>
class OldFile {
 public:
  // The file is handed pointers into name_ and buffer, so the object must stay where it was made;
  // that is why copying is deleted. Since key and record share one buffer, each read replaces the
  // key a cursor was started with.
  explicit OldFile(const std::string& name) : name_(name) {
    file.setdbname(name_.c_str());
    file.setFileLayout({KeyLength, RecordLength, zebhost::KeyOrder::kBytes}, 0);
    file.keyBuffer = buffer.data();
    file.keyLength = KeyLength;
    file.recordBuffer = buffer.data();
    file.recordLength = RecordLength;
  }
  // Closing here lets the conversion methods return early at any step without closing the files
  // they have opened so far.
  ~OldFile() {
    if (file.getOpenMode() != 0) file.Close();
  }
  OldFile(const OldFile&) = delete;
  OldFile& operator=(const OldFile&) = delete;

  Trb9_Class file;
  std::array<unsigned char, RecordLength> buffer{};

 private:
  std::string name_;
};

using OldDataFile = OldFile<CMDataFileRecord::kOldKeySize, CMDataFileRecord::kSize>;
using OldWorkUnitFile = OldFile<CMOldWorkUnitRecord::kKeySize, CMOldWorkUnitRecord::kSize>;
using OldLogFile = OldFile<CMOldLogRecord::kKeySize, CMOldLogRecord::kSize>;

// Points the log's buffer at the first record of unit `number`: the key (number,
// sequence 0), little-endian.
void setLogKey(unsigned char* buffer, std::int32_t number) {
  // Clearing the whole record also sets the sequence part of the key to 0. The buffer must hold at
  // least CMOldLogRecord::kSize bytes.
  std::memset(buffer, 0, CMOldLogRecord::kSize);
  const auto value = static_cast<std::uint32_t>(number);
  // Lowest byte first: unit 300 (hex 12C) gives the bytes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

// Settles the old work units first, so that the copy takes over data whose unfinished changes are
// already undone. When neither the old log nor the old data exists the answer is kNoOldDataBase,
// while a log without data answers OK.
CMReturnCode CMDataBase::copyFromOldDatabase(const char* name) {
  CMTraceScope trace(traceUnit, "CMDataBase::copyFromOldDatabase", kTraceLevelPublic);
  if (const CMReturnCode fixed = fixPreV350DataBase(name); fixed.bad()) {
    // An old log without old data: nothing to take over, and no failure.
    return fixed.code() == CMReturnCode(cmrc::wide(kNoOldDataBase)).code() ? CMReturnCode() : fixed;
  }
  OldDataFile old(CMStoreFiles::keyedFileName(name, KeyedFile::kOldData));
  if (!old.file.Open()) {
    if (traceUnit.on(0x80)) PrintTrb9Error(&old.file, log_, "KEYT", "CMDataBase::copyFromOldDatabase", kOpNoOldDataBase);
    return cmrc::wide(old.file.getStatus() == zebhost::kKeyedNotFound ? kNoOldDataBase : kFileNotReopened);
  }
  CMReturnCode result;
  if (old.file.OpenCursor(Trb9_Class::kBrowseCursor)) {
    // Held for the whole copy, because recordBuffer_, the data file and the alternate index change
    // together for each record.
    CMLockGuard hold(dataBaseLock_, kLockExclusive);
    CMConfigHandle previous;
    bool first = true;
    while (old.file.ReadNext()) {
      std::memcpy(const_cast<unsigned char*>(recordBuffer_.bytes().data()), old.buffer.data(), old.buffer.size());
      // Cleared before the write, so the counts are marked incomplete even when AddRecord fails.
      countsComplete_ = false;
      if (!dataFile_.AddRecord()) {
        PrintTrb9Error(&dataFile_, log_, "KEYT", "CMDataBase::copyFromOldDatabase", kOpWrite);
        result = CMReturnCode(cmrc::kNotStored);
        break;
      }
      const CMDataFileRecord& record = recordBuffer_;
      // The index gets one entry for each run of records with the same handle: handles A, A, B
      // make two entries. The flag first is needed because a default handle in previous could
      // equal that of the first record. Sentinel records are copied but not indexed.
      if (!record.isSentinel() && (first || !(record.getHandle() == previous))) {
        result = insertToAlternateIndex(record);
        if (result.bad()) break;
      }
      previous = record.getHandle();
      first = false;
    }
    // ReadNext also answers false at the end of the file, where the status is kKeyedNotFound;
    // another status means the copy is incomplete. An earlier write or index failure keeps its own
    // code.
    if (result.OK() && old.file.getStatus() != zebhost::kKeyedNotFound) {
      PrintTrb9Error(&old.file, log_, "KEYT", "CMDataBase::copyFromOldDatabase", kOpRead);
      result = CMReturnCode(cmrc::wide(kOldDataNotRead));
    }
    old.file.CloseCursor();
    if (result.OK() && log_ != nullptr) {
      log_->LogMessage(70);
      log_->LogMessage(84);
    }
  }
  if (result.bad() && log_ != nullptr) log_->LogError(71, result.code());
  return result;
}

// Walks the old work units and, for each, undoes or drops its log and then deletes the unit's
// record. The first unit that cannot be settled ends the walk with kConversionFailed, and its
// record stays in the file.
CMReturnCode CMDataBase::fixPreV350DataBase(const char* name) {
  CMTraceScope trace(traceUnit, "CMDataBase::fixPreV350DataBase", kTraceLevelPublic);
  OldLogFile log(CMStoreFiles::keyedFileName(name, KeyedFile::kOldLog));
  if (!log.file.Open()) {
    PrintTrb9Error(&log.file, log_, "KEYL", "CMDataBase::CMDataBase", kOpNoOldDataBase);
    const int status = log.file.getStatus();
    // Without a usable old log there are no units to settle, so the caller goes on to the data
    // file.
    if (status == zebhost::kKeyedNotFound || status == zebhost::kKeyedRefused) return CMReturnCode();
    return CMReturnCode(cmrc::wide(kConversionFailed));
  }
  OldDataFile data(CMStoreFiles::keyedFileName(name, KeyedFile::kOldData));
  if (!data.file.Open()) {
    // The status is turned into a code before the error is printed. The caller treats
    // kNoOldDataBase as nothing to convert, and kFileNotReopened as a failure.
    const CMReturnCode rc(
        cmrc::wide(data.file.getStatus() == zebhost::kKeyedNotFound ? kNoOldDataBase : kFileNotReopened));
    PrintTrb9Error(&data.file, log_, "KEYT", "CMDataBase::CMDataBase", kOpNoOldDataBase);
    return rc;
  }
  OldWorkUnitFile work(CMStoreFiles::keyedFileName(name, KeyedFile::kOldWorkUnits));
  if (!work.file.Open()) {
    PrintTrb9Error(&work.file, log_, "KEYW", "CMDataBase::CMDataBase", kOpNoOldDataBase);
    return CMReturnCode(cmrc::wide(kConversionFailed));
  }
  work.buffer.fill(0);
  if (!work.file.OpenCursor(Trb9_Class::kUpdateCursor)) {
    PrintTrb9Error(&work.file, log_, "TRB9W", "CMDataBase::DeleteWUnit", kOpCursor);
    return CMReturnCode(cmrc::wide(kConversionFailed));
  }
  CMReturnCode result;
  while (result.OK() && work.file.ReadNext()) {
    const CMOldWorkUnitRecord unit(work.buffer.data());
    if (traceUnit.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kUnit, "WorkUnit %d\n", unit.getNumber());
    if (unit.endsWalk()) break;
    // Stays 0 for a bad state, so such a unit is reported, kept, and fails the conversion.
    int done = 0;
    switch (unit.getAction()) {
      case CMOldWorkUnitRecord::kUndoLog:
        // With check 0, a data record that is already gone or already back does not stop the undo.
        done = UndoPreV350Log(&log.file, log.buffer.data(), &data.file, data.buffer.data(), unit.getNumber(), 0);
        break;
      case CMOldWorkUnitRecord::kDropLog:
        done = DeletePreV350Log(&log.file, log.buffer.data(), unit.getNumber());
        break;
      case CMOldWorkUnitRecord::kBadState:
        if (log_ != nullptr) log_->LogError(31, unit.getState());
        break;
    }
    if (!done) {
      result = CMReturnCode(cmrc::wide(kConversionFailed));
      break;
    }
    // Deleted only after its log has been dealt with: if the conversion is interrupted before
    // this, the unit is still listed and the next run takes it up again.
    if (!work.file.DeleteCurrent()) {
      PrintTrb9Error(&work.file, log_, "TRB9W", "CMDataBase::DeleteWUnit", kOpDelete);
      result = CMReturnCode(cmrc::wide(kConversionFailed));
      break;
    }
    if (traceUnit.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kUnit, "Deleting WorkUnit %d\n", unit.getNumber());
  }
  work.file.CloseCursor();
  return result;
}

// Reverses the logged changes of one unit and removes each log record once it is handled. Both
// buffers must be the ones their files were set up with, as keys and records pass through them.
// Answers 1 on success and 0 when something failed; a nonzero check also makes failed data changes
// and a failed cursor count.
int CMDataBase::UndoPreV350Log(Trb9_Class* logFile, unsigned char* logBuffer, Trb9_Class* dataFile,
                               unsigned char* dataBuffer, std::int32_t number, int check) {
  if (traceUnit.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kUnit, "Undoing LOG information about %d with ErrorCheck %d\n", number, check);
  }
  setLogKey(logBuffer, number);
  if (!logFile->OpenCursor(Trb9_Class::kUpdateCursor)) {
    if (!check) return 1;
    PrintTrb9Error(logFile, log_, "TRB9L", "CMDataBase::UndoPreV350Log", kOpCursor);
    return 0;
  }
  int answer = 1;
  while (logFile->ReadNext()) {
    const CMOldLogRecord record(logBuffer);
    // The cursor runs on into the records of other units, so the first foreign record ends the
    // walk.
    if (!record.belongsTo(number)) break;
    const CMOldLogRecord::_Undo undo = record.getUndo();
    if (undo == CMOldLogRecord::kLeave) continue;
    // The data file's buffer serves as key and record alike, so this one copy prepares both the
    // delete by key and the insert.
    std::memcpy(dataBuffer, record.getDataRecord().bytes().data(), CMDataFileRecord::kSize);
    int changed = 0;
    if (undo == CMOldLogRecord::kDeleteRecord) {
      if (traceUnit.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kUnit, "LOG IS ADDING , DELETE THE RECORD\n");
      changed = dataFile->DeleteByKey();
    } else {
      if (traceUnit.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kUnit, "LOG IS DELETING, INSERT THE RECORD\n");
      changed = dataFile->AddRecord();
    }
    // Skipping the rest keeps the log record of a change that could not be undone. With check 0
    // the log record is deleted all the same.
    if (!changed && check) {
      PrintTrb9Error(dataFile, log_, "TRB9T", "CMDataBase::UndoPreV350Log", kOpDelete);
      answer = 0;
      continue;
    }
    // A failed delete turns the answer to 0 whatever check says, but the remaining records are
    // still processed.
    if (!logFile->DeleteCurrent()) {
      if (check) PrintTrb9Error(logFile, log_, "TRB9L", "CMDataBase::UndoPreV350Log", kOpDelete);
      answer = 0;
    } else if (traceUnit.on(zebhost::kTraceDetail)) {
      zebhost::tracePrintf(kUnit, "Deleting Log %d\n", number);
    }
  }
  logFile->CloseCursor();
  return answer;
}

// Removes a unit's log records without touching the data. Unlike the undo, a cursor that cannot be
// opened is a failure here in every case, so the caller keeps the work unit.
int CMDataBase::DeletePreV350Log(Trb9_Class* logFile, unsigned char* logBuffer, std::int32_t number) {
  setLogKey(logBuffer, number);
  if (!logFile->OpenCursor(Trb9_Class::kUpdateCursor)) {
    PrintTrb9Error(logFile, log_, "TRB9L", "CMDataBase::DeletePreV350Log", kOpCursor);
    return 0;
  }
  int answer = 1;
  while (logFile->ReadNext()) {
    if (!CMOldLogRecord(logBuffer).belongsTo(number)) break;
    if (!logFile->DeleteCurrent()) {
      PrintTrb9Error(logFile, log_, "TRB9L", "CMDataBase::DeletePreV350Log", kOpDelete);
      // The walk goes on after a failed delete to remove what it can, and the 0 is kept to the
      // end.
      answer = 0;
    }
  }
  logFile->CloseCursor();
  return answer;
}
