#pragma once
// The host trace: finished lines per source unit, to a sink. The default sink writes
// to the file named by ZEB_TRACE_FILE and, when ZEB_TRACE_STDERR is YES, to stderr;
// tests install a capturing sink. Trace classes per unit come from ZEB_TRACE_CLASSES
// ("UNIT=0x50 *=0x80", blank or comma separated; "*" for every other unit).
// Every function here is safe to call from any thread; each line reaches the sink in
// one call, so lines of different threads never interleave.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "host/settings.h"

namespace zebhost {

// Trace class bits of a unit.
inline constexpr unsigned kTraceDump = 0x01;
inline constexpr unsigned kTraceDetail = 0x10;
inline constexpr unsigned kTraceFlow = 0x40;
inline constexpr unsigned kTraceError = 0x80;

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // One finished line (or text) of `unit`, exactly as the caller formatted it.
  virtual void write(std::string_view unit, std::string_view text) = 0;
};

// Installs a sink and answers the one it replaces; null puts the default sink back.
TraceSink* setTraceSink(TraceSink* sink);

// The classes switched on for a unit, from the current settings.
unsigned traceClassesFor(std::string_view unit);

namespace detail {
// Every class that some unit has on under the current settings (low 32 bits); every
// class and the bit above them until it is read again after a change. Read inline by
// every check, so it is a variable.
inline constexpr std::uint64_t kTraceClassesUnread = 0x1FFFFFFFFull;
extern std::atomic<std::uint64_t> traceClassesInUse;
}  // namespace detail

// A unit's trace block. A check of a class that no unit has on is one inline load of
// the classes in use. Otherwise the unit's classes are cached together with the settings
// generation they were read at, in one word, so a check is one more load and compare; a
// change of the settings makes the next check read the classes again. Safe from any
// thread.
class TraceUnit {
 public:
  explicit constexpr TraceUnit(const char* unit) : unit_(unit) {}
  TraceUnit(const TraceUnit&) = delete;
  TraceUnit& operator=(const TraceUnit&) = delete;

  const char* name() const { return unit_; }
  unsigned flags() const {
    const std::uint64_t cached = cache_.load(std::memory_order_relaxed);
    if ((cached >> 32) == (settingsGeneration() & 0xFFFFFFFFu)) return static_cast<unsigned>(cached);
    return refresh();
  }
  bool on(unsigned mask) const {
    const std::uint64_t inUse = detail::traceClassesInUse.load(std::memory_order_relaxed);
    if ((inUse & mask) == 0) [[likely]] return false;
    if (inUse == detail::kTraceClassesUnread) [[unlikely]] readClassesInUse();
    return (flags() & mask) != 0;
  }

 private:
  unsigned refresh() const;
  [[gnu::cold]] static void readClassesInUse();

  const char* unit_;
  // Generation (low 32 bits) above the classes; 0 never matches, the generation starts at 1.
  mutable std::atomic<std::uint64_t> cache_{0};
};

// printf-style line; the result is cut at no length and never overruns.
void tracePrintf(const char* unit, const char* format, ...) __attribute__((format(printf, 2, 3)));
void traceVPrintf(const char* unit, const char* format, va_list args);

// Finished text, written as it is: a '%' in it is not a conversion.
void traceText(const char* unit, std::string_view text);

// The descriptor of the open trace file, or -1; for output that cannot take the sink's
// lock (the processor-fault handler writes to it with write(2)).
int traceFileDescriptor();

// Whether a line written now would be kept: a sink is installed, or the default sink has
// a trace file or standard error to write to. Callers that build many lines for one event
// (hexadecimal dumps) ask first, so that a trace nobody reads costs them nothing.
bool traceLinesKept();

// Entry and exit events of a traced function: kind 0 entry, 1 exit with value, 2 exit.
void traceEvent(const char* unit, const char* function, int kind, long value);

}  // namespace zebhost
