/*
 * Builds the error values that recovery frames catch and writes a processor fault's details to the
 * log. The constructor copies the fault data out of the caller's pointers, so logging later reads
 * only the exception's own members. Assigning a plain return code turns the object into a fresh
 * error with no fault data. Of the two free handlers, one raises such an exception through the
 * current recovery frame, while the other only writes diagnostics; both return early when there is
 * no configuration environment.
 */
#include "foundation/exception.h"

#include <algorithm>
#include <cstring>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/recoverable_thread.h"
#include "foundation/text_utils.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMER";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

struct ExceptionName {
  std::uint32_t code;
  const char* name;
};

// First match wins.
constexpr ExceptionName kExceptionNames[] = {
    {0xC0000005u, "Access Violation"},
    {0x80000003u, "Breakpoint"},
    {0x80000002u, "Datatype Misalignment"},
    {0x80000004u, "Single Step"},
    {0xC000008Cu, "Array Bounds Exceeded"},
    {0xC000008Du, "Floating point operand is denormal"},
    {0xC000008Eu, "Floating point divide by zero attempted"},
    {0xC000008Fu, "Inexact floating point result"},
    {0xC0000090u, "Invalid floating point operation"},
    {0xC0000091u, "Floating point overflow"},
    {0xC0000092u, "Floating point stack overflow"},
    {0xC0000093u, "Floating point underflow"},
    {0xC0000094u, "Divide by zero"},
    {0xC0000095u, "Integer overflow"},
    {0xC0000096u, "Privaleged instruction"},
    {0xC0000025u, "Noncontinuable exception"},
};

}  // namespace

CMException::CMException(_ReturnCode rc, int recoverable, std::uint32_t exceptionCode,
                         const _ZEBExceptionPointers* pointers)
    : CMReturnCode(rc), recoverable_(recoverable) {
  CMTraceScope trace(kTrace, "CMException constructor", kTraceLevelMinor);
  if (pointers == nullptr) return;
  exceptionCode_ = exceptionCode;
  exceptionAddress_ = pointers->exceptionAddress;
  accessType_ = pointers->accessType;
  accessAddress_ = pointers->accessAddress;
  if (pointers->context != nullptr) {
    // The smaller size wins, so neither buffer is overrun: of a 1000-byte record the first 716
    // bytes are kept, while a 200-byte record leaves the remaining 516 bytes at the zeros set by
    // the member initialiser.
    std::memcpy(context_.data(), pointers->context, std::min(pointers->contextSize, kContextSize));
  }
}

CMException::CMException(const CMReturnCode& rc) : CMReturnCode(rc) {
  CMTraceScope trace(kTrace, "CMException constructor", kTraceLevelMinor);
}

CMException& CMException::operator=(const CMReturnCode& rc) {
  CMTraceScope trace(kTrace, "CMException::operator=", kTraceLevelMinor);
  CMReturnCode::operator=(rc);
  recoverable_ = 0;
  // A reused object may already have been logged; with the flag left set, the new error would
  // never be written.
  displayed_ = 0;
  clearProcessorData();
  return *this;
}

void CMException::clearProcessorData() {
  exceptionCode_ = 0;
  exceptionAddress_ = 0;
  accessType_ = 0;
  accessAddress_ = 0;
  context_.fill(0);
}

const char* CMException::getExceptionType() const {
  // The switch compares the error number alone, so the package is checked first; otherwise an
  // equal number from another package would get a framework text.
  if (getPackageId() != cmrc::kFrameworkPackage) return "Unknown Exception";
  switch (getErrorCode()) {
    case kProgramException:
      return "Program exception caught";
    case kDeadlockAverted:
      return "Deadlock condition averted";
    case kOutOfStorage:
      return "Ran out of main storage";
    case kKitOutOfStorage:
      return "Rogue Wave ran out of main storage";
    default:
      return "Unknown Exception";
  }
}

// Returns string literals, which the caller must not free. Code 0, as held by an exception without
// processor data, matches no entry and gives the fallback text.
const char* CMException::exceptionName(std::uint32_t exceptionCode) {
  for (const auto& entry : kExceptionNames) {
    if (entry.code == exceptionCode) return entry.name;
  }
  return "Undefined exception";
}

void CMException::logExceptionMessage(const CM_Log& log) const {
  CMTraceScope trace(kTrace, "CMException::logExceptionMessage", kTraceLevelPublic);
  if (displayed_ != 0) return;
  // The catalogue prints addresses as 32-bit numbers; the low half is what it can show.
  log.LogError(52, exceptionName(exceptionCode_));
  log.LogError(53, static_cast<unsigned>(exceptionAddress_));
  if (exceptionCode_ == kAccessViolation) log.LogError(54, static_cast<unsigned>(accessAddress_));
  // Dumps all 716 bytes however many were copied, so a short or absent record shows up as trailing
  // zeros.
  SnapHex(context_.data(), static_cast<int>(kContextSize), "Context Record", kUnit,
          "CMException::logExceptionMessage", __LINE__);
  // Set last, so if a log call throws, the exception still counts as unwritten and a later call
  // starts again.
  displayed_ = 1;
}

void ZEBRWErrorHandler() {
  CMTraceScope trace(kTrace, "ZEBRWErrorHandler", kTraceLevelPrivate);
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (env == nullptr) return;
  if (CMThreadRecoveryEnvironmentElement* frame = env->getCurrentRecoveryElement()) {
    // No fault pointers are passed, so logging this exception names it "Undefined exception" at
    // address 0; getExceptionType is what tells the storage failure.
    frame->throwException(CMException(CMReturnCode::kKitOutOfStorage, 1));
  }
}

void ZEBTerminateHandler() {
  CMTraceScope trace(kTrace, "ZEBTerminateHandler", kTraceLevelPrivate);
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (env == nullptr) return;
  zebhost::traceText(kUnit, "ZEB Termination Handler entered");
  if (env->isInternalTraceEnabled()) {
    if (const CMRecoverableThread* thread = CMConfigEnvironment::getActiveThread()) thread->printInternalTrace();
  }
  // Depends on error recovery alone, so the dump can appear without the thread's internal trace,
  // and the reverse.
  if (CMConfigEnvironment::isErrorRecoveryEnabled()) env->diagDump();
}
