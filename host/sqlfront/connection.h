#pragma once
// One client connection of the SQL front, as a conversation: bytes in, replies out. It
// takes the startup (refusing a peer that is not allowed, a user name that is not the
// peer's and a connection over the limit). A connection over TCP must first ask for TLS
// (kStartTls: the owner makes the handshake and calls encryptionStarted) and then logs
// on by SCRAM-SHA-256; a startup in the clear, an unknown user and a wrong password are
// refused before any table runs, the last two alike. It then serves simple and extended queries: each
// table statement runs as one TableRequest; a portal keeps its request between Executes
// with a row limit; an error in the extended protocol skips to the next Sync. A request
// the table answers later parks the conversation (kWait) until the request is woken or
// cancelled; the owner then calls resume. Bytes that arrive meanwhile are kept for after
// (the owner stops reading at a bound), except that a Terminate among them ends the
// connection at once. A startup asking for a newer 3.x or for "_pq_." options is told
// what is spoken (NegotiateProtocolVersion) and goes on with 3.0.
// Whatever ends the connection (Terminate, a fatal error, the owner destroying it) tears
// every request down. One thread drives it; cancel may come from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "host/sqlfront/pg_protocol.h"
#include "host/sqlfront/scram.h"
#include "host/sqlfront/sql_parser.h"
#include "host/sqlfront/table_request.h"

namespace zebhost::sqlfront {

// What the connections serve: the catalogue, the tables behind it and their emitter.
struct FrontTables {
  const Catalog* catalog = nullptr;
  std::vector<RegisteredTable> tables;
  probe::Entry emitter = nullptr;
  // Told the number of a logged-on connection once it has ended and its requests are torn
  // down, so whatever the tables keep for it (its sessions) ends with it. None: nothing.
  void (*connectionEnded)(std::uint64_t connectionId) = nullptr;
  // Called on the connection's thread before the first step of a statement's table request,
  // and after its last: the front end may keep what the request's steps share on the
  // thread meanwhile. A pause may keep it until the next statement while the thread waits
  // only where `wake` reaches it (its socket's wait), and is called again whenever the
  // thread is woken; the end lets go of it, before the thread waits anywhere else (a slow
  // client's send, a parked request). None: nothing.
  void (*statementBegins)() = nullptr;
  void (*statementPauses)(const std::function<void()>* wake) = nullptr;
  void (*statementEnds)() = nullptr;

  const RegisteredTable* find(const CatalogTable* table) const {
    for (const RegisteredTable& t : tables) {
      if (t.table == table) return &t;
    }
    return nullptr;
  }
};

// A statement the host program answers itself, before the front's catalogue sees it (the
// host's own control statements, the agent statements of a simulated agents' process).
struct HostAnswer {
  std::vector<ColumnDescription> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::string tag;  // the command tag; "SELECT <rows>" when empty
};
// Who asks: the user who logged on, and whether it is the server's own user over the Unix
// socket (the only caller trusted with the host's controls).
struct HostCaller {
  std::string user;
  bool serverUser = false;
  std::uint64_t connectionId = 0;  // the connection's number, as the tables see it
};
// nullopt: not the host's statement (the front parses it as ever).
using HostStatements =
    std::function<std::optional<std::variant<HostAnswer, SqlError>>(std::string_view text, const HostCaller& caller)>;

class Connection {
 public:
  struct Setup {
    const FrontTables* front = nullptr;
    RequestBook* book = nullptr;
    std::string peerUser;      // the operating-system user at the other end
    bool peerAllowed = false;  // its credentials let it in
    bool peerIsServerUser = false;  // the peer runs as the server's own user
    // Simple queries the host answers itself (none when empty).
    HostStatements hostStatements;
    // Called once the client has proven who it is, before it is logged on: why the owner
    // has no room for it (refused with 53300), or nothing. None: always room.
    std::function<std::optional<std::string>(const std::string& user)> admit;
    std::int32_t processId = 0;
    std::int32_t secretKey = 0;  // with processId, what a cancel request must name
    std::size_t maxMessage = kDefaultMaxMessage;
    // Called from the waking thread when a parked request may go on; it must only signal.
    std::function<void()> wakeUp;
    // Sends what a long row stream has gathered so far and empties it, so the client reads
    // while the table still works; false when the client is gone. Without it everything
    // goes out at the end of the call.
    std::function<bool(std::string&)> flush;

    // Set for a connection over TCP: TLS first, then a password logon (peer credentials
    // and peerAllowed do not apply).
    struct PasswordLogon {
      // The user's verifier; nullopt for an unknown user.
      std::function<std::optional<scram::Verifier>(const std::string& user)> verifier;
      // Keys the mock verifiers of unknown users.
      std::string mockSecret;
      // Called before a failed logon is answered; it may wait (repeated failures slowed).
      std::function<void(const std::string& user)> failed;
      // Called once a user has logged on.
      std::function<void(const std::string& user)> succeeded;
    };
    std::optional<PasswordLogon> passwordLogon;
  };
  enum class Next { kRead, kWait, kClose, kStartTls };

  explicit Connection(Setup setup);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Takes the client's bytes and appends the replies to `out`.
  Next received(std::string_view bytes, std::string& out);
  // After a wake-up: goes on with the parked request (kWait again when it was no wake-up
  // for it).
  Next resume(std::string& out);
  // After a wake-up of the thread: what the front end kept on it since the last statement
  // is let go when it was asked for.
  void woken() { pauseThread(); }
  // Before the thread waits where its wake-up does not reach (a send to a slow client):
  // what the front end keeps on it is let go.
  void letGoOfThread();
  // Whether the client has logged on (its startup was taken, its password proven).
  bool loggedOn() const { return started_; }
  // Whether a statement is parked, waiting for its table (such a connection is not idle).
  bool waiting() const { return executing_.has_value(); }
  // The client's bytes kept and not yet taken.
  std::size_t keptBytes() const { return reader_.pendingBytes(); }
  // After kStartTls: the handshake is made, what comes now is encrypted.
  void encryptionStarted() { encrypted_ = true; }
  // From any thread: the running or parked request fails with 57014; nothing else.
  void cancel();
  // The number that names this connection to the tables, unique for the process's life.
  std::uint64_t connectionId() const { return connectionId_; }
  // The key a cancel request named, when this connection was one.
  std::optional<std::pair<std::int32_t, std::int32_t>> cancelKey() const { return cancelKey_; }

 private:
  // A statement as parsed once: shared by the prepared statement, its portals and the
  // parse cache, never copied per execution.
  using SharedStatement = std::shared_ptr<const Statement>;
  struct Prepared {
    SharedStatement statement;
  };
  struct Portal {
    SharedStatement statement;
    std::vector<std::optional<std::string>> parameters;
    std::unique_ptr<TableRequest> request;
    std::int64_t rows = 0;
    bool done = false;
  };
  using PortalMap = std::map<std::string, std::unique_ptr<Portal>>;
  using PortalNode = PortalMap::node_type;
  // The statement being executed: a simple query's, or a portal's up to a row limit.
  struct Execution {
    Portal* portal = nullptr;
    bool simple = false;
    std::int32_t limit = 0;
    std::int32_t sent = 0;
    bool fetch = false;  // a cursor's FETCH: its tag counts the rows, at the limit too
  };
  struct Cursor {
    std::unique_ptr<Portal> portal;
    bool hold = false;
  };

  Next pump(std::string& out);
  Next startup(const StartupPacket& packet, std::string& out);
  Next startTls(std::string& out);
  // The SCRAM exchange of a password logon; false when the connection closes.
  bool saslMessage(const Message& m, std::string& out);
  void refuseLogon(std::string& out);
  // Logs the client on unless the owner has no room for it: false when refused.
  bool finishStartup(std::string& out);
  // Each answers false when it started an execution that parked.
  bool message(const Message& m, std::string& out, bool& close);
  bool simpleQuery(const Message& m, std::string& out);
  void parse(const Message& m, std::string& out);
  void bind(const Message& m, std::string& out);
  void describe(const Message& m, std::string& out);
  bool execute(const Message& m, std::string& out);
  void close(const Message& m, std::string& out);
  void sync(std::string& out);

  // Runs the execution until its end, its row limit or a park (false).
  bool run(std::string& out);
  // The front end's hold of the thread for the statements (FrontTables::statementBegins).
  void holdThread();
  void pauseThread();
  void finishExecution(std::string& out);
  void error(std::string& out, const SqlError& e, Severity severity = Severity::kError);
  void extendedError(std::string& out, const SqlError& e);
  void dropPortal(const std::string& name);
  void dropPortal(PortalMap::iterator portal);
  void startRequest(Portal& portal, const TableStatement& statement);
  // The statement of `text`, parsed or found among those this connection parsed before
  // (the same text parses to the same statement), or why it is refused.
  std::variant<SharedStatement, SqlError> parsedStatement(std::string_view text);
  void noOpReply(const NoOpStatement& noOp, std::string& out);
  void constantReply(const ConstantStatement& statement, std::string& out);
  static std::vector<ColumnDescription> constantColumns(const ConstantStatement& statement);
  // DECLARE, FETCH, CLOSE: nullopt when no rows were run (the caller ends the query),
  // else what run answered for the FETCH (false: parked).
  std::optional<bool> cursorCommand(const CursorStatement& command, std::string& out);
  void dropCursor(const std::string& name);
  void hostReply(const std::variant<HostAnswer, SqlError>& answer, std::string& out);
  static std::vector<ColumnDescription> describeColumns(const TableStatement& statement);

  Setup setup_;
  const std::uint64_t connectionId_;  // who asks, in each request's control block
  MessageReader reader_;
  bool started_ = false;
  bool encrypted_ = false;
  std::string user_;  // who logged on
  enum class Sasl { kNone, kInitial, kFinal };
  Sasl sasl_ = Sasl::kNone;
  std::optional<scram::ServerExchange> exchange_;
  bool gone_ = false;  // a flush found the client gone
  bool threadHeld_ = false;  // the front end may hold something on the thread: begun, not ended
  bool skipToSync_ = false;
  TransactionStatus transaction_ = TransactionStatus::kIdle;
  std::map<std::string, Prepared> statements_;
  // The texts this connection parsed, bounded: a client repeats a few statements.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, SharedStatement, TextHash, std::equal_to<>> parseCache_;
  // The RowDescription of the table statement described last, with the statement (kept,
  // so that no other statement can take its address).
  SharedStatement describedStatement_;
  std::string describedRow_;
  PortalMap portals_;
  // A portal dropped, with its place in the map, for the next Bind: empty when none.
  PortalNode sparePortal_;
  std::map<std::string, Cursor> cursors_;
  Portal simplePortal_;
  std::optional<Execution> executing_;
  std::optional<std::pair<std::int32_t, std::int32_t>> cancelKey_;
  // Guards the request a cancel reaches against its teardown.
  mutable std::mutex requestMutex_;
  TableRequest* running_ = nullptr;
};

}  // namespace zebhost::sqlfront
