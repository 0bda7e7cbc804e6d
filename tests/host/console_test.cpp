// The console and the terminal progress line, against a captured stream that says it
// is a terminal (or not), and the terminal check against a real pseudo-terminal.

#include "host/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/message_log.h"
#include "host/terminal_progress.h"

namespace console_test {

// A console over an in-memory stream; `terminal` plays the terminal or the pipe.
class CapturedConsole {
 public:
  explicit CapturedConsole(bool terminal)
      : stream_(open_memstream(&buffer_, &size_)), console_(stream_, terminal) {}
  ~CapturedConsole() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  zebhost::Console& operator*() { return console_; }
  zebhost::Console* operator->() { return &console_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
  zebhost::Console console_;
};

const std::string kErase = "\r\033[K";

TEST(Console, MessagesAreLinesAndStatusIsDrawnOnlyOnATerminal) {
  CapturedConsole pipe(false);
  pipe->showStatus("export X: 10%");
  pipe->writeLine("ZEBCM033I Quorvane shutdown started");
  pipe->clearStatus();
  EXPECT_EQ(pipe.text(), "ZEBCM033I Quorvane shutdown started\n");

  CapturedConsole terminal(true);
  terminal->showStatus("export X: 10%");
  terminal->showStatus("export X: 20%");
  // A message goes above the status line, which is drawn again below it.
  terminal->writeLine("ZEBCM033I Quorvane shutdown started");
  terminal->clearStatus();
  terminal->writeLine("done");
  EXPECT_EQ(terminal.text(), kErase + "export X: 10%" + kErase + "export X: 20%" + kErase +
                                 "ZEBCM033I Quorvane shutdown started\nexport X: 20%" + kErase + "done\n");
}

TEST(Console, TheTerminalCheckTellsAPseudoTerminalFromAPipe) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::FILE* terminal = std::fopen(ptsname(master), "w");
  ASSERT_NE(terminal, nullptr);
  EXPECT_TRUE(zebhost::Console::isTerminal(terminal));
  std::fclose(terminal);
  close(master);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* piped = fdopen(fds[1], "w");
  EXPECT_FALSE(zebhost::Console::isTerminal(piped));
  std::fclose(piped);
  close(fds[0]);
}

// Console messages reach the installed console as plain lines, stamped ones with their
// stamp, error lines without; without a console they reach only the trace.
TEST(Console, NumberedMessagesReachTheInstalledConsole) {
  CM_Log log;
  log.LogMessage(33);
  CapturedConsole console(false);
  zebhost::Console* previous = zebhost::setConsole(&*console);
  log.LogMessage(34);
  log.LogError(66, 12);
  zebhost::setConsole(previous);
  log.LogMessage(33);
  const std::string text = console.text();
  // "MM/DD/YY HH:MM:SS  text": the stamp is 17 characters and two blanks.
  const std::string stamped = "ZEBCM034I Quorvane shutdown complete\n";
  ASSERT_GE(text.size(), 19 + stamped.size());
  EXPECT_EQ(text.substr(17, 2), "  ");
  EXPECT_EQ(text.substr(19, stamped.size()), stamped);
  EXPECT_EQ(text.substr(19 + stamped.size()), "ZEBCM066E Failure recovering configuration database RC = 12\n");
}

// Lines of several threads never mix.
TEST(Console, LinesOfSeveralThreadsStayWhole) {
  CapturedConsole console(true);
  console->showStatus("status");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&console, t] {
      for (int i = 0; i < 200; ++i) console->writeLine("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  console->clearStatus();
  std::string text = console.text();
  // Each line is the erase, the message and its line end, then the status again.
  int lines = 0;
  std::size_t at = 0;
  ASSERT_EQ(text.rfind(kErase + "status", 0), 0u);
  at = kErase.size() + 6;
  while (text.compare(at, kErase.size(), kErase) == 0 && at + kErase.size() < text.size()) {
    at += kErase.size();
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
    ASSERT_EQ(line.find('\r'), std::string::npos) << line;
    ++lines;
    at = end + 1;
    ASSERT_EQ(text.compare(at, 6, "status"), 0);
    at += 6;
  }
  EXPECT_EQ(lines, 800);
  EXPECT_EQ(text.substr(at), kErase);
}

// The status texts drawn on a console, in order.
std::vector<std::string> statusTexts(const std::string& text) {
  std::vector<std::string> shown;
  std::size_t at = 0;
  while ((at = text.find(kErase, at)) != std::string::npos) {
    at += kErase.size();
    const std::size_t next = text.find(kErase, at);
    shown.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
  }
  return shown;
}

TEST(TerminalProgress, DrawsEachNewPercentThenTakesTheLineAway) {
  CapturedConsole console(true);
  {
    zebhost::TerminalProgress progress(&*console, "export FULL");
    for (std::size_t done = 1; done <= 1000; ++done) progress.progress(done, 1000);
    // The total is an estimate: more records than expected stay at 100%.
    progress.progress(1001, 1000);
  }
  const std::vector<std::string> shown = statusTexts(console.text());
  ASSERT_EQ(shown.size(), 102u);  // 0% to 100%, then the erase at the end
  EXPECT_EQ(shown[0], "export FULL: 0% (1 of about 1000 records)");
  EXPECT_EQ(shown[1], "export FULL: 1% (10 of about 1000 records)");
  EXPECT_EQ(shown[100], "export FULL: 100% (1000 of about 1000 records)");
  EXPECT_EQ(shown[101], "");
}

TEST(TerminalProgress, WithoutATotalCountsInSteps) {
  CapturedConsole console(true);
  zebhost::TerminalProgress progress(&*console, "import FILE");
  for (std::size_t done = 1; done <= 250; ++done) progress.progress(done, 0);
  progress.finish();
  progress.finish();
  EXPECT_EQ(statusTexts(console.text()),
            (std::vector<std::string>{"import FILE: 1 records", "import FILE: 100 records", "import FILE: 200 records", ""}));
}

TEST(TerminalProgress, DrawsNothingWhenTheConsoleIsNoTerminalOrMissing) {
  CapturedConsole console(false);
  {
    zebhost::TerminalProgress progress(&*console, "export FULL");
    for (std::size_t done = 1; done <= 300; ++done) progress.progress(done, 300);
  }
  EXPECT_EQ(console.text(), "");
  zebhost::TerminalProgress nowhere(nullptr, "export FULL");
  nowhere.progress(1, 2);
  nowhere.finish();
}

}  // namespace console_test
