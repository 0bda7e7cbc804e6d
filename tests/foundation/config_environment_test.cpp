/*
 * Exercises the process-wide environment that ties threads to recovery frames, exception display
 * and call tracing. A recovery scope opens a frame on the calling thread, runs its body, and on an
 * exception stores it in the frame, displays it and lets a handler turn it into the result. The
 * first frame on an unknown thread adopts that thread, and closing the outermost one lets the
 * adopted object go unless the object refuses. Environment lookups are static, so a test that
 * needs an environment builds it before opening frames and keeps it until they have closed. Most
 * cases run on a fresh host thread, which brings no earlier thread object or frame along.
 */
#include "foundation/config_environment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/recoverable_thread.h"
#include "host/settings.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace config_environment_test {

// Expected in the environment's quiesce list after an exception built with 0 as its second
// argument; one built with 1 leaves the list empty.
constexpr std::uint32_t kQuiesceCode = 0x421A38;

// Runs `body` on a fresh host thread that the framework has never seen.
template <typename Body>
void onHostThread(Body body) {
  // Joining before the return keeps the caller's locals, which the bodies capture by reference,
  // alive for the whole run, and lets the caller read results without further locking.
  std::thread t(body);
  t.join();
}

// Whether the calling thread reports faults on an alternate signal stack.
bool hasFaultSignalStack() {
  // A null first argument makes sigaltstack a pure query. A failed call counts as having no
  // alternate stack, the same as one marked disabled.
  stack_t current{};
  return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

// Throws a copy of the given exception inside a scope and returns the code the handler was shown.
// The handler sees what the frame stored, so the answer is 0 when there is no environment to hold
// a frame.
std::uint32_t failingOperation(const CMException& thrown) {
  return runRecoveryScope(
      "ZEBTEST", "TestOperation",
      [&]() -> std::uint32_t { throw thrown; },
      [](const CMException& r) { return r.code(); });
}

// Holds only while no environment exists: each static entry must then answer with its empty value,
// and setting up recovery must leave the thread unknown instead of failing.
TEST(ConfigEnvironmentTest, StaticEntriesWithoutEnvironment) {
  EXPECT_EQ(CMConfigEnvironment::getConfigEnvironment(), nullptr);
  // All bits set means there is no index; with an environment the index is 0, so 0 could not serve
  // as the empty answer.
  EXPECT_EQ(CMConfigEnvironment::getTlsIndex(), 0xFFFFFFFFu);
  EXPECT_EQ(CMConfigEnvironment::isErrorRecoveryEnabled(), 0);
  EXPECT_EQ(CMConfigEnvironment::deleteRecoveryEnvironment(), 0);
  CMConfigEnvironment::setRecoveryEnvironment("ZEBTEST", "f");
  EXPECT_EQ(CMConfigEnvironment::getActiveThread(), nullptr);
  // A scope still catches, but has no frame to store or display the exception in.
  EXPECT_EQ(failingOperation(CMException(CMReturnCode::kDeadlockAverted, 1)), 0u);
}

TEST(ConfigEnvironmentTest, EnvironmentLifetime) {
  {
    zebtest::TestEnvironment env;
    EXPECT_EQ(CMConfigEnvironment::getConfigEnvironment(), &env);
    EXPECT_EQ(CMConfigEnvironment::getTlsIndex(), 0u);
    EXPECT_EQ(CMConfigEnvironment::isErrorRecoveryEnabled(), 1);
  }
  EXPECT_EQ(CMConfigEnvironment::getConfigEnvironment(), nullptr);
}

TEST(ConfigEnvironmentTest, HostThreadIsAdoptedForItsFramesOnly) {
  zebtest::TestEnvironment env;
  onHostThread([&] {
    EXPECT_EQ(CMConfigEnvironment::getActiveThread(), nullptr);
    {
      // This first frame makes the thread's object and registers it. The table then counts one
      // thread, since the test's own thread has opened no frame here.
      CMRecoveryFrame outer("ZEBTEST", "outer");
      CMRecoverableThread* adopted = CMConfigEnvironment::getActiveThread();
      ASSERT_NE(adopted, nullptr);
      EXPECT_EQ(adopted->getState(), CMThread::kRunning);
      EXPECT_NE(adopted->getThreadId(), 0u);
      EXPECT_EQ(env.getThreadTable().numThreads(), 1);
      std::uint32_t id = adopted->getThreadId();
      EXPECT_EQ(env.findThread(&id), adopted);
      {
        // A nested frame goes onto the same thread object, and closing it uncovers the outer frame
        // without releasing the object.
        CMRecoveryFrame inner("ZEBTEST", "inner");
        EXPECT_EQ(CMConfigEnvironment::getActiveThread(), adopted);
        EXPECT_STREQ(env.getCurrentRecoveryElement()->getFunction(), "inner");
      }
      EXPECT_EQ(CMConfigEnvironment::getActiveThread(), adopted) << "released before its last frame";
      EXPECT_STREQ(env.getCurrentRecoveryElement()->getFunction(), "outer");
    }
    EXPECT_EQ(CMConfigEnvironment::getActiveThread(), nullptr);
    EXPECT_EQ(env.getThreadTable().numThreads(), 0);
  });
}

// Filled in by the started thread and read after waiting for it to finish. Both flags begin false,
// so a thread that did not run its function fails the checks.
struct StartedRun {
  bool faultStackBeforeFrames = false;
  bool stillKnown = false;
};

int framesInsideStartedThread(void* argument, CMThread* self) {
  auto& run = *static_cast<StartedRun*>(argument);
  // Looked up before any frame opens, so the signal stack must come from the thread's start and
  // not from a frame.
  run.faultStackBeforeFrames = hasFaultSignalStack();
  { CMRecoveryFrame frame("ZEBTEST", "work"); }
  run.stillKnown = CMConfigEnvironment::getActiveThread() == self;
  return 0;
}

// Unlike an adopted thread, a started one has an object that the test owns as a local. Closing its
// frames must leave the object known to the thread; its table entry goes when the thread ends,
// while the object can still be asked for its state.
TEST(ConfigEnvironmentTest, StartedThreadKeepsItsObjectAfterItsFramesClose) {
  zebtest::TestEnvironment env;
  StartedRun run;
  CMRecoverableThread thread(framesInsideStartedThread, &run, 0);
  ASSERT_EQ(thread.start(nullptr), 1);
  thread.waitForThreadToFinish();
  EXPECT_TRUE(run.faultStackBeforeFrames);
  EXPECT_TRUE(run.stillKnown);
  EXPECT_EQ(thread.getState(), CMThread::kCompleted);
  EXPECT_EQ(env.getThreadTable().numThreads(), 0) << "deregistered at its end";
}

// A thread's object that stays between its outermost frames, as a request thread's that
// carries a session does.
class KeptThread : public CMRecoverableThread {
 public:
  // Answering 0 stops the outermost frame from deleting the object. The tests below need that,
  // because they create it as a local variable.
  int canBeDeleted() const override { return 0; }
};

TEST(ConfigEnvironmentTest, AKeptThreadsOutermostFrameOpensAgainCleanInItsKeptElement) {
  zebtest::TestEnvironment env;
  onHostThread([&] {
    // Constructing the object on this thread makes it the thread's active one, so the frames below
    // use it and adopt no other.
    KeptThread own;
    // Leaves a stored exception behind in the outermost element, which the next frame has to
    // clear.
    EXPECT_EQ(failingOperation(CMException(CMReturnCode::kDeadlockAverted, 1)), 0x42180Du);
    ASSERT_EQ(own.getRecoveryDepth(), 0);
    // Depth counts open frames and size counts elements kept for reuse, so a depth of 0 goes with
    // a size of at least 1 here.
    const int kept = own.getRecoveryStackSize();
    ASSERT_GE(kept, 1);
    {
      CMRecoveryFrame again("ZEBTEST", "again");
      EXPECT_EQ(own.getRecoveryDepth(), 1);
      EXPECT_EQ(own.getRecoveryStackSize(), kept) << "the outermost element is reused, not added";
      const CMThreadRecoveryEnvironmentElement* frame = env.getCurrentRecoveryElement();
      ASSERT_NE(frame, nullptr);
      EXPECT_STREQ(frame->getFunction(), "again");
      EXPECT_EQ(frame->getCurrentException().code(), 0u) << "the earlier frame's exception does not stay";
      EXPECT_TRUE(hasFaultSignalStack()) << "faults are reported on the alternate stack";
      {
        CMRecoveryFrame inner("ZEBTEST", "inner");
        EXPECT_EQ(own.getRecoveryDepth(), 2);
      }
      EXPECT_STREQ(env.getCurrentRecoveryElement()->getFunction(), "again");
    }
    EXPECT_EQ(own.getRecoveryDepth(), 0);
    EXPECT_EQ(CMConfigEnvironment::getActiveThread(), &own) << "a kept object stays after its frames close";
  });
}

TEST(ConfigEnvironmentTest, AnAdoptedThreadReportsFaultsOnItsAlternateStackBeforeItsFirstFrame) {
  zebtest::TestEnvironment env;
  onHostThread([&] {
    // Whatever stack the thread started with (a sanitizer's) goes, so the one seen is
    // the framework's.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ASSERT_EQ(sigaltstack(&off, nullptr), 0);
    ASSERT_FALSE(hasFaultSignalStack());
    KeptThread own;
    EXPECT_TRUE(hasFaultSignalStack());
    { CMRecoveryFrame frame("ZEBTEST", "work"); }
    EXPECT_TRUE(hasFaultSignalStack()) << "kept while the thread lives";
  });
}

// An adopted thread's object kept only while `keep` says so, as a session keeps a
// request thread's until the request ends.
class SwitchedThread : public CMRecoverableThread {
 public:
  // Once keep is false the base class decides, and it permits the deletion that the test expects.
  int canBeDeleted() const override { return keep ? 0 : CMRecoverableThread::canBeDeleted(); }
  bool keep = true;
};

TEST(ConfigEnvironmentTest, AnOutermostFrameEndsItsThreadsObjectOnlyOnceNothingKeepsIt) {
  zebtest::TestEnvironment env;
  onHostThread([&] {
    // Allocated on the heap and not deleted here, because the outermost frame deletes it when
    // nothing keeps it any longer.
    auto* own = new SwitchedThread;
    env.getThreadTable().insert(own);
    { CMRecoveryFrame first("ZEBTEST", "first"); }
    ASSERT_EQ(CMConfigEnvironment::getActiveThread(), own) << "kept: it stays after its frame";
    ASSERT_EQ(own->getRecoveryDepth(), 0);
    {
      CMRecoveryFrame second("ZEBTEST", "second");
      {
        CMRecoveryFrame inner("ZEBTEST", "inner");
        // Switched while two frames are open: closing the inner one takes the depth from 2 to 1,
        // which is not yet the end, so the object has to survive until the second frame closes.
        own->keep = false;
      }
      EXPECT_EQ(CMConfigEnvironment::getActiveThread(), own) << "not before its last frame closes";
      EXPECT_EQ(own->getRecoveryDepth(), 1);
    }
    // The pointer own is dangling from here on, so the remaining checks go through lookups alone.
    EXPECT_EQ(CMThread::getCurrentThread(), nullptr) << "the object went with its outermost frame";
    EXPECT_EQ(CMConfigEnvironment::getActiveThread(), nullptr);
    EXPECT_EQ(env.getThreadTable().numThreads(), 0);
  });
}

TEST(ConfigEnvironmentTest, CaughtExceptionIsDisplayedOnceAndReturned) {
  struct Case {
    CMException thrown;
    std::uint32_t code;
    // Searched for as part of a displayed line; it names the unit and function given to the scope,
    // not the place of the throw.
    const char* message37;
    bool quiesces;
  };
  // The second constructor argument separates the rows: those with 1 are recoverable and let the
  // environment carry on, those with 0 make it quiesce.
  const Case cases[] = {
      {CMException(CMReturnCode::kKitOutOfStorage, 1), 0x42180F,
       "ZEBCM037E Rogue Wave ran out of main storage Exception caught in Unit ZEBTEST  Function TestOperation", false},
      {CMException(CMReturnCode::kDeadlockAverted, 1), 0x42180D,
       "ZEBCM037E Deadlock condition averted Exception caught in Unit ZEBTEST  Function TestOperation", false},
      {CMException(CMReturnCode::kHeldLockTableFull, 0), 0x421815,
       "ZEBCM037E Unknown Exception Exception caught in Unit ZEBTEST  Function TestOperation", true},
      {CMException(CMReturnCode::kProgramException, 0), 0x421776,
       "ZEBCM037E Program exception caught Exception caught in Unit ZEBTEST  Function TestOperation", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message37);
    // Built anew for each row, so quiesce codes from an earlier row cannot be counted again.
    zebtest::TestEnvironment env;
    zebtest::CapturingTraceSink trace;
    onHostThread([&] { EXPECT_EQ(failingOperation(c.thrown), c.code); });
    // One line with this number overall and one with the full text below: together they show that
    // the single display was the right one.
    EXPECT_EQ(trace.count("ZEBCM037E"), 1);
    EXPECT_EQ(trace.count(c.message37), 1);
    EXPECT_EQ(trace.count("ZEBCM052E Exception Type = "), 1);
    EXPECT_EQ(trace.count("Dump of all registered threads follows"), 1);
    std::vector<std::uint32_t> expected;
    if (c.quiesces) expected.push_back(kQuiesceCode);
    EXPECT_EQ(env.quiesceCodes(), expected);
    EXPECT_EQ(env.getThreadTable().numThreads(), 0) << "the scope closed its frame";
  }
}

// The body throws a standard exception, which the scope must translate into the framework's own.
// The low 16 bits of 0x42180F are 0x180F, or 6159, the same code as the out-of-storage row above.
TEST(ConfigEnvironmentTest, StorageExhaustionBecomesRecoverable6159) {
  zebtest::TestEnvironment env;
  zebtest::CapturingTraceSink trace;
  // Starts at 0 so that a handler that did not run shows up as a wrong code.
  std::uint32_t code = 0;
  onHostThread([&] {
    code = runRecoveryScope(
        "ZEBTEST", "Allocate", []() -> std::uint32_t { throw std::bad_alloc(); },
        [](const CMException& r) { return r.code(); });
  });
  EXPECT_EQ(code, 0x42180Fu);
  EXPECT_EQ(trace.count("ZEBCM037E Rogue Wave ran out of main storage Exception caught in Unit ZEBTEST  Function "
                        "Allocate"),
            1);
  EXPECT_TRUE(env.quiesceCodes().empty());
}

TEST(ConfigEnvironmentTest, FailurePassedToOuterScopeIsNotDisplayedTwice) {
  zebtest::TestEnvironment env;
  zebtest::CapturingTraceSink trace;
  std::uint32_t outerResult = 0;
  onHostThread([&] {
    outerResult = runRecoveryScope(
        "ZEBTEST", "Outer",
        [] {
          return runRecoveryScope(
              "ZEBTEST", "Inner",
              []() -> std::uint32_t { throw CMException(CMReturnCode::kDeadlockAverted, 1); },
              [](const CMException& r) -> std::uint32_t {
                // Throws on to the enclosing frame, so control leaves the handler here; the return
                // further down merely gives the lambda its result type.
                passOnFailure(r);
                ADD_FAILURE() << "the outer frame was there to take it";
                return 0;
              });
        },
        [](const CMException& r) { return r.code(); });
  });
  EXPECT_EQ(outerResult, 0x42180Du);
  // The inner scope displayed the failure before passing it on. The outer one still hands the code
  // to its handler but must add no second message, not even under its own function name.
  EXPECT_EQ(trace.count("ZEBCM037E"), 1);
  EXPECT_EQ(trace.count("Function Inner"), 1);
  EXPECT_EQ(trace.count("Function Outer"), 0);
  EXPECT_EQ(trace.count("ZEBCM052E"), 1);
}

TEST(ConfigEnvironmentTest, SuccessReturnsTheBodysResult) {
  zebtest::TestEnvironment env;
  zebtest::CapturingTraceSink trace;
  // The handler's -1 differs from the body's 42, so the result shows which of the two supplied it.
  int result = runRecoveryScope("ZEBTEST", "Fine", [] { return 42; }, [](const CMException&) { return -1; });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(trace.count("ZEBCM037E"), 0);
  EXPECT_TRUE(env.quiesceCodes().empty());
}

// Its name is also the key under which the flow test below sets this unit's trace classes.
const zebhost::TraceUnit kPublicUnit("ZEBTESTA");

// The scope records the entry when constructed and the exit when destroyed at the closing brace,
// so one recorded call leaves two entries of the same name.
void tracedCall(const char* function, int level) { CMTraceScope trace(kPublicUnit, function, level); }

TEST(ConfigEnvironmentTest, TraceFlagsSelectWhatIsRecorded) {
  struct Case {
    int flags;
    std::vector<std::string> recorded;
  };
  // 0x200 selects public calls and 0x800 private ones. 0x1E00 contains both bits and two more, and
  // with them the minor calls are recorded too.
  const Case cases[] = {
      {0, {}},
      {0x200, {"public", "public"}},
      {0x800, {"private", "private"}},
      {0x1E00, {"public", "public", "private", "private", "minor", "minor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    zebtest::TestEnvironment env(c.flags);
    onHostThread([&] {
      // Keeps the thread adopted across the three calls. Without an open frame it would have no
      // active object, and so no table to inspect afterwards.
      CMRecoveryFrame frame("ZEBTEST", "keep");
      tracedCall("public", kTraceLevelPublic);
      tracedCall("private", kTraceLevelPrivate);
      tracedCall("minor", kTraceLevelMinor);
      const CMInternalTraceTable* table = CMConfigEnvironment::getActiveThread()->getTraceTable();
      if (c.flags == 0) {
        // With no flags set no table is created at all, so the checks on its contents are left
        // out.
        EXPECT_EQ(table, nullptr);
        return;
      }
      ASSERT_NE(table, nullptr);
      std::vector<std::string> names;
      for (const CMInternalTraceEntry& e : table->entries()) names.push_back(e.getFunctionName());
      EXPECT_EQ(names, c.recorded);
      // Each recorded entry was matched by its exit, which leaves no call open.
      EXPECT_EQ(table->stackDepth(), 0);
    });
  }
}

TEST(ConfigEnvironmentTest, TraceScopeRecordsEntryAndExitWithResult) {
  zebtest::TestEnvironment env(0x800);
  onHostThread([&] {
    CMRecoveryFrame frame("ZEBTEST", "keep");
    {
      CMTraceScope outer(kPublicUnit, "CMTest::outer", kTraceLevelPrivate);
      std::string unit, function;
      // Index 0 asks for the innermost call still open, so this has to happen before the scope
      // ends.
      ASSERT_EQ(env.getSourceFileAndFunctionName(unit, function, 0), 1);
      EXPECT_EQ(unit, "ZEBTESTA");
      EXPECT_EQ(function, "CMTest::outer");
      EXPECT_EQ(CMConfigEnvironment::getActiveThread()->getTraceTable()->entries().size(), 1u)
          << "recording an entry records exactly one";
      // Held until the scope is destroyed, then recorded as the parameter of the exit entry, which
      // is why the 7 is looked for after the block.
      outer.setResult(7);
    }
    auto entries = CMConfigEnvironment::getActiveThread()->getTraceTable()->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].getType(), kZEBTraceExit);
    EXPECT_EQ(entries[1].getParm(), 7);
  });
}

// The host's entry and exit events come in pairs: the exit follows the entry, also when
// the unit's flow class is switched while the call runs.
TEST(ConfigEnvironmentTest, TraceScopeWritesTheExitEventWhereTheEntryWent) {
  struct Case {
    const char* atEntry;
    const char* atExit;
    std::vector<std::string> lines;
  };
  // Class 0x40 turns the flow events on for the unit, 0x10 does not. The second row switches them
  // off during the call and still expects the exit; the third switches them on and expects no
  // exit, since no entry was written.
  const Case cases[] = {
      {"ZEBTESTA=0x40", "ZEBTESTA=0x40", {"Entry CMTest::flow", "Exit CMTest::flow, value 3"}},
      {"ZEBTESTA=0x40", "ZEBTESTA=0x10", {"Entry CMTest::flow", "Exit CMTest::flow, value 3"}},
      {"ZEBTESTA=0x10", "ZEBTESTA=0x40", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.atEntry) + " then " + c.atExit);
    // No environment is built here: these host events go to the sink without one, unlike the
    // entries of a thread's own table.
    zebtest::CapturingTraceSink trace;
    zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", c.atEntry);
    {
      CMTraceScope scope(kPublicUnit, "CMTest::flow", kTraceLevelPublic);
      scope.setResult(3);
      // Changed while the scope is open, so its destructor runs under the new setting and must go
      // by what it decided at entry.
      zebhost::setSetting("ZEB_TRACE_CLASSES", c.atExit);
    }
    EXPECT_EQ(trace.texts(), c.lines);
  }
}

TEST(ConfigEnvironmentTest, FramesAreReused) {
  zebtest::TestEnvironment env;
  onHostThread([&] {
    CMRecoveryFrame keep("ZEBTEST", "keep");
    CMRecoverableThread* thread = CMConfigEnvironment::getActiveThread();
    const CMThreadRecoveryEnvironmentElement* first = nullptr;
    {
      CMRecoveryFrame a("ZEBTEST", "a");
      first = env.getCurrentRecoveryElement();
      CMRecoveryFrame b("ZEBTEST", "b");
      CMRecoveryFrame c("ZEBTEST", "c");
      // The frames keep, a, b and c are open. Closing the last three lowers the depth to 1, while
      // the stack retains all 4 elements.
      EXPECT_EQ(thread->getRecoveryDepth(), 4);
    }
    EXPECT_EQ(thread->getRecoveryStackSize(), 4);
    CMRecoveryFrame again("ZEBTEST", "again");
    // The second place on the stack, which a held before, is handed out again without growing the
    // stack.
    EXPECT_EQ(env.getCurrentRecoveryElement(), first);
    EXPECT_STREQ(first->getFunction(), "again");
    EXPECT_EQ(first->getCurrentException().code(), 0u) << "a reused frame starts with an empty exception";
    EXPECT_EQ(thread->getRecoveryStackSize(), 4);
  });
}

// Frames nested deeper than the stack names itself keep their names in their elements;
// both kinds must name their own function and drop an exception stored in an earlier
// use, and a copy of a frame keeps what the frame said when it was copied.
TEST(ConfigEnvironmentTest, DeepFramesAreReusedLikeTheFirstOnes) {
  zebtest::TestEnvironment env;
  onHostThread([&] {
    CMRecoveryFrame keep("ZEBTEST", "keep");
    const CMRecoveryStack* stack = CMConfigEnvironment::getActiveThread()->getRecoveryStack();
    constexpr int kDepth = 70;
    std::vector<std::string> names[2];
    for (int use = 0; use < 2; ++use) {
      // Both sets of names are complete before any frame takes a pointer to one, since a growing
      // vector would move the strings and change the addresses compared below.
      for (int i = 0; i < kDepth; ++i) names[use].push_back("use" + std::to_string(use) + "." + std::to_string(i));
    }
    std::vector<CMThreadRecoveryEnvironmentElement> copies;
    for (int use = 0; use < 2; ++use) {
      SCOPED_TRACE("use " + std::to_string(use));
      // Emptied from the back further down, so that frames close in the reverse of their opening
      // order; a vector's own destruction does not promise that order.
      std::vector<std::unique_ptr<CMRecoveryFrame>> open;
      for (const std::string& name : names[use]) {
        open.push_back(std::make_unique<CMRecoveryFrame>("ZEBTEST", name.c_str()));
        CMThreadRecoveryEnvironmentElement* frame = env.getCurrentRecoveryElement();
        EXPECT_EQ(frame->getCurrentException().code(), 0u) << name;
        if (use == 0) {
          try {
            // Called to leave an exception in the frame. It is caught at once, so the frame stays
            // open with the stored copy for the checks and for the second use to clear.
            frame->throwException(CMException(CMReturnCode::kDeadlockAverted, 1));
          } catch (const CMException&) {
          }
        }
      }
      // The 70 named frames plus the one called keep.
      ASSERT_EQ(stack->depth(), kDepth + 1);
      for (int i = 0; i < kDepth; ++i) {
        // Index 0 is the innermost frame, so the names run backwards: i = 0 is found at index 69
        // and i = 69 at index 0.
        const CMThreadRecoveryEnvironmentElement* frame = stack->frame(kDepth - 1 - i);
        // Compares addresses, not text: the frame has to refer to the caller's string itself,
        // which must therefore outlive the frame.
        EXPECT_EQ(frame->getFunction(), names[use][static_cast<std::size_t>(i)].c_str());
        EXPECT_STREQ(frame->getUnit(), "ZEBTEST");
        EXPECT_EQ(frame->getCurrentException().code(), use == 0 ? 0x42180Du : 0u);
        // The first and the deepest frame are copied, one of each kind of name storage.
        if (use == 0 && (i == 0 || i == kDepth - 1)) copies.push_back(*frame);
      }
      while (!open.empty()) open.pop_back();
    }
    ASSERT_EQ(copies.size(), 2u);
    // Checked after the second use has renamed and cleared the same elements, so a copy that still
    // depended on its original would now show the wrong name or code.
    EXPECT_EQ(copies[0].getFunction(), names[0].front().c_str());
    EXPECT_EQ(copies[1].getFunction(), names[0].back().c_str());
    EXPECT_EQ(copies[0].getCurrentException().code(), 0x42180Du);
  });
}

TEST(ConfigEnvironmentTest, ThrowExceptionStoresAndThrowsACopy) {
  // Stands alone, with no environment or thread behind it; storing and throwing need neither.
  CMThreadRecoveryEnvironmentElement frame("ZEBTEST", "f");
  EXPECT_EQ(frame.isA(), 32738);
  try {
    frame.throwException(CMException(CMReturnCode::kDeadlockAverted, 1));
  } catch (const CMException& e) {
    EXPECT_EQ(e.code(), 0x42180Du);
    EXPECT_EQ(e.isRecoverable(), 1);
  }
  // The frame's own copy remains after the caught exception is gone.
  EXPECT_EQ(frame.getCurrentException().code(), 0x42180Du);
}

}  // namespace config_environment_test
