#pragma once
// CMManagedSystemItem: the resource that stands for a whole managed system (object type
// 2), as the resources below it see it: it answers for the agent (the actual resources,
// the actions on them, the name of the alternate host) and switches the saving of
// names off for a batch of updates. The brackets around agent use and actual changes
// are the resource slots okToAccessAgent and okToUpdateActual, which it overrides.
// The managed system of the agent layer (agents/managed_system.h) implements it; an item
// reaches it through getManagedSystem, which asks the virtual slot asManagedSystem.
// Owned by the configuration like every item; implementations are safe from any thread.

#include "foundation/rcm_status.h"
#include "objectmodel/config_resource.h"

class CMGetActualResourceRequest;

class CMManagedSystemItem : public CMConfigResource {
 public:
  using CMConfigResource::CMConfigResource;

  CMManagedSystemItem* asManagedSystem() override { return this; }

  // Asks the agent for the actual resources that the request's elements name.
  virtual void getAllResources(CMGetActualResourceRequest& request, RCMStatus& status, int forUpdate,
                               CMSubstitutionText* text) = 0;
  using CMConfigResource::performActionOnActual;
  // Runs or queues an action on the item's actual resource; 0 or a return code.
  virtual unsigned performActionOnActual(const CMConfigItem& item, CMDefErrorSet& errors, int action,
                                         const CMAttributeSet& input, CMAttributeSet& output,
                                         CMRCActionSet* set) = 0;
  // Switch the saving of names for a batch of updates on and off.
  virtual void setFastMode() = 0;
  virtual void resetFastMode() = 0;
  // Framework attribute 88, empty when the system has none.
  virtual void getAltHostName(char* buffer, int size) const = 0;
};
