#pragma once
// CMBackgroundRole: the configuration's background port (objectmodel/background_port.h)
// and what its background-error queue asks about the calling thread
// (CMBackgroundErrorContext), over the parts that do the work: the request tracker
// (request brackets, thread bindings), the background-error queue, the global variables
// (an export a request asked for), the quiesce control and the thread table of the
// environment. It stores the unread errors as items of object type 38, and makes the
// threads of on-demand update runs (CMUpdateThreads). The configuration owns the role
// and the parts, made before the role. Safe from any thread.

#include <atomic>
#include <memory>

#include "agents/update_launcher.h"
#include "manager/background_error_queue.h"
#include "manager/background_work_ports.h"
#include "objectmodel/background_port.h"

class CMConfigMgrThreadOwner;
class CMConfigurationPorts;
class CMThreadTable;
class CMGlobalVariables;
class CMQuiesceControl;
class CMRequestTracker;
class CMSessionPort;

class CMBackgroundRole : public CMBackgroundPort,
                         public CMBackgroundErrorContext,
                         public CMBackgroundErrorSaving,
                         public CMUpdateThreads {
 public:
  struct Parts {
    CMRequestTracker& tracker;
    CMBackgroundErrorQueue& errors;
    CMGlobalVariables& globalVariables;
    const CMQuiesceControl& quiesce;
    CMSessionPort& sessions;
    // The environment's thread table, and the owner of the threads the role starts.
    const CMThreadTable& threads;
    CMConfigMgrThreadOwner& threadOwner;
    // 1 while start-up builds the stored items.
    const std::atomic<int>& loadingFromDatabase;
    // The ports the stored errors are written through.
    CMConfigurationPorts& configuration;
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

  // An on-demand update run's thread, owned by the manager threads' owner like the
  // background threads, but not one of them.
  CMThread* makeUpdateThread(CMThread::EntryPoint entry, void* argument, int length) override;

  // Stores the queued errors that are not stored yet (object type 38) through the
  // calling thread's work unit, so that unread errors outlive a restart: 0 or 6007.
  CMReturnCode saveBackgroundErrors() override;

  // ---- the queue's context ----
  int isLoadingFromDatabase() const override { return parts_.loadingFromDatabase.load(); }
  int isQuiescing() const override;
  CMSessionItem* getActiveSession() const override;
  bool findThreadOperation(int& operation) const override;

 private:
  Parts parts_;
};
