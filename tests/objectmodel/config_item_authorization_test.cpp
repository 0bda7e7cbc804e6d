/*
 * Checks how access to an item is decided, from the item's security name through the session's
 * profiles to the code returned. The fixture's rule answers each profile question from a map the
 * test fills and logs the name asked, so a test sees both the verdict and the path taken to it.
 * Questions start at an item or at a request object; an item without a profile hands the question
 * to its parent, and a session remembers answers, so an earlier question can silence a later one.
 * Further tests cover the governing item, the name and text used for authorization, session
 * affinity and an item without configuration.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/scripted_item.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"

namespace config_item_authorization_test {

using zebtest::ScriptedItem;
using Access = CMAuthorizationRequest::_TypeOfAccessRequired;
using Result = CMAuthorizationRequest::_AccessCheckResult;

constexpr unsigned kRefused = 0x4217CF;
// Answered when checking is on but no session is active, as distinct from a refusal by a profile.
constexpr unsigned kNoSession = 0x4217A4;

// A tree of three levels whose items carry their own authorization: ROOT (level 2) with
// children C1 and C2 (level 2); security names are "P." and the item's name.
class Authorization : public ::testing::Test {
 protected:
  Authorization() {
    for (ScriptedItem* item : {&root, c1, c2}) {
      // Application 1 has the prefix "P." registered below, which turns the item name C1 into the
      // profile name "P.C1".
      item->applicationId = 1;
      item->authLevel = CMAuthorizationRequest::kGranularityResourceGroup;
      directory.registerItem(item);
    }
    directory.registerItem(&alice);
    applications.setSecurityPrefix(1, "P.");
    sessions.setAccessChecking(true);
    sessions.setActiveSession(&alice);
    // The name is logged before the lookup, so a missing profile leaves a trace as well. An answer
    // taken from a session's cache does not get here and leaves none.
    sessions.setProfileRule([this](const CMSessionItem&, const std::string& name, Access access) {
      asked.push_back(name);
      auto it = profiles.find(name);
      // A name absent from the map is not the same as one mapped to kAccessNone: absence passes
      // the question on to the parent, while kAccessNone refuses here.
      if (it == profiles.end()) return CMAuthorizationRequest::kCheckMissingProfile;
      // Relies on the access values being ordered from narrow to wide: Modify against an allowed
      // Read is refused, Read against an allowed Full passes.
      return access <= it->second ? CMAuthorizationRequest::kCheckAllowed : CMAuthorizationRequest::kCheckNotAllowed;
    });
  }
  // Members are destroyed after this body, so the pointer to alice is withdrawn while she still
  // exists.
  ~Authorization() override { sessions.setActiveSession(nullptr); }

  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  zebtest::ScopedItemClock clock{CMTime(4000000000u)};
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0};
  // Declared before the children, whose constructors receive its address as their parent.
  ScriptedItem root{3, 1, nullptr, "ROOT"};
  ScriptedItem* c1 = new ScriptedItem(3, 2, &root, "C1");
  ScriptedItem* c2 = new ScriptedItem(3, 3, &root, "C2");
  // The widest access each security name allows.
  std::map<std::string, Access> profiles;
  // Names in the order the rule was asked; tests clear it to look at one call alone.
  std::vector<std::string> asked;
};

TEST_F(Authorization, CheckingOffAllowsWithoutASession) {
  sessions.setAccessChecking(false);
  sessions.setActiveSession(nullptr);
  // This profile would refuse any real question, so the 0 below shows that with checking off no
  // question is put at all, even for Full and without a session.
  profiles["P.ROOT"] = CMAuthorizationRequest::kAccessNone;
  EXPECT_EQ(root.isAuthorizedToAccess(CMAuthorizationRequest::kAccessFull, 1, nullptr,
                                      CMAuthorizationRequest::kGranularityItem, 1, nullptr),
            0u);
  EXPECT_TRUE(asked.empty());
  sessions.setAccessChecking(true);
  EXPECT_EQ(root.isAuthorizedToAccess(CMAuthorizationRequest::kAccessRead, 0, nullptr,
                                      CMAuthorizationRequest::kGranularityItem, 1, nullptr),
            kNoSession);
}

TEST_F(Authorization, RefusalNamesTheItemAndIsAudited) {
  profiles["P.ROOT"] = CMAuthorizationRequest::kAccessRead;
  CMSubstitutionText text;
  EXPECT_EQ(root.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                      CMAuthorizationRequest::kGranularityItem, 1, &text),
            kRefused);
  // The substitution text receives the name of the refused item, for use in the message.
  EXPECT_STREQ(text, "ROOT");
  ASSERT_EQ(store.auditCalls().size(), 1u);
  EXPECT_EQ(store.auditCalls()[0].logType, 16);
  EXPECT_TRUE(store.auditCalls()[0].direct);
  EXPECT_EQ(store.auditCalls()[0].item, root.getHandle());
  // Without the audit flag nothing is written.
  EXPECT_EQ(root.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                      CMAuthorizationRequest::kGranularityItem, 0, &text),
            kRefused);
  // Still the one record of the first refusal: the second was made with the audit argument 0.
  EXPECT_EQ(store.auditCalls().size(), 1u);
  EXPECT_EQ(root.isAuthorizedToAccess(CMAuthorizationRequest::kAccessRead, 0, nullptr,
                                      CMAuthorizationRequest::kGranularityItem, 1, &text),
            0u);
  // The same text object held "ROOT" from the refusals before; an allowed access empties it, so no
  // stale name can reach a message.
  EXPECT_STREQ(text, "");
}

TEST_F(Authorization, SubtreeStopsAtFirstRefusalOrCollectsEveryOne) {
  profiles = {{"P.ROOT", CMAuthorizationRequest::kAccessFull},
              {"P.C1", CMAuthorizationRequest::kAccessRead},
              {"P.C2", CMAuthorizationRequest::kAccessRead}};
  // Children are visited only below an item whose own level is finer than asked.
  EXPECT_EQ(root.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 1, nullptr,
                                      CMAuthorizationRequest::kGranularityItem, 0, nullptr),
            kRefused);
  // Without a collection the first refusal ends the walk: ROOT allows Modify, C1 refuses it, and
  // C2 is not asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"P.ROOT", "P.C1"}));

  // Handing in a collection changes the walk: it goes on past C1 and gathers a request for each
  // refusal, while the returned code stays the same.
  CMCollection refusals;
  EXPECT_EQ(root.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 1, &refusals,
                                      CMAuthorizationRequest::kGranularityItem, 0, nullptr),
            kRefused);
  ASSERT_EQ(refusals.size(), 2u);
  // A set of handles keeps the check independent of the order in which the children are visited.
  std::set<CMConfigHandle> refused;
  for (CMCollectable* c : refusals) {
    auto* request = static_cast<CMAuthorizationRequest*>(c);
    EXPECT_EQ(request->getResult(), CMAuthorizationRequest::kCheckNotAllowed);
    EXPECT_EQ(request->getAccess(), CMAuthorizationRequest::kAccessModify);
    refused.insert(request->getOriginalHandle());
    // The collected requests are the caller's to delete, once their results have been read.
    delete c;
  }
  EXPECT_EQ(refused, (std::set<CMConfigHandle>{c1->getHandle(), c2->getHandle()}));
  // At the root's own level the children are not asked.
  asked.clear();
  // The root's level now equals the granularity asked for, so the walk does not descend. The
  // answer is 0 although both children would still refuse Modify.
  root.authLevel = CMAuthorizationRequest::kGranularityItem;
  EXPECT_EQ(root.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 1, nullptr,
                                      CMAuthorizationRequest::kGranularityItem, 0, nullptr),
            0u);
  EXPECT_EQ(asked, (std::vector<std::string>{}));  // ROOT's answer came from the cache
}

TEST_F(Authorization, MissingProfileMovesTheQuestionUp) {
  profiles["P.ROOT"] = CMAuthorizationRequest::kAccessRead;
  CMAuthorizationRequest request(c1->getHandle(), &alice, CMAuthorizationRequest::kAccessModify,
                                 CMAuthorizationRequest::kGranularityItem, CMAuthorizationRequest::kCheckUnknown, 0);
  // P.C1 has no profile, so the question moves to P.ROOT, where Read is allowed and Modify is
  // refused. The request then names ROOT as the item that settled it and keeps C1 as the one
  // originally asked about.
  EXPECT_EQ(request.check(), kRefused);
  EXPECT_EQ(asked, (std::vector<std::string>{"P.C1", "P.ROOT"}));
  EXPECT_EQ(request.getHandle(), root.getHandle());
  EXPECT_EQ(request.getOriginalHandle(), c1->getHandle());
  EXPECT_STREQ(*request.getSubText(), "ROOT");
  // No profile all the way up leaves the item unprotected (another session: alice's
  // cached refusal of ROOT would settle the question).
  profiles.clear();
  CMUserSession bob(CMConfigHandle::createPermanentHandle(35, 2), "bob", CMAffinity(), 1, 0);
  CMAuthorizationRequest open(c2->getHandle(), &bob, CMAuthorizationRequest::kAccessFull,
                              CMAuthorizationRequest::kGranularityItem, CMAuthorizationRequest::kCheckUnknown, 0);
  // Neither P.C2 nor P.ROOT has a profile, so the climb ends without an answer and even Full is
  // allowed. To protect a tree, a profile has to exist somewhere on the way up.
  EXPECT_EQ(open.check(), 0u);
  CMAuthorizationRequest gone(CMConfigHandle::createPermanentHandle(3, 99), &alice,
                              CMAuthorizationRequest::kAccessRead, CMAuthorizationRequest::kGranularityItem,
                              CMAuthorizationRequest::kCheckUnknown, 0);
  // The handle was not registered in the directory. An item that cannot be found has its own code,
  // separate from a refusal and from the unprotected case above.
  EXPECT_EQ(gone.check(), 0x4217A0u);
}

TEST_F(Authorization, SessionCachesAnswersWhileTheyAreUsed) {
  profiles["P.ROOT"] = CMAuthorizationRequest::kAccessModify;
  // A new request is built for every question, so whatever is remembered between calls must be
  // kept in alice's session.
  auto ask = [&](Access access) {
    CMAuthorizationRequest request(root.getHandle(), &alice, access, CMAuthorizationRequest::kGranularityItem,
                                   CMAuthorizationRequest::kCheckUnknown, 0);
    return request.check();
  };
  EXPECT_EQ(ask(CMAuthorizationRequest::kAccessFull), kRefused);
  EXPECT_EQ(ask(CMAuthorizationRequest::kAccessModify), 0u);
  // Two different questions so far, Full and Modify, and each had to go to the profile rule.
  EXPECT_EQ(sessions.profileQuestions(), 2);
  // A grant of Modify settles Read; the refusal of Full settles nothing narrower.
  EXPECT_EQ(ask(CMAuthorizationRequest::kAccessRead), 0u);
  // A repeated refusal is answered from the cache too, so the count of questions stays at 2.
  EXPECT_EQ(ask(CMAuthorizationRequest::kAccessFull), kRefused);
  EXPECT_EQ(sessions.profileQuestions(), 2);
  clock.advance(200);
  EXPECT_EQ(ask(CMAuthorizationRequest::kAccessRead), 0u);
  clock.advance(200);  // 400 s after the answer, 200 s after its last use
  EXPECT_EQ(ask(CMAuthorizationRequest::kAccessRead), 0u);
  EXPECT_EQ(sessions.profileQuestions(), 2);
  // Now 301 seconds have passed since the last use and the answer has lapsed: Read is put to the
  // rule again as the third question. Each use renews an answer, so its total age does not end it.
  clock.advance(301);
  EXPECT_EQ(ask(CMAuthorizationRequest::kAccessRead), 0u);
  EXPECT_EQ(sessions.profileQuestions(), 3);
  // Exemption comes before profiles and cached answers: Full passes although the profile stops at
  // Modify and a refusal of Full was given before.
  alice.setAuthorizationExempt(1);
  EXPECT_EQ(ask(CMAuthorizationRequest::kAccessFull), 0u);
}

TEST_F(Authorization, StrongestAccessOfTheSession) {
  struct Case {
    Access allowed;
    Access answer;
  };
  const Case cases[] = {
      {CMAuthorizationRequest::kAccessModify, CMAuthorizationRequest::kAccessModify},
      {CMAuthorizationRequest::kAccessFull, CMAuthorizationRequest::kAccessFull},
      {CMAuthorizationRequest::kAccessNone, CMAuthorizationRequest::kAccessNone},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed);
    // n is raised here, so the session created below uses the new value: the first case pairs item
    // 50 with session 11, the second item 51 with session 12.
    ScriptedItem item(3, 50 + n++, nullptr, "ITEM");
    item.applicationId = 1;
    directory.registerItem(&item);
    profiles["P.ITEM"] = c.allowed;
    // A fresh session each time, so no cached answer of an earlier case settles it.
    CMUserSession session(CMConfigHandle::createPermanentHandle(35, 10 + n), "user", CMAffinity(), 1, 0);
    sessions.setActiveSession(&session);
    // The answer is the widest access the profile grants, found without the caller naming one.
    EXPECT_EQ(item.getAccessTo(), c.answer);
  }
  sessions.setActiveSession(nullptr);
  // Without an active session there is no code to return, only an access, so the narrowest one is
  // answered.
  EXPECT_EQ(root.getAccessTo(), CMAuthorizationRequest::kAccessNone);
}

TEST_F(Authorization, GoverningItemAtAGranularity) {
  // Builds the chain SYS, GRP, RES with a different level on each item, so that every granularity
  // in the table points to one item of the chain.
  ScriptedItem system(2, 20, nullptr, "SYS");
  system.authLevel = CMAuthorizationRequest::kGranularityManagedSystem;
  auto* group = new ScriptedItem(3, 21, &system, "GRP");
  group->authLevel = CMAuthorizationRequest::kGranularityResourceGroup;
  auto* resource = new ScriptedItem(4, 22, group, "RES");
  resource->authLevel = CMAuthorizationRequest::kGranularityResource;
  struct Case {
    CMAuthorizationRequest::_Granularity granularity;
    const CMConfigItem* answer;
  };
  const Case cases[] = {
      {CMAuthorizationRequest::kGranularityItem, resource},  // the root's granularity, 0
      {CMAuthorizationRequest::kGranularityResource, resource},
      {CMAuthorizationRequest::kGranularityResourceGroup, group},
      {CMAuthorizationRequest::kGranularityManagedSystem, &system},
      {CMAuthorizationRequest::kGranularitySystemGroup, &system},  // no item that high: the root
      {CMAuthorizationRequest::kGranularityNone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.granularity);
    // The lookup starts at RES and climbs until an item's level fits: kGranularityResourceGroup
    // passes RES and stops at GRP. A level higher than any in the chain ends at the root, and
    // kGranularityNone finds nothing.
    EXPECT_EQ(resource->getAuthorizationItem(c.granularity), c.answer);
  }
  // Not the item's own authLevel: that was set to kGranularityResource above, and kGranularityItem
  // still comes back.
  EXPECT_EQ(resource->getAuthGranularity(), CMAuthorizationRequest::kGranularityItem);
}

TEST_F(Authorization, SecurityName) {
  // A marker value: getSecurityName() must leave the string alone when it cannot form a name, so
  // callers have to set it beforehand.
  std::string name = "kept";
  ScriptedItem other(3, 30, nullptr, "X");
  other.applicationId = 2;  // no such application
  other.getSecurityName(name);
  EXPECT_EQ(name, "kept");
  ScriptedItem unnamed(3, 31, nullptr, "");
  // The application is known here and has a prefix, but an empty item name still yields no
  // security name; a bare "P." is not returned.
  unnamed.applicationId = 1;
  unnamed.getSecurityName(name);
  EXPECT_EQ(name, "kept");
  c1->getSecurityName(name);
  EXPECT_EQ(name, "P.C1");
}

TEST_F(Authorization, AuthorizationText) {
  ScriptedItem item(4, 40, nullptr, "ITEM", "<3;0;1;first;><20;0;1;SECRET.NAME;>");
  char buffer[32];
  std::strcpy(buffer, "untouched");
  // No authorization attribute named: no text, not whichever attribute comes first.
  EXPECT_EQ(item.getAuthLength(), 1);
  item.getAuthString(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");

  item.authKey = CMAttributeKey(20, 0);
  // The length includes the terminator: "SECRET.NAME" has 11 characters, which gives 12, and an
  // empty text gives 1.
  EXPECT_EQ(item.getAuthLength(), 12);
  item.getAuthString(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "SECRET.NAME");
  // A size of 7 leaves room for six characters and the terminator, so the text is cut and still
  // ends properly.
  item.getAuthString(buffer, 7);
  EXPECT_STREQ(buffer, "SECRET");

  item.authKey = CMAttributeKey(21, 0);  // does not resolve
  std::strcpy(buffer, "untouched");
  // A named key that finds no attribute also reports length 1, but the buffer is left as it was,
  // unlike the case without a key, which empties it.
  EXPECT_EQ(item.getAuthLength(), 1);
  item.getAuthString(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "untouched");
  CMAttribute inherited(21, 0);
  inherited.setValue("FROM.PROTOTYPE");
  // The set takes ownership of what is inserted, so it gets a heap copy; the local attribute ends
  // with the test.
  item.inherited.insert(new CMAttribute(inherited));
  // The item still has no attribute 21 of its own, so the text now comes from the inherited set
  // under the same key.
  item.getAuthString(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "FROM.PROTOTYPE");
}

TEST_F(Authorization, SessionAffinity) {
  const CMAffinity application("0f");
  const CMAffinity none;
  // Application 7 demands "0f" and application 8 an empty affinity; application 9 is left without
  // one, which makes three different starting points for the table.
  applications.setApplicationAffinity(7, &application);
  applications.setApplicationAffinity(8, &none);
  ScriptedItem item(4, 60, nullptr, "AFF");
  CMUserSession wide(CMConfigHandle::createPermanentHandle(35, 2), "wide", CMAffinity("ff"), 1, 0);
  CMUserSession narrow(CMConfigHandle::createPermanentHandle(35, 3), "narrow", CMAffinity("01"), 1, 0);
  // A session that answers no affinity at all.
  struct Affinityless : CMUserSession {
    using CMUserSession::CMUserSession;
    // The constructor receives "ff", which would satisfy application 7, so any refusal of this
    // session comes from the null returned here.
    const CMAffinity* getAffinity() const override { return nullptr; }
  } affinityless(CMConfigHandle::createPermanentHandle(35, 4), "none", CMAffinity("ff"), 1, 0);
  struct Case {
    int application;
    const CMSessionItem* session;
    CMUserSession* active;
    unsigned answer;
  };
  // A session passed in is judged itself; with none passed, the active one is. "ff" takes in all
  // of "0f" and passes, "01" covers only a part and is refused, and having no session at all
  // matters only when the application demands something.
  const Case cases[] = {
      {8, nullptr, nullptr, 0},     // a null affinity passes any session, even none
      {9, nullptr, nullptr, 0},     // no application affinity at all
      {7, &wide, nullptr, 0},       {7, &narrow, nullptr, 0x4217B8},
      {7, nullptr, nullptr, 6070},  // bare number: the caller widens it
      {7, nullptr, &narrow, 0x4217B8}, {7, nullptr, &wide, 0},
      {7, &affinityless, nullptr, 0x4217B7}, {7, nullptr, &affinityless, 0x4217B7},
      {8, &affinityless, nullptr, 0},  // nothing to include: no affinity needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.application);
    item.applicationId = c.application;
    sessions.setActiveSession(c.active);
    CMSubstitutionText text;
    EXPECT_EQ(item.isSessionAffinityOK(c.session, &text), c.answer);
    // Only the two affinity refusals put the item's name into the text. The bare 6070 leaves it
    // empty.
    EXPECT_STREQ(text, c.answer == 0x4217B8 || c.answer == 0x4217B7 ? "AFF" : "");
  }
}

TEST_F(Authorization, OwningUserIdIsTheActiveSessionsName) {
  char buffer[16] = "x";
  c1->getOwningUserId(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "alice");
  sessions.setActiveSession(nullptr);
  // The buffer still holds "alice" from the call before; without an active session it is emptied,
  // so an old user name does not remain.
  c1->getOwningUserId(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
}

// Without a configuration no access can be checked: the bare 6009, for the caller to
// widen.
TEST(AuthorizationWithoutConfiguration, AnswersNoConfiguration) {
  // A plain TEST without the fixture, so no configuration has been built for this item to use.
  ScriptedItem item(3, 1, nullptr, "LONE");
  EXPECT_EQ(item.isAuthorizedToAccess(CMAuthorizationRequest::kAccessRead, 0, nullptr,
                                      CMAuthorizationRequest::kGranularityItem, 0, nullptr),
            6009u);
  // The user is null as well, yet the answer is still 6009: the missing configuration is what gets
  // reported.
  CMAuthorizationRequest request(item.getHandle(), nullptr, CMAuthorizationRequest::kAccessRead,
                                 CMAuthorizationRequest::kGranularityItem, CMAuthorizationRequest::kCheckUnknown, 0);
  EXPECT_EQ(request.check(), 6009u);
  // This call can return only an access, not a code, so it answers with the narrowest.
  EXPECT_EQ(item.getAccessTo(), CMAuthorizationRequest::kAccessNone);
}

}  // namespace config_item_authorization_test
