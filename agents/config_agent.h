#pragma once
// CMConfigAgent: the item of a configuration agent (object type 34), the remote agent
// through which an application reads and changes the real systems it manages. It is
// named after the agent's node, knows the thru node its statements are routed through,
// whether it is online or has failed, and admits a limited number of threads at a time.
// Bringing it online asks the agent for its properties (one pooled "Agent Properties"
// request): the time difference, the platform and whatever else the agent reports
// become its attributes; on first contact an agent whose version supports it also hands
// over auto-define rows.
//
// The agent scan creates and refreshes these items (agents/agent_discovery.h); a managed
// system finds or creates the agent of its origin node with find. An application derives
// its own agent class and overrides the hooks (processAutoDefineAttributes, the supports*
// questions) and gives its concurrent-user limit; the framework's items have none.
//
// Ownership: the configuration's, as every item. Locking: the item lock "ConfigAgent"
// (level 0) guards the thru node and the bring-online test; the exchange runs without it.
// The users and waiters of the access limit are guarded by the agent mutex, never held
// while waiting. Safe from any thread.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent_item_base.h"
#include "foundation/mutex.h"

class CM_SQL_Request;
class CMAttributeSet;
class CMDiscoveredSystemTable;
class CMSerializedCounter;
class CMConfigMgrEvent;
class CMConfigMgrThread;

class CMConfigAgent : public CMAgentItemBase<CMConfigAgentItem> {
 public:
  static constexpr int kObjectType = 34;
  // Unforced resets of a failed agent in a row that clear its failure; the next leaves it.
  static constexpr int kResetLimit = 32;
  // The version an agent that names none is taken to have.
  static constexpr const char* kDefaultVersion = "01.00.00";

  // `userLimit`: most framework threads that may use the agent at once; 0 for no limit.
  CMConfigAgent(const CMConfigHandle& handle, int applicationId, const char* attributeText,
                CMConfigurationPorts* configuration, int userLimit);
  ~CMConfigAgent() override;

  // The agent of that node name and application in the configuration, created (no
  // parent, a new handle, renamed to the node) when `create` is set and none exists;
  // null without one, when creation fails or, without `wait`, while the agent set is
  // locked. `checkAffinity`: the creation is refused to an active session without the
  // application's affinity (the background scans pass 0).
  static CMConfigAgent* find(CMConfigurationPorts& configuration, const char* nodeName,
                             int applicationId, int create, int wait = 1, int checkAffinity = 1);
  // The same for an agent item of either kind (`type` 34 or 40), whatever its class.
  // Agents are found by name alone: a node has one agent.
  static CMConfigItem* findItem(CMConfigurationPorts& configuration, const CMObjectType& type,
                                const char* nodeName, int applicationId, int create, int wait,
                                int checkAffinity);

  // ---- State ----
  // Records the thru node (null keeps the stored one) and, when `online` differs from
  // the recorded state and no other call is at work, brings the agent online through the
  // properties exchange (message 35, the item written) or records it offline (message
  // 36). A failed agent is not brought online; a failed exchange marks it failed.
  void bringOnline(int online, const char* version, const char* thruNode) override;
  // Forced: the reset count restarts and the failure is cleared. Unforced: a failed
  // agent is given another chance while its count of resets stays below 32.
  void resetFailed(int force) override;
  // Set after a failed exchange until a reset clears it.
  int hasFailed() const { return failed_.load() ? 1 : 0; }
  // Unforced resets counted since bringOnline last settled or a forced reset.
  int getResetCount() const { return resetCount_.load(); }
  // Hook called when the online state has changed; does nothing here.
  virtual void statusChanged() {}
  // Hook for the auto-define rows of a first contact; does nothing here and answers 1.
  virtual int processAutoDefineAttributes(const std::vector<std::unique_ptr<CMAttributeSet>>& rows);

  // ---- The access limit ----
  // 1 when the calling thread may use the agent now, 0 when not. Without a limit always
  // 1; a thread that is no framework thread gets 0. A thread already admitted is
  // admitted again on its place; with `wait` the caller waits, oldest first, until a
  // place is free, without it gets 0 at once.
  virtual int okToAccessAgent(int wait);
  // Ends one use that okToAccessAgent granted on this thread; frees the place after the
  // last and wakes the oldest waiters for the free places.
  virtual void doneAccessingAgent();
  int getConcurrentUserLimit() const { return userLimit_; }
  // Threads admitted now and threads waiting for a place.
  int usersNow();
  int waitersNow();

  // ---- Discovery of the systems the agent serves (agents/system_discovery.cpp) ----
  using CMConfigItem::discoverManagedSystems;
  // Asks an online agent for its systems and defines each one the configuration does not
  // know yet below `group` (one per name), raising `counter` (may be null) per system
  // made; then reads each new system's resources on pooled threads (one at a time for
  // platform 10) unless DISCLITE is set, and returns when they have ended. Failures go to
  // `errors` as definition errors; `table` (may be null) receives one line per system
  // seen and per agent-level failure.
  virtual void discoverManagedSystems(CMDefErrorSet& errors, CMConfigItem* group, CMSerializedCounter* counter,
                                      CMDiscoveredSystemTable* table);
  // "$AutoDiscover".
  virtual const char* getAutoDiscoverGroupName() const { return "$AutoDiscover"; }
  // The system group of that name (resource type 0), created and stored when missing;
  // null when it can be neither found nor made.
  CMConfigItem* getAutoDiscoverGroup();
  // Starts discovery into the auto-discover group on a detached thread, which writes
  // message 51 with the number of systems made: 0, or 6044 (widened) when no group or
  // thread could be had.
  unsigned autoDiscover();

 private:
  struct User {
    CMConfigMgrThread* thread;
    int uses;
  };

  // The properties exchange of bringOnline, from the request to its return to the pool;
  // false when the call ends there (the agent offline, the failure recorded), true when
  // it goes on to settle.
  bool exchangeProperties(const char* version, bool firstContact, const std::string& name);
  // The auto-define pass of a first contact; false when it failed.
  bool autoDefinePass(CM_SQL_Request& request, const std::string& name);
  // Marks the agent failed and offline and posts `error` (0: none) with the codes.
  void fail(unsigned error, int returnCode, int reason);
  // The end of bringOnline: a change of state reported (and an agent come online
  // written), the call no longer at work, the reset count zeroed.
  void settle(bool wasOnline);
  void postError(unsigned code, int returnCode, int reason) const;

  const int userLimit_;
  std::atomic<bool> failed_{false};
  std::atomic<int> resetCount_{0};
  CMMutex agentMutex_;
  std::vector<User> users_;                                 // guarded by agentMutex_
  std::vector<std::shared_ptr<CMConfigMgrEvent>> waiters_;  // guarded by agentMutex_, oldest first
};
