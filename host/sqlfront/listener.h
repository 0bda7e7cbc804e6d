#pragma once
// The SQL front's listener: a Unix socket ".s.PGSQL.<port>" in its folder (mode 0660)
// and, when asked, a TCP socket served only with TLS; one thread per connection. On the
// Unix socket who connects is decided by the peer's credentials: the user running the
// server and the users the settings name; anyone else is refused (28000) after the
// startup packet, before any table runs. Over TCP the client asks for TLS, then logs on
// by SCRAM-SHA-256 against the users file of the data directory; repeated failures from
// one address are slowed by a LoginThrottle. A cancel request (a connection of its own)
// reaches the connection whose key it names.
// Connections hold slots of two pools: starting (accepted, not yet logged on; bounded by
// maxStarting and the start-up time-out) and logged on (maxConnections, an optional idle
// time-out). One peer (a TCP address, a socket user) holds at most half of each pool, so
// no one client locks the others out; the server's own user over the socket may go
// kServerUserReserve past each pool, so it always gets in. A connection without a
// starting slot is refused (53300) and closed at once, without a thread: the pools bound
// the threads. Out of descriptors, the accept loop waits for a connection to end (or a
// while) instead of retrying at once. While a request is parked, a connection reads its
// client only up to a bound, so a client that sends on is held back by its socket.
// Stopping closes the socket, ends every connection (each request torn down) and waits
// for their threads. Owns its threads and sockets; safe from any thread.

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/sqlfront/connection.h"
#include "host/sqlfront/login_throttle.h"
#include "host/sqlfront/tls_stream.h"

namespace zebhost::sqlfront {

class SqlListener {
 public:
  struct Options {
    std::string directory;  // where the socket is made
    int port = 5432;
    std::size_t maxConnections = 64;  // logged on
    std::size_t maxStarting = 16;     // accepted and not yet logged on
    std::size_t maxMessage = kDefaultMaxMessage;
    std::vector<std::string> users;  // allowed besides the server's own user

    // TCP: "host:port" ("[v6]:port"; an empty host is every address), none when empty.
    std::string tcpListen;
    std::string tlsCertificate;
    std::string tlsKey;
    std::string usersFile;  // the verifiers of the users who log on over TCP
    // The throttle's clock (steady_clock when null) and the wait before a failed logon's
    // answer (when null: a wait that the stop cuts short).
    LoginThrottle::Clock clock;
    std::function<void(std::chrono::milliseconds)> loginDelay;
    // How long a client may take from its connection to its logon (over TCP the TLS
    // handshake and SCRAM included); past it the connection ends, so silent or slow
    // clients give their starting slot back.
    std::chrono::milliseconds startupTimeout{10000};
    // How long a logged-on client may stay silent with no request parked; zero: no limit.
    std::chrono::milliseconds idleTimeout{0};
    // The longest wait of the accept loop when the process has no descriptor free (a
    // connection that ends cuts it short).
    std::chrono::milliseconds descriptorWait{1000};
    // Simple queries the host answers itself, on every connection (none when empty).
    HostStatements hostStatements;
  };
  // The server's own user over the socket may hold this many slots past each pool.
  static constexpr std::size_t kServerUserReserve = 3;
  // What one connection keeps of its client's bytes while its request is parked before it
  // stops reading them: room for a pipelined batch of statements. A longer message is read
  // on once the request ends, so nothing waits on it.
  static constexpr std::size_t kParkedInputBound = 256 * 1024;

  // ZEB_SQL_DIR (default: the data folder given), ZEB_SQL_PORT, ZEB_SQL_MAX_CONNECTIONS,
  // ZEB_SQL_MAX_STARTING, ZEB_SQL_STARTUP_TIMEOUT, ZEB_SQL_IDLE_TIMEOUT (seconds),
  // ZEB_SQL_MAX_MESSAGE, ZEB_SQL_USERS (comma-separated names), ZEB_SQL_LISTEN,
  // ZEB_TLS_CERT, ZEB_TLS_KEY; the users file of the data folder.
  static Options optionsFromSettings(const std::string& dataDirectory);

  SqlListener(const FrontTables& front, RequestBook& book, Options options);
  ~SqlListener();
  SqlListener(const SqlListener&) = delete;
  SqlListener& operator=(const SqlListener&) = delete;

  // Makes the sockets and starts accepting: empty, or why it could not (another server
  // listening there, a file of another kind in the way, a path too long, TCP asked for
  // without a certificate and key, ...).
  std::string start();
  // Idempotent; also done by the destructor.
  void stop();

  std::string socketPath() const;
  // The TCP port listened on (the one the system chose for port 0), 0 without TCP.
  int tcpPort() const { return tcpPort_; }
  // Connection threads alive now (the tests' count of leaks).
  std::size_t connections() const;
  // Returns once every connection has ended.
  void waitUntilNoConnections() const;

 private:
  struct Client;

  std::string startTcp();
  void acceptLoop();
  // Takes a connection just accepted: a slot and a thread, or a refusal at once.
  void take(int fd, bool tcp);
  // Why `client` finds no room in a pool, or nothing (under mutex_).
  std::optional<std::string> startingRefusal(const Client& client) const;
  std::optional<std::string> logonRefusal(const Client& client) const;
  void serve(const std::shared_ptr<Client>& client);
  void routeCancel(std::int32_t processId, std::int32_t secretKey);
  void reap();

  const FrontTables& front_;
  RequestBook& book_;
  const Options options_;
  int listenFd_ = -1;
  int tcpFd_ = -1;
  int tcpPort_ = 0;
  std::shared_ptr<TlsContext> tls_;
  const std::string mockSecret_;  // keys the mock verifiers of unknown users
  LoginThrottle throttle_;
  int stopFd_ = -1;   // an eventfd: the accept loop's signal to end
  // Set before the stop wakes each connection through its own wake descriptor: a
  // connection waits on its socket and that one only, since a descriptor that every
  // connection waits on makes every wait of every statement queue on its one lock.
  std::atomic<bool> stopSignalled_{false};
  int endedFd_ = -1;  // an eventfd: a connection ended (its thread to join, a slot free)
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  bool stopping_ = false;
  std::int32_t nextProcessId_ = 1;
  std::map<std::int32_t, std::shared_ptr<Client>> clients_;  // by process id
  std::vector<std::thread> finished_;                        // threads to join
};

}  // namespace zebhost::sqlfront
