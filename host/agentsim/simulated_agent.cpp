/*
 * Answers statements as rows of named columns, out of systems and resources held in memory. answer
 * is the entry: strike draws the due faults, a delay is waited out, then rowsOf does the work, or
 * monitorRows of the serving agent for a monitoring statement. post carries out updates and
 * actions at once and stores their results in exchanges_ under family and LUWID; reply hands them
 * out and forgets them. One mutex guards this state. Helpers reached through rowsOf expect it
 * held, while monitorRows, takeAction and moveMessages lock it themselves, so they must not be
 * called under it.
 */
#include "host/agentsim/simulated_agent.h"

#include <algorithm>
#include <charconv>

#include "host/agentsim/attribute_text.h"
#include "host/agentsim/command_processor.h"
#include "host/agentsim/queue_manager_state.h"
#include "host/star_pattern.h"
#include "host/trace.h"

namespace zebhost::agentsim {
namespace {

constexpr const char* kUnit = "AGENTSIM";
constinit const TraceUnit kTrace(kUnit);

// The attribute that names a get-resources element (framework key 80, application 0):
// name pattern, resource type, correlation id.
const char kRequestInfoKey[] = "80;0";
// The actual-resource qualifier a post may carry (key 83): it addresses the resource and
// is not one of its attributes.
const char kQualifierKey[] = "83;0";
// A resource's name (key 8). The configuration sends a new resource's name apart from
// its attributes (RESNAME), never among them; a real agent reports it with the rest.
const char kNameKey[] = "8;0";
// A queue manager's name attribute (QMNAME of the queue-manager application), which it
// reports besides the generic one.
const char kQmNameKey[] = "2015;1";
// The keys above spell the application as a literal 1. Should the constant change, the build stops
// here instead of leaving keys that match nothing.
static_assert(kQueueManagerApplication == 1);

// Which exchange a post or reply statement belongs to.
enum Family { kResources, kUpdates, kActions };

// The family is half of the key in exchanges_, so a post and its reply must map to the same one.
// Statements outside any exchange fall to kActions, which does no harm: answer merely looks the
// key up for them.
Family familyOf(StatementKind kind) {
  switch (kind) {
    case StatementKind::kResourcesPost:
    case StatementKind::kResourcesReply:
      return kResources;
    case StatementKind::kUpdatePost:
    case StatementKind::kUpdateReply:
      return kUpdates;
    default:
      return kActions;
  }
}

bool isReply(StatementKind kind) {
  return kind == StatementKind::kResourcesReply || kind == StatementKind::kUpdateReply ||
         kind == StatementKind::kActionReply;
}

// Take-action counts as monitoring, so it too goes to the serving agent and skips the queue
// manager faults of answer.
bool isMonitoring(StatementKind kind) {
  return kind == StatementKind::kMonitorQueueManager || kind == StatementKind::kMonitorQueue ||
         kind == StatementKind::kMonitorChannel || kind == StatementKind::kTakeAction;
}

bool isPost(StatementKind kind) {
  return kind == StatementKind::kResourcesPost || kind == StatementKind::kUpdatePost ||
         kind == StatementKind::kActionPost;
}

// An absent marker reads the same as an empty one; code that must tell them apart asks
// markers.count, as rowsOf does for CORRID.
std::string marker(const AgentMarkers& markers, const char* name) {
  const auto found = markers.find(name);
  return found == markers.end() ? std::string() : found->second;
}

// A numeric marker; 0 when absent or not a number.
int number(const AgentMarkers& markers, const char* name) {
  // The end of the parse isn't examined, so "12x" gives 12. A number too large for int leaves the
  // 0.
  const std::string text = marker(markers, name);
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Both values travel as text, like all columns. Callers add further columns to the returned row.
AnswerRow status(int code, int why) { return {{"RC", std::to_string(code)}, {"REASON", std::to_string(why)}}; }


// The attributes of a post without the qualifier; nullopt when the text is malformed.
std::optional<std::vector<AttributeText>> postedAttributes(const std::string& text) {
  std::optional<std::vector<AttributeText>> attributes = readAttributes(text);
  if (attributes) {
    // Dropped before the text is stored, or the qualifier would come back later as if it belonged
    // to the resource.
    std::erase_if(*attributes, [](const AttributeText& a) { return a.key == kQualifierKey; });
  }
  return attributes;
}

// The name attribute of a resource made under `name`, ';' and '>' doubled.
AttributeText nameAttribute(const std::string& name) {
  // The name "A;B" becomes the text "8;0;1;A;;B;", while the value list keeps it as "A;B". Left
  // single, the semicolon would end the value early.
  std::string value;
  for (const char c : name) {
    value += c;
    if (c == ';' || c == '>') value += c;
  }
  return {std::string(kNameKey) + ";1;" + value + ";", kNameKey, {name}};
}

// A queue manager's object as its agent reports it: with the object's name in its own
// name attribute too, which is how the configuration's items of the object know their
// name; the generic key alone would leave every reported object nameless.
std::string reportedAttributes(const SimulatedSystem& system, const SimulatedResource& resource) {
  // Returns the stored text untouched wherever nothing is to be added: a system that is no queue
  // manager, a type without a name attribute, or text that can't be parsed.
  if (!system.qmgr) return resource.attributes;
  const std::optional<int> nameNumber = nameAttributeOf(objectNumber(resource.type));
  if (!nameNumber) return resource.attributes;
  std::optional<std::vector<AttributeText>> attributes = readAttributes(resource.attributes);
  if (!attributes) return resource.attributes;
  const std::string key = std::to_string(*nameNumber) + ";" + std::to_string(kQueueManagerApplication);
  // A name attribute the resource already carries wins, so the attribute isn't reported twice.
  if (std::any_of(attributes->begin(), attributes->end(), [&](const AttributeText& a) { return a.key == key; }))
    return resource.attributes;
  // A local queue gets key "2016;1" in front. This is done on a parsed copy, so the stored
  // resource doesn't change by being read.
  attributes->insert(attributes->begin(), makeAttribute(key, {resource.name}));
  return writeAttributes(*attributes);
}

}  // namespace

// The sleeper is passed in, so a delay fault waits in whatever way the caller chooses, real or
// not.
SimulatedAgent::SimulatedAgent(const SimulatedNode& node, std::vector<SimulatedSystem> systems,
                               std::vector<SimulatedFault> faults, int chunk, Sleeper sleeper,
                               std::vector<QueueManagerFault> qmgrFaults, std::vector<QueueTraffic> traffic)
    : node_(node),
      chunk_(chunk),
      sleeper_(std::move(sleeper)),
      systems_(std::move(systems)),
      faults_(std::move(faults)),
      qmgrFaults_(std::move(qmgrFaults)),
      traffic_(std::move(traffic)) {}

// The caller must hold the mutex. The pointer leads into systems_ and is good until a define or
// delete changes that vector.
SimulatedSystem* SimulatedAgent::findSystem(const std::string& name) {
  for (SimulatedSystem& system : systems_) {
    if (system.name == name) return &system;
  }
  return nullptr;
}

const SimulatedSystem* SimulatedAgent::findSystem(const std::string& name) const {
  // The search itself changes nothing, so dropping const for the call and restoring it on return
  // is sound.
  return const_cast<SimulatedAgent*>(this)->findSystem(name);
}

// Hands out a copy, so the caller can look at it after the lock is gone while other statements
// change the original.
std::optional<SimulatedSystem> SimulatedAgent::system(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const SimulatedSystem* system = findSystem(name);
  if (system == nullptr) return std::nullopt;
  return *system;
}

std::vector<ActionRecord> SimulatedAgent::actions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return actions_;
}

// Gathers what befalls one statement and uses up the faults it takes. At most one fault of each
// sort strikes; a second of the same sort keeps its count for a later statement. The caller must
// hold the mutex.
SimulatedAgent::Strike SimulatedAgent::strike(StatementKind kind) {
  Strike strike;
  for (SimulatedFault& fault : faults_) {
    if (!fault.allStatements && fault.statement != kind) continue;
    if (fault.kind == FaultKind::kDelay) {
      // Delays add up, 200 and 300 ms making 500, and their count is neither tested nor lowered,
      // so they strike each matching statement.
      strike.delayMs += fault.ms;
      continue;
    }
    if (fault.count == 0) continue;
    // A continue inside this switch moves on to the next fault and skips the decrement at the end,
    // which is how a fault that wasn't taken keeps its count.
    switch (fault.kind) {
      case FaultKind::kOpenFailure:
        if (strike.openStatus != 0) continue;
        strike.openStatus = fault.status;
        break;
      case FaultKind::kNotReady:
        // The count is the 302 answers of one statement, not a number of statements.
        if (strike.notReady != 0) continue;
        strike.notReady = fault.count;
        // The whole count went to this statement, so it is cleared here and the common decrement
        // is skipped; otherwise it would drop below zero.
        fault.count = 0;
        continue;
      case FaultKind::kWrongCorrid:
        if (strike.wrongCorrid) continue;
        strike.wrongCorrid = true;
        break;
      default:
        if (strike.row) continue;
        // The remaining kinds replace or recolour the answer's rows, so just one of them can hold.
        strike.row = fault;
        break;
    }
    --fault.count;
  }
  return strike;
}

// The faults are drawn before anything else, so even a statement that then meets an offline node
// uses them up. On an open failure no rows are built and no system changes.
AgentAnswer SimulatedAgent::answer(StatementKind kind, const AgentMarkers& markers, SimulatedAgent* serving) {
  Strike struck;
  {
    // The lock covers the drawing of faults alone. Held across the sleep below, it would stall
    // other statements to this agent for the length of the delay.
    std::lock_guard<std::mutex> lock(mutex_);
    struck = strike(kind);
  }
  if (struck.delayMs > 0) {
    // Said before the wait, so whoever watches a held statement knows it arrived.
    if (kTrace.on(kTraceDetail)) {
      tracePrintf(kUnit, "node %s holds its %s statement for %d ms", node_.name.c_str(), statementName(kind),
                  struck.delayMs);
    }
    sleeper_(std::chrono::milliseconds(struck.delayMs));
  }
  AgentAnswer reply;
  if (!node_.online) {
    reply.openStatus = kAgentOfflineStatus;
    return reply;
  }
  if (struck.openStatus != 0) {
    reply.openStatus = struck.openStatus;
    return reply;
  }
  reply.notReady = struck.notReady;
  if (isMonitoring(kind)) {
    // The host tables have no RC column: a monitoring node's faults are its open and its fetches.
    if (serving != nullptr) reply.rows = serving->monitorRows(kind, markers);
    return reply;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Comes before the rows are built, so a queue manager that stops now is already stopped for the
  // statement that triggered it.
  queueManagerFaults(markers);
  // One past every id posted under the LUWID, so it names no request; looked up before
  // the reply takes the exchange away.
  int wrong = 1;
  if (const auto exchange = exchanges_.find({familyOf(kind), marker(markers, "LUWID")}); exchange != exchanges_.end()) {
    // With ids 1 to 3 posted, the wrong id is 4. Without an exchange it stays 1.
    wrong = exchange->second.highestCorrid + 1;
  }
  reply.rows = rowsOf(kind, markers, struck);
  if (struck.wrongCorrid) {
    for (AnswerRow& row : reply.rows) {
      // Only rows that carry a CORRID are changed, so the closing row and the plain status row of
      // a post stay as they are.
      if (row.count("CORRID") != 0 && row["RC"] != std::to_string(rc::kComplete)) row["CORRID"] = std::to_string(wrong);
    }
  }
  return reply;
}

// A row fault takes the place of the statement: one status row is returned and the statement has
// no effect on any system. The exception is a 707 or 36 on a reply, which is left to reply because
// it must answer each request of the exchange singly.
std::vector<AnswerRow> SimulatedAgent::rowsOf(StatementKind kind, const AgentMarkers& markers, const Strike& struck) {
  if (struck.row && !(isReply(kind) && (struck.row->kind == FaultKind::kRc707 || struck.row->kind == FaultKind::kRc36))) {
    static const std::pair<FaultKind, int> kCodes[] = {
        {FaultKind::kRc444, rc::kNotConnected}, {FaultKind::kRc445, rc::kRequestLost},
        {FaultKind::kRc707, rc::kTypeNotSupported}, {FaultKind::kRc36, rc::kElementError},
        {FaultKind::kRc222, rc::kNotComplete}, {FaultKind::kRc223, rc::kPollNow}};
    int code = 0;
    for (const auto& [fault, value] : kCodes) {
      if (fault == struck.row->kind) code = value;
    }
    AnswerRow row = status(code, struck.row->reason);
    // The id is echoed when the statement had one, so the caller can match the failure to its
    // request.
    if (markers.count("CORRID") != 0) row["CORRID"] = marker(markers, "CORRID");
    // A lost request takes what was posted under its LUWID with it.
    if (code == rc::kRequestLost && (isReply(kind) || isPost(kind))) {
      // A later reply under this LUWID finds nothing and answers kRequestLost with
      // kUnknownExchange.
      exchanges_.erase({familyOf(kind), marker(markers, "LUWID")});
    }
    return {row};
  }
  switch (kind) {
    case StatementKind::kProperties:
      return properties(markers);
    case StatementKind::kDiscovery:
      return discovery();
    case StatementKind::kOnlineTest:
      return onlineTest(markers);
    case StatementKind::kSystemCommand:
      return systemCommand(markers);
    case StatementKind::kResourcesPost:
    case StatementKind::kUpdatePost:
    case StatementKind::kActionPost:
      return post(kind, markers);
    case StatementKind::kResourcesReply:
    case StatementKind::kUpdateReply:
    case StatementKind::kActionReply:
      return reply(kind, markers, struck);
    default:
      return {};
  }
  return {};
}

// REQTYPE 1 returns the node's own properties and 2 the queue managers to define; another number,
// or none, fails as an unknown request.
std::vector<AnswerRow> SimulatedAgent::properties(const AgentMarkers& markers) const {
  switch (number(markers, "REQTYPE")) {
    case 1: {
      AnswerRow row = status(rc::kOk, 0);
      row["ATTRBLOB"] = node_.properties;
      return {row};
    }
    case 2: {
      // The queue managers reported for automatic definition: name, port, group and
      // prototype, each set in one row.
      std::vector<AnswerRow> rows;
      for (const SimulatedSystem& system : systems_) {
        // State isn't tested, so a queue manager is reported here even while it is stopped or
        // absent.
        if (!system.qmgr || !system.qmgr->autoDefine) continue;
        std::vector<AttributeText> set = {makeAttribute("2015;1", {system.name})};
        // A port of 0 and an empty group or prototype mean "not given" and are left out of the set
        // rather than reported as values.
        if (system.qmgr->port != 0) set.push_back(makeAttribute("3828;1", {std::to_string(system.qmgr->port)}));
        if (!system.qmgr->group.empty()) set.push_back(makeAttribute("2;0", {system.qmgr->group}));
        if (!system.qmgr->prototype.empty()) set.push_back(makeAttribute("12;0", {system.qmgr->prototype}));
        AnswerRow row = status(rc::kOk, 0);
        row["ATTRBLOB"] = writeAttributes(set);
        rows.push_back(std::move(row));
      }
      return rows;
    }
    default:
      return {status(rc::kFailed, reason::kUnknownRequest)};
  }
}

// State isn't tested, so stopped and absent systems appear in the list as well.
std::vector<AnswerRow> SimulatedAgent::discovery() const {
  std::vector<AnswerRow> rows;
  for (const SimulatedSystem& system : systems_) {
    AnswerRow row = status(rc::kOk, 0);
    row["MGSYS"] = system.name;
    row["CAPPL"] = system.application;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<AnswerRow> SimulatedAgent::onlineTest(const AgentMarkers& markers) const {
  const SimulatedSystem* system = findSystem(marker(markers, "MGSYS"));
  // An unknown system and one that can't be reached give the same answer, so the caller can't tell
  // a wrong name from a stopped system.
  if (system == nullptr || !reachable(*system)) return {status(rc::kNotReachable, 0)};
  if (system->qmgr) {
    // REASON carries the agent's platform type and MGSYSVER the capability level, null
    // when the queue manager reports none.
    AnswerRow row = status(rc::kOk, system->qmgr->agentPlatform);
    // The column is left out altogether when there is no level, which differs from the ordinary
    // system below, whose version column is present even if empty.
    if (!system->version.empty()) row["MGSYSVER"] = system->version;
    return {row};
  }
  // REASON carries the platform type and MGSYSVER the system's version.
  AnswerRow row = status(rc::kOk, system->platform);
  row["MGSYSVER"] = system->version;
  return {row};
}

std::vector<AnswerRow> SimulatedAgent::systemCommand(const AgentMarkers& markers) {
  const std::string name = marker(markers, "MGSYS");
  SimulatedSystem* system = findSystem(name);
  enum { kDefine = 1, kConnect = 2, kStart = 3, kStop = 4, kDelete = 5 };
  const int command = number(markers, "CMDTYPE");
  // Queue managers follow other rules, such as surviving their own delete as an absent entry, so
  // they branch off before the ordinary commands.
  if (system != nullptr && system->qmgr) return queueManagerCommand(*system, command, markers);
  if (command == kDefine) {
    if (system != nullptr) return {status(rc::kFailed, reason::kSystemExists)};
    // A new system starts stopped, so it takes a start and then a connect before posts reach it.
    SimulatedSystem created;
    created.name = name;
    created.node = node_.name;
    created.application = marker(markers, "CAPPL");
    created.state = SystemState::kStopped;
    systems_.push_back(std::move(created));
    return {status(rc::kOk, 0)};
  }
  // Tested before the system is looked at, so a bad command number is reported as such even for a
  // name that doesn't exist.
  if (command < kDefine || command > kDelete) return {status(rc::kFailed, reason::kUnknownRequest)};
  if (system == nullptr) return {status(rc::kFailed, reason::kNoSuchSystem)};
  switch (command) {
    case kConnect:
      if (system->state == SystemState::kStopped) return {status(rc::kFailed, reason::kNotRunning)};
      system->state = SystemState::kConnected;
      break;
    case kStart:
      // Starting a system that already runs or is connected succeeds and changes nothing; in
      // particular it doesn't throw a connected system back to running.
      if (system->state == SystemState::kStopped) system->state = SystemState::kRunning;
      break;
    case kStop:
      system->state = SystemState::kStopped;
      break;
    case kDelete:
      // Erasing ends the life of the object that system points to, so nothing after this may use
      // the pointer.
      std::erase_if(systems_, [&](const SimulatedSystem& s) { return s.name == name; });
      break;
  }
  return {status(rc::kOk, 0)};
}

// The row returned says just that the post was taken in. How an update or action went is stored in
// the exchange and comes out with the reply, so a failed update still answers kOk here.
std::vector<AnswerRow> SimulatedAgent::post(StatementKind kind, const AgentMarkers& markers) {
  const std::string systemName = marker(markers, "MGSYS");
  SimulatedSystem* system = findSystem(systemName);
  if (system == nullptr || !reachable(*system)) return {status(rc::kNotConnected, 0)};
  if (number(markers, "REQTYPE") != 1) return {status(rc::kFailed, reason::kUnknownRequest)};
  // Creates the exchange on the first post and finds it on later ones. It exists even when the
  // attributes then prove malformed, so the reply still gets an answer of its own instead of a
  // lost request.
  Exchange& exchange = exchanges_[{familyOf(kind), marker(markers, "LUWID")}];
  exchange.system = systemName;
  if (kind == StatementKind::kResourcesPost) {
    const std::optional<std::vector<AttributeText>> attributes = readAttributes(marker(markers, "ATTRBLOB"));
    if (!attributes) return {status(rc::kFailed, reason::kBadAttributes)};
    for (const AttributeText& attribute : *attributes) {
      if (attribute.key != kRequestInfoKey || attribute.values.size() < 3) continue;
      // A type or id that isn't a number stays 0, and a type of 0 later matches resources of any
      // type.
      Element element{attribute.values[0], 0, 0};
      std::from_chars(attribute.values[1].data(), attribute.values[1].data() + attribute.values[1].size(), element.type);
      std::from_chars(attribute.values[2].data(), attribute.values[2].data() + attribute.values[2].size(),
                      element.corrid);
      exchange.highestCorrid = std::max(exchange.highestCorrid, element.corrid);
      exchange.elements.push_back(std::move(element));
    }
    return {status(rc::kOk, 0)};
  }
  // Update and action posts: the request's chunks are joined until LAST is 1.
  const int corrid = number(markers, "CORRID");
  exchange.highestCorrid = std::max(exchange.highestCorrid, corrid);
  const bool update = kind == StatementKind::kUpdatePost;
  // Chunks are gathered per CORRID, so requests under one LUWID may arrive interleaved without
  // mixing their text.
  Pending& pending = exchange.pending[corrid];
  pending.text += marker(markers, update ? "ATTRBLOB" : "INATTR");
  // A LAST of 2 means more chunks follow. Anything else, including a missing marker, ends the
  // request and has it carried out.
  if (number(markers, "LAST") == 2) return {status(rc::kOk, 0)};
  // Taken out before the erase below, which destroys the entry that pending refers to.
  const std::string text = std::move(pending.text);
  exchange.pending.erase(corrid);
  const std::string name = marker(markers, "RESNAME");
  const int type = number(markers, "RESTYPE");
  // Name, type and operation are read from the final chunk's markers; those of earlier chunks are
  // ignored. A second request with the same CORRID overwrites the result of the first.
  exchange.results[corrid] = update ? this->update(*system, name, type, number(markers, "UPDTYPE"), text)
                                    : action(*system, name, type, number(markers, "ACTTYPE"), text);
  return {status(rc::kOk, 0)};
}

// The order of the checks decides the reason given: malformed attributes first, then a planned
// fault, then the rules of the object. Nothing has been changed when a check fails.
SimulatedAgent::Result SimulatedAgent::update(SimulatedSystem& system, const std::string& name, int type,
                                              int updateType, const std::string& text) {
  enum { kCreate = 1, kChange = 2, kDelete = 3 };
  std::optional<std::vector<AttributeText>> attributes = postedAttributes(text);
  if (!attributes) return {rc::kFailed, reason::kBadAttributes, {}};
  if (const std::optional<AnswerRow> fault = reasonFault(system, name, type)) {
    return {rc::kFailed, std::stoi(fault->at("REASON")), {}};
  }
  // The queue manager's own object: an update changes its attributes as ALTER QMGR does;
  // no update creates or deletes it.
  if (system.qmgr && type == objectResourceType(qobject::kQueueManager)) {
    if (name != system.name) return {rc::kFailed, reason::kNoSuchResource, {}};
    if (updateType != kChange) return {rc::kFailed, reason::kUnknownRequest, {}};
    // Its name is no attribute an update changes.
    std::erase_if(*attributes, [](const AttributeText& a) { return a.key == kNameKey || a.key == kQmNameKey; });
    std::vector<AttributeText> own = readAttributes(system.qmgr->attributes).value_or(std::vector<AttributeText>{});
    mergeAttributes(own, std::move(*attributes));
    system.qmgr->attributes = writeAttributes(own);
    return {};
  }
  // A queue manager's objects of one name are told apart by their disposition.
  const int disposition = system.qmgr ? qsgDispositionOf(writeAttributes(*attributes)) : 1;
  const auto found = std::find_if(system.resources.begin(), system.resources.end(), [&](const SimulatedResource& r) {
    return r.name == name && r.type == type && r.qsgDisposition == disposition;
  });
  switch (updateType) {
    case kCreate:
      if (found != system.resources.end()) return {rc::kFailed, reason::kResourceExists, {}};
      // A name the post does carry is kept; adding another would give the resource two.
      if (std::none_of(attributes->begin(), attributes->end(), [](const AttributeText& a) { return a.key == kNameKey; }))
        attributes->push_back(nameAttribute(name));
      system.resources.push_back({name, type, writeAttributes(*attributes), disposition});
      return {};
    case kChange: {
      if (found == system.resources.end()) return {rc::kFailed, reason::kNoSuchResource, {}};
      // Stored attributes come first and the posted ones are merged into them. Stored text that
      // can't be parsed counts as empty, so then the posted ones alone remain.
      std::vector<AttributeText> merged = readAttributes(found->attributes).value_or(std::vector<AttributeText>{});
      mergeAttributes(merged, std::move(*attributes));
      found->attributes = writeAttributes(merged);
      return {};
    }
    case kDelete:
      if (found == system.resources.end()) return {rc::kFailed, reason::kNoSuchResource, {}};
      system.resources.erase(found);
      return {};
    default:
      return {rc::kFailed, reason::kUnknownRequest, {}};
  }
}

SimulatedAgent::Result SimulatedAgent::action(SimulatedSystem& system, const std::string& name, int type,
                                              int actionType, const std::string& text) {
  enum { kStartChannel = 1, kStopChannel = 2, kResetChannel = 3, kConnectAttributes = 5 };
  // Handled ahead of the planned faults and the resource search, since the queue manager's own
  // object is kept in its traits and not looked for among the resources.
  if (system.qmgr && type == objectResourceType(qobject::kQueueManager) && actionType == kConnectAttributes) {
    if (!readAttributes(text)) return {rc::kFailed, reason::kBadAttributes, {}};
    system.qmgr->connectAttributes = text;
    actions_.push_back({system.name, name, type, actionType, text});
    return {};
  }
  if (const std::optional<AnswerRow> fault = reasonFault(system, name, type)) {
    return {rc::kFailed, std::stoi(fault->at("REASON")), {}};
  }
  // The disposition isn't compared here, unlike in update, so of several objects with this name
  // and type the first one is acted on.
  const auto found = std::find_if(system.resources.begin(), system.resources.end(),
                                  [&](const SimulatedResource& r) { return r.name == name && r.type == type; });
  if (found == system.resources.end()) return {rc::kFailed, reason::kNoSuchResource, {}};
  // Channels are the one kind with action rules. For other resources the action number is recorded
  // without being checked and changes no state.
  if (system.qmgr && isChannel(objectNumber(type))) {
    switch (actionType) {
      case kStartChannel:
        found->channelStatus = channelstatus::kRunning;
        break;
      case kStopChannel:
        found->channelStatus = channelstatus::kStopped;
        break;
      case kResetChannel:
        found->put = 0;  // the message sequence starts again
        break;
      default:
        return {rc::kFailed, reason::kUnknownRequest, {}};
    }
  }
  // Reached by accepted actions alone; a refused one has returned before and leaves no record.
  actions_.push_back({system.name, name, type, actionType, text});
  // The action's output is the resource as it stands.
  return {rc::kOk, 0, found->attributes};
}

// Cuts text into rows of at most chunk_ characters, each repeating the columns of row. Ten
// characters with a chunk of 4 give pieces of 4, 4 and 2, with LAST 0, 0 and 1. The chunk must be
// above zero, or the loop wouldn't advance.
void SimulatedAgent::addPieces(std::vector<AnswerRow>& rows, AnswerRow row, const char* column,
                               const std::string& text) const {
  std::size_t at = 0;
  // The test stands at the end so that empty text still yields one row, with an empty column and
  // LAST 1.
  do {
    const std::size_t piece = std::min(text.size() - at, static_cast<std::size_t>(chunk_));
    row[column] = text.substr(at, piece);
    at += piece;
    row["LAST"] = at >= text.size() ? "1" : "0";
    rows.push_back(row);
  } while (at < text.size());
}

// Hands out an exchange once. Rows appear per element or per CORRID, then one closing kComplete
// row, which comes even when there was nothing to report.
std::vector<AnswerRow> SimulatedAgent::reply(StatementKind kind, const AgentMarkers& markers, const Strike& struck) {
  if (number(markers, "REQTYPE") != 3) return {status(rc::kFailed, reason::kUnknownRequest)};
  const auto key = std::make_pair(static_cast<int>(familyOf(kind)), marker(markers, "LUWID"));
  const auto found = exchanges_.find(key);
  // A second reply for the same LUWID ends up here as well, because the first one removed the
  // exchange.
  if (found == exchanges_.end()) return {status(rc::kRequestLost, reason::kUnknownExchange)};
  // Moved out and erased before any row is built, so requests whose last chunk hadn't arrived are
  // dropped along with it.
  const Exchange exchange = std::move(found->second);
  exchanges_.erase(found);
  // A 707 or 36 fault answers every request of the exchange with its code.
  std::optional<AnswerRow> faultRow;
  if (struck.row) {
    faultRow = status(struck.row->kind == FaultKind::kRc707 ? rc::kTypeNotSupported : rc::kElementError,
                      struck.row->reason);
  }
  std::vector<AnswerRow> rows;
  auto rowFor = [&](int corrid, const AnswerRow& row) {
    // The fault replaces code and reason, but the CORRID stays that of the request, so each
    // request can be matched to its failure.
    AnswerRow out = faultRow ? *faultRow : row;
    out["CORRID"] = std::to_string(corrid);
    return out;
  };
  if (kind == StatementKind::kResourcesReply) {
    SimulatedSystem* system = findSystem(exchange.system);
    std::vector<std::pair<std::string, int>> read;  // what the reply showed, for drift after it
    for (const Element& element : exchange.elements) {
      // One row per element, whatever its pattern would have matched. Nothing is read, so no drift
      // follows either.
      if (faultRow) {
        rows.push_back(rowFor(element.corrid, {}));
        continue;
      }
      bool any = false;
      // A queue manager answers a read of its own object: its name, under the generic key
      // and as QMNAME as a real one always reports it, and its own attributes, over the
      // defaults a fresh one of its platform reports (one with the standard objects).
      if (system != nullptr && system->qmgr && element.type == objectResourceType(qobject::kQueueManager) &&
          starPatternMatches(element.pattern, system->name)) {
        any = true;
        std::vector<AttributeText> own;
        if (system->qmgr->standardObjects) {
          own = readAttributes(queueManagerDefaults(system->platform)).value_or(std::vector<AttributeText>{});
        }
        mergeAttributes(own, readAttributes(system->qmgr->attributes).value_or(std::vector<AttributeText>{}));
        // The stored QMNAME is removed first and the system's name put in front, so the name
        // reported is that of the system even if the attributes held another.
        std::erase_if(own, [](const AttributeText& a) { return a.key == kQmNameKey; });
        own.insert(own.begin(), makeAttribute(kQmNameKey, {system->name}));
        own.insert(own.begin(), nameAttribute(system->name));
        AnswerRow row = rowFor(element.corrid, status(rc::kOk, 0));
        row["RESTYPE"] = std::to_string(element.type);
        addPieces(rows, row, "ATTRBLOB", writeAttributes(own));
      }
      // The conditional yields a temporary, so the loop walks a copy of the resources and a
      // missing system simply gives an empty list.
      for (const SimulatedResource& resource : system != nullptr ? system->resources : std::vector<SimulatedResource>{}) {
        if (!starPatternMatches(element.pattern, resource.name) ||
            (element.type != 0 && !requestedTypeAnswers(element.type, resource.type)))
          continue;
        any = true;
        // A planned fault replaces just this resource's row; others that match the pattern are
        // still reported, and its count goes down once per resource struck.
        if (const std::optional<AnswerRow> fault = reasonFault(*system, resource.name, resource.type)) {
          rows.push_back(rowFor(element.corrid, *fault));
          continue;
        }
        AnswerRow row = rowFor(element.corrid, status(rc::kOk, 0));
        row["RESTYPE"] = std::to_string(resource.type);
        addPieces(rows, row, "ATTRBLOB", reportedAttributes(*system, resource));
        // Noted after the rows are built, so a resource that answered with a fault isn't counted
        // as shown and doesn't drift.
        read.emplace_back(resource.name, resource.type);
      }
      // A name asked for without a pattern that names nothing is missing.
      if (!any && element.pattern.find('*') == std::string::npos) {
        rows.push_back(rowFor(element.corrid, status(rc::kFailed, reason::kNoSuchResource)));
      }
    }
    // Runs after all elements are answered, so this reply shows the old attributes throughout and
    // the next read shows the changed ones.
    for (const auto& [name, type] : read) drift(*system, name, type);
  } else {
    for (const auto& [corrid, result] : exchange.results) {
      AnswerRow row = rowFor(corrid, status(result.rc, result.reason));
      if (kind == StatementKind::kActionReply) {
        // A failed action still needs its row, and empty text gives exactly one, with LAST set to
        // 1.
        addPieces(rows, row, "OUTATTR", faultRow || result.rc != rc::kOk ? std::string() : result.out);
      } else {
        rows.push_back(row);
      }
    }
  }
  // Marks the end of the answer and belongs to no single request, so it has no CORRID.
  rows.push_back(status(rc::kComplete, 0));
  return rows;
}

namespace {

// The first value of an attribute of the queue-manager application; empty when absent.
std::string attributeValue(const std::string& text, int number) {
  const std::string key = std::to_string(number) + ";" + std::to_string(kQueueManagerApplication);
  for (const AttributeText& attribute : readAttributes(text).value_or(std::vector<AttributeText>{})) {
    if (attribute.key == key && !attribute.values.empty()) return attribute.values[0];
  }
  return {};
}

long maxDepthOf(const SimulatedResource& queue) {
  constexpr long kDefaultMaxDepth = 5000;
  const std::string text = attributeValue(queue.attributes, qattr::kMaxDepth);
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Missing, partly numeric, zero and negative values all give 5000. The result is therefore above
  // zero, and monitorRows can divide by it.
  return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : kDefaultMaxDepth;
}

// Creation attributes a queue manager keeps from its define, by platform.
bool isCreationAttribute(int platform, int number) {
  static const int kNonStop[] = {3837, 3818, 3817, 2, 3815, 3814, 3813, 3812, 3799, 3809};
  static const int kOthers[] = {3837, 3823, 3822, 3821, 3820, 3819, 3809};
  static const int kOtherPlatforms[] = {2, 3, 4, 11, 993, 994, 995, 997, 998, 999};
  // Two groups keep different attribute numbers, with 3837 and 3809 in both. On a platform outside
  // them nothing is kept, so its queue manager starts with no attributes of its own.
  if (platform == 13) return std::find(std::begin(kNonStop), std::end(kNonStop), number) != std::end(kNonStop);
  if (std::find(std::begin(kOtherPlatforms), std::end(kOtherPlatforms), platform) == std::end(kOtherPlatforms)) {
    return false;
  }
  return std::find(std::begin(kOthers), std::end(kOthers), number) != std::end(kOthers);
}

constexpr long kMessageSize = 100;  // every simulated message is this long

}  // namespace

// An ordinary system must be connected; for a queue manager running is enough, but the one it is
// reached through must be reachable too. The caller must hold the mutex.
bool SimulatedAgent::reachable(const SimulatedSystem& system) const {
  if (!system.qmgr) return system.state == SystemState::kConnected;
  if (system.state != SystemState::kRunning && system.state != SystemState::kConnected) return false;
  if (system.qmgr->thru.empty()) return true;
  const SimulatedSystem* thru = findSystem(system.qmgr->thru);
  // Follows the thru names until a system has none or isn't a queue manager. One stopped or
  // unknown link makes all behind it unreachable.
  return thru != nullptr && reachable(*thru);
}

std::vector<AnswerRow> SimulatedAgent::queueManagerCommand(SimulatedSystem& system, int command,
                                                           const AgentMarkers& markers) {
  enum { kDefine = 1, kConnect = 2, kStart = 3, kStop = 4, kDelete = 5, kLastStop = 9 };
  QueueManagerTraits& traits = *system.qmgr;
  // Parsed before the command is looked at, so a malformed blob fails a start or stop as well as a
  // define.
  const std::optional<std::vector<AttributeText>> attributes = readAttributes(marker(markers, "ATTRBLOB"));
  if (!attributes) return {status(rc::kFailed, reason::kBadAttributes)};
  if (command == kDefine) {
    // Define gives life to an entry that already exists in the absent state; queueManagerCommand
    // adds nothing to systems_.
    if (system.state != SystemState::kAbsent) return {status(rc::kFailed, reason::kSystemExists)};
    // The create carries connect and start attributes too; the queue manager keeps what
    // its platform creates with.
    std::vector<AttributeText> created;
    for (const AttributeText& attribute : *attributes) {
      const std::size_t semicolon = attribute.key.find(';');
      // The key splits at its semicolon: on platform 2, "3837;1" is kept, while "3837;0" belongs
      // to another application and is dropped.
      if (attribute.key.substr(semicolon + 1) == std::to_string(kQueueManagerApplication) &&
          isCreationAttribute(system.platform, std::atoi(attribute.key.c_str()))) {
        created.push_back(attribute);
      }
    }
    traits.attributes = writeAttributes(created);
    system.state = SystemState::kStopped;
    // Emptied before the standard objects go in, so a repeated define after a delete doesn't
    // double them.
    system.resources.clear();
    if (traits.standardObjects) {
      for (const StandardObject& object : requiredObjects(system.platform, traits.level)) {
        system.resources.push_back(standardResource(object));
      }
    }
    return {status(rc::kOk, 0)};
  }
  if (system.state == SystemState::kAbsent) return {status(rc::kFailed, reason::kQueueManagerAbsent)};
  switch (command) {
    case kConnect:
      // Connecting changes no state here, unlike for an ordinary system; it stores the connect
      // attributes and leaves a running queue manager running.
      if (!reachable(system)) return {status(rc::kFailed, reason::kQueueManagerStopped)};
      traits.connectAttributes = marker(markers, "ATTRBLOB");
      return {status(rc::kOk, 0)};
    case kStart:
      if (system.state == SystemState::kStopped) system.state = SystemState::kRunning;
      return {status(rc::kOk, 0)};
    case kDelete:
      // The entry stays in systems_, marked absent and stripped of its objects, so a later define
      // can bring it back. No stop is needed first.
      system.state = SystemState::kAbsent;
      system.resources.clear();
      traits.attributes.clear();
      return {status(rc::kOk, 0)};
    default:
      // The stop kinds (4, and 6 to 9): each leaves the queue manager stopped.
      if (command == kStop || (command > kDelete && command <= kLastStop)) {
        system.state = SystemState::kStopped;
        // A running channel would otherwise still count as active when the queue manager is
        // started again.
        for (SimulatedResource& object : system.resources) {
          if (object.channelStatus == channelstatus::kRunning) object.channelStatus = channelstatus::kStopped;
        }
        return {status(rc::kOk, 0)};
      }
      return {status(rc::kFailed, reason::kUnknownRequest)};
  }
}

// Applies the planned stops and disappearances of the queue manager named by MGSYS. The caller
// must hold the mutex.
void SimulatedAgent::queueManagerFaults(const AgentMarkers& markers) {
  const std::string name = marker(markers, "MGSYS");
  for (QueueManagerFault& fault : qmgrFaults_) {
    if (fault.qmgr != name || fault.count == 0 ||
        (fault.kind != QueueManagerFaultKind::kStop && fault.kind != QueueManagerFaultKind::kVanish)) {
      continue;
    }
    // With after at 2, two statements naming the queue manager pass untouched and the third one
    // strikes.
    if (fault.after > 0) {
      --fault.after;
      continue;
    }
    // Such a fault strikes once, however large its count was.
    fault.count = 0;
    SimulatedSystem* system = findSystem(name);
    if (system == nullptr) continue;
    if (fault.kind == QueueManagerFaultKind::kStop) {
      // An absent queue manager stays absent; marking it stopped would let a start succeed without
      // a define.
      if (system->state != SystemState::kAbsent) system->state = SystemState::kStopped;
    } else {
      system->state = SystemState::kAbsent;
      system->resources.clear();
    }
  }
}

// Not a mere test: each call that matches uses up one count, so it must run once per operation or
// resource. Type and name have to match exactly, without patterns.
std::optional<AnswerRow> SimulatedAgent::reasonFault(const SimulatedSystem& system, const std::string& name,
                                                     int type) {
  for (QueueManagerFault& fault : qmgrFaults_) {
    if (fault.kind != QueueManagerFaultKind::kReason || fault.count == 0 || fault.qmgr != system.name ||
        fault.object != name || fault.type != type) {
      continue;
    }
    --fault.count;
    return status(rc::kFailed, fault.reason);
  }
  return std::nullopt;
}

// Changes a resource behind the reader's back, once per fault, as if someone else had altered it
// after the read.
void SimulatedAgent::drift(const SimulatedSystem& system, const std::string& name, int type) {
  for (QueueManagerFault& fault : qmgrFaults_) {
    if (fault.kind != QueueManagerFaultKind::kDrift || fault.count == 0 || fault.qmgr != system.name ||
        fault.object != name || fault.type != type) {
      continue;
    }
    // Cleared before the change, so a resource shown twice in one reply doesn't drift twice.
    fault.count = 0;
    SimulatedSystem* changing = findSystem(system.name);
    for (SimulatedResource& object : changing->resources) {
      // There is no stop at the first match: objects that share name and type but differ in
      // disposition all change.
      if (object.name != name || object.type != type) continue;
      std::vector<AttributeText> merged = readAttributes(object.attributes).value_or(std::vector<AttributeText>{});
      mergeAttributes(merged, readAttributes(fault.attributes).value_or(std::vector<AttributeText>{}));
      object.attributes = writeAttributes(merged);
    }
  }
}

// A disposition of 0 accepts any and gives the first match. The pointer holds until the system's
// resources are added to or removed.
SimulatedResource* SimulatedAgent::findObject(SimulatedSystem& system, const std::string& name, int type,
                                              int disposition) {
  for (SimulatedResource& object : system.resources) {
    if (object.name == name && object.type == type && (disposition == 0 || object.qsgDisposition == disposition)) {
      return &object;
    }
  }
  return nullptr;
}

// Takes the lock itself, so it is for callers from outside and not for code that already holds the
// mutex. An unknown name gives false.
bool SimulatedAgent::servesQueueManager(const std::string& name, const std::string& monitor) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const SimulatedSystem* system = findSystem(name);
  return system != nullptr && system->qmgr && system->qmgr->monitor == monitor;
}

std::optional<std::string> SimulatedAgent::monitoredQueueManager(const std::string& monitor) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SimulatedSystem& system : systems_) {
    if (system.qmgr && system.qmgr->monitor == monitor) return system.name;
  }
  return std::nullopt;
}

// A positive count puts messages and a negative one takes them, both limited to what fits or is
// there. The return value tells whether the queue exists, not whether the full count was moved.
bool SimulatedAgent::moveMessages(const std::string& qmgr, const std::string& queue, long count) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimulatedSystem* system = findSystem(qmgr);
  SimulatedResource* object =
      system == nullptr ? nullptr : findObject(*system, queue, objectResourceType(qobject::kLocalQueue), 0);
  if (object == nullptr) return false;
  if (count > 0) {
    // A full queue takes no more.
    const long taken = std::min(count, maxDepthOf(*object) - object->depth);
    object->depth += taken;
    object->put += taken;
  } else {
    // Taking 10 from a depth of 4 moves 4: depth falls to 0 and got rises by 4.
    const long taken = std::min(-count, object->depth);
    object->depth -= taken;
    object->got += taken;
  }
  return true;
}

// Reading has side effects: a queue poll first plays its planned traffic, and a channel poll moves
// waiting messages. No rows at all means that there is nothing to monitor.
std::vector<AnswerRow> SimulatedAgent::monitorRows(StatementKind kind, const AgentMarkers& markers) {
  if (kind == StatementKind::kTakeAction) return takeAction(markers);
  const std::string qmName = marker(markers, "QMNAME");
  for (const QueueTraffic& traffic : traffic_) {
    if (kind == StatementKind::kMonitorQueue && traffic.qmgr == qmName && traffic.queue == marker(markers, "QNAME")) {
      // moveMessages takes the mutex, so this loop has to finish before the lock below. Puts come
      // before gets, so a poll with 5 of each finds messages to take even on an empty queue and
      // leaves its depth as it was.
      moveMessages(qmName, traffic.queue, traffic.put);
      moveMessages(qmName, traffic.queue, -traffic.get);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  SimulatedSystem* system = findSystem(qmName);
  // A queue manager that does not run has no monitoring row.
  if (system == nullptr || !system->qmgr || !reachable(*system)) return {};
  const int localQueue = objectResourceType(qobject::kLocalQueue);
  AnswerRow row;
  switch (kind) {
    case StatementKind::kMonitorQueueManager: {
      long deadLetters = 0;
      long nearlyFull = 0;
      long channelsActive = 0;
      const std::string deadQueue = attributeValue(system->qmgr->attributes, qattr::kDeadLetterQueue);
      for (const SimulatedResource& object : system->resources) {
        if (object.type == localQueue && object.name == deadQueue) deadLetters = object.depth;
        // Counts queues at least 80 percent full, in whole numbers: with a limit of 5000, a depth
        // of 4000 gives 40000 on both sides and counts.
        if (object.type == localQueue && object.depth * 10 >= maxDepthOf(object) * 8) ++nearlyFull;
        if (object.channelStatus == channelstatus::kRunning) ++channelsActive;
      }
      row = {{"STATUS", "1"},
             {"STDAT_TIM", system->qmgr->started},
             {"DLQ_DEPTH", std::to_string(deadLetters)},
             {"Q_OPEN", "0"},
             {"Q_HIDEP_C", std::to_string(nearlyFull)},
             {"CH_TACT", std::to_string(channelsActive)},
             {"CH_TDOUBT", "0"}};
      break;
    }
    case StatementKind::kMonitorQueue: {
      const SimulatedResource* queue = findObject(*system, marker(markers, "QNAME"), localQueue, 0);
      if (queue == nullptr) return {};
      // The percentage is rounded down, 1234 of 5000 giving 24. The average sizes are the fixed
      // message size once anything has moved, and 0 before that.
      row = {{"MSGSPUT", std::to_string(queue->put)},
             {"MSGSREAD", std::to_string(queue->got)},
             {"MSGSBROWSD", "0"},
             {"INSIZEAVG", queue->put > 0 ? std::to_string(kMessageSize) : "0"},
             {"QTOPENS", "0"},
             {"QCURDEP", std::to_string(queue->depth)},
             {"QPCTFULL", std::to_string(queue->depth * 100 / maxDepthOf(*queue))},
             {"OUTSIZEAVG", queue->got > 0 ? std::to_string(kMessageSize) : "0"},
             {"AVGVZTIME", "0"},
             {"AVGAPPTIME", "0"},
             {"CURROPEXCL", "0"}};
      break;
    }
    case StatementKind::kMonitorChannel: {
      SimulatedResource* channel = nullptr;
      for (SimulatedResource& object : system->resources) {
        // The type test is needed besides the name, since a queue or process may bear the same
        // one. Should several channels match, the last is taken.
        if (object.name == marker(markers, "CHNAME") && isChannel(objectNumber(object.type))) channel = &object;
      }
      if (channel == nullptr) return {};
      SimulatedResource* xmitq =
          findObject(*system, attributeValue(channel->attributes, 3505), localQueue, 0);
      // A running channel carries what waits on its transmission queue.
      if (channel->channelStatus == channelstatus::kRunning && xmitq != nullptr) {
        // The queue's depth is added to both counters before it is cleared, so no message is lost
        // from the totals and the row below shows the queue already drained.
        channel->put += xmitq->depth;
        xmitq->got += xmitq->depth;
        xmitq->depth = 0;
      }
      // The channel's put counter serves as message count and as sequence number, so a reset
      // action sets all three columns back together.
      row = {{"CHSTATUS", std::to_string(channel->channelStatus)},
             {"CHINDOUBT", "0"},
             {"CHMSGS", std::to_string(channel->put)},
             {"CHRATE", "0"},
             {"CHBATCMP", "0"},
             {"CHCURMSGS", "0"},
             {"CHCURSEQNO", std::to_string(channel->put)},
             {"CHLSTSEQNO", std::to_string(channel->put)},
             {"CHXMITQD", std::to_string(xmitq == nullptr ? 0 : xmitq->depth)}};
      if (channel->channelStatus == channelstatus::kRunning) row["CHSDAT_TIM"] = system->qmgr->started;
      break;
    }
    default:
      return {};
  }
  return {row};
}

// The target is found by the monitor named in ORIGINNODE, not by its own name. An unknown monitor
// gives no rows and records nothing.
std::vector<AnswerRow> SimulatedAgent::takeAction(const AgentMarkers& markers) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string monitor = marker(markers, "ORIGINNODE");
  SimulatedSystem* system = nullptr;
  for (SimulatedSystem& candidate : systems_) {
    // The test for nullptr keeps the first match, the same choice monitoredQueueManager makes.
    if (candidate.qmgr && candidate.qmgr->monitor == monitor && system == nullptr) system = &candidate;
  }
  if (system == nullptr) return {};
  const std::string command = marker(markers, "CLCMD");
  constexpr std::string_view kPrefix = "VZ:";
  // Stays the answer when the command lacks the prefix, so such text is refused without reaching
  // the command processor.
  int result = commandreason::kSyntax;
  if (command.rfind(kPrefix, 0) == 0) {
    // Runs under the mutex, so the command sees and changes the system without other statements in
    // between. The view passed on points into command, which outlives the call.
    result = runCommand(*system, std::string_view(command).substr(kPrefix.size())).reason;
  }
  // Recorded whatever the result, unlike the actions of an exchange, and with the prefix still in
  // the text.
  actions_.push_back({system->name, {}, 0, 0, command});
  return {{{"RESULT", std::to_string(result)}}};
}

}  // namespace zebhost::agentsim
