#include "host/sqlfront/listener.h"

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

namespace zebhost::sqlfront {

namespace {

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
// not hold its thread past the stop.
bool sendAll(int fd, const std::string& bytes, int stopFd) {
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
  o.maxMessage = static_cast<std::size_t>(
      decimalSettingValue("ZEB_SQL_MAX_MESSAGE", findSetting("ZEB_SQL_MAX_MESSAGE"),
                          kDefaultMaxMessage, 1024, 1024LL * 1024 * 1024));
  std::stringstream users(getSetting("ZEB_SQL_USERS", ""));
  for (std::string name; std::getline(users, name, ',');) {
    const auto first = name.find_first_not_of(" \t");
    const auto last = name.find_last_not_of(" \t");
    if (first != std::string::npos) o.users.push_back(name.substr(first, last - first + 1));
  }
  return o;
}

SqlListener::SqlListener(const FrontTables& front, RequestBook& book, Options options)
    : front_(front), book_(book), options_(std::move(options)) {}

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
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptThread_ = std::thread([this] { acceptLoop(); });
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
  signal(stopFd_);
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
  ::close(stopFd_);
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

void SqlListener::acceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    reap();
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto client = std::make_shared<Client>();
    client->fd = fd;
    client->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    client->secretKey = randomKey();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    client->processId = nextProcessId_++;
    if (nextProcessId_ <= 0) nextProcessId_ = 1;
    clients_[client->processId] = client;
    client->thread = std::thread([this, client] { serve(client); });
  }
}

void SqlListener::serve(const std::shared_ptr<Client>& client) {
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool known = ::getsockopt(client->fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  Connection::Setup setup;
  setup.front = &front_;
  setup.book = &book_;
  setup.peerUser = known ? userName(peer.uid) : "unknown";
  setup.peerAllowed =
      known && (peer.uid == ::geteuid() || std::find(options_.users.begin(), options_.users.end(),
                                                     setup.peerUser) != options_.users.end());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setup.overLimit = clients_.size() > options_.maxConnections;
  }
  setup.processId = client->processId;
  setup.secretKey = client->secretKey;
  setup.maxMessage = options_.maxMessage;
  const int wakeFd = client->wakeFd;
  setup.wakeUp = [wakeFd] { signal(wakeFd); };
  const int fd = client->fd;
  const int stopFd = stopFd_;
  setup.flush = [fd, stopFd](std::string& out) {
    const bool sent = sendAll(fd, out, stopFd);
    out.clear();
    return sent;
  };

  std::optional<std::pair<std::int32_t, std::int32_t>> cancelKey;
  {
    Connection connection(std::move(setup));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client->connection = &connection;
    }
    std::string out;
    std::vector<char> buffer(64 * 1024);
    Connection::Next next = Connection::Next::kRead;
    pollfd fds[3] = {{client->fd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (next != Connection::Next::kClose) {
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      out.clear();
      if (fds[2].revents != 0) {
        appendErrorResponse(
            out, {Severity::kFatal, sqlstate::kStopping, "the server is stopping", "", ""});
        // Said once, without waiting: a client that reads nothing does not hold the stop.
        static_cast<void>(::send(client->fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
        break;
      }
      if (fds[1].revents != 0) {
        drain(wakeFd);
        next = connection.resume(out);
      } else if (fds[0].revents != 0) {
        const ssize_t n = ::recv(client->fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the client went away: its requests end with the conversation
        next =
            connection.received(std::string_view(buffer.data(), static_cast<std::size_t>(n)), out);
      }
      if (!out.empty() && !sendAll(client->fd, out, stopFd_)) break;
    }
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
