#include "manager/session_role.h"

#include "foundation/config_mgr_thread.h"
#include "manager/config_ownership_table.h"
#include "manager/security_profile.h"
#include "objectmodel/session_item.h"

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
  return security_ != nullptr ? security_->isEnabled() : 0;
}

CMAuthorizationRequest::_AccessCheckResult CMSessionRole::checkSecurityProfile(
    const CMSessionItem& session, const std::string& securityName,
    CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  if (security_ == nullptr) return CMAuthorizationRequest::kCheckMissingProfile;
  return security_->determineAccess(session, securityName, access);
}

unsigned CMSessionRole::isAuthorizedToCreate(const char*, const CMObjectType&, const CMResourceType&, CMConfigItem*) {
  return 0;
}

unsigned CMSessionRole::acquireConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) {
  return ownership_.acquireConfigurationOwnership(kind, session);
}

unsigned CMSessionRole::releaseConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) {
  return ownership_.releaseConfigurationOwnership(kind, session);
}

int CMSessionRole::isConfigurationOwnedBySomeoneElse(_ConfigType kind, const CMSessionItem& session,
                                                     std::string* ownerName) const {
  return ownership_.isConfigurationOwnedBySomeoneElse(kind, session, ownerName);
}
