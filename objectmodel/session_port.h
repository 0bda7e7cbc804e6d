#pragma once
// CMSessionPort: the configuration's role towards sessions and access: the session of
// the calling thread, whether and how access is checked, who owns the configuration.
// Implementations are safe from any thread and take their own locks.

#include <string>

#include "objectmodel/authorization_request.h"
#include "objectmodel/config_handle.h"

class CMConfigItem;
class CMObjectType;
class CMResourceType;
class CMSessionItem;

class CMSessionPort {
 public:
  virtual ~CMSessionPort() = default;

  // The session bound to the calling thread; null when the thread has none (background
  // work).
  virtual CMSessionItem* getActiveSession() const = 0;
  // The user id of the session active on the calling thread; empty without one.
  virtual std::string getActiveSessionUserId() const = 0;
  // Non-zero when authorization checks are on (external security configured).
  virtual int isAccessCheckingEnabled() const = 0;
  // The security profiles' answer for the session's access to a security name:
  // allowed, not allowed, or no profile for that name.
  virtual CMAuthorizationRequest::_AccessCheckResult checkSecurityProfile(
      const CMSessionItem& session, const std::string& securityName,
      CMAuthorizationRequest::_TypeOfAccessRequired access) const = 0;
  // 0 when the active session may create an item of the type with the name below the
  // parent; otherwise the refusal's code.
  virtual unsigned isAuthorizedToCreate(const char* name, const CMObjectType& type,
                                        const CMResourceType& resourceType, CMConfigItem* parent) = 0;
  // The session that owns the whole configuration; the null handle when none does.
  virtual CMConfigHandle getConfigurationOwner() const = 0;
};
