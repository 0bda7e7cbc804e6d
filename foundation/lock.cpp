#include "foundation/lock.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/event.h"
#include "foundation/exception.h"
#include "foundation/mutex.h"
#include "foundation/recoverable_thread.h"
#include "foundation/thread.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMLK";
const zebhost::TraceUnit kTrace(kUnit);

const char* shownName(const char* name) { return name ? name : "(null)"; }

unsigned long addressOf(const void* p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); }

// The thread objects reach the locks they hold through these calls (dump and release),
// because the thread layer sits below the locks. A thread frees its locks one table
// entry at a time and forgets each entry after the call, so the call gives up every
// hold of that kind at once: a recursive hold released once would otherwise stay held
// with no record left to free it.
void dumpHeldLock(const CMLock& lock) { lock.diagDump(); }
void releaseHeldLock(CMLock& lock, int) { lock.release(kLockAllHolds); }
const CMHeldLockCalls kHeldLockCalls = {&dumpHeldLock, &releaseHeldLock};

struct HeldLockCallsInstaller {
  HeldLockCallsInstaller() { CMThread::setHeldLockCalls(&kHeldLockCalls); }
} installHeldLockCalls;

}  // namespace

// The bookkeeping mutex for the life of a scope, given up around every wait.
class CMLock::MutexGuard : public CMMutexLock {
 public:
  MutexGuard() : CMMutexLock(CMLock::lockMutex()) {}

  // Gives the mutex up while the calling thread waits for `event`, then takes it again.
  void waitFor(CMEvent& event) {
    unlock();
    event.wait();
    lock();
  }
};

bool LockHolder::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId &&
         static_cast<const LockHolder*>(other)->threadId_ == threadId_;
}

// ---- the threads' own tables of shared holds ----

// One slot of a thread's table: the lock (null when free) and the holder. Only the owning
// thread changes a slot; the lock is an atomic because the deadlock walk and the dumps
// read it from other threads. `parked` marks a hold left while its thread waits to
// convert, which counts as no hold; it is set and cleared under the bookkeeping mutex.
struct CMLock::SharedHold {
  explicit SharedHold(std::uint32_t threadId) : holder(threadId) {}
  std::atomic<const CMLock*> lock{nullptr};
  std::atomic<bool> parked{false};
  LockHolder holder;
};

// The shared holds of one operating-system thread, made on its first shared hold. The
// slots never move (a deque grows at its end), so a holder stays valid as the token of
// its hold. Growth and the list of all tables are guarded by holdsMutex(), which readers
// of other threads' tables take after the bookkeeping mutex; the owner finds its own
// slots without it. A table that still holds locks when its thread ends stays listed, so
// those holds stay visible, as the holders of an ended thread always did.
class CMLock::ThreadHolds {
 public:
  explicit ThreadHolds(std::uint32_t threadId) : threadId_(threadId) {}

  // The calling thread's table, or null before its first shared hold.
  static ThreadHolds* current() { return own; }
  // The calling thread's table, made and listed on first use.
  static ThreadHolds* made() { return own != nullptr ? own : make(); }
  static std::mutex& holdsMutex() {
    static std::mutex* const made = new std::mutex;  // outlives every thread's table
    return *made;
  }
  // Every listed table, with holdsMutex() held.
  template <typename Visit>
  static void forEachTable(Visit visit) {
    for (ThreadHolds* table = first; table != nullptr; table = table->next_) visit(*table);
  }

  // The calling thread's slot of `lock` (not null), or null. A thread that holds no lock
  // shared answers at once, and the scan stops after the last slot in use.
  SharedHold* find(const CMLock* lock) {
    if (last_ != nullptr && last_->lock.load(std::memory_order_relaxed) == lock) return last_;
    int left = held_;
    for (auto slot = slots_.begin(); left > 0; ++slot) {
      const CMLock* held = slot->lock.load(std::memory_order_relaxed);
      if (held == lock) return last_ = &*slot;
      if (held != nullptr) --left;
    }
    return nullptr;
  }
  SharedHold* add(const CMLock* lock) {
    SharedHold* slot = freeSlot();
    slot->holder.restart();
    slot->parked.store(false, std::memory_order_relaxed);
    slot->lock.store(lock, std::memory_order_release);
    ++held_;
    return last_ = slot;
  }
  // Ends the hold of a slot of this table.
  void remove(SharedHold* slot) {
    slot->lock.store(nullptr, std::memory_order_release);
    --held_;
  }
  const std::deque<SharedHold>& slots() const { return slots_; }

 private:
  // Takes the ended thread's table off the list unless it still holds locks.
  struct Reaper {
    ~Reaper();
  };

  bool holdsNothing() const { return held_ == 0; }

  // A free slot: the one the last release left (kept as the hint), else the first one
  // free, else a new one.
  SharedHold* freeSlot() {
    if (last_ != nullptr && last_->lock.load(std::memory_order_relaxed) == nullptr) return last_;
    if (static_cast<std::size_t>(held_) < slots_.size()) {
      for (SharedHold& slot : slots_) {
        if (slot.lock.load(std::memory_order_relaxed) == nullptr) return &slot;
      }
    }
    std::lock_guard<std::mutex> guard(holdsMutex());
    return &slots_.emplace_back(threadId_);
  }

  static ThreadHolds* make();

  static ThreadHolds* first;  // under holdsMutex()
  static constinit thread_local ThreadHolds* own;

  const std::uint32_t threadId_;
  std::deque<SharedHold> slots_;
  SharedHold* last_ = nullptr;  // the owner's hint
  int held_ = 0;                // slots in use; the owner's alone
  ThreadHolds* next_ = nullptr;  // under holdsMutex()
  ThreadHolds* previous_ = nullptr;
};

CMLock::ThreadHolds* CMLock::ThreadHolds::first = nullptr;
constinit thread_local CMLock::ThreadHolds* CMLock::ThreadHolds::own = nullptr;

CMLock::ThreadHolds* CMLock::ThreadHolds::make() {
  auto* table = new ThreadHolds(CMThread::getCurrentThreadId());
  {
    std::lock_guard<std::mutex> guard(holdsMutex());
    table->next_ = first;
    if (first != nullptr) first->previous_ = table;
    first = table;
  }
  own = table;
  // Made on first use only, so threads that never hold a lock shared pay nothing at exit.
  static thread_local Reaper reaper;
  return table;
}

CMLock::ThreadHolds::Reaper::~Reaper() {
  ThreadHolds* table = own;
  own = nullptr;
  if (table == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(holdsMutex());
    if (!table->holdsNothing()) return;
    if (table->previous_ != nullptr) table->previous_->next_ = table->next_;
    if (table->next_ != nullptr) table->next_->previous_ = table->previous_;
    if (first == table) first = table->next_;
  }
  delete table;
}

// ---- the lock ----

std::atomic<CMMutex*> CMLock::pLockMutex{nullptr};

void CMLock::init() { lockMutex(); }

CMMutex& CMLock::lockMutex() {
  if (CMMutex* made = pLockMutex.load(std::memory_order_acquire)) return *made;
  // Made once and never freed: locks in objects with static lifetime may still be
  // released while the process ends.
  static CMMutex* const made = [] {
    auto* mutex = new CMMutex;
    pLockMutex.store(mutex, std::memory_order_release);
    return mutex;
  }();
  return *made;
}

CMLock::CMLock(const char* name, ClassID recordedThreadClass) : name_(name), recordedThreadClass_(recordedThreadClass) {
  init();
}

CMLock::~CMLock() = default;

// Vectors, not deques: an empty deque already allocates its first block; the lists
// stay short, so taking from the front costs little.
struct CMLock::Waiting {
  std::vector<CMEvent*> waiters;
  std::vector<CMEvent*> conversionWaiters;
};

CMLock::Waiting& CMLock::waiting() {
  if (!waiting_) waiting_ = std::make_unique<Waiting>();
  return *waiting_;
}

std::uint32_t CMLock::getErrorCode() const { return lockMutex().getErrorCode(); }

CMThread* CMLock::currentThreadOfClass(ClassID threadClass) {
  // The thread-local object answers first, as in getActiveThread; checking its class
  // here spares every lock request the environment's general lookup, and reading it
  // from the field a virtual call.
  CMThread* own = CMThread::getCurrentThread();
  if (own != nullptr && own->lockClass() == threadClass) return own;
  CMRecoverableThread* thread = CMConfigEnvironment::getActiveThread();
  return thread != nullptr && thread->isA() == threadClass ? thread : nullptr;
}

CMThread* CMLock::getCurrentThread() const {
  if (recordedThreadClass_ != 0) return currentThreadOfClass(recordedThreadClass_);
  return CMConfigEnvironment::getActiveThread();
}

CMLock::SharedHold* CMLock::ownHold() const {
  ThreadHolds* table = ThreadHolds::current();
  return table != nullptr ? table->find(this) : nullptr;
}

bool CMLock::tryShared(std::uint64_t& state) {
  while (ownerOf(state) == 0) {
    if (state_.compare_exchange_weak(state, state + kOneShared, std::memory_order_acquire)) return true;
  }
  return false;
}

bool CMLock::tryExclusive(std::uint64_t& state, std::uint32_t self) {
  while ((state & ~kWaiting) == 0) {
    if (state_.compare_exchange_weak(state, state | self, std::memory_order_acquire)) return true;
  }
  return false;
}

template <typename Unavailable>
bool CMLock::flagWaiting(std::uint64_t& state, Unavailable unavailable) {
  while (unavailable(state)) {
    if (state_.compare_exchange_weak(state, state | kWaiting, std::memory_order_acq_rel)) return true;
  }
  return false;
}

// Inline: the grant of every first shared hold without a wait.
[[gnu::always_inline]] inline int CMLock::grantedShared(std::uint32_t self, CMThread* record) {
  SharedHold* hold = nullptr;
  try {
    hold = ThreadHolds::made()->add(this);
    if (record) record->reportLockAcquired(*this, kLockShared, &hold->holder);
  } catch (...) {
    // A hold the thread cannot record (full table) would never be released. A thread
    // that saw it may wait already (the bookkeeping mutex may be held here; it is
    // recursive).
    if (dropShared(hold) & kWaiting) wakeAfterRelease(false);
    throw;
  }
  traceStep("Thread %X acquiring shared lock %s at %lX", self, record);
  return 0;
}

int CMLock::getOther(_LockRequestType kind, _WaitRequestType wait, std::uint32_t self) {
  if (!usable_) return 1;
  const bool exclusive = kind == kLockExclusive;
  std::uint64_t state = state_.load(std::memory_order_acquire);

  SharedHold* hold = ownHold();
  if (!exclusive && hold != nullptr) {
    hold->holder.increment();
    return 0;
  }
  // A lock that is free for the request is taken without the mutex; a conversion and
  // every wait go through it. A further shared hold is not reported to the thread's
  // record, and the record is looked up only after the state word's update: that waits
  // for every load before it.
  if (!exclusive && tryShared(state)) return grantedShared(self, getCurrentThread());
  if (exclusive && hold == nullptr && tryExclusive(state, self)) {
    return grantedExclusive(self, getCurrentThread(), "Thread %X acquiring exclusive lock %s at %lX");
  }
  return getWithMutex(exclusive, wait, self, getCurrentThread(), hold);
}

int CMLock::getWithMutex(bool exclusive, _WaitRequestType wait, std::uint32_t self, CMThread* record,
                         SharedHold* hold) {
  MutexGuard guard;
  for (;;) {
    std::uint64_t state = state_.load(std::memory_order_acquire);
    if (exclusive && hold != nullptr) {
      if (ownerOf(state) == 0 && sharedOf(state) == 1) {
        // The only shared holder; its shared hold stays recorded beside the exclusive one.
        if (!state_.compare_exchange_strong(state, state | self, std::memory_order_acquire)) continue;
        return grantedExclusive(self, record, "Thread %X convert shared to exclusive access for lock %s at %lX");
      }
      if (wait == kLockNoWait || (record && !record->waitForUnavailableLock(*this, kLockExclusive))) return 4;
      if (testDeadlockCondition()) refuseDeadlock(guard);
      // Out of the holders while waiting, so that the last other holder's release leaves
      // the lock to this conversion; flagged in the same step, while others still hold it.
      bool parked = false;
      while (ownerOf(state) != 0 || sharedOf(state) > 1) {
        if (state_.compare_exchange_weak(state, (state - kOneShared) | kWaiting, std::memory_order_acq_rel)) {
          parked = true;
          break;
        }
      }
      if (!parked) continue;  // the others left meanwhile: convert at once
      hold->parked.store(true, std::memory_order_relaxed);
      traceStep("Thread %X must wait to convert shared to exclusive access for lock %s at %lX", self, record);
      CMEvent event;
      waiting().conversionWaiters.push_back(&event);
      guard.waitFor(event);
      // Back among the holders once the lock is not held exclusively.
      for (;;) {
        state = state_.load(std::memory_order_acquire);
        if (ownerOf(state) == 0) {
          if (state_.compare_exchange_weak(state, state + kOneShared, std::memory_order_acquire)) break;
          continue;
        }
        if (!flagWaiting(state, [](std::uint64_t s) { return ownerOf(s) != 0; })) continue;
        waiting().conversionWaiters.push_back(&event);
        guard.waitFor(event);
      }
      hold->parked.store(false, std::memory_order_relaxed);
      traceStep("Thread %X posted for lock %s at %lX", self, record);
      continue;
    }

    if (ownerOf(state) == 0 && (sharedOf(state) == 0 || !exclusive)) {
      if (exclusive) {
        if (!tryExclusive(state, self)) continue;
        return grantedExclusive(self, record, "Thread %X acquiring exclusive lock %s at %lX");
      }
      if (!tryShared(state)) continue;
      return grantedShared(self, record);
    }

    if (wait == kLockNoWait || (record && !record->waitForUnavailableLock(*this, exclusive ? 1 : 0))) return 4;
    if (testDeadlockCondition()) refuseDeadlock(guard);
    auto unavailable = [exclusive](std::uint64_t s) { return ownerOf(s) != 0 || (exclusive && sharedOf(s) != 0); };
    if (!flagWaiting(state, unavailable)) continue;  // released meanwhile: take it
    traceStep("Thread %X waiting for lock %s at %lX", self, record);
    CMEvent event;
    waiting().waiters.push_back(&event);
    // The releasing thread posts under the mutex, so the event is no longer touched
    // once the mutex is ours again and may go out of scope.
    guard.waitFor(event);
    traceStep("Thread %X posted for lock %s at %lX", self, record);
  }
}

int CMLock::grantedExclusive(std::uint32_t self, CMThread* record, const char* step) {
  exclusiveCount_.store(1, std::memory_order_relaxed);
  if (record) {
    try {
      record->reportLockAcquired(*this, kLockExclusive, nullptr);
    } catch (...) {
      if (dropOwner(self) & kWaiting) wakeAfterRelease(true);
      throw;
    }
  }
  traceStep(step, self, record);
  return 0;
}

std::uint64_t CMLock::dropShared(SharedHold* hold) {
  if (hold != nullptr) ThreadHolds::current()->remove(hold);
  return state_.fetch_sub(kOneShared, std::memory_order_release) - kOneShared;
}

std::uint64_t CMLock::dropOwner(std::uint32_t self) {
  exclusiveCount_.store(0, std::memory_order_relaxed);
  // The owner bits are `self`: taking them away is one add, where clearing them by mask
  // would loop on compare-and-swap.
  return state_.fetch_sub(self, std::memory_order_release) - self;
}

void CMLock::releaseOther(_LockRequestType kind, std::uint32_t self) {
  const std::uint64_t state = state_.load(std::memory_order_acquire);
  // The thread's record is looked up only for a release that ends a hold, and its shared
  // hold only for a release that does not end an exclusive one. The record is looked up
  // while the hold lasts: once it ends, another thread may end the environment that the
  // lookup reads.
  bool releasedByOwner = false;
  std::uint64_t after = state;
  if (ownerOf(state) == self && exclusiveCount_.load(std::memory_order_relaxed) > 0) {
    // The last exclusive hold (or all of them): a release of any kind gives up exclusive
    // holds while the thread holds the lock exclusively.
    CMThread* record = getCurrentThread();
    after = dropOwner(self);
    releasedByOwner = true;
    if (record) record->reportLockFreed(*this, kLockExclusive);
    traceStep("Thread %X releasing exclusive lock %s at %lX", self, record);
  } else if (SharedHold* hold = ownerOf(state) == 0 ? ownHold() : nullptr) {
    // A further shared hold is given up alone, and wakes nobody.
    if (kind != kLockAllHolds && hold->holder.decrement() > 0) return;
    CMThread* record = getCurrentThread();
    after = dropShared(hold);
    if (record) record->reportLockFreed(*this, kLockShared);
    traceStep("Thread %X releasing shared lock %s at %lX", self, record);
  }
  // Waiters are woken only when the lock is not held exclusively; a release of a thread
  // that holds nothing wakes them too.
  if (ownerOf(after) == 0 && (after & kWaiting)) wakeAfterRelease(releasedByOwner);
}

void CMLock::wakeAfterRelease(bool releasedByOwner) {
  MutexGuard guard;
  // Taken exclusively again meanwhile: its owner's release wakes them.
  if (!heldExclusively()) wakeWaiters(releasedByOwner);
}

void CMLock::wakeWaiters(bool releasedByOwner) {
  if (waiting_) {
    std::vector<CMEvent*>& waiters = waiting_->waiters;
    std::vector<CMEvent*>& conversionWaiters = waiting_->conversionWaiters;
    // Each event leaves its list before it is posted, so none is posted twice.
    if (!conversionWaiters.empty()) {
      CMEvent* first = conversionWaiters.front();
      conversionWaiters.erase(conversionWaiters.begin());
      first->post();
    } else if (!waiters.empty() && !releasedByOwner) {
      CMEvent* first = waiters.front();
      waiters.erase(waiters.begin());
      first->post();
    } else if (!waiters.empty()) {
      std::vector<CMEvent*> all;
      all.swap(waiters);
      for (CMEvent* event : all) event->post();
    }
    if (!conversionWaiters.empty() || !waiters.empty()) return;
  }
  // Nobody left to wake: releases need not come here until a thread waits again.
  state_.fetch_and(~kWaiting, std::memory_order_relaxed);
}

template <typename Visit>
void CMLock::forEachSharedHolder(Visit visit) const {
  std::lock_guard<std::mutex> guard(ThreadHolds::holdsMutex());
  ThreadHolds::forEachTable([&](const ThreadHolds& table) {
    for (const SharedHold& slot : table.slots()) {
      if (slot.lock.load(std::memory_order_acquire) == this && !slot.parked.load(std::memory_order_relaxed)) {
        visit(slot.holder);
      }
    }
  });
}

void CMLock::traceStep(const char* format, std::uint32_t self, const CMThread* record) const {
  if (!kTrace.on(zebhost::kTraceDetail)) return;
  zebhost::tracePrintf(kUnit, format, self, shownName(name_), addressOf(this));
  if (record) record->diagDump();
}

void CMLock::refuseDeadlock(MutexGuard& guard) {
  guard.unlock();
  CMException refusal(CMReturnCode::kDeadlockAverted, 1);
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  if (CMThreadRecoveryEnvironmentElement* frame = environment ? environment->getCurrentRecoveryElement() : nullptr) {
    frame->throwException(refusal);
  }
  throw refusal;
}

int CMLock::testDeadlockCondition() {
  CMThread* requester = getCurrentThread();
  if (!requester) return 0;
  std::vector<const CMLock*> held;
  requester->callForEachLockHeld(
      [](const CMLock* lock, const CMThread*, void* data) {
        static_cast<std::vector<const CMLock*>*>(data)->push_back(lock);
      },
      &held);
  // A thread that holds nothing cannot close a cycle.
  if (held.empty()) return 0;

  std::vector<CMThread*> visited;
  std::vector<const CMLock*> toScan{this};
  for (;;) {
    const std::size_t firstNew = visited.size();
    if (getThreadsHoldingLocks(toScan, visited, requester) == 0) return 0;
    toScan.clear();
    for (std::size_t i = firstNew; i < visited.size(); ++i) {
      CMLock* awaited = visited[i]->getWaitingForLock();
      if (awaited == nullptr) continue;
      if (std::find(held.begin(), held.end(), awaited) != held.end()) {
        deadlockFound(requester, visited[i], awaited);
        return 1;
      }
      toScan.push_back(awaited);
    }
  }
}

int CMLock::getThreadsHoldingLocks(const std::vector<const CMLock*>& locks, std::vector<CMThread*>& threads,
                                   const CMThread* requester) const {
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  if (!environment) return 0;
  int added = 0;
  auto consider = [&](std::uint32_t id) {
    CMThread* thread = environment->findThread(&id);
    if (thread == nullptr || thread == requester || thread->getState() != CMThread::kWaitingForLock) return;
    if (std::find(threads.begin(), threads.end(), thread) != threads.end()) return;
    threads.push_back(thread);
    ++added;
  };
  for (const CMLock* lock : locks) {
    if (std::uint32_t owner = ownerOf(lock->state_.load(std::memory_order_acquire))) {
      consider(owner);
    } else {
      lock->forEachSharedHolder([&](const LockHolder& holder) { consider(holder.getThreadId()); });
    }
  }
  return added;
}

void CMLock::deadlockFound(CMThread* requester, CMThread* other, CMLock* lock) {
  zebhost::tracePrintf(kUnit, "Deadlock condition detected between thread %s and thread %s  Lock 1 = %lx  Lock 2 = %lx",
                       std::to_string(requester->getThreadId()).c_str(),
                       std::to_string(other->getThreadId()).c_str(), addressOf(lock), addressOf(this));
  if (CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment()) environment->diagDump();
}

void CMLock::diagDump() const {
  MutexGuard guard;
  zebhost::tracePrintf(kUnit, "      CMLock at %p  Lock name = %s", static_cast<const void*>(this), shownName(name_));
  const std::uint64_t state = state_.load(std::memory_order_acquire);
  if (ownerOf(state) == 0 && sharedOf(state) == 0) {
    zebhost::tracePrintf(kUnit, "      Lock is available");
    return;
  }
  if (ownerOf(state) != 0) {
    zebhost::tracePrintf(kUnit, "      Lock is held exclusively by threadid %x", ownerOf(state));
  } else {
    forEachSharedHolder([](const LockHolder& holder) {
      zebhost::tracePrintf(kUnit, "      Lock is held shared by threadid %x", holder.getThreadId());
    });
  }
  if (waiting_ && !waiting_->waiters.empty()) {
    zebhost::tracePrintf(kUnit, "      %i threads are waiting for this lock",
                         static_cast<int>(waiting_->waiters.size()));
  }
}

int CMLock::getExclusiveCount() const {
  MutexGuard guard;
  return heldExclusively() ? exclusiveCount_.load(std::memory_order_relaxed) : 0;
}

std::uint32_t CMLock::getExclusiveOwner() const {
  MutexGuard guard;
  return ownerOf(state_.load(std::memory_order_acquire));
}

int CMLock::getSharedHolderCount() const {
  MutexGuard guard;
  return static_cast<int>(sharedOf(state_.load(std::memory_order_acquire)));
}

int CMLock::getWaiterCount() const {
  MutexGuard guard;
  return waiting_ ? static_cast<int>(waiting_->waiters.size()) : 0;
}

int CMLock::getConversionWaiterCount() const {
  MutexGuard guard;
  return waiting_ ? static_cast<int>(waiting_->conversionWaiters.size()) : 0;
}

int CMLock::getSharedCount(std::uint32_t threadId) const {
  MutexGuard guard;
  int count = 0;
  forEachSharedHolder([&](const LockHolder& holder) {
    if (holder.getThreadId() == threadId) count = holder.getCount();
  });
  return count;
}
