#pragma once
// CMMutex: a mutual-exclusion lock that its owning thread may take again; each get is
// matched by one release on the same thread, and the last release frees it. Owned by
// whoever embeds it (the allocator, the named locks, counters); never copied. Safe to
// call from any thread. CMMutexLock is the bracket that every caller uses.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/memory_manager.h"
#include "host/adaptive_mutex.h"

class CMMutex : public CMMemoryManager {
 public:
  CMMutex() = default;
  ~CMMutex() override = default;
  CMMutex(const CMMutex&) = delete;
  CMMutex& operator=(const CMMutex&) = delete;

  // Takes the mutex, waiting while another thread holds it; the owner only counts.
  void get();
  // Gives up one hold; the last one frees the mutex. Only the owner may call it.
  void release();

  int OK() const { return usable_; }
  // Creating the lock cannot fail, so this is always 0.
  std::uint32_t getErrorCode() const { return errorCode_; }

  // True when the calling thread holds the mutex (for assertions of callers).
  bool heldByCurrentThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  int holdCount() const { return holdCount_; }

 private:
  zebhost::AdaptiveMutex section_;
  // Written only by the owner; other threads compare it with their own id, which can
  // never match a stale value, so relaxed order is enough.
  std::atomic<std::thread::id> owner_{};
  int holdCount_ = 0;  // touched by the owner only
  int usable_ = 1;
  std::uint32_t errorCode_ = 0;
};

// Holds a CMMutex for the life of a scope.
class CMMutexLock {
 public:
  explicit CMMutexLock(CMMutex& mutex) : mutex_(mutex) { mutex_.get(); }
  ~CMMutexLock() {
    if (held_) mutex_.release();
  }
  CMMutexLock(const CMMutexLock&) = delete;
  CMMutexLock& operator=(const CMMutexLock&) = delete;

  // Gives the mutex up for a stretch of the scope (a wait, a call that must not run under
  // it) and takes it back; the destructor releases only what is held.
  void unlock() {
    mutex_.release();
    held_ = false;
  }
  void lock() {
    mutex_.get();
    held_ = true;
  }

 private:
  CMMutex& mutex_;
  bool held_ = true;
};
