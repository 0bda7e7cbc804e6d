#pragma once
// The host program's command line: one command with its argument and an optional
// settings file. Parsing never touches settings or files, so it can be checked alone.

#include <string>
#include <vector>

namespace zebhost {

enum class HostCommandKind { Help, Version, Run, Export, Import, Backup, Restore, Check, Sql, User, AgentSim };

// What the command line asks for. `argument` is the export or backup name (also the
// backup to restore), the import file or the script of `sql`; `statement` is the one
// statement `sql -c` runs; `settingsFile` is empty when none was given; `agentsFile` is
// the simulation file of the simulated agents that `run --agents` starts (empty: none).
// For `user`, `argument` is the action (add, remove or list) and `userName` the user.
// For `agentsim`, `argument` is the simulation file and `listen` where the agents are
// reached: a folder for their Unix socket, host:port for TCP with TLS, or one of each.
struct HostCommandLine {
  HostCommandKind kind = HostCommandKind::Help;
  std::string argument;
  std::string settingsFile;
  std::string statement;
  std::string agentsFile;
  std::string userName;
  std::vector<std::string> listen;
};

// Parses argv[1..]. Answers false and fills `error` for an unknown command, a missing
// or extra argument, or an option the command does not take; the caller then prints
// the usage and exits with status 2.
bool parseHostCommandLine(const std::vector<std::string>& args, HostCommandLine* out, std::string* error);

// The usage text: the commands, the settings file and the data directory.
std::string hostUsage();

}  // namespace zebhost
