#pragma once
// CMBackgroundRole: the configuration's background port (objectmodel/background_port.h)
// and what its background-error queue asks about the calling thread
// (CMBackgroundErrorContext), over the parts that do the work: the request tracker
// (request brackets, thread bindings), the background-error queue, the global variables
// (an export a request asked for), the quiesce control and the thread table of the
// environment. The configuration owns the role and the parts; the global variables are
// made by start-up after the role. Safe from any thread.

#include <atomic>
#include <memory>

#include "manager/background_error_queue.h"
#include "objectmodel/background_port.h"

class CMConfigMgrThreadOwner;
class CMThreadTable;
class CMGlobalVariables;
class CMQuiesceControl;
class CMRequestTracker;
class CMSessionPort;

class CMBackgroundRole : public CMBackgroundPort, public CMBackgroundErrorContext {
 public:
  struct Parts {
    CMRequestTracker& tracker;
    CMBackgroundErrorQueue& errors;
    const std::unique_ptr<CMGlobalVariables>& globalVariables;
    const CMQuiesceControl& quiesce;
    CMSessionPort& sessions;
    // The environment's thread table, and the owner of the threads the role starts.
    const CMThreadTable& threads;
    CMConfigMgrThreadOwner& threadOwner;
    // 1 while start-up builds the stored items.
    const std::atomic<int>& loadingFromDatabase;
  };
  explicit CMBackgroundRole(const Parts& parts) : parts_(parts) {}
  CMBackgroundRole(const CMBackgroundRole&) = delete;
  CMBackgroundRole& operator=(const CMBackgroundRole&) = delete;

  // ---- the port ----
  void postBackgroundError(const CMBackgroundError& error, int backgroundOnly) override;
  void startRequest(const void* token) override;
  void endRequest(const void* token) override;
  void indicateBackgroundThread() override;
  void setBackgroundOperation(int operation, const CMConfigItem* item) const override;
  const CMConfigItem* getBackgroundSecondaryObject() const override;
  int startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) override;

  // ---- the queue's context ----
  int isLoadingFromDatabase() const override { return parts_.loadingFromDatabase.load(); }
  int isQuiescing() const override;
  CMSessionItem* getActiveSession() const override;
  bool findThreadOperation(int& operation) const override;

 private:
  Parts parts_;
};
