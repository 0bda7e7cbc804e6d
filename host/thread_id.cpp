#include "host/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace zebhost {

std::uint32_t currentThreadId() {
  // Cached per thread: the id never changes while the thread lives, and the system call
  // is the expensive part of every lookup by id.
  static thread_local std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace zebhost
