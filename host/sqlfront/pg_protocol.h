#pragma once
// The PostgreSQL v3 frontend/backend protocol as the SQL front speaks it: a reader that
// cuts the incoming byte stream into whole messages, decoders of the frontend messages
// the front serves, and encoders of the backend messages it answers with. Pure code: no
// socket, no thread, no grammar. Everything that comes from a client is checked against
// its own bounds and answered with a SqlError, never read past its end; declared
// lengths are checked against the limit before a byte of the body is kept.
// Integers travel big-endian; every length counts itself, never the type byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/sqlfront/catalog.h"
#include "host/sqlfront/sql_state.h"

namespace zebhost::sqlfront {

// The default of ZEB_SQL_MAX_MESSAGE: the most bytes one message may declare.
inline constexpr std::size_t kDefaultMaxMessage = 1024 * 1024;
// A startup packet is a few names and values; before the client is known it may not make
// the connection hold more than this, whatever the message limit.
inline constexpr std::size_t kMaxStartupPacket = 10000;

// Codes of the untyped startup-phase packets.
inline constexpr std::int32_t kProtocolVersion3 = 3 << 16;
inline constexpr std::int32_t kCancelRequestCode = 80877102;
inline constexpr std::int32_t kSslRequestCode = 80877103;
inline constexpr std::int32_t kGssEncRequestCode = 80877104;

// Why a client's bytes were refused (SqlError): the caller answers with an ErrorResponse
// carrying the SQLSTATE (severity FATAL from the reader, since it then closes the
// connection).
// The untyped packet that opens a connection.
struct StartupPacket {
  enum class Kind { kStartup, kSslRequest, kGssEncRequest, kCancel };
  Kind kind = Kind::kStartup;
  std::int32_t protocolVersion = 0;                             // kStartup: 3.x
  std::vector<std::pair<std::string, std::string>> parameters;  // kStartup, in sent order
  std::int32_t processId = 0;                                   // kCancel
  std::int32_t secretKey = 0;                                   // kCancel

  // The value of a startup parameter ("user", "database", ...), if the client sent it.
  std::optional<std::string_view> parameter(std::string_view name) const;
};

// One typed frontend message: its type byte and the bytes after its length.
struct Message {
  char type = 0;
  std::string body;
};

// Nothing whole has arrived yet: feed more bytes.
struct NeedMore {};

// Cuts a client's byte stream into messages, however the stream was split when it
// arrived. First the startup phase (SSL and GSS requests may come before the startup
// packet; a cancel request ends the conversation), then typed messages. An error is final:
// every later call answers it again, and the caller closes the connection after saying so.
// Bytes fed are kept until taken; feed what one read returned, then call next() until it
// answers NeedMore, so that a bad length is refused before more is buffered.
// Not thread-safe: one connection, one thread.
class MessageReader {
 public:
  using Item = std::variant<NeedMore, StartupPacket, Message, SqlError>;

  // maxMessage: the most bytes a typed message may declare (its length field).
  explicit MessageReader(std::size_t maxMessage = kDefaultMaxMessage);

  void feed(std::string_view bytes);
  Item next();

  // True once the startup packet was taken and typed messages follow.
  bool typedPhase() const { return phase_ == Phase::kTyped; }
  // Bytes fed and not yet taken (a client that sends on before the TLS handshake).
  bool hasPending() const { return !pending().empty(); }
  // How many bytes are kept: an owner that stops reading at a bound pushes back on a
  // client that sends on while its request waits.
  std::size_t pendingBytes() const { return pending().size(); }
  // Whether a Terminate is among the whole messages kept, so that a client that ends while
  // its request waits is heard without taking the messages before it.
  bool terminateQueued();
  // Takes SASL messages ('p') too: a connection with a password logon. Without it they
  // are refused like any type the front does not serve.
  void acceptSaslMessages() { sasl_ = true; }

 private:
  enum class Phase { kStartup, kTyped, kAfterCancel, kFailed };

  Item nextStartup();
  Item nextTyped();
  Item fail(std::string_view sqlstate, std::string message);
  std::string_view pending() const;
  void consume(std::size_t count);

  std::size_t maxMessage_;
  Phase phase_ = Phase::kStartup;
  bool sslAsked_ = false;
  bool sasl_ = false;
  bool gssAsked_ = false;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of buffer_ not yet taken
  std::size_t scanned_ = 0;  // bytes after start_ that terminateQueued has walked
  SqlError error_;
};

// Frontend messages of the subset, decoded. Each decoder refuses a message of another
// type, a count or length that runs past the body, a string without its NUL and any byte
// left over at the end (which is also how a NUL inside a text arrives); it answers the
// refusal and leaves `out` unspecified, or answers nothing and fills `out`.

struct QueryMessage {  // 'Q'
  std::string text;
};

struct ParseMessage {  // 'P'
  std::string statement;
  std::string query;
  std::vector<std::uint32_t> parameterTypes;  // type OIDs, 0 = unspecified
};

struct BindMessage {  // 'B'
  std::string portal;
  std::string statement;
  std::vector<std::int16_t> parameterFormats;          // none (all text), one for all, or one each
  std::vector<std::optional<std::string>> parameters;  // nullopt = NULL
  std::vector<std::int16_t> resultFormats;
};

// Which object Describe and Close name.
enum class ObjectKind : char { kStatement = 'S', kPortal = 'P' };

struct DescribeMessage {  // 'D'
  ObjectKind kind = ObjectKind::kStatement;
  std::string name;
};

struct ExecuteMessage {  // 'E'
  std::string portal;
  std::int32_t rowLimit = 0;  // 0: every row
};

struct CloseMessage {  // 'C'
  ObjectKind kind = ObjectKind::kStatement;
  std::string name;
};

std::optional<SqlError> decode(const Message& message, QueryMessage& out);
std::optional<SqlError> decode(const Message& message, ParseMessage& out);
std::optional<SqlError> decode(const Message& message, BindMessage& out);
std::optional<SqlError> decode(const Message& message, DescribeMessage& out);
std::optional<SqlError> decode(const Message& message, ExecuteMessage& out);
std::optional<SqlError> decode(const Message& message, CloseMessage& out);

// The two SASL messages share the type 'p'; which one comes is known from the state of
// the authentication.
struct SaslInitialResponse {
  std::string mechanism;
  std::string data;
};
struct SaslResponse {
  std::string data;
};
std::optional<SqlError> decode(const Message& message, SaslInitialResponse& out);
std::optional<SqlError> decode(const Message& message, SaslResponse& out);
// Flush ('H'), Sync ('S') and Terminate ('X') carry nothing; this checks that they don't.
std::optional<SqlError> decodeEmpty(const Message& message);

// Backend messages. Each encoder appends one whole message to `out`, so a reply of many
// messages goes out in one write. A C-string field ends at its first NUL, as the client
// will read it; the rest of such a text is not sent.

enum class TransactionStatus : char { kIdle = 'I', kInBlock = 'T', kFailed = 'E' };

// The type OIDs of the catalogue's column types.
inline constexpr std::uint32_t kInt4Oid = 23;
inline constexpr std::uint32_t kTextOid = 25;

struct ColumnDescription {
  std::string name;
  ColumnType type = ColumnType::kText;
};

enum class Severity { kError, kFatal, kWarning, kNotice };

struct ErrorFields {
  Severity severity = Severity::kError;
  std::string_view sqlstate;
  std::string message;
  std::string detail;  // sent only when not empty
  std::string hint;    // sent only when not empty
};

// The answer to an SSL or GSS encryption request: not offered, or (SSL over TCP) the
// TLS handshake follows.
inline constexpr char kEncryptionRefused = 'N';
inline constexpr char kEncryptionAccepted = 'S';

void appendAuthenticationOk(std::string& out);
// The SASL authentication requests: the mechanisms offered, then the server's messages.
void appendAuthenticationSasl(std::string& out, std::span<const std::string_view> mechanisms);
void appendAuthenticationSaslContinue(std::string& out, std::string_view data);
void appendAuthenticationSaslFinal(std::string& out, std::string_view data);
void appendParameterStatus(std::string& out, std::string_view name, std::string_view value);
// The protocol version the server goes on with (3.0 for any 3.x asked; its minor in the
// low 16 bits, as the clients read it) and the "_pq_." options it does not know.
void appendNegotiateProtocolVersion(std::string& out, std::int32_t newestVersion,
                                    std::span<const std::string> unrecognisedOptions);
void appendBackendKeyData(std::string& out, std::int32_t processId, std::int32_t secretKey);
void appendReadyForQuery(std::string& out, TransactionStatus status);
void appendRowDescription(std::string& out, std::span<const ColumnDescription> columns);
// Values in text format; nullopt is NULL.
void appendDataRow(std::string& out, std::span<const std::optional<std::string_view>> values);
// The same DataRow written a value at a time, for values that come one by one (a table's
// emitter) and are not gathered first: begin (its answer is where the row starts), then
// exactly `columns` values or NULLs in column order, then end, which fills the length in.
// Nothing else may be appended to `out` meanwhile; cutting `out` back to the start drops
// the row.
std::size_t beginDataRow(std::string& out, std::size_t columns);
void appendDataRowValue(std::string& out, std::string_view value);
void appendDataRowNull(std::string& out);
void endDataRow(std::string& out, std::size_t start);
// The first `count` values of a DataRow begun at the start of `row` (nullopt: NULL), for a
// writer that must go back to a column it has passed.
std::vector<std::optional<std::string>> dataRowValues(std::string_view row, std::size_t count);
void appendCommandComplete(std::string& out, std::string_view tag);
void appendEmptyQueryResponse(std::string& out);
void appendErrorResponse(std::string& out, const ErrorFields& error);
void appendNoticeResponse(std::string& out, const ErrorFields& notice);
void appendParseComplete(std::string& out);
void appendBindComplete(std::string& out);
void appendCloseComplete(std::string& out);
void appendNoData(std::string& out);
void appendParameterDescription(std::string& out, std::span<const std::uint32_t> typeOids);
void appendPortalSuspended(std::string& out);

}  // namespace zebhost::sqlfront
