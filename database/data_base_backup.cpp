/*
 * Turns the records of a store into a file of fixed-width text lines, and turns such lines back
 * into physical records. A run goes through start, writeNext until it reports the end, then
 * finish; backup drives these steps in one call. Each source record becomes one or more physical
 * records, each of which is laid out as a line and appended to a temporary file. A running
 * checksum and byte count grow with the lines and are saved once the file has been renamed into
 * place. After a failure the code passes to finish, or cleans up within start, so that neither the
 * source's read nor the temporary file stays open.
 */
#include "database/data_base_backup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "database/backup_checksum.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/substitution_text.h"
#include "host/confined_file.h"
#include "host/keyed_record_checksum.h"
#include "objectmodel/config_handle.h"

namespace {

constexpr const char* kUnit = "ZEBCDBBU";
constinit const zebhost::TraceUnit kTrace(kUnit);

constexpr int kOpenFailureMessage = 75;
constexpr int kBrowseFailureMessage = 76;
constexpr int kReadFailureMessage = 77;
constexpr int kSuccessMessage = 78;
constexpr int kNumberWidth = 8;
constexpr int kHandleWidth = 48;

// Columns of the line.
constexpr int kParentColumn = 0;
constexpr int kHandleColumn = 48;
constexpr int kSequenceColumn = 96;
constexpr int kTypeColumn = 104;
constexpr int kBasedOnColumn = 112;
constexpr int kResourceTypeColumn = 160;
constexpr int kLengthColumn = 168;
constexpr int kDataColumn = 176;
// The data chunk ends at 176 + 256 = 432, and the 8 columns here close the line at 440. Writing
// and reading share these offsets, so moving one makes existing backup files unreadable.
constexpr int kDeletedColumn = 432;

// The view points into the line and is not zero-terminated, so it must not outlive the line. An
// all-blank field gives an empty view.
std::string_view field(const char* line, int column, int width) {
  std::string_view text(line + column, static_cast<std::size_t>(width));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::int32_t readNumber(const char* line, int column) {
  std::string_view text = field(line, column, kNumberWidth);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // strtoll needs a terminator, and without this copy it would read on into the next column, whose
  // digits may follow directly. A blank field yields 0.
  const std::string digits(text);
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

CMConfigHandle importHandle(const char* line, int column) {
  const std::string text(field(line, column, kHandleWidth));
  CMConfigHandle handle;
  handle.importChr(text.c_str());
  return handle;
}

CMConfigHandle handleOf(const std::array<unsigned char, 8>& bytes) {
  return CMConfigHandle(reinterpret_cast<const char*>(bytes.data()));
}

// The physical record of one chunk of a source record.
CMDataFileRecord physicalOf(const CMBackupSourceRecord& source, std::int32_t sequence, std::string_view chunk) {
  CMDataFileRecord record;
  record.setParentHandle(handleOf(source.parent));
  record.setHandle(handleOf(source.handle));
  record.setSequence(sequence);
  record.setObjectType(source.objectType);
  record.setBasedOnHandle(handleOf(source.basedOn));
  record.setResourceType(source.resourceType);
  record.setText(chunk.data(), chunk.size());
  record.setDeletedFlag(source.deleted);
  return record;
}

// Clears the running flag of a request however it ends.
class RunningFlag {
 public:
  // The destructor locks the mutex itself, so an instance must not end while its thread already
  // holds that lock.
  RunningFlag(std::mutex& mutex, bool& flag) : mutex_(mutex), flag_(flag) {}
  ~RunningFlag() {
    std::lock_guard<std::mutex> lock(mutex_);
    flag_ = false;
  }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  std::mutex& mutex_;
  bool& flag_;
};

}  // namespace

// ---- The line ----

CMDatabaseBackupRecord::CMDatabaseBackupRecord() { line_.fill(' '); }

// Copies exactly 440 bytes without looking for a terminator, so a shorter line must be padded by
// the caller first.
CMDatabaseBackupRecord::CMDatabaseBackupRecord(const char* line) {
  std::memcpy(line_.data(), line, kLineLength);
}

CMDatabaseBackupRecord::CMDatabaseBackupRecord(const unsigned char* record) { *this = record; }

CMDatabaseBackupRecord& CMDatabaseBackupRecord::operator=(const unsigned char* record) {
  CMTraceScope trace(kTrace, "CMDatabaseBackupRecord::operator=", kTraceLevelMinor);
  // The object may hold an earlier record, and the helpers below write only the characters they
  // have, so old content and an old fits_ result must go first.
  line_.fill(' ');
  fits_ = true;
  auto putHandle = [&](int column, const CMConfigHandle& handle) {
    char text[CMConfigHandle::kExportCharSize];
    const char* end = handle.writeExport(text);
    std::memcpy(line_.data() + column, text, static_cast<std::size_t>(end - text));
  };
  auto putNumber = [&](int column, std::int32_t value) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%i", static_cast<int>(value));
    // Eight columns hold -9999999 to 99999999. A value such as -12345678 needs nine, so its field
    // stays blank and fits_ tells the caller not to write the line.
    if (length > kNumberWidth) {
      fits_ = false;
      return;
    }
    // Right-aligns the digits: 256 in the length field lands at 168 + 8 - 3 = 173 and fills
    // columns 173 to 175.
    std::memcpy(line_.data() + column + kNumberWidth - length, text, static_cast<std::size_t>(length));
  };
  const CMDataFileRecord physical(record);
  const auto* chunk = reinterpret_cast<const char*>(physical.getText());
  // A full chunk has no zero byte behind it, hence the bounded search.
  const int length = static_cast<int>(strnlen(chunk, kChunkLength));
  putHandle(kParentColumn, physical.getParentHandle());
  putHandle(kHandleColumn, physical.getHandle());
  putNumber(kSequenceColumn, physical.getSequence());
  putNumber(kTypeColumn, physical.getObjectType());
  putHandle(kBasedOnColumn, physical.getBasedOnHandle());
  putNumber(kResourceTypeColumn, physical.getResourceType());
  putNumber(kLengthColumn, length);
  std::memcpy(line_.data() + kDataColumn, chunk, static_cast<std::size_t>(length));
  putNumber(kDeletedColumn, physical.getDeletedFlag());
  return *this;
}

void CMDatabaseBackupRecord::buildDataBuffer(unsigned char* record) const {
  CMTraceScope trace(kTrace, "CMDatabaseBackupRecord::buildDataBuffer", kTraceLevelMinor);
  const char* line = line_.data();
  CMDataFileRecord physical;
  physical.setParentHandle(importHandle(line, kParentColumn));
  physical.setHandle(importHandle(line, kHandleColumn));
  physical.setBasedOnHandle(importHandle(line, kBasedOnColumn));
  physical.setSequence(readNumber(line, kSequenceColumn));
  physical.setObjectType(readNumber(line, kTypeColumn));
  physical.setResourceType(readNumber(line, kResourceTypeColumn));
  physical.setDeletedFlag(readNumber(line, kDeletedColumn));
  // The stored length, not the trailing blanks, decides where the chunk ends, so blanks that
  // belong to the text survive. The clamp keeps a damaged length from reading outside the 256 data
  // columns.
  const int length = std::clamp<int>(readNumber(line, kLengthColumn), 0, kChunkLength);
  physical.setText(line + kDataColumn, static_cast<std::size_t>(length));
  std::memcpy(record, physical.bytes().data(), kRecordLength);
}

// ---- The run ----

std::filesystem::path CMDataBaseBackup::directory() { return zebhost::confinedDirectory("ZEB_BACKUP_DIR", "backup"); }

bool CMDataBaseBackup::isBareName(const std::string& name) { return zebhost::isBareFileName(name); }

CMDataBaseBackup::~CMDataBaseBackup() {
  // finish calls the source when its read is still open, which is why the source has to outlive
  // this object.
  if (isRunning()) finish(kStopped, nullptr);
}

unsigned CMDataBaseBackup::succeeded(const std::string& name, CMSubstitutionText* text) {
  CM_Log::process().LogMessage(kSuccessMessage, name.c_str());
  if (text != nullptr) *text = name.c_str();
  return cmrc::wide(cmrc::kBackupDone);
}

unsigned CMDataBaseBackup::backup(const char* fileName, CMSubstitutionText* text) {
  CMTraceScope trace(kTrace, "CMDataBaseBackup::backup", kTraceLevelPublic);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return kBusy;
    if (fileName == nullptr || fileName[0] == '\0') return kNoFileName;
    running_ = true;
  }
  // Created only after the busy check has passed and the lock is released: a refused request must
  // not clear the flag of the backup in progress.
  RunningFlag running(mutex_, running_);
  const std::string name = fileName;
  unsigned rc = start(name, text);
  // start has already discarded what it opened, so finish is not needed here.
  if (rc != 0) return rc;
  for (bool ended = false; rc == 0 && !ended;) rc = writeNext(ended, text);
  // Runs after a failed writeNext too; finish then drops the file and hands the same code back.
  rc = finish(rc, text);
  return rc != 0 ? rc : succeeded(name, text);
}

unsigned CMDataBaseBackup::openFailure(CMSubstitutionText* text) const {
  CM_Log::process().LogMessage(kOpenFailureMessage, name_.c_str(), static_cast<int>(cmrc::wide(cmrc::kFileNotOpened)));
  if (text != nullptr) *text = name_.c_str();
  return cmrc::wide(cmrc::kFileNotOpened);
}

unsigned CMDataBaseBackup::start(const std::string& name, CMSubstitutionText* text) {
  CMTraceScope trace(kTrace, "CMDataBaseBackup::start", kTraceLevelPublic);
  name_ = name;
  // A name from the request must not lead the write out of the backup directory.
  if (!isBareName(name)) return openFailure(text);
  file_ = std::make_unique<zebhost::ReplacingFile>(directory(), name);
  checksum_ = 0;
  bytes_ = 0;
  if (!file_->open()) {
    file_.reset();
    return openFailure(text);
  }
  if (const int status = source_.startBackupRead(); status != 0) {
    CM_Log::process().LogMessage(kBrowseFailureMessage, status);
    if (text != nullptr) *text = std::to_string(status).c_str();
    // reading_ is still false, so finish discards the file without ending a read that never began.
    return finish(kBrowseFailed, text);
  }
  reading_ = true;
  return 0;
}

unsigned CMDataBaseBackup::writeNext(bool& ended, CMSubstitutionText* text) {
  ended = false;
  CMBackupSourceRecord record;
  const int status = source_.nextBackupRecord(record);
  // Tested before the failure check because the end status is itself nonzero.
  if (status == CMBackupRecordSource::kEndOfData) {
    ended = true;
    return 0;
  }
  if (status != 0) {
    if (source_.givesWholeRecords()) {
      if (text != nullptr) *text = "DB Backup Error";
    } else {
      CM_Log::process().LogMessage(kReadFailureMessage, status);
      if (text != nullptr) *text = std::to_string(status).c_str();
    }
    return kReadFailed;
  }
  return writeRecord(record);
}

unsigned CMDataBaseBackup::finish(unsigned rc, CMSubstitutionText* text) {
  if (reading_) source_.endBackupRead();
  reading_ = false;
  if (file_ == nullptr) return rc;
  // Taking the file out of the member ends the run on every path below: isRunning turns false, and
  // the object is destroyed on return.
  std::unique_ptr<zebhost::ReplacingFile> file = std::move(file_);
  // Lines may still sit in the stream's buffer, so a full disk can show up only at this flush. It
  // has to come before the rename, or an incomplete file could replace a good one.
  if (rc == 0 && (std::fflush(file->stream()) != 0 || std::ferror(file->stream()) != 0)) rc = kLineNotWritten;
  // What is not complete goes with the object: an earlier backup of the name stays as
  // it was.
  if (rc != 0) return rc;
  // The checksum of an earlier backup of the name goes first: a run stopped between the
  // two renames leaves a backup without one, which a restore takes only with a warning,
  // never a backup beside a checksum that is not its own.
  CMBackupChecksum::remove(directory(), name_);
  if (!file->commit()) return openFailure(text);
  return CMBackupChecksum::write(directory(), name_, checksum_, bytes_) ? 0 : openFailure(text);
}

unsigned CMDataBaseBackup::writeRecord(const CMBackupSourceRecord& record) {
  unsigned rc = 0;
  auto writeLine = [&](std::int32_t sequence, std::string_view chunk) {
    const CMDatabaseBackupRecord line(physicalOf(record, sequence, chunk).bytes().data());
    // A line that does not fit is left out of the file, the checksum and the count. The code set
    // in rc makes the whole run fail.
    if (!line.fits()) {
      rc = kLineNotWritten;
      return;
    }
    std::FILE* out = file_->stream();
    constexpr auto kLength = static_cast<std::size_t>(CMDatabaseBackupRecord::kLineLength);
    if (std::fwrite(line.line(), 1, kLength, out) != kLength ||
        std::fputc('\n', out) == EOF) {
      rc = kLineNotWritten;
    }
    // The line end is included because checksum and count describe the file's bytes: three lines
    // count 3 * 441 = 1323.
    checksum_ = zebhost::extendChecksum(checksum_, line.line(), kLength);
    checksum_ = zebhost::extendChecksum(checksum_, "\n", 1);
    bytes_ += kLength + 1;
  };
  if (!source_.givesWholeRecords()) {
    // The data file's marker record is no item.
    if (std::all_of(record.parent.begin(), record.parent.end(), [](unsigned char b) { return b == 0xFF; })) return 0;
    // A keyed store has already cut the text, so its own sequence number is kept and one record
    // gives one line.
    writeLine(record.sequence, record.text);
    return rc;
  }
  // A text whose length is a multiple of 256 ends in an empty chunk, as in the data file.
  const std::string_view text = record.text;
  // 600 characters give 600 / 256 + 1 = 3 chunks of 256, 256 and 88; 512 give 3 with the last one
  // empty, and an empty text still gives one line. The last offset never passes the end of the
  // text, so substr does not throw.
  const std::size_t chunks = text.size() / CMDatabaseBackupRecord::kChunkLength + 1;
  for (std::size_t i = 0; i < chunks; ++i) {
    writeLine(static_cast<std::int32_t>(i), text.substr(i * CMDatabaseBackupRecord::kChunkLength,
                                                        CMDatabaseBackupRecord::kChunkLength));
  }
  return rc;
}
