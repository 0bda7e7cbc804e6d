// The request sets: one exchange with a managed system's configuration agent that posts
// every request of the set and hands the agent's replies to them.

#include "agents/rc_update_set.h"

#include <algorithm>
#include <string>

#include "agents/sql_statements.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_agent_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_request_port.h"

namespace {

// Room for the names the markers and the messages carry.
constexpr int kSystemNameRoom = 200;
// The agent's name is read twice in execute: with this room for the marker and with
// kSystemNameRoom for the message of an agent that is not online.
constexpr int kAgentNodeRoom = 128;
constexpr int kMarkerNameRoom = 100;
constexpr int kOriginNodeRoom = 150;

std::string nameOf(const CMConfigItem& item, int room) { return item.getNameText(room); }

}  // namespace

CMRCRequestSet::CMRCRequestSet(const CMConfigHandle& handle, CMManagedSystemItem* system,
                               CMDefErrorSet* errors)
    : handle_(handle), system_(system), errors_(errors) {}

// The place in the vector fixes the correlation id, index 0 being id 1, so the order must not
// change between posting and polling. A null request is dropped and takes no id.
void CMRCRequestSet::insert(CMRCRequest* request) {
  if (request != nullptr) requests_.emplace_back(request);
}

CM_Log* CMRCRequestSet::getLog() const {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  return configuration != nullptr ? configuration->runtime().getLog() : nullptr;
}

std::string CMRCRequestSet::systemName() const {
  return system_ != nullptr ? nameOf(*system_, kSystemNameRoom) : std::string(" ");
}

// With no item given the error is about the set's system, which may itself be null. Without a
// configuration there is nowhere to post it and the call does nothing.
void CMRCRequestSet::postError(std::uint32_t code, const CMConfigItem* item, int agentRc, int agentReason) const {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return;
  CMBackgroundError::Details details;
  details.agentReturnCode = agentRc;
  details.agentReasonCode = agentReason;
  const CMConfigItem* about = item != nullptr ? item : system_;
  // Kept for background work only: a client's own request reads the definition errors.
  configuration->background().postBackgroundError(CMBackgroundError(CMReturnCode(code), about, details), 1);
}

// Needs both an error set and a system; with either missing the status goes unrecorded here, and
// callers rely on postError for the other channel.
void CMRCRequestSet::addSystemDefError(const RCMStatus& status) const {
  if (errors_ != nullptr && system_ != nullptr) errors_->insert(system_->getRCMDefError(status));
}

int CMRCRequestSet::cancel() {
  for (const auto& request : requests_) request->cancel();
  // Completion is set even for an empty set, so a later execute returns kSetCancelled without
  // contacting the agent.
  completed_ = 1;
  returnCode_ = kSetCancelled;
  return returnCode_;
}

// Null means no statement could be had, and both callers must test for it. A borrowed request has
// to be given back, which execute leaves to CMPooledRequest.
CM_SQL_Request* CMRCRequestSet::borrow(int requestType) const {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr || system_ == nullptr) return nullptr;
  const std::string thruNode = system_->getThruNodeName();
  // An empty thru node is passed as null. The string is a local, so its c_str is good only for the
  // duration of this call.
  return configuration->sqlRequests().findSQLRequest(requestType, CMSQLStatements::text(requestType),
                                                     thruNode.empty() ? nullptr : thruNode.c_str(),
                                                     system_->getApplicationId());
}

// Sets the return code but not completed_; each caller in execute completes the set itself.
void CMRCRequestSet::noStatement() {
  if (CM_Log* log = getLog()) {
    log->LogError(4, CM_Log::kCannotBuildSql, CM_Log::getSQLErrorName(CM_Log::kCannotBuildSql),
                  "CMRCRequestSet::execute", 0);
  }
  postError(cmrc::kNoEnvironment, nullptr, 0, 0);
  addSystemDefError(RCMStatus(cmrc::kNoEnvironment));
  returnCode_ = kSetFailed;
}

// Fills the markers that stay the same for the whole exchange, once per borrowed statement; the
// requests set their own markers afterwards. The set's getParmMarker translates each logical
// marker into a position.
void CMRCRequestSet::setShared(CM_SQL_Request& request, _SchedRequestType type,
                               const SharedMarkers& values) const {
  auto text = [&](_ParmMarker marker, const std::string& value) {
    // Position 0 is a real marker (the origin node), so only a negative position means that the
    // statement lacks it and the value is skipped.
    if (const int at = getParmMarker(type, marker); at >= 0) request.setParmMarker(at, value.c_str());
  };
  auto number = [&](_ParmMarker marker, long value) {
    if (const int at = getParmMarker(type, marker); at >= 0) request.setParmMarker(at, value);
  };
  number(kReqType, getSchedRequestType(type));
  number(kLuwId, static_cast<int>(handle_));
  text(kOriginNode, values.agentName);
  text(kMgSys, values.systemName);
  text(kThruMgSys, values.thruName);
  text(kCAppl, values.application);
  if (type == kPost) text(kUserId, values.userId);
}

// Order matters here: agent found, agent online, post borrowed and returned, reply borrowed,
// replies polled. Every way out by return leaves the set completed, so a set is sent at most once.
int CMRCRequestSet::execute() {
  if (completed_) return returnCode_;
  // Nothing is looked up or posted for an empty set, which keeps its initial kAllAnswered.
  if (requests_.empty()) {
    completed_ = 1;
    return returnCode_;
  }
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  CMConfigAgentItem* agent = system_ != nullptr ? system_->findConfigAgentItem(1) : nullptr;
  if (agent == nullptr || configuration == nullptr) {
    if (errors_ != nullptr) {
      // Zero-filled, so without a system the error carries an empty origin name.
      char origin[kOriginNodeRoom] = {};
      if (system_ != nullptr) system_->buildRCAOriginNodeName(origin, sizeof origin);
      errors_->insert(new CMDefError(system_ != nullptr ? system_->getHandle() : CMConfigHandle(),
                                     static_cast<int>(cmrc::wide(cmrc::kNoAgentStatus)), 0, nullptr,
                                     CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 5, "", "",
                                     "", "", origin));
    }
    // Cancelling first gives the set the kSetCancelled that is returned below; postError does not
    // touch the return code.
    cancel();
    postError(cmrc::kNoAgent, nullptr, 0, 0);
    return returnCode_;
  }
  const std::string agentName = nameOf(*agent, kSystemNameRoom);
  if (const RCMStatus online = agent->isOnline(); online.getStatus() != 0) {
    if (errors_ != nullptr) {
      errors_->insert(new CMDefError(system_->getHandle(), static_cast<int>(cmrc::wideIfBare(online.getStatus())), 0,
                                     nullptr, CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 5,
                                     "", "", "", "", agentName.c_str()));
    }
    cancel();
    postError(online.getStatus(), nullptr, online.getReturnCode(), online.getReasonCode());
    return returnCode_;
  }

  SharedMarkers shared;
  shared.agentName = nameOf(*agent, kAgentNodeRoom);
  char buffer[kMarkerNameRoom] = {};
  system_->getRCAMgSysName(buffer, sizeof buffer);
  shared.systemName = buffer;
  // The buffer is reused, so it is emptied first; otherwise a call that writes nothing would leave
  // the system name standing as the thru name.
  buffer[0] = '\0';
  system_->getRCAThruName(buffer, sizeof buffer, nullptr);
  shared.thruName = buffer;
  // A null name leaves the marker value an empty string, as does a missing session for the user id
  // below.
  if (const char* application = system_->getApplicationName()) shared.application = application;
  if (const CMSessionItem* session = configuration->sessions().getActiveSession())
    shared.userId = nameOf(*session, kMarkerNameRoom);
  {
    // Given back before the replies are asked for, and on every way out, exceptions of
    // a request's own execute included.
    CMPooledRequest<CMSqlRequestPort> post(configuration->sqlRequests(), borrow(postStatementType(*agent)));
    if (!post) {
      // cancel must come before noStatement: it writes kSetCancelled, which noStatement then
      // replaces with kSetFailed, the code that is returned.
      cancel();
      noStatement();
      return returnCode_;
    }
    // Must follow postStatementType, called while borrowing above, because an update set decides
    // there whether its statement has a user id marker.
    setShared(*post, kPost, shared);
    // Also serves as the loop's flag: as soon as it differs from kAllAnswered, no further request
    // is posted.
    returnCode_ = kAllAnswered;
    int correlationId = 0;
    for (const auto& request : requests_) {
      ++correlationId;
      // With three requests and the second not accepted, the first stays posted, the third is
      // cancelled unsent, and the set ends as kIncomplete without asking for replies.
      if (returnCode_ != kAllAnswered) {
        request->cancel();
      } else if (request->execute(*post, correlationId, *this) != CMRCRequest::kAccepted) {
        returnCode_ = kIncomplete;
      }
    }
  }
  if (returnCode_ != kAllAnswered) {
    completed_ = 1;
    return returnCode_;
  }

  CMPooledRequest<CMSqlRequestPort> reply(configuration->sqlRequests(), borrow(replyStatementType()));
  if (!reply) {
    noStatement();
    completed_ = 1;
    return returnCode_;
  }
  setShared(*reply, kReply, shared);
  poll(*reply, *agent);
  completed_ = 1;
  return returnCode_;
}

// Each pass opens the reply statement anew and reads its rows to the end. Rows with 222 or 223 ask
// for another pass, other codes either steer the loop or belong to one request. Needs a current
// configuration, which execute has checked.
void CMRCRequestSet::poll(CM_SQL_Request& reply, const CMConfigItem& agent) {
  CMActualPort& actuals = CMConfigurationPorts::current()->actuals();
  // At least one, so that the loop's count starts above zero whatever the configured number is.
  const int retries = std::max(actuals.getNumAgentRetries(), 1);
  int remaining = retries;
  bool wait = false;
  bool lost = false;
  int lostReason = 0;
  int pollsAtOnce = 0;
  do {
    // A pass is the last one unless a row says otherwise, so a reply without rows ends the
    // polling. When 222 and 223 both occur in a pass, the later row decides about waiting.
    bool stop = true;
    if (const int opened = reply.Open(); opened != 0) {
      addSystemDefError(RCMStatus(cmrc::kAgentOpenFailed));
      returnCode_ = kSetFailed;
      postError(cmrc::kAgentOpenFailed, nullptr, opened, 0);
      break;
    }
    int fetched = 0;
    while ((fetched = reply.fetch()) == 0) {
      long rc = 0;
      long reason = 0;
      long correlationId = 0;
      if (!readNumberColumn(reply, getReturnCodeColumnName(), rc) ||
          !readNumberColumn(reply, getReasonCodeColumnName(), reason) ||
          !readNumberColumn(reply, getCorrelIdColumnName(), correlationId)) {
        // Leaves the row loop with a value that is not kEndOfData, so the row is handled as a
        // failed fetch below.
        fetched = CM_SQL_Request::kBadRowValue;
        break;
      }
      if (rc == cmrca::kNotComplete) {
        stop = false;
        wait = true;
      } else if (rc == cmrca::kPollNow) {
        stop = false;
        wait = false;
      } else if (rc == cmrca::kComplete) {
        // Changes neither stop nor wait: a 222 or 223 read earlier in the same pass still leads to
        // another poll.
        continue;
      } else if (rc == cmrca::kRequestLost) {
        lostReason = static_cast<int>(reason);
        stop = true;
        wait = false;
        lost = true;
        postError(cmrc::kAgentLostRequest, &agent, cmrca::kRequestLost, lostReason);
      } else {
        // Valid ids run from 1 to the number of requests. With three requests, 0 and 4 are
        // skipped; testing for a positive value first keeps a negative id from becoming a huge
        // unsigned one.
        if (correlationId <= 0 || static_cast<std::size_t>(correlationId) > requests_.size()) continue;
        CMRCRequest& request = *requests_[static_cast<std::size_t>(correlationId - 1)];
        // The retries bound the waiting since the last answer to a request, not the whole
        // exchange; a slow agent that keeps answering is not cut off.
        remaining = retries;
        if (rc == 0) {
          request.success(reply);
        } else {
          // One failure marks the set, but the rows that follow are still handed to their
          // requests.
          returnCode_ = kSetFailed;
          request.failed(reply, static_cast<int>(rc), static_cast<int>(reason), *this);
          postError(cmrc::kAgentFailed, nullptr, static_cast<int>(rc), static_cast<int>(reason));
        }
      }
    }
    if (fetched != CM_SQL_Request::kEndOfData) {
      if (CM_Log* log = getLog()) {
        log->LogError(4, CM_Log::kFetchFailed, CM_Log::getSQLErrorName(CM_Log::kFetchFailed),
                      "CMRCRequestSet::execute", fetched);
      }
      addSystemDefError(RCMStatus(cmrc::kAgentFetchFailed));
      returnCode_ = kIncomplete;
      postError(cmrc::kAgentFetchFailed, nullptr, fetched, 0);
    }
    if (stop) break;
    // An agent that keeps answering "poll now" is given a second after a run of such
    // passes, and the run counts as one pass of waiting.
    if (!wait && ++pollsAtOnce < kMaxImmediatePolls) continue;
    pollsAtOnce = 0;
    if (remaining > 0) {
      // With 3 retries and only 222 answered, three polls are made, each followed by a wait, and
      // the loop then ends.
      --remaining;
      actuals.waitForAgent(1);
    }
  } while (remaining != 0);
  // Reached from every end of the loop, since a request may be left without its reply in each
  // case.
  reportUnanswered(lost, lostReason);
}

void CMRCRequestSet::reportUnanswered(bool lost, int lostReason) {
  for (auto request = requests_.rbegin(); request != requests_.rend(); ++request) {
    // Anything other than kAccepted is already settled. The search runs from the back and returns
    // at the first hit, so two unanswered requests still add just one definition error.
    if ((*request)->getReturnCode() != CMRCRequest::kAccepted) continue;
    returnCode_ = kIncomplete;
    addSystemDefError(lost ? RCMStatus(cmrc::kAgentLostRequest, 0, lostReason) : RCMStatus(cmrc::kNoAgentReply));
    return;
  }
}

// ---- the two kinds of set ----

namespace {

// The markers both post statements share; the last column is the reply statement's.
int sharedMarker(CMRCRequestSet::_SchedRequestType type, CMRCRequestSet::_ParmMarker marker) {
  const bool post = type == CMRCRequestSet::kPost;
  switch (marker) {
    case CMRCRequestSet::kReqType:
      return post ? 7 : 2;
    case CMRCRequestSet::kLuwId:
      return post ? 9 : 3;
    case CMRCRequestSet::kOriginNode:
      // The origin node comes first in the posts and in the replies alike.
      return 0;
    case CMRCRequestSet::kMgSys:
      return post ? 1 : 4;
    case CMRCRequestSet::kThruMgSys:
      return post ? 2 : 5;
    case CMRCRequestSet::kCAppl:
      return post ? 3 : 1;
    default:
      // Tells setShared to leave the value out; the user id and last markers end here unless the
      // set has handled them itself.
      return -1;
  }
}

}  // namespace

int CMRCUpdateSet::getParmMarker(_SchedRequestType type, _ParmMarker marker) const {
  // Depends on useUserId_, so it answers -1 until postStatementType has chosen the statement with
  // the user.
  if (type == kPost && marker == kUserId) return useUserId_ ? 12 : -1;
  if (type == kPost && marker == kLast) return 11;
  return sharedMarker(type, marker);
}

// Chooses the statement and records the choice for getParmMarker, so that text and markers agree.
// All of agent support, the system's setting and an active session are required. The managed
// system must not be null, which execute has ensured.
int CMRCUpdateSet::postStatementType(const CMConfigAgentItem& agent) {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  const bool withUser = agent.supportsUserId() && getManagedSystem()->useSessionIdForUpdates() &&
                        configuration != nullptr && configuration->sessions().getActiveSession() != nullptr;
  useUserId_ = withUser ? 1 : 0;
  return withUser ? CMSQLStatements::kUpdatePostWithUser : CMSQLStatements::kUpdatePost;
}

int CMRCUpdateSet::replyStatementType() const { return CMSQLStatements::kUpdateReplies; }

int CMRCActionSet::getParmMarker(_SchedRequestType type, _ParmMarker marker) const {
  // Without an active session the action post carries an empty user id.
  if (type == kPost && marker == kUserId) return getManagedSystem()->useSessionIdForUpdates() ? 11 : -1;
  return sharedMarker(type, marker);
}

// One statement serves with and without a user id; the difference lies only in whether
// getParmMarker gives the marker a position.
int CMRCActionSet::postStatementType(const CMConfigAgentItem&) { return CMSQLStatements::kActionPost; }

int CMRCActionSet::replyStatementType() const { return CMSQLStatements::kActionReplies; }

// The set owns the request from here on, and the caller must not delete it.
void CMRequestSets::insert(CMRCUpdateSet& set, CMRCResourceUpdate* request) const { set.insert(request); }

// Destroys the requests still in the set along with it, so pointers obtained from the set end here
// too. Null is allowed.
void CMRequestSets::discard(CMRCUpdateSet* set) const { delete set; }
