#pragma once
// CMConfigAgentItem: the item of a configuration agent (object type 34), named after the
// node it answers for, as the configuration's agent discovery sees it: it is told the
// node's state and is given back its chances after failures. The agent class of the
// agent layer implements it; a visited item answers asConfigAgent. Owned by the
// configuration like every item; implementations are safe from any thread.

#include "foundation/rcm_status.h"
#include "foundation/return_codes.h"
#include "objectmodel/config_item.h"

class CMConfigAgentItem : public CMConfigItem {
 public:
  using CMConfigItem::CMConfigItem;

  CMConfigAgentItem* asConfigAgent() override { return this; }

  // Records the thru node; when the online flag differs from the recorded state (and no
  // earlier call is still running) records the new state, stamps an agent that comes
  // online, and writes message 35 or 36.
  virtual void bringOnline(int online, const char* version, const char* thruNode) = 0;
  // With force the failure count goes to 0; otherwise a failed agent gets another try
  // while it has failed at most 30 times.
  virtual void resetFailed(int force) = 0;
  // RCMStatus 0 when the agent is online, else the status that says why not; an agent
  // class that cannot tell is taken for one that cannot be reached.
  virtual RCMStatus isOnline() const { return RCMStatus(cmrc::kNoAgentStatus); }
  // 1 when the agent takes the user id with an update.
  virtual int supportsUserId() const { return 0; }
};
