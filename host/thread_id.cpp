#include "host/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace zebhost {

std::uint32_t currentThreadId() {
  // Cached per thread: the id never changes while the thread lives, and the system call
  // is the expensive part of every lookup by id.
  // Constant-initialised and filled on first use (no thread has id 0): a thread-local
  // with a dynamic initialiser would be tested for its initialisation on every call.
  static constinit thread_local std::uint32_t id = 0;
  if (id == 0) id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace zebhost
