/*
 * Checks how an authorization request gets its answer: from the item's own profile, from a
 * parent's when the item has none, or from an earlier answer that still counts. The fixture joins
 * fake sessions to a real profile set, notes each profile name asked for and counts the questions,
 * which tells a reused answer from a fresh one. Time comes from a clock the tests move by hand, so
 * expiry can be tested to the second. The last tests need no profiles: they treat requests as
 * values and check copying, equality, which answer settles which question, and how a set replaces
 * and purges its answers.
 */
#include "objectmodel/authorization_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/message_log.h"
#include "manager/security_profile.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

namespace authorization_request_test {

using zebtest::ScriptedItem;
using Access = CMAuthorizationRequest::_TypeOfAccessRequired;
using Result = CMAuthorizationRequest::_AccessCheckResult;
using Granularity = CMAuthorizationRequest::_Granularity;

// Access widens from None through Read and Modify to Full, and the digit in a profile entry is
// measured against it: 1 grants Read but refuses Modify, 2 grants Modify but not Full, 4 grants
// Full, and 3 is still too little to create an item.
constexpr Access kNone = CMAuthorizationRequest::kAccessNone;
constexpr Access kRead = CMAuthorizationRequest::kAccessRead;
constexpr Access kModify = CMAuthorizationRequest::kAccessModify;
constexpr Access kFull = CMAuthorizationRequest::kAccessFull;
constexpr Result kUnknown = CMAuthorizationRequest::kCheckUnknown;
constexpr Result kAllowed = CMAuthorizationRequest::kCheckAllowed;
constexpr Result kNotAllowed = CMAuthorizationRequest::kCheckNotAllowed;
// A missing profile is not a refusal: it sends the check on to the parent item, while kNotAllowed
// ends the check where it stands.
constexpr Result kMissing = CMAuthorizationRequest::kCheckMissingProfile;
// Returned by check() for a refusal; a granted request returns 0.
constexpr unsigned kRefused = 0x4217CF;
// Returned when the access needed to create the item is lacking. A parent that refuses even Modify
// gives kRefused instead, so the two codes show which step said no.
constexpr unsigned kCreateRefused = 0x4219CD;
constexpr int kAudit = 1;
constexpr int kNoAudit = 0;

// An item whose granularity and audit answer the test sets.
class GranularItem : public ScriptedItem {
 public:
  using ScriptedItem::ScriptedItem;
  Granularity granularity = CMAuthorizationRequest::kGranularityItem;
  // A refusal is recorded only if this is nonzero and the request's own audit flag is set too.
  int audited = 1;
  Granularity getAuthGranularity() const override { return granularity; }
  int shouldBeAudited() const override { return audited; }
};

// A system SYS with a group GRP and a resource RES below it, each judged by its own
// profile "P." + name; the profiles are a real profile set read from `profileText`.
class AuthorizationRequest : public ::testing::Test {
 protected:
  // The three items share application 1, so one security prefix serves them all. The members are
  // already built when this body runs, which is why their addresses can be registered here.
  AuthorizationRequest() {
    for (GranularItem* item : {&sys, grp, res}) {
      item->applicationId = 1;
      directory.registerItem(item);
    }
    applications.setSecurityPrefix(1, "P.");
    sessions.setAccessChecking(true);
    sessions.setActiveSession(&alice);
    // The rule looks `profiles` up at each call instead of holding on to one set, so useProfiles
    // can swap the set after the rule is in place. Only questions that reach the profiles pass
    // through here; an answer reused from the session adds nothing to `asked`.
    sessions.setProfileRule([this](const CMSessionItem& session, const std::string& name, Access access) {
      asked.push_back(name);
      char user[101] = {};
      session.getName(user, sizeof user);
      return profiles->determineAccess(name.c_str(), user, access);
    });
  }
  // This body runs before the members are destroyed, so the sessions stop pointing at `alice`
  // while she still exists.
  ~AuthorizationRequest() override { sessions.setActiveSession(nullptr); }

  // Replaces the whole profile set and leaves answers already given alone. A test that changes
  // profiles midway needs a fresh session, or an old answer may settle the question.
  void useProfiles(const std::string& text) {
    profiles = std::make_unique<CMRodEzadProfileSet>();
    std::istringstream in(text);
    profiles->read(in);
  }
  // Builds a new request for each call, so anything remembered between two calls lives outside the
  // request. Returns the code of check(): 0 when granted, kRefused when not.
  unsigned ask(CMConfigItem& item, Access access, CMUserSession* session, int audit = kNoAudit) {
    CMAuthorizationRequest request(item.getHandle(), session, access, CMAuthorizationRequest::kGranularityItem,
                                   kUnknown, audit);
    return request.check();
  }

  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  // Starts at a fixed time and moves only when a test advances it.
  zebtest::ScopedItemClock clock{CMTime(4000000000u)};
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0};
  GranularItem sys{2, 1, nullptr, "SYS"};
  GranularItem* grp = new GranularItem(3, 2, &sys, "GRP");
  GranularItem* res = new GranularItem(4, 3, grp, "RES");
  std::unique_ptr<CMRodEzadProfileSet> profiles = std::make_unique<CMRodEzadProfileSet>();
  // Profile names in the order they were asked, which shows the climb from an item to its parents.
  std::vector<std::string> asked;
};

// The digit 1 on RES refuses Modify, and that refusal also covers the wider Full, so two requests
// cost one question. On GRP the granted Full covers the narrower Read and Modify, so three
// requests again cost one.
TEST_F(AuthorizationRequest, RefusedModifySettlesFullAndGrantedFullSettlesRead) {
  useProfiles("P.RES;1\nP.GRP;4\n");
  EXPECT_EQ(ask(*res, kModify, &alice), kRefused);
  EXPECT_EQ(ask(*res, kFull, &alice), kRefused);
  EXPECT_EQ(sessions.profileQuestions(), 1);
  // A refusal settles nothing narrower.
  EXPECT_EQ(ask(*res, kRead, &alice), 0u);
  // Read had to be asked although Modify was already refused: a refusal says nothing about less
  // access.
  EXPECT_EQ(sessions.profileQuestions(), 2);

  EXPECT_EQ(ask(*grp, kFull, &alice), 0u);
  EXPECT_EQ(ask(*grp, kRead, &alice), 0u);
  EXPECT_EQ(ask(*grp, kModify, &alice), 0u);
  EXPECT_EQ(sessions.profileQuestions(), 3);
  // Another session has answers of its own.
  CMUserSession bob(CMConfigHandle::createPermanentHandle(35, 2), "bob", CMAffinity(), 1, 0);
  EXPECT_EQ(ask(*grp, kRead, &bob), 0u);
  EXPECT_EQ(sessions.profileQuestions(), 4);
}

// Each use of an answer renews its time. The loop covers 10 x 200 = 2000 seconds, far more than
// the 300 second period, yet no gap between two uses exceeds 200, so the first question stays the
// only one.
TEST_F(AuthorizationRequest, AnswerUsedEvery200SecondsNeverExpires) {
  useProfiles("P.RES;1\n");
  EXPECT_EQ(ask(*res, kRead, &alice), 0u);
  for (int i = 0; i < 10; ++i) {
    clock.advance(200);
    EXPECT_EQ(ask(*res, kRead, &alice), 0u);
  }
  EXPECT_EQ(sessions.profileQuestions(), 1);
  clock.advance(300);  // exactly the cache period: still usable
  EXPECT_EQ(ask(*res, kRead, &alice), 0u);
  EXPECT_EQ(sessions.profileQuestions(), 1);
  // Counted from the use just above, which renewed the answer once more: 301 is one second past
  // the period, so the profile is asked again.
  clock.advance(301);
  EXPECT_EQ(ask(*res, kRead, &alice), 0u);
  EXPECT_EQ(sessions.profileQuestions(), 2);
  // The stale answer was replaced, not kept beside the new one.
  clock.advance(100);
  // The new answer is 100 seconds old here and settles the request, so the count stays at 2.
  EXPECT_EQ(ask(*res, kRead, &alice), 0u);
  EXPECT_EQ(sessions.profileQuestions(), 2);
}

// Only SYS has a profile, so the check asks for RES, then GRP, then SYS, where the digit 1 refuses
// Modify. The request is kept in a variable here because the climb changes it and the test reads
// it afterwards.
TEST_F(AuthorizationRequest, MissingProfileClimbsToTheParents) {
  useProfiles("P.SYS;1\n");
  CMAuthorizationRequest request(res->getHandle(), &alice, kModify, CMAuthorizationRequest::kGranularityItem,
                                 kUnknown, kAudit);
  EXPECT_EQ(request.check(), kRefused);
  EXPECT_EQ(asked, (std::vector<std::string>{"P.RES", "P.GRP", "P.SYS"}));
  // The climb moves the request's handle to the item whose profile decided; the item first asked
  // about stays available as the original handle. The audit record names the deciding item as
  // well.
  EXPECT_EQ(request.getHandle(), sys.getHandle());
  EXPECT_EQ(request.getOriginalHandle(), res->getHandle());
  EXPECT_EQ(request.getResult(), kNotAllowed);
  EXPECT_STREQ(*request.getSubText(), "SYS");
  // An ASSERT, because the lines below index the first record.
  ASSERT_EQ(storeRole.auditCalls().size(), 1u);
  EXPECT_EQ(storeRole.auditCalls()[0].logType, 16);
  EXPECT_EQ(storeRole.auditCalls()[0].item, sys.getHandle());
  // Read is within the system's default access.
  EXPECT_EQ(ask(*res, kRead, &alice), 0u);
}

// The one profile matches none of the three names. When the climb runs out of parents the access
// is granted, even Full, and nothing is audited although auditing was requested.
TEST_F(AuthorizationRequest, NoProfileAnywhereAllows) {
  useProfiles("OTHER.*;0\n");
  EXPECT_EQ(ask(*res, kFull, &alice, kAudit), 0u);
  EXPECT_EQ(asked, (std::vector<std::string>{"P.RES", "P.GRP", "P.SYS"}));
  EXPECT_TRUE(storeRole.auditCalls().empty());
}

// The profile would refuse everybody, so each 0 shows that the profiles were not consulted; the
// question count confirms it.
TEST_F(AuthorizationRequest, ExemptAndBackgroundWorkSkipTheProfiles) {
  useProfiles("*;0\n");
  CMUserSession background(CMConfigHandle::createPermanentHandle(35, 3), "$Background", CMAffinity(), 1, 1);
  background.setAuthorizationExempt(1);
  EXPECT_EQ(ask(*res, kFull, &background), 0u);
  alice.setAuthorizationExempt(1);
  EXPECT_EQ(ask(*res, kFull, &alice), 0u);
  EXPECT_EQ(sessions.profileQuestions(), 0);
  alice.setAuthorizationExempt(0);
  // Alice was just granted Full while exempt. Had that grant been kept as an answer it would
  // settle Read now, so this refusal also shows that passing by exemption leaves nothing behind to
  // reuse.
  EXPECT_EQ(ask(*res, kRead, &alice), kRefused);
}

TEST_F(AuthorizationRequest, RefusalWritesOneAuditRecordOnlyWhenAskedAndAudited) {
  useProfiles("P.*;0\n");
  struct Case {
    int auditFlag;
    int audited;
    std::size_t records;
  };
  // Both switches must be on: the request's flag and the item's own answer. Either one at 0
  // suppresses the record, while the refusal itself is the same in all three cases.
  const Case cases[] = {{kAudit, 1, 1}, {kNoAudit, 1, 0}, {kAudit, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.auditFlag << " " << c.audited);
    // Records pile up over the cases, so each case counts only what it added.
    const std::size_t before = storeRole.auditCalls().size();
    res->audited = c.audited;
    EXPECT_EQ(ask(*res, kRead, &alice, c.auditFlag), kRefused);
    // Stops the test on a mismatch, since back() below needs at least one record.
    ASSERT_EQ(storeRole.auditCalls().size() - before, c.records);
    if (c.records == 1) {
      EXPECT_EQ(storeRole.auditCalls().back().logType, CMAuthorizationRequest::kAuditAccessRefused);
      EXPECT_EQ(storeRole.auditCalls().back().item, res->getHandle());
      EXPECT_TRUE(storeRole.auditCalls().back().direct);
    }
  }
}

// When the configured profile file cannot be found, a client is refused, which is stricter than a
// file that merely lacks a matching profile: there the check would climb and finally grant.
TEST_F(AuthorizationRequest, ProfileFileMissingRefusesClientsAtStart) {
  const std::string dir = zebtest::makeScratchDir("authorization");
  // Both settings have to be in place before the security object is constructed below.
  zebtest::ScopedSetting on("ZEB_EXT_SECURITY", "RODEZAD");
  zebtest::ScopedSetting file("ZEB_SECURITY_FILE", dir + "/none.txt");
  const CM_Log log;
  const CMExternalSecurity security(log);
  sessions.setAccessChecking(security.isEnabled() != 0);
  sessions.setProfileRule([&](const CMSessionItem& session, const std::string& name, Access access) {
    return security.determineAccess(session, name, access);
  });
  // Refused at the item's own profile name: the refusal does not climb.
  EXPECT_EQ(ask(*res, kRead, &alice), kRefused);
  // One question means the answer was a refusal and not a missing profile, which would have gone
  // on to GRP and SYS and made three.
  EXPECT_EQ(sessions.profileQuestions(), 1);
  CMUserSession background(CMConfigHandle::createPermanentHandle(35, 3), "$Background", CMAffinity(), 1, 1);
  EXPECT_EQ(ask(*res, kFull, &background), 0u);

  // With the file there at the next start, profiles decide again.
  {
    // The inner block closes the stream, so the text is on disk before the next security object is
    // built.
    std::ofstream out(dir + "/none.txt", std::ios::binary);
    out << "P.*;1\n";
  }
  // A second object stands for the restart; the file is not expected to be noticed by the first
  // one.
  const CMExternalSecurity restarted(log);
  sessions.setProfileRule([&](const CMSessionItem& session, const std::string& name, Access access) {
    return restarted.determineAccess(session, name, access);
  });
  // Alice still holds her refusal of Read, and the clock has not moved, so a new session is needed
  // to reach the new profiles.
  CMUserSession bob(CMConfigHandle::createPermanentHandle(35, 2), "bob", CMAffinity(), 1, 0);
  EXPECT_EQ(ask(*res, kRead, &bob), 0u);
  EXPECT_EQ(ask(*res, kModify, &bob), kRefused);
}

// Here the caller supplies the whole profile name: there is no item, so no prefix is added and
// there is no parent to climb to. The profile's default is 0, and alice's own entry raises her to
// 4, which is enough for Full.
TEST_F(AuthorizationRequest, CheckWithSecuritySystem) {
  useProfiles("ADMIN.BACKUP;0 alice 4\n");
  CMAuthorizationRequest request(CMConfigHandle(), &alice, kFull, CMAuthorizationRequest::kGranularityItem, kUnknown,
                                 kAudit);
  EXPECT_EQ(request.checkWithSecuritySystem("ADMIN.BACKUP"), kAllowed);
  EXPECT_EQ(request.getResult(), kAllowed);
  // With no item to climb from, the missing profile is handed back as such, and the caller has to
  // decide what it means.
  EXPECT_EQ(request.checkWithSecuritySystem("ADMIN.AUDIT"), kMissing);
  CMAuthorizationRequest nobody(CMConfigHandle(), nullptr, kRead, CMAuthorizationRequest::kGranularityItem, kUnknown,
                                kAudit);
  // Without a session there is no user to judge, so the answer is a refusal even though the
  // profile exists.
  EXPECT_EQ(nobody.checkWithSecuritySystem("ADMIN.BACKUP"), kNotAllowed);
}

TEST_F(AuthorizationRequest, CreateRules) {
  // Items made for the new item's parent, each with the granularity of the case.
  struct Case {
    const char* label;
    bool security;
    int type;
    // For example, 1 * 4096 + 5 is application 1 with 5 in the lower bits.
    int resourceType;  // application in the upper bits
    Granularity parentGranularity;  // kGranularityItem and no parent profile when no parent
    bool withParent;
    const char* profileText;
    unsigned answer;
  };
  constexpr int kApp1 = 1 * 4096 + 5;
  // No application 9 is set up, so its case ends with 6086 even though the profile would grant
  // Full to everybody.
  constexpr int kApp9 = 9 * 4096 + 5;
  constexpr Granularity kItem = CMAuthorizationRequest::kGranularityItem;
  constexpr Granularity kGroup = CMAuthorizationRequest::kGranularityResourceGroup;
  constexpr Granularity kSystem = CMAuthorizationRequest::kGranularityManagedSystem;
  constexpr Granularity kSystemGroup = CMAuthorizationRequest::kGranularitySystemGroup;
  constexpr Granularity kNoItem = CMAuthorizationRequest::kGranularityNone;
  // The parent must normally grant Modify first, else kRefused. Its granularity then picks the
  // profile that must grant Full. With kGroup a new resource (4) goes by the parent, so PARENT;4
  // and NEW;0 pass, while a new group (3) goes by its own name, so PARENT;2 and NEW;4 pass. If the
  // new name has no profile, the parent must grant Full; with no parent either, creation is
  // allowed. A prototype skips the Modify step: with PARENT;0 its answer is kCreateRefused, not
  // kRefused.
  const Case cases[] = {
      {"security off", false, 4, kApp1, kItem, true, "*;0\n", 0},
      {"scheduled update", true, 33, kApp1, kItem, true, "*;0\n", 0},
      {"parent refuses Modify", true, 4, kApp1, kItem, true, "P.PARENT;1\n", kRefused},
      {"granularity 2, resource, Full on parent", true, 4, kApp1, kGroup, true, "P.PARENT;4\nP.NEW;0\n", 0},
      {"granularity 2, resource, Modify on parent", true, 4, kApp1, kGroup, true, "P.PARENT;2\nP.NEW;4\n",
       kCreateRefused},
      {"granularity 2, group: the new item's profile", true, 3, kApp1, kGroup, true, "P.PARENT;2\nP.NEW;4\n", 0},
      {"granularity 3, group", true, 3, kApp1, kSystem, true, "P.PARENT;2\nP.NEW;4\n", kCreateRefused},
      {"granularity 3, resource", true, 4, kApp1, kSystem, true, "P.PARENT;4\nP.NEW;0\n", 0},
      {"granularity 3, system: the new item's profile", true, 2, kApp1, kSystem, true, "P.PARENT;2\nP.NEW;0\n",
       kCreateRefused},
      {"granularity 4, any type", true, 2, kApp1, kSystemGroup, true, "P.PARENT;2\nP.NEW;4\n", kCreateRefused},
      {"granularity 5", true, 4, kApp1, kNoItem, true, "P.PARENT;2\nP.NEW;0\n", 0},
      {"prototype below a parent: the new item's profile", true, 4 | 8, kApp1, kGroup, true,
       "P.PARENT;0\nP.NEW;0\n", kCreateRefused},
      {"no application", true, 4, kApp9, kItem, true, "*;4\n", 6086},
      {"new item allowed", true, 4, kApp1, kItem, true, "P.PARENT;2\nP.NEW;4\n", 0},
      {"new item refused", true, 4, kApp1, kItem, true, "P.PARENT;4\nP.NEW;3\n", kCreateRefused},
      {"no profile: the parent needs Full", true, 4, kApp1, kItem, true, "P.PARENT;4\n", 0},
      {"no profile: the parent has Modify", true, 4, kApp1, kItem, true, "P.PARENT;2\n", kCreateRefused},
      {"no profile, no parent", true, 2, kApp1, kItem, false, "P.PARENT;0\n", 0},
      {"no parent, refused", true, 2, kApp1, kItem, false, "P.NEW;1\n", kCreateRefused},
  };
  // Raised before each use, so the first case gets session 101 and parent 102, and no handle comes
  // up twice.
  unsigned long id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sessions.setAccessChecking(c.security);
    useProfiles(c.profileText);
    // A fresh session and parent each time, so no cached answer of an earlier case settles it.
    CMUserSession session(CMConfigHandle::createPermanentHandle(35, ++id), "carol", CMAffinity(), 1, 0);
    // isAuthorizedToCreate takes no session argument, so the user it judges is the active
    // session's.
    sessions.setActiveSession(&session);
    GranularItem parent(2, ++id, nullptr, "PARENT");
    parent.applicationId = 1;
    parent.granularity = c.parentGranularity;
    // Registered in every case, even where no parent is passed, so the cleanup below is the same
    // for all.
    directory.registerItem(&parent);
    EXPECT_EQ(CMAuthorizationRequest::isAuthorizedToCreate("NEW", CMObjectType(c.type),
                                                           CMResourceType(c.resourceType),
                                                           c.withParent ? &parent : nullptr),
              c.answer);
    // The parent is a local of this pass and must leave the directory before it is destroyed.
    directory.unregisterItem(&parent);
  }
  // The last case's session ended with the loop, so the active session is set back to one that
  // still exists.
  sessions.setActiveSession(&alice);
}

TEST(AuthorizationRequestValue, ConstructionCopiesAndEquality) {
  zebtest::TestPorts configuration;
  zebtest::ScopedItemClock clock{CMTime(4000000000u)};
  CMUserSession alice(CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0);
  // A default request asks for Read, has its audit flag on and carries time 0, which stands for
  // not yet answered.
  const CMAuthorizationRequest empty;
  EXPECT_TRUE(empty.getHandle().isNull());
  EXPECT_EQ(empty.getSession(), nullptr);
  EXPECT_EQ(empty.getAccess(), kRead);
  EXPECT_EQ(empty.getResult(), kUnknown);
  EXPECT_EQ(empty.getGranularity(), CMAuthorizationRequest::kGranularityItem);
  EXPECT_EQ(empty.getAuditDenial(), 1);
  EXPECT_EQ(empty.getTimeAnswered().seconds(), 0);

  const CMConfigHandle item = CMConfigHandle::createPermanentHandle(4, 7);
  const CMAuthorizationRequest asked(item, &alice, kModify, CMAuthorizationRequest::kGranularityItem, kUnknown, 1);
  clock.advance(10);
  // A copy of an unanswered request is stamped now; an answer keeps its own time.
  const CMAuthorizationRequest copied(asked);
  EXPECT_EQ(copied.getTimeAnswered().seconds(), clock.now().seconds());
  // Giving a result stamps the new request with the current time; giving kUnknown, as below,
  // leaves its time at 0.
  const CMAuthorizationRequest answered(asked, kAllowed);
  EXPECT_EQ(answered.getTimeAnswered().seconds(), clock.now().seconds());
  EXPECT_EQ(CMAuthorizationRequest(asked, kUnknown).getTimeAnswered().seconds(), 0);
  // Separates now from the time of the answer. `answered` was stamped at second 10 and `target`
  // starts with 20, so the comparisons below hold only if assignment and copying carry the
  // answer's time over.
  clock.advance(10);
  CMAuthorizationRequest target(asked);
  target = answered;
  EXPECT_EQ(target.getTimeAnswered().seconds(), answered.getTimeAnswered().seconds());
  EXPECT_EQ(CMAuthorizationRequest(answered).getTimeAnswered().seconds(), answered.getTimeAnswered().seconds());
  const CMTime before = target.getTimeAnswered();
  target = asked;  // an unanswered source leaves the time alone
  EXPECT_EQ(target.getTimeAnswered().seconds(), before.seconds());

  // Equal: same handle, session and audit flag; the access does not count.
  const CMAuthorizationRequest full(item, &alice, kFull, CMAuthorizationRequest::kGranularityItem, kUnknown, 1);
  const CMAuthorizationRequest noAudit(item, &alice, kModify, CMAuthorizationRequest::kGranularityItem, kUnknown, 0);
  // Ignoring the access lets requests for different access to one item count as the same entry;
  // isSupercededBy then decides whether one settles the other.
  EXPECT_TRUE(asked == full);
  EXPECT_TRUE(asked.isEqual(&full));
  EXPECT_TRUE(asked != noAudit);
  const CMCollectableString text("x");
  EXPECT_FALSE(asked.isEqual(&text));
  // The hash uses the handle alone, so requests that compare equal also hash equally, as a hashed
  // collection requires.
  EXPECT_EQ(asked.hash(), item.hash());

  // The answer is exactly 10 seconds old here, so 9 is the largest limit it exceeds.
  EXPECT_EQ(answered.isOlderThan(10), 0);  // more than the seconds, not as many
  EXPECT_EQ(answered.isOlderThan(9), 1);
  EXPECT_EQ(answered.isOlderThan(300), 0);
}

TEST(AuthorizationRequestValue, SupersededAsATable) {
  zebtest::TestPorts configuration;
  CMUserSession alice(CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0);
  CMUserSession bob(CMConfigHandle::createPermanentHandle(35, 2), "bob", CMAffinity(), 1, 0);
  const CMConfigHandle item = CMConfigHandle::createPermanentHandle(4, 7);
  const CMConfigHandle other = CMConfigHandle::createPermanentHandle(4, 8);
  struct Case {
    Access asked;
    Access cached;
    Result cachedResult;
    int answer;
  };
  // A refusal settles the same or wider access: refused Modify settles Full but not Read. A grant
  // settles the same or narrower access: granted Full settles Read, but granted Modify leaves Full
  // open. A missing profile does not depend on the access, so it settles a request for Full even
  // when found while asking for Read.
  const Case cases[] = {
      {kModify, kModify, kNotAllowed, 1}, {kFull, kModify, kNotAllowed, 1},  {kRead, kModify, kNotAllowed, 0},
      {kRead, kFull, kAllowed, 1},        {kFull, kModify, kAllowed, 0},     {kRead, kNone, kMissing, 1},
      {kFull, kRead, kMissing, 1},        {kModify, kFull, kNotAllowed, 0}, {kNone, kRead, kAllowed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.asked << " by " << c.cached << "/" << c.cachedResult);
    const CMAuthorizationRequest asked(item, &alice, c.asked, CMAuthorizationRequest::kGranularityItem, kUnknown, 1);
    const CMAuthorizationRequest cached(item, &alice, c.cached, CMAuthorizationRequest::kGranularityItem,
                                        c.cachedResult, 1);
    EXPECT_EQ(asked.isSupercededBy(cached), c.answer);
  }
  // The access and the grant match exactly in both checks below; a different item or a different
  // session alone is enough to make the answer useless.
  const CMAuthorizationRequest asked(item, &alice, kRead, CMAuthorizationRequest::kGranularityItem, kUnknown, 1);
  EXPECT_EQ(asked.isSupercededBy(CMAuthorizationRequest(other, &alice, kRead, CMAuthorizationRequest::kGranularityItem,
                                                        kAllowed, 1)),
            0);
  EXPECT_EQ(asked.isSupercededBy(CMAuthorizationRequest(item, &bob, kRead, CMAuthorizationRequest::kGranularityItem,
                                                        kAllowed, 1)),
            0);
}

TEST(AuthorizationRequestSet, InsertReplacesWhatTheNewAnswerSettles) {
  zebtest::TestPorts configuration;
  zebtest::ScopedItemClock clock{CMTime(4000000000u)};
  CMUserSession alice(CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0);
  const CMConfigHandle item = CMConfigHandle::createPermanentHandle(4, 7);
  // Gives a heap-allocated answer, since the set takes requests by pointer; `question` below gives
  // an unanswered one by value, just for looking up.
  auto answer = [&](Access access, Result result, int audit = 1) {
    return new CMAuthorizationRequest(
        CMAuthorizationRequest(item, &alice, access, CMAuthorizationRequest::kGranularityItem, kUnknown, audit),
        result);
  };
  auto question = [&](Access access, int audit = 1) {
    return CMAuthorizationRequest(item, &alice, access, CMAuthorizationRequest::kGranularityItem, kUnknown, audit);
  };
  CMAuthorizationRequestSet set;
  set.insert(answer(kRead, kAllowed));
  set.insert(answer(kFull, kNotAllowed));
  EXPECT_EQ(set.entries(), 2u);
  // Modify lies between the two answers: granted Read is too narrow to settle it and refused Full
  // too wide.
  EXPECT_EQ(set.findMatchingRequest(question(kModify)), nullptr);
  // A grant of Modify settles the cached grant of Read, not the refusal of Full.
  CMCollectable* modify = set.insert(answer(kModify, kAllowed));
  // Still 2, because one entry went as one came. The returned pointer is the entry now in the set,
  // so the lookup for Read below must find that very object.
  EXPECT_EQ(set.entries(), 2u);
  EXPECT_EQ(set.findMatchingRequest(question(kRead)), modify);
  EXPECT_EQ(set.findMatchingRequest(question(kFull))->getResult(), kNotAllowed);
  // The audit flag is part of the question.
  EXPECT_EQ(set.findMatchingRequest(question(kRead, 0)), nullptr);
  // Only requests are taken.
  CMCollectableString text("x");
  EXPECT_EQ(set.insert(&text), nullptr);
  EXPECT_EQ(set.entries(), 2u);

  clock.advance(200);
  set.insert(answer(kRead, kAllowed, 0));
  // The grant of Modify and the refusal of Full are now 301 seconds old and go; the Read answer
  // inserted after the first step is 101 seconds old and stays.
  clock.advance(101);
  set.purgeOlderThan(300);
  EXPECT_EQ(set.entries(), 1u);
  EXPECT_NE(set.findMatchingRequest(question(kRead, 0)), nullptr);
}

}  // namespace authorization_request_test
