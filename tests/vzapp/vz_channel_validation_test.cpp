// A channel's validation and its partner on another queue manager: the partner search
// (where ATCHQMGR points first, else the one partner of the name over all queue
// managers, passing over busy ones), which queue manager ATCHQMGR names, and the
// validation codes of the transmission queue, the partner, HBINT against DISCINT and the
// security add-on (its use at both ends, its objects on the queue manager).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/handles.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/channels/vz_channel_kinds.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_channel_validation_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

constexpr int kSenderType = 4105;
constexpr int kServerType = 4106;
constexpr int kReceiverType = 4107;
constexpr int kRequesterType = 4108;
constexpr int kServerConnectionType = 4109;

constexpr short kChannelName = 3501;
constexpr short kAttached = 3327;   // ATCHQMGR
constexpr short kTransport = 1501;  // TRPTYPE

class ChannelValidation : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // A queue manager of the name that the configuration finds by name and walks over.
  CMQueueManager& system(const std::string& name, const std::string& more = "") {
    CMQueueManager& made = queueManager(app(2015, name) + app(32, "3") + more);
    directory.addRoot(&made);
    agentsRole.addSystem(name, 1, &made);
    return made;
  }
  CMVZChannel& channel(int type, const std::string& name, CMConfigItem& parent, const std::string& more = "") {
    return dynamic_cast<CMVZChannel&>(resource(type, app(kChannelName, name) + more, parent));
  }
  static std::string nameOf(const CMConfigItem* item) {
    return item != nullptr ? item->getNameText(100) + "@" + item->getParent()->getResourceNameText(100) : "(none)";
  }
};

// Holds an item's lock exclusively on a thread of its own until the end of the scope (or
// a generous bound, so that a caller that waited for it fails rather than hangs).
class BusyItem {
 public:
  explicit BusyItem(const CMConfigItem& item) {
    std::future<void> release = done_.get_future();
    holder_ = std::thread([this, &item, release = std::move(release)]() mutable {
      CMItemHold hold(item, kLockExclusive);
      held_.count_down();
      release.wait_for(std::chrono::seconds(60));
    });
    held_.wait();
  }
  ~BusyItem() {
    done_.set_value();
    holder_.join();
  }
  BusyItem(const BusyItem&) = delete;
  BusyItem& operator=(const BusyItem&) = delete;

 private:
  std::latch held_{1};
  std::promise<void> done_;
  std::thread holder_;
};

// ---- The partner search ----

// Where ATCHQMGR points is looked at first; otherwise the partner must be the only
// receiver or requester of the name with the channel's TRPTYPE on all queue managers.
TEST_F(ChannelValidation, ThePartnerIsWhereAttachedOrUniqueOverAllQueueManagers) {
  struct Holder {
    const char* system;
    int type;
    const char* transport;
  };
  struct Case {
    const char* what;
    int kind;
    const char* attached;  // "" none
    std::vector<Holder> holders;
    const char* expected;  // channel@queue manager
  };
  const Case cases[] = {
      {"on the attached queue manager", kSenderType, "QM2",
       {{"QM2", kReceiverType, "1"}, {"QM3", kReceiverType, "1"}}, "TO.B@QM2"},
      {"a requester partners a server", kServerType, "QM2", {{"QM2", kRequesterType, "1"}}, "TO.B@QM2"},
      {"the attached one's partner needs no equal transport", kSenderType, "QM2", {{"QM2", kReceiverType, "2"}},
       "TO.B@QM2"},
      {"the only one elsewhere", kSenderType, "QM2", {{"QM3", kReceiverType, "1"}}, "TO.B@QM3"},
      {"two elsewhere: none", kSenderType, "QM2", {{"QM3", kReceiverType, "1"}, {"QM4", kRequesterType, "1"}},
       "(none)"},
      {"no ATCHQMGR, the only one", kSenderType, "", {{"QM4", kRequesterType, "1"}}, "TO.B@QM4"},
      {"ATCHQMGR naming no queue manager", kSenderType, "NOWHERE", {{"QM3", kReceiverType, "1"}}, "TO.B@QM3"},
      {"another transport does not count", kSenderType, "",
       {{"QM3", kReceiverType, "2"}, {"QM4", kReceiverType, "1"}}, "TO.B@QM4"},
      {"another transport alone: none", kSenderType, "", {{"QM3", kReceiverType, "2"}}, "(none)"},
      {"a sender or server is no partner", kSenderType, "",
       {{"QM3", kSenderType, "1"}, {"QM4", kServerType, "1"}}, "(none)"},
      {"a receiver has no partner", kReceiverType, "QM2", {{"QM2", kReceiverType, "1"}, {"QM3", kSenderType, "1"}},
       "(none)"},
      {"a server connection has no partner", kServerConnectionType, "", {{"QM3", kReceiverType, "1"}}, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on queue managers of its own, named apart from the other cases' and
    // taken out of the configuration's walk afterwards.
    const std::string tag = "." + std::to_string(nextId());
    std::map<std::string, CMQueueManager*> systems;
    for (const char* name : {"QM1", "QM2", "QM3", "QM4"}) systems[name] = &system(name + tag);
    const std::string attached = *c.attached ? app(kAttached, c.attached + tag) : std::string();
    CMVZChannel& mine = channel(c.kind, "TO.B", *systems["QM1"], attached + app(kTransport, "1"));
    for (const Holder& h : c.holders) channel(h.type, "TO.B", *systems[h.system], app(kTransport, h.transport));
    const std::string expected = std::string(c.expected) + (std::string(c.expected) != "(none)" ? tag : "");
    EXPECT_EQ(nameOf(mine.findConnectedChannel(nullptr)), expected);
    for (const auto& [name, qm] : systems) directory.removeRoot(qm);
  }
}

// A scope limits the search to the queue managers below it; an attached queue manager
// outside the scope ends it with none.
TEST_F(ChannelValidation, AScopeLimitsThePartnerSearch) {
  CMQueueManager& home = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  CMQueueManager& qm3 = system("QM3");
  channel(kReceiverType, "TO.B", qm2);
  channel(kReceiverType, "TO.B", qm3);
  CMVZChannel& free = channel(kSenderType, "TO.B", home);
  EXPECT_EQ(nameOf(free.findConnectedChannel(nullptr)), "(none)") << "two over all queue managers";
  EXPECT_EQ(nameOf(free.findConnectedChannel(&qm3)), "TO.B@QM3");
  EXPECT_EQ(nameOf(free.findConnectedChannel(&home)), "(none)");

  CMVZChannel& attached = channel(kServerType, "TO.B", home, app(kAttached, "QM2"));
  EXPECT_EQ(nameOf(attached.findConnectedChannel(&qm2)), "TO.B@QM2");
  EXPECT_EQ(nameOf(attached.findConnectedChannel(&qm3)), "(none)") << "attached outside the scope";
}

// A queue manager whose lock another thread holds is passed over at once: the attached
// one's partner is then looked for on the others, and a busy one takes no part in the
// walk. The holder lets go after a generous bound, so a search that waited would find
// the attached queue manager's partner and fail rather than hang.
TEST_F(ChannelValidation, ABusyQueueManagerIsPassedOverWithoutWaiting) {
  CMQueueManager& home = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  CMQueueManager& qm3 = system("QM3");
  channel(kReceiverType, "TO.B", qm2);
  CMVZChannel& sender = channel(kSenderType, "TO.B", home, app(kAttached, "QM2"));
  ASSERT_EQ(nameOf(sender.findConnectedChannel(nullptr)), "TO.B@QM2");

  {
    BusyItem busy(qm2);
    EXPECT_EQ(nameOf(sender.findConnectedChannel(nullptr)), "(none)") << "nothing elsewhere";
    channel(kReceiverType, "TO.B", qm3);
    EXPECT_EQ(nameOf(sender.findConnectedChannel(nullptr)), "TO.B@QM3") << "the busy one's is not counted";
  }
  EXPECT_EQ(nameOf(sender.findConnectedChannel(nullptr)), "TO.B@QM2");
}

// ATCHQMGR from the set when one is given (absent there: none), else the channel's own.
TEST_F(ChannelValidation, TheAttachedQueueManagerIsTheOneATCHQMGRNames) {
  CMQueueManager& home = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  CMQueueManager& qm3 = system("QM3");
  CMVZChannel& sender = channel(kSenderType, "TO.B", home, app(kAttached, "QM2"));
  EXPECT_EQ(sender.findConnectedQueueManager(nullptr), &qm2);
  const CMAttributeSet other(app(kAttached, "QM3").c_str(), 1);
  EXPECT_EQ(sender.findConnectedQueueManager(&other), &qm3);
  const CMAttributeSet none(app(kTransport, "1").c_str(), 1);
  EXPECT_EQ(sender.findConnectedQueueManager(&none), nullptr);
  const CMAttributeSet unknown(app(kAttached, "QM9").c_str(), 1);
  EXPECT_EQ(sender.findConnectedQueueManager(&unknown), nullptr);
  EXPECT_EQ(channel(kSenderType, "TO.C", home).findConnectedQueueManager(nullptr), nullptr);
}

// ---- Validation ----

const CMDefError::_Severity kOthersToo = static_cast<CMDefError::_Severity>(0);
const CMDefError::_Severity kOwnOnly = CMDefError::kSeverityDefault;

std::vector<unsigned> codesOf(const CMDefErrorSet& errors) {
  std::vector<unsigned> codes;
  for (const CMResultObject* error : errors) codes.push_back(dynamic_cast<const CMDefError&>(*error).getErrorType());
  return codes;
}

// QM1 holds the channels validated and their transmission queues (and names DEF.XMITQ
// its default one); QM2 holds the partners; QM3 defines channels on demand, QM4 has
// neither partners nor that; QM5 has no default transmission queue and reports a level
// without heartbeats.
class ChannelRules : public ChannelValidation {
 protected:
  void SetUp() override {
    home = &system("QM1", app(2814, "2") + app(2025, "DEF.XMITQ"));
    resource(kLocalType, app(2016, "XMIT.Q") + app(12, "1") + app(13, "1000"), *home);
    resource(kLocalType, app(2016, "DEF.XMITQ") + app(12, "1") + app(13, "1000"), *home);
    resource(kLocalType, app(2016, "SHARED.XMITQ") + app(12, "1") + app(13, "1000") + app(3570, "4"), *home);
    resource(kLocalType, app(2016, "NORMAL.Q") + app(12, "0") + app(13, "1000"), *home);
    resource(kRemoteType, app(2016, "REMOTE.Q"), *home);
    partners = &system("QM2");
    channel(kReceiverType, "TO.B", *partners, app(kTransport, "1") + app(1502, "50") + app(1510, "1000"));
    channel(kRequesterType, "TO.S", *partners, app(kTransport, "1") + app(1502, "50") + app(1510, "1000"));
    automatic = &system("QM3", app(2814, "4") + app(55, "1"));
    none = &system("QM4", app(2814, "4") + app(55, "0"));
    plain = &system("QM5", app(2814, "1"));
  }
  // A sender's text: a clean one, with `changes` (an empty value takes the attribute out).
  static std::string text(const std::map<int, std::string>& changes) {
    std::map<int, std::string> values = {{3505, "XMIT.Q"}, {1510, "1000"}, {kTransport, "1"}, {1502, "50"},
                                         {kAttached, "QM2"}};
    for (const auto& [number, value] : changes) values[number] = value;
    std::string made;
    for (const auto& [number, value] : values) {
      if (!value.empty()) made += app(number, value);
    }
    return made;
  }
  static constexpr int kLocalType = 4101;
  static constexpr int kRemoteType = 4102;
  CMQueueManager* home = nullptr;
  CMQueueManager* partners = nullptr;
  CMQueueManager* automatic = nullptr;
  CMQueueManager* none = nullptr;
  CMQueueManager* plain = nullptr;
};

TEST_F(ChannelRules, EachRuleFindsItsFault) {
  struct Case {
    const char* what;
    int type;
    const char* name;
    std::map<int, std::string> changes;
    CMDefError::_Severity severity;
    std::vector<unsigned> codes;
    int named;  // the attribute the first error names; 0: none
    std::string inserts;
    bool onQM5 = false;
  };
  const std::string qm4 = none->getNameText(256);
  const std::string qm2 = partners->getNameText(256);
  // QSGDISP is no value for the platform: the value rules are switched off (VALRESPRP) where
  // a case gives it.
  const Case cases[] = {
      {"clean", kSenderType, "TO.B", {}, kOthersToo, {}, 0, ""},
      {"a clean server", kServerType, "TO.S", {}, kOthersToo, {}, 0, ""},
      {"a receiver has no such rules", kReceiverType, "TO.R", {{3505, "NOQ"}, {kAttached, "NOWHERE"}}, kOthersToo,
       {}, 0, ""},
      // The transmission queue.
      {"the default transmission queue", kSenderType, "TO.B", {{3505, ""}}, kOthersToo, {}, 0, ""},
      {"no transmission queue at all", kSenderType, "TO.B", {{3505, ""}}, kOwnOnly, {0x8419A0}, 2025, "", true},
      {"no such queue", kSenderType, "TO.B", {{3505, "NOQ"}}, kOwnOnly, {0x8419A1}, 3505, "NOQ"},
      {"a remote queue of the name", kSenderType, "TO.B", {{3505, "REMOTE.Q"}}, kOwnOnly, {0x8419A1}, 3505,
       "REMOTE.Q"},
      {"a normal queue", kSenderType, "TO.B", {{3505, "NORMAL.Q"}}, kOwnOnly, {0x8419A2}, 3505, "NORMAL.Q"},
      {"the queue takes longer messages", kSenderType, "TO.B", {{1510, "999"}}, kOwnOnly, {0x8419A3}, 1510,
       "XMIT.Q"},
      {"a shared channel on a queue-manager queue", kSenderType, "TO.B", {{3570, "4"}, {2799, "2"}}, kOwnOnly, {0x1080000}, 3570,
       "XMIT.Q"},
      {"a shared channel on a shared queue", kSenderType, "TO.B",
       {{3570, "4"}, {3505, "SHARED.XMITQ"}, {2799, "2"}}, kOwnOnly,
       {}, 0, ""},
      {"transmission queues not checked", kSenderType, "TO.B", {{3505, "NOQ"}, {2795, "2"}}, kOwnOnly, {}, 0, ""},
      // The partner: only when others are validated too.
      {"ATCHQMGR names no queue manager", kSenderType, "TO.B", {{kAttached, "NOWHERE"}}, kOthersToo, {0x8419A4},
       kAttached, "NOWHERE"},
      {"the same, own checks only", kSenderType, "TO.B", {{kAttached, "NOWHERE"}}, kOwnOnly, {}, 0, ""},
      {"no partner there", kSenderType, "TO.B", {{kAttached, "QM4"}}, kOthersToo, {0x8419A5}, kAttached, qm4},
      {"no partner, defined on demand", kSenderType, "TO.B", {{kAttached, "QM3"}}, kOthersToo, {}, 0, ""},
      {"a server pairs with a requester only", kServerType, "TO.B", {}, kOthersToo, {0x8419A5}, kAttached, qm2},
      {"another transport", kSenderType, "TO.B", {{kTransport, "2"}}, kOthersToo, {0x8419A6}, kTransport, qm2},
      {"another batch size", kSenderType, "TO.B", {{1502, "10"}}, kOthersToo, {0x8419AB}, 1502, qm2},
      {"another message length", kSenderType, "TO.B", {{1510, "2000"}}, kOthersToo, {0x8419A7}, 1510, qm2},
      {"partners not checked", kSenderType, "TO.B", {{kAttached, "NOWHERE"}, {2794, "2"}}, kOthersToo, {}, 0, ""},
      {"all partner faults", kServerType, "TO.S", {{kTransport, "2"}, {1502, "10"}, {1510, "2000"}}, kOthersToo,
       {0x8419A6, 0x8419AB, 0x8419A7}, kTransport, qm2},
      // HBINT against DISCINT.
      {"HBINT above DISCINT", kSenderType, "TO.B", {{1563, "300"}, {1503, "100"}}, kOwnOnly, {0x84199F}, 1563,
       "300;100"},
      {"HBINT at DISCINT", kSenderType, "TO.B", {{1563, "100"}, {1503, "100"}}, kOwnOnly, {}, 0, ""},
      {"DISCINT 0", kSenderType, "TO.B", {{1563, "300"}, {1503, "0"}}, kOwnOnly, {}, 0, ""},
      {"values not checked", kSenderType, "TO.B", {{1563, "300"}, {1503, "100"}, {2799, "2"}}, kOwnOnly, {}, 0, ""},
      {"a level without heartbeats", kSenderType, "TO.B", {{3505, ""}, {1563, "300"}, {1503, "100"}}, kOwnOnly,
       {0x8419A0}, 2025, "", true},
      {"a receiver too", kReceiverType, "TO.R", {{1563, "300"}, {1503, "100"}}, kOwnOnly, {0x84199F}, 1563,
       "300;100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMVZChannel& made = channel(c.type, c.name, c.onQM5 ? *plain : *home, text(c.changes));
    CMDefErrorSet errors;
    made.validate(errors, nullptr, c.severity);
    EXPECT_EQ(codesOf(errors), c.codes);
    EXPECT_EQ(made.isValidatedOK(), c.codes.empty() ? 1 : 0);
    if (errors.entries() == 0 || c.codes.empty()) continue;
    const auto& error = dynamic_cast<const CMDefError&>(*errors.at(0));
    EXPECT_EQ(error.getHandle(), made.getHandle());
    EXPECT_EQ(error.getReasonCode(), 0);
    EXPECT_EQ(error.getResourceType(), CMResourceType(0));
    const bool others = c.codes[0] >= 0x8419A4u && c.codes[0] <= 0x8419ABu;
    EXPECT_EQ(error.getSeverity(), others ? kOthersToo : kOwnOnly);
    const CMAttributeErrorSet& named = *error.getAttributeErrorSet();
    if (c.named == 0) {
      EXPECT_EQ(named.entries(), 0u);
    } else {
      ASSERT_EQ(named.entries(), 1u);
      EXPECT_EQ(named.at(0)->getDefinedAttribute()->getAttrKey(), CMAttributeKey(static_cast<short>(c.named), 1));
    }
    EXPECT_EQ(std::string(*error.getSubText()), c.inserts);
  }
}

// A channel without a queue manager has no default transmission queue to fall back on:
// the error names the XMITQ it lacks.
TEST_F(ChannelRules, NoTransmissionQueueWithoutAQueueManager) {
  std::unique_ptr<CMConfigItem> orphan =
      makeOwned(CMObjectType::kResource, kSenderType, (app(kChannelName, "ALONE") + text({{3505, ""}, {kAttached, ""}})).c_str());
  CMDefErrorSet errors;
  orphan->validate(errors, nullptr, kOthersToo);
  ASSERT_EQ(codesOf(errors), std::vector<unsigned>{0x8419A0});
  const auto& error = dynamic_cast<const CMDefError&>(*errors.at(0));
  ASSERT_EQ(error.getAttributeErrorSet()->entries(), 1u);
  const CMAttribute& named = *error.getAttributeErrorSet()->at(0)->getDefinedAttribute();
  EXPECT_EQ(named.getAttrKey(), CMAttributeKey(3505, 1));
  EXPECT_EQ(named.getCount(), 0);
}

// A set given by the caller is checked as it stands, not the channel's own values.
TEST_F(ChannelRules, AGivenSetIsCheckedAsItStands) {
  CMVZChannel& made = channel(kSenderType, "TO.B", *home, text({}));
  const CMAttributeSet set((app(kChannelName, "TO.B") + text({{3505, "NORMAL.Q"}, {1502, "10"}})).c_str(), 1);
  CMDefErrorSet errors;
  made.validate(errors, &set, kOthersToo);
  EXPECT_EQ(codesOf(errors), (std::vector<unsigned>{0x8419A2, 0x8419AB}));
  EXPECT_EQ(made.isValidatedOK(), 0);
  // Values the set lacks are not compared with the partner's.
  const CMAttributeSet bare((app(kChannelName, "TO.B") + app(3505, "XMIT.Q") + app(kAttached, "QM2")).c_str(), 1);
  CMDefErrorSet none;
  made.validate(none, &bare, kOthersToo);
  EXPECT_EQ(codesOf(none), std::vector<unsigned>{});
  EXPECT_EQ(made.isValidatedOK(), 1);
}

// The partner check passes over a queue manager whose lock is busy, without waiting and
// without a finding.
TEST_F(ChannelRules, ABusyQueueManagerIsNotWaitedFor) {
  CMVZChannel& made = channel(kSenderType, "TO.B", *home, text({{kTransport, "2"}}));
  {
    BusyItem busy(*partners);
    CMDefErrorSet errors;
    made.validate(errors, nullptr, kOthersToo);
    EXPECT_EQ(codesOf(errors), std::vector<unsigned>{});
  }
  CMDefErrorSet errors;
  made.validate(errors, nullptr, kOthersToo);
  EXPECT_EQ(codesOf(errors), std::vector<unsigned>{0x8419A6});
}

// ---- The security add-on ----

// A channel of the kind whose queue manager has the add-on.
template <class Kind>
class AddOn : public Kind {
 public:
  using Kind::Kind;
  int isBrellinSupported() const override { return 1; }
};

constexpr short kConnectionAuthentication = 3318;  // BRLCONAU
constexpr short kMessageAuthentication = 3321;     // BRLAUTH
constexpr short kEncryption = 3324;                // BRLENCR
constexpr short kSecurityExit = 3508;              // SCYEXIT

// The codes among `codes` from `low` to `high`.
std::vector<unsigned> within(const std::vector<unsigned>& codes, unsigned low, unsigned high) {
  std::vector<unsigned> kept;
  for (const unsigned code : codes) {
    if (code >= low && code <= high) kept.push_back(code);
  }
  return kept;
}

class AddOnRules : public ChannelRules {
 protected:
  template <class Kind>
  CMVZChannel& addOn(const std::string& name, CMConfigItem& parent, const std::string& more) {
    const std::string text = app(kChannelName, name) + more;
    const CMConfigHandle handle = zebtest::handleOf(CMObjectType::kResource, nextId());
    const CMVZResourceArgs args{handle, &parent, nullptr, text.c_str(), &ports, 1, 0, 0};
    auto* made = new AddOn<Kind>(args);
    directory.registerItem(made);
    return *made;
  }
  static std::string flags(const std::map<int, std::string>& values) {
    std::string made;
    for (const auto& [number, value] : values) made += app(number, value);
    return made;
  }
};

// The add-on's three answers, each end asked for its own stored attributes, must agree
// between the channel and its partner; a difference names BRLENABLE without a value.
TEST_F(AddOnRules, TheAddOnsUseMustAgreeAtBothEnds) {
  CMQueueManager& far = system("QM7");
  const std::string qm7 = far.getNameText(256);
  const std::string partnerValues = app(kTransport, "1") + app(1502, "50") + app(1510, "1000");
  struct Case {
    const char* what;
    std::map<int, std::string> mine;
    std::map<int, std::string> theirs;
    bool differs;
  };
  const Case cases[] = {
      {"neither uses it", {}, {}, false},
      {"both authenticate the connection", {{kConnectionAuthentication, "1"}}, {{kConnectionAuthentication, "1"}},
       false},
      {"a flag here, the add-on's exit there", {{kConnectionAuthentication, "1"}},
       {{kSecurityExit, "/brl/brl_exit(Sec_Exit)"}}, false},
      {"only the channel authenticates the connection", {{kConnectionAuthentication, "1"}}, {}, true},
      {"only the partner encrypts", {{kConnectionAuthentication, "1"}},
       {{kConnectionAuthentication, "1"}, {kEncryption, "1"}}, true},
      {"only the channel authenticates messages", {{kMessageAuthentication, "1"}}, {}, true},
  };
  int next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "PAIR" + std::to_string(++next);
    addOn<CMVZRcvrChannel>(name, far, partnerValues + flags(c.theirs));
    CMVZChannel& made = addOn<CMVZSdrChannel>(name, *home, text({{kAttached, "QM7"}}) + flags(c.mine));
    CMDefErrorSet errors;
    made.validate(errors, nullptr, kOthersToo);
    ASSERT_EQ(within(codesOf(errors), 0x841A21, 0x841A21), c.differs ? std::vector<unsigned>{0x841A21}
                                                                     : std::vector<unsigned>{});
    if (!c.differs) continue;
    for (const CMResultObject* each : errors) {
      const auto& error = dynamic_cast<const CMDefError&>(*each);
      if (error.getErrorType() != 0x841A21) continue;
      EXPECT_EQ(error.getHandle(), made.getHandle());
      EXPECT_EQ(error.getSeverity(), kOthersToo);
      EXPECT_EQ(std::string(*error.getSubText()), qm7);
      ASSERT_EQ(error.getAttributeErrorSet()->entries(), 1u);
      const CMAttribute& named = *error.getAttributeErrorSet()->at(0)->getDefinedAttribute();
      EXPECT_EQ(named.getAttrKey(), CMAttributeKey(3326, 1));
      EXPECT_EQ(named.getCount(), 0);
    }
  }

  // Each end is asked for what it stores, not for the set being validated; and only
  // when others are validated too.
  addOn<CMVZRcvrChannel>("STORED", far, partnerValues);
  CMVZChannel& stored = addOn<CMVZSdrChannel>("STORED", *home, text({{kAttached, "QM7"}}));
  const CMAttributeSet given((app(kChannelName, "STORED") + text({{kAttached, "QM7"}}) +
                              app(kConnectionAuthentication, "1"))
                                 .c_str(),
                             1);
  CMDefErrorSet asGiven;
  stored.validate(asGiven, &given, kOthersToo);
  EXPECT_EQ(within(codesOf(asGiven), 0x841A21, 0x841A21), std::vector<unsigned>{});
  addOn<CMVZRcvrChannel>("OWN", far, partnerValues);
  CMVZChannel& own = addOn<CMVZSdrChannel>("OWN", *home, text({{kAttached, "QM7"}}) + app(kEncryption, "1") +
                                                               app(kConnectionAuthentication, "1"));
  CMDefErrorSet ownOnly;
  own.validate(ownOnly, nullptr, kOwnOnly);
  EXPECT_EQ(within(codesOf(ownOnly), 0x841A21, 0x841A21), std::vector<unsigned>{});

  // Without the add-on nothing is compared, whatever the flags say.
  channel(kReceiverType, "PLAIN", far, partnerValues);
  CMVZChannel& plainChannel =
      channel(kSenderType, "PLAIN", *home, text({{kAttached, "QM7"}}) + app(kConnectionAuthentication, "1"));
  CMDefErrorSet inert;
  plainChannel.validate(inert, nullptr, kOthersToo);
  EXPECT_EQ(within(codesOf(inert), 0x841A21, 0x841A21), std::vector<unsigned>{});
}

// A channel secured by the add-on needs its two queues and, off the mainframe, its
// command process on the queue manager; each missing one names the object's kind and
// carries its name.
TEST_F(AddOnRules, ASecuredChannelNeedsTheAddOnsObjects) {
  const std::string secured = text({}) + app(kConnectionAuthentication, "1");
  CMQueueManager& bare = system("QM8");
  CMQueueManager& ready = system("QM9");
  resource(kLocalType, app(2016, "SYSTEM.BRELLIN.COMMANDS"), ready);
  resource(kLocalType, app(2016, "SYSTEM.BRELLIN.PROBLEMS"), ready);
  resource(4099, app(2012, "BRELLINCMD"), ready);
  CMQueueManager& mainframe = queueManager(app(2015, "QM10") + app(32, "1"));
  resource(kLocalType, app(2016, "SYSTEM.BRELLIN.COMMANDS"), mainframe);
  resource(kLocalType, app(2016, "SYSTEM.BRELLIN.PROBLEMS"), mainframe);
  CMQueueManager& wrongKinds = system("QM11");
  resource(kRemoteType, app(2016, "SYSTEM.BRELLIN.COMMANDS"), wrongKinds);
  resource(kLocalType, app(2016, "SYSTEM.BRELLIN.PROBLEMS"), wrongKinds);
  resource(kLocalType, app(2016, "BRELLINCMD"), wrongKinds);

  const std::vector<unsigned> all = {0x841A23, 0x841A24, 0x841A25};
  struct Case {
    const char* what;
    CMQueueManager* system;
    std::string text;
    bool addOn;
    std::vector<unsigned> codes;
  };
  const Case cases[] = {
      {"none of them", &bare, secured, true, all},
      {"all of them", &ready, secured, true, {}},
      {"the mainframe runs no command process", &mainframe, secured, true, {}},
      {"objects of other kinds", &wrongKinds, secured, true, {0x841A23, 0x841A25}},
      {"encryption secures too", &bare, text({}) + app(kEncryption, "1") + app(kConnectionAuthentication, "1"),
       true, all},
      {"not secured", &bare, text({}), true, {}},
      {"values not checked", &bare, secured + app(2799, "2"), true, {}},
      {"no add-on", &bare, secured, false, {}},
  };
  int next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "SEC" + std::to_string(++next);
    CMVZChannel& made = c.addOn ? addOn<CMVZSdrChannel>(name, *c.system, c.text)
                                : channel(kSenderType, name, *c.system, c.text);
    CMDefErrorSet errors;
    made.validate(errors, nullptr, kOwnOnly);
    EXPECT_EQ(within(codesOf(errors), 0x841A23, 0x841A25), c.codes);
  }

  CMVZChannel& made = addOn<CMVZSdrChannel>("SEC", bare, secured);
  CMDefErrorSet errors;
  made.validate(errors, nullptr, kOwnOnly);
  const std::pair<const char*, short> named[] = {
      {"SYSTEM.BRELLIN.COMMANDS", 5}, {"SYSTEM.BRELLIN.PROBLEMS", 5}, {"BRELLINCMD", 3}};
  std::size_t seen = 0;
  for (const CMResultObject* each : errors) {
    const auto& error = dynamic_cast<const CMDefError&>(*each);
    if (error.getErrorType() < 0x841A23 || error.getErrorType() > 0x841A25) continue;
    ASSERT_LT(seen, std::size(named));
    const auto& [name, number] = named[seen++];
    SCOPED_TRACE(name);
    EXPECT_EQ(error.getHandle(), made.getHandle());
    EXPECT_EQ(error.getSeverity(), kOthersToo);
    EXPECT_EQ(std::string(*error.getSubText()), name);
    ASSERT_EQ(error.getAttributeErrorSet()->entries(), 1u);
    const CMAttribute& attribute = *error.getAttributeErrorSet()->at(0)->getDefinedAttribute();
    EXPECT_EQ(attribute.getAttrKey(), CMAttributeKey(number, 1));
    EXPECT_EQ(attribute.getCount(), 0);
  }
  EXPECT_EQ(seen, std::size(named));
}

}  // namespace vz_channel_validation_test
