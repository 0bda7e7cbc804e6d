/*
 * Exercises CMConfigMgrLock in three areas: the level, name and owner it reports, the record of
 * held locks kept in the thread object, and the warnings about lock order. Tests that need such
 * records run their body on a configuration-manager thread, because a plain thread leaves none.
 * Order warnings are read from a capturing trace sink and depend on the trace classes in force, so
 * a test sets those first and then takes its locks. A warning does not refuse the lock: get still
 * answers 0.
 */
#include "foundation/config_mgr_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/config_mgr_thread.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace config_mgr_lock_test {

using zebtest::FrameworkThread;

class FakeItem : public CMLockOwner {
 public:
  std::string lockOwnerHandleText() const override { return "0A00000001000180"; }
};

constexpr const char* kOrderWarning = "Acquiring lock at while lower level lock is held";
constexpr const char* kCrossGroupWarning = "Holding other locks while acquiring cross-group lock";

class ConfigMgrLockTest : public ::testing::Test {
 protected:
  // Runs `body` on a configuration-manager thread and waits for it.
  void onManagerThread(const std::function<void()>& body) {
    // No join is called here; the wait ends with the destruction of this local, so the callers'
    // lambdas may capture locks and sinks by reference.
    FrameworkThread thread(body, FrameworkThread::Kind::kConfigMgr);
  }
  zebtest::TestEnvironment env_;
};

TEST_F(ConfigMgrLockTest, LevelsAndClassId) {
  CMConfigMgrLock crossGroup("Cross Group Lock", CMConfigMgrLock::kCrossGroupLevel);
  CMConfigMgrLock plain;
  CMConfigMgrLock attributes("AttributeSetLock", 7);
  // The level lies in a byte beside the base lock's fields: the extremes read back.
  CMConfigMgrLock highest("Highest", CMConfigMgrLock::kHighestLevel);
  EXPECT_EQ(highest.getLockLevel(), 127);
  // Wrapped in std::string so that the characters are compared and not the two pointers.
  EXPECT_EQ(highest.getName(), std::string("Highest"));
  // Since -1 and 127 both read back, the level byte must be treated as signed.
  EXPECT_EQ(crossGroup.getLockLevel(), -1);
  EXPECT_EQ(plain.getLockLevel(), 0);
  EXPECT_EQ(plain.getName(), nullptr);
  EXPECT_EQ(attributes.getLockLevel(), 7);
  // The derived lock answers the base class id, so isA cannot tell it from a plain CMLock.
  EXPECT_EQ(attributes.isA(), CMLock::kClassId);
  EXPECT_EQ(CMConfigMgrThread::kClassId, 32739);
}

TEST_F(ConfigMgrLockTest, DumpNamesTheOwnersHandle) {
  FakeItem item;
  CMOwnedConfigMgrLock withItem("ManagedSystem", &item, 3);
  CMConfigMgrLock withoutItem("Config Mgr Item Lock", 0);
  const CMConfigMgrLock& owned = withItem;
  EXPECT_EQ(owned.getItem(), &item);
  EXPECT_EQ(owned.getLockLevel(), 3);
  EXPECT_EQ(withoutItem.getItem(), nullptr);
  {
    zebtest::CapturingTraceSink trace;
    withoutItem.diagDump();
    auto texts = trace.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "      Lock is available");
  }
  zebtest::CapturingTraceSink trace;
  withItem.diagDump();
  auto texts = trace.texts();
  // An owner adds one line, built from lockOwnerHandleText, to the two of an ownerless lock.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "      Lock is available");
  EXPECT_EQ(texts[2], "      Handle of item associated with lock = 0A00000001000180");
}

TEST_F(ConfigMgrLockTest, HoldsAreRecordedOnlyForManagerThreads) {
  CMConfigMgrLock lock("SystemGroup", 1);
  onManagerThread([&] {
    ASSERT_EQ(lock.get(kLockExclusive), 0);
    const CMThread* self = CMConfigEnvironment::getActiveThread();
    ASSERT_NE(self->getExclusiveLocks(), nullptr);
    EXPECT_EQ(self->getExclusiveLocks()->find(&lock), 0);
    lock.release(kLockExclusive);
  });
  FrameworkThread plain([&] {
    ASSERT_EQ(lock.get(kLockShared), 0);
    const CMThread* self = CMConfigEnvironment::getActiveThread();
    // A list that was not created and an empty one both mean that no hold was recorded.
    EXPECT_TRUE(self->getSharedLocks() == nullptr || self->getSharedLocks()->entries() == 0);
    lock.release(kLockShared);
  });
  plain.join();
  EXPECT_EQ(lock.getSharedHolderCount(), 0) << "the release found the holder without a record";
}

struct OrderCase {
  const char* name;
  const char* heldName;
  int heldLevel;
  _LockRequestType heldKind;
  int newLevel;
  _LockRequestType newKind;
  int warnings;
};

// A warning is expected when the level held is equal to or above the new one, the new one is not
// 0, and at least one of the two requests is exclusive. Holding 5 exclusively and asking for 2
// gives one; holding 6 shared and asking for 5 shared gives none, but asking for it exclusively
// does. A request for level 0 stays silent even under level 5.
TEST_F(ConfigMgrLockTest, LevelViolationIsReportedNeverRefusedAndOnlyWithDetailTrace) {
  const OrderCase cases[] = {
      {"ModelRoot after UserSession exclusive", "UserSession", 5, kLockExclusive, 2, kLockShared, 1},
      {"ScheduledUpdate after UserSession", "UserSession", 5, kLockExclusive, 6, kLockExclusive, 0},
      {"UserSession after ScheduledUpdate", "ScheduledUpdate", 6, kLockExclusive, 5, kLockShared, 1},
      {"same level", "Placeholder", 3, kLockExclusive, 3, kLockShared, 1},
      {"shared hold, shared request", "ScheduledUpdate", 6, kLockShared, 5, kLockShared, 0},
      {"shared hold, exclusive request", "ScheduledUpdate", 6, kLockShared, 5, kLockExclusive, 1},
      {"level 0 held", "Config Mgr Item Lock", 0, kLockExclusive, 2, kLockExclusive, 0},
      {"level 0 taken", "UserSession", 5, kLockExclusive, 0, kLockExclusive, 0},
  };
  for (const OrderCase& c : cases) {
    for (bool detail : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (detail ? " (detail on)" : " (detail off)"));
      zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", detail ? "ZEBCCMMT=0x10" : "*=0x80");
      CMConfigMgrLock held(c.heldName, c.heldLevel);
      CMConfigMgrLock next("Next", c.newLevel);
      zebtest::CapturingTraceSink trace;
      onManagerThread([&] {
        ASSERT_EQ(held.get(c.heldKind), 0);
        // Answers 0 even in the rows that expect a warning.
        EXPECT_EQ(next.get(c.newKind), 0);
        next.release(c.newKind);
        held.release(c.heldKind);
      });
      EXPECT_EQ(trace.count(kOrderWarning), detail ? c.warnings : 0);
    }
  }
}

TEST_F(ConfigMgrLockTest, CrossGroupLockCountsAndSilencesTheLevelCheck) {
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCCMMT=0x10");
  CMConfigMgrLock crossGroup("Cross Group Lock", -1);
  CMConfigMgrLock session("UserSession", 5);
  CMConfigMgrLock root("ModelRoot", 2);
  zebtest::CapturingTraceSink trace;
  onManagerThread([&] {
    // The cast holds only because onManagerThread runs the body on a CMConfigMgrThread.
    auto* self = static_cast<CMConfigMgrThread*>(CMConfigEnvironment::getActiveThread());
    ASSERT_EQ(crossGroup.get(kLockExclusive), 0);
    EXPECT_EQ(self->getCrossGroupCount(), 1);
    ASSERT_EQ(session.get(kLockExclusive), 0);
    ASSERT_EQ(root.get(kLockExclusive), 0);
    // Level 2 was taken after an exclusive 5, which the table above reports when no cross-group
    // lock is held.
    EXPECT_EQ(trace.count(kOrderWarning), 0) << "any order under the cross-group lock";
    root.release(kLockExclusive);
    // The session lock stays held past this point, which sets up the case below.
    crossGroup.release(kLockExclusive);
    EXPECT_EQ(self->getCrossGroupCount(), 0);
    EXPECT_EQ(trace.count(kCrossGroupWarning), 0);
    // Taking the cross-group lock while holding another is reported.
    ASSERT_EQ(crossGroup.get(kLockExclusive), 0);
    EXPECT_EQ(trace.count(kCrossGroupWarning), 1);
    crossGroup.release(kLockExclusive);
    session.release(kLockExclusive);
  });
}

}  // namespace config_mgr_lock_test
