#include "database/data_base_backup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/substitution_text.h"
#include "host/confined_file.h"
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
constexpr int kDeletedColumn = 432;

// Offsets of the physical record.
constexpr int kParentOffset = 0;
constexpr int kHandleOffset = 8;
constexpr int kSequenceOffset = 16;
constexpr int kTypeOffset = 20;
constexpr int kBasedOnOffset = 24;
constexpr int kResourceTypeOffset = 32;
constexpr int kDataOffset = 36;
constexpr int kDeletedOffset = 292;

const CM_Log& messages() {
  static const CM_Log log;
  return log;
}

std::int32_t readInt(const unsigned char* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}

void writeInt(unsigned char* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string_view field(const char* line, int column, int width) {
  std::string_view text(line + column, static_cast<std::size_t>(width));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::int32_t readNumber(const char* line, int column) {
  std::string_view text = field(line, column, kNumberWidth);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const std::string digits(text);
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

void importHandle(const char* line, int column, unsigned char* out) {
  const std::string text(field(line, column, kHandleWidth));
  CMConfigHandle handle;
  handle.importChr(text.c_str());
  std::memcpy(out, handle.getChar(), CMConfigHandle::kSize);
}

// The physical record of one chunk of a source record.
void buildPhysical(const CMBackupSourceRecord& source, std::int32_t sequence, std::string_view chunk,
                   unsigned char* record) {
  std::memset(record, 0, CMDatabaseBackupRecord::kRecordLength);
  std::memcpy(record + kParentOffset, source.parent.data(), 8);
  std::memcpy(record + kHandleOffset, source.handle.data(), 8);
  writeInt(record + kSequenceOffset, sequence);
  writeInt(record + kTypeOffset, source.objectType);
  std::memcpy(record + kBasedOnOffset, source.basedOn.data(), 8);
  writeInt(record + kResourceTypeOffset, source.resourceType);
  std::memcpy(record + kDataOffset, chunk.data(), std::min<std::size_t>(chunk.size(), CMDatabaseBackupRecord::kChunkLength));
  writeInt(record + kDeletedOffset, source.deleted);
}

// Clears the running flag of a request however it ends.
class RunningFlag {
 public:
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

CMDatabaseBackupRecord::CMDatabaseBackupRecord(const char* line) {
  std::memcpy(line_.data(), line, kLineLength);
}

CMDatabaseBackupRecord::CMDatabaseBackupRecord(const unsigned char* record) { *this = record; }

CMDatabaseBackupRecord& CMDatabaseBackupRecord::operator=(const unsigned char* record) {
  CMTraceScope trace(kTrace, "CMDatabaseBackupRecord::operator=", kTraceLevelMinor);
  line_.fill(' ');
  fits_ = true;
  auto putHandle = [&](int column, const unsigned char* bytes) {
    char text[CMConfigHandle::kExportCharSize];
    CMConfigHandle(reinterpret_cast<const char*>(bytes)).exportChr(text, sizeof text);
    std::memcpy(line_.data() + column, text, std::strlen(text));
  };
  auto putNumber = [&](int column, std::int32_t value) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%i", static_cast<int>(value));
    if (length > kNumberWidth) {
      fits_ = false;
      return;
    }
    std::memcpy(line_.data() + column + kNumberWidth - length, text, static_cast<std::size_t>(length));
  };
  const auto* chunk = reinterpret_cast<const char*>(record + kDataOffset);
  const int length = static_cast<int>(strnlen(chunk, kChunkLength));
  putHandle(kParentColumn, record + kParentOffset);
  putHandle(kHandleColumn, record + kHandleOffset);
  putNumber(kSequenceColumn, readInt(record + kSequenceOffset));
  putNumber(kTypeColumn, readInt(record + kTypeOffset));
  putHandle(kBasedOnColumn, record + kBasedOnOffset);
  putNumber(kResourceTypeColumn, readInt(record + kResourceTypeOffset));
  putNumber(kLengthColumn, length);
  std::memcpy(line_.data() + kDataColumn, chunk, static_cast<std::size_t>(length));
  putNumber(kDeletedColumn, readInt(record + kDeletedOffset));
  return *this;
}

void CMDatabaseBackupRecord::buildDataBuffer(unsigned char* record) const {
  CMTraceScope trace(kTrace, "CMDatabaseBackupRecord::buildDataBuffer", kTraceLevelMinor);
  const char* line = line_.data();
  std::memset(record, 0, kRecordLength);
  importHandle(line, kParentColumn, record + kParentOffset);
  importHandle(line, kHandleColumn, record + kHandleOffset);
  importHandle(line, kBasedOnColumn, record + kBasedOnOffset);
  writeInt(record + kSequenceOffset, readNumber(line, kSequenceColumn));
  writeInt(record + kTypeOffset, readNumber(line, kTypeColumn));
  writeInt(record + kResourceTypeOffset, readNumber(line, kResourceTypeColumn));
  writeInt(record + kDeletedOffset, readNumber(line, kDeletedColumn));
  const int length = std::clamp<int>(readNumber(line, kLengthColumn), 0, kChunkLength);
  std::memcpy(record + kDataOffset, line + kDataColumn, static_cast<std::size_t>(length));
}

// ---- The run ----

std::filesystem::path CMDataBaseBackup::directory() { return zebhost::confinedDirectory("ZEB_BACKUP_DIR", "backup"); }

bool CMDataBaseBackup::isBareName(const std::string& name) { return zebhost::isBareFileName(name); }

CMDataBaseBackup::~CMDataBaseBackup() {
  if (isRunning()) finish(kStopped, nullptr);
}

unsigned CMDataBaseBackup::succeeded(const std::string& name, CMSubstitutionText* text) {
  messages().LogMessage(kSuccessMessage, name.c_str());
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
  RunningFlag running(mutex_, running_);
  const std::string name = fileName;
  unsigned rc = start(name, text);
  if (rc != 0) return rc;
  for (bool ended = false; rc == 0 && !ended;) rc = writeNext(ended, text);
  rc = finish(rc, text);
  return rc != 0 ? rc : succeeded(name, text);
}

unsigned CMDataBaseBackup::openFailure(CMSubstitutionText* text) const {
  messages().LogMessage(kOpenFailureMessage, name_.c_str(), static_cast<int>(cmrc::wide(cmrc::kFileNotOpened)));
  if (text != nullptr) *text = name_.c_str();
  return cmrc::wide(cmrc::kFileNotOpened);
}

unsigned CMDataBaseBackup::start(const std::string& name, CMSubstitutionText* text) {
  CMTraceScope trace(kTrace, "CMDataBaseBackup::start", kTraceLevelPublic);
  name_ = name;
  // A name from the request must not lead the write out of the backup directory.
  if (!isBareName(name)) return openFailure(text);
  file_ = std::make_unique<zebhost::ReplacingFile>(directory(), name);
  if (!file_->open()) {
    file_.reset();
    return openFailure(text);
  }
  if (const int status = source_.startBackupRead(); status != 0) {
    messages().LogMessage(kBrowseFailureMessage, status);
    if (text != nullptr) *text = std::to_string(status).c_str();
    return finish(kBrowseFailed, text);
  }
  reading_ = true;
  return 0;
}

unsigned CMDataBaseBackup::writeNext(bool& ended, CMSubstitutionText* text) {
  ended = false;
  CMBackupSourceRecord record;
  const int status = source_.nextBackupRecord(record);
  if (status == CMBackupRecordSource::kEndOfData) {
    ended = true;
    return 0;
  }
  if (status != 0) {
    if (source_.givesWholeRecords()) {
      if (text != nullptr) *text = "DB Backup Error";
    } else {
      messages().LogMessage(kReadFailureMessage, status);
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
  std::unique_ptr<zebhost::ReplacingFile> file = std::move(file_);
  if (rc == 0 && (std::fflush(file->stream()) != 0 || std::ferror(file->stream()) != 0)) rc = kLineNotWritten;
  // What is not complete goes with the object: an earlier backup of the name stays as
  // it was.
  if (rc != 0) return rc;
  return file->commit() ? 0 : openFailure(text);
}

unsigned CMDataBaseBackup::writeRecord(const CMBackupSourceRecord& record) {
  unsigned rc = 0;
  unsigned char physical[CMDatabaseBackupRecord::kRecordLength];
  auto writeLine = [&](std::int32_t sequence, std::string_view chunk) {
    buildPhysical(record, sequence, chunk, physical);
    const CMDatabaseBackupRecord line(physical);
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
  };
  if (!source_.givesWholeRecords()) {
    // The data file's marker record is no item.
    if (std::all_of(record.parent.begin(), record.parent.end(), [](unsigned char b) { return b == 0xFF; })) return 0;
    writeLine(record.sequence, record.text);
    return rc;
  }
  // A text whose length is a multiple of 256 ends in an empty chunk, as in the data file.
  const std::string_view text = record.text;
  const std::size_t chunks = text.size() / CMDatabaseBackupRecord::kChunkLength + 1;
  for (std::size_t i = 0; i < chunks; ++i) {
    writeLine(static_cast<std::int32_t>(i), text.substr(i * CMDatabaseBackupRecord::kChunkLength,
                                                        CMDatabaseBackupRecord::kChunkLength));
  }
  return rc;
}
