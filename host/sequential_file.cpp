/*
 * Writes or reads one file through a POSIX descriptor, with hooks by which tests make calls fail.
 * A writer holds only `fd_`; a reader also holds the stdio stream `reader_`, whose own descriptor
 * `fd_` then is, so methods tell the two modes apart by `reader_`. Opening either way first closes
 * what was open. `lastError_` is not reset by a later success. The hook counters are static and
 * shared by all objects of the process.
 */
#include "host/sequential_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zebhost {

std::atomic<int> SequentialFile::failingWrites_{0};
std::atomic<int> SequentialFile::failingError_{0};
std::atomic<int> SequentialFile::failingOpens_{0};
std::atomic<int> SequentialFile::failingOpenError_{0};
std::atomic<int> SequentialFile::readsBeforeFailure_{-1};
std::atomic<int> SequentialFile::failingReadError_{0};

namespace {

// Takes one armed failure of a test hook: true while any were left.
bool takeFailure(std::atomic<int>& left) {
  // A failed exchange reloads `count`, so the loop tests again: two threads cannot take the same
  // failure, and the count stops at 0.
  for (int count = left.load(); count > 0;) {
    if (left.compare_exchange_weak(count, count - 1)) return true;
  }
  return false;
}

// Counts one read down on an armed countdown: true for the read that is to fail, which
// disarms it.
bool takeCountdown(std::atomic<int>& before) {
  // Armed with 2, reads see 2 and 1 and go on; the third sees 0, fails and leaves -1.
  for (int count = before.load(); count >= 0;) {
    if (before.compare_exchange_weak(count, count - 1)) return count == 0;
  }
  return false;
}

}  // namespace

SequentialFile::~SequentialFile() { close(); }

bool SequentialFile::openForWrite(const std::filesystem::path& path) {
  close();
  struct stat existing {};
  // Asked before the open, because O_CREAT would make the file exist either way.
  const bool created = ::stat(path.c_str(), &existing) != 0;
  // Failing before the open keeps an existing file's content from being emptied.
  if (takeFailure(failingOpens_)) {
    lastError_ = failingOpenError_.load();
    return false;
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    lastError_ = errno;
    return false;
  }
  folder_ = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  folderToSync_ = created;
  return true;
}

bool SequentialFile::truncateToStart() {
  if (fd_ < 0 || reader_ != nullptr) {
    lastError_ = EBADF;
    return false;
  }
  // ftruncate does not move the offset; without the seek the next write would leave a gap of zeros
  // before it.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

bool SequentialFile::isFileAt(const std::filesystem::path& path) const {
  struct stat open {};
  struct stat named {};
  // fstat follows the descriptor, stat the name. Inode numbers are unique only within one device,
  // so both are compared.
  if (fd_ < 0 || ::fstat(fd_, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool SequentialFile::openForRead(const std::filesystem::path& path) {
  close();
  reader_ = std::fopen(path.c_str(), "re");
  if (reader_ == nullptr) {
    lastError_ = errno;
    return false;
  }
  fd_ = ::fileno(reader_);
  return true;
}

void SequentialFile::close() {
  // fclose also closes `fd_`, so it must not be closed a second time.
  if (reader_ != nullptr) {
    std::fclose(reader_);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  reader_ = nullptr;
  fd_ = -1;
}

void SequentialFile::failNextWrites(int count, int error) {
  // The error goes in before the count that arms it, so a taken failure finds its number.
  failingError_.store(error);
  failingWrites_.store(count);
}

void SequentialFile::failNextOpens(int count, int error) {
  failingOpenError_.store(error);
  failingOpens_.store(count);
}

void SequentialFile::failReadAfter(int reads, int error) {
  failingReadError_.store(error);
  readsBeforeFailure_.store(reads);
}

long SequentialFile::read(char* buffer, std::size_t size) {
  if (fd_ < 0) {
    lastError_ = EBADF;
    return -1;
  }
  if (takeCountdown(readsBeforeFailure_)) {
    lastError_ = failingReadError_.load();
    return -1;
  }
  for (;;) {
    // Bypasses the stream's buffer, so bytes that readLine had fetched ahead would be skipped
    // here.
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      lastError_ = errno;
      return -1;
    }
  }
}

bool SequentialFile::write(std::string_view bytes) {
  if (fd_ < 0 || reader_ != nullptr) {
    lastError_ = EBADF;
    return false;
  }
  if (takeFailure(failingWrites_)) {
    lastError_ = failingError_.load();
    return false;
  }
  while (!bytes.empty()) {
    // The system may take only part: of 10 bytes with 4 written, the loop goes on with 6.
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool SequentialFile::sync() {
  if (fd_ < 0) {
    lastError_ = EBADF;
    return false;
  }
  if (::fdatasync(fd_) != 0) {
    lastError_ = errno;
    return false;
  }
  // A new file's name lives in its folder: without this a power loss could lose the
  // whole file although its data were synced.
  if (folderToSync_) {
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0) {
      lastError_ = errno;
      if (folder >= 0) ::close(folder);
      return false;
    }
    ::close(folder);
    // Cleared only after success, so a failed folder sync is tried again by the next sync.
    folderToSync_ = false;
  }
  return true;
}

bool SequentialFile::readLine(char* buffer, int size) {
  if (reader_ == nullptr || size < 2) return false;
  if (std::fgets(buffer, size, reader_) == nullptr) {
    if (std::ferror(reader_)) lastError_ = errno;
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace zebhost
