#pragma once
// The manager's background loop: after start-up the host's start thread runs it until
// shutdown. It opens the background session, runs the automatic import, registers the
// configuration node at the hub, and then wakes every 30 seconds, or at once when the
// background event is posted, for one pass of periodic work: the node's registration,
// the applications' own periodic work, storage relief, and the 300-second and
// 30-second blocks (session time-out, agents, scheduled updates, background errors).
// The 30 seconds of the wait and of the short block are the loop's interval, which the
// host may shorten (tests do, so that agents are found and updates run within a second).
//
// CMBackgroundLoopHost: what the loop needs of the rest of the configuration: its
// quiesce state, the applications, storage, and the periodic scans it triggers.
//
// CMManagerBackgroundLoop: owned by the configuration, which hands it to the quiesce
// control as the CMBackgroundRunner that runBackground runs; runBackground runs on the caller's
// thread and is the only caller of backgroundCheck. Other threads only post the event;
// the last-run times and the node-active mark belong to the loop's thread.

#include <functional>
#include <mutex>
#include <string>

#include "agents/sql_statements.h"
#include "foundation/time.h"
#include "host/node_table.h"
#include "manager/quiesce_control.h"
#include "objectmodel/config_handle.h"

class CMBackgroundPort;
class CMEvent;
class CMLock;
class CMSQLPathPort;
class CMSessionManager;
class CM_Log;

class CMBackgroundLoopHost {
 public:
  virtual ~CMBackgroundLoopHost() = default;

  virtual int isQuiescing() const = 0;
  virtual int isQuiesceComplete() const = 0;
  // Starts the shutdown with the code; wakes the loop (posts its event).
  virtual void startQuiesce(unsigned code) = 0;
  virtual void completeQuiesce() = 0;

  // Runs the automatic import on a worker thread and waits for it to end.
  virtual void runAutomaticImport() = 0;
  // Registered applications, the framework's own included.
  virtual int applicationCount() const = 0;
  // Each application's periodic work, in list order; called with the application list's
  // lock held shared.
  virtual void runApplicationsBackgroundProcessing() = 0;
  // Rebuilds the prototype usage data of every item; 0 or the first failure's code.
  virtual unsigned rebuildPrototypeUsage() = 0;

  virtual int isMemoryShortage() const = 0;
  virtual void testContraction(int shortage) = 0;
  virtual void freeStorageDuringQuiesce() = 0;

  // Whether the lowest class bit of the configuration's trace is on, and the dump.
  virtual int isDiagnosticDumpRequested() const = 0;
  virtual void writeDiagnosticDump() = 0;
  virtual void scanForAllAgents() = 0;
  virtual void scanScheduledUpdates() = 0;
  virtual void saveBackgroundErrors() = 0;

  // The configuration node's own name ("<host>::CONFIG") and the server's real node;
  // empty while unknown.
  virtual std::string getOriginNodeName() const = 0;
  virtual std::string getRealNodeName() const = 0;
};

class CMManagerBackgroundLoop : public CMBackgroundRunner {
 public:
  using Clock = std::function<CMTime()>;

  static constexpr long kWaitMilliseconds = 30000;
  static constexpr long kLongBlockSeconds = 300;
  static constexpr long kShortBlockSeconds = 30;
  // The pooled request type of the node-status query, and its text.
  static constexpr int kNodeStatusRequest = CMSQLStatements::kNodeOnline;
  static inline const char* const kNodeStatusQuery = CMSQLStatements::text(kNodeStatusRequest);
  // The configuration node's affinity at the hub, and the background session's (every
  // application).
  static constexpr const char* kNodeAffinity = "00000000000000000G0000000000000000000000041";
  static constexpr const char* kAllApplications = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

  struct Collaborators {
    CMBackgroundLoopHost& host;
    CMSessionManager& sessions;
    CMBackgroundPort& requests;   // request brackets, binding the background session
    CMEvent& event;               // posted to wake the loop at once
    CMLock& applicationsLock;     // the application list's lock
    zebhost::NodeTable& hub;      // where the node registers
    CMSQLPathPort& sqlPath;       // the node-status query
    CM_Log& log;
  };

  // How often the loop works: the longest sleep between passes, and the seconds of the
  // clock between two runs of the short block.
  struct Interval {
    long waitMilliseconds;
    long shortBlockSeconds;
    // Both from one number of seconds, as the host's setting gives it.
    static Interval ofSeconds(long seconds) { return {seconds * 1000, seconds}; }
  };

  // The last-run times of both blocks start at the clock's now (the system clock when
  // none is given).
  explicit CMManagerBackgroundLoop(const Collaborators& collaborators, Clock clock = {},
                                   Interval interval = {kWaitMilliseconds, kShortBlockSeconds});
  CMManagerBackgroundLoop(const CMManagerBackgroundLoop&) = delete;
  CMManagerBackgroundLoop& operator=(const CMManagerBackgroundLoop&) = delete;

  // Runs the loop on the calling thread until the configuration quiesces, then ends the
  // background session and completes the quiesce. Returns at once when the quiesce is
  // already complete (a failed start-up).
  void runBackground();
  void run() override { runBackground(); }
  void wake() override;
  // One pass; 1 when the loop must end (quiescing), else 0.
  int backgroundCheck();
  // Registers the configuration node at the hub: 1 when the hub took it (new or
  // renewed), 0 otherwise (message 4 for a refusal).
  int InsertNodeAtHub();
  // 1 when the node-status table reports the configuration node online.
  int configNodeIsActive();

  // The background session, the null handle while there is none.
  // Any thread may ask (a thread binding the background session); the loop's own thread
  // sets it.
  CMConfigHandle getBackgroundSessionHandle() const;
  int isNodeActive() const { return nodeActive_; }

 private:
  // Session, import, registration and the optional rebuild; false when the loop must
  // not run (no background session, or a failed rebuild).
  bool startUp();
  void loop();

  CMBackgroundLoopHost& host_;
  CMSessionManager& sessions_;
  CMBackgroundPort& requests_;
  CMEvent& event_;
  CMLock& applicationsLock_;
  zebhost::NodeTable& hub_;
  CMSQLPathPort& sqlPath_;
  CM_Log& log_;
  Clock clock_;
  Interval interval_;
  void setBackgroundSessionHandle(const CMConfigHandle& handle);
  CMConfigHandle backgroundSession_;  // under sessionMutex_ for other threads
  mutable std::mutex sessionMutex_;
  int nodeActive_ = 0;
  CMTime lastLongBlock_;
  CMTime lastShortBlock_;
};
