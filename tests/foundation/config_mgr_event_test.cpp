/*
 * Checks that a thread blocked in CMConfigMgrEvent shows kWaitingForEvent in its thread object
 * until the event is posted, then kRunning, and that a thread without such an object can still
 * take a post.
 */
#include "foundation/config_mgr_event.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/recoverable_thread.h"
#include "tests/support/test_environment.h"

namespace config_mgr_event_test {

TEST(ConfigMgrEventTest, WaitShowsWaitingForEventThenRunning) {
  zebtest::TestEnvironment env;
  CMConfigMgrEvent event;
  CMRecoverableThread* waiterObject = nullptr;
  std::atomic<bool> ready{false};
  std::thread waiter([&] {
    // With this frame getActiveThread answers an object; the second test has no frame and gets
    // nullptr.
    CMRecoveryFrame frame("ZEBTEST", "waiter");
    waiterObject = CMConfigEnvironment::getActiveThread();
    waiterObject->setState(CMThread::kPaused);  // another state before: still 1 afterwards
    // Stored after waiterObject is set: the main thread tests the flag first, so it does not
    // dereference a null pointer.
    ready = true;
    event.wait();
    EXPECT_EQ(waiterObject->getState(), CMThread::kRunning);
    EXPECT_EQ(event.waitWithTimeout(0), 0);
    EXPECT_EQ(waiterObject->getState(), CMThread::kRunning);
  });
  while (!ready || waiterObject->getState() != CMThread::kWaitingForEvent) std::this_thread::yield();
  event.post();
  waiter.join();
}

TEST(ConfigMgrEventTest, ThreadWithoutObjectWaitsUnmarked) {
  zebtest::TestEnvironment env;
  CMConfigMgrEvent event;
  event.post();
  std::thread([&] {
    EXPECT_EQ(event.waitWithTimeout(0), 1);
    EXPECT_EQ(CMConfigEnvironment::getActiveThread(), nullptr);
  }).join();
}

}  // namespace config_mgr_event_test
