#pragma once
// CMLock: the named shared/exclusive lock that guards items, item sets, attribute sets,
// the configuration and the database. Holds are counted per thread; a thread may take a
// lock again, convert its shared hold into an exclusive one and ask not to wait. Before a
// thread blocks, the graph of waiting threads is walked and a request that would close a
// cycle is refused with the recoverable CMException 6157 instead of waiting.
//
// Locking: each lock keeps one atomic state word (exclusive owner, number of shared
// holders, a flag that threads wait), taken and released by compare-and-swap, so a
// grant or release that needs no wait takes no mutex. One process-wide mutex
// (CMLock::pLockMutex) serialises only waiting, conversion, the wake-up of waiters, the
// deadlock walk and the dumps; it is never held while a thread waits, and each wait uses
// its own event. A thread that flags the lock as waited for does so under the mutex in
// the same step that finds the lock unavailable, so every release after it sees the
// flag and wakes the waiters under the mutex: no wake-up is lost. The recursion paths
// (a further hold of an exclusive owner or of a shared holder) touch only the calling
// thread's own counter. Every grant and release is reported to the calling thread's
// record, whose held-lock tables the deadlock walk and the dumps read. Safe from any
// thread. The lock never copies its name (callers pass literals) and is never copied.
//
// LockHolder: one thread's shared hold of one lock. It lives in the thread's own table
// of shared holds (kept by this file, one per operating-system thread, found again by
// the deadlock walk and the dumps), so a shared hold allocates nothing once the table
// has its slot; the thread's shared held-lock table keeps a pointer to it as the token.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/lock_types.h"
#include "foundation/thread.h"

class CMEvent;
class CMMutex;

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
  friend class CMLock;
  // A slot of the thread's table taken for a new hold.
  void restart() { count_.store(1, std::memory_order_relaxed); }

  std::atomic<int> count_{1};
  std::uint32_t threadId_;
};

class CMLock : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32725;

  CMLock() : CMLock(nullptr) {}
  // `name` is kept as a pointer, not copied; it may be null.
  explicit CMLock(const char* name) : CMLock(name, 0) {}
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
  int get(_LockRequestType kind, _WaitRequestType wait = kLockWait) {
    const std::uint32_t self = CMThread::getCurrentThreadId();
    // While this thread holds the lock exclusively, every further request is one more
    // exclusive hold; only the owner writes the count then, so it is counted inline.
    if (usable_ && ownerOf(state_.load(std::memory_order_acquire)) == self) {
      const int held = exclusiveCount_.load(std::memory_order_relaxed);
      if (held > 0) {
        exclusiveCount_.store(held + 1, std::memory_order_relaxed);
        return 0;
      }
    }
    return getOther(kind, wait, self);
  }
  // Gives up one hold of the calling thread (kind 2: all its exclusive holds when it
  // holds the lock exclusively, else its whole shared hold) and wakes waiters.
  void release(_LockRequestType kind) {
    const std::uint32_t self = CMThread::getCurrentThreadId();
    if (kind != kLockAllHolds && ownerOf(state_.load(std::memory_order_acquire)) == self) {
      const int held = exclusiveCount_.load(std::memory_order_relaxed);
      if (held > 1) {
        exclusiveCount_.store(held - 1, std::memory_order_relaxed);
        return;
      }
    }
    releaseOther(kind, self);
  }

  int OK() const { return usable_; }
  std::uint32_t getErrorCode() const;
  const char* getName() const { return name_; }

  // What the dumps and tests read; each takes the bookkeeping mutex.
  int getExclusiveCount() const;
  std::uint32_t getExclusiveOwner() const;  // 0 when not held exclusively
  int getSharedHolderCount() const;
  int getWaiterCount() const;
  int getConversionWaiterCount() const;
  // Whether a thread waits for the lock, without the bookkeeping mutex: for a holder that
  // gives the lock up early to a waiter. A thread that begins to wait just after may be
  // missed, and one just woken may still be counted.
  bool hasWaiters() const { return (state_.load(std::memory_order_relaxed) & kWaiting) != 0; }
  // The shared hold count of a thread; 0 when it holds none.
  int getSharedCount(std::uint32_t threadId) const;

 protected:
  // A lock that records holds only for the threads of one class names that class's
  // identifier; 0 records them for every thread with a record.
  CMLock(const char* name, ClassID recordedThreadClass);
  // The calling thread's record; null when the thread has none or is not of the
  // recorded class. Asked on every grant and release, so not a virtual call.
  CMThread* getCurrentThread() const;
  // The calling thread's record when it is of class `threadClass`, else null.
  static CMThread* currentThreadOfClass(ClassID threadClass);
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
  class ThreadHolds;
  struct SharedHold;

  // The state word: owner id in the low 32 bits, shared holders above, waiting flag on top.
  static constexpr std::uint64_t kOwnerMask = 0xFFFFFFFFu;
  static constexpr std::uint64_t kOneShared = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kWaiting = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kSharedMask = ~kOwnerMask & ~kWaiting;
  static std::uint32_t ownerOf(std::uint64_t state) { return static_cast<std::uint32_t>(state & kOwnerMask); }
  static std::uint32_t sharedOf(std::uint64_t state) { return static_cast<std::uint32_t>((state & kSharedMask) >> 32); }

  // Every request and release but the exclusive owner's further ones.
  int getOther(_LockRequestType kind, _WaitRequestType wait, std::uint32_t self);
  void releaseOther(_LockRequestType kind, std::uint32_t self);
  // The calling thread's hold of this lock in its own table, or null.
  SharedHold* ownHold() const;
  bool tryShared(std::uint64_t& state);
  bool tryExclusive(std::uint64_t& state, std::uint32_t self);
  int getWithMutex(bool exclusive, _WaitRequestType wait, std::uint32_t self, CMThread* record, SharedHold* hold);
  // Record the new hold (table, thread record, trace); undone when the record refuses it.
  int grantedShared(std::uint32_t self, CMThread* record);
  int grantedExclusive(std::uint32_t self, CMThread* record, const char* step);
  // Ends a shared hold / the exclusive ownership in the state word; answers the new state.
  std::uint64_t dropShared(SharedHold* hold);
  std::uint64_t dropOwner(std::uint32_t self);
  // Sets the waiting flag while `unavailable(state)` holds; false when it no longer does.
  template <typename Unavailable>
  bool flagWaiting(std::uint64_t& state, Unavailable unavailable);
  // Wakes waiters after a release that left the lock not held exclusively (takes the mutex).
  void wakeAfterRelease(bool releasedByOwner);
  // With the mutex held.
  void wakeWaiters(bool releasedByOwner);
  void traceStep(const char* format, std::uint32_t self, const CMThread* record) const;
  [[noreturn]] void refuseDeadlock(MutexGuard& guard);
  bool heldExclusively() const { return ownerOf(state_.load(std::memory_order_acquire)) != 0; }
  // Calls `visit(holder)` for every thread's (not parked) shared hold of this lock; with
  // the mutex held.
  template <typename Visit>
  void forEachSharedHolder(Visit visit) const;

  std::atomic<std::uint64_t> state_{0};
  // The waiters' lists, made when the first thread waits (under the mutex): every item
  // has a lock and most never see a waiter, so a lock that was never waited for holds
  // one pointer for them.
  struct Waiting;
  Waiting& waiting();
  std::unique_ptr<Waiting> waiting_;
  const char* name_;
  // Written by the owner alone while it owns the lock; other threads only read it.
  std::atomic<int> exclusiveCount_{0};
  // The narrow fields last, so that a derived lock's own byte takes the end of the
  // padding after them: every item's attribute set has a lock.
  const ClassID recordedThreadClass_;
  std::uint8_t usable_ = 1;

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
