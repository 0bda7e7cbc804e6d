#pragma once
// CMEvent: an auto-reset event. post leaves it signalled until one wait (or timed wait)
// consumes it; several posts before a wait count as one. An event whose creation failed
// is unusable: waits return at once, post and reset do nothing. Shared between threads
// without further locking; its own mutex guards the signalled state. Never copied.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "foundation/collectable.h"

class CMEvent : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32751;

  CMEvent();
  ~CMEvent() override = default;
  CMEvent(const CMEvent&) = delete;
  CMEvent& operator=(const CMEvent&) = delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // Waits without limit until signalled, then clears the signal.
  virtual void wait();
  virtual void post();
  // post for an event that stays alive until the call returns, whatever the waiter does
  // (its owner outlives the waiter, or poster and waiter share it): the waiter is woken
  // once the mutex is free, so it does not wake into a held mutex and sleep again.
  void postOutsideLock();
  virtual void reset();
  // Waits at most `milliseconds` (negative counts as 0): 1 when signalled (and
  // cleared), 0 on time-out or for an unusable event.
  virtual int waitWithTimeout(long milliseconds);

  int OK() const { return usable_; }
  std::uint32_t getErrorCode() const { return errorCode_; }

  // Test hook: the next event constructed in the process fails its creation with
  // `errorCode` (non-zero), the way a failed system call would leave it.
  static void failNextCreation(std::uint32_t errorCode);

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool signalled_ = false;
  std::uint32_t errorCode_ = 0;
  int usable_ = 1;
};
