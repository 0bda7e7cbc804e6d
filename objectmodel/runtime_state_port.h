#pragma once
// CMRuntimeStatePort: what items need to know of the running process itself: the
// message log they write to, whether storage is short and whether it is stopping.
// Implementations are safe from any thread.

class CM_Log;

class CMRuntimeStatePort {
 public:
  virtual ~CMRuntimeStatePort() = default;

  // The message log.
  virtual CM_Log* getLog() = 0;
  // Set while storage is short: items then drop their resolved caches after every read.
  // The implementation calls CMResolvedCache::sourcesChanged() once it is set, so that
  // reads that would find a cache checked before go the general way.
  virtual int isMemoryShortage() const = 0;
  // Set once the configuration has begun to stop: long work ends at its next step.
  virtual int isQuiescing() const { return 0; }
};
