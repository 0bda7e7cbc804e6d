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
// CMManagerBackgroundLoop: owned by the configuration, which hands it to the quiesce
// control as the CMBackgroundRunner that runBackground runs; runBackground runs on the caller's
// thread and is the only caller of backgroundCheck. Other threads only post the event;
// the last-run times and the node-active mark belong to the loop's thread. It works
// through the configuration's parts themselves (their small interfaces in
// manager/background_work_ports.h, agents/periodic_scans.h and
// objectmodel/agent_port.h).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "agents/periodic_scans.h"
#include "agents/sql_statements.h"
#include "foundation/time.h"
#include "host/node_table.h"
#include "manager/background_work_ports.h"
#include "manager/quiesce_control.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/config_handle.h"

class CMBackgroundPort;
class CMDiagnostics;
class CMEvent;
class CMLock;
class CMSQLPathPort;
class CMSessionManager;
class CM_Log;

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
    CMQuiesceControl& quiesce;
    CMAutomaticImport& imports;
    // The registry lives until the shutdown frees it, which runs after the loop ended.
    CMApplicationsBackground& applications;
    CMLock& applicationsLock;     // the application list's lock
    CMStorageRelief& storage;
    CMDiagnostics& diagnostics;   // the dump the configuration's trace asks for
    CMAgentScanPort& agents;
    CMScheduledUpdateScan& updates;
    CMBackgroundErrorSaving& errors;
    // The configuration node's own name ("<host>::CONFIG") and the server's real node,
    // read at each registration; empty while unknown.
    const std::string& originNode;
    const std::string& realNode;
    CMSessionManager& sessions;
    CMBackgroundPort& requests;   // request brackets, binding the background session
    CMEvent& event;               // posted to wake the loop at once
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
  // Session, import and registration; false when the loop must not run (no background
  // session).
  bool startUp();
  // Asks for the shutdown with the framework's code of that number.
  void startQuiesce(std::uint32_t number);
  void loop();

  Collaborators parts_;
  Clock clock_;
  Interval interval_;
  void setBackgroundSessionHandle(const CMConfigHandle& handle);
  CMConfigHandle backgroundSession_;  // under sessionMutex_ for other threads
  mutable std::mutex sessionMutex_;
  int nodeActive_ = 0;
  CMTime lastLongBlock_;
  CMTime lastShortBlock_;
};
