#pragma once
// CMAgentExchange: how a managed system reaches the agent that serves it: the questions
// for actual resources, the bracket around a use of the agent and the actions run on
// actual resources. The agent layer implements it; a managed system without one has no
// agent. Not owned by the managed system; an implementation is called from any thread
// that works on the system's resources and guards itself.

#include "foundation/rcm_status.h"

class CMAttributeSet;
class CMConfigAgent;
class CMConfigItem;
class CMDefErrorSet;
class CMGetActualResourceRequest;
class CMManagedSystem;
class CMRCActionSet;
class CMSubstitutionText;

class CMAgentExchange {
 public:
  virtual ~CMAgentExchange() = default;

  // Fills each element of the request with the actual items found for it (owned by the
  // element), its status and insert text; sets `status` when the exchange as a whole
  // failed.
  virtual void getAllResources(CMManagedSystem& system, CMGetActualResourceRequest& request,
                               RCMStatus& status, int forUpdate, CMSubstitutionText* text) = 0;
  // 0 when the agent may be used now, else a return code (inserts in `text`).
  virtual unsigned okToAccessAgent(CMSubstitutionText* text) = 0;
  // Ends a use that okToAccessAgent granted.
  virtual void doneAccessingAgent() = 0;
  // Runs or queues an action on the item's actual resource; 0 or a return code.
  virtual unsigned performActionOnActual(const CMConfigItem& item, CMDefErrorSet& errors,
                                         int action, const CMAttributeSet& input,
                                         CMAttributeSet& output, CMRCActionSet* set) = 0;
  // The configuration agent item behind the exchange; null when none.
  virtual CMConfigAgent* findConfigAgent() const = 0;
};
