#include "host/sqlfront/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "host/setting_report.h"
#include "host/settings.h"
#include "host/sqlfront/scram.h"
#include "host/sqlfront/user_verifiers.h"
#include "host/trace.h"

namespace zebhost::sqlfront {

namespace {

constexpr const char* kUnit = "SQLFRONT";
constinit const TraceUnit kTrace(kUnit);

std::string userName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::to_string(uid);
  }
  return entry.pw_name;
}

// Sends everything unless the listener stops meanwhile: a client that reads nothing must
// not hold its thread past the stop. `beforeWait`, when set, is called before the first
// wait for the client.
bool sendAll(int fd, const std::string& bytes, int stopFd, const std::function<void()>& beforeWait) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (beforeWait) beforeWait();
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
  }
  return true;
}

void signal(int eventFd) {
  const std::uint64_t one = 1;
  // A full counter still wakes the reader; nothing to do about a failure here.
  static_cast<void>(::write(eventFd, &one, sizeof one));
}

void drain(int eventFd) {
  std::uint64_t count = 0;
  static_cast<void>(::read(eventFd, &count, sizeof count));
}

// The address of a TCP peer as text ("127.0.0.1", "::1").
std::string peerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "unknown";
  char text[INET6_ADDRSTRLEN] = "";
  const void* raw = address.ss_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr);
  if (::inet_ntop(address.ss_family, raw, text, sizeof text) == nullptr) return "unknown";
  return text;
}

// A user name as a client sent it, fit for one trace line: a name with a line end or
// another control character in it could forge lines.
std::string traceable(const std::string& name) {
  std::string out;
  for (const char c : name.substr(0, 64)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  return out;
}

// Splits "host:port" or "[v6]:port"; false when it is not of that shape.
bool splitHostPort(const std::string& text, std::string* host, std::string* port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return false;
  *host = text.substr(0, colon);
  *port = text.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return port->find_first_not_of("0123456789") == std::string::npos && port->size() <= 5 &&
         std::stoi(*port) <= 65535;
}

// One connection's bytes: in the clear (Unix socket, and TCP up to the TLS handshake) or
// through its TLS session.
struct Channel {
  int fd;
  int stopFd;
  std::unique_ptr<TlsStream> tls;
  // Called before a send waits for the client (a TLS send may wait at any write).
  std::function<void()> beforeWait;

  // The bytes read, 0 when none are there yet, -1 when the peer is gone.
  long receive(char* data, std::size_t size) {
    if (tls) return tls->read(data, size);
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n > 0 ? n : -1;
  }
  bool send(const std::string& bytes) {
    if (!tls) return sendAll(fd, bytes, stopFd, beforeWait);
    if (beforeWait) beforeWait();
    return tls->writeAll(bytes);
  }
  // Said once, without waiting: a client that reads nothing does not hold the stop (the
  // stop is signalled by now, so a TLS write that would wait gives up).
  void sendLast(const std::string& bytes) {
    if (tls) {
      static_cast<void>(tls->writeAll(bytes));
    } else {
      static_cast<void>(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
    }
  }
  bool pending() const { return tls && tls->pending(); }
};

std::int32_t randomKey() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<std::int32_t>(device());
}

}  // namespace

// One accepted connection: its socket, its wake-up signal and, while it is served, the
// conversation (reached by a cancel under the listener's mutex).
struct SqlListener::Client {
  int fd = -1;
  int wakeFd = -1;
  bool tcp = false;
  // Whose slots it counts against: the address (TCP) or the user (socket) at the other end.
  std::string peer;
  std::string peerUser;  // socket: the user's name
  bool peerKnown = false;
  uid_t peerUid = 0;
  bool serverUser = false;  // the server's own user over the socket
  bool loggedOn = false;    // holds a logged-on slot, not a starting one (under mutex_)
  std::int32_t processId = 0;
  std::int32_t secretKey = 0;
  Connection* connection = nullptr;
  std::thread thread;

  ~Client() {
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

SqlListener::Options SqlListener::optionsFromSettings(const std::string& dataDirectory) {
  Options o;
  o.directory = getSetting("ZEB_SQL_DIR", dataDirectory);
  o.port = static_cast<int>(
      decimalSettingValue("ZEB_SQL_PORT", findSetting("ZEB_SQL_PORT"), 5432, 1, 65535));
  o.maxConnections = static_cast<std::size_t>(decimalSettingValue(
      "ZEB_SQL_MAX_CONNECTIONS", findSetting("ZEB_SQL_MAX_CONNECTIONS"), 64, 1, 10000));
  o.maxStarting = static_cast<std::size_t>(decimalSettingValue(
      "ZEB_SQL_MAX_STARTING", findSetting("ZEB_SQL_MAX_STARTING"), 16, 1, 10000));
  o.startupTimeout = std::chrono::seconds(
      decimalSettingValue("ZEB_SQL_STARTUP_TIMEOUT", findSetting("ZEB_SQL_STARTUP_TIMEOUT"), 10, 1, 3600));
  o.idleTimeout = std::chrono::seconds(
      decimalSettingValue("ZEB_SQL_IDLE_TIMEOUT", findSetting("ZEB_SQL_IDLE_TIMEOUT"), 0, 0, 604800));
  o.maxMessage = static_cast<std::size_t>(
      decimalSettingValue("ZEB_SQL_MAX_MESSAGE", findSetting("ZEB_SQL_MAX_MESSAGE"),
                          kDefaultMaxMessage, 1024, 1024LL * 1024 * 1024));
  std::stringstream users(getSetting("ZEB_SQL_USERS", ""));
  for (std::string name; std::getline(users, name, ',');) {
    const auto first = name.find_first_not_of(" \t");
    const auto last = name.find_last_not_of(" \t");
    if (first != std::string::npos) o.users.push_back(name.substr(first, last - first + 1));
  }
  o.tcpListen = getSetting("ZEB_SQL_LISTEN", "");
  o.tlsCertificate = getSetting("ZEB_TLS_CERT", "");
  o.tlsKey = getSetting("ZEB_TLS_KEY", "");
  o.usersFile = UserVerifierFile::inDataDirectory(dataDirectory).path().string();
  return o;
}

SqlListener::SqlListener(const FrontTables& front, RequestBook& book, Options options)
    : front_(front),
      book_(book),
      options_(std::move(options)),
      mockSecret_(scram::randomBytes(32)),
      throttle_(options_.clock) {}

SqlListener::~SqlListener() {
  stop();
}

std::string SqlListener::socketPath() const {
  return options_.directory + "/.s.PGSQL." + std::to_string(options_.port);
}

std::string SqlListener::start() {
  const std::string path = socketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The socket is bound under a private name and renamed into place once its mode is set,
  // so no client ever finds it open to more than its group.
  const std::string staging = path + ".new" + std::to_string(::getpid());
  if (staging.size() >= sizeof address.sun_path) return "the socket path " + path + " is too long";

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode))
      return path + " exists and is no socket; remove it or choose ZEB_SQL_PORT";
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::strcpy(address.sun_path, path.c_str());
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (live) return "another server listens on " + path;
    ::unlink(path.c_str());  // left behind by a server that ended without cleaning up
  }

  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  std::strcpy(address.sun_path, staging.c_str());
  ::unlink(staging.c_str());
  std::string failed;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failed = "cannot bind " + staging;
  } else if (::chmod(staging.c_str(), 0660) != 0) {
    failed = "cannot set the mode of " + staging;
  } else if (::listen(listenFd_, 128) != 0) {
    failed = "cannot listen on " + staging;
  } else if (::rename(staging.c_str(), path.c_str()) != 0) {
    failed = "cannot move the socket to " + path;
  }
  if (!failed.empty()) {
    failed += std::string(": ") + std::strerror(errno);
    ::unlink(staging.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
    return failed;
  }
  if (!options_.tcpListen.empty()) {
    if (std::string refused = startTcp(); !refused.empty()) {
      ::close(listenFd_);
      listenFd_ = -1;
      ::unlink(path.c_str());
      return refused;
    }
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  endedFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return "";
}

std::string SqlListener::startTcp() {
  // Plain-text TCP never exists: without a certificate and key there is no TCP at all.
  if (options_.tlsCertificate.empty() || options_.tlsKey.empty()) {
    return "ZEB_SQL_LISTEN is " + options_.tcpListen +
           ", but TCP is served only with TLS: set ZEB_TLS_CERT and ZEB_TLS_KEY to the server's "
           "certificate and key files";
  }
  if (scram::randomBytes(1).empty() || mockSecret_.empty()) return "the system's random generator fails";
  std::string error;
  tls_ = TlsContext::server(options_.tlsCertificate, options_.tlsKey, &error);
  if (!tls_) return error;
  std::string host;
  std::string port;
  if (!splitHostPort(options_.tcpListen, &host, &port))
    return "ZEB_SQL_LISTEN " + options_.tcpListen + " is not host:port";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return "ZEB_SQL_LISTEN " + options_.tcpListen + ": " + ::gai_strerror(rc);
  std::string failed = "ZEB_SQL_LISTEN " + options_.tcpListen + ": no address to listen on";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      failed = "cannot listen on " + options_.tcpListen + ": " + std::strerror(errno);
      ::close(fd);
      continue;
    }
    tcpFd_ = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (tcpFd_ < 0) return failed;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(tcpFd_, reinterpret_cast<sockaddr*>(&bound), &length);
  tcpPort_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return "";
}

void SqlListener::stop() {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || listenFd_ < 0) return;
    stopping_ = true;
    for (auto& [id, client] : clients_) clients.push_back(client);
  }
  // The accept loop and every connection see the signal: each tells its client that the
  // server stops, ends its conversation and tears its requests down.
  stopSignalled_.store(true);
  signal(stopFd_);
  for (auto& client : clients) signal(client->wakeFd);
  acceptThread_.join();
  for (auto& client : clients) {
    if (client->thread.joinable()) client->thread.join();
  }
  reap();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.clear();
    idle_.notify_all();
  }
  ::close(listenFd_);
  if (tcpFd_ >= 0) ::close(tcpFd_);
  ::close(stopFd_);
  ::close(endedFd_);
  ::unlink(socketPath().c_str());
}

std::size_t SqlListener::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.size();
}

void SqlListener::waitUntilNoConnections() const {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return clients_.empty(); });
}

void SqlListener::reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(finished_);
  }
  for (std::thread& t : done) t.join();
}

namespace {

// At most this share of a pool goes to one peer: two peers can always share it.
std::size_t peerShare(std::size_t pool) {
  return std::max<std::size_t>(1, pool / 2);
}

// Says why and closes, from the accept loop: nothing here may wait for the client. The
// startup the client may already have sent is read first (once: a client that sends on
// must not hold the loop), so that a TCP close does not reset the connection before the
// client reads the answer.
void refuseAtOnce(int fd, std::string_view state, const std::string& why) {
  std::vector<char> discard(kMaxStartupPacket);
  static_cast<void>(::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT));
  std::string out;
  appendErrorResponse(out, {Severity::kFatal, state, why, "", ""});
  static_cast<void>(::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
  ::close(fd);
}

}  // namespace

void SqlListener::acceptLoop() {
  pollfd fds[4] = {{stopFd_, POLLIN, 0}, {endedFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {tcpFd_, POLLIN, 0}};
  const nfds_t count = tcpFd_ >= 0 ? 4 : 3;
  // Out of descriptors, the waiting connections stay readable: the sockets are left out of
  // the poll until a connection ends or the wait is over, instead of failing at once again.
  bool starved = false;
  for (;;) {
    for (nfds_t i = 2; i < count; ++i) fds[i].events = starved ? 0 : POLLIN;
    const int ready = ::poll(fds, count, starved ? static_cast<int>(options_.descriptorWait.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) drain(endedFd_);
    reap();
    if (starved) {
      starved = false;
      continue;
    }
    for (nfds_t i = 2; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        take(fd, fds[i].fd == tcpFd_);
        continue;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (kTrace.on(kTraceError))
          tracePrintf(kUnit, "cannot accept a connection: %s; accepting again once a connection ends",
                      std::strerror(errno));
        starved = true;
        break;
      }
    }
  }
}

void SqlListener::take(int fd, bool tcp) {
  auto client = std::make_shared<Client>();
  client->fd = fd;
  client->tcp = tcp;
  if (tcp) {
    client->peer = peerAddress(fd);
    // The logon is small messages, each answered before the next: with Nagle's algorithm a
    // write behind one not yet acknowledged waits for the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  } else {
    ucred peer{};
    socklen_t length = sizeof peer;
    client->peerKnown = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    client->peerUid = peer.uid;
    client->peerUser = client->peerKnown ? userName(peer.uid) : "unknown";
    client->serverUser = client->peerKnown && peer.uid == ::geteuid();
    client->peer = client->peerKnown ? "uid " + std::to_string(peer.uid) : "unknown";
  }
  client->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (client->wakeFd < 0) {
    client->fd = -1;
    refuseAtOnce(fd, sqlstate::kOutOfResources, "the server has no descriptor free: try again later");
    return;
  }
  client->secretKey = randomKey();
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  if (std::optional<std::string> refused = startingRefusal(*client)) {
    if (kTrace.on(kTraceError))
      tracePrintf(kUnit, "connection from %s refused: %s", client->peer.c_str(), refused->c_str());
    client->fd = -1;
    refuseAtOnce(fd, sqlstate::kTooManyConnections, *refused);
    return;
  }
  client->processId = nextProcessId_++;
  if (nextProcessId_ <= 0) nextProcessId_ = 1;
  clients_[client->processId] = client;
  client->thread = std::thread([this, client] { serve(client); });
}

std::optional<std::string> SqlListener::startingRefusal(const Client& client) const {
  std::size_t starting = 0;
  std::size_t samePeer = 0;
  for (const auto& [id, other] : clients_) {
    if (other->loggedOn) continue;
    ++starting;
    if (other->peer == client.peer) ++samePeer;
  }
  const std::string tooMany = "too many connections are logging on (ZEB_SQL_MAX_STARTING)";
  if (client.serverUser)
    return starting < options_.maxStarting + kServerUserReserve ? std::nullopt : std::optional(tooMany);
  if (starting >= options_.maxStarting) return tooMany;
  if (samePeer >= peerShare(options_.maxStarting))
    return "too many connections from " + (client.tcp ? client.peer : client.peerUser) + " are logging on";
  return std::nullopt;
}

std::optional<std::string> SqlListener::logonRefusal(const Client& client) const {
  std::size_t loggedOn = 0;
  std::size_t samePeer = 0;
  for (const auto& [id, other] : clients_) {
    if (!other->loggedOn) continue;
    ++loggedOn;
    if (other->peer == client.peer) ++samePeer;
  }
  const std::string tooMany = "too many connections (ZEB_SQL_MAX_CONNECTIONS)";
  if (client.serverUser)
    return loggedOn < options_.maxConnections + kServerUserReserve ? std::nullopt : std::optional(tooMany);
  if (loggedOn >= options_.maxConnections) return tooMany;
  if (samePeer >= peerShare(options_.maxConnections))
    return "too many connections from " + (client.tcp ? client.peer : client.peerUser) +
           " (one client may hold half of ZEB_SQL_MAX_CONNECTIONS)";
  return std::nullopt;
}

void SqlListener::serve(const std::shared_ptr<Client>& client) {
  Connection::Setup setup;
  setup.front = &front_;
  setup.book = &book_;
  Channel channel{client->fd, stopFd_, nullptr, {}};
  const std::string& address = client->peer;
  if (client->tcp) {
    setup.peerUser = address;
    Connection::Setup::PasswordLogon logon;
    const std::string usersFile = options_.usersFile;
    logon.verifier = [usersFile, address](const std::string& user) {
      std::string problem;
      std::optional<scram::Verifier> found = UserVerifierFile(usersFile).find(user, &problem);
      // Who may log on cannot be told: every logon fails like an unknown user's.
      if (!problem.empty() && kTrace.on(kTraceError))
        tracePrintf(kUnit, "logon from %s: %s", address.c_str(), problem.c_str());
      return found;
    };
    logon.mockSecret = mockSecret_;
    const int stopFd = stopFd_;
    logon.failed = [this, address, stopFd](const std::string& user) {
      const std::chrono::milliseconds wait = throttle_.failed(address);
      if (kTrace.on(kTraceError))
        tracePrintf(kUnit, "logon of \"%s\" from %s refused; answered after %lld ms", traceable(user).c_str(),
                    address.c_str(), static_cast<long long>(wait.count()));
      if (wait.count() <= 0) return;
      if (options_.loginDelay) {
        options_.loginDelay(wait);
      } else {
        pollfd stop{stopFd, POLLIN, 0};
        static_cast<void>(::poll(&stop, 1, static_cast<int>(wait.count())));
      }
    };
    logon.succeeded = [address](const std::string& user) {
      if (kTrace.on(kTraceFlow))
        tracePrintf(kUnit, "user \"%s\" logged on from %s over TLS", traceable(user).c_str(), address.c_str());
    };
    setup.passwordLogon = std::move(logon);
  } else {
    setup.peerUser = client->peerUser;
    setup.peerIsServerUser = client->serverUser;
    setup.peerAllowed = client->peerKnown && (client->serverUser ||
                                              std::find(options_.users.begin(), options_.users.end(),
                                                        setup.peerUser) != options_.users.end());
  }
  // The starting slot becomes a logged-on one, or the logon is refused.
  setup.admit = [this, client](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::string> refused = logonRefusal(*client);
    if (!refused) client->loggedOn = true;
    return refused;
  };
  setup.processId = client->processId;
  setup.secretKey = client->secretKey;
  setup.maxMessage = options_.maxMessage;
  setup.hostStatements = options_.hostStatements;
  const int wakeFd = client->wakeFd;
  setup.wakeUp = [wakeFd] { signal(wakeFd); };
  setup.flush = [&channel](std::string& out) {
    const bool sent = channel.send(out);
    out.clear();
    return sent;
  };

  using Clock = std::chrono::steady_clock;
  std::optional<std::pair<std::int32_t, std::int32_t>> cancelKey;
  {
    Connection connection(std::move(setup));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client->connection = &connection;
    }
    channel.beforeWait = [&connection] { connection.letGoOfThread(); };
    std::string out;
    std::vector<char> buffer(64 * 1024);
    Connection::Next next = Connection::Next::kRead;
    pollfd fds[2] = {{client->fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const Clock::time_point startupDeadline = Clock::now() + options_.startupTimeout;
    Clock::time_point lastHeard = Clock::now();
    while (next != Connection::Next::kClose) {
      // A parked request's client is read up to a bound, then only watched for its end.
      const bool full = next == Connection::Next::kWait && connection.keptBytes() >= kParkedInputBound;
      fds[0].events = full ? POLLRDHUP : POLLIN | POLLRDHUP;
      // Bytes TLS has already decrypted show on no descriptor: no waiting for them.
      const bool decrypted = !full && channel.pending();
      std::optional<Clock::time_point> deadline;
      if (!connection.loggedOn()) {
        deadline = startupDeadline;
      } else if (options_.idleTimeout.count() > 0 && !connection.waiting()) {
        deadline = lastHeard + options_.idleTimeout;
      }
      int timeout = decrypted ? 0 : -1;
      if (deadline && timeout != 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) {
          out.clear();
          if (!connection.loggedOn()) {
            if (kTrace.on(kTraceError))
              tracePrintf(kUnit, "%s did not log on in time", client->peer.c_str());
            appendErrorResponse(out, {Severity::kFatal, sqlstate::kCancelled,
                                      "the logon did not finish within ZEB_SQL_STARTUP_TIMEOUT", "", ""});
          } else {
            appendErrorResponse(out, {Severity::kFatal, sqlstate::kIdleSessionTimeout,
                                      "the connection was idle longer than ZEB_SQL_IDLE_TIMEOUT", "", ""});
          }
          // Over TCP nothing can be said before TLS is up.
          if (!client->tcp || channel.tls) channel.sendLast(out);
          break;
        }
        timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
      }
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0 && !decrypted) continue;
      out.clear();
      if (fds[1].revents != 0 && stopSignalled_.load()) {
        appendErrorResponse(
            out, {Severity::kFatal, sqlstate::kStopping, "the server is stopping", "", ""});
        channel.sendLast(out);
        break;
      }
      if (fds[1].revents != 0) {
        drain(wakeFd);
        connection.woken();
        next = connection.resume(out);
        lastHeard = Clock::now();
      } else if (full && fds[0].revents != 0) {
        break;  // the client hung up while its request waited: the request ends with it
      } else if (fds[0].revents != 0 || decrypted) {
        const long n = channel.receive(buffer.data(), buffer.size());
        if (n == 0) continue;
        if (n < 0) break;  // the client went away: its requests end with the conversation
        next =
            connection.received(std::string_view(buffer.data(), static_cast<std::size_t>(n)), out);
        lastHeard = Clock::now();
      }
      if (!out.empty() && !channel.send(out)) break;
      if (next == Connection::Next::kStartTls) {
        channel.tls = std::make_unique<TlsStream>(tls_, client->fd, stopFd_);
        std::string why;
        if (!channel.tls->handshake(&why, startupDeadline)) {
          if (kTrace.on(kTraceError)) tracePrintf(kUnit, "TLS with %s: %s", address.c_str(), why.c_str());
          break;
        }
        connection.encryptionStarted();
        next = Connection::Next::kRead;
      }
    }
    if (channel.tls) channel.tls->shutdown();
    channel.beforeWait = nullptr;
    cancelKey = connection.cancelKey();
    std::lock_guard<std::mutex> lock(mutex_);
    client->connection = nullptr;
  }
  if (cancelKey) routeCancel(cancelKey->first, cancelKey->second);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_) {
    // The thread cannot join itself: the accept loop or stop does.
    finished_.push_back(std::move(client->thread));
    clients_.erase(client->processId);
    signal(endedFd_);
    if (clients_.empty()) idle_.notify_all();
  }
}

void SqlListener::routeCancel(std::int32_t processId, std::int32_t secretKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = clients_.find(processId);
  // A wrong key cancels nothing, and says nothing: the asker learns no key.
  if (found == clients_.end() || found->second->secretKey != secretKey ||
      found->second->connection == nullptr)
    return;
  found->second->connection->cancel();
}

}  // namespace zebhost::sqlfront
