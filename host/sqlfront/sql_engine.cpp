#include "host/sqlfront/sql_engine.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/node_table.h"
#include "host/sqlfront/catalog.h"
#include "host/sqlfront/sql_parser.h"
#include "host/star_pattern.h"

namespace zebhost {

namespace {

constexpr const char* kNodeStatusApplication = "D7ORI";
constexpr const char* kNodeStatusTable = "INODESTS";
// The column by which a statement without AT names its node.
constexpr std::string_view kOriginNodeColumn = "ORIGINNODE";

// The node-status table's columns. The node table keeps no host address and no
// registration time; the time column holds the registration order instead, so that a
// scan ordered by node and time lists a node's registrations oldest first.
AgentTable nodeStatusTable() {
  return AgentTable{kNodeStatusApplication,
                    kNodeStatusTable,
                    {{"HOSTADDR", sqltype::kNulText, 256},
                     {"Y7ONLINE", sqltype::kNulText, 1},
                     {"ORIGINNODE", sqltype::kNulText, 32},
                     {"NODE", sqltype::kNulText, 32},
                     {"NODETYPE", sqltype::kNulText, 8},
                     {"PRODUCT", sqltype::kNulText, 8},
                     {"THRUNODE", sqltype::kNulText, 32},
                     {"VERSION", sqltype::kNulText, 12},
                     {"AFFINITIES", sqltype::kNulText, 64},
                     {"GBLTMSTMP", sqltype::kNulText, 16}}};
}

std::string nodeStatusValue(const NodeStatus& row, std::size_t order, const std::string& column) {
  const NodeRegistration& node = row.registration;
  if (column == "Y7ONLINE") return row.online ? "Y" : "N";
  if (column == "ORIGINNODE" || column == "NODE") return node.node;
  if (column == "NODETYPE") return node.nodeClass;
  if (column == "PRODUCT") return node.product;
  if (column == "THRUNODE") return node.realNode;
  if (column == "VERSION") return node.version;
  if (column == "AFFINITIES") return node.affinities;
  if (column == "GBLTMSTMP") {
    std::string digits = std::to_string(order);
    return std::string(16 - std::min<std::size_t>(16, digits.size()), '0') + digits;
  }
  return std::string();  // HOSTADDR
}

std::uint16_t storedLength(const AgentColumn& column) {
  switch (sqltype::base(column.type)) {
    case sqltype::kInteger: return 4;
    case sqltype::kSmallInteger: return 2;
    default: return column.maxLength;
  }
}

// A statement prepared on a path: the parse (which points into its own catalogue) and the
// description of every marker and select-list column.
struct PreparedPlan {
  std::shared_ptr<const sqlfront::Catalog> catalog;
  sqlfront::TableStatement statement;
  bool nodeStatus = false;
  std::string application;
  std::string table;
  std::vector<AgentColumn> markers;  // in position order
  std::vector<AgentColumn> columns;  // the select list
  std::string timeout;
  std::string text;  // as prepared
  // A statement without AT goes to the node its ORIGINNODE term names, as a host routes
  // the queries of its monitoring tables: the term's place among the WHERE terms.
  std::optional<std::size_t> originTerm;
};

// A descriptor with the storage it points into. Buffers are 8-byte aligned and one byte
// longer than the longest value, so a NUL-terminated text always has room for its NUL.
class DescriptorStorage {
 public:
  explicit DescriptorStorage(const std::vector<AgentColumn>& columns)
      : variables_(columns.size()), indicators_(columns.size(), 0) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      SqlVariable& v = variables_[i];
      v.type = columns[i].type;
      v.maxLength = storedLength(columns[i]);
      const std::size_t words = (std::max<std::size_t>(v.maxLength + 1u, 8u) + 7u) / 8u;
      buffers_.push_back(std::make_unique<std::uint64_t[]>(words));
      v.data = buffers_.back().get();
      if (sqltype::base(v.type) == sqltype::kFixedText) std::memset(v.data, ' ', v.maxLength);
      v.nullIndicator = &indicators_[i];
      v.nameLength = static_cast<std::uint16_t>(std::min(columns[i].name.size(), SqlVariable::kNameSize));
      std::memcpy(v.name, columns[i].name.data(), v.nameLength);
    }
    descriptor_.searched = static_cast<std::uint16_t>(variables_.size());
    descriptor_.used = static_cast<std::uint16_t>(variables_.size());
    descriptor_.variables = variables_.empty() ? nullptr : variables_.data();
  }
  DescriptorStorage(const DescriptorStorage&) = delete;
  DescriptorStorage& operator=(const DescriptorStorage&) = delete;

  SqlDescriptor* descriptor() { return &descriptor_; }

 private:
  std::vector<SqlVariable> variables_;
  std::vector<std::int16_t> indicators_;
  std::vector<std::unique_ptr<std::uint64_t[]>> buffers_;
  SqlDescriptor descriptor_;
};

// A marker's value as the caller left it in the descriptor.
std::optional<std::string> markerValue(const SqlVariable& v) {
  if (v.nullIndicator != nullptr && *v.nullIndicator < 0) return std::nullopt;
  if (v.data == nullptr) return std::string();
  switch (sqltype::base(v.type)) {
    case sqltype::kInteger: {
      std::int32_t n = 0;
      std::memcpy(&n, v.data, sizeof n);
      return std::to_string(n);
    }
    case sqltype::kSmallInteger: {
      std::int16_t n = 0;
      std::memcpy(&n, v.data, sizeof n);
      return std::to_string(n);
    }
    default: {
      const char* text = static_cast<const char*>(v.data);
      std::size_t n = std::min(v.length, v.maxLength);
      if (sqltype::base(v.type) == sqltype::kNulText) n = strnlen(text, n);
      return std::string(text, n);
    }
  }
}

template <class Int>
bool parseInteger(const std::string& text, Int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Writes one reply value into its column, never past the column's maximum length.
std::int32_t putValue(SqlVariable& v, const std::optional<std::string>& value) {
  if (!value) {
    if (v.nullIndicator != nullptr) *v.nullIndicator = -1;
    v.length = 0;
    return kSqlOk;
  }
  if (v.nullIndicator != nullptr) *v.nullIndicator = 0;
  if (v.data == nullptr) return kSqlBadArgument;
  switch (sqltype::base(v.type)) {
    case sqltype::kInteger: {
      std::int32_t n = 0;
      if (!parseInteger(*value, n)) return kSqlBadRowValue;
      std::memcpy(v.data, &n, sizeof n);
      v.length = sizeof n;
      return kSqlOk;
    }
    case sqltype::kSmallInteger: {
      std::int16_t n = 0;
      if (!parseInteger(*value, n)) return kSqlBadRowValue;
      std::memcpy(v.data, &n, sizeof n);
      v.length = sizeof n;
      return kSqlOk;
    }
    default: {
      char* data = static_cast<char*>(v.data);
      const std::size_t n = std::min<std::size_t>(value->size(), v.maxLength);
      if (sqltype::base(v.type) == sqltype::kFixedText) {
        std::memset(data, ' ', v.maxLength);
        v.length = v.maxLength;
      } else {
        v.length = static_cast<std::uint16_t>(n);
      }
      std::memcpy(data, value->data(), n);
      if (sqltype::base(v.type) == sqltype::kNulText && n < v.maxLength) data[n] = '\0';
      return kSqlOk;
    }
  }
}

}  // namespace

// ---- engine objects ----

struct PathState {
  std::string server;
  std::vector<SqlHandle> children;  // plans and requests made on the path
};

struct PlanState {
  SqlHandle path;
  std::shared_ptr<const PreparedPlan> plan;
};

struct RequestState {
  SqlHandle path;
  std::vector<std::shared_ptr<const PreparedPlan>> plans;
  std::vector<SqlHandle> outputs;  // one per plan
  std::unique_ptr<DescriptorStorage> input;
  bool open = false;
};

// One plan's reply rows and where the fetches stand in them.
struct OutputState {
  std::shared_ptr<const PreparedPlan> plan;
  std::unique_ptr<DescriptorStorage> output;
  bool open = false;
  AgentReply reply;
  std::size_t next = 0;   // the row the next fetch hands over
  int notReadyGiven = 0;  // "not ready" answers given before that row (or the end)
};

using ObjectState = std::variant<std::monostate, PathState, PlanState, RequestState, OutputState>;

// A slot of the engine: lives as long as the engine, serving one object after another;
// its generation changes whenever its object is released. Lock order: a request before
// its outputs; no other two objects are locked together, and the slot list's lock is
// taken after an object's or alone.
struct SqlObject {
  std::mutex mutex;
  std::uint16_t generation = 1;
  ObjectState state;
};

namespace {

// Under the object's lock: whether the handle names the object's present life. Only the
// low 16 bits of the handle's generation word count.
bool current(SqlHandle handle) { return (handle.generation & 0xFFFFu) == handle.object->generation; }

}  // namespace

struct SqlEngine::Impl {
  NodeTable& nodes;
  AgentEndpointRegistry& agents;
  std::mutex slotsMutex;
  std::deque<SqlObject> slots;  // never shrinks: stale handles still point into it
  // Free slots by the kind of object they served, so that a slot serves one kind all its
  // life and a request's lock always comes before its outputs' (also for checkers that
  // remember the order of locks by address).
  std::vector<SqlObject*> freeSlots[std::variant_size_v<ObjectState>];

  Impl(NodeTable& n, AgentEndpointRegistry& a) : nodes(n), agents(a) {}

  SqlHandle allocate(ObjectState state) {
    SqlObject* object = nullptr;
    {
      std::lock_guard<std::mutex> lock(slotsMutex);
      std::vector<SqlObject*>& free = freeSlots[state.index()];
      if (free.empty()) {
        object = &slots.emplace_back();
      } else {
        object = free.back();
        free.pop_back();
      }
    }
    std::lock_guard<std::mutex> lock(object->mutex);
    object->state = std::move(state);
    return SqlHandle{object->generation, object};
  }

  // Under the object's lock: ends its life so that every handle to it goes stale.
  void retire(SqlObject& object) {
    ++object.generation;
    const std::size_t kind = object.state.index();
    object.state = std::monostate();
    std::lock_guard<std::mutex> lock(slotsMutex);
    freeSlots[kind].push_back(&object);
  }

  void retireHandle(SqlHandle handle) {
    if (handle.object == nullptr) return;
    std::lock_guard<std::mutex> lock(handle.object->mutex);
    if (current(handle)) retire(*handle.object);
  }

  void forgetChild(SqlHandle path, SqlHandle child) {
    if (path.object == nullptr) return;
    std::lock_guard<std::mutex> lock(path.object->mutex);
    if (!current(path)) return;
    if (auto* p = std::get_if<PathState>(&path.object->state)) {
      std::erase_if(p->children,
                    [&](const SqlHandle& h) { return h.object == child.object && h.generation == child.generation; });
    }
  }

  // The catalogue the grammar parses against: the node-status table and every table
  // the registered agents describe, each column an index column.
  static std::shared_ptr<const sqlfront::Catalog> catalogOf(const std::vector<AgentTable>& tables) {
    auto built = std::make_shared<sqlfront::Catalog>();
    for (const AgentTable& t : tables) {
      sqlfront::CatalogTable table{t.application + "." + t.table, {}};
      const bool nodeStatus = t.application == kNodeStatusApplication && t.table == kNodeStatusTable;
      for (const AgentColumn& c : t.columns) {
        const bool integer = sqltype::isInteger(c.type);
        table.columns.push_back(sqlfront::CatalogColumn{
            c.name, integer ? sqlfront::ColumnType::kInteger : sqlfront::ColumnType::kText, c.maxLength, true,
            nodeStatus && !integer});
      }
      built->add(std::move(table));
    }
    return built;
  }

  std::variant<std::shared_ptr<const PreparedPlan>, std::int32_t> prepare(const char* text) const {
    // The host's own table first: no agent's description of it wins.
    std::vector<AgentTable> tables{nodeStatusTable()};
    for (AgentTable& t : agents.tables()) tables.push_back(std::move(t));
    auto plan = std::make_shared<PreparedPlan>();
    plan->text = text;
    plan->catalog = catalogOf(tables);
    sqlfront::ParseResult parsed =
        sqlfront::parseStatement(text, *plan->catalog, sqlfront::ParseOptions{.agentStatements = true});
    auto* statement = std::get_if<sqlfront::Statement>(&parsed);
    auto* table = statement ? std::get_if<sqlfront::TableStatement>(statement) : nullptr;
    if (table == nullptr || table->kind != sqlfront::StatementKind::kSelect) return kSqlStatementRefused;
    plan->statement = std::move(*table);
    // The catalogue's tables are the described ones in the same order.
    const AgentTable& description =
        tables[static_cast<std::size_t>(plan->statement.table - plan->catalog->tables().data())];
    plan->application = description.application;
    plan->table = description.table;
    plan->nodeStatus = plan->application == kNodeStatusApplication && plan->table == kNodeStatusTable;
    // An agent statement goes to the node it names, or without AT to the node its
    // ORIGINNODE term names; the node-status table is the host's.
    if (plan->nodeStatus) {
      if (!plan->statement.node.empty()) return kSqlStatementRefused;
    } else if (plan->statement.node.empty()) {
      const auto& filters = plan->statement.filters;
      for (std::size_t i = 0; i < filters.size(); ++i) {
        if (filters[i].column->name == kOriginNodeColumn && !filters[i].like) {
          plan->originTerm = i;
          break;
        }
      }
      if (!plan->originTerm) return kSqlStatementRefused;
    }

    // The grammar found every column named in the table, so each has its description.
    const auto columnOf = [&](const sqlfront::CatalogColumn* column) {
      return description.columns[static_cast<std::size_t>(column - plan->statement.table->columns.data())];
    };
    for (const sqlfront::CatalogColumn* c : plan->statement.parameterColumns) {
      if (c == nullptr) return kSqlStatementRefused;  // a marker number left out
      plan->markers.push_back(columnOf(c));
    }
    for (const sqlfront::CatalogColumn* c : plan->statement.columns) plan->columns.push_back(columnOf(c));
    for (const sqlfront::NamedParameter& p : plan->statement.namedParameters) {
      if (p.name == "TIMEOUT") plan->timeout = p.value;
    }
    return std::shared_ptr<const PreparedPlan>(std::move(plan));
  }

  // The value each WHERE term compares with: its literal, or its marker's value.
  static std::vector<AgentMarker> whereValues(const PreparedPlan& plan, const std::vector<AgentMarker>& markers) {
    std::vector<AgentMarker> values;
    for (const sqlfront::IndexFilter& f : plan.statement.filters) {
      AgentMarker m{f.column->name, sqltype::kNulText, f.value.literal};
      if (!f.value.literal) {
        const AgentMarker& marker = markers[static_cast<std::size_t>(f.value.parameter - 1)];
        m.type = marker.type;
        m.value = marker.value;
      }
      values.push_back(std::move(m));
    }
    return values;
  }

  AgentReply run(const PreparedPlan& plan, const std::vector<AgentMarker>& markers) const {
    if (plan.nodeStatus) return nodeStatusRows(plan, markers);
    AgentStatement statement = statementOf(plan, markers);
    std::shared_ptr<AgentEndpoint> endpoint = agents.find(statement.node);
    if (!endpoint) return AgentReply{kSqlNoAgent, {}, 0};
    return endpoint->answer(statement);
  }

  static AgentStatement statementOf(const PreparedPlan& plan, const std::vector<AgentMarker>& markers) {
    AgentStatement statement;
    statement.application = plan.application;
    statement.table = plan.table;
    for (const AgentColumn& c : plan.columns) statement.columns.push_back(c.name);
    statement.markers = whereValues(plan, markers);
    statement.node = plan.statement.node;
    if (plan.originTerm) {
      // A null origin names no node, and no endpoint has the empty name.
      statement.node = statement.markers[*plan.originTerm].value.value_or(std::string());
    }
    statement.timeout = plan.timeout;
    statement.text = plan.text;
    return statement;
  }

  AgentReply nodeStatusRows(const PreparedPlan& plan, const std::vector<AgentMarker>& markers) const {
    const std::vector<NodeStatus> rows = nodes.select("*", nullptr);
    const std::vector<AgentMarker> where = whereValues(plan, markers);
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      bool matches = true;
      for (std::size_t f = 0; f < where.size() && matches; ++f) {
        const std::optional<std::string>& wanted = where[f].value;
        const std::string value = nodeStatusValue(rows[i], i, where[f].name);
        // Nothing equals null.
        matches = wanted && (plan.statement.filters[f].like ? starPatternMatches(*wanted, value) : value == *wanted);
      }
      if (matches) chosen.push_back(i);
    }
    std::stable_sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) {
      for (const sqlfront::CatalogColumn* c : plan.statement.orderBy) {
        const std::string va = nodeStatusValue(rows[a], a, c->name);
        const std::string vb = nodeStatusValue(rows[b], b, c->name);
        if (va != vb) return va < vb;
      }
      return false;
    });
    AgentReply reply;
    for (std::size_t i : chosen) {
      AgentRow row;
      for (const AgentColumn& c : plan.columns) row.values.emplace_back(nodeStatusValue(rows[i], i, c.name));
      reply.rows.push_back(std::move(row));
    }
    return reply;
  }
};

// ---- the operations ----

namespace {

// The object behind a handle, locked, when the handle is current and of the kind asked.
template <class State>
class Locked {
 public:
  explicit Locked(SqlHandle handle) {
    if (handle.object == nullptr) {
      status_ = kSqlStaleHandle;
      return;
    }
    lock_ = std::unique_lock<std::mutex>(handle.object->mutex);
    if (!current(handle)) {
      status_ = kSqlStaleHandle;
      return;
    }
    state_ = std::get_if<State>(&handle.object->state);
    if (state_ == nullptr) status_ = kSqlWrongHandle;
  }
  std::int32_t status() const { return status_; }
  State* operator->() const { return state_; }
  State& operator*() const { return *state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::int32_t status_ = kSqlOk;
  State* state_ = nullptr;
};

// The descriptor an object keeps (its request's markers, its output's columns).
template <class State>
std::int32_t describe(SqlHandle handle, std::unique_ptr<DescriptorStorage> State::*storage,
                      SqlDescriptor** descriptor) {
  Locked<State> object(handle);
  if (object.status() != kSqlOk) return object.status();
  if (descriptor == nullptr) return kSqlBadArgument;
  *descriptor = ((*object).*storage)->descriptor();
  return kSqlOk;
}

// Whether a caller's descriptor has the entries a statement needs.
bool holds(const SqlDescriptor* descriptor, std::size_t entries) {
  return descriptor != nullptr && descriptor->used >= entries && (entries == 0 || descriptor->variables != nullptr);
}

// Under the request's lock: drops every output's rows.
void closeRequest(RequestState& request) {
  for (const SqlHandle& h : request.outputs) {
    Locked<OutputState> output(h);
    if (output.status() != kSqlOk) continue;
    output->open = false;
    output->reply = AgentReply();
    output->next = 0;
    output->notReadyGiven = 0;
  }
  request.open = false;
}

}  // namespace

SqlEngine::SqlEngine(NodeTable& nodes, AgentEndpointRegistry& agents)
    : impl_(std::make_unique<Impl>(nodes, agents)) {}

SqlEngine::~SqlEngine() = default;

std::uint32_t SqlEngine::interfaceValue(SqlHandle*) const { return kInterfaceValue; }

std::optional<AgentStatement> SqlEngine::agentStatement(const char* text) const {
  if (text == nullptr) return std::nullopt;
  auto prepared = impl_->prepare(text);
  const auto* plan = std::get_if<std::shared_ptr<const PreparedPlan>>(&prepared);
  if (plan == nullptr || (*plan)->nodeStatus || !(*plan)->markers.empty()) return std::nullopt;
  AgentStatement statement = Impl::statementOf(**plan, {});
  // The text carries the values as literals: it is no template's.
  statement.text.clear();
  return statement;
}

std::int32_t SqlEngine::openPath(const char* serverName, std::uint32_t interface, SqlHandle* path) {
  if (serverName == nullptr || *serverName == '\0' || path == nullptr || interface != kInterfaceValue)
    return kSqlBadArgument;
  *path = impl_->allocate(PathState{serverName, {}});
  return kSqlOk;
}

std::int32_t SqlEngine::createPlan(SqlHandle path, const char* text, SqlHandle* plan) {
  {
    Locked<PathState> p(path);
    if (p.status() != kSqlOk) return p.status();
  }
  if (text == nullptr || plan == nullptr) return kSqlBadArgument;
  // Parsed without any lock held: it asks the endpoints for their tables.
  auto prepared = impl_->prepare(text);
  if (auto* failed = std::get_if<std::int32_t>(&prepared)) return *failed;
  const SqlHandle made =
      impl_->allocate(PlanState{path, std::get<std::shared_ptr<const PreparedPlan>>(std::move(prepared))});
  Locked<PathState> p(path);
  if (p.status() != kSqlOk) {  // the path was released meanwhile
    impl_->retireHandle(made);
    return p.status();
  }
  p->children.push_back(made);
  *plan = made;
  return kSqlOk;
}

std::int32_t SqlEngine::createRequest(SqlHandle path, SqlHandle* request, int planCount, const SqlHandle* plans,
                                      SqlHandle* outputs) {
  {
    Locked<PathState> p(path);
    if (p.status() != kSqlOk) return p.status();
  }
  if (request == nullptr || planCount < 1 || plans == nullptr || outputs == nullptr) return kSqlBadArgument;
  RequestState state;
  state.path = path;
  std::vector<AgentColumn> markers;
  for (int i = 0; i < planCount; ++i) {
    Locked<PlanState> plan(plans[i]);
    if (plan.status() != kSqlOk) return plan.status();
    if (plan->path.object != path.object || plan->path.generation != path.generation) return kSqlBadArgument;
    state.plans.push_back(plan->plan);
    markers.insert(markers.end(), plan->plan->markers.begin(), plan->plan->markers.end());
  }
  state.input = std::make_unique<DescriptorStorage>(markers);
  for (const auto& plan : state.plans) {
    OutputState output;
    output.plan = plan;
    output.output = std::make_unique<DescriptorStorage>(plan->columns);
    state.outputs.push_back(impl_->allocate(std::move(output)));
  }
  const std::vector<SqlHandle> made = state.outputs;
  const SqlHandle requestHandle = impl_->allocate(std::move(state));
  Locked<PathState> p(path);
  if (p.status() != kSqlOk) {
    for (const SqlHandle& h : made) impl_->retireHandle(h);
    impl_->retireHandle(requestHandle);
    return p.status();
  }
  p->children.push_back(requestHandle);
  *request = requestHandle;
  std::copy(made.begin(), made.end(), outputs);
  return kSqlOk;
}

std::int32_t SqlEngine::describeInput(SqlHandle request, SqlDescriptor** input) {
  return describe(request, &RequestState::input, input);
}

std::int32_t SqlEngine::open(SqlHandle request, SqlDescriptor* input) {
  Locked<RequestState> r(request);
  if (r.status() != kSqlOk) return r.status();
  std::size_t markerCount = 0;
  for (const auto& plan : r->plans) markerCount += plan->markers.size();
  if (!holds(input, markerCount)) return kSqlBadArgument;
  closeRequest(*r);
  std::vector<AgentReply> replies;
  std::size_t first = 0;
  for (const auto& plan : r->plans) {
    std::vector<AgentMarker> markers;
    for (std::size_t i = 0; i < plan->markers.size(); ++i) {
      const SqlVariable& v = input->variables[first + i];
      markers.push_back(AgentMarker{plan->markers[i].name, v.type, markerValue(v)});
    }
    first += plan->markers.size();
    replies.push_back(impl_->run(*plan, markers));
    if (replies.back().openStatus != kSqlOk) return replies.back().openStatus;
  }
  for (std::size_t i = 0; i < r->outputs.size(); ++i) {
    Locked<OutputState> output(r->outputs[i]);
    if (output.status() != kSqlOk) continue;
    output->reply = std::move(replies[i]);
    output->open = true;
  }
  r->open = true;
  return kSqlOk;
}

std::int32_t SqlEngine::close(SqlHandle request) {
  Locked<RequestState> r(request);
  if (r.status() != kSqlOk) return r.status();
  closeRequest(*r);
  return kSqlOk;
}

std::int32_t SqlEngine::release(SqlHandle handle) {
  if (handle.object == nullptr) return kSqlStaleHandle;
  SqlHandle parent;
  std::vector<SqlHandle> children;
  {
    std::unique_lock<std::mutex> lock(handle.object->mutex);
    if (!current(handle)) return kSqlStaleHandle;
    ObjectState& state = handle.object->state;
    if (auto* path = std::get_if<PathState>(&state)) {
      children = std::move(path->children);
    } else if (auto* plan = std::get_if<PlanState>(&state)) {
      parent = plan->path;
    } else if (auto* request = std::get_if<RequestState>(&state)) {
      parent = request->path;
      for (const SqlHandle& h : request->outputs) impl_->retireHandle(h);
    } else {
      return kSqlWrongHandle;  // outputs go with their request
    }
    impl_->retire(*handle.object);
  }
  impl_->forgetChild(parent, handle);
  for (const SqlHandle& child : children) release(child);
  return kSqlOk;
}

std::int32_t SqlEngine::describeOutput(SqlHandle output, SqlDescriptor** descriptor) {
  return describe(output, &OutputState::output, descriptor);
}

std::int32_t SqlEngine::fetch(SqlHandle output, SqlDescriptor* descriptor) {
  Locked<OutputState> o(output);
  if (o.status() != kSqlOk) return o.status();
  if (!o->open) return kSqlNotOpen;
  const std::vector<AgentRow>& rows = o->reply.rows;
  const int notReady = o->next < rows.size() ? rows[o->next].notReadyFetches : o->reply.notReadyAtEnd;
  if (o->notReadyGiven < notReady) {
    ++o->notReadyGiven;
    return kSqlNotReady;
  }
  if (o->next >= rows.size()) return kSqlEndOfData;
  const std::size_t columns = o->plan->columns.size();
  if (!holds(descriptor, columns)) return kSqlBadArgument;
  const AgentRow& row = rows[o->next++];
  o->notReadyGiven = 0;
  std::int32_t status = kSqlOk;
  for (std::size_t i = 0; i < columns; ++i) {
    const std::optional<std::string> none;
    const std::int32_t put = putValue(descriptor->variables[i], i < row.values.size() ? row.values[i] : none);
    if (status == kSqlOk) status = put;
  }
  return status;
}

std::int32_t SqlEngine::skipRows(SqlHandle output, std::int32_t rows) {
  Locked<OutputState> o(output);
  if (o.status() != kSqlOk) return o.status();
  if (!o->open) return kSqlNotOpen;
  if (rows < 0) return kSqlBadArgument;
  const std::size_t left = o->reply.rows.size() - o->next;
  o->notReadyGiven = 0;
  if (static_cast<std::size_t>(rows) > left) {
    o->next = o->reply.rows.size();
    return kSqlEndOfData;
  }
  o->next += static_cast<std::size_t>(rows);
  return kSqlOk;
}

SqlEngine& processSqlEngine() {
  static SqlEngine engine(processNodeTable(), processAgentEndpoints());
  return engine;
}

}  // namespace zebhost
