// Eight framework threads take random sets of 64 locks in random order and mode, with
// recursion and conversion, so that cycles of waiting threads form all the time. A
// shadow count per lock checks mutual exclusion; every cycle must be refused with 6157
// (a missed one hangs the run, which the test time-out turns into a failure). The run
// is bounded by iterations, not by time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <latch>
#include <memory>
#include <random>
#include <vector>

#include "foundation/exception.h"
#include "foundation/lock.h"
#include "tests/support/framework_thread.h"
#include "tests/support/test_environment.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLocks = 64;
constexpr int kIterations = 3000;

struct Shadow {
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
};

struct Stress {
  std::array<CMLock, kLocks> locks;
  std::array<Shadow, kLocks> shadows;
  std::atomic<int> violations{0};
  std::atomic<int> refusals{0};
  std::atomic<int> grants{0};
  std::atomic<int> conversions{0};

  void enterExclusive(int i) {
    if (shadows[i].writers.fetch_add(1) != 0 || shadows[i].readers.load() != 0) ++violations;
  }
  void leaveExclusive(int i) { shadows[i].writers.fetch_sub(1); }
  void enterShared(int i) {
    shadows[i].readers.fetch_add(1);
    if (shadows[i].writers.load() != 0) ++violations;
  }
  void leaveShared(int i) { shadows[i].readers.fetch_sub(1); }
};

struct Held {
  int lock;
  bool shared;
  bool exclusive;
};

class Worker {
 public:
  Worker(Stress& stress, unsigned randomStart) : s_(stress), random_(randomStart) {}

  void run() {
    for (int iteration = 0; iteration < kIterations; ++iteration) {
      try {
        oneRound();
      } catch (const CMException& e) {
        EXPECT_EQ(e.getErrorCode(), 6157u);
        ++s_.refusals;
      }
      releaseAll();
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void oneRound() {
    std::vector<int> chosen;
    const int count = 1 + pick(3);
    while (static_cast<int>(chosen.size()) < count) {
      int i = pick(kLocks / 4);  // a narrow range so the threads collide
      if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
    }
    for (int i : chosen) {
      const bool exclusive = pick(10) < 3;
      CMLock& lock = s_.locks[i];
      if (exclusive) {
        EXPECT_EQ(lock.get(kLockExclusive), 0);
        held_.push_back({i, false, true});
        s_.enterExclusive(i);
      } else {
        EXPECT_EQ(lock.get(kLockShared), 0);
        held_.push_back({i, true, false});
        s_.enterShared(i);
      }
      ++s_.grants;
      if (pick(10) == 0) {
        // A recursive hold and its release touch only this thread's own count.
        const _LockRequestType kind = exclusive ? kLockExclusive : kLockShared;
        EXPECT_EQ(lock.get(kind), 0);
        lock.release(kind);
      }
      if (!exclusive && pick(8) == 0) convert(held_.back());
    }
  }

  void convert(Held& held) {
    // Not reading while waiting to convert; counted again as a reader on refusal.
    s_.leaveShared(held.lock);
    try {
      EXPECT_EQ(s_.locks[held.lock].get(kLockExclusive), 0);
    } catch (const CMException&) {
      s_.enterShared(held.lock);
      throw;
    }
    s_.enterExclusive(held.lock);
    held.exclusive = true;
    ++s_.conversions;
  }

  void releaseAll() {
    std::shuffle(held_.begin(), held_.end(), random_);
    for (const Held& held : held_) {
      CMLock& lock = s_.locks[held.lock];
      if (held.exclusive) {
        s_.leaveExclusive(held.lock);
        lock.release(kLockExclusive);
      }
      if (held.shared) {
        if (!held.exclusive) s_.leaveShared(held.lock);
        lock.release(kLockShared);
      }
    }
    held_.clear();
  }

  Stress& s_;
  std::mt19937 random_;
  std::vector<Held> held_;
};

TEST(LockConcurrencyStressTest, RandomOrderKeepsMutualExclusionAndRefusesEveryDeadlock) {
  zebtest::TestEnvironment env;
  auto stress = std::make_unique<Stress>();
  std::latch start(kThreads);
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::unique_ptr<zebtest::FrameworkThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::make_unique<Worker>(*stress, 1234u + static_cast<unsigned>(t)));
    Worker* worker = workers.back().get();
    threads.push_back(std::make_unique<zebtest::FrameworkThread>([&start, worker] {
      start.arrive_and_wait();
      worker->run();
    }));
  }
  threads.clear();  // joins

  EXPECT_EQ(stress->violations.load(), 0);
  EXPECT_GT(stress->refusals.load(), 0) << "the run must form cycles to test their refusal";
  EXPECT_GT(stress->conversions.load(), 0);
  for (int i = 0; i < kLocks; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stress->locks[i].getExclusiveCount(), 0);
    EXPECT_EQ(stress->locks[i].getSharedHolderCount(), 0);
    EXPECT_EQ(stress->locks[i].getWaiterCount(), 0);
  }
  RecordProperty("grants", stress->grants.load());
  RecordProperty("refusals", stress->refusals.load());
}

}  // namespace
