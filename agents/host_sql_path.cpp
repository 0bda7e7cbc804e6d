/*
 * Answers a fixed set of node-status statements from the process's node table instead of a
 * database. getRequest matches the statement and hands out a NodeStatusRequest, which takes its
 * rows at Open, steps through them with fetch and gives out columns as text; doneWith destroys it.
 * The rows are a snapshot, so later changes of the node table show after another Open.
 */
#include "agents/host_sql_path.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_discovery.h"
#include "host/node_table.h"

namespace {

// The statements on the node-status table that the configuration sends, each answered
// from the process's node table: which rows (the LIKE pattern of its text, and whether
// its one parameter marker names the node).
struct NodeStatusStatement {
  int requestType;
  const char* text;
  const char* affinityPattern;
  bool byNode;
};

const NodeStatusStatement kNodeStatusStatements[] = {
    {CMHostSqlPath::kNodeStatusRequest, CMHostSqlPath::kNodeStatusQuery,
     "00000000000000000G00000000000000000000000*", true},
    {CMAgentDiscovery::kAllAgentsRequest, CMAgentDiscovery::kAllAgentsQuery, "*", false},
    {CMAgentDiscovery::kConfigAgentsRequest, CMAgentDiscovery::kConfigAgentsQuery,
     "00000000000002000000000000000000*", false},
};

// One statement's rows, ordered by node and then by registration, as the statements'
// ORDER BY asks.
class NodeStatusRequest : public CM_SQL_Request {
 public:
  explicit NodeStatusRequest(const NodeStatusStatement& statement) : statement_(statement) {}

  void setParmMarker(int index, const char* text) override {
    if (index == 1) node_ = text != nullptr ? text : "";
  }
  int Open() override {
    rows_ = zebhost::processNodeTable().select(statement_.affinityPattern, statement_.byNode ? &node_ : nullptr);
    // The stable sort matters: rows of one node keep the order in which select returned them.
    std::stable_sort(rows_.begin(), rows_.end(), [](const zebhost::NodeStatus& a, const zebhost::NodeStatus& b) {
      return a.registration.node < b.registration.node;
    });
    next_ = 0;
    return 0;
  }
  // The row is copied into current_, which getColumnValue reads; at end of data the last row stays
  // current.
  int fetch(int) override {
    if (next_ >= rows_.size()) return kEndOfData;
    current_ = rows_[next_++];
    return 0;
  }
  // An answer of 0 leaves buffer and isNull untouched, so a caller must look at the result before
  // using either.
  int getColumnValue(const char* column, int& isNull, char* buffer, int length, int, int, int) override {
    if (!current_ || length < 1) return 0;
    const std::optional<std::string> value = columnOf(*current_, column);
    if (!value) return 0;
    isNull = 0;
    // strncpy adds no terminator when the text fills its count, hence the explicit one: length 5
    // turns "ABCDEF" into "ABCD".
    std::strncpy(buffer, value->c_str(), static_cast<std::size_t>(length - 1));
    buffer[length - 1] = '\0';
    return 1;
  }

 private:
  // The table's columns as the node table keeps them; the host address is not known.
  static std::optional<std::string> columnOf(const zebhost::NodeStatus& row, const char* column) {
    const zebhost::NodeRegistration& node = row.registration;
    const std::string name(column);
    if (name == "Y7ONLINE") return std::string(row.online ? "Y" : "N");
    if (name == "NODE" || name == "ORIGINNODE") return node.node;
    if (name == "THRUNODE") return node.realNode;
    if (name == "NODETYPE") return node.nodeClass;
    if (name == "PRODUCT") return node.product;
    if (name == "VERSION") return node.version;
    if (name == "AFFINITIES") return node.affinities;
    // An empty string is a found, non-null column, unlike the nullopt of an unknown name.
    if (name == "HOSTADDR") return std::string();
    return std::nullopt;
  }

  const NodeStatusStatement& statement_;
  std::string node_;
  std::vector<zebhost::NodeStatus> rows_;
  std::size_t next_ = 0;
  std::optional<zebhost::NodeStatus> current_;
};

}  // namespace

// Both type and text must match, so a known type with a different text gets null. The caller gives
// the new request back through doneWith.
CM_SQL_Request* CMHostSqlPath::getRequest(int requestType, const char* text, const char*) {
  if (text == nullptr) return nullptr;
  for (const NodeStatusStatement& statement : kNodeStatusStatements) {
    if (requestType == statement.requestType && std::strcmp(text, statement.text) == 0) {
      return new NodeStatusRequest(statement);
    }
  }
  return nullptr;
}

void CMHostSqlPath::doneWith(CM_SQL_Request* request) { delete request; }

std::string CMHostSqlPath::diagDump() const { return "host SQL path: node-status statements from the node table"; }

CMSQLPathFactory CMHostSqlPath::factory() {
  return [](const char*, CM_Log*) { return std::make_unique<CMHostSqlPath>(); };
}
