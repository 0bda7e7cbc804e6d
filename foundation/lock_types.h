#pragma once
// Request kinds of the named locks and of every okToUse/doneWith bracket that stands
// in front of one.

enum _LockRequestType {
  kLockShared = 0,
  kLockExclusive = 1,
  kLockAllHolds = 2,  // release only: every hold of the calling thread
};

enum _WaitRequestType {
  kLockWait = 0,
  kLockNoWait = 1,
};

// Answer of a lock request and of okToUse: granted, the lock cannot be used, or (for a
// request that asked not to wait) not available now.
enum _LockResult {
  kLockGranted = 0,
  kLockNotUsable = 1,
  kLockNotAvailable = 4,
};
