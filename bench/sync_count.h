#pragma once
// Every durable sync of the process, counted: the program's own definitions stand in
// front of the C library's (for the database and for LMDB alike) and make the same system
// calls. Include it in one file of a benchmark program only: it defines the functions.

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

inline std::atomic<long> syncCalls{0};

extern "C" int fdatasync(int fd) {
  syncCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
extern "C" int fsync(int fd) {
  syncCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int msync(void* address, std::size_t length, int flags) {
  if ((flags & MS_SYNC) != 0) syncCalls.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(::syscall(SYS_msync, address, length, flags));
}
