#pragma once
// CMBackgroundPort: the configuration's role towards requests and background work:
// the requests active on a thread (items removed meanwhile are released when the last
// one ends), the threads the object model starts for work in the background, and the
// errors of that work, queued for clients.
// Implementations are safe from any thread and take their own locks.

#include "foundation/thread.h"

class CMBackgroundError;
class CMConfigItem;

class CMBackgroundPort {
 public:
  virtual ~CMBackgroundPort() = default;

  // Queues a copy of the error for clients; with backgroundOnly 1 only for work of a
  // background session.
  virtual void postBackgroundError(const CMBackgroundError& error, int backgroundOnly) = 0;
  // Registers a request of the calling thread under the token; items removed while
  // requests are active are released when the last one ends (endRequest).
  virtual void startRequest(const void* token) = 0;
  virtual void endRequest(const void* token) = 0;
  // Binds the calling thread to the background session and marks it as background work.
  virtual void indicateBackgroundThread() = 0;
  // Records the operation and the secondary item on the calling thread; background
  // errors posted later with the unknown operation take them over.
  virtual void setBackgroundOperation(int operation, const CMConfigItem* item) const = 0;
  // The item the calling thread's background work is about (setBackgroundOperation);
  // null when none. Audit records name a scheduled update's run by it.
  virtual const CMConfigItem* getBackgroundSecondaryObject() const = 0;
  // Starts a configuration-manager thread that runs `function` with a copy of
  // `argumentLength` bytes of `argument` and deletes itself when the function has
  // returned. 1 when it runs; 0 when it could not be started (it then never runs).
  virtual int startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) = 0;
};
