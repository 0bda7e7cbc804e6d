#include "host/sqlfront/remote_agent.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "host/node_table.h"
#include "host/setting_report.h"
#include "host/settings.h"
#include "host/sqlfront/sql_client.h"
#include "host/trace.h"

namespace zebhost {
namespace {

constexpr const char* kUnit = "AGENTLINK";
constinit const TraceUnit kTrace(kUnit);

std::int32_t readInt32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(value);
}

// The values of a DataRow body; nullopt when it is out of shape.
std::optional<std::vector<std::optional<std::string>>> rowValues(std::string_view body) {
  if (body.size() < 2) return std::nullopt;
  const std::size_t count = static_cast<std::uint16_t>(static_cast<unsigned char>(body[0]) << 8 |
                                                       static_cast<unsigned char>(body[1]));
  std::vector<std::optional<std::string>> values;
  std::size_t at = 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 4 > body.size()) return std::nullopt;
    const std::int32_t length = readInt32(body, at);
    at += 4;
    if (length < 0) {
      values.emplace_back(std::nullopt);
      continue;
    }
    if (at + static_cast<std::size_t>(length) > body.size()) return std::nullopt;
    values.emplace_back(std::string(body.substr(at, static_cast<std::size_t>(length))));
    at += static_cast<std::size_t>(length);
  }
  return values;
}

// The message of an ErrorResponse body.
std::string errorMessage(std::string_view body) {
  while (!body.empty() && body[0] != '\0') {
    const auto end = body.find('\0', 1);
    if (end == std::string_view::npos) break;
    if (body[0] == 'M') return std::string(body.substr(1, end - 1));
    body.remove_prefix(end + 1);
  }
  return {};
}

std::string frontendQuery(const std::string& text) {
  std::string out(1, 'Q');
  const std::uint32_t length = static_cast<std::uint32_t>(text.size() + 5);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  out += text;
  out.push_back('\0');
  return out;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    std::string item = text.substr(from, comma - from);
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) items.push_back(item);
    from = comma + 1;
  }
  return items;
}

// An address with a "/" names the folder of a Unix socket; any other is host:port.
bool isSocketFolder(const std::string& address) { return address.find('/') != std::string::npos; }

std::chrono::milliseconds secondsSetting(const char* name, std::chrono::milliseconds fallback) {
  const long long seconds = decimalSettingValue(
      name, findSetting(name), std::chrono::duration_cast<std::chrono::seconds>(fallback).count(), 1, 3600);
  return std::chrono::seconds(seconds);
}

}  // namespace

std::string agentwire::statementText(const AgentStatement& statement, const std::vector<AgentTable>& tables) {
  const AgentTable* table = nullptr;
  for (const AgentTable& t : tables) {
    if (t.application == statement.application && t.table == statement.table) table = &t;
  }
  const auto integer = [&](const std::string& column) {
    if (table == nullptr) return false;
    for (const AgentColumn& c : table->columns) {
      if (c.name == column) return sqltype::isInteger(c.type);
    }
    return false;
  };
  std::string text = "SELECT ";
  for (std::size_t i = 0; i < statement.columns.size(); ++i) text += (i ? ", " : "") + statement.columns[i];
  text += " FROM " + statement.application + "." + statement.table + " AT(\"" + statement.node + "\")";
  const char* joint = " WHERE ";
  for (const AgentMarker& marker : statement.markers) {
    text += joint + marker.name + " = ";
    if (integer(marker.name)) {
      text += marker.value && !marker.value->empty() ? *marker.value : "0";
    } else {
      text += sqlfront::sqlLiteral(marker.value.value_or(""));
    }
    joint = " AND ";
  }
  if (!statement.timeout.empty()) {
    text += std::string(joint) + "SYSTEM.PARMA(\"TIMEOUT\", " + sqlfront::sqlLiteral(statement.timeout) + ", " +
            std::to_string(statement.timeout.size()) + ")";
  }
  return text;
}

namespace {

// A count the process sends: decimal digits alone, no larger than an int holds.
std::optional<int> countOf(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || text.empty() ||
      text.front() == '-') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

agentwire::ReplyReader::Step agentwire::ReplyReader::take(char type, std::string_view body) {
  if (type == 'D') {
    // A failed open has no rows: a process that sends one after it is out of step.
    if (reply_.openStatus != 0) return kOutOfShape;
    auto values = rowValues(body);
    if (!values || values->size() != columns_ + 1 || !values->back()) return kOutOfShape;
    const std::optional<int> notReady = countOf(*values->back());
    if (!notReady) return kOutOfShape;
    values->pop_back();
    reply_.rows.push_back(AgentRow{std::move(*values), *notReady});
  } else if (type == 'C') {
    // The tag's count runs from the word to the tag's end (its NUL).
    const std::size_t at = body.find(kNotReadyTag);
    if (at != std::string_view::npos) {
      std::string_view count = body.substr(at + std::string_view(kNotReadyTag).size());
      count = count.substr(0, count.find('\0'));
      while (!count.empty() && count.front() == ' ') count.remove_prefix(1);
      const std::optional<int> notReady = countOf(count);
      if (!notReady) return kOutOfShape;
      reply_.notReadyAtEnd = *notReady;
    }
  } else if (type == 'E') {
    const std::string message = errorMessage(body);
    const std::size_t at = message.find(kOpenStatusText);
    reply_.rows.clear();
    // A status that is not a number an int holds leaves 0: the agents count as offline.
    std::int32_t status = 0;
    if (at != std::string::npos) {
      const char* from = message.data() + at + std::string_view(kOpenStatusText).size();
      std::from_chars(from, message.data() + message.size(), status);
    }
    reply_.openStatus = status != 0 ? status : kRemoteAgentOfflineStatus;
  } else if (type == 'Z') {
    return kDone;
  }
  return kMore;
}

// One address: its client, what the process described, and the endpoint it registers.
class RemoteAgents::Link : public AgentEndpoint, public std::enable_shared_from_this<Link> {
 public:
  Link(std::string address, const Options& options, NodeTable& nodes, AgentEndpointRegistry& registry)
      : address_(std::move(address)), client_(options.tls, options.timeouts), nodes_(nodes), registry_(registry) {
    target_.user = options.user;
    target_.password = options.password;
    if (isSocketFolder(address_)) {
      target_.host = std::filesystem::absolute(address_).lexically_normal().string();
      target_.port = options.port;
      // The socket takes the peer's own name only.
      const passwd* me = ::getpwuid(::geteuid());
      target_.user = me != nullptr ? me->pw_name : "";
    } else {
      const std::size_t colon = address_.rfind(':');
      target_.host = address_.substr(0, colon);
      target_.port = colon == std::string::npos ? "" : address_.substr(colon + 1);
      if (target_.host.size() > 2 && target_.host.front() == '[' && target_.host.back() == ']')
        target_.host = target_.host.substr(1, target_.host.size() - 2);
    }
  }

  const std::string& address() const { return address_; }
  // Read without the link's mutex, so a watcher is never held up by a check under way.
  bool up() const { return up_.load(); }

  // Asked when a plan is made: never held up by a statement running on the link.
  std::vector<AgentTable> tables() const override {
    std::lock_guard<std::mutex> lock(tablesMutex_);
    return tables_;
  }

  AgentReply answer(const AgentStatement& statement) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!client_.connected() && !connectLocked()) return AgentReply{kRemoteAgentOfflineStatus, {}, 0};
    if (!client_.send(frontendQuery(agentwire::statementText(statement, tables())))) {
      loseLocked("the statement could not be sent");
      return AgentReply{kRemoteAgentOfflineStatus, {}, 0};
    }
    agentwire::ReplyReader reader(statement.columns.size());
    for (;;) {
      char type = 0;
      std::string body;
      if (!client_.nextMessage(&type, &body)) {
        loseLocked("no reply within the read time-out, or the process closed the connection");
        return AgentReply{kRemoteAgentOfflineStatus, {}, 0};
      }
      const agentwire::ReplyReader::Step step = reader.take(type, body);
      if (step == agentwire::ReplyReader::kOutOfShape) {
        loseLocked("a reply out of shape");
        return AgentReply{kRemoteAgentOfflineStatus, {}, 0};
      }
      if (step == agentwire::ReplyReader::kDone) return std::move(reader.reply());
    }
  }

  // Connects when down; when up and idle, finds out whether the process still answers.
  // A process that ended has closed the connection; one that is stopped, or whose machine
  // is gone, leaves it open and silent, so the link asks it a question and gives it the
  // read time-out to answer.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // a statement runs on it: it is alive or finds out itself
    if (!client_.connected()) {
      connectLocked();
      return;
    }
    pollfd idle{client_.descriptor(), POLLIN, 0};
    if (::poll(&idle, 1, 0) > 0) {
      loseLocked("the process closed the connection");
      return;
    }
    if (!queryLocked(agentwire::kNodesQuery, 6)) loseLocked("no answer to the check within the read time-out");
  }

 private:
  // The rows of a description query; nullopt when the link failed meanwhile.
  std::optional<std::vector<std::vector<std::optional<std::string>>>> queryLocked(const char* text,
                                                                                  std::size_t columns) {
    if (!client_.send(frontendQuery(text))) return std::nullopt;
    std::vector<std::vector<std::optional<std::string>>> rows;
    bool failed = false;
    for (;;) {
      char type = 0;
      std::string body;
      if (!client_.nextMessage(&type, &body)) return std::nullopt;
      if (type == 'D') {
        auto values = rowValues(body);
        if (!values || values->size() != columns) return std::nullopt;
        rows.push_back(std::move(*values));
      } else if (type == 'E') {
        failed = true;
      } else if (type == 'Z') {
        if (failed) return std::nullopt;
        return rows;
      }
    }
  }

  bool connectLocked() {
    std::string error;
    if (!client_.connect(target_, &error)) {
      if (kTrace.on(kTraceFlow)) tracePrintf(kUnit, "agents at %s not reached: %s", address_.c_str(), error.c_str());
      return false;
    }
    const auto tables = queryLocked(agentwire::kTablesQuery, 5);
    const auto nodes = tables ? queryLocked(agentwire::kNodesQuery, 6) : std::nullopt;
    if (!nodes) {
      client_.close();
      if (kTrace.on(kTraceError)) tracePrintf(kUnit, "agents at %s did not describe themselves", address_.c_str());
      return false;
    }
    std::vector<AgentTable> described;
    for (const auto& row : *tables) {
      const std::string application = row[0].value_or("");
      const std::string name = row[1].value_or("");
      auto table = std::find_if(described.begin(), described.end(), [&](const AgentTable& t) {
        return t.application == application && t.table == name;
      });
      if (table == described.end()) table = described.insert(described.end(), AgentTable{application, name, {}});
      table->columns.push_back({row[2].value_or(""), static_cast<std::uint16_t>(std::atoi(row[3].value_or("").c_str())),
                                static_cast<std::uint16_t>(std::atoi(row[4].value_or("").c_str()))});
    }
    {
      std::lock_guard<std::mutex> lock(tablesMutex_);
      tables_ = std::move(described);
    }
    nodeNames_.clear();
    for (const auto& row : *nodes) {
      NodeRegistration registration{row[0].value_or(""), row[1].value_or(""), "Y", "", row[2].value_or(""),
                                    row[3].value_or(""), row[4].value_or(""), ""};
      if (nodes_.insertNode(registration) > NodeTable::kAlreadyRegistered) continue;
      nodes_.setAddress(registration.node, address_);
      nodes_.setOnline(registration.node, row[5].value_or("") == "Y");
      nodeNames_.push_back(registration.node);
      // Statements reach the agent through its own node or the node it is reached through.
      for (const std::string& node : {registration.node, registration.realNode}) {
        const std::shared_ptr<AgentEndpoint> known = registry_.find(node);
        if (known == nullptr) {
          registry_.add(node, shared_from_this());
        } else if (known.get() != this && kTrace.on(kTraceError)) {
          tracePrintf(kUnit, "node %s of the agents at %s has another endpoint already", node.c_str(),
                      address_.c_str());
        }
      }
    }
    up_.store(true);
    if (kTrace.on(kTraceFlow))
      tracePrintf(kUnit, "agents at %s reached: %zu nodes", address_.c_str(), nodeNames_.size());
    return true;
  }

  void loseLocked(const char* why) {
    client_.close();
    up_.store(false);
    for (const std::string& node : nodeNames_) nodes_.setOnline(node, false);
    if (kTrace.on(kTraceError)) tracePrintf(kUnit, "agents at %s lost: %s", address_.c_str(), why);
  }

  const std::string address_;
  sqlfront::SecureClient::Target target_;
  mutable std::mutex mutex_;  // one statement at a time on the connection
  sqlfront::SecureClient client_;
  std::atomic<bool> up_{false};  // connected and described; set under mutex_
  mutable std::mutex tablesMutex_;  // taken alone or inside mutex_
  std::vector<AgentTable> tables_;  // what the process last described, under tablesMutex_
  std::vector<std::string> nodeNames_;
  NodeTable& nodes_;
  AgentEndpointRegistry& registry_;
};

bool RemoteAgents::optionsFromSettings(Options* options, std::string* error) {
  options->addresses = splitList(getSetting("ZEB_AGENT_ADDRESSES", ""));
  options->timeouts.connect = secondsSetting("ZEB_AGENT_CONNECT_TIMEOUT", options->timeouts.connect);
  options->timeouts.read = secondsSetting("ZEB_AGENT_READ_TIMEOUT", options->timeouts.read);
  const bool tcp = std::any_of(options->addresses.begin(), options->addresses.end(),
                               [](const std::string& a) { return !isSocketFolder(a); });
  if (!tcp) return true;
  options->user = getSetting("ZEB_AGENT_USER", "");
  options->password = getSetting("ZEB_AGENT_PASSWORD", "");
  if (options->user.empty()) {
    *error = "ZEB_AGENT_ADDRESSES names agents over TCP, and ZEB_AGENT_USER names no user to log on as";
    return false;
  }
  options->tls = sqlfront::SecureClient::contextFromSettings(error);
  return options->tls != nullptr;
}

RemoteAgents::RemoteAgents(Options options, NodeTable& nodes, AgentEndpointRegistry& registry)
    : retry_(options.retry) {
  for (const std::string& address : options.addresses)
    links_.push_back(std::make_shared<Link>(address, options, nodes, registry));
}

RemoteAgents::~RemoteAgents() { stop(); }

void RemoteAgents::pass() {
  // Each link on a thread of its own: an address that takes its whole connect time-out to
  // fail holds up no other link's connect or check.
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < links_.size(); ++i) others.emplace_back([link = links_[i]] { link->pass(); });
  if (!links_.empty()) links_.front()->pass();
  for (std::thread& other : others) other.join();
}

void RemoteAgents::start() {
  if (!threads_.empty()) return;
  // Each link passes on its own thread and period, for the same reason as in pass.
  for (const auto& link : links_) {
    threads_.emplace_back([this, link] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping_) {
        lock.unlock();
        link->pass();
        lock.lock();
        wake_.wait_for(lock, retry_, [this] { return stopping_; });
      }
    });
  }
}

void RemoteAgents::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

std::vector<std::pair<std::string, bool>> RemoteAgents::links() const {
  std::vector<std::pair<std::string, bool>> states;
  for (const auto& link : links_) states.emplace_back(link->address(), link->up());
  return states;
}

}  // namespace zebhost
