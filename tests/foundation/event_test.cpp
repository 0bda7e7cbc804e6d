/*
 * Pins CMEvent down as a signal that resets itself: a post sets it, one successful wait clears it,
 * and further posts before that wait add nothing. A wait with timeout 0 serves as the probe, and
 * an answer of 1 also consumes the signal. The threaded tests pair the event with a second one
 * that reports back, so they need not guess when a waiter was released.
 */
#include "foundation/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace event_test {

TEST(EventTest, NewEventIsUsableAndClear) {
  CMEvent e;
  EXPECT_EQ(e.OK(), 1);
  EXPECT_EQ(e.getErrorCode(), 0u);
  EXPECT_EQ(e.isA(), 32751);
  EXPECT_EQ(CMEvent::classIsA(), 32751);
  EXPECT_EQ(e.waitWithTimeout(0), 0);
}

TEST(EventTest, PostIsConsumedByOneWaitAndResetsItself) {
  CMEvent e;
  e.post();
  e.wait();
  EXPECT_EQ(e.waitWithTimeout(0), 0);
}

TEST(EventTest, TimedWaitOnSignalledEventAnswersOneAndClears) {
  CMEvent e;
  e.post();
  EXPECT_EQ(e.waitWithTimeout(0), 1);
  EXPECT_EQ(e.waitWithTimeout(0), 0);
}

TEST(EventTest, TimedWaitTimesOutOnClearEvent) {
  CMEvent e;
  EXPECT_EQ(e.waitWithTimeout(20), 0);
  // A negative timeout ends like an expired one and does not wait for ever.
  EXPECT_EQ(e.waitWithTimeout(-5), 0);
}

TEST(EventTest, SeveralPostsCountAsOne) {
  CMEvent e;
  e.post();
  e.post();
  e.post();
  EXPECT_EQ(e.waitWithTimeout(0), 1);
  EXPECT_EQ(e.waitWithTimeout(0), 0);
}

TEST(EventTest, ResetClearsAPendingSignal) {
  CMEvent e;
  e.post();
  e.reset();
  EXPECT_EQ(e.waitWithTimeout(0), 0);
}

TEST(EventTest, PostReleasesAWaiterOnAnotherThread) {
  CMEvent request;
  CMEvent reply;
  std::thread waiter([&] {
    request.wait();
    reply.post();
  });
  request.post();
  EXPECT_EQ(reply.waitWithTimeout(60000), 1);
  waiter.join();
  EXPECT_EQ(request.waitWithTimeout(0), 0);
}

TEST(EventTest, OnePostReleasesOneOfTwoWaiters) {
  CMEvent e;
  CMEvent woke;
  std::atomic<int> released{0};
  std::latch waiting(2);
  auto waiter = [&] {
    waiting.count_down();
    e.wait();
    released.fetch_add(1);
    woke.post();
  };
  std::thread a(waiter);
  std::thread b(waiter);
  // Both threads have started here but may not yet be blocked in wait; the signal stays set until
  // one takes it, so the post is not lost.
  waiting.wait();
  e.post();
  woke.wait();
  // The signal was consumed by the first waiter; the second stays blocked.
  EXPECT_EQ(woke.waitWithTimeout(50), 0);
  EXPECT_EQ(released.load(), 1);
  e.post();
  woke.wait();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(EventTest, AnEventWhoseCreationFailedDoesNothing) {
  // Applies to the next event constructed, which then answers 0 from OK and this number from
  // getErrorCode.
  CMEvent::failNextCreation(1450);
  CMEvent broken;
  EXPECT_EQ(broken.OK(), 0);
  EXPECT_EQ(broken.getErrorCode(), 1450u);
  broken.wait();  // returns at once
  broken.post();
  EXPECT_EQ(broken.waitWithTimeout(0), 0);
  broken.reset();

  CMEvent next;  // the failure was for one creation only
  EXPECT_EQ(next.OK(), 1);
  next.post();
  EXPECT_EQ(next.waitWithTimeout(0), 1);
}

}  // namespace event_test
