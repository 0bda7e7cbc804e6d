/*
 * Checks what a user session keeps for its client: ownership of items and of whole kinds of
 * configuration, idle time, background transactions, saved texts, its name and its clock offset.
 * Three sessions in different modes compete for a small tree of items, and the tests compare the
 * sessions' own counts with what the items and the shared ownership table record. Ownership is
 * counted, so each acquire needs its own release, and taking an item also shares its ancestors.
 * Idle time comes from a clock that the tests move by hand.
 */
#include "manager/user_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/return_codes.h"
#include "objectmodel/affinity.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

namespace user_session_test {

using zebtest::ScriptedItem;

constexpr auto kShared = CMConfigItem::kOwnShared;
constexpr auto kExclusive = CMConfigItem::kOwnExclusive;
constexpr auto kNoAccess = CMAuthorizationRequest::kAccessNone;
constexpr int kPrototypeType = 12;  // carries the prototype bit

CMConfigHandle sessionHandle(unsigned long id) {
  return CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, id);
}

// A clock the test moves by hand.
struct ManualClock {
  std::atomic<CMTime::Seconds> seconds{3'000'000'000};
  // The function refers back to this clock, so the clock has to outlive the sessions that use it;
  // the fixture declares it before them.
  CMUserSession::Clock function() {
    return [this] { return CMTime(seconds.load()); };
  }
};

// A tree of system > group > two resources, and a prototype root beside it.
class UserSession : public ::testing::Test {
 protected:
  UserSession() {
    // The casts give the list one element type, as the items and sessions are of different
    // classes.
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&alice), static_cast<CMConfigItem*>(&bob),
                               static_cast<CMConfigItem*>(&viewer), static_cast<CMConfigItem*>(&system),
                               static_cast<CMConfigItem*>(&group), static_cast<CMConfigItem*>(&first),
                               static_cast<CMConfigItem*>(&second), static_cast<CMConfigItem*>(&prototype)}) {
      directory.registerItem(item);
    }
    // Just the two top items are roots; the group and the resources hang below the system through
    // their parents.
    directory.addRoot(&system);
    directory.addRoot(&prototype);
  }

  // The owner and text outputs are optional, so a test passes them only when it looks at who
  // refused the request.
  unsigned take(CMUserSession& session, CMConfigItem& item, CMConfigItem::_ObjectOwnershipType type,
                CMSubstitutionText* text = nullptr, CMConfigHandle* owner = nullptr) {
    return session.acquireOwnership(&item, type, owner, kNoAccess, text);
  }

  zebtest::TestPorts configuration;
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeApplications& applicationsRole = configuration.buildApplications();
  ManualClock clock;
  ScriptedItem system{2, 10, nullptr, "SYS1"};
  // Children belong to their parents.
  ScriptedItem& group = *new ScriptedItem(3, 11, &system, "GRP1");
  ScriptedItem& first = *new ScriptedItem(4, 12, &group, "RES1");
  ScriptedItem& second = *new ScriptedItem(4, 13, &group, "RES2");
  ScriptedItem prototype{kPrototypeType, 14, nullptr, "PROTO"};
  // Declared after the items and so destroyed before them, which lets a session that still owns
  // something give it back to items that still exist. Alice and bob are in modes 1 and 2, which
  // allow exclusive ownership; viewer starts in mode 0, which does not.
  CMUserSession alice{sessionHandle(1), "alice", CMAffinity("ff"), 1, 0, clock.function()};
  CMUserSession bob{sessionHandle(2), "bob", CMAffinity("ff"), 2, 0, clock.function()};
  CMUserSession viewer{sessionHandle(3), "viewer", CMAffinity("ff"), 0, 0, clock.function()};
};

TEST_F(UserSession, ModeDecidesWhetherExclusiveOwnershipMayBeAsked) {
  struct Case {
    int mode;
    CMConfigItem::_ObjectOwnershipType type;
    unsigned answer;
  };
  // Modes 1 and 2 allow exclusive ownership. Mode 3 is listed to show that being above zero is not
  // enough.
  const Case cases[] = {
      {0, kShared, 0},
      {0, kExclusive, cmrc::wide(cmrc::kModeForbidsExclusive)},
      {1, kExclusive, 0},
      {2, kExclusive, 0},
      {3, kExclusive, cmrc::wide(cmrc::kModeForbidsExclusive)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " type " << c.type);
    viewer.setMode(c.mode);
    EXPECT_EQ(take(viewer, first, c.type), c.answer);
    if (c.answer == 0) {
      // Given back at once, so that the next case starts with an unowned item.
      viewer.releaseOwnership(&first, c.type);
    } else {
      // A refusal leaves no mark on the item, and the count below shows none in the session
      // either.
      EXPECT_EQ(first.isOwned(), 0);
    }
    EXPECT_EQ(viewer.ownedObjectCount(), 0);
  }
}

TEST_F(UserSession, OwningAnItemSharesEveryAncestorUntilItIsReleased) {
  // One exclusive request on the resource records three ownerships: exclusive on RES1, and shared
  // on GRP1 and SYS1.
  ASSERT_EQ(take(alice, first, kExclusive), 0u);
  EXPECT_EQ(alice.ownershipCount(first.getHandle(), kExclusive), 1);
  EXPECT_EQ(alice.ownershipCount(group.getHandle(), kShared), 1);
  EXPECT_EQ(alice.ownershipCount(system.getHandle(), kShared), 1);
  // Another session may share the ancestors but not own one exclusively.
  EXPECT_EQ(take(bob, group, kExclusive), cmrc::wide(cmrc::kOwnedByAnother));
  // The second child adds another share of the group, raising its count to 2. Releasing the first
  // child takes back just one of them, so the group stays owned until both children are released.
  ASSERT_EQ(take(alice, second, kExclusive), 0u);
  EXPECT_EQ(alice.ownershipCount(group.getHandle(), kShared), 2);

  alice.releaseOwnership(&first, kExclusive);
  EXPECT_EQ(first.isOwned(), 0);
  EXPECT_EQ(alice.ownershipCount(group.getHandle(), kShared), 1);
  EXPECT_EQ(group.isOwned(), 1);
  alice.releaseOwnership(&second, kExclusive);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
  for (const CMConfigItem* item : {&system, &group, &first, &second}) EXPECT_EQ(item->isOwned(), 0);
  // The same request that was refused above succeeds now that the last share is gone.
  EXPECT_EQ(take(bob, group, kExclusive), 0u);
  bob.releaseOwnership(&group, kExclusive);
}

TEST_F(UserSession, RefusalAtAnAncestorRecordsNothing) {
  ASSERT_EQ(take(bob, group, kExclusive), 0u);
  CMConfigHandle owner;
  CMSubstitutionText text;
  // Nobody owns RES1 itself; the request fails one step up, at the group. The text therefore names
  // the group and its owner, "GRP1;bob", not the item that was asked for.
  EXPECT_EQ(take(alice, first, kShared, &text, &owner), cmrc::wide(cmrc::kOwnedByAnother));
  EXPECT_EQ(owner, bob.getHandle());
  EXPECT_STREQ(text, "GRP1;bob");
  // Acquiring is all or nothing: a refusal at an ancestor leaves no ownership on the item below
  // it.
  EXPECT_EQ(alice.ownedObjectCount(), 0);
  EXPECT_EQ(first.isOwned(), 0);
  bob.releaseOwnership(&group, kExclusive);
  EXPECT_EQ(bob.ownedObjectCount(), 0);
}

TEST_F(UserSession, AcquiredTwiceReleasedOnceStillOwns) {
  ASSERT_EQ(take(alice, first, kExclusive), 0u);
  // The same session may take an item exclusively again; this raises its count to 2 and is not a
  // conflict with itself.
  ASSERT_EQ(take(alice, first, kExclusive), 0u);
  alice.releaseOwnership(&first, kExclusive);
  EXPECT_EQ(first.isOwned(), 1);
  // One exclusive ownership remains, and that is enough to refuse even a shared request from
  // another session.
  EXPECT_EQ(take(bob, first, kShared), cmrc::wide(cmrc::kOwnedByAnother));
  alice.releaseOwnership(&first, kExclusive);
  EXPECT_EQ(first.isOwned(), 0);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
}

TEST_F(UserSession, ReleasingWhatIsNotOwnedChangesNothing) {
  ASSERT_EQ(take(alice, group, kShared), 0u);
  alice.releaseOwnership(&first, kShared);      // the child was never owned
  alice.releaseOwnership(&group, kExclusive);   // owned, but not of that type
  // Both counts are still 1. Had either release been accepted, the shares of the group or the
  // system would have been lowered too early.
  EXPECT_EQ(alice.ownershipCount(group.getHandle(), kShared), 1);
  EXPECT_EQ(alice.ownershipCount(system.getHandle(), kShared), 1);
  alice.releaseOwnership(&group, kShared);
  EXPECT_EQ(alice.ownedObjectCount(), 0);
}

TEST_F(UserSession, ReleaseAllGivesBackItemsAndKinds) {
  ASSERT_EQ(take(alice, first, kExclusive), 0u);
  ASSERT_EQ(take(alice, second, kShared), 0u);
  // Alice still owns a share of this item, but its handle no longer leads to it in the directory.
  directory.unregisterItem(&second);  // gone from the configuration meanwhile
  ASSERT_EQ(alice.acquireConfigurationOwnership(kConfigGlobalVariables), 0u);
  // Taken twice, so that releasing everything has to clear a nested count and not just lower it by
  // one.
  ASSERT_EQ(alice.acquireConfigurationOwnership(kConfigGlobalVariables), 0u);
  alice.releaseAllOwnedObjects();
  EXPECT_EQ(alice.ownedObjectCount(), 0);
  EXPECT_EQ(first.isOwned(), 0);
  // Free although one of its two children had left the directory: the ancestors' shares are given
  // back even when the item itself cannot be found.
  EXPECT_EQ(group.isOwned(), 0);
  EXPECT_EQ(system.isOwned(), 0);
  EXPECT_EQ(alice.configurationOwnershipCount(kConfigGlobalVariables), 0);
  // The session's own count and the shared table are checked separately, because the two must
  // agree.
  EXPECT_EQ(sessions.ownershipTable().count(kConfigGlobalVariables), 0);
  // The item that left could not be told; what it still records is its own affair.
  second.noLongerOwns(&alice, kShared);
}

TEST_F(UserSession, AnotherSessionsKindOfConfigurationRefusesItsItems) {
  ASSERT_EQ(bob.acquireConfigurationOwnership(kConfigPrototypes), 0u);
  CMSubstitutionText text;
  // Nobody owns the prototype item; the request is refused because bob holds its whole kind. The
  // text is then just the owner's name, without an item name as in "GRP1;bob".
  EXPECT_EQ(take(alice, prototype, kShared, &text), cmrc::wide(cmrc::kConfigurationOwned));
  EXPECT_STREQ(text, "bob");
  EXPECT_EQ(take(alice, first, kExclusive), 0u);  // the defined configuration is free
  // Holding the kind does not stand in the way of its owner, who can still take items of that
  // kind.
  EXPECT_EQ(take(bob, prototype, kExclusive), 0u);
  bob.releaseOwnership(&prototype, kExclusive);
  alice.releaseOwnership(&first, kExclusive);
  EXPECT_EQ(bob.releaseConfigurationOwnership(kConfigPrototypes), 0u);
}

TEST_F(UserSession, KindCountsNestAndReleaseOfAKindNotHeldIsRefused) {
  // Releasing a kind that was never taken is reported as an error, whereas releasing an item that
  // is not owned changes nothing without a word.
  EXPECT_EQ(alice.releaseConfigurationOwnership(kConfigDefined), cmrc::wide(cmrc::kNotConfigurationOwner));
  ASSERT_EQ(alice.acquireConfigurationOwnership(kConfigDefined), 0u);
  ASSERT_EQ(alice.acquireConfigurationOwnership(kConfigDefined), 0u);
  EXPECT_EQ(bob.acquireConfigurationOwnership(kConfigDefined), cmrc::wide(cmrc::kOwnedByAnother));
  EXPECT_EQ(bob.configurationOwnershipCount(kConfigDefined), 0);
  EXPECT_EQ(alice.releaseConfigurationOwnership(kConfigDefined), 0u);
  // Two acquires and one release leave a count of 1, so the table still names alice; the second
  // release clears the owner.
  EXPECT_EQ(sessions.ownershipTable().owner(kConfigDefined), alice.getHandle());
  EXPECT_EQ(alice.releaseConfigurationOwnership(kConfigDefined), 0u);
  EXPECT_TRUE(sessions.ownershipTable().owner(kConfigDefined).isNull());
  // The count stops at zero, and a release too many is refused again.
  EXPECT_EQ(alice.releaseConfigurationOwnership(kConfigDefined), cmrc::wide(cmrc::kNotConfigurationOwner));
}

TEST_F(UserSession, DestroyedOutsideShutdownGivesBackItsKindsAndItems) {
  auto session = std::make_unique<CMUserSession>(sessionHandle(7), "carol", CMAffinity("ff"), 1, 0);
  directory.registerItem(session.get());
  ASSERT_EQ(session->acquireConfigurationOwnership(kConfigDefined), 0u);
  ASSERT_EQ(session->acquireConfigurationOwnership(kConfigGlobalVariables), 0u);
  ASSERT_EQ(take(*session, first, kExclusive), 0u);
  // Taken out of the directory first, so that it does not keep a pointer to the destroyed session.
  directory.unregisterItem(session.get());
  session.reset();
  // No release was called: the destructor gave back both kinds, the item and the share of its
  // ancestor.
  EXPECT_TRUE(sessions.ownershipTable().owner(kConfigDefined).isNull());
  EXPECT_TRUE(sessions.ownershipTable().owner(kConfigGlobalVariables).isNull());
  EXPECT_EQ(first.isOwned(), 0);
  EXPECT_EQ(system.isOwned(), 0);
}

TEST_F(UserSession, TimedOutOnlyPastSixHundredSecondsWithoutABoundRequest) {
  struct Case {
    CMTime::Seconds idle;
    int boundThreads;
    int transactions;
    int timedOut;
  };
  // Idle time has to exceed 600 s, so exactly 600 is not enough. After that, the session is kept
  // while more threads are bound than it has background transactions: 2 bound with 1 transaction
  // keeps it, 1 with 1 does not.
  const Case cases[] = {
      {600, 0, 0, 0},
      {601, 0, 0, 1},
      {601, 1, 0, 0},  // a request thread still works for the session
      {601, 1, 1, 1},  // the one bound thread is its background transaction's
      {601, 2, 1, 0},
  };
  int id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "idle " << c.idle << " bound " << c.boundThreads);
    // The clock keeps running on from case to case, but each session is new and counts its idle
    // time from the moment it is made.
    CMUserSession session(sessionHandle(++id), "idle", CMAffinity(), 0, 0, clock.function());
    ScriptedItem transaction(66, static_cast<unsigned long>(id), nullptr, "SEARCH");
    for (int n = 0; n < c.transactions; ++n) session.associateBackgroundTransaction(transaction);
    for (int n = 0; n < c.boundThreads; ++n) session.requestIsActive();
    clock.seconds += c.idle;
    EXPECT_EQ(session.isTimedOut(), c.timedOut);
    // A heartbeat sets the idle time back to zero, whatever the number of bound threads.
    session.setHeartbeat();
    EXPECT_EQ(session.isTimedOut(), 0);
    // Each requestIsActive is matched by one requestComplete before the session goes out of scope.
    for (int n = 0; n < c.boundThreads; ++n) session.requestComplete();
  }
}

TEST_F(UserSession, ABackgroundTransactionIsAssociatedOnce) {
  ScriptedItem transaction(66, 1, nullptr, "SEARCH");
  alice.associateBackgroundTransaction(transaction);
  // The repeat is ignored, so the count stays 1 and a single completion brings it to 0. A double
  // entry would make a bound request thread look like a background one to the timeout check.
  alice.associateBackgroundTransaction(transaction);
  EXPECT_EQ(alice.backgroundTransactionCount(), 1);
  alice.backgroundTransactionDone(transaction);
  EXPECT_EQ(alice.backgroundTransactionCount(), 0);
}

TEST_F(UserSession, SavedTextsKeepOneEntryPerHandle) {
  const CMConfigHandle item = first.getHandle();
  char buffer[4] = {'x', 'x', 'x', 'x'};
  int length = 99;
  // With nothing saved the call answers 0, yet it still empties the buffer and sets the length, so
  // the old contents are not mistaken for data.
  EXPECT_EQ(alice.getCharData(item, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(length, 0);
  EXPECT_EQ(alice.getCharDataLength(item), 0);

  EXPECT_EQ(alice.saveCharData(item, "first text", 10), 1);
  // Holds a null byte in the middle, so the text has to be kept by its given length and not by its
  // first null.
  const char binary[] = {'a', '\0', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(alice.saveCharData(item, binary, sizeof binary), 1);
  // The six bytes plus a terminator; the earlier text was replaced, not extended.
  EXPECT_EQ(alice.getCharDataLength(item), 7);
  EXPECT_EQ(alice.getCharData(item, buffer, sizeof buffer, &length), 1);
  // The buffer of 4 takes three bytes and a terminator. The reported length is what was copied,
  // without the terminator, while getCharDataLength counts it.
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(buffer, "a\0b\0", 4), 0);

  // A length of 0 saves an empty text. Its stored length is 1, for the terminator, which tells it
  // apart from a handle with nothing saved, where the length is 0.
  EXPECT_EQ(alice.saveCharData(item, "ignored", 0), 1);
  EXPECT_EQ(alice.getCharDataLength(item), 1);
  EXPECT_EQ(alice.getCharData(item, buffer, sizeof buffer, nullptr), 1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(alice.getCharDataLength(group.getHandle()), 0);

  alice.clearCharData(item);
  EXPECT_EQ(alice.getCharDataLength(item), 0);
  EXPECT_EQ(alice.getCharData(item, buffer, 1, &length), 0);
}

TEST_F(UserSession, NameIsTheUserIdCutToTheBuffer) {
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // A buffer of one byte has room for the terminator alone.
  alice.getName(buffer, 1);
  EXPECT_EQ(buffer[0], '\0');
  alice.getName(buffer, 4);
  EXPECT_STREQ(buffer, "ali");
  // Five letters and the terminator, which is the size a caller's buffer needs for the whole name.
  EXPECT_EQ(alice.getNameLength(), 6);
  EXPECT_EQ(alice.rename(nullptr), 1);
  // Without a name the length is 0, not 1, so here the terminator is not counted.
  EXPECT_EQ(alice.getNameLength(), 0);
  alice.getName(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(alice.rename("ALICE"), 1);
  EXPECT_EQ(alice.getNameLength(), 6);
}

TEST_F(UserSession, SessionTimeConvertsBothWays) {
  // Puts the client's clock 3725 s ahead of the local one.
  alice.setSessionTime(CMTime(clock.seconds.load() + 3725));
  const CMTime client(clock.seconds.load() + 10'000);
  // The client's +10,000 s becomes +6,275 s in local time, and converting that back adds the 3725
  // s again.
  EXPECT_EQ(alice.convertToLocalTime(client), CMTime(clock.seconds.load() + 10'000 - 3725));
  EXPECT_EQ(alice.convertToSessionTime(alice.convertToLocalTime(client)), client);
}

TEST_F(UserSession, StartsWithTheDocumentedDefaults) {
  // A null user id is accepted and gives a session without a name.
  CMUserSession fresh(sessionHandle(30), nullptr, CMAffinity(), 0, 0, clock.function());
  EXPECT_EQ(fresh.getMode(), 0);
  EXPECT_EQ(fresh.getClientVersion(), "03.00.00");
  // Creation counts as the first heartbeat, so a new session does not start out timed out.
  EXPECT_EQ(fresh.getLastHeartbeat(), CMTime(clock.seconds.load()));
  EXPECT_EQ(fresh.getNameLength(), 0);
  EXPECT_EQ(fresh.updateDataBase(0), 1);
  EXPECT_EQ(fresh.shouldBeAudited(), 0);
}

}  // namespace user_session_test
