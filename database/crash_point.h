#pragma once
// CMCrashPoint: named places where the crash test kills the process (SIGKILL), to show
// that every committed unit survives a crash at the worst moment. Compiled in only when
// ZEB_TEST_CRASHPOINTS is defined (debug builds, which the tests use); elsewhere reach
// is empty. ZEB_TEST_CRASHPOINT="name:n" kills the process at the n-th reach of name.
// Safe from any thread.

#if defined(ZEB_TEST_CRASHPOINTS)
class CMCrashPoint {
 public:
  static void reach(const char* name);
};
#else
class CMCrashPoint {
 public:
  static void reach(const char*) {}
};
#endif
