/*
 * Turns rows of the node-status table into configuration items. Both scans go through scanNodes,
 * which obtains a pooled request, and handOverLastRows, which keeps one pending row and passes it
 * to a foundAgent overload once the next node or the end of the data shows it was the node's last.
 * foundAgent finds the item, sets its state and writes it. Recovery scopes nest, one around the
 * scan and one around each node, so a CMException over one node leaves the scan running. The wide
 * scan also copies descriptive columns into attributes; the narrow one limits how often it
 * queries.
 */
#include "agents/agent_discovery.h"

#include <optional>

#include "agents/config_agent.h"
#include "agents/plain_agent.h"
#include "agents/sql_statements.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/text_utils.h"
#include "host/host_info.h"
#include "host/trace.h"
#include "objectmodel/application_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_agent_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_request_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");

constexpr int kInternalErrorMessage = 4;
// The application id of every plain agent: its resource type is 4096.
constexpr int kPlainAgentApplication = 1;

// Buffer sizes of the node-status columns: at most size - 1 characters are read.
constexpr int kOnlineSize = 2;
constexpr int kNodeSize = 100;
constexpr int kThruNodeSize = 33;
constexpr int kVersionSize = 9;
constexpr int kNodeTypeSize = 2;
// Leaves room for two characters, the length of kConfigAgentProduct; a smaller size would cut the
// code, and foundAgent would no longer recognise configuration agents.
constexpr int kProductSize = 3;
constexpr int kHostAddressSize = 257;
constexpr int kOriginNodeSize = 33;
constexpr int kAffinitiesSize = 44;

// Reads one column as text, embedded NULs as blanks and trailing blanks removed; the
// null flag is overwritten by each read, so the caller sees the last column's.
std::string readColumn(CM_SQL_Request& request, const char* column, int size, int& isNull) {
  // The zero fill leaves a terminator behind any text of up to size - 1 characters, so the length
  // taken below ends inside the buffer. With kOnlineSize 2 the result is one character or none.
  std::string buffer(static_cast<std::size_t>(size), '\0');
  request.getColumnValue(column, isNull, buffer.data(), size, 0, 1, 1);
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// The columns both scans read into the node; answers the online column.
std::string readNodeColumns(CM_SQL_Request& row, CMAgentDiscovery::NodeRow& node, int& isNull) {
  const std::string online = readColumn(row, "Y7ONLINE", kOnlineSize, isNull);
  node.thruNode = readColumn(row, "THRUNODE", kThruNodeSize, isNull);
  node.version = readColumn(row, "VERSION", kVersionSize, isNull);
  // NODE is read last, so for the narrow scan isNull tells whether the node name was null; a
  // column read after it would change which rows that scan drops.
  node.node = readColumn(row, "NODE", kNodeSize, isNull);
  return online;
}

// Opens the request and hands the last row of each node to `handOver`; a row whose
// `read` answers nothing does not count. The rows come ordered by node and status time.
// A fetch that ends in an error drops the pending node.
template <typename Read, typename HandOver>
void handOverLastRows(CM_SQL_Request& request, Read read, HandOver handOver) {
  if (request.Open() != 0) return;
  std::optional<CMAgentDiscovery::NodeRow> pending;
  int status = 0;
  while ((status = request.fetch(0)) == 0) {
    std::optional<CMAgentDiscovery::NodeRow> row = read(request);
    // A row left out does not clear the pending one, so an earlier usable row of the same node
    // still counts.
    if (!row) continue;
    // For rows A1, A2, B1, A2 replaces A1, B1 sends A2 out, and the end of the data sends B1. This
    // needs the rows of a node to be adjacent; otherwise a node would be handed over more than
    // once.
    if (pending && pending->node != row->node) handOver(*pending);
    pending = std::move(row);
  }
  // After a failed fetch the pending row may not be its node's last, so it is not used; nodes
  // handed over earlier keep their update.
  if (status == CM_SQL_Request::kEndOfData && pending) handOver(*pending);
}

void logNoRequest(const CM_Log& log, const char* function) {
  log.LogError(kInternalErrorMessage, CM_Log::kCannotBuildSql, "CANT_BUILD_SQL", function, 0);
}

// One scan of the node table: the pooled request of `requestType` hands the last row of
// each node on (handOverLastRows); a request that cannot be built is logged. A failure
// ends the scan, never its caller.
template <typename Read, typename HandOver>
void scanNodes(CMConfigurationPorts& configuration, const CM_Log& log, int requestType, const char* query,
               const char* function, Read read, HandOver handOver) {
  runRecoveryScope(
      kTrace.name(), function,
      [&] {
        CMSqlRequestPort& pool = configuration.sqlRequests();
        CMPooledRequest request(pool, pool.findSQLRequest(requestType, query, nullptr, 0));
        if (!request) {
          logNoRequest(log, function);
          return;
        }
        handOverLastRows(*request, read, handOver);
      },
      [](const CMException&) {});
}

// An empty value is offered like any other, so a column that has become blank can replace older
// text.
void setText(CMConfigItem& item, short number, const std::string& value) {
  CMAttribute attribute(number, 0);
  attribute.setValue(value);
  // A refused value leaves the attribute as it was.
  (void)item.changeAttribute(attribute);
}

}  // namespace

// Both texts are looked up under the number that is also passed as request type, so the number and
// text given to findSQLRequest belong together.
const char* const CMAgentDiscovery::kAllAgentsQuery = CMSQLStatements::text(kAllAgentsRequest);
const char* const CMAgentDiscovery::kConfigAgentsQuery = CMSQLStatements::text(kConfigAgentsRequest);

// An empty clock is replaced here because scanForAgents calls clock_ without testing it, and
// calling an empty std::function throws.
CMAgentDiscovery::CMAgentDiscovery(const Parts& parts, Clock clock)
    : parts_(parts), clock_(clock ? std::move(clock) : Clock([] { return CMTime(); })) {}

void CMAgentDiscovery::scanForAllAgents() {
  auto read = [](CM_SQL_Request& row) -> std::optional<NodeRow> {
    int isNull = 0;
    NodeRow node;
    const std::string online = readNodeColumns(row, node, isNull);
    const std::string nodeType = readColumn(row, "NODETYPE", kNodeTypeSize, isNull);
    node.product = readColumn(row, "PRODUCT", kProductSize, isNull);
    node.hostAddress = readColumn(row, "HOSTADDR", kHostAddressSize, isNull);
    node.originNode = readColumn(row, "ORIGINNODE", kOriginNodeSize, isNull);
    // AFFINITIES has to stay the last column read: the isNull test below sees this read's flag,
    // while nulls in earlier columns do not drop the row.
    node.affinities = readColumn(row, "AFFINITIES", kAffinitiesSize, isNull);
    if (kTrace.on(zebhost::kTraceFlow)) {
      zebhost::tracePrintf(kTrace.name(),
                           "Agent row: Online %s Thrunode %s Version %s Node %s Nodetype %s Product %s "
                           "Hostaddr %s Originnode %s Affinities %s",
                           online.c_str(), node.thruNode.c_str(), node.version.c_str(), node.node.c_str(),
                           nodeType.c_str(), node.product.c_str(), node.hostAddress.c_str(),
                           node.originNode.c_str(), node.affinities.c_str());
    }
    if (isNull) return std::nullopt;
    // V gives "A"; any other letter, or an empty column, gives "C".
    node.agentType = !nodeType.empty() && nodeType[0] == 'V' ? "A" : "C";
    node.online = !online.empty() && online[0] == 'Y' ? 1 : 0;
    return node;
  };
  scanNodes(parts_.configuration, parts_.log, kAllAgentsRequest, kAllAgentsQuery, "CMConfiguration::scanForAllAgents",
            read, [this](const NodeRow& node) { foundAgent(node); });
}

void CMAgentDiscovery::scanForAgents() {
  {
    // The lock covers the time test and the stamp but not the query, so a second caller need not
    // wait for the table. The stamp precedes the query, so a scan that fails counts too. After a
    // scan at 100, a call at 109 returns (9 < 10) and one at 110 queries.
    std::lock_guard<std::mutex> lock(narrowScanMutex_);
    const CMTime now = clock_();
    if (now - lastNarrowScan_ < kNarrowScanSeconds) return;
    lastNarrowScan_ = now;
  }
  auto read = [](CM_SQL_Request& row) -> std::optional<NodeRow> {
    int isNull = 0;
    NodeRow node;
    const std::string online = readNodeColumns(row, node, isNull);
    if (isNull) return std::nullopt;
    node.online = !online.empty() && online[0] == 'Y' ? 1 : 0;
    return node;
  };
  // The row's descriptive fields were not read and are empty; the four-argument foundAgent is used
  // so that they do not overwrite the item's attributes.
  scanNodes(parts_.configuration, parts_.log, kConfigAgentsRequest, kConfigAgentsQuery,
            "CMConfiguration::scanForAgents", read, [this](const NodeRow& node) {
              foundAgent(node.node.c_str(), node.version.c_str(), node.thruNode.c_str(), node.online);
            });
}

// Busy and unclaimed both end in null, so callers skip the node without telling them apart. The
// application id set by the claim selects the application under which the item is looked up.
CMConfigAgentItem* CMAgentDiscovery::claimedAgent(const char* node) {
  int applicationId = 0;
  if (parts_.claims.whoseAgent(node, applicationId) != CMAgentClaims::kClaimed) return nullptr;
  CMConfigItem* item = CMConfigAgent::findItem(parts_.configuration, CMObjectType(CMObjectType::kConfigAgent), node,
                                               applicationId, 1, 0, 0);
  return item != nullptr ? item->asConfigAgent() : nullptr;
}

// The write comes last, so that it follows both the failure reset and the state change.
void CMAgentDiscovery::refresh(CMConfigAgentItem& agent, int online, const char* version, const char* thruNode) {
  agent.resetFailed(1);
  agent.bringOnline(online, version, thruNode);
  agent.updateDataBase(0);
}

// The product code picks the branch: "XN" needs an application's claim on the node, any other
// product needs the claims to accept it. Both branches leave the result in `item`, and a null
// there skips the node with nothing changed.
void CMAgentDiscovery::foundAgent(const NodeRow& row) {
  runRecoveryScope(
      kTrace.name(), "CMConfiguration::foundAgent",
      [&] {
        CMConfigItem* item = nullptr;
        CMConfigAgentItem* agent = nullptr;
        CMVantorAgent* plain = nullptr;
        if (row.product == kConfigAgentProduct) {
          agent = claimedAgent(row.node.c_str());
          item = agent;
        } else {
          if (!parts_.claims.isValidVantorAgent(row.product.c_str())) return;
          item = CMConfigAgent::findItem(parts_.configuration, CMObjectType(CMObjectType::kVantorAgent),
                                         row.node.c_str(), kPlainAgentApplication, 1, 0, 0);
          // The cast also accepts a null item. If the item is of another class, `plain` is null
          // and the item still gets its attributes and the write, but no bringOnline.
          plain = dynamic_cast<CMVantorAgent*>(item);
        }
        if (item == nullptr) return;
        // The attributes go in before the state change and the write, so updateDataBase runs with
        // the new values set.
        setText(*item, cmattr::kAgentType, row.agentType);
        setText(*item, cmattr::kAgentProduct, row.product);
        setText(*item, cmattr::kAgentHost, row.hostAddress);
        setText(*item, cmattr::kAgentOriginNode, row.originNode);
        setText(*item, cmattr::kAgentAffinities, row.affinities);
        setText(*item, cmattr::kAgentStatus, row.online ? "Y" : "N");
        if (agent != nullptr) {
          refresh(*agent, row.online, row.version.c_str(), row.thruNode.c_str());
        } else {
          if (plain != nullptr) plain->bringOnline(row.online, row.version.c_str(), row.thruNode.c_str());
          item->updateDataBase(0);
        }
      },
      [](const CMException&) {});
}

// Makes no product test: the claim alone decides whether the node has an agent item.
void CMAgentDiscovery::foundAgent(const char* node, const char* version, const char* thruNode, int online) {
  runRecoveryScope(
      kTrace.name(), "CMConfiguration::foundAgent",
      [&] {
        if (CMConfigAgentItem* agent = claimedAgent(node)) refresh(*agent, online, version, thruNode);
      },
      [](const CMException&) {});
}

std::vector<CMConfigItem*> CMAgentDiscovery::returnAgents() const {
  std::vector<CMConfigItem*> agents;
  CMDirectoryPort& directory = parts_.configuration.directory();
  for (const int type : {CMObjectType::kConfigAgent, CMObjectType::kVantorAgent}) {
    for (int i = 0;; ++i) {
      CMConfigItem* item = directory.getObject(CMObjectType(type), i);
      // The first index without an object ends the type; the next type starts again at 0.
      if (item == nullptr) break;
      agents.push_back(item);
    }
  }
  return agents;
}

// The trace prints the buffer, so it shows the name as cut for the caller.
void getHostName(char* buffer, int length) {
  CMCopyText(buffer, length, zebhost::hostName());
  if (kTrace.on(zebhost::kTraceFlow)) zebhost::tracePrintf(kTrace.name(), "Host Name is %s", buffer);
}
