// A managed system's own exchange with its agent: the online test (a CONNECTION query
// whose success is trusted for a while) and the system commands that connect, start and
// create the system, each after the agent and any thru system are found online.

#include <cstdlib>
#include <string>

#include "agents/config_agent.h"
#include "agents/managed_system.h"
#include "agents/managed_system_internal.h"
#include "agents/sql_statements.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_thread_dump_port.h"
#include "objectmodel/store_port.h"

using namespace cmmgsys;

namespace {

// Catalogue messages written here.
constexpr int kThruNotOnlineMessage = 17;
constexpr int kAgentNotAvailableMessage = 19;
constexpr int kCannotConnectMessage = 20;
constexpr int kConnectedMessage = 21;
constexpr int kStartedMessage = 22;
constexpr int kCannotStartMessage = 23;
constexpr int kCreatedMessage = 24;
constexpr int kCannotCreateMessage = 25;

// Statuses and background errors of the online test and the commands (bare numbers).
constexpr unsigned kThruNotOnline = 6064;
constexpr unsigned kCannotConnect = 6065;
constexpr unsigned kCannotStart = 6066;
constexpr unsigned kCannotCreate = 6067;
// submitRCASQL answers this when the fetched reply row cannot be interpreted, so it is distinct
// from a failed fetch and from a refusal by the agent.
constexpr unsigned kNoReplyValue = 6251;
// fetch() answers this when there is no row. The online test treats that as an unreachable system
// and leaves the agent marked as it was, while other fetch failures mark the agent offline.
constexpr int kEndOfData = 514;
// The online query's RC for a system that cannot be reached now.
constexpr long kAgentNotReachableRC = 4;
// Audit log type of a system created through its agent.
constexpr int kCreatedAuditType = 10;

constexpr int kThruNameSize = 100;
constexpr int kAgentNameSize = 255;

// The text is used in log and trace lines; the agent itself gets the number, which submitRCASQL
// puts in marker 4.
const char* commandName(int commandType) {
  switch (commandType) {
    case CMManagedSystem::kDefine:
      return "DEFINE";
    case CMManagedSystem::kConnect:
      return "CONNECT";
    case CMManagedSystem::kStart:
      return "START";
    case CMManagedSystem::kStop:
      return "STOP";
    case CMManagedSystem::kDelete:
      return "DELETE";
    default:
      return "UNKNOWN";
  }
}

// A reply column read as a number; false when it is missing or null.
bool readNumber(CM_SQL_Request& request, const char* column, long& value) {
  // The value is cleared before the read and getColumnValue must answer 1, so a caller that
  // ignores the result, as isMgSysOnline does for a failing REASON, starts from 0 and not from an
  // older number.
  int isNull = 0;
  value = 0;
  return request.getColumnValue(column, isNull, value) == 1 && isNull == 0;
}

// Gives a pooled request back to the item's configuration when the scope ends.
class LentRequest {
 public:
  // A null request is accepted and makes the destructor do nothing, so the result of a failed
  // setup can be wrapped directly. The item is held by reference and must outlive this object.
  LentRequest(CMConfigItem& item, CM_SQL_Request* request) : item_(item), request_(request) {}
  ~LentRequest() { giveBack(); }
  LentRequest(const LentRequest&) = delete;
  LentRequest& operator=(const LentRequest&) = delete;
  CM_SQL_Request* get() const { return request_; }
  // Clearing the pointer lets callers give the request back early: the destructor then finds null
  // and does not return it twice. After this call get() answers null, and a pointer copied earlier
  // must not be used.
  void giveBack() {
    if (request_ != nullptr) item_.doneWith(request_);
    request_ = nullptr;
  }

 private:
  CMConfigItem& item_;
  CM_SQL_Request* request_;
};

}  // namespace
// ---- Online test ----

RCMStatus CMManagedSystem::isMgSysOnline() {
  const std::uint32_t now = static_cast<std::uint32_t>(CMConfigItemAttributeSet::now().seconds());
  CMItemHold hold(*this, kLockShared);
  // Only success is remembered: a failed test is repeated at the next call.
  if (online_.load() != 0 && lastOnlineTest_.load() + kOnlineTrustSeconds >= now) return RCMStatus(0);
  // The flag is cleared before the query, so each early return below leaves the system untrusted
  // without having to reset it.
  online_.store(0);
  lastOnlineTest_.store(now);

  CMConfigAgent* agent = findConfigAgent(1);
  if (agent == nullptr) return RCMStatus(cmrc::kNoAgentStatus);
  // A missing or offline agent ends the test before a request is borrowed, and its status is
  // passed on unchanged so that the caller can tell it from an unreachable system.
  RCMStatus status = isRCAOnline();
  if (status.getStatus() != 0) return status;

  const std::string thruNode = getThruNodeName();
  LentRequest lent(*this, getSQLRequest(CMSQLStatements::kSystemOnline,
                                        CMSQLStatements::text(CMSQLStatements::kSystemOnline),
                                        thruNode.c_str(), 0));
  CM_SQL_Request* request = lent.get();
  if (request == nullptr) return RCMStatus(cmrc::kNoEnvironment);
  // The system and its thru system by the names their agent knows them by.
  char agentSystemName[kThruNameSize] = "";
  getRCAMgSysName(agentSystemName, sizeof agentSystemName);
  char thruName[kThruNameSize] = "";
  getRCAThruName(thruName, sizeof thruName, nullptr);
  const char* application = getApplicationName();
  // Markers 0 to 3 are the agent, the system, the thru system and the application, in the same
  // order as setupSysCommand sets them. A missing application name is sent as empty text, since a
  // null pointer must not reach the marker.
  request->setParmMarker(0, agent->getNameText(150).c_str());
  request->setParmMarker(1, agentSystemName);
  request->setParmMarker(2, thruName);
  request->setParmMarker(3, application != nullptr ? application : "");
  // A failed open says something about the agent, not about the system, so the agent is marked
  // offline and the status is kAgentOpenFailed instead of kNotReachable.
  if (request->Open() != 0) {
    lent.giveBack();
    markConfigAgentOffline(0);
    return RCMStatus(cmrc::kAgentOpenFailed);
  }
  const int fetched = request->fetch();
  if (fetched == kEndOfData) return RCMStatus(kNotReachable);
  if (fetched != 0) {
    if (CM_Log* log = getLog())
      log->LogError(kInternalErrorMessage, CM_Log::kFetchFailed, "FETCH_FAILED",
                    "CMManagedSystem::isMgSysOnline", 0);
    lent.giveBack();
    markConfigAgentOffline(0);
    return RCMStatus(cmrc::kAgentFetchFailed);
  }
  long rc = 0;
  long reason = 0;
  const bool hasRC = readNumber(*request, "RC", rc);
  // A missing or null RC is handled like an RC of 4: both answer kNotReachable with return code 4
  // and reason 0. setupSysCommand relies on this status to decide whether trying to bring a thru
  // system online is worthwhile.
  if (!hasRC || rc == kAgentNotReachableRC) return RCMStatus(kNotReachable, static_cast<int>(kAgentNotReachableRC), 0);
  // Any other RC is a refusal by the agent. With RC 8 and REASON 12 the caller gets kAgentFailed
  // with 8 and 12, and no attempt to connect follows from that status in setupSysCommand.
  if (rc != 0) {
    readNumber(*request, "REASON", reason);
    if (CM_Log* log = getLog()) {
      log->LogError(kAgentErrorMessage, "CMManagedSystem::isMgSysOnline", static_cast<int>(rc), static_cast<int>(rc),
                    static_cast<int>(reason), static_cast<int>(reason), systemName().c_str());
    }
    return RCMStatus(cmrc::kAgentFailed, static_cast<int>(rc), static_cast<int>(reason));
  }
  online_.store(1);
  // REASON carries the platform type, MGSYSVER the system's version.
  if (readNumber(*request, "REASON", reason)) setPlatformType(static_cast<int>(reason));
  char version[32] = "";
  int isNull = 0;
  // The column is read as text and converted with atoi, so "510" sets level 510, while text that
  // does not start with a number sets 0. A null or unreadable column leaves the level as it was.
  if (request->getColumnValue("MGSYSVER", isNull, version, sizeof version, 0, 1, 1) == 1 && isNull == 0)
    setLevel(std::atoi(version));
  lent.giveBack();
  // A first successful contact is recorded as 1, replacing an empty value or 2; other values stay.
  // bringMgSysOnline reads this value after a failed start, and 1 there rules out creating the
  // system.
  const std::string prior = resolvedText(kPriorContact);
  if (prior.empty() || prior == "2") setPriorContact(1);
  return RCMStatus(0);
}

// ---- System commands ----

CM_SQL_Request* CMManagedSystem::getRCA_SQLRequest() {
  // Null means that there is no configuration or that getSQLRequest gave nothing; setupSysCommand
  // turns both into kNoEnvironment. The parameter markers are still to be set by the caller.
  if (getConfiguration() == nullptr) return nullptr;
  const std::string thruNode = getThruNodeName();
  return getSQLRequest(CMSQLStatements::kSystemCommand, CMSQLStatements::text(CMSQLStatements::kSystemCommand),
                       thruNode.c_str(), 0);
}

// Every null return comes with a failing status and a posted background error, so callers can
// return the status as it is. On success markers 0 to 3 are filled; submitRCASQL sets the command
// number in marker 4, and the caller sets the attributes in marker 5. The request must be given
// back by the caller.
CM_SQL_Request* CMManagedSystem::setupSysCommand(RCMStatus& status) {
  CMConfigAgent* agent = findConfigAgent(1);
  if (agent == nullptr) {
    postError(cmrc::kNoAgent);
    status = RCMStatus(cmrc::kNoAgentStatus);
    return nullptr;
  }
  const std::string agentName = agent->getNameText(kAgentNameSize);
  status = isRCAOnline();
  if (status.getStatus() != 0) {
    if (CM_Log* log = getLog()) log->LogError(kAgentNotAvailableMessage, systemName().c_str(), agentName.c_str());
    postError(cmrc::kAgentNotOnline);
    return nullptr;
  }
  char thruName[kNameSize] = "";
  getThruMgSysName(thruName, sizeof thruName);
  // Stays empty when the system has no thru system, and is then sent as an empty marker 2.
  char rcaThru[kThruNameSize] = "";
  if (thruName[0] != '\0') {
    CMManagedSystem* thru = getThruMgSys(thruName);
    if (thru == nullptr) {
      if (CM_Log* log = getLog()) log->LogError(kThruNotFoundMessage, systemName().c_str(), thruName);
      postError(cmrc::kThruSystemNotFound);
      status = RCMStatus(cmrc::kThruSystemNotFound);
      return nullptr;
    }
    // This test has to come before the thru system is brought online, because bringMgSysOnline
    // runs this same method on the thru system, and a loop of thru systems could then recurse
    // without end.
    if (thru->isCircularMgSys() == 1) {
      postError(cmrc::kThruSystemNotDirect);
      status = RCMStatus(cmrc::kThruSystemNotDirect);
      return nullptr;
    }
    status = thru->isMgSysOnline();
    // A thru system is connected or started, never created from here.
    if (status.getStatus() == kNotReachable) status = thru->bringMgSysOnline(0);
    if (status.getStatus() != 0) {
      if (CM_Log* log = getLog()) log->LogError(kThruNotOnlineMessage, systemName().c_str(), thruName);
      postError(kThruNotOnline);
      return nullptr;
    }
    getRCAThruName(rcaThru, sizeof rcaThru, thru);
  }
  CM_SQL_Request* request = getRCA_SQLRequest();
  if (request == nullptr) {
    if (CM_Log* log = getLog())
      log->LogError(kInternalErrorMessage, CM_Log::kCannotBuildSql, "CANT_BUILD_SQL",
                    "CMManagedSystem::setupSysCommand", 0);
    postError(cmrc::kNoEnvironment);
    status = RCMStatus(cmrc::kNoEnvironment);
    return nullptr;
  }
  const char* application = getApplicationName();
  char agentSystemName[kThruNameSize] = "";
  getRCAMgSysName(agentSystemName, sizeof agentSystemName);
  request->setParmMarker(0, agentName.c_str());
  request->setParmMarker(1, agentSystemName);
  request->setParmMarker(2, rcaThru);
  request->setParmMarker(3, application != nullptr ? application : "");
  return request;
}

// Expects markers 0 to 3 to be set already, and marker 5 if the command needs attributes.
// bringMgSysOnline calls it up to three times with one request, changing just markers 4 and 5
// between the calls. The log may be null.
RCMStatus CMManagedSystem::submitRCASQL(CM_SQL_Request* request, int commandType, const CM_Log* log) {
  request->setParmMarker(4, static_cast<long>(commandType));
  if (request->Open() != 0) {
    postError(cmrc::kAgentOpenFailed, request->getStatusCode());
    markConfigAgentOffline(0);
    return RCMStatus(cmrc::kAgentOpenFailed);
  }
  const int fetched = request->fetch();
  if (fetched != 0) {
    if (log != nullptr)
      log->LogError(kInternalErrorMessage, CM_Log::kFetchFailed, "FETCH_FAILED",
                    "CMManagedSystem::submitRCASQL", fetched);
    if (fetched == kEndOfData && kTrace.on(zebhost::kTraceError))
      zebhost::tracePrintf(kTrace.name(), "No reply row to %s for configured system %s", commandName(commandType),
                           systemName().c_str());
    // No reply row: what the path traced of this thread's statements shows what was sent.
    // The path dumps other failures itself.
    if (fetched == kEndOfData) {
      if (const CMSQLThreadDumpPort* path = request->getPathDiagnostics()) path->diagDumpForCurrentThread();
    }
    postError(cmrc::kAgentFetchFailed, fetched);
    markConfigAgentOffline(0);
    return RCMStatus(cmrc::kAgentFetchFailed);
  }
  long rc = 0;
  long reason = 0;
  // RC 0 succeeds without looking at REASON, but a nonzero RC needs one. RC 8 with REASON 12 gives
  // kAgentFailed with 8 and 12, whereas RC 8 with a null REASON gives kNoReplyValue and the 8 is
  // not passed on.
  if (!readNumber(*request, "RC", rc)) return RCMStatus(kNoReplyValue);
  if (rc == 0) return RCMStatus(0);
  if (!readNumber(*request, "REASON", reason)) return RCMStatus(kNoReplyValue);
  if (log != nullptr) {
    log->LogError(kAgentErrorMessage, commandName(commandType), static_cast<int>(rc), static_cast<int>(rc),
                  static_cast<int>(reason), static_cast<int>(reason), systemName().c_str());
  }
  return RCMStatus(cmrc::kAgentFailed, static_cast<int>(rc), static_cast<int>(reason));
}

RCMStatus CMManagedSystem::sendSysCommand(int commandType) {
  CMItemHold hold(*this, kLockExclusive);
  RCMStatus status;
  // Declared after the hold, so it is destroyed first and the request goes back while the item is
  // still held.
  LentRequest lent(*this, setupSysCommand(status));
  if (lent.get() == nullptr) return status;
  // copyInto adds only the keys the set lacks: the first set wins.
  CMAttributeSet merged;
  // The sets build up with the command: CONNECT sends the connect attributes, START adds the start
  // ones and DEFINE adds the create ones. If connect and start both supply a key, the connect
  // value is sent. STOP and DELETE collect nothing.
  if (commandType == kConnect || commandType == kStart || commandType == kDefine) {
    CMAttributeSet part;
    getConnectAttribute(part);
    merged.copyInto(part);
  }
  if (commandType == kStart || commandType == kDefine) {
    CMAttributeSet part;
    getStartAttribute(part);
    merged.copyInto(part);
  }
  if (commandType == kDefine) {
    CMAttributeSet part;
    getCreateAttribute(part);
    merged.copyInto(part);
  }
  // With nothing collected, marker 5 is not set here at all, unlike in bringMgSysOnline, which
  // sets it even from an empty set.
  if (!merged.isEmpty()) lent.get()->setParmMarker(5, blobOf(merged).c_str());
  return submitRCASQL(lent.get(), commandType, getLog());
}

// Tries connect, then start, then create, going on to a stronger command only after the weaker one
// failed and the status allows it. A successful command is followed by isMgSysOnline, whose status
// is the answer, so 0 means more than an accepted command.
RCMStatus CMManagedSystem::bringMgSysOnline(int allowCreate) {
  if (getConfiguration() == nullptr) return RCMStatus(cmrc::kNoConfiguration);
  CMItemHold hold(*this, kLockExclusive);
  const std::string name = getNameText(kThruNameSize);
  RCMStatus status;
  LentRequest lent(*this, setupSysCommand(status));
  CM_SQL_Request* request = lent.get();
  if (request == nullptr) return status;
  CM_Log* log = getLog();

  CMAttributeSet connect;
  getConnectAttribute(connect);
  request->setParmMarker(5, blobOf(connect).c_str());

  CMConfigAgent* agent = findConfigAgent(1);
  // The agent is asked again although setupSysCommand has just found it online. If it has dropped
  // out, its failed state is reset and one attempt is made to bring it back before the command is
  // given up.
  if (agent != nullptr && agent->isOnline().getStatus() != 0) {
    agent->resetFailed(0);
    agent->bringOnline(1, nullptr, nullptr);
    if (agent->isOnline().getStatus() != 0) {
      if (log != nullptr) log->LogError(kAgentNotAvailableMessage, name.c_str(), agent->getNameText(kAgentNameSize).c_str());
      postError(cmrc::kAgentNotOnline);
      return RCMStatus(kNotReachable, status.getReturnCode(), status.getReasonCode());
    }
  }

  status = submitRCASQL(request, kConnect, log);
  if (status.getStatus() == 0) {
    // The request is returned before isMgSysOnline runs, because that method may borrow a request
    // of its own.
    lent.giveBack();
    if (log != nullptr) log->LogMessage(kConnectedMessage, name.c_str());
    return isMgSysOnline();
  }
  if (kTrace.on(zebhost::kTraceError))
    zebhost::tracePrintf(kTrace.name(), "Failed to connect with configured system %s - status %i", name.c_str(),
                         static_cast<int>(status.getStatus()));
  // A refused connect takes the same status as a failed online test but keeps the agent's codes:
  // kAgentFailed with 8 and 12 becomes kNotReachable with 8 and 12. The tests below judge this
  // changed status; open and fetch failures reach them unchanged.
  if (status.getStatus() == cmrc::kAgentFailed) status = RCMStatus(kNotReachable, status.getReturnCode(), status.getReasonCode());

  // Start and connect attributes, start winning: sent by a start and kept for a create.
  CMAttributeSet started;
  getStartAttribute(started);
  started.copyInto(connect);
  // A nonzero answer skips the start attempt and goes straight to the create step.
  if (isMgSysNonexistent(status) == 0) {
    if (!(isMgSysUnavailable(status) && canBeStarted(status))) {
      lent.giveBack();
      if (log != nullptr) log->LogError(kCannotConnectMessage, name.c_str());
      postError(kCannotConnect, status.getReturnCode(), status.getReasonCode());
      return status;
    }
    // The same request is opened again; only the attributes here and the command number in
    // submitRCASQL differ from the connect.
    request->setParmMarker(5, blobOf(started).c_str());
    status = submitRCASQL(request, kStart, log);
    if (status.getStatus() == 0) {
      lent.giveBack();
      if (log != nullptr) log->LogMessage(kStartedMessage, name.c_str());
      return isMgSysOnline();
    }
    if (kTrace.on(zebhost::kTraceError))
      zebhost::tracePrintf(kTrace.name(), "Failed to start configured system %s - status %i", name.c_str(),
                           static_cast<int>(status.getStatus()));
    // A system contacted before is never created anew.
    if (resolvedText(kPriorContact) == "1") {
      lent.giveBack();
      if (log != nullptr) log->LogError(kCannotStartMessage, name.c_str());
      postError(kCannotStart, status.getReturnCode(), status.getReasonCode());
      return status;
    }
  }

  // The status judged here is that of the last command tried: the start if there was one,
  // otherwise the connect.
  if (allowCreate && canBeCreated(status)) {
    CMAttributeSet created;
    getCreateAttribute(created);
    // The create attributes were put in first and win over the start attributes, which in turn
    // already won over the connect ones.
    created.copyInto(started);
    request->setParmMarker(5, blobOf(created).c_str());
    status = submitRCASQL(request, kDefine, log);
    lent.giveBack();
    if (status.getStatus() == 0) {
      if (log != nullptr) log->LogMessage(kCreatedMessage, name.c_str());
      status = isMgSysOnline();
      if (CMConfigurationPorts* configuration = getConfiguration()) {
        // The audit record follows the accepted create command, whatever the online test just
        // before it answered. That test's status is still what the caller gets.
        if (configuration->store().hasAuditLog()) configuration->store().writeAuditRecordDirect(kCreatedAuditType, *this);
      }
    } else {
      if (log != nullptr) log->LogError(kCannotCreateMessage, name.c_str());
      postError(kCannotCreate, status.getReturnCode(), status.getReasonCode());
      if (kTrace.on(zebhost::kTraceError))
        zebhost::tracePrintf(kTrace.name(), "Failed to create configured system %s - status %i", name.c_str(),
                             static_cast<int>(status.getStatus()));
    }
    return status;
  }
  // Reached when creating is not allowed by the caller or by canBeCreated. The status returned is
  // that of the last failed command.
  lent.giveBack();
  if (log != nullptr) log->LogError(kCannotStartMessage, name.c_str());
  postError(kCannotStart, status.getReturnCode(), status.getReasonCode());
  return status;
}

// A 0 from this method or from isMgSysUnavailable ends a failed connect with kCannotConnect,
// unless isMgSysNonexistent answers nonzero. A 0 from canBeCreated keeps the create command from
// being sent.
int CMManagedSystem::canBeStarted(RCMStatus&) {
  return 0;
}
int CMManagedSystem::canBeCreated(RCMStatus&) {
  return 0;
}
int CMManagedSystem::isMgSysUnavailable(RCMStatus&) {
  return 0;
}
int CMManagedSystem::isMgSysNonexistent(RCMStatus&) {
  return 0;
}
// A getter that adds nothing leaves its set empty, so it contributes no keys to the attributes
// sent in marker 5.
void CMManagedSystem::getCreateAttribute(CMAttributeSet&) {}
void CMManagedSystem::getConnectAttribute(CMAttributeSet&) {}
void CMManagedSystem::getStartAttribute(CMAttributeSet&) {}
void CMManagedSystem::setLevel(int) {}
