/*
 * Proves that a data folder is usable and then claims it with flock on a file inside, step by
 * step, so that each failure gets its own message. The open descriptor is both the lock and the
 * record of holding it, and fd_ is set only once flock has succeeded. Closing it in the destructor
 * gives the folder up.
 */
#include "host/data_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zebhost {

DataDirectoryLock::~DataDirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool DataDirectoryLock::acquire(const std::filesystem::path& directory, std::string* error) {
  // A second call on a holder succeeds at once, without looking at `directory`.
  if (fd_ >= 0) return true;
  heldByAnother_ = false;
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    *error = "cannot create data directory " + directory.string() + ": " + ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(directory, ec)) {
    *error = "data directory " + directory.string() + " is not a directory";
    return false;
  }
  // access() answers for the real user, as the stores' own opens will.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    *error = "data directory " + directory.string() + " is not writable: " + std::strerror(errno);
    return false;
  }
  std::filesystem::path path = directory / "zebhost.lock";
  // No O_TRUNC here: a process that then fails to get the lock would wipe the holder's id.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open lock file " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close() may change errno.
    int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) {
      heldByAnother_ = true;
      *error = "data directory " + directory.string() + " is in use by another zebhost (" + path.string() +
               " is locked)";
    } else {
      *error = "cannot lock " + path.string() + ": " + std::strerror(why);
    }
    return false;
  }
  // The holder's process id, for the person who wonders who holds the folder.
  std::string pid = std::to_string(::getpid()) + "\n";
  // Without the cut, "99" written over "12345" would leave "45" on a second line.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  fd_ = fd;
  return true;
}

}  // namespace zebhost
