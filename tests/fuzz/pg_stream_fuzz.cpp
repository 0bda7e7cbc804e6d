// One connection's whole message stream, from its first byte: the startup (encryption
// requests, cancel requests, protocol versions), the logon (peer credentials on the Unix
// socket, TLS then SCRAM over TCP), then simple and extended queries, cut into reads of
// any size. Whatever arrives, the conversation answers or ends and never crashes; a peer
// that may not connect, a client the owner has no room for and a client that cannot
// prove the password never log on (nor is room asked for the last); once logged on
// every read is answered in whole messages; and no request outlives the connection.
//
// The input: a mode byte, a read-size byte, then the client's bytes.
//   mode % 5: 0 an allowed peer, 1 a peer that is not allowed, 2 an allowed peer the owner
//             has no room for, 3 TCP with the fuzzer's own SCRAM messages, 4 TCP where the harness
//             logs on with the right password and the fuzzer's bytes follow the logon.
//   read size: 0 all bytes at once, else reads of that many bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/sqlfront/connection.h"
#include "host/sqlfront/pg_protocol.h"
#include "host/sqlfront/scram.h"
#include "tests/support/fake_probe_table.h"
#include "tests/support/pg_wire.h"

namespace {

namespace pg = zebhost::sqlfront;
namespace wire = zebtest::pgwire;
using Next = pg::Connection::Next;

constexpr std::string_view kUser = "fuzz";
constexpr std::string_view kPassword = "right password";

enum class Mode { kAllowed, kNotAllowed, kOverLimit, kTcpRaw, kTcpLoggedOn };

void check(bool condition) {
  if (!condition) std::abort();
}

const pg::scram::Verifier& verifier() {
  static const pg::scram::Verifier v =
      pg::scram::Verifier::fromSalt(kPassword, "fixed salt", pg::scram::kFewestIterations);
  return v;
}

pg::Connection::Setup setupFor(Mode mode, pg::RequestBook& book, const pg::FrontTables& front) {
  pg::Connection::Setup setup;
  setup.front = &front;
  setup.book = &book;
  setup.peerUser = std::string(kUser);
  setup.peerAllowed = mode != Mode::kNotAllowed;
  if (mode == Mode::kOverLimit) {
    setup.admit = [](const std::string&) -> std::optional<std::string> { return "no room"; };
  } else if (mode == Mode::kTcpRaw) {
    // Room is asked only of a client that proved its password, which the fuzzer cannot.
    setup.admit = [](const std::string&) -> std::optional<std::string> { std::abort(); };
  }
  setup.processId = 7;
  setup.secretKey = 11;
  setup.maxMessage = 64 * 1024;
  if (mode == Mode::kTcpRaw || mode == Mode::kTcpLoggedOn) {
    pg::Connection::Setup::PasswordLogon logon;
    logon.verifier = [](const std::string& user) -> std::optional<pg::scram::Verifier> {
      if (user == kUser) return verifier();
      return std::nullopt;
    };
    logon.mockSecret = "mock secret";
    setup.passwordLogon = std::move(logon);
  }
  return setup;
}

// Drives the conversation the way the listener does: a TLS request is granted at once, a
// parked request is cancelled as a client's cancel would be. False once it ends.
class Driver {
 public:
  Driver(pg::Connection& connection, Mode mode) : connection_(connection), mode_(mode) {}

  bool feed(std::string_view bytes, std::string& out) {
    const bool wasLoggedOn = connection_.loggedOn();
    const std::size_t from = out.size();
    Next next = connection_.received(bytes, out);
    for (int i = 0; i < 4 && next == Next::kWait; ++i) {
      connection_.cancel();
      next = connection_.resume(out);
    }
    if (next == Next::kStartTls) {
      connection_.encryptionStarted();
      next = Next::kRead;
    }
    // Before the logon the one-byte answers to encryption requests are mixed in; after it
    // only whole messages go out.
    if (wasLoggedOn) {
      for (const std::string& line : wire::replies(std::string_view(out).substr(from)))
        check(line != "truncated");
    }
    if (mode_ == Mode::kNotAllowed || mode_ == Mode::kOverLimit || mode_ == Mode::kTcpRaw)
      check(!connection_.loggedOn());
    return next == Next::kRead || next == Next::kWait;
  }

 private:
  pg::Connection& connection_;
  const Mode mode_;
};

// The body of the last backend message of type `type` in `out` (whole messages only).
std::optional<std::string> lastBody(const std::string& out, char type) {
  std::optional<std::string> body;
  std::size_t at = 0;
  while (at + 5 <= out.size()) {
    std::uint32_t length = 0;
    for (std::size_t i = 1; i <= 4; ++i) length = (length << 8) | static_cast<unsigned char>(out[at + i]);
    if (length < 4 || length > out.size() - at - 1) break;
    if (out[at] == type) body = out.substr(at + 5, length - 4);
    at += 1 + length;
  }
  return body;
}

// TLS, the startup and a SCRAM exchange with the right password, as a client would.
bool logOn(Driver& driver, std::string& out) {
  if (!driver.feed(wire::untyped(80877103, ""), out)) return false;
  out.clear();
  if (!driver.feed(wire::startup(kUser), out)) return false;
  pg::scram::ClientExchange client{std::string(kPassword)};
  const std::string first = client.clientFirst();
  std::string initial = wire::cstr(pg::scram::kMechanism) + wire::be32(static_cast<long long>(first.size())) + first;
  out.clear();
  if (!driver.feed(wire::typed('p', initial), out)) return false;
  // AuthenticationSASLContinue: code 11 and the server's first message.
  const std::optional<std::string> challenge = lastBody(out, 'R');
  if (!challenge || challenge->size() < 4) return false;
  const std::string final = client.clientFinal(std::string_view(*challenge).substr(4));
  if (final.empty()) return false;
  out.clear();
  return driver.feed(wire::typed('p', final), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pg::RequestBook book("fuzz");
  static zebtest::FakeProbeTable table(book);
  if (size < 2) return 0;
  const Mode mode = static_cast<Mode>(data[0] % 5);
  const std::size_t readSize = data[1];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  {
    pg::Connection connection(setupFor(mode, book, table.front()));
    Driver driver(connection, mode);
    std::string out;
    bool open = true;
    if (mode == Mode::kTcpLoggedOn) {
      open = logOn(driver, out);
      check(open && connection.loggedOn());
    }
    for (std::size_t at = 0; open && at < bytes.size();) {
      const std::size_t n = readSize == 0 ? bytes.size() - at : std::min(readSize, bytes.size() - at);
      out.clear();
      open = driver.feed(bytes.substr(at, n), out);
      at += n;
    }
  }
  check(book.liveRequests() == 0);
  table.seen() = zebtest::FakeProbeTable::Seen();
  return 0;
}
