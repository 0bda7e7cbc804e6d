#pragma once
// CMConfigMgrLock: the lock of configuration items and of the configuration manager's
// own components. A CMLock that remembers what it belongs to (named by handle in its
// dump) and carries the lock level that orders the locks of the system. Its holds are
// recorded only for configuration-manager threads; any other thread takes it without a
// record (no deadlock test, no held-lock bookkeeping). The level and the owner never
// change after construction; locking as CMLock.
//
// CMLockOwner: what a lock needs of its owner (a configuration item, or the
// configuration): the owner's handle as 16 upper-case hexadecimal digits. The owner
// outlives its lock; the lock does not own it.

#include <string>

#include "foundation/lock.h"

class CMThread;

// The class identifier of the configuration-manager thread: the locks record holds only
// for threads of this class.
inline constexpr CMCollectable::ClassID kConfigMgrThreadClassId = 32739;

class CMLockOwner {
 public:
  virtual ~CMLockOwner() = default;
  // The owner's handle in its 16-hexadecimal-digit text form.
  virtual std::string lockOwnerHandleText() const = 0;
};

class CMConfigMgrLock : public CMLock {
 public:
  // Levels of the system's locks; a thread takes them in ascending order, the
  // cross-group lock first and alone; level 0 stands outside the order.
  static constexpr int kCrossGroupLevel = -1;

  CMConfigMgrLock() : CMConfigMgrLock(nullptr, nullptr, 0) {}
  CMConfigMgrLock(const char* name, const CMLockOwner* item, int level);
  ~CMConfigMgrLock() override;

  int getLockLevel() const override { return level_; }
  const CMLockOwner* getItem() const { return item_; }
  // The CMLock dump, then the owner's handle when there is an owner.
  void diagDump() const override;

  // The calling thread's record when it is a configuration-manager thread, else null.
  static CMThread* getActiveConfigMgrThread() { return currentThreadOfClass(kConfigMgrThreadClassId); }

 private:
  int level_;
  const CMLockOwner* item_;
};
