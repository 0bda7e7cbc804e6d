/*
 * Keeps the agent endpoints in one mutex-guarded list in registration order; lookups scan it, and
 * the merged table list lets earlier registrations win. Entries are shared pointers, so an
 * endpoint already handed out outlives a concurrent remove. Endpoint code, destructors included,
 * runs with the mutex free.
 */
#include "host/sqlfront/agent_endpoint.h"

#include <algorithm>
#include <utility>

namespace zebhost {

bool AgentEndpointRegistry::add(const std::string& originNode, std::shared_ptr<AgentEndpoint> endpoint) {
  if (originNode.empty() || !endpoint) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.node == originNode; }))
    return false;
  entries_.push_back(Entry{originNode, std::move(endpoint)});
  return true;
}

bool AgentEndpointRegistry::remove(const std::string& originNode) {
  std::shared_ptr<AgentEndpoint> removed;  // released outside the lock
  // Declared after the pointer above, the lock is destroyed before it, so an endpoint whose last
  // reference goes here is destroyed with the mutex free.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.node == originNode; });
  if (it == entries_.end()) return false;
  removed = std::move(it->endpoint);
  entries_.erase(it);
  return true;
}

std::shared_ptr<AgentEndpoint> AgentEndpointRegistry::find(const std::string& originNode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.node == originNode) return e.endpoint;
  }
  return nullptr;
}

std::vector<AgentTable> AgentEndpointRegistry::tables() const {
  std::vector<std::shared_ptr<AgentEndpoint>> endpoints;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) endpoints.push_back(e.endpoint);
  }
  // Asked outside the lock: an endpoint may take its time or register others.
  std::vector<AgentTable> tables;
  for (const auto& endpoint : endpoints) {
    for (AgentTable& table : endpoint->tables()) {
      // Only application and table are compared, so differing columns in a later description of
      // the same table are dropped.
      const bool known = std::any_of(tables.begin(), tables.end(), [&](const AgentTable& t) {
        return t.application == table.application && t.table == table.table;
      });
      if (!known) tables.push_back(std::move(table));
    }
  }
  return tables;
}

AgentEndpointRegistry& processAgentEndpoints() {
  static AgentEndpointRegistry registry;
  return registry;
}

}  // namespace zebhost
