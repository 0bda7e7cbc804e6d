/*
 * Runs a CMThread object's entry point on a host thread and tracks its state and the locks it
 * holds. start creates the thread, ZEBThreadDispatcher leads it into enterNewThread, and the end
 * of the run is told to waiters and, where there is one, to the manager. The mutex in the shared
 * control block orders start, kill, waiting and the end of a run against each other. Locks and
 * managers are reached through call tables that are installed at run time.
 */
#include "foundation/thread.h"

#include <cstring>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/fault_signals.h"
#include "host/thread_id.h"
#include "host/trace.h"

namespace {

const char kUnit[] = "ZEBCCMTH";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

// Internal error of message 4 for a thread that could not be created.
constexpr int kBadThreadCreate = 15;

// Null until a table is installed. Each use loads the pointer once into a local and tests both it
// and the call it wants, so a table may leave calls out.
std::atomic<const CMHeldLockCalls*> heldLockCalls{nullptr};
std::atomic<const CMThreadManagerCalls*> threadManagerCalls{nullptr};

// A failure inside start or kill is displayed by their scope and passed on to the caller.
int passOn(const CMException& caught) {
  passOnFailure(caught);
  return 0;
}

}  // namespace

std::atomic<std::uint32_t> CMThread::TlsIndex{CMThread::kNoTlsIndex};
// Constant-initialised to null, so a thread that never set it reads null. The pointer itself lives
// here; TlsIndex only decides whether setCurrentThread may store it.
constinit thread_local CMThread* CMThread::currentThread_ = nullptr;

// ---- held-lock tables ----

void HeldLockPlaceholderTable::refuseFull() {
  // The exception is raised through the current recovery frame. With no environment or no frame
  // nothing is raised and the call simply returns.
  CMException full(CMReturnCode::kHeldLockTableFull, 0);
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  CMThreadRecoveryEnvironmentElement* frame = env ? env->getCurrentRecoveryElement() : nullptr;
  if (frame) frame->throwException(full);
}

int HeldLockPlaceholderTable::findBySearch(const CMLock* lock) const {
  // Free slots hold null, so a search for null would match one of them and pass it off as a held
  // lock.
  if (lock == nullptr) return -1;
  const int highest = highestIndex_.load(std::memory_order_relaxed);
  for (int i = 0; i <= highest; ++i) {
    if (entries_[i].lock.load(std::memory_order_relaxed) == lock) {
      lastIndex_ = i;
      return i;
    }
  }
  return -1;
}

void* HeldLockPlaceholderTable::getToken(const CMLock* lock) const {
  int slot = find(lock);
  return slot < 0 ? nullptr : entries_[slot].token.load(std::memory_order_relaxed);
}

void HeldLockPlaceholderTable::dump() const {
  const CMHeldLockCalls* calls = heldLockCalls.load(std::memory_order_acquire);
  const int highest = highestIndex_.load(std::memory_order_relaxed);
  for (int i = 0; i <= highest; ++i) {
    CMLock* lock = entries_[i].lock.load(std::memory_order_acquire);
    if (lock == nullptr) continue;
    zebhost::tracePrintf(kUnit, sharedMode_ ? "   The following lock is held shared"
                                            : "   The following lock is held exclusively");
    if (calls && calls->dump) calls->dump(*lock);
  }
}

// The position moves on before the slot is tested, so the next call resumes behind the lock just
// answered. Free slots are skipped, and the upper bound is read afresh at each call.
CMLock* HeldLockPlaceholderTableIterator::next() {
  const int highest = table_.highestIndex_.load(std::memory_order_relaxed);
  while (position_ <= highest) {
    CMLock* lock = table_.entries_[position_++].lock.load(std::memory_order_acquire);
    if (lock != nullptr) return lock;
  }
  return nullptr;
}

// ---- thread objects ----

const CMHeldLockCalls* CMThread::setHeldLockCalls(const CMHeldLockCalls* calls) {
  // Answers the table that was installed before, so a caller can put it back. Only the pointer is
  // kept: the table must stay alive as long as it is installed.
  return heldLockCalls.exchange(calls, std::memory_order_acq_rel);
}

const CMThreadManagerCalls* CMThread::setThreadManagerCalls(const CMThreadManagerCalls* calls) {
  return threadManagerCalls.exchange(calls, std::memory_order_acq_rel);
}

// Each constructor tries this. An object made before the environment exists leaves the index
// unset, and a later one picks it up.
void CMThread::adoptTlsIndex() {
  if (TlsIndex.load(std::memory_order_acquire) != kNoTlsIndex) return;
  if (CMConfigEnvironment::getConfigEnvironment() != nullptr) {
    TlsIndex.store(CMConfigEnvironment::getTlsIndex(), std::memory_order_release);
  }
}

CMThread::CMThread() { adoptTlsIndex(); }

CMThread::CMThread(EntryPoint entryPoint, void* argument, int argumentLength)
    : entryPoint_(entryPoint), argument_(argument), control_(std::make_shared<Control>()) {
  adoptTlsIndex();
  // With a length, the thread works on its own byte copy and the caller's block may go once the
  // constructor returns. With length 0 the pointer is passed on as it is, and the caller must keep
  // its target alive for the run.
  if (argumentLength > 0 && argument != nullptr) {
    argument_ = CMMemoryManager::operator new(static_cast<std::size_t>(argumentLength));
    std::memcpy(argument_, argument, static_cast<std::size_t>(argumentLength));
    argumentLength_ = argumentLength;
    ownsArgument_ = 1;
  }
}

// The copy gets a control block of its own, so its runs are started, ended and waited for apart
// from those of the original.
CMThread::CMThread(const CMThread& other)
    : CMCollectable(other),
      entryPoint_(other.entryPoint_),
      argument_(other.argument_),
      control_(std::make_shared<Control>()) {
  adoptTlsIndex();
}

// The run is waited for first because the entry point may still be using the argument that is
// freed next.
CMThread::~CMThread() {
  finishAndJoin();
  if (ownsArgument_) CMMemoryManager::operator delete(argument_, static_cast<std::size_t>(argumentLength_));
  if (getCurrentThread() == this) setCurrentThread(nullptr);
}

void CMThread::finishAndJoin() {
  // A thread deleting its own object has ended its run: it has nothing to wait for, and
  // the environment its traced wait would read may be gone by now.
  if (currentThread_ != this) waitForThreadToFinish();
  threadHandle_.joinOrDetach();
}

void CMThread::setCurrentThread(CMThread* thread) {
  if (TlsIndex.load(std::memory_order_relaxed) == kNoTlsIndex) return;
  currentThread_ = thread;
}

void CMThread::setThreadId(std::uint32_t id) { threadId_.store(id, std::memory_order_release); }

// A thread that has a CMThread is settled by comparing objects. The ids are compared only for a
// thread without a current object.
int CMThread::isThisCurrentThread() const {
  CMThread* current = getCurrentThread();
  if (current != nullptr) return current == this;
  return getThreadId() == zebhost::currentThreadId();
}

void CMThread::callThreadEP() {
  if (entryPoint_ != nullptr) result_ = entryPoint_(argument_, this);
}

int CMThread::start(CMThreadManager* manager) {
  CMTraceScope trace(kTrace, "start", kTraceLevelPublic);
  if (!control_) control_ = std::make_shared<Control>();
  // An earlier run of this object (ended or killed) is waited for before the handle is
  // reused; its end needs the mutex, so this happens before the mutex is taken.
  if (!isActive()) threadHandle_.joinOrDetach();
  // Declared before the lock and so destroyed after it: the mutex outlives the hold on it even if
  // the object goes away meanwhile. kill and waitForThreadToFinish rely on the same order.
  std::shared_ptr<Control> control = control_;
  CMMutexLock hold(control->mutex);
  return runRecoveryScope(
      kUnit, "start",
      [&] {
        threadManager_ = manager;
        // Cleared for each run. kill and the run's own end both test and set this flag under the
        // mutex, so one run's end is reported to the manager once.
        endReported_ = 0;
        // An earlier run leaves its event posted; without the reset a waiter for the new run would
        // be woken by the old end.
        control->completionEvent.reset();
        int error = threadHandle_.start(ZEBThreadDispatcher, this);
        if (error == 0) {
          active_.store(1, std::memory_order_release);
        } else {
          // The log is reached through the manager. Without a manager or a getLog call, the 0
          // answered below is the only sign that no thread was created.
          const CMThreadManagerCalls* calls = threadManagerCalls.load(std::memory_order_acquire);
          const CM_Log* log = (manager && calls && calls->getLog) ? calls->getLog(manager) : nullptr;
          if (log) {
            log->LogError(4, kBadThreadCreate, CM_Log::getSQLErrorName(kBadThreadCreate), "CMThread::start",
                          error);
          }
        }
        return isActive();
      },
      passOn);
}

// The handle passes a plain pointer. start hands over a CMThread pointer, so the cast back must
// name that same type and not a derived class.
void ZEBThreadDispatcher(void* thread) { static_cast<CMThread*>(thread)->enterNewThread(); }

void CMThread::enterNewThread() {
  setThreadId(zebhost::currentThreadId());
  setCurrentThread(this);
  // A thread that keeps recovery frames has its fault signal stack before its first
  // frame, at each run of its object (see CMRecoverableThread()).
  if (recoveryStack_ != nullptr) zebhost::ensureFaultSignalStack();
  if (supposedToRegister()) registerThread();
  setState(kRunning);
  callThreadEP();

  // The control block outlives this object if the manager deletes it once told: after
  // the report nothing here touches the object but through locals.
  std::shared_ptr<Control> control = control_;
  // Also holds a very short run back until start has let go of the mutex. Otherwise start could
  // set active_ to 1 after the end had cleared it, and waiters would never return.
  control->mutex.get();
  setState(kCompleted);
  if (supposedToRegister()) deregisterThread();
  active_.store(0, std::memory_order_release);
  CMThreadManager* manager = threadManager_;
  // False when kill has already told the manager; then only the event is posted.
  const bool report = !endReported_;
  endReported_ = 1;
  // Worked out while the object is still there. An object with a manager does not delete itself
  // here.
  const int deleteSelf = manager == nullptr && deleteThreadWhenFinished();
  // Posted in every case: waiters (the destructor among them) wait for the run's end,
  // also when a manager is told instead or kill already reported it.
  control->completionEvent.post();
  if (report && manager != nullptr) {
    const CMThreadManagerCalls* calls = threadManagerCalls.load(std::memory_order_acquire);
    if (calls && calls->threadIsDone) calls->threadIsDone(manager, this);
  }
  control->mutex.release();
  if (deleteSelf) delete this;
  // Cleared after the delete because the destructor compares it with its own object to skip
  // waiting for itself. It is a static of the thread, so it may be used once the object is gone.
  currentThread_ = nullptr;
}

// Does not stop the entry point; it marks the run completed and reports its end early. With a
// manager, active_ stays set until the thread really ends, so waiters go on waiting. Without one,
// active_ is cleared and a waiter is woken at once, though the entry point may still be running.
// Answers 1 when it reported the end, 0 when there was no active run or the end was already
// reported.
int CMThread::kill() {
  CMTraceScope trace(kTrace, "kill", kTraceLevelPublic);
  if (!control_) return 0;
  std::shared_ptr<Control> control = control_;
  CMMutexLock hold(control->mutex);
  return runRecoveryScope(
      kUnit, "kill",
      [&] {
        if (!isActive() || endReported_) return 0;
        endReported_ = 1;
        setState(kCompleted);
        if (threadManager_ != nullptr) {
          const CMThreadManagerCalls* calls = threadManagerCalls.load(std::memory_order_acquire);
          if (calls && calls->threadIsDone) calls->threadIsDone(threadManager_, this);
        } else {
          active_.store(0, std::memory_order_release);
          control->completionEvent.post();
        }
        return 1;
      },
      passOn);
}

void CMThread::waitForThreadToFinish() {
  CMTraceScope trace(kTrace, "CMThread::waitForThreadToFinish", kTraceLevelPublic);
  if (!control_) return;
  std::shared_ptr<Control> control = control_;
  CMMutexLock hold(control->mutex);
  bool waited = false;
  while (isActive()) {
    // Let go during the wait because the ending thread needs the mutex to clear active_. A thread
    // must not wait here on its own object, as it would be waiting for its own end.
    control->mutex.release();
    control->completionEvent.wait();
    control->mutex.get();
    waited = true;
  }
  // The event wakes one waiter; pass the wake-up on so that every other waiter returns too.
  if (waited) control->completionEvent.post();
}

void CMThread::suspend() {
  CMTraceScope trace(kTrace, "CMThread::suspend", kTraceLevelPrivate);
  if (threadHandle_.joinable()) setState(kSuspended);
}

void CMThread::resume() {
  CMTraceScope trace(kTrace, "CMThread::resume", kTraceLevelPrivate);
  if (threadHandle_.joinable()) setState(kRunning);
}

// Does not block: it notes the state and the lock, which diagDump shows, and answers 1.
int CMThread::waitForUnavailableLock(CMLock& lock, int lockType) {
  CMTraceScope trace(kTrace, "CMThread::waitForUnavailableLock", kTraceLevelPrivate);
  setState(kWaitingForLock);
  waitingForLock_.store(&lock, std::memory_order_relaxed);
  return 1;
}

// Tokens are looked up in the shared table alone; a lock held only exclusively answers null.
void* CMThread::getLockToken(CMLock& lock) const { return sharedLocks_ ? sharedLocks_->getToken(&lock) : nullptr; }

void CMThread::callForEachLockHeld(LockVisitor visitor, void* data) const {
  CMTraceScope trace(kTrace, "CMThread::callForEachLockHeld", kTraceLevelPrivate);
  if (exclusiveLocks_) {
    HeldLockPlaceholderTableIterator it(*exclusiveLocks_);
    while (CMLock* lock = it.next()) visitor(lock, this, data);
  }
  if (sharedLocks_) {
    HeldLockPlaceholderTableIterator it(*sharedLocks_);
    while (CMLock* lock = it.next()) {
      // A lock held both ways was already visited from the exclusive table. With A held
      // exclusively and A and B held shared, the visitor sees A, then B.
      if (!exclusiveLocks_ || exclusiveLocks_->find(lock) < 0) visitor(lock, this, data);
    }
  }
}

void CMThread::freeAllLocks() {
  CMTraceScope trace(kTrace, "CMThread::freeAllLocks", kTraceLevelPrivate);
  const CMHeldLockCalls* calls = heldLockCalls.load(std::memory_order_acquire);
  for (;;) {
    HeldLockPlaceholderTable* table = nullptr;
    CMLock* lock = nullptr;
    int lockType = 1;
    // Each pass starts a new iterator, since a release may change the tables. Exclusive holds go
    // first, with lock type 1, then shared ones with 0; a lock held both ways can thus be released
    // once for each hold.
    if (exclusiveLocks_) lock = HeldLockPlaceholderTableIterator(*exclusiveLocks_).next();
    if (lock != nullptr) {
      table = exclusiveLocks_.get();
    } else if (sharedLocks_) {
      lock = HeldLockPlaceholderTableIterator(*sharedLocks_).next();
      table = sharedLocks_.get();
      lockType = 0;
    }
    if (lock == nullptr) return;
    if (calls && calls->release) calls->release(*lock, lockType);
    // The release normally reaches lockFreed; a hold it did not clear is forgotten here
    // so that the loop always ends.
    table->remove(lock);
  }
}

const char* CMThread::stateName(int state) {
  // Indexed by the state's number, so the order must match the state values, with kCompleted as
  // the last entry. A new state needs its name at the same place.
  static const char* const names[] = {"Waiting to run",    "Running",           "Paused",
                                      "Waiting for lock",  "Waiting for event", "WaitingForSQLRequest",
                                      "Suspended",         "Completed"};
  if (state < 0 || state > kCompleted) return "Unknown";
  return names[state];
}

void CMThread::diagDump() const {
  CMTraceScope trace(kTrace, "CMThread::diagDump", kTraceLevelPrivate);
  zebhost::tracePrintf(kUnit, "   CMThread at %p   Thread id %x  Current State %s", static_cast<const void*>(this),
                       getThreadId(), stateName(state_.load(std::memory_order_acquire)));
  const CMHeldLockCalls* calls = heldLockCalls.load(std::memory_order_acquire);
  CMLock* awaited = getWaitingForLock();
  // The state is tested as well as the pointer, so a lock noted earlier is not dumped once the
  // thread has moved to another state.
  if (getState() == kWaitingForLock && awaited != nullptr) {
    zebhost::tracePrintf(kUnit, "   Dump of lock waiting for follows");
    if (calls && calls->dump) calls->dump(*awaited);
  }
  if (exclusiveLocks_ && sharedLocks_ && (exclusiveLocks_->entries() > 0 || sharedLocks_->entries() > 0)) {
    zebhost::tracePrintf(kUnit, "   Dump of locks held follows");
    exclusiveLocks_->dump();
    sharedLocks_->dump();
  }
}
