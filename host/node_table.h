#pragma once
// The hub's table of nodes: nodes register under their own name (with the real node of
// the server that hosts them, their product, version and affinities) and are online or
// offline; the SQL front serves the table to clients as the node-status table, and the
// configuration reads it to learn whether its node is online. A registered node starts
// offline until the hub sees it online. Thread-safe: one mutex guards the table.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zebhost {

// What a node gives the hub when it registers.
struct NodeRegistration {
  std::string node;        // the node's own (origin) name
  std::string realNode;    // the real node of the server that hosts it
  std::string status;      // "Y" asks for the node to be kept
  std::string nodeClass;   // the kind of node
  std::string product;
  std::string version;
  std::string affinities;  // the node's affinity text
  std::string interval;    // minutes between the node's re-registrations
};

// One row of the node-status table.
struct NodeStatus {
  NodeRegistration registration;
  bool online = false;
  int registrations = 0;  // how many times the node registered
  // Where the node's agents are reached when they run in a process of their own (a Unix
  // socket folder or host:port); empty for agents in this process.
  std::string address;
};

class NodeTable {
 public:
  // Answers of insertNode.
  static constexpr int kInserted = 0;
  static constexpr int kAlreadyRegistered = 1541;  // the registration was renewed
  static constexpr int kMissingName = 1542;        // no node or real node name
  static constexpr int kHubUnavailable = 1543;     // the hub takes no registrations now

  // Registers the node, or renews its registration (its online state is kept).
  int insertNode(const NodeRegistration& registration);
  // Sets the node online or offline; false for a node that is not registered.
  bool setOnline(const std::string& node, bool online);
  // Records where the node's agents are reached; false for a node that is not registered.
  bool setAddress(const std::string& node, const std::string& address);
  // While false every registration answers kHubUnavailable.
  void setAccepting(bool accepting);
  // Told of every registration the hub took (new or renewed), after the table changed
  // and outside its mutex, so the listener may use the table; an empty one stops it.
  using RegistrationListener = std::function<void(const NodeRegistration&)>;
  void setRegistrationListener(RegistrationListener listener);

  std::optional<NodeStatus> find(const std::string& node) const;
  // The rows whose affinities match the pattern (a trailing '*' matches any rest, as in
  // the node-status query) and, when given, whose node is `node`; in registration order.
  std::vector<NodeStatus> select(const std::string& affinityPattern, const std::string* node) const;

 private:
  mutable std::mutex mutex_;
  std::vector<NodeStatus> rows_;
  bool accepting_ = true;
  std::shared_ptr<const RegistrationListener> listener_;
};

// True when the text matches the pattern: equal, or beginning with the pattern's text
// before a trailing '*'.
bool affinityMatches(const std::string& pattern, const std::string& affinities);

// The hub's node table of this process.
NodeTable& processNodeTable();

}  // namespace zebhost
