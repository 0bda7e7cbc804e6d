/*
 * Drives CMConfigMgrThread against a fake store and a test owner: nested work units with their
 * commit or back-out, the binding of sessions, what started and copied threads take over,
 * background priority, sleeping and the diagnostic dump. The owner supplies the store and the
 * sessions and logs what the thread tells it, so tests compare whole event lists, order included.
 * Tests that need no running thread call a thread object directly from the test's own thread. The
 * others pass a body to runOnManagerThread, because getActiveThread has to answer a manager thread
 * there.
 */
#include "foundation/config_mgr_thread.h"
#include "manager/config_mgr_thread_owner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/os_thread.h"
#include "manager/user_session.h"
#include "tests/support/capture_trace.h"
#include "tests/support/test_ports.h"

namespace config_mgr_thread_test {

// Records made here differ only in id and text. The key is an empty handle plus the permanent
// handle of type 4 with that id, the same pair the back-out test uses to look a record up.
CMReturnedDataRecord recordOf(unsigned long id, const char* text) {
  return CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, id)),
                              CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(0), text, 0, "N"));
}

// The configuration as threads see it: the test store, sessions by handle, and a log of
// the session counts' changes. Safe from any thread.
class TestThreadOwner : public CMConfigMgrThreadOwner {
 public:
  explicit TestThreadOwner(zebtest::FakeStore& store) : store_(store) {}

  CMDataBaseServices* getDataBase() const override { return &store_.records(); }
  int isQuiescingBecauseOfError() const override { return 0; }
  void dataBaseError(const char* where) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::string("dataBaseError ") + where);
  }
  // A null for an unknown handle is a normal answer: binding by such a handle unbinds the current
  // session and returns 0.
  CMSessionItem* findSession(const CMConfigHandle& handle) override {
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second;
  }
  void requestIsActive(CMSessionItem& session) override { record("active", session); }
  void requestComplete(CMSessionItem& session) override { record("complete", session); }

  // Add sessions before other threads use the owner, since mutex_ guards events_ and not this map.
  // The map keeps plain pointers, so a session has to outlive its use through the owner.
  void add(CMUserSession& session) { sessions_[session.getHandle()] = &session; }
  // Gives out a copy made under the lock, so a test can compare it while threads go on logging.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  void clearEvents() {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
  }

 private:
  // The name is fetched before the lock is taken, so the lock covers only the change to events_.
  void record(const char* what, CMSessionItem& session) {
    char name[32];
    session.getName(name, sizeof name);
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::string(what) + " " + name);
  }

  zebtest::FakeStore& store_;
  std::map<CMConfigHandle, CMSessionItem*> sessions_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class ConfigMgrThreadTest : public ::testing::Test {
 protected:
  // Runs `body` on a started manager thread of the owner and waits for its end.
  void runOnManagerThread(const std::function<void()>& body) {
    // The thread gets the body as an untyped pointer, which run casts back; the const_cast is
    // needed because that argument is not const. The body is not copied, so it has to live until
    // the wait below returns.
    CMConfigMgrThread thread(&owner_, &ConfigMgrThreadTest::run, const_cast<std::function<void()>*>(&body), 0, 0);
    ASSERT_EQ(thread.start(nullptr), 1);
    thread.waitForThreadToFinish();
  }
  static int run(void* body, CMThread*) {
    (*static_cast<std::function<void()>*>(body))();
    return 0;
  }

  // The order of these members matters: store_ comes from configuration_, and owner_ keeps a
  // reference to store_.
  zebtest::TestPorts configuration_;
  zebtest::FakeStore& store_ = configuration_.buildStore();
  TestThreadOwner owner_{store_};
  CMUserSession alice_{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0};
  CMUserSession bob_{CMConfigHandle::createPermanentHandle(35, 2), "bob", CMAffinity(), 1, 0};
};

// Three calls of getConfigWorkUnit open three levels on one unit, so three calls of
// doneWithWorkUnit are needed to end it. The first two return 0 and only the third returns 1. The
// second level reports failure, and the unit remembers it: the outermost level says 1 and still
// gets kWorkEnded, with no batch written.
TEST_F(ConfigMgrThreadTest, NestedLevelsShareOneUnitAndAnyFailedLevelBacksItOut) {
  CMConfigMgrThread thread(&owner_, nullptr, nullptr, 0, 0);
  CMConfigWorkUnit* unit = getConfigWorkUnit(thread);
  EXPECT_EQ(getConfigWorkUnit(thread), unit);
  EXPECT_EQ(getConfigWorkUnit(thread), unit);
  ASSERT_EQ(unit->insert(recordOf(1, "a")), 1);
  CMReturnCode result;
  EXPECT_EQ(thread.doneWithWorkUnit(1, &result), 0);
  EXPECT_EQ(thread.doneWithWorkUnit(0, &result), 0);
  EXPECT_EQ(result.code(), 0u) << "an inner level has no outcome of its own";
  EXPECT_EQ(currentConfigWorkUnit(thread), unit);
  EXPECT_EQ(thread.doneWithWorkUnit(1, &result), 1);
  EXPECT_EQ(result.code(), cmrc::wide(cmrc::kWorkEnded));
  EXPECT_EQ(currentConfigWorkUnit(thread), nullptr);
  EXPECT_EQ(store_.records().batchCount(), 0);

  // Without a unit nothing happens.
  EXPECT_EQ(thread.doneWithWorkUnit(1, &result), 0);
  // The result still held kWorkEnded from the call before, so the 0 shows that it is reset even
  // when there is no unit to end.
  EXPECT_EQ(result.code(), 0u);
  EXPECT_EQ(currentConfigWorkUnit(thread), nullptr);
}

TEST_F(ConfigMgrThreadTest, TheOutermostLevelPassesTheCommitsResultOn) {
  struct Case {
    const char* name;
    bool storeFails;
    int innerOk;
    std::uint32_t result;
    std::vector<std::string> events;
  };
  // The result is decided in two places. A failed level means the commit is not tried, so the
  // store sees no batch and the owner hears nothing. A refusal by the store comes after the
  // attempt, gives kNotStored and is reported to the owner as a database error.
  const Case cases[] = {
      {"committed", false, 1, 0u, {}},
      {"refused by the database", true, 1, cmrc::wide(cmrc::kNotStored), {"dataBaseError commit"}},
      {"an inner level failed", false, 0, cmrc::wide(cmrc::kWorkEnded), {}},
  };
  unsigned long id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.clearEvents();
    // Set in each round, because the store is shared by the cases and the failure of the second
    // would otherwise carry over into the third.
    store_.records().setFailWrites(c.storeFails);
    const int batches = store_.records().batchCount();
    CMConfigMgrThread thread(&owner_, nullptr, nullptr, 0, 0);
    ASSERT_EQ(getConfigWorkUnit(thread)->insert(recordOf(++id, "a")), 1);
    // Opens a second level on the same unit, so that innerOk below ends an inner level and the
    // call after it the outermost one.
    getConfigWorkUnit(thread);
    CMReturnCode result;
    EXPECT_EQ(thread.doneWithWorkUnit(c.innerOk, &result), 0);
    EXPECT_EQ(thread.doneWithWorkUnit(1, &result), 1);
    EXPECT_EQ(result.code(), c.result);
    EXPECT_EQ(owner_.events(), c.events);
    // The difference to the count before the round is taken, as the store keeps counting over all
    // cases. The refused write counts as a batch too.
    EXPECT_EQ(store_.records().batchCount() - batches, c.innerOk ? 1 : 0);
  }
}

// A writer's back-out step may write again: it gets a unit of its own, not the one
// being ended.
TEST_F(ConfigMgrThreadTest, BackOutStepsRunAfterTheThreadLetGoOfTheUnit) {
  CMConfigMgrThread thread(&owner_, nullptr, nullptr, 0, 0);
  CMConfigWorkUnit* unit = getConfigWorkUnit(thread);
  ASSERT_EQ(unit->insert(recordOf(1, "backed out")), 1);
  CMReturnCode repair;
  // The step is only registered here. It runs inside the doneWithWorkUnit(0) further down, which
  // is why repair can be checked right after that call.
  unit->onBackOut([&] {
    CMConfigWorkUnit* again = getConfigWorkUnit(thread);
    EXPECT_EQ(again->getLevel(), 1);
    EXPECT_EQ(again->insert(recordOf(2, "repair")), 1);
    EXPECT_EQ(thread.doneWithWorkUnit(1, &repair), 1);
  });
  CMReturnCode result;
  EXPECT_EQ(thread.doneWithWorkUnit(0, &result), 1);
  EXPECT_EQ(result.code(), cmrc::wide(cmrc::kWorkEnded));
  EXPECT_EQ(repair.code(), 0u);
  // Record 1 belonged to the unit that failed and record 2 to the one opened during the back-out,
  // so only the second reaches the store. Had the step been given the old unit, its repair would
  // have been lost with it.
  EXPECT_FALSE(store_.records().record(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, 1)));
  EXPECT_TRUE(store_.records().record(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, 2)));
}

TEST_F(ConfigMgrThreadTest, GoingAwayBacksOutAnOpenUnitAndLetsGoOfTheSession) {
  // Declared outside the block because the callback runs while the thread object is being
  // destroyed, at the block's end. No doneWithWorkUnit is called, so the destructor alone has to
  // end the unit and the session's use.
  int backedOut = 0;
  {
    CMConfigMgrThread thread(&owner_, nullptr, nullptr, 0, 0);
    thread.setActiveSession(&alice_);
    CMConfigWorkUnit* unit = getConfigWorkUnit(thread);
    ASSERT_EQ(unit->insert(recordOf(1, "a")), 1);
    unit->onBackOut([&] { ++backedOut; });
  }
  EXPECT_EQ(backedOut, 1);
  EXPECT_EQ(store_.records().batchCount(), 0);
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"active alice", "complete alice"}));
}

TEST_F(ConfigMgrThreadTest, BindingASessionTellsTheOldAndTheNewOne) {
  owner_.add(alice_);
  owner_.add(bob_);
  CMConfigMgrThread thread(&owner_, nullptr, nullptr, 0, 0);
  thread.setActiveSession(&alice_);
  thread.setActiveSession(&alice_);  // no change, nothing told
  EXPECT_EQ(setActiveSession(thread, bob_.getHandle()), 1);
  EXPECT_EQ(thread.getActiveSession(), &bob_);
  // A handle of no session unbinds.
  EXPECT_EQ(setActiveSession(thread, CMConfigHandle::createPermanentHandle(35, 9)), 0);
  EXPECT_EQ(thread.getActiveSession(), nullptr);
  // The return value says whether a session is bound afterwards: 1 for a known handle, 0 for an
  // unknown or empty one. On a change the old session is told before the new one, so "complete
  // alice" stands ahead of "active bob".
  EXPECT_EQ(setActiveSession(thread, alice_.getHandle()), 1);
  EXPECT_EQ(setActiveSession(thread, CMConfigHandle()), 0);
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"active alice", "complete alice", "active bob",
                                                       "complete bob", "active alice", "complete alice"}));
}

TEST_F(ConfigMgrThreadTest, AStartedThreadWorksForItsCreatorsSessionUntilItsRunEnds) {
  const CMConfigItem* item = &bob_;  // any item stands for the secondary object
  CMSessionItem* childSession = nullptr;
  int childOperation = 0;
  const CMConfigItem* childItem = nullptr;
  std::vector<std::string> whileChildRan;
  // The child has to be created on a running manager thread, as it takes the session, the
  // operation and the secondary object from the thread that creates it. The values it sees are
  // stored in locals and compared after both threads have ended.
  runOnManagerThread([&] {
    CMConfigMgrThread* self = CMConfigMgrThread::getActiveThread();
    ASSERT_NE(self, nullptr);
    self->setActiveSession(&alice_);
    self->setBackgroundOperation(7, item);
    std::function<void()> childBody = [&] {
      CMConfigMgrThread* child = CMConfigMgrThread::getActiveThread();
      childSession = child->getActiveSession();
      childOperation = child->getBackgroundOperation();
      childItem = child->getBackgroundSecondaryObject();
      // Taken during the child's run, this list separates what happens at its start from what
      // happens at its end. Two "active alice" entries show that creator and child are each
      // counted for the session.
      whileChildRan = owner_.events();
    };
    CMConfigMgrThread child(&owner_, &ConfigMgrThreadTest::run, &childBody, 0, 0);
    ASSERT_EQ(child.start(nullptr), 1);
    child.waitForThreadToFinish();
    EXPECT_EQ(child.getActiveSession(), nullptr) << "the binding ends with the run";
  });
  EXPECT_EQ(childSession, &alice_);
  EXPECT_EQ(childOperation, 7);
  EXPECT_EQ(childItem, item);
  EXPECT_EQ(whileChildRan, (std::vector<std::string>{"active alice", "active alice"}));
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"active alice", "active alice", "complete alice",
                                                       "complete alice"}));
}

TEST_F(ConfigMgrThreadTest, ACopyWorksForTheSameSessionButHasNoWorkUnit) {
  owner_.clearEvents();
  {
    // The last constructor argument is 1 here, unlike in the other tests, so that the copy's
    // answer to deleteThreadWhenFinished can be told from the usual 0.
    CMConfigMgrThread original(&owner_, nullptr, nullptr, 0, 1);
    original.setActiveSession(&alice_);
    original.setBackgroundOperation(3, &bob_);
    getConfigWorkUnit(original);
    CMConfigMgrThread copy(original);
    EXPECT_EQ(copy.getActiveSession(), &alice_);
    EXPECT_EQ(copy.getBackgroundOperation(), 3);
    EXPECT_EQ(copy.getBackgroundSecondaryObject(), &bob_);
    EXPECT_EQ(copy.deleteThreadWhenFinished(), 1);
    EXPECT_EQ(currentConfigWorkUnit(copy), nullptr);
    // Ends the one level opened on the original. The copy has no unit of its own to end, only a
    // binding to the session, which is let go when it is destroyed.
    original.doneWithWorkUnit(1);
  }
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"active alice", "active alice", "complete alice",
                                                       "complete alice"}));
}

TEST_F(ConfigMgrThreadTest, WithoutAConfigurationAThreadStartsWithTheUnknownOperation) {
  runOnManagerThread([&] {
    CMConfigMgrThread::getActiveThread()->setBackgroundOperation(7, nullptr);
    // This thread is created under a thread with operation 7 but is given no owner. It therefore
    // starts with the unknown operation, where a child with an owner would start with 7.
    CMConfigMgrThread orphan(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(orphan.getBackgroundOperation(), CMConfigMgrThread::kUnknownOperation);
  });
}

TEST_F(ConfigMgrThreadTest, AThreadStartedByABackgroundThreadRunsInTheBackground) {
  struct Seen {
    // Starts at -1 so that a child that never ran is not mistaken for one that answered 0.
    int background = -1;
    bool belowNormal = false;
  };
  auto startChild = [this](Seen& seen) {
    std::function<void()> body = [&] {
      seen.background = CMConfigMgrThread::getActiveThread()->isBackground();
      seen.belowNormal = zebhost::isCurrentThreadBelowNormal();
    };
    CMConfigMgrThread child(&owner_, &ConfigMgrThreadTest::run, &body, 0, 0);
    ASSERT_EQ(child.start(nullptr), 1);
    child.waitForThreadToFinish();
  };
  Seen ofForeground;
  Seen ofBackground;
  bool parentBelowNormal = false;
  // The same parent starts one child before and one after indicateBackground, so the mark is the
  // only difference between them. That call lowers the priority of the thread it runs on as well,
  // and here that is a thread which ends with the body, not the test's own.
  runOnManagerThread([&] {
    startChild(ofForeground);
    CMConfigMgrThread::getActiveThread()->indicateBackground();
    parentBelowNormal = zebhost::isCurrentThreadBelowNormal();
    startChild(ofBackground);
  });
  EXPECT_TRUE(parentBelowNormal);
  EXPECT_EQ(ofForeground.background, 0);
  EXPECT_FALSE(ofForeground.belowNormal);
  EXPECT_EQ(ofBackground.background, 1);
  EXPECT_TRUE(ofBackground.belowNormal);
}

TEST_F(ConfigMgrThreadTest, SleepPausesForWholeSeconds) {
  std::vector<std::chrono::milliseconds> slept;
  // Both states begin with the opposite of what is expected, so a callback that is not called
  // makes the test fail.
  CMThread::_ThreadState during = CMThread::kRunning;
  CMThread::_ThreadState after = CMThread::kPaused;
  runOnManagerThread([&] {
    CMConfigMgrThread* self = CMConfigMgrThread::getActiveThread();
    // The second argument takes the place of the real pause, so the test need not wait. It is
    // called once with the whole time, 5 seconds as 5000 milliseconds, and the thread counts as
    // paused just while it runs.
    CMConfigMgrThread::sleep(5, [&](std::chrono::milliseconds duration) {
      slept.push_back(duration);
      during = self->getState();
    });
    after = self->getState();
  });
  EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
  EXPECT_EQ(during, CMThread::kPaused);
  EXPECT_EQ(after, CMThread::kRunning);
}

// A thread's own dump lists its unit, its session's handle and its operation; the dump
// of another thread lists the unit it published and leaves its session alone, which may
// end under the dump.
TEST_F(ConfigMgrThreadTest, DumpShowsTheUnitTheSessionAndTheOperation) {
  // Writes an address with %p, the form in which the dump lines are expected to show the unit.
  const auto addressOf = [](const void* unit) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", unit);
    return std::string(address);
  };
  runOnManagerThread([&] {
    CMConfigMgrThread& self = *CMConfigMgrThread::getActiveThread();
    self.setActiveSession(&alice_);
    CMConfigWorkUnit* unit = getConfigWorkUnit(self);
    self.setBackgroundOperation(12, nullptr);
    {
      // The sink lives in a block of its own so that the later dump is captured by a fresh one.
      // Text left from this dump would break the checks that a line is absent.
      zebtest::CapturingTraceSink trace;
      self.diagDump();
      EXPECT_TRUE(trace.contains("   Work unit owned by thread at " + addressOf(unit)));
      EXPECT_TRUE(trace.contains("   Session handle associated with thread is " + alice_.lockOwnerHandleText()));
      EXPECT_TRUE(trace.contains("   Background operation is Background transaction"));
    }
    self.doneWithWorkUnit(1);
    // The cast gives the null the type of a session pointer, so the pointer form of
    // setActiveSession is the one called.
    self.setActiveSession(static_cast<CMSessionItem*>(nullptr));
    self.setBackgroundOperation(10, nullptr);  // no operation has that value
    zebtest::CapturingTraceSink trace;
    self.diagDump();
    EXPECT_FALSE(trace.contains("Work unit owned"));
    EXPECT_FALSE(trace.contains("Session"));
    EXPECT_TRUE(trace.contains("   Background operation is Unknown"));
  });

  // This thread is never started and is dumped from the test's own thread, so it is treated as
  // another thread. Its unit is still listed, but for the session there is only a line saying that
  // it is left out.
  CMConfigMgrThread other(&owner_, nullptr, nullptr, 0, 0);
  other.setActiveSession(&bob_);
  CMConfigWorkUnit* unit = getConfigWorkUnit(other);
  {
    zebtest::CapturingTraceSink trace;
    other.diagDump();
    EXPECT_TRUE(trace.contains("   Work unit owned by thread at " + addressOf(unit)));
    EXPECT_TRUE(trace.contains("   Session of a running thread not listed"));
    EXPECT_FALSE(trace.contains("Session handle"));
  }
  other.doneWithWorkUnit(1);
  other.setActiveSession(static_cast<CMSessionItem*>(nullptr));
  zebtest::CapturingTraceSink trace;
  other.diagDump();
  EXPECT_FALSE(trace.contains("Work unit owned"));
  // The short text "Session" covers both forms of the line. With no session bound even the line
  // about leaving it out is gone, so that line also tells that a session was there.
  EXPECT_FALSE(trace.contains("Session"));
}

}  // namespace config_mgr_thread_test
