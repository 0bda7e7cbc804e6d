/*
 * Builds frontend messages as byte strings and turns the backend's bytes back into text lines. The
 * small encoders nest: cstr, be16 and be32 make a body, and typed or untyped puts the length
 * before it. On the way back, replies cuts the stream by the length in each message, and line
 * renders one body, moving a position forward through it. RawClient gathers bytes from a Unix
 * socket and runs replies over them, while tcpExchange and sendUntilHeldBack work on raw bytes.
 */
#include "tests/support/pg_wire.h"

#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>

namespace zebtest::pgwire {

std::string be16(int value) {
  return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// Keeps the low 32 bits, so -1 becomes FF FF FF FF, the length bind sends for NULL.
std::string be32(long long value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

std::string cstr(std::string_view text) {
  return std::string(text) + '\0';
}

// The length leaves out the type byte: query("a") has a body of 2 bytes, a length of 6 and 7 bytes
// in all.
std::string typed(char type, const std::string& body) {
  return type + be32(static_cast<long long>(body.size()) + 4) + body;
}

std::string untyped(std::int32_t code, const std::string& body) {
  return be32(static_cast<long long>(body.size()) + 8) + be32(code) + body;
}

std::string startup(std::string_view user) {
  // 3 << 16 is protocol version 3.0, the major number in the upper half; the last NUL ends the
  // list of name and value pairs.
  return untyped(3 << 16, cstr("user") + cstr(user) + cstr("database") + cstr("zeb") + '\0');
}

std::string userName() {
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : std::to_string(::geteuid());
}

std::string query(std::string_view text) {
  return typed('Q', cstr(text));
}

std::string parse(std::string_view name, std::string_view text) {
  return typed('P', cstr(name) + cstr(text) + be16(0));
}

std::string bind(std::string_view portal, std::string_view statement,
                 const std::vector<std::optional<std::string>>& parameters) {
  // Zero format codes, here for the parameters and at the end for the results, mean text.
  std::string body =
      cstr(portal) + cstr(statement) + be16(0) + be16(static_cast<int>(parameters.size()));
  for (const auto& p : parameters) {
    if (!p) {
      // No bytes follow a length of -1; an empty string sends length 0, so the two stay apart.
      body += be32(-1);
    } else {
      body += be32(static_cast<long long>(p->size())) + *p;
    }
  }
  return typed('B', body + be16(0));
}

std::string describePortal(std::string_view portal) {
  return typed('D', "P" + cstr(portal));
}
std::string describeStatement(std::string_view statement) {
  return typed('D', "S" + cstr(statement));
}
std::string execute(std::string_view portal, std::int32_t rowLimit) {
  return typed('E', cstr(portal) + be32(rowLimit));
}
std::string sync() {
  return typed('S', "");
}
std::string terminate() {
  return typed('X', "");
}

namespace {

std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                                    static_cast<unsigned char>(b[at + 1]));
}

// Leaves `at` just behind the NUL, so calls in a row read fields in a row. A NUL must follow `at`.
std::string cstrAt(std::string_view b, std::size_t& at) {
  const std::size_t end = b.find('\0', at);
  std::string s(b.substr(at, end - at));
  at = end + 1;
  return s;
}

std::string line(char type, std::string_view body) {
  std::string out(1, type);
  std::size_t at = 0;
  switch (type) {
    case 'R':
      return "R" + std::to_string(u32(body, 0));
    case 'S': {
      // Read in a statement of its own: both calls move `at`, and the operands of + may be
      // evaluated in either order.
      const std::string name = cstrAt(body, at);
      return "S " + name + "=" + cstrAt(body, at);
    }
    case 'Z':
      return std::string("Z ") + body[0];
    case 'C':
      return "C " + cstrAt(body, at);
    case 'T': {
      out += ' ';
      const int n = u16(body, 0);
      at = 2;
      for (int i = 0; i < n; ++i) {
        const std::string name = cstrAt(body, at);
        // After the name come a table id (4 bytes) and a column number (2), so the type id is at
        // offset 6; size, modifier and format bring the fixed part to 18.
        const std::uint32_t oid = u32(body, at + 6);
        at += 18;
        out += (i ? "," : "") + name + ":" + std::to_string(oid);
      }
      return out;
    }
    case 'D': {
      out += ' ';
      const int n = u16(body, 0);
      at = 2;
      for (int i = 0; i < n; ++i) {
        // Signed, so that FF FF FF FF reads as -1, the mark of NULL. An empty value adds nothing,
        // as in "D a||b".
        const auto length = static_cast<std::int32_t>(u32(body, at));
        at += 4;
        out += i ? "|" : "";
        if (length < 0) {
          out += "NULL";
        } else {
          out += std::string(body.substr(at, static_cast<std::size_t>(length)));
          at += static_cast<std::size_t>(length);
        }
      }
      return out;
    }
    case 'E':
    case 'N': {
      std::string state;
      std::string severity;
      // Each field is a letter and a string, and a zero byte ends the list. The message text is
      // dropped, so its wording cannot change the line.
      while (at < body.size() && body[at] != '\0') {
        const char field = body[at++];
        const std::string value = cstrAt(body, at);
        if (field == 'C') state = value;
        if (field == 'V') severity = value;
      }
      return out + " " + state + (severity == "FATAL" ? " FATAL" : "");
    }
    case 'v': {
      // The version the server goes on with as major.minor, then the options it does not know.
      const std::uint32_t version = u32(body, 0);
      out += " " + std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
      const std::uint32_t n = u32(body, 4);
      at = 8;
      for (std::uint32_t i = 0; i < n && at < body.size(); ++i) out += (i ? "," : " ") + cstrAt(body, at);
      return out;
    }
    case 't': {
      out += ' ';
      const int n = u16(body, 0);
      for (int i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(u32(body, 2 + 4 * static_cast<std::size_t>(i)));
      return out;
    }
    default:
      return out;
  }
}

}  // namespace

std::size_t sendUntilHeldBack(int fd, std::size_t most) {
  std::string flushes;
  for (int i = 0; i < 13107; ++i) flushes += typed('H', "");
  std::size_t sent = 0;
  // `most` is checked between sends of up to 13107 * 5 = 65535 bytes, so the result can pass it by
  // up to 65534.
  while (sent < most) {
    // A send may stop inside a message. Going on at the same place keeps the stream whole: after 7
    // bytes the next is the third byte of the second message.
    const std::size_t at = sent % flushes.size();
    const ssize_t n = ::send(fd, flushes.data() + at, flushes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, 3000) == 0) break;
  }
  return sent;
}

std::vector<std::string> replies(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (at + 5 > bytes.size()) {
      out.push_back("truncated");
      break;
    }
    const std::uint32_t length = u32(bytes, at + 1);
    // A whole message is 1 + length bytes: "Z" with length 5 takes 6 bytes, of which 1 is body.
    if (at + 1 + length > bytes.size()) {
      out.push_back("truncated");
      break;
    }
    out.push_back(line(bytes[at], bytes.substr(at + 5, length - 4)));
    at += 1 + length;
  }
  return out;
}

RawClient::RawClient(const std::string& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawClient::~RawClient() {
  close();
}

void RawClient::send(const std::string& bytes) {
  // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end the
  // test program.
  static_cast<void>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

std::vector<std::string> RawClient::readUntilReady(int count) {
  std::string bytes;
  std::array<char, 65536> buffer{};
  for (;;) {
    // A read may end anywhere in a message, so the bytes gathered so far are cut afresh each time.
    const std::vector<std::string> lines = replies(bytes);
    const auto ready = std::count(lines.begin(), lines.end(), "Z I") +
                       std::count(lines.begin(), lines.end(), "Z T");
    // A last line "truncated" means a further message has come in part; reading goes on until it
    // is whole.
    if (ready >= count && (lines.empty() || lines.back() != "truncated")) return lines;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) return lines;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::string RawClient::readSome() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

bool RawClient::closedByServer() {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n == 0) return true;
    // An error, such as a reset connection, does not count as an orderly end.
    if (n < 0) return false;
  }
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // A second call, as from the destructor, then closes nothing; the old number may belong to
  // another file by then.
  fd_ = -1;
}

std::string tcpExchange(int port, const std::string& bytes, const std::string& then) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buffer[4096];
    if (!then.empty()) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) reply.append(buffer, static_cast<std::size_t>(n));
      ::send(fd, then.data(), then.size(), MSG_NOSIGNAL);
    }
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

}  // namespace zebtest::pgwire
