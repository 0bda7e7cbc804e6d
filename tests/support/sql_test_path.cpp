/*
 * Builds a real SQL resource manager and engine over a scripted agent, so statements run the whole
 * way while the test decides the replies. The endpoint declares the tables the engine may address,
 * records each statement and answers the reply set last. The manager's services are callbacks into
 * the fixture, which lets a test flip shutdown and tracing, choose the threading setting and count
 * waits. Statement texts must pass through substituteTokens so that their names match the declared
 * tables.
 */
#include "tests/support/sql_test_path.h"

#include <utility>

#include "agents/sql_statements.h"

namespace zebtest {

namespace {

namespace sqltype = zebhost::sqltype;

// The tables the agent statements name after the test application's substitution.
const char* const kTables[] = {"PROPERTIES",  "CONNECTION",    "SYSCOMMAND",
                               "GETRESOURCE", "REQUESTACTION", "UPDATERESOURCE"};

// Every column of every table: the markers' and the replies' with the types the tests
// exercise (each kind of text, both integer widths); codes and numbers (LUWID, REASON
// among them) are integers, as the agents declare them.
std::vector<zebhost::AgentColumn> columns() {
  return {
      {"ORIGINNODE", sqltype::kNulText, 32},
      {"REQTYPE", sqltype::kInteger, 4},
      {"MGSYS", sqltype::kNulText, 48},
      {"THRUMGSYS", sqltype::kNulText, 48},
      {"CAPPL", sqltype::kNulText, 8},
      {"CMDTYPE", sqltype::kInteger, 4},
      {"ATTRBLOB", sqltype::kVaryingText, 64},
      {"LUWID", sqltype::kInteger, 4},
      {"USERID", sqltype::kFixedText, 12},
      {"RESNAME", sqltype::kNulText, 48},
      {"RESTYPE", sqltype::kInteger, 4},
      {"UPDTYPE", sqltype::kInteger, 4},
      {"ACTTYPE", sqltype::kSmallInteger, 2},
      {"CORRID", sqltype::kInteger, 4},
      {"INATTR", sqltype::kVaryingText, 64},
      {"LAST", sqltype::kSmallInteger, 2},
      {"RC", sqltype::kInteger, 4},
      {"REASON", sqltype::kInteger, 4},
      {"MGSYSVER", sqltype::kNulText, 8},
      {"OUTATTR", sqltype::kVaryingText, 64},
  };
}

// Searching resumes behind the inserted value, so a value that contains its own token is not
// replaced again without end.
void replaceAll(std::string& text, const std::string& token, const std::string& value) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

}  // namespace

std::vector<zebhost::AgentTable> ScriptedAgentEndpoint::tables() const {
  std::vector<zebhost::AgentTable> all;
  for (const char* table : kTables)
    all.push_back(zebhost::AgentTable{kApplication, table, columns()});
  return all;
}

zebhost::AgentReply ScriptedAgentEndpoint::answer(const zebhost::AgentStatement& statement) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that it runs without the lock: the hook may then call setReply or asked on this
    // endpoint, or block, without holding up other threads. The statement is recorded only
    // afterwards, so answered() does not count it while the hook runs, and a reply set by the hook
    // is the one returned.
    hook = hook_;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> lock(mutex_);
  asked_.push_back(statement);
  return reply_;
}

void ScriptedAgentEndpoint::onAnswer(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void ScriptedAgentEndpoint::setReply(zebhost::AgentReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<zebhost::AgentStatement> ScriptedAgentEndpoint::asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

int ScriptedAgentEndpoint::answered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(asked_.size());
}

SqlTestPath::SqlTestPath(const char* singleThread, bool open)
    : engine_(nodes_, agents_), agent_(std::make_shared<ScriptedAgentEndpoint>()) {
  if (singleThread != nullptr) singleThread_ = singleThread;
  // The fixture and the agent list share the endpoint, so a test can go on scripting it after it
  // is registered.
  agents_.add(kAgentNode, agent_);
  CM_SQL_ResourceManager::Services services;
  // The flags are read at every call, so a change by the test shows at the manager's next
  // question. The callbacks hold this, which ties the manager to the fixture's life.
  services.isCMSShuttingDown = [this] { return shuttingDown_.load() ? 1 : 0; };
  services.traceIsActive = [this] { return traceActive_.load() ? 1 : 0; };
  services.setting = [this](const char* name, const char* defaultValue) {
    // Without a singleThread argument this name also falls through to the default the manager
    // passes, as the other settings do.
    if (std::string(name) == "ZEB_SINGLE_THREAD_SQL" && singleThread_) return *singleThread_;
    return std::string(defaultValue != nullptr ? defaultValue : "");
  };
  // Adds up the waits instead of sleeping: waits of 100 and 200 ms leave sleeps_ 2 higher and
  // sleptMilliseconds_ 300 higher, at no cost in test time.
  services.sleeper = [this](std::chrono::milliseconds wait) {
    ++sleeps_;
    sleptMilliseconds_ += wait.count();
  };
  services.engine = &engine_;
  manager_ = std::make_unique<CM_SQL_ResourceManager>(open ? "TESTSERVER" : nullptr, &log_,
                                                      std::move(services));
}

SqlTestPath::~SqlTestPath() {
  // The manager releases its path and requests on the engine, so it goes first.
  manager_.reset();
}

std::string SqlTestPath::substituteTokens(const std::string& text) {
  std::string result = text;
  replaceAll(result, "&APP&", ScriptedAgentEndpoint::kApplication);
  // The ampersands on both sides belong to the token, so "&CONNECTION&" becomes "CONNECTION" while
  // the bare word elsewhere in the text stays as it is.
  for (const char* table : kTables) replaceAll(result, std::string("&") + table + "&", table);
  replaceAll(result, "&TIMEOUT&", "30");
  replaceAll(result, "&TMOUTLN&", "2");
  return result;
}

std::string SqlTestPath::agentText(int typeCode) {
  return substituteTokens(CMSQLStatements::text(typeCode));
}

}  // namespace zebtest
