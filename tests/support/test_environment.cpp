#include "tests/support/test_environment.h"

namespace zebtest {

TestEnvironment::TestEnvironment(int traceFlags, int recoveryEnabled, int traceSize) {
  setTraceFlags(traceFlags);
  recoveryEnabled_ = recoveryEnabled;
  traceSize_ = traceSize;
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
