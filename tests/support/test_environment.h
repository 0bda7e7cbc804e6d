#pragma once
// A runtime environment for tests: the real CMConfigEnvironment with its settings made
// settable and every startQuiesce call recorded instead of stopping anything. Make one
// per test (it is the process's one environment while it lives).

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/config_environment.h"

namespace zebtest {

class TestEnvironment : public CMConfigEnvironment {
 public:
  TestEnvironment(int traceFlags = 0, int recoveryEnabled = 1, int traceSize = 500);

  int startQuiesce(const CMReturnCode& code) override;
  std::vector<std::uint32_t> quiesceCodes() const;

  void setRecoveryEnabled(int on) { recoveryEnabled_ = on; }
  void setTraceSize(int size) { traceSize_ = size; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> quiesceCodes_;
};

}  // namespace zebtest
