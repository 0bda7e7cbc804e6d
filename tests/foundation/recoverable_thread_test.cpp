/*
 * Checks the trace a thread keeps of its function entries and exits, and the life of a recoverable
 * thread from creation to deletion. CMInternalTraceTable holds two views of the same records: a
 * ring of the newest ones and a stack of the functions still open. The thread tests need a
 * TestEnvironment alive first, since it supplies the trace flags, the thread table and the record
 * of quiesce codes that they look at.
 */
#include "foundation/recoverable_thread.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread_table.h"
#include "tests/support/capture_trace.h"
#include "tests/support/test_environment.h"

namespace recoverable_thread_test {

std::vector<std::string> functions(const CMInternalTraceTable& table) {
  std::vector<std::string> names;
  for (const CMInternalTraceEntry& e : table.entries()) names.push_back(e.getFunctionName());
  return names;
}

TEST(InternalTraceTableTest, RingKeepsTheNewestEntriesOldestFirst) {
  struct Case {
    int records;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, {}},
      {2, {"f1", "f2"}},
      {3, {"f1", "f2", "f3"}},
      {4, {"f2", "f3", "f4"}},
      {7, {"f5", "f6", "f7"}},
  };
  // With room for three, seven records leave f5, f6 and f7: the oldest are overwritten, and both
  // entries() and print() still start from the oldest one kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    CMInternalTraceTable table(3);
    for (int i = 1; i <= c.records; ++i) {
      std::string name = "f" + std::to_string(i);
      table.newTraceEntry("ZEBTEST", name.c_str(), kZEBTraceEntry, 0);
    }
    EXPECT_EQ(functions(table), c.expected);
    zebtest::CapturingTraceSink trace;
    table.print();
    ASSERT_EQ(trace.texts().size(), c.expected.size());
    if (!c.expected.empty()) {
      EXPECT_EQ(trace.texts().front(), "Trace Entry: File: ZEBTEST  Function: " + c.expected.front() +
                                           "   Type: Entry  Parm: 0X       0 ");
    }
  }
}

TEST(InternalTraceTableTest, ExitPrintsItsValueAndNamesAreCut) {
  CMInternalTraceTable table(4);
  std::string longUnit(30, 'U');
  std::string longFunction(200, 'F');
  // Names are cut, not refused: 30 characters come back as 19 and 200 as 119. The value prints as
  // upper case hex, right-aligned in eight places.
  table.newTraceEntry(longUnit.c_str(), longFunction.c_str(), kZEBTraceExit, 0x1A2B);
  auto entries = table.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(std::string(entries[0].getFileName()), std::string(19, 'U'));
  EXPECT_EQ(std::string(entries[0].getFunctionName()), std::string(119, 'F'));
  zebtest::CapturingTraceSink trace;
  table.print();
  EXPECT_NE(trace.texts().at(0).find("   Type: Exit  Parm: 0X    1A2B "), std::string::npos);
}

TEST(InternalTraceTableTest, StackFollowsEntriesAndExits) {
  CMInternalTraceTable table(10);
  table.newTraceEntry("U", "a", kZEBTraceEntry, 0);
  table.newTraceEntry("U", "b", kZEBTraceEntry, 0);
  table.newTraceEntry("U", "c", kZEBTraceEntry, 0);
  std::string unit, function;
  // Index 0 is the innermost open function and higher numbers go outwards. With three open, index
  // 3 is past the outermost and gives 0.
  ASSERT_EQ(table.getSourceFileAndFunctionName(unit, function, 0), 1);
  EXPECT_EQ(function, "c");
  ASSERT_EQ(table.getSourceFileAndFunctionName(unit, function, 1), 1);
  EXPECT_EQ(function, "b");
  EXPECT_EQ(table.getSourceFileAndFunctionName(unit, function, 3), 0);

  zebtest::CapturingTraceSink trace;
  table.printStackDump();
  EXPECT_EQ(trace.texts(), (std::vector<std::string>{"  2 U c", "  1 U b", "  0 U a"}));

  table.newTraceEntry("U", "c", kZEBTraceExit, 0);
  EXPECT_EQ(table.stackDepth(), 2);
  // An exit closes its function and whatever was entered inside it, so a missing exit for b
  // doesn't leave b behind.
  table.newTraceEntry("U", "a", kZEBTraceExit, 0);
  EXPECT_EQ(table.stackDepth(), 0) << "the exit of a closes b too";

  table.newTraceEntry("U", "x", kZEBTraceEntry, 0);
  table.newTraceEntry("U", "never-entered", kZEBTraceExit, 0);
  EXPECT_EQ(table.stackDepth(), 0) << "an exit without an entry empties the stack";
}

// The size given to the table limits the stack as well, but the other way round from the ring: the
// ring drops its oldest record, while a full stack ignores the new entry, so b stays on top.
TEST(InternalTraceTableTest, FullStackTakesNoMoreEntries) {
  CMInternalTraceTable table(2);
  table.newTraceEntry("U", "a", kZEBTraceEntry, 0);
  table.newTraceEntry("U", "b", kZEBTraceEntry, 0);
  table.newTraceEntry("U", "c", kZEBTraceEntry, 0);
  EXPECT_EQ(table.stackDepth(), 2);
  std::string unit, function;
  table.getSourceFileAndFunctionName(unit, function, 0);
  EXPECT_EQ(function, "b");
}

// The flags are looked at when the thread object is made. Turning 0x200 on afterwards gives early
// no table, while later, made with the flag on, gets one with a ring of 500.
TEST(RecoverableThreadTest, TraceTableOnlyWhenTracingAtCreation) {
  zebtest::TestEnvironment env(0);
  std::thread([&] {
    CMRecoverableThread early;
    env.setTraceFlags(0x200);
    EXPECT_EQ(early.getTraceTable(), nullptr);
    CMRecoverableThread later(nullptr, nullptr, 0);
    ASSERT_NE(later.getTraceTable(), nullptr);
    EXPECT_EQ(later.getTraceTable()->ringSize(), 500);
  }).join();
}

TEST(RecoverableThreadTest, DumpListsFramesInnermostFirst) {
  zebtest::TestEnvironment env(0x200);
  std::thread([&] {
    CMRecoveryFrame outer("ZEBTEST", "outer");
    CMRecoveryFrame inner("ZEBTEST", "inner");
    // No thread object is made here by hand, yet the active thread found at this point lists both
    // frames in its dump.
    CMRecoverableThread* self = CMConfigEnvironment::getActiveThread();
    self->saveTraceEntry("ZEBTEST", "traced", kZEBTraceEntry, 0);
    zebtest::CapturingTraceSink trace;
    self->diagDump();
    auto texts = trace.texts();
    // Six lines: the state, a heading, two frames, a second heading and the one traced entry.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_NE(texts[0].find("Current State Running"), std::string::npos);
    EXPECT_EQ(texts[1], "   Recovery stack follows");
    EXPECT_EQ(texts[2], "ZEBTEST inner");
    EXPECT_EQ(texts[3], "ZEBTEST outer");
    EXPECT_EQ(texts[4], "   Stack dump for thread id " + std::to_string(self->getThreadId()) + " follows");
    EXPECT_EQ(texts[5], "  0 ZEBTEST traced");
  }).join();
}

int throwUnrecoverable(void*, CMThread*) { throw CMException(CMReturnCode::kHeldLockTableFull, 0); }

// The exception must not escape the new thread. It ends as completed but failed, with one message
// on the trace, and the environment receives a single quiesce code.
TEST(RecoverableThreadTest, ExceptionEndingTheEntryIsDisplayedAndMarksFailure) {
  zebtest::TestEnvironment env;
  zebtest::CapturingTraceSink trace;
  CMRecoverableThread thread(throwUnrecoverable, nullptr, 0);
  ASSERT_EQ(thread.start(nullptr), 1);
  thread.waitForThreadToFinish();
  EXPECT_EQ(thread.threadFailed(), 1);
  EXPECT_EQ(thread.getState(), CMThread::kCompleted);
  EXPECT_EQ(trace.count("ZEBCM037E Unknown Exception Exception caught in Unit ZEBCCMTR  Function "
                        "CMRecoverableThread::callThreadEP"),
            1);
  EXPECT_EQ(env.quiesceCodes(), std::vector<std::uint32_t>{0x421A38});
}

int doNothing(void*, CMThread*) { return 0; }

// An environment whose new threads wait, before they list themselves, until the test
// lets them.
class HeldListing : public zebtest::TestEnvironment {
 public:
  // Reports its arrival before blocking, so the test knows the thread is running but not yet
  // listed. The listing itself happens only after letGo opens.
  void registerThread(CMRecoverableThread* thread) override {
    arrived.count_down();
    letGo.wait();
    TestEnvironment::registerThread(thread);
  }
  std::latch arrived{1};
  std::latch letGo{1};
};

// A stop that counts the threads between a start and the new thread's first step must
// wait for it: counted 0 there, the stop would free what the thread is about to use.
TEST(RecoverableThreadTest, AStartedThreadCountsInTheTableBeforeItListsItself) {
  HeldListing env;
  CMThreadTable& table = env.getThreadTable();
  const int before = table.numThreads();
  CMRecoverableThread thread(doNothing, nullptr, 0);
  ASSERT_EQ(thread.start(nullptr), 1);
  // From here until letGo is counted down the thread is held inside registerThread, so the three
  // checks below can't race with it.
  env.arrived.wait();
  EXPECT_TRUE(thread.isExpected());
  EXPECT_EQ(thread.isRegistered(), 0);
  EXPECT_EQ(table.numThreads(), before + 1);
  // Must come before the wait for the thread to finish, which would otherwise never return.
  env.letGo.count_down();
  thread.waitForThreadToFinish();
  EXPECT_FALSE(thread.isExpected());
  // Listed in the place it was counted in, then gone: nothing is left counted for it.
  EXPECT_EQ(table.numThreads(), before);
}

TEST(RecoverableThreadTest, PrepareToDeleteDropsTraceAndBlocksDeletion) {
  // With the trace flag on, a null table at the end can't be put down to tracing having been off.
  zebtest::TestEnvironment env(0x200);
  std::thread([&] {
    CMRecoverableThread self;
    EXPECT_EQ(self.canBeDeleted(), 1);
    self.prepareToDelete();
    EXPECT_EQ(self.canBeDeleted(), 0);
    EXPECT_EQ(self.getTraceTable(), nullptr);
  }).join();
}

}  // namespace recoverable_thread_test
