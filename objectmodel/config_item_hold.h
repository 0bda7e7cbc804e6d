#pragma once
// CMConfigItemHold: an item's okToUse/doneWith bracket as an object, so that every
// return and every exception gives back exactly the hold taken. Waiting requests only;
// the hold is released whatever okToUse answered, as the item's callers do. Lives on
// one thread's stack.

#include "foundation/lock_types.h"
#include "objectmodel/config_item.h"

class CMConfigItemHold {
 public:
  CMConfigItemHold(const CMConfigItem& item, _LockRequestType kind)
      : item_(item), kind_(kind), result_(item.okToUse(kind, kLockWait)) {}
  ~CMConfigItemHold() { item_.doneWith(kind_); }
  CMConfigItemHold(const CMConfigItemHold&) = delete;
  CMConfigItemHold& operator=(const CMConfigItemHold&) = delete;

  int result() const { return result_; }

 private:
  const CMConfigItem& item_;
  _LockRequestType kind_;
  int result_;
};
