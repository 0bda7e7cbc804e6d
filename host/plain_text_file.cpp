/*
 * Opens one file, checks on the open descriptor that it is a regular file within the limit, then
 * reads it whole into the caller's string. Each failure goes through one helper that fills in the
 * error text, if wanted, and answers false; the string is meaningful only after true.
 */
#include "host/plain_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zebhost {
namespace {

// Closes the descriptor when the reader leaves, on every error path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool readPlainTextFile(const std::string& path, std::size_t maxBytes, const std::string& what, std::string* text,
                       std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the type check
  // below could refuse it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    return fail("cannot read " + what + " " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(what + " " + path + " is not a plain file");
  }
  const std::string tooLarge = what + " " + path + " is larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return fail(tooLarge);
  // Read at most one byte past the limit: a file that grows meanwhile is still bounded.
  text->resize(maxBytes + 1);
  std::size_t got = 0;
  while (got < text->size()) {
    ssize_t n = ::read(fd.get(), text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read " + what + " " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // With maxBytes 10 the buffer holds 11 bytes: 10 bytes read pass, and an 11th shows that the
  // file grew after fstat.
  if (got > maxBytes) return fail(tooLarge);
  text->resize(got);
  if (text->rfind("\xEF\xBB\xBF", 0) == 0) {
    return fail(what + " " + path + " starts with a byte-order mark; save it as plain text");
  }
  return true;
}

}  // namespace zebhost
