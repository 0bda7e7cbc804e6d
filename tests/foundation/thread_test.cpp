#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <latch>
#include <map>
#include <thread>
#include <vector>

#include "foundation/message_log.h"
#include "foundation/recoverable_thread.h"
#include "host/os_thread.h"
#include "tests/support/capture_trace.h"
#include "tests/support/test_environment.h"

namespace thread_test {

// Locks are opaque to the thread objects: distinct addresses stand for distinct locks.
alignas(8) char lockStorage[64];
// The index must stay below 64, the size of the storage; the tests go up to 55. The pointer may be
// compared and printed but not dereferenced, as no lock object lives there.
CMLock* fakeLock(int i) { return reinterpret_cast<CMLock*>(&lockStorage[i]); }

// A thread manager stand-in: counts the reports and offers a log.
struct FakeManager {
  CM_Log log;
  std::atomic<int> doneReports{0};
};
// The result is good only for code that goes through kManagerCalls, which casts it back to
// FakeManager. Reading it as a real CMThreadManager would read the wrong object.
CMThreadManager* asManager(FakeManager& m) { return reinterpret_cast<CMThreadManager*>(&m); }

// The entries are positional: first the report that a thread is done, then the log to write
// messages to.
const CMThreadManagerCalls kManagerCalls = {
    [](CMThreadManager* m, CMThread*) { reinterpret_cast<FakeManager*>(m)->doneReports++; },
    [](const CMThreadManager* m) -> const CM_Log* { return &reinterpret_cast<const FakeManager*>(m)->log; },
};

// Points at a vector local to the one test that records releases, and is null otherwise, which
// turns the recording off.
std::vector<std::pair<CMLock*, int>>* releasedLocks = nullptr;
const CMHeldLockCalls kLockCalls = {
    [](const CMLock& lock) { zebhost::tracePrintf("ZEBTEST", "lock dump %p", static_cast<const void*>(&lock)); },
    [](CMLock& lock, int type) {
      if (releasedLocks) releasedLocks->push_back({&lock, type});
      // The release call itself has to take the lock out of the thread's table. It does so through
      // the current thread, so a test that frees locks needs an object standing for the calling
      // thread.
      CMThread::getCurrentThread()->lockFreed(lock, type);
    },
};

class ThreadTest : public ::testing::Test {
 protected:
  // The library's own calls, which the tests after these ones need, are put back.
  void SetUp() override {
    // Each setter returns the table it replaces, which is what TearDown hands back.
    libraryManagerCalls_ = CMThread::setThreadManagerCalls(&kManagerCalls);
    libraryLockCalls_ = CMThread::setHeldLockCalls(&kLockCalls);
  }
  void TearDown() override {
    CMThread::setThreadManagerCalls(libraryManagerCalls_);
    CMThread::setHeldLockCalls(libraryLockCalls_);
  }
  zebtest::TestEnvironment env_;
  const CMThreadManagerCalls* libraryManagerCalls_ = nullptr;
  const CMHeldLockCalls* libraryLockCalls_ = nullptr;
};

// Reads eight bytes through memcpy, so the copied argument needs no particular alignment. The
// test's value, 1234, fits the int result.
int copyArgument(void* argument, CMThread*) {
  std::uint64_t value;
  std::memcpy(&value, argument, sizeof value);
  return static_cast<int>(value);
}

TEST_F(ThreadTest, StartRunsEntryWithItsOwnCopyOfTheArgument) {
  std::uint64_t buffer = 1234;
  // The length 8 makes the thread object copy the buffer, so the entry sees 1234 although the
  // buffer holds 99 before the start. Tests that pass length 0 hand over the pointer itself, and
  // what it points to must outlive the thread.
  CMThread thread(copyArgument, &buffer, 8);
  buffer = 99;  // the caller reuses its buffer at once
  ASSERT_EQ(thread.start(nullptr), 1);
  thread.waitForThreadToFinish();
  EXPECT_EQ(thread.getResult(), 1234);
  EXPECT_EQ(thread.getState(), CMThread::kCompleted);
  EXPECT_EQ(thread.isActive(), 0);
  EXPECT_NE(thread.getThreadId(), 0u);
  EXPECT_EQ(thread.isA(), 32753);
}

int returnAtOnce(void*, CMThread*) { return 5; }

// An entry this short may be over before start returns, so start must not take a thread that has
// already completed for one that failed. Twenty rounds give that race a chance to show.
TEST_F(ThreadTest, ThreadThatEndsAtOnceStillCountsAsStarted) {
  for (int i = 0; i < 20; ++i) {
    CMThread thread(returnAtOnce, nullptr, 0);
    EXPECT_EQ(thread.start(nullptr), 1);
  }  // each destructor waits and joins
}

TEST_F(ThreadTest, StartFailureWritesInternalError15) {
  FakeManager manager;
  zebtest::CapturingTraceSink trace;
  CMThread thread(returnAtOnce, nullptr, 0);
  // Makes the next one thread start fail with EAGAIN, so the setting is used up by this start and
  // has to be made again for the second thread below.
  zebhost::failNextThreadStarts(1, EAGAIN);
  EXPECT_EQ(thread.start(asManager(manager)), 0);
  EXPECT_EQ(thread.isActive(), 0);
  char expected[128];
  std::snprintf(expected, sizeof expected, "ZEBCM004E Internal Error 15:(BAD_THREAD_CREATE)- Function CMThread::start - RC %d",
                EAGAIN);
  EXPECT_EQ(trace.count(expected), 1);
  thread.waitForThreadToFinish();  // returns: the thread never ran

  CMThread quiet(returnAtOnce, nullptr, 0);
  zebhost::failNextThreadStarts(1, EAGAIN);
  EXPECT_EQ(quiet.start(nullptr), 0);
  EXPECT_EQ(trace.count("ZEBCM004E"), 1) << "without a manager there is no log to write to";
}

TEST_F(ThreadTest, NeverStartedThread) {
  CMThread thread(returnAtOnce, nullptr, 0);
  thread.waitForThreadToFinish();
  EXPECT_EQ(thread.kill(), 0);
  EXPECT_EQ(thread.getState(), CMThread::kWaitingToRun);
}

// The entry counts down entered once it runs, then blocks until the test counts down release.
// Latches cannot be reset, so a gate serves one thread.
struct Gate {
  std::latch entered{1};
  std::latch release{1};
};

int waitAtGate(void* argument, CMThread*) {
  auto* gate = static_cast<Gate*>(argument);
  gate->entered.count_down();
  gate->release.wait();
  return 0;
}

// A kill marks the object completed and reports it while the entry still sits at the gate; it does
// not end the running thread. The gate is declared outside the block so that it outlives the
// thread using it.
TEST_F(ThreadTest, KilledManagedThreadIsReportedOnce) {
  FakeManager manager;
  Gate gate;
  {
    CMRecoverableThread thread(waitAtGate, &gate, 0);
    ASSERT_EQ(thread.start(asManager(manager)), 1);
    gate.entered.wait();
    EXPECT_EQ(thread.kill(), 1);
    EXPECT_EQ(thread.getState(), CMThread::kCompleted);
    EXPECT_EQ(manager.doneReports.load(), 1);
    EXPECT_EQ(thread.kill(), 0) << "already reported";
    // Must come before the block ends: the destructor joins, and would wait for ever on an entry
    // still held at the gate.
    gate.release.count_down();
  }  // the destructor joins the still running thread before the object goes
  EXPECT_EQ(manager.doneReports.load(), 1);
}

TEST_F(ThreadTest, KilledThreadWithoutManagerReleasesWaiters) {
  Gate gate;
  CMThread thread(waitAtGate, &gate, 0);
  ASSERT_EQ(thread.start(nullptr), 1);
  gate.entered.wait();
  EXPECT_EQ(thread.kill(), 1);
  EXPECT_EQ(thread.isActive(), 0);
  thread.waitForThreadToFinish();  // returns at once
  // Opened before the locals go. The thread was declared after the gate, so it is destroyed first,
  // while the gate still exists.
  gate.release.count_down();
}

TEST_F(ThreadTest, EndOfManagedThreadIsReportedOnce) {
  FakeManager manager;
  {
    CMRecoverableThread thread(returnAtOnce, nullptr, 0);
    ASSERT_EQ(thread.start(asManager(manager)), 1);
    thread.waitForThreadToFinish();
  }
  // Read after the destructor has joined the thread, so a second report made on the way out would
  // be counted too.
  EXPECT_EQ(manager.doneReports.load(), 1);
}

TEST_F(ThreadTest, SeveralWaitersAllReturn) {
  Gate gate;
  CMThread thread(waitAtGate, &gate, 0);
  ASSERT_EQ(thread.start(nullptr), 1);
  gate.entered.wait();
  std::latch waiting(3);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // Counted down just before the wait, so the gate opens when all three waiters are at or
      // about to enter it. Either way each must return.
      waiting.count_down();
      thread.waitForThreadToFinish();
    });
  }
  waiting.wait();
  gate.release.count_down();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(thread.getState(), CMThread::kCompleted);
}

TEST_F(ThreadTest, DumpNamesEveryState) {
  // The value 9 has no name of its own and checks the fallback text. The id prints as 0 because
  // the object was never started, and with no locks recorded the dump is a single line, even in
  // state 3.
  const std::map<int, const char*> names = {
      {0, "Waiting to run"},    {1, "Running"},   {2, "Paused"},    {3, "Waiting for lock"},
      {4, "Waiting for event"}, {5, "WaitingForSQLRequest"}, {6, "Suspended"}, {7, "Completed"},
      {9, "Unknown"},
  };
  CMThread thread;
  for (const auto& [state, name] : names) {
    SCOPED_TRACE(name);
    zebtest::CapturingTraceSink trace;
    thread.setState(static_cast<CMThread::_ThreadState>(state));
    thread.diagDump();
    char expected[160];
    std::snprintf(expected, sizeof expected, "   CMThread at %p   Thread id %x  Current State %s",
                  static_cast<const void*>(&thread), 0u, name);
    ASSERT_EQ(trace.texts().size(), 1u);
    EXPECT_EQ(trace.texts()[0], expected);
  }
}

TEST_F(ThreadTest, DumpShowsLockWaitedForAndLocksHeld) {
  CMThread thread;
  // Type 1 is an exclusive hold and type 0 a shared one; the last argument is the token kept with
  // the hold.
  thread.lockAcquired(*fakeLock(1), 1, nullptr);
  thread.lockAcquired(*fakeLock(2), 0, fakeLock(9));
  thread.waitForUnavailableLock(*fakeLock(3), 1);
  zebtest::CapturingTraceSink trace;
  thread.diagDump();
  auto texts = trace.texts();
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_NE(texts[0].find("Current State Waiting for lock"), std::string::npos);
  EXPECT_EQ(texts[1], "   Dump of lock waiting for follows");
  EXPECT_EQ(texts[3], "   Dump of locks held follows");
  EXPECT_EQ(texts[4], "   The following lock is held exclusively");
  EXPECT_EQ(texts[6], "   The following lock is held shared");
}

TEST_F(ThreadTest, LockHeldBothWaysIsVisitedOnce) {
  CMThread thread;
  thread.lockAcquired(*fakeLock(1), 1, nullptr);
  thread.lockAcquired(*fakeLock(1), 0, fakeLock(8));
  thread.lockAcquired(*fakeLock(2), 0, fakeLock(9));
  thread.lockAcquired(*fakeLock(3), 2, nullptr);  // not a lock type: ignored
  std::vector<CMLock*> seen;
  thread.callForEachLockHeld([](const CMLock* lock, const CMThread*, void* data) {
    static_cast<std::vector<CMLock*>*>(data)->push_back(const_cast<CMLock*>(lock));
  }, &seen);
  EXPECT_EQ(seen, (std::vector<CMLock*>{fakeLock(1), fakeLock(2)}));
  // Lock 1 was taken exclusively without a token and shared with token 8, so the lookup finds the
  // shared hold's token. Once that hold is freed, nothing is left to return.
  EXPECT_EQ(thread.getLockToken(*fakeLock(1)), fakeLock(8));
  EXPECT_EQ(thread.getLockToken(*fakeLock(3)), nullptr);
  thread.lockFreed(*fakeLock(1), 0);
  EXPECT_EQ(thread.getLockToken(*fakeLock(1)), nullptr) << "held only exclusively now";
}

TEST_F(ThreadTest, FreeAllLocksReleasesExclusiveBeforeShared) {
  std::vector<std::pair<CMLock*, int>> released;
  releasedLocks = &released;
  CMRecoverableThread adopted;  // the calling thread's object, as the release reaches it
  // The shared lock is taken first on purpose: its release must still come last, after exclusive
  // locks 1 and 3 in the order they were taken.
  adopted.lockAcquired(*fakeLock(2), 0, nullptr);
  adopted.lockAcquired(*fakeLock(1), 1, nullptr);
  adopted.lockAcquired(*fakeLock(3), 1, nullptr);
  adopted.freeAllLocks();
  // Cleared before the local vector goes out of scope, since later releases would otherwise write
  // through a dangling pointer.
  releasedLocks = nullptr;
  EXPECT_EQ(released, (std::vector<std::pair<CMLock*, int>>{{fakeLock(1), 1}, {fakeLock(3), 1}, {fakeLock(2), 0}}));
  EXPECT_EQ(adopted.getExclusiveLocks()->entries(), 0);
  EXPECT_EQ(adopted.getSharedLocks()->entries(), 0);
}

TEST_F(ThreadTest, HeldLockTableSlotsAreReused) {
  HeldLockPlaceholderTable table(0);
  // Locks 0 to 4 fill slots 0 to 4. Removing 4 and 1 leaves two holes, lock 10 goes into slot 1,
  // and 5 - 2 + 1 gives the 4 entries checked at the end.
  for (int i = 0; i < 5; ++i) table.add(fakeLock(i), nullptr);
  EXPECT_EQ(table.remove(fakeLock(4)), 1);
  EXPECT_EQ(table.remove(fakeLock(1)), 1);
  EXPECT_EQ(table.remove(fakeLock(1)), 0);
  table.add(fakeLock(10), nullptr);
  EXPECT_EQ(table.find(fakeLock(10)), 1) << "the lowest free slot";
  EXPECT_EQ(table.entries(), 4);
}

// After every step an added lock must sit in the lowest slot that was free before it.
TEST_F(ThreadTest, HeldLockTableTakesTheLowestFreeSlotEveryTime) {
  HeldLockPlaceholderTable table(1);
  for (int i = 0; i < HeldLockPlaceholderTable::kCapacity; ++i) table.add(fakeLock(i), nullptr);
  struct Step {
    bool add;
    int lock;
    int slot;  // where an added lock must be
  };
  // Lock i starts in slot i. Later, removing lock 52 frees slot 3, where it was put, so with slot
  // 0 also free lock 54 gets 0 and lock 55 gets 3. Six removals and six additions leave the table
  // full again. The slot given for a removal is not used.
  const Step steps[] = {
      {false, 49, 0}, {true, 50, 49},                   // the last slot of a full table
      {false, 3, 0},  {false, 1, 0},  {false, 7, 0},    // three holes
      {true, 51, 1},  {true, 52, 3},  {true, 53, 7},    // filled from the lowest up
      {false, 0, 0},  {false, 52, 0}, {true, 54, 0},  {true, 55, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lock);
    if (!step.add) {
      EXPECT_EQ(table.remove(fakeLock(step.lock)), 1);
      continue;
    }
    table.add(fakeLock(step.lock), nullptr);
    EXPECT_EQ(table.find(fakeLock(step.lock)), step.slot);
  }
  EXPECT_EQ(table.entries(), HeldLockPlaceholderTable::kCapacity);
}

TEST_F(ThreadTest, FiftyFirstHoldIsUnrecoverable6165) {
  std::thread host([&] {
    // The scope supplies the recovery frame that the failing hold needs: the 51st lockAcquired
    // leaves the body, and the handler turns the exception's code into the result. The low half of
    // that code, 0x1815, is 6165 in decimal.
    int result = runRecoveryScope(
        "ZEBTEST", "TakeLocks",
        [] {
          CMRecoverableThread* self = CMConfigEnvironment::getActiveThread();
          for (int i = 0; i < HeldLockPlaceholderTable::kCapacity; ++i) self->lockAcquired(*fakeLock(i), 1, nullptr);
          self->lockAcquired(*fakeLock(50), 1, nullptr);
          return 0;
        },
        [](const CMException& r) { return static_cast<int>(r.code()); });
    EXPECT_EQ(result, 0x421815);
  });
  host.join();
  EXPECT_EQ(env_.quiesceCodes(), std::vector<std::uint32_t>{0x421A38});

  // Without a frame the hold is simply not recorded.
  CMThread thread;
  // The bound is inclusive, so this makes 51 attempts against a capacity of 50.
  for (int i = 0; i <= HeldLockPlaceholderTable::kCapacity; ++i) thread.lockAcquired(*fakeLock(i), 1, nullptr);
  EXPECT_EQ(thread.getExclusiveLocks()->entries(), HeldLockPlaceholderTable::kCapacity);
}

TEST_F(ThreadTest, ThreadIdIsTheKernelId) {
  std::uint32_t fromThread = 0;
  // Length 0 passes the address of fromThread itself, so the entry can write its id there. The
  // test reads it only after the wait, when the entry has finished writing.
  CMThread thread(
      [](void* out, CMThread*) {
        *static_cast<std::uint32_t*>(out) = CMThread::getCurrentThreadId();
        return 0;
      },
      &fromThread, 0);
  ASSERT_EQ(thread.start(nullptr), 1);
  thread.waitForThreadToFinish();
  EXPECT_EQ(fromThread, thread.getThreadId());
  EXPECT_NE(fromThread, CMThread::getCurrentThreadId());
  EXPECT_NE(fromThread, 0u);
}

}  // namespace thread_test
