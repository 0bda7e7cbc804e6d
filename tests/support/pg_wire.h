#pragma once
// A client's side of the SQL front's protocol for tests: the frontend messages as bytes,
// and the backend's reply cut into one short line per message, so that whole
// conversations compare as lists ("T NOTE:25,STATUS:23", "D row 0|0", "C SELECT 2",
// "E 42601", "Z I", ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebtest::pgwire {

std::string be16(int value);
std::string be32(long long value);
std::string cstr(std::string_view text);
// A typed message: the type byte, the length (counting itself) and the body.
std::string typed(char type, const std::string& body);
// A startup-phase packet: length, code, body.
std::string untyped(std::int32_t code, const std::string& body);

std::string startup(std::string_view user);
// The name of the user running the test: the peer the server sees.
std::string userName();
std::string query(std::string_view text);
std::string parse(std::string_view name, std::string_view text);
// Text-format parameters; nullopt is NULL.
std::string bind(std::string_view portal, std::string_view statement,
                 const std::vector<std::optional<std::string>>& parameters);
std::string describePortal(std::string_view portal);
std::string describeStatement(std::string_view statement);
std::string execute(std::string_view portal, std::int32_t rowLimit = 0);
std::string sync();
std::string terminate();

// A client on the socket at `path`: bytes as written, replies as they come.
class RawClient {
 public:
  explicit RawClient(const std::string& path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void send(const std::string& bytes);
  // Every reply (as lines) up to the `count`-th ReadyForQuery, or to the end of the
  // connection.
  std::vector<std::string> readUntilReady(int count = 1);
  // What one read gives; empty at the end of the connection.
  std::string readSome();
  // True when the server ends the connection (after anything it still had to say).
  bool closedByServer();
  void close();

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Sends `bytes` to 127.0.0.1:`port` in the clear and reads until the server closes; with
// `then`, reads one answer after `bytes` and sends `then` before reading on.
std::string tcpExchange(int port, const std::string& bytes, const std::string& then = "");

// Sends Flush messages (answered by nothing) on `fd` while the server takes them: the
// bytes sent once a send has found no room for three seconds, or `most` for a server that
// reads on without bound.
std::size_t sendUntilHeldBack(int fd, std::size_t most);

// One line per backend message; a message cut short ends the list with "truncated".
// (The one-byte answer to an encryption request is no message: take it off first.)
std::vector<std::string> replies(std::string_view bytes);

}  // namespace zebtest::pgwire
