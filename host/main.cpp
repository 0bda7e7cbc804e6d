// The host program: parses its command, reads the settings, holds the data directory
// and hands the command to the configuration in the core library.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/agentsim/agent_server.h"
#include "host/agentsim/agent_simulation.h"
#include "host/anchor.h"
#include "host/command_line.h"
#include "host/console.h"
#include "host/data_directory_lock.h"
#include "host/host_commands.h"
#include "host/host_info.h"
#include "host/node_table.h"
#include "host/running_manager.h"
#include "host/confined_file.h"
#include "host/setting_report.h"
#include "host/settings.h"
#include "host/shared_library.h"
#include "host/sqlfront/front_end.h"
#include "host/sqlfront/listener.h"
#include "host/sqlfront/remote_agent.h"
#include "host/sqlfront/sql_engine.h"
#include "host/sqlfront/sql_client.h"
#include "host/sqlfront/sql_parser.h"
#include "host/sqlfront/user_command.h"

namespace {

constexpr const char* kVersion = "03.70.01";

// For `run` the stop signals are blocked before any thread starts (threads inherit the
// mask) and taken only through a signal descriptor, so no handler ever runs inside the
// framework. A second descriptor lets the manager end the wait when it stopped by itself.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// What `run` serves its SQL clients: the front end's tables (none when there is no front
// end) behind a listener, from before the configuration starts until the program ends.
class SqlFront {
 public:
  bool start(std::string* error) {
    using zebhost::sqlfront::SqlListener;
    std::string library = zebhost::getSetting("ZEB_FRONTEND_LIBRARY", "");
    if (library.empty()) {
      const std::string installed = zebhost::installedLibraryDirectory() + "/libtablerin.so";
      if (access(installed.c_str(), F_OK) == 0) library = installed;
    }
    if (!library.empty() && !frontEnd_.load(library, book_, *error)) return false;
    SqlListener::Options options = SqlListener::optionsFromSettings(
        std::filesystem::absolute(zebhost::getSetting("ZEB_DATA_DIR", "./data")).string());
    options.directory = std::filesystem::absolute(options.directory).string();
    // The host's own controls for the one-shot commands of its user (backup NAME).
    if (const zebhost::sqlfront::directory::TextEntry backup = frontEnd_.controls().backup) {
      options.hostStatements = zebhost::controlStatements(
          [backup](const std::string& name, const std::string& session, std::uint64_t connectionId) {
            // The entry's text: the name, and the session it runs in with its connection.
            const std::string text =
                session.empty() ? name : name + "\t" + session + "\t" + std::to_string(connectionId);
            zebhost::sqlfront::directory::TextParameter parameter{text.c_str(), 0,
                                                                  static_cast<std::uint32_t>(text.size())};
            return backup(&parameter);
          },
          zebhost::confinedDirectory("ZEB_BACKUP_DIR", "backup").string());
    }
    listener_ = std::make_unique<SqlListener>(frontEnd_.tables(), book_, options);
    *error = listener_->start();
    if (!error->empty()) return false;
    std::printf("zebhost: SQL clients connect through %s\n", listener_->socketPath().c_str());
    if (listener_->tcpPort() != 0)
      std::printf("zebhost: SQL clients connect over TCP with TLS on port %d\n", listener_->tcpPort());
    std::fflush(stdout);
    return true;
  }

  const zebhost::sqlfront::ControlEntries& controls() const { return frontEnd_.controls(); }

 private:
  zebhost::sqlfront::RequestBook book_{zebhost::hostName()};
  zebhost::sqlfront::FrontEnd frontEnd_;
  std::unique_ptr<zebhost::sqlfront::SqlListener> listener_;
};

// `zebhost sql`: the statement of -c, or the statements of the file or of standard input.
int sqlClient(const zebhost::HostCommandLine& line) {
  std::vector<std::string> statements;
  if (!line.statement.empty()) {
    statements.push_back(line.statement);
  } else {
    std::string script;
    FILE* in = line.argument.empty() ? stdin : std::fopen(line.argument.c_str(), "r");
    if (in == nullptr) {
      std::fprintf(stderr, "zebhost sql: cannot read %s\n", line.argument.c_str());
      return 1;
    }
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, in)) script.append(buffer, n);
    if (in != stdin) std::fclose(in);
    statements = zebhost::sqlfront::splitStatements(script);
  }
  const std::string connection =
      zebhost::sqlfront::localConnectionText(zebhost::getSetting("ZEB_DATA_DIR", "./data"));
  return zebhost::sqlfront::runSqlClient(connection, statements, stdout, stderr);
}

int stopSignalFd = -1;
int cancelFd = -1;
// How often a stop is asked again while the configuration it came for is still starting.
constexpr int kStopRetryMilliseconds = 100;

int waitForStop() {
  pollfd waits[2] = {{stopSignalFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
  for (;;) {
    if (poll(waits, 2, -1) < 0) continue;  // interrupted: wait again
    if (waits[1].revents != 0) return 0;
    signalfd_siginfo info{};
    if ((waits[0].revents & POLLIN) != 0 && read(stopSignalFd, &info, sizeof info) == sizeof info) {
      std::fprintf(stdout, "zebhost: stopping (signal %d)\n", static_cast<int>(info.ssi_signo));
      std::fflush(stdout);
      return static_cast<int>(info.ssi_signo);
    }
  }
}

void cancelWait() {
  const std::uint64_t one = 1;
  if (write(cancelFd, &one, sizeof one) != sizeof one) std::perror("zebhost: cannot end the wait for a signal");
}

// Blocks the stop signals (before any thread starts, so threads inherit the mask) and
// makes the descriptors the stop wait listens on; false with the reason when they cannot
// be made.
bool openStopWait(std::string* error) {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  stopSignalFd = signalfd(-1, &set, SFD_CLOEXEC);
  cancelFd = eventfd(0, EFD_CLOEXEC);
  if (stopSignalFd < 0 || cancelFd < 0) {
    *error = "cannot wait for stop signals";
    return false;
  }
  return true;
}

// While `run` lasts, the hub of this one-machine host sees the configuration's node
// online as soon as it registers (the node lives in the hub's own process), and the
// first registration tells the operator that the manager runs.
class HubRegistrations {
 public:
  HubRegistrations() {
    zebhost::NodeTable& hub = zebhost::processNodeTable();
    hub.setRegistrationListener([this, &hub](const zebhost::NodeRegistration& taken) {
      hub.setOnline(taken.node, true);
      if (announced_.exchange(true)) return;
      std::printf("zebhost: configuration running as node %s; stop with SIGINT, SIGTERM or SIGHUP\n", taken.node.c_str());
      std::fflush(stdout);
    });
  }
  ~HubRegistrations() { zebhost::processNodeTable().setRegistrationListener(nullptr); }
  HubRegistrations(const HubRegistrations&) = delete;
  HubRegistrations& operator=(const HubRegistrations&) = delete;

 private:
  std::atomic<bool> announced_{false};
};

// `run` through the front end's start entry, which builds the configuration and runs its
// background loop on the calling thread until the configuration has quiesced: a thread of
// its own here. A stop signal asks for the quiesce through the same entry with "STOP",
// and only while the start entry still runs (after it there is nothing to stop, and a
// stop must never start a configuration). The exit status is 0 only for an ordinary stop.
int runThroughStartEntry(zebhost::sqlfront::directory::TextEntry entry) {
  using zebhost::sqlfront::directory::TextParameter;
  std::mutex mutex;
  bool running = true;        // under mutex
  std::uint32_t started = 0;  // the start entry's answer, under mutex
  std::thread starter([&] {
    static const char kStart[] = "";
    TextParameter start{kStart, 0, 0};
    const std::uint32_t rc = entry(&start);
    {
      std::lock_guard<std::mutex> lock(mutex);
      running = false;
      started = rc;
    }
    cancelWait();
  });
  if (waitForStop() != 0) {
    // A stop that comes while the configuration is still being built finds none to stop:
    // it is asked again until the start entry ends, so the signal is not lost.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) break;
        static const char kStop[] = "STOP";
        TextParameter stop{kStop, 0, sizeof kStop - 1};
        if (const std::uint32_t rc = entry(&stop); rc != 0)
          std::fprintf(stderr, "zebhost: the stop entry answered %u\n", static_cast<unsigned>(rc));
      }
      pollfd ended{cancelFd, POLLIN, 0};
      static_cast<void>(poll(&ended, 1, kStopRetryMilliseconds));
    }
  }
  starter.join();
  if (started != 0) {
    std::fprintf(stderr, "zebhost: the configuration did not run (its start entry answered %u)\n",
                 static_cast<unsigned>(started));
    return 1;
  }
  std::uint32_t code = 0;
  if (!zebhost::lastTerminationCode(&code)) {
    std::fprintf(stderr, "zebhost: the configuration manager stopped without leaving its return code\n");
    return 1;
  }
  if ((code & 0xFFFFu) != zebhost::kOrdinaryStop) {
    std::fprintf(stderr, "zebhost: the configuration manager stopped with return code %u\n",
                 static_cast<unsigned>(code & 0xFFFFu));
    return 1;
  }
  return 0;
}

// The one-shot commands that go through a running manager when one holds the data
// directory, and on the files when none does.
bool throughRunningManager(zebhost::HostCommandKind kind) {
  using zebhost::HostCommandKind;
  return kind == HostCommandKind::Export || kind == HostCommandKind::Import || kind == HostCommandKind::Backup ||
         kind == HostCommandKind::Check;
}

const char* commandName(zebhost::HostCommandKind kind) {
  using zebhost::HostCommandKind;
  switch (kind) {
    case HostCommandKind::Export:
      return "export";
    case HostCommandKind::Import:
      return "import";
    case HostCommandKind::Backup:
      return "backup";
    default:
      return "check";
  }
}

// A simulation file that does not read is refused before anything starts.
std::shared_ptr<zebhost::agentsim::AgentSimulation> loadAgents(const std::string& file, std::string* error) {
  zebhost::agentsim::Simulation simulation;
  if (!zebhost::agentsim::loadSimulationFile(file, &simulation, error)) return nullptr;
  return std::make_shared<zebhost::agentsim::AgentSimulation>(
      simulation, [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
}

// `zebhost agentsim FILE`: the simulated agents as their own process, answering whoever
// may connect to their socket (the peer's credentials) or logs on over TCP with TLS (the
// users file of the data directory), until a stop signal. It holds no data directory.
int agentSim(const zebhost::HostCommandLine& line) {
  std::string error;
  const std::shared_ptr<zebhost::agentsim::AgentSimulation> agents = loadAgents(line.argument, &error);
  if (!agents || !agents->registerNodes(zebhost::processNodeTable(), &error) ||
      !agents->registerEndpoints(zebhost::processAgentEndpoints(), &error)) {
    std::fprintf(stderr, "zebhost: %s\n", error.c_str());
    return 1;
  }
  const std::string dataDirectory = std::filesystem::absolute(zebhost::getSetting("ZEB_DATA_DIR", "./data")).string();
  using zebhost::sqlfront::SqlListener;
  SqlListener::Options options = SqlListener::optionsFromSettings(dataDirectory);
  options.directory = dataDirectory + "/agents";
  options.port = 5432;
  options.tcpListen.clear();
  for (const std::string& address : line.listen) {
    if (address.find('/') != std::string::npos || address.find(':') == std::string::npos) {
      options.directory = address;
    } else {
      options.tcpListen = address;
    }
  }
  options.directory = std::filesystem::absolute(options.directory).string();
  std::error_code ignored;
  std::filesystem::create_directories(options.directory, ignored);
  options.hostStatements = zebhost::agentsim::agentServerStatements(agents, zebhost::processSqlEngine());
  if (!openStopWait(&error)) {
    std::fprintf(stderr, "zebhost: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  zebhost::sqlfront::Catalog noTables;
  zebhost::sqlfront::FrontTables front;
  front.catalog = &noTables;
  zebhost::sqlfront::RequestBook book(zebhost::hostName());
  SqlListener listener(front, book, options);
  error = listener.start();
  if (!error.empty()) {
    std::fprintf(stderr, "zebhost: %s\n", error.c_str());
    return 1;
  }
  std::string nodes;
  for (const zebhost::agentsim::SimulatedNode& node : agents->nodes()) nodes += (nodes.empty() ? "" : ", ") + node.name;
  std::printf("zebhost: simulated agents of %s (nodes %s) reached through %s\n", line.argument.c_str(), nodes.c_str(),
              options.directory.c_str());
  if (listener.tcpPort() != 0) std::printf("zebhost: and over TCP with TLS on port %d\n", listener.tcpPort());
  std::printf("zebhost: stop with SIGINT, SIGTERM or SIGHUP\n");
  std::fflush(stdout);
  waitForStop();
  listener.stop();
  return 0;
}

const ZebHostCommands* loadCommands(std::string* error) {
  // The core library is installed beside the host library, never looked up elsewhere.
  std::string directory = zebhost::installedLibraryDirectory();
  zebhost::SharedLibrary library;
  if (directory.empty() || !zebhost::SharedLibrary::open(directory + "/libcorvane.so", library, *error)) {
    if (error->empty()) *error = "cannot find the core library";
    return nullptr;
  }
  auto entry = reinterpret_cast<ZebGetHostCommandsFunction>(library.symbol(ZEB_HOST_COMMANDS_ENTRY));
  if (entry == nullptr) {
    *error = library.path() + " has no entry " ZEB_HOST_COMMANDS_ENTRY;
    return nullptr;
  }
  return entry();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zebhost::HostCommandLine line;
  std::string error;
  if (!zebhost::parseHostCommandLine(args, &line, &error)) {
    std::fprintf(stderr, "zebhost: %s\n%s", error.c_str(), zebhost::hostUsage().c_str());
    return 2;
  }
  switch (line.kind) {
    case zebhost::HostCommandKind::Help:
      std::fputs(zebhost::hostUsage().c_str(), stdout);
      return 0;
    case zebhost::HostCommandKind::Version:
      std::printf("zebhost %s on %s\n", kVersion, zebhost::hostName().c_str());
      return 0;
    default:
      break;
  }
  if (!line.settingsFile.empty() && !zebhost::loadSettingsFile(line.settingsFile, &error)) {
    std::fprintf(stderr, "zebhost: %s\n", error.c_str());
    return 1;
  }
  // A misspelt name would silently leave its setting at the default (ZEB_DAT_DIR: ./data).
  zebhost::reportUnknownSettings();
  // A client of the running program: it holds no data directory and starts no manager.
  if (line.kind == zebhost::HostCommandKind::Sql) return sqlClient(line);
  // The users file is replaced whole, so a running host reads it before or after.
  if (line.kind == zebhost::HostCommandKind::User) {
    return zebhost::sqlfront::userCommand(line.argument, line.userName,
                                          zebhost::getSetting("ZEB_DATA_DIR", "./data"), stdin, stdout, stderr);
  }
  if (line.kind == zebhost::HostCommandKind::AgentSim) return agentSim(line);
  std::shared_ptr<zebhost::agentsim::AgentSimulation> agents;
  if (!line.agentsFile.empty() && !(agents = loadAgents(line.agentsFile, &error))) {
    std::fprintf(stderr, "zebhost: %s\n", error.c_str());
    return 1;
  }
  // Agents in processes of their own, by address; refused before anything starts when an
  // address over TCP has no trust or no user to log on as.
  zebhost::RemoteAgents::Options remoteOptions;
  if (line.kind == zebhost::HostCommandKind::Run && !zebhost::RemoteAgents::optionsFromSettings(&remoteOptions, &error)) {
    std::fprintf(stderr, "zebhost: %s\n", error.c_str());
    return 1;
  }
  // A reader of the output that goes away (`zebhost run | head`) must not kill the
  // program in the middle of its work: the write fails instead and the messages stay in
  // the trace.
  std::signal(SIGPIPE, SIG_IGN);
  zebhost::DataDirectoryLock lock;
  const std::string dataDirectory = zebhost::getSetting("ZEB_DATA_DIR", "./data");
  // Only `run` and `restore` make a data directory: the others, started in the wrong
  // folder, would work on a new empty store and show an empty configuration.
  if (throughRunningManager(line.kind)) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(dataDirectory, ignored)) {
      std::fprintf(stderr,
                   "zebhost: %s refused: there is no data directory %s (ZEB_DATA_DIR); only run and restore "
                   "make one\n",
                   commandName(line.kind), std::filesystem::absolute(dataDirectory, ignored).lexically_normal().c_str());
      return 1;
    }
  }
  if (!lock.acquire(dataDirectory, &error)) {
    // The one-shot commands that a running manager serves go to it over its socket.
    if (lock.heldByAnother() && throughRunningManager(line.kind)) {
      std::printf("zebhost: a manager runs on data directory %s; %s through its SQL socket\n", dataDirectory.c_str(),
                  commandName(line.kind));
      std::fflush(stdout);
      return zebhost::commandThroughManager(line, zebhost::sqlfront::localConnectionText(dataDirectory), stdout,
                                            stderr);
    }
    std::fprintf(stderr, "zebhost: %s\n", error.c_str());
    return 1;
  }
  if (throughRunningManager(line.kind)) {
    std::printf("zebhost: no manager runs on data directory %s; %s on its files\n", dataDirectory.c_str(),
                commandName(line.kind));
    std::fflush(stdout);
  }
  // Only `run` stops on a signal; the one-shot commands end as any program does.
  if (line.kind == zebhost::HostCommandKind::Run) {
    if (!openStopWait(&error)) {
      std::fprintf(stderr, "zebhost: %s\n", error.c_str());
      return 1;
    }
  }

  // The console messages show on standard output (besides the trace); progress lines
  // are drawn there only when it is a terminal. It lives as long as the process: handlers
  // that run at exit may still write messages.
  zebhost::setConsole(new zebhost::Console(stdout, zebhost::Console::isTerminal(stdout)));

  const ZebHostCommands* commands = loadCommands(&error);
  if (commands == nullptr) {
    std::fprintf(stderr, "zebhost: %s\n", error.c_str());
    return 1;
  }
  switch (line.kind) {
    case zebhost::HostCommandKind::Run: {
      // The listener is up before the configuration starts, so a client that comes early
      // finds the socket.
      SqlFront front;
      if (!front.start(&error)) {
        std::fprintf(stderr, "zebhost: %s\n", error.c_str());
        return 1;
      }
      // The agents' nodes are in the node table, and their endpoints in the engine's
      // registry, before the configuration first reads them; each node is online as the
      // file says (the hub's listener below marks whoever registers later online).
      if (agents && (!agents->registerNodes(zebhost::processNodeTable(), &error) ||
                     !agents->registerEndpoints(zebhost::processAgentEndpoints(), &error))) {
        std::fprintf(stderr, "zebhost: %s\n", error.c_str());
        return 1;
      }
      // The agents of other processes: reached once before the configuration first reads
      // the node table, then watched (lost ones offline, back ones online) until the end.
      std::unique_ptr<zebhost::RemoteAgents> remote;
      if (!remoteOptions.addresses.empty()) {
        remote = std::make_unique<zebhost::RemoteAgents>(remoteOptions, zebhost::processNodeTable(),
                                                         zebhost::processAgentEndpoints());
        remote->pass();
        for (const auto& [address, up] : remote->links()) {
          std::printf("zebhost: agents at %s %s\n", address.c_str(),
                      up ? "reached" : "not reached yet; tried again every few seconds");
        }
        std::fflush(stdout);
        remote->start();
      }
      HubRegistrations registrations;
      if (front.controls().start != nullptr) return runThroughStartEntry(front.controls().start);
      ZebHostRun host{&waitForStop, &cancelWait};
      return commands->run(&host);
    }
    case zebhost::HostCommandKind::Check:
      return commands->check();
    case zebhost::HostCommandKind::Export:
      return commands->exportTo(line.argument.c_str());
    case zebhost::HostCommandKind::Import:
      return commands->importFile(line.argument.c_str());
    case zebhost::HostCommandKind::Backup:
      return commands->backup(line.argument.c_str());
    case zebhost::HostCommandKind::Restore:
      return commands->restore(line.argument.c_str());
    default:
      return 2;
  }
}
