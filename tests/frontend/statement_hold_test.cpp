// The hold of a connection's thread for its statements: between its begin and its end the
// thread's object stays in the configuration's thread table across the requests' frames,
// the end takes it out, and a stop waits for a statement that holds it but not for a
// connection idle after its statement; a pause keeps the object for the next statement
// and lets go when a stop asks through the wake-up; without a configuration in place and
// running there is no hold.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config_environment.h"

#include "foundation/recoverable_thread.h"
#include "frontend/anchor.h"
#include "frontend/locator.h"
#include "frontend/statement_hold.h"
#include "manager/configuration.h"
#include "tests/support/framework_thread.h"
#include "tests/support/front_end_host.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::AnchoredConfiguration;
using zebtest::FrontEndHost;

namespace statement_hold_test {

constexpr std::uint64_t kConnection = 7;

class StatementHoldTest : public ::testing::Test {
 protected:
  StatementHoldTest() : session(configuration.logOn("ALICE", kConnection)) {}

  // The lock table's heartbeat of the session, as a client's statement reads it.
  FrontEndHost::Result heartbeat() {
    FrontEndHost::Query q;
    q.table = "ZEBCVTHL";
    q.connectionId = kConnection;
    q.action(1, session).integer("ACTION", 3).column(3, probe::kIntegerType);
    return host.run(lockTable(), q);
  }
  static probe::LocatorEntries lockTable() {
    for (int i = 0; i < kZebLocatorCount; ++i) {
      if (std::strcmp(zeb_Locators()[i].directoryName, "ZEBCVTHL") == 0) return zeb_LocatorEntries(i);
    }
    return {};
  }
  // The calling thread's object as the configuration's thread table lists it; null when
  // the table does not list the thread.
  CMRecoverableThread* listed() const {
    const std::uint32_t self = CMThread::getCurrentThreadId();
    return configuration->findThread(&self);
  }
  void stop() {
    configuration->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
    configuration->completeQuiesce();
    zeb_GetAncPtr()->configuration = nullptr;
  }

  FrontEndHost host;
  AnchoredConfiguration configuration;
  const std::string session;
};

TEST_F(StatementHoldTest, TheThreadStaysListedAcrossTheStatementsRequestsAndLeavesAtItsEnd) {
  // On a thread of its own, as a connection's: the test's thread may be listed for the
  // configuration's life.
  std::thread connection([&] {
    EXPECT_EQ(listed(), nullptr);
    // Without a hold each request's frames put the thread in and take it out again.
    EXPECT_EQ(heartbeat().rows.size(), 1u);
    EXPECT_EQ(listed(), nullptr);

    ZebStatementBegins();
    CMRecoverableThread* const held = listed();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(heartbeat().rows.size(), 1u);
    EXPECT_EQ(heartbeat().rows.size(), 1u);
    EXPECT_EQ(listed(), held) << "the requests' frames ended the held object";
    ZebStatementBegins();  // a begin inside the statement changes nothing
    ZebStatementEnds();
    EXPECT_EQ(listed(), nullptr);
    ZebStatementEnds();  // an end without a begin neither
    EXPECT_EQ(listed(), nullptr);
  });
  connection.join();
}

TEST_F(StatementHoldTest, AStatementHoldsNothingWithoutAConfigurationInPlaceAndRunning) {
  // Its thread is left to the request's own frames, as before any hold.
  const auto heldAtBegin = [&] {
    bool held = true;
    std::thread connection([&] {
      ZebStatementBegins();
      held = listed() != nullptr;
      ZebStatementEnds();
    });
    connection.join();
    return held;
  };
  CMConfigurationRun* const anchored = zeb_GetAncPtr()->configuration;
  zeb_GetAncPtr()->configuration = nullptr;  // as while none is anchored yet
  EXPECT_FALSE(heldAtBegin()) << "with no configuration in the anchor";
  zeb_GetAncPtr()->configuration = anchored;
  EXPECT_TRUE(heldAtBegin()) << "with the configuration running";
  configuration->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  EXPECT_FALSE(heldAtBegin()) << "with the configuration stopping";
  configuration->completeQuiesce();
  zeb_GetAncPtr()->configuration = nullptr;
}

TEST_F(StatementHoldTest, AStopFinishesWhileAConnectionThatRanAStatementIdles) {
  std::latch idle(1);
  std::latch stopped(1);
  std::thread connection([&] {
    ZebStatementBegins();
    EXPECT_EQ(heartbeat().rows.size(), 1u);
    ZebStatementEnds();
    idle.count_down();
    stopped.wait();
  });
  idle.wait();
  // A hold left behind would keep the stop waiting for ever.
  stop();
  stopped.count_down();
  connection.join();
}

TEST_F(StatementHoldTest, AStopWaitsForTheStatementThatHoldsItsThread) {
  constexpr std::uint32_t kNone = 0;
  std::latch inside(1);
  std::latch mayEnd(1);
  std::atomic<std::uint32_t> connectionThread{kNone};
  std::atomic<std::uint32_t> stopperThread{kNone};
  std::atomic<bool> ended{false};
  std::atomic<bool> stopDone{false};
  std::atomic<bool> endedBeforeStopDone{false};
  std::thread connection([&] {
    connectionThread.store(CMThread::getCurrentThreadId());
    ZebStatementBegins();
    EXPECT_EQ(heartbeat().rows.size(), 1u);
    inside.count_down();
    mayEnd.wait();
    ended.store(true);
    ZebStatementEnds();
  });
  inside.wait();
  const std::uint32_t self = CMThread::getCurrentThreadId();
  std::thread stopper([&] {
    stopperThread.store(CMThread::getCurrentThreadId());
    stop();
    endedBeforeStopDone.store(ended.load());
    stopDone.store(true);
  });
  // The configuration's own threads leave; the statement's stays, and the stop waits.
  const auto isListed = [&](std::uint32_t id) { return id != kNone && configuration->findThread(&id) != nullptr; };
  EXPECT_TRUE(zebtest::waitUntil([&] {
    const int others = (isListed(self) ? 1 : 0) + (isListed(stopperThread.load()) ? 1 : 0);
    return isListed(connectionThread.load()) && configuration->getThreadTable().numThreads() == 1 + others;
  }));
  EXPECT_FALSE(stopDone.load());
  mayEnd.count_down();
  stopper.join();
  connection.join();
  EXPECT_TRUE(endedBeforeStopDone.load());
}

// The wake-up a connection gives with its pause: counted, and waited for by the
// connection's thread as its socket's wait would.
class WakeUp {
 public:
  std::function<void()> function() {
    return [this] {
      std::lock_guard<std::mutex> hold(mutex_);
      ++count_;
      woken_.notify_all();
    };
  }
  void await(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    woken_.wait(hold, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int count_ = 0;
};

TEST_F(StatementHoldTest, APauseKeepsTheObjectForTheNextStatement) {
  WakeUp wake;
  const std::function<void()> wakeUp = wake.function();
  std::thread connection([&] {
    ZebStatementBegins();
    CMRecoverableThread* const held = listed();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(heartbeat().rows.size(), 1u);
    ZebStatementPauses(&wakeUp);
    EXPECT_EQ(listed(), held) << "kept while the connection waits for its next statement";
    ZebStatementPauses(&wakeUp);  // woken for something else: still kept
    ZebStatementBegins();
    EXPECT_EQ(heartbeat().rows.size(), 1u);
    ZebStatementPauses(&wakeUp);
    EXPECT_EQ(listed(), held) << "the same object served the next statement";
    ZebStatementEnds();
    EXPECT_EQ(listed(), nullptr);
  });
  connection.join();
  EXPECT_EQ(wake.count(), 0);
}

// What a later statement must not inherit is never kept: the object goes as it would
// have without the hold.
TEST_F(StatementHoldTest, APauseKeepsNothingThatCarriesSomethingOrCannotBeWoken) {
  WakeUp wake;
  const std::function<void()> wakeUp = wake.function();
  std::thread connection([&] {
    ZebStatementBegins();
    ZebStatementPauses(nullptr);
    EXPECT_EQ(listed(), nullptr) << "without a wake-up";

    ZebStatementBegins();
    CMConfigEnvironment::setRecoveryEnvironment("TEST", "open frame");
    ZebStatementPauses(&wakeUp);
    EXPECT_NE(listed(), nullptr) << "the open frame keeps the object";
    CMConfigEnvironment::deleteRecoveryEnvironment();
    EXPECT_EQ(listed(), nullptr) << "let go by the pause: the frame's end takes the object out";
  });
  connection.join();
}

// Each connection's thread is a keeper of its own: the stop wakes every one of them, and
// finishes once each has let go on its wake-up (a kept object not let go would keep the
// stop waiting for ever).
TEST_F(StatementHoldTest, AStopAsksEveryPausedConnectionThroughItsOwnWakeUp) {
  constexpr int kConnections = 3;
  WakeUp wakes[kConnections];
  std::latch paused(kConnections);
  std::vector<std::thread> connections;
  for (WakeUp& wake : wakes) {
    connections.emplace_back([&] {
      const std::function<void()> wakeUp = wake.function();
      ZebStatementBegins();
      EXPECT_EQ(heartbeat().rows.size(), 1u);
      ZebStatementPauses(&wakeUp);
      EXPECT_NE(listed(), nullptr);
      paused.count_down();
      // The socket's wait, until the stop's wake-up; then the connection pauses again.
      wake.await(1);
      ZebStatementPauses(&wakeUp);
      EXPECT_EQ(listed(), nullptr);
    });
  }
  paused.wait();
  stop();
  for (std::thread& connection : connections) connection.join();
  for (WakeUp& wake : wakes) EXPECT_EQ(wake.count(), 1);
}

TEST_F(StatementHoldTest, AStatementBegunAfterTheAskingLetsTheKeptObjectGo) {
  WakeUp wake;
  const std::function<void()> wakeUp = wake.function();
  std::thread connection([&] {
    ZebStatementBegins();
    ZebStatementPauses(&wakeUp);
    // Asked (as for room in a full table) while the connection was busy elsewhere.
    configuration->getThreadTable().askKeepersToLetGo(false);
    ZebStatementBegins();
    CMRecoverableThread* const again = listed();
    ASSERT_NE(again, nullptr) << "the configuration still runs: the statement holds a thread object";
    EXPECT_EQ(heartbeat().rows.size(), 1u);
    ZebStatementPauses(&wakeUp);
    EXPECT_EQ(listed(), again) << "kept again after a transient asking";
    ZebStatementEnds();
    EXPECT_EQ(listed(), nullptr);
  });
  connection.join();
  EXPECT_EQ(wake.count(), 1);
}

}  // namespace statement_hold_test
