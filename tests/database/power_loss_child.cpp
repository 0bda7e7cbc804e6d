// The crash child's power-loss layer. With ZEB_TEST_POWER_LOSS naming a folder, each file
// of the data directory is copied there, under its own name, every time the file is made
// durable: after fdatasync or fsync of it returned, and after a write through a
// descriptor opened for synchronous writes (LMDB writes its meta pages that way and
// syncs its data pages with fdatasync). After a kill the parent puts these copies in
// place of the files (crash_test.cpp): whatever was written but not synced is gone, as
// after a power loss. The layer sits under the keyed files and the database log alike,
// at the system calls, so a sync that the code under test leaves out is a sync that
// never happened here either.
//
// The calls are taken over by defining them in the child program, which the shared
// libraries' calls reach first; each passes on to the next definition (the C library's,
// or a sanitizer's).

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

struct Layer {
  std::string copies;  // empty: the layer is off
  std::string data;    // the data directory, with a trailing slash
  std::mutex copying;

  Layer() {
    const char* copiesDir = std::getenv("ZEB_TEST_POWER_LOSS");
    const char* dataDir = std::getenv("ZEB_DATA_DIR");
    if (copiesDir == nullptr || *copiesDir == '\0' || dataDir == nullptr) return;
    char resolved[PATH_MAX];
    if (::realpath(dataDir, resolved) == nullptr) return;
    copies = copiesDir;
    data = std::string(resolved) + "/";
  }
};

Layer& layer() {
  static Layer instance;
  return instance;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

off_t sizeOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
}

// A failed copy ends the child: a layer that lost a sync would make the test lie.
[[noreturn]] void broken(const char* what) {
  ::perror(what);
  std::_Exit(4);
}

// Copies the first `size` bytes of the file open as `fd` (what it held when it was
// synced) to the copies folder, through a temporary name: a kill in the middle keeps the
// copy before, as the sync had not returned yet.
void keepSynced(int fd, off_t size) {
  Layer& state = layer();
  if (state.copies.empty() || size < 0) return;
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return;
  const std::string file(path, static_cast<std::size_t>(length));
  if (file.compare(0, state.data.size(), state.data) != 0) return;
  const std::string name = file.substr(state.data.size());
  if (name.empty() || name.find('/') != std::string::npos) return;

  std::lock_guard<std::mutex> hold(state.copying);
  const std::string target = state.copies + "/" + name;
  const std::string partial = target + ".partial";
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) broken("power-loss copy");
  for (off_t at = 0; at < size;) {
    // In the kernel: the copies are taken at every sync and must stay cheap.
    const ssize_t copied = ::copy_file_range(in, &at, out, nullptr, static_cast<std::size_t>(size - at), 0);
    if (copied <= 0) broken("power-loss copy");
  }
  ::close(in);
  ::close(out);
  if (::rename(partial.c_str(), target.c_str()) != 0) broken("power-loss copy");
}

bool writesThrough(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & (O_DSYNC | O_SYNC)) != 0;
}

template <typename Sync>
int synced(Sync real, int fd) {
  const off_t size = sizeOf(fd);
  const int rc = real(fd);
  if (rc == 0) keepSynced(fd, size);
  return rc;
}

template <typename Write>
ssize_t writtenThrough(Write real, int fd, const void* buffer, std::size_t count, off_t offset) {
  const ssize_t rc = real(fd, buffer, count, offset);
  if (rc > 0 && writesThrough(fd)) keepSynced(fd, sizeOf(fd));
  return rc;
}

}  // namespace

extern "C" {

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  return synced(real, fd);
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  return synced(real, fd);
}

ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
  return writtenThrough(real, fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, std::size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite64");
  return writtenThrough(real, fd, buffer, count, offset);
}

}  // extern "C"
