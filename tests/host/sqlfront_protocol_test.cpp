/*
 * Checks a server's side of the PostgreSQL wire protocol in both directions, with no socket
 * involved. Backend encoders append to a string that is compared with hand-written bytes. Client
 * bytes go through MessageReader: feed() adds bytes, and next() is called until it answers
 * NeedMore, yielding startup packets, typed messages or a SqlError that stays in force. Typed
 * messages leave the reader with raw bodies; the decoder tests build such Message values directly,
 * so framing and field parsing fail separately. A decoder fills its output argument and returns
 * nullopt on success or a SqlError on refusal.
 */
#include "host/sqlfront/pg_protocol.h"

#include "tests/support/pg_wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zebhost::sqlfront {
// A refusal prints as its state and text when a check fails.
void PrintTo(const SqlError& error, std::ostream* os) {
  *os << error.sqlstate << " " << error.message;
}
}  // namespace zebhost::sqlfront

namespace sqlfront_protocol_test {

using namespace std::string_literals;
using namespace zebhost::sqlfront;

// Frontend bytes as a client writes them, for the reader and the decoders.
using zebtest::pgwire::be16;
using zebtest::pgwire::be32;
using zebtest::pgwire::cstr;
using zebtest::pgwire::typed;
using zebtest::pgwire::untyped;

// The body is a list of name and value pairs, each string closed by its own NUL, and one more NUL
// ends the list. Here that makes 5 + 10 + 9 + 4 + 1 = 29 bytes, after the length and the version
// code. There is no type byte, which is why the reader needs a separate phase for it.
std::string startupPacket() {
  return untyped(kProtocolVersion3,
                 cstr("user") + cstr("operator1") + cstr("database") + cstr("zeb") + '\0');
}

// One line per item the reader yields, so whole conversations compare as lists.
std::string describe(const MessageReader::Item& item) {
  // The alternatives are tested one after another, so the std::get further down is reached only by
  // a StartupPacket. A new alternative in Item needs its own branch before that line, or std::get
  // throws std::bad_variant_access.
  if (std::holds_alternative<NeedMore>(item)) return "need more";
  if (const auto* error = std::get_if<SqlError>(&item))
    return "error " + std::string(error->sqlstate);
  // The body is copied raw, NULs included, so expected strings must spell out terminators and
  // binary counts. An empty body still leaves the separating space: a Sync prints as "S " and not
  // "S".
  if (const auto* message = std::get_if<Message>(&item))
    return std::string(1, message->type) + " " + message->body;
  const auto& packet = std::get<StartupPacket>(item);
  // The three special requests return at once; only a real startup packet leaves the switch to
  // have its version and parameters printed.
  switch (packet.kind) {
    case StartupPacket::Kind::kSslRequest:
      return "ssl request";
    case StartupPacket::Kind::kGssEncRequest:
      return "gss request";
    case StartupPacket::Kind::kCancel:
      return "cancel " + std::to_string(packet.processId) + " " + std::to_string(packet.secretKey);
    case StartupPacket::Kind::kStartup:
      break;
  }
  // The version prints as one decimal number, major in the high 16 bits: 3.0 is 3 * 65536 =
  // 196608. Parameters follow in the order in which the packet holds them, so a reordering shows
  // up as a different line.
  std::string line = "startup " + std::to_string(packet.protocolVersion);
  for (const auto& [name, value] : packet.parameters) line += " " + name + "=" + value;
  return line;
}

// Feeds the chunks in order and takes every item after each, as the connection does.
std::vector<std::string> readAll(const std::vector<std::string>& chunks,
                                 std::size_t maxMessage = kDefaultMaxMessage) {
  MessageReader reader(maxMessage);
  std::vector<std::string> items;
  for (const auto& chunk : chunks) {
    reader.feed(chunk);
    // One chunk may complete several messages or none, so the reader is drained before the next
    // chunk is fed. NeedMore ends the inner loop and is not recorded, which keeps the list
    // independent of how the stream was cut.
    for (auto item = reader.next(); !std::holds_alternative<NeedMore>(item); item = reader.next()) {
      items.push_back(describe(item));
      // The error is recorded first and then ends the whole run. A refused reader goes on
      // reporting its error, so waiting for NeedMore here might never end; chunks after the
      // refusal are not fed.
      if (std::holds_alternative<SqlError>(item)) return items;
    }
  }
  return items;
}

// --- Encoders ---------------------------------------------------------------------------

struct EncodingCase {
  // Shown through SCOPED_TRACE, since a mismatch between two binary strings does not tell which
  // message failed.
  const char* name;
  // Appends one message to the given buffer. The std::function type lets lambdas with and without
  // captures share one table.
  std::function<void(std::string&)> encode;
  // The whole frame: type byte, four-byte big-endian length, then the body.
  std::string bytes;
};

// The length field counts itself and the body but not the type byte. For the DataRow cases it is 4
// for the length, 2 for the column count, 4 + 2 for "42", 4 for the null and 4 for the empty
// string: 20, or 0x14.
TEST(PgProtocolEncoding, EachBackendMessageHasItsExactBytes) {
  // One fixed-size and one variable-size type, because the size field differs: the integer column
  // expects OID 23 with size 4, the text column OID 25 with size -1, written ff ff. Each column
  // takes its name, a NUL and 18 fixed bytes, so the frame length is 4 + 2 + 25 + 23 = 54, or
  // 0x36.
  const std::vector<ColumnDescription> columns = {{"STATUS", ColumnType::kInteger},
                                                  {"NAME", ColumnType::kText}};
  // A null and an empty string must stay distinct on the wire: the null is length -1 with no bytes
  // after it, the empty string is length 0.
  const std::vector<std::optional<std::string_view>> row = {"42", std::nullopt, ""};
  const std::vector<std::uint32_t> oids = {kInt4Oid, kTextOid};
  // Detail and hint are empty here, and the expected bytes hold no D or H field at all, not empty
  // ones. The notice below sets both, so the two cases together cover the optional fields.
  const ErrorFields error{Severity::kError, sqlstate::kUndefinedTable, "no table T1", "", ""};
  const ErrorFields notice{Severity::kNotice, sqlstate::kFeatureNotSupported, "m", "d", "h"};
  // The s suffix keeps embedded NULs, at which a plain literal would be cut when turned into a
  // std::string. Some literals are split after a hex escape because the escape takes every hex
  // digit that follows: "\x05E" would be one escape, not the byte 5 and the letter E. The lambdas
  // capture the values above by reference, so those must outlive this table.
  const std::vector<EncodingCase> cases = {
      {"AuthenticationOk", [](std::string& out) { appendAuthenticationOk(out); },
       "R\0\0\0\x08\0\0\0\0"s},
      {"AuthenticationSASL",
       [](std::string& out) {
         const std::string_view mechanisms[] = {"SCRAM-SHA-256"};
         appendAuthenticationSasl(out, mechanisms);
       },
       "R\0\0\0\x17\0\0\0\x0a"
       "SCRAM-SHA-256\0\0"s},
      {"AuthenticationSASLContinue", [](std::string& out) { appendAuthenticationSaslContinue(out, "r=a,s=b,i=1"); },
       "R\0\0\0\x13\0\0\0\x0br=a,s=b,i=1"s},
      {"AuthenticationSASLFinal", [](std::string& out) { appendAuthenticationSaslFinal(out, "v=x"); },
       "R\0\0\0\x0b\0\0\0\x0cv=x"s},
      {"ParameterStatus",
       [](std::string& out) { appendParameterStatus(out, "client_encoding", "UTF8"); },
       "S\0\0\0\x19"s
       "client_encoding\0UTF8\0"s},
      {"BackendKeyData", [](std::string& out) { appendBackendKeyData(out, 1234, -2); },
       "K\0\0\0\x0c\0\0\x04\xd2\xff\xff\xff\xfe"s},
      {"ReadyForQuery idle",
       [](std::string& out) { appendReadyForQuery(out, TransactionStatus::kIdle); },
       "Z\0\0\0\x05I"s},
      {"ReadyForQuery in block",
       [](std::string& out) { appendReadyForQuery(out, TransactionStatus::kInBlock); },
       "Z\0\0\0\x05T"s},
      {"ReadyForQuery failed",
       [](std::string& out) { appendReadyForQuery(out, TransactionStatus::kFailed); },
       "Z\0\0\0\x05"
       "E"s},
      {"RowDescription", [&](std::string& out) { appendRowDescription(out, columns); },
       "T\0\0\0\x36\0\x02"s
       "STATUS\0"
       "\0\0\0\0"
       "\0\0"
       "\0\0\0\x17"
       "\0\x04"
       "\xff\xff\xff\xff"
       "\0\0"s
       "NAME\0"
       "\0\0\0\0"
       "\0\0"
       "\0\0\0\x19"
       "\xff\xff"
       "\xff\xff\xff\xff"
       "\0\0"s},
      {"RowDescription without columns", [](std::string& out) { appendRowDescription(out, {}); },
       "T\0\0\0\x06\0\0"s},
      {"DataRow", [&](std::string& out) { appendDataRow(out, row); },
       "D\0\0\0\x14\0\x03"
       "\0\0\0\x02"
       "42"
       "\xff\xff\xff\xff"
       "\0\0\0\0"s},
      {"DataRow a value at a time",
       [](std::string& out) {
         // The column count is given up front, but the length is known only after the last value,
         // so endDataRow needs the start offset to complete the frame. The expected bytes equal
         // those of the whole-row case, which holds the two ways of writing a row to one format.
         const std::size_t start = beginDataRow(out, 3);
         appendDataRowValue(out, "42");
         appendDataRowNull(out);
         appendDataRowValue(out, "");
         endDataRow(out, start);
       },
       "D\0\0\0\x14\0\x03"
       "\0\0\0\x02"
       "42"
       "\xff\xff\xff\xff"
       "\0\0\0\0"s},
      {"CommandComplete", [](std::string& out) { appendCommandComplete(out, "SELECT 3"); },
       "C\0\0\0\x0dSELECT 3\0"s},
      {"EmptyQueryResponse", [](std::string& out) { appendEmptyQueryResponse(out); },
       "I\0\0\0\x04"s},
      {"ErrorResponse", [&](std::string& out) { appendErrorResponse(out, error); },
       "E\0\0\0\x27"
       "SERROR\0"
       "VERROR\0"
       "C42P01\0"
       "Mno table T1\0"
       "\0"s},
      {"NoticeResponse with detail and hint",
       [&](std::string& out) { appendNoticeResponse(out, notice); },
       "N\0\0\0\x25"
       "SNOTICE\0"
       "VNOTICE\0"
       "C0A000\0"
       "Mm\0"
       "Dd\0"
       "Hh\0"
       "\0"s},
      {"ParseComplete", [](std::string& out) { appendParseComplete(out); }, "1\0\0\0\x04"s},
      {"BindComplete", [](std::string& out) { appendBindComplete(out); }, "2\0\0\0\x04"s},
      {"CloseComplete", [](std::string& out) { appendCloseComplete(out); }, "3\0\0\0\x04"s},
      {"NoData", [](std::string& out) { appendNoData(out); }, "n\0\0\0\x04"s},
      {"ParameterDescription", [&](std::string& out) { appendParameterDescription(out, oids); },
       "t\0\0\0\x0e\0\x02"
       "\0\0\0\x17"
       "\0\0\0\x19"s},
      {"PortalSuspended", [](std::string& out) { appendPortalSuspended(out); }, "s\0\0\0\x04"s},
      // A text field stops at its NUL, so the frame stays what the client will read.
      {"CommandComplete cut at a NUL",
       [](std::string& out) { appendCommandComplete(out, "INSERT 0 1\0junk"s); },
       "C\0\0\0\x0fINSERT 0 1\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Something already waits in the buffer: the length counts from the message's own start.
    std::string out = "\xAA";
    c.encode(out);
    // The leading byte must survive, which proves that the encoder appends and does not overwrite.
    // An encoder that took the buffer size as the message length would be one too high here.
    EXPECT_EQ(out, "\xAA" + c.bytes);
  }
}

TEST(PgProtocolEncoding, ADataRowBegunReadsBackTheValuesWrittenSoFar) {
  std::string out = "\xAA";
  // Four columns are announced but only three get written, and endDataRow is not called. The
  // values must be readable from such an unfinished row, as long as the caller asks for no more
  // than were appended.
  const std::size_t start = beginDataRow(out, 4);
  appendDataRowValue(out, "a\0b"s);
  appendDataRowNull(out);
  appendDataRowValue(out, "");
  // The view begins at the offset beginDataRow returned, not at the start of the buffer, where the
  // foreign byte sits. The NUL inside "a\0b" must come back too, since values are delimited by
  // length and not by a terminator.
  EXPECT_EQ(dataRowValues(std::string_view(out).substr(start), 3),
            (std::vector<std::optional<std::string>>{"a\0b"s, std::nullopt, ""}));
  // Zero written values is a valid question and gives an empty list.
  EXPECT_EQ(dataRowValues(std::string_view(out).substr(start), 0),
            (std::vector<std::optional<std::string>>{}));
}

// --- Reader: a well-formed conversation, however it arrives ------------------------------

std::string conversation() {
  // Both encryption requests come before the startup packet on the same reader, so they must leave
  // it in the untyped phase; only the startup packet moves it on to typed messages. The messages
  // after it cover a text body, a body with a binary count, and two empty bodies.
  return untyped(kSslRequestCode, "") + untyped(kGssEncRequestCode, "") + startupPacket() +
         typed('Q', cstr("SELECT * FROM T1")) +
         typed('P', cstr("s1") + cstr("SELECT 1") + be16(0)) + typed('S', "") + typed('X', "");
}

// What describe() prints for conversation(). In the P line the NULs after "SELECT 1" are the
// query's terminator and then the two bytes of a zero parameter-type count.
const std::vector<std::string> kConversationItems = {
    "ssl request",
    "gss request",
    "startup 196608 user=operator1 database=zeb",
    "Q SELECT * FROM T1\0"s,
    "P s1\0SELECT 1\0\0\0"s,
    "S ",
    "X ",
};

TEST(PgProtocolReader, YieldsTheSameMessagesFromEverySplitOfTheStream) {
  const std::string stream = conversation();
  EXPECT_EQ(readAll({stream}), kConversationItems);

  std::vector<std::string> bytes;
  for (const char byte : stream) bytes.emplace_back(1, byte);
  EXPECT_EQ(readAll(bytes), kConversationItems) << "one byte at a time";

  // Both ends are included, so the first and last rounds feed an empty chunk, which must change
  // nothing. The cuts in between fall inside length fields, codes and bodies, and on message
  // boundaries.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // An ASSERT, so that one broken cut stops the test and does not repeat the same failure for
    // each later position.
    ASSERT_EQ(readAll({stream.substr(0, cut), stream.substr(cut)}), kConversationItems);
  }
}

TEST(PgProtocolReader, StartupParametersAreKeptInOrderAndFoundByName) {
  MessageReader reader;
  reader.feed(startupPacket());
  auto item = reader.next();
  // The pointer refers into item, so item has to be a named variable that outlives the checks
  // below.
  const auto* packet = std::get_if<StartupPacket>(&item);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->parameter("user"), "operator1");
  EXPECT_EQ(packet->parameter("database"), "zeb");
  // A parameter the client did not send is reported as absent, which a caller can tell from one
  // sent with an empty value.
  EXPECT_FALSE(packet->parameter("options"));
  EXPECT_TRUE(reader.typedPhase());
}

TEST(PgProtocolReader, ACancelRequestCarriesItsKeyAndEndsTheConversation) {
  // Process id and key are signed 32-bit numbers; the negative key shows that the sign survives
  // the trip.
  const std::string cancel = untyped(kCancelRequestCode, be32(4711) + be32(-5));
  EXPECT_EQ(readAll({cancel}), std::vector<std::string>{"cancel 4711 -5"});
  // The query is well formed, so its place after a cancel request is the only reason for the
  // refusal.
  EXPECT_EQ(readAll({cancel + typed('Q', cstr("SELECT 1"))}),
            (std::vector<std::string>{"cancel 4711 -5", "error 08P01"}));
}

TEST(PgProtocolReader, AMessageOfExactlyTheLimitIsTaken) {
  // The limit applies to the length field, not the text: 4 + 59 + 1 = 64 passes, while one more
  // character below gives 65 and is refused as too large.
  const std::string atLimit = typed('Q', std::string(59, 'x') + '\0');  // length field 64
  // Dropping five bytes skips the type byte and the length field and leaves the body that
  // describe() prints.
  EXPECT_EQ(readAll({startupPacket(), atLimit}, 64).back(), "Q " + atLimit.substr(5));
  EXPECT_EQ(readAll({startupPacket(), typed('Q', std::string(60, 'x') + '\0')}, 64).back(),
            "error 54000");
}

// --- Reader: hostile input --------------------------------------------------------------

// Takes items until the reader refuses or wants more; the refusal, if any.
std::optional<SqlError> firstError(MessageReader& reader) {
  // Items that are not errors are dropped, which lets a case start with valid packets, such as the
  // first of two SSL requests. The error is returned as a copy, because item ends with the loop.
  for (auto item = reader.next(); !std::holds_alternative<NeedMore>(item); item = reader.next()) {
    if (auto* error = std::get_if<SqlError>(&item)) return *error;
  }
  return std::nullopt;
}

struct HostileCase {
  const char* name;
  std::string bytes;  // after a well-formed startup packet when `typed` is true
  bool typed;
  std::string_view sqlstate;
};

TEST(PgProtocolReader, RefusesHostileInputWithTheRightState) {
  // A length below 4 cannot be real because the field counts itself; a startup packet needs at
  // least 8 for length and code. The unknown type is refused from its single byte, before a length
  // arrives. A query sent first is read as an untyped packet: its type byte and first three length
  // bytes, 51 00 00 00, form a length of over a billion, hence too large and not a protocol
  // violation. The password message is framed correctly, 4 + 5 = 9, and is refused by a
  // default-built reader for its type.
  const std::vector<HostileCase> cases = {
      {"message length below 4", "Q"s + be32(3), true, sqlstate::kProtocolViolation},
      {"negative message length", "Q"s + be32(-1), true, sqlstate::kProtocolViolation},
      {"message length over the limit", "Q"s + be32(kDefaultMaxMessage + 1), true,
       sqlstate::kTooLarge},
      {"huge message length", "B"s + be32(0x7FFFFFFF), true, sqlstate::kTooLarge},
      {"unknown message type", "F"s, true, sqlstate::kProtocolViolation},
      {"password message under peer authentication", "p"s + be32(9) + cstr("pass"), true,
       sqlstate::kProtocolViolation},
      {"startup length below 8", be32(7) + be32(kProtocolVersion3), false,
       sqlstate::kProtocolViolation},
      {"huge startup length", be32(0x7FFFFFFF), false, sqlstate::kTooLarge},
      {"startup length just over its limit", be32(kMaxStartupPacket + 1), false,
       sqlstate::kTooLarge},
      {"typed message before the startup packet", typed('Q', cstr("SELECT 1")), false,
       sqlstate::kTooLarge},
      {"unsupported protocol version", untyped(2 << 16, cstr("user") + cstr("operator1") + '\0'),
       false, sqlstate::kFeatureNotSupported},
      {"startup without its final NUL",
       untyped(kProtocolVersion3, cstr("user") + cstr("operator1")), false,
       sqlstate::kProtocolViolation},
      {"startup name without a value", untyped(kProtocolVersion3, cstr("user")), false,
       sqlstate::kProtocolViolation},
      {"startup value without its NUL", untyped(kProtocolVersion3, cstr("user") + "operator1"),
       false, sqlstate::kProtocolViolation},
      {"bytes after the startup parameters",
       untyped(kProtocolVersion3, cstr("user") + cstr("a") + '\0' + "x"), false,
       sqlstate::kProtocolViolation},
      {"SSL request with a body", untyped(kSslRequestCode, be32(0)), false,
       sqlstate::kProtocolViolation},
      {"SSL request asked twice", untyped(kSslRequestCode, "") + untyped(kSslRequestCode, ""),
       false, sqlstate::kProtocolViolation},
      {"cancel request cut short", untyped(kCancelRequestCode, be32(1)), false,
       sqlstate::kProtocolViolation},
      {"cancel request with extra bytes", untyped(kCancelRequestCode, be32(1) + be32(2) + "x"),
       false, sqlstate::kProtocolViolation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageReader reader;
    if (c.typed) {
      reader.feed(startupPacket());
      // Draining the startup packet first makes sure that a later error comes from the case's own
      // bytes.
      ASSERT_EQ(firstError(reader), std::nullopt);
      ASSERT_TRUE(reader.typedPhase());
    }
    // Only what the case holds is fed: a refused length is refused before its body comes.
    reader.feed(c.bytes);
    const auto error = firstError(reader);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlstate, c.sqlstate);
    // Only the presence of a text is required, so the wording can change without touching this
    // table.
    EXPECT_FALSE(error->message.empty());

    // The refusal is final, whatever arrives after it.
    reader.feed(typed('S', ""));
    const auto again = firstError(reader);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sqlstate, c.sqlstate);
  }
}

// --- Decoders ---------------------------------------------------------------------------

TEST(PgProtocolDecoding, EachFrontendMessageDecodesToWhatWasSent) {
  QueryMessage query;
  EXPECT_EQ(decode(Message{'Q', cstr("SELECT * FROM T1 WHERE A = 'x'")}, query), std::nullopt);
  EXPECT_EQ(query.text, "SELECT * FROM T1 WHERE A = 'x'");

  ParseMessage parse;
  // The second type is the largest 32-bit value, which would turn negative if OIDs were handled as
  // signed numbers.
  EXPECT_EQ(decode(Message{'P', cstr("s1") + cstr("SELECT $1") + be16(2) + be32(kInt4Oid) +
                                    be32(0xFFFFFFFFLL)},
                   parse),
            std::nullopt);
  EXPECT_EQ(parse.statement, "s1");
  EXPECT_EQ(parse.query, "SELECT $1");
  EXPECT_EQ(parse.parameterTypes, (std::vector<std::uint32_t>{kInt4Oid, 0xFFFFFFFFu}));

  BindMessage bind;
  const std::string binary = "a\0b"s;
  // In order: portal, statement, three parameter formats (0, 1, 0), three parameters, then one
  // result format. Each parameter has its own length: 2 for "17", -1 for a null without bytes, 3
  // for the value with a NUL inside. That NUL must not end the value, unlike in the two names
  // before it.
  EXPECT_EQ(decode(Message{'B', cstr("p1") + cstr("s1") + be16(3) + be16(0) + be16(1) + be16(0) +
                                    be16(3) + be32(2) + "17" + be32(-1) + be32(3) + binary +
                                    be16(1) + be16(0)},
                   bind),
            std::nullopt);
  EXPECT_EQ(bind.portal, "p1");
  EXPECT_EQ(bind.statement, "s1");
  EXPECT_EQ(bind.parameterFormats, (std::vector<std::int16_t>{0, 1, 0}));
  EXPECT_EQ(bind.parameters, (std::vector<std::optional<std::string>>{"17", std::nullopt, binary}));
  EXPECT_EQ(bind.resultFormats, std::vector<std::int16_t>{0});

  // Counts are unsigned: clients send more than 32767 parameters as they are.
  std::string manyTypes = cstr("") + cstr("SELECT 1") + be16(40000);
  for (int i = 0; i < 40000; ++i) manyTypes += be32(kTextOid);
  ParseMessage many;
  EXPECT_EQ(decode(Message{'P', manyTypes}, many), std::nullopt);
  EXPECT_EQ(many.parameterTypes.size(), 40000u);

  BindMessage unnamed;
  EXPECT_EQ(
      decode(Message{'B', cstr("") + cstr("") + be16(0) + be16(1) + be32(0) + be16(0)}, unnamed),
      std::nullopt);
  EXPECT_EQ(unnamed.parameters, (std::vector<std::optional<std::string>>{""}));
  EXPECT_TRUE(unnamed.parameterFormats.empty());

  DescribeMessage describeStatement;
  EXPECT_EQ(decode(Message{'D', "S" + cstr("s1")}, describeStatement), std::nullopt);
  EXPECT_EQ(describeStatement.kind, ObjectKind::kStatement);
  EXPECT_EQ(describeStatement.name, "s1");
  DescribeMessage describePortal;
  EXPECT_EQ(decode(Message{'D', "P" + cstr("")}, describePortal), std::nullopt);
  EXPECT_EQ(describePortal.kind, ObjectKind::kPortal);
  EXPECT_EQ(describePortal.name, "");

  ExecuteMessage execute;
  EXPECT_EQ(decode(Message{'E', cstr("p1") + be32(100)}, execute), std::nullopt);
  EXPECT_EQ(execute.portal, "p1");
  EXPECT_EQ(execute.rowLimit, 100);

  CloseMessage close;
  EXPECT_EQ(decode(Message{'C', "P" + cstr("p1")}, close), std::nullopt);
  EXPECT_EQ(close.kind, ObjectKind::kPortal);
  EXPECT_EQ(close.name, "p1");

  // These messages have no fields, so success means only that the type is accepted and the body is
  // empty.
  for (const char type : {'H', 'S', 'X'}) {
    SCOPED_TRACE(std::string(1, type));
    EXPECT_EQ(decodeEmpty(Message{type, ""}), std::nullopt);
  }

  SaslInitialResponse initial;
  EXPECT_EQ(decode(Message{'p', cstr("SCRAM-SHA-256") + be32(8) + "n,,n=,r="}, initial), std::nullopt);
  EXPECT_EQ(initial.mechanism, "SCRAM-SHA-256");
  EXPECT_EQ(initial.data, "n,,n=,r=");
  // The same output object is used again on purpose: length -1 means no data, and the bytes left
  // by the previous decode must be cleared.
  EXPECT_EQ(decode(Message{'p', cstr("SCRAM-SHA-256") + be32(-1)}, initial), std::nullopt);
  EXPECT_EQ(initial.data, "");
  SaslResponse response;
  // This message shares type 'p' with the initial response but has neither mechanism nor length;
  // its whole body is data. The bytes cannot tell the two apart, so the caller chooses by the
  // output type it passes.
  EXPECT_EQ(decode(Message{'p', "c=biws,r=x,p=y"}, response), std::nullopt);
  EXPECT_EQ(response.data, "c=biws,r=x,p=y");
}

struct MalformedCase {
  const char* name;
  Message message;
};

// The Decoded type selects the decode overload. The decoded value is thrown away because the
// malformed cases look only at the error.
template <typename Decoded>
std::optional<SqlError> decodeAs(const Message& message) {
  Decoded out;
  return decode(message, out);
}

std::optional<SqlError> decodeByType(const Message& message) {
  switch (message.type) {
    case 'Q':
      return decodeAs<QueryMessage>(message);
    case 'P':
      return decodeAs<ParseMessage>(message);
    case 'B':
      return decodeAs<BindMessage>(message);
    case 'D':
      return decodeAs<DescribeMessage>(message);
    case 'E':
      return decodeAs<ExecuteMessage>(message);
    case 'C':
      return decodeAs<CloseMessage>(message);
    case 'p':
      // Type 'p' is tried only as the initial response, the form with inner fields that can be
      // malformed.
      return decodeAs<SaslInitialResponse>(message);
    default:
      // Sync and terminate end up here, as does any type without a case above, so a new decoder
      // needs its own case before its malformed messages can be tested.
      return decodeEmpty(message);
  }
}

TEST(PgProtocolDecoding, RefusesMalformedMessagesAsProtocolViolations) {
  const std::string names = cstr("p1") + cstr("s1");
  // Most cases break one rule of an otherwise valid body. Counts are unsigned, so be16(-1)
  // announces 65535 types and be16(-3) 65533 formats. In the case with more parameters than bytes,
  // two are announced, the first takes "x", and the two bytes left cannot hold a second length. A
  // NUL inside a query ends its text early, and the bytes after it are refused, not ignored. Two
  // formats for three parameters match neither one for all nor one for each.
  const std::vector<MalformedCase> cases = {
      {"query without its NUL", {'Q', "SELECT 1"}},
      {"query with a NUL inside its text", {'Q', "SELECT 'a\0b' FROM T1\0"s}},
      {"empty query body", {'Q', ""}},
      {"parse without its query", {'P', cstr("s1")}},
      {"parse with more types than bytes",
       {'P', cstr("s1") + cstr("SELECT $1") + be16(3) + be32(kInt4Oid)}},
      {"parse with 32767 types and none sent", {'P', cstr("s1") + cstr("SELECT $1") + be16(32767)}},
      {"parse with 65535 types and none sent", {'P', cstr("s1") + cstr("SELECT $1") + be16(-1)}},
      {"parse with its count cut short", {'P', cstr("s1") + cstr("SELECT $1") + "\0"s}},
      {"bind without its statement name", {'B', cstr("p1") + "s1"}},
      {"bind with more parameters than bytes",
       {'B', names + be16(0) + be16(2) + be32(1) + "x" + be16(0)}},
      {"bind parameter longer than the message",
       {'B', names + be16(0) + be16(1) + be32(100) + "xy" + be16(0)}},
      {"bind parameter length below -1", {'B', names + be16(0) + be16(1) + be32(-2) + be16(0)}},
      {"bind parameter format 2", {'B', names + be16(1) + be16(2) + be16(0) + be16(0)}},
      {"bind formats not matching the parameters",
       {'B',
        names + be16(2) + be16(0) + be16(0) + be16(3) + be32(-1) + be32(-1) + be32(-1) + be16(0)}},
      {"bind with 65533 result formats and none sent", {'B', names + be16(0) + be16(0) + be16(-3)}},
      {"bind result format 7", {'B', names + be16(0) + be16(0) + be16(1) + be16(7)}},
      {"bind without its result formats", {'B', names + be16(0) + be16(0)}},
      {"bind with bytes after its last field", {'B', names + be16(0) + be16(0) + be16(0) + "z"}},
      {"describe of an unknown kind", {'D', "X" + cstr("s1")}},
      {"describe without a kind", {'D', ""}},
      {"describe without its NUL", {'D', "S"}},
      {"execute with its row limit cut short", {'E', cstr("p1") + be16(0)}},
      {"execute with bytes after its row limit", {'E', cstr("p1") + be32(0) + "x"}},
      {"close with bytes after its name", {'C', "S" + cstr("s1") + "x"}},
      {"sync with a body", {'S', "x"}},
      {"terminate with a body", {'X', "\0"s}},
      {"SASL mechanism without its NUL", {'p', "SCRAM-SHA-256"}},
      {"SASL data longer than the message", {'p', cstr("SCRAM-SHA-256") + be32(20) + "n,,"}},
      {"SASL data length below -1", {'p', cstr("SCRAM-SHA-256") + be32(-2)}},
      {"SASL bytes after the data", {'p', cstr("SCRAM-SHA-256") + be32(1) + "nx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = decodeByType(c.message);
    // Stops before the dereference below if a malformed message was accepted.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlstate, sqlstate::kProtocolViolation);
    EXPECT_FALSE(error->message.empty());
  }
}

TEST(PgProtocolDecoding, ADecoderRefusesAMessageOfAnotherType) {
  QueryMessage query;
  // The first body is a valid query text, so only the type byte can cause that refusal. Decoders
  // therefore check the type themselves and do not rely on the caller having dispatched correctly.
  for (const auto& error : {decode(Message{'P', cstr("SELECT 1")}, query),
                            decodeEmpty(Message{'Q', cstr("SELECT 1")})}) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlstate, sqlstate::kProtocolViolation);
  }
}

}  // namespace sqlfront_protocol_test
