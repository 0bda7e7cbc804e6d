// The configuration's actual resources: update and action sets and their requests,
// made by the owning application or the framework's classes, and the sending of a set
// that is ready.

#include "manager/actual_role.h"

#include <memory>
#include <string>

#include "foundation/config_mgr_thread.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/global_variables.h"
#include "manager/quiesce_control.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/handle_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");

// The class check spares the formatting only: callers' arguments, such as a handle's text, are
// built before the call even when the class is off.
template <typename... Args>
void trace(unsigned traceClass, const char* format, Args... args) {
  if (kTrace.on(traceClass)) zebhost::tracePrintf(kTrace.name(), format, args...);
}

// The id passes through a signed 16-bit type, so 0xFFFF comes out as -1. The result is what gets
// compared with kFrameworkId and looked up in the registry.
int applicationIdOf(const CMResourceType& resourceType) {
  return static_cast<short>(resourceType.getApplId());
}

}  // namespace

// Takes over auditRecord at entry, even when the answer is null, so a caller must not delete it
// afterwards. The two callables differ in what they get: fromApplication receives the application
// found and may answer null, framework receives the audit record and makes the fallback.
// traceFormat must hold exactly one %s, for the text of itemHandle. Request appears only in the
// return type, so callers name it explicitly.
template <typename Request, typename FromApplication, typename Framework>
Request* CMActualRole::makeResourceRequest(const CMResourceType& resourceType, CMAuditLogRecord* auditRecord,
                                           FromApplication fromApplication, Framework framework,
                                           const char* traceFormat, const CMConfigHandle& itemHandle) {
  // The request owns the audit record once it is made; without a request it goes here.
  std::unique_ptr<CMAuditLogRecord> record(auditRecord);
  // The lock comes before the tests because shutdown takes the registry away, and it stays held
  // through the factory call, while the application found is in use. The record is declared
  // earlier and so is destroyed only after the lock is released.
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  if (parts_.quiesce.isQuiescing() || parts_.registry == nullptr) return nullptr;
  Request* request = nullptr;
  const int applicationId = applicationIdOf(resourceType);
  if (applicationId != CMApplication::kFrameworkId) {
    if (CMApplication* application = parts_.registry->findApplication(applicationId)) {
      request = fromApplication(*application);
    }
  }
  // Reached with null in three cases: the id is the framework's own, no application is registered
  // under it, or the application's factory declined. Only here does release() give the record up,
  // to the object being constructed.
  if (request == nullptr) request = framework(record.release());
  trace(zebhost::kTraceFlow, traceFormat, itemHandle.externText().c_str());
  return request;
}

// The lambdas capture by reference, which is sound because makeResourceRequest calls them before
// it returns and keeps neither. The application gets updateType as a plain int, the framework's
// class gets it cast to its own enumeration without a range check.
CMRCResourceUpdate* CMActualRole::createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                                       const CMResourceType& resourceType,
                                                       const CMConfigHandle& parentHandle,
                                                       const CMAttributeSet* attributes, const char* resourceName,
                                                       CMAuditLogRecord* auditRecord, const char* qualifier) {
  return makeResourceRequest<CMRCResourceUpdate>(
      resourceType, auditRecord,
      [&](CMApplication& application) {
        return application.createResourceUpdate(&parts_.configuration, updateType, itemHandle, resourceType,
                                                parentHandle, attributes, resourceName, qualifier);
      },
      [&](CMAuditLogRecord* record) {
        return new CMRCResourceUpdate(static_cast<CMRCResourceUpdate::_UpdateType>(updateType), itemHandle,
                                      resourceType, parentHandle, attributes, resourceName, record, qualifier);
      },
      "Created resource update with handle %s", itemHandle);
}

// Follows the same path as createResourceUpdate, except that the framework's class takes
// actionType as the int it is.
CMRCActionRequest* CMActualRole::createActionRequest(int actionType, const CMConfigHandle& itemHandle,
                                                     const CMResourceType& resourceType,
                                                     const CMConfigHandle& parentHandle,
                                                     const CMAttributeSet* attributes, const char* resourceName,
                                                     CMAuditLogRecord* auditRecord, const char* qualifier) {
  return makeResourceRequest<CMRCActionRequest>(
      resourceType, auditRecord,
      [&](CMApplication& application) {
        return application.createActionRequest(&parts_.configuration, actionType, itemHandle, resourceType,
                                               parentHandle, attributes, resourceName, qualifier);
      },
      [&](CMAuditLogRecord* record) {
        return new CMRCActionRequest(actionType, itemHandle, resourceType, parentHandle, attributes, resourceName,
                                     record, qualifier);
      },
      "Created action request with handle %s", itemHandle);
}

// Differs from makeResourceRequest in that the set gets a handle of its own, passed to whichever
// side constructs it, and no audit record is involved. Null means that no handle could be
// assigned, a quiesce has begun or the registry is gone, so callers must test the result.
template <typename Set, typename FromApplication, typename Framework>
Set* CMActualRole::makeRequestSet(int applicationId, FromApplication fromApplication, Framework framework,
                                  const char* traceFormat) {
  // Assigned before the lock is taken, so the handle port is not called with the application list
  // locked.
  const CMConfigHandle handle = parts_.handles.assignNewHandleId(CMObjectType(CMObjectType::kRemoteRequestSet), 0);
  if (handle.isNull()) return nullptr;
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  if (parts_.quiesce.isQuiescing() || parts_.registry == nullptr) return nullptr;
  Set* set = nullptr;
  if (applicationId != CMApplication::kFrameworkId) {
    if (CMApplication* application = parts_.registry->findApplication(applicationId)) {
      set = fromApplication(*application, handle);
    }
  }
  // An unknown application id is not an error: as with a factory that answers null, the
  // framework's class serves instead, under the same handle.
  if (set == nullptr) set = framework(handle);
  trace(zebhost::kTraceFlow, traceFormat, handle.externText().c_str());
  return set;
}

// type reaches only the application's factory. The framework's set is told applicationId instead,
// which createActionSet does not pass to its own fallback.
CMRCUpdateSet* CMActualRole::createUpdateSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors,
                                             int type) {
  return makeRequestSet<CMRCUpdateSet>(
      applicationId,
      [&](CMApplication& application, const CMConfigHandle& handle) {
        return application.createUpdateSet(system, errors, &parts_.configuration, handle, type);
      },
      [&](const CMConfigHandle& handle) { return new CMRCUpdateSet(applicationId, handle, system, errors); },
      "Created update set with handle %s");
}

CMRCActionSet* CMActualRole::createActionSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors) {
  return makeRequestSet<CMRCActionSet>(
      applicationId,
      [&](CMApplication& application, const CMConfigHandle& handle) {
        return application.createActionSet(system, errors, &parts_.configuration, handle);
      },
      [&](const CMConfigHandle& handle) { return new CMRCActionSet(handle, system, errors); },
      "Created action set with handle %s");
}

// A null set or one that is not ready is passed over silently, with no trace and no result, so the
// caller learns nothing from the call. No lock of this role is held while the set is sent or
// executed.
void CMActualRole::executeUpdate(CMRCRequestSet* set) {
  if (set == nullptr || !set->isReadyToExecute()) return;
  if (sendUpdateSet_) {
    sendUpdateSet_(set);
  } else {
    set->execute();
  }
}

int CMActualRole::getNumAgentRetries() const {
  return parts_.globalVariables.getNumAgentRetries();
}

// The sleeper given at construction is handed to the same sleep function along with the seconds,
// so that function stays in charge of the wait in both cases.
void CMActualRole::waitForAgent(int seconds) {
  if (agentSleeper_) {
    CMConfigMgrThread::sleep(seconds, agentSleeper_);
    return;
  }
  CMConfigMgrThread::sleep(seconds);
}

int CMActualRole::isAutoValidate() const {
  return parts_.globalVariables.isAutoValidate();
}

// Goes through the bounded copy so that size limits what is written to buffer; the managed system
// plays no part in the answer.
void CMActualRole::getConfigAgentName(const CMConfigItem&, char* buffer, int size) const {
  CMCopyText(buffer, size, "");
}
