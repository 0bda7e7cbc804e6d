#pragma once
// The simulation file: what the simulated agents of a run are. Line-based; '#' starts a
// comment line; each line is a keyword, its positional names and key=value items (the
// keys `attributes` and `properties` come last and take the rest of the line, blanks
// included). The lines, in an order where each names only what came before it:
//
//   chunk N                      longest ATTRBLOB, INATTR and OUTATTR value (default 4000)
//   tables SCHEMA [TOKEN=NAME]   the application's agent tables as its statements name
//                                them after substitution: FROM SCHEMA.NAME for each token
//                                PROPERTIES, CONNECTION, SYSCOMMAND, GETRESOURCE,
//                                UPDATERESOURCE, REQUESTACTION (a token left out is its
//                                own name); without any tables line: `tables APP`
//   node NAME [thru=NODE] [product=P] [version=V] [affinities=A] [online=yes|no]
//        [properties=ATTRIBUTE TEXT]
//                                an agent's node, registered in the node-status table
//   system NAME node=NODE application=CODE [version=V] [platform=N]
//        [state=connected|running|stopped]
//                                a managed system that the node's agent serves
//   resource SYSTEM NAME type=N [attributes=ATTRIBUTE TEXT]
//                                one actual resource of the system
//   fault NODE STATEMENT KIND [count=N] [status=N] [reason=N] [ms=N]
//                                a scripted fault of the node's agent for one statement
//                                kind (or `all`)
// Parsing refuses anything else with the line number.

#include <string>
#include <string_view>
#include <vector>

namespace zebhost::agentsim {

// The longest names the agent tables carry: node names (ORIGINNODE), system and
// resource names (MGSYS, RESNAME), application codes (CAPPL) and system versions
// (MGSYSVER). The file refuses longer ones.
inline constexpr int kLongestNode = 48;
inline constexpr int kLongestName = 100;
inline constexpr int kLongestApplication = 8;
inline constexpr int kLongestVersion = 16;

// The statements an agent answers, by what they ask.
enum class StatementKind {
  kProperties,
  kDiscovery,
  kOnlineTest,
  kSystemCommand,
  kResourcesPost,
  kResourcesReply,
  kUpdatePost,
  kUpdateReply,
  kActionPost,
  kActionReply,
};

// The agent tables; the statement's FROM names one of them.
enum class TableToken { kProperties, kConnection, kSysCommand, kGetResource, kUpdateResource, kRequestAction };
inline constexpr int kTableTokenCount = 6;

enum class FaultKind {
  kOpenFailure,  // the open fails with `status`
  kNotReady,     // the fetch answers 302 `count` times before the first row
  kRc444,        // one row RC 444: the system is not connected
  kRc445,        // one row RC 445: the request is lost (a poll drops what was posted)
  kRc707,        // RC 707 rows: the resource type is not supported
  kRc36,         // RC 36 rows: an element error
  kRc222,        // one row RC 222: not complete, poll again after a wait
  kRc223,        // one row RC 223: not complete, poll again now
  kWrongCorrid,  // reply rows carry a correlation id that no request posted
  kDelay,        // the statement takes `ms` milliseconds (through the agent's sleeper)
};

enum class SystemState { kStopped, kRunning, kConnected };

struct SimulatedNode {
  std::string name;
  std::string thru;  // the node through which statements reach it; its own name by default
  std::string product;
  std::string version;
  std::string affinities;
  std::string properties;  // the attribute text of the agent-properties reply
  bool online = true;
  int line = 0;
};

struct SimulatedResource {
  std::string name;
  int type = 0;
  std::string attributes;
};

struct SimulatedSystem {
  std::string name;
  std::string node;
  std::string application;
  std::string version;
  int platform = 0;
  SystemState state = SystemState::kConnected;
  std::vector<SimulatedResource> resources;
};

struct SimulatedFault {
  std::string node;
  bool allStatements = false;
  StatementKind statement = StatementKind::kProperties;  // unless allStatements
  FaultKind kind = FaultKind::kOpenFailure;
  int count = 1;   // how many statements it strikes (for kNotReady: the 302 answers)
  int status = 9;  // the open's status for kOpenFailure
  int reason = 0;  // REASON of the fault's rows
  int ms = 0;      // kDelay
};

struct AgentTableNames {
  std::string schema;
  std::string tables[kTableTokenCount];
};

struct Simulation {
  static constexpr int kDefaultChunk = 4000;
  static constexpr int kLongestChunk = 32000;

  int chunk = kDefaultChunk;
  std::vector<AgentTableNames> tables;
  std::vector<SimulatedNode> nodes;
  std::vector<SimulatedSystem> systems;
  std::vector<SimulatedFault> faults;
};

// Parses the file's text; false with "line N: why" in `error` for anything it refuses.
bool parseSimulation(std::string_view text, Simulation* out, std::string* error);

// Reads and parses the file (a plain text file of at most 1 MiB); errors name the file.
bool loadSimulationFile(const std::string& path, Simulation* out, std::string* error);

// The token's own name ("GETRESOURCE"), as a statement names the table without an
// application's substitution.
const char* tableTokenName(TableToken token);

// The statement's name as a fault line gives it ("update-post").
const char* statementName(StatementKind kind);

}  // namespace zebhost::agentsim
