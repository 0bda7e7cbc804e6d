// CMConfigMgrLock against std::shared_mutex: uncontended shared, exclusive and
// recursive holds on a configuration-manager thread, and a contended run of 8 threads
// over 1000 locks with 90 % shared holds, which shows what the one bookkeeping mutex
// of all locks costs. Each pair runs in the same process; the ratios are printed last.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/config_mgr_thread.h"

namespace {

constexpr int kContendedLocks = 1000;

// The environment, and a configuration-manager record for every benchmark thread, so
// that the locks do their full bookkeeping as in the running system.
CMConfigEnvironment& environment() {
  static CMConfigEnvironment* env = new CMConfigEnvironment;
  return *env;
}

struct ManagerThreadRecord {
  ManagerThreadRecord() {
    environment();
    record = new CMConfigMgrThread;
    environment().getThreadTable().insert(record);
  }
  ~ManagerThreadRecord() {
    environment().getThreadTable().remove(record);
    delete record;
  }
  CMConfigMgrThread* record;
};

void adoptCallingThread() { thread_local ManagerThreadRecord record; }

CMConfigMgrLock& uncontendedLock() {
  static CMConfigMgrLock lock("ManagedSystem", 3);
  return lock;
}

std::shared_mutex& uncontendedMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

void BM_ConfigMgrLock_Shared(benchmark::State& state) {
  adoptCallingThread();
  CMConfigMgrLock& lock = uncontendedLock();
  for (auto _ : state) {
    lock.get(kLockShared);
    lock.release(kLockShared);
  }
}
void BM_SharedMutex_Shared(benchmark::State& state) {
  std::shared_mutex& mutex = uncontendedMutex();
  for (auto _ : state) {
    mutex.lock_shared();
    mutex.unlock_shared();
  }
}

void BM_ConfigMgrLock_Exclusive(benchmark::State& state) {
  adoptCallingThread();
  CMConfigMgrLock& lock = uncontendedLock();
  for (auto _ : state) {
    lock.get(kLockExclusive);
    lock.release(kLockExclusive);
  }
}
void BM_SharedMutex_Exclusive(benchmark::State& state) {
  std::shared_mutex& mutex = uncontendedMutex();
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}

// A further hold of a lock the thread already holds exclusively, against the cheapest
// recursion a standard mutex offers (std::recursive_mutex).
void BM_ConfigMgrLock_Recursive(benchmark::State& state) {
  adoptCallingThread();
  CMConfigMgrLock& lock = uncontendedLock();
  lock.get(kLockExclusive);
  for (auto _ : state) {
    lock.get(kLockExclusive);
    lock.release(kLockExclusive);
  }
  lock.release(kLockExclusive);
}
void BM_SharedMutex_Recursive(benchmark::State& state) {
  static std::recursive_mutex mutex;
  mutex.lock();
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
  mutex.unlock();
}

std::array<CMConfigMgrLock, kContendedLocks>& contendedLocks() {
  static auto* locks = new std::array<CMConfigMgrLock, kContendedLocks>;
  return *locks;
}
std::array<std::shared_mutex, kContendedLocks>& contendedMutexes() {
  static auto* mutexes = new std::array<std::shared_mutex, kContendedLocks>;
  return *mutexes;
}

void BM_ConfigMgrLock_Contended(benchmark::State& state) {
  adoptCallingThread();
  auto& locks = contendedLocks();
  std::minstd_rand random(static_cast<unsigned>(state.thread_index()) + 1);
  for (auto _ : state) {
    CMConfigMgrLock& lock = locks[random() % kContendedLocks];
    const _LockRequestType kind = random() % 10 == 0 ? kLockExclusive : kLockShared;
    lock.get(kind);
    lock.release(kind);
  }
}
void BM_SharedMutex_Contended(benchmark::State& state) {
  auto& mutexes = contendedMutexes();
  std::minstd_rand random(static_cast<unsigned>(state.thread_index()) + 1);
  for (auto _ : state) {
    std::shared_mutex& mutex = mutexes[random() % kContendedLocks];
    if (random() % 10 == 0) {
      mutex.lock();
      mutex.unlock();
    } else {
      mutex.lock_shared();
      mutex.unlock_shared();
    }
  }
}

BENCHMARK(BM_ConfigMgrLock_Shared);
BENCHMARK(BM_SharedMutex_Shared);
BENCHMARK(BM_ConfigMgrLock_Exclusive);
BENCHMARK(BM_SharedMutex_Exclusive);
BENCHMARK(BM_ConfigMgrLock_Recursive);
BENCHMARK(BM_SharedMutex_Recursive);
BENCHMARK(BM_ConfigMgrLock_Contended)->Threads(8)->UseRealTime();
BENCHMARK(BM_SharedMutex_Contended)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RatioReporter::runAll(argc, argv, "BM_ConfigMgrLock_", "BM_SharedMutex_");
}
