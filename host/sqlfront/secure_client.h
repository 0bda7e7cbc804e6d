#pragma once
// A client of a SQL front over TCP, the road the agent connections take between hosts:
// it connects, asks for TLS, checks the server's certificate against the trusted CA and
// the host name it dialled, logs on by SCRAM-SHA-256 (and checks the server's proof in
// turn), and then carries protocol bytes both ways. Owns its socket and TLS session; one
// thread drives it.

#include <memory>
#include <string>
#include <string_view>

#include "host/sqlfront/tls_stream.h"

namespace zebhost::sqlfront {

class SecureClient {
 public:
  struct Target {
    std::string host;  // a name or an address; the certificate must name it
    std::string port;
    std::string user;
    std::string password;
    std::string database = "zeb";
  };

  // The trust of this host's TCP clients: the CA file of ZEB_TLS_CA.
  static std::shared_ptr<TlsContext> contextFromSettings(std::string* error);

  explicit SecureClient(std::shared_ptr<TlsContext> context);
  ~SecureClient();
  SecureClient(const SecureClient&) = delete;
  SecureClient& operator=(const SecureClient&) = delete;

  // Connects and logs on, up to the first ReadyForQuery; false with the reason (for a
  // refusal, the server's SQLSTATE and message).
  bool connect(const Target& target, std::string* error);
  bool send(std::string_view bytes);
  // What arrives next, waiting for at least one byte; empty once the server has closed.
  std::string receive();
  void close();

 private:
  // One backend message (type and body) from the stream; false when it ends first.
  bool readMessage(char* type, std::string* body);

  std::shared_ptr<TlsContext> context_;
  int fd_ = -1;
  std::unique_ptr<TlsStream> tls_;
  std::string buffered_;  // received and not yet taken by readMessage
};

}  // namespace zebhost::sqlfront
