#include "manager/session_manager.h"

#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/lock_types.h"
#include "foundation/return_code.h"
#include "host/trace.h"
#include "manager/user_session.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_lock_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"
#include "objectmodel/session_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCF";
constinit const zebhost::TraceUnit kTrace(kUnit);

const CMObjectType kSessionType(CMObjectType::kUserSession);

}  // namespace

CMSessionManager::CMSessionManager(CMDirectoryPort& directory, CMItemLockPort& locks, CMItemFactoryPort& items,
                                   CMSessionPort& sessions, Clock clock, std::function<void()> beforeScan)
    : directory_(directory),
      locks_(locks),
      items_(items),
      sessions_(sessions),
      clock_(clock ? std::move(clock) : Clock([] { return CMTime(); })),
      beforeScan_(std::move(beforeScan)) {}

CMUserSession* CMSessionManager::findSession(const CMConfigHandle& handle) const {
  return dynamic_cast<CMUserSession*>(directory_.find(handle));
}

unsigned CMSessionManager::defineNewSession(const char* userId, CMConfigHandle& handle, const char* clientTime,
                                            int background) {
  // A failure is recorded and displayed by the frame, never passed on: the set's lock is
  // given back and the caller sees the code reached so far.
  unsigned rc = 0;
  const bool made = runRecoveryScope(
      kUnit, "CMConfiguration::defineNewSession",
      [&] {
        CMRootSetHold set(locks_, kSessionType, kLockExclusive);
        CMConfigItem* item = items_.createNewItem({.type = kSessionType}).item;
        auto* session = dynamic_cast<CMUserSession*>(item);
        if (session == nullptr) return false;
        session->rename(userId);
        handle = session->getHandle();
        if (!background && sessions_.isAccessCheckingEnabled()) {
          const unsigned refused = session->registerWithSecuritySystem();
          if (refused != 0) {
            // The set's lock is recursive for this thread, so ending inside it is safe.
            endSession(handle);
            handle = CMConfigHandle();
            rc = CMReturnCode(refused);
            return false;
          }
        }
        session->setBackgroundSession(background);
        if (clientTime != nullptr) {
          CMTime client;
          client.convertFromVTTime(clientTime);
          session->setSessionTime(client);
        }
        return true;
      },
      [](const CMException&) { return false; });
  if (made && kTrace.on(zebhost::kTraceFlow)) {
    zebhost::tracePrintf(kTrace.name(), "Creating new session with userid %s  Session handle %s", userId ? userId : "",
                         handle.externText().c_str());
  }
  return rc;
}

void CMSessionManager::endSession(const CMConfigHandle& handle) {
  // The ending thread lets go of the session first, also while quiescing, when the item
  // is no longer found and the shutdown frees it: a binding kept past the end names a
  // freed item (the background loop ends its own session, and the shutdown's thread
  // dumps follow).
  if (CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread(); thread != nullptr && !handle.isNull()) {
    const CMSessionItem* bound = thread->getActiveSession();
    if (bound != nullptr && bound->getHandle() == handle) thread->setActiveSession(static_cast<CMSessionItem*>(nullptr));
  }
  runRecoveryScope(
      kUnit, "CMConfiguration::endSession",
      [&] {
        CMUserSession* ending = nullptr;
        {
          CMRootSetHold set(locks_, kSessionType, kLockShared);
          ending = findSession(handle);
        }
        // The searches its client left go now: a running one counts as an active request,
        // and a removed session is deleted only once none is active. No lock is held
        // while they stop (their threads need the session).
        if (ending != nullptr) ending->endClientTransactions();
        CMRootSetHold set(locks_, kSessionType, kLockExclusive);
        if (CMUserSession* session = findSession(handle)) {
          items_.removeFromConfig(session);
          items_.remove(session);
        }
        return 0;
      },
      [](const CMException&) { return 0; });
  if (kTrace.on(zebhost::kTraceFlow)) {
    zebhost::tracePrintf(kTrace.name(), "Session with %s has ended", handle.externText().c_str());
  }
}

void CMSessionManager::scanForTimedOutSessions() {
  // Before the sessions drop their answers: the questions asked anew meet what is read now.
  if (beforeScan_) beforeScan_();
  runRecoveryScope(
      kUnit, "CMConfiguration::scanForTimedOutSessions",
      [&] {
        CMRootSetHold set(locks_, kSessionType, kLockExclusive);
        const CMTime now = clock_();
        int count = 0;
        while (directory_.getObject(kSessionType, count) != nullptr) ++count;
        // From the last entry to the first, so taking one out keeps the rest in place.
        for (int index = count - 1; index >= 0; --index) {
          auto* session = dynamic_cast<CMUserSession*>(directory_.getObject(kSessionType, index));
          if (session == nullptr) continue;
          if (session->isTimedOut(now)) {
            items_.removeFromConfig(session);
            items_.remove(session);
          } else {
            session->purgeOldAuthorizationRequests();
          }
        }
        return 0;
      },
      [](const CMException&) { return 0; });
}
