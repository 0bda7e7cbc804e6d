#pragma once
// Launching scheduled updates: the background loop's scan starts every timed update that
// is due, each on a thread of its own, and deletes the expired ones; a client's request
// runs the enabled on-demand updates, waits for them and records each run as a history
// copy of the update. Every run has its own session (the scheduler's user id) and request
// bracket, so owner checks and audit records name who scheduled it.
//
// CMUpdateSessions: the session a run works under (the configuration's sessions answer).
// CMUpdateThreads: the thread an on-demand run gets (the owner of the manager threads).
//
// CMUpdateLauncher: the scan is the background loop's CMScheduledUpdateScan.
// Owned by the configuration; finds, deletes and copies the updates
// through its ports. The scan takes the update set's lock without waiting and skips the
// pass when it is busy. Timed runs delete their threads themselves; on-demand runs
// belong to a thread manager of the call, which limits how many run at once. Safe from
// any thread; it keeps no state of its own.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "agents/periodic_scans.h"
#include "foundation/thread.h"
#include "objectmodel/config_handle.h"

class CM_Log;
class CMConfigItem;
class CMConfigurationPorts;
class CMScheduledUpdateItem;

class CMUpdateSessions {
 public:
  virtual ~CMUpdateSessions() = default;

  // The handle of the session bound to the calling thread; null when none.
  virtual CMConfigHandle getActiveSessionHandle() const = 0;
  // Defines a background session for the user id in update mode, exempt from
  // authorization, with the affinity its user's profiles give (every application when
  // access is not checked), and binds it to the calling thread: its handle, or the null
  // handle (nothing bound) when none could be defined.
  virtual CMConfigHandle startUpdateSession(const char* userId) = 0;
  // Binds the session of the handle (null: none) to the calling thread again: the one
  // the thread had before the run.
  virtual void restoreSession(const CMConfigHandle& handle) = 0;
  virtual void endSession(const CMConfigHandle& handle) = 0;
};

class CMUpdateThreads {
 public:
  virtual ~CMUpdateThreads() = default;

  // A configuration-manager thread, not started, that runs `entry` with a copy of
  // `length` bytes of `argument`; whoever starts it owns it.
  virtual CMThread* makeUpdateThread(CMThread::EntryPoint entry, void* argument, int length) = 0;
};

class CMUpdateLauncher : public CMScheduledUpdateScan {
 public:
  // Attribute 67 of a history copy.
  static constexpr int kHistoryCopy = 3;
  // The status an on-demand update is reset to after its run.
  static constexpr int kResetStatus = 1;
  // How much of a name the on-demand selection compares.
  static constexpr int kNameSize = 81;

  struct Parts {
    // The ports the updates are found, deleted and copied through.
    CMConfigurationPorts& configuration;
    CMUpdateSessions& sessions;
    CMUpdateThreads& threads;
    // Receives the thread manager's start failures; may be null.
    const CM_Log* log;
  };
  explicit CMUpdateLauncher(const Parts& parts) : parts_(parts) {}
  CMUpdateLauncher(const CMUpdateLauncher&) = delete;
  CMUpdateLauncher& operator=(const CMUpdateLauncher&) = delete;

  // Starts every timed update that is due and deletes the expired ones; nothing when the
  // update set is busy.
  void scanScheduledUpdates() override;
  // Runs the enabled on-demand updates, all or those named exactly `name`, waits for
  // them and records their history. 0 when every run and history copy succeeded; else
  // the code of the first run that failed, replaced by that of a failed history copy.
  // The handle of every update launched is appended to `handles` when given.
  // `mayRun`, when given, answers 0 for an update the caller may start and the refusal's
  // code otherwise; a refused update is not started and its code is the result.
  using RunCheck = std::function<unsigned(CMConfigItem&)>;
  unsigned runOnDemandUpdates(std::vector<CMConfigHandle>* handles, const char* name,
                              const RunCheck& mayRun = nullptr);
  // The history copy of an update that has run: a new top-level update from its
  // attributes with the next occurrence number (attribute 68) among the updates of the
  // same name, marked as history (attribute 67 = 3), without expiration date.
  unsigned createSchedUpdateHistory(CMScheduledUpdateItem& update);
  // The same for the configuration's ports; a rescheduling update makes its own.
  static unsigned createSchedUpdateHistory(CMConfigurationPorts& configuration, CMScheduledUpdateItem& update);

 private:
  // What an update thread is handed (copied into the thread): the update by its handle's
  // text, since the update may be deleted and freed before the thread opens its request.
  struct RunArguments {
    CMUpdateLauncher* launcher;
    char update[CMConfigHandle::kExternCharSize];
    std::atomic<unsigned>* result;  // null for timed runs
  };
  static int RunUpdateUnderThread(void* argument, CMThread* thread);
  // One run on the calling thread: a request bracket (under `token`), the update found in
  // it (an update gone meanwhile is not run), the scheduler's session, execute; a failure
  // is posted as a background error and, on demand, kept as the result.
  void runUpdate(const CMConfigHandle& handle, std::atomic<unsigned>* result, const void* token);
  static RunArguments argumentsFor(CMUpdateLauncher* launcher, const CMConfigItem& update,
                                   std::atomic<unsigned>* result);
  // The highest occurrence number among the root updates named `name`.
  static long biggestOccurrence(CMConfigurationPorts& configuration, const std::string& name);

  Parts parts_;
};
