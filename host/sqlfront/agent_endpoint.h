#pragma once
// Agent endpoints: what answers the configuration's agent statements on the host. An
// agent registers one endpoint under its origin node; the SQL engine sends it every
// statement whose AT("node") names that node. An endpoint describes the tables it answers
// (which types the statement's markers and reply columns have, and how long they may be)
// and answers a statement at its open with a failure status or with all its reply rows,
// each row possibly preceded by "not ready" fetches. Endpoints are called from any thread,
// several statements at once; they must be safe for that.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/sqlfront/sql_types.h"

namespace zebhost {

// One column of an agent table: a marker of a statement on the table has the column's
// type and maximum length (callers cut their texts into chunks of that length), and a
// reply column is handed over with them. Integer columns have the length 4 or 2.
struct AgentColumn {
  std::string name;
  std::uint16_t type = sqltype::kNulText;
  std::uint16_t maxLength = 0;
};

// A table the endpoint answers: FROM <application>.<table>.
struct AgentTable {
  std::string application;
  std::string table;
  std::vector<AgentColumn> columns;
};

// One parameter marker of a statement as it was opened, in position order.
struct AgentMarker {
  std::string name;  // the column it is compared with
  std::uint16_t type = sqltype::kNulText;
  std::optional<std::string> value;  // integers in decimal; none when the marker is null
};

// An agent statement as the endpoint is asked it.
struct AgentStatement {
  std::string application;
  std::string table;
  std::string node;  // AT("node"), or without it the ORIGINNODE term's value
  std::vector<std::string> columns;  // the select list, in order
  std::vector<AgentMarker> markers;
  std::string timeout;  // SYSTEM.PARMA("TIMEOUT", ...); empty without one
  // The text the statement was prepared from, for an endpoint that checks it against its
  // template; empty when the endpoint is handed a rewritten form (values as literals).
  std::string text;
};

// One reply row: a value per select-list column, in that order (null when absent).
struct AgentRow {
  std::vector<std::optional<std::string>> values;
  // Fetches answered "not ready" (302) before this row is handed over.
  int notReadyFetches = 0;
};

struct AgentReply {
  // Not 0: the open fails with this status and there are no rows.
  std::int32_t openStatus = 0;
  std::vector<AgentRow> rows;
  // Fetches answered "not ready" after the last row, before end of data.
  int notReadyAtEnd = 0;
};

class AgentEndpoint {
 public:
  virtual ~AgentEndpoint() = default;
  // The tables this endpoint answers; asked when a statement is prepared.
  virtual std::vector<AgentTable> tables() const = 0;
  // Runs the statement; called once per open, on the opening thread, while only the
  // request being opened waits for it.
  virtual AgentReply answer(const AgentStatement& statement) = 0;
};

// The endpoints by origin node. Safe from any thread; an endpoint found stays alive for its
// finder after it is unregistered. The host owns one (processAgentEndpoints); tests make
// their own.
class AgentEndpointRegistry {
 public:
  // False (and nothing changes) when the node already has an endpoint or an argument is empty.
  bool add(const std::string& originNode, std::shared_ptr<AgentEndpoint> endpoint);
  // False when the node has no endpoint.
  bool remove(const std::string& originNode);
  std::shared_ptr<AgentEndpoint> find(const std::string& originNode) const;
  // Every table of every endpoint; where two describe the same table, the first
  // registered wins (the agents of one application describe its tables alike).
  std::vector<AgentTable> tables() const;

 private:
  struct Entry {
    std::string node;
    std::shared_ptr<AgentEndpoint> endpoint;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // in registration order
};

// The agent endpoints of this process.
AgentEndpointRegistry& processAgentEndpoints();

}  // namespace zebhost
