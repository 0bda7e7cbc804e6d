/*
 * Finds or creates the item for a node's agent, takes it online or offline, and limits how many
 * threads use it at once. Going online runs from bringOnline through exchangeProperties, which
 * turns the agent's answer into attributes, perhaps on to autoDefinePass, and ends in settle. A
 * failure that goes through fail sets failed_, which blocks later attempts until resetFailed or an
 * offline request clears it. The access limit is separate: okToAccessAgent and doneAccessingAgent
 * are paired on one thread and share users_ and waiters_ under agentMutex_.
 */
#include "agents/config_agent.h"

#include <algorithm>
#include <string>

#include "agents/sql_statements.h"
#include "foundation/config_mgr_event.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/message_log.h"
#include "host/trace.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_thread_dump_port.h"
#include "objectmodel/sql_request_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCAGNT");

constexpr int kInternalErrorMessage = 4;
constexpr int kAgentErrorMessage = 5;
constexpr const char* kFunction = "CMConfigAgent::bringOnline";
// REQTYPE of the properties statement: the properties, then the auto-define rows.
constexpr long kPropertiesRequest = 1;
constexpr long kAutoDefineRequest = 2;
// The sizes of the cached texts (at most size - 1 characters).
constexpr int kAltHostSize = 99;
constexpr int kAffinitySize = 44;
constexpr int kAgentNameSize = 100;

// RC and REASON of the current row; a null RC counts as 0.
void readCodes(CM_SQL_Request& request, long& rc, long& reason) {
  int isNull = 0;
  rc = 0;
  reason = 0;
  request.getColumnValue("RC", isNull, rc);
  if (isNull) rc = 0;
  if (rc != 0) {
    request.getColumnValue("REASON", isNull, reason);
    if (isNull) reason = 0;
  }
}

// The whole ATTRBLOB of the current row; empty when null.
std::string readBlob(CM_SQL_Request& request) {
  const int length = request.getColumnValueLength("ATTRBLOB");
  if (length <= 0) return {};
  // Sized to the reported length, then cut at the first NUL below: a column of 200 bytes holding
  // 120 characters of text gives a string of 120.
  std::string blob(static_cast<std::size_t>(length), '\0');
  int isNull = 0;
  request.getColumnValue("ATTRBLOB", isNull, blob.data(), length);
  if (isNull) return {};
  blob.resize(std::char_traits<char>::length(blob.c_str()));
  return blob;
}

}  // namespace

CMConfigAgent::CMConfigAgent(const CMConfigHandle& handle, int applicationId,
                             const char* attributeText, CMConfigurationPorts* configuration,
                             int userLimit)
    : CMAgentItemBase(CMObjectType(kObjectType), handle, applicationId, attributeText,
                      configuration, kAltHostSize, kAffinitySize, false),
      userLimit_(userLimit) {}

CMConfigAgent::~CMConfigAgent() = default;

// Null can also mean that an item of that name exists but has another class, since the cast comes
// after the look-up.
CMConfigAgent* CMConfigAgent::find(CMConfigurationPorts& configuration, const char* nodeName,
                                   int applicationId, int create, int wait, int checkAffinity) {
  return dynamic_cast<CMConfigAgent*>(findItem(configuration, CMObjectType(kObjectType), nodeName,
                                               applicationId, create, wait, checkAffinity));
}

CMConfigItem* CMConfigAgent::findItem(CMConfigurationPorts& configuration, const CMObjectType& type,
                                      const char* nodeName, int applicationId, int create, int wait,
                                      int checkAffinity) {
  if (nodeName == nullptr || *nodeName == '\0') return nullptr;
  // Exclusive: the look-up and the creation are one step, so two finders make one agent.
  CMRootSetHold set(configuration.itemLocks(), type, kLockExclusive,
                    wait ? kLockWait : kLockNoWait);
  if (!set.granted()) return nullptr;
  const std::string wanted(nodeName);
  char name[kAgentNameSize] = "";
  CMDirectoryPort& directory = configuration.directory();
  // Walks the set up to the first null; the first item of the wanted name wins, and its
  // application is not compared with applicationId.
  for (int i = 0;; ++i) {
    CMConfigItem* item = directory.getObject(type, i);
    if (item == nullptr) break;
    item->getName(name, sizeof name);
    if (wanted == name) return item;
  }
  if (!create) return nullptr;
  CMConfigItem* item = configuration.items()
                           .createNewItem({.type = type,
                                           .resourceType = applicationId * kApplicationStep,
                                           .checkAffinity = checkAffinity != 0})
                           .item;
  if (item == nullptr) return nullptr;
  // Still under the exclusive hold: a finder let in before the rename would miss this name and
  // create a second agent.
  item->rename(nodeName);
  return item;
}

int CMConfigAgent::processAutoDefineAttributes(
    const std::vector<std::unique_ptr<CMAttributeSet>>&) {
  return 1;
}

void CMConfigAgent::postError(unsigned code, int returnCode, int reason) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return;
  CMBackgroundError::Details details;
  details.agentReturnCode = returnCode;
  details.agentReasonCode = reason;
  configuration->background().postBackgroundError(
      CMBackgroundError(static_cast<CMReturnCode::_ReturnCode>(code), this, details), 0);
}

// failed_ is set before the flag goes down, so a thread that sees the agent offline through this
// failure also finds it marked failed. Error 0 marks the agent without posting anything.
void CMConfigAgent::fail(unsigned error, int returnCode, int reason) {
  failed_.store(true);
  setOnlineFlag(false);
  if (error != 0) postError(error, returnCode, reason);
}

// Once switchOnlineFlag has agreed, each way out passes endBringOnline, directly or through
// settle, and a new early return must do the same. The direct exits leave resetCount_ alone, so
// repeated failures add up towards kResetLimit.
void CMConfigAgent::bringOnline(int online, const char* version, const char* thruNode) {
  if (!beginBringOnline(thruNode)) return;
  const bool requested = online != 0;
  // An offline request wipes the failure, so the next online request gets a full attempt without
  // resetFailed.
  if (!requested) failed_.store(false);
  if (!switchOnlineFlag(requested)) return;
  const std::string name = agentName();
  if (requested) {
    if (failed_.load()) {
      setOnlineFlag(false);
      endBringOnline();
      return;
    }
    bool firstContact = false;
    {
      const CMAttributeSet& attributes = getAttributeSet();
      CMAttributeSetHold hold(attributes, kLockShared);
      // Must be read before the stamp below writes this same attribute; afterwards each contact
      // would look like a later one and the auto-define pass would not run.
      firstContact = attributes.findAttrKey(CMAttributeKey(cmattr::kAgentOnline, 0)) == nullptr;
    }
    CMAttribute stamp(cmattr::kAgentOnline, 0);
    CMConfigItemAttributeSet::now().getAttr(stamp);
    (void)changeAttribute(stamp);
    setTextAttribute(cmattr::kAgentVersion, version != nullptr ? version : kDefaultVersion);
    if (!isAgentVersionSupported(version)) {
      setOnlineFlag(false);
      endBringOnline();
      return;
    }
    if (!exchangeProperties(version, firstContact, name)) {
      endBringOnline();
      return;
    }
  }
  // The state before the call is taken as the opposite of the one asked for. An online request
  // passes false: an agent now online counts as changed, one whose fetch failed does not.
  settle(!requested);
}

bool CMConfigAgent::exchangeProperties(const char* version, bool firstContact,
                                       const std::string& name) {
  CMConfigurationPorts* configuration = getConfiguration();
  CM_Log* log = getLog();
  CMSqlRequestPort* pool = configuration != nullptr ? &configuration->sqlRequests() : nullptr;
  const std::string thruNode = getThruNodeName();
  CM_SQL_Request* lent =
      pool != nullptr
          ? pool->findSQLRequest(CMSQLStatements::kAgentProperties,
                                 CMSQLStatements::text(CMSQLStatements::kAgentProperties),
                                 thruNode.empty() ? nullptr : thruNode.c_str(), getApplicationId())
          : nullptr;
  if (lent == nullptr) {
    if (log != nullptr)
      log->LogError(kInternalErrorMessage, CM_Log::kCannotBuildSql, "CANT_BUILD_SQL", kFunction, 0);
    // The agent itself was not reached, so failed_ stays clear and the next online request may try
    // again.
    postError(cmrc::kNoEnvironment, 0, 0);
    setOnlineFlag(false);
    return false;
  }
  CMPooledRequest<CMSqlRequestPort> request(*pool, lent);
  // Marker 0 keeps the agent's name for both passes; autoDefinePass changes just marker 1 before
  // reopening.
  request->setParmMarker(0, name.c_str());
  request->setParmMarker(1, kPropertiesRequest);
  if (const int status = request->Open(); status != 0) {
    fail(cmrc::kAgentOpenFailed, status, 0);
    return false;
  }
  if (const int status = request->fetch(0); status != 0) {
    if (log != nullptr)
      log->LogError(kInternalErrorMessage, CM_Log::kFetchFailed, "FETCH_FAILED", kFunction, 0);
    // No properties row: with detail tracing on, what the path traced of this thread's
    // statements shows what was asked. The path dumps other failures itself.
    if (status == CM_SQL_Request::kEndOfData && kTrace.on(zebhost::kTraceDetail)) {
      if (const CMSQLThreadDumpPort* path = request->getPathDiagnostics()) path->diagDumpForCurrentThread();
    }
    fail(cmrc::kAgentFetchFailed, status, 0);
    request->Close();
    return true;  // settles: the count restarts
  }
  long rc = 0;
  long reason = 0;
  readCodes(*request, rc, reason);
  if (rc != 0) {
    if (log != nullptr)
      log->LogError(kAgentErrorMessage, kFunction, static_cast<int>(rc), static_cast<unsigned>(rc),
                    static_cast<int>(reason), static_cast<unsigned>(reason), name.c_str());
    request->Close();
    fail(cmrc::kAgentFailed, static_cast<int>(rc), static_cast<int>(reason));
    return false;
  }
  CMAttributeSet properties;
  properties = readBlob(*request).c_str();
  request->Close();
  {
    CMAttributeSetIterator each(properties, kLockShared);
    while (CMAttribute* attribute = each.getNext()) {
      if (attribute->getAttrKey() == CMAttributeKey(cmagent::kAgentTime, 0)) {
        // The agent's clock is kept as its difference from ours.
        const CMTime agentTime(*attribute, 0);
        CMAttribute difference(cmagent::kTimeDifference, 0);
        // Agent time minus our time. The continue below keeps the raw clock value, which would be
        // outdated at once, from being stored as well.
        difference.setValue(static_cast<long>(agentTime - CMConfigItemAttributeSet::now()));
        (void)changeAttribute(difference);
        continue;
      }
      (void)changeAttribute(*attribute);
    }
  }
  if (supportsAutoDefineAttributes(version) && firstContact && !autoDefinePass(*request, name))
    return false;
  // Auto discovery returns at once; its thread finds the agent online.
  const int autoDiscovery = configuration->agents().settings.getAutoDiscover();
  // Setting 2 discovers after each successful exchange, 1 on first contact, and other values not
  // at all.
  if (autoDiscovery == 2 || (autoDiscovery == 1 && firstContact)) autoDiscover();
  return true;
}

// Reuses the request of the first pass, which is closed by then. Rows are gathered and handed over
// together after Close, so the hook gets the complete list or is not called.
bool CMConfigAgent::autoDefinePass(CM_SQL_Request& request, const std::string& name) {
  request.setParmMarker(1, kAutoDefineRequest);
  if (request.Open() != 0) {
    fail(0, 0, 0);
    return false;
  }
  std::vector<std::unique_ptr<CMAttributeSet>> rows;
  int status = 0;
  while ((status = request.fetch(0)) == 0) {
    long rc = 0;
    long reason = 0;
    readCodes(request, rc, reason);
    if (rc != 0) {
      if (CM_Log* log = getLog())
        log->LogError(kAgentErrorMessage, kFunction, static_cast<int>(rc),
                      static_cast<unsigned>(rc), static_cast<int>(reason),
                      static_cast<unsigned>(reason), name.c_str());
      request.Close();
      fail(cmrc::kAgentFailed, static_cast<int>(rc), static_cast<int>(reason));
      return false;
    }
    auto row = std::make_unique<CMAttributeSet>();
    *row = readBlob(request).c_str();
    rows.push_back(std::move(row));
  }
  request.Close();
  // The loop ends on any non-zero status; just end of data means that the rows are complete.
  if (status != CM_SQL_Request::kEndOfData) {
    fail(0, 0, 0);
    return false;
  }
  if (!rows.empty()) processAutoDefineAttributes(rows);
  return true;
}

// endBringOnline comes after the reporting and the database write, so these still happen while
// this call counts as at work.
void CMConfigAgent::settle(bool wasOnline) {
  const bool isOnlineNow = onlineFlag();
  if (isOnlineNow != wasOnline) {
    statusChanged();
    if (getLog() != nullptr) {
      logOnlineChange(isOnlineNow);
      if (isOnlineNow) {
        invalidateAttributes();
        updateDataBase(0);
      }
    }
  }
  endBringOnline();
  resetCount_.store(0);
}

void CMConfigAgent::resetFailed(int force) {
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Reset Agent: Status=%s, Count=%d(of %d), Force=%s",
                         failed_.load() ? "Failed" : "OK", resetCount_.load(), kResetLimit,
                         force ? "Yes" : "No");
  }
  // Runs before the failure test, so a forced reset becomes number 1 below and clears the failure
  // however many came before.
  if (force) resetCount_.store(0);
  if (failed_.load()) {
    // Counts 1 to 31 clear the failure; the 32nd finds 32 < 32 false and leaves it, as do later
    // ones until the count is zeroed.
    const int count = resetCount_.fetch_add(1) + 1;
    if (count < kResetLimit) failed_.store(false);
  }
}

int CMConfigAgent::okToAccessAgent(int wait) {
  if (userLimit_ == 0) return 1;
  CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  if (thread == nullptr) return 0;
  CMMutexLock hold(agentMutex_);
  // A thread that already has a place must not queue for another: with a limit of 1 it would wait
  // for itself.
  for (User& user : users_) {
    if (user.thread == thread) {
      ++user.uses;
      return 1;
    }
  }
  // A loop, because a woken thread has no place reserved: a newcomer may take the free one first,
  // and the woken thread then queues again at the end.
  while (static_cast<int>(users_.size()) >= userLimit_) {
    if (!wait) return 0;
    // Queued before the mutex is let go, so a place freed in between finds this event. The shared
    // pointer keeps it alive here after doneAccessingAgent has dropped its own.
    auto event = std::make_shared<CMConfigMgrEvent>();
    waiters_.push_back(event);
    // Waiting with the mutex held would shut out doneAccessingAgent, the call that posts the
    // event.
    hold.unlock();
    event->wait();
    hold.lock();
  }
  users_.push_back(User{thread, 1});
  return 1;
}

void CMConfigAgent::doneAccessingAgent() {
  if (userLimit_ == 0) return;
  CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  CMMutexLock hold(agentMutex_);
  if (thread != nullptr) {
    auto user = std::find_if(users_.begin(), users_.end(),
                             [thread](const User& u) { return u.thread == thread; });
    if (user != users_.end() && --user->uses == 0) users_.erase(user);
  }
  // With a limit of 3 and two users left, freePlaces is 1 and one waiter is posted, however many
  // wait; it enters itself in users_ after waking.
  int freePlaces = userLimit_ - static_cast<int>(users_.size());
  while (freePlaces > 0 && !waiters_.empty()) {
    waiters_.front()->post();
    waiters_.erase(waiters_.begin());
    --freePlaces;
  }
}

int CMConfigAgent::usersNow() {
  CMMutexLock hold(agentMutex_);
  return static_cast<int>(users_.size());
}

int CMConfigAgent::waitersNow() {
  CMMutexLock hold(agentMutex_);
  return static_cast<int>(waiters_.size());
}
