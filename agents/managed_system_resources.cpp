// A managed system's actual resources: the GETRESOURCE exchange with its agent (posts of
// the wanted elements, then polling for the answer rows), the resource name table that
// bulk work looks names up in, and the default groups that resources from the actual
// system are placed in.

#include <algorithm>
#include <cstdio>
#include <string>

#include "agents/managed_system.h"
#include "agents/managed_system_internal.h"
#include "agents/rc_update_set.h"
#include "agents/sql_statements.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/exception.h"
#include "host/trace.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/cached_resource.h"
#include "objectmodel/config_agent_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/handle_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_request_port.h"
#include "objectmodel/sql_thread_dump_port.h"

#include "agents/agent_exchange.h"

using namespace cmmgsys;

namespace {

constexpr const char* kFetchFunction = "CMManagedSystem::getAllResources2";
constexpr const char* kPostFunction = "CMManagedSystem::sendGetResourceRequest";

// Statuses (bare) and background errors of the exchange.
constexpr unsigned kNoConfiguration = 6009;
constexpr unsigned kUnknownCorrelation = 6068;
constexpr unsigned kRetriesSpent = 6069;
constexpr unsigned kAgentRefused = 6163;
// The low sixteen bits repeat the bare status (0x17B4 is 6068, 0x17B5 is 6069), so a status and
// its background error have to be changed together.
constexpr unsigned kUnknownCorrelationError = 0x4217B4;
constexpr unsigned kRetriesSpentError = 0x4217B5;
constexpr unsigned kUnsupportedTypeError = 0x4217ED;

// Catalogue messages and internal error numbers of message 4.
constexpr int kRetryTimeoutMessage = 15;
constexpr int kNoDataMessage = 55;
constexpr int kBadCorrelator = 30;

// Agent reply codes of the poll besides the request sets' own.
constexpr long kTypeUnsupported = 707;
constexpr long kElementErrorQuiet = 36;
// A REASON that means the system's code page is wrong.
constexpr long kBadCodePage = 3049;

// Markers of the post and the poll.
enum PostMarker { kPostOrigin = 0, kPostSystem, kPostThru, kPostApplication, kPostType, kPostUnit, kPostBlob, kPostUser };
// The values are the marker numbers given to setParmMarker, and the poll's order is not the
// post's: the system is marker 1 in the post but 4 in the poll.
enum PollMarker { kPollOrigin = 0, kPollApplication, kPollType, kPollUnit, kPollSystem, kPollThru };
constexpr long kPostRequestType = 1;
constexpr long kPollRequestType = 3;

// The request attribute of one element: pattern, type, correlation id, qualifier.
constexpr short kRequestInfoKey = 80;

constexpr int kNameRoom = 200;
constexpr int kMarkerRoom = 100;

// Default groups.
constexpr const char* kDefaultGroupName = "$Default_Group";
constexpr const char* kDynamicGroupName = "$Dynamic_Resources";
// A suffix such as .0001 adds five characters, so a numbered group name is at most 43 + 5 = 48
// long.
constexpr std::size_t kGroupNameCut = 43;
constexpr int kMaxGroupSequence = 9999;

// Null, empty and unreadable columns all come back as an empty string, so callers cannot tell them
// apart. The buffer takes the reported length and is then cut at its first null byte.
std::string textColumn(CM_SQL_Request& request, const char* column) {
  const int length = request.getColumnValueLength(column);
  if (length <= 0) return "";
  std::string value(static_cast<std::size_t>(length), '\0');
  int isNull = 0;
  if (request.getColumnValue(column, isNull, value.data(), length) != 1 || isNull != 0) return "";
  value.resize(std::char_traits<char>::length(value.c_str()));
  return value;
}

std::string stripBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string decimal(long value) { return std::to_string(value); }

// What the SQL path traced of this thread's statements, for an exchange that failed or
// timed out; nothing when the path that lent the request keeps no trace.
void dumpThreadStatements(const CM_SQL_Request& request) {
  if (const CMSQLThreadDumpPort* path = request.getPathDiagnostics()) path->diagDumpForCurrentThread();
}

}  // namespace

// What one fetch shares between its posts and its polls.
struct CMManagedSystem::ResourceFetch {
  CMConfigurationPorts* configuration = nullptr;
  CMConfigAgentItem* agent = nullptr;
  std::string agentName;
  std::string systemName;   // getName, for messages and texts
  std::string rcaName;      // MGSYS
  std::string thruName;     // THRUMGSYS
  std::string application;  // CAPPL
  std::string userId;       // USERID of the type-18 post
  // A new handle id that the posts and the polls both carry, which ties the answers to this fetch.
  long unitOfWork = 0;
  bool withUser = false;
};

// Writes nothing. The bulk fetch zero-fills its list beforehand and skips zero entries, so a type
// that is not filled in is not requested.
void CMManagedSystem::getResourceTypes(int*, int) const {}

// Works in two stages: the elements are packed into rows and posted to the agent, then
// pollResources reads the answers. Polling starts only when the last post was accepted; an earlier
// refusal ends the call. Results of single elements are stored in the request, while status speaks
// for the exchange as a whole.
void CMManagedSystem::getAllResources(CMGetActualResourceRequest& request, RCMStatus& status, int allowCreate,
                                      CMSubstitutionText* text) {
  if (CMAgentExchange* exchange = exchange_.load()) {
    exchange->getAllResources(*this, request, status, allowCreate, text);
    return;
  }
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) {
    status = RCMStatus(kNoConfiguration);
    return;
  }
  // Held shared to the end of the call, including the waits between polls, so a thread that wants
  // this lock exclusively waits for the agent too.
  CMItemHold hold(*this, kLockShared);
  char origin[kNameRoom] = {};
  if (text != nullptr) buildRCAOriginNodeName(origin, sizeof origin);

  ResourceFetch fetch;
  fetch.configuration = configuration;
  fetch.agent = findConfigAgentItem(1);
  if (fetch.agent == nullptr) {
    status = RCMStatus(cmrc::kAgentNotOnline);
    if (text != nullptr) *text = CMSubstitutionText(1, origin);
    postError(cmrc::wide(cmrc::kNoAgent));
    return;
  }
  fetch.systemName = systemName();
  RCMStatus online = isMgSysOnline();
  // Only a system that its agent cannot reach is brought online here; any other nonzero status
  // goes back to the caller as it is.
  if (online.getStatus() == kNotReachable) online = bringMgSysOnline(allowCreate);
  if (online.getStatus() != 0) {
    status = online;
    if (text != nullptr) {
      *text = CMSubstitutionText(5, decimal(online.getReturnCode()).c_str(), decimal(online.getReasonCode()).c_str(), "",
                                 fetch.systemName.c_str(), origin);
    }
    return;
  }

  fetch.agentName = fetch.agent->getNameText(kMarkerRoom);
  char buffer[kMarkerRoom] = {};
  getRCAMgSysName(buffer, sizeof buffer);
  fetch.rcaName = buffer;
  buffer[0] = '\0';
  getRCAThruName(buffer, sizeof buffer, nullptr);
  fetch.thruName = buffer;
  if (const char* application = getApplicationName()) fetch.application = application;
  const CMSessionItem* session = configuration->sessions().getActiveSession();
  // The user id is sent only if the agent supports it, useSessionIdForUpdates() agrees and there
  // is an active session to read it from. The flag also selects the post statement, because only
  // that one has the user marker.
  fetch.withUser = fetch.agent->supportsUserId() && useSessionIdForUpdates() && session != nullptr;
  if (fetch.withUser) fetch.userId = session->getNameText(kMarkerRoom);
  fetch.unitOfWork = static_cast<long>(
      configuration->handles().assignNewHandleId(CMObjectType(CMObjectType::kRemoteRequestSet), 1).getId());

  const std::string thruNode = getThruNodeName();
  auto borrow = [&](int type) {
    return configuration->sqlRequests().findSQLRequest(type, CMSQLStatements::text(type),
                                                       thruNode.empty() ? nullptr : thruNode.c_str(), getApplicationId());
  };
  auto noStatement = [&] {
    if (CM_Log* log = getLog())
      log->LogError(kInternalErrorMessage, CM_Log::kCannotBuildSql,
                    CM_Log::getSQLErrorName(CM_Log::kCannotBuildSql), kFetchFunction, 0);
    postError(cmrc::wide(cmrc::kNoEnvironment));
    status = RCMStatus(cmrc::kNoEnvironment);
  };

  // Posting: the elements' request attributes, each row just under the longest ATTRBLOB.
  bool sentAny = false;
  int lastAnswer = 0;
  {
    CMPooledRequest<CMSqlRequestPort> post(
        configuration->sqlRequests(),
        borrow(fetch.withUser ? CMSQLStatements::kGetResourcesPostWithUser : CMSQLStatements::kGetResourcesPost));
    if (!post) {
      noStatement();
      return;
    }
    post->setParmMarker(kPostOrigin, fetch.agentName.c_str());
    post->setParmMarker(kPostSystem, fetch.rcaName.c_str());
    post->setParmMarker(kPostThru, fetch.thruName.c_str());
    post->setParmMarker(kPostApplication, fetch.application.c_str());
    post->setParmMarker(kPostType, kPostRequestType);
    post->setParmMarker(kPostUnit, fetch.unitOfWork);
    if (fetch.withUser) post->setParmMarker(kPostUser, fetch.userId.c_str());
    const int largest = post->getMaxParmMarkerSize(kPostBlob);

    CMAttributeSet gathered;
    CMSubstitutionText sendText;
    // Posts what has been gathered and empties the set whether or not the post succeeds. True
    // means that the agent accepted the row; otherwise status is already set and the insert text
    // has been copied for the caller.
    auto send = [&] {
      post->setParmMarker(kPostBlob, blobOf(gathered).c_str());
      gathered.clearAndDestroy();
      sendText = CMSubstitutionText();
      lastAnswer = sendGetResourceRequest(*post, status, allowCreate, &sendText);
      sentAny = true;
      if (lastAnswer == 0 && text != nullptr) *text = sendText;
      return lastAnswer != 0;
    };
    // Remembers which element went into a row last, so that the insert text of a failed final post
    // can be attached to it.
    long lastGathered = -1;
    bool stopped = false;
    for (std::size_t i = 0; i < request.entries() && !stopped; ++i) {
      CMGetActualResourceRequestElement& element = *request.at(i);
      // Settled here without asking the agent. If every element ends this way nothing is sent, and
      // the call returns without polling.
      if (element.itemCanExistInActual() == 0) {
        element.setStatus(RCMStatus(cmrc::kResourceDoesNotExist));
        element.setSubText(CMSubstitutionText(1, element.getResourceName().c_str()));
        continue;
      }
      // The set destroys the attribute after the post once it has been inserted; until then it has
      // to be deleted by hand, as on the failure path below.
      auto* attribute = new CMAttribute(kRequestInfoKey, 0);
      attribute->setValue(element.getResourceName().c_str());
      attribute->setValue(static_cast<long>(element.getResourceType().getType()));
      // Correlation ids start at 1 and the poll subtracts 1 again: the element at index 4 goes out
      // as 5 and its answer is stored at index 4. Skipped elements leave gaps in the ids.
      attribute->setValue(static_cast<long>(i + 1));
      if (CMConfigItem* item = element.getConfigItem()) {
        if (const std::string qualifier = item->obtainActualQualifier(); !qualifier.empty())
          attribute->setValue(qualifier.c_str());
      }
      // With a limit of 1000 and 900 gathered, an attribute of 100 would reach the limit, so the
      // 900 go out first and the attribute opens the next row. The isEmpty test keeps a row
      // without elements from being posted.
      if (!gathered.isEmpty() && gathered.getCharAttributeSize() + attribute->getCharAttributeSize() >= largest &&
          !send()) {
        element.setSubText(sendText);
        delete attribute;
        stopped = true;
        break;
      }
      gathered.insert(attribute);
      lastGathered = static_cast<long>(i);
    }
    // Posts the remainder, since the loop sends only when a further element does not fit.
    if (!stopped && !gathered.isEmpty() && !send() && lastGathered >= 0)
      request.at(static_cast<std::size_t>(lastGathered))->setSubText(sendText);
  }
  if (!sentAny || lastAnswer == 0) return;

  CMPooledRequest<CMSqlRequestPort> poll(configuration->sqlRequests(), borrow(CMSQLStatements::kGetResourcesReplies));
  if (!poll) {
    noStatement();
    return;
  }
  poll->setParmMarker(kPollOrigin, fetch.agentName.c_str());
  poll->setParmMarker(kPollApplication, fetch.application.c_str());
  poll->setParmMarker(kPollType, kPollRequestType);
  poll->setParmMarker(kPollUnit, fetch.unitOfWork);
  poll->setParmMarker(kPollSystem, fetch.rcaName.c_str());
  poll->setParmMarker(kPollThru, fetch.thruName.c_str());
  status = RCMStatus(0);
  pollResources(fetch, *poll, request, status, text);
}

// Each pass opens the poll statement again and reads its rows; the reply codes decide whether
// another pass follows at once, after a wait, or not at all. The caller has set the markers and
// put status to 0, so status is written here only for failures.
void CMManagedSystem::pollResources(ResourceFetch& fetch, CM_SQL_Request& poll, CMGetActualResourceRequest& request,
                                    RCMStatus& status, CMSubstitutionText* text) {
  CMActualPort& actuals = fetch.configuration->actuals();
  CM_Log* log = getLog();
  const int retries = actuals.getNumAgentRetries();
  int budget = retries;
  int pollsAtOnce = 0;
  // Kept outside the pass loop because the text of one resource can arrive in several rows, and
  // those rows may fall into different passes.
  std::string accumulated;
  bool complete = false;
  for (;;) {
    bool comeBack = false;
    bool wait = false;
    // Reset for each pass, so a completion seen in an earlier pass does not count for a later one.
    complete = false;
    if (poll.Open() != 0) {
      status = RCMStatus(cmrc::kAgentOpenFailed);
      markConfigAgentOffline(0);
      postError(cmrc::wide(cmrc::kAgentOpenFailed));
      break;
    }
    bool refused = false;
    int fetched = 0;
    while (!refused && (fetched = poll.fetch()) == 0) {
      long rc = 0;
      long correlation = 0;
      long type = 0;
      long last = 0;
      long reason = 0;
      if (!readNumberColumn(poll, "RC", rc) || !readNumberColumn(poll, "CORRID", correlation) ||
          !readNumberColumn(poll, "RESTYPE", type) || !readNumberColumn(poll, "LAST", last) ||
          !readNumberColumn(poll, "REASON", reason)) {
        fetched = CM_SQL_Request::kBadRowValue;
        break;
      }
      if (rc == 0) {
        const std::string piece = textColumn(poll, "ATTRBLOB");
        // Pieces are joined in the order they arrive: 'AB' followed by 'CD' with LAST 1 builds the
        // item from 'ABCD'. A row of type 0 adds no text.
        if (type != 0 && !piece.empty()) accumulated += piece;
        if (last == 1) {
          const CMConfigItem* defined = request.getConfigItem(correlation - 1);
          const CMObjectType objectType = defined != nullptr ? defined->getType() : CMObjectType(CMObjectType::kResource);
          const std::string text = stripBlanks(accumulated);
          CMConfigItem* item = fetch.configuration->items()
                                   .createItem({.type = objectType,
                                                .resourceType = static_cast<int>(type),
                                                .attributeText = text.c_str(),
                                                .keepNullHandle = true})
                                   .item;
          accumulated.clear();
          // A zero answer means that the batch did not take the item, so it is still owned here
          // and has to be deleted.
          if (item != nullptr && request.insertActualResource(correlation - 1, item) == 0) {
            if (log != nullptr)
              log->LogError(kInternalErrorMessage, kBadCorrelator, CM_Log::getSQLErrorName(kBadCorrelator), kFetchFunction, 0);
            delete item;
            postError(kUnknownCorrelationError);
            status = RCMStatus(kUnknownCorrelation);
            refused = true;
          }
        }
        // A good row restores the whole budget, so the limit counts waiting without progress and
        // not the length of the answer.
        budget = retries;
      } else if (rc == cmrca::kNotComplete) {
        // Both flags keep what the last row set, so when a pass holds this code and kPollNow, the
        // later row decides whether to pause.
        comeBack = true;
        wait = true;
      } else if (rc == cmrca::kPollNow) {
        comeBack = true;
        wait = false;
      } else if (rc == cmrca::kComplete) {
        complete = true;
      } else if (rc == cmrca::kRequestLost) {
        // The exchange is over although it failed. Setting complete keeps the no-data handling at
        // the end from replacing this status, and clearing comeBack cancels another pass that an
        // earlier row asked for.
        complete = true;
        comeBack = false;
        wait = false;
        status = RCMStatus(kAgentRefused, 0, static_cast<int>(reason));
        CMBackgroundError::Details details;
        details.agentReturnCode = static_cast<int>(rc);
        details.agentReasonCode = static_cast<int>(reason);
        fetch.configuration->background().postBackgroundError(
            CMBackgroundError(CMReturnCode(kAgentRefused), fetch.agent, details), 1);
        if (log != nullptr)
          log->LogError(kAgentErrorMessage, kFetchFunction, static_cast<int>(rc), static_cast<int>(rc),
                        static_cast<int>(reason), static_cast<int>(reason), fetch.systemName.c_str());
      } else if (rc == kTypeUnsupported) {
        // Neither the status nor the loop flags change here, so one unsupported type does not stop
        // the answers for the others.
        if (kTrace.on(zebhost::kTraceError)) zebhost::tracePrintf(kTrace.name(), "RCA_RC_Resource_Unsupported");
        if (log != nullptr)
          log->LogError(kAgentErrorMessage, kFetchFunction, static_cast<int>(rc), static_cast<int>(rc),
                        static_cast<int>(reason), static_cast<int>(reason), fetch.systemName.c_str());
        postError(kUnsupportedTypeError, static_cast<int>(rc), static_cast<int>(reason));
      } else {
        // Any other code is a failure of one element: it is stored with that element, and the rows
        // after it are still read.
        RCMStatus failed(cmrc::kAgentFailed, static_cast<int>(rc), static_cast<int>(reason));
        CMSubstitutionText insert;
        const CMSubstitutionText* given = nullptr;
        if (rc != kElementErrorQuiet) {
          if (isResourceMissing(static_cast<int>(rc), static_cast<int>(reason)) != 0) {
            failed = RCMStatus(cmrc::kResourceDoesNotExist, static_cast<int>(rc), static_cast<int>(reason));
            // The id comes from the reply, so it is checked against 1 to entries() before the
            // element's name is read; outside that range the status goes without a text.
            if (correlation >= 1 && static_cast<std::size_t>(correlation) <= request.entries()) {
              insert = CMSubstitutionText(1, request.at(static_cast<std::size_t>(correlation - 1))->getResourceName().c_str());
              given = &insert;
            }
          } else {
            if (log != nullptr)
              log->LogError(kAgentErrorMessage, kFetchFunction, static_cast<int>(rc), static_cast<int>(rc),
                            static_cast<int>(reason), static_cast<int>(reason), fetch.systemName.c_str());
            const std::string reasonText = reason == kBadCodePage
                                               ? decimal(reason) + " - Invalid CCSID - Use RunVZSC to Alter the CCSID"
                                               : decimal(reason);
            insert = CMSubstitutionText(4, decimal(rc).c_str(), reasonText.c_str(), "", fetch.systemName.c_str());
            given = &insert;
            postError(cmrc::wide(cmrc::kAgentFailed), static_cast<int>(rc), static_cast<int>(reason));
          }
        }
        request.setStatus(correlation - 1, failed, given);
      }
    }
    // A row the batch refused ends the fetch with 6068; what the pass left unread is
    // not a fetch failure.
    if (refused) return;
    if (fetched != CM_SQL_Request::kEndOfData) {
      if (log != nullptr)
        log->LogError(kInternalErrorMessage, CM_Log::kFetchFailed,
                      CM_Log::getSQLErrorName(CM_Log::kFetchFailed), kFetchFunction, fetched);
      status = RCMStatus(cmrc::kAgentFetchFailed);
      markConfigAgentOffline(0);
      postError(cmrc::wide(cmrc::kAgentFetchFailed), fetched);
      break;
    }
    if (!comeBack) break;
    // An agent that keeps answering "poll now" is given a second after a run of such
    // passes, and the run counts as one pass of waiting.
    if (!wait && ++pollsAtOnce < kMaxImmediatePolls) continue;
    pollsAtOnce = 0;
    // With a budget of 3 and no good row, the waiting passes leave 2, 1 and 0, each with a wait,
    // and the third gives up. A budget that starts at 0 gives up after the first such pass without
    // waiting.
    const int before = budget--;
    if (before != 0) actuals.waitForAgent(1);
    if (budget > 0) continue;
    if (log != nullptr) log->LogError(kRetryTimeoutMessage, kFetchFunction);
    dumpThreadStatements(poll);
    postError(kRetriesSpentError);
    status = RCMStatus(kRetriesSpent);
    if (text != nullptr) *text = CMSubstitutionText(5, "", "", "", "", fetch.agentName.c_str());
    break;
  }
  if (!complete) {
    if (log != nullptr) log->LogError(kNoDataMessage, fetch.systemName.c_str());
    dumpThreadStatements(poll);
    status = RCMStatus(cmrc::kAgentFetchFailed);
    markConfigAgentOffline(0);
    postError(cmrc::wide(cmrc::kAgentFetchFailed));
  }
}

// Posts one row whose markers the caller has set. The answer is 1 when the agent accepted it and 0
// otherwise, with status set; the insert text is written only for an agent refusal or a system
// that could not be brought online.
int CMManagedSystem::sendGetResourceRequest(CM_SQL_Request& request, RCMStatus& status, int allowCreate,
                                            CMSubstitutionText* text) {
  const std::string name = systemName();
  CM_Log* log = getLog();
  for (int reposts = 0;; ++reposts) {
    if (request.Open() != 0) {
      status = RCMStatus(cmrc::kAgentOpenFailed);
      markConfigAgentOffline(0);
      postError(cmrc::wide(cmrc::kAgentOpenFailed));
      return 0;
    }
    int fetched = request.fetch();
    long rc = 0;
    long reason = 0;
    if (fetched == 0 && !(readNumberColumn(request, "RC", rc) && readNumberColumn(request, "REASON", reason)))
      fetched = CM_SQL_Request::kBadRowValue;
    if (fetched != 0) {
      if (log != nullptr)
        log->LogError(kInternalErrorMessage, CM_Log::kFetchFailed,
                      CM_Log::getSQLErrorName(CM_Log::kFetchFailed), kPostFunction, fetched);
      // No reply row at all: the engine saw nothing wrong, so only this dump shows the
      // statements that led here.
      if (fetched == CM_SQL_Request::kEndOfData) dumpThreadStatements(request);
      status = RCMStatus(cmrc::kAgentFetchFailed);
      markConfigAgentOffline(0);
      postError(cmrc::wide(cmrc::kAgentFetchFailed), fetched);
      return 0;
    }
    if (rc == 0) return 1;
    // Not connected: bring the system online and post the row again, a bounded number
    // of times; the last 444 is reported as any other refusal.
    if (rc == cmrca::kNotConnected && reposts < kMaxOnlineReposts) {
      const RCMStatus online = bringMgSysOnline(allowCreate);
      if (online.getStatus() == 0) continue;
      status = online;
      if (text != nullptr) *text = CMSubstitutionText(1, name.c_str());
      return 0;
    }
    status = RCMStatus(cmrc::kAgentFailed, static_cast<int>(rc), static_cast<int>(reason));
    if (text != nullptr) *text = CMSubstitutionText(4, decimal(rc).c_str(), decimal(reason).c_str(), "", name.c_str());
    if (log != nullptr)
      log->LogError(kAgentErrorMessage, kPostFunction, static_cast<int>(rc), static_cast<int>(rc),
                    static_cast<int>(reason), static_cast<int>(reason), name.c_str());
    postError(cmrc::wide(cmrc::kAgentFailed), static_cast<int>(rc), static_cast<int>(reason));
    return 0;
  }
}

// Asks for everything: one '*' element for each nonzero resource type, with the answers collected
// in actual. Unlike the fetch of a given request, an attempt to bring the system online follows
// any nonzero online status, not only kNotReachable.
void CMManagedSystem::getAllResources(CMCachedResourceSet& actual, RCMStatus& status, int allowCreate) {
  status = isMgSysOnline();
  if (status.getStatus() != 0) status = bringMgSysOnline(allowCreate);
  if (status.getStatus() != 0) return;
  const int count = getNumResourceTypes();
  std::vector<int> types(static_cast<std::size_t>(std::max(count, 0)));
  if (count > 0) getResourceTypes(types.data(), count);
  CMGetActualResourceRequest request;
  for (const int type : types) {
    if (type != 0) request.defineResourceRequest("*", CMResourceType(type), nullptr);
  }
  request.getAllResources(*this, actual, status, allowCreate, nullptr);
}

// ---- The resource name table ----

namespace {

// Items without a name are left out, and their entry is freed on return.
int addToTable(CMConfigItem* item, void* context) {
  auto entry = std::make_unique<CMCachedResource>(item);
  if (entry->getNameLength() > 0) static_cast<CMCachedResourceSet*>(context)->insert(std::move(entry));
  return 0;
}

}  // namespace

// Answers 1 when the caller now holds the table, and 0 when there is none and create is 0. Each 1
// needs one matching destroyResourceTable, or the count never returns to zero and the table stays.
// An existing table is shared as it stands, whatever type and depth are asked for.
int CMManagedSystem::buildResourceTable(int create, const CMResourceType* type, int depth) {
  {
    std::lock_guard<std::mutex> lock(resourceTableMutex_);
    if (resourceTable_ != nullptr) {
      ++resourceTableHolders_;
      return 1;
    }
    if (create == 0) return 0;
  }
  // Built without the mutex: the walk takes item locks. Two builders may race; the
  // first to finish stores its table.
  if (kTrace.on(zebhost::kTraceDetail))
    zebhost::tracePrintf(kTrace.name(), "Building resource table for configured system %s", systemName().c_str());
  std::unique_ptr<CMCachedResourceSet> built;
  try {
    built = std::make_unique<CMCachedResourceSet>();
    if (CMConfigItemSet* children = getChildren(1, nullptr)) {
      children->forEach(addToTable, built.get(), CMObjectType(CMObjectType::kResource), type, type != nullptr ? 1 : 0,
                        depth, kLockShared, kLockWait);
    }
    // Aims at about three entries to a bucket: 3000 entries give at least 1000 buckets. The number
    // is not reduced below what the set started with.
    built->resize(std::max(built->buckets(), built->entries() / 3));
  } catch (const std::bad_alloc&) {
    throw CMException(CMReturnCode(cmrc::wideIfBare(6159)));
  }
  std::lock_guard<std::mutex> lock(resourceTableMutex_);
  // The loser of a race leaves its copy in built, which is declared before the lock and so is
  // freed after the mutex is released. Both builders count as holders of the stored table.
  if (resourceTable_ == nullptr) resourceTable_ = std::move(built);
  ++resourceTableHolders_;
  return 1;
}

void CMManagedSystem::destroyResourceTable() {
  // Declared outside the locked block so that the last holder's table is moved here and its
  // entries are destroyed after the mutex is released.
  std::unique_ptr<CMCachedResourceSet> freed;
  {
    std::lock_guard<std::mutex> lock(resourceTableMutex_);
    if (resourceTableHolders_ == 0) return;
    if (--resourceTableHolders_ == 0) freed = std::move(resourceTable_);
  }
  if (freed != nullptr && kTrace.on(zebhost::kTraceDetail))
    zebhost::tracePrintf(kTrace.name(), "Destroying resource table for configured system %s", systemName().c_str());
}

// The pointer is used after the mutex is released, so the caller has to hold the table, through a
// buildResourceTable that answered 1, for as long as it uses the entry.
CMCachedResource* CMManagedSystem::findInResourceTable(const CMCachedResource& key) const {
  std::lock_guard<std::mutex> lock(resourceTableMutex_);
  return resourceTable_ != nullptr ? resourceTable_->find(key) : nullptr;
}

void CMManagedSystem::insertIntoResourceTable(CMConfigItem& item) {
  // Made before the mutex is taken, which keeps the work on the item outside it. Without a table
  // the entry is dropped.
  auto entry = std::make_unique<CMCachedResource>(&item);
  if (entry->getNameLength() == 0) return;
  std::lock_guard<std::mutex> lock(resourceTableMutex_);
  if (resourceTable_ != nullptr) resourceTable_->insert(std::move(entry));
}

// The visitor runs with the table mutex held, and a std::mutex cannot be taken twice by one
// thread: it must not call insertIntoResourceTable, findInResourceTable or another method that
// locks it. The table is passed along so that other entries can be looked up directly.
void CMManagedSystem::forEachInResourceTable(
    const std::function<void(CMCachedResource& entry, const CMCachedResourceSet& table)>& visit) const {
  std::lock_guard<std::mutex> lock(resourceTableMutex_);
  if (resourceTable_ == nullptr) return;
  const CMCachedResourceSet& table = *resourceTable_;
  table.forEach([&](CMCachedResource& entry) { visit(entry, table); });
}

CMConfigItem* CMManagedSystem::findResource(const char* name, CMObjectType type, const CMResourceType* types,
                                            int count, _LockRequestType kind, _WaitRequestType wait) {
  CMItemHold hold(*this, kLockShared);
  // Joins an existing table but does not build one. The hold keeps the table in place between this
  // call and the lookup.
  if (type.getType() == CMObjectType::kResource && buildResourceTable(0, nullptr, 1) == 1) {
    CMConfigItem* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(resourceTableMutex_);
      if (resourceTable_ != nullptr) {
        if (types != nullptr && count > 0) {
          const CMCachedResource key(name, types[0], count, types);
          if (const CMCachedResource* entry = resourceTable_->find(key)) found = entry->getResource();
        } else if (const CMCachedResource* entry = resourceTable_->findByName(name != nullptr ? name : "")) {
          found = entry->getResource();
        }
      }
    }
    // Gives back the hold taken above. A name that the table lacks is answered with null, without
    // a walk of the children.
    destroyResourceTable();
    return found;
  }
  return CMManagedSystemItem::findResource(name, type, types, count, kind, wait);
}

CMConfigItem* CMManagedSystem::findResource(const char* name, const char* hostName, CMObjectType type,
                                            const CMResourceType* types, int count, _LockRequestType kind,
                                            _WaitRequestType wait) {
  if (type.getType() == CMObjectType::kResource) {
    CMItemHold hold(*this, kLockShared);
    // Serves only as a test for a table: the hold is given back at once and the overload called
    // next takes its own. The host name plays no part in a table lookup.
    if (buildResourceTable(0, nullptr, 1) == 1) {
      destroyResourceTable();
      return findResource(name, type, types, count, kind, wait);
    }
  }
  return CMManagedSystemItem::findResource(name, hostName, type, types, count, kind, wait);
}

// ---- Default groups ----

CMConfigItem* CMManagedSystem::findDefaultGroup(const CMResourceType&, const char* resourceName) {
  return findDefaultGroup(kDefaultGroupName, *this, resourceName);
}

CMConfigItem* CMManagedSystem::findDefaultGroupForDynamics(const CMResourceType&, const char* resourceName) {
  return findDefaultGroup(kDynamicGroupName, *this, resourceName);
}

// Walks a numbered series of group names and returns the first existing group with room. The first
// name that is not in use ends the walk and becomes a new group under owner. Null comes back
// without a configuration or group name, when the numbers run out, or when creation is not
// authorized or fails.
CMConfigItem* CMManagedSystem::findDefaultGroup(const char* groupName, CMConfigItem& owner, const char* resourceName) {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr || groupName == nullptr) return nullptr;
  std::string name = groupName;
  const std::string resource = resourceName != nullptr ? resourceName : "";
  // With the prefix setting on, PAY.MAIN turns $Default_Group into $Default_Group.PAY; a resource
  // name without a dot is appended whole.
  if (!resource.empty() && configuration->agents().settings.separateRGByPrefix() != 0)
    name += "." + resource.substr(0, resource.find('.'));
  const int limit = configuration->agents().settings.getDynamicResourceGroupLimit();

  // Exclusive across search and creation, so that two threads working on this system cannot both
  // miss a name and create it twice. When owner is this system, the search enters the same item
  // lock again in shared mode, so the lock has to allow that to its holder.
  CMItemHold hold(*this, kLockExclusive);
  for (int sequence = 0;;) {
    CMConfigItem* group =
        owner.findResource(name.c_str(), CMObjectType(CMObjectType::kResourceGroup), nullptr, 0, kLockShared, kLockWait);
    if (group == nullptr) break;
    // A limit of zero or less means no limit, so the children are not counted.
    if (limit <= 0) return group;
    const CMConfigItemSet* children = group->getChildren(1, nullptr);
    if (children == nullptr || static_cast<int>(children->entries()) < limit) return group;
    // Full: the same name with the next four-digit suffix.
    if (sequence > 0) name.erase(name.rfind('.'));
    if (++sequence > kMaxGroupSequence) {
      if (kTrace.on(zebhost::kTraceError))
        zebhost::tracePrintf(kTrace.name(), "Unable to create default group %s - suffix exceeds 9999", name.c_str());
      return nullptr;
    }
    if (name.size() > kGroupNameCut) name.resize(kGroupNameCut);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%4.4i", sequence);
    name += suffix;
  }
  // Zero means that the session may create the group; the check uses the final name and comes
  // before an item is made.
  if (configuration->sessions().isAuthorizedToCreate(name.c_str(), CMObjectType(CMObjectType::kResourceGroup),
                                                     CMResourceType(0), &owner) != 0)
    return nullptr;
  CMConfigItem* group =
      configuration->items()
          .createNewItem({.parent = &owner, .type = CMObjectType::kResourceGroup, .checkAffinity = true})
          .item;
  if (group == nullptr) return nullptr;
  // Renamed before updateDataBase, so that the group is stored under its final name.
  group->rename(name.c_str());
  return group->updateDataBase(0) != 0 ? group : nullptr;
}
