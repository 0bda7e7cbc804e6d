/*
 * Does the arithmetic of SCRAM-SHA-256 and runs the messages of one logon from either end. A
 * verifier is made from a password or parsed from its text, and the server side then needs
 * clientFirst before clientFinal; the client side calls clientFirst, clientFinal and serverFinal
 * in that order. Both ends build the same text out of the three messages so far and key an HMAC
 * over it, so the message strings are kept exactly as they travelled: one changed byte makes the
 * proof fail. Failures come back as an empty string, nullopt, false or an Outcome.
 */
#include "host/sqlfront/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace zebhost::sqlfront::scram {

namespace {

// The position of a character is its 6-bit value; base64Value is the inverse and must change with
// it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" gives -1 like any foreign character, so base64Decode has to deal with padding before it asks
// here.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The result has the length of `a`; bytes of `a` beyond the end of `b` stay as they are. XOR
// undoes itself, which is how the server gets the client's key back out of the proof.
std::string xorBytes(std::string_view a, std::string_view b) {
  std::string out(a);
  for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i]);
  return out;
}

// Compares in time that depends on the lengths only.
bool sameBytes(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The attributes of a SCRAM message: "x=value" parts split at ",".
std::vector<std::string_view> parts(std::string_view message) {
  // The result is never empty: "" gives one empty part and "a,,b" gives three. The views point
  // into `message`, which must outlive them.
  std::vector<std::string_view> out;
  for (;;) {
    const auto comma = message.find(',');
    out.push_back(message.substr(0, comma));
    // Must come before the prefix is removed: npos + 1 wraps to 0, and the loop would never end.
    if (comma == std::string_view::npos) return out;
    message.remove_prefix(comma + 1);
  }
}

// The value of a part that must be "<name>=...".
std::optional<std::string_view> attribute(std::string_view part, char name) {
  // An empty value is still a value: "n=" gives "", not nullopt, and that is what a client without
  // a user name sends.
  if (part.size() < 2 || part[0] != name || part[1] != '=') return std::nullopt;
  return part.substr(2);
}

// A nonce is printable ASCII without ",".
bool printableNonce(std::string_view nonce) {
  // A comma inside a nonce would shift the fields of the messages it is copied into.
  return !nonce.empty() && std::all_of(nonce.begin(), nonce.end(), [](char c) {
    return c >= 0x21 && c <= 0x7E && c != ',';
  });
}

// 18 bytes make 24 characters without padding, and the alphabet has no comma. When the generator
// fails the result is empty, which ServerExchange::clientFirst checks for.
std::string randomNonce() {
  return base64Encode(randomBytes(18));
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 32 bytes give 34 / 3 * 4 = 44.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, cut into 19, 22, 5 and 46: "TWFu". The casts through unsigned char keep
    // bytes above 0x7F from being sign-extended over their neighbours.
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, padded with zero bits: "M" alone is 0x4D0000, which gives 19 and
    // 16, so "TQ==".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Empty text passes and decodes to an empty string, so callers that need bytes check the size
  // themselves.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Only the last two places of the last group may hold "="; anywhere else it falls through to
      // base64Value and is refused.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      // Nothing but padding may follow padding.
      if (padding > 0) return std::nullopt;
      values[k] = base64Value(c);
      if (values[k] < 0) return std::nullopt;
    }
    // "TQ==" gives 0x4D0000 and passes the check below; "TR==" gives 0x4D1000, whose low 16 bits
    // are not zero, and is refused although it would yield the same byte.
    const std::uint32_t n = static_cast<std::uint32_t>(values[0]) << 18 |
                            static_cast<std::uint32_t>(values[1]) << 12 |
                            static_cast<std::uint32_t>(values[2]) << 6 | static_cast<std::uint32_t>(values[3]);
    // Bits under the padding must be zero: one text per byte string.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(n >> 16));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// This is the slow step of a logon, its cost growing with `iterations`. The server side runs it
// only when a verifier is made; an exchange works from the stored keys.
std::string saltedPassword(std::string_view password, std::string_view salt, int iterations) {
  std::string out(kKeyBytes, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                    iterations, EVP_sha256(), static_cast<int>(out.size()),
                    reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string out(kKeyBytes, '\0');
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       reinterpret_cast<unsigned char*>(out.data()), &length);
  out.resize(length);
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) return {};
  return out;
}

// Base64 uses neither "$" nor ":", so parse can split the text at the first of each.
std::string Verifier::text() const {
  return std::string(kMechanism) + "$" + std::to_string(iterations) + ":" + base64Encode(salt) + "$" +
         base64Encode(storedKey) + ":" + base64Encode(serverKey);
}

std::optional<Verifier> Verifier::parse(std::string_view text) {
  const std::string prefix = std::string(kMechanism) + "$";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  const auto dollar = text.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  const std::string_view head = text.substr(0, dollar);
  const std::string_view keys = text.substr(dollar + 1);
  const auto headColon = head.find(':');
  const auto keysColon = keys.find(':');
  if (headColon == std::string_view::npos || keysColon == std::string_view::npos) return std::nullopt;
  Verifier v;
  const std::string_view count = head.substr(0, headColon);
  // from_chars takes no blanks and no plus sign, and reports an overflow as an error. The test of
  // `end` refuses trailing characters such as "4096x"; zero and negative counts fail the last
  // condition.
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), v.iterations);
  if (error != std::errc() || end != count.data() + count.size() || v.iterations < 1) return std::nullopt;
  auto salt = base64Decode(head.substr(headColon + 1));
  auto stored = base64Decode(keys.substr(0, keysColon));
  auto server = base64Decode(keys.substr(keysColon + 1));
  // The keys must be full SHA-256 results: with a stored key of another length sameBytes could
  // never match.
  if (!salt || salt->empty() || !stored || stored->size() != kKeyBytes || !server ||
      server->size() != kKeyBytes)
    return std::nullopt;
  v.salt = std::move(*salt);
  v.storedKey = std::move(*stored);
  v.serverKey = std::move(*server);
  return v;
}

// The same password, salt and count give the same verifier. The caller answers for the range of
// `iterations`, which is not checked here.
Verifier Verifier::fromSalt(std::string_view password, std::string_view salt, int iterations) {
  const std::string salted = saltedPassword(password, salt, iterations);
  Verifier v;
  v.salt = std::string(salt);
  v.iterations = iterations;
  // The stored key is a hash of the client key: it is enough to check a proof, but a proof can't
  // be built from it without the client key itself.
  v.storedKey = sha256(hmacSha256(salted, "Client Key"));
  v.serverKey = hmacSha256(salted, "Server Key");
  return v;
}

std::optional<Verifier> Verifier::make(std::string_view password, int iterations) {
  const std::string salt = randomBytes(16);
  if (salt.empty()) return std::nullopt;
  return fromSalt(password, salt, iterations);
}

// The different words before the name keep the three values unrelated to each other. The salt is
// cut to 16 bytes, the length Verifier::make uses, and the iteration count stays at its default.
Verifier mockVerifier(std::string_view secret, std::string_view user) {
  Verifier v;
  v.salt = hmacSha256(secret, "salt " + std::string(user)).substr(0, 16);
  v.storedKey = hmacSha256(secret, "stored " + std::string(user));
  v.serverKey = hmacSha256(secret, "server " + std::string(user));
  return v;
}

// ---- server ----

ServerExchange::ServerExchange(Verifier verifier, bool known, std::string nonce)
    : verifier_(std::move(verifier)), known_(known), serverNonce_(nonce.empty() ? randomNonce() : std::move(nonce)) {}

// Lets a caller record the reason and return in one statement. The reason is not cleared by later
// calls, so it has meaning only right after kMalformed.
ServerExchange::Outcome ServerExchange::refuse(std::string why) {
  malformed_ = std::move(why);
  return Outcome::kMalformed;
}

// For "n,,n=,r=abc" the header kept is "n,," and the bare message "n=,r=abc". The output is
// written only on kContinue.
ServerExchange::Outcome ServerExchange::clientFirst(std::string_view message, std::string* serverFirst) {
  // gs2-header: a channel-binding flag, an optional authzid, then the bare message.
  const auto first = message.find(',');
  // Without a first comma the search is skipped, since npos + 1 would start it again at 0.
  const auto second = first == std::string_view::npos ? first : message.find(',', first + 1);
  if (second == std::string_view::npos) return refuse("the client's first message has no GS2 header");
  const std::string_view flag = message.substr(0, first);
  if (flag.starts_with("p=")) return refuse("channel binding is not offered by this server");
  if (flag != "n" && flag != "y") return refuse("the channel-binding flag is neither n nor y");
  // Two adjacent commas mean an empty authorization identity, the one form taken.
  if (second != first + 1) return refuse("an authorization identity is not supported");
  gs2Header_ = std::string(message.substr(0, second + 1));
  clientFirstBare_ = std::string(message.substr(second + 1));
  const auto fields = parts(clientFirstBare_);
  // The user field must be there, but its value is not used. Fields after the nonce are not looked
  // at, though they stay part of the signed text.
  if (fields.size() < 2 || !attribute(fields[0], 'n')) return refuse("the client's first message names no user field");
  const auto clientNonce = attribute(fields[1], 'r');
  if (!clientNonce || !printableNonce(*clientNonce)) return refuse("the client's nonce is missing or not printable");
  // The constructor has no way to report that the random generator failed, so it shows here.
  if (serverNonce_.empty()) return refuse("no random bytes for the server's nonce");
  // Client "abc" and server "XYZ" make "abcXYZ", which the client must send back whole.
  nonce_ = std::string(*clientNonce) + serverNonce_;
  // Kept because clientFinal signs this very text; being non-empty, it also marks that the first
  // step has succeeded.
  serverFirst_ =
      "r=" + nonce_ + ",s=" + base64Encode(verifier_.salt) + ",i=" + std::to_string(verifier_.iterations);
  *serverFirst = serverFirst_;
  return Outcome::kContinue;
}

ServerExchange::Outcome ServerExchange::clientFinal(std::string_view message, std::string* serverFinal) {
  if (serverFirst_.empty()) return refuse("the client's final message came before its first");
  // The proof is the last field and base64 has no comma, so the last ",p=" is the right one. What
  // precedes it, extensions included, is covered by the signature.
  const auto proofAt = message.rfind(",p=");
  if (proofAt == std::string_view::npos) return refuse("the client's final message carries no proof");
  const std::string_view withoutProof = message.substr(0, proofAt);
  const auto fields = parts(withoutProof);
  if (fields.size() < 2) return refuse("the client's final message is incomplete");
  const auto binding = attribute(fields[0], 'c');
  const auto nonce = attribute(fields[1], 'r');
  if (!binding || !nonce) return refuse("the client's final message lacks its binding or nonce");
  const auto proof = base64Decode(message.substr(proofAt + 3));
  if (!proof || proof->size() != kKeyBytes) return refuse("the client's proof is not 32 bytes of base64");
  // The binding repeats the GS2 header: a client that said "n" or "y" cannot be moved to
  // another flag on the way.
  if (*binding != base64Encode(gs2Header_)) return refuse("the channel binding does not repeat the GS2 header");
  // The server's random part differs from one exchange to the next, so a final message recorded
  // earlier does not fit.
  if (*nonce != nonce_) return refuse("the nonce is not the one of this exchange");

  // The order is fixed: client's first message without its header, server's first, client's final
  // without the proof.
  const std::string authMessage = clientFirstBare_ + "," + serverFirst_ + "," + std::string(withoutProof);
  const std::string clientSignature = hmacSha256(verifier_.storedKey, authMessage);
  // The client sent its key XORed with this same signature, so a right proof gives the key back,
  // and its hash is the stored key.
  const std::string clientKey = xorBytes(*proof, clientSignature);
  // Every step runs for an unknown user too, so the failure takes the same time.
  const bool proven = sameBytes(sha256(clientKey), verifier_.storedKey);
  // `known_` has the last word: a mock verifier can't let anyone in, whatever the comparison says.
  if (!proven || !known_) return Outcome::kFailed;
  *serverFinal = "v=" + base64Encode(hmacSha256(verifier_.serverKey, authMessage));
  return Outcome::kSucceeded;
}

// ---- client ----

ClientExchange::ClientExchange(std::string password, std::string nonce, std::string user)
    : password_(std::move(password)), nonce_(nonce.empty() ? randomNonce() : std::move(nonce)), user_(std::move(user)) {}

// Must run before clientFinal, which signs the bare message kept here. With nonce "abc" and no
// user it returns "n,,n=,r=abc".
std::string ClientExchange::clientFirst() {
  clientFirstBare_ = "n=" + user_ + ",r=" + nonce_;
  return "n,," + clientFirstBare_;
}

std::string ClientExchange::clientFinal(std::string_view serverFirst) {
  const auto fields = parts(serverFirst);
  if (fields.size() < 3) return {};
  const auto nonce = attribute(fields[0], 'r');
  const auto salt64 = attribute(fields[1], 's');
  const auto count = attribute(fields[2], 'i');
  // The nonce must be longer than ours, not just equal: a server that adds nothing of its own is
  // turned down.
  if (!nonce || !salt64 || !count || !nonce->starts_with(nonce_) || nonce->size() == nonce_.size()) return {};
  const auto salt = base64Decode(*salt64);
  int iterations = 0;
  const auto [end, error] = std::from_chars(count->data(), count->data() + count->size(), iterations);
  if (!salt || error != std::errc() || end != count->data() + count->size() || iterations < kFewestIterations ||
      iterations > kMostIterations)
    return {};
  // Runs only after the count is within bounds, since the server chooses how long it takes. The
  // result is kept so that serverFinal need not repeat it.
  saltedPassword_ = saltedPassword(password_, *salt, iterations);
  // The binding is the header of clientFirst in base64, "biws"; if that header changes, this must
  // change with it.
  const std::string withoutProof = "c=" + base64Encode("n,,") + ",r=" + std::string(*nonce);
  authMessage_ = clientFirstBare_ + "," + std::string(serverFirst) + "," + withoutProof;
  const std::string clientKey = hmacSha256(saltedPassword_, "Client Key");
  const std::string proof = xorBytes(clientKey, hmacSha256(sha256(clientKey), authMessage_));
  return withoutProof + ",p=" + base64Encode(proof);
}

// Without a clientFinal that succeeded there is no text to check against, and the answer is false.
bool ClientExchange::serverFinal(std::string_view message) const {
  if (authMessage_.empty() || !message.starts_with("v=")) return false;
  const auto signature = base64Decode(message.substr(2));
  if (!signature) return false;
  // Only a holder of the server key can sign this text, and the text holds our nonce, so the
  // signature belongs to this exchange.
  const std::string expected = hmacSha256(hmacSha256(saltedPassword_, "Server Key"), authMessage_);
  return sameBytes(*signature, expected);
}

}  // namespace zebhost::sqlfront::scram
