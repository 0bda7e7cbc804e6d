#pragma once
// Brackets as objects, each releasing exactly what it took on every return and
// exception: CMItemHold takes an item's lock (okToUse) and gives it back (doneWith), or
// adopts one the caller took (hand-over-hand walks take the next lock first);
// CMItemParentsHold does the same for the locks of an item and all its ancestors
// (okToUseParents / doneWithParents); CMCrossGroupHold holds the configuration's
// cross-group lock; CMWorkUnitScope one nesting level of the calling thread's work unit;
// CMOwnershipHold the active session's ownership of an item; CMRootSetHold the lock of the
// configuration's root set of a type; CMRequestHold one request of the calling thread;
// CMDefaultAttributesHold an item's default attributes.
// Only a granted hold is given back. Non-copyable; used by the thread that made them.

#include "foundation/lock_types.h"
#include "objectmodel/background_port.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/item_lock_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

class CMItemHold {
 public:
  // What the caller's own okToUse of the item answered.
  struct Adopt {
    int result;
  };

  CMItemHold(const CMConfigItem& item, _LockRequestType kind, _WaitRequestType wait = kLockWait)
      : item_(item), kind_(kind), result_(item.okToUse(kind, wait)) {}
  CMItemHold(const CMConfigItem& item, _LockRequestType kind, Adopt adopted)
      : item_(item), kind_(kind), result_(adopted.result) {}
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

// Holds an item's default attributes (buildDefaultAttributes with a load) for a scope:
// every default read inside comes from one load, and only a build that answered
// non-zero is given back, so a holder never drops another's cache.
class CMDefaultAttributesHold {
 public:
  explicit CMDefaultAttributesHold(CMConfigItem& item) : item_(item), held_(item.buildDefaultAttributes(1) != 0) {}
  ~CMDefaultAttributesHold() {
    if (held_) item_.deleteDefaultAttributes();
  }
  CMDefaultAttributesHold(const CMDefaultAttributesHold&) = delete;
  CMDefaultAttributesHold& operator=(const CMDefaultAttributesHold&) = delete;

  bool held() const { return held_; }

 private:
  CMConfigItem& item_;
  bool held_;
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

// The configuration's cross-group lock; nothing without a configuration.
class CMCrossGroupHold {
 public:
  CMCrossGroupHold(CMConfigurationPorts* configuration, _LockRequestType kind,
                   _WaitRequestType wait = kLockWait)
      : locks_(configuration != nullptr ? &configuration->itemLocks() : nullptr), kind_(kind) {
    if (locks_ != nullptr) result_ = locks_->getCrossGroupLock(kind, wait);
  }
  ~CMCrossGroupHold() {
    if (locks_ != nullptr && result_ == kLockGranted) locks_->releaseCrossGroupLock(kind_);
  }
  CMCrossGroupHold(const CMCrossGroupHold&) = delete;
  CMCrossGroupHold& operator=(const CMCrossGroupHold&) = delete;

  _LockResult result() const { return result_; }

 private:
  CMItemLockPort* locks_;
  _LockRequestType kind_;
  _LockResult result_ = kLockGranted;
};

// One nesting level of the calling thread's work unit. It ends with the success flag
// (1 unless setSuccess said otherwise) when the scope ends, or earlier through end(),
// which answers whether the level ended without a back-out or a failed commit. unit() is
// null without a configuration.
class CMWorkUnitScope {
 public:
  explicit CMWorkUnitScope(CMConfigurationPorts* configuration)
      : store_(configuration != nullptr ? &configuration->store() : nullptr) {
    if (store_ != nullptr) unit_ = store_->getWorkUnit();
  }
  ~CMWorkUnitScope() { end(success_); }
  CMWorkUnitScope(const CMWorkUnitScope&) = delete;
  CMWorkUnitScope& operator=(const CMWorkUnitScope&) = delete;

  CMItemWorkUnit* unit() const { return unit_; }
  void setSuccess(int success) { success_ = success; }
  int end(int success) {
    if (store_ == nullptr || unit_ == nullptr) return 1;
    unit_ = nullptr;
    return store_->doneWithWorkUnit(success);
  }

 private:
  CMStorePort* store_;
  CMItemWorkUnit* unit_ = nullptr;
  int success_ = 1;
};

// The configuration's active session's ownership of an item, with the access that
// follows from the kind of ownership. Without a configuration or an active session
// nothing is owned and nothing is refused.
class CMOwnershipHold {
 public:
  CMOwnershipHold(CMConfigurationPorts* configuration, CMConfigItem& item, CMConfigItem::_ObjectOwnershipType type)
      : item_(item), type_(type) {
    session_ = configuration != nullptr ? configuration->sessions().getActiveSession() : nullptr;
    if (session_ == nullptr) return;
    result_ = session_->acquireOwnership(&item_, type_, nullptr, CMAuthorizationRequest::kAccessContext, nullptr);
    if (result_ != 0) session_ = nullptr;
  }
  ~CMOwnershipHold() {
    if (session_ != nullptr) session_->releaseOwnership(&item_, type_);
  }
  CMOwnershipHold(const CMOwnershipHold&) = delete;
  CMOwnershipHold& operator=(const CMOwnershipHold&) = delete;

  // 0 or the session's refusal code.
  unsigned result() const { return result_; }

 private:
  CMConfigItem& item_;
  CMConfigItem::_ObjectOwnershipType type_;
  CMSessionItem* session_ = nullptr;
  unsigned result_ = 0;
};

// The lock of the configuration's root set of a type (lockConfigItems), given back at the
// end of the scope or earlier through release().
class CMRootSetHold {
 public:
  CMRootSetHold(CMItemLockPort& locks, const CMObjectType& type, _LockRequestType kind,
                _WaitRequestType wait = kLockWait)
      : locks_(locks), type_(type), kind_(kind), granted_(locks.lockConfigItems(type, kind, wait) == 0) {}
  ~CMRootSetHold() { release(); }
  CMRootSetHold(const CMRootSetHold&) = delete;
  CMRootSetHold& operator=(const CMRootSetHold&) = delete;

  bool granted() const { return granted_; }
  void release() {
    if (granted_) locks_.unlockConfigItems(type_, kind_);
    granted_ = false;
  }

 private:
  CMItemLockPort& locks_;
  CMObjectType type_;
  _LockRequestType kind_;
  bool granted_;
};

// One request of the calling thread under the token (startRequest / endRequest).
class CMRequestHold {
 public:
  CMRequestHold(CMBackgroundPort& requests, const void* token) : requests_(requests), token_(token) {
    requests_.startRequest(token_);
  }
  ~CMRequestHold() { requests_.endRequest(token_); }
  CMRequestHold(const CMRequestHold&) = delete;
  CMRequestHold& operator=(const CMRequestHold&) = delete;

 private:
  CMBackgroundPort& requests_;
  const void* token_;
};
