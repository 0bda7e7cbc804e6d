/*
 * Checks that CMMutex can be taken repeatedly by its holder, keeps other threads out until the
 * holds are balanced, and is let go by CMMutexLock when an exception leaves the scope.
 */
#include "foundation/mutex.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "foundation/event.h"

namespace mutex_test {

TEST(MutexTest, NewMutexIsUsableAndFree) {
  CMMutex m;
  EXPECT_EQ(m.OK(), 1);
  EXPECT_EQ(m.getErrorCode(), 0u);
  EXPECT_FALSE(m.heldByCurrentThread());
  EXPECT_EQ(m.holdCount(), 0);
}

// Three gets need three releases: after two another thread still waits, after the third
// it gets the mutex.
TEST(MutexTest, NestedHoldsKeepOtherThreadsOutUntilTheLastRelease) {
  CMMutex m;
  m.get();
  m.get();
  m.get();
  EXPECT_TRUE(m.heldByCurrentThread());
  EXPECT_EQ(m.holdCount(), 3);

  // acquired tells that the other thread got through; mayRelease keeps it holding the mutex while
  // this thread looks at the state.
  CMEvent acquired;
  CMEvent mayRelease;
  std::latch started(1);
  std::thread other([&] {
    started.count_down();
    m.get();
    acquired.post();
    mayRelease.wait();
    m.release();
  });
  started.wait();

  m.release();
  m.release();
  EXPECT_EQ(m.holdCount(), 1);
  // Still held once: the other thread must not get through.
  EXPECT_EQ(acquired.waitWithTimeout(50), 0);

  m.release();
  EXPECT_FALSE(m.heldByCurrentThread());
  acquired.wait();
  // The mutex is held now, but by the other thread, so the answer here must still be false.
  EXPECT_FALSE(m.heldByCurrentThread());
  mayRelease.post();
  other.join();
  EXPECT_EQ(m.holdCount(), 0);
}

TEST(MutexTest, SerialisesTwoThreadsThatNestTheirHolds) {
  CMMutex m;
  long shared = 0;
  std::latch go(2);
  auto work = [&] {
    go.arrive_and_wait();
    for (int i = 0; i < 20000; ++i) {
      CMMutexLock outer(m);
      CMMutexLock inner(m);
      // Read and write are separate steps, so an overlap would lose an addition and leave less
      // than 2 * 20000.
      long v = shared;
      shared = v + 1;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(shared, 40000);
  EXPECT_EQ(m.holdCount(), 0);
}

TEST(MutexTest, LockGuardReleasesOnException) {
  CMMutex m;
  try {
    CMMutexLock lock(m);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(m.holdCount(), 0);
  // A second thread is needed: this one could nest over a leaked hold without noticing.
  std::thread other([&] { CMMutexLock lock(m); });
  other.join();
}

}  // namespace mutex_test
