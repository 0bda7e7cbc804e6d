/*
 * Checks both sides of the SCRAM-SHA-256 logon, the stored verifier's text form and the base64
 * coding beneath them. Each side first runs alone against the published exchange, with fixed
 * nonces and salt so that messages compare byte for byte; then the two sides run against each
 * other with nonces of their own, where only outcomes can be compared. An exchange is one object
 * used in order, first message and then final, so the tests build a new one for each attempt.
 * Refusals differ by side: the server returns an outcome, the client an empty message.
 */
#include "host/sqlfront/scram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqlfront_scram_test {

namespace scram = zebhost::sqlfront::scram;
using Outcome = scram::ServerExchange::Outcome;

// The exchange of RFC 7677, section 3 (user "user", password "pencil").
constexpr const char* kClientNonce = "rOprNGfwEbeRWgbNEkqO";
constexpr const char* kServerNonce = "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
constexpr const char* kSalt = "W22ZaJ0SNY7soEsUEjb6gQ==";
constexpr const char* kClientFirst = "n,,n=user,r=rOprNGfwEbeRWgbNEkqO";
constexpr const char* kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr const char* kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr const char* kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// Salt and iteration count are fixed, so the derived keys are the same on every call;
// Verifier::make would pick a new salt each time.
scram::Verifier vectorVerifier() {
  return scram::Verifier::fromSalt("pencil", *scram::base64Decode(kSalt), 4096);
}

TEST(ScramTest, TheServerSideAnswersTheRfc7677ExchangeByteForByte) {
  // The flag says whether the user is known. Passing the nonce replaces the one the server would
  // otherwise choose, without which the reply could not match the published text.
  scram::ServerExchange server(vectorVerifier(), true, kServerNonce);
  std::string reply;
  ASSERT_EQ(server.clientFirst(kClientFirst, &reply), Outcome::kContinue) << server.malformed();
  EXPECT_EQ(reply, kServerFirst);
  ASSERT_EQ(server.clientFinal(kClientFinal, &reply), Outcome::kSucceeded) << server.malformed();
  EXPECT_EQ(reply, kServerFinal);
}

TEST(ScramTest, TheClientSideWritesTheRfc7677ProofAndChecksTheServersSignature) {
  scram::ClientExchange client("pencil", kClientNonce, "user");
  EXPECT_EQ(client.clientFirst(), kClientFirst);
  EXPECT_EQ(client.clientFinal(kServerFirst), kClientFinal);
  EXPECT_TRUE(client.serverFinal(kServerFinal));
  // Well formed but not the signature this exchange leads to, so the client must compare the value
  // and not just its shape.
  EXPECT_FALSE(client.serverFinal("v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
  // A server that does not extend the client's nonce is not answered.
  scram::ClientExchange other("pencil", kClientNonce, "user");
  other.clientFirst();
  EXPECT_EQ(other.clientFinal("r=somebodyElse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"), "");
}

// A server may not make the client's proof cheap to attack, nor make the client spin:
// iteration counts outside the bounds are not answered.
TEST(ScramTest, TheClientAnswersOnlyIterationCountsWithinItsBounds) {
  struct Case {
    const char* count;
    bool answered;
  };
  // 4096 is the lowest count answered and 4095 lies just below it; 1000001 is already too high.
  const Case cases[] = {{"1", false}, {"4095", false}, {"4096", true}, {"1000001", false}, {"2147483647", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    scram::ClientExchange client("pencil", kClientNonce, "user");
    client.clientFirst();
    // Keeps the message up to and including its last "i=" (the +2 steps over those two characters)
    // and puts the case's count in place of 4096, so nothing else differs from the message the
    // client accepts.
    const std::string serverFirst = std::string(kServerFirst).substr(0, std::string(kServerFirst).rfind("i=") + 2) + c.count;
    EXPECT_EQ(client.clientFinal(serverFirst).empty(), !c.answered);
  }
}

TEST(ScramTest, AWrongPasswordAndAnUnknownUserFailAlikeAndTheMockSaltStaysPut) {
  struct Case {
    const char* name;
    scram::Verifier verifier;
    bool known;
    const char* password;
    Outcome expected;
  };
  // Stands for a user without a stored verifier. The exchange still runs to its final message and
  // fails there, just as a wrong password does, so the steps do not tell which names exist.
  const scram::Verifier mock = scram::mockVerifier("secret", "nobody");
  const std::vector<Case> cases = {
      {"right password", vectorVerifier(), true, "pencil", Outcome::kSucceeded},
      {"wrong password", vectorVerifier(), true, "pencil2", Outcome::kFailed},
      {"unknown user", mock, false, "pencil", Outcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scram::ServerExchange server(c.verifier, c.known);
    scram::ClientExchange client(c.password);
    std::string serverFirst;
    ASSERT_EQ(server.clientFirst(client.clientFirst(), &serverFirst), Outcome::kContinue);
    std::string serverFinal;
    EXPECT_EQ(server.clientFinal(client.clientFinal(serverFirst), &serverFinal), c.expected);
    // The server's final message carries its own proof, so it is given out only after success.
    EXPECT_EQ(serverFinal.empty(), c.expected != Outcome::kSucceeded);
  }
  // The same unknown name gets the same salt every time, another name another one.
  EXPECT_EQ(scram::mockVerifier("secret", "nobody").salt, mock.salt);
  EXPECT_NE(scram::mockVerifier("secret", "somebody").salt, mock.salt);
  EXPECT_EQ(mock.iterations, scram::kDefaultIterations);
}

TEST(ScramTest, MessagesOutOfShapeAreRefusedAsMalformed) {
  struct Case {
    const char* name;
    const char* first;
    const char* final;  // null: the first message is refused already
  };
  const std::string nonce = std::string(kClientNonce) + kServerNonce;
  const std::string proof = ",p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
  // Final messages are put together at run time and so sit beside the Case as strings; its own
  // final field only tells, by being null, that the first message must already be refused. Each
  // final message departs in one part from the accepted form.
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"binding asked", "p=tls-server-end-point,,n=,r=abc", nullptr}, ""},
      {{"unknown flag", "x,,n=,r=abc", nullptr}, ""},
      {{"authorization identity", "n,a=admin,n=,r=abc", nullptr}, ""},
      {{"no nonce", "n,,n=", nullptr}, ""},
      {{"nonce with a comma-free blank", "n,,n=,r=a b", nullptr}, ""},
      {{"no header", "n=,r=abc", nullptr}, ""},
      // The final message may not change the flag the first one gave ("n" -> "y").
      {{"binding changed", kClientFirst, ""}, "c=eSws,r=" + nonce + proof},
      {{"another nonce", kClientFirst, ""}, "c=biws,r=" + std::string(kClientNonce) + "x" + proof},
      {{"short proof", kClientFirst, ""}, "c=biws,r=" + nonce + ",p=AAAA"},
      {{"no proof", kClientFirst, ""}, "c=biws,r=" + nonce},
  };
  for (const auto& [c, final] : cases) {
    SCOPED_TRACE(c.name);
    scram::ServerExchange server(vectorVerifier(), true, kServerNonce);
    std::string reply;
    const Outcome first = server.clientFirst(c.first, &reply);
    if (c.final == nullptr) {
      EXPECT_EQ(first, Outcome::kMalformed);
      continue;
    }
    ASSERT_EQ(first, Outcome::kContinue);
    // Malformed is kept apart from kFailed, which is the answer to a well-formed proof that does
    // not fit the password.
    EXPECT_EQ(server.clientFinal(final, &reply), Outcome::kMalformed);
    EXPECT_FALSE(server.malformed().empty());
  }
  // "y" (the client could bind, the server offers no binding) is taken.
  scram::ServerExchange server(vectorVerifier(), true, kServerNonce);
  std::string reply;
  EXPECT_EQ(server.clientFirst("y,,n=,r=abc", &reply), Outcome::kContinue);
}

TEST(ScramTest, VerifierTextRoundTripsAndHoldsNoPassword) {
  const scram::Verifier v = vectorVerifier();
  const std::string text = v.text();
  EXPECT_EQ(text.rfind("SCRAM-SHA-256$4096:W22ZaJ0SNY7soEsUEjb6gQ==$", 0), 0u) << text;
  EXPECT_EQ(text.find("pencil"), std::string::npos);
  const auto back = scram::Verifier::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->salt, v.salt);
  EXPECT_EQ(back->storedKey, v.storedKey);
  EXPECT_EQ(back->serverKey, v.serverKey);
  // An empty text, another mechanism, an iteration count of 0, a key cut short by four characters,
  // and a count followed by a letter. The prefix up to 4096 is 18 characters long, so substr(18)
  // starts at the colon and the last text reads "4096x:".
  for (const std::string& bad : std::vector<std::string>{"", "SCRAM-SHA-1$4096:W22Z$a:b", "SCRAM-SHA-256$0:W22ZaJ0SNY7soEsUEjb6gQ==$x:y",
                                text.substr(0, text.size() - 4), "SCRAM-SHA-256$4096x" + text.substr(18)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(scram::Verifier::parse(bad));
  }
  // Two verifiers of one password have different salts.
  EXPECT_NE(scram::Verifier::make("pencil")->salt, scram::Verifier::make("pencil")->salt);
}

TEST(ScramTest, Base64IsStrict) {
  // Lengths 1, 2 and 3 cover two, one and no padding signs, and four bytes start a second group.
  // The last pair has bytes above 0x7F, which must not be treated as negative.
  const std::vector<std::pair<std::string, std::string>> round = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : round) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scram::base64Encode(bytes), text);
    EXPECT_EQ(scram::base64Decode(text), bytes);
  }
  // Missing, surplus and misplaced padding, white space and the URL alphabet's "-" are refused.
  // "Zh==" differs from "Zg==" only in bits that carry no data, so a lax decoder would read both
  // as "f"; refusing it leaves one text for each value.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", "Zm=v", "Zm 9v", "Zm9-"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(scram::base64Decode(bad));
  }
}

}  // namespace sqlfront_scram_test
