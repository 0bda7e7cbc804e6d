#pragma once
// CMSelectionGroupPort: what a session needs of a selection group (object type 32, an
// item naming other items, its members) to own it: the locks of every member and its
// ancestors, and the ownership of each member in turn. The selection group of the agent
// layer (agents/selection_group.h) implements it; an item answers asSelectionGroup.
// Owned by the configuration like every item; used by the thread that made the group.
//
// CMMemberParentsHold: the bracket of okToUseMemberParents / doneWithMemberParents; only
// a granted hold is given back.

#include "foundation/lock_types.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"

class CMDefErrorSet;
class CMSessionItem;
class CMSubstitutionText;

class CMSelectionGroupPort {
 public:
  virtual ~CMSelectionGroupPort() = default;

  // Locks every member and its ancestors; the first refusal is answered and the members
  // locked before it stay locked. 0 when every member was locked, or when the members
  // cannot be listed (nothing is locked then).
  virtual int okToUseMemberParents(_LockRequestType kind, _WaitRequestType wait) = 0;
  virtual void doneWithMemberParents(_LockRequestType kind) = 0;
  // The session's acquireOwnership of each member in order with the type, the access and
  // the text; the first refusal ends the walk, is posted as a background error and, with
  // a set, added to it as a definition error; the members owned before it are given back,
  // so the group ends owning every member or none. 6030 for a member no longer found,
  // 6029 when the member list cannot be read; 0 when every member is owned.
  virtual unsigned acquireOwnershipOfEach(CMSessionItem& session, CMConfigItem::_ObjectOwnershipType type,
                                          CMAuthorizationRequest::_TypeOfAccessRequired access,
                                          CMDefErrorSet* errors, CMSubstitutionText* text) = 0;
  // The session's releaseOwnership of each member, last member first; 6030 at the first
  // member no longer found (the walk stops there), 6029 when the list cannot be read.
  virtual unsigned releaseOwnershipOfEach(CMSessionItem& session, CMConfigItem::_ObjectOwnershipType type) = 0;
};

class CMMemberParentsHold {
 public:
  // A null group holds nothing.
  CMMemberParentsHold(CMSelectionGroupPort* group, _LockRequestType kind, _WaitRequestType wait = kLockWait)
      : group_(group), kind_(kind), result_(group ? group->okToUseMemberParents(kind, wait) : 1) {}
  ~CMMemberParentsHold() {
    if (result_ == 0) group_->doneWithMemberParents(kind_);
  }
  CMMemberParentsHold(const CMMemberParentsHold&) = delete;
  CMMemberParentsHold& operator=(const CMMemberParentsHold&) = delete;

  int result() const { return result_; }

 private:
  CMSelectionGroupPort* group_;
  _LockRequestType kind_;
  int result_;
};
