#pragma once
// CMException: the error that travels by throw from the place that raises it to the
// recovery frame that catches it. It is a CMReturnCode (the error's code) plus whether
// the system may go on, whether its details were already written to the log, and the
// processor data of a fault. A value, owned by one thread at a time; copies carry the
// displayed flag so that a rethrown exception is written once.
//
// The free handlers turn faults from outside the framework into CMExceptions:
// ZEBRWErrorHandler for storage exhaustion of the collection layer, ZEBTerminateHandler
// as the terminate handler.

#include <array>
#include <cstddef>
#include <cstdint>

#include "foundation/return_code.h"

class CM_Log;

// The processor data of a fault as the host's fault handler hands it over: the address
// of the faulting instruction, the two parameters of the fault (for an access violation:
// read or write, and the address that could not be reached) and the register record.
struct _ZEBExceptionPointers {
  std::uintptr_t exceptionAddress = 0;
  std::uint32_t accessType = 0;
  std::uintptr_t accessAddress = 0;
  const void* context = nullptr;  // copied up to CMException::kContextSize bytes
  std::size_t contextSize = 0;
};

class CMException : public CMReturnCode {
 public:
  // The register record keeps the size of the old platform's processor context so that
  // the "Context Record" dump has the same length everywhere.
  static constexpr std::size_t kContextSize = 716;
  using Context = std::array<unsigned char, kContextSize>;

  static constexpr std::uint32_t kAccessViolation = 0xC0000005u;

  CMException() = default;
  // Code widened as an enumerator; with `pointers` the processor data is copied and
  // `exceptionCode` kept, without them every processor field is 0.
  CMException(_ReturnCode rc, int recoverable, std::uint32_t exceptionCode = 0,
              const _ZEBExceptionPointers* pointers = nullptr);
  // The code unchanged; not recoverable, not displayed, no processor data.
  explicit CMException(const CMReturnCode& rc);
  CMException(const CMException&) = default;
  CMException& operator=(const CMException&) = default;
  CMException& operator=(const CMReturnCode& rc);
  ~CMException() override = default;

  int isRecoverable() const { return recoverable_; }
  int displayOK() const { return displayed_; }
  const Context& getContext() const { return context_; }
  std::uint32_t getExceptionCode() const { return exceptionCode_; }
  std::uintptr_t getExceptionAddress() const { return exceptionAddress_; }
  std::uint32_t getAccessType() const { return accessType_; }
  std::uintptr_t getAccessAddress() const { return accessAddress_; }

  // "Program exception caught" and the other framework texts; "Unknown Exception" for
  // any other code, including codes of other packages.
  const char* getExceptionType() const;

  // Writes messages 52, 53 (and 54 for an access violation) and a dump of the context
  // record to `log`, once: afterwards the exception counts as displayed.
  void logExceptionMessage(const CM_Log& log) const;

  // The name of a processor exception code; "Undefined exception" when unknown.
  static const char* exceptionName(std::uint32_t exceptionCode);

 private:
  void clearProcessorData();

  int recoverable_ = 0;
  mutable int displayed_ = 0;  // set by the const logExceptionMessage
  std::uint32_t exceptionCode_ = 0;
  std::uintptr_t exceptionAddress_ = 0;
  std::uint32_t accessType_ = 0;
  std::uintptr_t accessAddress_ = 0;
  Context context_{};
};

// Error handler of the collection layer: throws a recoverable 6159 through the calling
// thread's current recovery frame; returns when there is no environment or no frame.
void ZEBRWErrorHandler();

// Terminate handler: reports the termination, the thread's internal trace and, with
// error recovery on, a diagnostic dump; then returns.
void ZEBTerminateHandler();
