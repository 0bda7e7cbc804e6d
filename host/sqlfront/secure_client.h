#pragma once
// A client of a SQL front over TCP, the road the agent connections take between hosts:
// it connects, asks for TLS, checks the server's certificate against the trusted CA and
// the host name it dialled, logs on by SCRAM-SHA-256 (and checks the server's proof in
// turn), and then carries protocol bytes both ways. On one machine it also reaches a
// front's Unix socket, where the peer's credentials log on (no TLS, no password). Every
// wait is bounded: the connection and logon by the connect time-out, each read by the
// read time-out, so a peer that went silent never holds the caller. Owns its socket and
// TLS session; one thread drives it.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "host/sqlfront/tls_stream.h"

namespace zebhost::sqlfront {

class SecureClient {
 public:
  struct Target {
    // A name or an address; the certificate must name it. A host beginning with "/" is
    // the folder of a Unix socket ".s.PGSQL.<port>" instead.
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string database = "zeb";
  };

  // The trust of this host's TCP clients: the CA file of ZEB_TLS_CA.
  static std::shared_ptr<TlsContext> contextFromSettings(std::string* error);

  struct Timeouts {
    std::chrono::milliseconds connect{10000};  // connection, TLS handshake and logon
    std::chrono::milliseconds read{30000};     // each wait for the server's bytes
  };

  // `context` may be null for a client of Unix sockets only.
  explicit SecureClient(std::shared_ptr<TlsContext> context);
  SecureClient(std::shared_ptr<TlsContext> context, Timeouts timeouts);
  ~SecureClient();
  SecureClient(const SecureClient&) = delete;
  SecureClient& operator=(const SecureClient&) = delete;

  // Connects and logs on, up to the first ReadyForQuery; false with the reason (for a
  // refusal, the server's SQLSTATE and message).
  bool connect(const Target& target, std::string* error);
  bool send(std::string_view bytes);
  // What arrives next, waiting for at least one byte up to the read time-out; empty once
  // the server has closed or when nothing came in time.
  std::string receive();
  // One backend message (type and body), waiting up to the read time-out for it; false
  // when the server closed, went silent or sent something that is no message.
  bool nextMessage(char* type, std::string* body);
  bool connected() const { return fd_ >= 0; }
  // The socket, for a caller that watches an idle connection for the server's end.
  int descriptor() const { return fd_; }
  void close();

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  bool connectSocket(const Target& target, Deadline deadline, std::string* error);
  bool writeBytes(std::string_view bytes, Deadline deadline);
  // At least one byte: the count, or -1 when the server closed, failed or was too slow.
  long readBytes(char* data, std::size_t size, Deadline deadline);
  // One backend message (type and body) from the stream; false when it ends first.
  bool readMessage(char* type, std::string* body, Deadline deadline);

  std::shared_ptr<TlsContext> context_;
  Timeouts timeouts_;
  bool local_ = false;  // a Unix socket: no TLS
  int fd_ = -1;
  std::unique_ptr<TlsStream> tls_;
  std::string buffered_;  // received and not yet taken by readMessage
};

}  // namespace zebhost::sqlfront
