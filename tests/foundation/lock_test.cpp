/*
 * Exercises a lock with shared and exclusive modes from a test thread, with helper threads that
 * build the contended states. Latches fix the order of the grants, and polling the waiter counts
 * proves that a helper is queued before the test thread makes the next release or request. Results
 * are read from return values (0 for a grant, 4 for a no-wait refusal), from the lock's counts and
 * owner, and from captured trace lines. The helpers work on the test's locals by reference, so
 * locks, latches and result variables are declared before the thread that uses them and outlive
 * it.
 */
#include "foundation/lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "foundation/event.h"
#include "foundation/exception.h"
#include "foundation/recoverable_thread.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace lock_test {

using zebtest::FrameworkThread;
using zebtest::waitUntil;

// Lower-case hexadecimal without a leading 0x, the form in which the deadlock message prints lock
// addresses; the detail trace prints them in upper case instead.
std::string hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

// The calling test thread gets a record (adopted by its open frame) like a host thread
// inside a framework call.
class LockTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the environment exists before the
  // frame opens and is still there when the frame closes.
  zebtest::TestEnvironment env_;
  CMRecoveryFrame frame_{"ZEBTEST", "LockTest"};
  std::uint32_t self_ = CMThread::getCurrentThreadId();
};

TEST_F(LockTest, ExclusiveOwnerAskingSharedGetsSecondExclusiveHold) {
  CMLock lock("Test");
  ASSERT_EQ(lock.get(kLockExclusive), 0);
  ASSERT_EQ(lock.get(kLockShared), 0);
  // The shared request was counted as a further exclusive hold, so the count is 2 and no shared
  // holder appears.
  EXPECT_EQ(lock.getExclusiveCount(), 2);
  EXPECT_EQ(lock.getSharedHolderCount(), 0);
  // A release named shared takes one off the exclusive count when the caller is the owner: 2 to 1
  // here, still owned, and 1 to 0 with the next one.
  lock.release(kLockShared);
  EXPECT_EQ(lock.getExclusiveOwner(), self_);
  lock.release(kLockShared);
  EXPECT_EQ(lock.getExclusiveCount(), 0);
  // The thread keeps its own list of exclusive locks, and the last release must take the lock off
  // it as well.
  EXPECT_EQ(CMConfigEnvironment::getActiveThread()->getExclusiveLocks()->entries(), 0);
}

TEST_F(LockTest, NoWaitConversionWithAnotherSharedHolderAnswers4AndKeepsBothHolds) {
  CMLock lock("Test");
  std::latch held(1), done(1);
  // The helper's hold is what stops the conversion; it lasts until the latch done opens, so the
  // counts below can't change under the test.
  FrameworkThread other([&] {
    lock.get(kLockShared);
    held.count_down();
    done.wait();
    lock.release(kLockShared);
  });
  held.wait();
  ASSERT_EQ(lock.get(kLockShared), 0);
  EXPECT_EQ(lock.get(kLockExclusive, kLockNoWait), 4);
  // Both holders, the helper and this thread, are still there after the answer 4, so the caller
  // still owes one shared release.
  EXPECT_EQ(lock.getSharedHolderCount(), 2);
  EXPECT_EQ(lock.getExclusiveCount(), 0);
  EXPECT_EQ(lock.getSharedCount(self_), 1);
  lock.release(kLockShared);
  done.count_down();
}

TEST_F(LockTest, OnlySharedHolderConvertsAtOnceAndKeepsItsSharedHold) {
  CMLock lock("Test");
  ASSERT_EQ(lock.get(kLockShared), 0);
  ASSERT_EQ(lock.get(kLockExclusive), 0);
  // A conversion adds an exclusive hold beside the shared one instead of replacing it. Both counts
  // are 1, and each hold needs its own release.
  EXPECT_EQ(lock.getExclusiveCount(), 1);
  EXPECT_EQ(lock.getSharedHolderCount(), 1);
  lock.release(kLockExclusive);
  // Giving up the exclusive hold drops the thread back to its shared hold, from which it can
  // convert again.
  EXPECT_EQ(lock.getExclusiveCount(), 0);
  EXPECT_EQ(lock.getSharedCount(self_), 1);
  EXPECT_EQ(lock.get(kLockExclusive, kLockNoWait), 0) << "the only shared holder converts again";
  lock.release(kLockExclusive);
  lock.release(kLockShared);
  EXPECT_EQ(lock.getSharedHolderCount(), 0);
}

TEST_F(LockTest, NoWaitRequestOnExclusivelyHeldLockAnswers4) {
  CMLock lock("Test");
  std::latch held(1), done(1);
  FrameworkThread owner([&] {
    lock.get(kLockExclusive);
    held.count_down();
    done.wait();
    lock.release(kLockExclusive);
  });
  held.wait();
  for (auto kind : {kLockShared, kLockExclusive}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(lock.get(kind, kLockNoWait), 4);
  }
  // A shared request answered with 4 must leave no holder behind.
  EXPECT_EQ(lock.getSharedHolderCount(), 0);
  EXPECT_EQ(lock.getExclusiveOwner(), owner.id());
  done.count_down();
}

TEST_F(LockTest, TwoThreadDeadlockIsRefusedWith6157AndTheOtherThreadKeepsWaiting) {
  CMLock x("X"), y("Y");
  zebtest::CapturingTraceSink trace;
  std::latch aHoldsX(1);
  // Starts at -1 so that a request that never returned can't be mistaken for the answer 0.
  int aGotY = -1;
  ASSERT_EQ(y.get(kLockExclusive), 0);
  FrameworkThread a([&] {
    x.get(kLockExclusive);
    aHoldsX.count_down();
    aGotY = y.get(kLockExclusive);
    y.release(kLockExclusive);
    x.release(kLockExclusive);
  });
  aHoldsX.wait();
  // The helper must be waiting for y before this thread asks for x. If this thread asked first, it
  // would be the one waiting, and the helper's request for y would close the cycle and be refused
  // instead.
  ASSERT_TRUE(waitUntil([&] { return y.getWaiterCount() == 1; }));

  try {
    x.get(kLockExclusive);
    FAIL() << "the request that closes the cycle must be refused";
  } catch (const CMException& e) {
    // The low 16 bits hold the error code: 0x180D is 6157.
    EXPECT_EQ(static_cast<unsigned>(e), 0x42180Du);
    EXPECT_EQ(e.isRecoverable(), 1);
  }
  // The refused thread is named first, in decimal. Lock 1 is the one it holds (y) and Lock 2 the
  // one it asked for (x).
  const std::string expected = "Deadlock condition detected between thread " + std::to_string(self_) +
                               " and thread " + std::to_string(a.id()) + "  Lock 1 = " + hex(&y) +
                               "  Lock 2 = " + hex(&x);
  EXPECT_EQ(trace.count(expected), 1);
  EXPECT_EQ(x.getWaiterCount(), 0) << "the refused request is not recorded";
  EXPECT_EQ(y.getWaiterCount(), 1) << "the other thread still waits";

  // Ends the helper's wait. The join that follows must come before aGotY is read, because aGotY is
  // a plain int written by the helper.
  y.release(kLockExclusive);
  a.join();
  EXPECT_EQ(aGotY, 0);
  EXPECT_EQ(x.getExclusiveCount(), 0);
}

TEST_F(LockTest, ThreadHoldingNothingWaitsWithoutRefusal) {
  CMLock lock("Test");
  zebtest::CapturingTraceSink trace;
  ASSERT_EQ(lock.get(kLockExclusive), 0);
  int got = -1;
  FrameworkThread waiter([&] {
    got = lock.get(kLockExclusive);
    lock.release(kLockExclusive);
  });
  // The state and waiter checks mean something only once the helper is queued, so the test polls
  // for that instead of relying on timing.
  ASSERT_TRUE(waitUntil([&] { return lock.getWaiterCount() == 1; }));
  EXPECT_EQ(waiter.thread().getState(), CMThread::kWaitingForLock);
  EXPECT_TRUE(lock.hasWaiters());
  lock.release(kLockExclusive);
  waiter.join();
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(lock.hasWaiters()) << "nobody waits once the waiter had its turn";
  EXPECT_FALSE(trace.contains("Deadlock"));
}

TEST_F(LockTest, OwnerReleasePostsEveryWaiter) {
  CMLock lock("Test");
  ASSERT_EQ(lock.get(kLockExclusive), 0);
  std::latch done(1);
  std::vector<std::unique_ptr<FrameworkThread>> readers;
  for (int i = 0; i < 3; ++i) {
    // Each reader keeps its hold until done opens, so the holder count can climb to 3 instead of
    // the readers passing through one after another.
    readers.push_back(std::make_unique<FrameworkThread>([&] {
      lock.get(kLockShared);
      done.wait();
      lock.release(kLockShared);
    }));
  }
  // All three must be queued before the release; a late reader would get the free lock directly
  // and prove nothing about posting.
  ASSERT_TRUE(waitUntil([&] { return lock.getWaiterCount() == 3; }));
  lock.release(kLockExclusive);
  // Only a wake-up of all three lets all three hold the lock together.
  EXPECT_TRUE(waitUntil([&] { return lock.getSharedHolderCount() == 3; }));
  done.count_down();
}

TEST_F(LockTest, SharedReleaseThatFreesTheLockPostsOnlyTheFirstWaiter) {
  // Needed for the "posted for lock" lines that are counted below.
  zebtest::ScopedSetting detail("ZEB_TRACE_CLASSES", "ZEBCCMLK=0x10");
  CMLock lock("Test");
  ASSERT_EQ(lock.get(kLockShared), 0);
  std::latch done(1);
  // Each writer keeps the lock until done opens, so the second is still waiting while the counts
  // are checked. One count_down is enough for both, since an open latch stays open.
  auto writer = [&] {
    lock.get(kLockExclusive);
    done.wait();
    lock.release(kLockExclusive);
  };
  FrameworkThread first(writer);
  // The second writer starts only after the first is queued, which fixes who is first in line.
  ASSERT_TRUE(waitUntil([&] { return lock.getWaiterCount() == 1; }));
  FrameworkThread second(writer);
  ASSERT_TRUE(waitUntil([&] { return lock.getWaiterCount() == 2; }));

  // Created after both writers are queued, so it captures the lines from the release onward.
  zebtest::CapturingTraceSink trace;
  lock.release(kLockShared);
  ASSERT_TRUE(waitUntil([&] { return lock.getExclusiveOwner() == first.id(); }));
  EXPECT_EQ(lock.getWaiterCount(), 1);
  EXPECT_TRUE(lock.hasWaiters()) << "the second writer still waits";
  EXPECT_EQ(trace.count("posted for lock"), 1);
  done.count_down();
}

TEST_F(LockTest, ConversionWaiterIsPostedBeforeOrdinaryWaiters) {
  CMLock lock("Test");
  ASSERT_EQ(lock.get(kLockShared), 0);
  std::latch converterHolds(1), done(1);
  FrameworkThread converter([&] {
    lock.get(kLockShared);
    converterHolds.count_down();
    lock.get(kLockExclusive);
    done.wait();
    lock.release(kLockExclusive);
    lock.release(kLockShared);
  });
  converterHolds.wait();
  // The conversion waits because this thread also holds the lock shared. It must be queued before
  // the writer starts, so that both kinds of waiter are present at the release.
  ASSERT_TRUE(waitUntil([&] { return lock.getConversionWaiterCount() == 1; }));
  FrameworkThread writer([&] {
    lock.get(kLockExclusive);
    lock.release(kLockExclusive);
  });
  // Conversion waiters have a count of their own: this one is 1 for the writer alone, although two
  // threads wait.
  ASSERT_TRUE(waitUntil([&] { return lock.getWaiterCount() == 1; }));

  lock.release(kLockShared);
  ASSERT_TRUE(waitUntil([&] { return lock.getExclusiveOwner() != 0; }));
  EXPECT_EQ(lock.getExclusiveOwner(), converter.id());
  EXPECT_EQ(lock.getWaiterCount(), 1) << "the ordinary waiter was not posted";
  done.count_down();
}

TEST_F(LockTest, ReleaseOfAllHoldsFreesAMultipleExclusiveHoldAtOnce) {
  CMLock lock("Test");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(lock.get(kLockExclusive), 0);
  int got = -1;
  FrameworkThread waiter([&] {
    got = lock.get(kLockShared);
    lock.release(kLockShared);
  });
  ASSERT_TRUE(waitUntil([&] { return lock.getWaiterCount() == 1; }));
  // One call takes the count from 3 to 0. A release of a single hold would leave 2, and the waiter
  // would go on waiting.
  lock.release(kLockAllHolds);
  EXPECT_EQ(lock.getExclusiveCount(), 0);
  EXPECT_EQ(CMConfigEnvironment::getActiveThread()->getExclusiveLocks()->entries(), 0);
  waiter.join();
  EXPECT_EQ(got, 0);
}

TEST_F(LockTest, ReleaseOfAllHoldsEndsAWholeSharedHold) {
  CMLock lock("Test");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(lock.get(kLockShared), 0);
  EXPECT_EQ(lock.getSharedCount(self_), 3);
  lock.release(kLockAllHolds);
  // The thread was one holder with a count of 3; ending the whole hold removes the holder and also
  // the token in the thread's record.
  EXPECT_EQ(lock.getSharedHolderCount(), 0);
  EXPECT_EQ(CMConfigEnvironment::getActiveThread()->getLockToken(lock), nullptr);
}

// A thread holding several locks shared, some more than once, gives them up in an
// order unlike the one it took them in; each release must touch only its own lock.
TEST_F(LockTest, SharedHoldsOfSeveralLocksAreReleasedInAnyOrder) {
  constexpr int kLocks = 5;
  CMLock locks[kLocks];
  int model[kLocks] = {};
  for (int i = 0; i < kLocks; ++i) {
    // Lock i is taken i + 1 times, so the five locks carry 1 + 2 + 3 + 4 + 5 = 15 holds.
    for (int n = 0; n <= i; ++n) ASSERT_EQ(locks[i].get(kLockShared), 0);
    model[i] = i + 1;
  }
  // Names lock i exactly i + 1 times, 15 entries in all, so every hold is released once and the
  // model ends at zero. Keep this balance when changing the order or the number of locks.
  const int order[] = {2, 0, 4, 4, 1, 3, 2, 4, 3, 1, 3, 2, 4, 3, 4};
  CMThread* record = CMConfigEnvironment::getActiveThread();
  for (int i : order) {
    SCOPED_TRACE(i);
    locks[i].release(kLockShared);
    --model[i];
    // All five locks are checked after each release, so a release that touched a neighbour shows
    // at once. The first entry takes lock 2 from 3 holds to 2, which leaves its holder and token
    // in place; the second takes lock 0 from 1 to 0, and both must go.
    for (int j = 0; j < kLocks; ++j) {
      EXPECT_EQ(locks[j].getSharedCount(self_), model[j]) << j;
      EXPECT_EQ(locks[j].getSharedHolderCount(), model[j] > 0 ? 1 : 0) << j;
      EXPECT_EQ(record->getLockToken(locks[j]) != nullptr, model[j] > 0) << j;
    }
  }
  // Every lock is free again, for others and for a new hold of this thread.
  for (CMLock& lock : locks) {
    // Without waiting, so a hold left behind gives the answer 4 here instead of a hang.
    ASSERT_EQ(lock.get(kLockExclusive, kLockNoWait), 0);
    lock.release(kLockExclusive);
  }
  ASSERT_EQ(locks[3].get(kLockShared), 0);
  EXPECT_EQ(locks[3].getSharedCount(self_), 1);
  locks[3].release(kLockShared);
  EXPECT_EQ(locks[3].getSharedHolderCount(), 0);
}

TEST_F(LockTest, ThreadWithoutRecordReleasesItsSharedHold) {
  CMLock lock("Test");
  std::thread plain([&] {
    // A plain std::thread has no framework record, so no per-thread list or token can help the
    // lock find its hold.
    ASSERT_EQ(CMConfigEnvironment::getActiveThread(), nullptr);
    const std::uint32_t id = CMThread::getCurrentThreadId();
    ASSERT_EQ(lock.get(kLockShared), 0);
    ASSERT_EQ(lock.get(kLockShared), 0);
    EXPECT_EQ(lock.getSharedHolderCount(), 1) << "one holder per thread";
    EXPECT_EQ(lock.getSharedCount(id), 2);
    // Its holder is found by id, so it can convert as the only holder, too.
    EXPECT_EQ(lock.get(kLockExclusive, kLockNoWait), 0);
    lock.release(kLockExclusive);
    lock.release(kLockShared);
    EXPECT_EQ(lock.getSharedCount(id), 1);
    lock.release(kLockShared);
  });
  plain.join();
  EXPECT_EQ(lock.getSharedHolderCount(), 0);
  EXPECT_EQ(lock.get(kLockExclusive, kLockNoWait), 0);
  lock.release(kLockExclusive);
}

TEST_F(LockTest, ThreadEndingWithRecursiveHoldsFreesThemAll) {
  CMLock x("X"), y("Y");
  {
    // The body releases nothing on purpose: three exclusive holds on x, and two shared and one
    // exclusive on y, are left for the end of the thread to free. The enclosing block joins the
    // thread before the counts are read.
    FrameworkThread holder([&] {
      for (int i = 0; i < 3; ++i) x.get(kLockExclusive);
      for (int i = 0; i < 2; ++i) y.get(kLockShared);
      y.get(kLockExclusive);  // converts: y held both ways
    });
  }
  EXPECT_EQ(x.getExclusiveCount(), 0);
  EXPECT_EQ(y.getExclusiveCount(), 0);
  EXPECT_EQ(y.getSharedHolderCount(), 0);
}

TEST_F(LockTest, DiagDumpLines) {
  CMLock lock("Dumped");
  const std::string head = "      CMLock at " + std::string([&] {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(&lock));
    return std::string(text);
  }()) + "  Lock name = Dumped";
  char ownText[64];
  // The dump prints thread ids in lower-case hexadecimal, while the deadlock message prints them
  // in decimal.
  std::snprintf(ownText, sizeof ownText, "%x", self_);
  {
    SCOPED_TRACE("free");
    zebtest::CapturingTraceSink trace;
    lock.diagDump();
    // The whole list of captured lines is compared, so an extra or missing line fails too.
    EXPECT_EQ(trace.texts(), (std::vector<std::string>{head, "      Lock is available"}));
  }
  {
    SCOPED_TRACE("exclusive with a waiter");
    ASSERT_EQ(lock.get(kLockExclusive), 0);
    FrameworkThread waiter([&] {
      lock.get(kLockShared);
      lock.release(kLockShared);
    });
    ASSERT_TRUE(waitUntil([&] { return lock.getWaiterCount() == 1; }));
    zebtest::CapturingTraceSink trace;
    lock.diagDump();
    EXPECT_EQ(trace.texts(), (std::vector<std::string>{head, "      Lock is held exclusively by threadid " +
                                                                 std::string(ownText),
                                                       "      1 threads are waiting for this lock"}));
    // Must come before the block ends: the waiter is joined there and could not finish while the
    // lock is held.
    lock.release(kLockExclusive);
  }
  {
    SCOPED_TRACE("shared");
    ASSERT_EQ(lock.get(kLockShared), 0);
    zebtest::CapturingTraceSink trace;
    lock.diagDump();
    EXPECT_EQ(trace.texts(),
              (std::vector<std::string>{head, "      Lock is held shared by threadid " + std::string(ownText)}));
    lock.release(kLockShared);
  }
  CMLock unnamed;
  zebtest::CapturingTraceSink trace;
  unnamed.diagDump();
  EXPECT_NE(trace.texts().at(0).find("  Lock name = (null)"), std::string::npos);
}

TEST_F(LockTest, DetailTraceNamesEachStep) {
  zebtest::ScopedSetting detail("ZEB_TRACE_CLASSES", "ZEBCCMLK=0x10");
  CMLock lock("Traced");
  char tail[64];
  std::snprintf(tail, sizeof tail, " lock Traced at %lX",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&lock)));
  char id[16];
  std::snprintf(id, sizeof id, "%X", self_);
  const std::string thread = std::string("Thread ") + id;
  zebtest::CapturingTraceSink trace;
  lock.get(kLockShared);
  lock.get(kLockExclusive);
  lock.release(kLockExclusive);
  lock.release(kLockShared);
  lock.get(kLockExclusive);
  lock.release(kLockExclusive);
  // One line for each of the six calls above. The exclusive request made while holding shared is
  // traced as a conversion, the later one on the free lock as an acquisition.
  const std::vector<std::string> expected = {
      thread + " acquiring shared" + tail,
      thread + " convert shared to exclusive access for" + tail,
      thread + " releasing exclusive" + tail,
      thread + " releasing shared" + tail,
      thread + " acquiring exclusive" + tail,
      thread + " releasing exclusive" + tail,
  };
  std::vector<std::string> steps;
  for (const auto& line : trace.lines()) {
    // Keeps only this unit's lines that start with "Thread ", which drops the dump lines that come
    // between the steps.
    if (line.unit == "ZEBCCMLK" && line.text.rfind("Thread ", 0) == 0) steps.push_back(line.text);
  }
  EXPECT_EQ(steps, expected);
  // Each step is followed by the thread's own dump.
  EXPECT_GE(trace.count("   CMThread at "), 6);
}

// A thread class of its own bookkeeping: the locks must reach its overrides on every
// grant and release that ends a hold, whatever the kind.
class CountingThread : public CMRecoverableThread {
 public:
  CountingThread(EntryPoint entry, void* argument) : CMRecoverableThread(entry, argument, 0) {}
  // Joined here and not left to the base class: once this destructor has finished, the counters
  // are gone and virtual calls from a running thread would no longer reach the overrides.
  ~CountingThread() override { finishAndJoin(); }
  void lockAcquired(CMLock& lock, int lockType, void* token) override {
    // The lock type is the index, so the two kinds must stay 0 and 1 to fit the arrays. The base
    // call keeps the thread's own lock lists up to date.
    ++acquired[lockType];
    CMRecoverableThread::lockAcquired(lock, lockType, token);
  }
  void lockFreed(CMLock& lock, int lockType) override {
    ++freed[lockType];
    CMRecoverableThread::lockFreed(lock, lockType);
  }
  // Plain integers, so the test reads them only after the thread has finished.
  int acquired[2] = {};
  int freed[2] = {};
};

TEST_F(LockTest, EveryGrantAndReleaseReachesAThreadClassesOwnBookkeeping) {
  CMLock lock("Test");
  // Handed to the thread as a void pointer and called through it, so it must outlive the thread
  // and is declared first.
  std::function<void()> body = [&] {
    ASSERT_EQ(lock.get(kLockShared), 0);
    ASSERT_EQ(lock.get(kLockShared), 0);  // a further hold is not reported
    lock.release(kLockShared);
    lock.release(kLockShared);
    ASSERT_EQ(lock.get(kLockExclusive), 0);
    lock.release(kLockExclusive);
  };
  CountingThread thread(
      [](void* run, CMThread*) {
        (*static_cast<std::function<void()>*>(run))();
        return 0;
      },
      &body);
  ASSERT_EQ(thread.start(nullptr), 1);
  thread.waitForThreadToFinish();
  // Two shared grants and two releases are reported as one of each: only the first grant and the
  // last release begin or end the hold.
  EXPECT_EQ(thread.acquired[kLockShared], 1);
  EXPECT_EQ(thread.freed[kLockShared], 1);
  EXPECT_EQ(thread.acquired[kLockExclusive], 1);
  EXPECT_EQ(thread.freed[kLockExclusive], 1);
  EXPECT_EQ(thread.getSharedLocks()->entries(), 0);
}

TEST(LockClassTest, IdentityAndClassIds) {
  CMLock a("A"), b("A");
  EXPECT_EQ(a.isA(), 32725);
  EXPECT_TRUE(a.isEqual(&a));
  // Locks are compared by identity, since equal names don't make them equal; the holders below
  // compare by their number.
  EXPECT_FALSE(a.isEqual(&b));
  LockHolder h1(7), h2(7), h3(8);
  EXPECT_EQ(h1.isA(), 32748);
  EXPECT_TRUE(h1.isEqual(&h2));
  EXPECT_FALSE(h1.isEqual(&h3));
  EXPECT_EQ(a.getLockLevel(), 0);
  EXPECT_EQ(a.OK(), 1);
  EXPECT_EQ(a.getErrorCode(), 0u);
}

// Uses no fixture, so no environment or recovery frame is set up by this test.
TEST(LockClassTest, WorksWithoutEnvironment) {
  CMLock lock("Bare");
  ASSERT_EQ(lock.get(kLockShared), 0);
  ASSERT_EQ(lock.get(kLockExclusive), 0);
  lock.release(kLockExclusive);
  lock.release(kLockShared);
  EXPECT_EQ(lock.getSharedHolderCount(), 0);
  // Declared after the lock, so it is destroyed before it.
  CMLockGuard guard(lock, kLockExclusive);
  EXPECT_TRUE(guard.granted());
  EXPECT_EQ(lock.getExclusiveCount(), 1);
}

}  // namespace lock_test
