#pragma once
// Brackets that the prototype, expansion and use-count operations hold for a scope:
// an item's okToUse/doneWith, the configuration's cross-group lock and one nesting
// level of the calling thread's work unit. Each releases exactly what it took on every
// return and exception. Not copyable; used on one thread.

#include "foundation/lock_types.h"
#include "manager/configuration_services.h"
#include "objectmodel/config_item.h"

// okToUse on construction, doneWith of the same kind on destruction when granted.
class CMItemHold {
 public:
  CMItemHold(const CMConfigItem& item, _LockRequestType kind, _WaitRequestType wait = kLockWait)
      : item_(item), kind_(kind), result_(item.okToUse(kind, wait)) {}
  ~CMItemHold() {
    if (result_ == 0) item_.doneWith(kind_);
  }
  CMItemHold(const CMItemHold&) = delete;
  CMItemHold& operator=(const CMItemHold&) = delete;
  bool granted() const { return result_ == 0; }
  int result() const { return result_; }

 private:
  const CMConfigItem& item_;
  _LockRequestType kind_;
  int result_;
};

// The configuration's cross-group lock; nothing without a configuration.
class CMCrossGroupHold {
 public:
  CMCrossGroupHold(CMConfigurationServices* configuration, _LockRequestType kind,
                   _WaitRequestType wait = kLockWait)
      : configuration_(configuration), kind_(kind) {
    if (configuration_ != nullptr) result_ = configuration_->getCrossGroupLock(kind, wait);
  }
  ~CMCrossGroupHold() {
    if (configuration_ != nullptr && result_ == kLockGranted) configuration_->releaseCrossGroupLock(kind_);
  }
  CMCrossGroupHold(const CMCrossGroupHold&) = delete;
  CMCrossGroupHold& operator=(const CMCrossGroupHold&) = delete;

 private:
  CMConfigurationServices* configuration_;
  _LockRequestType kind_;
  _LockResult result_ = kLockGranted;
};

// One nesting level of the calling thread's work unit, ended with the success flag
// (1 unless failed() was called). unit() is null without a configuration or unit.
class CMWorkUnitScope {
 public:
  explicit CMWorkUnitScope(CMConfigurationServices* configuration) : configuration_(configuration) {
    if (configuration_ != nullptr) unit_ = configuration_->getWorkUnit();
  }
  ~CMWorkUnitScope() {
    if (configuration_ != nullptr && unit_ != nullptr) configuration_->doneWithWorkUnit(success_);
  }
  CMWorkUnitScope(const CMWorkUnitScope&) = delete;
  CMWorkUnitScope& operator=(const CMWorkUnitScope&) = delete;
  CMConfigWorkUnit* unit() const { return unit_; }
  void setSuccess(int success) { success_ = success; }

 private:
  CMConfigurationServices* configuration_;
  CMConfigWorkUnit* unit_ = nullptr;
  int success_ = 1;
};
