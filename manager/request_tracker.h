#pragma once
// CMRequestTracker: the configuration's bookkeeping of the work that runs in it. Every
// piece of work on items runs between startRequest and endRequest under a token the
// caller chooses; the tracker keeps the requests active now, refuses to register new
// ones once a shutdown was asked for, and runs the idle work when the last one ends:
// contraction under storage shortage, deleting the items removed meanwhile (no thread
// can hold a pointer to them any more), and a pending export, once. It also binds the
// calling thread to its session (setActiveSession, indicateBackgroundThread), answers
// the calling thread's session, and opens and ends the calling thread's work unit.
// The configuration owns one; its background role brackets requests through it and its
// store role hands out the work units.
//
// The tracker runs over the parts that do the work (Parts): the quiesce control, the
// handle references and the item factory role for the idle work, the export, the
// directory for sessions, the adopted threads and the global variables. Each is reached
// through a small role the part plays itself (manager/request_tracker_ports.h); they are called with the
// request mutex held where the idle work runs (the export without it) and are safe from
// any thread. All must outlive the tracker; none is used while it is built.
//
// Locking: the request mutex (recursive, so storage contraction can end and restart
// its own request inside it) guards the list, the pending export and the idle work;
// the configuration's shutdown takes it too (requestMutex) so that no request
// registers between its check and its flag. Session bindings live on the thread
// objects and need no lock.
//
// The export is the one piece of idle work that takes long (a walk of every stored
// record), so it runs on the thread that ended the last request after the mutex is let
// go: requests start and end meanwhile without waiting and without being refused (the
// export is no request, so it neither counts as one nor keeps removed items alive). Such
// a request sees the configuration as usual; the export reads the stored records through
// the database one at a time, so each image is a record as stored when it was read, and
// a record that a request commits meanwhile appears in its old or its new state, never
// in a mixed one: the file is consistent per record, not a snapshot of one moment. An
// export asked for while one runs waits for it and runs after it, again only once no
// request is active. The shutdown ends exports through finishExports before it stops
// the database they read through.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/return_code.h"
#include "manager/config_ownership_table.h"
#include "manager/global_attribute_ports.h"
#include "manager/request_tracker_ports.h"
#include "objectmodel/config_handle.h"

class CMConfigItem;
class CMConfigMgrThread;
class CMConfigWorkUnit;
class CMDirectoryPort;
class CMSessionItem;

class CMRequestTracker : public CMRequestGate {
 public:
  struct Parts {
    // Nothing registers once a shutdown was asked for.
    const CMShutdownGate& shutdown;
    // The idle work, in the order it runs: contraction, the removed items, the storage
    // clean-up, then a pending export.
    CMStorageRelief& storage;
    CMRemovedItemList& removedItems;
    CMExportWriter& exports;
    // The registered sessions: found in memory to bind them, loaded to answer them.
    CMDirectoryPort& directory;
    CMThreadAdoption& threads;
    // Saved after the outermost end of a work unit.
    CMGlobalAttributeSaver& globalAttributes;
    // The handle of the background session "$Background"; the null handle before it
    // exists.
    std::function<CMConfigHandle()> backgroundSession;
  };
  explicit CMRequestTracker(Parts parts) : parts_(std::move(parts)) {}
  CMRequestTracker(const CMRequestTracker&) = delete;
  CMRequestTracker& operator=(const CMRequestTracker&) = delete;

  // Registers the calling thread's request under the token; a token already registered
  // only takes the calling thread's id. A null token is never shared: each start with it
  // registers a request, and each end with it ends one (the calling thread's first). Nothing is registered (and nothing said) while
  // the configuration shuts down.
  void startRequest(const void* token);
  // Deregisters the token (an unknown token is ignored); when no request is left, runs
  // the idle work, then, with the mutex let go, a pending export (unless an export runs
  // already, or the caller still holds the mutex further out: then it stays pending).
  void endRequest(const void* token);

  // Binds the registered session of the handle to the calling thread and renews its
  // heartbeat; 1 when bound, 0 (nothing changed) for an unknown handle, a handle of
  // another kind of item, or while the configuration shuts down.
  int setActiveSession(const CMConfigHandle& handle);
  // The calling thread's session handle; the null handle without one.
  CMConfigHandle getActiveSessionHandle() const;
  // The calling thread's session (loaded when needed); null without one or when it ended.
  CMSessionItem* getActiveSession() const;
  // Binds the background session to the calling thread (adopting the thread when the
  // framework does not know it) and marks the thread as background work.
  void indicateBackgroundThread();

  // The calling thread's work unit one level deeper, adopting the thread when needed;
  // null when the thread cannot be adopted.
  CMConfigWorkUnit* getWorkUnit();
  // Ends one level of the calling thread's work unit (success 0 fails the whole unit).
  // Answers the level's outcome: 0 for a level that ended well (an inner one, or the
  // outermost that committed); the back-out code 6033 for a failed level or a backed-out
  // unit; 6007 when the commit failed; 6011 when the thread has no work unit. After the
  // outermost level the global attributes are saved and a thread that ended its run is
  // removed.
  CMReturnCode doneWithWorkUnit(int success);

  // Set when the global variable "$$EXPORT" is written: the configuration is exported
  // to the file when no request is active any more; an empty name clears it.
  void setPendingExport(const char* fileName);
  // Waits until no export runs and lets none start afterwards (a pending one is dropped):
  // the shutdown, before it stops the database. Called on the thread running the export
  // (its own failure may shut down), it returns at once.
  void finishExports();
  // For storage contraction: when the only active request is the calling thread's, 1
  // and its token.
  int soleRequestOfCallingThread(const void*& token) const;
  // Shutdown takes it to set its flag between two requests.
  CMMutex& requestMutex() { return mutex_; }
  std::size_t activeRequestCount();

  // ---- the request gate of the ownership table: the request mutex and the count ----
  void lockRequests() override { mutex_.get(); }
  void unlockRequests() override { mutex_.release(); }
  int activeRequestCount() const override;

 private:
  struct ActiveRequest {
    const void* token;
    std::uint32_t threadId;
  };

  void runIdleWork();
  // Under the request mutex: true when nothing is to be registered for the token (the
  // configuration shuts down, or the token is registered and now takes the calling
  // thread's id).
  bool retakeRegistered(const void* token);
  // Under the request mutex: the pending export to run now, marked as running; empty
  // when there is none to run. `afterExport` is the running export asking for the next
  // one; when there is none its mark is cleared.
  std::string takeExport(bool afterExport);
  // Runs the export and those asked for while it ran; the mutex is not held.
  void runExports(std::string fileName);
  // Clears the running mark and wakes finishExports.
  void exportEnded();
  // The user session (object type 35) of the handle, or null.
  CMSessionItem* findSession(const CMConfigHandle& handle, int load) const;

  Parts parts_;
  mutable CMMutex mutex_;
  std::vector<ActiveRequest> requests_;
  std::string pendingExport_;
  // Under exportMutex_ (taken inside the request mutex, never around it).
  std::mutex exportMutex_;
  std::condition_variable exportIdle_;
  bool exportRunning_ = false;
  std::thread::id exportThread_;
  bool exportsFinished_ = false;
};
