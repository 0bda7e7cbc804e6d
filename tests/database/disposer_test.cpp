#include "database/disposer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "host/os_thread.h"

namespace disposer_test {

// Notes the thread that destroys each of its objects.
struct Destructions {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
  }
  std::size_t onThread(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (std::thread::id seen : threads) n += seen == thread ? 1 : 0;
    return n;
  }
};

struct Noted {
  explicit Noted(Destructions& to) : to(&to) {}
  Noted(Noted&& other) noexcept : to(other.to) { other.to = nullptr; }
  Noted(const Noted&) = delete;
  ~Noted() {
    if (to == nullptr) return;
    std::lock_guard<std::mutex> lock(to->mutex);
    to->threads.push_back(std::this_thread::get_id());
  }
  Destructions* to;
};

std::vector<Noted> some(Destructions& to, std::size_t n) {
  std::vector<Noted> made;
  for (std::size_t i = 0; i < n; ++i) made.emplace_back(to);
  return made;
}

// Everything handed over is destroyed once, never on the caller's thread, and all of
// it by the time stop returns; the disposer starts again after a stop.
TEST(Disposer, DestroysWhatItIsHandedOnItsOwnThreadByTheStop) {
  Destructions destroyed;
  CMDisposer disposer;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(disposer.start());
    for (int batch = 0; batch < 200; ++batch) disposer.dispose(some(destroyed, 50));
    disposer.stop();
    EXPECT_EQ(destroyed.count(), 10000u * static_cast<std::size_t>(round + 1));
  }
  EXPECT_EQ(destroyed.onThread(std::this_thread::get_id()), 0u);
}

// Without its thread (never started, refused by the system, or stopped) the caller
// keeps what it hands over, and it goes with the caller's own copy.
TEST(Disposer, WithoutItsThreadTheCallerDestroys) {
  struct Case {
    const char* label;
    bool refuse;
    bool stopFirst;
  };
  const Case cases[] = {{"never started", false, false}, {"start refused", true, false}, {"stopped", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Destructions destroyed;
    CMDisposer disposer;
    if (c.refuse) {
      zebhost::failNextThreadStarts(1, EAGAIN);
      EXPECT_FALSE(disposer.start());
    }
    if (c.stopFirst) {
      ASSERT_TRUE(disposer.start());
      disposer.stop();
    }
    {
      std::vector<Noted> garbage = some(destroyed, 3);
      disposer.dispose(std::move(garbage));
    }
    EXPECT_EQ(destroyed.onThread(std::this_thread::get_id()), 3u);
  }
}

}  // namespace disposer_test
