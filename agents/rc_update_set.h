#pragma once
// Remote-configuration requests: the changes to actual resources that items queue
// instead of sending them one by one; whoever made a set sends it as a whole with the
// configuration's executeUpdate, which calls the set's execute.
//
// CMRCRequest: one queued request; owned by the set it was inserted into. It is posted
// with its position in the set as correlation id, in chunks of the post's attribute
// marker, and is told its reply row (success or failed) by the set.
// CMRCResourceRequest: what every request about one actual resource carries: the item's
// handle, resource type, parent handle, the attributes to send (a copy, owned), the
// resource name, the audit record written when the request succeeds (owned) and the
// actual qualifier. CMRCResourceUpdate: create, delete or change of the resource;
// CMRCActionRequest: an action on it, with the output the agent answers.
// CMRCRequestSet: an ordered list of requests for one managed system, reporting into an
// error set (neither owned). Its execute is the whole exchange with the system's agent:
// every request posted under the set's handle as unit-of-work id, then the replies
// polled (1 s apart while the agent answers 222) and handed to the requests by
// correlation id. CMRCUpdateSet: the set of resource updates; CMRCActionSet: the set of
// actions. CMRequestSets: the object model's way to them.
//
// The configuration is the one of the process (CMConfigurationPorts::current). No lock:
// a set is filled and executed by the one thread that made it; the SQL requests it
// borrows are its own until given back, and it sleeps holding no lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rcm_status.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/request_set_port.h"
#include "objectmodel/resource_type.h"

class CM_Log;
class CM_SQL_Request;
class CMAuditLogRecord;
class CMConfigAgentItem;
class CMConfigItem;
class CMConfigurationPorts;
class CMDefErrorSet;
class CMManagedSystemItem;
class CMRCRequestSet;

// The agent's RC values the exchange acts on.
namespace cmrca {
inline constexpr int kNotComplete = 222;  // the agent is still working: wait a second, poll again
inline constexpr int kPollNow = 223;      // more replies are ready: poll again at once
inline constexpr int kComplete = 224;     // the end of the replies
inline constexpr int kNotConnected = 444; // the managed system is not connected to its agent
inline constexpr int kRequestLost = 445;  // the agent lost what was posted
}  // namespace cmrca

// An RCMStatus of an agent's answer: a non-zero RC is 6057 with RC and reason, except
// RC 445, the lost request, which is 6163 with the reason alone.
RCMStatus agentReplyStatus(std::int32_t agentRc, std::int32_t agentReason);
// A number column of the current row into `value` (0 when null): true, or false with
// `value` 0 when the row has no such number column. A text column is not read as a
// number: the agent tables describe every code as an integer, so a text column is the
// reply's fault (the request writes message 4), and callers take the row as one that
// did not fetch (CM_SQL_Request::kBadRowValue).
bool readNumberColumn(CM_SQL_Request& request, const char* column, long& value);

class CMRCRequest {
 public:
  // Return codes of a request.
  enum _ReturnCode : int {
    kSucceeded = 0,
    kNotOnline = 1,     // the agent asked for the system to be online, and bringing it online failed
    kNotFound = 2,      // the item, its name or its type was not found (updates)
    kAgentFailed = 3,   // the agent reported a failure (any failure of an action)
    kCancelled = 4,
    kPostFailed = 6,    // opening or fetching the post failed (updates)
    kAccepted = 7,      // posted and accepted, waiting for the reply
  };
  // How often a post answered with RC 444 is sent again after the system was brought
  // online each time; the next 444 ends the request with kNotOnline.
  static constexpr int kMaxOnlineRetries = 3;

  CMRCRequest() = default;
  CMRCRequest(const CMRCRequest&) = delete;
  CMRCRequest& operator=(const CMRCRequest&) = delete;
  virtual ~CMRCRequest() = default;

  // Fills the post's markers of the request and sends it; the return code. The base
  // posts nothing.
  virtual int execute(CM_SQL_Request& post, int correlationId, CMRCRequestSet& set);
  // Marks an unfinished request cancelled; a finished one is left alone.
  virtual void cancel();
  // The reply row for this request had a non-zero RC.
  virtual void failed(CM_SQL_Request& reply, int agentRc, int agentReason, CMRCRequestSet& set);
  // The reply row for this request had RC 0.
  virtual void success(CM_SQL_Request& reply);

  int getReturnCode() const { return returnCode_; }
  int getReasonCode() const { return 0; }
  int hasCompleted() const { return completed_; }

 protected:
  // Starts an execute: 1 when the request ran already (its code stands), else marks it
  // completed with return code 0.
  int alreadyExecuted();
  void setReturnCode(int code) { returnCode_ = code; }

 private:
  int returnCode_ = kSucceeded;
  int completed_ = 0;
};

class CMRCResourceRequest : public CMRCRequest {
 public:
  ~CMRCResourceRequest() override;

  const CMConfigHandle& getItemHandle() const { return itemHandle_; }
  const CMResourceType& getResourceType() const { return resourceType_; }
  const CMConfigHandle& getParentHandle() const { return parentHandle_; }
  // Null when the request carries no attributes.
  const CMAttributeSet* getAttributes() const { return attributes_.get(); }
  const std::string& getResourceName() const { return resourceName_; }
  const std::string& getQualifier() const { return qualifier_; }
  const CMAuditLogRecord* getAuditRecord() const { return auditRecord_.get(); }
  // The item the request is about; null when it is no longer in the configuration.
  CMConfigItem* getConfigItem() const;

  void failed(CM_SQL_Request& reply, int agentRc, int agentReason, CMRCRequestSet& set) override;
  void success(CM_SQL_Request& reply) override;

 protected:
  // Copies the attributes when given; takes ownership of the audit record.
  CMRCResourceRequest(const CMConfigHandle& itemHandle, const CMResourceType& resourceType,
                      const CMConfigHandle& parentHandle, const CMAttributeSet* attributes,
                      const char* resourceName, CMAuditLogRecord* auditRecord, const char* qualifier);

  // Where a request's post goes: the markers it sets itself.
  struct PostMarkers {
    int data;  // ATTRBLOB or INATTR
    int last;
  };
  static constexpr int kResName = 4;
  static constexpr int kResType = 5;
  static constexpr int kCorrId = 8;

  // The resource name and type to post: the request's own, else the item's; false when
  // either is missing.
  bool nameAndType(const CMConfigItem* item, std::string& name, CMResourceType& type) const;
  // The attributes with the actual qualifier added when the request has one.
  void addQualifier(CMAttributeSet& attributes) const;
  // Sends `text` in chunks of the data marker's length, LAST 2 before the last chunk
  // and 1 on it (an empty text once). With stopOnFailure the first chunk whose answer
  // is not accepted ends the sending with kAgentFailed.
  void sendChunks(CM_SQL_Request& post, const PostMarkers& markers, const std::string& text,
                  CMRCRequestSet& set, CMConfigItem* item, bool stopOnFailure);
  // One open and fetch of the post and the judgement of its answer.
  void sendRequest(CM_SQL_Request& post, CMRCRequestSet& set, RCMStatus& status, CMConfigItem* item);
  // Message 4 about an item that cannot be posted.
  void cannotFind(const char* function) const;

 private:
  // Adds the definition error of the item for the status, else of the system.
  void addDefError(CMRCRequestSet& set, const CMConfigItem* item, const RCMStatus& status) const;

  CMConfigHandle itemHandle_;
  CMResourceType resourceType_;
  CMConfigHandle parentHandle_;
  std::unique_ptr<CMAttributeSet> attributes_;
  std::string resourceName_;
  std::unique_ptr<CMAuditLogRecord> auditRecord_;
  std::string qualifier_;
};

class CMRCResourceUpdate : public CMRCResourceRequest {
 public:
  enum _UpdateType : int {
    kCreate = CMRequestSetPort::kCreate,
    kDelete = CMRequestSetPort::kDelete,
    kUpdate = CMRequestSetPort::kUpdate
  };

  CMRCResourceUpdate(_UpdateType type, const CMConfigHandle& itemHandle,
                     const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                     const CMAttributeSet* attributes, const char* resourceName,
                     CMAuditLogRecord* auditRecord, const char* qualifier)
      : CMRCResourceRequest(itemHandle, resourceType, parentHandle, attributes, resourceName, auditRecord,
                            qualifier),
        type_(type) {}

  _UpdateType getUpdateType() const { return type_; }

  // Every chunk is posted whatever the answer to the one before.
  int execute(CM_SQL_Request& post, int correlationId, CMRCRequestSet& set) override;
  // Records on the item whether its actual object exists now.
  void success(CM_SQL_Request& reply) override;

 private:
  // The attributes a create sends: the request's, else the item's resolved ones or
  // defaults; only those the actual system can hold and have set.
  void createAttributes(const CMConfigItem* item, CMAttributeSet& out) const;

  _UpdateType type_;
};

class CMRCActionRequest : public CMRCResourceRequest {
 public:
  CMRCActionRequest(int actionType, const CMConfigHandle& itemHandle, const CMResourceType& resourceType,
                    const CMConfigHandle& parentHandle, const CMAttributeSet* attributes,
                    const char* resourceName, CMAuditLogRecord* auditRecord, const char* qualifier)
      : CMRCResourceRequest(itemHandle, resourceType, parentHandle, attributes, resourceName, auditRecord,
                            qualifier),
        actionType_(actionType) {}

  int getActionType() const { return actionType_; }
  // The attributes the agent answered, once its last reply row arrived.
  const CMAttributeSet& getOutAttrs() const { return outAttributes_; }

  // The first chunk not accepted ends the post.
  int execute(CM_SQL_Request& post, int correlationId, CMRCRequestSet& set) override;
  // Collects the output text; its last row makes the output attributes.
  void success(CM_SQL_Request& reply) override;

 private:
  int actionType_;
  std::string outText_;
  CMAttributeSet outAttributes_;
};

class CMRCRequestSet {
 public:
  // Return codes of a set; each event sets its code over the one before.
  enum _ReturnCode : int {
    kAllAnswered = 0,
    kIncomplete = 1,   // a post not accepted, a fetch of replies failed, or a request got no reply
    kSetCancelled = 2, // also: no agent, or the agent is not online
    kSetFailed = 3,    // no statement, the reply statement did not open, or the agent reported a failure
  };
  // The logical markers of the statements.
  enum _ParmMarker : int { kReqType, kLuwId, kOriginNode, kMgSys, kThruMgSys, kCAppl, kUserId, kLast };
  enum _SchedRequestType : int { kPost, kReply };
  // Polls answered 223 in a row before the set treats the agent as still working and
  // counts the poll against the retries.
  static constexpr int kMaxImmediatePolls = 10;

  CMRCRequestSet(const CMConfigHandle& handle, CMManagedSystemItem* system, CMDefErrorSet* errors);
  virtual ~CMRCRequestSet() = default;
  CMRCRequestSet(const CMRCRequestSet&) = delete;
  CMRCRequestSet& operator=(const CMRCRequestSet&) = delete;

  // Takes ownership of the request.
  void insert(CMRCRequest* request);
  std::size_t entries() const { return requests_.size(); }
  bool isEmpty() const { return requests_.empty(); }
  CMRCRequest* at(std::size_t i) const { return requests_.at(i).get(); }

  // A set with nothing queued, or one sent already, has nothing to send.
  virtual int isReadyToExecute() const { return requests_.empty() || completed_ ? 0 : 1; }
  // The exchange with the system's agent; the return code.
  int execute();
  // Cancels every request; the set is completed with kSetCancelled.
  int cancel();

  const CMConfigHandle& getHandle() const { return handle_; }
  CMManagedSystemItem* getManagedSystem() const { return system_; }
  CMDefErrorSet* getErrorSet() const { return errors_; }
  int getReturnCode() const { return returnCode_; }
  int hasCompleted() const { return completed_; }
  // The configuration's message log; null without a configuration.
  CM_Log* getLog() const;

  // The statements and their markers, by kind of set.
  virtual int getParmMarker(_SchedRequestType type, _ParmMarker marker) const = 0;
  virtual int getSchedRequestType(_SchedRequestType type) const { return type == kPost ? 1 : 3; }
  const char* getReturnCodeColumnName() const { return "RC"; }
  const char* getReasonCodeColumnName() const { return "REASON"; }
  const char* getCorrelIdColumnName() const { return "CORRID"; }

  // The system's name for messages: getName, or a single blank without a system.
  std::string systemName() const;
  // Posts background error `code` about the system (or `item`) with the agent's codes.
  void postError(std::uint32_t code, const CMConfigItem* item, int agentRc, int agentReason) const;
  // Adds the system's definition error for the status to the error set.
  void addSystemDefError(const RCMStatus& status) const;

 protected:
  // The statement type of the post and of the replies for this set; 0 when none.
  virtual int postStatementType(const CMConfigAgentItem& agent) = 0;
  virtual int replyStatementType() const = 0;

 private:
  // The values of the markers that post and replies share.
  struct SharedMarkers {
    std::string agentName;
    std::string systemName;
    std::string thruName;
    std::string application;
    std::string userId;
  };
  CM_SQL_Request* borrow(int requestType) const;
  void setShared(CM_SQL_Request& request, _SchedRequestType type, const SharedMarkers& values) const;
  // No statement could be had: kSetFailed with the errors for it.
  void noStatement();
  void poll(CM_SQL_Request& reply, const CMConfigItem& agent);
  // The last request still waiting for its reply gives the set's status for them all.
  void reportUnanswered(bool lost, int lostReason);

  CMConfigHandle handle_;
  CMManagedSystemItem* system_;
  CMDefErrorSet* errors_;
  std::vector<std::unique_ptr<CMRCRequest>> requests_;
  int completed_ = 0;
  int returnCode_ = kAllAnswered;
};

class CMRCUpdateSet : public CMRCRequestSet {
 public:
  CMRCUpdateSet(int applicationId, const CMConfigHandle& handle, CMManagedSystemItem* system,
                CMDefErrorSet* errors)
      : CMRCRequestSet(handle, system, errors), applicationId_(applicationId) {}

  int getApplicationId() const { return applicationId_; }
  int getParmMarker(_SchedRequestType type, _ParmMarker marker) const override;
  // 1 once the set chose the post that carries the user id.
  int usesUserId() const { return useUserId_; }

 protected:
  int postStatementType(const CMConfigAgentItem& agent) override;
  int replyStatementType() const override;

 private:
  int applicationId_;
  int useUserId_ = 0;
};

class CMRCActionSet : public CMRCRequestSet {
 public:
  CMRCActionSet(const CMConfigHandle& handle, CMManagedSystemItem* system, CMDefErrorSet* errors)
      : CMRCRequestSet(handle, system, errors) {}

  int getParmMarker(_SchedRequestType type, _ParmMarker marker) const override;

 protected:
  int postStatementType(const CMConfigAgentItem& agent) override;
  int replyStatementType() const override;
};

// The object model's way to the sets (objectmodel/request_set_port.h); no state, so each
// configuration keeps its own.
class CMRequestSets : public CMRequestSetPort {
 public:
  void insert(CMRCUpdateSet& set, CMRCResourceUpdate* request) const override;
  CMRCRequestSet* asRequestSet(CMRCUpdateSet* set) const override { return set; }
  void discard(CMRCUpdateSet* set) const override;
};
