#pragma once
// CMContractionPort: the configuration's role in contraction, which lets go of the
// children of items in memory that nobody uses so they are read again when needed.
// Implementations are safe from any thread and take their own locks.

class CMConfigItem;

class CMContractionPort {
 public:
  virtual ~CMContractionPort() = default;

  // Marks the item contracted and tells its parent (childIsContracted); non-zero when
  // it was contracted, 0 when it is unknown or already contracted.
  virtual int contract(CMConfigItem* item) = 0;
  // Contracts the item's children when exactly one request is active on this thread.
  virtual int requestContraction(CMConfigItem* item) = 0;
};
