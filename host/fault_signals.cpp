/*
 * Catches processor faults, describes each in a FaultReport and lets the reporter's answer choose
 * which action the signal gets next. onFault repairs nothing: it swaps the action for that signal
 * and returns, so the faulting instruction runs again and meets the new action. The reporter and
 * the saved actions are process-wide, but an alternate stack belongs to one thread, so
 * ensureFaultSignalStack has to run on each thread that should be able to report a stack overflow.
 * FaultLine formats by hand into its own buffer because printf is not async-signal-safe.
 */
#include "host/fault_signals.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/trace.h"

namespace zebhost {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// Large enough for the reporter's lines and a sanitizer's handler chained behind it.
constexpr std::size_t kAltStackSize = 64 * 1024;

std::atomic<FaultReporter> reporter{nullptr};
std::atomic<bool> installed{false};
// Slot i belongs to kSignals[i]; installing fills it, and onFault and removal read it.
struct sigaction previousActions[kSignalCount];

int indexOf(int signal) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal) return i;
  }
  return -1;
}

std::uintptr_t instructionAddressOf(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

std::uint32_t exceptionCodeOf(int signal, int code) {
  switch (signal) {
    case SIGSEGV:
      return 0xC0000005u;  // access violation
    case SIGBUS:
      return code == BUS_ADRALN ? 0x80000002u : 0xC0000005u;  // misalignment, else access
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0;
      }
    case SIGILL:
      return (code == ILL_PRVOPC || code == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
    default:
      return 0;
  }
}

void onFault(int signal, siginfo_t* info, void* context) {
  int savedErrno = errno;
  FaultReport report;
  report.signal = signal;
  report.code = info ? info->si_code : 0;
  report.exceptionCode = exceptionCodeOf(signal, report.code);
  report.faultAddress = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
  report.instructionAddress = instructionAddressOf(context);
  report.context = context;
  report.contextSize = sizeof(ucontext_t);

  FaultReporter current = reporter.load();
  bool reported = current != nullptr && current(report);

  int index = indexOf(signal);
  if (reported || index < 0) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
  } else {
    // Only this signal's action goes back; the other three keep the handler.
    sigaction(signal, &previousActions[index], nullptr);
  }
  // A fault repeats when the instruction runs again; a signal sent by a process does
  // not, so it is sent again (it stays blocked until this handler returns).
  if (report.code <= 0) raise(signal);
  errno = savedErrno;
}

struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    // The stack is disabled before it is freed, or a late signal on the ending thread would run on
    // released memory.
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};

thread_local AltStack altStack;

void appendRaw(char* buffer, std::size_t& length, std::size_t capacity, const char* s, std::size_t n) {
  if (length >= capacity) return;
  // What does not fit is dropped: with 5 bytes left, a 9-byte text keeps its first 5.
  if (n > capacity - length) n = capacity - length;
  std::memcpy(buffer + length, s, n);
  length += n;
}

}  // namespace

void installFaultSignalHandlers(FaultReporter newReporter) {
  // Stored before any handler goes in, so that the first fault already finds its reporter.
  reporter.store(newReporter);
  // The exchange keeps a second call from saving onFault itself as the previous action, which
  // would send an unreported fault back here again and again.
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previousActions[i]);
}

void removeFaultSignalHandlers() {
  if (!installed.exchange(false)) return;
  // The actions go back first, so a fault caught meanwhile can still reach the reporter.
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previousActions[i], nullptr);
  reporter.store(nullptr);
}

void ensureFaultSignalStack() {
  if (altStack.memory != nullptr) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAltStackSize) {
    return;  // the thread has one already (a sanitizer's, for example)
  }
  void* memory = std::malloc(kAltStackSize);
  if (memory == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  altStack.memory = memory;
}

FaultLine& FaultLine::text(const char* s) {
  if (s == nullptr) s = "";
  appendRaw(buffer_, length_, sizeof buffer_ - 1, s, std::strlen(s));
  return *this;
}

FaultLine& FaultLine::decimal(long long value) {
  char digits[24];
  int n = 0;
  // Negating as unsigned stays defined for the lowest long long, whose positive counterpart does
  // not fit the signed type.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The digits come lowest first: -42 is gathered as "24-" and turned round below.
  if (value < 0) digits[n++] = '-';
  char ordered[24];
  for (int i = 0; i < n; ++i) ordered[i] = digits[n - 1 - i];
  appendRaw(buffer_, length_, sizeof buffer_ - 1, ordered, static_cast<std::size_t>(n));
  return *this;
}

// hex(0x1F, 4) gathers F, 1, 0, 0 and gives "001F"; sixteen digits hold any 64-bit value, so a
// larger minDigits is capped there.
FaultLine& FaultLine::hex(std::uint64_t value, int minDigits) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n < minDigits && n < 16) digits[n++] = '0';
  char ordered[16];
  for (int i = 0; i < n; ++i) ordered[i] = digits[n - 1 - i];
  appendRaw(buffer_, length_, sizeof buffer_ - 1, ordered, static_cast<std::size_t>(n));
  return *this;
}

void FaultLine::write() {
  // Appends stop one byte short of the buffer's end, so the line end fits even after cut text.
  buffer_[length_++] = '\n';
  ssize_t ignored = ::write(STDERR_FILENO, buffer_, length_);
  int fd = traceFileDescriptor();
  if (fd >= 0 && fd != STDERR_FILENO) ignored = ::write(fd, buffer_, length_);
  (void)ignored;
  length_ = 0;
}

}  // namespace zebhost
