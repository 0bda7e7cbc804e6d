#include "host/trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "host/setting_report.h"
#include "host/settings.h"

namespace zebhost {
namespace {

// The trace file's descriptor, for writers that cannot take the sink's mutex.
std::atomic<int> openTraceFd{-1};

// Writes to the trace file and optionally stderr. The file follows ZEB_TRACE_FILE:
// it is reopened when the setting changes.
class DefaultSink : public TraceSink {
 public:
  void write(std::string_view unit, std::string_view text) override {
    std::string line = header(unit);
    line.append(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');

    std::lock_guard<std::mutex> lock(mutex_);
    refresh();
    if (file_) {
      std::fwrite(line.data(), 1, line.size(), file_);
      std::fflush(file_);
    }
    if (toStderr_ || (file_ == nullptr && !path_.empty())) std::fwrite(line.data(), 1, line.size(), stderr);
  }

  // Whether write() would put a line anywhere under the current settings.
  bool keepsLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    refresh();
    return file_ != nullptr || toStderr_ || !path_.empty();
  }

 private:
  static std::string header(std::string_view unit) {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t secs = system_clock::to_time_t(now);
    long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld %ld %.*s ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  ms, static_cast<long>(syscall(SYS_gettid)), static_cast<int>(unit.size()),
                  unit.data());
    return buf;
  }

  void refresh() {
    std::uint64_t gen = settingsGeneration();
    if (gen == generation_) return;
    generation_ = gen;
    std::string path = getSetting("ZEB_TRACE_FILE", "");
    std::string err = getSetting("ZEB_TRACE_STDERR", "NO");
    toStderr_ = (err == "YES" || err == "yes" || err == "Yes");
    if (path != path_) {
      openTraceFd.store(-1);
      if (file_) std::fclose(file_);
      file_ = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
      if (!path.empty() && file_ == nullptr) {
        // The trace is never dropped silently: it goes to standard error instead.
        reportSettingNotUnderstood("ZEB_TRACE_FILE", path,
                                   std::string("standard error (") + std::strerror(errno) + ")");
      }
      openTraceFd.store(file_ ? fileno(file_) : -1);
      path_ = path;
    }
  }

  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::string path_;
  std::FILE* file_ = nullptr;
  bool toStderr_ = false;
};

DefaultSink& defaultSink() {
  static DefaultSink* sink = new DefaultSink;  // lives as long as the process traces
  return *sink;
}

std::atomic<TraceSink*> currentSink{nullptr};

TraceSink& sink() {
  TraceSink* s = currentSink.load(std::memory_order_acquire);
  return s ? *s : defaultSink();
}

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == ';'; }

// Calls `visit(name, classes)` for each entry of the classes setting that is understood.
template <typename Visit>
void forEachClassesEntry(const std::string& spec, Visit visit) {
  std::string_view rest(spec);
  while (!rest.empty()) {
    while (!rest.empty() && isSeparator(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value(entry.substr(eq + 1));
    std::string_view name = entry.substr(0, eq);
    // A value that is not wholly a number (or exceeds the classes' width) is skipped, so
    // a typing error never turns error tracing off.
    char* last = nullptr;
    errno = 0;
    unsigned long long read = std::strtoull(value.c_str(), &last, 0);
    if (value.empty() || errno != 0 || *last != '\0' || value.front() == '-' ||
        read > std::numeric_limits<unsigned>::max()) {
      reportSettingNotUnderstood("ZEB_TRACE_CLASSES", entry, "the classes of the other entries (default 0x80)");
      continue;
    }
    visit(name, static_cast<unsigned>(read));
  }
}

std::string classesSetting() { return getSetting("ZEB_TRACE_CLASSES", "*=0x80"); }

// The settings hook: the classes in use are read again at the next check.
void dropClassesInUse() { detail::traceClassesInUse.store(detail::kTraceClassesUnread, std::memory_order_seq_cst); }

struct ClassesInUseHook {
  ClassesInUseHook() { setSettingsChangeHook(&dropClassesInUse); }
} installClassesInUseHook;

}  // namespace

std::atomic<std::uint64_t> detail::traceClassesInUse{detail::kTraceClassesUnread};

int traceFileDescriptor() { return openTraceFd.load(); }

bool traceLinesKept() {
  return currentSink.load(std::memory_order_acquire) != nullptr || defaultSink().keepsLines();
}

TraceSink* setTraceSink(TraceSink* s) { return currentSink.exchange(s, std::memory_order_acq_rel); }

unsigned traceClassesFor(std::string_view unit) {
  unsigned found = kTraceError;
  bool named = false;
  forEachClassesEntry(classesSetting(), [&](std::string_view name, unsigned classes) {
    if (named) return;
    if (name == unit) {
      found = classes;
      named = true;
    } else if (name == "*") {
      found = classes;
    }
  });
  return found;
}

void TraceUnit::readClassesInUse() {
  // The generation is read first and again after the store: a change made meanwhile may
  // have dropped the word before this store, which must not leave a stale value behind.
  const std::uint64_t generation = detail::settingsGenerationCounter.load(std::memory_order_seq_cst);
  // The error class is every unnamed unit's default; more than in use is harmless.
  unsigned inUse = kTraceError;
  forEachClassesEntry(classesSetting(), [&](std::string_view, unsigned classes) { inUse |= classes; });
  detail::traceClassesInUse.store(inUse, std::memory_order_seq_cst);
  if (detail::settingsGenerationCounter.load(std::memory_order_seq_cst) != generation) dropClassesInUse();
}

unsigned TraceUnit::refresh() const {
  // The generation is read before the classes: a change made meanwhile leaves a stale
  // generation behind, which the next check reads again.
  const std::uint64_t generation = settingsGeneration() & 0xFFFFFFFFu;
  const unsigned classes = traceClassesFor(unit_);
  cache_.store((generation << 32) | classes, std::memory_order_relaxed);
  return classes;
}

void traceVPrintf(const char* unit, const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    sink().write(unit ? unit : "", std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  sink().write(unit ? unit : "", std::string_view(big.data(), static_cast<size_t>(n)));
}

void tracePrintf(const char* unit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  traceVPrintf(unit, format, args);
  va_end(args);
}

void traceText(const char* unit, std::string_view text) { sink().write(unit ? unit : "", text); }

void traceEvent(const char* unit, const char* function, int kind, long value) {
  switch (kind) {
    case 0: tracePrintf(unit, "Entry %s", function); break;
    case 1: tracePrintf(unit, "Exit %s, value %ld", function, value); break;
    default: tracePrintf(unit, "Exit %s", function); break;
  }
}

}  // namespace zebhost
