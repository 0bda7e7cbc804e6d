#pragma once
// Processor faults. One process-wide handler for SIGSEGV, SIGBUS, SIGFPE and SIGILL runs
// on the faulting thread's alternate stack and asks the installed reporter whether the
// fault belongs to it. The handler never throws: a fault leaves memory in an unknown
// state, so the only sound way to stop the manager is to stop the process. Hence:
//   - reported: the reporter has written its lines (async-signal-safe, FaultLine); the
//     handler puts the default action back and lets the fault happen again, so the
//     process ends by the signal with a core dump, as a supervisor expects;
//   - not reported: the action that was there before the handler (the default action,
//     or a sanitizer's handler) is put back and the fault takes its ordinary course.
// Everything reachable from the handler is async-signal-safe: no allocation, no locks,
// output only through write(2).

#include <cstddef>
#include <cstdint>

namespace zebhost {

struct FaultReport {
  int signal = 0;
  int code = 0;                         // si_code: which kind of fault (or <= 0: sent by a process)
  // The fault as the old platform's processor exception code would name it (for
  // example 0xC0000005 for an access violation); 0 when it has no such name.
  std::uint32_t exceptionCode = 0;
  std::uintptr_t faultAddress = 0;      // si_addr: the address that could not be reached
  std::uintptr_t instructionAddress = 0;
  const void* context = nullptr;        // the saved register record
  std::size_t contextSize = 0;
};

// Called on the faulting thread inside the handler; answers true when it reported the
// fault (the process then ends), false to leave the fault to the earlier action.
using FaultReporter = bool (*)(const FaultReport& report);

// Installs the handler for the four signals (again: replaces the reporter only).
void installFaultSignalHandlers(FaultReporter reporter);
// Puts back the actions that were there before.
void removeFaultSignalHandlers();
// Gives the calling thread an alternate signal stack unless it has one; freed when the
// thread ends.
void ensureFaultSignalStack();

// One output line built in a fixed buffer (longer text is cut) and written with write(2)
// to stderr and to the host trace file when one is open. Async-signal-safe.
class FaultLine {
 public:
  FaultLine& text(const char* s);
  FaultLine& decimal(long long value);
  // Upper-case hexadecimal, at least `minDigits` digits, no prefix.
  FaultLine& hex(std::uint64_t value, int minDigits);
  void write();

 private:
  char buffer_[512];
  std::size_t length_ = 0;
};

}  // namespace zebhost
