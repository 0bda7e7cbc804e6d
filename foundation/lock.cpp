#include "foundation/lock.h"

#include <algorithm>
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

CMLock::CMLock(const char* name) : name_(name) { init(); }

CMLock::~CMLock() = default;

std::uint32_t CMLock::getErrorCode() const { return lockMutex().getErrorCode(); }

CMThread* CMLock::getCurrentThread() const { return CMConfigEnvironment::getActiveThread(); }

int CMLock::get(_LockRequestType kind, _WaitRequestType wait) {
  if (!usable_) return 1;
  const std::uint32_t self = CMThread::getCurrentThreadId();
  const bool exclusive = kind == kLockExclusive;

  // While this thread holds the lock exclusively, every further request is one more
  // exclusive hold; only the owner writes the count then, so no mutex is needed.
  if (exclusiveOwner_.load(std::memory_order_relaxed) == self && heldExclusively()) {
    exclusiveCount_.store(exclusiveCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return 0;
  }

  CMThread* record = getCurrentThread();
  auto* token = record ? static_cast<LockHolder*>(record->getLockToken(*this)) : nullptr;
  if (!exclusive && token) {
    token->increment();
    return 0;
  }

  MutexGuard guard;
  if (!record) {
    // A thread without a record keeps no token; its holder is found by its id.
    token = findHolder(self);
    if (!exclusive && token) {
      token->increment();
      return 0;
    }
  }
  for (;;) {
    if (exclusive && !sharedHolders_.empty() && token) {
      if (sharedHolders_.size() == 1 && sharedHolders_.front().get() == token) {
        // The shared hold stays recorded beside the exclusive one.
        grantExclusive(self, record);
        traceStep("Thread %X convert shared to exclusive access for lock %s at %lX", self, record);
        return 0;
      }
      if (wait == kLockNoWait || (record && !record->waitForUnavailableLock(*this, kLockExclusive))) return 4;
      if (testDeadlockCondition()) refuseDeadlock(guard);
      traceStep("Thread %X must wait to convert shared to exclusive access for lock %s at %lX", self, record);
      // Out of the holders while waiting, so that the last other holder's release
      // leaves the lock to this conversion.
      std::unique_ptr<LockHolder> parked = takeHolder(token);
      CMEvent event;
      conversionWaiters_.push_back(&event);
      guard.waitFor(event);
      while (heldExclusively()) {
        conversionWaiters_.push_back(&event);
        guard.waitFor(event);
      }
      traceStep("Thread %X posted for lock %s at %lX", self, record);
      sharedHolders_.push_back(std::move(parked));
      continue;
    }

    if (!heldExclusively() && (sharedHolders_.empty() || !exclusive)) {
      if (exclusive) {
        grantExclusive(self, record);
        traceStep("Thread %X acquiring exclusive lock %s at %lX", self, record);
      } else {
        grantShared(self, record);
        traceStep("Thread %X acquiring shared lock %s at %lX", self, record);
      }
      return 0;
    }

    if (wait == kLockNoWait || (record && !record->waitForUnavailableLock(*this, exclusive ? 1 : 0))) return 4;
    if (testDeadlockCondition()) refuseDeadlock(guard);
    traceStep("Thread %X waiting for lock %s at %lX", self, record);
    CMEvent event;
    waiters_.push_back(&event);
    // The releasing thread posts under the mutex, so the event is no longer touched
    // once the mutex is ours again and may go out of scope.
    guard.waitFor(event);
    traceStep("Thread %X posted for lock %s at %lX", self, record);
  }
}

void CMLock::release(_LockRequestType kind) {
  const std::uint32_t self = CMThread::getCurrentThreadId();
  if (kind != kLockAllHolds && exclusiveOwner_.load(std::memory_order_relaxed) == self &&
      exclusiveCount_.load(std::memory_order_relaxed) > 1) {
    exclusiveCount_.store(exclusiveCount_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return;
  }

  CMThread* record = getCurrentThread();
  auto* token = record ? static_cast<LockHolder*>(record->getLockToken(*this)) : nullptr;
  if (!heldExclusively() && kind == kLockShared && token && token->getCount() > 1) {
    token->decrement();
    return;
  }

  MutexGuard guard;
  if (!record) token = findHolder(self);
  bool releasedByOwner = false;
  if (heldExclusively() && exclusiveOwner_.load(std::memory_order_relaxed) == self) {
    int left = kind == kLockAllHolds ? 0 : exclusiveCount_.load(std::memory_order_relaxed) - 1;
    exclusiveCount_.store(left, std::memory_order_relaxed);
    if (left == 0) {
      exclusiveOwner_.store(0, std::memory_order_relaxed);
      releasedByOwner = true;
      if (record) record->lockFreed(*this, kLockExclusive);
      traceStep("Thread %X releasing exclusive lock %s at %lX", self, record);
    }
  } else if (!heldExclusively() && token) {
    if (kind == kLockAllHolds || token->decrement() <= 0) {
      takeHolder(token);
      if (record) record->lockFreed(*this, kLockShared);
      traceStep("Thread %X releasing shared lock %s at %lX", self, record);
    }
  }
  if (!heldExclusively()) wakeWaiters(releasedByOwner);
}

void CMLock::grantExclusive(std::uint32_t self, CMThread* record) {
  exclusiveOwner_.store(self, std::memory_order_relaxed);
  exclusiveCount_.store(1, std::memory_order_relaxed);
  if (!record) return;
  try {
    record->lockAcquired(*this, kLockExclusive, nullptr);
  } catch (...) {
    // A hold the thread cannot record (full table) would never be released.
    exclusiveCount_.store(0, std::memory_order_relaxed);
    exclusiveOwner_.store(0, std::memory_order_relaxed);
    throw;
  }
}

void CMLock::grantShared(std::uint32_t self, CMThread* record) {
  sharedHolders_.push_back(std::make_unique<LockHolder>(self));
  LockHolder* holder = sharedHolders_.back().get();
  if (!record) return;
  try {
    record->lockAcquired(*this, kLockShared, holder);
  } catch (...) {
    takeHolder(holder);
    throw;
  }
}

void CMLock::wakeWaiters(bool releasedByOwner) {
  // Each event leaves its list before it is posted, so none is posted twice.
  if (!conversionWaiters_.empty()) {
    CMEvent* first = conversionWaiters_.front();
    conversionWaiters_.pop_front();
    first->post();
    return;
  }
  if (waiters_.empty()) return;
  if (!releasedByOwner) {
    CMEvent* first = waiters_.front();
    waiters_.pop_front();
    first->post();
    return;
  }
  std::deque<CMEvent*> all;
  all.swap(waiters_);
  for (CMEvent* event : all) event->post();
}

LockHolder* CMLock::findHolder(std::uint32_t threadId) const {
  for (const auto& holder : sharedHolders_) {
    if (holder->getThreadId() == threadId) return holder.get();
  }
  return nullptr;
}

std::unique_ptr<LockHolder> CMLock::takeHolder(const LockHolder* holder) {
  auto it = std::find_if(sharedHolders_.begin(), sharedHolders_.end(),
                         [holder](const std::unique_ptr<LockHolder>& h) { return h.get() == holder; });
  if (it == sharedHolders_.end()) return nullptr;
  std::unique_ptr<LockHolder> taken = std::move(*it);
  sharedHolders_.erase(it);
  return taken;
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
    if (lock->heldExclusively()) {
      consider(lock->exclusiveOwner_.load(std::memory_order_relaxed));
    } else {
      for (const auto& holder : lock->sharedHolders_) consider(holder->getThreadId());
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
  if (!heldExclusively() && sharedHolders_.empty()) {
    zebhost::tracePrintf(kUnit, "      Lock is available");
    return;
  }
  if (heldExclusively()) {
    zebhost::tracePrintf(kUnit, "      Lock is held exclusively by threadid %x",
                         exclusiveOwner_.load(std::memory_order_relaxed));
  } else {
    for (const auto& holder : sharedHolders_) {
      zebhost::tracePrintf(kUnit, "      Lock is held shared by threadid %x", holder->getThreadId());
    }
  }
  if (!waiters_.empty()) {
    zebhost::tracePrintf(kUnit, "      %i threads are waiting for this lock", static_cast<int>(waiters_.size()));
  }
}

int CMLock::getExclusiveCount() const {
  MutexGuard guard;
  return exclusiveCount_.load(std::memory_order_relaxed);
}

std::uint32_t CMLock::getExclusiveOwner() const {
  MutexGuard guard;
  return heldExclusively() ? exclusiveOwner_.load(std::memory_order_relaxed) : 0;
}

int CMLock::getSharedHolderCount() const {
  MutexGuard guard;
  return static_cast<int>(sharedHolders_.size());
}

int CMLock::getWaiterCount() const {
  MutexGuard guard;
  return static_cast<int>(waiters_.size());
}

int CMLock::getConversionWaiterCount() const {
  MutexGuard guard;
  return static_cast<int>(conversionWaiters_.size());
}

int CMLock::getSharedCount(std::uint32_t threadId) const {
  MutexGuard guard;
  const LockHolder* holder = findHolder(threadId);
  return holder ? holder->getCount() : 0;
}
