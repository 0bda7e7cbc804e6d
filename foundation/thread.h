#pragma once
// CMThread: the framework's thread object: an entry function with its argument, run on
// an operating-system thread that the object starts, with a state for dumps, a
// completion event, and the tables of the named locks that the thread holds.
//
// Ownership: the creator owns the object (or its thread manager once the thread has
// ended, or the thread itself when deleteThreadWhenFinished says so). The mutex and the
// completion event live in a control block shared by the object and its running thread,
// so the thread can still release the mutex after it has reported its end; and the
// destructor joins the operating-system thread, so no object is freed while its thread
// can still run (a thread deleting its own object detaches instead).
// Locking: the control block's mutex serialises start, kill, the end of the run and the
// waiting loop; state and id are atomics read by dumps from other threads; the held-lock
// tables (made with the object) and the awaited lock are changed only by the thread
// itself (through the named locks, mostly without their mutex) and read by dumps and the
// deadlock search of other threads, so the fields those read are atomics.
//
// The calling thread's object sits in one thread_local pointer (the old platform's TLS
// slot), read inline with the initial-exec model; TlsIndex keeps that slot's meaning:
// 0xFFFFFFFF until the first object is made while an environment exists, and no object
// is stored through the slot before (so the slot is null until then).

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/collectable.h"
#include "foundation/event.h"
#include "foundation/mutex.h"
#include "host/os_thread.h"
#include "host/thread_id.h"
#include "host/trace.h"

class CMLock;
class CM_Log;
class CMRecoverableThread;
class CMRecoveryStack;
class CMThread;
class CMThreadManager;

// What the thread objects need from the named locks and the thread manager, which are
// built on top of them. Each module installs its calls once when it loads; until then
// held locks are only forgotten (not released) and there is no manager to tell.
struct CMHeldLockCalls {
  void (*dump)(const CMLock& lock);
  void (*release)(CMLock& lock, int lockType);
};
struct CMThreadManagerCalls {
  void (*threadIsDone)(CMThreadManager* manager, CMThread* thread);
  const CM_Log* (*getLog)(const CMThreadManager* manager);
};

struct HeldLockPlaceholder {
  std::atomic<CMLock*> lock{nullptr};
  std::atomic<void*> token{nullptr};
};

// The locks a thread holds in one mode: 50 slots; a 51st hold raises the unrecoverable
// 6165 through the calling thread's current frame. Changed and searched by its thread
// only; dumps and iterators of other threads read the slots and counts (see above).
class HeldLockPlaceholderTable {
 public:
  static constexpr int kCapacity = 50;

  explicit HeldLockPlaceholderTable(int sharedMode) : sharedMode_(sharedMode) {}

  // Records the hold in the lowest free slot; on a full table throws 6165 (or, without a
  // frame, records nothing). Inline: every lock grant of a manager thread comes here.
  void add(CMLock* lock, void* token) {
    if (freeSlots_ <= 0) return refuseFull();
    const int slot = firstFree_;
    entries_[slot].token.store(token, std::memory_order_relaxed);
    entries_[slot].lock.store(lock, std::memory_order_release);
    --freeSlots_;
    usedSlots_.store(usedSlots_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    lastIndex_ = slot;
    if (slot > highestIndex_.load(std::memory_order_relaxed)) highestIndex_.store(slot, std::memory_order_relaxed);
    int next = slot + 1;
    while (next < kCapacity && entries_[next].lock.load(std::memory_order_relaxed) != nullptr) ++next;
    firstFree_ = next;
  }
  // Forgets the hold; answers 1 when it was recorded.
  int remove(const CMLock* lock) {
    const int slot = find(lock);
    if (slot < 0) return 0;
    entries_[slot].lock.store(nullptr, std::memory_order_relaxed);
    entries_[slot].token.store(nullptr, std::memory_order_relaxed);
    ++freeSlots_;
    usedSlots_.store(usedSlots_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    lastIndex_ = -1;
    if (slot < firstFree_) firstFree_ = slot;
    if (slot == highestIndex_.load(std::memory_order_relaxed)) highestIndex_.store(slot - 1, std::memory_order_relaxed);
    return 1;
  }
  // Slot of the lock, or -1.
  int find(const CMLock* lock) const {
    if (lastIndex_ >= 0 && entries_[lastIndex_].lock.load(std::memory_order_relaxed) == lock && lock != nullptr) {
      return lastIndex_;
    }
    return findBySearch(lock);
  }
  void* getToken(const CMLock* lock) const;
  int entries() const { return usedSlots_.load(std::memory_order_relaxed); }
  int isSharedMode() const { return sharedMode_; }
  void dump() const;

 private:
  friend class HeldLockPlaceholderTableIterator;

  // The full table's refusal (see add).
  [[gnu::cold]] void refuseFull();
  int findBySearch(const CMLock* lock) const;

  HeldLockPlaceholder entries_[kCapacity];
  int freeSlots_ = kCapacity;
  int firstFree_ = 0;  // the lowest free slot; kCapacity when none is free
  std::atomic<int> usedSlots_{0};
  mutable int lastIndex_ = -1;
  std::atomic<int> highestIndex_{-1};
  int sharedMode_;
};

class HeldLockPlaceholderTableIterator {
 public:
  explicit HeldLockPlaceholderTableIterator(const HeldLockPlaceholderTable& table) : table_(table) {}
  // The next held lock at or after the position; null once past the highest slot.
  CMLock* next();

 private:
  const HeldLockPlaceholderTable& table_;
  int position_ = 0;
};

class CMThread : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32753;
  static constexpr std::uint32_t kNoTlsIndex = 0xFFFFFFFFu;

  using EntryPoint = int (*)(void* argument, CMThread* thread);
  using LockVisitor = void (*)(const CMLock* lock, const CMThread* thread, void* data);

  enum _ThreadState {
    kWaitingToRun = 0,
    kRunning = 1,
    kPaused = 2,
    kWaitingForLock = 3,
    kWaitingForEvent = 4,
    kWaitingForSQLRequest = 5,
    kSuspended = 6,
    kCompleted = 7,
  };

  // The base of an adopted thread: no entry function, no event, no mutex.
  CMThread();
  // With `argumentLength` > 0 the argument's bytes are copied into an owned block;
  // otherwise the caller's pointer is used as it is.
  CMThread(EntryPoint entryPoint, void* argument, int argumentLength);
  // Same entry function and argument pointer (not owned); everything else new.
  CMThread(const CMThread& other);
  CMThread& operator=(const CMThread&) = delete;
  // Waits for the thread to finish and joins it, then frees what the object owns.
  ~CMThread() override;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  virtual int supposedToRegister() const { return 0; }
  virtual void registerThread() {}
  virtual void deregisterThread() {}
  virtual void callThreadEP();
  // Starts the thread; answers 1 when it runs (active), 0 when it could not be created.
  virtual int start(CMThreadManager* manager);
  // Marks the thread completed and reports it once; answers 0 for an inactive thread.
  // The operating-system thread runs on until its entry function returns.
  virtual int kill();
  virtual void waitForThreadToFinish();
  virtual int threadFailed() const { return 0; }
  virtual int deleteThreadWhenFinished() const { return 0; }
  virtual void setState(_ThreadState state) { state_.store(state, std::memory_order_release); }
  virtual int waitForUnavailableLock(CMLock& lock, int lockType);
  // Record a hold in / take it off the table of its type (1 exclusive, 0 shared; any
  // other type is ignored). Inline and untraced: the named lock traces each step itself.
  virtual void lockAcquired(CMLock& lock, int lockType, void* token) {
    // Most grants come without a wait: nothing to change then.
    if (getState() != kRunning) setState(kRunning);
    if (waitingForLock_.load(std::memory_order_relaxed) != nullptr) waitingForLock_.store(nullptr, std::memory_order_relaxed);
    if (lockType == 1) {
      exclusiveLocks_->add(&lock, nullptr);
    } else if (lockType == 0) {
      sharedLocks_->add(&lock, token);
    }
  }
  virtual void lockFreed(CMLock& lock, int lockType) {
    if (lockType == 0) sharedLocks_->remove(&lock);
    if (lockType == 1) exclusiveLocks_->remove(&lock);
  }
  // What the named locks call for every grant and release: lockAcquired / lockFreed, or,
  // for a class that declared its overrides plain while a trace is off
  // (setPlainLockBookkeeping), this class's own, inline. Every grant and release of a
  // manager thread comes here, and a virtual call costs about as much as the rest.
  void reportLockAcquired(CMLock& lock, int lockType, void* token) {
    if (plainLockBookkeeping()) return CMThread::lockAcquired(lock, lockType, token);
    lockAcquired(lock, lockType, token);
  }
  void reportLockFreed(CMLock& lock, int lockType) {
    if (plainLockBookkeeping()) return CMThread::lockFreed(lock, lockType);
    lockFreed(lock, lockType);
  }
  virtual void diagDump() const;
  virtual void* getLockToken(CMLock& lock) const;
  // Every held lock once: the exclusive ones, then the shared ones not also exclusive.
  virtual void callForEachLockHeld(LockVisitor visitor, void* data) const;
  virtual void freeAllLocks();
  // Whether the thread holds any lock (read by the thread itself).
  bool holdsLocks() const { return exclusiveLocks_->entries() > 0 || sharedLocks_->entries() > 0; }
  // This object as a recoverable thread, or null: the lookups of the calling thread's
  // object ask this instead of a type cast.
  virtual CMRecoverableThread* getRecoverableThread() { return nullptr; }
  // The recovery frames of this object's thread, or null when it keeps none.
  virtual CMRecoveryStack* getRecoveryStack() { return recoveryStack_; }
  // The same without a virtual call, for the frames every public operation opens.
  CMRecoveryStack* recoveryStack() const { return recoveryStack_; }

  // What isA() answers for a class whose threads the locks must tell apart on every
  // request (the configuration-manager thread sets it for its life), else 0. A field, so
  // that a lock request makes no virtual call to ask.
  ClassID lockClass() const { return lockClass_; }

  static CMThread* getCurrentThread() { return currentThread_; }
  // The current object's id when it has one, else the kernel id of the calling thread.
  static std::uint32_t getCurrentThreadId() {
    if (const CMThread* current = currentThread_) {
      if (std::uint32_t id = current->getThreadId()) return id;
    }
    return zebhost::currentThreadId();
  }
  static std::uint32_t getTlsIndex() { return TlsIndex.load(std::memory_order_acquire); }
  // Each answers the calls it replaces, so that a caller can put them back.
  static const CMHeldLockCalls* setHeldLockCalls(const CMHeldLockCalls* calls);
  static const CMThreadManagerCalls* setThreadManagerCalls(const CMThreadManagerCalls* calls);

  // The kernel id of the thread (0 until it runs); a value, since other threads read it.
  std::uint32_t getThreadId() const { return threadId_.load(std::memory_order_acquire); }
  _ThreadState getState() const { return static_cast<_ThreadState>(state_.load(std::memory_order_acquire)); }
  int isActive() const { return active_.load(std::memory_order_acquire); }
  int getResult() const { return result_; }
  const void* getArgument() const { return argument_; }
  CMLock* getWaitingForLock() const { return waitingForLock_.load(std::memory_order_relaxed); }
  CMThreadManager* getThreadManager() const { return threadManager_; }
  const HeldLockPlaceholderTable* getExclusiveLocks() const { return exclusiveLocks_.get(); }
  const HeldLockPlaceholderTable* getSharedLocks() const { return sharedLocks_.get(); }
  int isThisCurrentThread() const;
  // The old platform froze the thread; Linux has no safe equivalent, so only the state
  // that dumps show changes.
  void suspend();
  void resume();
  // The run of the started thread (called by ZEBThreadDispatcher).
  void enterNewThread();

  // The name that dumps print for a state; "Unknown" for any other value.
  static const char* stateName(int state);

 protected:
  // Stores `thread` in the calling thread's slot (null clears it); the slot is used
  // only while TlsIndex is set.
  static void setCurrentThread(CMThread* thread);
  // Takes TlsIndex from the environment on the first object made while one exists.
  static void adoptTlsIndex();
  void setThreadId(std::uint32_t id);
  void setLockClass(ClassID id) { lockClass_ = id; }
  // Declares that this object's lockAcquired and lockFreed do no more than the base's
  // while `unit` has no detail trace on, so the locks may skip the virtual calls then;
  // null (the default) takes the declaration back. Set by constructors and destructors.
  void setPlainLockBookkeeping(const zebhost::TraceUnit* unit) { plainUnless_ = unit; }
  // Set by the classes that keep recovery frames, to frames inside the same object.
  void setRecoveryStack(CMRecoveryStack* stack) { recoveryStack_ = stack; }
  // Waits for the run to end and joins the operating-system thread (from the thread
  // itself: detaches). Every derived destructor calls it first, before its own members
  // go, because the run still uses the whole object. A thread manager must not delete
  // the object inside threadIsDone when told by kill (the killer holds the mutex).
  void finishAndJoin();

 private:
  bool plainLockBookkeeping() const { return plainUnless_ != nullptr && !plainUnless_->on(zebhost::kTraceDetail); }

  struct Control {
    CMMutex mutex;
    CMEvent completionEvent;
  };

  static std::atomic<std::uint32_t> TlsIndex;
  static constinit thread_local CMThread* currentThread_ __attribute__((tls_model("initial-exec")));

  EntryPoint entryPoint_ = nullptr;
  int result_ = 0;
  void* argument_ = nullptr;
  int argumentLength_ = 0;
  int ownsArgument_ = 0;
  std::atomic<int> active_{0};
  std::shared_ptr<Control> control_;
  std::atomic<int> state_{kWaitingToRun};
  const std::unique_ptr<HeldLockPlaceholderTable> exclusiveLocks_ = std::make_unique<HeldLockPlaceholderTable>(0);
  const std::unique_ptr<HeldLockPlaceholderTable> sharedLocks_ = std::make_unique<HeldLockPlaceholderTable>(1);
  std::atomic<CMLock*> waitingForLock_{nullptr};
  CMRecoveryStack* recoveryStack_ = nullptr;
  zebhost::OsThread threadHandle_;
  std::atomic<std::uint32_t> threadId_{0};
  ClassID lockClass_ = 0;  // set by constructors and destructors only, before and after any run
  const zebhost::TraceUnit* plainUnless_ = nullptr;  // likewise
  CMThreadManager* threadManager_ = nullptr;
  // Set once the end was reported (by kill or by the end itself), under the mutex, so
  // that a killed thread is not reported a second time when its run ends.
  int endReported_ = 0;
};

// The operating-system thread procedure: runs the object's enterNewThread.
void ZEBThreadDispatcher(void* thread);
