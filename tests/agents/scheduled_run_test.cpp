// Scheduled runs on the real configuration, over targets the test controls (their local
// clocks, what their part adds to the error set, whether it throws), on an injected
// clock: when an update is due, the order and windows of its targets, stopping, late
// and quiesced members, the status from the target results, rescheduling, and the
// recovery of a run cut short by a stop. Window waits go through an injected sleeper
// that moves the clock, so no test waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/scheduled_update.h"
#include "agents/selection_group.h"
#include "agents/update_launcher.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/lock.h"
#include "foundation/return_codes.h"
#include "manager/background_error_queue.h"
#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "tests/support/framework_thread.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_time_zone.h"

namespace scheduled_run_test {

using zebtest::RealConfiguration;

// The injected clock starts at this fixed instant, and windows and system clocks are given as
// offsets from it, so the outcome does not depend on the real date.
constexpr CMTime::Seconds kNow = 4000000000;
constexpr CMTime::Seconds kHour = 3600;
constexpr CMTime::Seconds kMinute = 60;

// A target whose part the test scripts and records: its local clock (ahead of the
// server's by `ahead`, or unknown), the errors its part adds, its answer, a throw.
class Target : public CMConfigItem {
 public:
  Target(const CMItemSpec& spec, CMConfiguration* configuration)
      : CMConfigItem(spec.type, spec.handle, spec.parent, nullptr, spec.attributeText, configuration, 0) {}

  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  // The table-driven tests make targets of the same name again for their next case, under the same
  // root and in the same configuration.
  int uniqueNameNotRequired() const override { return 1; }
  // Follows the injected clock, so a window wait that moves that clock moves the target's time
  // too. Without an offset the answer is 0 and the time is left as it was; with -600 at kNow the
  // time is kNow - 600.
  int getLocalTime(CMTime& time) override {
    if (!ahead) return 0;
    time = CMConfigItemAttributeSet::now() + *ahead;
    return 1;
  }
  // Plays the target's part in a fixed order: journal, type, hook, throw, errors, answer. A target
  // that throws is therefore already in the journal, and one missing from the journal was not
  // called at all.
  int executeScheduledUpdate(CMScheduledUpdateItem*, CMTime&, CMTime&, int, int, CMSchedUpdateErrorSet* errors,
                             int type) override {
    {
      std::lock_guard<std::mutex> lock(*journalMutex);
      journal->push_back(getNameText(40));
    }
    typesSeen.push_back(type);
    if (onRun) onRun();
    if (throws) throw CMException(CMReturnCode::_ReturnCode(6555), 1);
    // The errors are filed under the target's own handle. By the expectations below, one of them
    // gives result 4 in an update of type 2, but 8 under kViewDiscrepancies if the answer is still
    // 1.
    for (int i = 0; i < errorsAdded; ++i) {
      errors->insert(new CMDefError(getHandle(), 6620, 0, nullptr, CMDefError::kSeverityDefault, CMResourceType(0),
                                    CMObjectType(0), 0));
    }
    return answer;
  }

  // Seconds added to the server's clock; empty means the time cannot be told. A negative value
  // opens the window later: at -1200 a start of kNow is reached when the server's clock shows kNow
  // + 1200.
  std::optional<CMTime::Seconds> ahead = 0;
  int errorsAdded = 0;
  int answer = 1;
  bool throws = false;
  std::function<void()> onRun;
  std::vector<int> typesSeen;
  // The item maker fills in both pointers right after construction. executeScheduledUpdate uses
  // them unchecked, so a target made in another way must get them before it runs.
  std::vector<std::string>* journal = nullptr;
  std::mutex* journalMutex = nullptr;
};

std::string timeValue(CMTime::Seconds seconds) {
  CMAttribute attribute(48, 0);
  CMTime(seconds).getAttr(attribute);
  std::string text;
  attribute.getValue(text, 0);
  return text;
}

// Starts a real configuration whose systems, groups and resources are scripted Targets, with a
// session as scheduler and a sleeper that moves the clock. A test makes targets, puts them in an
// enabled update, runs it, and then compares results(), ran(), sleeps and errorCodes().
class ScheduledRunTest : public ::testing::Test {
 protected:
  ScheduledRunTest() {
    real.setSqlPath(RealConfiguration::Path::kOpen);
    CMConfiguration::Options options;
    // Only groups, systems and resources are replaced. Null for another type leaves the item to
    // the configuration, which is how the scheduled updates and selection groups under test are
    // the real classes.
    options.itemMaker = [this](const CMItemSpec& spec) -> CMConfigItem* {
      const int type = spec.type.getType();
      if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kManagedSystem &&
          type != CMObjectType::kResource) {
        return nullptr;
      }
      auto* target = new Target(spec, real.get());
      target->journal = &journal;
      target->journalMutex = &journalMutex;
      return target;
    };
    real.start(options);
    // A run works under a background session of its scheduler: its errors are kept for
    // the clients.
    CMSessionManager& sessions = real->sessions().manager();
    CMConfigHandle handle;
    sessions.defineNewSession("OPERATOR1", handle, nullptr, 1);
    CMUserSession* session = sessions.findSession(handle);
    EXPECT_NE(session, nullptr);
    if (session != nullptr) {
      session->setAffinity(CMAffinity("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
      session->setAuthorizationExempt(1);
      session->setMode(1);
      real->sessions().setActiveSession(session);
    }
    previousSleeper = CMSelectionGroup::setWindowSleeper([this](std::chrono::milliseconds step) {
      // Whole seconds only: a step below one second would be recorded as 0 and leave the clock
      // where it is, so the wait would make no progress.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(step).count();
      sleeps.push_back(seconds);
      clock.advance(seconds);
      // Called after the clock has moved, with the step number counted from 1, so a hook can
      // change the update or the configuration between two looks at the window.
      if (onSleep) onSleep(static_cast<int>(sleeps.size()));
    });
  }
  // The sleeper is put back because its lambda holds this fixture. The configuration is stopped
  // here and not left to its own destructor, since its items point at the journal and the mutex,
  // which are declared after it and would be destroyed first.
  ~ScheduledRunTest() override {
    CMSelectionGroup::setWindowSleeper(previousSleeper);
    real->sessions().setActiveSession(static_cast<CMSessionItem*>(nullptr));
    real.stop();
  }

  // A target below the one root the configuration frees at its stop.
  Target* target(const std::string& name, int type = CMObjectType::kResource) {
    if (root == nullptr) root = zebtest::makeStoredItem(*real, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;ROOT;>");
    auto* item = dynamic_cast<Target*>(zebtest::makeStoredItem(*real, root, type, "<8;0;1;" + name + ";>"));
    EXPECT_NE(item, nullptr);
    return item;
  }
  // A last of 0 leaves the change group open so that more attributes can join it; 1 closes it.
  // Returns the item's code, 0 when the value was taken.
  static unsigned set(CMConfigItem& item, short number, const std::string& value, int last = 0) {
    CMAttribute attribute(number, 0);
    attribute.setValue(value.c_str());
    return item.setAttribute(attribute, last, 0, nullptr);
  }
  // An enabled update of the type over the targets, its window [start, latest] on the
  // server's clock (time zone 1) unless told otherwise.
  CMScheduledUpdate* update(const std::vector<Target*>& targets, int type = 2, int zone = 1,
                            CMTime::Seconds start = kNow, CMTime::Seconds latest = kNow + kHour,
                            int continueAfterFailure = 2) {
    auto* item = dynamic_cast<CMScheduledUpdate*>(zebtest::makeStoredItem(*real, nullptr, 33, ""));
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return nullptr;
    // The clock is chosen before the times: a new update is on the workstation's clock, and a time
    // entered under that setting is converted from it. Committed here, the choice covers both ends
    // of the window.
    EXPECT_EQ(set(*item, 57, std::to_string(zone), 1), 0u);
    std::string handles;
    for (const Target* t : targets) handles += (handles.empty() ? "" : ",") + std::string(t->getHandle().externText().c_str());
    set(*item, 41, handles);
    set(*item, 48, timeValue(start));
    set(*item, 49, timeValue(latest));
    set(*item, 61, std::to_string(continueAfterFailure));
    set(*item, 69, std::to_string(type));
    // Enabling comes last, and closes the group, because it checks the targets listed above.
    EXPECT_EQ(set(*item, 60, "1", 1), 0u);
    return item;
  }
  // One result per target in the caller's order, whatever order they ran in. The tests expect 0
  // for nothing recorded, 1 success, 2 too late, 3 not reached, 4 failed, 5 a run refused for a
  // missing member, 6 cut off by a quiesce or stop, 7 disabled while waiting, and 8 a discrepancy.
  std::vector<int> results(const CMScheduledUpdate& item, const std::vector<Target*>& targets) {
    std::vector<int> out;
    for (const Target* t : targets) out.push_back(item.getUpdateResult(t->getHandle()));
    return out;
  }
  static int number(const CMConfigItem& item, short attribute) {
    return item.getAttributeSet().getNumericAttributeValue(CMAttributeKey(attribute, 0));
  }
  static std::string text(const CMConfigItem& item, short attribute) {
    // The attribute found is a pointer into the set, so the hold covers both the search and the
    // copy. Absent and empty attributes both come back as an empty text.
    CMAttributeSetHold hold(item.getAttributeSet(), kLockShared);
    const CMAttribute* found = item.getAttributeSet().findAttrKey(CMAttributeKey(attribute, 0));
    std::string value;
    if (found != nullptr && found->getCount() > 0) found->getValue(value, 0);
    return value;
  }
  // The codes of the background errors queued so far, taken off the queue.
  std::vector<unsigned> errorCodes() {
    // Reading empties the queue, so tests also call this just before the step they check, to drop
    // what the setup has posted.
    std::vector<unsigned> codes;
    while (auto error = real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr)) {
      codes.push_back(error->getReturnCode().getErrorCode());
    }
    return codes;
  }
  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> lock(journalMutex);
    return journal;
  }

  zebtest::ScopedTimeZone zone{"UTC"};
  zebtest::ScopedItemClock clock{CMTime(kNow)};
  RealConfiguration real;
  CMConfigItem* root = nullptr;
  std::mutex journalMutex;
  std::vector<std::string> journal;
  std::vector<long long> sleeps;
  std::function<void(int)> onSleep;
  CMSelectionGroup::WindowSleeper previousSleeper;
};

TEST_F(ScheduledRunTest, ReadyOnceTheStartIsReachedOnTheRightClock) {
  struct Case {
    const char* what;
    int zone;
    CMTime::Seconds startFromNow;
    std::vector<std::optional<CMTime::Seconds>> clocksAhead;
    int ready;
  };
  // The start is inclusive on the server's clock. In zone 3 the systems' own clocks count: with
  // the start 30 seconds off, a system 45 seconds ahead already reads past it and one is enough,
  // while 10 ahead is still 20 short. A clock that cannot be read does not make the update due,
  // even at its start.
  const Case cases[] = {
      {"server clock, a second early", 1, 1, {0}, 0},
      {"server clock, on the second", 1, 0, {0}, 1},
      {"one system past the start is enough", 3, 30, {-60, 45}, 1},
      {"every system before the start", 3, 30, {-60, 10}, 0},
      {"no system tells its time", 3, 0, {std::nullopt}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Target*> targets;
    for (const auto& ahead : c.clocksAhead) {
      targets.push_back(target("T" + std::to_string(targets.size())));
      targets.back()->ahead = ahead;
    }
    CMScheduledUpdate* item = update(targets, 2, c.zone, kNow + c.startFromNow, kNow + kHour);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->areYouReadyToRun(), c.ready);
    // Only the early case on the server's clock gets here: its start is one second off, so moving
    // the clock by that second must make it due.
    if (!c.ready && c.zone != 3) {
      clock.advance(c.startFromNow);
      EXPECT_EQ(item->areYouReadyToRun(), 1) << "a second later";
      clock.advance(-c.startFromNow);
    }
  }
}

TEST_F(ScheduledRunTest, NotReadyWhenDisabledRunOrBusy) {
  Target* one = target("ONE");
  CMScheduledUpdate* disabled = update({one});
  set(*disabled, 60, "2", 1);
  EXPECT_EQ(disabled->areYouReadyToRun(), 0);

  CMScheduledUpdate* held = update({one});
  ASSERT_EQ(held->areYouReadyToRun(), 1);
  // Another thread holds the update's lock: the answer comes at once.
  std::latch taken(1);
  std::latch release(1);
  std::thread holder([&] {
    CMItemHold hold(*held, kLockExclusive);
    taken.count_down();
    release.wait();
  });
  taken.wait();
  // The holder lets go only after this call has returned, so an answer that waited for the lock
  // would hang the test.
  EXPECT_EQ(held->areYouReadyToRun(), 0);
  release.count_down();
  holder.join();
  EXPECT_EQ(held->areYouReadyToRun(), 1);
}

TEST_F(ScheduledRunTest, ADeletedTargetSystemDisablesTheSchedule) {
  Target* kept = target("KEPT");
  Target* gone = target("GONE");
  // An hour past the start on its own clock, this system alone would make the update due; the 0
  // below comes from its deleted neighbour.
  kept->ahead = kHour;
  CMScheduledUpdate* item = update({kept, gone}, 2, 3, kNow, kNow + 2 * kHour);
  errorCodes();
  {
    CMWorkUnitScope work(real.get());
    ASSERT_EQ(gone->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  }
  EXPECT_EQ(item->areYouReadyToRun(), 0);
  EXPECT_EQ(item->isEnabled(), 0);
  EXPECT_EQ(errorCodes(), std::vector<unsigned>{6501});
}

TEST_F(ScheduledRunTest, TargetsRunInWindowOrderOnTheirOwnClocks) {
  // Windows opening at 10:20, 10:00 and 10:10 on the server's clock: each system's
  // clock is behind by that much.
  Target* first = target("AT1020");
  Target* second = target("AT1000");
  Target* third = target("AT1010");
  first->ahead = -20 * kMinute;
  second->ahead = 0;
  third->ahead = -10 * kMinute;
  CMScheduledUpdate* item = update({first, second, third}, 2, 3, kNow, kNow + kHour);
  EXPECT_EQ(item->execute(), 0u);
  EXPECT_EQ(ran(), (std::vector<std::string>{"AT1000", "AT1010", "AT1020"}));
  EXPECT_EQ(results(*item, {first, second, third}), (std::vector<int>{1, 1, 1}));
  long long waited = 0;
  // The wait is cut into steps of at most 10 seconds, so a change made meanwhile is noticed soon.
  // AT1000 needs none and the others open at 600 and 1200 seconds; the steps add up to 1200 and
  // not 1800, because the second wait starts from where the first left the clock.
  for (long long step : sleeps) {
    EXPECT_LE(step, 10);
    EXPECT_GT(step, 0);
    waited += step;
  }
  EXPECT_EQ(waited, 20 * kMinute);
  EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kSuccess);
  EXPECT_EQ(item->isEnabled(), 0);
  // The expiration is counted from the end of the run and not from the latest time: the last
  // target ran at kNow + 1200 seconds, to which the default 5 days are added.
  EXPECT_EQ(text(*item, 62), timeValue(kNow + 20 * kMinute + 5 * 86400));
  // The run's selection group went with the run.
  EXPECT_EQ(real->directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), nullptr);
}

TEST_F(ScheduledRunTest, AClockThatCannotBeReadRunsAtItsTurnAndOnDemandNeverWaits) {
  Target* unknown = target("UNKNOWN");
  Target* later = target("LATER");
  unknown->ahead = std::nullopt;
  later->ahead = -kHour / 2;
  // LATER is half an hour behind, so it reaches the start of kNow + 1 hour after 90 minutes, and
  // its window closes after 150. UNKNOWN has no clock to wait for and goes first, though listed
  // second.
  CMScheduledUpdate* item = update({later, unknown}, 2, 3, kNow + kHour, kNow + 2 * kHour);
  EXPECT_EQ(item->execute(), 0u);
  EXPECT_EQ(ran(), (std::vector<std::string>{"UNKNOWN", "LATER"}));

  journal.clear();
  sleeps.clear();
  // The window is 10 hours off, yet with attribute 67 set to 1 the run ignores it and takes the
  // targets in list order without one sleep.
  CMScheduledUpdate* onDemand = update({later, unknown}, 2, 3, kNow + 10 * kHour, kNow + 11 * kHour);
  set(*onDemand, 67, "1", 1);
  set(*onDemand, 60, "1", 1);
  EXPECT_EQ(onDemand->execute(), 0u);
  EXPECT_EQ(ran(), (std::vector<std::string>{"LATER", "UNKNOWN"}));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(ScheduledRunTest, StopOnFailureLeavesTheRestUnrun) {
  struct Case {
    int continueAfterFailure;
    std::vector<int> results;
    std::vector<std::string> ran;
  };
  // A value of 2 stops at the first failure: M1 fails with 4, and M2 to M4 get 3 without being
  // called. With 1 all five run. The run as a whole has failed in both cases.
  const Case cases[] = {
      {2, {1, 4, 3, 3, 3}, {"M0", "M1"}},
      {1, {1, 4, 1, 1, 1}, {"M0", "M1", "M2", "M3", "M4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.continueAfterFailure);
    journal.clear();
    std::vector<Target*> members;
    for (int i = 0; i < 5; ++i) members.push_back(target("M" + std::to_string(i)));
    members[1]->errorsAdded = 1;
    CMScheduledUpdate* item = update(members, 2, 1, kNow, kNow + kHour, c.continueAfterFailure);
    EXPECT_EQ(item->execute(), cmrc::wide(CMScheduledUpdate::kRunFailed));
    EXPECT_EQ(results(*item, members), c.results);
    EXPECT_EQ(ran(), c.ran);
    EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kFailed);
  }
}

TEST_F(ScheduledRunTest, TheStatusFollowsTheTargetResults) {
  struct Case {
    std::vector<int> errors;   // per target
    std::vector<int> answers;  // per target
    std::vector<int> results;
    int status;
    unsigned code;
  };
  // In this type an error with answer 1 is a discrepancy (8) and with answer 0 a failure (4). The
  // second row has both, and the failure decides the status; a discrepancy without a failure still
  // returns code 0.
  const Case cases[] = {
      {{0, 1, 0}, {1, 1, 1}, {1, 8, 1}, CMScheduledUpdate::kDiscrepancyFound, 0},
      {{0, 1, 1}, {1, 0, 1}, {1, 4, 8}, CMScheduledUpdate::kFailed, cmrc::wide(CMScheduledUpdate::kRunFailed)},
      {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, CMScheduledUpdate::kSuccess, 0},
  };
  for (const Case& c : cases) {
    std::vector<Target*> members;
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      members.push_back(target("D" + std::to_string(i)));
      members.back()->errorsAdded = c.errors[i];
      members.back()->answer = c.answers[i];
    }
    CMScheduledUpdate* item = update(members, CMScheduledUpdateItem::kViewDiscrepancies, 1, kNow, kNow + kHour, 1);
    EXPECT_EQ(item->execute(), c.code);
    EXPECT_EQ(results(*item, members), c.results);
    EXPECT_EQ(item->getScheduleStatus(), c.status);
    EXPECT_EQ(members[0]->typesSeen, std::vector<int>{CMScheduledUpdateItem::kViewDiscrepancies});
  }
}

TEST_F(ScheduledRunTest, LateMembersGetOneNoticeAndTheOthersRun) {
  // The update's window is the systems' own: a system two hours ahead has already
  // passed the latest time.
  Target* early = target("EARLY");
  Target* lateOne = target("LATE1");
  Target* lateTwo = target("LATE2");
  lateOne->ahead = 2 * kHour;
  lateTwo->ahead = 3 * kHour;
  CMScheduledUpdate* item = update({early, lateOne, lateTwo}, 2, 3, kNow, kNow + kHour, 1);
  errorCodes();
  // Lateness is enough to fail the run, although the one target that was called succeeded: LATE1
  // reads kNow + 7200 against a latest time of kNow + 3600.
  EXPECT_EQ(item->execute(), cmrc::wide(CMScheduledUpdate::kRunFailed));
  EXPECT_EQ(results(*item, {early, lateOne, lateTwo}), (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(ran(), std::vector<std::string>{"EARLY"});
  const std::vector<unsigned> codes = errorCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 6504u), 1);
}

// Three members, the second and third waiting for their windows; what happens at the
// third window step ends the run there.
class WaitingRunTest : public ScheduledRunTest {
 protected:
  void runWith(const std::function<void(CMScheduledUpdate&)>& atThirdStep) {
    Target* now = target("NOW");
    Target* waiting = target("WAITING");
    Target* after = target("AFTER");
    waiting->ahead = -kHour / 2;
    // One second further behind than WAITING, so their order is certain and AFTER is the member
    // not reached.
    after->ahead = -kHour / 2 - 1;
    item = update({now, waiting, after}, 2, 3, kNow, kNow + kHour, 1);
    errorCodes();
    onSleep = [&](int step) {
      if (step == 3) atThirdStep(*item);
    };
    item->execute();
    // The hook refers to this call's parameter, so it must not outlive the call.
    onSleep = nullptr;
  }
  // The recorded results in the order they were recorded (read without finding the
  // targets, which a quiescing configuration no longer answers).
  std::vector<std::string> recorded() const {
    std::vector<std::string> out;
    CMAttributeSetHold hold(item->getAttributeSet(), kLockShared);
    if (const CMAttribute* results = item->getAttributeSet().findAttrKey(CMAttributeKey(51, 0))) {
      for (int i = 0; i < results->getCount(); ++i) {
        std::string value;
        results->getValue(value, i);
        out.push_back(value);
      }
    }
    return out;
  }
  CMScheduledUpdate* item = nullptr;
};

TEST_F(WaitingRunTest, ADisableWhileWaitingIsSeenAtTheNextStep) {
  runWith([this](CMScheduledUpdate& update) { set(update, 60, "2", 1); });
  // There is no fourth sleep: the run looks at the update again before it waits on.
  EXPECT_EQ(sleeps.size(), 3u);
  // NOW had finished, WAITING takes the reason for the stop, and AFTER was not reached.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", "7", "3"}));
  EXPECT_EQ(ran(), std::vector<std::string>{"NOW"});
  const std::vector<unsigned> codes = errorCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 6505u), 1);
  EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kFailed);
}

TEST_F(WaitingRunTest, AQuiesceWhileWaitingIsSeenAtTheNextStep) {
  runWith([this](CMScheduledUpdate&) { real->startQuiesce(CMReturnCode(CMReturnCode::kWorkEnded)); });
  EXPECT_EQ(sleeps.size(), 3u);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", "6", "3"}));
  EXPECT_EQ(ran(), std::vector<std::string>{"NOW"});
}

TEST_F(ScheduledRunTest, AThrowingTargetHasFailedOnItsThreadAndOnTheCallers) {
  // The two types stand for the two ways a target is called, on a thread of its own and on the
  // caller's. Either way the exception must stay with its target: S1 fails with 4, while S0 and S2
  // still succeed.
  for (int type : {CMObjectType::kManagedSystem, CMObjectType::kResource}) {
    SCOPED_TRACE(type);
    std::vector<Target*> members;
    for (int i = 0; i < 3; ++i) members.push_back(target("S" + std::to_string(i), type));
    members[1]->throws = true;
    CMScheduledUpdate* item = update(members, 2, 1, kNow, kNow + kHour, 1);
    errorCodes();
    EXPECT_EQ(item->execute(), cmrc::wide(CMScheduledUpdate::kRunFailed));
    EXPECT_EQ(results(*item, members), (std::vector<int>{1, 4, 1}));
    EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kFailed);
    const std::vector<unsigned> codes = errorCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 6555u), 1);
  }
}

// A lookup by name holds the handle registry while it waits for each update it reads;
// a run registers its group in that registry. The run must not hold the update's lock
// while it waits for the registry, or the two wait on each other.
TEST_F(ScheduledRunTest, ARunWaitingForTheRegistryLeavesTheUpdateToALookupHoldingIt) {
  const std::vector<Target*> members{target("R0"), target("R1")};
  CMScheduledUpdate* item = update(members);
  ASSERT_NE(item, nullptr);
  CMConfigMgrLock& registry = real->configLock(CMConfiguration::kHandleRegistryLock);
  std::latch registryHeld(1);
  std::latch readItem(1);
  bool lookupRead = false;
  zebtest::FrameworkThread lookup([&] {
    CMLockGuard names(registry, kLockShared);
    registryHeld.count_down();
    readItem.wait();
    // Tried without waiting, so that a run holding the item fails the test instead of
    // hanging it; the registry goes back either way and the run ends.
    lookupRead = zebtest::waitUntil([&] { return CMItemHold(*item, kLockShared, kLockNoWait).granted(); });
  });
  // The run must not start before the lookup has the registry, or it could register its group
  // unhindered and the two would not meet.
  registryHeld.wait();
  unsigned code = 1;
  bool runRefused = false;
  zebtest::FrameworkThread run(
      [&] {
        try {
          code = item->execute();
        } catch (const CMException&) {
          runRefused = true;
        }
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  // The run now waits for the registry to register its group.
  EXPECT_TRUE(zebtest::waitUntil([&] { return registry.getWaiterCount() == 1; }));
  // Only now does the lookup ask for the update's lock, with the run already queued for the
  // registry. Letting it go on earlier could have it finish before the run holds anything.
  readItem.count_down();
  lookup.join();
  run.join();
  EXPECT_TRUE(lookupRead);
  EXPECT_FALSE(runRefused);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kSuccess);
  EXPECT_EQ(results(*item, members), (std::vector<int>{1, 1}));
}

TEST_F(ScheduledRunTest, AMissingMemberStopsTheRunBeforeItStarts) {
  Target* one = target("ONE");
  Target* two = target("TWO");
  CMScheduledUpdate* item = update({one, two});
  errorCodes();
  // The group is driven directly, since the update's own target list passes over a handle that
  // names no item.
  std::unique_ptr<CMConfigItem> group(
      real->items()
          .createNewItem({.type = CMObjectType(CMObjectType::kSelectionGroup), .checkAffinity = true})
          .item);
  ASSERT_NE(group, nullptr);
  const CMConfigHandle missing = CMConfigHandle::createPermanentHandle(CMObjectType::kResource, 999999);
  set(*group, 16,
      std::string(one->getHandle().externText().c_str()) + "," + missing.externText().c_str() + "," +
          two->getHandle().externText().c_str());
  CMTime start(kNow);
  CMTime end(kNow + kHour);
  // The window is already open, so ONE would have run at once had the members been checked one by
  // one. The list is checked as a whole first, and ONE gets the same 5 as TWO.
  EXPECT_EQ(group->executeScheduledUpdate(item, start, end, 0, 1, nullptr, 2), 0);
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(results(*item, {one, two}), (std::vector<int>{5, 5}));
  EXPECT_EQ(errorCodes(), std::vector<unsigned>{6030});
}

TEST_F(ScheduledRunTest, ReschedulingMovesTheWindowOnceAndKeepsAHistoryCopy) {
  struct Case {
    const char* what;
    int how;
    int hours;
    CMTime::Seconds windowFromNow;
    CMTime::Seconds shift;
    int result;  // of the one target
  };
  // A window long past makes a late target, a failed run, and still one week's move.
  const Case cases[] = {
      {"six hours", 3, 6, 0, 6 * kHour, 1},
      {"weekly, three weeks late", 2, 0, -21 * 86400, 7 * 86400, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target* one = target("R");
    // The weekly window started 21 days ago. It moves by 7 days and so still lies 14 days back:
    // the move is one interval from the old start, not a jump to the next date in the future.
    const CMTime::Seconds start = kNow + c.windowFromNow;
    CMScheduledUpdate* item = update({one}, 2, 1, start, start + kHour);
    set(*item, 45, c.what);
    set(*item, 72, std::to_string(c.how));
    if (c.hours != 0) set(*item, 73, std::to_string(c.hours));
    set(*item, 60, "1", 1);
    // Earlier cases leave their updates and history copies in the directory, so the new copy is
    // found as the one not present before the run.
    std::vector<CMConfigItem*> before;
    for (int i = 0; CMConfigItem* found = real->directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), i); ++i) {
      before.push_back(found);
    }
    EXPECT_EQ(item->execute(), c.result == 1 ? 0u : cmrc::wide(CMScheduledUpdate::kRunFailed));
    EXPECT_EQ(text(*item, 48), timeValue(start + c.shift));
    EXPECT_EQ(text(*item, 49), timeValue(start + kHour + c.shift));
    EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kWaitingToRun);
    EXPECT_EQ(item->isEnabled(), 1);
    EXPECT_EQ(item->getUpdateResult(one->getHandle()), 0) << "results moved to the history copy";
    std::vector<CMScheduledUpdate*> made;
    for (int i = 0; CMConfigItem* found = real->directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), i); ++i) {
      if (std::find(before.begin(), before.end(), found) == before.end()) made.push_back(dynamic_cast<CMScheduledUpdate*>(found));
    }
    ASSERT_EQ(made.size(), 1u);
    CMScheduledUpdate* history = made.front();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->areYouHistoryOnly(), 1);
    EXPECT_EQ(history->getUpdateResult(one->getHandle()), c.result);
  }
}

TEST_F(ScheduledRunTest, ARunCutShortByAStopIsAFailureAfterTheRestart) {
  Target* done = target("DONE");
  Target* pending = target("PENDING");
  CMScheduledUpdate* item = update({done, pending});
  // The run had recorded one target when the manager stopped.
  set(*item, 59, "3", 1);
  item->updateComplete(CMConfigItemSignature(*done), 1, CMTime(kNow), nullptr, 0);
  errorCodes();
  // Called directly in place of a real restart. A status of 3 found at this point belongs to a run
  // that can no longer finish.
  item->finishedLoadingFromDatabase();
  EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kFailed);
  EXPECT_EQ(item->isEnabled(), 0);
  EXPECT_EQ(results(*item, {done, pending}), (std::vector<int>{1, 6}));
  EXPECT_EQ(errorCodes(), std::vector<unsigned>{6500});
  // Recorded again with the only-if-new flag: nothing changes.
  item->updateComplete(CMConfigItemSignature(*pending), 1, CMTime(kNow), nullptr, 1);
  EXPECT_EQ(item->getUpdateResult(pending->getHandle()), 6);
}

TEST_F(ScheduledRunTest, ExpiryWaitsForTheEndOfTheScheduleAndNeverComesOnDemand) {
  Target* one = target("E");
  CMScheduledUpdate* item = update({one});
  EXPECT_EQ(item->execute(), 0u);
  EXPECT_EQ(item->areYouExpired(), 0);
  // The run ended at kNow, so the expiration is kNow + 5 days, and one second more is past it.
  clock.advance(5 * 86400 + 1);
  EXPECT_EQ(item->areYouExpired(), 1);

  CMScheduledUpdate* onDemand = update({one});
  set(*onDemand, 67, "1", 1);
  clock.advance(100 * 86400);
  EXPECT_EQ(onDemand->areYouExpired(), 0);
}

TEST_F(ScheduledRunTest, ABackupRunNeedsNoTargets) {
  CMScheduledUpdate* item = update({}, CMScheduledUpdateItem::kDatabaseBackup);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->execute(), 0u);
  EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kSuccess);
  EXPECT_EQ(item->execute(), static_cast<unsigned>(CMScheduledUpdate::kNotReadyToRun)) << "disabled after its run";
}

}  // namespace scheduled_run_test

namespace scheduled_run_test {

// The configuration launches the update through its launcher: on demand under the
// scheduler's session, with a history copy and the update ready again; the scan
// deletes an expired one.
TEST_F(ScheduledRunTest, TheLauncherRunsTheUpdateAndDeletesItOnceExpired) {
  Target* one = target("L1");
  Target* two = target("L2");
  CMScheduledUpdate* item = update({one, two});
  set(*item, 45, "NIGHTLY");
  set(*item, 67, "1", 1);
  set(*item, 60, "1", 1);
  const CMConfigHandle handle = item->getHandle();
  std::vector<CMConfigHandle> launched;
  EXPECT_EQ(real->updateLauncher().runOnDemandUpdates(&launched, "NIGHTLY"), 0u);
  EXPECT_EQ(launched, std::vector<CMConfigHandle>{handle});
  EXPECT_EQ(ran(), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(item->isEnabled(), 1);
  EXPECT_EQ(item->getScheduleStatus(), CMScheduledUpdate::kWaitingToRun);
  EXPECT_EQ(item->getUpdateResult(one->getHandle()), 0);
  int histories = 0;
  for (int i = 0; CMConfigItem* found = real->directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), i); ++i) {
    auto* copy = dynamic_cast<CMScheduledUpdate*>(found);
    if (copy == nullptr || !copy->areYouHistoryOnly()) continue;
    ++histories;
    EXPECT_EQ(copy->getUpdateResult(two->getHandle()), 1);
    EXPECT_EQ(copy->getScheduleStatus(), CMScheduledUpdate::kSuccess);
  }
  EXPECT_EQ(histories, 1);

  // A timed update that ran expires five days after its run and goes at the next scan.
  CMScheduledUpdate* timed = update({one});
  // Kept apart from the pointer, which must not be used once the scan has deleted the update.
  const CMConfigHandle timedHandle = timed->getHandle();
  EXPECT_EQ(timed->execute(), 0u);
  real->updateLauncher().scanScheduledUpdates();
  // A scan before the expiration leaves the update in place, so the removal below is due to the
  // clock.
  EXPECT_NE(real->directory().find(timedHandle), nullptr);
  clock.advance(5 * 86400 + 1);
  real->updateLauncher().scanScheduledUpdates();
  EXPECT_EQ(real->directory().find(timedHandle), nullptr);
}

}  // namespace scheduled_run_test
