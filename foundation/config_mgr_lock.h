#pragma once
// CMConfigMgrLock: the lock of configuration items and of the configuration manager's
// own components. A CMLock that carries the lock level that orders the locks of the
// system. Its holds are recorded only for configuration-manager threads; any other
// thread takes it without a record (no deadlock test, no held-lock bookkeeping). The
// level never changes after construction; locking as CMLock.
//
// CMOwnedConfigMgrLock: a configuration-manager lock that remembers what it belongs to
// (named by handle in its dump): an item's own lock. The owner never changes.
//
// CMLockOwner: what a lock needs of its owner (a configuration item, or the
// configuration): the owner's handle as 16 upper-case hexadecimal digits. The owner
// outlives its lock; the lock does not own it.

#include <cstdint>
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
  // Levels are small numbers (see above) and kept in a byte.
  static constexpr int kHighestLevel = INT8_MAX;

  CMConfigMgrLock() : CMConfigMgrLock(nullptr, 0) {}
  // `level` from kCrossGroupLevel to kHighestLevel.
  CMConfigMgrLock(const char* name, int level);
  ~CMConfigMgrLock() override;

  int getLockLevel() const override { return level_; }
  // What the lock belongs to; null for a lock that names no owner.
  virtual const CMLockOwner* getItem() const { return nullptr; }
  // The CMLock dump, then the owner's handle when there is an owner.
  void diagDump() const override;

  // The calling thread's record when it is a configuration-manager thread, else null.
  static CMThread* getActiveConfigMgrThread() { return currentThreadOfClass(kConfigMgrThreadClassId); }

 private:
  // In the padding at the end of CMLock: every item's attribute set holds one of these
  // locks.
  std::int8_t level_;
};

// Every loaded item holds one in its attribute set.
static_assert(sizeof(CMConfigMgrLock) <= 40);

class CMOwnedConfigMgrLock : public CMConfigMgrLock {
 public:
  CMOwnedConfigMgrLock(const char* name, const CMLockOwner* item, int level)
      : CMConfigMgrLock(name, level), item_(item) {}
  ~CMOwnedConfigMgrLock() override = default;

  const CMLockOwner* getItem() const override { return item_; }

 private:
  const CMLockOwner* item_;
};
