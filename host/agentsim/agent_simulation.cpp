/*
 * Plays a set of agents in memory, answering their statements from configured nodes, systems and
 * faults. The constructor builds the table descriptions and gives each node an agent holding its
 * own share of the configuration. A statement enters through answer, which finds the agent by
 * ORIGINNODE, optionally compares the text with its template, and has answerMarkers classify it
 * and ask the agent; the result is then arranged in the column order of the statement. The
 * simulation registers itself as the endpoint of its nodes, so it must be owned by a shared
 * pointer. The list of refused statements is guarded by a mutex.
 */
#include "host/agentsim/agent_simulation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "host/agentsim/statement_templates.h"
#include "host/node_table.h"
#include "host/trace.h"

namespace zebhost::agentsim {
namespace {

constinit const TraceUnit kStrictTrace("AGENTSIM");

// The columns of each table: its markers and its reply columns. `chunk` marks the
// attribute-text columns, as long as the simulation's chunk.
struct ColumnShape {
  const char* name;
  std::uint16_t type;
  int length;  // 0: the chunk
};

constexpr std::uint16_t kText = sqltype::kVaryingText;
constexpr std::uint16_t kInteger = sqltype::kInteger;

constexpr ColumnShape kRc{"RC", kInteger, 4};
constexpr ColumnShape kReason{"REASON", kInteger, 4};
constexpr ColumnShape kOriginNode{"ORIGINNODE", kText, kLongestNode};
constexpr ColumnShape kReqType{"REQTYPE", kInteger, 4};
constexpr ColumnShape kMgSys{"MGSYS", kText, kLongestName};
constexpr ColumnShape kThruMgSys{"THRUMGSYS", kText, kLongestName};
constexpr ColumnShape kCAppl{"CAPPL", kText, kLongestApplication};
constexpr ColumnShape kLuwid{"LUWID", kInteger, 4};
constexpr ColumnShape kCorrid{"CORRID", kInteger, 4};
constexpr ColumnShape kLast{"LAST", kInteger, 4};
constexpr ColumnShape kResName{"RESNAME", kText, kLongestName};
constexpr ColumnShape kResType{"RESTYPE", kInteger, 4};
constexpr ColumnShape kUserId{"USERID", kText, kLongestName};
constexpr ColumnShape kAttrBlob{"ATTRBLOB", kText, 0};

// The token's numeric value is the index, so the lists must stand in the order of the TableToken
// enumerators. The order within a list becomes the column order that tables() reports.
const std::vector<ColumnShape>& shapeOf(TableToken token) {
  static const std::vector<ColumnShape> kShapes[kTableTokenCount] = {
      {kRc, kReason, kAttrBlob, kOriginNode, kReqType},
      {kRc, kReason, kMgSys, kCAppl, {"MGSYSVER", kText, kLongestVersion}, kOriginNode, kThruMgSys},
      {kRc, kReason, kOriginNode, kMgSys, kThruMgSys, kCAppl, {"CMDTYPE", kInteger, 4}, kAttrBlob},
      {kRc, kReason, kResType, kCorrid, kAttrBlob, kLast, kOriginNode, kMgSys, kThruMgSys, kCAppl, kReqType, kLuwid,
       kUserId},
      {kRc, kReason, kCorrid, kOriginNode, kMgSys, kThruMgSys, kCAppl, kResName, kResType, {"UPDTYPE", kInteger, 4},
       kReqType, kLuwid, kAttrBlob, kLast, kUserId},
      {kRc, kReason, kCorrid, {"OUTATTR", kText, 0}, kLast, kOriginNode, kMgSys, kThruMgSys, kCAppl, kResName,
       kResType, {"ACTTYPE", kInteger, 4}, kReqType, kLuwid, {"INATTR", kText, 0}, kUserId},
  };
  return kShapes[static_cast<int>(token)];
}

// The monitoring node's host tables: the queue manager's, its local queues' and its
// channels' monitoring rows, and the take-action command.
struct HostTable {
  const char* application;
  const char* table;
  // Each host table has a single kind, so statementKind can answer from the two names without
  // looking at the markers.
  StatementKind kind;
  std::vector<ColumnShape> columns;
};

const std::vector<HostTable>& hostTables() {
  constexpr ColumnShape kQmName{"QMNAME", kText, kLongestName};
  const auto integer = [](const char* name) { return ColumnShape{name, kInteger, 4}; };
  const auto text = [](const char* name, int length) { return ColumnShape{name, kText, length}; };
  static const std::vector<HostTable> kTables = {
      {"RLV", "QMANAGER", StatementKind::kMonitorQueueManager,
       {kOriginNode, kQmName, integer("STATUS"), text("STDAT_TIM", 26), integer("DLQ_DEPTH"), integer("Q_OPEN"),
        integer("Q_HIDEP_C"), integer("CH_TACT"), integer("CH_TDOUBT")}},
      {"RLV", "QMQUEUES", StatementKind::kMonitorQueue,
       {kOriginNode, kQmName, text("QNAME", kLongestName), integer("MSGSPUT"), integer("MSGSREAD"),
        integer("MSGSBROWSD"), integer("INSIZEAVG"), integer("QTOPENS"), integer("QCURDEP"), integer("QPCTFULL"),
        integer("OUTSIZEAVG"), integer("AVGVZTIME"), integer("AVGAPPTIME"), integer("CURROPEXCL")}},
      {"RLV", "QMCHANS", StatementKind::kMonitorChannel,
       {kOriginNode, kQmName, text("CHNAME", kLongestName), integer("CHSTATUS"), integer("CHINDOUBT"),
        integer("CHMSGS"), integer("CHRATE"), integer("CHBATCMP"), text("CHSDAT_TIM", 26), text("CHCURLUWID", 16),
        integer("CHCURMSGS"), integer("CHCURSEQNO"), text("CHLSTLUWID", 16), integer("CHLSTSEQNO"),
        integer("CHXMITQD"), text("CHLM_DTTM", 26)}},
      {"D7ORI", "CLACTRMT", StatementKind::kTakeAction,
       {kOriginNode, text("CLCMD", 2048), text("ACTSECURE", kLongestName), text("RESULT", 10)}},
  };
  return kTables;
}

// A missing marker and one that does not start with a number both give 0, which statementKind
// treats as a post, since only 3 means a reply.
int reqType(const AgentMarkers& markers) {
  const auto found = markers.find("REQTYPE");
  return found == markers.end() ? 0 : std::atoi(found->second.c_str());
}

}  // namespace

AgentSimulation::AgentSimulation(const Simulation& simulation, Sleeper sleeper)
    : names_(simulation.tables), strict_(simulation.strict) {
  for (const AgentTableNames& names : names_) {
    for (int i = 0; i < kTableTokenCount; ++i) {
      AgentTable table{names.schema, names.tables[i], {}};
      for (const ColumnShape& shape : shapeOf(static_cast<TableToken>(i))) {
        // A length of 0 stands for the chunk: with a chunk of 2000, ATTRBLOB is described as 2000
        // long while RC stays 4. The result is stored in 16 bits, so the chunk must not exceed
        // 65535.
        const int length = shape.length == 0 ? simulation.chunk : shape.length;
        table.columns.push_back({shape.name, shape.type, static_cast<std::uint16_t>(length)});
      }
      tables_.push_back(std::move(table));
    }
  }
  // Only queue managers are monitored: without one the host tables are someone else's.
  const bool monitored = std::any_of(simulation.systems.begin(), simulation.systems.end(),
                                     [](const SimulatedSystem& system) { return system.qmgr.has_value(); });
  // The flag is kept because statementKind needs it too: without a queue manager the host tables
  // are neither described nor recognised.
  monitored_ = monitored;
  for (const HostTable& host : monitored ? hostTables() : std::vector<HostTable>{}) {
    AgentTable table{host.application, host.table, {}};
    for (const ColumnShape& shape : host.columns) {
      table.columns.push_back({shape.name, shape.type, static_cast<std::uint16_t>(shape.length)});
    }
    tables_.push_back(std::move(table));
  }
  for (const SimulatedNode& node : simulation.nodes) {
    std::vector<SimulatedSystem> systems;
    std::vector<QueueManagerFault> qmgrFaults;
    std::vector<QueueTraffic> traffic;
    for (const SimulatedSystem& system : simulation.systems) {
      // Systems are shared out by node name, so one that names an undeclared node reaches no
      // agent. Queue manager faults and traffic follow their system: they are matched by its name
      // and go to the agent that received it.
      if (system.node != node.name) continue;
      systems.push_back(system);
      for (const QueueManagerFault& fault : simulation.qmgrFaults) {
        if (fault.qmgr == system.name) qmgrFaults.push_back(fault);
      }
      for (const QueueTraffic& queue : simulation.traffic) {
        if (queue.qmgr == system.name) traffic.push_back(queue);
      }
    }
    std::vector<SimulatedFault> faults;
    for (const SimulatedFault& fault : simulation.faults) {
      if (fault.node == node.name) faults.push_back(fault);
    }
    // The sleeper is passed without a move because the agents of later nodes need it as well; the
    // lists are built afresh for each node and can be given away.
    agents_.push_back(std::make_unique<SimulatedAgent>(node, std::move(systems), std::move(faults), simulation.chunk,
                                                       sleeper, std::move(qmgrFaults), std::move(traffic)));
  }
}

std::vector<AgentTable> AgentSimulation::tables() const { return tables_; }

// Names decide the table, and for three of the tables a marker decides the kind. Host tables are
// tried first, then the configured name sets in order; a set with the right schema but without the
// table does not end the search. No match gives nullopt, which answerMarkers turns into an open
// status.
std::optional<StatementKind> AgentSimulation::statementKind(const std::string& application, const std::string& table,
                                                            const AgentMarkers& markers) const {
  for (const HostTable& host : hostTables()) {
    if (application == host.application && table == host.table && monitored_) return host.kind;
  }
  for (const AgentTableNames& names : names_) {
    if (names.schema != application) continue;
    for (int i = 0; i < kTableTokenCount; ++i) {
      if (names.tables[i] != table) continue;
      // Posts carry REQTYPE 1 and replies 3; the connection table serves discovery by
      // agent alone and the online test by system.
      const bool poll = reqType(markers) == 3;
      switch (static_cast<TableToken>(i)) {
        case TableToken::kProperties:
          return StatementKind::kProperties;
        case TableToken::kConnection:
          // The presence of MGSYS counts, not its value: a null marker, which answer stores as an
          // empty string, still makes this an online test.
          return markers.count("MGSYS") != 0 ? StatementKind::kOnlineTest : StatementKind::kDiscovery;
        case TableToken::kSysCommand:
          return StatementKind::kSystemCommand;
        case TableToken::kGetResource:
          // For example, REQTYPE "3" makes this a reply, while "1" or no REQTYPE makes it a post.
          return poll ? StatementKind::kResourcesReply : StatementKind::kResourcesPost;
        case TableToken::kUpdateResource:
          return poll ? StatementKind::kUpdateReply : StatementKind::kUpdatePost;
        case TableToken::kRequestAction:
          return poll ? StatementKind::kActionReply : StatementKind::kActionPost;
      }
    }
  }
  return std::nullopt;
}

AgentAnswer AgentSimulation::answerMarkers(const std::string& application, const std::string& table,
                                           const AgentMarkers& markers) {
  AgentAnswer reply;
  const std::optional<StatementKind> kind = statementKind(application, table, markers);
  if (!kind) {
    // The kind is settled before the node, so an unknown table sent to an unknown node reports
    // kNoSuchStatementStatus rather than kNoSuchAgentStatus.
    reply.openStatus = kNoSuchStatementStatus;
    return reply;
  }
  const auto origin = markers.find("ORIGINNODE");
  SimulatedAgent* target = origin == markers.end() ? nullptr : agent(origin->second);
  if (target == nullptr) {
    reply.openStatus = kNoSuchAgentStatus;
    return reply;
  }
  if (*kind == StatementKind::kMonitorQueueManager || *kind == StatementKind::kMonitorQueue ||
      *kind == StatementKind::kMonitorChannel || *kind == StatementKind::kTakeAction) {
    // The monitoring node answers for the queue manager it watches, whose state lives
    // with the agent that serves it.
    SimulatedAgent* serving = nullptr;
    for (const std::unique_ptr<SimulatedAgent>& candidate : agents_) {
      const auto qmgr = markers.find("QMNAME");
      // A take-action statement is matched by the monitoring node alone, while the monitor tables
      // also need QMNAME; without that marker no agent qualifies.
      const bool serves = *kind == StatementKind::kTakeAction
                              ? candidate->monitoredQueueManager(origin->second).has_value()
                              : qmgr != markers.end() && candidate->servesQueueManager(qmgr->second, origin->second);
      // The first serving agent in declaration order is kept. When there is none, the target agent
      // is still asked and receives a null pointer.
      if (serves && serving == nullptr) serving = candidate.get();
    }
    return target->answer(*kind, markers, serving);
  }
  return target->answer(*kind, markers);
}

// Stops at the first refused node and describes it in *error, which must not be null. Nodes
// inserted before it stay in the table.
bool AgentSimulation::registerNodes(NodeTable& table, std::string* error) const {
  for (const std::unique_ptr<SimulatedAgent>& agent : agents_) {
    const SimulatedNode& node = agent->nodeDeclaration();
    const int answer = table.insertNode({node.name, node.thru, "Y", "", node.product, node.version, node.affinities, ""});
    if (answer != NodeTable::kInserted) {
      *error = "the node table refused node " + node.name + " (" + std::to_string(answer) + ")";
      return false;
    }
    // The online state is set by name, so the node has to be inserted first.
    table.setOnline(node.name, node.online);
  }
  return true;
}

AgentReply AgentSimulation::answer(const AgentStatement& statement) {
  AgentMarkers markers;
  // A null marker value becomes an empty string, so from here on it can't be told apart from an
  // empty one.
  for (const AgentMarker& marker : statement.markers) markers.emplace(marker.name, marker.value.value_or(""));
  AgentReply reply;
  // Only statements sent to the agent's node, or to the node it is reached through, reach it.
  const auto origin = markers.find("ORIGINNODE");
  const SimulatedAgent* target = origin == markers.end() ? nullptr : agent(origin->second);
  // For a node A reached through H, a statement with ORIGINNODE A is accepted when sent to A or to
  // H; sent to any other node it gets kNoSuchAgentStatus. The agent's state is not touched in that
  // case.
  if (target == nullptr || (statement.node != target->node() && statement.node != target->nodeDeclaration().thru)) {
    reply.openStatus = kNoSuchAgentStatus;
    return reply;
  }
  // A statement without text has nothing to compare and skips the check even in strict mode. The
  // check comes before answerMarkers, so a refused statement never reaches the agent.
  if (strict_ && !statement.text.empty()) {
    if (const std::string why = strictCheck(statement, markers); !why.empty()) {
      if (kStrictTrace.on(kTraceError)) tracePrintf("AGENTSIM", "%s", why.c_str());
      std::lock_guard<std::mutex> lock(refusedMutex_);
      // The reason is recorded whether or not tracing is on, so refusedStatements can report it
      // later.
      refused_.push_back(why);
      reply.openStatus = kNotTheTemplateStatus;
      return reply;
    }
  }
  const AgentAnswer answer = answerMarkers(statement.application, statement.table, markers);
  reply.openStatus = answer.openStatus;
  for (const AnswerRow& row : answer.rows) {
    AgentRow out;
    for (const std::string& column : statement.columns) {
      const auto value = row.find(column);
      // Values follow the statement's column list, not the agent's row: for columns RC and REASON
      // and a row holding only RC "0", the output is "0" and null.
      out.values.push_back(value == row.end() ? std::nullopt : std::optional<std::string>(value->second));
    }
    reply.rows.push_back(std::move(out));
  }
  if (reply.rows.empty()) {
    // The not-ready count is attached once. With a count of 2 and three rows, only the first row
    // gets 2; with no rows, the 2 goes to the end of the reply.
    reply.notReadyAtEnd = answer.notReady;
  } else {
    reply.rows.front().notReadyFetches = answer.notReady;
  }
  return reply;
}

bool AgentSimulation::registerEndpoints(AgentEndpointRegistry& registry, std::string* error) {
  std::vector<std::string> nodes;
  for (const std::unique_ptr<SimulatedAgent>& agent : agents_) {
    for (const std::string& node : {agent->node(), agent->nodeDeclaration().thru}) {
      // Several agents may be reached through one node, and it must be registered once: A and B,
      // both through H, give the list A, H, B.
      if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    }
  }
  for (const std::string& node : nodes) {
    // shared_from_this requires that a shared pointer already owns the simulation, otherwise it
    // throws. A refusal ends the loop, and endpoints added before it remain registered.
    if (!registry.add(node, shared_from_this())) {
      *error = "node " + node + " has an agent endpoint already";
      return false;
    }
  }
  return true;
}

// Returns an empty string when the text matches its template, otherwise the reason for refusing
// it. A statement without a known kind is refused too, under the name "?".
std::string AgentSimulation::strictCheck(const AgentStatement& statement, const AgentMarkers& markers) const {
  const std::optional<StatementKind> kind = statementKind(statement.application, statement.table, markers);
  const std::string name = kind ? statementName(*kind) : "?";
  const AgentTableNames* names = nullptr;
  for (const AgentTableNames& candidate : names_) {
    if (candidate.schema == statement.application) names = &candidate;
  }
  const AgentTableNames none;
  // Host tables belong to no configured name set, so their template is filled with the
  // default-made names; the schema of a configured table selects its own set.
  const std::optional<std::string> expected =
      kind ? templateText(*kind, names != nullptr ? *names : none, statement) : std::nullopt;
  if (!expected) return "statement " + name + " on " + statement.application + "." + statement.table + " has no template";
  const std::string where = textDifference(*expected, statement.text);
  if (where.empty()) return {};
  return "statement " + name + " on " + statement.application + "." + statement.table +
         " differs from its template " + where;
}

// Returns a copy made under the lock, so the caller can read it while other threads go on adding
// refusals.
std::vector<std::string> AgentSimulation::refusedStatements() const {
  std::lock_guard<std::mutex> lock(refusedMutex_);
  return refused_;
}

std::vector<SimulatedNode> AgentSimulation::nodes() const {
  std::vector<SimulatedNode> declared;
  for (const std::unique_ptr<SimulatedAgent>& agent : agents_) declared.push_back(agent->nodeDeclaration());
  return declared;
}

// Only the agent's own node name is compared; a node that agents are merely reached through finds
// nothing here, which is why answer checks it separately. The pointer stays owned by agents_.
SimulatedAgent* AgentSimulation::agent(const std::string& node) const {
  for (const std::unique_ptr<SimulatedAgent>& agent : agents_) {
    if (agent->node() == node) return agent.get();
  }
  return nullptr;
}

}  // namespace zebhost::agentsim
