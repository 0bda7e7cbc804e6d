/*
 * Connects to a PostgreSQL server as a client, logs on with SCRAM and then passes messages over
 * the open connection. A host that begins with "/" means a Unix socket without TLS; any other host
 * is reached over TCP, and TLS is set up before the user name is sent. connect runs through
 * socket, TLS, startup message and authentication under one deadline, and closes the connection on
 * failure. The later calls each get a fresh read time-out. Reads and writes go through readBytes
 * and writeBytes, which pick TLS or the bare socket, and bytes read ahead wait in buffered_ for
 * the next reader.
 */
#include "host/sqlfront/secure_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "host/settings.h"
#include "host/sqlfront/pg_protocol.h"
#include "host/sqlfront/scram.h"

namespace zebhost::sqlfront {

namespace {

// Most significant byte first, as the protocol wants it: 8 becomes 00 00 00 08.
void putInt32(std::string& out, std::int32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The caller must have at least 4 bytes there; nothing is checked. The value is built unsigned so
// that shifting into the top bit is harmless.
std::int32_t readInt32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return static_cast<std::int32_t>(value);
}

// The length counts its own 4 bytes but not the type byte: a body of 5 bytes is announced as 9.
std::string frontendMessage(char type, std::string_view body) {
  std::string out(1, type);
  putInt32(out, static_cast<std::int32_t>(body.size() + 4));
  out.append(body);
  return out;
}

// "SQLSTATE message" of an ErrorResponse body.
std::string errorText(std::string_view body) {
  // The body is a row of fields, each a code byte and a NUL-terminated value, closed by a zero
  // byte. Only "C" and "M" are kept.
  std::string state;
  std::string message;
  while (!body.empty() && body[0] != '\0') {
    const char code = body[0];
    const auto end = body.find('\0', 1);
    // A field without its NUL ends the search; what was found before it is still returned.
    if (end == std::string_view::npos) break;
    const std::string_view value = body.substr(1, end - 1);
    if (code == 'C') state = value;
    if (code == 'M') message = value;
    body.remove_prefix(end + 1);
  }
  return state + " " + message;
}

}  // namespace

// A null result comes with a reason in `error`. A client built without a context can still use
// Unix sockets; connect refuses it other hosts.
std::shared_ptr<TlsContext> SecureClient::contextFromSettings(std::string* error) {
  const std::string ca = getSetting("ZEB_TLS_CA", "");
  if (ca.empty()) {
    *error = "ZEB_TLS_CA names no certificate authority to check the server's certificate against";
    return nullptr;
  }
  return TlsContext::client(ca, error);
}

SecureClient::SecureClient(std::shared_ptr<TlsContext> context) : SecureClient(std::move(context), Timeouts()) {}

SecureClient::SecureClient(std::shared_ptr<TlsContext> context, Timeouts timeouts)
    : context_(std::move(context)), timeouts_(timeouts) {}

SecureClient::~SecureClient() {
  close();
}

// The TLS stream was built over fd_, so it ends before the descriptor is closed. Can be called
// again at any time: fd_ is -1 afterwards, and clearing buffered_ keeps old bytes out of the next
// connection.
void SecureClient::close() {
  if (tls_) tls_->shutdown();
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_.clear();
}

namespace {

// Waits until the socket is ready for `events`; false past the deadline or on an error.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  pollfd wait{fd, events, 0};
  for (;;) {
    // Rounded up, so that a last fraction of a millisecond is still waited for and not cut to
    // zero.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The cap keeps a distant deadline within the int that poll takes.
    const int n = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    // The time left is worked out anew in each round, so signals can't stretch the wait.
    if (n < 0 && errno == EINTR) continue;
    // poll also returns above 0 for a hang-up or a socket error; the caller's next call on the
    // socket then finds out which.
    return n > 0;
  }
}

// Connects the non-blocking socket within the deadline: empty, or why not.
std::string connectWithin(int fd, const sockaddr* address, socklen_t length,
                          std::chrono::steady_clock::time_point deadline) {
  if (::connect(fd, address, length) == 0) return {};
  // On a non-blocking socket EINPROGRESS is the normal case, and after EINTR the connection also
  // goes on in the background. Both are waited for below.
  if (errno != EINPROGRESS && errno != EINTR) return std::strerror(errno);
  if (!waitReady(fd, POLLOUT, deadline)) return "no answer within the connect time-out";
  int failure = 0;
  socklen_t size = sizeof failure;
  // A socket becomes writable when the connection fails as well as when it succeeds; only SO_ERROR
  // tells which.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return std::strerror(errno);
  return failure == 0 ? std::string() : std::strerror(failure);
}

}  // namespace

// Leaves a connected, non-blocking socket in fd_, or returns false with fd_ at -1. The caller must
// have set local_ and closed any earlier connection, as the address loop runs only while fd_ is
// negative.
bool SecureClient::connectSocket(const Target& target, Deadline deadline, std::string* error) {
  if (local_) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Host "/tmp" and port "5432" give "/tmp/.s.PGSQL.5432", the name PostgreSQL gives its socket.
    const std::string path = target.host + "/.s.PGSQL." + target.port;
    // ">=" leaves room for the closing NUL, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
      *error = "the socket path " + path + " is too long";
      return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const std::string why =
        fd_ < 0 ? std::strerror(errno)
                : connectWithin(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline);
    if (!why.empty()) {
      *error = "cannot connect to " + path + ": " + why;
      close();
      return false;
    }
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found); rc != 0) {
    *error = target.host + ":" + target.port + ": " + ::gai_strerror(rc);
    return false;
  }
  // Tries the addresses in the resolver's order and stops at the first that connects. They share
  // one deadline, and a later failure overwrites the error of an earlier one.
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd_ < 0) continue;
    if (const std::string why = connectWithin(fd_, a->ai_addr, a->ai_addrlen, deadline); !why.empty()) {
      *error = "cannot connect to " + target.host + ":" + target.port + ": " + why;
      ::close(fd_);
      // Back to -1, or the loop would take the closed descriptor for a connection and stop.
      fd_ = -1;
      continue;
    }
    // The logon is small messages, each answered before the next (the startup right behind
    // the handshake's last one): Nagle's algorithm would hold one back for the server's
    // delayed acknowledgement.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ::freeaddrinfo(found);
  return fd_ >= 0;
}

// True means that the server is ready for queries. An earlier connection is closed first, even if
// this attempt then fails.
bool SecureClient::connect(const Target& target, std::string* error) {
  close();
  // Set before connectSocket, which reads it to choose the kind of socket.
  local_ = !target.host.empty() && target.host.front() == '/';
  if (!local_ && !context_) {
    *error = "no TLS trust to check " + target.host + "'s certificate against";
    return false;
  }
  // One deadline covers all the steps, so a server that is slow in each of them can't add up
  // several time-outs.
  const Deadline deadline = std::chrono::steady_clock::now() + timeouts_.connect;
  if (!connectSocket(target, deadline, error)) return false;

  if (!local_) {
    // TLS is asked for in the clear, and the one-byte answer is all that may come before it.
    std::string request;
    // The request has no type byte: its length, 8, and the code are the whole message.
    putInt32(request, 8);
    putInt32(request, kSslRequestCode);
    char answer = 0;
    // Exactly one byte is read, past buffered_: whatever follows stays in the socket for the TLS
    // handshake and is never taken for a message in the clear. A refusal ends the attempt; there
    // is no going on without TLS.
    if (!writeBytes(request, deadline) || !waitReady(fd_, POLLIN, deadline) || ::recv(fd_, &answer, 1, 0) != 1 ||
        answer != kEncryptionAccepted) {
      *error = "the server at " + target.host + ":" + target.port + " does not offer TLS";
      close();
      return false;
    }
    // From here on writeBytes and readBytes go through TLS, because tls_ is set.
    tls_ = std::make_unique<TlsStream>(context_, fd_, -1, target.host);
    if (!tls_->handshake(error, deadline)) {
      close();
      return false;
    }
  }

  std::string startup;
  // Holds the place of the length, which is known only at the end. The startup message has no type
  // byte, so frontendMessage does not fit.
  putInt32(startup, 0);
  putInt32(startup, kProtocolVersion3);
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"user", target.user},
                                    {"database", target.database}}) {
    startup.append(name).push_back('\0');
    startup.append(value).push_back('\0');
  }
  // An empty name ends the list of parameters.
  startup.push_back('\0');
  // The size already includes the 4 bytes of the length: user "a" and database "b" make 8 + 7 + 11
  // + 1 = 27.
  const std::string length = [&] {
    std::string l;
    putInt32(l, static_cast<std::int32_t>(startup.size()));
    return l;
  }();
  startup.replace(0, 4, length);
  if (!writeBytes(startup, deadline)) {
    *error = "the server closed the connection";
    close();
    return false;
  }

  scram::ClientExchange exchange(target.password);
  // On the Unix socket the server knows the peer by its credentials and proves nothing.
  bool proven = local_;
  // The usual course is "R" with code 10, 11, 12 and then 0, some messages that are skipped, and
  // "Z". Success returns from inside the loop; each break leads to the close below it.
  for (;;) {
    char type = 0;
    std::string body;
    if (!readMessage(&type, &body, deadline)) {
      *error = "the server closed the connection or went silent during the logon";
      break;
    }
    if (type == 'E') {
      *error = errorText(body);
      break;
    }
    if (type == 'Z') {
      // On a TLS connection this holds only once the server's signature has been checked, so a
      // server that skips authentication is refused.
      if (proven) return true;
      *error = "the server let the logon through without proving it knows the password";
      break;
    }
    if (type != 'R') continue;  // ParameterStatus, BackendKeyData, notices
    // readInt32 needs these 4 bytes, and the data is cut off behind them.
    if (body.size() < 4) {
      *error = "an authentication request cut short";
      break;
    }
    const std::int32_t code = readInt32(body);
    const std::string_view data = std::string_view(body).substr(4);
    if (code == 10) {
      // The mechanisms, each ended by a NUL, the list by another.
      if (std::string_view(data).find(std::string(scram::kMechanism) + '\0') == std::string_view::npos) {
        *error = "the server offers no SCRAM-SHA-256";
        break;
      }
      // Holds for a Unix socket too: a server that starts SCRAM there must also finish it.
      proven = false;
      const std::string first = exchange.clientFirst();
      // The first answer names the mechanism, ended by a NUL, then gives the length of the SCRAM
      // message and the message itself. The later answer is the bare message.
      std::string initial(scram::kMechanism);
      initial.push_back('\0');
      putInt32(initial, static_cast<std::int32_t>(first.size()));
      initial += first;
      if (!writeBytes(frontendMessage('p', initial), deadline)) break;
    } else if (code == 11) {
      const std::string final = exchange.clientFinal(data);
      if (final.empty()) {
        *error = "the server's SCRAM message is out of shape or asks an iteration count out of bounds";
        break;
      }
      if (!writeBytes(frontendMessage('p', final), deadline)) break;
    } else if (code == 12) {
      // The signature is checked before the AuthenticationOk that follows, and that code is
      // accepted only with `proven` set.
      proven = exchange.serverFinal(data);
      if (!proven) {
        *error = "the server did not prove that it knows the user's verifier";
        break;
      }
    } else if (code != 0 || !proven) {
      // AuthenticationOk only after the server's proof; any other way of logging on is
      // not taken (no password ever goes out but inside SCRAM).
      *error = "the server asked for authentication " + std::to_string(code) + ", not SCRAM-SHA-256";
      break;
    }
  }
  close();
  return false;
}

// True only when all bytes are written. After false some may already be out, so the stream can't
// be picked up again at a message boundary.
bool SecureClient::writeBytes(std::string_view bytes, Deadline deadline) {
  if (fd_ < 0) return false;
  if (tls_) return tls_->writeAll(bytes, deadline);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // The kernel may take only part of the bytes; the rest goes in the next round.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitReady(fd_, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// On the bare socket the result is a positive count or -1, which stands for the end of the stream,
// an error and a time-out alike.
long SecureClient::readBytes(char* data, std::size_t size, Deadline deadline) {
  if (fd_ < 0) return -1;
  if (tls_) return tls_->readWaiting(data, size, deadline);
  for (;;) {
    const ssize_t n = ::recv(fd_, data, size, 0);
    if (n > 0) return n;
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
    // Waits only after recv found nothing, so bytes that are already there are returned even when
    // the deadline has passed.
    if (!waitReady(fd_, POLLIN, deadline)) return -1;
  }
}

bool SecureClient::send(std::string_view bytes) {
  return writeBytes(bytes, std::chrono::steady_clock::now() + timeouts_.read);
}

// Bytes that readMessage read beyond its last message come first, or they would be lost or out of
// order. The pieces need not match message boundaries; an empty string means that nothing more
// came in time or the connection ended.
std::string SecureClient::receive() {
  if (!buffered_.empty()) return std::exchange(buffered_, {});
  char buffer[16384];
  const long n = readBytes(buffer, sizeof buffer, std::chrono::steady_clock::now() + timeouts_.read);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool SecureClient::nextMessage(char* type, std::string* body) {
  return readMessage(type, body, std::chrono::steady_clock::now() + timeouts_.read);
}

// Takes one message off the front of buffered_, reading more until it is complete. Bytes of the
// following message stay there for the next call.
bool SecureClient::readMessage(char* type, std::string* body, Deadline deadline) {
  for (;;) {
    if (buffered_.size() >= 5) {
      // Skips the type byte. With "Z", 00 00 00 05, "I" the length is 5, so the message takes 6
      // bytes in all and its body is the single "I".
      const std::int32_t length = readInt32(std::string_view(buffered_).substr(1));
      // A logon's messages are short: a peer that declares more is not a front.
      if (length < 4 || static_cast<std::size_t>(length) > kDefaultMaxMessage) return false;
      if (buffered_.size() >= static_cast<std::size_t>(length) + 1) {
        *type = buffered_[0];
        *body = buffered_.substr(5, static_cast<std::size_t>(length) - 4);
        // Comes after both copies, which read from the same buffer; the extra 1 is the type byte.
        buffered_.erase(0, static_cast<std::size_t>(length) + 1);
        return true;
      }
    }
    char buffer[16384];
    const long n = readBytes(buffer, sizeof buffer, deadline);
    if (n <= 0) return false;
    // A read may end in the middle of a message, even within its length, so the pieces are joined
    // before the next look.
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace zebhost::sqlfront
