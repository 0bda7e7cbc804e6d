#pragma once
// The simulated queue manager's command processor: it reads the middleware's DEFINE,
// ALTER, DELETE and DISPLAY commands (keywords in any letter case, values in parentheses,
// quoted values with apostrophes doubled, lists separated by commas, a line ending in '-'
// continued by the next line from its first column and one ending in '+' by the next
// line's first non-blank, '*' lines as comments) and applies them to the queue manager's
// objects. It is the simulator's own reader, with its own vocabulary (command_vocabulary.h):
// a command it cannot read gets a reason code, never a guess. The writer gives every object back as
// a DEFINE command that the reader takes again, so an exported script replayed into a
// fresh queue manager rebuilds the same objects. Pure functions over the state the
// caller passes; the caller guards it.

#include <string>
#include <string_view>
#include <vector>

#include "host/agentsim/simulation_file.h"

namespace zebhost::agentsim {

// Reason codes of a command (0: done).
namespace commandreason {
inline constexpr int kDone = 0;
inline constexpr int kNoSuchObject = 1;
inline constexpr int kObjectExists = 2;
inline constexpr int kNotRunning = 4;
inline constexpr int kSyntax = 20;           // the text does not read as a command
inline constexpr int kUnknownVerb = 21;      // not DEFINE, ALTER, DELETE or DISPLAY
inline constexpr int kUnknownObject = 22;    // an object keyword the processor does not know
inline constexpr int kUnknownKeyword = 23;   // a keyword it does not know, or not for this kind
inline constexpr int kBadValue = 24;         // a value that does not fit its keyword
inline constexpr int kMissingKeyword = 25;   // a keyword the command needs (CHLTYPE of a new channel)
}  // namespace commandreason

struct CommandOutcome {
  int reason = commandreason::kDone;
  std::string message;               // why, naming what it refused
  std::vector<std::string> display;  // DISPLAY: one DEFINE command per object found
};

// Runs one command (continuation already joined) against the queue manager's objects.
CommandOutcome runCommand(SimulatedSystem& qmgr, std::string_view command);

// Joins continued lines and drops comment and blank lines: one command per entry.
std::vector<std::string> splitScript(std::string_view script);

// Runs every command of a script in order; one outcome per command.
std::vector<CommandOutcome> runScript(SimulatedSystem& qmgr, std::string_view script);

// The object as a DEFINE ... REPLACE command; false with the reason in `why` when one of
// its attributes has no keyword here or a value no command can carry.
bool objectCommand(const SimulatedResource& object, std::string* command, std::string* why);

// Every object of the queue manager as DEFINE commands, one a line, in state order;
// objects that cannot be written are named in `skipped`.
std::string exportCommands(const SimulatedSystem& qmgr, std::vector<std::string>* skipped);

}  // namespace zebhost::agentsim
