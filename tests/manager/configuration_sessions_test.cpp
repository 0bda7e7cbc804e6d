// The configuration's request bracket, thread bindings, idle work and user sessions, on
// the real configuration.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/config_mgr_thread.h"
#include "host/progress_report.h"
#include "manager/background_transaction.h"
#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/attribute_key.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_configuration.h"

namespace configuration_sessions_test {

// Holds the export at its first record until the test releases it.
class HeldExport : public zebhost::ProgressReport {
 public:
  void progress(std::size_t, std::size_t) override {
    if (seen_++ != 0) return;
    started.count_down();
    // Bounded only so that an export holding requests out fails instead of hanging.
    heldTooLong = released_.wait_for(std::chrono::minutes(1)) != std::future_status::ready;
  }
  void release() { release_.set_value(); }

  std::latch started{1};
  bool heldTooLong = false;

 private:
  int seen_ = 0;
  std::promise<void> release_;
  std::future<void> released_ = release_.get_future();
};

class ConfigurationSessionsTest : public ::testing::Test {
 protected:
  // The folder the configuration writes its exports to, for the tests that export.
  std::filesystem::path exportFolder() const { return std::filesystem::path(real.directory()) / "exports"; }
  // Starts the configuration with its exports in exportFolder() and a request of this
  // thread with the export `name` pending; the request's end, on the returned thread,
  // writes the export, which `held` holds at its start. Answers once it is held.
  std::thread endRequestWithHeldExport(const char* name, HeldExport& held) {
    exportDir_.emplace("ZEB_EXPORT_DIR", exportFolder().string());
    CMConfiguration& configuration = real.start();
    configuration.exports().setProgressReport(&held);
    configuration.background().startRequest(&token_);
    configuration.getRequestTracker().setPendingExport(name);
    std::thread ender([&configuration, this] { configuration.background().endRequest(&token_); });
    held.started.wait();
    return ender;
  }

  // A new session of the started configuration for `user`, its handle in `handle`; null
  // (and a failed check) when it cannot be defined or found.
  CMUserSession* defineSession(const char* user, CMConfigHandle& handle) {
    EXPECT_EQ(real->sessions().manager().defineNewSession(user, handle, nullptr, 0), 0u) << user;
    auto* session = dynamic_cast<CMUserSession*>(real->sessions().manager().findSession(handle));
    EXPECT_NE(session, nullptr) << user;
    return session;
  }

  zebtest::RealConfiguration real;

 private:
  std::optional<zebtest::ScopedSetting> exportDir_;
  int token_ = 0;
};

std::string firstLineOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST_F(ConfigurationSessionsTest, AnEndedSessionIsDeletedWhenTheLastRequestEnds) {
  CMConfiguration& configuration = real.start();
  CMConfigHandle handle;
  ASSERT_EQ(configuration.sessions().manager().defineNewSession("bob", handle, nullptr, 0), 0u);
  int first = 0;
  int second = 0;
  configuration.background().startRequest(&first);
  configuration.background().startRequest(&second);
  configuration.sessions().manager().endSession(handle);
  EXPECT_EQ(configuration.sessions().manager().findSession(handle), nullptr);
  EXPECT_EQ(configuration.items().removedItemCount(), 1u);
  configuration.background().endRequest(&first);
  EXPECT_EQ(configuration.items().removedItemCount(), 1u);
  configuration.background().endRequest(&second);
  EXPECT_EQ(configuration.items().removedItemCount(), 0u);
}

// A thread may still be bound to a session when its client ends it: a background thread
// takes over its creator's binding and lets go of it only when it runs. The session is
// deleted at the first idle point after that, never under the thread.
TEST_F(ConfigurationSessionsTest, AnEndedSessionStaysWhileAThreadIsStillBoundToIt) {
  CMConfiguration& configuration = real.start();
  CMConfigHandle handle;
  CMUserSession* session = defineSession("gina", handle);
  ASSERT_NE(session, nullptr);
  std::latch bound{1};
  std::promise<void> letGo;
  std::thread worker([&] {
    EXPECT_EQ(configuration.sessions().setActiveSession(handle), 1);
    bound.count_down();
    letGo.get_future().wait();
    configuration.sessions().setActiveSession(CMConfigHandle());
  });
  bound.wait();
  int first = 0;
  configuration.background().startRequest(&first);
  configuration.sessions().manager().endSession(handle);
  configuration.background().endRequest(&first);
  EXPECT_EQ(configuration.items().removedItemCount(), 1u) << "kept while the worker is bound to it";
  EXPECT_EQ(session->getBoundThreadCount(), 1);

  letGo.set_value();
  worker.join();
  int second = 0;
  configuration.background().startRequest(&second);
  configuration.background().endRequest(&second);
  EXPECT_EQ(configuration.items().removedItemCount(), 0u);
}

TEST_F(ConfigurationSessionsTest, AnIdleSessionTimesOutAfterSixHundredSeconds) {
  CMConfiguration& configuration = real.start();
  CMConfigHandle handle;
  CMUserSession* session = defineSession("carol", handle);
  ASSERT_NE(session, nullptr);
  const CMTime heartbeat = session->getLastHeartbeat();
  struct Case {
    long after;
    bool ended;
  };
  for (const Case& c : {Case{600, false}, Case{601, true}}) {
    SCOPED_TRACE(c.after);
    configuration.sessions().setClock([&] { return heartbeat + c.after; });
    configuration.background().startRequest(nullptr);
    configuration.sessions().manager().scanForTimedOutSessions();
    EXPECT_EQ(configuration.sessions().manager().findSession(handle) == nullptr, c.ended);
    configuration.background().endRequest(nullptr);
  }
  EXPECT_EQ(configuration.items().removedItemCount(), 0u);
}

TEST_F(ConfigurationSessionsTest, APendingExportIsWrittenOnceWhenTheLastRequestEnds) {
  const std::filesystem::path folder = exportFolder();
  zebtest::ScopedSetting exportDir("ZEB_EXPORT_DIR", folder.string());
  CMConfiguration& configuration = real.start();
  int token = 0;
  configuration.background().startRequest(&token);
  configuration.getRequestTracker().setPendingExport("SNAPSHOT");
  configuration.background().startRequest(nullptr);
  configuration.background().endRequest(nullptr);
  configuration.background().endRequest(&token);
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  const std::filesystem::path file = std::filesystem::directory_iterator(folder)->path();
  std::filesystem::remove(file);
  configuration.background().startRequest(&token);
  configuration.background().endRequest(&token);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ConfigurationSessionsTest, ARequestStartedFromAnotherThreadWhileTheExportRunsIsNotHeldUp) {
  HeldExport held;
  std::thread ender = endRequestWithHeldExport("DURING", held);
  CMConfiguration& configuration = *real;
  const std::filesystem::path folder = exportFolder();
  // Another thread's request starts, works and ends, the last one again, while the
  // export is held: none of it waits for the export, and no second export starts.
  std::thread other([&] {
    int request = 0;
    configuration.background().startRequest(&request);
    EXPECT_EQ(configuration.getRequestTracker().activeRequestCount(), 1);
    CMConfigHandle handle;
    EXPECT_EQ(configuration.sessions().manager().defineNewSession("gina", handle, nullptr, 0), 0u);
    configuration.background().endRequest(&request);
  });
  other.join();
  held.release();
  ender.join();
  EXPECT_FALSE(held.heldTooLong);
  EXPECT_EQ(firstLineOf(folder / "DURING"), "$EXPORT$\r");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(ConfigurationSessionsTest, TheShutdownLetsARunningExportFinish) {
  HeldExport held;
  std::thread ender = endRequestWithHeldExport("LAST", held);
  const std::filesystem::path folder = exportFolder();
  std::thread stopper([&] { real.stop(); });
  held.release();
  stopper.join();
  ender.join();
  EXPECT_FALSE(held.heldTooLong);
  EXPECT_EQ(firstLineOf(folder / "LAST"), "$EXPORT$\r") << "the database stayed until the export ended";
}

TEST_F(ConfigurationSessionsTest, TheFactoryBuildsSessionsAndSearchTransactions) {
  CMConfiguration& configuration = real.start();
  CMConfigItem* item =
      configuration.items().createNewItem({.type = CMObjectType(66), .resourceType = CMResourceType(1)}).item;
  auto* search = dynamic_cast<CMBackgroundSearchTransaction*>(item);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(configuration.directory().find(search->getHandle(), {.load = false, .verify = false}), search);
  CMConfigHandle handle;
  ASSERT_EQ(configuration.sessions().manager().defineNewSession("dave", handle, nullptr, 0), 0u);
  EXPECT_NE(dynamic_cast<CMUserSession*>(configuration.directory().find(handle, {.load = false, .verify = false})), nullptr);
}

TEST_F(ConfigurationSessionsTest, ASessionBoundByHandleHoldsOnAHostThreadUntilLetGo) {
  CMConfiguration& configuration = real.start();
  CMConfigHandle handle;
  CMUserSession* session = defineSession("erin", handle);
  ASSERT_NE(session, nullptr);
  std::thread host([&] {
    EXPECT_EQ(configuration.sessions().setActiveSession(handle), 1);
    // Work inside the manager opens and closes frames; the binding outlives them.
    configuration.background().startRequest(nullptr);
    configuration.background().endRequest(nullptr);
    EXPECT_EQ(configuration.sessions().getActiveSession(), session);
    EXPECT_EQ(configuration.getRequestTracker().getActiveSessionHandle(), handle);
    EXPECT_EQ(configuration.sessions().getActiveSessionUserId(), "erin");
    EXPECT_EQ(session->getBoundThreadCount(), 1);
    configuration.sessions().setActiveSession(CMConfigHandle());
    EXPECT_EQ(configuration.sessions().getActiveSession(), nullptr);
    EXPECT_EQ(session->getBoundThreadCount(), 0);
  });
  host.join();
  EXPECT_EQ(configuration.sessions().setActiveSession(CMConfigHandle::createPermanentHandle(CMObjectType(35), 999999)), 0);
  EXPECT_EQ(configuration.sessions().getActiveSession(), nullptr);
}

TEST_F(ConfigurationSessionsTest, AHostThreadEndingWithABoundSessionDoesNotHoldUpTheShutdown) {
  CMConfiguration& configuration = real.start();
  CMConfigHandle handle;
  CMUserSession* session = defineSession("frank", handle);
  ASSERT_NE(session, nullptr);
  std::thread host([&] { EXPECT_EQ(configuration.sessions().setActiveSession(handle), 1); });
  host.join();
  // The thread's end let go of the session.
  EXPECT_EQ(session->getBoundThreadCount(), 0);
  // The calling thread still holds its own binding when the configuration goes.
  EXPECT_EQ(configuration.sessions().setActiveSession(handle), 1);
  real.stop();
}

TEST_F(ConfigurationSessionsTest, WorkUnitsOfTwoThreadsCommitApart) {
  CMConfiguration& configuration = real.start();
  std::latch bothOpen(2);
  CMItemWorkUnit* units[2] = {nullptr, nullptr};
  int results[2] = {-1, -1};
  auto work = [&](int i) {
    units[i] = configuration.store().getWorkUnit();
    bothOpen.arrive_and_wait();
    results[i] = configuration.store().doneWithWorkUnit(i == 0 ? 1 : 0);
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_NE(units[0], units[1]);
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 0);
}

// A system group named by attribute 5, which the framework's application gives the
// security profile name "CSG." and its name.
class NamedGroup : public CMConfigItem {
 public:
  explicit NamedGroup(const CMConfiguration::ItemSpec& spec)
      : CMConfigItem(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr,
                     spec.modelInherited) {}
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(5, 0); }
};

// External security on the real configuration: the setting turns access checking on, the
// profile file in the data folder decides per user, an answer is cached, and the
// 300-second purge of the sessions reads the file again, so a changed file decides the
// questions asked after it. The clocks are the test's.
TEST_F(ConfigurationSessionsTest, ExternalSecurityDecidesFromTheProfileFileAndSeesItChangedAfterThePurge) {
  zebtest::ScopedSetting security("ZEB_EXT_SECURITY", "RODEZAD");
  const std::filesystem::path profiles = std::filesystem::path(real.directory()) / "RODEZAD.TXT";
  std::ofstream(profiles, std::ios::binary) << "CSG.*;1 alice 4\n";
  // Starts at the system's now, which the sessions' first heartbeat takes.
  zebtest::ScopedItemClock clock{CMTime()};
  CMConfiguration::Options options;
  options.itemMaker = [](const CMConfiguration::ItemSpec& spec) -> CMConfigItem* {
    return spec.type.getType() == 1 ? new NamedGroup(spec) : nullptr;
  };
  CMConfiguration& configuration = real.start(options);
  configuration.sessions().setClock([&clock] { return clock.now(); });
  ASSERT_EQ(configuration.sessions().isAccessCheckingEnabled(), 1);

  const CMItemMade made =
      configuration.items().createNewItem({.type = CMObjectType(1), .attributeText = "<5;0;1;GRP;>"});
  CMConfigItem* group = made.item;
  ASSERT_NE(group, nullptr) << static_cast<unsigned>(made.code);
  CMConfigHandle alice;
  CMConfigHandle bob;
  ASSERT_NE(defineSession("alice", alice), nullptr);
  ASSERT_NE(defineSession("bob", bob), nullptr);
  auto modifyAs = [&](const CMConfigHandle& user) {
    EXPECT_EQ(configuration.sessions().setActiveSession(user), 1);
    const unsigned answer = group->isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                                        CMAuthorizationRequest::kGranularityItem, 0, nullptr);
    configuration.sessions().setActiveSession(CMConfigHandle());
    return answer;
  };
  constexpr unsigned kRefused = 0x4217CF;
  EXPECT_EQ(modifyAs(alice), 0u);
  EXPECT_EQ(modifyAs(bob), kRefused);

  std::ofstream(profiles, std::ios::binary | std::ios::trunc) << "CSG.*;1 alice 4 bob 4\n";
  clock.advance(200);
  EXPECT_EQ(modifyAs(bob), kRefused) << "the cached answer, and the file is read only at the purge";
  clock.advance(301);
  configuration.sessions().manager().scanForTimedOutSessions();
  EXPECT_EQ(modifyAs(bob), 0u) << "read again at the purge, which dropped the old answer";
  // Emptied, the file protects nothing: clients are refused until it holds profiles.
  // (Alice's answer went with the last purge; the sessions stay within their 600 s.)
  std::ofstream(profiles, std::ios::binary | std::ios::trunc) << "";
  clock.advance(1);
  configuration.sessions().manager().scanForTimedOutSessions();
  EXPECT_EQ(modifyAs(alice), kRefused);
}

}  // namespace configuration_sessions_test
