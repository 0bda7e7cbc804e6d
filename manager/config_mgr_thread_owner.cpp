#include "manager/config_mgr_thread_owner.h"

#include <memory>

#include "objectmodel/config_handle.h"
#include "objectmodel/session_item.h"

namespace {

// Only a manager owner is ever given to a thread; anything else counts as none.
CMConfigMgrThreadOwner* ownerOf(const CMConfigMgrThread& thread) {
  return dynamic_cast<CMConfigMgrThreadOwner*>(thread.getOwner());
}

}  // namespace

std::string CMConfigMgrThreadOwner::sessionText(const CMSessionItem& session) const {
  return session.getHandle().externText().c_str();
}

CMConfigWorkUnit* getConfigWorkUnit(CMConfigMgrThread& thread) {
  // Made here and nowhere else, so the thread's unit is always a CMConfigWorkUnit.
  return static_cast<CMConfigWorkUnit*>(
      thread.getWorkUnit([&thread] { return std::make_unique<CMConfigWorkUnit>(ownerOf(thread)); }));
}

CMConfigWorkUnit* currentConfigWorkUnit(const CMConfigMgrThread& thread) {
  return static_cast<CMConfigWorkUnit*>(thread.currentWorkUnit());
}

CMConfigWorkUnit* activeConfigWorkUnit() {
  const CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  CMConfigWorkUnit* unit = thread != nullptr ? currentConfigWorkUnit(*thread) : nullptr;
  return unit != nullptr && unit->isActive() ? unit : nullptr;
}

int setActiveSession(CMConfigMgrThread& thread, const CMConfigHandle& handle) {
  CMSessionItem* session = nullptr;
  CMConfigMgrThreadOwner* owner = ownerOf(thread);
  if (owner != nullptr && !handle.isNull()) session = owner->findSession(handle);
  thread.setActiveSession(session);
  return thread.getActiveSession() != nullptr ? 1 : 0;
}
