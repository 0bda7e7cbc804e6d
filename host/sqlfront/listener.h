#pragma once
// The SQL front's listener: a Unix socket ".s.PGSQL.<port>" in its folder (mode 0660)
// and, when asked, a TCP socket served only with TLS; one thread per connection. On the
// Unix socket who connects is decided by the peer's credentials: the user running the
// server and the users the settings name; anyone else is refused (28000) after the
// startup packet, before any table runs, as is a connection over the limit (53300). Over
// TCP the client asks for TLS, then logs on by SCRAM-SHA-256 against the users file of
// the data directory; repeated failures from one address are slowed by a LoginThrottle. A cancel request (a connection of its own) reaches the connection whose key it
// names. Stopping closes the socket, ends every connection (each request torn down) and
// waits for their threads. Owns its threads and sockets; safe from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
    std::size_t maxConnections = 64;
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
    // How long a TCP client may take from its connection to its logon (TLS handshake and
    // SCRAM included); past it the connection ends, so silent clients cannot hold every
    // connection slot.
    std::chrono::milliseconds logonTimeout{30000};
    // Simple queries the host answers itself, on every connection (none when empty).
    HostStatements hostStatements;
  };
  // ZEB_SQL_DIR (default: the data folder given), ZEB_SQL_PORT, ZEB_SQL_MAX_CONNECTIONS,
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
  int stopFd_ = -1;  // an eventfd: the accept loop's signal to end
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  bool stopping_ = false;
  std::int32_t nextProcessId_ = 1;
  std::map<std::int32_t, std::shared_ptr<Client>> clients_;  // by process id
  std::vector<std::thread> finished_;                        // threads to join
};

}  // namespace zebhost::sqlfront
