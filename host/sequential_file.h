#pragma once
// SequentialFile: one file either written from its start (created, or emptied when it
// exists) or read line by line, with a data sync for callers that promise durability.
// Writes go straight to the system (no buffer in the process), so what a write
// accepted survives a kill of the process; sync makes it survive a power loss, and the
// first sync after the file was created also syncs its folder, so the name survives
// too. Used by one thread at a time; the object owns its descriptor.

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace zebhost {

class SequentialFile {
 public:
  SequentialFile() = default;
  ~SequentialFile();
  SequentialFile(const SequentialFile&) = delete;
  SequentialFile& operator=(const SequentialFile&) = delete;

  // Creates the file empty (an existing one is emptied); false when it cannot be opened.
  bool openForWrite(const std::filesystem::path& path);
  // A writer's open file emptied and written from its start again, as openForWrite
  // leaves an existing file, keeping the descriptor; false when the system refused.
  bool truncateToStart();
  // The open file is still the one `path` names: not removed or replaced meanwhile.
  bool isFileAt(const std::filesystem::path& path) const;
  // Opens an existing file for reading; false when it cannot be opened.
  bool openForRead(const std::filesystem::path& path);
  bool isOpen() const { return fd_ >= 0; }
  void close();

  // Appends every byte; false when any did not reach the file.
  bool write(std::string_view bytes);
  // Data written so far to stable storage; false when the system refused.
  bool sync();
  // The next line with its "\n", at most size - 1 characters of it (the rest follows on
  // the next call), NUL-terminated; false at the end of the file or on an error, when
  // nothing was read.
  bool readLine(char* buffer, int size);
  // Up to `size` bytes from where the last read ended: the number read, 0 at the end of
  // the file, -1 on an error (lastError). A file is read either by lines or by this.
  long read(char* buffer, std::size_t size);

  // The system's error number of the last failure.
  int lastError() const { return lastError_; }

  // Test hook: the next `count` writes of any file of the process fail with `error`
  // without reaching the file, as a full disk would make them.
  static void failNextWrites(int count, int error);
  // Test hook: the next `count` opens for writing of any file fail with `error`.
  static void failNextOpens(int count, int error);
  // Test hook: after `reads` more reads (read) of any file succeed, the next one fails
  // with `error`; a negative count disarms it.
  static void failReadAfter(int reads, int error);

 private:
  int fd_ = -1;
  std::FILE* reader_ = nullptr;
  std::filesystem::path folder_;
  bool folderToSync_ = false;
  int lastError_ = 0;

  static std::atomic<int> failingWrites_;
  static std::atomic<int> failingError_;
  static std::atomic<int> failingOpens_;
  static std::atomic<int> failingOpenError_;
  static std::atomic<int> readsBeforeFailure_;
  static std::atomic<int> failingReadError_;
};

}  // namespace zebhost
