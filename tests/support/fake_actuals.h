#pragma once
// The actual-resource role for tests: CMActualPort that builds the real update and
// action sets and records every set sent (the requests as they were, with their audit
// records), failing sends on request. For the test thread.

#include <map>
#include <string>
#include <vector>

#include "agents/rc_update_set.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/config_handle.h"

namespace zebtest {

class FakeActuals : public CMActualPort {
 public:
  // One request of an update set as it was sent: update type, item and parent handles,
  // resource name, attribute text ("" without attributes) and qualifier; the log type of
  // its audit record (-1 without one) and, for a settings-change record, the text forms
  // of the values before and after.
  struct SentRequest {
    int updateType;
    CMConfigHandle item;
    CMConfigHandle parent;
    std::string resourceName;
    std::string attributeText;
    std::string qualifier;
    int auditType = -1;
    std::string auditOldValues = {};
    std::string auditNewValues = {};
    std::string auditObjectName = {};  // the name the audit record is about
  };

  // Update sets: how many were made and sent, and the requests of every sent set in order.
  int updateSetsCreated() const { return updateSetsCreated_; }
  int updateSetsExecuted() const { return static_cast<int>(executedSets_.size()); }
  const std::vector<std::vector<SentRequest>>& executedSets() const { return executedSets_; }
  // The next sends each add a definition error of this code to the set's error set.
  void failExecuteWith(unsigned errorType) { executeFailure_ = errorType; }
  void setAutoValidate(int on) { autoValidate_ = on; }
  void setConfigAgentName(const CMConfigHandle& system, const char* name) {
    agentNames_[system] = name;
  }
  // Snapshot of a set's requests in the form executeUpdate records them.
  static std::vector<SentRequest> describe(const CMRCRequestSet& set);

  CMRCUpdateSet* createUpdateSet(int applicationId, CMManagedSystemItem* system,
                                 CMDefErrorSet* errors, int type) override;
  CMRCResourceUpdate* createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                           const CMResourceType& resourceType,
                                           const CMConfigHandle& parentHandle,
                                           const CMAttributeSet* attributes,
                                           const char* resourceName, CMAuditLogRecord* auditRecord,
                                           const char* qualifier) override;
  CMRCActionSet* createActionSet(int applicationId, CMManagedSystemItem* system,
                                 CMDefErrorSet* errors) override;
  CMRCActionRequest* createActionRequest(int actionType, const CMConfigHandle& itemHandle,
                                         const CMResourceType& resourceType,
                                         const CMConfigHandle& parentHandle,
                                         const CMAttributeSet* attributes, const char* resourceName,
                                         CMAuditLogRecord* auditRecord,
                                         const char* qualifier) override;
  void executeUpdate(CMRCRequestSet* set) override;
  int isAutoValidate() const override { return autoValidate_; }
  void getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const override;
  const CMRequestSetPort& requestSets() const override { return requestSets_; }
  // "ZEB_AGENT_RETRY" as the test sets it; waits are counted, never slept.
  void setAgentRetries(int retries) { agentRetries_ = retries; }
  int getNumAgentRetries() const override { return agentRetries_; }
  void waitForAgent(int seconds) override { agentWaits_.push_back(seconds); }
  const std::vector<int>& agentWaits() const { return agentWaits_; }

 private:
  // The temporary handle of the next set made; sets are counted as they are made.
  CMConfigHandle nextSetHandle();

  int updateSetsCreated_ = 0;
  std::vector<std::vector<SentRequest>> executedSets_;
  unsigned executeFailure_ = 0;
  int autoValidate_ = 0;
  std::map<CMConfigHandle, std::string> agentNames_;
  CMRequestSets requestSets_;
  int agentRetries_ = 20;
  std::vector<int> agentWaits_;
};

}  // namespace zebtest
