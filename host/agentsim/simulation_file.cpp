/*
 * Turns the text of a simulation file into a Simulation, or refuses it with a message that names
 * the offending line. Loading reads the file whole, then parsing takes one line at a time: each is
 * split into words and key=value items and handed to a parser, which picks a handler by the first
 * word. Handlers look names up among what earlier lines stored, so a declaration has to stand
 * before its uses. A final pass makes the checks that need the whole file and fills in default
 * tables. The first error ends the parse, and the caller's Simulation is assigned only after
 * everything has passed.
 */
#include "host/agentsim/simulation_file.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "host/agentsim/attribute_text.h"
#include "host/agentsim/queue_manager_state.h"
#include "host/plain_text_file.h"

namespace zebhost::agentsim {
namespace {

// Applies only to files read through loadSimulationFile; parseSimulation takes text of any length.
constexpr std::size_t kMaxSimulationFileBytes = 1024 * 1024;

// The order must follow TableToken, because tableTokenName indexes with the enum value and the
// tables handler uses a token's position here as the index into AgentTableNames::tables.
constexpr const char* kTokenNames[kTableTokenCount] = {"PROPERTIES",  "CONNECTION",     "SYSCOMMAND",
                                                       "GETRESOURCE", "UPDATERESOURCE", "REQUESTACTION"};

// Read in both directions: fault lines go from text to kind, statementName from kind to text. A
// StatementKind without a row here could not be named in a fault line and would print as "?". The
// word "all" is not a row; the fault handler tests for it first.
const std::pair<const char*, StatementKind> kStatementNames[] = {
    {"properties", StatementKind::kProperties},          {"discovery", StatementKind::kDiscovery},
    {"online", StatementKind::kOnlineTest},              {"command", StatementKind::kSystemCommand},
    {"resources-post", StatementKind::kResourcesPost},   {"resources-reply", StatementKind::kResourcesReply},
    {"update-post", StatementKind::kUpdatePost},         {"update-reply", StatementKind::kUpdateReply},
    {"action-post", StatementKind::kActionPost},         {"action-reply", StatementKind::kActionReply},
    {"monitor-qmgr", StatementKind::kMonitorQueueManager}, {"monitor-queue", StatementKind::kMonitorQueue},
    {"monitor-channel", StatementKind::kMonitorChannel}, {"take-action", StatementKind::kTakeAction},
};

const std::pair<const char*, FaultKind> kFaultNames[] = {
    {"open-failure", FaultKind::kOpenFailure}, {"not-ready", FaultKind::kNotReady},
    {"rc444", FaultKind::kRc444},              {"rc445", FaultKind::kRc445},
    {"rc707", FaultKind::kRc707},              {"rc36", FaultKind::kRc36},
    {"rc222", FaultKind::kRc222},              {"rc223", FaultKind::kRc223},
    {"wrong-corrid", FaultKind::kWrongCorrid}, {"delay", FaultKind::kDelay},
};

// Serves system lines only. kAbsent has no row, so a system line cannot ask for it; qmgr lines
// match their own set of state words.
const std::pair<const char*, SystemState> kStateNames[] = {
    {"stopped", SystemState::kStopped}, {"running", SystemState::kRunning}, {"connected", SystemState::kConnected}};

// The keys whose value is the rest of the line.
bool takesRestOfLine(std::string_view key) { return key == "attributes" || key == "properties"; }

// One line cut into its words and key=value items.
struct Line {
  // The first word is the keyword, the others are its positional names.
  std::vector<std::string> words;
  // Sorted by key, so loops over the items run in key order, not in the order of the line. The
  // transparent comparator lets find take a const char* without building a string.
  std::map<std::string, std::string, std::less<>> items;
};

// Cuts at blanks and tabs; a word containing '=' becomes an item. "node A thru=B properties=x y"
// gives the words node and A and the items thru "B" and properties "x y". On nullopt the reason is
// in `why`.
std::optional<Line> splitLine(std::string_view text, std::string* why) {
  Line line;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) return line;
    std::size_t end = text.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    // Only the first '=' divides key from value, so "a=b=c" is key a with value "b=c". It also
    // means that a positional name cannot contain '='.
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) {
      // A bare word after an item is most likely the tail of a value with a blank in it: "host=my
      // box" is refused at 'box' instead of being stored as "my".
      if (!line.items.empty()) {
        *why = "'" + std::string(word) + "' after the key=value items";
        return std::nullopt;
      }
      line.words.emplace_back(word);
      i = end;
      continue;
    }
    const std::string key(word.substr(0, eq));
    if (key.empty()) {
      *why = "'=' without a key";
      return std::nullopt;
    }
    std::string_view value = word.substr(eq + 1);
    if (takesRestOfLine(key)) {
      // Here i is still the start of the word within the line, so i + eq + 1 is where the value
      // begins. The value is taken again from the full line, loses its trailing blanks, and moving
      // end to the line's end makes the next round finish the loop.
      value = text.substr(i + eq + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      end = text.size();
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated key is
    // noticed.
    if (!line.items.emplace(key, std::string(value)).second) {
      *why = "key " + key + " given twice";
      return std::nullopt;
    }
    i = end;
  }
}

// Holds the state that spans lines. Each handler returns true once its line is stored, or false
// with the reason set through fail(); handlers check first and store last.
class Parser {
 public:
  // Keeps a reference to `out` and fills it in place, so the Simulation must outlive the parser.
  explicit Parser(Simulation* out) : sim_(*out) {}

  // Needs at least one word in the line; parseSimulation makes sure of that. number_ and why_ are
  // set before the dispatch because the handlers and fail() rely on them.
  bool line(const Line& line, int number, std::string* why) {
    number_ = number;
    why_ = why;
    const std::string& keyword = line.words[0];
    if (keyword == "chunk") return chunk(line);
    if (keyword == "strict") {
      // The empty key list refuses every item, so the keyword has to stand alone.
      if (!names(line, 0, "nothing") || !onlyKeys(line, {})) return false;
      sim_.strict = true;
      return true;
    }
    if (keyword == "tables") return tables(line);
    if (keyword == "node") return node(line);
    if (keyword == "system") return system(line);
    if (keyword == "resource") return resource(line);
    if (keyword == "fault") return fault(line);
    if (keyword == "qmgr") return qmgr(line);
    if (keyword == "object") return object(line);
    if (keyword == "qfault") return qfault(line);
    if (keyword == "traffic") return traffic(line);
    return fail("unknown keyword " + keyword);
  }

  // What only the whole file tells: a properties text must fit one reply row.
  bool finish(std::string* why) {
    // Done at the end because a chunk line may follow the nodes, and a later chunk line replaces
    // an earlier one. By now the current line number is past the node, so the message uses the
    // number stored with it and carries its own "line N: " prefix.
    for (const SimulatedNode& node : sim_.nodes) {
      if (static_cast<int>(node.properties.size()) > sim_.chunk) {
        *why = "line " + std::to_string(node.line) + ": properties longer than the chunk (" +
               std::to_string(sim_.chunk) + ")";
        return false;
      }
    }
    // Only a file without any tables line gets APP; one that declares other schemas does not have
    // APP added to them.
    if (sim_.tables.empty()) sim_.tables.push_back(defaultTables("APP"));
    return true;
  }

 private:
  // Returning false lets a handler report and leave in one statement. It writes through why_, so
  // it can be called only once line() has set that pointer.
  bool fail(const std::string& why) {
    *why_ = why;
    return false;
  }

  // Counts the words after the keyword. `what` completes the message, as in "chunk takes one
  // number".
  bool names(const Line& line, std::size_t count, const char* what) {
    if (line.words.size() - 1 == count) return true;
    return fail(line.words[0] + " takes " + what);
  }

  // A value that must fit its column of the agent tables.
  bool fits(const std::string& value, int longest, const char* what) {
    // Length is counted in bytes, and a value of exactly `longest` is accepted.
    if (static_cast<int>(value.size()) <= longest) return true;
    return fail(std::string(what) + " " + value + " is longer than " + std::to_string(longest) + " characters");
  }

  // With several unknown keys the message names the first in sorted order, not the first on the
  // line.
  bool onlyKeys(const Line& line, std::initializer_list<std::string_view> keys) {
    for (const auto& [key, value] : line.items) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) return fail("unknown key " + key);
    }
    return true;
  }

  // nullopt means the value was refused and the reason is already set. A missing key is no error:
  // it gives the fallback, which is not held against low and high. Callers that require a key
  // therefore test for its presence themselves.
  std::optional<int> number(const Line& line, const char* key, int fallback, int low, int high) {
    const auto found = line.items.find(key);
    if (found == line.items.end()) return fallback;
    const std::string& text = found->second;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is caught
    // only by the test that end is the end of the text. Empty, overflowing and "+5" values come
    // back as an error in ec.
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
      fail(std::string(key) + "=" + text + " is not a number from " + std::to_string(low) + " to " +
           std::to_string(high));
      return std::nullopt;
    }
    return value;
  }

  // The fallback stands in for a missing key only. A key given with nothing after '=' yields the
  // empty string, so "state=" ends as an unknown state, not as the default.
  std::string text(const Line& line, const char* key, const std::string& fallback = {}) {
    const auto found = line.items.find(key);
    return found == line.items.end() ? fallback : found->second;
  }

  // Reports no error itself, so that each caller can word its own; `out` is left as it was when
  // the name is not found.
  template <class T, std::size_t N>
  bool named(const std::pair<const char*, T> (&table)[N], const std::string& name, T* out) {
    for (const auto& [text, value] : table) {
      if (name == text) {
        *out = value;
        return true;
      }
    }
    return false;
  }

  // Each token starts as its own table name, so a tables line need only list the ones that differ.
  static AgentTableNames defaultTables(const std::string& schema) {
    AgentTableNames names;
    names.schema = schema;
    for (int i = 0; i < kTableTokenCount; ++i) names.tables[i] = kTokenNames[i];
    return names;
  }

  bool chunk(const Line& line) {
    if (!names(line, 1, "one number")) return false;
    const std::string& value = line.words[1];
    int n = 0;
    // The number is a positional word, not an item, so number() cannot read it; the same
    // whole-text and range checks are repeated here.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > Simulation::kLongestChunk) {
      return fail("chunk " + value + " is not a number from 1 to " + std::to_string(Simulation::kLongestChunk));
    }
    sim_.chunk = n;
    return true;
  }

  bool tables(const Line& line) {
    if (!names(line, 1, "the schema name")) return false;
    AgentTableNames names = defaultTables(line.words[1]);
    // The keys are the table tokens themselves, so this loop does the work of onlyKeys as well.
    for (const auto& [key, value] : line.items) {
      const auto token = std::find(std::begin(kTokenNames), std::end(kTokenNames), key);
      if (token == std::end(kTokenNames)) return fail("unknown table token " + key);
      if (value.empty()) return fail("table token " + key + " without a name");
      // The token's position is its index: GETRESOURCE=GR is found at position 3 and sets
      // tables[3] to "GR".
      names.tables[token - std::begin(kTokenNames)] = value;
    }
    for (const AgentTableNames& other : sim_.tables) {
      if (other.schema == names.schema) return fail("tables " + names.schema + " given twice");
    }
    sim_.tables.push_back(std::move(names));
    return true;
  }

  // The default is spelled out as text and passes the same test as a given value.
  bool yesNo(const Line& line, const char* key, bool fallback, bool* out) {
    const std::string value = text(line, key, fallback ? "yes" : "no");
    if (value != "yes" && value != "no") return fail(std::string(key) + "=" + value + " is not yes or no");
    *out = value == "yes";
    return true;
  }

  // Only whether readAttributes yields a result matters here. The parsed form is dropped, and
  // callers store the text as written.
  bool attributeText(const std::string& value, const char* key) {
    if (readAttributes(value)) return true;
    return fail(std::string(key) + " is not an attribute text: " + value);
  }

  const SimulatedNode* findNode(const std::string& name) const {
    for (const SimulatedNode& node : sim_.nodes) {
      if (node.name == name) return &node;
    }
    return nullptr;
  }

  // Finds queue managers too, as they share the list with plain systems. The pointer goes into
  // sim_.systems and dies when that vector grows, so use it before the next system is pushed. It
  // is not const because resource and object lines add to the system they find.
  SimulatedSystem* findSystem(const std::string& name) {
    for (SimulatedSystem& system : sim_.systems) {
      if (system.name == name) return &system;
    }
    return nullptr;
  }

  bool node(const Line& line) {
    if (!names(line, 1, "the node name") ||
        !onlyKeys(line, {"thru", "product", "version", "affinities", "online", "properties"})) {
      return false;
    }
    SimulatedNode node;
    node.name = line.words[1];
    if (findNode(node.name) != nullptr) return fail("node " + node.name + " declared twice");
    node.thru = text(line, "thru", node.name);
    node.product = text(line, "product");
    node.version = text(line, "version");
    node.affinities = text(line, "affinities");
    node.properties = text(line, "properties");
    // Kept for finish(), which may refuse this node after all lines have been read.
    node.line = number_;
    if (!fits(node.name, kLongestNode, "node") || !fits(node.thru, kLongestNode, "node")) return false;
    if (!yesNo(line, "online", true, &node.online) || !attributeText(node.properties, "properties")) return false;
    sim_.nodes.push_back(std::move(node));
    return true;
  }

  bool system(const Line& line) {
    if (!names(line, 1, "the system name") ||
        !onlyKeys(line, {"node", "application", "version", "platform", "state"})) {
      return false;
    }
    SimulatedSystem system;
    system.name = line.words[1];
    // Names are unique across system and qmgr lines together, since both kinds are stored in the
    // same list.
    if (findSystem(system.name) != nullptr) return fail("system " + system.name + " declared twice");
    system.node = text(line, "node");
    system.application = text(line, "application");
    // A missing key and an empty value both read as the empty string, so one test covers both.
    if (system.node.empty() || system.application.empty()) return fail("system needs node= and application=");
    if (findNode(system.node) == nullptr) return fail("system " + system.name + " names unknown node " + system.node);
    system.version = text(line, "version");
    if (!fits(system.name, kLongestName, "system") ||
        !fits(system.application, kLongestApplication, "application") ||
        !fits(system.version, kLongestVersion, "version")) {
      return false;
    }
    const std::optional<int> platform = number(line, "platform", 0, 0, 65535);
    if (!platform) return false;
    system.platform = *platform;
    // A plain system starts connected, whereas a queue manager starts running.
    const std::string state = text(line, "state", "connected");
    if (!named(kStateNames, state, &system.state)) return fail("unknown state " + state);
    sim_.systems.push_back(std::move(system));
    return true;
  }

  bool resource(const Line& line) {
    if (!names(line, 2, "the system and the resource name") || !onlyKeys(line, {"type", "attributes"})) return false;
    SimulatedSystem* system = findSystem(line.words[1]);
    if (system == nullptr) return fail("resource of unknown system " + line.words[1]);
    SimulatedResource resource;
    resource.name = line.words[2];
    if (!fits(resource.name, kLongestName, "resource")) return false;
    // Needed apart from the range check below: for a missing key number() would return its
    // fallback 0 although the range starts at 1.
    if (line.items.find("type") == line.items.end()) return fail("resource needs type=");
    const std::optional<int> type = number(line, "type", 0, 1, 0x7FFFFFFF);
    if (!type) return false;
    resource.type = *type;
    // Name and type together identify a resource, so one name may appear again under another type.
    for (const SimulatedResource& other : system->resources) {
      if (other.name == resource.name && other.type == resource.type) {
        return fail("resource " + resource.name + " of type " + std::to_string(resource.type) + " declared twice");
      }
    }
    resource.attributes = text(line, "attributes");
    if (!attributeText(resource.attributes, "attributes")) return false;
    system->resources.push_back(std::move(resource));
    return true;
  }

  bool fault(const Line& line) {
    if (!names(line, 3, "the node, the statement and the fault") || !onlyKeys(line, {"count", "status", "reason", "ms"})) {
      return false;
    }
    SimulatedFault fault;
    fault.node = line.words[1];
    if (findNode(fault.node) == nullptr) return fail("fault of unknown node " + fault.node);
    fault.allStatements = line.words[2] == "all";
    // With "all" the lookup is skipped and fault.statement keeps its default, which then has no
    // meaning; read it only when allStatements is false.
    if (!fault.allStatements && !named(kStatementNames, line.words[2], &fault.statement)) {
      return fail("unknown statement " + line.words[2]);
    }
    if (!named(kFaultNames, line.words[3], &fault.kind)) return fail("unknown fault " + line.words[3]);
    // Each value is read only if the one before it was accepted, so the first error message
    // survives and testing the last optional covers all four. With count=0, count is empty, and so
    // are status, reason and ms in turn.
    const std::optional<int> count = number(line, "count", 1, 1, 1000000);
    const std::optional<int> status = count ? number(line, "status", fault.status, 1, 0x7FFFFFFF) : std::nullopt;
    const std::optional<int> reason = status ? number(line, "reason", 0, 0, 0x7FFFFFFF) : std::nullopt;
    const std::optional<int> ms = reason ? number(line, "ms", 0, 0, 3600000) : std::nullopt;
    if (!ms) return false;
    // ms falls back to 0, so this refuses both a missing ms and an explicit ms=0.
    if (fault.kind == FaultKind::kDelay && *ms == 0) return fail("delay needs ms=");
    // Statuses the engine gives meanings of its own are not an agent's open failure.
    if (fault.kind == FaultKind::kOpenFailure && (*status == 2 || *status == 302 || *status == 514)) {
      return fail("status=" + std::to_string(*status) + " is an engine status, not an open failure");
    }
    fault.count = *count;
    fault.status = *status;
    fault.reason = *reason;
    fault.ms = *ms;
    sim_.faults.push_back(fault);
    return true;
  }

  // The queue manager a line names; fails when there is none.
  SimulatedSystem* queueManager(const std::string& name) {
    SimulatedSystem* system = findSystem(name);
    // A plain system has no traits and is refused here. A queue manager in the absent state
    // passes; a caller that cannot use one has to test the state itself, as object() does.
    if (system == nullptr || !system->qmgr) {
      fail("unknown queue manager " + name);
      return nullptr;
    }
    return system;
  }

  // A number in decimal or, with 0x, in hexadecimal.
  std::optional<int> bits(const std::string& text) {
    // from_chars does not accept a 0x prefix even in base 16, so it is skipped by hand: "0x1F" is
    // read from "1F" as 31.
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    const char* begin = text.data() + (hex ? 2 : 0);
    int value = 0;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value, hex ? 16 : 10);
    // A bare "0x" has no digits left and is refused, as are negative values and anything above the
    // range of int, such as 0x80000000.
    if (begin == text.data() + text.size() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
      fail("level=" + text + " is not a number or none");
      return std::nullopt;
    }
    return value;
  }

  bool qmgr(const Line& line) {
    if (!names(line, 1, "the queue manager name") ||
        !onlyKeys(line, {"node", "platform", "level", "agent-platform", "state", "qsg", "host", "port", "thru",
                         "monitor", "started", "standard", "autodefine", "group", "prototype", "attributes"})) {
      return false;
    }
    SimulatedSystem system;
    system.name = line.words[1];
    if (findSystem(system.name) != nullptr) return fail("system " + system.name + " declared twice");
    system.node = text(line, "node");
    if (system.node.empty()) return fail("qmgr needs node=");
    if (findNode(system.node) == nullptr) return fail("qmgr " + system.name + " names unknown node " + system.node);
    if (!fits(system.name, kLongestName, "queue manager")) return false;
    system.application = "VZ";
    // Required explicitly, since number() would otherwise quietly supply 0.
    if (line.items.find("platform") == line.items.end()) return fail("qmgr needs platform=");
    const std::optional<int> platform = number(line, "platform", 0, 0, 65535);
    if (!platform) return false;
    system.platform = *platform;
    QueueManagerTraits traits;
    const std::string level = text(line, "level", "none");
    if (level == "none") {
      traits.level = kLevelNotReported;
    } else {
      // The level is stored as a number and repeated in decimal as the version: level=0x10 gives
      // 16 and "16". The largest int has ten digits, so the version stays within kLongestVersion.
      const std::optional<int> value = bits(level);
      if (!value) return false;
      traits.level = *value;
    }
    // MGSYSVER carries the level: it must fit there.
    system.version = traits.level == kLevelNotReported ? std::string() : std::to_string(traits.level);
    // Without agent-platform the agent reports the same platform as the queue manager's own.
    const std::optional<int> agentPlatform = number(line, "agent-platform", system.platform, 0, 65535);
    const std::optional<int> port = agentPlatform ? number(line, "port", 0, 0, 65535) : std::nullopt;
    if (!port) return false;
    traits.agentPlatform = *agentPlatform;
    traits.port = *port;
    // Matched by hand because the accepted words differ from those of a system line: "absent" is
    // allowed and "connected" is not.
    const std::string state = text(line, "state", "running");
    if (state == "running") {
      system.state = SystemState::kRunning;
    } else if (state == "stopped") {
      system.state = SystemState::kStopped;
    } else if (state == "absent") {
      system.state = SystemState::kAbsent;
    } else {
      return fail("unknown queue manager state " + state);
    }
    traits.qsg = text(line, "qsg");
    traits.host = text(line, "host");
    traits.thru = text(line, "thru");
    // Only queue managers from earlier lines can be found, so a chain of thru names cannot form a
    // loop. When the lookup fails, queueManager() has already set a reason, which the fuller
    // message here replaces.
    if (!traits.thru.empty() && (traits.thru == system.name || !queueManager(traits.thru))) {
      return fail("qmgr " + system.name + " is reached through unknown queue manager " + traits.thru);
    }
    // The agent that serves the queue manager in between reaches the remote one.
    if (!traits.thru.empty() && findSystem(traits.thru)->node != system.node) {
      return fail("qmgr " + system.name + " is reached through " + traits.thru + " of another node");
    }
    traits.monitor = text(line, "monitor");
    // Unlike thru, this names a node, and the node must already be declared.
    if (!traits.monitor.empty() && findNode(traits.monitor) == nullptr) {
      return fail("qmgr " + system.name + " names unknown monitoring node " + traits.monitor);
    }
    traits.started = text(line, "started", "2000-01-01.00.00.00");
    if (!yesNo(line, "standard", true, &traits.standardObjects) || !yesNo(line, "autodefine", false, &traits.autoDefine)) {
      return false;
    }
    traits.group = text(line, "group");
    traits.prototype = text(line, "prototype");
    // Its own attributes as it starts, over the defaults it reports.
    traits.attributes = text(line, "attributes");
    if (!attributeText(traits.attributes, "attributes")) return false;
    // Comes after platform, level and state have been read, as all three decide which objects are
    // added. An object line further down can still replace one of them.
    if (traits.standardObjects && system.state != SystemState::kAbsent) {
      for (const StandardObject& object : requiredObjects(system.platform, traits.level)) {
        system.resources.push_back(standardResource(object));
      }
    }
    // Having traits is what marks the system as a queue manager for queueManager(). They are moved
    // in only here because the level is still read just above.
    system.qmgr = std::move(traits);
    sim_.systems.push_back(std::move(system));
    return true;
  }

  // KIND NAME of an object line, its resource type in `type`.
  bool objectKind(const std::string& word, int* type) {
    // objectKindOf also knows the queue manager itself as a kind; that is refused, because its
    // attributes are given on the qmgr line.
    const std::optional<int> number = objectKindOf(word);
    if (!number || *number == qobject::kQueueManager) return fail("unknown object kind " + word);
    *type = objectResourceType(*number);
    return true;
  }

  bool object(const Line& line) {
    if (!names(line, 3, "the queue manager, the kind and the object name") || !onlyKeys(line, {"attributes"})) {
      return false;
    }
    SimulatedSystem* system = queueManager(line.words[1]);
    if (system == nullptr) return false;
    if (system->state == SystemState::kAbsent) return fail("object of absent queue manager " + system->name);
    SimulatedResource resource;
    if (!objectKind(line.words[2], &resource.type)) return false;
    resource.name = line.words[3];
    if (!fits(resource.name, kLongestName, "object")) return false;
    resource.attributes = text(line, "attributes");
    if (!attributeText(resource.attributes, "attributes")) return false;
    // The disposition is not a key of its own on the line but is taken out of the attribute text,
    // hence after that text has been checked.
    resource.qsgDisposition = qsgDispositionOf(resource.attributes);
    const auto same = [&](const SimulatedResource& r) {
      return r.name == resource.name && r.type == resource.type && r.qsgDisposition == resource.qsgDisposition;
    };
    // A line break cannot occur inside a word, since the text is cut into lines first, so the
    // joined parts cannot run into each other and two different objects cannot share a key.
    const std::string key = system->name + "\n" + std::to_string(resource.type) + "\n" + resource.name + "\n" +
                            std::to_string(resource.qsgDisposition);
    // Looks in declared_ rather than in the system's resources: a standard object is already among
    // the resources, and declaring it once more by an object line must not count as a duplicate.
    if (std::find(declared_.begin(), declared_.end(), key) != declared_.end()) {
      return fail("object " + line.words[2] + " " + resource.name + " declared twice");
    }
    declared_.push_back(key);
    // A line may give a standard object its own attributes.
    std::erase_if(system->resources, same);
    // `same` reads `resource` by reference, so the erasing has to come before this move. The
    // earlier entry was removed whole: its attributes are replaced by the line's, not merged with
    // them.
    system->resources.push_back(std::move(resource));
    return true;
  }

  bool qfault(const Line& line) {
    // The number of words depends on the fault, which is itself a word, so this minimum is checked
    // before words[2] is read. The exact count follows in each branch: two names for stop and
    // vanish, four for reason and drift.
    if (line.words.size() < 3) return fail("qfault takes the queue manager and the fault");
    QueueManagerFault fault;
    fault.qmgr = line.words[1];
    if (queueManager(fault.qmgr) == nullptr) return false;
    const std::string& kind = line.words[2];
    if (kind == "stop" || kind == "vanish") {
      if (!names(line, 2, "the queue manager and the fault") || !onlyKeys(line, {"after"})) return false;
      fault.kind = kind == "stop" ? QueueManagerFaultKind::kStop : QueueManagerFaultKind::kVanish;
      const std::optional<int> after = number(line, "after", 0, 0, 1000000);
      if (!after) return false;
      fault.after = *after;
    } else if (kind == "reason" || kind == "drift") {
      if (!names(line, 4, "the queue manager, the fault, the kind and the object name")) return false;
      if (!objectKind(line.words[3], &fault.type)) return false;
      // The name is stored as given, without a check that the queue manager holds such an object.
      fault.object = line.words[4];
      if (kind == "reason") {
        if (!onlyKeys(line, {"reason", "count"})) return false;
        // As with a resource's type, the fallback 0 would pass unchecked, so presence is tested
        // first.
        if (line.items.find("reason") == line.items.end()) return fail("qfault reason needs reason=");
        fault.kind = QueueManagerFaultKind::kReason;
        const std::optional<int> reason = number(line, "reason", 0, 1, 0x7FFFFFFF);
        const std::optional<int> count = reason ? number(line, "count", 1, 1, 1000000) : std::nullopt;
        if (!count) return false;
        fault.reason = *reason;
        fault.count = *count;
      } else {
        if (!onlyKeys(line, {"attributes"})) return false;
        fault.kind = QueueManagerFaultKind::kDrift;
        fault.attributes = text(line, "attributes");
        // Refuses both a missing key and an empty text, as a drift without attributes would change
        // nothing.
        if (fault.attributes.empty()) return fail("qfault drift needs attributes=");
        if (!attributeText(fault.attributes, "attributes")) return false;
      }
    } else {
      return fail("unknown queue manager fault " + kind);
    }
    // Fields that the fault's kind does not use keep their defaults, so read them according to
    // kind.
    sim_.qmgrFaults.push_back(std::move(fault));
    return true;
  }

  bool traffic(const Line& line) {
    if (!names(line, 2, "the queue manager and the queue") || !onlyKeys(line, {"put", "get"})) return false;
    if (queueManager(line.words[1]) == nullptr) return false;
    // Filled by position, so the order must match the members of QueueTraffic: queue manager,
    // queue, put, get.
    QueueTraffic traffic{line.words[1], line.words[2], 0, 0};
    const std::optional<int> put = number(line, "put", 0, 0, 1000000);
    const std::optional<int> get = put ? number(line, "get", 0, 0, 1000000) : std::nullopt;
    if (!get) return false;
    // Either count alone is enough; only a line where both are zero or missing is refused.
    if (*put == 0 && *get == 0) return fail("traffic needs put= or get=");
    traffic.put = *put;
    traffic.get = *get;
    sim_.traffic.push_back(std::move(traffic));
    return true;
  }

  Simulation& sim_;
  std::vector<std::string> declared_;  // the objects that object lines declared
  // The line being handled, set by line() and copied into each node for finish().
  int number_ = 0;
  // Null until the first call of line(); afterwards it points to that caller's string.
  std::string* why_ = nullptr;
};

}  // namespace

const char* tableTokenName(TableToken token) { return kTokenNames[static_cast<int>(token)]; }

// The returned pointer is to a string literal and stays valid for the whole run.
const char* statementName(StatementKind kind) {
  for (const auto& [name, named] : kStatementNames) {
    if (named == kind) return name;
  }
  return "?";
}

bool parseSimulation(std::string_view text, Simulation* out, std::string* error) {
  // Filled locally and moved out at the end, so a refused text leaves `out` untouched.
  Simulation sim;
  Parser parser(&sim);
  int number = 0;
  std::string why;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in a message matches what an editor shows.
    ++number;
    const std::size_t end = text.find('\n');
    // When there is no further line break, end is npos and substr takes the rest, so a last line
    // without one is still read. A line break at the very end does not produce an extra empty
    // line.
    std::string_view lineText = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Drops the carriage return of a CRLF line end, which would otherwise become part of the last
    // word or value.
    if (!lineText.empty() && lineText.back() == '\r') lineText.remove_suffix(1);
    if (lineText.find('\0') != std::string_view::npos) {
      *error = "line " + std::to_string(number) + ": NUL byte in the line";
      return false;
    }
    const std::size_t first = lineText.find_first_not_of(" \t");
    // '#' starts a comment only as the first character after blanks; further along the line it is
    // ordinary text. The NUL test above comes first and so covers comment lines as well.
    if (first == std::string_view::npos || lineText[first] == '#') continue;
    const std::optional<Line> line = splitLine(lineText, &why);
    bool ok = line.has_value();
    // The parser reads words[0] without looking, so a line such as "thru=B" must be stopped here.
    if (ok && line->words.empty()) {
      why = "key=value items without a keyword";
      ok = false;
    }
    if (ok) ok = parser.line(*line, number, &why);
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  // finish() writes the complete message straight into `error`, so no line prefix is added here.
  if (!parser.finish(error)) return false;
  *out = std::move(sim);
  return true;
}

bool loadSimulationFile(const std::string& path, Simulation* out, std::string* error) {
  std::string text;
  if (!readPlainTextFile(path, kMaxSimulationFileBytes, "simulation file", &text, error)) return false;
  if (!parseSimulation(text, out, error)) {
    *error = "simulation file " + path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace zebhost::agentsim
