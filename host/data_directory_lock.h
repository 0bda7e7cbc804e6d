#pragma once
// Holds the data directory for one host program: an exclusive lock on "zebhost.lock"
// inside it, kept while the object lives and released by the system when the process
// ends in any way, so a killed host never leaves a stale lock behind.

#include <filesystem>
#include <string>

namespace zebhost {

class DataDirectoryLock {
 public:
  DataDirectoryLock() = default;
  ~DataDirectoryLock();
  DataDirectoryLock(const DataDirectoryLock&) = delete;
  DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;

  // Creates the folder when missing, checks it is writable and takes the lock. Answers
  // false with the reason in `error` (the folder cannot be made or written, or another
  // process holds it).
  bool acquire(const std::filesystem::path& directory, std::string* error);

  bool held() const { return fd_ >= 0; }
  // After a failed acquire: whether another process holds the lock (a running host),
  // rather than the folder being unusable.
  bool heldByAnother() const { return heldByAnother_; }

 private:
  int fd_ = -1;
  bool heldByAnother_ = false;
};

}  // namespace zebhost
