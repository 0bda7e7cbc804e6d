#pragma once
// CMSessionRole: the configuration's session port (objectmodel/session_port.h) over the
// parts that answer it: the calling thread's binding (its manager thread object), the
// security profiles and the ownership table. The configuration owns the role and the
// parts; start-up makes the security profiles after the role (none before: access is
// then not checked), so the role reads them each time it is asked. Safe from any
// thread: the bindings live on the threads, the parts guard themselves.

#include <memory>
#include <string>

#include "objectmodel/session_port.h"

class CMConfigOwnershipTable;
class CMExternalSecurity;

class CMSessionRole : public CMSessionPort {
 public:
  CMSessionRole(const std::unique_ptr<CMExternalSecurity>& security, CMConfigOwnershipTable& ownership)
      : security_(security), ownership_(ownership) {}
  CMSessionRole(const CMSessionRole&) = delete;
  CMSessionRole& operator=(const CMSessionRole&) = delete;

  CMSessionItem* getActiveSession() const override;
  std::string getActiveSessionUserId() const override;
  int isAccessCheckingEnabled() const override;
  CMAuthorizationRequest::_AccessCheckResult checkSecurityProfile(
      const CMSessionItem& session, const std::string& securityName,
      CMAuthorizationRequest::_TypeOfAccessRequired access) const override;
  // Nothing refuses a creation here: 0.
  unsigned isAuthorizedToCreate(const char* name, const CMObjectType& type, const CMResourceType& resourceType,
                                CMConfigItem* parent) override;
  unsigned acquireConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) override;
  unsigned releaseConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) override;
  int isConfigurationOwnedBySomeoneElse(_ConfigType kind, const CMSessionItem& session,
                                        std::string* ownerName) const override;

 private:
  const std::unique_ptr<CMExternalSecurity>& security_;
  CMConfigOwnershipTable& ownership_;
};
