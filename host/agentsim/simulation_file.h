#pragma once
// The simulation file: what the simulated agents of a run are. Line-based; '#' starts a
// comment line; each line is a keyword, its positional names and key=value items (the
// keys `attributes` and `properties` come last and take the rest of the line, blanks
// included). The lines, in an order where each names only what came before it:
//
//   chunk N                      longest ATTRBLOB, INATTR and OUTATTR value (default 4000)
//   strict                       every statement whose text is known (those prepared in
//                                this process) must be its template's text byte for byte;
//                                one that differs fails to open and is named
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
//   qmgr NAME node=NODE platform=N [level=N|none] [agent-platform=N]
//        [state=running|stopped|absent] [qsg=NAME] [host=H] [port=N] [thru=QMGR]
//        [monitor=NODE] [started=TEXT] [standard=yes|no] [autodefine=yes|no]
//        [group=NAME] [prototype=NAME] [attributes=ATTRIBUTE TEXT]
//                                a queue manager (application VZ) the node's agent serves:
//                                its middleware platform, capability level bits (none: not
//                                reported), the platform type its agent reports, its
//                                queue-sharing group, host and port, the queue manager it
//                                is reached through, and the monitoring node that serves
//                                it; one that is not absent holds the standard objects of
//                                its platform and level unless standard=no, and then reports
//                                the defaults of its own attributes too; autodefine=yes
//                                reports it for automatic definition, with the group and
//                                prototype given; `attributes` are its own attributes as
//                                it starts (as ALTER QMGR would set them), over those defaults
//   object QMGR KIND NAME [attributes=ATTRIBUTE TEXT]
//                                an object of the queue manager; KIND is QLOCAL, QREMOTE,
//                                QALIAS, QMODEL, PROCESS, NAMELIST, STGCLASS, SDR, SVR,
//                                RCVR, RQSTR, SVRCONN, CLUSSDR, CLUSRCVR, CLNTCONN,
//                                AUTHINFO, CFSTRUCT, LISTENER or SERVICE; keyed by kind,
//                                name and the QSGDISP attribute (3570) of its text
//   qfault QMGR stop|vanish [after=N]
//                                the queue manager stops (or disappears) once N further
//                                statements have named it
//   qfault QMGR reason KIND NAME reason=N [count=N]
//                                reads, updates and actions of the object answer RC 8
//                                with the reason, the next N times
//   qfault QMGR drift KIND NAME attributes=ATTRIBUTE TEXT
//                                after the first read that returns the object, its
//                                attributes change by the text (merged by key)
//   traffic QMGR QUEUE put=N [get=N]
//                                each monitoring read of the queue first puts and gets
//                                that many messages
// Parsing refuses anything else with the line number.

#include <optional>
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
  // The monitoring node's host tables of a queue manager.
  kMonitorQueueManager,
  kMonitorQueue,
  kMonitorChannel,
  kTakeAction,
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

// A queue manager is running (it answers), stopped, or absent (not created yet, or gone).
enum class SystemState { kStopped, kRunning, kConnected, kAbsent };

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
  int qsgDisposition = 1;  // of a queue manager's object: part of its key
  // What monitoring shows of a queue manager's queue or channel.
  long depth = 0;
  long put = 0;
  long got = 0;
  int channelStatus = 0;
};

// Channel statuses as monitoring and the channel actions show them.
namespace channelstatus {
inline constexpr int kInactive = 0;
inline constexpr int kRunning = 3;
inline constexpr int kStopped = 6;
}  // namespace channelstatus

// What makes a managed system a queue manager.
struct QueueManagerTraits {
  int level = 0x7FFFFFFF;  // the capability bits; kLevelNotReported when none is reported
  int agentPlatform = 0;   // the platform type the online test reports
  std::string qsg;
  std::string host;
  int port = 0;
  std::string thru;     // the queue manager through which it is reached
  std::string monitor;  // the monitoring node that serves it
  std::string started;  // its start time as monitoring shows it
  bool standardObjects = true;
  // Reported for automatic definition (the properties statement's REQTYPE 2 rows), with
  // the group and prototype the configuration is to use (its defaults when empty).
  bool autoDefine = false;
  std::string group;
  std::string prototype;
  std::string attributes;         // its own attributes (ALTER QMGR)
  std::string connectAttributes;  // the last connect attributes pushed to it
};

// A queue manager's scripted fault.
enum class QueueManagerFaultKind { kStop, kVanish, kReason, kDrift };

struct QueueManagerFault {
  std::string qmgr;
  QueueManagerFaultKind kind = QueueManagerFaultKind::kStop;
  int after = 0;      // kStop, kVanish: statements naming the queue manager before it strikes
  int type = 0;       // kReason, kDrift: the object's resource type
  std::string object;
  int reason = 0;     // kReason
  int count = 1;      // kReason
  std::string attributes;  // kDrift
};

// Messages that each monitoring read of a queue puts and gets.
struct QueueTraffic {
  std::string qmgr;
  std::string queue;
  int put = 0;
  int get = 0;
};

struct SimulatedSystem {
  std::string name;
  std::string node;
  std::string application;
  std::string version;
  int platform = 0;
  SystemState state = SystemState::kConnected;
  std::vector<SimulatedResource> resources;
  std::optional<QueueManagerTraits> qmgr;  // only for a queue manager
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
  bool strict = false;  // statements are checked byte for byte against their templates
  std::vector<AgentTableNames> tables;
  std::vector<SimulatedNode> nodes;
  std::vector<SimulatedSystem> systems;
  std::vector<SimulatedFault> faults;
  std::vector<QueueManagerFault> qmgrFaults;
  std::vector<QueueTraffic> traffic;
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
