/*
 * Counts failed logons per address and turns the count into a wait. Each failure reads the clock,
 * then under the mutex finds or adds the address's record, starting its count again after a quiet
 * window. Room is made only when a new address is to be added.
 */
#include "host/sqlfront/login_throttle.h"

#include <algorithm>

namespace zebhost::sqlfront {

LoginThrottle::LoginThrottle(Clock clock) : LoginThrottle(std::move(clock), Limits()) {}

LoginThrottle::LoginThrottle(Clock clock, Limits limits)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })), limits_(limits) {}

std::chrono::milliseconds LoginThrottle::failed(const std::string& address) {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = records_.find(address);
  if (found == records_.end()) {
    makeRoom(now);
    found = records_.emplace(address, Record{}).first;
  } else if (now - found->second.last >= limits_.forget) {
    found->second.failures = 0;
  }
  Record& record = found->second;
  record.last = now;
  ++record.failures;
  if (record.failures < 2) return std::chrono::milliseconds(0);
  // Doubling stops at the bound, long before the shift could overflow.
  std::chrono::milliseconds wait = limits_.first;
  // With the default limits the second failure waits 250 ms, the third 500 and the seventh 8000,
  // where the loop stops. The min below trims a doubling that oversteps a bound which is no such
  // multiple.
  for (int i = 2; i < record.failures && wait < limits_.most; ++i) wait *= 2;
  return std::min(wait, limits_.most);
}

std::size_t LoginThrottle::remembered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

// Called with mutex_ held.
void LoginThrottle::makeRoom(std::chrono::steady_clock::time_point now) {
  if (records_.size() < limits_.addresses) return;
  std::erase_if(records_, [&](const auto& entry) { return now - entry.second.last >= limits_.forget; });
  while (records_.size() >= limits_.addresses) {
    const auto quietest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
      return a.second.last < b.second.last;
    });
    records_.erase(quietest);
  }
}

}  // namespace zebhost::sqlfront
