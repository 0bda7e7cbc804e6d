#pragma once
// CMLock: the named shared/exclusive lock that guards items, item sets, attribute sets,
// the configuration and the database. Holds are counted per thread; a thread may take a
// lock again, convert its shared hold into an exclusive one and ask not to wait. Before a
// thread blocks, the graph of waiting threads is walked and a request that would close a
// cycle is refused with the recoverable CMException 6157 instead of waiting.
//
// Locking: one process-wide mutex (CMLock::pLockMutex) guards the bookkeeping of every
// lock and is never held while a thread waits; each wait uses its own event. The two
// recursion paths (a further hold of an exclusive owner, a further shared hold of a
// thread that has a LockHolder) touch only the calling thread's own counter and take no
// mutex. Every grant and release is reported to the calling thread's record, whose
// held-lock tables the deadlock walk and the dumps read. Safe from any thread. The lock
// never copies its name (callers pass literals) and is never copied.
//
// LockHolder: one thread's shared hold of one lock, owned by the lock; the thread's
// shared held-lock table keeps a pointer to it as the token of the hold.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/lock_types.h"

class CMEvent;
class CMMutex;
class CMThread;

class LockHolder : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32748;

  explicit LockHolder(std::uint32_t threadId) : threadId_(threadId) {}
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Holders of the same thread are equal.
  bool isEqual(const CMCollectable* other) const override;

  // Only the holding thread changes the count (see CMLock); others may read it for
  // dumps, so it is an atomic with a single writer: a plain load and store, no RMW.
  int getCount() const { return count_.load(std::memory_order_relaxed); }
  void increment() { count_.store(getCount() + 1, std::memory_order_relaxed); }
  int decrement() {
    int left = getCount() - 1;
    count_.store(left, std::memory_order_relaxed);
    return left;
  }
  std::uint32_t getThreadId() const { return threadId_; }

 private:
  std::atomic<int> count_{1};
  std::uint32_t threadId_;
};

class CMLock : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32725;

  CMLock() : CMLock(nullptr) {}
  // `name` is kept as a pointer, not copied; it may be null.
  explicit CMLock(const char* name);
  CMLock(const CMLock&) = delete;
  CMLock& operator=(const CMLock&) = delete;
  // No thread may hold or wait for the lock any more.
  ~CMLock() override;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Identity: a lock equals only itself.
  bool isEqual(const CMCollectable* other) const override { return this == other; }

  // Makes the process-wide bookkeeping mutex; the environment calls it once before any
  // lock is used. Later calls (and a first lock used without it) find it made.
  static void init();
  static CMMutex& lockMutex();

  // 0 granted; 4 not available and the caller asked not to wait (or its thread record
  // declined to wait); 1 the lock is not usable. Every kind other than exclusive asks
  // for a shared hold. Throws CMException 6157 (recoverable) when waiting would close a
  // cycle of waiting threads.
  int get(_LockRequestType kind, _WaitRequestType wait = kLockWait);
  // Gives up one hold of the calling thread (kind 2: all its exclusive holds when it
  // holds the lock exclusively, else its whole shared hold) and wakes waiters.
  void release(_LockRequestType kind);

  int OK() const { return usable_; }
  std::uint32_t getErrorCode() const;
  const char* getName() const { return name_; }

  // What the dumps and tests read; each takes the bookkeeping mutex.
  int getExclusiveCount() const;
  std::uint32_t getExclusiveOwner() const;  // 0 when not held exclusively
  int getSharedHolderCount() const;
  int getWaiterCount() const;
  int getConversionWaiterCount() const;
  // The shared hold count of a thread; 0 when it holds none.
  int getSharedCount(std::uint32_t threadId) const;

 protected:
  // The calling thread's record; null when the thread has none.
  virtual CMThread* getCurrentThread() const;
  // Called with the mutex held after the requester was marked as waiting for this lock;
  // 1 when the wait would close a cycle.
  virtual int testDeadlockCondition();
  // Reports the cycle (trace line and the environment's dump).
  virtual void deadlockFound(CMThread* requester, CMThread* other, CMLock* lock);

 public:
  virtual void diagDump() const;
  // 0 for a plain lock; configuration-manager locks answer their level.
  virtual int getLockLevel() const { return 0; }

 protected:
  // Appends to `threads` the registered records of the holders of `locks` that wait
  // for a lock, are not `requester` and are not yet in `threads`; answers how many.
  int getThreadsHoldingLocks(const std::vector<const CMLock*>& locks, std::vector<CMThread*>& threads,
                             const CMThread* requester) const;

 private:
  class MutexGuard;

  // All below run with the bookkeeping mutex held.
  LockHolder* findHolder(std::uint32_t threadId) const;
  std::unique_ptr<LockHolder> takeHolder(const LockHolder* holder);
  void grantExclusive(std::uint32_t self, CMThread* record);
  void grantShared(std::uint32_t self, CMThread* record);
  void wakeWaiters(bool releasedByOwner);
  void traceStep(const char* format, std::uint32_t self, const CMThread* record) const;
  [[noreturn]] void refuseDeadlock(MutexGuard& guard);
  bool heldExclusively() const { return exclusiveCount_.load(std::memory_order_relaxed) > 0; }

  // Written by the owner alone once it holds the lock exclusively (the recursion paths
  // run without the mutex), and otherwise under the mutex; other threads only compare
  // the owner with their own id, which a stale value can never match.
  std::atomic<int> exclusiveCount_{0};
  std::atomic<std::uint32_t> exclusiveOwner_{0};
  std::deque<CMEvent*> waiters_;                         // under the mutex
  std::vector<std::unique_ptr<LockHolder>> sharedHolders_;  // under the mutex
  std::deque<CMEvent*> conversionWaiters_;               // under the mutex
  const char* name_;
  int usable_ = 1;

  static std::atomic<CMMutex*> pLockMutex;
};

// Holds one lock for the life of a scope: get in the constructor, release of the same
// kind in the destructor when the get was granted. A get that throws leaves nothing to
// release.
class CMLockGuard {
 public:
  CMLockGuard(CMLock& lock, _LockRequestType kind, _WaitRequestType wait = kLockWait)
      : lock_(lock), kind_(kind), result_(lock.get(kind, wait)) {}
  ~CMLockGuard() {
    if (result_ == 0) lock_.release(kind_);
  }
  CMLockGuard(const CMLockGuard&) = delete;
  CMLockGuard& operator=(const CMLockGuard&) = delete;

  // The answer of get: 0 when the lock is held.
  int result() const { return result_; }
  bool granted() const { return result_ == 0; }

 private:
  CMLock& lock_;
  _LockRequestType kind_;
  int result_;
};
