#include "host/console.h"

#include <unistd.h>

#include <atomic>

namespace zebhost {
namespace {

std::atomic<Console*> installed{nullptr};

// Back to the start of the line and erase to its end.
constexpr std::string_view kEraseLine = "\r\033[K";

}  // namespace

bool Console::isTerminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

void Console::eraseStatusLocked() {
  if (status_.empty()) return;
  std::fwrite(kEraseLine.data(), 1, kEraseLine.size(), stream_);
}

void Console::writeLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  eraseStatusLocked();
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fputc('\n', stream_);
  std::fwrite(status_.data(), 1, status_.size(), stream_);
  // Flushed at once: a message must be seen when it is written, also through a pipe.
  std::fflush(stream_);
}

void Console::showStatus(std::string_view text) {
  if (!terminal_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(kEraseLine.data(), 1, kEraseLine.size(), stream_);
  status_.assign(text);
  std::fwrite(status_.data(), 1, status_.size(), stream_);
  std::fflush(stream_);
}

void Console::clearStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  eraseStatusLocked();
  status_.clear();
  std::fflush(stream_);
}

Console* setConsole(Console* console) { return installed.exchange(console, std::memory_order_acq_rel); }

Console* console() { return installed.load(std::memory_order_acquire); }

void consoleLine(std::string_view line) {
  if (Console* c = console()) c->writeLine(line);
}

}  // namespace zebhost
