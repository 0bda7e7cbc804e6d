#pragma once
// The agents' periodic scans as the manager's background loop runs them, once in each
// of its short blocks. Agent discovery plays CMAgentScan and the update launcher
// CMScheduledUpdateScan; the loop reaches them only through these, so it runs without
// either part until the first scan asks for it. Safe from any thread, as the parts are.

class CMAgentScan {
 public:
  virtual ~CMAgentScan() = default;
  // Brings every node of the node-status table into the agent items.
  virtual void scanForAllAgents() = 0;
};

class CMScheduledUpdateScan {
 public:
  virtual ~CMScheduledUpdateScan() = default;
  // Starts the timed updates that are due and deletes the expired ones.
  virtual void scanScheduledUpdates() = 0;
};
