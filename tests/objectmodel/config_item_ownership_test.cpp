/*
 * Checks how sessions take shared or exclusive ownership of configuration items, when they are
 * refused, and how ownership is given back. The fixture builds a chain of three items, system
 * above group above resource, and the sessions that compete for them. Requests go through take()
 * to the session, which answers 0 or a return code. Ownership shows on two sides, as a count in
 * the session and as an owner list on the item, and the tests compare both. Taking an item also
 * takes shares of its ancestors, so counts change further up the chain than the item named in a
 * call.
 */
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/return_codes.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/framework_attributes.h"
#include "tests/support/scripted_item.h"
#include "tests/support/scripted_update.h"
#include "tests/support/test_ports.h"

namespace config_item_ownership_test {

using zebtest::ScriptedItem;
using zebtest::ScriptedUpdate;

// Return codes in widened form, 0x420000 plus a small code: 0x1771 is 6001 and 0x177C is 6012, in
// the same way as the 6070 in the affinity test below.
constexpr unsigned kOwnedByAnother = 0x421771;
constexpr unsigned kLockedByUpdate = 0x42177C;
constexpr auto kShared = CMConfigItem::kOwnShared;
constexpr auto kExclusive = CMConfigItem::kOwnExclusive;
constexpr auto kNoAccess = CMAuthorizationRequest::kAccessNone;

CMConfigHandle sessionHandle(unsigned long id) {
  return CMConfigHandle::createPermanentHandle(CMObjectType::kUserSession, id);
}

class Ownership : public ::testing::Test {
 protected:
  // Sessions are registered like the items because a refusal names the owner by looking its
  // session up; an owner the directory does not hold is reported as "Unknown". The casts give the
  // braced list one element type, without which the loop would not compile.
  Ownership() {
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&alice), static_cast<CMConfigItem*>(&bob),
                               static_cast<CMConfigItem*>(&daemon), static_cast<CMConfigItem*>(&system)}) {
      directory.registerItem(item);
    }
    directory.registerItem(group);
    directory.registerItem(resource);
  }
  // A session gives back what it owns when it goes; the items go first here.
  ~Ownership() override {
    for (CMUserSession* session : {&alice, &bob, &daemon}) session->releaseAllOwnedObjects();
  }

  // Asks the session rather than the item, so that the session's own checks take part. The text
  // and the owner handle are outputs filled on a refusal; tests that do not look at them leave
  // them null.
  unsigned take(CMUserSession& session, CMConfigItem& item, CMConfigItem::_ObjectOwnershipType type,
                CMSubstitutionText* text = nullptr, CMConfigHandle* owner = nullptr) {
    return session.acquireOwnership(&item, type, owner, kNoAccess, text);
  }

  // Declaration order matters: the fakes are built from the configuration, and the sessions and
  // items come after them. Destruction runs backwards, so system goes before the sessions, and the
  // sessions before the fakes.
  zebtest::TestPorts configuration;
  zebtest::FakeSessions& fakeSessions = configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  // Alice and bob may own exclusively; a session built with 0 as its fourth argument may not, as
  // the viewer below shows. The daemon differs in its name and its last argument, and the
  // scheduled update test relies on that.
  CMUserSession alice{sessionHandle(1), "alice", CMAffinity("ff"), 1, 0};
  CMUserSession bob{sessionHandle(2), "bob", CMAffinity("ff"), 2, 0};
  CMUserSession daemon{sessionHandle(3), "$Background", CMAffinity("ff"), 1, 1};
  ScriptedItem system{2, 10, nullptr, "SYS1"};
  ScriptedItem* group = new ScriptedItem(3, 11, &system, "GRP1");
  ScriptedItem* resource = new ScriptedItem(4, 12, group, "RES1");
};

// Two exclusive takes count 2 in the session while the item still reports one owner. The first
// release brings the count to 1, so bob is refused; the second frees the item and bob gets it.
TEST_F(Ownership, ExclusiveOwnershipNestsForTheSameSession) {
  EXPECT_EQ(take(alice, *resource, kExclusive), 0u);
  EXPECT_EQ(take(alice, *resource, kExclusive), 0u);
  EXPECT_EQ(resource->isOwned(), 1);
  EXPECT_EQ(alice.ownershipCount(resource->getHandle(), kExclusive), 2);
  alice.releaseOwnership(resource, kExclusive);
  EXPECT_EQ(resource->isOwned(), 1);
  CMSubstitutionText text;
  EXPECT_EQ(take(bob, *resource, kExclusive, &text), kOwnedByAnother);
  alice.releaseOwnership(resource, kExclusive);
  EXPECT_EQ(resource->isOwned(), 0);
  EXPECT_EQ(take(bob, *resource, kExclusive), 0u);
}

// Runs through the four pairings of held and requested ownership on one resource. Only shared
// beside shared is granted; the other three answer with the owner's handle and a text made of the
// item's name and the owner's name.
TEST_F(Ownership, WhoMayOwnWhatOthersOwn) {
  struct Case {
    const char* what;
    CMConfigItem::_ObjectOwnershipType aliceHolds;
    CMConfigItem::_ObjectOwnershipType bobAsks;
    unsigned answer;
  };
  const Case cases[] = {
      {"shared beside shared", kShared, kShared, 0},
      {"exclusive beside shared", kShared, kExclusive, kOwnedByAnother},
      {"shared beside exclusive", kExclusive, kShared, kOwnedByAnother},
      {"exclusive beside exclusive", kExclusive, kExclusive, kOwnedByAnother},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(take(alice, *resource, c.aliceHolds), 0u);
    CMSubstitutionText text;
    CMConfigHandle owner;
    EXPECT_EQ(take(bob, *resource, c.bobAsks, &text, &owner), c.answer);
    // A refused request must leave no count behind in bob's session. A granted one is released
    // here, since the next row starts from an unowned resource and its first take would otherwise
    // fail.
    if (c.answer != 0) {
      EXPECT_EQ(owner, alice.getHandle());
      EXPECT_STREQ(text, "RES1;alice");
      EXPECT_EQ(bob.ownershipCount(resource->getHandle(), c.bobAsks), 0);
    } else {
      bob.releaseOwnership(resource, c.bobAsks);
    }
    alice.releaseOwnership(resource, c.aliceHolds);
    EXPECT_EQ(resource->isOwned(), 0);
  }
}

// Alice's two shares are her own, so they do not stand in the way of her exclusive request. The
// item then lists a single owner, although the shares were never released.
TEST_F(Ownership, OwnSharedOwnershipDoesNotBlockOwnExclusive) {
  ASSERT_EQ(take(alice, *resource, kShared), 0u);
  ASSERT_EQ(take(alice, *resource, kShared), 0u);
  EXPECT_EQ(take(alice, *resource, kExclusive), 0u);
  CMCollection owners;
  resource->getOwningUsers(owners);
  ASSERT_EQ(owners.size(), 1u);  // the exclusive owner only
  EXPECT_TRUE(alice.getHandle().isEqual(owners[0]));
  // The handles in the collection are heap objects that belong to the caller once getOwningUsers()
  // returns.
  for (CMCollectable* c : owners) delete c;
}

// The collection already holds bob when it is passed in. The call appends to it and skips handles
// that are present, so bob is not added again and alice, with two shares, appears once: two
// entries, with alice at index 1.
TEST_F(Ownership, OwningUsersListsEachSharedOwnerOnce) {
  ASSERT_EQ(take(alice, *resource, kShared), 0u);
  ASSERT_EQ(take(bob, *resource, kShared), 0u);
  ASSERT_EQ(take(alice, *resource, kShared), 0u);
  CMCollection owners;
  owners.push_back(new CMConfigHandle(bob.getHandle()));
  resource->getOwningUsers(owners);
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_TRUE(alice.getHandle().isEqual(owners[1]));
  for (CMCollectable* c : owners) delete c;
}

// The ghost is never registered, so its name cannot be found, yet its ownership still blocks bob.
// It is set directly on the item and has to be taken off again before the local session goes out
// of scope, because the resource lives longer.
TEST_F(Ownership, OwnerNameUnknownWhenTheOwningSessionIsGone) {
  CMUserSession ghost(sessionHandle(9), "ghost", CMAffinity(), 1, 0);
  resource->setOwner(&ghost, kExclusive);
  CMSubstitutionText text;
  EXPECT_EQ(take(bob, *resource, kExclusive, &text), kOwnedByAnother);
  EXPECT_STREQ(text, "RES1;Unknown");
  resource->noLongerOwns(&ghost, kExclusive);
}

TEST_F(Ownership, LockingScheduledUpdateBlocksExclusiveOwnershipOfTargetsAndDescendants) {
  ScriptedUpdate update(50, "NIGHTLY");
  update.locking();
  update.targets({group});
  directory.registerItem(&update);
  struct Case {
    CMConfigItem* item;
    CMUserSession* session;
    CMConfigItem::_ObjectOwnershipType type;
    unsigned answer;
    const char* insert;
  };
  // Rows share the items, so each granted request is released in the loop; the daemon's exclusive
  // take of the group, for example, follows alice's shared one. The expected text is compared for
  // refusals only.
  const Case cases[] = {
      {group, &alice, kExclusive, kLockedByUpdate, "NIGHTLY"},
      {resource, &alice, kExclusive, kLockedByUpdate, " "},  // below a target: no reason
      {&system, &alice, kExclusive, 0, ""},                  // above the target
      {group, &alice, kShared, 0, ""},
      {group, &daemon, kExclusive, 0, ""},  // background sessions skip the edit check
  };
  for (const Case& c : cases) {
    char name[100] = {};
    c.item->getName(name, sizeof name);
    SCOPED_TRACE(name);
    CMSubstitutionText text;
    EXPECT_EQ(take(*c.session, *c.item, c.type, &text), c.answer);
    if (c.answer != 0) {
      EXPECT_STREQ(text, c.insert);
    } else {
      c.session->releaseOwnership(c.item, c.type);
    }
  }
  // Changing the attribute to 2 ends the locking: the same request that the first row saw refused
  // is now granted, with the update still registered and still aimed at the group.
  update.put(cmattr::kScheduleLocksTargets, {"2"});
  EXPECT_EQ(take(alice, *group, kExclusive), 0u);
  alice.releaseOwnership(group, kExclusive);
}

// Covers refusals that do not depend on who owns the item: nobody owns the resource when the
// viewer's exclusive request or alice's shared one is turned down.
TEST_F(Ownership, SessionChecksBeforeTheItem) {
  CMUserSession viewer(sessionHandle(4), "viewer", CMAffinity("ff"), 0, 0);
  directory.registerItem(&viewer);
  EXPECT_EQ(take(viewer, *resource, kExclusive), cmrc::wide(cmrc::kModeForbidsExclusive));
  EXPECT_EQ(take(viewer, *resource, kShared), 0u);
  viewer.releaseOwnership(resource, kShared);

  // While bob owns the configuration, even a shared request from another session fails, and the
  // text holds bob's name without an item name. Bob himself is not held up.
  ASSERT_EQ(bob.acquireConfigurationOwnership(kConfigDefined), 0u);
  CMSubstitutionText text;
  EXPECT_EQ(take(alice, *resource, kShared, &text), cmrc::wide(cmrc::kConfigurationOwned));
  EXPECT_STREQ(text, "bob");
  EXPECT_EQ(take(bob, *resource, kShared), 0u);
  EXPECT_GE(directory.crossGroupTakes(), 2);
  // Zero here means that the cross-group lock is no longer held after the granted and refused
  // requests above.
  EXPECT_EQ(directory.crossGroupLock().getExclusiveCount(), 0);
  bob.releaseOwnership(resource, kShared);
  EXPECT_EQ(bob.releaseConfigurationOwnership(kConfigDefined), 0u);
}

// The item's affinity 0f comes from application 7. The narrow session has 01, which does not cover
// it, while alice has ff, which does.
TEST_F(Ownership, AffinityOfTheItemMustBeInTheSessionsForExclusiveOwnership) {
  const CMAffinity application("0f");
  applications.setApplicationAffinity(7, &application);
  resource->applicationId = 7;
  CMUserSession narrow(sessionHandle(5), "narrow", CMAffinity("01"), 1, 0);
  CMSubstitutionText text;
  // The test asks about the session bound to the thread, as in a client's request.
  EXPECT_EQ(take(narrow, *resource, kExclusive, &text), 0x4217B6u);  // 6070, widened
  fakeSessions.setActiveSession(&narrow);
  EXPECT_EQ(take(narrow, *resource, kExclusive, &text), 0x4217B8u);
  EXPECT_STREQ(text, "RES1");
  EXPECT_EQ(take(narrow, *resource, kShared), 0u);  // shared ownership is not tested
  narrow.releaseOwnership(resource, kShared);
  fakeSessions.setActiveSession(&alice);
  EXPECT_EQ(take(alice, *resource, kExclusive), 0u);
  alice.releaseOwnership(resource, kExclusive);
  // Unbinds alice so that no session is bound to the thread when the fixture is taken down.
  fakeSessions.setActiveSession(nullptr);
}

// Alice's share of the group counts 2: one she asked for and one implied by owning the resource
// below it. System also gets a share from each of the two takes, so it falls to 1 with the first
// release and to 0 with the second. Bob's own share of the group is untouched throughout.
TEST_F(Ownership, ReleaseGivesUpTheSessionsSharedOwnershipOfAncestors) {
  ASSERT_EQ(take(alice, *group, kShared), 0u);
  ASSERT_EQ(take(bob, *group, kShared), 0u);
  ASSERT_EQ(take(alice, *resource, kExclusive), 0u);
  EXPECT_EQ(alice.ownershipCount(group->getHandle(), kShared), 2);
  alice.releaseOwnership(resource, kExclusive);
  // Only the share that the resource implied goes; the one taken on its own stays.
  EXPECT_EQ(alice.ownershipCount(group->getHandle(), kShared), 1);
  EXPECT_EQ(alice.ownershipCount(system.getHandle(), kShared), 1);
  alice.releaseOwnership(group, kShared);
  EXPECT_EQ(alice.ownershipCount(group->getHandle(), kShared), 0);
  EXPECT_EQ(alice.ownershipCount(system.getHandle(), kShared), 0);
  EXPECT_EQ(bob.ownershipCount(group->getHandle(), kShared), 1);
  CMCollection owners;
  group->getOwningUsers(owners);
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_TRUE(bob.getHandle().isEqual(owners[0]));
  for (CMCollectable* c : owners) delete c;
  bob.releaseAllOwnedObjects();
  EXPECT_EQ(group->isOwned(), 0);
}

// One call clears nested ownership at once: alice's count goes from 2 to 0 without two releases.
// In the second half an owner that cannot be looked up must not keep the item from being emptied
// or the known sessions from being updated.
TEST_F(Ownership, ReleaseFromAllOwnersEmptiesItemAndSessions) {
  ASSERT_EQ(take(alice, *resource, kExclusive), 0u);
  ASSERT_EQ(take(alice, *resource, kExclusive), 0u);
  resource->releaseFromAllOwners();
  EXPECT_EQ(resource->isOwned(), 0);
  EXPECT_EQ(alice.ownershipCount(resource->getHandle(), kExclusive), 0);

  ASSERT_EQ(take(alice, *resource, kShared), 0u);
  ASSERT_EQ(take(bob, *resource, kShared), 0u);
  CMUserSession ghost(sessionHandle(9), "ghost", CMAffinity(), 1, 0);
  resource->setOwner(&ghost, kShared);  // a session the configuration does not know
  resource->releaseFromAllOwners();
  EXPECT_EQ(resource->isOwned(), 0);
  EXPECT_EQ(alice.ownershipCount(resource->getHandle(), kShared), 0);
  EXPECT_EQ(bob.ownershipCount(resource->getHandle(), kShared), 0);
}

// No item of the chain carries a lock: only the cross-group lock orders one session's
// release against another's acquisition on the same owner lists.
TEST_F(Ownership, ConcurrentSharedOwnersOfLockFreeItemsAreEachRecordedAndGivenBack) {
  // Checks the premise first: if an item had its own lock, that lock could order the threads and
  // the test would no longer depend on the cross-group lock.
  for (const CMConfigItem* item : {static_cast<const CMConfigItem*>(resource), static_cast<const CMConfigItem*>(group),
                                   static_cast<const CMConfigItem*>(&system)}) {
    ASSERT_EQ(item->getOwnLock(), nullptr);
  }
  constexpr int kRounds = 300;
  std::latch start(2);
  // The latch is set to 2 so that both threads enter the loop together and overlap as much as
  // possible. Each thread counts refusals in its own variable, read after the joins, so the
  // counters need no atomics. A refused round skips the release, as there is nothing to give back.
  auto churn = [&](CMUserSession& session, unsigned* refused) {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      if (take(session, *resource, kShared) != 0) {
        ++*refused;
        continue;
      }
      session.releaseOwnership(resource, kShared);
    }
  };
  // Held throughout: every release of the others must leave exactly this share.
  ASSERT_EQ(take(daemon, *group, kShared), 0u);
  unsigned aliceRefused = 0;
  unsigned bobRefused = 0;
  {
    std::thread first(churn, std::ref(alice), &aliceRefused);
    std::thread second(churn, std::ref(bob), &bobRefused);
    first.join();
    second.join();
  }
  EXPECT_EQ(aliceRefused, 0u);
  EXPECT_EQ(bobRefused, 0u);
  EXPECT_EQ(resource->isOwned(), 0);
  for (CMUserSession* session : {&alice, &bob}) {
    for (const CMConfigItem* item : {static_cast<const CMConfigItem*>(resource), static_cast<const CMConfigItem*>(group),
                                     static_cast<const CMConfigItem*>(&system)}) {
      EXPECT_EQ(session->ownershipCount(item->getHandle(), kShared), 0) << session->getNameText(20);
    }
  }
  // The daemon asked for the group alone, but that implies a share of system, so both must list
  // the daemon and nobody else. A missing entry would mean that a concurrent release removed too
  // much, an extra one that it removed too little.
  for (const CMConfigItem* item : {static_cast<const CMConfigItem*>(group), static_cast<const CMConfigItem*>(&system)}) {
    CMCollection owners;
    item->getOwningUsers(owners);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_TRUE(daemon.getHandle().isEqual(owners[0]));
    for (CMCollectable* c : owners) delete c;
  }
}

}  // namespace config_item_ownership_test
