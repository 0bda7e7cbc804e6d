#pragma once
// Slows repeated failed logons from one address: the first failure is answered at once
// (a typing error), each further one within the memory window waits twice as long as
// the one before, up to a bound. A quiet spell as long as the window forgets the address.
// The clock is injected; the wait itself is the caller's (so a stop can cut it short).
// The table of addresses is bounded: past its size the forgotten go first, then the
// longest quiet. Safe from any thread (one mutex).

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zebhost::sqlfront {

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Limits {
    std::chrono::milliseconds first{250};  // the wait of the second failure
    std::chrono::milliseconds most{8000};
    std::chrono::seconds forget{300};
    std::size_t addresses = 4096;
  };

  explicit LoginThrottle(Clock clock = nullptr);
  LoginThrottle(Clock clock, Limits limits);

  // Records a failure from `address` and answers how long its answer waits.
  std::chrono::milliseconds failed(const std::string& address);
  // Addresses remembered now.
  std::size_t remembered() const;

 private:
  struct Record {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  void makeRoom(std::chrono::steady_clock::time_point now);

  Clock clock_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace zebhost::sqlfront
