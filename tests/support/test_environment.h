#pragma once
// A runtime environment for tests: the real CMConfigEnvironment with its settings made
// settable and every startQuiesce call recorded instead of stopping anything. Make one
// per test (it is the process's one environment while it lives). It outlives every
// thread that registered in it: a test's threads may still be leaving when its body ends.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/config_environment.h"

namespace zebtest {

class TestEnvironment : public CMConfigEnvironment {
 public:
  TestEnvironment(int traceFlags = 0, int recoveryEnabled = 1, int traceSize = 500);
  ~TestEnvironment() override;

  int startQuiesce(const CMReturnCode& code) override;
  std::vector<std::uint32_t> quiesceCodes() const;

  void setRecoveryEnabled(int on) { recoveryEnabled_ = on; }
  void setTraceSize(int size) { traceSize_ = size; }

  void registerThread(CMRecoverableThread* thread) override;
  int deregisterThread(CMRecoverableThread* thread) override;

 protected:
  // Blocks until every thread that registered has left the table. A subclass whose
  // parts such threads reach calls it first in its own destructor.
  void waitForRegisteredThreads();
  // Told of each thread as it leaves the table, before it counts as gone.
  virtual void threadLeft() {}

 private:
  mutable std::mutex mutex_;
  std::condition_variable threadsChanged_;
  int registeredThreads_ = 0;
  std::vector<std::uint32_t> quiesceCodes_;
};

}  // namespace zebtest
