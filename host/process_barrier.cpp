#include "host/process_barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zebhost {

namespace {

long membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

// The expedited barrier interrupts only the processors running this process's threads;
// a process registers for it once. Kernels before 4.14, and sandboxes that filter the
// call, answer an error: the fence on both sides then stands in.
bool registerOnce() {
  const long offered = membarrier(MEMBARRIER_CMD_QUERY);
  if (offered < 0 || (offered & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool lightBarrierSuffices() {
  static const bool registered = registerOnce();
  return registered;
}

bool heavyBarrier() {
  // The caller's own earlier stores and later loads are ordered by its fences; the
  // system call orders every other running thread's.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const bool done = !lightBarrierSuffices() || membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return done;
}

}  // namespace zebhost
