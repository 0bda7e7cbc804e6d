#pragma once
// TLS over a connected socket, for both ends of the host's TCP connections: the SQL
// front's listener (server) and the clients that reach a front over TCP (the agent
// connections, the tests' own client). A TlsContext holds the certificate and key of a
// server, or the trust of a client (a CA file, the peer's name checked); it is shared by
// every stream made from it and safe from any thread. A server's offers no session for
// resumption: every connection makes a full handshake. A TlsStream is one connection's
// session over a non-blocking socket it does not own; every wait on the socket also
// watches a stop descriptor, so a stop never waits for a silent peer. One thread drives a
// stream. Protocol versions below TLS 1.2 are refused.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;

namespace zebhost::sqlfront {

class TlsContext {
 public:
  // A server's: the certificate (chain) and its key in PEM files. Null with the reason
  // when a file is missing or unreadable or the key does not belong to the certificate.
  static std::shared_ptr<TlsContext> server(const std::string& certificateFile, const std::string& keyFile,
                                            std::string* error);
  // A client's: the server's certificate must chain to `caFile` and name the host the
  // stream is opened for.
  static std::shared_ptr<TlsContext> client(const std::string& caFile, std::string* error);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  bool isServer() const { return server_; }
  ssl_ctx_st* native() const { return context_; }

 private:
  TlsContext(ssl_ctx_st* context, bool server) : context_(context), server_(server) {}
  ssl_ctx_st* context_;
  bool server_;
};

class TlsStream {
 public:
  // `fd` is set non-blocking here; `stopFd` (or -1) ends every wait when readable.
  // `peerName` is the host name a client checks in the server's certificate.
  TlsStream(std::shared_ptr<TlsContext> context, int fd, int stopFd, std::string_view peerName = "");
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Accepts (server) or connects (client); false with the reason when the handshake
  // fails, the peer goes, the stop is signalled or the deadline passes.
  bool handshake(std::string* error, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Up to `size` bytes: the count, 0 when nothing can be read without waiting, -1 when
  // the peer closed or the session failed.
  long read(char* data, std::size_t size);
  // Reads at least one byte, waiting for it: the count, or -1 as above (also on stop and
  // past the deadline).
  long readWaiting(char* data, std::size_t size,
                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Everything, waiting as needed; false when the peer is gone, the stop came or the
  // deadline passed.
  bool writeAll(std::string_view bytes, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Decrypted bytes held that a poll of the socket would not show.
  bool pending() const;
  // Says goodbye without waiting for the peer's.
  void shutdown();

 private:
  // Waits until the socket is ready for what OpenSSL asked; false on stop, error or the
  // deadline.
  bool waitFor(int sslError, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  std::shared_ptr<TlsContext> context_;
  ssl_st* ssl_ = nullptr;
  int fd_;
  int stopFd_;
};

}  // namespace zebhost::sqlfront
