#pragma once
// SCRAM-SHA-256 (RFC 5802 with the hash of RFC 7677) as PostgreSQL clients speak it over
// the SASL messages of the protocol: the maths (salted password, keys, proofs,
// signatures), the verifier kept for a user (salt, iteration count, StoredKey and
// ServerKey: never the password), and both sides of one exchange. The user name inside
// the messages is ignored, as PostgreSQL clients send it empty: the login name is the
// startup packet's. Channel binding: "n" and "y" are taken (the server offers no
// binding); "p" is refused. Pure code over OpenSSL's hashes; each exchange object is used
// by one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zebhost::sqlfront::scram {

inline constexpr std::string_view kMechanism = "SCRAM-SHA-256";
inline constexpr int kDefaultIterations = 4096;
// The iteration counts a client takes from a server: fewer make a stolen exchange cheap to
// attack, many more let a hostile server make the client spin.
inline constexpr int kFewestIterations = 4096;
inline constexpr int kMostIterations = 1000000;
inline constexpr std::size_t kKeyBytes = 32;

std::string base64Encode(std::string_view bytes);
// Strict: padding as RFC 4648 says, no blanks, no other characters.
std::optional<std::string> base64Decode(std::string_view text);

// Hi() of the RFC: PBKDF2 with HMAC-SHA-256, one block.
std::string saltedPassword(std::string_view password, std::string_view salt, int iterations);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);
// Random bytes from the system's generator; empty when it fails.
std::string randomBytes(std::size_t count);

// What the server keeps for one user.
struct Verifier {
  std::string salt;  // raw bytes
  int iterations = kDefaultIterations;
  std::string storedKey;  // H(ClientKey)
  std::string serverKey;  // HMAC(SaltedPassword, "Server Key")

  // "SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>", base64 fields.
  std::string text() const;
  static std::optional<Verifier> parse(std::string_view text);
  // A verifier of `password` under a fresh random salt.
  static std::optional<Verifier> make(std::string_view password,
                                      int iterations = kDefaultIterations);
  static Verifier fromSalt(std::string_view password, std::string_view salt, int iterations);
};

// A verifier that no password opens, the same for every asking of one name under one
// secret: an unknown user goes through the exchange as a known one does, with a salt that
// stays put between attempts, so neither the answers nor their timing tell the two apart.
Verifier mockVerifier(std::string_view secret, std::string_view user);

// The server's side of one exchange.
class ServerExchange {
 public:
  // `verifier` is the user's, or a mock one with `known` false; `nonce` is the server's
  // part of the nonce (printable, no ","), random when empty.
  ServerExchange(Verifier verifier, bool known, std::string nonce = "");

  enum class Outcome { kContinue, kMalformed, kFailed, kSucceeded };
  // client-first-message -> server-first-message (kContinue) or kMalformed.
  Outcome clientFirst(std::string_view message, std::string* serverFirst);
  // client-final-message -> server-final-message (kSucceeded), kFailed for a wrong proof
  // or an unknown user alike, kMalformed for a message out of shape.
  Outcome clientFinal(std::string_view message, std::string* serverFinal);
  // Why the last message was refused as malformed.
  const std::string& malformed() const { return malformed_; }

 private:
  Outcome refuse(std::string why);

  Verifier verifier_;
  bool known_;
  std::string serverNonce_;
  std::string gs2Header_;
  std::string clientFirstBare_;
  std::string serverFirst_;
  std::string nonce_;
  std::string malformed_;
};

// The client's side of one exchange (the agent connections and the tests' own client).
class ClientExchange {
 public:
  // `nonce` printable without ","; random when empty. `user` goes into the message as
  // "n=" (PostgreSQL clients leave it empty).
  explicit ClientExchange(std::string password, std::string nonce = "", std::string user = "");

  // "n,,n=<user>,r=<nonce>".
  std::string clientFirst();
  // server-first -> client-final; empty when the server's message is out of shape, its
  // nonce does not extend ours or its iteration count is outside kFewestIterations to
  // kMostIterations.
  std::string clientFinal(std::string_view serverFirst);
  // Whether the server's final message proves it knows the verifier.
  bool serverFinal(std::string_view message) const;

 private:
  std::string password_;
  std::string nonce_;
  std::string user_;
  std::string clientFirstBare_;
  std::string authMessage_;
  std::string saltedPassword_;
};

}  // namespace zebhost::sqlfront::scram
