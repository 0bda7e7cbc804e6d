/*
 * Answers session questions by forwarding them to the parts it was given: the thread's binding,
 * the security profiles, the ownership table and a session manager made on demand. That manager in
 * turn asks this object whether access checking is on. For an update run, the caller notes the
 * current handle, starts the run's session, which replaces the thread's binding, and later
 * restores the noted handle and ends the run's session.
 */
#include "manager/session_role.h"

#include "foundation/config_mgr_thread.h"
#include "manager/application_role.h"
#include "manager/config_ownership_table.h"
#include "manager/security_profile.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/config_item.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/session_item.h"

namespace {

// The affinity of an update's session without access checking: every application.
constexpr const char* kAllApplications = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
// The session mode of an update run (update mode).
constexpr int kUpdateMode = 1;

}  // namespace

CMSessionRole::CMSessionRole(const Parts& parts) : parts_(parts) {}

// Defined here because the header only forward-declares CMSessionManager, and the unique_ptr needs
// the complete type to delete it.
CMSessionRole::~CMSessionRole() = default;

CMSessionManager& CMSessionRole::manager() {
  // Threads arriving together wait for one construction; if it throws, the flag stays unset and
  // the next call tries again.
  std::call_once(managerOnce_, [this] {
    // Tests the security part at each scan, not at construction, since it may be opened after the
    // manager is made.
    auto reload = [this] {
      if (parts_.security != nullptr) parts_.security->reload(parts_.log);
    };
    // The clock is also looked up per call, so one set after this point still takes effect.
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
  // Room for 100 characters and the terminating null.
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
  // The same answer as with security switched off, so callers need not tell the two apart.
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

// The argument order (kind first) selects the other overload, so this does not call itself.
unsigned CMSessionRole::acquireConfigurationOwnership(CMSessionItem& session, int kind) {
  return acquireConfigurationOwnership(static_cast<_ConfigType>(kind), session);
}

// This interface returns nothing, so the table's return code is dropped.
void CMSessionRole::releaseConfigurationOwnership(CMSessionItem& session, int kind) {
  releaseConfigurationOwnership(static_cast<_ConfigType>(kind), session);
}

// ---- an update run's session ----

CMConfigHandle CMSessionRole::getActiveSessionHandle() const {
  const CMSessionItem* session = getActiveSession();
  return session != nullptr ? session->getHandle() : CMConfigHandle();
}

CMConfigHandle CMSessionRole::startUpdateSession(const char* userId) {
  CMSessionManager& sessions = manager();
  CMConfigHandle handle;
  // Background flag 1 skips registration with the security system. The return code is not read:
  // the lookup below decides success.
  sessions.defineNewSession(userId, handle, nullptr, 1);
  CMUserSession* session = sessions.findSession(handle);
  if (session == nullptr) return CMConfigHandle();
  session->setMode(kUpdateMode);
  // The run works with its scheduler's own affinity, as a logon of that user would get
  // it; only without access checking does it reach every application.
  session->setAffinity(isAccessCheckingEnabled() ? parts_.applications.profileAffinity(*session, *this)
                                                 : CMAffinity(kAllApplications));
  session->setAuthorizationExempt(1);
  setActiveSession(session);
  return handle;
}

void CMSessionRole::restoreSession(const CMConfigHandle& handle) {
  // A session that has ended is no longer registered, so the lookup gives null and the thread is
  // unbound instead of keeping a stale pointer.
  CMConfigItem* item = handle.isNull() ? nullptr : parts_.directory.find(handle, {.load = false, .verify = false});
  setActiveSession(item != nullptr ? item->asSession() : nullptr);
}

// Clears the calling thread's binding only if it names this session, so one restored beforehand
// stays bound.
void CMSessionRole::endSession(const CMConfigHandle& handle) { manager().endSession(handle); }
