#pragma once
// CMManagedSystemItem: the resource that stands for a whole managed system (object type
// 2), as the resources below it see it: it answers for the agent (the actual resources,
// the actions on them, the name of the alternate host) and switches the saving of
// names off for a batch of updates. The brackets around agent use and actual changes
// are the resource slots okToAccessAgent and okToUpdateActual, which it overrides.
// The managed system of the agent layer (agents/managed_system.h) implements it; an item
// reaches it through getManagedSystem, which asks the virtual slot asManagedSystem.
// Owned by the configuration like every item; implementations are safe from any thread.

#include <string>

#include "foundation/rcm_status.h"
#include "objectmodel/config_resource.h"

class CMConfigAgentItem;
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

  // What the request sets of agents/ ask of the system they carry requests to. The
  // defaults answer a system without an agent.
  // The configuration agent that serves the system (1: as the node table says now);
  // null when none.
  virtual CMConfigAgentItem* findConfigAgentItem(int) { return nullptr; }
  // The node that routes every agent statement of the system; empty when none.
  virtual std::string getThruNodeName() { return std::string(); }
  // 1 when updates carry the user id of the calling thread's session.
  virtual int useSessionIdForUpdates() const { return 0; }
  // Records the system's agent as offline (state 0) after a statement failed to open.
  virtual void markConfigAgentOffline(int) {}
  // Brackets a group's connection scan: an application that finds partners through
  // its own tables builds them here and drops them in doneWithConnectionScan. The
  // default needs neither.
  virtual void prepareForConnectionScan() {}
  virtual void doneWithConnectionScan() {}
};
