#pragma once
// The console: where the numbered console messages show besides the trace, and where a
// long command draws its progress line. The host program points it at standard output;
// without one (the libraries inside tests) the messages reach the trace only. A status
// line is drawn only on a terminal, and a message written meanwhile goes above it, so
// the two never mix. Safe from any thread: one mutex orders every write.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace zebhost {

class Console {
 public:
  // Writes to `stream` (not owned); `terminal` says whether it is a terminal, the only
  // place a status line is drawn.
  Console(std::FILE* stream, bool terminal) : stream_(stream), terminal_(terminal) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Whether `stream` is a terminal.
  static bool isTerminal(std::FILE* stream);
  bool terminal() const { return terminal_; }

  // One finished line, given without its line end; any status line is drawn again below it.
  void writeLine(std::string_view line);
  // Replaces the status line; nothing happens when the console is no terminal.
  void showStatus(std::string_view text);
  // Takes the status line away.
  void clearStatus();

 private:
  void eraseStatusLocked();

  std::mutex mutex_;
  std::FILE* stream_;
  const bool terminal_;
  std::string status_;
};

// Installs the process's console (null: none) and answers the one it replaces.
Console* setConsole(Console* console);
// The installed console, or null.
Console* console();
// Writes a line to the installed console; without one it goes nowhere.
void consoleLine(std::string_view line);

}  // namespace zebhost
