#include "host/sqlfront/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace sqlfront_login_throttle_test {

using zebhost::sqlfront::LoginThrottle;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A clock the test moves.
struct TestClock {
  std::chrono::steady_clock::time_point now{};
  LoginThrottle::Clock function() {
    return [this] { return now; };
  }
};

TEST(LoginThrottleTest, RepeatedFailuresOfOneAddressWaitLongerUpToTheBound) {
  TestClock clock;
  LoginThrottle throttle(clock.function(), {milliseconds(100), milliseconds(1000), seconds(60), 16});
  const std::vector<long> expected = {0, 100, 200, 400, 800, 1000, 1000, 1000};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(throttle.failed("10.0.0.1").count(), expected[i]);
    clock.now += seconds(1);
  }
  // Another address starts afresh; the first one's count goes on.
  EXPECT_EQ(throttle.failed("10.0.0.2").count(), 0);
  EXPECT_EQ(throttle.failed("10.0.0.1").count(), 1000);
  // A quiet spell as long as the window forgets the address.
  clock.now += seconds(59);
  EXPECT_EQ(throttle.failed("10.0.0.1").count(), 1000);
  clock.now += seconds(60);
  EXPECT_EQ(throttle.failed("10.0.0.1").count(), 0);
  EXPECT_EQ(throttle.failed("10.0.0.1").count(), 100);
}

TEST(LoginThrottleTest, TheTableOfAddressesStaysBoundedAndDropsTheQuietestFirst) {
  TestClock clock;
  LoginThrottle throttle(clock.function(), {milliseconds(100), milliseconds(1000), seconds(60), 4});
  for (int i = 0; i < 4; ++i) {
    throttle.failed("a" + std::to_string(i));
    clock.now += seconds(1);
  }
  // "a1" to "a3" fail again, so "a0" is the quietest when a fifth address comes.
  for (int i = 1; i < 4; ++i) throttle.failed("a" + std::to_string(i));
  throttle.failed("b");
  EXPECT_EQ(throttle.remembered(), 4u);
  EXPECT_EQ(throttle.failed("a0").count(), 0);     // forgotten: starts again
  EXPECT_EQ(throttle.failed("a3").count(), 200);  // kept: its third failure
}

}  // namespace sqlfront_login_throttle_test
