/*
 * Runs a std::function on a framework thread: the constructor starts it, run signals the latch and
 * calls the body, and join waits for the end.
 */
#include "tests/support/framework_thread.h"

#include <chrono>
#include <thread>

#include "foundation/recoverable_thread.h"
#include "foundation/config_mgr_thread.h"

namespace zebtest {

FrameworkThread::FrameworkThread(std::function<void()> body, Kind kind) : body_(std::move(body)) {
  if (kind == Kind::kConfigMgr) {
    thread_ = std::make_unique<CMConfigMgrThread>(nullptr, &FrameworkThread::run, this, 0, 0);
  } else {
    thread_ = std::make_unique<CMRecoverableThread>(&FrameworkThread::run, this, 0);
  }
  // Started last, because run uses body_ and running_ through this.
  thread_->start(nullptr);
}

// Waits before the members go, since the body may still be using them.
FrameworkThread::~FrameworkThread() { join(); }

void FrameworkThread::join() { thread_->waitForThreadToFinish(); }

std::uint32_t FrameworkThread::id() {
  running_.wait();
  return thread_->getThreadId();
}

int FrameworkThread::run(void* self, CMThread*) {
  auto* me = static_cast<FrameworkThread*>(self);
  // Counted down before the body, so id() returns while a long body still runs.
  me->running_.count_down();
  me->body_();
  return 0;
}

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace zebtest
