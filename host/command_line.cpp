/*
 * Turns the argument list into a HostCommandLine in two stages. One pass from left to right
 * collects options, the command and its arguments in a local value; the checks after it judge
 * combinations that can be known only once the whole line has been read. The result is copied to
 * the caller only on success, so a false answer leaves *out untouched and puts the reason in
 * *error. Help and version end the parse at once with success, so an error counts only if it comes
 * before them.
 */
#include "host/command_line.h"

#include <array>
#include <string_view>

namespace zebhost {
namespace {

struct CommandShape {
  std::string_view name;
  HostCommandKind kind;
  bool takesArgument;
  // Has a meaning only together with takesArgument: the final check then lets the command pass
  // without one.
  bool argumentOptional = false;
};

// The size must match the number of rows. A larger one would add rows with an empty name, which an
// empty argument would match as a command.
constexpr std::array<CommandShape, 9> kCommands{{
    {"run", HostCommandKind::Run, false},
    {"export", HostCommandKind::Export, true},
    {"import", HostCommandKind::Import, true},
    {"backup", HostCommandKind::Backup, true},
    {"restore", HostCommandKind::Restore, true},
    {"check", HostCommandKind::Check, false},
    {"sql", HostCommandKind::Sql, true, true},
    {"user", HostCommandKind::User, true},
    {"agentsim", HostCommandKind::AgentSim, true},
}};

// A folder for a Unix socket, or host:port.
bool isSocketFolder(const std::string& address) { return address.find('/') != std::string::npos || address.find(':') == std::string::npos; }

}  // namespace

bool parseHostCommandLine(const std::vector<std::string>& args, HostCommandLine* out, std::string* error) {
  HostCommandLine line;
  const CommandShape* command = nullptr;
  bool haveArgument = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested only where an option or word is expected: in "run --settings --help" the second
    // option has already been consumed as the file name. Options collected so far are dropped from
    // the result.
    if (arg == "--help" || arg == "-h") {
      *out = HostCommandLine{};
      return true;
    }
    if (arg == "--version") {
      *out = HostCommandLine{};
      out->kind = HostCommandKind::Version;
      return true;
    }
    // An option with a value: false (and the reason) when it is missing or given twice.
    auto takeValue = [&](const char* what, std::string* value) {
      // Refusing empty values is what lets an empty string mean "not given yet" in the duplicate
      // test below. A value that starts with "-" is accepted.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = arg + " needs " + what;
        return false;
      }
      if (!value->empty()) {
        *error = arg + " given twice";
        return false;
      }
      *value = args[++i];
      // The index is captured by reference, so the step above makes the outer loop skip the value.
      return true;
    };
    if (arg == "--settings" || arg == "--agents") {
      if (!takeValue("a file name", arg == "--settings" ? &line.settingsFile : &line.agentsFile)) return false;
      continue;
    }
    if (arg == "--listen") {
      // A fresh string each time, so the duplicate test in takeValue cannot fire here; the loop
      // below decides what counts as a repeat.
      std::string value;
      if (!takeValue("a socket folder or host:port", &value)) return false;
      // At most one of each kind.
      for (const std::string& given : line.listen) {
        // A slash, or the lack of a colon, makes an address a folder: "agents" and "/tmp/a:1" are
        // folders, "localhost:5000" is TCP. One of each passes in either order, so the list never
        // holds more than two.
        if (isSocketFolder(given) == isSocketFolder(value)) {
          *error = "--listen given twice for " + std::string(isSocketFolder(value) ? "a socket folder" : "TCP");
          return false;
        }
      }
      line.listen.push_back(value);
      continue;
    }
    // Recognised only after the word sql; placed before it, -c falls through to the unknown option
    // error.
    if (arg == "-c" && command != nullptr && command->kind == HostCommandKind::Sql) {
      if (!takeValue("a statement", &line.statement)) return false;
      continue;
    }
    // A lone "-" is not treated as an option and goes on as a command or argument.
    if (arg.size() > 1 && arg.front() == '-') {
      *error = "unknown option " + arg;
      return false;
    }
    if (command == nullptr) {
      // The first word that is not an option fixes the command; later words are arguments, so "run
      // check" fails with an unexpected argument.
      for (const CommandShape& shape : kCommands) {
        if (shape.name == arg) command = &shape;
      }
      if (command == nullptr) {
        *error = "unknown command " + arg;
        return false;
      }
      continue;
    }
    // `user ACTION [NAME]`: the name after the action.
    if (command->kind == HostCommandKind::User && haveArgument && line.userName.empty() && !arg.empty()) {
      // In "user add bob", add was stored as the argument on an earlier turn and bob lands here. A
      // third word finds userName filled and is refused below.
      line.userName = arg;
      continue;
    }
    if (!command->takesArgument || haveArgument) {
      *error = "unexpected argument " + arg;
      return false;
    }
    // Together with the flag set below, this guarantees that haveArgument means a non-empty
    // argument.
    if (arg.empty()) {
      *error = std::string(command->name) + " needs a non-empty argument";
      return false;
    }
    line.argument = arg;
    haveArgument = true;
  }
  if (command == nullptr) {
    *error = "no command given";
    return false;
  }
  // Giving neither is allowed for sql, because its argument is optional.
  if (command->kind == HostCommandKind::Sql && haveArgument && !line.statement.empty()) {
    *error = "sql takes a statement (-c) or a FILE, not both";
    return false;
  }
  // This and the --listen check wait until the loop is done because an option may stand before the
  // command, as in "--agents FILE run". The settings file has no such check and is accepted with
  // every command.
  if (!line.agentsFile.empty() && command->kind != HostCommandKind::Run) {
    *error = "--agents is for run only";
    return false;
  }
  if (!line.listen.empty() && command->kind != HostCommandKind::AgentSim) {
    *error = "--listen is for agentsim only";
    return false;
  }
  if (command->kind == HostCommandKind::User && haveArgument) {
    const bool named = line.argument == "add" || line.argument == "remove";
    if (!named && line.argument != "list") {
      *error = "user takes add NAME, remove NAME or list";
      return false;
    }
    // One comparison covers both mistakes: add without a name gives true == true, and list with a
    // name gives false == false. The action was checked first, so the message can assume one of
    // the three.
    if (named == line.userName.empty()) {
      *error = named ? "user " + line.argument + " needs a NAME" : "user list takes no NAME";
      return false;
    }
  }
  // Also catches user without an action, which skipped the block above.
  if (command->takesArgument && !command->argumentOptional && !haveArgument) {
    *error = std::string(command->name) + (command->kind == HostCommandKind::Import ||
                                                           command->kind == HostCommandKind::AgentSim
                                               ? " needs a FILE"
                                                   : command->kind == HostCommandKind::User ? " needs add, remove or list"
                                                                                            : " needs a NAME");
    return false;
  }
  // Set last, when every check has passed; until here the local value still says Help.
  line.kind = command->kind;
  *out = line;
  return true;
}

// One literal joined from many, each line carrying its own line break. Nothing ties it to the
// command table or the option tests, so a new command or option must be added here by hand as
// well.
std::string hostUsage() {
  return "usage: zebhost COMMAND [--settings FILE]\n"
         "commands:\n"
         "  run [--agents FILE]\n"
         "                 run the configuration manager until SIGINT, SIGTERM or SIGHUP; with\n"
         "                 --agents, beside the simulated agents that FILE declares\n"
         "  export NAME    write the configuration to NAME in the export directory\n"
         "  import FILE    import the export file FILE into the configuration\n"
         "  backup NAME    write a backup of the database named NAME to the backup directory\n"
         "  restore NAME   rebuild the store from the backup NAME of the backup directory into a\n"
         "                 data directory that holds no store yet\n"
         "  check          start, print the items per type and the stored product version, stop\n"
         "                 (export, import, backup and check go through the running manager's\n"
         "                 socket when a `run` holds the data directory: export writes the XML\n"
         "                 document of the export table, import takes one)\n"
         "  agentsim FILE [--listen FOLDER] [--listen HOST:PORT]\n"
         "                 run the simulated agents FILE declares as their own process, reached\n"
         "                 through a Unix socket in FOLDER (default: agents/ in the data\n"
         "                 directory) and, with HOST:PORT, over TCP with TLS; a manager reaches\n"
         "                 them through ZEB_AGENT_ADDRESSES\n"
         "  sql [-c STATEMENT] [FILE]\n"
         "                 run the statement, the statements of FILE or of standard input against\n"
         "                 the running zebhost's SQL front (ZEB_SQL_DIR, ZEB_SQL_PORT)\n"
         "  user add NAME | user remove NAME | user list\n"
         "                 the users who may log on over TCP (ZEB_SQL_LISTEN); add reads the\n"
         "                 password from the terminal, or a line of standard input\n"
         "  --help         print this text\n"
         "  --version      print the product version\n"
         "settings file:\n"
         "  --settings FILE  KEY=VALUE lines read over the process environment ('#' starts a\n"
         "                   comment; plain text without a byte-order mark, at most 1 MiB)\n"
         "data directory:\n"
         "  ZEB_DATA_DIR (default ./data) holds the stores, the database log, audit files and\n"
         "  the folders import/, export/ and backup/ (ZEB_IMPORT_DIR, ZEB_EXPORT_DIR,\n"
         "  ZEB_BACKUP_DIR); one zebhost at a time runs on a data directory (zebhost.lock)\n";
}

}  // namespace zebhost
