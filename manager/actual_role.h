#pragma once
// CMActualRole: the configuration's actual-resource port (objectmodel/actual_port.h)
// over the parts that make and send the requests: the application registry under the
// application-list lock (an application makes its own sets and requests, the framework's
// classes the rest), the handle allocation (the handle of a new set), the global variables
// (automatic validation) and the sender of ready sets to the agents. The configuration
// owns the role and the parts, made before the role; the shutdown takes the registry
// away. Nothing is made once a quiesce is requested. Safe from any thread.

#include <chrono>
#include <functional>
#include <memory>

#include "agents/rc_update_set.h"
#include "foundation/config_mgr_lock.h"
#include "manager/opened_part.h"
#include "objectmodel/actual_port.h"

class CMApplicationRegistry;
class CMConfigurationPorts;
class CMHandlePort;
class CMGlobalVariables;
class CMQuiesceControl;

class CMActualRole : public CMActualPort {
 public:
  struct Parts {
    CMConfigMgrLock& applicationListLock;
    const CMOpened<CMApplicationRegistry>& registry;
    CMGlobalVariables& globalVariables;
    CMHandlePort& handles;
    const CMQuiesceControl& quiesce;
    // The ports an application's sets and requests are made for.
    CMConfigurationPorts& configuration;
  };
  // `sendUpdateSet` sends a set to the agents; without one the set carries its requests
  // to the system's agent itself. `agentSleeper` takes the waits for an agent (a real
  // sleep when empty).
  CMActualRole(const Parts& parts, std::function<void(CMRCRequestSet*)> sendUpdateSet,
               std::function<void(std::chrono::milliseconds)> agentSleeper = {})
      : parts_(parts), sendUpdateSet_(std::move(sendUpdateSet)), agentSleeper_(std::move(agentSleeper)) {}
  CMActualRole(const CMActualRole&) = delete;
  CMActualRole& operator=(const CMActualRole&) = delete;

  CMRCUpdateSet* createUpdateSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors,
                                 int type) override;
  CMRCResourceUpdate* createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                           const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                                           const CMAttributeSet* attributes, const char* resourceName,
                                           CMAuditLogRecord* auditRecord, const char* qualifier) override;
  CMRCActionSet* createActionSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors) override;
  CMRCActionRequest* createActionRequest(int actionType, const CMConfigHandle& itemHandle,
                                         const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                                         const CMAttributeSet* attributes, const char* resourceName,
                                         CMAuditLogRecord* auditRecord, const char* qualifier) override;
  void executeUpdate(CMRCRequestSet* set) override;
  int isAutoValidate() const override;
  // No configuration agent is named here: the empty text.
  void getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const override;
  const CMRequestSetPort& requestSets() const override { return requestSets_; }
  int getNumAgentRetries() const override;
  void waitForAgent(int seconds) override;

 private:
  // The shared steps of creating requests and request sets: under the application-list
  // lock shared, null during shutdown, the owning application's factory first, the
  // framework's class otherwise.
  template <typename Request, typename FromApplication, typename Framework>
  Request* makeResourceRequest(const CMResourceType& resourceType, CMAuditLogRecord* auditRecord,
                               FromApplication fromApplication, Framework framework, const char* traceFormat,
                               const CMConfigHandle& itemHandle);
  template <typename Set, typename FromApplication, typename Framework>
  Set* makeRequestSet(int applicationId, FromApplication fromApplication, Framework framework, const char* traceFormat);

  Parts parts_;
  std::function<void(CMRCRequestSet*)> sendUpdateSet_;
  std::function<void(std::chrono::milliseconds)> agentSleeper_;
  CMRequestSets requestSets_;
};
