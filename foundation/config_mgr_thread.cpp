#include "foundation/config_mgr_thread.h"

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

}  // namespace

CMConfigMgrThread::CMConfigMgrThread() = default;

CMConfigMgrThread::CMConfigMgrThread(CMConfiguration* configuration, EntryPoint function, void* argument,
                                     int argumentLength, int deleteWhenFinished)
    : CMRecoverableThread(function, argument, argumentLength),
      configuration_(configuration),
      deleteWhenFinished_(deleteWhenFinished) {}

CMConfigMgrThread::~CMConfigMgrThread() = default;

bool CMConfigMgrThread::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && CMRecoverableThread::isEqual(other);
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
