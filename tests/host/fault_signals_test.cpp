/*
 * Checks what a process writes and how it ends when a fatal signal strikes inside or outside a
 * recovery frame. The fault ends the process, so each case runs in a death test child, which sets
 * up a TestEnvironment, opens frames where wanted and then faults, while the parent matches the
 * ending and the stderr text. A report is expected when a frame is open and recovery is on.
 */
#include "host/fault_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/config_environment.h"
#include "tests/support/test_environment.h"

namespace fault_signals_test {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// volatile keeps the compiler from dropping the store. The address is not zero, so it can be
// recognised in the report.
void touchBadAddress() {
  volatile int* bad = reinterpret_cast<volatile int*>(std::uintptr_t{0x40});
  *bad = 1;
}

// SIGSEGV and SIGILL come from a bad store and a trap instruction, the rest from raise.
void fault(int signal) {
  switch (signal) {
    case SIGSEGV: touchBadAddress(); break;
    case SIGILL: __builtin_trap(); break;
    default: std::raise(signal); break;
  }
}

// The process ended abnormally (by the signal, or by a sanitizer's report of it).
bool diedOfFault(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

void faultInFrame(int signal, int recovery) {
  zebtest::TestEnvironment env(0, recovery);
  CMRecoveryFrame outer("ZEBTEST", "OuterOperation");
  // Built last, so it is the function the report names, and the recovery stack lists it before
  // outer.
  CMRecoveryFrame inner("ZEBTEST", "InnerOperation");
  fault(signal);
}

void faultOutsideFrame(int signal) {
  // Recovery is on, so the absence of a frame alone must keep the fault from being reported.
  zebtest::TestEnvironment env(0, 1);
  fault(signal);
}

TEST(FaultSignalsDeathTest, FaultInFrameWithRecoveryIsReportedAs6006) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int signal;
    const char* type;
  };
  const Case cases[] = {
      {SIGSEGV, "ZEBCM052E Exception Type = Access Violation"},
      {SIGILL, "ZEBCM052E Exception Type = Undefined exception"},
      {SIGFPE, "ZEBCM052E Exception Type = Undefined exception"},
      {SIGBUS, "ZEBCM052E Exception Type = Access Violation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    // The child must still die of the original signal after its report; an ordinary exit would
    // fail here.
    EXPECT_EXIT(faultInFrame(c.signal, 1), ::testing::KilledBySignal(c.signal),
                AllOf(HasSubstr("ZEBCM037E Program exception caught Exception caught in Unit ZEBTEST  Function "
                                "InnerOperation"),
                      HasSubstr("Exception 6006 (0X421776) not recoverable: signal " + std::to_string(c.signal)),
                      HasSubstr(c.type), HasSubstr("ZEBCM053E Exception Address = 0X"),
                      HasSubstr("   Recovery stack follows\nZEBTEST InnerOperation\nZEBTEST OuterOperation\n"),
                      HasSubstr("Configuration manager stopped by exception 6006")));
  }
}

TEST(FaultSignalsDeathTest, AccessViolationNamesTheAddress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The address 0x40 from touchBadAddress appears padded to eight digits, 00000040.
  EXPECT_EXIT(faultInFrame(SIGSEGV, 1), ::testing::KilledBySignal(SIGSEGV),
              HasSubstr("ZEBCM054E Storage Access Address = 0X00000040"));
}

TEST(FaultSignalsDeathTest, DefaultActionOutsideFrameOrWithoutRecovery) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lines a handled fault writes; not a bare "6006", which a sanitizer's report of
  // the signal shows whenever the dying process's id contains it.
  const auto notHandled = AllOf(Not(HasSubstr("ZEBCM037E")), Not(HasSubstr("Exception 6006")),
                                Not(HasSubstr("stopped by exception 6006")));
  for (int signal : {SIGSEGV, SIGFPE}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(faultOutsideFrame(signal), diedOfFault, notHandled);
    // The frames are open here but recovery is 0, the other way to go unreported.
    EXPECT_EXIT(faultInFrame(signal, 0), diedOfFault, notHandled);
  }
}

TEST(FaultLineTest, FormatsNumbers) {
  // FaultLine writes to stderr; its formatting is checked through a death test's output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 0xBEEF at width 8 gives 0000BEEF, and 0 at width 1 still gives one digit. _Exit ends the child
  // with 0 at once.
  EXPECT_EXIT(
      {
        zebhost::FaultLine().text("n=").decimal(-1234).text(" h=").hex(0xBEEF, 8).text(" z=").hex(0, 1).write();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), HasSubstr("n=-1234 h=0000BEEF z=0\n"));
}

}  // namespace fault_signals_test
