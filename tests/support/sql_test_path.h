#pragma once
// A host SQL path for tests over the real SQL engine: the engine of a node table and an
// endpoint registry of the test's own, one scripted agent endpoint registered under a
// node, and a resource manager whose services the test controls: the sleeps a fetch
// makes are counted, not slept; the SQL trace, the host's shutdown and the settings are
// switches. Thread-safe where the engine and manager are; the agent's script and
// records are guarded by its own mutex.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/sql_resource_manager.h"
#include "foundation/message_log.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/sql_engine.h"

namespace zebtest {

// Answers every statement on its tables with the scripted reply and records what it was
// asked. Its one application is "TAPP".
class ScriptedAgentEndpoint : public zebhost::AgentEndpoint {
 public:
  static constexpr const char* kApplication = "TAPP";

  std::vector<zebhost::AgentTable> tables() const override;
  zebhost::AgentReply answer(const zebhost::AgentStatement& statement) override;

  void setReply(zebhost::AgentReply reply);
  // Called at the start of every answer, on the opening thread.
  void onAnswer(std::function<void()> hook);
  std::vector<zebhost::AgentStatement> asked() const;
  int answered() const;

 private:
  mutable std::mutex mutex_;
  zebhost::AgentReply reply_;
  std::function<void()> hook_;
  std::vector<zebhost::AgentStatement> asked_;
};

class SqlTestPath {
 public:
  // The agent's node, the thru node its statements name in AT("...").
  static constexpr const char* kAgentNode = "NODEA";

  // `singleThread` is the value of "ZEB_SINGLE_THREAD_SQL" (none when null); with
  // `open` false the manager is made without a server name and its path stays closed.
  explicit SqlTestPath(const char* singleThread = nullptr, bool open = true);
  ~SqlTestPath();

  CM_SQL_ResourceManager& manager() { return *manager_; }
  // Deletes the manager (its pools, sets and requests) at once.
  void deleteManager() { manager_.reset(); }
  zebhost::SqlEngine& engine() { return engine_; }
  zebhost::NodeTable& nodes() { return nodes_; }
  ScriptedAgentEndpoint& agent() { return *agent_; }
  zebhost::AgentEndpointRegistry& agents() { return agents_; }

  int sleeps() const { return sleeps_.load(); }
  std::int64_t sleptMilliseconds() const { return sleptMilliseconds_.load(); }
  void setTraceActive(bool active) { traceActive_ = active; }
  void setShuttingDown(bool stopping) { shuttingDown_ = stopping; }

  // An agent statement of the type code with the test application's tokens in place.
  static std::string agentText(int typeCode);
  // The text with "&APP&", the table tokens and the time-out tokens in place.
  static std::string substituteTokens(const std::string& text);

 private:
  zebhost::NodeTable nodes_;
  zebhost::AgentEndpointRegistry agents_;
  zebhost::SqlEngine engine_;
  std::shared_ptr<ScriptedAgentEndpoint> agent_;
  CM_Log log_;
  std::atomic<int> sleeps_{0};
  std::atomic<std::int64_t> sleptMilliseconds_{0};
  std::atomic<bool> traceActive_{false};
  std::atomic<bool> shuttingDown_{false};
  std::optional<std::string> singleThread_;
  std::unique_ptr<CM_SQL_ResourceManager> manager_;
};

}  // namespace zebtest
