#pragma once
// Agent discovery: the configuration learns which agents exist from the host's
// node-status table. Every node that an application claims as its configuration agent
// becomes, or refreshes, an agent item (object type 34) named after the node, which is
// then brought online or marked offline with the node's state, version and thru node;
// the nodes of other products become plain agents (object type 40) the same way when the
// claims accept their product, which the framework's never do.
//
// CMAgentClaims: who answers for a node: the registered applications asked in list
// order under the application list's lock, taken without waiting (the configuration's
// applications answer).
//
// CMAgentDiscovery: the scans, and the agent scan the items ask for. Owned by the
// configuration; reads the table through the configuration's pooled SQL requests and
// finds, makes and writes the agent items through its ports. Every lock on the way is
// taken without waiting: a busy lock skips the node until the next scan, so a scan never
// blocks behind a client. The application list's lock and the agent set's lock are never
// held together. Safe from any thread; the time of the last narrow scan is guarded by its
// own mutex.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/time.h"
#include "objectmodel/agent_port.h"

class CM_Log;
class CMConfigAgentItem;
class CMConfigHandle;
class CMConfigItem;
class CMConfigurationPorts;

class CMAgentClaims {
 public:
  enum _Claim { kBusy = 0, kUnclaimed = 1, kClaimed = 2 };

  virtual ~CMAgentClaims() = default;
  // kClaimed with the id of the first application whose isThisYourAgent answers yes;
  // kUnclaimed when none does; kBusy when the application list's lock is held.
  virtual _Claim whoseAgent(const char* node, int& applicationId) = 0;
  // Whether a node of that product (not a configuration agent's) is kept as a plain
  // agent; the framework keeps none.
  virtual int isValidVantorAgent(const char* product) {
    static_cast<void>(product);
    return 0;
  }
};

class CMAgentDiscovery : public CMAgentScanPort {
 public:
  using Clock = std::function<CMTime()>;

  // The two scans' statements (the texts are the statement table's).
  static constexpr int kAllAgentsRequest = 23;
  static constexpr int kConfigAgentsRequest = 8;
  // Narrow scans closer together than this query the table once.
  static constexpr CMTime::Seconds kNarrowScanSeconds = 10;
  static const char* const kAllAgentsQuery;
  static const char* const kConfigAgentsQuery;
  // The product code of a configuration agent.
  static constexpr const char* kConfigAgentProduct = "XN";

  // One node as a scan hands it over: the node type already turned into the agent type
  // ("A" or "C").
  struct NodeRow {
    std::string node;
    std::string version;
    std::string thruNode;
    std::string agentType;
    std::string product;
    std::string hostAddress;
    std::string originNode;
    std::string affinities;
    int online = 0;
  };

  struct Parts {
    // The ports the table is read and the agent items are found, made and written through.
    CMConfigurationPorts& configuration;
    CMAgentClaims& claims;
    // Takes message 4 when no request can be had.
    const CM_Log& log;
  };
  // `clock` times the narrow scans (the system clock when none is given).
  explicit CMAgentDiscovery(const Parts& parts, Clock clock = {});
  CMAgentDiscovery(const CMAgentDiscovery&) = delete;
  CMAgentDiscovery& operator=(const CMAgentDiscovery&) = delete;

  // The scan of every node: the last row of each node (rows come ordered by node and
  // status time) is handed to foundAgent; a row without affinities does not count.
  void scanForAllAgents() override;
  // The scan of configuration agents only; at most one query per 10 seconds.
  void scanForAgents();
  // One node of scanForAllAgents: a configuration agent's item gets the node's
  // attributes, its failures forgiven and its state; the node of another product whose
  // product the claims accept (isValidVantorAgent) becomes, or refreshes, a plain agent
  // (object type 40) with the node's attributes and state.
  void foundAgent(const NodeRow& row);
  // One node of scanForAgents: as above without the attributes.
  void foundAgent(const char* node, const char* version, const char* thruNode, int online);
  // Every agent item: configuration agents, then plain agents, in set order. The items
  // stay the configuration's: a plain list, since an item set would delete them.
  std::vector<CMConfigItem*> returnAgents() const;
  // Takes the data a client collected for an agent (the text its session kept for the
  // agent's handle); no agent uses such data: 0, and nothing changes.
  static CMReturnCode updateAgentData(CMConfigHandle& handle, const char* text) {
    static_cast<void>(handle);
    static_cast<void>(text);
    return CMReturnCode();
  }

 private:
  // The agent item of a claimed node, found in or added to the agent set; null when
  // no application claims the node, a lock is busy or no item can be made.
  CMConfigAgentItem* claimedAgent(const char* node);
  // resetFailed, bringOnline and the write of the item: the end of both foundAgent.
  static void refresh(CMConfigAgentItem& agent, int online, const char* version, const char* thruNode);

  Parts parts_;
  Clock clock_;
  std::mutex narrowScanMutex_;
  CMTime lastNarrowScan_{0};
};

// The computer's name, cut to length - 1 characters and terminated; the caller gives at
// least one character.
void getHostName(char* buffer, int length);
