#pragma once
// CMConfigMgrThreadOwner: what a configuration-manager thread needs of its configuration
// (CMThreadOwner) together with what its work unit needs (CMWorkUnitOwner), and the
// session items it binds by handle. The configuration's adopted threads play it
// (manager/adopted_threads.h). Implementations are safe from any thread.
//
// The functions below give the manager typed access to a thread's work unit: every unit
// a thread carries is made by getConfigWorkUnit, a CMConfigWorkUnit of the thread's
// owner, or of no configuration for a thread without one.

#include "foundation/config_mgr_thread.h"
#include "manager/config_work_unit.h"

class CMConfigHandle;
class CMSessionItem;

class CMConfigMgrThreadOwner : public CMThreadOwner, public CMWorkUnitOwner {
 public:
  // The session item of the handle, loaded from the database when needed; null for the
  // null handle and for a handle that names no session.
  virtual CMSessionItem* findSession(const CMConfigHandle& handle) = 0;
  std::string sessionText(const CMSessionItem& session) const override;
};

// The thread's work unit, one nesting level deeper; made on first use.
CMConfigWorkUnit* getConfigWorkUnit(CMConfigMgrThread& thread);
// The thread's work unit, or null; never makes one.
CMConfigWorkUnit* currentConfigWorkUnit(const CMConfigMgrThread& thread);
// The calling thread's work unit while a level of it is open, or null; never makes one.
CMConfigWorkUnit* activeConfigWorkUnit();
// Binds the thread to its owner's session of the handle (the null handle, or a thread
// without an owner: none); 1 when a session is bound afterwards.
int setActiveSession(CMConfigMgrThread& thread, const CMConfigHandle& handle);
