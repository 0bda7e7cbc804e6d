#pragma once
// CMSessionPort: the configuration's role towards sessions and access: the session of
// the calling thread, whether and how access is checked, which session owns which kind
// of configuration.
// Implementations are safe from any thread and take their own locks.

#include <string>

#include "objectmodel/authorization_request.h"
#include "objectmodel/config_handle.h"

class CMConfigItem;
class CMObjectType;
class CMResourceType;
class CMSessionItem;

// The trees of the configuration, and the kinds of configuration a session can own as a
// whole: the defined configuration (every item that is not a prototype), the prototypes
// (object types with the prototype bit, and the prototype references), and the global
// variables (no items).
enum _ConfigType : int { kConfigAll = 0, kConfigDefined = 1, kConfigPrototypes = 2, kConfigGlobalVariables = 3 };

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

  // Configuration ownership, per kind: a session that owns a kind keeps every other
  // session from owning items of it; acquisitions of the owner nest. 0, or widened:
  // 6001 another session owns the kind or an item of it, 6028 (kinds 1 and 2) other
  // requests are active, 6201 a kind outside 1 to 3.
  virtual unsigned acquireConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) = 0;
  // Gives back one acquisition; 0, or 6026 when the session does not own the kind.
  virtual unsigned releaseConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) = 0;
  // 1 when a session other than `session` owns the kind; the owner's user id then goes
  // to ownerName when one is given (unchanged when the owner is not found). Else 0.
  virtual int isConfigurationOwnedBySomeoneElse(_ConfigType kind, const CMSessionItem& session,
                                                std::string* ownerName) const = 0;
};
