#pragma once
// CMActualPort: the configuration's role in changes of actual resources: making the
// update and action sets and the requests that items fill (by the owning application), sending a set
// that is ready, and naming the agent that serves a managed system. The managed system
// itself, as items see it, is CMManagedSystemItem (objectmodel/managed_system_item.h).
// The sets and requests are agents/ classes (agents/rc_update_set.h); items fill and drop
// them through requestSets().
// Implementations are safe from any thread and take their own locks.

class CMAttributeSet;
class CMAuditLogRecord;
class CMConfigHandle;
class CMConfigItem;
class CMDefErrorSet;
class CMManagedSystemItem;
class CMRCActionRequest;
class CMRCActionSet;
class CMRCRequestSet;
class CMRCResourceUpdate;
class CMRCUpdateSet;
class CMRequestSetPort;
class CMResourceType;

class CMActualPort {
 public:
  virtual ~CMActualPort() = default;

  // A new update set for the managed system, built by the application with the id and
  // reporting into `errors`; owned by the caller.
  virtual CMRCUpdateSet* createUpdateSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors,
                                         int type) = 0;
  // One request (update type CMRequestSetPort::UpdateType) for an actual resource; the
  // caller inserts it into an update set, which then owns it with the audit record.
  virtual CMRCResourceUpdate* createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                                   const CMResourceType& resourceType,
                                                   const CMConfigHandle& parentHandle,
                                                   const CMAttributeSet* attributes, const char* resourceName,
                                                   CMAuditLogRecord* auditRecord, const char* qualifier) = 0;
  // A new action set for the managed system, built by the application with the id and
  // reporting into `errors`; owned by the caller.
  virtual CMRCActionSet* createActionSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors) = 0;
  // One action of the action type on an actual resource; the caller inserts it into an
  // action set, which then owns it with the audit record.
  virtual CMRCActionRequest* createActionRequest(int actionType, const CMConfigHandle& itemHandle,
                                                 const CMResourceType& resourceType,
                                                 const CMConfigHandle& parentHandle,
                                                 const CMAttributeSet* attributes, const char* resourceName,
                                                 CMAuditLogRecord* auditRecord, const char* qualifier) = 0;
  // Sends a set that is ready; failures end as definition errors in the set's error set.
  // The caller still owns the set.
  virtual void executeUpdate(CMRCRequestSet* set) = 0;
  // Non-zero when definitions are validated before actual resources are updated.
  virtual int isAutoValidate() const = 0;
  // What items do with the sets and requests they hold: queue a request, hand a set to
  // executeUpdate, drop a set they made.
  virtual const CMRequestSetPort& requestSets() const = 0;
  // The name of the configuration agent through which the managed system is reached,
  // cut to size - 1 characters; the empty text when there is none.
  virtual void getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const = 0;
  // The polls of an agent's replies that wait for it ("ZEB_AGENT_RETRY"; at least 1).
  virtual int getNumAgentRetries() const = 0;
  // Pauses the calling thread while an agent works: the wait between polls of its replies.
  virtual void waitForAgent(int seconds) = 0;
};
