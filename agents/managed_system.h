#pragma once
// CMManagedSystem: the configured resource that stands for a whole managed system
// (object type 2). Every resource below it asks it for the agent: the actual resources,
// the bracket around agent use, the bracket around changes of actual resources, and the
// deletion of actual resources through an update set. The agent itself is reached
// through a CMAgentExchange that the agent layer attaches.
//
// Ownership: as every item; the exchange is not owned. Locking: its own item lock
// "ManagedSystem" (level 3) guards it and the resources below it; an unnamed lock
// serialises changes of the real system (okToUpdateActual). Safe from several threads.

#include <atomic>

#include "foundation/lock.h"
#include "objectmodel/managed_system_item.h"

class CMAgentExchange;
class CMConfigAgent;
class CMGetActualResourceRequest;

class CMManagedSystem : public CMManagedSystemItem {
 public:
  CMManagedSystem(const CMConfigHandle& handle, CMConfigItem* parent,
                  CMConfigurationPorts* configuration, const char* attributeText,
                  int applicationId);
  ~CMManagedSystem() override;

  // Attaches the agent exchange (not owned; null detaches).
  void setAgentExchange(CMAgentExchange* exchange) { exchange_.store(exchange); }

  // Asks the agent for the actual resources that the request's elements name.
  void getAllResources(CMGetActualResourceRequest& request, RCMStatus& status, int forUpdate,
                       CMSubstitutionText* text) override;
  using CMConfigResource::performActionOnActual;
  // Runs or queues an action on the item's actual resource.
  unsigned performActionOnActual(const CMConfigItem& item, CMDefErrorSet& errors, int action,
                                 const CMAttributeSet& input, CMAttributeSet& output,
                                 CMRCActionSet* set) override;
  // Switch the saving of names for a batch of updates on and off; overrides call these.
  void setFastMode() override;
  void resetFastMode() override;
  int isFastMode() const { return fastMode_.load(); }
  // Framework attribute 88, empty when the system has none.
  void getAltHostName(char* buffer, int size) const override;
  CMConfigAgent* findConfigAgent(int) const;

  // ---- Slots of the item and resource interfaces ----
 protected:
  int lockRequired() const override;

 public:
  unsigned deleteActualResource(CMConfigItem& item, CMRCUpdateSet& set, int audit,
                                CMDefErrorSet* errors) override;
  unsigned deleteActualResourceByName(const char* name, CMResourceType& type, CMRCUpdateSet* set,
                                      int audit, CMDefErrorSet* errors, CMSubstitutionText* text,
                                      const char* qualifier, const CMConfigHandle& handle) override;
  int getLocalTime(CMTime& time) override;
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override;
  int okToUpdateActual(_LockRequestType kind, _WaitRequestType wait) override;
  void doneUpdatingActual(_LockRequestType kind) override;
  unsigned okToAccessAgent(CMSubstitutionText* text) override;
  void doneAccessingAgent() override;

 private:
  std::atomic<CMAgentExchange*> exchange_{nullptr};
  std::atomic<int> fastMode_{0};
  CMLock updateActualLock_;
};
