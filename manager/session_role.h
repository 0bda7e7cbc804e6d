#pragma once
// CMSessionRole: the configuration's session port (objectmodel/session_port.h) over the
// parts that answer it: the calling thread's binding (its manager thread object), the
// security profiles and the ownership table; beyond the port it binds sessions to the
// calling thread, owns the user sessions (the session manager) and gives an update run
// its session (the affinity of which the applications' profiles decide). The configuration
// owns the role and the parts; start-up makes the security profiles after the role (none
// before: access is then not checked), so the role reads them each time it is asked.
// Safe from any thread: the bindings live on the threads, the parts guard themselves.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agents/update_launcher.h"
#include "foundation/time.h"
#include "manager/global_attribute_ports.h"
#include "manager/opened_part.h"
#include "objectmodel/session_port.h"

class CM_Log;
class CMApplicationRole;
class CMConfigHandle;
class CMConfigOwnershipTable;
class CMDirectoryPort;
class CMExternalSecurity;
class CMItemFactoryPort;
class CMItemLockPort;
class CMSessionManager;

// Binds a session to the calling thread. The adopted threads do it
// (manager/adopted_threads.h): a host thread is adopted as a manager thread before it
// can carry a session.
class CMSessionBinder {
 public:
  // The registered session of the handle: 1, or 0 for anything that is no session.
  virtual int bindSession(const CMConfigHandle& handle) = 0;
  // The session as it is (null unbinds).
  virtual void bindSession(CMSessionItem* session) = 0;

 protected:
  ~CMSessionBinder() = default;
};

class CMSessionRole : public CMSessionPort, public CMConfigurationKindOwnership, public CMUpdateSessions {
 public:
  struct Parts {
    const CMOpened<CMExternalSecurity>& security;
    CMConfigOwnershipTable& ownership;
    CMSessionBinder& binder;
    // What the session manager makes, finds and locks the session items with.
    CMDirectoryPort& directory;
    CMItemLockPort& locks;
    CMItemFactoryPort& items;
    const CM_Log& log;
    // The registered applications whose profiles give an update run's affinity; not
    // asked during construction.
    const CMApplicationRole& applications;
  };
  explicit CMSessionRole(const Parts& parts);
  ~CMSessionRole() override;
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

  // ---- the ownership of one kind, as the global variables ask for it ----
  unsigned acquireConfigurationOwnership(CMSessionItem& session, int kind) override;
  void releaseConfigurationOwnership(CMSessionItem& session, int kind) override;

  // ---- beyond the port ----
  // Binds the registered session of the handle to the calling thread: 1, or 0 for
  // anything that is no session (a null handle unbinds and answers 0).
  int setActiveSession(const CMConfigHandle& handle) { return parts_.binder.bindSession(handle); }
  // Binds the session to the calling thread (null unbinds).
  void setActiveSession(CMSessionItem* session) { parts_.binder.bindSession(session); }
  // The user sessions, made on first use. Its time-out scan (the background loop's
  // 300-second pass) first reads the security profiles again, so a changed profile file
  // decides the questions the purged sessions ask anew.
  CMSessionManager& manager();
  // The now of the time-out scan (the system clock until set).
  void setClock(std::function<CMTime()> clock);

  // ---- an update run's session ----
  CMConfigHandle getActiveSessionHandle() const override;
  CMConfigHandle startUpdateSession(const char* userId) override;
  // Binds the session item registered under the handle as it is, without loading or
  // checking it (null unbinds).
  void restoreSession(const CMConfigHandle& handle) override;
  void endSession(const CMConfigHandle& handle) override;

 private:
  Parts parts_;
  std::function<CMTime()> clock_;  // under managerOnce_
  std::unique_ptr<CMSessionManager> manager_;
  std::once_flag managerOnce_;
};
