/*
 * Drives a session manager through a fake directory, item factory and session port to check how
 * sessions are defined, ended and timed out. The fixture's factory callback builds ordinary or
 * refusing sessions and adds them to the directory as roots; tests then look sessions up by handle
 * and read the factory's list of removed items to see which were ended. The manager and its
 * sessions read one atomic counter of seconds, so a test creates idle time by adding to it. Two
 * tests use a second thread, one to show that a failed definition leaves no lock held, the other
 * to run requests beside the scan.
 */
#include "manager/session_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

namespace session_manager_test {

using zebtest::TestPorts;

// A session that the external security system refuses.
class RefusedSession : public CMUserSession {
 public:
  using CMUserSession::CMUserSession;
  // The count separates a session that was asked and refused from one that was never asked, which
  // the return code alone would not show.
  unsigned registerWithSecuritySystem() override {
    ++asked;
    return cmrc::kAccessRefused;
  }
  // Static because the refused session is made inside the factory callback and removed before a
  // test could reach it. The value outlives a test, so it is set to zero before counting.
  static inline int asked = 0;
};

class SessionManager : public ::testing::Test {
 protected:
  SessionManager() {
    directory.rootLock(CMObjectType::kUserSession);
    // The callback captures the fixture and reads the flags at each creation, so a test can switch
    // them between two calls on the same manager.
    factory.setItemFactory([this](const zebtest::FakeItemFactory::ItemSpec& spec) -> CMConfigItem* {
      // Both failures leave before addRoot, so the directory holds no trace of the attempt.
      if (noItem) return nullptr;
      if (throwing) throw CMException(CMReturnCode(cmrc::kOutOfStorage));
      CMUserSession* session =
          refuse ? new RefusedSession(spec.handle, nullptr, CMAffinity(), 0, 0, clockFunction())
                 : new CMUserSession(spec.handle, nullptr, CMAffinity(), 0, 0, clockFunction());
      directory.addRoot(session);
      return session;
    });
  }
  ~SessionManager() override {
    // Index 0 is asked again after each removal, so the loop ends only because remove also takes
    // the session out of the directory.
    while (CMConfigItem* session = directory.getObject(CMObjectType(CMObjectType::kUserSession), 0)) {
      factory.remove(session);
    }
  }

  CMUserSession::Clock clockFunction() {
    // Loads the counter at each call instead of capturing its value, so sessions that already
    // exist see time move.
    return [this] { return CMTime(seconds.load()); };
  }
  // A failed definition is reported here but does not stop the test, and the result can then be
  // null.
  CMUserSession* define(const char* user, int background = 0) {
    CMConfigHandle handle;
    EXPECT_EQ(manager.defineNewSession(user, handle, nullptr, background), 0u);
    return manager.findSession(handle);
  }
  // Compares pointers without following them, so it can be asked about a session that has already
  // been ended.
  bool removed(const CMConfigItem* item) const {
    const auto& items = factory.removedItems();
    return std::find(items.begin(), items.end(), item) != items.end();
  }

  // The order of these members matters: the references are built from the ports, and the manager
  // takes those references and a clock that reads the counter.
  TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  std::atomic<CMTime::Seconds> seconds{3'000'000'000};
  CMSessionManager manager{directory, directory, factory, sessions, clockFunction()};
  bool refuse = false;
  bool noItem = false;
  bool throwing = false;
};

TEST_F(SessionManager, DefinesANamedSessionWithItsFlagAndClientClock) {
  CMTime client(seconds.load() + 3600);
  char clientText[17] = {};
  client.getVTTime(clientText, sizeof clientText);
  CMConfigHandle handle;
  ASSERT_EQ(manager.defineNewSession("alice", handle, clientText, 1), 0u);
  CMUserSession* session = manager.findSession(handle);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(handle.getType().getType(), CMObjectType::kUserSession);
  EXPECT_EQ(session->getNameText(100), "alice");
  EXPECT_EQ(session->isBackgroundSession(), 1);
  // The client runs 3600 s ahead, so its time converted to local time is the counter's own value.
  EXPECT_EQ(session->convertToLocalTime(client), CMTime(seconds.load()));

  CMUserSession* other = define("bob");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->getHandle(), handle);
  EXPECT_EQ(other->isBackgroundSession(), 0);
  // Without a client time there is no offset, and the conversion changes nothing.
  EXPECT_EQ(other->convertToLocalTime(client), client);
}

TEST_F(SessionManager, NoItemLeavesTheCallersHandleAsItWas) {
  noItem = true;
  // A recognisable handle, not a null one, so that an overwritten or cleared handle would be
  // noticed. The code is 0 although no session was made, so success alone does not prove that one
  // exists.
  CMConfigHandle handle = CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 77);
  EXPECT_EQ(manager.defineNewSession("alice", handle, nullptr, 0), 0u);
  EXPECT_EQ(handle, CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, 77));
}

TEST_F(SessionManager, AFailureWhileDefiningIsRecordedNotPassedOn) {
  throwing = true;
  CMConfigHandle handle;
  EXPECT_NO_THROW(EXPECT_EQ(manager.defineNewSession("alice", handle, nullptr, 0), 0u));
  EXPECT_TRUE(handle.isNull());
  // The set's lock was given back: another thread can define a session.
  throwing = false;
  CMUserSession* session = nullptr;
  // A second thread is needed because a lock left held by this thread might still let this thread
  // in again. With the lock held, the join would not return.
  std::thread other([&] { session = define("bob"); });
  other.join();
  EXPECT_NE(session, nullptr);
}

TEST_F(SessionManager, ExternalSecurityRefusalEndsTheClientSession) {
  refuse = true;
  RefusedSession::asked = 0;
  sessions.setAccessChecking(true);
  CMConfigHandle handle;
  // The refusal comes back in its wide form, and the session already created is undone: the handle
  // stays null, one item is removed and no session root remains.
  EXPECT_EQ(manager.defineNewSession("mallory", handle, nullptr, 0), cmrc::wide(cmrc::kAccessRefused));
  EXPECT_TRUE(handle.isNull());
  EXPECT_EQ(RefusedSession::asked, 1);
  EXPECT_EQ(factory.removedItems().size(), 1u);
  EXPECT_EQ(directory.getObject(CMObjectType(CMObjectType::kUserSession), 0), nullptr);
  // Background sessions are not the security system's affair.
  EXPECT_EQ(manager.defineNewSession("$Background", handle, nullptr, 1), 0u);
  EXPECT_FALSE(handle.isNull());
  // The factory still builds refusing sessions, so a count that stays at 1 shows this one was not
  // asked at all.
  EXPECT_EQ(RefusedSession::asked, 1);
}

TEST_F(SessionManager, EndSessionRemovesOnlySessions) {
  zebtest::ScriptedItem system{2, 10, nullptr, "SYS1"};
  directory.registerItem(&system);
  CMUserSession* session = define("alice");
  ASSERT_NE(session, nullptr);
  // A handle of another type and a null handle are both ignored, without an exception and without
  // a removal.
  manager.endSession(system.getHandle());
  manager.endSession(CMConfigHandle());
  EXPECT_TRUE(factory.removedItems().empty());
  EXPECT_EQ(directory.find(system.getHandle()), &system);

  // Copied first, because the lookup after the end can no longer read the handle from the session.
  const CMConfigHandle handle = session->getHandle();
  manager.endSession(handle);
  EXPECT_TRUE(removed(session));
  EXPECT_EQ(manager.findSession(handle), nullptr);
  EXPECT_EQ(directory.getObject(CMObjectType(CMObjectType::kUserSession), 0), nullptr);
  directory.unregisterItem(&system);
}

// A search a client left with its session: it counts the stops asked of it, and leaves
// the directory as it is deleted.
class KeptSearch : public zebtest::ScriptedItem, public CMSessionTransaction {
 public:
  KeptSearch(zebtest::FakeDirectory& directory, int& stops, int& deletions)
      : ScriptedItem(CMObjectType::kBackgroundSearchTransaction, 7, nullptr, "SEARCH"),
        directory_(directory),
        stops_(stops),
        deletions_(deletions) {
    directory_.registerItem(this);
  }
  ~KeptSearch() override {
    ++deletions_;
    directory_.unregisterItem(this);
  }
  void stop() override { ++stops_; }

 private:
  zebtest::FakeDirectory& directory_;
  // The counts live in the test because they are read after the search has been deleted.
  int& stops_;
  int& deletions_;
};

TEST_F(SessionManager, EndingASessionStopsAndDeletesTheSearchesItsClientKept) {
  CMUserSession* session = define("alice");
  ASSERT_NE(session, nullptr);
  int stops = 0;
  int deletions = 0;
  auto* search = new KeptSearch(directory, stops, deletions);
  const CMConfigHandle kept = search->getHandle();
  // The session is given just the handle; the search registered itself under it when it was
  // constructed.
  session->keepClientTransaction(kept);
  manager.endSession(session->getHandle());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(directory.find(kept), nullptr);
  EXPECT_TRUE(removed(session));
  // Frees the search only when ending the session did not, so a failing run does not leak it and a
  // passing one does not delete it twice.
  if (deletions == 0) {
    delete search;
  }
}

TEST_F(SessionManager, ScanEndsSessionsIdleMoreThanSixHundredSeconds) {
  CMUserSession* idle = define("idle");
  CMUserSession* busy = define("busy");
  CMUserSession* fresh = define("fresh");
  busy->requestIsActive();
  // From here fresh is one second behind the others: its last heartbeat is at second 1, theirs at
  // second 0.
  seconds += 1;
  fresh->setHeartbeat();

  seconds += 599;  // idle and busy: exactly 600 s
  manager.scanForTimedOutSessions();
  EXPECT_TRUE(factory.removedItems().empty());

  seconds += 1;  // 601 s, fresh 600 s
  manager.scanForTimedOutSessions();
  EXPECT_TRUE(removed(idle));
  // Idle for 601 s just like the removed session, but its active request keeps it.
  EXPECT_FALSE(removed(busy));
  EXPECT_FALSE(removed(fresh));
  EXPECT_EQ(manager.findSession(fresh->getHandle()), fresh);

  seconds += 1;
  // Completing the request ends that protection without restarting the idle time: busy is now idle
  // for 602 s and fresh for 601 s, so one scan removes both.
  busy->requestComplete();
  manager.scanForTimedOutSessions();
  EXPECT_TRUE(removed(busy));
  EXPECT_TRUE(removed(fresh));
  EXPECT_EQ(directory.getObject(CMObjectType(CMObjectType::kUserSession), 0), nullptr);
}

}  // namespace session_manager_test

namespace session_manager_test {

TEST_F(SessionManager, HeartbeatsAndTheScanMeetSafely) {
  // The counter stands still throughout this test, so no scan may end the session and the other
  // thread can keep using the pointer.
  CMUserSession* client = define("client");
  ASSERT_NE(client, nullptr);
  // Holds both threads until each has arrived, so that their 200 rounds are likely to overlap.
  std::latch start(2);
  std::thread requests([&] {
    start.arrive_and_wait();
    for (int n = 0; n < 200; ++n) {
      client->requestIsActive();
      client->setHeartbeat();
      client->requestComplete();
    }
  });
  start.arrive_and_wait();
  for (int n = 0; n < 200; ++n) manager.scanForTimedOutSessions();
  requests.join();
  EXPECT_EQ(manager.findSession(client->getHandle()), client);  // never idle long enough
}

}  // namespace session_manager_test
