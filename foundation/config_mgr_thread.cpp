#include "foundation/config_mgr_thread.h"

#include <thread>

#include "host/os_thread.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMMT";
const zebhost::TraceUnit kTrace(kUnit);

// Calls `visit` with each lock of the table other than `except`.
template <typename Visit>
void forEachOtherLock(const HeldLockPlaceholderTable* table, const CMLock* except, Visit visit) {
  if (table == nullptr) return;
  HeldLockPlaceholderTableIterator it(*table);
  while (CMLock* held = it.next()) {
    if (held != except) visit(*held);
  }
}

int holdsAnyLock(const CMThread& thread) {
  const HeldLockPlaceholderTable* exclusive = thread.getExclusiveLocks();
  const HeldLockPlaceholderTable* shared = thread.getSharedLocks();
  return (exclusive != nullptr && exclusive->entries() > 0) || (shared != nullptr && shared->entries() > 0);
}

struct OperationName {
  int value;
  const char* name;
};

constexpr OperationName kOperationNames[] = {
    {1, "Schedule Update"},
    {2, "Auto Define"},
    {3, "Contact Agent"},
    {4, "Application Specific"},
    {5, "Unknown"},
    {6, "Auto Discover"},
    {7, "Auto Import"},
    {8, "Audit Logging"},
    {9, "Data Base Background"},
    {11, "Notify virtual object changed"},
    {12, "Background transaction"},
    {13, "Name Service"},
};

// Constant-initialised, so set before any thread can dump.

}  // namespace

CMConfigMgrThread::CMConfigMgrThread() { declareToLocks(); }

CMConfigMgrThread::CMConfigMgrThread(CMThreadOwner* owner) : CMConfigMgrThread(owner, getActiveThread()) {}

// The creator is found before the base adopts the calling thread, which makes this
// object the calling thread's.
CMConfigMgrThread::CMConfigMgrThread(CMThreadOwner* owner, const CMConfigMgrThread* creator)
    : owner_(owner) {
  declareToLocks();
  if (owner_ != nullptr) inheritFrom(creator, 0);
}

CMConfigMgrThread::CMConfigMgrThread(CMThreadOwner* owner, EntryPoint function, void* argument,
                                     int argumentLength, int deleteWhenFinished)
    : CMRecoverableThread(function, argument, argumentLength), owner_(owner), deleteWhenFinished_(deleteWhenFinished) {
  declareToLocks();
  if (owner_ != nullptr) inheritFrom(getActiveThread(), 1);
}

CMConfigMgrThread::CMConfigMgrThread(const CMConfigMgrThread& other)
    : CMRecoverableThread(other),
      owner_(other.owner_),
      background_(other.background_),
      backgroundOperation_(other.getBackgroundOperation()),
      secondaryObject_(other.secondaryObject_),
      deleteWhenFinished_(other.deleteWhenFinished_) {
  declareToLocks();
  setActiveSession(other.getActiveSession());
}

CMConfigMgrThread::~CMConfigMgrThread() {
  // The run uses this object's fields until its very end.
  finishAndJoin();
  releaseSessionAndUnit();
  // The base destructors run as those of a plain recoverable thread.
  setLockClass(0);
  setPlainLockBookkeeping(nullptr);
}

void CMConfigMgrThread::declareToLocks() {
  setLockClass(kClassId);
  setPlainLockBookkeeping(&kTrace);
}

void CMConfigMgrThread::inheritFrom(const CMConfigMgrThread* creator, int withSecondary) {
  if (creator == nullptr) return;
  setActiveSession(creator->getActiveSession());
  backgroundOperation_.store(creator->getBackgroundOperation(), std::memory_order_relaxed);
  if (withSecondary) secondaryObject_ = creator->getBackgroundSecondaryObject();
}

bool CMConfigMgrThread::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && CMRecoverableThread::isEqual(other);
}

CMConfigMgrThread* CMConfigMgrThread::getActiveThread() {
  return static_cast<CMConfigMgrThread*>(CMConfigMgrLock::getActiveConfigMgrThread());
}

const CMConfigMgrThread::Sleeper& CMConfigMgrThread::defaultSleeper() {
  static const Sleeper sleeper = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  return sleeper;
}

void CMConfigMgrThread::sleep(int seconds, const Sleeper& sleeper) {
  CMConfigMgrThread* self = getActiveThread();
  if (self != nullptr) self->setState(kPaused);
  sleeper(std::chrono::seconds(seconds));
  if (self != nullptr) self->setState(kRunning);
}

CMThreadWorkUnit* CMConfigMgrThread::getWorkUnit(const WorkUnitMaker& make) {
  if (!workUnit_) {
    workUnit_ = make();
    // The whole unit's address, not that of its thread-facing part.
    shownUnit_.store(dynamic_cast<const void*>(workUnit_.get()), std::memory_order_relaxed);
  }
  workUnit_->enterLevel();
  return workUnit_.get();
}

std::unique_ptr<CMThreadWorkUnit> CMConfigMgrThread::takeWorkUnit() {
  shownUnit_.store(nullptr, std::memory_order_relaxed);
  return std::move(workUnit_);
}

int CMConfigMgrThread::doneWithWorkUnit(int ok, CMReturnCode* result) {
  if (result != nullptr) *result = CMReturnCode();
  if (!workUnit_) return 0;
  CMReturnCode ended;
  if (!workUnit_->endThreadLevel(ok, ended)) return 0;
  // Forgotten before the writers' back-out steps run: work they start on this thread
  // gets a unit of its own.
  std::unique_ptr<CMThreadWorkUnit> unit = takeWorkUnit();
  unit->runBackOutActions();
  if (result != nullptr) *result = ended;
  return 1;
}

void CMConfigMgrThread::setActiveSession(CMSessionItem* session) {
  CMSessionItem* previous = activeSession_.load(std::memory_order_relaxed);
  if (previous == session) return;
  activeSession_.store(session, std::memory_order_relaxed);
  if (owner_ == nullptr) return;
  if (previous != nullptr) owner_->requestComplete(*previous);
  if (session != nullptr) owner_->requestIsActive(*session);
}

void CMConfigMgrThread::indicateBackground() {
  zebhost::setCurrentThreadBelowNormal();
  background_ = 1;
}

int CMConfigMgrThread::start(CMThreadManager* manager) {
  // The new thread lowers its own priority when it begins: only a thread can change its
  // own on this platform, and the mark is set before the thread can read it.
  const CMConfigMgrThread* creator = getActiveThread();
  if (creator != nullptr && creator != this && creator->isBackground()) {
    startInBackground_ = 1;
    background_ = 1;
  }
  const int started = CMRecoverableThread::start(manager);
  if (!started && startInBackground_) {
    startInBackground_ = 0;
    background_ = 0;
  }
  return started;
}

void CMConfigMgrThread::callThreadEP() {
  if (startInBackground_) indicateBackground();
  CMRecoverableThread::callThreadEP();
  setActiveSession(static_cast<CMSessionItem*>(nullptr));
}

void CMConfigMgrThread::prepareToDelete() {
  CMRecoverableThread::prepareToDelete();
  releaseSessionAndUnit();
}

int CMConfigMgrThread::canBeDeleted() const {
  if (workUnit_ != nullptr || getActiveSession() != nullptr || background_) return 0;
  return CMRecoverableThread::canBeDeleted();
}

void CMConfigMgrThread::releaseSessionAndUnit() {
  setActiveSession(static_cast<CMSessionItem*>(nullptr));
  if (workUnit_) {
    std::unique_ptr<CMThreadWorkUnit> unit = takeWorkUnit();
    unit->abandon();
    unit->runBackOutActions();
  }
}


const char* CMConfigMgrThread::backgroundOperationName(int operation) {
  for (const OperationName& entry : kOperationNames) {
    if (entry.value == operation) return entry.name;
  }
  return "Unknown";
}

void CMConfigMgrThread::diagDump() const {
  CMRecoverableThread::diagDump();
  // Another running thread takes and ends its units and binds its sessions under the
  // dump: only what it published is read of them.
  if (const void* unit = shownUnit_.load(std::memory_order_relaxed)) {
    zebhost::tracePrintf(kUnit, "   Work unit owned by thread at %p", unit);
  }
  // Only the owner can read a session's handle; threads of no configuration bind none.
  const CMSessionItem* session = getActiveSession();
  if (session != nullptr && owner_ != nullptr) {
    if (isThisCurrentThread()) {
      zebhost::tracePrintf(kUnit, "   Session handle associated with thread is %s",
                           owner_->sessionText(*session).c_str());
    } else {
      zebhost::tracePrintf(kUnit, "   Session of a running thread not listed");
    }
  }
  zebhost::tracePrintf(kUnit, "   Background operation is %s", backgroundOperationName(getBackgroundOperation()));
}

void CMConfigMgrThread::checkLockOrder(const CMLock& lock, int lockType) {
  const int level = lock.getLockLevel();
  if (level < 0) {
    if (holdsAnyLock(*this)) zebhost::tracePrintf(kUnit, "Holding other locks while acquiring cross-group lock");
    ++crossGroupCount_;
    return;
  }
  // Under the cross-group lock any order is allowed.
  if (level == 0 || crossGroupCount_ != 0) return;
  auto warnIfNotBelow = [level](const CMLock& held) {
    if (held.getLockLevel() >= level) zebhost::tracePrintf(kUnit, "Acquiring lock at while lower level lock is held");
  };
  forEachOtherLock(getExclusiveLocks(), &lock, warnIfNotBelow);
  if (lockType == kLockExclusive) forEachOtherLock(getSharedLocks(), &lock, warnIfNotBelow);
}

void CMConfigMgrThread::lockAcquired(CMLock& lock, int lockType, void* token) {
  if (kTrace.on(zebhost::kTraceDetail)) checkLockOrder(lock, lockType);
  CMRecoverableThread::lockAcquired(lock, lockType, token);
}

void CMConfigMgrThread::lockFreed(CMLock& lock, int lockType) {
  // Never below 0: a count that went negative (the check switched on while a
  // cross-group hold was open) would silence the check for good.
  if (kTrace.on(zebhost::kTraceDetail) && lock.getLockLevel() < 0 && crossGroupCount_ > 0) --crossGroupCount_;
  CMRecoverableThread::lockFreed(lock, lockType);
}
