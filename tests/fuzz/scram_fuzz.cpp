// A client's SCRAM messages into the server's side of the exchange, and a server's into
// the client's: whatever arrives is answered or refused, never read past its end, and
// never taken as a proof.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/sqlfront/scram.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace scram = zebhost::sqlfront::scram;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The input's halves: a client-first and a client-final message.
  const std::string_view first = bytes.substr(0, size / 2);
  const std::string_view final = bytes.substr(size / 2);

  static const scram::Verifier verifier = scram::Verifier::fromSalt("pencil", "0123456789abcdef", 1);
  scram::ServerExchange server(verifier, true, "servernonce");
  std::string reply;
  if (server.clientFirst(first, &reply) == scram::ServerExchange::Outcome::kContinue) {
    // Guessing a proof for a password never given cannot succeed.
    check(server.clientFinal(final, &reply) != scram::ServerExchange::Outcome::kSucceeded);
  }

  scram::ClientExchange client("pencil", "clientnonce");
  client.clientFirst();
  static_cast<void>(client.clientFinal(first));
  check(!client.serverFinal(final));

  if (auto decoded = scram::base64Decode(bytes)) check(scram::base64Encode(*decoded) == bytes);
  if (auto parsed = scram::Verifier::parse(bytes)) check(scram::Verifier::parse(parsed->text()).has_value());
  return 0;
}
