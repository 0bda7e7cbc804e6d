#pragma once
// The update launcher's periodic scan as the manager's background loop runs it, once in
// each of its short blocks (the agents' scan is the object model's CMAgentScanPort).
// Safe from any thread, as the launcher is.

class CMScheduledUpdateScan {
 public:
  virtual ~CMScheduledUpdateScan() = default;
  // Starts the timed updates that are due and deletes the expired ones.
  virtual void scanScheduledUpdates() = 0;
};
