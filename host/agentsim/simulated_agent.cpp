#include "host/agentsim/simulated_agent.h"

#include <algorithm>
#include <charconv>

#include "host/agentsim/attribute_text.h"
#include "host/star_pattern.h"

namespace zebhost::agentsim {
namespace {

// The attribute that names a get-resources element (framework key 80, application 0):
// name pattern, resource type, correlation id.
const char kRequestInfoKey[] = "80;0";
// The actual-resource qualifier a post may carry (key 83): it addresses the resource and
// is not one of its attributes.
const char kQualifierKey[] = "83;0";
// The resource's name attribute (framework key 8, application 0).
const char kNameKey[] = "8;0";

// Which exchange a post or reply statement belongs to.
enum Family { kResources, kUpdates, kActions };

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

bool isPost(StatementKind kind) {
  return kind == StatementKind::kResourcesPost || kind == StatementKind::kUpdatePost ||
         kind == StatementKind::kActionPost;
}

std::string marker(const AgentMarkers& markers, const char* name) {
  const auto found = markers.find(name);
  return found == markers.end() ? std::string() : found->second;
}

// A numeric marker; 0 when absent or not a number.
int number(const AgentMarkers& markers, const char* name) {
  const std::string text = marker(markers, name);
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

AnswerRow status(int code, int why) { return {{"RC", std::to_string(code)}, {"REASON", std::to_string(why)}}; }


// The attributes of a post without the qualifier; nullopt when the text is malformed.
std::optional<std::vector<AttributeText>> postedAttributes(const std::string& text) {
  std::optional<std::vector<AttributeText>> attributes = readAttributes(text);
  if (attributes) {
    std::erase_if(*attributes, [](const AttributeText& a) { return a.key == kQualifierKey; });
  }
  return attributes;
}

// The name attribute of a resource named `name`, ';' and '>' doubled in its value.
AttributeText nameAttribute(const std::string& name) {
  std::string value;
  for (const char c : name) {
    value += c;
    if (c == ';' || c == '>') value += c;
  }
  return {std::string(kNameKey) + ";1;" + value + ";", kNameKey, {name}};
}

}  // namespace

SimulatedAgent::SimulatedAgent(const SimulatedNode& node, std::vector<SimulatedSystem> systems,
                               std::vector<SimulatedFault> faults, int chunk, Sleeper sleeper)
    : node_(node), chunk_(chunk), sleeper_(std::move(sleeper)), systems_(std::move(systems)), faults_(std::move(faults)) {}

SimulatedSystem* SimulatedAgent::findSystem(const std::string& name) {
  for (SimulatedSystem& system : systems_) {
    if (system.name == name) return &system;
  }
  return nullptr;
}

const SimulatedSystem* SimulatedAgent::findSystem(const std::string& name) const {
  return const_cast<SimulatedAgent*>(this)->findSystem(name);
}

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

SimulatedAgent::Strike SimulatedAgent::strike(StatementKind kind) {
  Strike strike;
  for (SimulatedFault& fault : faults_) {
    if (!fault.allStatements && fault.statement != kind) continue;
    if (fault.kind == FaultKind::kDelay) {
      strike.delayMs += fault.ms;
      continue;
    }
    if (fault.count == 0) continue;
    switch (fault.kind) {
      case FaultKind::kOpenFailure:
        if (strike.openStatus != 0) continue;
        strike.openStatus = fault.status;
        break;
      case FaultKind::kNotReady:
        // The count is the 302 answers of one statement, not a number of statements.
        if (strike.notReady != 0) continue;
        strike.notReady = fault.count;
        fault.count = 0;
        continue;
      case FaultKind::kWrongCorrid:
        if (strike.wrongCorrid) continue;
        strike.wrongCorrid = true;
        break;
      default:
        if (strike.row) continue;
        strike.row = fault;
        break;
    }
    --fault.count;
  }
  return strike;
}

AgentAnswer SimulatedAgent::answer(StatementKind kind, const AgentMarkers& markers) {
  Strike struck;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    struck = strike(kind);
  }
  if (struck.delayMs > 0) sleeper_(std::chrono::milliseconds(struck.delayMs));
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
  std::lock_guard<std::mutex> lock(mutex_);
  // One past every id posted under the LUWID, so it names no request; looked up before
  // the reply takes the exchange away.
  int wrong = 1;
  if (const auto exchange = exchanges_.find({familyOf(kind), marker(markers, "LUWID")}); exchange != exchanges_.end()) {
    wrong = exchange->second.highestCorrid + 1;
  }
  reply.rows = rowsOf(kind, markers, struck);
  if (struck.wrongCorrid) {
    for (AnswerRow& row : reply.rows) {
      if (row.count("CORRID") != 0 && row["RC"] != std::to_string(rc::kComplete)) row["CORRID"] = std::to_string(wrong);
    }
  }
  return reply;
}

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
    if (markers.count("CORRID") != 0) row["CORRID"] = marker(markers, "CORRID");
    // A lost request takes what was posted under its LUWID with it.
    if (code == rc::kRequestLost && (isReply(kind) || isPost(kind))) {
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
  }
  return {};
}

std::vector<AnswerRow> SimulatedAgent::properties(const AgentMarkers& markers) const {
  switch (number(markers, "REQTYPE")) {
    case 1: {
      AnswerRow row = status(rc::kOk, 0);
      row["ATTRBLOB"] = node_.properties;
      return {row};
    }
    case 2:
      return {};  // the agent defines nothing by itself
    default:
      return {status(rc::kFailed, reason::kUnknownRequest)};
  }
}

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
  if (system == nullptr || system->state != SystemState::kConnected) return {status(rc::kNotReachable, 0)};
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
  if (command == kDefine) {
    if (system != nullptr) return {status(rc::kFailed, reason::kSystemExists)};
    SimulatedSystem created;
    created.name = name;
    created.node = node_.name;
    created.application = marker(markers, "CAPPL");
    created.state = SystemState::kStopped;
    systems_.push_back(std::move(created));
    return {status(rc::kOk, 0)};
  }
  if (command < kDefine || command > kDelete) return {status(rc::kFailed, reason::kUnknownRequest)};
  if (system == nullptr) return {status(rc::kFailed, reason::kNoSuchSystem)};
  switch (command) {
    case kConnect:
      if (system->state == SystemState::kStopped) return {status(rc::kFailed, reason::kNotRunning)};
      system->state = SystemState::kConnected;
      break;
    case kStart:
      if (system->state == SystemState::kStopped) system->state = SystemState::kRunning;
      break;
    case kStop:
      system->state = SystemState::kStopped;
      break;
    case kDelete:
      std::erase_if(systems_, [&](const SimulatedSystem& s) { return s.name == name; });
      break;
  }
  return {status(rc::kOk, 0)};
}

std::vector<AnswerRow> SimulatedAgent::post(StatementKind kind, const AgentMarkers& markers) {
  const std::string systemName = marker(markers, "MGSYS");
  SimulatedSystem* system = findSystem(systemName);
  if (system == nullptr || system->state != SystemState::kConnected) return {status(rc::kNotConnected, 0)};
  if (number(markers, "REQTYPE") != 1) return {status(rc::kFailed, reason::kUnknownRequest)};
  Exchange& exchange = exchanges_[{familyOf(kind), marker(markers, "LUWID")}];
  exchange.system = systemName;
  if (kind == StatementKind::kResourcesPost) {
    const std::optional<std::vector<AttributeText>> attributes = readAttributes(marker(markers, "ATTRBLOB"));
    if (!attributes) return {status(rc::kFailed, reason::kBadAttributes)};
    for (const AttributeText& attribute : *attributes) {
      if (attribute.key != kRequestInfoKey || attribute.values.size() < 3) continue;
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
  Pending& pending = exchange.pending[corrid];
  pending.text += marker(markers, update ? "ATTRBLOB" : "INATTR");
  if (number(markers, "LAST") == 2) return {status(rc::kOk, 0)};
  const std::string text = std::move(pending.text);
  exchange.pending.erase(corrid);
  const std::string name = marker(markers, "RESNAME");
  const int type = number(markers, "RESTYPE");
  exchange.results[corrid] = update ? this->update(*system, name, type, number(markers, "UPDTYPE"), text)
                                    : action(*system, name, type, number(markers, "ACTTYPE"), text);
  return {status(rc::kOk, 0)};
}

SimulatedAgent::Result SimulatedAgent::update(SimulatedSystem& system, const std::string& name, int type,
                                              int updateType, const std::string& text) {
  enum { kCreate = 1, kChange = 2, kDelete = 3 };
  const auto found = std::find_if(system.resources.begin(), system.resources.end(),
                                  [&](const SimulatedResource& r) { return r.name == name && r.type == type; });
  std::optional<std::vector<AttributeText>> attributes = postedAttributes(text);
  if (!attributes) return {rc::kFailed, reason::kBadAttributes, {}};
  switch (updateType) {
    case kCreate:
      if (found != system.resources.end()) return {rc::kFailed, reason::kResourceExists, {}};
      // The configuration sends only the attributes it may set, never the name; the
      // resource is named by RESNAME and carries that name, as declared ones do, so that
      // later reads answer it named.
      if (std::none_of(attributes->begin(), attributes->end(),
                       [](const AttributeText& a) { return a.key == kNameKey; }))
        attributes->insert(attributes->begin(), nameAttribute(name));
      system.resources.push_back({name, type, writeAttributes(*attributes)});
      return {};
    case kChange: {
      if (found == system.resources.end()) return {rc::kFailed, reason::kNoSuchResource, {}};
      // A changed attribute takes its old one's place; a new one goes at the end.
      std::vector<AttributeText> merged = readAttributes(found->attributes).value_or(std::vector<AttributeText>{});
      for (AttributeText& changed : *attributes) {
        const auto old = std::find_if(merged.begin(), merged.end(),
                                      [&](const AttributeText& a) { return a.key == changed.key; });
        if (old != merged.end()) {
          *old = std::move(changed);
        } else {
          merged.push_back(std::move(changed));
        }
      }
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
  const auto found = std::find_if(system.resources.begin(), system.resources.end(),
                                  [&](const SimulatedResource& r) { return r.name == name && r.type == type; });
  if (found == system.resources.end()) return {rc::kFailed, reason::kNoSuchResource, {}};
  actions_.push_back({system.name, name, type, actionType, text});
  // The action's output is the resource as it stands.
  return {rc::kOk, 0, found->attributes};
}

void SimulatedAgent::addPieces(std::vector<AnswerRow>& rows, AnswerRow row, const char* column,
                               const std::string& text) const {
  std::size_t at = 0;
  do {
    const std::size_t piece = std::min(text.size() - at, static_cast<std::size_t>(chunk_));
    row[column] = text.substr(at, piece);
    at += piece;
    row["LAST"] = at >= text.size() ? "1" : "0";
    rows.push_back(row);
  } while (at < text.size());
}

std::vector<AnswerRow> SimulatedAgent::reply(StatementKind kind, const AgentMarkers& markers, const Strike& struck) {
  if (number(markers, "REQTYPE") != 3) return {status(rc::kFailed, reason::kUnknownRequest)};
  const auto key = std::make_pair(static_cast<int>(familyOf(kind)), marker(markers, "LUWID"));
  const auto found = exchanges_.find(key);
  if (found == exchanges_.end()) return {status(rc::kRequestLost, reason::kUnknownExchange)};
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
    AnswerRow out = faultRow ? *faultRow : row;
    out["CORRID"] = std::to_string(corrid);
    return out;
  };
  if (kind == StatementKind::kResourcesReply) {
    const SimulatedSystem* system = findSystem(exchange.system);
    for (const Element& element : exchange.elements) {
      if (faultRow) {
        rows.push_back(rowFor(element.corrid, {}));
        continue;
      }
      bool any = false;
      for (const SimulatedResource& resource : system != nullptr ? system->resources : std::vector<SimulatedResource>{}) {
        if (!starPatternMatches(element.pattern, resource.name) || (element.type != 0 && element.type != resource.type)) continue;
        any = true;
        AnswerRow row = rowFor(element.corrid, status(rc::kOk, 0));
        row["RESTYPE"] = std::to_string(resource.type);
        addPieces(rows, row, "ATTRBLOB", resource.attributes);
      }
      // A name asked for without a pattern that names nothing is missing.
      if (!any && element.pattern.find('*') == std::string::npos) {
        rows.push_back(rowFor(element.corrid, status(rc::kFailed, reason::kNoSuchResource)));
      }
    }
  } else {
    for (const auto& [corrid, result] : exchange.results) {
      AnswerRow row = rowFor(corrid, status(result.rc, result.reason));
      if (kind == StatementKind::kActionReply) {
        addPieces(rows, row, "OUTATTR", faultRow || result.rc != rc::kOk ? std::string() : result.out);
      } else {
        rows.push_back(row);
      }
    }
  }
  rows.push_back(status(rc::kComplete, 0));
  return rows;
}

}  // namespace zebhost::agentsim
