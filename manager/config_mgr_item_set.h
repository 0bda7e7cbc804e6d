#pragma once
// CMConfigMgrItemSet: the configuration's set of root items of one object type. A
// CMConfigItemSet (owning its items) with a lock of its own, "Config Mgr Item Lock"
// (level 0, no item), which guards the set's membership; walks lock each item too.
// Owned by the configuration.

#include "foundation/config_mgr_lock.h"
#include "objectmodel/config_item_set.h"

class CMConfigMgrItemSet : public CMConfigItemSet {
 public:
  static constexpr const char* kLockName = "Config Mgr Item Lock";

  CMConfigMgrItemSet() : lock_(kLockName, 0) {}

  // The lock's get (0 when granted) and release.
  int okToUse(_LockRequestType kind, _WaitRequestType wait) { return lock_.get(kind, wait); }
  void doneWith(_LockRequestType kind) { lock_.release(kind); }
  CMConfigMgrLock& getLock() { return lock_; }

 private:
  CMConfigMgrLock lock_;
};
