/*
 * Checks how an operating-system thread becomes a manager thread while it carries a session, and
 * how it is let go again. The tests follow three things together: the calling thread's active
 * thread object, the size of the thread table and the session's count of bound threads. Binding
 * raises both counts by one; unbinding, the thread's end or a release of the whole book brings
 * them back. The work runs on fresh threads that are joined before the final counts are compared.
 */
#include "manager/adopted_threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "foundation/config_mgr_thread.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/role_parts.h"

namespace adopted_threads_test {

// The environment adopts host threads as manager threads of the part under test, as the
// configuration's createThread does.
class AdoptingPorts : public zebtest::TestPorts {
 public:
  // Not owned. While it is null, createThread falls back to the base class.
  CMAdoptedThreads* adopted = nullptr;

 protected:
  CMRecoverableThread* createThread() const override {
    return adopted != nullptr ? adopted->makeThread() : TestPorts::createThread();
  }
};

class AdoptedThreadsTest : public ::testing::Test {
 protected:
  // Both items go into the directory so that the lookups by handle can find them; the handle
  // ending in 9 used below stays unknown.
  AdoptedThreadsTest() {
    ports.adopted = &threads;
    directory.registerItem(&alice);
    directory.registerItem(&system);
  }
  // Cleared before the members go: threads is destroyed before ports, which must not be left
  // pointing at it.
  ~AdoptedThreadsTest() override { ports.adopted = nullptr; }

  // Runs `body` on an operating-system thread the framework does not know yet.
  static void onNewThread(const std::function<void()>& body) { std::thread(body).join(); }
  int tableCount() const { return ports.getThreadTable().numThreads(); }

  AdoptingPorts ports;
  zebtest::FakeDirectory& directory = ports.buildDirectory();
  zebtest::RoleParts parts{ports};
  CMAdoptedThreads threads{{ports, parts.tracker, directory, ports.buildStore(), parts.quiesce, parts.globalVariables}};
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0};
  // Registered like the session but no session itself, so a lookup that finds it must still refuse
  // to bind it.
  CMConfigItem system{CMObjectType(2), CMConfigHandle::createPermanentHandle(2, 1), nullptr, nullptr, nullptr,
                      nullptr, 0};
};

TEST_F(AdoptedThreadsTest, AHostThreadIsAdoptedToCarryASessionAndLeavesTheTableWhenUnbound) {
  struct Case {
    const char* name;
    CMConfigHandle handle;
    int bound;
  };
  const Case cases[] = {
      {"a registered session", alice.getHandle(), 1},
      {"an item that is no session", system.getHandle(), 0},
      {"an unknown handle", CMConfigHandle::createPermanentHandle(35, 9), 0},
  };
  // Later checks compare with this count, so threads already in the table do not matter.
  const int before = tableCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onNewThread([&] {
      EXPECT_EQ(threads.bindSession(c.handle), c.bound);
      CMConfigMgrThread* self = CMConfigMgrThread::getActiveThread();
      if (c.bound == 0) {
        EXPECT_EQ(self, nullptr) << "a thread that carries nothing is not kept";
        return;
      }
      ASSERT_NE(self, nullptr);
      EXPECT_EQ(self->getOwner(), &threads);
      EXPECT_EQ(self->getActiveSession(), &alice);
      EXPECT_EQ(alice.getBoundThreadCount(), 1);
      EXPECT_EQ(tableCount(), before + 1);
      // An empty handle unbinds. It answers 0, just as a refused bind does, so the result alone
      // does not tell the two apart.
      EXPECT_EQ(threads.bindSession(CMConfigHandle()), 0);
      EXPECT_EQ(CMConfigMgrThread::getActiveThread(), nullptr) << "released once idle";
    });
    EXPECT_EQ(tableCount(), before);
    EXPECT_EQ(alice.getBoundThreadCount(), 0);
  }
}

TEST_F(AdoptedThreadsTest, BindingAnItemAdoptsTheThreadAndUnbindingReleasesIt) {
  const int before = tableCount();
  onNewThread([&] {
    // The cast selects the overload that takes an item instead of a handle.
    threads.bindSession(static_cast<CMSessionItem*>(nullptr));
    EXPECT_EQ(CMConfigMgrThread::getActiveThread(), nullptr) << "nothing to carry: not adopted";
    threads.bindSession(&alice);
    CMConfigMgrThread* self = CMConfigMgrThread::getActiveThread();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->getActiveSession(), &alice);
    EXPECT_EQ(threads.adoptCallingThread(), self) << "an adopted thread is not adopted again";
    threads.bindSession(static_cast<CMSessionItem*>(nullptr));
    EXPECT_EQ(CMConfigMgrThread::getActiveThread(), nullptr);
  });
  EXPECT_EQ(tableCount(), before);
  EXPECT_EQ(alice.getBoundThreadCount(), 0);
}

TEST_F(AdoptedThreadsTest, AThreadThatEndsCarryingABindingLeavesTheTable) {
  const int before = tableCount();
  onNewThread([&] {
    // Nothing unbinds here on purpose: the end of the thread itself has to clean up.
    ASSERT_EQ(threads.bindSession(alice.getHandle()), 1);
    EXPECT_EQ(tableCount(), before + 1);
  });
  EXPECT_EQ(tableCount(), before);
  EXPECT_EQ(alice.getBoundThreadCount(), 0) << "its object let go of the session";
}

// The configuration's end takes out the threads still listed; a thread that ends
// afterwards finds its book detached and leaves nothing to do.
TEST_F(AdoptedThreadsTest, ReleaseTakesOutTheThreadsStillListed) {
  const int before = tableCount();
  // The first latch holds the test back until the carrier is listed; the second keeps the carrier
  // alive, still bound, until release() has run.
  std::latch bound(1);
  std::latch released(1);
  std::thread carrier([&] {
    threads.bindSession(&alice);
    bound.count_down();
    released.wait();
  });
  bound.wait();
  EXPECT_EQ(tableCount(), before + 1);
  threads.release();
  EXPECT_EQ(tableCount(), before);
  EXPECT_EQ(alice.getBoundThreadCount(), 0);
  released.count_down();
  carrier.join();
  // The carrier's own end must not take it out a second time, so the count stays at its starting
  // value.
  EXPECT_EQ(tableCount(), before);
}

TEST_F(AdoptedThreadsTest, TheOwnerFindsOnlySessions) {
  EXPECT_EQ(threads.findSession(alice.getHandle()), &alice);
  EXPECT_EQ(threads.findSession(system.getHandle()), nullptr);
  EXPECT_EQ(threads.findSession(CMConfigHandle()), nullptr);
}

// Once the shutdown freed the items, a binding still held by a thread names nothing:
// the sessions are not told.
TEST_F(AdoptedThreadsTest, AfterTheShutdownBindingsNoLongerCount) {
  // From here on bindings are no longer reported to sessions, so the count stays 0 after the bind.
  ASSERT_EQ(parts.quiesce.completeQuiesce(), 1);
  onNewThread([&] {
    threads.bindSession(&alice);
    EXPECT_EQ(alice.getBoundThreadCount(), 0);
    threads.bindSession(static_cast<CMSessionItem*>(nullptr));
  });
  // The unbind is not counted either; otherwise a bind that was skipped would be followed by a
  // decrement to -1.
  EXPECT_EQ(alice.getBoundThreadCount(), 0);
}

}  // namespace adopted_threads_test
