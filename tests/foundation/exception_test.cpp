/*
 * Covers CMException and two handlers, one that throws it and one that reports to the trace. An
 * exception carries a return code, a recoverable flag and, if processor data was passed, copies of
 * the fault address, access data and a context of fixed size. Logging writes these details once
 * and marks the object through displayOK. The handler tests add environment and recovery frame
 * step by step, since what is present decides what a handler does. Output is checked by counting
 * texts in a capturing sink.
 */
#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/message_log.h"
#include "foundation/config_environment.h"
#include "tests/support/capture_trace.h"
#include "tests/support/test_environment.h"

namespace exception_test {

using RC = CMReturnCode;

TEST(ExceptionTest, DefaultIsEmptyAndNotRecoverable) {
  CMException e;
  EXPECT_EQ(e.code(), 0u);
  EXPECT_EQ(e.isRecoverable(), 0);
  EXPECT_EQ(e.displayOK(), 0);
  EXPECT_EQ(e.getExceptionCode(), 0u);
  for (unsigned char b : e.getContext()) ASSERT_EQ(b, 0);
  EXPECT_EQ(e.getContext().size(), 716u);
}

TEST(ExceptionTest, FromEnumeratorWidensAndKeepsRecoverable) {
  CMException e(RC::kOutOfStorage, 1);
  EXPECT_EQ(e.code(), 0x42180Eu);
  EXPECT_EQ(e.isRecoverable(), 1);
  EXPECT_EQ(e.getExceptionAddress(), 0u);
  // Without processor data the processor code is not kept either.
  CMException f(RC::kProgramException, 0, CMException::kAccessViolation, nullptr);
  EXPECT_EQ(f.getExceptionCode(), 0u);
}

TEST(ExceptionTest, FromReturnCodeKeepsTheCodeAndIsNotRecoverable) {
  // A plain number is kept as it stands: 6006 is 0x1776, and only 0x421776, which is 0x420000
  // more, has the text for a program exception.
  CMException e(RC(6006));
  EXPECT_EQ(e.code(), 6006u);
  EXPECT_EQ(e.isRecoverable(), 0);
  EXPECT_STREQ(e.getExceptionType(), "Unknown Exception");

  CMException assigned(RC::kKitOutOfStorage, 1);
  assigned = RC(0x840010u);
  EXPECT_EQ(assigned.code(), 0x840010u);
  EXPECT_EQ(assigned.isRecoverable(), 0);
}

TEST(ExceptionTest, ProcessorDataIsCopiedAndTheContextCut) {
  std::vector<unsigned char> context(800);
  // Byte 715 gets 716 modulo 256, that is 204; it is the last one kept when the 800 bytes are cut
  // to 716.
  for (std::size_t i = 0; i < context.size(); ++i) context[i] = static_cast<unsigned char>(i + 1);
  _ZEBExceptionPointers pointers;
  pointers.exceptionAddress = 0x401000;
  pointers.accessType = 1;
  pointers.accessAddress = 0x1234;
  pointers.context = context.data();
  pointers.contextSize = context.size();
  CMException e(RC::kProgramException, 0, CMException::kAccessViolation, &pointers);
  EXPECT_EQ(e.code(), 0x421776u);
  EXPECT_EQ(e.getExceptionCode(), 0xC0000005u);
  EXPECT_EQ(e.getExceptionAddress(), 0x401000u);
  EXPECT_EQ(e.getAccessType(), 1u);
  EXPECT_EQ(e.getAccessAddress(), 0x1234u);
  EXPECT_EQ(e.getContext()[715], static_cast<unsigned char>(716));

  unsigned char shortContext[4] = {9, 9, 9, 9};
  pointers.context = shortContext;
  pointers.contextSize = sizeof shortContext;
  CMException s(RC::kProgramException, 0, 0xC0000094u, &pointers);
  EXPECT_EQ(s.getContext()[3], 9);
  // Bytes beyond the 4 supplied are zero, not left over from the longer context.
  EXPECT_EQ(s.getContext()[4], 0);

  CMException copy(e);
  EXPECT_EQ(copy.getContext(), e.getContext());
  // Assigning a return code also clears the processor code and the context copied before.
  copy = RC(1);
  EXPECT_EQ(copy.getExceptionCode(), 0u);
  EXPECT_EQ(copy.getContext()[0], 0);
}

// The whole code must match: 0x841776 shares its low 16 bits with 0x421776 but has another upper
// part, so it stays unknown.
TEST(ExceptionTest, TypeTextOfEveryCode) {
  const struct {
    std::uint32_t code;
    const char* type;
  } cases[] = {
      {0x421776, "Program exception caught"},
      {0x42180D, "Deadlock condition averted"},
      {0x42180E, "Ran out of main storage"},
      {0x42180F, "Rogue Wave ran out of main storage"},
      {0x421815, "Unknown Exception"},
      {0x421A38, "Unknown Exception"},
      {6006, "Unknown Exception"},
      {0x841776, "Unknown Exception"},
      {0, "Unknown Exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(CMException(RC(static_cast<int>(c.code))).getExceptionType(), c.type);
  }
}

TEST(ExceptionTest, NameOfEveryProcessorExceptionCode) {
  const struct {
    std::uint32_t code;
    const char* name;
  } cases[] = {
      {0xC0000005, "Access Violation"},
      {0x80000003, "Breakpoint"},
      {0x80000002, "Datatype Misalignment"},
      {0x80000004, "Single Step"},
      {0xC000008C, "Array Bounds Exceeded"},
      {0xC000008D, "Floating point operand is denormal"},
      {0xC000008E, "Floating point divide by zero attempted"},
      {0xC000008F, "Inexact floating point result"},
      {0xC0000090, "Invalid floating point operation"},
      {0xC0000091, "Floating point overflow"},
      {0xC0000092, "Floating point stack overflow"},
      {0xC0000093, "Floating point underflow"},
      {0xC0000094, "Divide by zero"},
      {0xC0000095, "Integer overflow"},
      {0xC0000096, "Privaleged instruction"},
      {0xC0000025, "Noncontinuable exception"},
      {0, "Undefined exception"},
      {0xC0000006, "Undefined exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(CMException::exceptionName(c.code), c.name);
  }
}

// Builds an exception with fixed address data so that log lines can be compared exactly. The
// pointers struct is local, which works because the constructor copies what it needs; context may
// be null if size is 0.
CMException faultAt(std::uint32_t exceptionCode, const unsigned char* context, std::size_t size) {
  _ZEBExceptionPointers pointers;
  pointers.exceptionAddress = 0x401000;
  pointers.accessType = 1;
  pointers.accessAddress = 0xDEAD0;
  pointers.context = context;
  pointers.contextSize = size;
  return CMException(RC::kProgramException, 0, exceptionCode, &pointers);
}

TEST(ExceptionTest, LogWritesDetailsOfAnAccessViolationOnce) {
  // The other 15 bytes are zero, and so is the padding up to 716, hence the first dump word
  // AB000000.
  unsigned char context[16] = {0xAB};
  CMException e = faultAt(CMException::kAccessViolation, context, sizeof context);
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  e.logExceptionMessage(log);
  EXPECT_EQ(sink.count("ZEBCM052E Exception Type = Access Violation"), 1);
  EXPECT_EQ(sink.count("ZEBCM053E Exception Address = 0X00401000"), 1);
  EXPECT_EQ(sink.count("ZEBCM054E Storage Access Address = 0X000DEAD0"), 1);
  // 716 is 0x2CC, so 12 bytes are left for the line at 0x2C0.
  EXPECT_EQ(sink.count("Context Record"), 1);
  // The dump covers all 716 bytes: the last line starts at offset 0x2C0.
  EXPECT_EQ(sink.count("02C0-"), 1);
  EXPECT_EQ(sink.count("0000-AB000000 "), 1);
  EXPECT_EQ(e.displayOK(), 1);

  std::size_t lines = sink.lines().size();
  e.logExceptionMessage(log);
  // The copy takes the logged mark with it, so neither its call nor the second one on e adds a
  // line.
  CMException copy(e);
  copy.logExceptionMessage(log);
  EXPECT_EQ(sink.lines().size(), lines);
}

TEST(ExceptionTest, StorageAccessLineOnlyForAccessViolations) {
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  faultAt(0xC0000094u, nullptr, 0).logExceptionMessage(log);
  EXPECT_EQ(sink.count("ZEBCM052E Exception Type = Divide by zero"), 1);
  EXPECT_EQ(sink.count("ZEBCM053E"), 1);
  EXPECT_EQ(sink.count("ZEBCM054E"), 0);

  CMException(RC::kOutOfStorage, 1).logExceptionMessage(log);
  EXPECT_EQ(sink.count("ZEBCM052E Exception Type = Undefined exception"), 1);
  // A zero address is printed as ten zeros with no 0X, just as the # flag of C formatting leaves
  // the prefix off for zero.
  EXPECT_EQ(sink.count("ZEBCM053E Exception Address = 0000000000"), 1);
}

// 0x42180F is 0x420000 plus 6159. The handler throws only when both an environment and a recovery
// frame exist, so the first two calls must stay ahead of the frame.
TEST(ExceptionHandlerTest, KitErrorHandlerThrowsRecoverable6159ThroughTheFrame) {
  ZEBRWErrorHandler();  // no environment: returns
  zebtest::TestEnvironment env;
  ZEBRWErrorHandler();  // no frame: returns
  CMRecoveryFrame frame("ZEBCCMER", "KitErrorHandlerTest");
  try {
    ZEBRWErrorHandler();
    ADD_FAILURE() << "no exception";
  } catch (const CMException& e) {
    EXPECT_EQ(e.code(), 0x42180Fu);
    EXPECT_EQ(e.isRecoverable(), 1);
    EXPECT_STREQ(e.getExceptionType(), "Rogue Wave ran out of main storage");
  }
  ASSERT_NE(env.getCurrentRecoveryElement(), nullptr);
  // The exception is also recorded in the current recovery element and can still be read after the
  // catch.
  EXPECT_EQ(env.getCurrentRecoveryElement()->getCurrentException().code(), 0x42180Fu);
}

// One sink serves all blocks, so it is cleared between them to keep the counts apart. The
// environment's second argument switches the memory line on; its first, the trace level, brings in
// the internal trace.
TEST(ExceptionHandlerTest, TerminateHandlerReportsAndDumpsOnlyWithRecovery) {
  zebtest::CapturingTraceSink sink;
  ZEBTerminateHandler();  // no environment: nothing
  EXPECT_TRUE(sink.lines().empty());

  {
    zebtest::TestEnvironment env(0, 0);
    ZEBTerminateHandler();
    EXPECT_EQ(sink.count("ZEB Termination Handler entered"), 1);
    EXPECT_EQ(sink.count("The current amount of memory in use is"), 0);
  }
  sink.clear();
  {
    zebtest::TestEnvironment env(0, 1);
    ZEBTerminateHandler();
    EXPECT_EQ(sink.count("ZEB Termination Handler entered"), 1);
    EXPECT_EQ(sink.count("The current amount of memory in use is"), 1);
  }
  sink.clear();
  {
    // With the internal trace on, the calling thread's trace is printed as well.
    zebtest::TestEnvironment env(kTraceLevelPublic, 0);
    CMRecoveryFrame frame("ZEBCCMER", "TerminateHandlerTest");
    ZEBTerminateHandler();
    EXPECT_EQ(sink.count("Internal Trace for thread id"), 1);
  }
}

}  // namespace exception_test
