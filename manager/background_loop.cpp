/*
 * One thread brings the configuration into service and then repeats passes of periodic work until
 * a quiesce. runBackground calls startUp, then loop, which sleeps on the event and calls
 * backgroundCheck, and at the end it closes the session and completes the quiesce. The quiesce
 * control is the shared stop signal: a step that cannot register the node only starts the quiesce,
 * and the loop sees it after its next wait. Two last-run times decide which passes include the
 * long and the short block.
 */
#include "manager/background_loop.h"

#include "foundation/config_environment.h"
#include "foundation/event.h"
#include "foundation/lock.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/settings.h"
#include "host/trace.h"
#include "manager/diagnostics.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/background_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/sql_path_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCF";
// The configuration's trace: its dump class asks for a diagnostic dump in every short
// block.
const zebhost::TraceUnit kConfigurationTrace("ZEBCCONF");

constexpr int kNoApplicationsMessage = 63;
constexpr int kPrototypeUsageRebuiltMessage = 88;
constexpr int kInternalErrorMessage = 4;
constexpr int kInsertNodeFailure = 24;

}  // namespace

// With the default interval and a clock at 1000, the short block's time becomes 969, which is
// below 1000 - 30, so the first pass runs it. The long block first runs at 1301. Both times are
// computed from members declared before them, so the declaration order in the class matters.
CMManagerBackgroundLoop::CMManagerBackgroundLoop(const Collaborators& collaborators, Clock clock, Interval interval)
    : parts_(collaborators),
      clock_(clock ? std::move(clock) : Clock([] { return CMTime(); })),
      interval_(interval),
      lastLongBlock_(clock_()),
      // The short block has never run: the first pass runs it, so the agents that are
      // there at the start are known after the first wait, not after two.
      lastShortBlock_(lastLongBlock_ - interval.shortBlockSeconds - 1) {}

void CMManagerBackgroundLoop::runBackground() {
  // A start-up that failed has completed the quiesce already and freed what the steps
  // below would touch.
  if (parts_.quiesce.isQuiesceComplete()) return;
  // A CMException ends start-up or the loop here and goes no further, so the session is still
  // ended and a running quiesce still completed below.
  runRecoveryScope(
      kUnit, "CMConfiguration::runBackground",
      [this] {
        if (startUp()) loop();
        return 0;
      },
      [](const CMException&) { return 0; });
  parts_.sessions.endSession(backgroundSession_);
  setBackgroundSessionHandle(CMConfigHandle());
  // Without a background session the loop never runs and perhaps nothing has asked for a quiesce;
  // then none is completed.
  if (parts_.quiesce.isQuiescing()) parts_.quiesce.completeQuiesce();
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
  const bool sessionDefined = parts_.sessions.defineNewSession("$Background", handle, nullptr, 1) == 0;
  setBackgroundSessionHandle(handle);
  CMUserSession* session = sessionDefined ? parts_.sessions.findSession(backgroundSession_) : nullptr;
  if (session != nullptr) {
    session->setMode(1);
    session->setAffinity(CMAffinity(kAllApplications));
    session->setAuthorizationExempt(1);
    parts_.requests.indicateBackgroundThread();
  }
  // The loop's own thread carries the background session the import runs under.
  parts_.imports.autoImport();
  // A list of one entry still counts as no applications; the loop needs at least two to go on.
  if (parts_.applications.size() <= 1) {
    parts_.log.LogMessage(kNoApplicationsMessage);
    startQuiesce(cmrc::kQuiesceNoApplication);
  } else if (!InsertNodeAtHub()) {
    startQuiesce(cmrc::kQuiesceNodeNotRegistered);
  }
  // The answer tells only whether the session was defined. A quiesce begun above is noticed by the
  // loop itself.
  if (parts_.quiesce.isQuiescing()) return sessionDefined;
  // Usage counts are kept as prototypes are used and released, so the rebuild an
  // operator asks for finds nothing to change and only reports.
  if (CMEqualsIgnoringCase(zebhost::getSetting("ZEB_REBUILD_PROTO_REFS", "NO"), "YES")) {
    parts_.log.LogMessage(kPrototypeUsageRebuiltMessage);
  }
  return sessionDefined;
}

void CMManagerBackgroundLoop::startQuiesce(std::uint32_t number) {
  parts_.quiesce.startQuiesce(CMReturnCode(cmrc::wide(number)));
}

void CMManagerBackgroundLoop::loop() {
  for (;;) {
    parts_.event.waitWithTimeout(interval_.waitMilliseconds);
    if (parts_.quiesce.isQuiescing()) return;
    // The session is looked up by handle in each pass, so one that is gone costs only the
    // heartbeat.
    if (CMUserSession* session = parts_.sessions.findSession(backgroundSession_)) session->setHeartbeat();
    if (backgroundCheck() != 0) return;
  }
}

int CMManagerBackgroundLoop::backgroundCheck() {
  if (parts_.quiesce.isQuiescing()) return 1;
  // Until the node table reports the node online, each pass registers it again and asks again.
  // Once set, the mark is never cleared, and only the long block renews the registration.
  if (!nodeActive_) {
    if (!InsertNodeAtHub()) {
      startQuiesce(cmrc::kQuiesceNodeNotRegistered);
      return 0;
    }
    nodeActive_ = configNodeIsActive();
  }
  {
    // Never waits: a thread changing the application list only makes this pass skip
    // the applications.
    CMLockGuard applications(parts_.applicationsLock, kLockShared, kLockNoWait);
    if (applications.granted()) parts_.applications.backgroundProcessing();
  }
  // Remembers that contraction was already tested for a shortage, so that the long block does not
  // test it a second time in the same pass.
  bool relieved = false;
  if (parts_.storage.isMemoryShortage()) {
    parts_.storage.testContraction(1);
    parts_.storage.freeStorageDuringQuiesce();
    relieved = true;
  }
  const CMTime now = clock_();
  // The comparison is strict: after a run at 1000 the block is not due at 1300 but at 1301. The
  // time is recorded at the end, so a refused registration leaves it unchanged and also skips the
  // short block.
  if (lastLongBlock_ < now - kLongBlockSeconds) {
    if (!relieved) parts_.storage.testContraction(0);
    CMRequestHold request(parts_.requests, nullptr);
    if (!InsertNodeAtHub()) {
      startQuiesce(cmrc::kQuiesceNodeNotRegistered);
      return 0;
    }
    parts_.sessions.scanForTimedOutSessions();
    lastLongBlock_ = now;
  }
  if (lastShortBlock_ < now - interval_.shortBlockSeconds) {
    CMRequestHold request(parts_.requests, nullptr);
    if (kConfigurationTrace.on(zebhost::kTraceDump)) parts_.diagnostics.diagDump();
    parts_.agents.scanForAllAgents();
    parts_.updates.scanScheduledUpdates();
    parts_.errors.saveBackgroundErrors();
    lastShortBlock_ = now;
  }
  return 0;
}

int CMManagerBackgroundLoop::InsertNodeAtHub() {
  const std::string origin = parts_.originNode;
  const std::string real = parts_.realNode;
  // An unknown name counts as a failed registration, but no message is logged for it.
  if (origin.empty() || real.empty()) return 0;
  const int result = parts_.hub.insertNode(
      zebhost::NodeRegistration{origin, real, "Y", "V", "QJ", "03.70.01", kNodeAffinity, "20"});
  if (result == zebhost::NodeTable::kInserted || result == zebhost::NodeTable::kAlreadyRegistered) return 1;
  parts_.log.LogError(kInternalErrorMessage, kInsertNodeFailure, "INSERT_NODE_AT_HUB_FAIL",
                      "CMConfiguration::InsertNodeAtHub", result);
  return 0;
}

int CMManagerBackgroundLoop::configNodeIsActive() {
  CMSQLPathPort& path = parts_.sqlPath;
  CMPooledRequest request(path, path.getRequest(kNodeStatusRequest, kNodeStatusQuery, nullptr));
  if (!request) {
    parts_.log.LogError(kInternalErrorMessage, CM_Log::kCannotBuildSql, "CANT_BUILD_SQL",
                        "CMConfiguration::configNodeIsActive", 0);
    return 0;
  }
  const std::string origin = parts_.originNode;
  // The local copy keeps the node name valid through Open and fetch.
  request->setParmMarker(0, origin.c_str());
  if (request->Open() != 0) return 0;
  if (request->fetch() != 0) return 0;
  int isNull = 0;
  char online[3] = {};
  // A failed query, no row, a null column and anything that does not begin with 'Y' all count as
  // not online, so the next pass tries again.
  if (!request->getColumnValue("Y7ONLINE", isNull, online, sizeof online) || isNull) return 0;
  return online[0] == 'Y' ? 1 : 0;
}

// A wake only shortens the sleep. The blocks still go by their own times: 10 seconds after a short
// block, a woken pass serves the applications but not the agents.
void CMManagerBackgroundLoop::wake() { parts_.event.post(); }
