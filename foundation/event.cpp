#include "foundation/event.h"

#include <atomic>
#include <chrono>

#include "foundation/config_environment.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMEV";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

std::atomic<std::uint32_t> pendingCreationFailure{0};
}  // namespace

CMEvent::CMEvent() {
  CMTraceScope trace(kTrace, "CMEvent constructor", kTraceLevelMinor);
  std::uint32_t failure = pendingCreationFailure.exchange(0);
  if (failure != 0) {
    usable_ = 0;
    errorCode_ = failure;
  }
}

void CMEvent::failNextCreation(std::uint32_t errorCode) { pendingCreationFailure.store(errorCode); }

void CMEvent::wait() {
  CMTraceScope trace(kTrace, "CMEvent::wait", kTraceLevelMinor);
  if (!usable_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  signal_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

int CMEvent::waitWithTimeout(long milliseconds) {
  CMTraceScope trace(kTrace, "CMEvent::waitWithTimeout", kTraceLevelMinor);
  if (!usable_) return 0;
  if (milliseconds < 0) milliseconds = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!signal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; })) {
    return 0;
  }
  signalled_ = false;
  return 1;
}

void CMEvent::post() {
  CMTraceScope trace(kTrace, "CMEvent::post", kTraceLevelMinor);
  if (!usable_) return;
  // Woken under the mutex: a waiter may destroy the event as soon as its wait returns,
  // which it can only do once the mutex is free, and then this no longer touches it.
  // One waiter consumes the signal; waking one is enough for auto-reset.
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  signal_.notify_one();
}

void CMEvent::postOutsideLock() {
  CMTraceScope trace(kTrace, "CMEvent::post", kTraceLevelMinor);
  if (!usable_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  signal_.notify_one();
}

void CMEvent::reset() {
  CMTraceScope trace(kTrace, "CMEvent::reset", kTraceLevelMinor);
  if (!usable_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}
