#include "manager/session_role.h"

#include "foundation/config_mgr_thread.h"
#include "manager/config_ownership_table.h"
#include "manager/security_profile.h"
#include "manager/session_manager.h"
#include "objectmodel/session_item.h"

CMSessionRole::CMSessionRole(const Parts& parts) : parts_(parts) {}

CMSessionRole::~CMSessionRole() = default;

CMSessionManager& CMSessionRole::manager() {
  std::call_once(managerOnce_, [this] {
    auto reload = [this] {
      if (parts_.security != nullptr) parts_.security->reload(parts_.log);
    };
    manager_ = std::make_unique<CMSessionManager>(parts_.directory, parts_.locks, parts_.items, *this,
                                                  [this] { return clock_ ? clock_() : CMTime(); }, reload);
  });
  return *manager_;
}

void CMSessionRole::setClock(std::function<CMTime()> clock) { clock_ = std::move(clock); }

CMSessionItem* CMSessionRole::getActiveSession() const {
  // The thread's binding as it is: sessions bound as items (not by handle) answer too.
  const CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  return thread != nullptr ? thread->getActiveSession() : nullptr;
}

std::string CMSessionRole::getActiveSessionUserId() const {
  const CMSessionItem* session = getActiveSession();
  if (session == nullptr) return "";
  char name[101] = "";
  session->getName(name, sizeof name);
  return name;
}

int CMSessionRole::isAccessCheckingEnabled() const {
  return parts_.security != nullptr ? parts_.security->isEnabled() : 0;
}

CMAuthorizationRequest::_AccessCheckResult CMSessionRole::checkSecurityProfile(
    const CMSessionItem& session, const std::string& securityName,
    CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  if (parts_.security == nullptr) return CMAuthorizationRequest::kCheckMissingProfile;
  return parts_.security->determineAccess(session, securityName, access);
}

unsigned CMSessionRole::isAuthorizedToCreate(const char*, const CMObjectType&, const CMResourceType&, CMConfigItem*) {
  return 0;
}

unsigned CMSessionRole::acquireConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) {
  return parts_.ownership.acquireConfigurationOwnership(kind, session);
}

unsigned CMSessionRole::releaseConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) {
  return parts_.ownership.releaseConfigurationOwnership(kind, session);
}

int CMSessionRole::isConfigurationOwnedBySomeoneElse(_ConfigType kind, const CMSessionItem& session,
                                                     std::string* ownerName) const {
  return parts_.ownership.isConfigurationOwnedBySomeoneElse(kind, session, ownerName);
}

unsigned CMSessionRole::acquireConfigurationOwnership(CMSessionItem& session, int kind) {
  return acquireConfigurationOwnership(static_cast<_ConfigType>(kind), session);
}

void CMSessionRole::releaseConfigurationOwnership(CMSessionItem& session, int kind) {
  releaseConfigurationOwnership(static_cast<_ConfigType>(kind), session);
}
