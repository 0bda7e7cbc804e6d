#pragma once
// CMLogFile: one open file of fixed-length binary rows in the data folder, with a plain
// header file beside it ("<name>.hdr") that describes the columns for the host's tools.
// The header file is written once, when it is missing, and never rewritten. Rows are
// appended (access kAppend) or read in file order (kRead); every row written is
// flushed at once so that a failed write is seen by the writer, not lost in a buffer.
// Owned by the caller for one call and used by one thread; it owns both streams.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/memory_manager.h"

class CMLogFile : public CMMemoryManager {
 public:
  enum _AccessType { kRead = 1, kAppend = 2 };
  // Rows longer than this are never read whole.
  static constexpr int kMaxRowLength = 4096;

  // Opens "<name cut to 8 characters>" of the data folder; creates the header file with
  // `headerText` when it is missing. With reportErrors 0 a failed open writes no message.
  CMLogFile(const char* name, int rowLength, _AccessType access, const char* headerText, int reportErrors);
  CMLogFile(const CMLogFile&) = delete;
  CMLogFile& operator=(const CMLogFile&) = delete;
  ~CMLogFile() override;

  const char* DataName() const { return dataName_.c_str(); }
  const char* HdrName() const { return hdrName_.c_str(); }
  int RecordLength() const { return rowLength_; }
  int IsReadyForAccess() const { return ready_; }
  void ReportErrors(int report) { reportErrors_ = report; }

  // Appends one row of the row length: 0, cmrc::kLogFileNotOpen, or cmrc::kLogFileNotWritten (bare) after one retry
  // through a reopened file.
  std::uint32_t PutRow(const void* row);
  // Reads the next row into `row` (room for the row length): 0; 1 at the end of the
  // file, on a short row, without an open file or with a row length outside 1..4096.
  int GetNextRow(void* row);

 private:
  // Writes the row and flushes it; false when any of it did not reach the file.
  bool writeRow(const void* row);
  void reportOpenFailure(const std::string& name) const;

  std::string hdrName_;
  std::string dataName_;
  int rowLength_;
  int ready_ = 0;
  int reportErrors_;
  std::FILE* data_ = nullptr;
  std::FILE* header_ = nullptr;
  std::filesystem::path dataPath_;
};
