/*
 * Checks a scheduled update by itself, through the attributes it stores and shows, without running
 * it. The fixture supplies a directory, sessions, background errors and a fixed clock as test
 * doubles, and hands out updates registered in that directory. Values go through setAttribute into
 * a change group; derived ones, such as the expiration date or a converted window, are compared
 * after the group is closed. Targets are entered as handles the directory must know and are kept
 * as signatures. The active session matters because it becomes the scheduler of a new update and
 * supplies the client's clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/scheduled_update.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item_signature.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/scripted_item.h"
#include "tests/support/scripted_update.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace scheduled_update_test {

using zebtest::ScriptedItem;
using zebtest::ScriptedUpdate;

constexpr CMTime::Seconds kNow = 4000000000;
constexpr CMTime::Seconds kDay = 86400;

// Uses CMTime's own conversion for entered and expected values alike, so the comparisons do not
// spell out the format.
std::string timeText(CMTime::Seconds seconds) {
  CMAttribute attribute(48, 0);
  CMTime(seconds).getAttr(attribute);
  std::string text;
  attribute.getValue(text, 0);
  return text;
}

// Targets, ancestors and systems are stored as signatures, though targets are entered as handles,
// so the expected lists are built this way.
std::vector<std::string> signaturesOf(std::initializer_list<const CMConfigItem*> items) {
  std::vector<std::string> out;
  for (const CMConfigItem* item : items) out.push_back(CMConfigItemSignature(*item).convertToAttributeValue());
  return out;
}

// Two systems with three items below them: A and B under S1, C under S2. All five are registered
// because the update finds its targets by looking up handles in the directory. The session alice
// is active when a test begins.
class ScheduledUpdateTest : public ::testing::Test {
 protected:
  ScheduledUpdateTest() {
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&systemOne), static_cast<CMConfigItem*>(&systemTwo),
                               static_cast<CMConfigItem*>(a), static_cast<CMConfigItem*>(b),
                               static_cast<CMConfigItem*>(c)}) {
      directory.registerItem(item);
    }
    sessions.setActiveSession(&alice);
  }
  // Runs before the members are destroyed: the directory must let go of the updates, and the
  // sessions of alice, while those objects still exist.
  ~ScheduledUpdateTest() override {
    sessions.setActiveSession(nullptr);
    for (const auto& update : updates) directory.unregisterItem(update.get());
  }

  // A new update made by the active session, registered with the directory for the
  // rest of the test.
  CMScheduledUpdate* newUpdate(unsigned long id = 40) {
    // Held by pointer, so the address returned stays valid when the vector grows.
    updates.push_back(std::make_unique<CMScheduledUpdate>(
        CMConfigHandle::createPermanentHandle(CMObjectType::kScheduledUpdate, id), nullptr, nullptr));
    directory.registerItem(updates.back().get());
    return updates.back().get();
  }

  // Closes the change group unless last is 0. A test that needs several attributes to take effect
  // together passes 0 for those before the final one.
  static unsigned set(CMScheduledUpdate& update, short number, const std::string& value, int last = 1,
                      CMSubstitutionText* text = nullptr) {
    CMAttribute attribute(number, 0);
    attribute.setValue(value.c_str());
    return update.setAttribute(attribute, last, 0, text);
  }
  static std::vector<std::string> values(const CMConfigItem& item, short number) {
    std::vector<std::string> out;
    CMAttributeSetHold hold(item.getAttributeSet(), kLockShared);
    if (const CMAttribute* attribute = item.getAttributeSet().findAttrKey(number, 0)) {
      for (int i = 0; i < attribute->getCount(); ++i) {
        std::string value;
        attribute->getValue(value, i);
        out.push_back(value);
      }
    }
    return out;
  }
  // Tells an absent attribute from one that holds an empty text: among the defaults, 76 is empty
  // while 62 is absent.
  static std::string value(const CMConfigItem& item, short number) {
    const std::vector<std::string> all = values(item, number);
    return all.empty() ? "<none>" : all.front();
  }
  static std::string handleList(std::initializer_list<const CMConfigItem*> items) {
    std::string list;
    for (const CMConfigItem* item : items) {
      if (!list.empty()) list += ",";
      list += item->getHandle().externText().c_str();
    }
    return list;
  }
  // Asks for the value as a client sees it, which can differ from the stored one: names built from
  // the target list, or a time on the client's clock.
  static std::string unresolved(const CMConfigItem& item, short number) {
    CMUnresolvedAttribute attribute(CMAttributeKey(number, 0));
    item.getUnresolvedAttribute(attribute, CMAttributeKey(number, 0));
    std::string text;
    attribute.getValue(text, 0);
    return text;
  }

  zebtest::ScopedTimeZone zone{"America/New_York"};
  zebtest::ScopedItemClock clock{CMTime(kNow)};
  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeBackground& background = configuration.buildBackground();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0,
                      [this] { return clock.now(); }};
  zebtest::TestSystem systemOne{CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, 1), nullptr,
                                "S1"};
  zebtest::TestSystem systemTwo{CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, 2), nullptr,
                                "S2"};
  ScriptedItem* a = new ScriptedItem(3, 11, &systemOne, "A");
  ScriptedItem* b = new ScriptedItem(3, 12, &systemOne, "B");
  ScriptedItem* c = new ScriptedItem(3, 13, &systemTwo, "C");
  std::vector<std::unique_ptr<CMScheduledUpdate>> updates;
};

TEST_F(ScheduledUpdateTest, ANewUpdateStartsWithTheScheduleDefaults) {
  auto update = newUpdate();
  struct Case {
    short attribute;
    std::string expected;
  };
  // The window starts out as one day from now. Attribute 62, the expiration date, stays absent
  // until a first change group is closed.
  const Case cases[] = {
      {59, "4"}, {57, "2"}, {60, "2"}, {61, "1"}, {67, "2"}, {69, "2"}, {70, "5"}, {71, "2"},
      {74, "2"}, {75, "2"}, {77, "1"}, {78, "1"}, {79, "2"}, {155, "2"}, {76, ""}, {201, ""},
      {47, "alice"}, {48, timeText(kNow)}, {49, timeText(kNow + kDay)}, {62, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(value(*update, c.attribute), c.expected);
  }
  EXPECT_EQ(update->getStatusToRestore(), 4);
  EXPECT_EQ(update->getTimeZone(), 2);
  EXPECT_EQ(update->getExpirationDays(), 5);
  EXPECT_EQ(update->isEnabled(), 0);
  EXPECT_EQ(background.backgroundErrorCount(), 0);

  // Without a session nobody is its scheduler.
  sessions.setActiveSession(nullptr);
  auto unattended = newUpdate(41);
  EXPECT_EQ(value(*unattended, 47), "<none>");
}

TEST_F(ScheduledUpdateTest, ATextWithoutAStatusKeepsItsValuesButNotItsScheduler) {
  CMUserSession background{CMConfigHandle::createPermanentHandle(35, 9), "$Background", CMAffinity(), 1, 1};
  struct Case {
    const char* what;
    CMSessionItem* session;
    std::string scheduler;
  };
  const Case cases[] = {
      {"made by a client", &alice, "alice"},
      {"made by background work", &background, "mallory"},
      {"made without a session", nullptr, "mallory"},
  };
  unsigned long id = 45;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sessions.setActiveSession(c.session);
    // The text has no status (59), so it is taken as a new update: its values are kept, the gaps
    // are filled with defaults, and a client's session replaces the scheduler it names. For
    // background work, or without a session, the name in the text stays.
    updates.push_back(std::make_unique<CMScheduledUpdate>(
        CMConfigHandle::createPermanentHandle(CMObjectType::kScheduledUpdate, id++), nullptr,
        "<47;0;1;mallory;><60;0;1;1;><69;0;1;1;><71;0;1;1;><201;0;1;NIGHTLY;>"));
    const CMScheduledUpdate& update = *updates.back();
    EXPECT_EQ(value(update, 47), c.scheduler);
    EXPECT_EQ(value(update, 60), "1");
    EXPECT_EQ(value(update, 69), "1");
    EXPECT_EQ(value(update, 201), "NIGHTLY");
    EXPECT_EQ(value(update, 59), "4");
    EXPECT_EQ(value(update, 57), "2");
    EXPECT_EQ(update.isEnabled(), 1);
    EXPECT_EQ(update.isTargetLockAttributeSet(), 1);
    EXPECT_EQ(update.getScheduleType(), 1);
  }
  // A stored schedule (one with a status) is read as it is.
  sessions.setActiveSession(&alice);
  updates.push_back(std::make_unique<CMScheduledUpdate>(
      CMConfigHandle::createPermanentHandle(CMObjectType::kScheduledUpdate, 49), nullptr,
      "<47;0;1;mallory;><59;0;1;6;><70;0;1;9;>"));
  EXPECT_EQ(value(*updates.back(), 47), "mallory");
  // No default is filled in here: with a status present, a missing 57 stays missing.
  EXPECT_EQ(value(*updates.back(), 57), "<none>");
  EXPECT_EQ(updates.back()->getStatusToRestore(), 6);
  EXPECT_EQ(updates.back()->getExpirationDays(), 9);
}

TEST_F(ScheduledUpdateTest, TheFirstChangeGroupSetsTheExpirationDate) {
  struct Case {
    const char* what;
    short attribute;
    const char* value;
    CMTime::Seconds expiration;
  };
  // With the default latest time of kNow + 1 day and 5 expiration days, the date is kNow + 6 days.
  // On demand the latest time does not count, which gives kNow + 5 days; 7 expiration days give
  // kNow + 8 days.
  const Case cases[] = {
      {"a timed update expires days after its latest time", 46, "nightly refresh", kNow + kDay + 5 * kDay},
      {"on demand: days after now", 67, "1", kNow + 5 * kDay},
      {"other expiration days", 70, "7", kNow + kDay + 7 * kDay},
  };
  unsigned long id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto update = newUpdate(id++);
    EXPECT_EQ(set(*update, c.attribute, c.value), 0u);
    EXPECT_EQ(value(*update, 62), timeText(c.expiration));
  }
}

TEST_F(ScheduledUpdateTest, TargetListsGrowWithoutListingAnItemTwice) {
  auto update = newUpdate();
  struct Step {
    std::string handles;
    std::vector<std::string> targets;
    std::vector<std::string> systems;
  };
  // The steps act on one update, so the lists build up: the second adds only C, as B is there
  // already, and S2 comes with it. The last two add nothing.
  const Step steps[] = {
      {handleList({a, b, a}), signaturesOf({a, b}), signaturesOf({&systemOne})},
      {handleList({c, b}), signaturesOf({a, b, c}), signaturesOf({&systemOne, &systemTwo})},
      {handleList({a, c}), signaturesOf({a, b, c}), signaturesOf({&systemOne, &systemTwo})},
      // Handles of no item are passed over.
      {"00000000000000FF," + handleList({a}), signaturesOf({a, b, c}), signaturesOf({&systemOne, &systemTwo})},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.handles);
    EXPECT_EQ(set(*update, 41, step.handles), 0u);
    EXPECT_EQ(values(*update, 42), step.targets);
    EXPECT_EQ(values(*update, 44), step.systems);
    // The ancestors are those of the first target of the first list.
    EXPECT_EQ(values(*update, 43), signaturesOf({&systemOne}));
  }
  EXPECT_EQ(update->getNumberofTargetItems(), 3);
  EXPECT_EQ(update->getTargetItem(2), c);
  EXPECT_EQ(update->isHandleATarget(b->getHandle()), 1);
  EXPECT_EQ(update->isHandleAnAncestor(systemOne.getHandle()), 1);
  EXPECT_EQ(update->isHandleAnAncestor(systemTwo.getHandle()), 0);
  EXPECT_EQ(update->getManagedSystem(1), &systemTwo);
  // The index runs over the distinct systems and not the three targets, so 2 is past the end and
  // gives null.
  EXPECT_EQ(update->getManagedSystem(2), nullptr);
}

// The ancestors come from the first handle of the list that names an item: one that
// names none is no target and has no ancestors to give.
TEST_F(ScheduledUpdateTest, TheAncestorsAreThoseOfTheFirstHandleThatNamesAnItem) {
  auto update = newUpdate();
  EXPECT_EQ(set(*update, 41, "00000000000000FF," + handleList({c, a})), 0u);
  EXPECT_EQ(values(*update, 42), signaturesOf({c, a}));
  EXPECT_EQ(values(*update, 43), signaturesOf({&systemTwo}));
}

TEST_F(ScheduledUpdateTest, OneSystemServesEveryTargetIndex) {
  auto update = newUpdate();
  ASSERT_EQ(set(*update, 41, handleList({a, b})), 0u);
  // With a single system the index does not matter, even beyond the two targets.
  for (int index : {0, 1, 5}) EXPECT_EQ(update->getManagedSystem(index), &systemOne) << index;
}

TEST_F(ScheduledUpdateTest, AChangeToTheWorkstationClockConvertsTheWindowOnce) {
  // The client's clock is an hour ahead of the server's.
  alice.setSessionTime(CMTime(kNow + 3600));
  struct Case {
    const char* what;
    const char* zone;
    CMTime::Seconds storedStart;  // after the change to the zone is committed
  };
  const Case cases[] = {
      {"server clock to workstation: converted", "2", kNow + 7200 - 3600},
      {"server clock to each system's clock: kept", "3", kNow + 7200},
      {"server clock kept: kept", "1", kNow + 7200},
  };
  unsigned long id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto update = newUpdate(id++);
    // The server's clock is chosen first, in the same open group, so the times that follow are
    // stored as entered and not converted from the default workstation clock.
    ASSERT_EQ(set(*update, 57, "1", 0), 0u);
    ASSERT_EQ(set(*update, 48, timeText(kNow + 7200), 0), 0u);
    ASSERT_EQ(set(*update, 49, timeText(kNow + 9000)), 0u);
    ASSERT_EQ(value(*update, 48), timeText(kNow + 7200));
    EXPECT_EQ(set(*update, 57, c.zone), 0u);
    // The window was entered as kNow + 7200 and kNow + 9000. Read as times of a client an hour
    // ahead, they are kNow + 3600 and kNow + 5400 on the server, so the half-hour length stays and
    // the expiration moves along.
    EXPECT_EQ(value(*update, 48), timeText(c.storedStart));
    EXPECT_EQ(value(*update, 49), timeText(c.storedStart + 1800));
    EXPECT_EQ(value(*update, 62), timeText(c.storedStart + 1800 + 5 * kDay));
    // A later change group converts nothing again.
    EXPECT_EQ(set(*update, 46, "again"), 0u);
    EXPECT_EQ(value(*update, 48), timeText(c.storedStart));
  }
}

TEST_F(ScheduledUpdateTest, TheWorkstationWindowIsEnteredAndShownOnTheClientsClock) {
  alice.setSessionTime(CMTime(kNow + 3600));
  auto update = newUpdate();
  ASSERT_EQ(set(*update, 48, timeText(kNow + 7200)), 0u);
  // Stored on the server's clock: kNow + 7200 typed by a client an hour ahead is kNow + 3600.
  // Showing it to that client adds the hour again.
  EXPECT_EQ(value(*update, 48), timeText(kNow + 3600));
  EXPECT_EQ(update->getStartTime().seconds(), kNow + 3600);
  EXPECT_EQ(unresolved(*update, 48), timeText(kNow + 7200));
  // The server's clock shows the same moment unconverted.
  ASSERT_EQ(set(*update, 57, "1"), 0u);
  EXPECT_EQ(unresolved(*update, 48), timeText(kNow + 3600));
}

TEST_F(ScheduledUpdateTest, ALatestTimeInThePastPostsOneNoticePerPassedWindow) {
  auto update = newUpdate();
  struct Step {
    CMTime::Seconds latest;
    int notices;
    const char* notified;
  };
  // Attribute 74 remembers that the notice was posted. A second past time finds it at 1 and stays
  // quiet; a future time puts it back to 2, so the next past time posts again.
  const Step steps[] = {
      {kNow - 60, 1, "1"},
      {kNow - 30, 1, "1"},
      {kNow + 60, 1, "2"},
      {kNow - 10, 2, "1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.latest - kNow);
    EXPECT_EQ(set(*update, 49, timeText(step.latest)), 0u);
    EXPECT_EQ(background.backgroundErrorCount(), step.notices);
    EXPECT_EQ(value(*update, 74), step.notified);
    EXPECT_EQ(update->isLatestTimePassed(), step.latest < kNow ? 1 : 0);
  }
  EXPECT_EQ(background.backgroundErrors().back().first.getReturnCode().code(), cmrc::wide(6504));
  EXPECT_EQ(background.backgroundErrors().back().first.getItemHandle(), update->getHandle());

  // An update run on demand has no window to miss.
  auto onDemand = newUpdate(41);
  // On demand is set first; the past time entered afterwards then posts nothing, and the count
  // stays at 2.
  ASSERT_EQ(set(*onDemand, 67, "1"), 0u);
  EXPECT_EQ(set(*onDemand, 49, timeText(kNow - 60)), 0u);
  EXPECT_EQ(background.backgroundErrorCount(), 2);
}

TEST_F(ScheduledUpdateTest, EnablingChecksEveryTarget) {
  ScriptedUpdate blocker(90, "BLOCKER");
  directory.registerItem(&blocker);
  struct Case {
    const char* what;
    bool deleteB;
    bool lockTargets;
    bool blockB;
    unsigned code;
  };
  // With locking on, enabling also asks whether the targets may be updated, so the blocker matters
  // in the fourth row and not in the fifth. A deleted target is refused without locking too.
  const Case cases[] = {
      {"all there", false, false, false, 0},
      {"all there, locking", false, true, false, 0},
      {"a target deleted", true, false, false, cmrc::wide(6048)},
      {"a locked target that cannot be updated", false, true, true, cmrc::wide(6075)},
      {"a blocked target is no matter without locking", false, false, true, 0},
  };
  unsigned long id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    blocker.put(cmattr::kScheduleEnabled, {"2"});
    if (c.blockB) {
      // B lies above a target of a locking update: it may not be updated meanwhile.
      blocker.locking();
      // Spelled with this because the loop's case is also called c.
      blocker.targets({this->c});
      blocker.ancestors({b});
    }
    auto update = newUpdate(id++);
    ASSERT_EQ(set(*update, 41, handleList({a, b}), 0), 0u);
    ASSERT_EQ(set(*update, 71, c.lockTargets ? "1" : "2"), 0u);
    // Results of an earlier run go when it is enabled again.
    for (short number = 50; number <= 54; ++number) ASSERT_EQ(set(*update, number, "x", 0), 0u);
    ASSERT_EQ(set(*update, 59, "1", 0), 0u);
    // Taking B out of the directory is what makes it a deleted target here; it goes back before
    // the next case.
    if (c.deleteB) directory.unregisterItem(b);
    EXPECT_EQ(set(*update, 60, "1"), c.code);
    if (c.deleteB) directory.registerItem(b);
    EXPECT_EQ(update->isEnabled(), c.code == 0 ? 1 : 0);
    // All or nothing: success resets the status to 4 and drops the earlier results, while a
    // refusal leaves the status at 1 and the old results in place.
    EXPECT_EQ(value(*update, 59), c.code == 0 ? "4" : "1");
    EXPECT_EQ(value(*update, 50), c.code == 0 ? "<none>" : "x");
    EXPECT_EQ(value(*update, 54), c.code == 0 ? "<none>" : "x");
  }  directory.unregisterItem(&blocker);
}

TEST_F(ScheduledUpdateTest, ARunningUpdateIsNotDeleted) {
  auto update = newUpdate();
  ASSERT_EQ(set(*update, 45, "NIGHTLY", 0), 0u);
  // Status 3 is a running update. The refusal hands the schedule name back as substitution text,
  // and the update stays registered with its status unchanged.
  ASSERT_EQ(set(*update, 59, "3"), 0u);
  CMSubstitutionText text;
  EXPECT_EQ(update->deleteFromConfig(0, nullptr, 0, &text), cmrc::wide(6855));
  EXPECT_STREQ(text.c_str(), "NIGHTLY");
  EXPECT_EQ(directory.find(update->getHandle()), update);
  EXPECT_EQ(update->getScheduleStatus(), 3);
}

TEST_F(ScheduledUpdateTest, SixtyTargetsAreNamedFiftyAndAnEllipsis) {
  std::vector<std::unique_ptr<ScriptedItem>> targets;
  std::string list;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "T" + std::to_string(i);
    // Made without a parent, so that each counts as its own system and the list of systems is cut
    // off in the same way.
    targets.push_back(std::make_unique<ScriptedItem>(3, 100 + i, nullptr, name.c_str()));
    directory.registerItem(targets.back().get());
    if (!list.empty()) list += ",";
    list += targets.back()->getHandle().externText().c_str();
    if (i < 50) expected += (i > 0 ? "," : "") + name;
  }
  expected += "...";
  auto update = newUpdate();
  ASSERT_EQ(set(*update, 41, list), 0u);
  ASSERT_EQ(update->getNumberofTargetItems(), 60);
  EXPECT_EQ(unresolved(*update, 63), expected);
  // Without a system above them each target stands for its own system.
  EXPECT_EQ(unresolved(*update, 64), expected);
  // A target that went leaves no name of its own.
  directory.unregisterItem(targets[1].get());
  // Position 0 means that the text starts this way: T1 has gone without leaving an empty place
  // between the commas.
  EXPECT_EQ(unresolved(*update, 63).rfind("T0,T2,", 0), 0u);
}

TEST_F(ScheduledUpdateTest, TheSchedulerAndTheFileNamesAreGuarded) {
  auto update = newUpdate();
  struct Case {
    short attribute;
    const char* value;
    unsigned code;
    const char* stored;
  };
  // The scheduler may be set only to the name it already has. The file names in 76 and 201 must be
  // bare: a path or a leading dot is refused and the stored value stays. The rows share one
  // update, so the name accepted for 201 is the one read back below.
  const Case cases[] = {
      {47, "bob", cmrc::wide(6095), "alice"},
      {47, "alice", 0, "alice"},
      {76, "../../etc/cron.d/job", cmrc::wide(6201), ""},
      {201, "/var/backups/zeb", cmrc::wide(6201), ""},
      {201, ".hidden", cmrc::wide(6201), ""},
      {201, "nightly.bak", 0, "nightly.bak"},
      {76, "results.txt", 0, "results.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(set(*update, c.attribute, c.value), c.code);
    EXPECT_EQ(value(*update, c.attribute), c.stored);
  }
  char file[32] = "x";
  update->getDBBackup(file, sizeof file);
  EXPECT_STREQ(file, "nightly.bak");
}

// An import passes the scheduler over (the update is the importing client's, as made),
// and takes the other attributes as any item does.
TEST_F(ScheduledUpdateTest, AnImportPassesTheSchedulerOver) {
  auto update = newUpdate();
  struct Case {
    short attribute;
    int taken;
  } cases[] = {{47, 0}, {45, 1}, {59, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    CMReturnCode rc;
    CMSubstitutionText text;
    // Passing an attribute over is not an error: the return code stays 0 for the scheduler as
    // well.
    EXPECT_EQ(update->shouldBeImported(CMAttributeKey(c.attribute, 0), rc, text), c.taken);
    EXPECT_EQ(static_cast<unsigned>(rc), 0u);
  }
}

// An update whose access a security profile governs.
class GuardedUpdate : public CMScheduledUpdate {
 public:
  using CMScheduledUpdate::CMScheduledUpdate;
  void getSecurityName(std::string& name) const override { name = "SCHEDULES.NIGHTLY"; }
};

TEST_F(ScheduledUpdateTest, TheSchedulerIsAlwaysAllowedAndOthersAsForAnyItem) {
  // Made while alice is the active session, which makes her its scheduler.
  GuardedUpdate guarded(CMConfigHandle::createPermanentHandle(CMObjectType::kScheduledUpdate, 77), nullptr, nullptr);
  CMScheduledUpdate* update = &guarded;
  directory.registerItem(update);
  CMUserSession bob{CMConfigHandle::createPermanentHandle(35, 2), "bob", CMAffinity(), 1, 0};
  sessions.setAccessChecking(true);
  // The rule refuses whatever it is asked, so the access alice gets can come only from being the
  // scheduler; bob has nothing but the rule and is refused.
  sessions.setProfileRule([](const CMSessionItem&, const std::string&, CMAuthorizationRequest::_TypeOfAccessRequired) {
    return CMAuthorizationRequest::kCheckNotAllowed;
  });
  struct Case {
    CMUserSession* session;
    bool allowed;
  };
  for (const Case& c : {Case{&alice, true}, Case{&bob, false}}) {
    sessions.setActiveSession(c.session);
    const unsigned code = update->isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                                       CMAuthorizationRequest::kGranularityItem, 0, nullptr);
    EXPECT_EQ(code == 0, c.allowed) << std::hex << code;
  }
  // A local object and not one of the fixture's updates, so the test itself must unregister it
  // before it goes out of scope.
  directory.unregisterItem(update);
}

}  // namespace scheduled_update_test
