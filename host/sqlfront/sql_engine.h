#pragma once
// The host SQL engine: the configuration's road to its agents and to the node-status
// table. A path is opened once; plans are prepared from statement texts on it; a request
// runs one or more plans, with an input descriptor for the parameter markers of its plans
// and one output handle (and output descriptor) per plan. Every object is reached through
// a handle that carries the generation its holder saw: when the object's generation
// differs (the object was released, or its slot serves another object now) the call does
// nothing and answers kSqlStaleHandle. Releasing a path releases everything made on it.
//
// Statements are parsed with the SQL front's grammar in agent mode. A statement on
// D7ORI.INODESTS is answered from the node table; any other names an agent table and is
// sent, at open, to the endpoint registered for its AT("node"). Descriptors are the
// engine's: valid until their request is released, filled in place by fetch and read and
// written in place by the caller (marker values).
//
// Thread-safe: each object has its own lock, so many requests of one path run on
// different threads at once; one request is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/sqlfront/agent_endpoint.h"

namespace zebhost {

class NodeTable;

// The statuses of the engine's calls.
inline constexpr std::int32_t kSqlOk = 0;
inline constexpr std::int32_t kSqlStaleHandle = 2;  // nothing was done
inline constexpr std::int32_t kSqlNotReady = 302;   // fetch: the row is not ready, fetch again
inline constexpr std::int32_t kSqlEndOfData = 514;  // fetch and skip: no more rows
// The caller side's own: the object was never created (or there was nothing to create it
// from), and there is no input descriptor or the host is shutting down.
inline constexpr std::int32_t kSqlNeverCreated = 1;
inline constexpr std::int32_t kSqlNoInputOrStopping = 8;
// The engine's own failures.
inline constexpr std::int32_t kSqlStatementRefused = 104;  // the text does not parse
inline constexpr std::int32_t kSqlNoAgent = 110;           // no endpoint for the AT node
inline constexpr std::int32_t kSqlNotOpen = 120;           // fetch or skip before open
inline constexpr std::int32_t kSqlBadArgument = 130;       // missing pointer, bad count
inline constexpr std::int32_t kSqlWrongHandle = 131;       // a handle of another kind
inline constexpr std::int32_t kSqlBadRowValue = 140;  // an agent's value does not fit its column

// An engine object (path, plan, request or output); opaque to callers.
struct SqlObject;

struct SqlHandle {
  std::uint32_t generation = 0;  // the low 16 bits are compared with the object's
  SqlObject* object = nullptr;
};

// One marker or column of a descriptor.
struct SqlVariable {
  static constexpr std::size_t kNameSize = 30;
  std::uint16_t type = 0;
  std::uint16_t length = 0;     // current length of the value
  std::uint16_t maxLength = 0;  // the longest value (4 and 2 for the integers)
  void* data = nullptr;         // maxLength bytes, one more for a NUL-terminated text
  std::int16_t* nullIndicator = nullptr;  // negative: null
  std::uint16_t nameLength = 0;
  char name[kNameSize] = {};  // not NUL-terminated when 30 long
};

struct SqlDescriptor {
  std::uint16_t searched = 0;  // entries searched when a column is looked up by name
  std::uint16_t used = 0;      // entries used; bounds marker and column indexes
  SqlVariable* variables = nullptr;
};

class SqlEngine {
 public:
  // The value openPath takes from interfaceValue.
  static constexpr std::uint32_t kInterfaceValue = 0x5A454231;

  // Both outlive the engine.
  SqlEngine(NodeTable& nodes, AgentEndpointRegistry& agents);
  ~SqlEngine();
  SqlEngine(const SqlEngine&) = delete;
  SqlEngine& operator=(const SqlEngine&) = delete;

  std::uint32_t interfaceValue(SqlHandle* path) const;
  // A path to the named server; the name must not be empty.
  std::int32_t openPath(const char* serverName, std::uint32_t interfaceValue, SqlHandle* path);
  // Parses the statement; a text the grammar refuses answers kSqlStatementRefused.
  std::int32_t createPlan(SqlHandle path, const char* text, SqlHandle* plan);
  // A request running the plans, with one output handle per plan written to outputs.
  std::int32_t createRequest(SqlHandle path, SqlHandle* request, int planCount,
                             const SqlHandle* plans, SqlHandle* outputs);
  // The markers of the request's plans in position order, typed and sized from the
  // tables' descriptions, with empty values.
  std::int32_t describeInput(SqlHandle request, SqlDescriptor** input);
  // Runs every plan with the marker values of the descriptor; an open statement is
  // closed first. An agent statement whose node has no endpoint answers kSqlNoAgent, and
  // an endpoint's failure status is answered as it is.
  std::int32_t open(SqlHandle request, SqlDescriptor* input);
  std::int32_t close(SqlHandle request);
  // Path, plan or request (with its outputs); old handles go stale. A plan's requests keep
  // working after the plan is released.
  std::int32_t release(SqlHandle handle);
  // The select-list columns of the output's plan.
  std::int32_t describeOutput(SqlHandle output, SqlDescriptor** descriptor);
  // The next row into the descriptor: kSqlOk, kSqlNotReady or kSqlEndOfData.
  std::int32_t fetch(SqlHandle output, SqlDescriptor* descriptor);
  // kSqlOk when that many rows were passed over, kSqlEndOfData when the rows ran out.
  std::int32_t skipRows(SqlHandle output, std::int32_t rows);

  // The agent statement a text with literal values only makes, as an open hands it to the
  // endpoint of its node (the process of simulated agents answers what a manager sends it
  // this way); nullopt for a text the grammar refuses, with markers, or on the
  // node-status table.
  std::optional<AgentStatement> agentStatement(const char* text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The engine of this process, over its node table and agent endpoints.
SqlEngine& processSqlEngine();

}  // namespace zebhost
