// The requests of a remote-configuration set: posting one request in chunks, judging
// the agent's answer to each post, and taking the reply row the set hands over.

#include <algorithm>
#include <string>

#include "agents/rc_update_set.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "objectmodel/attribute.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_thread_dump_port.h"
#include "objectmodel/store_port.h"

namespace {

// Room for a resource name read from the item.
constexpr int kNameRoom = 100;
// Room for one chunk of an action's output read from a reply row.
constexpr int kOutputRoom = 1024;
// Message 4's internal error of an item that cannot be posted.
constexpr int kCantFindResource = 19;

// Marker positions of the requests in the post statements.
constexpr int kKindMarker = 6;  // UPDTYPE or ACTTYPE
constexpr int kDataMarker = 10;  // ATTRBLOB or INATTR
// The last-chunk marker is 11 for an update and 12 for an action, while the kind and data markers
// are shared, so each execute passes its own pair to sendChunks.
constexpr int kUpdateLast = 11;
constexpr int kActionLast = 12;

// UPDTYPE values as the agent knows them.
constexpr long kAgentCreate = 1;
constexpr long kAgentChange = 2;
constexpr long kAgentDelete = 3;

// The buffer gets the size the set asks for and is then cut at the first zero byte, so that unused
// room does not count as text when sendChunks divides it by length.
std::string charForm(const CMAttributeSet& attributes) {
  std::string text(static_cast<std::size_t>(attributes.getCharAttributeSize()), '\0');
  attributes.getCharAttribute(text.data(), static_cast<int>(text.size()));
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

}  // namespace

// A NULL column is a readable 0, while a column that cannot be read gives false and also leaves 0,
// so callers must test the result and not the value.
bool readNumberColumn(CM_SQL_Request& request, const char* column, long& value) {
  int isNull = 0;
  value = 0;
  if (request.getColumnValue(column, isNull, value) != 1) {
    value = 0;
    return false;
  }
  if (isNull != 0) value = 0;
  return true;
}

// A lost request has a status of its own with 0 in place of the return code; any other return code
// travels inside kAgentFailed. Both keep the agent's reason.
RCMStatus agentReplyStatus(std::int32_t agentRc, std::int32_t agentReason) {
  if (agentRc == cmrca::kRequestLost) return RCMStatus(cmrc::kAgentLostRequest, 0, agentReason);
  return RCMStatus(cmrc::kAgentFailed, agentRc, agentReason);
}

// ---- CMRCRequest ----

int CMRCRequest::execute(CM_SQL_Request&, int, CMRCRequestSet&) { return kSucceeded; }

// Cancelling also marks the request completed, so a later execute stops at alreadyExecuted and
// hands back kCancelled without posting. A request already executed keeps its code.
void CMRCRequest::cancel() {
  if (completed_) return;
  returnCode_ = kCancelled;
  completed_ = 1;
}

void CMRCRequest::failed(CM_SQL_Request&, int, int, CMRCRequestSet&) { returnCode_ = kAgentFailed; }

void CMRCRequest::success(CM_SQL_Request&) { returnCode_ = kSucceeded; }

// The first call claims the request and returns 0, later ones return 1. The kSucceeded set here is
// provisional: sendRequest takes it to mean that no answer has been judged yet, and replaces it
// with kAccepted or a failure.
int CMRCRequest::alreadyExecuted() {
  if (completed_) return 1;
  completed_ = 1;
  returnCode_ = kSucceeded;
  return 0;
}

// ---- CMRCResourceRequest ----

CMRCResourceRequest::CMRCResourceRequest(const CMConfigHandle& itemHandle, const CMResourceType& resourceType,
                                         const CMConfigHandle& parentHandle, const CMAttributeSet* attributes,
                                         const char* resourceName, CMAuditLogRecord* auditRecord,
                                         const char* qualifier)
    : itemHandle_(itemHandle),
      resourceType_(resourceType),
      parentHandle_(parentHandle),
      attributes_(attributes ? std::make_unique<CMAttributeSet>(*attributes) : nullptr),
      resourceName_(resourceName ? resourceName : ""),
      auditRecord_(auditRecord),
      qualifier_(qualifier ? qualifier : "") {}

// Here the record type is complete, so the owned record is deleted as what it is.
CMRCResourceRequest::~CMRCResourceRequest() = default;

// The item is looked up by handle on each call and not kept as a pointer, because it can leave the
// configuration between the post and the reply. Callers must handle null.
CMConfigItem* CMRCResourceRequest::getConfigItem() const {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr || itemHandle_.isNull()) return nullptr;
  return configuration->directory().find(itemHandle_);
}

// The request's own name and type win, and the item fills in only what is blank. Without an item
// the request must carry both itself, or the result is false.
bool CMRCResourceRequest::nameAndType(const CMConfigItem* item, std::string& name, CMResourceType& type) const {
  name = resourceName_;
  if (name.empty() && item != nullptr) {
    char buffer[kNameRoom] = {};
    item->getResourceName(buffer, sizeof buffer);
    name = buffer;
  }
  type = resourceType_;
  if (type.getType() == 0 && item != nullptr) type = item->getRCAResourceType();
  return !name.empty() && type.getType() != 0;
}

// An empty qualifier adds no attribute at all. The new attribute passes to the set, which is why
// it is not deleted here.
void CMRCResourceRequest::addQualifier(CMAttributeSet& attributes) const {
  if (qualifier_.empty()) return;
  auto* qualifier = new CMAttribute(cmattr::kActualQualifier, 0);
  qualifier->setValue(qualifier_.c_str());
  attributes.insert(qualifier);
}

void CMRCResourceRequest::cannotFind(const char* function) const {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (CM_Log* log = configuration ? configuration->runtime().getLog() : nullptr) {
    log->LogError(4, kCantFindResource, CM_Log::getSQLErrorName(kCantFindResource), function, 0);
  }
}

// The error is about the item if there is one, else about the managed system, so a failed delete
// of an item already gone can still be reported.
void CMRCResourceRequest::addDefError(CMRCRequestSet& set, const CMConfigItem* item, const RCMStatus& status) const {
  CMDefErrorSet* errors = set.getErrorSet();
  const CMConfigItem* about = item != nullptr ? item : set.getManagedSystem();
  if (errors != nullptr && about != nullptr) errors->insert(about->getRCMDefError(status));
}

// Posts one chunk, and repeats it only while the agent answers kNotConnected and the system can be
// brought online. `status` tells the caller how this chunk went, while the return code belongs to
// the whole request.
void CMRCResourceRequest::sendRequest(CM_SQL_Request& post, CMRCRequestSet& set, RCMStatus& status,
                                      CMConfigItem* item) {
  CMManagedSystemItem* system = set.getManagedSystem();
  // The counter limits the times the system is brought online. With a limit of 2, refusals on
  // passes 0 and 1 each bring it online, and a refusal on pass 2 gives up, after three posts at
  // most.
  for (int broughtOnline = 0;; ++broughtOnline) {
    if (const int opened = post.Open(); opened != 0) {
      status = cmrc::kAgentOpenFailed;
      addDefError(set, item, status);
      setReturnCode(kPostFailed);
      // Only a failed open marks the agent offline; a failed fetch below reports its error and
      // leaves that state alone.
      if (system != nullptr) system->markConfigAgentOffline(0);
      set.postError(cmrc::kAgentOpenFailed, nullptr, opened, 0);
      return;
    }
    int fetched = post.fetch();
    long rc = 0;
    long reason = 0;
    // A row whose codes cannot be read is turned into a fetch error, since the zero left in rc
    // would otherwise pass for an acceptance.
    if (fetched == 0 && !(readNumberColumn(post, set.getReturnCodeColumnName(), rc) &&
                          readNumberColumn(post, set.getReasonCodeColumnName(), reason)))
      fetched = CM_SQL_Request::kBadRowValue;
    if (fetched != 0) {
      if (CM_Log* log = set.getLog()) {
        log->LogError(4, CM_Log::kFetchFailed, CM_Log::getSQLErrorName(CM_Log::kFetchFailed),
                      "CMRCRequest::sendUpdateRequest", fetched);
      }
      // A post the agent answered with no row at all: what the path traced of this
      // thread's statements shows what was sent. The path dumps other failures itself.
      if (fetched == CM_SQL_Request::kEndOfData) {
        if (const CMSQLThreadDumpPort* path = post.getPathDiagnostics()) path->diagDumpForCurrentThread();
      }
      status = cmrc::kAgentFetchFailed;
      addDefError(set, item, status);
      setReturnCode(kPostFailed);
      set.postError(cmrc::kAgentFetchFailed, nullptr, fetched, 0);
      return;
    }
    if (rc == cmrca::kNotConnected) {
      // The agent asks for the system to be brought online; a system that keeps being
      // refused after it came online is given up.
      status = broughtOnline < kMaxOnlineRetries && system != nullptr
                   ? system->bringMgSysOnline(1)
                   : agentReplyStatus(cmrca::kNotConnected, 0);
      if (status.getStatus() != 0) {
        setReturnCode(kNotOnline);
        addDefError(set, item, status);
        return;
      }
      // The system is online now, so the same chunk is posted again with its markers unchanged.
      continue;
    }
    // Only the first chunk's answer is judged: a request accepted once stays accepted.
    if (getReturnCode() != kSucceeded) return;
    if (rc == 0) {
      setReturnCode(kAccepted);
      return;
    }
    status = agentReplyStatus(static_cast<std::int32_t>(rc), static_cast<std::int32_t>(reason));
    addDefError(set, item, status);
    if (CM_Log* log = set.getLog()) {
      log->LogError(5, "CMRCRequest::sendUpdateRequest", static_cast<int>(rc), static_cast<int>(rc),
                    static_cast<int>(reason), static_cast<int>(reason), set.systemName().c_str());
    }
    setReturnCode(kAgentFailed);
    set.postError(cmrc::kAgentFailed, nullptr, static_cast<int>(rc), static_cast<int>(reason));
    return;
  }
}

// The caller sets the name, type, correlation and kind markers beforehand; only the data and
// last-chunk markers change between posts. With room for 1000 characters, a text of 2500 goes out
// as 1000, 1000 and 500, with the last-chunk marker at 2, 2 and 1.
void CMRCResourceRequest::sendChunks(CM_SQL_Request& post, const PostMarkers& markers, const std::string& text,
                                     CMRCRequestSet& set, CMConfigItem* item, bool stopOnFailure) {
  // A marker of no length would never use the text up; it is sent whole, cut by the marker.
  const std::size_t room = static_cast<std::size_t>(std::max(post.getMaxParmMarkerSize(markers.data), 0));
  const std::size_t step = room > 0 ? room : std::max<std::size_t>(text.size(), 1);
  std::size_t at = 0;
  // The body must run once even for an empty text: the piece is then 0 long and marked as last,
  // and that single post carries a request without attributes, such as a delete with no qualifier.
  do {
    const std::size_t piece = std::min(text.size() - at, step);
    const bool more = at + piece < text.size();
    post.setParmMarker(markers.last, more ? 2L : 1L);
    post.setParmMarker(markers.data, text.substr(at, piece).c_str());
    at += piece;
    RCMStatus status;
    sendRequest(post, set, status, item);
    // An action stops at its first failed chunk, and its code becomes kAgentFailed whatever
    // sendRequest had set. An update goes on to post the remaining chunks.
    if (stopOnFailure && status.getStatus() != 0) {
      setReturnCode(kAgentFailed);
      return;
    }
  } while (at < text.size());
}

void CMRCResourceRequest::failed(CM_SQL_Request& reply, int agentRc, int agentReason, CMRCRequestSet& set) {
  const RCMStatus status = agentReplyStatus(agentRc, agentReason);
  const CMConfigItem* item = getConfigItem();
  CMManagedSystemItem* system = set.getManagedSystem();
  const std::string systemName = set.systemName();
  if (CMDefErrorSet* errors = set.getErrorSet()) {
    // This case is tested before the item, so a missing resource is reported as kNotSupported even
    // while its item still exists.
    if (system != nullptr && system->isResourceMissing(agentRc, agentReason)) {
      errors->insert(new CMDefError(resourceName_.c_str(), systemName.c_str(), system->getHandle(),
                                    static_cast<int>(cmrc::wide(cmrc::kNotSupported)), 0,
                                    CMDefError::kSeverityDefault, resourceType_,
                                    CMObjectType(CMObjectType::kResource), 0));
    } else if (item != nullptr) {
      errors->insert(item->getRCMDefError(status));
    } else if (system != nullptr) {
      // The item is gone: the system's error for the status, about the request's resource.
      const std::unique_ptr<CMDefError> systemError(system->getRCMDefError(status));
      // Only the type, reason code and severity come from the system's error, which is deleted
      // afterwards; the inserted error names the request's resource.
      errors->insert(new CMDefError(resourceName_.c_str(), systemName.c_str(), system->getHandle(),
                                    static_cast<int>(systemError->getErrorType()), systemError->getReasonCode(),
                                    systemError->getSeverity(), resourceType_, CMObjectType(0), 0));
    }
  }
  if (CM_Log* log = set.getLog()) {
    log->LogError(5, "CMRCRequest::failed", agentRc, agentRc, agentReason, agentReason, systemName.c_str());
  }
  CMRCRequest::failed(reply, agentRc, agentReason, set);
}

void CMRCResourceRequest::success(CM_SQL_Request& reply) {
  CMRCRequest::success(reply);
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  // The record is written only when the agent reports success, and dropped once written, so a
  // further reply row for the same request writes no second one.
  if (auditRecord_ == nullptr || configuration == nullptr || !configuration->store().hasAuditLog()) return;
  configuration->store().writeAuditRecord(*auditRecord_);
  auditRecord_.reset();
}

// ---- CMRCResourceUpdate ----

void CMRCResourceUpdate::createAttributes(const CMConfigItem* item, CMAttributeSet& out) const {
  CMAttributeSet all;
  if (getAttributes() != nullptr && !getAttributes()->isEmpty()) {
    // Attributes given with the request replace the item's own and are not merged with them; an
    // empty set counts as none given.
    all = *getAttributes();
  } else if (item != nullptr) {
    item->getResolvedAttributesOrDefaults(all);
  }
  if (item == nullptr) return;
  const auto* resource = dynamic_cast<const CMConfigResource*>(item);
  CMAttributeSetIterator walk(all, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    const int key = attribute->getAttrKey().getFullAttrKey();
    // Only a resource is asked whether the attribute can be set; for other items canExistInActual
    // alone decides.
    const bool settable = resource != nullptr ? resource->canBeSetInActual(key) != 0 : true;
    if (item->canExistInActual(key) && settable) out.insert(new CMAttribute(*attribute));
  }
}

// The result tells only how the post went; the outcome of the work arrives later through success
// or failed.
int CMRCResourceUpdate::execute(CM_SQL_Request& post, int correlationId, CMRCRequestSet& set) {
  if (alreadyExecuted()) return getReturnCode();
  CMConfigItem* item = getConfigItem();
  std::string name;
  CMResourceType type;
  // A delete still goes out for an item that left the configuration when the request
  // names the resource itself.
  if ((item == nullptr && type_ != kDelete) || !nameAndType(item, name, type)) {
    cannotFind("CMRCResourceUpdate::execute");
    setReturnCode(kNotFound);
    return getReturnCode();
  }
  CMAttributeSet attributes;
  long agentType = 0;
  switch (type_) {
    case kCreate:
      agentType = kAgentCreate;
      createAttributes(item, attributes);
      break;
    case kDelete:
      agentType = kAgentDelete;
      addQualifier(attributes);
      break;
    case kUpdate:
      agentType = kAgentChange;
      // A change sends the request's attributes as given, without the filter that a create
      // applies.
      if (getAttributes() != nullptr) attributes = *getAttributes();
      addQualifier(attributes);
      break;
    default:
      return getReturnCode();
  }
  post.setParmMarker(kResName, name.c_str());
  post.setParmMarker(kResType, static_cast<long>(type.getType()));
  post.setParmMarker(kCorrId, static_cast<long>(correlationId));
  post.setParmMarker(kKindMarker, static_cast<long>(agentType));
  sendChunks(post, {kDataMarker, kUpdateLast}, charForm(attributes), set, item, false);
  return getReturnCode();
}

void CMRCResourceUpdate::success(CM_SQL_Request& reply) {
  // Existence is recorded when the agent reports success, not at the post: a delete clears it, a
  // create or change sets it.
  if (CMConfigItem* item = getConfigItem()) item->setActualObjectExists(type_ == kDelete ? 0 : 1);
  CMRCResourceRequest::success(reply);
}

// ---- CMRCActionRequest ----

int CMRCActionRequest::execute(CM_SQL_Request& post, int correlationId, CMRCRequestSet& set) {
  if (alreadyExecuted()) return getReturnCode();
  CMConfigItem* item = getConfigItem();
  std::string name;
  CMResourceType type;
  // An action about nothing is not posted; the set counts it as not accepted.
  if (item == nullptr || !nameAndType(item, name, type)) {
    cannotFind("CMRCActionRequest::execute");
    return getReturnCode();
  }
  post.setParmMarker(kResName, name.c_str());
  post.setParmMarker(kResType, static_cast<long>(type.getType()));
  post.setParmMarker(kCorrId, static_cast<long>(correlationId));
  post.setParmMarker(kKindMarker, static_cast<long>(actionType_));
  CMAttributeSet input;
  if (getAttributes() != nullptr) input = *getAttributes();
  addQualifier(input);
  sendChunks(post, {kDataMarker, kActionLast}, charForm(input), set, item, true);
  return getReturnCode();
}

// Output may be spread over several reply rows. If one row holds "ab" with LAST 2 and the next
// "cd" with LAST 1, outText_ grows from "ab" to "abcd", and outAttributes_ is filled only at the
// second.
void CMRCActionRequest::success(CM_SQL_Request& reply) {
  char piece[kOutputRoom] = {};
  int isNull = 0;
  if (reply.getColumnValue("OUTATTR", isNull, piece, sizeof piece, 0, 1, 1) == 1 && !isNull) outText_ += piece;
  // An unreadable LAST leaves the output unfinished; the request's message 4 says why.
  if (long last = 0; readNumberColumn(reply, "LAST", last) && last == 1) outAttributes_ = outText_.c_str();
  CMRCResourceRequest::success(reply);
}
