#pragma once
// Brackets of item locks as objects: CMItemHold takes an item's lock (okToUse) and gives
// it back (doneWith) when the scope ends; CMItemParentsHold does the same for the locks
// of an item and all its ancestors (okToUseParents / doneWithParents). Only a granted
// hold is given back. Non-copyable; used by the thread that made them.

#include "foundation/lock_types.h"
#include "objectmodel/config_item.h"

class CMItemHold {
 public:
  CMItemHold(const CMConfigItem& item, _LockRequestType kind, _WaitRequestType wait = kLockWait)
      : item_(item), kind_(kind), result_(item.okToUse(kind, wait)) {}
  ~CMItemHold() {
    if (result_ == 0) item_.doneWith(kind_);
  }
  CMItemHold(const CMItemHold&) = delete;
  CMItemHold& operator=(const CMItemHold&) = delete;

  int result() const { return result_; }

 private:
  const CMConfigItem& item_;
  _LockRequestType kind_;
  int result_;
};

class CMItemParentsHold {
 public:
  // A null item holds nothing.
  CMItemParentsHold(const CMConfigItem* item, _LockRequestType kind, _WaitRequestType wait = kLockWait)
      : item_(item), kind_(kind), result_(item ? item->okToUseParents(kind, wait) : 1) {}
  ~CMItemParentsHold() {
    if (result_ == 0) item_->doneWithParents(kind_);
  }
  CMItemParentsHold(const CMItemParentsHold&) = delete;
  CMItemParentsHold& operator=(const CMItemParentsHold&) = delete;

  int result() const { return result_; }

 private:
  const CMConfigItem* item_;
  _LockRequestType kind_;
  int result_;
};
