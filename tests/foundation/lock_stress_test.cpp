// Eight framework threads take random sets of 64 locks in random order and mode, with
// recursion and conversion, so that cycles of waiting threads form all the time. A
// shadow count per lock checks mutual exclusion; every cycle must be refused with 6157
// (a missed one hangs the run, which the test time-out turns into a failure). The run
// is bounded by iterations, not by time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <latch>
#include <memory>
#include <random>
#include <vector>

#include "foundation/exception.h"
#include "foundation/lock.h"
#include "tests/support/framework_thread.h"
#include "tests/support/test_environment.h"

using zebtest::waitUntil;

namespace lock_stress_test {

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

// Each round makes every hand-off of the lock's slow path happen once, in a fixed
// order: a conversion that must wait for another shared holder, an ordinary waiter
// queued behind it (the conversion goes first), and a cycle of two waiting threads that
// one side must be refused. A wake-up lost between the lock's word and its waiter lists
// hangs a round, which the test time-out reports; the rounds are bounded by count.
TEST(LockConcurrencyStressTest, ConversionWaitersAndCyclesEveryRound) {
  constexpr int kRounds = 300;
  zebtest::TestEnvironment env;
  CMLock a("A"), b("B");
  std::barrier<> sync(3);
  std::atomic<int> owner{0};  // which thread holds A exclusively: 0 none, else its number
  std::atomic<int> violations{0}, refusals{0}, conversions{0}, queued{0};

  auto converter = [&] {  // thread 1
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(a.get(kLockShared), 0);
      sync.arrive_and_wait();  // both readers hold A
      EXPECT_EQ(a.get(kLockExclusive), 0);  // waits for the other reader
      if (owner.exchange(1) != 0) ++violations;
      ++conversions;
      owner.store(0);
      a.release(kLockExclusive);
      a.release(kLockShared);
      sync.arrive_and_wait();  // the queued writer has had A

      // The cycle: this thread holds A and waits for B.
      EXPECT_EQ(a.get(kLockExclusive), 0);
      sync.arrive_and_wait();  // the other holds B
      EXPECT_EQ(b.get(kLockExclusive), 0);
      b.release(kLockExclusive);
      a.release(kLockExclusive);
      sync.arrive_and_wait();
    }
  };
  auto reader = [&] {  // thread 2
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(a.get(kLockShared), 0);
      sync.arrive_and_wait();
      EXPECT_TRUE(waitUntil([&] { return a.getConversionWaiterCount() == 1 && a.getWaiterCount() == 1; }));
      a.release(kLockShared);  // the conversion is posted, not the queued writer
      sync.arrive_and_wait();

      EXPECT_EQ(b.get(kLockExclusive), 0);
      sync.arrive_and_wait();
      EXPECT_TRUE(waitUntil([&] { return b.getWaiterCount() == 1; }));
      try {
        a.get(kLockExclusive);
        ADD_FAILURE() << "the request that closes the cycle must be refused";
        a.release(kLockExclusive);
      } catch (const CMException& e) {
        EXPECT_EQ(e.getErrorCode(), 6157u);
        ++refusals;
      }
      b.release(kLockExclusive);
      sync.arrive_and_wait();
    }
  };
  auto writer = [&] {  // thread 3
    for (int round = 0; round < kRounds; ++round) {
      sync.arrive_and_wait();
      EXPECT_TRUE(waitUntil([&] { return a.getConversionWaiterCount() == 1; }));
      EXPECT_EQ(a.get(kLockExclusive), 0);  // queued behind the conversion
      if (owner.exchange(3) != 0) ++violations;
      EXPECT_EQ(conversions.load(), round + 1) << "the conversion waiter goes first";
      ++queued;
      owner.store(0);
      a.release(kLockExclusive);
      sync.arrive_and_wait();
      sync.arrive_and_wait();
      sync.arrive_and_wait();
    }
  };
  {
    zebtest::FrameworkThread one(converter), two(reader), three(writer);
  }

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(conversions.load(), kRounds);
  EXPECT_EQ(queued.load(), kRounds);
  EXPECT_EQ(refusals.load(), kRounds);
  for (CMLock* lock : {&a, &b}) {
    SCOPED_TRACE(lock->getName());
    EXPECT_EQ(lock->getExclusiveCount(), 0);
    EXPECT_EQ(lock->getSharedHolderCount(), 0);
    EXPECT_EQ(lock->getWaiterCount(), 0);
    EXPECT_EQ(lock->getConversionWaiterCount(), 0);
  }
}

}  // namespace lock_stress_test
