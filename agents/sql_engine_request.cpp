/*
 * Turns SQL text into access plans, binds the open plans into one engine request, fills its input
 * markers, runs it and reads the fetched columns by name. The order is create(), markers, Open(),
 * fetch(), column getters, Close(); nearly every step refuses or does nothing while created_ is
 * not set. Input and output descriptors are asked of the engine on first use and then kept, so
 * markers are written into, and columns read from, the same buffers that the engine uses. The
 * resource manager supplies the engine and tells whether the path is open. status_ holds the
 * latest engine answer, and failures are logged and returned as codes.
 */
#include "agents/sql_engine_request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "agents/sql_resource_manager.h"
#include "foundation/message_log.h"
#include "foundation/thread.h"
#include "host/trace.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCSQLR");

constexpr int kInternalErrorMessage = 4;
// The numbers below go to the log as the error argument under the single message
// kInternalErrorMessage, each with its own text.
constexpr int kCreatePlanFailed = 3;
constexpr int kBadParmMarker = 4;
constexpr int kPlanCountZero = 5;
constexpr int kCreateRequestFailed = 6;
constexpr int kGettingInput = 7;
constexpr int kGettingOutput = 8;
constexpr int kOpeningRequest = 9;
constexpr int kRequestNotOpen = 10;
constexpr int kSkipRowsFailed = 12;
constexpr int kColumnNotFound = 13;
constexpr int kInvalidColumnType = 14;
constexpr int kClosingRequest = 22;

namespace sqltype = zebhost::sqltype;

// The engine's data type codes come in pairs handled alike.
bool isVarying(std::uint16_t type) {
  return sqltype::base(type) == sqltype::kVaryingText || sqltype::base(type) == sqltype::kNulText;
}
bool isFixed(std::uint16_t type) {
  return sqltype::base(type) == sqltype::kFixedText;
}
bool isInteger(std::uint16_t type) {
  return sqltype::base(type) == sqltype::kInteger;
}
bool isSmallInt(std::uint16_t type) {
  return sqltype::base(type) == sqltype::kSmallInteger;
}

// A column or marker without an indicator counts as not null; only a negative indicator means
// null.
bool isNullValue(const CMSQLVariable& entry) {
  return entry.nullIndicator != nullptr && *entry.nullIndicator < 0;
}

// The bytes a marker or column holds now, for traces: the width of a number, else its
// current length.
int valueLength(const CMSQLVariable& entry) {
  // Numbers take their width from the type because the numeric setParmMarker does not write the
  // length field.
  if (isInteger(entry.type)) return 4;
  if (isSmallInt(entry.type)) return 2;
  return entry.length;
}

// The calling thread shows "waiting for an SQL request" while inside the engine.
class SqlWaitState {
 public:
  // A caller without a current CMThread is allowed: both ends of the scope then do nothing.
  SqlWaitState() : thread_(CMThread::getCurrentThread()) {
    if (thread_ != nullptr) thread_->setState(CMThread::kWaitingForSQLRequest);
  }
  ~SqlWaitState() {
    // The state becomes running whatever it was on entry, so the scopes are kept tight around the
    // engine calls.
    if (thread_ != nullptr) thread_->setState(CMThread::kRunning);
  }
  SqlWaitState(const SqlWaitState&) = delete;
  SqlWaitState& operator=(const SqlWaitState&) = delete;

 private:
  CMThread* thread_;
};

// startOpen and doneOpen as a bracket, so that an exception thrown on the way still
// lets go of the process's open mutex.
class OpenBracket {
 public:
  explicit OpenBracket(const CM_SQL_ResourceManager* manager) : manager_(manager) {
    if (manager_ != nullptr) manager_->startOpen();
  }
  ~OpenBracket() {
    if (manager_ != nullptr) manager_->doneOpen();
  }
  // A copy would call doneOpen twice for one startOpen.
  OpenBracket(const OpenBracket&) = delete;
  OpenBracket& operator=(const OpenBracket&) = delete;

 private:
  const CM_SQL_ResourceManager* manager_;
};

// Without a log the failure is seen only in the caller's return value.
void logInternal(const CM_Log* log, int error, const char* name, const char* function, int value) {
  if (log != nullptr) log->LogError(kInternalErrorMessage, error, name, function, value);
}

}  // namespace

// ---- access plan ----

CM_SQL_AccessPlan::CM_SQL_AccessPlan(int type, const char* text, const CM_Log* log,
                                     CM_SQL_ResourceManager* manager)
    : type_(type), text_(text != nullptr ? text : ""), log_(log), manager_(manager) {}

// The handle is given back only while the path is open; after that there is no path to release it
// on. The manager must outlive every plan that was opened.
CM_SQL_AccessPlan::~CM_SQL_AccessPlan() {
  if (open_ && manager_ != nullptr && manager_->isSQLPathOpen())
    manager_->getEngine()->release(handle_);
}

// Zero means that this very call created the plan. A plan already open answers 1, as does a
// missing engine or path, so the request constructor asks isOpen() rather than reading this
// result.
int CM_SQL_AccessPlan::create(const CMSQLEngineHandle* pathHandle) {
  if (open_) return 1;
  if (manager_ == nullptr || manager_->getEngine() == nullptr || pathHandle == nullptr)
    return status_ = 1;
  status_ = manager_->getEngine()->createPlan(*pathHandle, text_.c_str(), &handle_);
  if (status_ == 0) {
    open_ = 1;
  } else {
    logInternal(log_, kCreatePlanFailed, "SQL_CREATE_PLAN_FAIL", "CM_SQL_AccessPlan::create",
                status_);
  }
  return status_;
}

// Plans are equal by type alone; the SQL text is not compared. The class check has to come first,
// since it is what makes the cast valid.
bool CM_SQL_AccessPlan::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId &&
         static_cast<const CM_SQL_AccessPlan*>(other)->type_ == type_;
}

// ---- request ----

namespace {

using RequestMaker = CM_SQL_EngineRequest* (*)(int, const char*, const CMSQLEngineHandle*,
                                               CM_SQL_ResourceManager*, const CM_Log*,
                                               CM_SQL_Request_Set*);

// A constructor has no address, so this wraps each one in a plain function of a common signature
// that the table below can hold.
template <class Request>
CM_SQL_EngineRequest* make(int type, const char* text, const CMSQLEngineHandle* pathHandle,
                           CM_SQL_ResourceManager* manager, const CM_Log* log,
                           CM_SQL_Request_Set* set) {
  return new Request(type, text, pathHandle, manager, log, set);
}

// The class of each type code; any other code makes the base class.
const struct {
  // Two codes may share a class, as the posts with and without a user do.
  int typeCode;
  RequestMaker maker;
} kRequestClasses[] = {
    {CMSQLStatements::kNodeStatusSpecific, make<CM_Select_Node_Status_Specific_Request>},
    {CMSQLStatements::kSystemCommand, make<Select_System_Command_Request>},
    {CMSQLStatements::kConfigAgents, make<Select_Node_Status_All_Request>},
    {CMSQLStatements::kDiscovery, make<Discovery_Request>},
    {CMSQLStatements::kAgentProperties, make<Agent_Properties_Request>},
    {CMSQLStatements::kSystemOnline, make<Select_Is_MgSys_Online_Request>},
    {CMSQLStatements::kGetResourcesPost, make<Select_Get_All_Resources_Request>},
    {CMSQLStatements::kGetResourcesPostWithUser, make<Select_Get_All_Resources_Request>},
    {CMSQLStatements::kGetResourcesReplies, make<Select_Get_All_Resources_Response_Request>},
    {CMSQLStatements::kUpdatePost, make<Select_Update_Resource_Text_Request>},
    {CMSQLStatements::kUpdatePostWithUser, make<Select_Update_Resource_Text_Request>},
    {CMSQLStatements::kUpdateReplies, make<Select_Update_Resource_Response_Request>},
    {CMSQLStatements::kNodeOnline, make<Select_Test_Config_Mgr_Online_Request>},
    {CMSQLStatements::kActionPost, make<Select_Action_Text_Request>},
    {CMSQLStatements::kActionReplies, make<Select_Action_Response>},
    {CMSQLStatements::kAllAgents, make<Select_Node_Status_Every_Request>},
};

}  // namespace

// The table is searched with the code that typeCode() takes from the type, but the constructor
// receives the whole type, which becomes requestId_. The object comes from plain new and nothing
// here keeps it, so it is the caller's.
CM_SQL_EngineRequest* CM_SQL_EngineRequest::createSQLRequest(int type, const char* text,
                                                             const CMSQLEngineHandle* pathHandle,
                                                             CM_SQL_ResourceManager* manager,
                                                             const CM_Log* log,
                                                             CM_SQL_Request_Set* set) {
  for (const auto& entry : kRequestClasses) {
    if (entry.typeCode == CMSQLStatements::typeCode(type))
      return entry.maker(type, text, pathHandle, manager, log, set);
  }
  return make<CM_SQL_EngineRequest>(type, text, pathHandle, manager, log, set);
}

CM_SQL_EngineRequest::CM_SQL_EngineRequest(int type, const char* text,
                                           const CMSQLEngineHandle* pathHandle,
                                           CM_SQL_ResourceManager* manager, const CM_Log* log,
                                           CM_SQL_Request_Set* set)
    : requestId_(type), log_(log), manager_(manager), set_(set) {
  // Without text the request starts with no plan; assignAccessPlan must supply one before
  // create().
  if (text == nullptr) return;
  auto plan = std::make_unique<CM_SQL_AccessPlan>(type, text, log, manager);
  {
    SqlWaitState waiting;
    plan->create(pathHandle);
  }
  // A plan that failed to open is dropped here, after its own create() has logged the reason, and
  // ok_ is not set. The engine's request itself is made later, in create().
  if (plan->isOpen()) {
    plans_.push_back(std::move(plan));
    ok_ = 1;
  }
}

// Takes ownership of the plan. Its state is not looked at here; create() later passes over a plan
// that is not open.
CM_SQL_EngineRequest::CM_SQL_EngineRequest(int type, CM_SQL_AccessPlan* plan,
                                           CM_SQL_ResourceManager* manager, const CM_Log* log,
                                           CM_SQL_Request_Set* set)
    : requestId_(type), ok_(1), log_(log), manager_(manager), set_(set) {
  if (plan != nullptr) plans_.emplace_back(plan);
}

// The statement is closed before its request is released. The plans follow by themselves, because
// plans_ is destroyed after this body has run. With the path closed no engine call is made for the
// request.
CM_SQL_EngineRequest::~CM_SQL_EngineRequest() {
  if (pathOpen()) {
    SqlWaitState waiting;
    if (statementOpen_) Close();
    if (created_) engine()->release(handle_);
  }
}

// Used in trace lines to tell apart requests that have the same id.
unsigned long CM_SQL_EngineRequest::address() const {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this));
}

bool CM_SQL_EngineRequest::pathOpen() const {
  return manager_ != nullptr && manager_->isSQLPathOpen();
}

CMSQLEngine* CM_SQL_EngineRequest::engine() const {
  return manager_ != nullptr ? manager_->getEngine() : nullptr;
}

// Takes ownership. The plan must not be null, because create() calls through each pointer, and it
// must arrive before create(), which fixes the set of plans in the request.
void CM_SQL_EngineRequest::assignAccessPlan(CM_SQL_AccessPlan* plan) {
  plans_.emplace_back(plan);
}

int CM_SQL_EngineRequest::create(const CMSQLEngineHandle* pathHandle) {
  // A repeated call makes nothing new and answers the latest status_, which an open or a fetch may
  // have set since.
  if (created_) return status_;
  std::vector<CMSQLEngineHandle> planHandles;
  for (const std::unique_ptr<CM_SQL_AccessPlan>& plan : plans_) {
    // Plan indexes count open plans only. With three plans of which the second failed, planCount_
    // is 2 and index 1 means the third plan.
    if (plan->isOpen()) planHandles.push_back(plan->getHandle());
  }
  if (planHandles.empty() || engine() == nullptr || pathHandle == nullptr) {
    logInternal(log_, kPlanCountZero, "PLAN_COUNT_ZERO", "CM_SQL_Request::create", 0);
    return kNotCreated;
  }
  planCount_ = static_cast<int>(planHandles.size());
  // Sized before the call because the engine writes one output handle per plan through data().
  outputHandles_.assign(planHandles.size(), CMSQLEngineHandle{});
  {
    SqlWaitState waiting;
    status_ = engine()->createRequest(*pathHandle, &handle_, planCount_, planHandles.data(),
                                      outputHandles_.data());
  }
  if (status_ == 0) {
    // A null entry means not described yet; getOutputSQLDA fills each one when it is first asked
    // for.
    outputs_.assign(planHandles.size(), nullptr);
    created_ = 1;
  } else {
    logInternal(log_, kCreateRequestFailed, "CREATE_SQL_REQUEST_FAILED", "CM_SQL_Request::create",
                status_);
  }
  return status_;
}

CMSQLDescriptor* CM_SQL_EngineRequest::getInputSQLDA() {
  // The descriptor is kept for the life of the request, so marker values stay in it from one Open
  // to the next.
  if (input_ != nullptr || !created_) return input_;
  const int status = engine()->describeInput(handle_, &input_);
  if (status != 0) {
    // Back to null, so that the next call asks the engine again instead of returning a half-made
    // descriptor.
    input_ = nullptr;
    logInternal(log_, kGettingInput, "GETTING_INPUT_SQLDA", "CM_SQL_Request::getInputSQLDA",
                status);
  }
  return input_;
}

CMSQLDescriptor* CM_SQL_EngineRequest::getOutputSQLDA(int planIndex) {
  if (!created_ || planIndex < 0 || planIndex >= planCount_) return nullptr;
  // A reference to the slot, so that describeOutput stores straight into the cache.
  CMSQLDescriptor*& output = outputs_[static_cast<std::size_t>(planIndex)];
  if (output != nullptr) return output;
  const int status =
      engine()->describeOutput(outputHandles_[static_cast<std::size_t>(planIndex)], &output);
  if (status != 0) {
    output = nullptr;
    logInternal(log_, kGettingOutput, "GETTING_OUTPUT_SQLDA", "CM_SQL_Request::getOutputSQLDA",
                status);
  }
  return output;
}

// ---- markers ----

CMSQLVariable* CM_SQL_EngineRequest::markerAt(int index, const char* function) {
  CMSQLDescriptor* input = getInputSQLDA();
  if (input == nullptr) return nullptr;
  // Markers count from 0: with used at 3, indexes 0 to 2 pass and 3 is logged and refused.
  if (index < 0 || index >= input->used) {
    logInternal(log_, kBadParmMarker, "BAD_PARM_MARKER", function, index);
    return nullptr;
  }
  return &input->variables[static_cast<std::size_t>(index)];
}

// The marker's type, not the caller, decides how many bytes are stored. The value must fit that
// type, as the cast does not check: 70000 put in a small integer is stored as 4464. Unlike the
// engine calls, 1 means done and 0 refused.
int CM_SQL_EngineRequest::setParmMarker(int index, long value) {
  CMSQLVariable* marker = markerAt(index, "CM_SQL_Request::setParmMarker1");
  if (marker == nullptr) return 0;
  if (isInteger(marker->type)) {
    const std::int32_t number = static_cast<std::int32_t>(value);
    // Copied by bytes, since the data pointer promises no alignment for the number.
    std::memcpy(marker->data, &number, sizeof number);
  } else if (isSmallInt(marker->type)) {
    const std::int16_t number = static_cast<std::int16_t>(value);
    std::memcpy(marker->data, &number, sizeof number);
  } else {
    return 0;
  }
  return 1;
}

int CM_SQL_EngineRequest::setParmMarker(int index, const char* text) {
  CMSQLVariable* marker = markerAt(index, "CM_SQL_Request::setParmMarker2");
  if (marker == nullptr) return 0;
  // Text longer than the marker is cut and the call still answers 1: ten characters for a
  // maxLength of 8 store the first eight. A null text counts as empty.
  const std::size_t maximum = static_cast<std::size_t>(marker->maxLength);
  const std::size_t n = std::min(text != nullptr ? std::strlen(text) : 0, maximum);
  char* data = static_cast<char*>(marker->data);
  if (isVarying(marker->type)) {
    marker->length = static_cast<std::uint16_t>(n);
    if (n > 0) std::memcpy(data, text, n);
    // A text that fills the buffer gets no terminator; the length field is what marks its end.
    if (n < maximum) data[n] = '\0';
  } else if (isFixed(marker->type)) {
    marker->length = static_cast<std::uint16_t>(n);
    // Blanks go in first so that the text overwrites only its own part: "AB" in a marker of 8
    // leaves six blanks behind it, while length stays 2.
    std::memset(data, ' ', maximum);
    if (n > 0) std::memcpy(data, text, n);
  } else {
    return 0;
  }
  return 1;
}

// Changes how later setParmMarker and clearParmMarkerValues calls treat the marker. The data
// buffer is neither converted nor resized, so it must already be large enough for the new type.
// Text types keep their present length.
int CM_SQL_EngineRequest::setParmMarkerType(int index, short type) {
  CMSQLVariable* marker = markerAt(index, "CM_SQL_Request::setParmMarkerType");
  if (marker == nullptr) return 0;
  marker->type = static_cast<std::uint16_t>(type);
  if (isInteger(type)) marker->length = 4;
  if (isSmallInt(type)) marker->length = 2;
  return 1;
}

int CM_SQL_EngineRequest::getMaxParmMarkerSize(int index) {
  const CMSQLVariable* marker = markerAt(index, "CM_SQL_Request::getMaxParmMarkerSize");
  return marker != nullptr ? marker->maxLength : 0;
}

// Empties the values but leaves types, maximum lengths and null indicators as they are. A marker
// of a type not handled below keeps its content.
void CM_SQL_EngineRequest::clearParmMarkerValues() {
  CMSQLDescriptor* input = getInputSQLDA();
  if (input == nullptr) return;
  for (int i = 0; i < input->used; ++i) {
    CMSQLVariable& marker = input->variables[static_cast<std::size_t>(i)];
    char* data = static_cast<char*>(marker.data);
    if (isVarying(marker.type)) {
      marker.length = 0;
      // A marker of maximum length 0 has no byte to write to.
      if (marker.maxLength > 0) data[0] = '\0';
    } else if (isFixed(marker.type)) {
      marker.length = 0;
      std::memset(data, ' ', static_cast<std::size_t>(marker.maxLength));
    } else if (isInteger(marker.type)) {
      std::memset(data, 0, 4);
    } else if (isSmallInt(marker.type)) {
      std::memset(data, 0, 2);
    }
  }
}

// ---- running ----

int CM_SQL_EngineRequest::Open() {
  if (!created_) {
    logInternal(log_, kRequestNotOpen, "REQUEST_NOT_OPEN", "CM_SQL_Request::Open", 0);
    return kNotCreated;
  }
  // Lets one created request run again with new marker values without being rebuilt.
  if (statementOpen_) Close();
  // Needed before the trace as well: traceOpenStarted reads input_ without checking it.
  CMSQLDescriptor* input = getInputSQLDA();
  if (input == nullptr) return kNoInput;
  // Tested before the bracket, so that a shutdown starts no new open and does not queue for the
  // mutex.
  if (manager_ != nullptr && manager_->isCMSShuttingDown()) return kNoInput;
  {
    // Built before the wait state, so time spent queuing for the mutex does not show as waiting
    // for SQL. Destruction runs the other way: the thread is back to running before the mutex is
    // let go.
    OpenBracket serialised(manager_);
    SqlWaitState waiting;
    traceOpenStarted();
    status_ = engine()->open(handle_, input);
  }
  traceOpenCompleted();
  if (status_ != 0) {
    logInternal(log_, kOpeningRequest, "OPENING_SQL_REQUEST", "CM_SQL_Request::Open", status_);
    dumpThreadTrace();
    // Cleared by a failed open, a failed close and a fetch that stayed not ready; other fetch
    // failures leave it alone.
    reuse_ = 0;
  } else {
    statementOpen_ = 1;
  }
  return status_;
}

int CM_SQL_EngineRequest::fetch(int planIndex) {
  if (!created_) {
    logInternal(log_, kRequestNotOpen, "REQUEST_NOT_OPEN", "CM_SQL_Request::fetch", 0);
    return kNotCreated;
  }
  CMSQLDescriptor* output = getOutputSQLDA(planIndex);
  if (output == nullptr) return kNotCreated;
  const CMSQLEngineHandle& outputHandle = outputHandles_[static_cast<std::size_t>(planIndex)];
  // Only kNotReady is tried again. The engine is called at most kFetchTries times with a second
  // between calls, so a limit of 3 would sleep twice. The sleep lies outside the wait state.
  // manager_ needs no check, since created_ is set only after an engine was reached through it.
  for (int tries = 1;; ++tries) {
    {
      SqlWaitState waiting;
      // Each row lands in the same cached descriptor, so columns must be read before the next
      // fetch for this plan.
      status_ = engine()->fetch(outputHandle, output);
    }
    if (status_ != kNotReady || tries >= kFetchTries) break;
    manager_->sleepSeconds(1);
  }
  traceFetched(planIndex);
  // End of data is an ordinary answer: the caller gets it, but it is neither logged nor dumped.
  if (status_ != 0 && status_ != kEndOfData) {
    logInternal(log_, CM_Log::kFetchFailed, "FETCH_FAILED", "CM_SQL_Request::fetch", status_);
    dumpThreadTrace();
    if (status_ == kNotReady) reuse_ = 0;
  }
  return status_;
}

int CM_SQL_EngineRequest::skipRows(int rows, int planIndex) {
  // The index is checked here because this path does not go through getOutputSQLDA, which does it
  // for fetch.
  if (!created_ || planIndex < 0 || planIndex >= planCount_) {
    logInternal(log_, kRequestNotOpen, "REQUEST_NOT_OPEN", "CM_SQL_Request::skipRows", 0);
    return kNotCreated;
  }
  {
    SqlWaitState waiting;
    status_ = engine()->skipRows(outputHandles_[static_cast<std::size_t>(planIndex)], rows);
  }
  if (status_ != 0 && status_ != kEndOfData) {
    logInternal(log_, kSkipRowsFailed, "SKIPROWS_FAILED", "CM_SQL_Request::skipRows", status_);
  }
  return status_;
}

int CM_SQL_EngineRequest::Close() {
  if (!created_) {
    logInternal(log_, kRequestNotOpen, "REQUEST_NOT_OPEN", "CM_SQL_Request::Close", 0);
    return kNotCreated;
  }
  // Closing a request that is not open succeeds, so a second Close does no harm.
  if (!statementOpen_) return 0;
  {
    SqlWaitState waiting;
    status_ = engine()->close(handle_);
  }
  if (status_ == 0) {
    statementOpen_ = 0;
  } else {
    // statementOpen_ stays set after a failure, so a later Open, Close or the destructor tries
    // again.
    logInternal(log_, kClosingRequest, "CLOSING_SQL_REQUEST", "CM_SQL_Request::Close", status_);
    reuse_ = 0;
  }
  return status_;
}

// ---- columns ----

CMSQLVariable* CM_SQL_EngineRequest::findSQLVar(const char* column, int planIndex) {
  if (!created_) {
    logInternal(log_, kRequestNotOpen, "REQUEST_NOT_OPEN", "CM_SQL_Request::findSQLVar", 0);
    return nullptr;
  }
  CMSQLDescriptor* output = getOutputSQLDA(planIndex);
  if (output == nullptr || column == nullptr) return nullptr;
  const std::string_view asked(column);
  for (int i = 0; i < output->searched; ++i) {
    CMSQLVariable& entry = output->variables[static_cast<std::size_t>(i)];
    // The engine gives the name with a length and not a terminator; the cap keeps the view inside
    // the name field.
    const std::string_view name(entry.name, static_cast<std::size_t>(std::min<std::size_t>(
                                                entry.nameLength, CMSQLVariable::kNameSize)));
    // The comparison heeds case, and the first column that matches wins: with "A.ID" before
    // "B.ID", asking for "ID" finds A's and asking for "B.ID" finds the second.
    if (name == asked) return &entry;
    // A qualified reply column ("T.CORRID") answers to its name after the first dot.
    const std::size_t dot = name.find('.');
    // Only the first dot counts: "S.T.ID" answers to "T.ID" but not to "ID".
    if (dot != std::string_view::npos && name.substr(dot + 1) == asked) return &entry;
  }
  logInternal(log_, kColumnNotFound, "COLUMN_NOT_FOUND", "CM_SQL_Request::findSQLVar", 0);
  return nullptr;
}

// Answers 1 for a null column too, with value left untouched, so callers must look at isNull
// before using it. On 0 for a column not found, isNull is not set either.
int CM_SQL_EngineRequest::getColumnValue(const char* column, int& isNull, long& value,
                                         int planIndex) {
  const CMSQLVariable* entry = findSQLVar(column, planIndex);
  if (entry == nullptr) return 0;
  if (isNullValue(*entry)) {
    isNull = 1;
    return 1;
  }
  isNull = 0;
  if (isInteger(entry->type)) {
    std::int32_t number = 0;
    std::memcpy(&number, entry->data, sizeof number);
    value = number;
  } else if (isSmallInt(entry->type)) {
    // Read as a signed 16-bit number first, so that widening keeps the sign of a negative value.
    std::int16_t number = 0;
    std::memcpy(&number, entry->data, sizeof number);
    value = number;
  } else {
    logInternal(log_, kInvalidColumnType, "INVALID_COLUMN_TYPE", "CM_SQL_Request::getColumnValue1",
                static_cast<int>(entry->type));
    return 0;
  }
  return 1;
}

// Answers 1 for a null column and leaves the buffer untouched. A value too long for the buffer is
// cut and still answers 1; getColumnValueLength gives the size that avoids this.
int CM_SQL_EngineRequest::getColumnValue(const char* column, int& isNull, char* buffer, int size,
                                         int planIndex, int trim, int blankNul) {
  const CMSQLVariable* entry = findSQLVar(column, planIndex);
  if (entry == nullptr) return 0;
  if (isNullValue(*entry)) {
    isNull = 1;
    return 1;
  }
  isNull = 0;
  if (!isVarying(entry->type) && !isFixed(entry->type)) {
    logInternal(log_, kInvalidColumnType, "INVALID_COLUMN_TYPE", "CM_SQL_Request::getColumnValue2",
                static_cast<int>(entry->type));
    return 0;
  }
  // Without a usable buffer the call still tells whether the column exists, is text and is null.
  if (buffer == nullptr || size < 1) return 1;
  // One byte is kept for the terminator: a value of 10 in a buffer of 8 copies 7.
  const std::size_t copied =
      std::min(static_cast<std::size_t>(entry->length), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, entry->data, copied);
  buffer[copied] = '\0';
  std::size_t end = copied;
  // Done before trimming, so that trailing NULs go as well: 'A', 'B', NUL, NUL becomes "AB" with
  // trim and "AB" with two blanks without it.
  if (blankNul) std::replace(buffer, buffer + copied, '\0', ' ');
  if (trim) {
    while (end > 0 && buffer[end - 1] == ' ') --end;
    // A value of nothing but blanks ends up as an empty string.
    buffer[end] = '\0';
  }
  return 1;
}

// The extra byte is for the terminator, so the result is the buffer size that takes the whole
// text: a length of 10 gives 11. An empty text gives 1, which keeps it apart from 0 for a null or
// missing column.
int CM_SQL_EngineRequest::getColumnValueLength(const char* column, int planIndex) {
  const CMSQLVariable* entry = findSQLVar(column, planIndex);
  if (entry == nullptr || isNullValue(*entry)) return 0;
  return entry->length + 1;
}

const char* CM_SQL_EngineRequest::getThruNodeName() const {
  // A request made outside a set has no node name.
  return set_ != nullptr ? set_->getThruNodeName() : nullptr;
}

CM_SQL_ThruNodePool* CM_SQL_EngineRequest::getThruNodePool() const {
  return set_ != nullptr ? set_->getThruNodePool() : nullptr;
}

// ---- traces ----

void CM_SQL_EngineRequest::traceOpenStarted() {
  const bool component = manager_ != nullptr && manager_->internalTraceIsActive();
  const bool detail = kTrace.on(zebhost::kTraceDetail);
  // Leaves before any title or entry is built when nobody is tracing.
  if (!component && !detail) return;
  if (detail) {
    zebhost::tracePrintf(kTrace.name(), "SQL Request %i at %lX being opened - %s request",
                         requestId_, address(), getRequestName());
  }
  // Held by a smart pointer until it is handed over, so an exception while the markers are added
  // does not leak it.
  auto entry = component
                   ? std::make_unique<CM_SQL_InternalTraceEntry>(
                         CM_SQL_InternalTraceEntry::kOpenStarted, getRequestName(), requestId_, 0)
                   : nullptr;
  // Runs before the engine call, so the trace shows the marker values as they are sent.
  for (int i = 0; i < input_->used; ++i) {
    const CMSQLVariable& marker = input_->variables[static_cast<std::size_t>(i)];
    char title[96];
    std::snprintf(title, sizeof title, "Value of parm marker %i %s follows", i,
                  getParmMarkerName(i));
    if (entry) entry->newArgument(title, marker.data, valueLength(marker));
    if (detail) CMComponentTraceEntryArgument(title, marker.data, valueLength(marker)).print();
  }
  // From here the manager has the entry; it must not be touched afterwards.
  if (entry) manager_->newTraceEntry(entry.release());
}

void CM_SQL_EngineRequest::traceOpenCompleted() {
  // Called for failed opens too, which is why status_ goes into the entry.
  if (manager_ != nullptr && manager_->internalTraceIsActive()) {
    manager_->newTraceEntry(new CM_SQL_InternalTraceEntry(CM_SQL_InternalTraceEntry::kOpenCompleted,
                                                          getRequestName(), requestId_, status_));
  }
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "SQL Request %i at %lX opened - %s request - status = %i",
                         requestId_, address(), getRequestName(), status_);
  }
}

void CM_SQL_EngineRequest::traceFetched(int planIndex) {
  const bool component = manager_ != nullptr && manager_->internalTraceIsActive();
  const bool detail = kTrace.on(zebhost::kTraceDetail);
  if (!component && !detail) return;
  if (detail) {
    zebhost::tracePrintf(kTrace.name(),
                         "Fetch completed for SQL Request %i at %lX - %s request- status = %i",
                         requestId_, address(), getRequestName(), status_);
  }
  auto entry =
      component ? std::make_unique<CM_SQL_InternalTraceEntry>(
                      CM_SQL_InternalTraceEntry::kRowFetched, getRequestName(), requestId_, status_)
                : nullptr;
  // Values are traced only when a row arrived; after any other status the buffers hold no new row.
  // The output descriptor is known to exist because fetch got it first.
  if (status_ == 0) {
    const CMSQLDescriptor* output = outputs_[static_cast<std::size_t>(planIndex)];
    for (int i = 0; i < output->used; ++i) {
      const CMSQLVariable& column = output->variables[static_cast<std::size_t>(i)];
      // Copied into a string to gain the terminator that %s needs.
      const std::string name(column.name, static_cast<std::size_t>(std::min<std::size_t>(
                                              column.nameLength, CMSQLVariable::kNameSize)));
      char title[96];
      std::snprintf(title, sizeof title, "Value of %s variable returned from fetch", name.c_str());
      if (entry) entry->newArgument(title, column.data, valueLength(column));
      if (detail) CMComponentTraceEntryArgument(title, column.data, valueLength(column)).print();
    }
  }
  if (entry) manager_->newTraceEntry(entry.release());
}

// The manager itself is the dump port, so a request without a manager answers null.
const CMSQLThreadDumpPort* CM_SQL_EngineRequest::getPathDiagnostics() const { return manager_; }

void CM_SQL_EngineRequest::dumpThreadTrace() const {
  // The dump is for the calling thread, so it has to be asked for on the thread whose engine call
  // failed.
  if (manager_ != nullptr) manager_->diagDumpForCurrentThread();
}
