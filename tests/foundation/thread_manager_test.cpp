/*
 * Drives CMThreadManager with real threads whose progress the test controls. Each job of a Batch
 * reports its start and then blocks on its own event, so a test can see which threads the limit
 * let through and end them in a chosen order. The manager's list of finished threads is then
 * compared with that order. Further tests cover the default limit taken from ZEB_MAX_TM_THREADS,
 * killing, and forced failures of thread and event creation.
 */
#include "foundation/thread_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/event.h"
#include "foundation/message_log.h"
#include "foundation/recoverable_thread.h"
#include "host/os_thread.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace thread_manager_test {

using zebtest::waitUntil;

// A batch of threads that each wait for their own go-ahead and count how many of them
// run at the same time.
struct Batch {
  // Threads hold a raw pointer to their job, so a Batch must outlive the manager that runs its
  // threads; declaring it before the manager ensures that. Each job is allocated separately, so
  // its address stays the same while the vector grows.
  struct Job {
    Batch* batch;
    CMEvent go;
    std::atomic<int> started{0};
  };

  explicit Batch(int n) {
    for (int i = 0; i < n; ++i) {
      jobs.push_back(std::make_unique<Job>());
      jobs.back()->batch = this;
      threads.push_back(new CMRecoverableThread(&Batch::run, jobs.back().get(), 0));
    }
  }

  static int run(void* argument, CMThread*) {
    auto* job = static_cast<Job*>(argument);
    Batch* batch = job->batch;
    int now = ++batch->running;
    int seen = batch->maxRunning.load();
    // Raises maxRunning to now unless a larger value is already there. A failed exchange reloads
    // seen, so if another thread stores 2 first, the one holding 1 leaves the loop without
    // lowering it.
    while (now > seen && !batch->maxRunning.compare_exchange_weak(seen, now)) {
    }
    job->started = 1;
    ++batch->startedCount;
    // The thread stays here, counted in running, until the test posts its event.
    job->go.wait();
    --batch->running;
    return 0;
  }

  bool started(int i) const { return jobs[i]->started.load() == 1; }
  void releaseAll() {
    for (auto& job : jobs) job->go.post();
  }

  std::vector<std::unique_ptr<Job>> jobs;
  std::vector<CMThread*> threads;  // handed to a manager, which owns them
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> startedCount{0};
};

class ThreadManagerTest : public ::testing::Test {
 protected:
  // The default limit is remembered across managers, so it is dropped before and after each test
  // to keep one test's setting out of the next.
  void SetUp() override { CMThreadManager::forgetDefaultMaxExecutingThreads(); }
  void TearDown() override { CMThreadManager::forgetDefaultMaxExecutingThreads(); }
  zebtest::TestEnvironment env_;
};

TEST_F(ThreadManagerTest, LimitOfTwoRunsTwoAtOnceAndKeepsTheEndOrder) {
  Batch batch(5);
  CMThreadManager manager(nullptr, 2);
  for (CMThread* thread : batch.threads) manager.executeNewThread(*thread);
  ASSERT_TRUE(waitUntil([&] { return batch.started(0) && batch.started(1); }));
  EXPECT_EQ(batch.startedCount.load(), 2);

  // End them in the order 1, 0, 3, 2, 4; each end starts the next queued thread.
  const int order[] = {1, 0, 3, 2, 4};
  // The job each step lets start, or -1 once the queue is empty. Jobs 0 and 1 run first; ending 1
  // starts 2, ending 0 starts 3, and ending 3 starts 4.
  const int startsNext[] = {2, 3, 4, -1, -1};
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(step);
    batch.jobs[order[step]]->go.post();
    // Returns once the thread has reported its end (it reports under its own mutex).
    batch.threads[order[step]]->waitForThreadToFinish();
    // Waiting for the successor ensures that it runs before the next step ends another thread.
    if (startsNext[step] >= 0) {
      ASSERT_TRUE(waitUntil([&] { return batch.started(startsNext[step]); }));
    }
  }
  manager.waitForAllThreads();
  EXPECT_EQ(batch.maxRunning.load(), 2);
  std::vector<CMThread*> expected;
  for (int i : order) expected.push_back(batch.threads[i]);
  EXPECT_EQ(*manager.getCompetedThreads(), expected);
}

TEST_F(ThreadManagerTest, DefaultLimitIsTwentyWithoutSetting) {
  ASSERT_FALSE(zebhost::findSetting("ZEB_MAX_TM_THREADS").has_value());
  Batch batch(25);
  CMThreadManager manager;
  EXPECT_EQ(manager.getMaxExecutingThreads(), 20);
  for (CMThread* thread : batch.threads) manager.executeNewThread(*thread);
  // Of the 25 threads 20 run and 5 stay queued, since no running thread can end before releaseAll.
  ASSERT_TRUE(waitUntil([&] { return batch.startedCount.load() == 20; }));
  batch.releaseAll();
  manager.waitForAllThreads();
  EXPECT_EQ(batch.startedCount.load(), 25);
  EXPECT_EQ(batch.maxRunning.load(), 20);
  EXPECT_EQ(manager.getCompetedThreads()->size(), 25u);
}

TEST_F(ThreadManagerTest, DefaultLimitFromSetting) {
  const struct {
    const char* value;
    int limit;
  } cases[] = {{"3", 3}, {"0", 20}, {"-4", 20}, {"many", 20}, {"", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    zebtest::ScopedSetting setting("ZEB_MAX_TM_THREADS", c.value);
    // Without this the limit remembered from the previous row would be used instead of the new
    // setting.
    CMThreadManager::forgetDefaultMaxExecutingThreads();
    CMThreadManager manager;
    EXPECT_EQ(manager.getMaxExecutingThreads(), c.limit);
    CMThreadManager explicitLimit(nullptr, 7);
    EXPECT_EQ(explicitLimit.getMaxExecutingThreads(), 7);
  }
}

// A value beyond an int never wraps into a small limit, and every value that is not
// wholly a positive number is named on standard error with the limit used instead.
TEST_F(ThreadManagerTest, LimitSettingNotUnderstoodIsSaid) {
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, so it must give the default 20. "12abc"
  // yields its leading 12 but is still reported, because the value is not wholly a number.
  struct Case {
    const char* value;
    int limit;
    bool said;
  } cases[] = {{"4294967297", 20, true}, {"99999999999999999999", 20, true}, {"12abc", 12, true},
               {"-5", 20, true},         {"2147483647", 2147483647, false}, {"9", 9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    zebtest::ScopedSetting setting("ZEB_MAX_TM_THREADS", c.value);
    CMThreadManager::forgetDefaultMaxExecutingThreads();
    ::testing::internal::CaptureStderr();
    // The limit was just forgotten, so the setting is read again here, inside the capture of
    // standard error.
    const int limit = CMThreadManager::getDefaultMaxExecutingThreads();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(limit, c.limit);
    const std::string expected = std::string("setting ZEB_MAX_TM_THREADS=") + c.value + " not understood; using " +
                                 std::to_string(c.limit);
    if (c.said) {
      EXPECT_NE(said.find(expected), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
  CMThreadManager::forgetDefaultMaxExecutingThreads();
}

TEST_F(ThreadManagerTest, WaitForAllThreadsWithoutThreadsReturnsAtOnce) {
  CMThreadManager manager(nullptr, 2);
  manager.waitForAllThreads();
  EXPECT_EQ(manager.OK(), 1);
  EXPECT_TRUE(manager.getCompetedThreads()->empty());
}

TEST_F(ThreadManagerTest, KillWithQueuedThreadsNeverRunsThemAndMakesTheManagerInert) {
  Batch batch(4);
  auto manager = std::make_unique<CMThreadManager>(nullptr, 1);
  for (CMThread* thread : batch.threads) manager->executeNewThread(*thread);
  ASSERT_TRUE(waitUntil([&] { return batch.started(0); }));
  manager->killAllThreads();
  EXPECT_EQ(manager->OK(), 0);
  // Queued ones from the last to the first, then the running one.
  const std::vector<CMThread*> expected = {batch.threads[3], batch.threads[2], batch.threads[1],
                                           batch.threads[0]};
  EXPECT_EQ(*manager->getCompetedThreads(), expected);
  EXPECT_EQ(batch.startedCount.load(), 1);
  // The state is already completed although the thread's function is still blocked on its event.
  EXPECT_EQ(batch.threads[0]->getState(), CMThread::kCompleted);

  // This thread can live on the stack because the inert manager does not take ownership; a manager
  // that did would delete it.
  CMRecoverableThread late(&Batch::run, batch.jobs[1].get(), 0);
  manager->executeNewThread(late);
  EXPECT_EQ(late.isActive(), 0) << "an inert manager neither starts nor takes a thread";
  manager->waitForAllThreads();

  // The killed thread still runs; deleting the manager waits for it.
  batch.releaseAll();
  // The events must be posted before this, as the destructor would otherwise wait for a thread
  // that is still blocked.
  manager.reset();
  EXPECT_EQ(batch.startedCount.load(), 1);
}

TEST_F(ThreadManagerTest, StartFailureLowersTheLimitToTheNumberRunning) {
  Batch batch(2);
  CMThreadManager manager(nullptr, 3);
  manager.executeNewThread(*batch.threads[0]);
  ASSERT_TRUE(waitUntil([&] { return batch.started(0); }));
  // Makes the next thread start fail with code 11.
  zebhost::failNextThreadStarts(1, 11);
  manager.executeNewThread(*batch.threads[1]);
  // With one thread running, the limit drops from 3 to 1 and the failed thread stays queued
  // instead of being lost.
  EXPECT_EQ(manager.getMaxExecutingThreads(), 1);
  EXPECT_FALSE(batch.started(1));
  batch.jobs[0]->go.post();
  ASSERT_TRUE(waitUntil([&] { return batch.started(1); })) << "the queued thread starts when one ends";
  batch.jobs[1]->go.post();
  manager.waitForAllThreads();
  EXPECT_EQ(manager.getCompetedThreads()->size(), 2u);
}

// With nothing running, no ending thread could ever start the queued one, so the manager becomes
// inert and lists the thread as finished.
TEST_F(ThreadManagerTest, StartFailureWithNothingRunningKillsAll) {
  Batch batch(1);
  CM_Log log;
  zebtest::CapturingTraceSink trace;
  CMThreadManager manager(&log, 2);
  zebhost::failNextThreadStarts(1, 11);
  manager.executeNewThread(*batch.threads[0]);
  EXPECT_EQ(manager.OK(), 0);
  manager.waitForAllThreads();
  EXPECT_EQ(*manager.getCompetedThreads(), std::vector<CMThread*>{batch.threads[0]});
  EXPECT_TRUE(trace.contains("ZEBCM004E Internal Error 15:(BAD_THREAD_CREATE)- Function CMThread::start - RC 11"));
}

TEST_F(ThreadManagerTest, FailedEventMakesAnUnusableManagerAndWritesMessage4) {
  CM_Log log;
  zebtest::CapturingTraceSink trace;
  // The code 77 set here comes back as the RC in the expected message.
  CMEvent::failNextCreation(77);
  CMThreadManager manager(&log, 2);
  EXPECT_EQ(manager.OK(), 0);
  EXPECT_EQ(manager.getLog(), nullptr);
  EXPECT_TRUE(
      trace.contains("ZEBCM004E Internal Error 16:(BAD_EVENT_CREATE)- Function CMThreadManager Constructor - RC 77"));
  Batch batch(1);
  manager.executeNewThread(*batch.threads[0]);
  EXPECT_EQ(batch.threads[0]->isActive(), 0);
  delete batch.threads[0];  // never taken over
}

}  // namespace thread_manager_test
