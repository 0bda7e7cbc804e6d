#pragma once
// The brackets that resource operations hold for a scope, as objects, so that every
// early return and every exception releases exactly what was taken (the item's own
// okToUse/doneWith bracket, CMItemHold, comes from objectmodel/item_hold.h):
//   CMAgentAccessHold  okToAccessAgent/doneAccessingAgent of a resource's managed system;
//   CMUpdateActualHold okToUpdateActual/doneUpdatingActual, released only when granted.
// Each belongs to the thread that made it; none is copyable.

#include "foundation/lock_types.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/item_hold.h"

class CMAgentAccessHold {
 public:
  explicit CMAgentAccessHold(CMConfigResource& resource, CMSubstitutionText* text)
      : resource_(resource), result_(resource.okToAccessAgent(text)) {}
  ~CMAgentAccessHold() {
    if (result_ == 0) resource_.doneAccessingAgent();
  }
  CMAgentAccessHold(const CMAgentAccessHold&) = delete;
  CMAgentAccessHold& operator=(const CMAgentAccessHold&) = delete;

  unsigned result() const { return result_; }

 private:
  CMConfigResource& resource_;
  unsigned result_;
};

class CMUpdateActualHold {
 public:
  CMUpdateActualHold(CMConfigResource& resource, _LockRequestType kind, _WaitRequestType wait)
      : resource_(resource), kind_(kind), result_(resource.okToUpdateActual(kind, wait)) {}
  ~CMUpdateActualHold() {
    if (result_ == 0) resource_.doneUpdatingActual(kind_);
  }
  CMUpdateActualHold(const CMUpdateActualHold&) = delete;
  CMUpdateActualHold& operator=(const CMUpdateActualHold&) = delete;

  int result() const { return result_; }

 private:
  CMConfigResource& resource_;
  _LockRequestType kind_;
  int result_;
};
