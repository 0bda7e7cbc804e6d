#pragma once
// CMCrashPoint: named places where the crash test kills the process (SIGKILL), to show
// that every committed unit survives a crash at the worst moment. Compiled in only when
// ZEB_TEST_CRASHPOINTS is defined (debug builds, which the tests use); elsewhere reach
// is empty. ZEB_TEST_CRASHPOINT="name:n" kills the process at the n-th reach of name;
// arm does the same from inside the process (a test's forked child), in place of the
// setting. Safe from any thread.

#if defined(ZEB_TEST_CRASHPOINTS)
class CMCrashPoint {
 public:
  static void reach(const char* name);
  // From now on the n-th reach of `name` kills the process. Call it before other threads
  // reach crash points.
  static void arm(const char* name, long at);
};
#else
class CMCrashPoint {
 public:
  static void reach(const char*) {}
};
#endif
