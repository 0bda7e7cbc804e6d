#pragma once
// Agents in a process of their own (`zebhost agentsim`), reached over the SQL protocol:
// on the same machine through the agents' Unix socket (the peer's credentials log on), or
// from another machine over TCP with TLS and SCRAM-SHA-256. Each agent statement goes as
// one simple query with its marker values written as literals; the agents' process parses
// it with the same grammar and answers the reply rows, each with its count of "not ready"
// fetches in a last column, the ones after the last row in the command tag, and a failed
// open as an error carrying its status.
//
// RemoteAgents keeps one link per address. A link that connects asks the process for its
// tables and nodes, registers the nodes in the node table (with the address, online as
// the process declares them) and itself as the agent endpoint of each node. A lost link
// (the process killed, the network gone, a reply slower than the read time-out) makes its
// nodes offline at once, never a hang: its statements fail with the offline status. The
// links are tried again on every pass (`pass`, run by the caller, or each link's own
// thread of `start` every retry period); a process that is back makes its nodes online
// again. Each link connects and is checked on a thread of its own, so an address that
// does not answer delays no other; an idle link is checked by a question to its process,
// so a process that stopped without closing the connection is found too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/secure_client.h"

namespace zebhost {

class NodeTable;

namespace agentwire {
// The queries a manager asks the agents' process besides agent statements.
inline constexpr const char* kTablesQuery =
    "SELECT APPLICATION, TABLENAME, COLUMNNAME, TYPE, MAXLENGTH FROM ZEBAGENT_TABLES";
inline constexpr const char* kNodesQuery =
    "SELECT NODE, THRU, PRODUCT, VERSION, AFFINITIES, ONLINE FROM ZEBAGENT_NODES";
// The last column of every reply row: the "not ready" fetches before it.
inline constexpr const char* kNotReadyColumn = "ZEB_NOT_READY";
// The command tag's word before the "not ready" fetches after the last row.
inline constexpr const char* kNotReadyTag = "NOTREADY";
// The error message of a failed open: this text and the status.
inline constexpr const char* kOpenStatusText = "agent open status ";

// The statement as one query: the select list, FROM, AT and the WHERE terms with their
// values as literals (integers where the table's column is one, a null as '' or 0), and
// the time-out parameter.
std::string statementText(const AgentStatement& statement, const std::vector<AgentTable>& tables);

// The reply to one statement, read from the messages the agents' process sends, each
// as the client reads it (its type and body): the rows, each with one value per column
// of the statement and its "not ready" fetches, the fetches after the last row, and the
// open status of an open that failed. The process is another program: a row or a count
// out of shape ends the reply as broken, never as a reply.
class ReplyReader {
 public:
  enum Step { kMore, kDone, kOutOfShape };
  explicit ReplyReader(std::size_t columns) : columns_(columns) {}
  Step take(char type, std::string_view body);
  AgentReply& reply() { return reply_; }

 private:
  std::size_t columns_;
  AgentReply reply_;
};
}  // namespace agentwire

// The open status of a statement whose agents' process cannot be reached.
inline constexpr std::int32_t kRemoteAgentOfflineStatus = 10;

class RemoteAgents {
 public:
  struct Options {
    // A folder, any path with a "/" (a Unix socket ".s.PGSQL.<port>" in it), or
    // "host:port" (TCP with TLS).
    std::vector<std::string> addresses;
    std::string port = "5432";  // of the Unix sockets
    std::shared_ptr<sqlfront::TlsContext> tls;  // the trust for TCP; null: no TCP
    std::string user;      // the logon over TCP
    std::string password;  // never traced
    sqlfront::SecureClient::Timeouts timeouts;
    std::chrono::milliseconds retry{5000};  // between passes of start's thread
  };

  // ZEB_AGENT_ADDRESSES (comma-separated), ZEB_AGENT_USER, ZEB_AGENT_PASSWORD, ZEB_TLS_CA,
  // ZEB_AGENT_CONNECT_TIMEOUT and ZEB_AGENT_READ_TIMEOUT (seconds); false with the reason
  // when an address needs TLS and there is no trust or no user.
  static bool optionsFromSettings(Options* options, std::string* error);

  // Both outlive this object.
  RemoteAgents(Options options, NodeTable& nodes, AgentEndpointRegistry& registry);
  ~RemoteAgents();
  RemoteAgents(const RemoteAgents&) = delete;
  RemoteAgents& operator=(const RemoteAgents&) = delete;

  // One pass: connects each link that is down, and finds each idle link whose process has
  // gone or does not answer, all links at once; returns when each has ended. Every wait
  // in it is bounded by the time-outs.
  void pass();
  // Passes each link on a thread of its own every retry period until stop (or destruction).
  void start();
  void stop();

  // The links' states, for whoever watches them: the address and whether it is up.
  std::vector<std::pair<std::string, bool>> links() const;

 private:
  class Link;
  std::vector<std::shared_ptr<Link>> links_;
  std::chrono::milliseconds retry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zebhost
