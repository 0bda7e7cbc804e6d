#pragma once
// CMItemLockPort: the configuration's locks above the item locks: one per root set of
// an object type, and the configuration-wide "Cross Group Lock" taken before any item
// lock (CMRootSetHold and CMCrossGroupHold in objectmodel/item_hold.h bracket them).
// Implementations are safe from any thread.

#include "foundation/lock_types.h"
#include "objectmodel/object_type.h"

class CMItemLockPort {
 public:
  virtual ~CMItemLockPort() = default;

  // Takes the lock of the root set of the type: 0 when granted, non-zero when refused
  // or when the type has no root set. unlockConfigItems releases it.
  virtual int lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) = 0;
  virtual void unlockConfigItems(const CMObjectType& type, _LockRequestType kind) = 0;
  virtual _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) = 0;
  virtual void releaseCrossGroupLock(_LockRequestType kind) = 0;
};
