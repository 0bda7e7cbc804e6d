#pragma once
// The database backup: every stored record as one line of 440 characters and "\n", in
// the order the store gives them.
//
// CMDatabaseBackupRecord: one backup line (no line end), built from a 296-byte physical
// record of the data file and read back into one with buildDataBuffer. Handles stand in
// their export form, numbers as "%i" right-aligned in 8 columns, the data chunk as its
// characters up to the first zero byte. A plain value; one thread at a time.
//
// CMBackupRecordSource: what a backup reads (database/backup_record_sources.h has the
// database's stores). CMDataBaseBackup: the run that writes the file. The file is named
// by the caller but always lies in the backup directory (setting ZEB_BACKUP_DIR, default
// "backup" in the data directory ZEB_DATA_DIR): only bare names are taken, and the lines
// go to a temporary file that is renamed into place once complete, with the checksum
// file of database/backup_checksum.h beside it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "database/keyed_record_layout.h"
#include "foundation/memory_manager.h"
#include "host/confined_file.h"

class CMSubstitutionText;

class CMDatabaseBackupRecord {
 public:
  static constexpr int kLineLength = 440;
  // The physical record is the data file's (database/keyed_record_layout.h).
  static constexpr int kRecordLength = CMDataFileRecord::kSize;
  static constexpr int kChunkLength = CMDataFileRecord::kChunkSize;

  // 440 blanks.
  CMDatabaseBackupRecord();
  // The first 440 characters of a line.
  explicit CMDatabaseBackupRecord(const char* line);
  // The line of a physical record (296 bytes).
  explicit CMDatabaseBackupRecord(const unsigned char* record);
  CMDatabaseBackupRecord(const CMDatabaseBackupRecord&) = default;
  CMDatabaseBackupRecord& operator=(const CMDatabaseBackupRecord&) = default;
  CMDatabaseBackupRecord& operator=(const unsigned char* record);

  // The physical record the line stands for (296 bytes): handles imported from their
  // export form, numbers read as signed decimals, the data chunk zero-filled behind its
  // characters.
  void buildDataBuffer(unsigned char* record) const;

  const char* line() const { return line_.data(); }
  // False when a number of the record needs more than its 8 columns: such a line would
  // not read back, so it must not be written.
  bool fits() const { return fits_; }

 private:
  std::array<char, kLineLength> line_;
  bool fits_ = true;
};

// One record as the store hands it to a backup, in plain fields. A keyed store gives its
// physical records one by one (the text is the chunk of `sequence`, at most 256
// characters; a record whose parent is eight 0xFF bytes is the file's marker and has no
// line); a relational store gives whole records, which the backup cuts into chunks 0, 1,
// ... as the data file would hold them.
struct CMBackupSourceRecord {
  std::array<unsigned char, 8> parent{};
  std::array<unsigned char, 8> handle{};
  std::array<unsigned char, 8> basedOn{};
  std::int32_t sequence = 0;
  std::int32_t objectType = 0;
  std::int32_t resourceType = 0;
  std::int32_t deleted = 0;
  std::string text;
};

class CMBackupRecordSource {
 public:
  static constexpr int kEndOfData = 5;

  virtual ~CMBackupRecordSource() = default;
  // True for a store that gives whole records (see CMBackupSourceRecord).
  virtual bool givesWholeRecords() const = 0;
  // Starts reading from the first record; 0, or the store's failure status.
  virtual int startBackupRead() = 0;
  // The next record: 0 with `record` filled, kEndOfData at the end, any other status a
  // failure.
  virtual int nextBackupRecord(CMBackupSourceRecord& record) = 0;
  virtual void endBackupRead() = 0;
};

// Writes the backup file of one source. A run is started, fed one source record at a
// time and finished, so that its owner can do other work between records: the
// database does that on its thread (see CMDataBase::backup). `backup` runs all the
// steps on the calling thread, one backup at a time (a mutex guards the running flag,
// so any thread may ask; a second request meanwhile is refused). Owned by the
// database or a test; the source must outlive it. The steps are used by one thread.
class CMDataBaseBackup : public CMMemoryManager {
 public:
  static constexpr unsigned kBusy = 6627;                // bare, as the request answers it
  static constexpr unsigned kNoFileName = 6635;          // bare
  static constexpr unsigned kBrowseFailed = 0x4219E4;    // 6628
  static constexpr unsigned kLineNotWritten = 0x4219E5;  // 6629
  static constexpr unsigned kReadFailed = 0x4219E6;      // 6630
  static constexpr unsigned kStopped = 0x4219EA;         // 6634

  explicit CMDataBaseBackup(CMBackupRecordSource& source) : source_(source) {}
  // A run that was not finished is discarded.
  ~CMDataBaseBackup() override;
  CMDataBaseBackup(const CMDataBaseBackup&) = delete;
  CMDataBaseBackup& operator=(const CMDataBaseBackup&) = delete;

  // Writes every record of the source to the named file of the backup directory and
  // answers when it is complete: cmrc::kBackupDone widened (message 78; `text`, when given, the file name),
  // kBusy while another backup runs, kNoFileName, or a failure of the steps below. A
  // failed backup leaves no file behind and an earlier backup of the name unchanged.
  unsigned backup(const char* fileName, CMSubstitutionText* text);

  // The steps of one run. start opens the file and the source's read: 0, or
  // cmrc::kFileNotOpened (widened) for a name that is not a bare file name or a file that cannot be made
  // (message 75; `text` the name), kBrowseFailed (message 76; `text` the status).
  unsigned start(const std::string& name, CMSubstitutionText* text);
  // Writes the lines of the next source record: 0 (`ended` set once the source has no
  // more), kReadFailed (message 77 and `text` the status, or "DB Backup Error" from a
  // whole-record source), kLineNotWritten (also a number too wide for its columns).
  unsigned writeNext(bool& ended, CMSubstitutionText* text);
  // Ends the run with `rc` (0: every record written): the source's read ends, and the
  // file is renamed into place (0 answered) or removed (`rc` answered; a failed rename
  // answers cmrc::kFileNotOpened with message 75).
  unsigned finish(unsigned rc, CMSubstitutionText* text);
  bool isRunning() const { return file_ != nullptr; }

  // A completed backup: message 78 and the inserts (the file name); answers cmrc::kBackupDone, widened.
  static unsigned succeeded(const std::string& name, CMSubstitutionText* text);

  // The backup directory in force.
  static std::filesystem::path directory();
  // A name that stays inside the directory: not empty, no separator, no "..", no control
  // character, not starting with "." (the temporary files do).
  static bool isBareName(const std::string& name);

 private:
  unsigned openFailure(CMSubstitutionText* text) const;
  // The lines of one source record; kLineNotWritten when one could not be written (the
  // others are still written).
  unsigned writeRecord(const CMBackupSourceRecord& record);

  CMBackupRecordSource& source_;
  std::mutex mutex_;
  bool running_ = false;  // under mutex_: a backup() in progress
  // The run: the file being written under its temporary name.
  std::string name_;
  std::unique_ptr<zebhost::ReplacingFile> file_;
  bool reading_ = false;  // the source's read is open
  // Of the lines written so far, for the checksum file (database/backup_checksum.h).
  std::uint32_t checksum_ = 0;
  std::uint64_t bytes_ = 0;
};
