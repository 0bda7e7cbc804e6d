/*
 * Cuts a client's byte stream into PostgreSQL protocol messages, decodes their fields, and writes
 * the server's answers as bytes. Fed bytes gather in a MessageReader, whose next() yields startup
 * packets first and typed messages after the real startup; a decode overload then reads one
 * message through a FieldReader. Faults in the input come back as SqlError values, and a failed
 * MessageReader stays failed. The append functions add to the end of the caller's string and fill
 * each length in last, once the body is written.
 */
#include "host/sqlfront/pg_protocol.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zebhost::sqlfront {

namespace {

// Integers arrive with the highest byte first: 00 00 01 00 is 256. The caller must have checked
// that four bytes are there, since the indexing does not. Going through unsigned char keeps a byte
// such as 0x80 from spreading its sign over the higher bytes.
std::int32_t readInt32(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return static_cast<std::int32_t>(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
}

std::int16_t readInt16(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return static_cast<std::int16_t>(byte(0) << 8 | byte(1));
}

// A client byte in an error text, which must stay printable.
std::string hexByte(char value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Unsigned first, or a byte above 0x7F could become a negative index into the digits.
  const auto byte = static_cast<unsigned char>(value);
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

SqlError violation(std::string message) {
  return SqlError{sqlstate::kProtocolViolation, std::move(message)};
}

// Reads the fields of one message front to back. The first fault sticks: every later
// read answers nothing, so a decoder reads its fields in a row and asks finish() once.
class FieldReader {
 public:
  // Keeps views only, so the message body must outlive the reader.
  FieldReader(std::string_view bytes, std::string_view what) : bytes_(bytes), what_(what) {}

  bool ok() const { return !error_; }

  // The 0 answered on a fault is also a possible byte, so callers ask ok() before they judge the
  // value.
  char byte() {
    if (!need(1, "a byte")) return 0;
    return bytes_[at_++];
  }

  std::int16_t int16(std::string_view field) {
    if (!need(2, field)) return 0;
    const auto value = readInt16(bytes_, at_);
    at_ += 2;
    return value;
  }

  std::int32_t int32(std::string_view field) {
    if (!need(4, field)) return 0;
    const auto value = readInt32(bytes_, at_);
    at_ += 4;
    return value;
  }

  // A NUL-terminated string; the NUL is taken too.
  std::string text(std::string_view field) {
    if (!ok()) return {};
    const auto end = bytes_.find('\0', at_);
    if (end == std::string_view::npos) {
      refuse(std::string(field) + " has no terminating NUL");
      return {};
    }
    std::string value(bytes_.substr(at_, end - at_));
    // This may be the very end of the message. A further find from there answers npos and left()
    // answers 0, so the next read is refused in the usual way.
    at_ = end + 1;
    return value;
  }

  std::string bytes(std::size_t count, std::string_view field) {
    if (!need(count, field)) return {};
    std::string value(bytes_.substr(at_, count));
    at_ += count;
    return value;
  }

  // A two-byte count of items that take at least bytesEach bytes each, refused when that
  // many could not fit in what is left, so nothing is sized on its word alone. Read
  // unsigned: clients send up to 65535 parameters, which a signed reading would turn
  // negative.
  std::size_t count(std::string_view field, std::size_t bytesEach) {
    const auto wanted = static_cast<std::size_t>(static_cast<std::uint16_t>(int16(field)));
    if (!ok()) return 0;
    // Three parameter types need 12 bytes, so with 10 left the count is refused before a list is
    // sized. The product cannot overflow: a count is at most 65535 and the callers pass 2 or 4.
    if (wanted * bytesEach > left()) {
      refuse(std::string(field) + " (" + std::to_string(wanted) +
             ") runs past the end of the message");
      return 0;
    }
    return wanted;
  }

  // A format code: 0 text or 1 binary.
  std::int16_t formatCode(std::string_view field) {
    const std::int16_t value = int16(field);
    if (ok() && value != 0 && value != 1)
      refuse(std::string(field) + " " + std::to_string(value) + " is not 0 or 1");
    // A refused code is still returned; the decoder's finish() is what rejects it.
    return value;
  }

  void refuse(std::string why) {
    if (!error_) error_ = violation("invalid " + std::string(what_) + ": " + why);
  }
  // Whether `count` more bytes are there to read.
  bool fits(std::size_t count) const { return ok() && count <= left(); }

  // The verdict: the first fault, or bytes left after the last field (a string field with a
  // NUL inside it ends there, and what follows shows up here).
  std::optional<SqlError> finish() {
    if (ok() && at_ != bytes_.size())
      refuse(std::to_string(left()) + " bytes after its last field");
    return error_;
  }

 private:
  // Never wraps below zero: at_ moves only after need() has agreed or a NUL was found inside the
  // bytes.
  std::size_t left() const { return bytes_.size() - at_; }

  bool need(std::size_t count, std::string_view field) {
    if (!ok()) return false;
    // Compared with what is left, not by adding to at_, so a huge count cannot overflow its way
    // past the check.
    if (count > left()) {
      refuse(std::string(field) + " runs past the end of the message");
      return false;
    }
    return true;
  }

  std::string_view bytes_;
  std::string_view what_;
  std::size_t at_ = 0;
  std::optional<SqlError> error_;
};

// A decoder's reader over the message body, refusing at once a message of another type.
FieldReader fieldsOf(const Message& message, char type, std::string_view what) {
  FieldReader reader(message.body, what);
  // With this fault set, the decoder's reads yield empty values and its finish() reports the wrong
  // type.
  if (message.type != type) reader.refuse("the message has type " + hexByte(message.type));
  return reader;
}

// Describe and Close: which kind of object, and its name.
std::optional<SqlError> decodeObjectName(const Message& message, char type, std::string_view what,
                                         ObjectKind& kind, std::string& name) {
  auto in = fieldsOf(message, type, what);
  const char code = in.byte();
  if (in.ok() && code != static_cast<char>(ObjectKind::kStatement) &&
      code != static_cast<char>(ObjectKind::kPortal)) {
    in.refuse("object kind " + hexByte(code) + " is neither 'S' nor 'P'");
  }
  // Set even when the code was refused, so the caller must look at the returned error before using
  // the kind.
  kind = static_cast<ObjectKind>(code);
  name = in.text("name");
  return in.finish();
}

// 'p' is missing on purpose: nextTyped() admits it only while sasl_ is set.
bool knownFrontendType(char type) {
  constexpr std::string_view kTypes = "QPBDECHSX";
  return kTypes.find(type) != std::string_view::npos;
}

}  // namespace

// The first of several equal names wins. The answer is a view into the packet, so it must not
// outlive it.
std::optional<std::string_view> StartupPacket::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return std::nullopt;
}

MessageReader::MessageReader(std::size_t maxMessage) : maxMessage_(maxMessage) {}

// Only stores the bytes. A message may arrive split over several feeds or many in one, since
// next() does the cutting.
void MessageReader::feed(std::string_view bytes) {
  // A refused connection is closing; what it still sends is not kept.
  if (phase_ != Phase::kFailed) buffer_.append(bytes);
}

// Takes at most one item per call, so a caller repeats it until NeedMore. NeedMore leaves the
// buffer as it was; after a failure each call answers the same error.
MessageReader::Item MessageReader::next() {
  switch (phase_) {
    case Phase::kStartup:
      return nextStartup();
    case Phase::kTyped:
      return nextTyped();
    case Phase::kAfterCancel:
      // A cancel request is the last thing on its connection, so a single further byte is a fault.
      if (pending().empty()) return NeedMore{};
      return fail(sqlstate::kProtocolViolation, "bytes after a cancel request");
    case Phase::kFailed:
      break;
  }
  return error_;
}

MessageReader::Item MessageReader::nextStartup() {
  const std::string_view in = pending();
  if (in.size() < 4) return NeedMore{};
  const std::int32_t length = readInt32(in, 0);
  // The length counts itself and the code after it, four bytes each, so 8 is the least. This also
  // rules out negative numbers before the casts to an unsigned size below.
  if (length < 8)
    return fail(sqlstate::kProtocolViolation,
                "invalid startup packet length " + std::to_string(length));
  // Checked on the announced length, before the rest has come, so a packet over the limit is
  // refused without being gathered.
  const std::size_t limit = std::min(maxMessage_, kMaxStartupPacket);
  if (static_cast<std::size_t>(length) > limit) {
    return fail(sqlstate::kTooLarge, "startup packet of " + std::to_string(length) +
                                         " bytes exceeds the limit of " + std::to_string(limit) +
                                         " bytes");
  }
  if (in.size() < static_cast<std::size_t>(length)) return NeedMore{};

  const std::int32_t code = readInt32(in, 4);
  // The fields are what follows length and code. An encryption request has length 8 and so no
  // fields; finish() refuses one that carries more.
  FieldReader fields(in.substr(8, static_cast<std::size_t>(length) - 8), "startup packet");
  StartupPacket packet;
  if (code == kSslRequestCode || code == kGssEncRequestCode) {
    packet.kind = code == kSslRequestCode ? StartupPacket::Kind::kSslRequest
                                          : StartupPacket::Kind::kGssEncRequest;
    // Each may be asked once; a client that asks again after 'N' is not negotiating.
    bool& asked = code == kSslRequestCode ? sslAsked_ : gssAsked_;
    // The two kinds are remembered apart, so a client may ask for one and then the other. The
    // phase stays kStartup after either, and the next packet is read here again.
    if (asked)
      return fail(sqlstate::kProtocolViolation, "encryption was already requested and refused");
    asked = true;
  } else if (code == kCancelRequestCode) {
    packet.kind = StartupPacket::Kind::kCancel;
    packet.processId = fields.int32("process id");
    packet.secretKey = fields.int32("secret key");
  } else if ((code >> 16) == 3) {
    // The high 16 bits hold the major version, so every 3.x comes here: 196608 is 3.0 and 196610
    // is 3.2. The whole number is kept, minor version included.
    packet.kind = StartupPacket::Kind::kStartup;
    packet.protocolVersion = code;
    // Name and value pairs run up to an empty name, which is a lone NUL. A fault also ends the
    // loop, because text() then answers an empty string and ok() is false. A name without its
    // value may leave a half-read pair in the packet, but finish() then refuses the whole packet.
    for (std::string name = fields.text("parameter name"); fields.ok() && !name.empty();
         name = fields.text("parameter name")) {
      std::string value = fields.text("parameter value");
      packet.parameters.emplace_back(std::move(name), std::move(value));
    }
  } else {
    return fail(sqlstate::kFeatureNotSupported, "unsupported frontend protocol " +
                                                    std::to_string(code >> 16) + "." +
                                                    std::to_string(code & 0xFFFF));
  }
  if (auto error = fields.finish()) return fail(error->sqlstate, std::move(error->message));

  // Only after the fields are read: they are views into the buffer, which consume() may clear or
  // shift.
  consume(static_cast<std::size_t>(length));
  if (packet.kind == StartupPacket::Kind::kStartup) phase_ = Phase::kTyped;
  if (packet.kind == StartupPacket::Kind::kCancel) phase_ = Phase::kAfterCancel;
  return packet;
}

MessageReader::Item MessageReader::nextTyped() {
  const std::string_view in = pending();
  if (in.empty()) return NeedMore{};
  const char type = in[0];
  // Judged on the first byte alone, so a stream that is not this protocol is refused without
  // waiting for a length.
  if (!knownFrontendType(type) && !(sasl_ && type == 'p'))
    return fail(sqlstate::kProtocolViolation, "unknown message type " + hexByte(type));
  if (in.size() < 5) return NeedMore{};
  const std::int32_t length = readInt32(in, 1);
  // The length counts its own four bytes but not the type byte, so a message without a body says
  // 4.
  if (length < 4)
    return fail(sqlstate::kProtocolViolation, "invalid message length " + std::to_string(length));
  // As with startup, the limit applies to the announced length, before the body is buffered.
  if (static_cast<std::size_t>(length) > maxMessage_) {
    return fail(sqlstate::kTooLarge, "message of " + std::to_string(length) +
                                         " bytes exceeds the limit of " +
                                         std::to_string(maxMessage_) + " bytes");
  }
  // A Query of "SELECT 1" has 8 characters, a NUL and the 4 length bytes: length 13, whole 14, and
  // a body of 9 bytes starting at offset 5.
  const std::size_t whole = 1 + static_cast<std::size_t>(length);
  if (in.size() < whole) return NeedMore{};
  // The body is copied out before consume(), which may move the bytes that `in` views.
  Message message{type, std::string(in.substr(5, whole - 5))};
  consume(whole);
  return message;
}

// Final: no path leads out of kFailed. The buffered bytes are dropped, and start_ must go back to
// 0 with them, since pending() would otherwise ask for a position past the end of an empty buffer.
MessageReader::Item MessageReader::fail(std::string_view state, std::string message) {
  phase_ = Phase::kFailed;
  error_ = SqlError{state, std::move(message)};
  buffer_.clear();
  buffer_.shrink_to_fit();
  start_ = 0;
  return error_;
}

// Tells whether a Terminate waits among the messages that next() has not taken yet, and takes
// nothing itself. With a Sync (5 bytes) before the Terminate, scanned_ goes from 0 to 5 and the
// 'X' is found there; it stays on it, so asking again answers the same.
bool MessageReader::terminateQueued() {
  // Only whole messages are walked, from where the last walk stopped; a bad length stops
  // the walk and is refused when its turn comes.
  const std::string_view in = pending();
  while (phase_ == Phase::kTyped && scanned_ + 5 <= in.size()) {
    const std::int32_t length = readInt32(in, scanned_ + 1);
    if (length < 4 || static_cast<std::size_t>(length) > maxMessage_) return false;
    const std::size_t whole = 1 + static_cast<std::size_t>(length);
    if (scanned_ + whole > in.size()) return false;
    if (in[scanned_] == 'X') return true;
    scanned_ += whole;
  }
  return false;
}

// The view holds only until the buffer next changes, by feed(), consume() or fail().
std::string_view MessageReader::pending() const {
  return std::string_view(buffer_).substr(start_);
}

void MessageReader::consume(std::size_t count) {
  start_ += count;
  // scanned_ counts from start_, so it moves back by what was taken: 30 becomes 16 after a message
  // of 14 bytes. If more was taken than had been walked, the walk begins again at the new front.
  // Either way it rests on the start of a message.
  scanned_ = scanned_ > count ? scanned_ - count : 0;
  // Taken bytes are dropped once they are the larger part, so a long stream of small
  // messages neither grows the buffer nor moves the rest for each message.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > buffer_.size() / 2) {
    // With 60 of 100 bytes taken, the other 40 move to the front. Each such move shifts fewer
    // bytes than it drops, which keeps the total cost in proportion to the bytes received.
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

// In this and the other decoders the fields of `out` are filled while reading, so they mean
// something only when no error is returned.
std::optional<SqlError> decode(const Message& message, QueryMessage& out) {
  auto in = fieldsOf(message, 'Q', "Query message");
  out.text = in.text("query text");
  return in.finish();
}

std::optional<SqlError> decode(const Message& message, ParseMessage& out) {
  auto in = fieldsOf(message, 'P', "Parse message");
  out.statement = in.text("statement name");
  out.query = in.text("query text");
  // A refused count is 0, which leaves the list empty and the loop below idle.
  out.parameterTypes.resize(in.count("parameter type count", 4));
  // The cast keeps the bits, so a type number above 2147483647 survives the signed read.
  for (auto& oid : out.parameterTypes) oid = static_cast<std::uint32_t>(in.int32("parameter type"));
  return in.finish();
}

std::optional<SqlError> decode(const Message& message, BindMessage& out) {
  auto in = fieldsOf(message, 'B', "Bind message");
  out.portal = in.text("portal name");
  out.statement = in.text("statement name");
  out.parameterFormats.resize(in.count("parameter format count", 2));
  for (auto& format : out.parameterFormats) format = in.formatCode("parameter format");
  // Parameters are appended one by one, so values from an earlier use of `out` have to go first.
  out.parameters.clear();
  // Four bytes is the least a parameter takes: its length field, which is all that a null or an
  // empty value has.
  const std::size_t parameters = in.count("parameter count", 4);
  for (std::size_t i = 0; i < parameters && in.ok(); ++i) {
    const std::int32_t length = in.int32("parameter length");
    // -1 marks a null, while 0 is an empty value; any other negative length is refused.
    if (length == -1) {
      out.parameters.emplace_back(std::nullopt);
    } else if (length < 0) {
      in.refuse("parameter " + std::to_string(i + 1) + " has length " + std::to_string(length));
    } else {
      const auto count = static_cast<std::size_t>(length);
      // Named only when it is refused: the name costs a string.
      const std::string name = in.fits(count) ? std::string() : "parameter " + std::to_string(i + 1);
      out.parameters.emplace_back(in.bytes(count, name));
    }
  }
  // No format means text for all, a single one covers every parameter, and otherwise there must be
  // one for each: 2 formats for 3 parameters are refused.
  if (in.ok() && out.parameterFormats.size() > 1 && out.parameterFormats.size() != parameters) {
    in.refuse(std::to_string(out.parameterFormats.size()) + " parameter formats for " +
              std::to_string(parameters) + " parameters");
  }
  // Bind does not say how many columns the result has, so this count is held only against the
  // bytes left.
  out.resultFormats.resize(in.count("result format count", 2));
  for (auto& format : out.resultFormats) format = in.formatCode("result format");
  return in.finish();
}

std::optional<SqlError> decode(const Message& message, DescribeMessage& out) {
  return decodeObjectName(message, 'D', "Describe message", out.kind, out.name);
}

std::optional<SqlError> decode(const Message& message, ExecuteMessage& out) {
  auto in = fieldsOf(message, 'E', "Execute message");
  out.portal = in.text("portal name");
  // Any value passes, zero and negatives included; its meaning is left to the caller.
  out.rowLimit = in.int32("row limit");
  return in.finish();
}

std::optional<SqlError> decode(const Message& message, CloseMessage& out) {
  return decodeObjectName(message, 'C', "Close message", out.kind, out.name);
}

std::optional<SqlError> decode(const Message& message, SaslInitialResponse& out) {
  auto in = fieldsOf(message, 'p', "SASLInitialResponse message");
  out.mechanism = in.text("mechanism");
  const std::int32_t length = in.int32("data length");
  if (in.ok() && length < -1) in.refuse("data length " + std::to_string(length));
  // -1 stands for no data and 0 for empty data; both come out as an empty string, so the caller
  // cannot tell them apart.
  out.data = length > 0 ? in.bytes(static_cast<std::size_t>(length), "data") : std::string();
  return in.finish();
}

// Shares the type 'p' with SASLInitialResponse, so the caller must know from the stage of the
// logon which of the two to decode.
std::optional<SqlError> decode(const Message& message, SaslResponse& out) {
  auto in = fieldsOf(message, 'p', "SASLResponse message");
  out.data = std::string(message.body);
  // The data is the whole body and was not read through the reader, so finish() on a good message
  // would report it as left over. It is asked only for the wrong-type fault.
  return in.ok() ? std::nullopt : in.finish();
}

std::optional<SqlError> decodeEmpty(const Message& message) {
  std::string_view what;
  switch (message.type) {
    case 'H':
      what = "Flush message";
      break;
    case 'S':
      what = "Sync message";
      break;
    case 'X':
      what = "Terminate message";
      break;
    default:
      return violation("invalid message: type " + hexByte(message.type) +
                       " is not an empty message");
  }
  // No field is read, so finish() refuses any body at all.
  FieldReader in(message.body, what);
  return in.finish();
}

namespace {

// One append per integer: a row stream writes several per row.
void putInt16(std::string& out, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  const char bytes[2] = {static_cast<char>(bits >> 8), static_cast<char>(bits & 0xFF)};
  out.append(bytes, sizeof bytes);
}

void putInt32(std::string& out, std::int32_t value) {
  // Unsigned, so the shifts work on the plain bit pattern: -1 goes out as FF FF FF FF.
  const auto bits = static_cast<std::uint32_t>(value);
  const char bytes[4] = {static_cast<char>(bits >> 24), static_cast<char>((bits >> 16) & 0xFF),
                         static_cast<char>((bits >> 8) & 0xFF), static_cast<char>(bits & 0xFF)};
  out.append(bytes, sizeof bytes);
}

// The client reads a C-string field up to its first NUL; sending more would shift every
// field after it.
void putText(std::string& out, std::string_view text) {
  // Without a NUL, find answers npos and substr takes the whole text.
  out.append(text.substr(0, text.find('\0')));
  out.push_back('\0');
}

std::int16_t fieldCount(std::size_t count, std::string_view what) {
  // Thrown instead of cut short, as a wrong count would make the client misread the message.
  // Callers ask for the count before they write, so `out` is unchanged when this throws.
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
    throw std::length_error(std::string(what) + " has more than 32767 fields");
  }
  return static_cast<std::int16_t>(count);
}

// The length of the message whose length field is at `at`: from there to the end of `out`.
void fillLength(std::string& out, std::size_t at) {
  // Counts the length field but not the type byte before it: a ReadyForQuery of 6 bytes has its
  // field at offset 1 and says 5.
  const auto length = static_cast<std::uint32_t>(out.size() - at);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(length >> (24 - 8 * i));
}

// Appends the type byte and room for the length; Framed's end fills the length in once
// the body is written.
class Framed {
 public:
  Framed(std::string& out, char type) : out_(out) {
    out_.push_back(type);
    // An offset and not a pointer, since appending the body may move the string's storage.
    lengthAt_ = out_.size();
    out_.append(4, '\0');
  }
  // Runs at the end of the scope, so everything appended to `out` while the object lives counts as
  // this message's body.
  ~Framed() { fillLength(out_, lengthAt_); }
  Framed(const Framed&) = delete;
  Framed& operator=(const Framed&) = delete;

 private:
  std::string& out_;
  std::size_t lengthAt_;
};

void appendEmpty(std::string& out, char type) {
  // Begun and ended at once: five bytes, the type and a length of 4.
  Framed message(out, type);
}

std::string_view severityText(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "ERROR";
    case Severity::kFatal:
      return "FATAL";
    case Severity::kWarning:
      return "WARNING";
    case Severity::kNotice:
      return "NOTICE";
  }
  // Reached only by a value outside the enum, which still gets a severity that clients know.
  return "ERROR";
}

void appendFields(std::string& out, char type, const ErrorFields& fields) {
  Framed message(out, type);
  const auto field = [&](char code, std::string_view value) {
    out.push_back(code);
    putText(out, value);
  };
  field('S', severityText(fields.severity));
  // The same word twice: 'S' may be translated in the protocol, while 'V' is the form that
  // programs can compare.
  field('V', severityText(fields.severity));
  field('C', fields.sqlstate);
  field('M', fields.message);
  if (!fields.detail.empty()) field('D', fields.detail);
  if (!fields.hint.empty()) field('H', fields.hint);
  // A zero in place of a field code ends the list; the client reads fields until it meets it.
  out.push_back('\0');
}

}  // namespace

void appendAuthenticationOk(std::string& out) {
  Framed message(out, 'R');
  putInt32(out, 0);
}

void appendAuthenticationSasl(std::string& out, std::span<const std::string_view> mechanisms) {
  Framed message(out, 'R');
  // All the authentication messages have type 'R'; this first number tells them apart.
  putInt32(out, 10);
  for (const std::string_view mechanism : mechanisms) putText(out, mechanism);
  // An empty name closes the list of mechanisms.
  out.push_back('\0');
}

void appendAuthenticationSaslContinue(std::string& out, std::string_view data) {
  Framed message(out, 'R');
  putInt32(out, 11);
  // Raw bytes up to the end of the message, so there is no NUL and putText() would be wrong here.
  out.append(data);
}

void appendAuthenticationSaslFinal(std::string& out, std::string_view data) {
  Framed message(out, 'R');
  putInt32(out, 12);
  out.append(data);
}

void appendParameterStatus(std::string& out, std::string_view name, std::string_view value) {
  Framed message(out, 'S');
  putText(out, name);
  putText(out, value);
}

void appendNegotiateProtocolVersion(std::string& out, std::int32_t newestVersion,
                                    std::span<const std::string> unrecognisedOptions) {
  Framed message(out, 'v');
  putInt32(out, newestVersion);
  putInt32(out, static_cast<std::int32_t>(unrecognisedOptions.size()));
  for (const std::string& name : unrecognisedOptions) putText(out, name);
}

void appendBackendKeyData(std::string& out, std::int32_t processId, std::int32_t secretKey) {
  Framed message(out, 'K');
  putInt32(out, processId);
  putInt32(out, secretKey);
}

void appendReadyForQuery(std::string& out, TransactionStatus status) {
  Framed message(out, 'Z');
  out.push_back(static_cast<char>(status));
}

void appendRowDescription(std::string& out, std::span<const ColumnDescription> columns) {
  // Before the Framed: if the count throws, no half-written message is left in `out`.
  const std::int16_t count = fieldCount(columns.size(), "a row description");
  Framed message(out, 'T');
  putInt16(out, count);
  for (const auto& column : columns) {
    // Any type but kInteger is described as text, and the values of both kinds travel in text
    // format.
    const bool int4 = column.type == ColumnType::kInteger;
    putText(out, column.name);
    putInt32(out, 0);  // no table
    putInt16(out, 0);  // no column of a table
    putInt32(out, static_cast<std::int32_t>(int4 ? kInt4Oid : kTextOid));
    putInt16(out, int4 ? 4 : -1);  // type size; -1 is variable
    putInt32(out, -1);             // no type modifier
    putInt16(out, 0);              // text format
  }
}

void appendDataRow(std::string& out, std::span<const std::optional<std::string_view>> values) {
  const std::size_t start = beginDataRow(out, values.size());
  for (const auto& value : values) {
    if (value) {
      appendDataRowValue(out, *value);
    } else {
      appendDataRowNull(out);
    }
  }
  endDataRow(out, start);
}

// Starts a row whose values are appended one at a time, without collecting them first. Exactly
// `columns` calls of appendDataRowValue() or appendDataRowNull() must follow, then endDataRow()
// with the offset returned here; nothing checks the number of calls.
std::size_t beginDataRow(std::string& out, std::size_t columns) {
  const std::int16_t count = fieldCount(columns, "a data row");
  const std::size_t start = out.size();
  out.push_back('D');
  putInt32(out, 0);  // the length, filled in by endDataRow
  putInt16(out, count);
  return start;
}

void appendDataRowValue(std::string& out, std::string_view value) {
  putInt32(out, static_cast<std::int32_t>(value.size()));
  out.append(value);
}

void appendDataRowNull(std::string& out) {
  // A length of -1 with no bytes after it, unlike an empty value, whose length is 0.
  putInt32(out, -1);
}

void endDataRow(std::string& out, std::size_t start) {
  // Steps over the type byte to the length field. A row of "ab" and a null takes 1 + 4 + 2 + 6 + 4
  // = 17 bytes, and its length says 16.
  fillLength(out, start + 1);
}

// Reads back a row in the form written above. It expects one whole row, type byte included, and a
// `count` no larger than the row's own, which it does not look at. The values are copies, so they
// may outlive `row`.
std::vector<std::optional<std::string>> dataRowValues(std::string_view row, std::size_t count) {
  std::vector<std::optional<std::string>> values;
  std::size_t at = 1 + 4 + 2;  // type, length, field count
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t length = readInt32(row, at);
    at += 4;
    if (length < 0) {
      values.emplace_back(std::nullopt);
      continue;
    }
    values.emplace_back(row.substr(at, static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
  }
  return values;
}

void appendCommandComplete(std::string& out, std::string_view tag) {
  Framed message(out, 'C');
  putText(out, tag);
}

void appendEmptyQueryResponse(std::string& out) {
  appendEmpty(out, 'I');
}

void appendErrorResponse(std::string& out, const ErrorFields& error) {
  appendFields(out, 'E', error);
}

void appendNoticeResponse(std::string& out, const ErrorFields& notice) {
  appendFields(out, 'N', notice);
}

void appendParseComplete(std::string& out) {
  appendEmpty(out, '1');
}

void appendBindComplete(std::string& out) {
  appendEmpty(out, '2');
}

void appendCloseComplete(std::string& out) {
  appendEmpty(out, '3');
}

void appendNoData(std::string& out) {
  appendEmpty(out, 'n');
}

void appendParameterDescription(std::string& out, std::span<const std::uint32_t> typeOids) {
  // Counted first, as for a row description, so a list that is too long throws with `out`
  // unchanged.
  const std::int16_t count = fieldCount(typeOids.size(), "a parameter description");
  Framed message(out, 't');
  putInt16(out, count);
  for (const std::uint32_t oid : typeOids) putInt32(out, static_cast<std::int32_t>(oid));
}

void appendPortalSuspended(std::string& out) {
  appendEmpty(out, 's');
}

}  // namespace zebhost::sqlfront
