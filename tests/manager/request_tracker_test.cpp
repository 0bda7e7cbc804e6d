/*
 * Checks how CMRequestTracker counts running requests, does the idle work when the last one ends,
 * and ties sessions and work units to the calling thread. TestRequestHost stands in for the
 * tracker's surroundings and writes the calls it gets into one log, so a test compares the log
 * with the exact order it expects. The fixture builds the tracker from the host's parts, and tests
 * steer it through host fields such as `quiescing`, `shortage` and `duringExport`. Because the
 * tracker treats threads differently, several tests run their body on a fresh thread or on a
 * manager thread. Tests with running exports use latches and promises to fix the order between
 * threads.
 */
#include "manager/request_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/os_thread.h"
#include "foundation/config_mgr_thread.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/user_session.h"
#include "tests/support/capture_trace.h"
#include "tests/support/fake_directory.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_configuration.h"

namespace request_tracker_test {

// Callers vary only the id and the text. Id 1 goes into the unit that commits and id 2 into the
// units that fail, so the work unit test can show at its end that no record with id 2 was stored.
CMReturnedDataRecord recordOf(unsigned long id, const char* text) {
  return CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, id)),
                              CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(0), text, 0, "N"));
}

// An object whose end the test can see: stands for a removed item.
struct Watched {
  // The flag is held by reference and written by the destructor, so the object has to be destroyed
  // while the flag still exists. The tests see to that by running the idle work, which empties
  // `removed`, before they return.
  explicit Watched(bool& gone) : gone_(gone) {}
  ~Watched() { gone_ = true; }
  bool& gone_;
};

// The parts the tracker runs over, as one test double: the runtime environment (which
// adopts threads as manager threads of this owner), the shutdown flag, the idle work, the
// export, thread adoption and the save of the global attributes, with a log of the calls
// in order. The registered items are in a directory where some sessions are only stored.
class TestRequestHost : public zebtest::TestEnvironment,
                        public CMShutdownGate,
                        public CMStorageRelief,
                        public CMRemovedItemList,
                        public CMExportWriter,
                        public CMThreadAdoption,
                        public CMGlobalAttributeSaver,
                        public CMConfigMgrThreadOwner {
 public:
  // Finds a stored-only session when asked to load it, as the directory loads it.
  class Directory : public zebtest::FakeDirectory {
   public:
    using FakeDirectory::find;
    // A handle in `storedOnly` is hidden from a plain find and found once `options.load` is set. A
    // tracker that loaded sessions in order to bind them would therefore accept the stored session
    // that the binding test expects to be refused.
    CMConfigItem* find(const CMConfigHandle& handle, CMFindOptions options = {}) const override {
      if (!options.load && storedOnly.count(handle) != 0) return nullptr;
      return FakeDirectory::find(handle, options);
    }
    std::set<CMConfigHandle> storedOnly;
  };

  int isShutdownRequested() const override { return quiescing; }
  int completeQuiesce() override { return 0; }
  int isMemoryShortage() const override { return shortage; }
  // The force argument goes into the log, so the expected entry "testContraction 1" also checks
  // that the tracker asks for a forced contraction.
  int testContraction(int force) override {
    record("testContraction " + std::to_string(force));
    return 0;
  }
  void keepRemovedItem(CMConfigItem*) override {}
  // Clearing the list destroys the Watched objects, which set their flags. A test can thus see the
  // moment of deletion as well as the call.
  void deleteRemovedItems() override {
    record("deleteRemovedItems");
    removed.clear();
  }
  void freeStorageDuringQuiesce() override { record("freeStorageDuringQuiesce"); }
  // Two entries bracket the export, and the log's mutex is free between them. Calls made by other
  // threads while `duringExport` runs therefore land between "exportTo" and "exported".
  void exportTo(const char* fileName) override {
    record(std::string("exportTo ") + fileName);
    if (duringExport) duringExport(fileName);
    record(std::string("exported ") + fileName);
  }
  // The class id is compared before the downcast, so a thread object of another class gives null
  // instead of a wrongly typed pointer.
  CMConfigMgrThread* adoptCallingThread() override {
    record("adopt");
    CMRecoverableThread* thread = findThread(1);
    return thread->isA() == CMConfigMgrThread::kClassId ? static_cast<CMConfigMgrThread*>(thread) : nullptr;
  }
  void saveGlobalAttributes(int force) override { record("saveGlobalAttributes " + std::to_string(force)); }
  // The entry is written before the removal, so whatever the removal sets off follows it in the
  // log: a bound background session gives "removeThread" and then "complete $Background".
  void removeEndedThread(CMConfigMgrThread* thread) override {
    record("removeThread");
    removeThread(thread);
  }

  // What the adopted threads and their work units need.
  CMDataBaseServices* getDataBase() const override { return &store; }
  int isQuiescingBecauseOfError() const override { return 0; }
  void dataBaseError(const char* where) override { record(std::string("dataBaseError ") + where); }
  // Looks the handle up without the load option, so a session that is only stored gives null here
  // too.
  CMSessionItem* findSession(const CMConfigHandle& handle) override {
    CMConfigItem* item = directory.find(handle);
    return item != nullptr ? item->asSession() : nullptr;
  }
  void requestIsActive(CMSessionItem& session) override { record("active " + nameOf(session)); }
  void requestComplete(CMSessionItem& session) override { record("complete " + nameOf(session)); }

  // Tests call this from several threads at once, so the log is changed under its own mutex. The
  // lock covers one entry only and is never held while a callback runs.
  void record(const std::string& call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(call);
  }
  // With `onlyInDataBase` the item is still registered in the fake directory; its handle is only
  // noted as well, so that a plain find passes over it.
  void add(CMConfigItem& item, bool onlyInDataBase = false) {
    directory.registerItem(&item);
    if (onlyInDataBase) directory.storedOnly.insert(item.getHandle());
  }
  // Returns a copy made under the lock, so a comparison does not read the list while another
  // thread appends to it.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.clear();
  }
  // The parts refer back to this host, so it must outlive the tracker. The last part reads
  // `backgroundSession` at the time of the call, which lets a test set the handle long after the
  // tracker was built.
  CMRequestTracker::Parts parts() {
    return {*this, *this, *this, *this, directory, *this, *this, [this] { return backgroundSession; }};
  }

  int quiescing = 0;
  int shortage = 0;
  // Runs inside each export, on the exporting thread.
  std::function<void(const char*)> duringExport;
  CMConfigHandle backgroundSession;
  Directory directory;
  std::vector<std::unique_ptr<Watched>> removed;
  // Mutable because getDataBase is const but hands out a pointer through which the work units
  // write.
  mutable zebtest::TestRecordStore store;

 protected:
  // The override is const while the thread takes an owner it may change, hence the cast. This host
  // is the owner, so calls such as removeEndedThread and dataBaseError come back to its log.
  CMRecoverableThread* createThread() const override {
    return new CMConfigMgrThread(const_cast<TestRequestHost*>(this));
  }

 private:
  static std::string nameOf(CMSessionItem& session) {
    char name[32];
    session.getName(name, sizeof name);
    return name;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A session clock the test moves: a renewed heartbeat reads the time it was set to.
struct SessionClock {
  CMTime now{1000};
  // The function reads `now` through this object on every call, so the clock must outlive the
  // sessions that use it. The fixture declares it before them for that reason.
  CMUserSession::Clock clock() {
    return [this] { return now; };
  }
};

using Calls = std::vector<std::string>;

class RequestTrackerTest : public ::testing::Test {
 protected:
  // Runs `body` on an operating-system thread the framework does not know yet.
  static void onNewThread(const std::function<void()>& body) { std::thread(body).join(); }
  // Runs `body` on a manager thread of no configuration.
  static void onManagerThread(const std::function<void()>& body) {
    // The callers read what the body changed as soon as this returns, so they depend on the thread
    // object having waited for the body when it goes out of scope.
    zebtest::FrameworkThread thread(body, zebtest::FrameworkThread::Kind::kConfigMgr);
  }
  // Lets go of the calling thread's adopted object, as the end of its last frame does.
  void forgetCallingThread() {
    // Does nothing on a thread without an adopted object. It has to run on the thread that is to
    // be forgotten, since the object is looked up for the calling thread.
    if (CMConfigMgrThread* self = CMConfigMgrThread::getActiveThread()) host_.removeEndedThread(self);
  }

  // Declared before the tracker, which is built from this host's parts, and so destroyed after it.
  TestRequestHost host_;
  CMRequestTracker tracker_{host_.parts()};
  SessionClock clock_;
  CMUserSession alice_{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0, clock_.clock()};
  CMUserSession background_{CMConfigHandle::createPermanentHandle(35, 2), "$Background", CMAffinity(), 1, 1,
                            clock_.clock()};
  // A registered item that is no session: its handle is found in the directory and binding it must
  // still be refused.
  CMConfigItem system_{CMObjectType(2), CMConfigHandle::createPermanentHandle(2, 1), nullptr, nullptr, nullptr,
                       nullptr, 0};
};

// Three starts with two different tokens count as 2, and one end of `a` undoes both of its starts.
// Only the end of `b` empties the list; without a shortage or a pending export the idle work is
// then the deletion alone.
TEST_F(RequestTrackerTest, ATokenIsRegisteredOnceAndTheLastEndRunsTheIdleWork) {
  int a = 0;
  int b = 0;
  tracker_.startRequest(&a);
  tracker_.startRequest(&a);  // only takes the thread id again
  tracker_.startRequest(&b);
  EXPECT_EQ(tracker_.activeRequestCount(), 2u);
  tracker_.endRequest(&a);
  EXPECT_EQ(tracker_.activeRequestCount(), 1u);
  EXPECT_TRUE(host_.calls().empty()) << "a request is still active";
  tracker_.endRequest(&b);
  EXPECT_EQ(tracker_.activeRequestCount(), 0u);
  EXPECT_EQ(host_.calls(), Calls{"deleteRemovedItems"});
}

TEST_F(RequestTrackerTest, IdleWorkRunsInItsOrderAndAnExportOnlyOnce) {
  // The shortage brings in both the contraction and the freeing of storage. When it is cleared for
  // the second end, and the export name is already used up, only the deletion is left.
  host_.shortage = 1;
  tracker_.setPendingExport("saved.cdi");
  int unknown = 0;
  tracker_.endRequest(&unknown);  // never registered: the list is empty, the work runs
  EXPECT_EQ(host_.calls(), (Calls{"testContraction 1", "deleteRemovedItems", "freeStorageDuringQuiesce",
                                  "exportTo saved.cdi", "exported saved.cdi"}));
  host_.clearCalls();
  host_.shortage = 0;
  tracker_.endRequest(&unknown);
  EXPECT_EQ(host_.calls(), Calls{"deleteRemovedItems"});
}

TEST_F(RequestTrackerTest, RemovedItemsAndAPendingExportWaitForTheLastRequest) {
  bool gone = false;
  int first = 0;
  int second = 0;
  tracker_.startRequest(&first);
  tracker_.startRequest(&second);
  host_.removed.push_back(std::make_unique<Watched>(gone));
  // With two requests active this only keeps the name. The first end leaves one request, so
  // neither the deletion nor the export may start before the second end.
  tracker_.setPendingExport("later.cdi");
  tracker_.endRequest(&first);
  EXPECT_FALSE(gone);
  EXPECT_TRUE(host_.calls().empty());
  tracker_.endRequest(&second);
  EXPECT_TRUE(gone);
  EXPECT_EQ(host_.calls(), (Calls{"deleteRemovedItems", "exportTo later.cdi", "exported later.cdi"}));
}

// The export runs after the tracker let go of its mutex: the test holds it inside the
// export until another thread's request has started and ended.
TEST_F(RequestTrackerTest, RequestsStartAndEndWhileAnExportRunsAndAnExportAskedForMeanwhileRunsOnceAfterIt) {
  struct Case {
    const char* name;
    bool endsDuringExport;
    Calls expected;
  };
  // In the first case the end during the export deletes removed items but starts no export; the
  // thread that ran first.cdi goes on to second.cdi. In the second case that thread finds a
  // request still active and leaves second.cdi to that request's end, which is why the deletion
  // comes after "exported first.cdi".
  const Case cases[] = {
      {"the request ends during the export",
       true,
       {"deleteRemovedItems", "exportTo first.cdi", "deleteRemovedItems", "exported first.cdi", "exportTo second.cdi",
        "exported second.cdi"}},
      {"the request is still active when the export ends",
       false,
       {"deleteRemovedItems", "exportTo first.cdi", "exported first.cdi", "deleteRemovedItems", "exportTo second.cdi",
        "exported second.cdi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clearCalls();
    std::latch exporting(1);
    std::promise<void> requestDone;
    std::future<void> released = requestDone.get_future();
    bool heldTooLong = false;
    // The callback refers to locals of this round, so both exports must be over before the round
    // ends; the join and the last endRequest ensure it.
    host_.duringExport = [&](const char* name) {
      // second.cdi passes straight through. The latch was made for a single count, and counting it
      // down again would break its precondition.
      if (std::string(name) != "first.cdi") return;
      exporting.count_down();
      // Bounded only so that a tracker keeping requests out fails instead of hanging.
      heldTooLong = released.wait_for(std::chrono::minutes(1)) != std::future_status::ready;
    };
    int first = 0;
    tracker_.startRequest(&first);
    tracker_.setPendingExport("first.cdi");
    // The export runs on the thread that ends the last request, so this call blocks until the
    // promise is kept and needs a thread of its own.
    std::thread ender([&] { tracker_.endRequest(&first); });
    exporting.wait();
    int second = 0;
    // Would block here if the tracker kept its mutex during the export; the bounded wait in the
    // callback then ends and sets `heldTooLong`.
    tracker_.startRequest(&second);
    EXPECT_EQ(tracker_.activeRequestCount(), 1u) << "the export is no request";
    tracker_.setPendingExport("second.cdi");
    if (c.endsDuringExport) tracker_.endRequest(&second);
    requestDone.set_value();
    // Joined before the second request ends in the other case, so that the exporting thread has
    // certainly met the active request and left the pending export alone.
    ender.join();
    if (!c.endsDuringExport) tracker_.endRequest(&second);
    EXPECT_FALSE(heldTooLong);
    EXPECT_EQ(host_.calls(), c.expected);
    EXPECT_EQ(tracker_.activeRequestCount(), 0u);
  }
}

TEST_F(RequestTrackerTest, TheShutdownWaitsForTheRunningExportAndDropsAPendingOne) {
  std::latch exporting(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  host_.duringExport = [&](const char*) {
    exporting.count_down();
    released.wait();
  };
  int first = 0;
  tracker_.startRequest(&first);
  tracker_.setPendingExport("running.cdi");
  std::thread ender([&] { tracker_.endRequest(&first); });
  exporting.wait();
  // The logged order is the same whether finishExports is called before or after the release: it
  // either waits for the export or finds it ended, and "exports finished" follows "exported
  // running.cdi" both ways.
  std::thread shutdown([&] {
    tracker_.finishExports();
    host_.record("exports finished");
  });
  release.set_value();
  shutdown.join();
  ender.join();
  // Asked for after finishExports, so the name is dropped. The end that follows uses a token no
  // longer registered, finds the list empty and runs only the deletion.
  tracker_.setPendingExport("late.cdi");
  tracker_.endRequest(&first);
  EXPECT_EQ(host_.calls(), (Calls{"deleteRemovedItems", "exportTo running.cdi", "exported running.cdi",
                                  "exports finished", "deleteRemovedItems"}));
}

TEST_F(RequestTrackerTest, AnExportThatShutsDownItselfDoesNotWaitForItself) {
  // finishExports is called on the exporting thread, where waiting for the running export could
  // never end. It still closes the tracker to later exports, so after.cdi does not appear in the
  // log.
  host_.duringExport = [&](const char*) { tracker_.finishExports(); };
  tracker_.setPendingExport("self.cdi");
  int token = 0;
  tracker_.endRequest(&token);
  tracker_.setPendingExport("after.cdi");
  tracker_.endRequest(&token);
  EXPECT_EQ(host_.calls(),
            (Calls{"deleteRemovedItems", "exportTo self.cdi", "exported self.cdi", "deleteRemovedItems"}));
}

// Contraction ends and restarts its own request inside the mutex; the export would keep
// every other request out, so it waits for the restarted request to end.
TEST_F(RequestTrackerTest, AnEndInsideTheHeldMutexLeavesTheExportPending) {
  int token = 0;
  tracker_.startRequest(&token);
  tracker_.setPendingExport("nested.cdi");
  {
    // The calling thread holds the mutex across the end and the restart, so the tracker must let
    // its holder in again. The end empties the list and deletes removed items, but the export
    // stays pending until the end outside this block.
    CMMutexLock hold(tracker_.requestMutex());
    tracker_.endRequest(&token);
    tracker_.startRequest(&token);
  }
  EXPECT_EQ(host_.calls(), Calls{"deleteRemovedItems"});
  tracker_.endRequest(&token);
  EXPECT_EQ(host_.calls(), (Calls{"deleteRemovedItems", "deleteRemovedItems", "exportTo nested.cdi",
                                  "exported nested.cdi"}));
}

TEST_F(RequestTrackerTest, NoRequestRegistersWhileTheConfigurationShutsDown) {
  host_.quiescing = 1;
  int token = 0;
  tracker_.startRequest(&token);
  EXPECT_EQ(tracker_.activeRequestCount(), 0u);
  tracker_.endRequest(&token);  // harmless
  EXPECT_EQ(tracker_.activeRequestCount(), 0u);
}

TEST_F(RequestTrackerTest, TheFlowTraceNamesEachToken) {
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCCMRQ=0x40");
  zebtest::CapturingTraceSink trace;
  // The tracker uses a token only as an identity, so a made-up address will do. The trace shows it
  // in hexadecimal without a prefix, 0xBEEF0 as BEEF0.
  const void* token = reinterpret_cast<const void*>(0xBEEF0);
  tracker_.startRequest(token);
  tracker_.endRequest(token);
  EXPECT_TRUE(trace.contains("Request registered with token BEEF0"));
  EXPECT_TRUE(trace.contains("Request deregistered with token BEEF0"));
}

// Contraction ends and restarts a request only when it is the calling thread's own.
TEST_F(RequestTrackerTest, TheLastStartOfATokenOwnsTheRequest) {
  int token = 0;
  const void* found = nullptr;
  int soleOnStarter = 0;
  int soleOnRestarter = 0;
  // The results are kept outside the lambda and checked after the join. The request stays active
  // although the thread that started it has ended, so the next check meets a request of another
  // thread.
  onNewThread([&] {
    tracker_.startRequest(&token);
    soleOnStarter = tracker_.soleRequestOfCallingThread(found);
  });
  EXPECT_EQ(soleOnStarter, 1);
  EXPECT_EQ(found, &token);
  EXPECT_EQ(tracker_.soleRequestOfCallingThread(found), 0) << "another thread's request";
  onNewThread([&] {
    // Starting the same token again adds no request but hands it to this thread, which is why the
    // sole request is now this thread's own.
    tracker_.startRequest(&token);
    soleOnRestarter = tracker_.soleRequestOfCallingThread(found);
  });
  EXPECT_EQ(soleOnRestarter, 1);
  tracker_.endRequest(&token);
  EXPECT_EQ(tracker_.activeRequestCount(), 0u);
}

// Brackets opened without a token are requests of their own: one thread's end leaves
// another's open bracket active, so the removed items wait for it.
TEST_F(RequestTrackerTest, EachBracketWithoutATokenIsARequestOfItsOwn) {
  bool gone = false;
  onNewThread([&] { tracker_.startRequest(nullptr); });
  tracker_.startRequest(nullptr);
  EXPECT_EQ(tracker_.activeRequestCount(), 2u);
  host_.removed.push_back(std::make_unique<Watched>(gone));
  const void* found = &gone;
  // The calling thread has a bracket of its own, but with two requests active it is not the only
  // one, so the answer is 0.
  EXPECT_EQ(tracker_.soleRequestOfCallingThread(found), 0);
  // This thread's end ends its own bracket, not the other thread's.
  tracker_.endRequest(nullptr);
  EXPECT_EQ(tracker_.activeRequestCount(), 1u);
  EXPECT_FALSE(gone) << "another thread's bracket is still open";
  EXPECT_TRUE(host_.calls().empty());
  // The thread that opened the remaining bracket has already ended. The end comes from another new
  // thread and must still bring the count to 0 and release the removed item.
  onNewThread([&] { tracker_.endRequest(nullptr); });
  EXPECT_EQ(tracker_.activeRequestCount(), 0u);
  EXPECT_TRUE(gone);
}

TEST_F(RequestTrackerTest, OnlyARegisteredSessionIsBound) {
  host_.add(alice_);
  host_.add(system_);
  // Added as stored only, so it can be found when loading is asked for and is refused by a binding
  // that looks in memory alone.
  CMUserSession stored{CMConfigHandle::createPermanentHandle(35, 3), "stored", CMAffinity(), 1, 0};
  host_.add(stored, true);
  onManagerThread([&] {
    clock_.now = CMTime(2000);
    EXPECT_EQ(tracker_.setActiveSession(alice_.getHandle()), 1);
    EXPECT_EQ(alice_.getLastHeartbeat().seconds(), 2000) << "binding renews the heartbeat";
    // The clock moves on before the lookups and the refused bindings. Had one of them renewed the
    // heartbeat, it would read 3000 at the end instead of 2000.
    clock_.now = CMTime(3000);
    EXPECT_EQ(tracker_.getActiveSessionHandle(), alice_.getHandle());
    EXPECT_EQ(tracker_.getActiveSession(), &alice_);
    struct Case {
      const char* name;
      CMConfigHandle handle;
    };
    const Case refused[] = {
        {"a managed system", system_.getHandle()},
        {"an unknown handle", CMConfigHandle::createPermanentHandle(35, 9)},
        {"a session not in memory", stored.getHandle()},
        {"the null handle", CMConfigHandle()},
    };
    for (const Case& c : refused) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(tracker_.setActiveSession(c.handle), 0);
      EXPECT_EQ(tracker_.getActiveSession(), &alice_) << "the earlier binding stays";
    }
    // The background session is registered and would be accepted otherwise, so the shutdown flag
    // alone causes this refusal. Its heartbeat stays at the clock's first value, 1000.
    host_.quiescing = 1;
    host_.add(background_);
    EXPECT_EQ(tracker_.setActiveSession(background_.getHandle()), 0);
    host_.quiescing = 0;
    // A session that ended meanwhile is no session.
    host_.directory.unregisterItem(&alice_);
    // The thread keeps the handle, and the session is looked up again on each call, so a removed
    // session gives null rather than a stale pointer.
    EXPECT_EQ(tracker_.getActiveSession(), nullptr);
  });
  EXPECT_EQ(alice_.getLastHeartbeat().seconds(), 2000) << "a refused binding renews nothing";
  EXPECT_EQ(background_.getLastHeartbeat().seconds(), 1000);
  EXPECT_TRUE(host_.calls().empty());
}

TEST_F(RequestTrackerTest, AThreadTheFrameworkNeverAdoptedHasNoSession) {
  host_.add(alice_);
  clock_.now = CMTime(2000);
  onNewThread([&] {
    // Binding reports success and renews the heartbeat but does not adopt the thread. With no
    // thread object to keep the handle, the lookups that follow find no session.
    EXPECT_EQ(tracker_.setActiveSession(alice_.getHandle()), 1);
    EXPECT_TRUE(tracker_.getActiveSessionHandle().isNull());
    EXPECT_EQ(tracker_.getActiveSession(), nullptr);
    EXPECT_EQ(CMConfigMgrThread::getActiveThread(), nullptr);
  });
  EXPECT_EQ(alice_.getLastHeartbeat().seconds(), 2000) << "the heartbeat is renewed";
  EXPECT_TRUE(host_.calls().empty());
}

TEST_F(RequestTrackerTest, ABackgroundThreadIsAdoptedAtOnceAndBoundFromItsNextCall) {
  host_.add(background_);
  onNewThread([&] {
    // Before the background session exists: adopted and marked, no session.
    tracker_.indicateBackgroundThread();
    CMConfigMgrThread* self = CMConfigMgrThread::getActiveThread();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->isBackground(), 1);
    EXPECT_TRUE(zebhost::isCurrentThreadBelowNormal());
    EXPECT_TRUE(tracker_.getActiveSessionHandle().isNull());
    // The thread has no frame whose end would release the object, so the test lets go of it on the
    // same thread before that thread ends.
    forgetCallingThread();
  });
  host_.backgroundSession = background_.getHandle();
  onNewThread([&] {
    // The session is bound before the thread has an object to carry it.
    tracker_.indicateBackgroundThread();
    EXPECT_TRUE(tracker_.getActiveSessionHandle().isNull());
    // The first call adopted the thread after trying to bind, so nothing was there to keep the
    // session. This call finds the object and binds it.
    tracker_.indicateBackgroundThread();
    EXPECT_EQ(tracker_.getActiveSessionHandle(), background_.getHandle());
    EXPECT_EQ(tracker_.getActiveSession(), &background_);
    forgetCallingThread();
  });
  // The first thread leaves only "adopt" and "removeThread", as no session existed. The second is
  // adopted once in two calls, is bound by the second call, and its session completes during the
  // removal.
  EXPECT_EQ(host_.calls(), (Calls{"adopt", "removeThread", "adopt", "active $Background", "removeThread",
                                  "complete $Background"}));
}

TEST_F(RequestTrackerTest, TheCallingThreadsWorkUnitNestsAndReportsHowItEnded) {
  onNewThread([&] {
    // Without a unit this reports an error and does not adopt the thread: the single "adopt" in
    // the log comes from getWorkUnit.
    EXPECT_EQ(tracker_.doneWithWorkUnit(1).code(), cmrc::wide(cmrc::kNoWorkUnit));
    CMConfigWorkUnit* unit = tracker_.getWorkUnit();  // adopts the thread
    ASSERT_NE(unit, nullptr);
    // Returns the same unit but opens a second level, so two calls of doneWithWorkUnit are needed
    // before anything is committed.
    EXPECT_EQ(tracker_.getWorkUnit(), unit);
    ASSERT_EQ(unit->insert(recordOf(1, "a")), 1);
    EXPECT_EQ(tracker_.doneWithWorkUnit(1).code(), 0u);
    EXPECT_EQ(host_.calls(), Calls{"adopt"}) << "nothing happens at an inner level";
    EXPECT_EQ(tracker_.doneWithWorkUnit(1).code(), 0u);
    // What the commit changed is saved after it (the database stores the counters with
    // the unit's listing, so nothing goes ahead of it); an adopted thread without frames
    // goes with its unit.
    EXPECT_EQ(host_.calls(), (Calls{"adopt", "saveGlobalAttributes 0", "removeThread"}));
    EXPECT_EQ(CMConfigMgrThread::getActiveThread(), nullptr);
  });
  EXPECT_EQ(host_.store.batchCount(), 1);

  struct Case {
    const char* name;
    bool storeFails;
    int innerOk;
    std::uint32_t inner;
    std::uint32_t outer;
  };
  // A refusing store shows only at the outermost end, where the commit happens, so the inner level
  // still reports 0. A failed inner level reports kWorkEnded at once, and the outer end repeats it
  // although it passes success.
  const Case cases[] = {
      {"the database refuses", true, 1, 0u, cmrc::wide(cmrc::kNotStored)},
      {"an inner level fails", false, 0, cmrc::wide(cmrc::kWorkEnded), cmrc::wide(cmrc::kWorkEnded)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on every round, so the refusal of the first case does not carry over into the second,
    // where the store would accept writes.
    host_.store.setFailWrites(c.storeFails);
    host_.clearCalls();
    onNewThread([&] {
      tracker_.getWorkUnit()->insert(recordOf(2, "b"));
      tracker_.getWorkUnit();
      EXPECT_EQ(tracker_.doneWithWorkUnit(c.innerOk).code(), c.inner);
      EXPECT_EQ(tracker_.doneWithWorkUnit(1).code(), c.outer);
    });
    // Only the refused commit reports a database error. A unit backed out by its inner level does
    // not, yet the global attributes are saved and the thread is removed in both cases.
    const Calls expected = c.storeFails ? Calls{"adopt", "dataBaseError commit", "saveGlobalAttributes 0", "removeThread"}
                                        : Calls{"adopt", "saveGlobalAttributes 0", "removeThread"};
    EXPECT_EQ(host_.calls(), expected);
  }
  EXPECT_FALSE(host_.store.record(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, 2)))
      << "nothing of the failed units stored";
}

}  // namespace request_tracker_test
