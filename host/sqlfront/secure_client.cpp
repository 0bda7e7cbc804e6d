#include "host/sqlfront/secure_client.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "host/settings.h"
#include "host/sqlfront/pg_protocol.h"
#include "host/sqlfront/scram.h"

namespace zebhost::sqlfront {

namespace {

void putInt32(std::string& out, std::int32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::int32_t readInt32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return static_cast<std::int32_t>(value);
}

std::string frontendMessage(char type, std::string_view body) {
  std::string out(1, type);
  putInt32(out, static_cast<std::int32_t>(body.size() + 4));
  out.append(body);
  return out;
}

// "SQLSTATE message" of an ErrorResponse body.
std::string errorText(std::string_view body) {
  std::string state;
  std::string message;
  while (!body.empty() && body[0] != '\0') {
    const char code = body[0];
    const auto end = body.find('\0', 1);
    if (end == std::string_view::npos) break;
    const std::string_view value = body.substr(1, end - 1);
    if (code == 'C') state = value;
    if (code == 'M') message = value;
    body.remove_prefix(end + 1);
  }
  return state + " " + message;
}

}  // namespace

std::shared_ptr<TlsContext> SecureClient::contextFromSettings(std::string* error) {
  const std::string ca = getSetting("ZEB_TLS_CA", "");
  if (ca.empty()) {
    *error = "ZEB_TLS_CA names no certificate authority to check the server's certificate against";
    return nullptr;
  }
  return TlsContext::client(ca, error);
}

SecureClient::SecureClient(std::shared_ptr<TlsContext> context) : context_(std::move(context)) {}

SecureClient::~SecureClient() {
  close();
}

void SecureClient::close() {
  if (tls_) tls_->shutdown();
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_.clear();
}

bool SecureClient::connect(const Target& target, std::string* error) {
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found); rc != 0) {
    *error = target.host + ":" + target.port + ": " + ::gai_strerror(rc);
    return false;
  }
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
      *error = "cannot connect to " + target.host + ":" + target.port + ": " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) return false;

  // TLS is asked for in the clear, and the one-byte answer is all that may come before it.
  std::string request;
  putInt32(request, 8);
  putInt32(request, kSslRequestCode);
  char answer = 0;
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != 8 || ::recv(fd_, &answer, 1, 0) != 1 ||
      answer != kEncryptionAccepted) {
    *error = "the server at " + target.host + ":" + target.port + " does not offer TLS";
    close();
    return false;
  }
  tls_ = std::make_unique<TlsStream>(context_, fd_, -1, target.host);
  if (!tls_->handshake(error)) {
    close();
    return false;
  }

  std::string startup;
  putInt32(startup, 0);
  putInt32(startup, kProtocolVersion3);
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"user", target.user},
                                    {"database", target.database}}) {
    startup.append(name).push_back('\0');
    startup.append(value).push_back('\0');
  }
  startup.push_back('\0');
  const std::string length = [&] {
    std::string l;
    putInt32(l, static_cast<std::int32_t>(startup.size()));
    return l;
  }();
  startup.replace(0, 4, length);
  if (!send(startup)) {
    *error = "the server closed the connection";
    close();
    return false;
  }

  scram::ClientExchange exchange(target.password);
  bool proven = false;
  for (;;) {
    char type = 0;
    std::string body;
    if (!readMessage(&type, &body)) {
      *error = "the server closed the connection during the logon";
      break;
    }
    if (type == 'E') {
      *error = errorText(body);
      break;
    }
    if (type == 'Z') {
      if (proven) return true;
      *error = "the server let the logon through without proving it knows the password";
      break;
    }
    if (type != 'R') continue;  // ParameterStatus, BackendKeyData, notices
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
      const std::string first = exchange.clientFirst();
      std::string initial(scram::kMechanism);
      initial.push_back('\0');
      putInt32(initial, static_cast<std::int32_t>(first.size()));
      initial += first;
      if (!send(frontendMessage('p', initial))) break;
    } else if (code == 11) {
      const std::string final = exchange.clientFinal(data);
      if (final.empty()) {
        *error = "the server's SCRAM message is out of shape";
        break;
      }
      if (!send(frontendMessage('p', final))) break;
    } else if (code == 12) {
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

bool SecureClient::send(std::string_view bytes) {
  return tls_ && tls_->writeAll(bytes);
}

std::string SecureClient::receive() {
  if (!buffered_.empty()) return std::exchange(buffered_, {});
  if (!tls_) return {};
  char buffer[16384];
  const long n = tls_->readWaiting(buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool SecureClient::readMessage(char* type, std::string* body) {
  for (;;) {
    if (buffered_.size() >= 5) {
      const std::int32_t length = readInt32(std::string_view(buffered_).substr(1));
      // A logon's messages are short: a peer that declares more is not a front.
      if (length < 4 || static_cast<std::size_t>(length) > kDefaultMaxMessage) return false;
      if (buffered_.size() >= static_cast<std::size_t>(length) + 1) {
        *type = buffered_[0];
        *body = buffered_.substr(5, static_cast<std::size_t>(length) - 4);
        buffered_.erase(0, static_cast<std::size_t>(length) + 1);
        return true;
      }
    }
    char buffer[16384];
    const long n = tls_->readWaiting(buffer, sizeof buffer);
    if (n <= 0) return false;
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace zebhost::sqlfront
