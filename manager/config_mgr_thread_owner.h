#pragma once
// CMConfigMgrThreadOwner: what a configuration-manager thread needs of its configuration
// besides what its work unit needs: the session items it binds. Implementations are safe
// from any thread.

#include "manager/config_work_unit.h"

class CMConfigHandle;
class CMSessionItem;

class CMConfigMgrThreadOwner : public CMWorkUnitOwner {
 public:
  // The session item of the handle, loaded from the database when needed; null for the
  // null handle and for a handle that names no session.
  virtual CMSessionItem* findSession(const CMConfigHandle& handle) = 0;
  // A thread was bound to the session (requestIsActive) or let go of it
  // (requestComplete); the session counts the threads that work for it.
  virtual void requestIsActive(CMSessionItem& session) = 0;
  virtual void requestComplete(CMSessionItem& session) = 0;
};
