/*
 * Counts the registered threads so that the destructor can wait for the last to leave, and records
 * quiesce requests instead of acting on them. The mutex guards both the count and the codes.
 */
#include "tests/support/test_environment.h"

namespace zebtest {

TestEnvironment::TestEnvironment(int traceFlags, int recoveryEnabled, int traceSize) {
  setTraceFlags(traceFlags);
  recoveryEnabled_ = recoveryEnabled;
  traceSize_ = traceSize;
}

// A subclass that overrides threadLeft must also wait in its own destructor, since its part is
// gone by the time this one runs.
TestEnvironment::~TestEnvironment() { waitForRegisteredThreads(); }

void TestEnvironment::registerThread(CMRecoverableThread* thread) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++registeredThreads_;
  }
  CMConfigEnvironment::registerThread(thread);
}

int TestEnvironment::deregisterThread(CMRecoverableThread* thread) {
  const int left = CMConfigEnvironment::deregisterThread(thread);
  threadLeft();
  std::lock_guard<std::mutex> hold(mutex_);
  // Counted out last: a destructor waiting on the count cannot finish before the base call and
  // threadLeft are done.
  --registeredThreads_;
  threadsChanged_.notify_all();
  return left;
}

void TestEnvironment::waitForRegisteredThreads() {
  std::unique_lock<std::mutex> hold(mutex_);
  threadsChanged_.wait(hold, [this] { return registeredThreads_ == 0; });
}

int TestEnvironment::startQuiesce(const CMReturnCode& code) {
  std::lock_guard<std::mutex> hold(mutex_);
  quiesceCodes_.push_back(code.code());
  return 1;
}

std::vector<std::uint32_t> TestEnvironment::quiesceCodes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return quiesceCodes_;
}

}  // namespace zebtest
