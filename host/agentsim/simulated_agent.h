#pragma once
// SimulatedAgent: the configuration agent of one simulated node. It keeps real state —
// the managed systems it serves and their actual resources — answers each agent
// statement from it, and applies what it is sent: system commands change a system,
// update posts create, change or delete a resource, action posts act on one. Posts come
// in chunks under one unit-of-work id (LUWID) and correlation id (CORRID); the agent
// joins a request's chunks until LAST is 1, carries it out, and the reply statement of
// that LUWID returns one row per request by CORRID. Scripted faults strike the
// statements they name, each as often as its count says; delays go through the sleeper
// the agent is given, so tests never wait.
// Thread-safe: one mutex guards the state; the sleeper runs outside it.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/agentsim/simulation_file.h"

namespace zebhost::agentsim {

// RC values of the reply rows.
namespace rc {
inline constexpr int kOk = 0;             // data, or the post was accepted
inline constexpr int kNotReachable = 4;   // online test: the system is not connected
inline constexpr int kFailed = 8;         // failure; REASON says which
inline constexpr int kElementError = 36;  // an element of the request failed
inline constexpr int kNotComplete = 222;  // poll again after a wait
inline constexpr int kPollNow = 223;      // poll again at once
inline constexpr int kComplete = 224;     // the answer is complete
inline constexpr int kNotConnected = 444;
inline constexpr int kRequestLost = 445;
inline constexpr int kTypeNotSupported = 707;
}  // namespace rc

// REASON values that go with rc::kFailed.
namespace reason {
inline constexpr int kNoSuchResource = 1;
inline constexpr int kResourceExists = 2;
inline constexpr int kUnknownRequest = 3;  // a REQTYPE, UPDTYPE or CMDTYPE the agent does not know
inline constexpr int kNotRunning = 4;
inline constexpr int kNoSuchSystem = 5;
inline constexpr int kUnknownExchange = 6;  // with rc::kRequestLost: nothing was posted under the LUWID
inline constexpr int kBadAttributes = 7;
inline constexpr int kSystemExists = 8;
// A queue manager's system commands: it is not there, or not running.
inline constexpr int kQueueManagerAbsent = 2058;
inline constexpr int kQueueManagerStopped = 2059;
}  // namespace reason

// The open status of a statement to a node that is offline.
inline constexpr int kAgentOfflineStatus = 10;

// A statement's parameter markers by name, values as text (numbers in decimal).
using AgentMarkers = std::map<std::string, std::string, std::less<>>;
// One reply row: the value of each column by name; a column left out is null.
using AnswerRow = std::map<std::string, std::string, std::less<>>;

struct AgentAnswer {
  int openStatus = 0;  // not 0: the open fails and there are no rows
  int notReady = 0;    // fetches answered 302 before the first row
  std::vector<AnswerRow> rows;
};

// An action the agent carried out.
struct ActionRecord {
  std::string system;
  std::string resource;
  int resourceType = 0;
  int actionType = 0;
  std::string input;  // the joined INATTR text
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

class SimulatedAgent {
 public:
  SimulatedAgent(const SimulatedNode& node, std::vector<SimulatedSystem> systems, std::vector<SimulatedFault> faults,
                 int chunk, Sleeper sleeper, std::vector<QueueManagerFault> qmgrFaults = {},
                 std::vector<QueueTraffic> traffic = {});
  SimulatedAgent(const SimulatedAgent&) = delete;
  SimulatedAgent& operator=(const SimulatedAgent&) = delete;

  const std::string& node() const { return node_.name; }
  const SimulatedNode& nodeDeclaration() const { return node_; }

  // `serving` answers the rows of a monitoring statement: the agent of the queue manager
  // this node monitors (none: no row).
  AgentAnswer answer(StatementKind kind, const AgentMarkers& markers, SimulatedAgent* serving = nullptr);

  // Whether this agent serves the queue manager, and under which monitoring node.
  bool servesQueueManager(const std::string& name, const std::string& monitor) const;
  // The first queue manager this agent serves that the monitoring node watches.
  std::optional<std::string> monitoredQueueManager(const std::string& monitor) const;
  // Puts (count > 0) or gets (count < 0) messages on a local queue; false when there is none.
  bool moveMessages(const std::string& qmgr, const std::string& queue, long count);

  // The state as it is now, for whoever checks what the agent was made to do.
  std::optional<SimulatedSystem> system(const std::string& name) const;
  std::vector<ActionRecord> actions() const;

 private:
  struct Pending {  // a posted request whose chunks are still coming
    std::string text;
  };
  struct Result {  // a request carried out, waiting for its reply row
    int rc = 0;
    int reason = 0;
    std::string out;  // OUTATTR of an action
  };
  struct Element {  // one element of a get-resources post
    std::string pattern;
    int type = 0;
    int corrid = 0;
  };
  struct Exchange {  // what was posted under one LUWID
    std::string system;
    std::vector<Element> elements;
    std::map<int, Pending> pending;
    std::map<int, Result> results;
    int highestCorrid = 0;
  };
  // What the scripted faults do to one statement.
  struct Strike {
    int delayMs = 0;
    int openStatus = 0;
    int notReady = 0;
    std::optional<SimulatedFault> row;  // the fault that answers in place of the data
    bool wrongCorrid = false;
  };

  Strike strike(StatementKind kind);
  std::vector<AnswerRow> monitorRows(StatementKind kind, const AgentMarkers& markers);
  std::vector<AnswerRow> takeAction(const AgentMarkers& markers);
  void queueManagerFaults(const AgentMarkers& markers);
  std::optional<AnswerRow> reasonFault(const SimulatedSystem& system, const std::string& name, int type);
  void drift(const SimulatedSystem& system, const std::string& name, int type);
  bool reachable(const SimulatedSystem& system) const;
  std::vector<AnswerRow> queueManagerCommand(SimulatedSystem& system, int command, const AgentMarkers& markers);
  SimulatedResource* findObject(SimulatedSystem& system, const std::string& name, int type, int disposition);
  std::vector<AnswerRow> rowsOf(StatementKind kind, const AgentMarkers& markers, const Strike& strike);
  std::vector<AnswerRow> properties(const AgentMarkers& markers) const;
  std::vector<AnswerRow> discovery() const;
  std::vector<AnswerRow> onlineTest(const AgentMarkers& markers) const;
  std::vector<AnswerRow> systemCommand(const AgentMarkers& markers);
  std::vector<AnswerRow> post(StatementKind kind, const AgentMarkers& markers);
  std::vector<AnswerRow> reply(StatementKind kind, const AgentMarkers& markers, const Strike& strike);
  Result update(SimulatedSystem& system, const std::string& name, int type, int updateType, const std::string& text);
  Result action(SimulatedSystem& system, const std::string& name, int type, int actionType, const std::string& text);
  void addPieces(std::vector<AnswerRow>& rows, AnswerRow row, const char* column, const std::string& text) const;
  SimulatedSystem* findSystem(const std::string& name);
  const SimulatedSystem* findSystem(const std::string& name) const;

  const SimulatedNode node_;
  const int chunk_;
  const Sleeper sleeper_;
  mutable std::mutex mutex_;
  std::vector<SimulatedSystem> systems_;  // under mutex_
  std::vector<SimulatedFault> faults_;    // counts left, under mutex_
  std::map<std::pair<int, std::string>, Exchange> exchanges_;  // by table and LUWID, under mutex_
  std::vector<ActionRecord> actions_;                          // under mutex_
  std::vector<QueueManagerFault> qmgrFaults_;                  // counts left, under mutex_
  const std::vector<QueueTraffic> traffic_;
};

}  // namespace zebhost::agentsim
