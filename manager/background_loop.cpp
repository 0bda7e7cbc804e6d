#include "manager/background_loop.h"

#include "foundation/config_environment.h"
#include "foundation/event.h"
#include "foundation/lock.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/settings.h"
#include "host/trace.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/background_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/sql_path_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCF";

constexpr int kNoApplicationsMessage = 63;
constexpr int kPrototypeUsageRebuiltMessage = 88;
constexpr int kInternalErrorMessage = 4;
constexpr int kInsertNodeFailure = 24;

}  // namespace

CMManagerBackgroundLoop::CMManagerBackgroundLoop(const Collaborators& collaborators, Clock clock, Interval interval)
    : host_(collaborators.host),
      sessions_(collaborators.sessions),
      requests_(collaborators.requests),
      event_(collaborators.event),
      applicationsLock_(collaborators.applicationsLock),
      hub_(collaborators.hub),
      sqlPath_(collaborators.sqlPath),
      log_(collaborators.log),
      clock_(clock ? std::move(clock) : Clock([] { return CMTime(); })),
      interval_(interval),
      lastLongBlock_(clock_()),
      // The short block has never run: the first pass runs it, so the agents that are
      // there at the start are known after the first wait, not after two.
      lastShortBlock_(lastLongBlock_ - interval.shortBlockSeconds - 1) {}

void CMManagerBackgroundLoop::runBackground() {
  // A start-up that failed has completed the quiesce already and freed what the steps
  // below would touch.
  if (host_.isQuiesceComplete()) return;
  runRecoveryScope(
      kUnit, "CMConfiguration::runBackground",
      [this] {
        if (startUp()) loop();
        return 0;
      },
      [](const CMException&) { return 0; });
  sessions_.endSession(backgroundSession_);
  setBackgroundSessionHandle(CMConfigHandle());
  if (host_.isQuiescing()) host_.completeQuiesce();
}

CMConfigHandle CMManagerBackgroundLoop::getBackgroundSessionHandle() const {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  return backgroundSession_;
}

void CMManagerBackgroundLoop::setBackgroundSessionHandle(const CMConfigHandle& handle) {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  backgroundSession_ = handle;
}

bool CMManagerBackgroundLoop::startUp() {
  CMConfigHandle handle;
  const bool sessionDefined = sessions_.defineNewSession("$Background", handle, nullptr, 1) == 0;
  setBackgroundSessionHandle(handle);
  CMUserSession* session = sessionDefined ? sessions_.findSession(backgroundSession_) : nullptr;
  if (session != nullptr) {
    session->setMode(1);
    session->setAffinity(CMAffinity(kAllApplications));
    session->setAuthorizationExempt(1);
    requests_.indicateBackgroundThread();
  }
  host_.runAutomaticImport();
  if (host_.applicationCount() <= 1) {
    log_.LogMessage(kNoApplicationsMessage);
    host_.startQuiesce(cmrc::wide(cmrc::kQuiesceNoApplication));
  } else if (!InsertNodeAtHub()) {
    host_.startQuiesce(cmrc::wide(cmrc::kQuiesceNodeNotRegistered));
  }
  if (host_.isQuiescing()) return sessionDefined;
  if (!CMEqualsIgnoringCase(zebhost::getSetting("ZEB_REBUILD_PROTO_REFS", "NO"), "YES")) return sessionDefined;
  unsigned rc;
  {
    CMRequestHold request(requests_, &host_);
    rc = host_.rebuildPrototypeUsage();
  }
  if (rc != 0) {
    host_.startQuiesce(rc);
    return false;
  }
  log_.LogMessage(kPrototypeUsageRebuiltMessage);
  return sessionDefined;
}

void CMManagerBackgroundLoop::loop() {
  for (;;) {
    event_.waitWithTimeout(interval_.waitMilliseconds);
    if (host_.isQuiescing()) return;
    if (CMUserSession* session = sessions_.findSession(backgroundSession_)) session->setHeartbeat();
    if (backgroundCheck() != 0) return;
  }
}

int CMManagerBackgroundLoop::backgroundCheck() {
  if (host_.isQuiescing()) return 1;
  if (!nodeActive_) {
    if (!InsertNodeAtHub()) {
      host_.startQuiesce(cmrc::wide(cmrc::kQuiesceNodeNotRegistered));
      return 0;
    }
    nodeActive_ = configNodeIsActive();
  }
  {
    // Never waits: a thread changing the application list only makes this pass skip
    // the applications.
    CMLockGuard applications(applicationsLock_, kLockShared, kLockNoWait);
    if (applications.granted()) host_.runApplicationsBackgroundProcessing();
  }
  bool relieved = false;
  if (host_.isMemoryShortage()) {
    host_.testContraction(1);
    host_.freeStorageDuringQuiesce();
    relieved = true;
  }
  const CMTime now = clock_();
  if (lastLongBlock_ < now - kLongBlockSeconds) {
    if (!relieved) host_.testContraction(0);
    CMRequestHold request(requests_, nullptr);
    if (!InsertNodeAtHub()) {
      host_.startQuiesce(cmrc::wide(cmrc::kQuiesceNodeNotRegistered));
      return 0;
    }
    sessions_.scanForTimedOutSessions();
    lastLongBlock_ = now;
  }
  if (lastShortBlock_ < now - interval_.shortBlockSeconds) {
    CMRequestHold request(requests_, nullptr);
    if (host_.isDiagnosticDumpRequested()) host_.writeDiagnosticDump();
    host_.scanForAllAgents();
    host_.scanScheduledUpdates();
    host_.saveBackgroundErrors();
    lastShortBlock_ = now;
  }
  return 0;
}

int CMManagerBackgroundLoop::InsertNodeAtHub() {
  const std::string origin = host_.getOriginNodeName();
  const std::string real = host_.getRealNodeName();
  if (origin.empty() || real.empty()) return 0;
  const int result =
      hub_.insertNode(zebhost::NodeRegistration{origin, real, "Y", "V", "QJ", "03.70.01", kNodeAffinity, "20"});
  if (result == zebhost::NodeTable::kInserted || result == zebhost::NodeTable::kAlreadyRegistered) return 1;
  log_.LogError(kInternalErrorMessage, kInsertNodeFailure, "INSERT_NODE_AT_HUB_FAIL",
                "CMConfiguration::InsertNodeAtHub", result);
  return 0;
}

int CMManagerBackgroundLoop::configNodeIsActive() {
  CMPooledRequest request(sqlPath_, sqlPath_.getRequest(kNodeStatusRequest, kNodeStatusQuery, nullptr));
  if (!request) {
    log_.LogError(kInternalErrorMessage, CM_Log::kCannotBuildSql, "CANT_BUILD_SQL",
                  "CMConfiguration::configNodeIsActive", 0);
    return 0;
  }
  const std::string origin = host_.getOriginNodeName();
  request->setParmMarker(0, origin.c_str());
  if (request->Open() != 0) return 0;
  if (request->fetch() != 0) return 0;
  int isNull = 0;
  char online[3] = {};
  if (!request->getColumnValue("Y7ONLINE", isNull, online, sizeof online) || isNull) return 0;
  return online[0] == 'Y' ? 1 : 0;
}

void CMManagerBackgroundLoop::wake() { event_.post(); }
