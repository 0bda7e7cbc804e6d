#include "host/agentsim/agent_simulation.h"

#include <cstdlib>

#include "host/node_table.h"

namespace zebhost::agentsim {
namespace {

// Longest values of the text columns that are not chunked.
constexpr int kNodeLength = 48;
constexpr int kNameLength = 100;
constexpr int kApplicationLength = 8;
constexpr int kVersionLength = 16;

// The columns of each table: its markers and its reply columns. `chunk` marks the
// attribute-text columns, as long as the simulation's chunk.
struct ColumnShape {
  const char* name;
  int type;
  int length;  // 0: the chunk
};

constexpr ColumnShape kRc{"RC", kInteger, 4};
constexpr ColumnShape kReason{"REASON", kInteger, 4};
constexpr ColumnShape kOriginNode{"ORIGINNODE", kVaryingText, kNodeLength};
constexpr ColumnShape kReqType{"REQTYPE", kInteger, 4};
constexpr ColumnShape kMgSys{"MGSYS", kVaryingText, kNameLength};
constexpr ColumnShape kThruMgSys{"THRUMGSYS", kVaryingText, kNameLength};
constexpr ColumnShape kCAppl{"CAPPL", kVaryingText, kApplicationLength};
constexpr ColumnShape kLuwid{"LUWID", kInteger, 4};
constexpr ColumnShape kCorrid{"CORRID", kInteger, 4};
constexpr ColumnShape kLast{"LAST", kInteger, 4};
constexpr ColumnShape kResName{"RESNAME", kVaryingText, kNameLength};
constexpr ColumnShape kResType{"RESTYPE", kInteger, 4};
constexpr ColumnShape kUserId{"USERID", kVaryingText, kNameLength};
constexpr ColumnShape kAttrBlob{"ATTRBLOB", kVaryingText, 0};

const std::vector<ColumnShape>& shapeOf(TableToken token) {
  static const std::vector<ColumnShape> kShapes[kTableTokenCount] = {
      {kRc, kReason, kAttrBlob, kOriginNode, kReqType},
      {kRc, kReason, kMgSys, kCAppl, {"MGSYSVER", kVaryingText, kVersionLength}, kOriginNode, kThruMgSys},
      {kRc, kReason, kOriginNode, kMgSys, kThruMgSys, kCAppl, {"CMDTYPE", kInteger, 4}, kAttrBlob},
      {kRc, kReason, kResType, kCorrid, kAttrBlob, kLast, kOriginNode, kMgSys, kThruMgSys, kCAppl, kReqType, kLuwid,
       kUserId},
      {kRc, kReason, kCorrid, kOriginNode, kMgSys, kThruMgSys, kCAppl, kResName, kResType, {"UPDTYPE", kInteger, 4},
       kReqType, kLuwid, kAttrBlob, kLast, kUserId},
      {kRc, kReason, kCorrid, {"OUTATTR", kVaryingText, 0}, kLast, kOriginNode, kMgSys, kThruMgSys, kCAppl, kResName,
       kResType, {"ACTTYPE", kInteger, 4}, kReqType, kLuwid, {"INATTR", kVaryingText, 0}, kUserId},
  };
  return kShapes[static_cast<int>(token)];
}

int reqType(const AgentMarkers& markers) {
  const auto found = markers.find("REQTYPE");
  return found == markers.end() ? 0 : std::atoi(found->second.c_str());
}

}  // namespace

AgentSimulation::AgentSimulation(const Simulation& simulation, Sleeper sleeper) : names_(simulation.tables) {
  for (const AgentTableNames& names : names_) {
    for (int i = 0; i < kTableTokenCount; ++i) {
      AgentTable table{names.schema, names.tables[i], {}};
      for (const ColumnShape& shape : shapeOf(static_cast<TableToken>(i))) {
        table.columns.push_back({shape.name, shape.type, shape.length == 0 ? simulation.chunk : shape.length});
      }
      tables_.push_back(std::move(table));
    }
  }
  for (const SimulatedNode& node : simulation.nodes) {
    std::vector<SimulatedSystem> systems;
    for (const SimulatedSystem& system : simulation.systems) {
      if (system.node == node.name) systems.push_back(system);
    }
    std::vector<SimulatedFault> faults;
    for (const SimulatedFault& fault : simulation.faults) {
      if (fault.node == node.name) faults.push_back(fault);
    }
    agents_.push_back(
        std::make_unique<SimulatedAgent>(node, std::move(systems), std::move(faults), simulation.chunk, sleeper));
  }
}

std::optional<StatementKind> AgentSimulation::statementKind(const std::string& schema, const std::string& table,
                                                            const AgentMarkers& markers) const {
  for (const AgentTableNames& names : names_) {
    if (names.schema != schema) continue;
    for (int i = 0; i < kTableTokenCount; ++i) {
      if (names.tables[i] != table) continue;
      // Posts carry REQTYPE 1 and replies 3; the connection table serves discovery by
      // agent alone and the online test by system.
      const bool poll = reqType(markers) == 3;
      switch (static_cast<TableToken>(i)) {
        case TableToken::kProperties:
          return StatementKind::kProperties;
        case TableToken::kConnection:
          return markers.count("MGSYS") != 0 ? StatementKind::kOnlineTest : StatementKind::kDiscovery;
        case TableToken::kSysCommand:
          return StatementKind::kSystemCommand;
        case TableToken::kGetResource:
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

AgentReply AgentSimulation::answer(const std::string& schema, const std::string& table, const AgentMarkers& markers) {
  AgentReply reply;
  const std::optional<StatementKind> kind = statementKind(schema, table, markers);
  if (!kind) {
    reply.openStatus = kNoSuchStatementStatus;
    return reply;
  }
  const auto origin = markers.find("ORIGINNODE");
  SimulatedAgent* target = origin == markers.end() ? nullptr : agent(origin->second);
  if (target == nullptr) {
    reply.openStatus = kNoSuchAgentStatus;
    return reply;
  }
  return target->answer(*kind, markers);
}

bool AgentSimulation::registerNodes(NodeTable& table, std::string* error) const {
  for (const std::unique_ptr<SimulatedAgent>& agent : agents_) {
    const SimulatedNode& node = agent->nodeDeclaration();
    const int answer = table.insertNode({node.name, node.thru, "Y", "", node.product, node.version, node.affinities, ""});
    if (answer != NodeTable::kInserted) {
      *error = "the node table refused node " + node.name + " (" + std::to_string(answer) + ")";
      return false;
    }
    table.setOnline(node.name, node.online);
  }
  return true;
}

SimulatedAgent* AgentSimulation::agent(const std::string& node) const {
  for (const std::unique_ptr<SimulatedAgent>& agent : agents_) {
    if (agent->node() == node) return agent.get();
  }
  return nullptr;
}

}  // namespace zebhost::agentsim
