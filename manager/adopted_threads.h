#pragma once
// CMAdoptedThreads: the owner of the configuration's manager threads and the book of the
// host threads the configuration adopted as manager threads. A host thread entering the
// manager gets a CMConfigMgrThread of this owner (the environment's createThread calls
// makeThread); it leaves the environment's thread table again once it carries nothing
// (releaseIfIdle, after its session binding ends; removeEndedThread, after its outermost
// work unit ends), and when it ends while still carrying something, a hook on the thread
// takes it out then (the shutdown waits for the table to empty). It binds sessions to
// the calling thread (the session role's binder) and answers what every manager thread
// and its work unit ask of their owner.
//
// Owned by the configuration, over its parts (none used while it is built). The book is
// under its own mutex and shared with the hooks of the adopted threads; release (the
// configuration's end) takes out the threads still listed and detaches the book. Safe
// from any thread.

#include <memory>

#include "manager/config_mgr_thread_owner.h"
#include "manager/request_tracker_ports.h"
#include "manager/session_role.h"

class CMAdoptedThreadBook;
class CMConfigEnvironment;
class CMDirectoryPort;
class CMGlobalVariables;
class CMQuiesceControl;
class CMRequestTracker;
class CMStorePort;

class CMAdoptedThreads : public CMConfigMgrThreadOwner, public CMThreadAdoption, public CMSessionBinder {
 public:
  struct Parts {
    // Holds the thread table: it adopts the calling thread (asking makeThread) and
    // removes threads (the configuration's removal also tells the shutdown).
    CMConfigEnvironment& environment;
    // Binds the registered session of a handle.
    CMRequestTracker& tracker;
    // The sessions the threads bind by handle.
    CMDirectoryPort& directory;
    // The database the threads' work units commit into.
    CMStorePort& store;
    // Whether the configuration stops (on error), and the report of a database failure.
    CMQuiesceControl& quiesce;
    // Take up the variables a committed unit carried.
    CMGlobalVariables& globalVariables;
  };

  explicit CMAdoptedThreads(const Parts& parts);
  ~CMAdoptedThreads() override;
  CMAdoptedThreads(const CMAdoptedThreads&) = delete;
  CMAdoptedThreads& operator=(const CMAdoptedThreads&) = delete;

  // A manager thread of this owner adopting the calling thread, listed in the book with
  // a hook that runs when the thread ends. The environment puts it into its table.
  CMConfigMgrThread* makeThread();
  // Takes an adopted thread that carries nothing and has no frame open out of the
  // thread table; it is adopted again when it next needs to be.
  void releaseIfIdle(CMConfigMgrThread* thread);
  // Takes the adopted threads still in the thread table out, once: their objects name
  // this owner.
  void release();

  // ---- the tracker's thread adoption ----
  CMConfigMgrThread* adoptCallingThread() override;
  void removeEndedThread(CMConfigMgrThread* thread) override;

  // ---- the session role's binding of the calling thread: a host thread is adopted
  // first ----
  int bindSession(const CMConfigHandle& handle) override;
  void bindSession(CMSessionItem* session) override;

  // ---- what each manager thread and its work unit ask of their owner ----
  CMDataBaseServices* getDataBase() const override;
  int isQuiescingBecauseOfError() const override;
  void dataBaseError(const char* where) override;
  int commitGlobalVariables(const CMSymParmSet& variables, const std::function<int()>& commit) override;
  CMSessionItem* findSession(const CMConfigHandle& handle) override;
  // Once the shutdown freed the items, bindings still held by threads name nothing.
  void requestIsActive(CMSessionItem& session) override;
  void requestComplete(CMSessionItem& session) override;

 private:
  Parts parts_;
  std::shared_ptr<CMAdoptedThreadBook> book_;
};
