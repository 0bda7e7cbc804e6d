/*
 * Turns the bytes of one client of the PostgreSQL wire protocol into replies appended to an output
 * string, and tells the caller whether to read, wait, start TLS or close. Bytes pass through the
 * reader to pump, which handles startup and logon and then hands messages to the simple or the
 * extended query path. Both paths set up a portal and meet in run, which pulls rows from its table
 * request until the data ends, a row limit is reached or the request must wait. While an execution
 * is parked no further message is taken; resume continues it. requestMutex_ guards the pointer
 * through which cancel reaches the running request.
 */
#include "host/sqlfront/connection.h"

#include <algorithm>
#include <atomic>

#include "host/sqlfront/server_identity.h"
#include "host/sqlfront/utf8_text.h"

namespace zebhost::sqlfront {

namespace {

// What a row stream gathers before it is sent.
constexpr std::size_t kFlushBytes = 64 * 1024;
// The most statement texts a connection keeps parsed; past it the cache starts afresh.
constexpr std::size_t kParseCacheEntries = 128;
// Longer texts are parsed each time: they are rarely repeated and would crowd the cache.
constexpr std::size_t kParseCacheTextBytes = 1024;

// Connections are numbered from 1 for the life of the process; 0 names internal callers.
std::atomic<std::uint64_t> lastConnectionId{0};

// Builds the completion tag a client reads the row count from. An insert has a fixed 0 before the
// count, as the protocol wants: 3 inserted rows give "INSERT 0 3", 3 selected ones "SELECT 3".
std::string commandTag(StatementKind kind, std::int64_t rows) {
  const std::string n = std::to_string(rows);
  switch (kind) {
    case StatementKind::kSelect:
      return "SELECT " + n;
    case StatementKind::kInsert:
      return "INSERT 0 " + n;
    case StatementKind::kUpdate:
      return "UPDATE " + n;
    case StatementKind::kDelete:
      return "DELETE " + n;
  }
  return "SELECT " + n;
}

}  // namespace

// fetch_add returns the old value, hence the + 1: the first connection gets 1 and 0 stays free.
// Relaxed order is enough, since the numbers only have to differ. The reader accepts SASL messages
// only where a password logon is set up.
Connection::Connection(Setup setup)
    : setup_(std::move(setup)),
      connectionId_(lastConnectionId.fetch_add(1, std::memory_order_relaxed) + 1),
      reader_(setup_.maxMessage) {
  if (setup_.passwordLogon) reader_.acceptSaslMessages();
}

// Clearing running_ under the mutex waits for a cancel already in progress, so that call finishes
// before its request is destroyed. executing_ goes before the portals because it points at one of
// them.
Connection::~Connection() {
  {
    // A cancel from now on reaches nothing; the portals then tear their requests down.
    std::lock_guard<std::mutex> lock(requestMutex_);
    running_ = nullptr;
  }
  executing_.reset();
  portals_.clear();
  simplePortal_.request.reset();
  // Only after its last request: a session the connection held ends with it.
  if (started_ && setup_.front != nullptr && setup_.front->connectionEnded != nullptr)
    setup_.front->connectionEnded(connectionId_);
  letGoOfThread();
}

// Takes the thread for a statement through the front's hook. Without a front or a hook threadHeld_
// stays false, so pauseThread and letGoOfThread return before they touch setup_.front, which may
// then be null.
void Connection::holdThread() {
  if (setup_.front == nullptr || setup_.front->statementBegins == nullptr) return;
  // Also when held: a pause may have let go, and a begin over a hold changes nothing.
  setup_.front->statementBegins();
  threadHeld_ = true;
}

// Keeps the hold between statements but lets the front take it back, using wakeUp. threadHeld_
// stays true, so a later letGoOfThread still reports the end. If the front has no pause hook or
// there is no wakeUp, the hold ends at once.
void Connection::pauseThread() {
  if (!threadHeld_) return;
  if (setup_.front->statementPauses == nullptr || !setup_.wakeUp) return letGoOfThread();
  setup_.front->statementPauses(&setup_.wakeUp);
}

// Ends the hold once: the flag is cleared first, and a call without a hold does nothing, so
// callers need not know whether one exists.
void Connection::letGoOfThread() {
  if (!threadHeld_) return;
  threadHeld_ = false;
  if (setup_.front->statementEnds != nullptr) setup_.front->statementEnds();
}

// The bytes are fed before anything is decided, so what arrives during a parked request is kept in
// the reader, and pump takes it up in order once the request is done.
Connection::Next Connection::received(std::string_view bytes, std::string& out) {
  reader_.feed(bytes);
  // While a request is parked, what arrives waits its turn; a client that ends meanwhile
  // ends the request with its connection, as a disconnect does.
  if (executing_) return reader_.terminateQueued() ? Next::kClose : Next::kWait;
  return pump(out);
}

// Continues after a wait. A call that comes before the request is ready changes nothing, and one
// without a parked execution just works through the messages already queued.
Connection::Next Connection::resume(std::string& out) {
  if (!executing_) return pump(out);
  if (executing_->portal->request && !executing_->portal->request->ready()) return Next::kWait;
  return pump(out);
}

// Holding the mutex during the call keeps the request alive: the code that frees a request named
// by running_ clears the pointer under this mutex first. Once the statement has ended there is
// nothing to reach, and the call does nothing.
void Connection::cancel() {
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (running_ != nullptr) running_->cancel();
}

// Finishes the parked execution before it takes another message, so replies keep the order of the
// requests. Then it handles queued items until the reader needs more bytes, a statement parks or
// the connection has to close.
Connection::Next Connection::pump(std::string& out) {
  if (executing_ && !run(out)) return Next::kWait;
  if (gone_) return Next::kClose;
  for (;;) {
    MessageReader::Item item = reader_.next();
    if (std::holds_alternative<NeedMore>(item)) return Next::kRead;
    // What the reader refuses is fatal: the error is written and nothing after it in the stream is
    // looked at.
    if (auto* refused = std::get_if<SqlError>(&item)) {
      error(out, *refused, Severity::kFatal);
      return Next::kClose;
    }
    if (auto* packet = std::get_if<StartupPacket>(&item)) {
      const Next next = startup(*packet, out);
      // kRead from startup means go on with this loop: a client refused encryption may send its
      // real startup packet next, and that can already be in the buffer.
      if (next != Next::kRead) return next;
      continue;
    }
    bool closeNow = false;
    const bool finished = message(std::get<Message>(item), out, closeNow);
    if (closeNow || gone_) return Next::kClose;
    // The statement parked. Messages behind it stay in the reader until resume leads back here.
    if (!finished) return Next::kWait;
  }
}

// Answers one startup packet. A password logon being set up is what marks a TCP connection;
// without it the peer's user decides. The order of the checks matters: version first, then
// encryption or the peer's permission, then the user name. Over TCP the function ends by starting
// the SASL exchange, otherwise it completes the logon at once.
Connection::Next Connection::startup(const StartupPacket& packet, std::string& out) {
  const bool overTcp = setup_.passwordLogon.has_value();
  switch (packet.kind) {
    case StartupPacket::Kind::kSslRequest:
      if (overTcp) return startTls(out);
      out += kEncryptionRefused;
      return Next::kRead;
    case StartupPacket::Kind::kGssEncRequest:
      out += kEncryptionRefused;
      return Next::kRead;
    case StartupPacket::Kind::kCancel:
      // A cancel request is a connection of its own: its key is kept in cancelKey_, no reply is
      // written, and the connection closes.
      cancelKey_ = std::make_pair(packet.processId, packet.secretKey);
      return Next::kClose;
    case StartupPacket::Kind::kStartup:
      break;
  }
  // The major version is in the upper 16 bits, the minor in the lower. 196608 is 3.0; 196610 gives
  // major 3 and minor 2, which passes here and leads to the negotiation message below.
  if ((packet.protocolVersion >> 16) != 3) {
    error(out, {sqlstate::kFeatureNotSupported, "only protocol 3 is spoken"}, Severity::kFatal);
    return Next::kClose;
  }
  // A newer minor version or protocol options: the client learns that 3.0 without options
  // is spoken and goes on with it (it may also end the connection).
  std::vector<std::string> unknownOptions;
  for (const auto& [name, value] : packet.parameters) {
    if (name.starts_with("_pq_.")) unknownOptions.push_back(name);
  }
  if ((packet.protocolVersion & 0xFFFF) != 0 || !unknownOptions.empty())
    appendNegotiateProtocolVersion(out, kProtocolVersion3, unknownOptions);
  // A client may skip the SSL request and send its startup packet in clear. Refusing it here,
  // before the SASL exchange begins, keeps the logon from running without TLS.
  if (overTcp && !encrypted_) {
    error(out,
          {sqlstate::kAuthorizationRefused,
           "connections over TCP must use TLS: connect with sslmode=verify-full (or require)"},
          Severity::kFatal);
    return Next::kClose;
  }
  if (!overTcp && !setup_.peerAllowed) {
    error(out,
          {sqlstate::kAuthorizationRefused,
           "user \"" + setup_.peerUser +
               "\" may not connect: ZEB_SQL_USERS names who may besides the server's own user"},
          Severity::kFatal);
    return Next::kClose;
  }
  const std::optional<std::string_view> user = packet.parameter("user");
  // Without a password the identity of the peer is the only proof there is, so the name in the
  // packet must equal it; a missing name is refused too.
  if (!overTcp && (!user || *user != setup_.peerUser)) {
    error(out,
          {sqlstate::kAuthorizationRefused,
           "the peer is user \"" + setup_.peerUser + "\" and may log on only as itself"},
          Severity::kFatal);
    return Next::kClose;
  }
  if (!overTcp) {
    user_ = setup_.peerUser;
    return finishStartup(out) ? Next::kRead : Next::kClose;
  }
  if (!user || user->empty()) {
    error(out, {sqlstate::kAuthorizationRefused, "the startup packet names no user"},
          Severity::kFatal);
    return Next::kClose;
  }
  // An unknown user is led through the same exchange with a mock verifier and refused at
  // its end with the words a wrong password gets.
  user_ = std::string(*user);
  std::optional<scram::Verifier> verifier = setup_.passwordLogon->verifier(user_);
  const bool known = verifier.has_value();
  if (!known) verifier = scram::mockVerifier(setup_.passwordLogon->mockSecret, user_);
  exchange_.emplace(std::move(*verifier), known);
  const std::string_view mechanisms[] = {scram::kMechanism};
  appendAuthenticationSasl(out, mechanisms);
  // From now on message() hands everything but a Terminate to saslMessage, until the state is back
  // at kNone. No statement can run before that.
  sasl_ = Sasl::kInitial;
  return Next::kRead;
}

Connection::Next Connection::startTls(std::string& out) {
  // Bytes sent behind the request would be taken as if they had come through TLS.
  if (reader_.hasPending()) {
    error(out, {sqlstate::kProtocolViolation, "bytes followed the SSL request before the TLS handshake"},
          Severity::kFatal);
    return Next::kClose;
  }
  // This answer must reach the client in clear before the handshake starts, which is why the
  // caller gets it in out together with kStartTls.
  out += kEncryptionAccepted;
  return Next::kStartTls;
}

// Takes one step of the SCRAM logon: kInitial, then kFinal, then kNone. Both client messages have
// the type 'p', so the state decides how one is decoded. False means that the connection must
// close and that the error is already in out.
bool Connection::saslMessage(const Message& m, std::string& out) {
  const auto malformed = [&](std::string why) {
    error(out, {sqlstate::kProtocolViolation, std::move(why)}, Severity::kFatal);
    return false;
  };
  if (m.type != 'p') return malformed("the logon expects a SASL response");
  std::string reply;
  if (sasl_ == Sasl::kInitial) {
    SaslInitialResponse initial;
    if (auto refused = decode(m, initial)) return malformed(refused->message);
    if (initial.mechanism != scram::kMechanism)
      return malformed("the SASL mechanism \"" + initial.mechanism + "\" is not offered");
    // An unknown user is not told apart here: the first step fails only for a malformed message,
    // and a refusal for the user or the password waits for the final one.
    if (exchange_->clientFirst(initial.data, &reply) != scram::ServerExchange::Outcome::kContinue)
      return malformed("malformed SCRAM message: " + exchange_->malformed());
    appendAuthenticationSaslContinue(out, reply);
    sasl_ = Sasl::kFinal;
    return true;
  }
  SaslResponse response;
  if (auto refused = decode(m, response)) return malformed(refused->message);
  switch (exchange_->clientFinal(response.data, &reply)) {
    case scram::ServerExchange::Outcome::kSucceeded:
      break;
    case scram::ServerExchange::Outcome::kFailed:
      refuseLogon(out);
      return false;
    default:
      return malformed("malformed SCRAM message: " + exchange_->malformed());
  }
  // The exchange is over, so its state is dropped and normal messages are let through. The
  // server's final message goes out before finishStartup writes AuthenticationOk, as the protocol
  // orders them.
  exchange_.reset();
  sasl_ = Sasl::kNone;
  appendAuthenticationSaslFinal(out, reply);
  // Success is reported before admit is asked, so a user with the right password counts as logged
  // on correctly even when finishStartup then turns the connection away.
  if (setup_.passwordLogon->succeeded) setup_.passwordLogon->succeeded(user_);
  return finishStartup(out);
}

// Reached only when the final step fails. Malformed messages close the connection without
// reporting a failed logon for the user.
void Connection::refuseLogon(std::string& out) {
  if (setup_.passwordLogon->failed) setup_.passwordLogon->failed(user_);
  // The same words for an unknown user and a wrong password.
  error(out, {sqlstate::kInvalidPassword, "password authentication failed for user \"" + user_ + "\""},
        Severity::kFatal);
}

// Ends the logon for both kinds of connection. started_ is set only after admit has agreed, so the
// destructor reports no end for a connection that was turned away. The client may send statements
// once it sees ReadyForQuery, which therefore comes last.
bool Connection::finishStartup(std::string& out) {
  if (setup_.admit) {
    if (std::optional<std::string> refused = setup_.admit(user_)) {
      error(out, {sqlstate::kTooManyConnections, std::move(*refused)}, Severity::kFatal);
      return false;
    }
  }
  started_ = true;
  appendAuthenticationOk(out);
  for (const auto& [name, value] : kServerParameters) appendParameterStatus(out, name, value);
  appendBackendKeyData(out, setup_.processId, setup_.secretKey);
  appendReadyForQuery(out, transaction_);
  return true;
}

// Handles one message after startup. False means that its statement is parked; an end of the
// connection is reported through closeNow instead. The tests come in a fixed order: Terminate
// works in any state, the logon comes before all else, and skipping after an error comes before
// the normal cases.
bool Connection::message(const Message& m, std::string& out, bool& closeNow) {
  if (m.type == 'X') {
    closeNow = true;
    return true;
  }
  if (sasl_ != Sasl::kNone) {
    closeNow = !saslMessage(m, out);
    return true;
  }
  // After a failed extended step even a simple query is dropped without a reply; only Sync ends
  // the skipping.
  if (skipToSync_ && m.type != 'S') return true;
  switch (m.type) {
    case 'Q':
      return simpleQuery(m, out);
    case 'P':
      parse(m, out);
      return true;
    case 'B':
      bind(m, out);
      return true;
    case 'D':
      describe(m, out);
      return true;
    case 'E':
      return execute(m, out);
    case 'C':
      close(m, out);
      return true;
    case 'S':
      sync(out);
      return true;
    case 'H':
      // Flush needs no work: replies are already in out when their message has been handled. Only
      // the message's form is checked.
      if (auto refused = decodeEmpty(m)) extendedError(out, *refused);
      return true;
    default:
      error(out,
            {sqlstate::kProtocolViolation,
             std::string("message type '") + m.type + "' is not served"},
            Severity::kFatal);
      closeNow = true;
      return true;
  }
}

// ---- simple query ----

bool Connection::simpleQuery(const Message& m, std::string& out) {
  // Paths that finish here append ReadyForQuery themselves. A table statement leaves that to
  // finishExecution, because it may park and end in a later call; a second ReadyForQuery would put
  // the client out of step.
  QueryMessage query;
  if (auto refused = decode(m, query)) {
    error(out, *refused);
    appendReadyForQuery(out, transaction_);
    return true;
  }
  if (setup_.hostStatements) {
    // A peer counts as the server's own user only without password logon; over TCP the flag is
    // false whatever peerIsServerUser says.
    const HostCaller caller{user_, setup_.peerIsServerUser && !setup_.passwordLogon, connectionId_};
    // The host sees the text first, before the UTF-8 check and the parser. No answer means that
    // the statement is not one of its own and goes on to the front.
    if (const auto answer = setup_.hostStatements(query.text, caller)) {
      hostReply(*answer, out);
      appendReadyForQuery(out, transaction_);
      return true;
    }
  }
  // The host's own statements (its controls, an agents' process's agent statements) carry
  // the configuration's texts as stored; what reaches the front's tables must be UTF-8.
  std::variant<SharedStatement, SqlError> parsed = parsedStatement(query.text);
  if (auto* refused = std::get_if<SqlError>(&parsed)) {
    error(out, *refused);
    appendReadyForQuery(out, transaction_);
    return true;
  }
  // This reference keeps the statement alive while it is used below, even if the parse cache is
  // emptied.
  const SharedStatement shared = std::get<SharedStatement>(std::move(parsed));
  const Statement& statement = *shared;
  if (std::holds_alternative<EmptyStatement>(statement)) {
    appendEmptyQueryResponse(out);
  } else if (const auto* noOp = std::get_if<NoOpStatement>(&statement)) {
    noOpReply(*noOp, out);
  } else if (const auto* constant = std::get_if<ConstantStatement>(&statement)) {
    appendRowDescription(out, constantColumns(*constant));
    constantReply(*constant, out);
  } else if (const auto* cursor = std::get_if<CursorStatement>(&statement)) {
    // A FETCH runs like a query and ends it itself.
    if (std::optional<bool> ran = cursorCommand(*cursor, out)) return *ran;
  } else {
    const TableStatement& table = std::get<TableStatement>(statement);
    if (table.parameterCount > 0) {
      error(out, {sqlstate::kUndefinedParameter,
                  "there is no parameter $1: a simple query carries none"});
    } else {
      // A simple query replaces the unnamed portal, so an earlier one ends before the new request
      // starts.
      dropPortal("");
      simplePortal_ = Portal();
      simplePortal_.statement = shared;
      appendRowDescription(out, describeColumns(table));
      startRequest(simplePortal_, table);
      // A row limit of 0 means all rows, so a simple query is never suspended; true marks it as
      // simple, which makes finishExecution add ReadyForQuery.
      executing_ = Execution{&simplePortal_, true, 0, 0};
      return run(out);
    }
  }
  appendReadyForQuery(out, transaction_);
  return true;
}

// Looks the text up by its exact bytes, so a change in spacing or case is a new entry. Refused
// texts are not kept. Users share the parsed statement, which is const, and hold their own
// references to it.
std::variant<Connection::SharedStatement, SqlError> Connection::parsedStatement(
    std::string_view text) {
  const bool cacheable = text.size() <= kParseCacheTextBytes;
  if (cacheable) {
    // A text found here was valid UTF-8 and parsed when it was first seen.
    if (auto found = parseCache_.find(text); found != parseCache_.end()) return found->second;
  }
  if (auto refused = refuseInvalidUtf8(text, "the statement")) return *refused;
  ParseResult parsed = parseStatement(text, *setup_.front->catalog);
  if (auto* refused = std::get_if<SqlError>(&parsed)) return std::move(*refused);
  auto statement = std::make_shared<const Statement>(std::get<Statement>(std::move(parsed)));
  if (cacheable) {
    // With 128 texts stored, the next new one empties the cache and becomes its single entry.
    // Prepared statements, portals and running requests are not affected, as each has its own
    // reference.
    if (parseCache_.size() >= kParseCacheEntries) parseCache_.clear();
    parseCache_.emplace(std::string(text), statement);
  }
  return statement;
}

void Connection::hostReply(const std::variant<HostAnswer, SqlError>& answer, std::string& out) {
  if (const auto* refused = std::get_if<SqlError>(&answer)) return error(out, *refused);
  const HostAnswer& rows = std::get<HostAnswer>(answer);
  appendRowDescription(out, rows.columns);
  for (const auto& row : rows.rows) {
    // The values are views into the answer's row, so they are written out before the loop moves
    // on.
    std::vector<std::optional<std::string_view>> values(row.begin(), row.end());
    appendDataRow(out, values);
  }
  // Without a tag from the host the reply counts as a select: 4 rows give "SELECT 4".
  appendCommandComplete(out, rows.tag.empty() ? "SELECT " + std::to_string(rows.rows.size()) : rows.tag);
}

// Transaction statements only change the status: it is reported by ReadyForQuery, decides whether
// Sync ends the portals, and allows cursors without HOLD. No table statement is held back or
// undone by it.
void Connection::noOpReply(const NoOpStatement& noOp, std::string& out) {
  if (noOp.tag == "BEGIN") transaction_ = TransactionStatus::kInBlock;
  if (noOp.tag == "COMMIT" || noOp.tag == "ROLLBACK") transaction_ = TransactionStatus::kIdle;
  if (noOp.tag == "COMMIT" || noOp.tag == "ROLLBACK" || noOp.tag == "DISCARD ALL") {
    // A cursor without HOLD ends with its transaction; a pool's DISCARD ALL ends them all.
    std::vector<std::string> ending;
    // The names are collected first because dropCursor erases from the map this loop walks over.
    for (const auto& [name, cursor] : cursors_) {
      if (!cursor.hold || noOp.tag == "DISCARD ALL") ending.push_back(name);
    }
    for (const std::string& name : ending) dropCursor(name);
  }
  if (noOp.rollback) {
    appendNoticeResponse(
        out, {Severity::kNotice, sqlstate::kSuccessfulCompletion,
              "nothing was rolled back: every table statement took effect when it ran", "", ""});
  }
  appendCommandComplete(out, noOp.tag);
}

// ---- extended query ----

void Connection::parse(const Message& m, std::string& out) {
  ParseMessage message;
  if (auto refused = decode(m, message)) return extendedError(out, *refused);
  // Only a named statement has to be closed before its name is used again; the unnamed one is
  // simply replaced by the next Parse.
  if (!message.statement.empty() && statements_.count(message.statement) != 0) {
    return extendedError(out, {sqlstate::kDuplicateStatement,
                               "prepared statement \"" + message.statement + "\" already exists"});
  }
  std::variant<SharedStatement, SqlError> parsed = parsedStatement(message.query);
  if (auto* refused = std::get_if<SqlError>(&parsed)) return extendedError(out, *refused);
  SharedStatement& statement = std::get<SharedStatement>(parsed);
  if (std::holds_alternative<CursorStatement>(*statement)) {
    return extendedError(out, {sqlstate::kFeatureNotSupported,
                               "cursors are declared and fetched in simple queries; the extended "
                               "protocol pages with Execute's row limit"});
  }
  // Portals bound to a replaced unnamed statement keep the old one through their own reference.
  statements_[message.statement] = Prepared{std::move(statement)};
  appendParseComplete(out);
}

// Makes a portal from a prepared statement and its parameter values. All checks come before the
// old portal is dropped, so a refused Bind leaves the portals as they were. The table request is
// not started here but at the first Execute.
void Connection::bind(const Message& m, std::string& out) {
  BindMessage message;
  if (auto refused = decode(m, message)) return extendedError(out, *refused);
  auto found = statements_.find(message.statement);
  if (found == statements_.end()) {
    return extendedError(out, {sqlstate::kUndefinedStatement,
                               "prepared statement \"" + message.statement + "\" does not exist"});
  }
  // Format code 0 is text. An empty list means text for all values, so it passes as well.
  const auto binary = [](const std::vector<std::int16_t>& formats) {
    return std::any_of(formats.begin(), formats.end(), [](std::int16_t f) { return f != 0; });
  };
  if (binary(message.parameterFormats) || binary(message.resultFormats)) {
    return extendedError(out,
                         {sqlstate::kFeatureNotSupported, "values travel in text format only"});
  }
  // Statements that name no table take no parameters, so a single value sent with one is already
  // refused.
  const auto* table = std::get_if<TableStatement>(found->second.statement.get());
  const std::size_t wanted = table != nullptr ? static_cast<std::size_t>(table->parameterCount) : 0;
  if (message.parameters.size() != wanted) {
    return extendedError(out,
                         {sqlstate::kProtocolViolation,
                          "bind message supplies " + std::to_string(message.parameters.size()) +
                              " parameters, but the statement requires " + std::to_string(wanted)});
  }
  for (std::size_t i = 0; i < message.parameters.size(); ++i) {
    // Named only when it is refused.
    if (!message.parameters[i] || !invalidUtf8At(*message.parameters[i])) continue;
    if (auto refused =
            refuseInvalidUtf8(*message.parameters[i], "parameter $" + std::to_string(i + 1)))
      return extendedError(out, *refused);
  }
  if (!message.portal.empty() && portals_.count(message.portal) != 0) {
    return extendedError(
        out, {sqlstate::kDuplicatePortal, "portal \"" + message.portal + "\" already exists"});
  }
  // Only the unnamed portal can still exist at this point, since a named duplicate was refused
  // above.
  dropPortal(message.portal);
  // The portal ended last (mostly the unnamed one of the last statement) is used again,
  // its place in the map with it.
  PortalNode node = std::move(sparePortal_);
  if (node.empty()) {
    // A map node cannot be made on its own, so the first one is taken out of a temporary map.
    // Later binds mostly find the spare left by dropPortal and save the allocations.
    PortalMap made;
    node = made.extract(made.emplace(std::string(), std::make_unique<Portal>()).first);
  }
  // The key can be changed only while the node is outside a map. message.portal is moved from here
  // and must not be read afterwards.
  node.key() = std::move(message.portal);
  Portal& portal = *node.mapped();
  portal.statement = found->second.statement;
  portal.parameters = std::move(message.parameters);
  portals_.insert(std::move(node));
  appendBindComplete(out);
}

// Tells the client what a statement or portal takes and returns. A statement gets its parameter
// types first and then its columns; a portal gets the columns only, as its parameters are already
// bound.
void Connection::describe(const Message& m, std::string& out) {
  DescribeMessage message;
  if (auto refused = decode(m, message)) return extendedError(out, *refused);
  const SharedStatement* described = nullptr;
  const Statement* statement = nullptr;
  if (message.kind == ObjectKind::kStatement) {
    auto found = statements_.find(message.name);
    if (found == statements_.end()) {
      return extendedError(out, {sqlstate::kUndefinedStatement,
                                 "prepared statement \"" + message.name + "\" does not exist"});
    }
    described = &found->second.statement;
    statement = described->get();
    std::vector<std::uint32_t> types;
    if (const auto* table = std::get_if<TableStatement>(statement)) {
      for (const CatalogColumn* column : table->parameterColumns) {
        // A parameter without a column is described as text, as is any that is not an integer.
        types.push_back(column != nullptr && column->type == ColumnType::kInteger ? kInt4Oid
                                                                                  : kTextOid);
      }
    }
    appendParameterDescription(out, types);
  } else {
    auto found = portals_.find(message.name);
    if (found == portals_.end())
      return extendedError(
          out, {sqlstate::kUndefinedPortal, "portal \"" + message.name + "\" does not exist"});
    described = &found->second->statement;
    statement = described->get();
  }
  if (const auto* table = std::get_if<TableStatement>(statement)) {
    // A client describes the same statement at every execution: its description is kept.
    if (describedStatement_ != *described) {
      describedRow_.clear();
      appendRowDescription(describedRow_, describeColumns(*table));
      // Statements are compared by pointer. Keeping a reference here stops the address from being
      // used again for another statement, which would otherwise match the stored description.
      describedStatement_ = *described;
    }
    out += describedRow_;
  } else if (const auto* constant = std::get_if<ConstantStatement>(statement)) {
    appendRowDescription(out, constantColumns(*constant));
  } else {
    // Empty and no-op statements return no rows, so the client is told not to expect a
    // description.
    appendNoData(out);
  }
}

// Runs a portal, or goes on with it after a suspension. The columns are not sent here; the client
// asks for them with Describe. False means that the request is parked and resume will finish the
// reply.
bool Connection::execute(const Message& m, std::string& out) {
  ExecuteMessage message;
  if (auto refused = decode(m, message)) {
    extendedError(out, *refused);
    return true;
  }
  auto found = portals_.find(message.portal);
  if (found == portals_.end()) {
    extendedError(out,
                  {sqlstate::kUndefinedPortal, "portal \"" + message.portal + "\" does not exist"});
    return true;
  }
  Portal& portal = *found->second;
  if (std::holds_alternative<EmptyStatement>(*portal.statement)) {
    appendEmptyQueryResponse(out);
    return true;
  }
  if (const auto* noOp = std::get_if<NoOpStatement>(portal.statement.get())) {
    noOpReply(*noOp, out);
    return true;
  }
  if (const auto* constant = std::get_if<ConstantStatement>(portal.statement.get())) {
    // Its one row, again at each Execute.
    constantReply(*constant, out);
    return true;
  }
  // A suspended portal still has its request and continues from its place. A finished one gets no
  // new request, so an insert is not repeated by a second Execute.
  if (!portal.request && !portal.done)
    startRequest(portal, std::get<TableStatement>(*portal.statement));
  // A negative limit is treated like 0, which means no limit. The sent count starts at 0 for each
  // Execute, while portal.rows runs on.
  executing_ = Execution{&portal, false, std::max<std::int32_t>(message.rowLimit, 0), 0};
  return run(out);
}

void Connection::close(const Message& m, std::string& out) {
  CloseMessage message;
  if (auto refused = decode(m, message)) return extendedError(out, *refused);
  // Closing what does not exist is no error.
  if (message.kind == ObjectKind::kStatement) {
    // Portals already bound to the statement stay usable, because they share ownership of it.
    statements_.erase(message.name);
  } else {
    dropPortal(message.name);
  }
  appendCloseComplete(out);
}

// Ends a batch and any skipping after an error, and answers with one ReadyForQuery. Within a
// transaction block the portals stay, so a client can page through one across several Syncs.
void Connection::sync(std::string& out) {
  skipToSync_ = false;
  // Outside a transaction block a Sync ends the implicit one, and its portals with it.
  if (transaction_ == TransactionStatus::kIdle) {
    while (!portals_.empty()) dropPortal(portals_.begin());
  }
  appendReadyForQuery(out, transaction_);
}

// ---- running a statement ----

void Connection::startRequest(Portal& portal, const TableStatement& statement) {
  // The statement was parsed against the front's catalogue; its table must also be registered with
  // the front, since the result is used without a test.
  const RegisteredTable* table = setup_.front->find(statement.table);
  // Only a started connection runs statements: its user has logged on.
  portal.request = std::make_unique<TableRequest>(*setup_.book, *table, setup_.front->emitter,
                                                  statement, portal.parameters,
                                                  Caller{user_, connectionId_}, setup_.wakeUp);
  // The request is published only once it is complete; from here on cancel can reach it. It takes
  // the place of the one started before.
  std::lock_guard<std::mutex> lock(requestMutex_);
  running_ = portal.request.get();
}

// Drives executing_, which must be set, and is entered again after each wait. True means that the
// reply is complete, at the end, at a limit or with an error. False means that the request waits
// and executing_ is kept for the next call.
bool Connection::run(std::string& out) {
  Execution& e = *executing_;
  Portal& portal = *e.portal;
  const auto& statement = std::get<TableStatement>(*portal.statement);
  // Executing a finished portal again yields no rows and a count of zero, for example "SELECT 0"
  // or "FETCH 0".
  if (portal.done) {
    appendCommandComplete(out, e.fetch ? "FETCH 0" : commandTag(statement.kind, 0));
    finishExecution(out);
    return true;
  }
  holdThread();
  for (;;) {
    // Tested before the next row is asked for, so the request is not moved past the limit. With 4
    // rows and a limit of 2, the second Execute also ends as suspended, and only the third finds
    // the end of the data.
    if (e.limit > 0 && e.sent >= e.limit) {
      if (e.fetch) {
        appendCommandComplete(out, "FETCH " + std::to_string(e.sent));
      } else {
        appendPortalSuspended(out);
      }
      finishExecution(out);
      // The request stays open for the next Execute or FETCH, so the thread is paused rather than
      // let go.
      pauseThread();
      return true;
    }
    switch (portal.request->next(out)) {
      case TableRequest::Step::kRow:
        ++e.sent;
        ++portal.rows;
        // A long result is sent in pieces of about 64 KB instead of being gathered whole. Without
        // a flush function the rows stay in out until this call returns.
        if (setup_.flush && out.size() >= kFlushBytes) {
          // A send that must wait for the client lets go of the thread first.
          const bool sent = setup_.flush(out);
          holdThread();
          if (!sent) {
            gone_ = true;
            // Leaves only the switch; the break behind it leaves the loop. The request is then
            // torn down as at a normal end, and pump sees gone_ and closes.
            break;
          }
        }
        continue;
      case TableRequest::Step::kWaiting:
        // A parked request holds nothing while it waits.
        letGoOfThread();
        // executing_, the counters and the request stay as they are, so the next call goes on with
        // the following row.
        return false;
      case TableRequest::Step::kEndOfData:
        // A FETCH counts its own rows, the other tags those of the whole portal. Reading 5 rows
        // with a limit of 2 sends 2, 2 and 1, and the last Execute answers "SELECT 5".
        appendCommandComplete(out, e.fetch ? "FETCH " + std::to_string(e.sent)
                                           : commandTag(statement.kind, portal.rows));
        break;
      case TableRequest::Step::kFailed:
        // A simple query needs only the error, as finishExecution adds ReadyForQuery. In the
        // extended protocol the client's remaining messages are skipped until its Sync.
        if (e.simple) {
          error(out, portal.request->failure());
        } else {
          extendedError(out, portal.request->failure());
        }
        break;
    }
    break;
  }
  // The request ends with its statement; the portal answers later Executes as done.
  portal.done = true;
  {
    // The pointer must be cleared before the request is freed, or a cancel from another thread
    // could use it afterwards.
    std::lock_guard<std::mutex> lock(requestMutex_);
    running_ = nullptr;
  }
  portal.request.reset();
  finishExecution(out);
  pauseThread();
  return true;
}

void Connection::finishExecution(std::string& out) {
  // Copied before the reset, which destroys the execution; references into it, such as the one in
  // run, must not be used after this call.
  const bool simple = executing_->simple;
  executing_.reset();
  if (simple) appendReadyForQuery(out, transaction_);
}

// Writes an error reply without touching transaction_, so a failed statement inside a block leaves
// the block open and later statements still run.
void Connection::error(std::string& out, const SqlError& e, Severity severity) {
  // psql shows a refused logon without its state (only the message and its detail): the
  // state goes into the detail.
  const bool logon =
      severity == Severity::kFatal &&
      (e.sqlstate == sqlstate::kAuthorizationRefused || e.sqlstate == sqlstate::kInvalidPassword);
  appendErrorResponse(out, {severity, e.sqlstate, e.message,
                            logon ? "SQLSTATE " + std::string(e.sqlstate) : std::string(), ""});
}

void Connection::extendedError(std::string& out, const SqlError& e) {
  error(out, e);
  // The client sent the rest of its batch counting on this step: skipped up to the Sync.
  skipToSync_ = true;
}

void Connection::dropPortal(const std::string& name) {
  auto found = portals_.find(name);
  if (found != portals_.end()) dropPortal(found);
}

void Connection::dropPortal(PortalMap::iterator portal) {
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    // Another portal's request may be the one running, so the pointer is cleared only when it
    // names this portal's.
    if (running_ == portal->second->request.get()) running_ = nullptr;
  }
  PortalNode node = portals_.extract(portal);
  // Its request ends here, whatever the portal is kept for.
  *node.mapped() = Portal();
  // One spare is enough for a client that binds and ends one portal at a time; further nodes are
  // freed here.
  if (sparePortal_.empty()) sparePortal_ = std::move(node);
}

std::vector<ColumnDescription> Connection::constantColumns(const ConstantStatement& statement) {
  std::vector<ColumnDescription> columns;
  for (const CatalogColumn& column : statement.columns)
    columns.push_back({column.name, column.type});
  return columns;
}

// Writes the single row from views into the statement, which must stay alive during the call, and
// then its tag. The row description is left to the caller, because Execute must not send one.
void Connection::constantReply(const ConstantStatement& statement, std::string& out) {
  const std::vector<std::optional<std::string_view>> values(statement.row.begin(),
                                                            statement.row.end());
  appendDataRow(out, values);
  appendCommandComplete(out, statement.tag);
}

// ---- cursors ----

std::optional<bool> Connection::cursorCommand(const CursorStatement& command, std::string& out) {
  // An empty result tells the caller that the reply lacks only its ReadyForQuery. A value is
  // passed on from run, where false means a parked FETCH.
  const auto missing = [&] {
    error(out, {sqlstate::kUndefinedPortal, "cursor \"" + command.name + "\" does not exist"});
  };
  switch (command.kind) {
    case CursorStatement::Kind::kDeclare: {
      const TableStatement& query = command.query.front();
      if (cursors_.count(command.name) != 0) {
        error(out, {sqlstate::kDuplicatePortal, "cursor \"" + command.name + "\" already exists"});
      } else if (!command.hold && transaction_ != TransactionStatus::kInBlock) {
        error(out, {sqlstate::kNoActiveTransaction,
                    "DECLARE CURSOR can only be used in transaction blocks (or WITH HOLD)"});
      } else if (query.parameterCount > 0) {
        error(out, {sqlstate::kUndefinedParameter,
                    "there is no parameter $1: a simple query carries none"});
      } else {
        // The table's request starts at the first FETCH and stays open until the last.
        Cursor& cursor = cursors_[command.name];
        cursor.hold = command.hold;
        cursor.portal = std::make_unique<Portal>();
        // The query is copied into a statement of its own, so the cursor does not depend on the
        // parsed DECLARE text or the parse cache.
        cursor.portal->statement = std::make_shared<const Statement>(query);
        appendCommandComplete(out, "DECLARE CURSOR");
      }
      break;
    }
    case CursorStatement::Kind::kFetch: {
      auto found = cursors_.find(command.name);
      if (found == cursors_.end()) {
        missing();
        break;
      }
      Portal& portal = *found->second.portal;
      const auto& query = std::get<TableStatement>(*portal.statement);
      appendRowDescription(out, describeColumns(query));
      // The first FETCH opens the request and later ones continue it. After the end none is opened
      // again, so the table is not read a second time.
      if (!portal.request && !portal.done) startRequest(portal, query);
      const std::int32_t limit = command.all ? 0 : static_cast<std::int32_t>(command.count);
      // Marked as simple and as a fetch, with its own row count. Over 5 rows, FETCH 3 sent three
      // times answers "FETCH 3", "FETCH 2" and "FETCH 0".
      executing_ = Execution{&portal, true, limit, 0, true};
      return run(out);
    }
    case CursorStatement::Kind::kClose:
      // CLOSE ALL succeeds even when no cursor is open, while closing a single unknown name is an
      // error.
      if (command.all) {
        while (!cursors_.empty()) dropCursor(cursors_.begin()->first);
      } else if (cursors_.count(command.name) == 0) {
        missing();
        break;
      } else {
        dropCursor(command.name);
      }
      appendCommandComplete(out, "CLOSE CURSOR");
      break;
  }
  return std::nullopt;
}

// Ends the cursor and its request; an unknown name is ignored. The name may be a reference to the
// map's own key, as CLOSE ALL passes it, so it must not be read after the erase.
void Connection::dropCursor(const std::string& name) {
  auto found = cursors_.find(name);
  if (found == cursors_.end()) return;
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (running_ == found->second.portal->request.get()) running_ = nullptr;
  }
  cursors_.erase(found);
}

// Reads names and types through pointers held by the statement, so the columns they point at must
// outlive each statement kept by the cache, a portal or a cursor.
std::vector<ColumnDescription> Connection::describeColumns(const TableStatement& statement) {
  std::vector<ColumnDescription> columns;
  for (const CatalogColumn* column : statement.columns)
    columns.push_back({column->name, column->type});
  return columns;
}

}  // namespace zebhost::sqlfront
