// The channel base: the kind that never changes and never travels as a change, the one
// name space of the channel kinds, which attributes a real channel carries by platform,
// level and kind, the middleware's own defaults, the differences that do not count, the
// set corrected before it goes to the agent, the channel actions with their checks and
// audit, and the security add-on: inert in this system, and its conversions where a
// queue manager has it.

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/return_codes.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/result_object.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/fake_actuals.h"
#include "tests/support/handles.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/core/vz_audit_record.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_channel_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}
std::string level(int bits) { return app(2814, std::to_string(bits)); }
std::string platform(int code) { return app(32, std::to_string(code)); }

CMAttribute attribute(int number, const std::string& value, short application = 1) {
  CMAttribute made(static_cast<short>(number), application);
  made.setValue(value);
  return made;
}

std::string valueOf(const CMAttribute& attribute) {
  if (attribute.getCount() == 0) return "(none)";
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

// The set's application attributes by number, each as its first value's text.
std::map<int, std::string> byNumber(const CMAttributeSet& set) {
  std::map<int, std::string> out;
  CMAttributeSetIterator it(const_cast<CMAttributeSet&>(set), kLockShared);
  while (const CMAttribute* each = it.getNext()) out[each->getApplAttrKey()] = valueOf(*each);
  return out;
}

constexpr int kApplication = 4096;
constexpr int kChannelType = kApplication + 2;
constexpr int kLocalQueueType = kApplication + 5;
constexpr int kSender = 9;
constexpr int kServer = 10;
constexpr int kReceiver = 11;
constexpr int kRequester = 12;
constexpr int kServerConnection = 13;
constexpr int kClusterSender = 15;
constexpr int kClusterReceiver = 16;
constexpr int kClientConnection = 19;
constexpr int kNotReported = 0;  // a queue manager that reports no level

constexpr short kKind = 1511;     // CHLTYPE
constexpr short kName = 3501;     // CHANNEL
constexpr short kTransport = 1501;  // TRPTYPE
constexpr short kModeName = 3503;
constexpr short kTPName = 3504;
constexpr short kDescription = 3502;  // DESCR of a channel
constexpr short kDisposition = 3570;
constexpr short kSecurityExit = 3508;
constexpr short kMessageExit = 3509;
constexpr short kSendExit = 3510;
constexpr short kMessageData = 3514;
constexpr short kSendData = 3515;
constexpr short kPath = 3325;
constexpr short kEncryption = 3324;
constexpr short kSendEncryption = 3323;
constexpr short kConnectionAuthentication = 3318;

// A channel whose queue manager has the security add-on: the support answer is the
// test's, and so is the kind (T), which the add-on's rules read.
class AddOnChannel : public CMVZChannel {
 public:
  AddOnChannel(const CMVZResourceArgs& args, int kind) : CMVZChannel(args), kind_(kind) {}
  int isBrellinSupported() const override { return 1; }
  // The last step of every kind's constructor, run here once the add-on is on.
  using CMVZChannel::completeKind;
  CMResourceType getResourceType() const override { return CMResourceType(1, static_cast<short>(kind_)); }

 private:
  int kind_;
};

// The agent of the queue manager: records each action and answers as the test says.
class RecordingAgent : public zebtest::EmptyAgentExchange {
 public:
  struct Action {
    std::string item;
    int action;
  };
  unsigned performActionOnActual(const CMConfigItem& item, CMDefErrorSet& errors, int action, const CMAttributeSet&,
                                 CMAttributeSet&, CMRCActionSet*) override {
    actions.push_back({item.getResourceNameText(100), action});
    if (failWith != 0) {
      errors.insert(new CMDefError(item.getHandle(), static_cast<int>(failWith), 0, nullptr,
                                   CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 2, "2",
                                   "2085"));
      return failWith;
    }
    return 0;
  }
  std::vector<Action> actions;
  unsigned failWith = 0;
};

class Channels : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // A queue manager of the platform and level (kNotReported: none) and nothing else.
  CMQueueManager& system(int platformCode, int levelBits, const std::string& more = "") {
    return queueManager(app(2015, "QM" + std::to_string(nextId())) + platform(platformCode) +
                        (levelBits != kNotReported ? level(levelBits) : std::string()) + more);
  }
  // A channel of the kind the factory makes for the resource number.
  CMVZChannel& channel(int kind, const std::string& text, CMConfigItem& parent) {
    return dynamic_cast<CMVZChannel&>(resource(kApplication + kind, text, parent));
  }
  // A channel made from a prototype, with only the attributes of its own in `text`.
  CMVZChannel& inherited(int kind, const std::string& text, CMConfigItem& parent) {
    CMConfigItem* item = application.createNewItem(&ports, &parent, CMObjectType(CMObjectType::kResource),
                                                   CMResourceType(kApplication + kind),
                                                   zebtest::handleOf(CMObjectType::kResource, nextId()),
                                                   text.c_str(), nullptr, 0, 1);
    EXPECT_NE(item, nullptr);
    directory.registerItem(item);
    return dynamic_cast<CMVZChannel&>(*item);
  }
  // A channel of the kind below `parent` whose queue manager has the add-on; the parent
  // owns it.
  AddOnChannel& addOn(int kind, const std::string& text, CMConfigItem& parent) {
    const CMConfigHandle handle = zebtest::handleOf(CMObjectType::kResource, nextId());
    const CMVZResourceArgs args{handle, &parent, nullptr, text.c_str(), &ports, 1, 0, 0};
    auto* made = new AddOnChannel(args, kind);
    directory.registerItem(made);
    return *made;
  }
};

// ---- The kind ----

// Each kind presets CHLTYPE: never altered in place (alone or in a set, even unchanged),
// never reverted, never sent as a change, but sent with every update as the channel's
// identifier. A channel that a prototype describes but for its kind counts as having no
// attributes of its own, so nothing is stored for it. The name is never sent either.
TEST_F(Channels, TheKindIsPresetNeverChangedAndSentOnlyAsTheIdentifier) {
  CMQueueManager& qm = system(3, 0xFFFF);
  const int kinds[][2] = {{kSender, 1},           {kServer, 2},          {kReceiver, 3},
                          {kRequester, 4},        {kClientConnection, 6}, {kServerConnection, 7},
                          {kClusterReceiver, 8},  {kClusterSender, 9}};
  for (const auto& [number, kind] : kinds) {
    SCOPED_TRACE(number);
    const std::string preset = std::to_string(kind);
    CMVZChannel& bare = inherited(number, "", qm);
    EXPECT_EQ(zebtest::attributeText(bare.getAttributeSet()), app(kKind, preset));
    EXPECT_EQ(bare.attributesAreNull(), 1);
    EXPECT_FALSE(store.records().record(qm.getHandle(), bare.getHandle()).has_value());
    CMVZChannel& described = inherited(number, app(kDescription, "text"), qm);
    EXPECT_EQ(described.attributesAreNull(), 0);
    EXPECT_TRUE(store.records().record(qm.getHandle(), described.getHandle()).has_value());

    CMVZChannel& c = channel(number, app(kName, "TO.THERE"), qm);
    EXPECT_EQ(c.getAttributeSet().getAttributeValue(CMAttributeKey(kKind, 1)), preset);
    EXPECT_EQ(c.canAlter(attribute(kKind, preset)), 0);
    EXPECT_EQ(c.canAlter(attribute(kKind, preset, 2)), 0) << "whatever its application";
    EXPECT_EQ(c.canAlter(attribute(1502, "10")), 1);
    EXPECT_EQ(c.canAlter(CMAttributeSet((app(1502, "10") + app(kKind, preset)).c_str(), 1)), 0);
    EXPECT_EQ(c.canAlter(CMAttributeSet(app(1502, "10").c_str(), 1)), 1);
    EXPECT_EQ(c.canAlter(CMAttributeSet(zebtest::attributeText(kKind, 2, {"3"}).c_str(), 1)), 1);
    EXPECT_EQ(c.isAttributeRevertable(attribute(kKind, preset)), 0);
    EXPECT_EQ(c.isAttributeRevertable(attribute(kKind, preset, 2)), 1);
    EXPECT_EQ(c.isAttributeRevertable(attribute(1502, "10")), 1);
    for (const int key : {kApplication + kKind, 2 * kApplication + kKind, kApplication + kName, int{kKind}}) {
      EXPECT_EQ(c.canBeSetInActual(key), 0) << key;
    }
    EXPECT_EQ(c.canBeSetInActual(kApplication + 1502), 1);
    CMAttributeSet identifier;
    c.getRCAUpdateIdentifierAttributes(identifier);
    EXPECT_EQ(zebtest::attributeText(identifier), app(kKind, preset));
    EXPECT_EQ(c.getRCAResourceType(), CMResourceType(kApplication + number));
    EXPECT_STREQ(c.getObjectKeyword(), "CHANNEL");
    EXPECT_EQ(c.maximumNameSize(), 20);
    EXPECT_EQ(c.getNameAttributeKey(), CMAttributeKey(kName, 1));
  }
  // A channel of no known kind has no CHLTYPE: nothing to send as its identifier.
  CMVZChannel& plain = inherited(2, "", qm);
  EXPECT_EQ(plain.getAttributeSet().entries(), 0u);
  EXPECT_EQ(plain.attributesAreNull(), 1);
  EXPECT_EQ(plain.getResourceType(), CMResourceType(kChannelType));
  CMAttributeSet identifier;
  plain.getRCAUpdateIdentifierAttributes(identifier);
  EXPECT_TRUE(identifier.isEmpty());
}

// ---- One name space ----

// The framework's lookups treat six kinds as one type; the cluster kinds are not among
// them. The channel's own name-space answer also takes in the cluster kinds, but neither
// the client connection's nor another object's type; a GROUP and a COPY channel may
// share a name, other dispositions may not.
TEST_F(Channels, TheKindsShareOneNameSpaceButAGroupAndItsCopies) {
  CMQueueManager& qm = system(1, 0xFFFF);
  EXPECT_EQ(CMVZChannel::staticGetNumDupResourceTypes(), 6);
  CMResourceType all[8];
  CMVZChannel::staticGetDupResourceTypes(1, all, 8);
  const int expected[] = {9, 10, 11, 12, 13, 19};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(all[i], CMResourceType(1, static_cast<short>(expected[i]))) << i;
  EXPECT_EQ(all[6], CMResourceType());
  CMResourceType two[3];
  CMVZChannel::staticGetDupResourceTypes(1, two, 2);
  EXPECT_EQ(two[1], CMResourceType(1, 10));
  EXPECT_EQ(two[2], CMResourceType()) << "no more than asked for";

  CMVZChannel& sender = channel(kSender, app(kName, "A"), qm);
  EXPECT_EQ(sender.getNumDupResourceTypes(), 6);
  struct Case {
    int kind;
    bool same;
  };
  const Case cases[] = {{kSender, true},         {kServer, true},         {kReceiver, true},
                        {kRequester, true},      {kServerConnection, true}, {kClusterSender, true},
                        {kClusterReceiver, true}, {kClientConnection, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(sender.isSameNameSpace(channel(c.kind, app(kName, "A"), qm)), c.same ? 1 : 0);
  }
  EXPECT_EQ(sender.isSameNameSpace(resource(kLocalQueueType, app(2016, "A"), qm)), 0);
  EXPECT_EQ(sender.isSameNameSpace(qm), 0);

  const auto disposed = [&](int kind, int disposition) -> CMVZChannel& {
    return channel(kind, app(kName, "B") + app(kDisposition, std::to_string(disposition)), qm);
  };
  EXPECT_EQ(disposed(kSender, 2).isSameNameSpace(disposed(kReceiver, 3)), 0);
  EXPECT_EQ(disposed(kSender, 3).isSameNameSpace(disposed(kSender, 2)), 0);
  EXPECT_EQ(disposed(kSender, 2).isSameNameSpace(disposed(kSender, 2)), 1);
  EXPECT_EQ(disposed(kSender, 1).isSameNameSpace(disposed(kSender, 3)), 1);
  EXPECT_EQ(channel(kSender, app(kName, "C"), qm).isSameNameSpace(disposed(kSender, 3)), 1);
}

// ---- The real channel ----

// Which attributes a real channel carries, by number (whatever the application part),
// platform P, level L and kind T. The add-on's attributes are none in this system.
TEST_F(Channels, WhatARealChannelCarries) {
  struct Case {
    int number;
    int platform;
    int level;
    int kind;
    int expected;
    std::string more = {};  // the channel's own attributes besides its name
  };
  const Case cases[] = {
      {122, 3, 0x1000, kSender, 1},           {122, 3, kNotReported, kSender, 0},
      {122, 3, 0x1000, kClientConnection, 0}, {122, 3, 0x20, kSender, 0},
      {129, 3, 0x1000, kSender, 1},           {129, 997, 0x1000, kSender, 1},
      {129, 13, 0x1000, kSender, 0},          {129, 3, 0x1000, kClientConnection, 0},
      {1515, 3, kNotReported, kSender, 1},    {1515, 3, 0x08, kSender, 0},
      {1515, 3, 0x10, kSender, 1},            {1517, 11, kNotReported, kSender, 1},
      {1517, 3, 0x20, kSender, 1},            {1517, 3, 0x10, kSender, 0},
      {1517, 1, 0x20, kClusterReceiver, 1},   {1517, 1, 0x20, kSender, 0},
      {1544, 1, 0x1000, kSender, 1},          {1544, 1, 0x10, kSender, 0},
      {3534, 3, 0x10, kSender, 0},            {1545, 3, kNotReported, kSender, 1},
      {3535, 3, 0x20, kSender, 1},            {1546, 13, 0x20, kSender, 1, app(kTransport, "1")},
      {1546, 13, 0x20, kSender, 0, app(kTransport, "2")}, {1546, 3, 0x20, kSender, 0, app(kTransport, "1")},
      {1562, 3, 0x02, kSender, 1},            {1562, 3, 0x10, kSender, 1},
      {1562, 3, 0x20, kSender, 0},            {1562, 3, kNotReported, kSender, 0},
      {1563, 13, 0x20, kSender, 1},           {1563, 3, 0x20, kSender, 0},
      {1564, 3, 0x02, kSender, 1},            {1563, 3, kNotReported, kSender, 0},
      {1565, 3, 0x20, kSender, 1},            {1565, 3, kNotReported, kSender, 0},
      {1566, 3, 0x200, kSender, 1},           {3545, 3, 0x20, kSender, 0},
      {1568, 3, 0x200, kServer, 1},           {1568, 3, 0x200, kSender, 0},
      {1568, 13, 0x200, kServer, 0},          {1568, 3, kNotReported, kServer, 0},
      {1575, 3, kNotReported, kSender, 0},    {1576, 3, 0xFFFF, kSender, 0},
      {1577, 3, 0x1000, kClusterSender, 1},   {1579, 3, 0x1000, kSender, 0},
      {3318, 11, 0xFFFF, kSender, 0},         {3326, 3, 0xFFFF, kSender, 0},
      {3327, 3, 0xFFFF, kSender, 0},          {2 * kApplication + 3327, 3, 0xFFFF, kSender, 0},
      {3507, 3, 0xFFFF, kSender, 1},          {3507, 3, 0xFFFF, kReceiver, 0},
      {3507, 3, 0xFFFF, kClusterSender, 1},   {3507, 3, 0xFFFF, kServerConnection, 0},
      {3517, 3, 0xFFFF, kSender, 1},          {3518, 11, 0xFFFF, kSender, 0},
      {3518, 13, 0xFFFF, kSender, 1},         {kDescription, 11, 0xFFFF, kSender, 1},
      {2799, 3, 0xFFFF, kSender, 0},  // the resource base's rule comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " P" + std::to_string(c.platform) + " L" + std::to_string(c.level) +
                 " T" + std::to_string(c.kind));
    CMVZChannel& ch = channel(c.kind, app(kName, "X") + c.more, system(c.platform, c.level));
    // A number at or above one application's keys is a whole key of another application.
    EXPECT_EQ(ch.canExistInActual(c.number >= kApplication ? c.number : kApplication + c.number), c.expected);
  }
}

// The middleware's own defaults where the queue manager's default object gives none, by
// platform, level and kind; anything else stays null.
TEST_F(Channels, DefaultsBeneathTheDefaultObject) {
  struct Case {
    int number;
    int platform;
    int level;
    int kind;
    const char* expected;
  };
  const Case cases[] = {
      {122, 3, 0x1000, kSender, "-3"},        {129, 3, kNotReported, kSender, "-3"},
      {122, 3, 0x20, kSender, "(none)"},      {122, 3, 0x1000, kClientConnection, "(none)"},
      {1502, 3, 0x20, kSender, "50"},         {1503, 3, 0x20, kSender, "6000"},
      {1504, 3, 0x20, kSender, "60"},         {1505, 3, 0x20, kSender, "10"},
      {1544, 3, 0x20, kSender, "10"},         {1506, 3, 0x20, kSender, "1200"},
      {1507, 3, 0x20, kSender, "999999999"},  {1509, 3, 0x20, kSender, "999999999"},
      {1508, 3, 0x20, kSender, "1"},          {1517, 3, 0x20, kSender, "1"},
      {1510, 3, 0x20, kSender, "4194304"},    {1515, 3, 0x20, kSender, "0"},
      {1564, 3, 0x20, kSender, "0"},          {1545, 3, 0x20, kSender, "1000"},
      {1546, 13, 0x20, kSender, "0"},         {1546, 3, 0x20, kSender, "(none)"},
      {1562, 3, 0x20, kSender, "2"},          {1563, 3, 0x20, kSender, "300"},
      {1566, 3, 0x200, kSender, "-1"},        {1566, 3, 0x20, kSender, "(none)"},
      {1567, 3, 0x200, kSender, "0"},         {1568, 3, 0x200, kServer, "0"},
      {1575, 3, 0x1000, kSender, "0"},        {1578, 3, 0x20, kSender, "(none)"},
      {1579, 3, 0x1000, kClusterSender, "50"}, {1579, 3, 0x1000, kSender, "(none)"},
      {2784, 3, 0x20, kSender, "3"},          {2794, 3, 0x20, kSender, "3"},
      {2795, 3, 0x20, kSender, "3"},          {2799, 3, 0x20, kSender, "3"},
      {3318, 3, 0x20, kSender, "0"},          {3324, 3, 0x20, kSender, "0"},
      {3325, 3, 0x20, kSender, "(none)"},     {kDescription, 3, 0x20, kSender, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " P" + std::to_string(c.platform) + " L" + std::to_string(c.level) +
                 " T" + std::to_string(c.kind));
    CMVZChannel& ch = channel(c.kind, app(kName, "X"), system(c.platform, c.level));
    CMAttribute value(static_cast<short>(c.number), 1);
    ch.getDefaultAttribute(value);
    EXPECT_EQ(valueOf(value), c.expected);
  }
  // Another application's attribute gets none of these.
  CMVZChannel& ch = channel(kSender, app(kName, "X"), system(3, 0x20));
  CMAttribute other(1503, 2);
  ch.getDefaultAttribute(other);
  EXPECT_EQ(valueOf(other), "(none)");
}

// The differences between a defined and a real value that do not count; every other
// difference does. The authority list keeps every object's rule.
TEST_F(Channels, DifferencesTheRealSystemMakesByItselfAreNoDiscrepancy) {
  struct Case {
    int number;
    int platform;
    const char* defined;  // null: no value
    const char* actual;
    int expected;
    short application = 1;
  };
  const Case cases[] = {
      {1546, 13, "0", nullptr, 0},      {1546, 13, "0", "1", 1},        {1546, 3, "0", nullptr, 1},
      {1546, 13, "1", nullptr, 1},      {1568, 3, "2", "0", 0},         {1568, 3, "0", "2", 1},
      {1568, 3, "2", nullptr, 1},       {3318, 3, "0", nullptr, 0},     {3318, 3, nullptr, "0", 0},
      {3318, 3, "1", nullptr, 1},       {3318, 3, "0", "1", 1},         {3324, 3, nullptr, "0", 0},
      {3503, 3, "M1", "M2", 0},         {3504, 11, "T1", nullptr, 0},   {3503, 13, "M1", "M2", 1},
      {3527, 11, "bob", "BOB", 0},      {3527, 3, "bob", "BOB", 1},     {3527, 998, "bob", "BOB", 1},
      {3527, 11, "bob", "alice", 1},    {kDescription, 11, "a", "b", 1}, {1568, 3, "2", "0", 1, 2},
      // The authority list as every object's: the principal the real system adds is none.
      {2813, 11, "a,U,1;SYSTEM@NT AUTHORITY,U,2", "a,U,1", 0}, {2813, 11, "a,U,1", "a,U,3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " P" + std::to_string(c.platform) + " " +
                 (c.defined != nullptr ? c.defined : "-") + "/" + (c.actual != nullptr ? c.actual : "-"));
    CMVZChannel& ch = channel(kSender, app(kName, "X"), system(c.platform, 0xFFFF));
    CMAttribute defined(static_cast<short>(c.number), c.application);
    if (c.defined != nullptr) defined.setValue(std::string(c.defined));
    CMAttribute actual(static_cast<short>(c.number), c.application);
    if (c.actual != nullptr) actual.setValue(std::string(c.actual));
    EXPECT_EQ(ch.shouldBeTreatedAsDiscrepancy(defined.getAttrKey(), &defined, &actual, 3), c.expected);
  }
}

// A channel on a transport other than LU 6.2 is sent without a mode and a transaction
// program, which the real system refuses there; the transport is the set's or else the
// channel's own. HP NonStop takes them, and a queue manager of no known platform is left
// alone. Nothing to correct: no copy.
TEST_F(Channels, NoLU62NamesGoToTheAgentForAnotherTransport) {
  const std::string tcp = app(kTransport, "2");
  const std::string lu62 = app(kTransport, "1");
  const std::string names = app(kModeName, "MODE") + app(kTPName, "PROGRAM");
  const std::string describe = app(kDescription, "d");
  struct Case {
    int platform;
    std::string own;       // the channel's own attributes
    std::string sent;      // the set about to go to the agent
    const char* expected;  // the corrected copy's text; null: no copy
  };
  const std::string corrected = tcp + describe;
  const Case cases[] = {
      {3, "", tcp + names + describe, corrected.c_str()},
      {3, "", lu62 + names, nullptr},
      {3, tcp, app(kModeName, "MODE"), ""},
      {998, tcp, app(kTPName, "PROGRAM"), ""},
      {3, lu62, app(kModeName, "MODE"), nullptr},
      {3, tcp, describe, nullptr},
      {13, "", tcp + names, nullptr},
      {0, "", tcp + names, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.platform) + " " + c.own + " " + c.sent);
    CMQueueManager& qm = c.platform != 0 ? system(c.platform, 0xFFFF) : queueManager(app(2015, "QMNONE"));
    CMVZChannel& ch = channel(kSender, app(kName, "X") + c.own, qm);
    const CMAttributeSet sent(c.sent.c_str(), 1);
    const std::unique_ptr<CMAttributeSet> copy(ch.verifyActualAttr(&sent));
    ASSERT_EQ(copy != nullptr, c.expected != nullptr);
    if (copy == nullptr) continue;
    EXPECT_EQ(zebtest::attributeText(*copy), zebtest::attributeText(CMAttributeSet(c.expected, 1)));
    EXPECT_EQ(zebtest::attributeText(sent), zebtest::attributeText(CMAttributeSet(c.sent.c_str(), 1)))
        << "the caller's set is left as it was";
  }
}

// Creating the real channel sends the corrected definition; a definition with nothing to
// correct goes as the framework sends it. A change of the real channel is corrected too.
TEST_F(Channels, CreateAndChangeSendTheCorrectedSet) {
  CMQueueManager& qm = system(3, 0xFFFF);
  CMVZChannel& tcp = channel(kSender, app(kName, "TCP.OUT") + app(kTransport, "2") + app(kModeName, "MODE"), qm);
  CMVZChannel& plain = channel(kSender, app(kName, "PLAIN.OUT") + app(kTransport, "2"), qm);
  CMDefErrorSet errors;
  const std::unique_ptr<CMRCUpdateSet> set(actuals.createUpdateSet(1, &qm, &errors, 2));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(tcp.createActual(*set, 1), 1);
  EXPECT_EQ(plain.createActual(*set, 1), 1);
  CMAttributeSet change((app(kModeName, "OTHER") + app(kDescription, "d")).c_str(), 1);
  EXPECT_EQ(tcp.updateActual(change, *set, nullptr), 1);
  const std::vector<zebtest::FakeActuals::SentRequest> sent = zebtest::FakeActuals::describe(*set);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].updateType, 0);
  EXPECT_EQ(sent[0].item, tcp.getHandle());
  EXPECT_EQ(sent[0].resourceName, "TCP.OUT");
  const CMAttributeSet created(sent[0].attributeText.c_str(), 1);
  EXPECT_EQ(created.getAttributeValue(CMAttributeKey(kTransport, 1)), "2");
  EXPECT_EQ(created.findAttrKey(CMAttributeKey(kModeName, 1)), nullptr);
  EXPECT_EQ(created.getAttributeValue(CMAttributeKey(1503, 1)), "6000") << "with the defaults";
  EXPECT_EQ(sent[1].item, plain.getHandle());
  EXPECT_EQ(sent[1].attributeText, "") << "the framework's create";
  const CMAttributeSet changed(sent[2].attributeText.c_str(), 1);
  EXPECT_EQ(sent[2].updateType, 2);
  EXPECT_EQ(changed.findAttrKey(CMAttributeKey(kModeName, 1)), nullptr);
  EXPECT_EQ(changed.getAttributeValue(CMAttributeKey(kDescription, 1)), "d");
  EXPECT_EQ(changed.getAttributeValue(CMAttributeKey(kKind, 1)), "1") << "the identifier";
}

// Setting the add-on's encryption sets connection authentication too; clearing it leaves
// the connection's setting alone.
TEST_F(Channels, EncryptionImpliesAnAuthenticatedConnection) {
  CMVZChannel& ch = channel(kSender, app(kName, "X"), system(11, 0xFFFF));
  EXPECT_EQ(ch.setAttribute(attribute(kEncryption, "1"), 1, 0, nullptr), 0u);
  EXPECT_EQ(ch.getAttributeSet().getAttributeValue(CMAttributeKey(kConnectionAuthentication, 1)), "1");
  EXPECT_EQ(ch.setAttribute(attribute(kEncryption, "0"), 1, 0, nullptr), 0u);
  EXPECT_EQ(ch.getAttributeSet().getAttributeValue(CMAttributeKey(kEncryption, 1)), "0");
  EXPECT_EQ(ch.getAttributeSet().getAttributeValue(CMAttributeKey(kConnectionAuthentication, 1)), "1");
  CMVZChannel& other = channel(kSender, app(kName, "Y"), system(11, 0xFFFF));
  EXPECT_EQ(other.setAttribute(attribute(kEncryption, "1", 2), 1, 0, nullptr), 0u);
  EXPECT_EQ(other.getAttributeSet().findAttrKey(CMAttributeKey(kConnectionAuthentication, 1)), nullptr);
}

// ---- Channel actions ----

CMAttributeSet actionRequest(long action) {
  CMAttributeSet set;
  auto* function = new CMAttribute(2735, 1);
  function->setValue(action);
  set.insert(function);
  return set;
}

struct Outcome {
  unsigned code;
  std::string inserts;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << std::hex << "0x" << o.code << std::dec << " [" << o.inserts << "]";
}
std::vector<Outcome> outcomesOf(const CMDefErrorSet& errors) {
  std::vector<Outcome> out;
  for (std::size_t i = 0; i < errors.entries(); ++i) {
    out.push_back({errors.at(i)->getReturnCode(), errors.at(i)->getSubText()->c_str()});
  }
  return out;
}

class ChannelActions : public Channels {
 protected:
  ChannelActions() : qm_(system(3, 0x20)), sender_(channel(kSender, app(kName, "TO.TWO"), qm_)) {
    qm_.setAgentExchange(&agent_);
  }
  ~ChannelActions() override { qm_.setAgentExchange(nullptr); }
  std::vector<Outcome> act(long action, unsigned* code = nullptr) {
    CMDefErrorSet errors;
    const unsigned answered = sender_.executeApplicationSpecific(actionRequest(action), errors);
    if (code != nullptr) *code = answered;
    return outcomesOf(errors);
  }
  std::vector<int> records() const {
    std::vector<int> types;
    for (const auto& record : store.directRecords()) {
      const auto* own = dynamic_cast<const CMVZAuditLogRecord*>(record.get());
      types.push_back(own != nullptr ? own->getRecordType() : -1);
    }
    return types;
  }

  RecordingAgent agent_;
  CMQueueManager& qm_;
  CMVZChannel& sender_;
};

// Actions 1 to 3 go to the agent for the channel, each with one result of its own; a
// success is audited with the action as the record type.
TEST_F(ChannelActions, ActionsOneToThreeGoToTheAgentAndAreAudited) {
  for (const long action : {1L, 2L, 3L}) {
    SCOPED_TRACE(action);
    unsigned code = 1;
    EXPECT_EQ(act(action, &code), (std::vector<Outcome>{{0, ""}}));
    EXPECT_EQ(code, 0u);
  }
  ASSERT_EQ(agent_.actions.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(agent_.actions[i].item, "TO.TWO");
    EXPECT_EQ(agent_.actions[i].action, i + 1);
  }
  EXPECT_EQ(records(), (std::vector<int>{1, 2, 3}));
}

// The agent's failure is the result, with its inserts; nothing is audited.
TEST_F(ChannelActions, TheAgentsFailureIsTheResult) {
  agent_.failWith = 0x841799;
  unsigned code = 0;
  EXPECT_EQ(act(1, &code), (std::vector<Outcome>{{0x841799, "2;2085"}}));
  EXPECT_EQ(code, 0x841799u);
  EXPECT_TRUE(records().empty());
}

// A session refused Modify Actual access, or one without the application's affinity,
// sends nothing: the refusal with its inserts is the result, and nothing is audited.
TEST_F(ChannelActions, RefusedSessionsSendNothing) {
  CMUserSession viewer(zebtest::handleOf(35, 1), "VIEWER", CMAffinity(), 1, 0);
  applications.setSecurityPrefix(1, "VZ.");
  sessions.setActiveSession(&viewer);
  sessions.setAccessChecking(true);
  std::vector<CMAuthorizationRequest::_TypeOfAccessRequired> asked;
  sessions.setProfileRule([&](const CMSessionItem&, const std::string&,
                              CMAuthorizationRequest::_TypeOfAccessRequired access) {
    asked.push_back(access);
    return CMAuthorizationRequest::kCheckNotAllowed;
  });
  unsigned code = 0;
  const std::vector<Outcome> refused = act(2, &code);
  sessions.setAccessChecking(false);
  EXPECT_EQ(refused, (std::vector<Outcome>{{0x4217CF, "TO.TWO"}}));
  EXPECT_EQ(code, 0x4217CFu);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], CMAuthorizationRequest::kAccessModifyActual);

  const CMAffinity applicationAffinity("0000000000000200000000000000000000000000000");
  const CMAffinity otherAffinity("0000000000000100000000000000000000000000000");
  CMUserSession stranger(zebtest::handleOf(35, 2), "STRANGER", otherAffinity, 1, 0);
  applications.setApplicationAffinity(1, &applicationAffinity);
  sessions.setActiveSession(&stranger);
  const std::vector<Outcome> outside = act(1, &code);
  sessions.setActiveSession(nullptr);
  applications.setApplicationAffinity(1, nullptr);
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(outside[0].code, cmrc::wide(cmrc::kAffinityNotIncluded));
  EXPECT_EQ(code, outside[0].code);
  EXPECT_TRUE(agent_.actions.empty());
  EXPECT_TRUE(records().empty());
}

// Other function codes are no channel action: they go to the resource base, which sends
// nothing to the agent's action table.
TEST_F(ChannelActions, OtherCodesAreNoChannelAction) {
  for (const long action : {0L, 4L, -1L}) {
    SCOPED_TRACE(action);
    CMDefErrorSet errors;
    sender_.executeApplicationSpecific(actionRequest(action), errors);
  }
  EXPECT_TRUE(agent_.actions.empty());
  EXPECT_TRUE(records().empty());
}

// ---- The security add-on ----

// In this system no queue manager has the add-on: its attributes are none of a real
// channel, exit entries stay as they are when read, and nothing is added to or taken
// from a set sent to the agent.
TEST_F(Channels, TheAddOnIsInertWhereNoQueueManagerHasIt) {
  CMQueueManager& qm = system(11, 0xFFFF);
  const std::string exits = app(kSecurityExit, "C:\\brl\\BRL_EXIT(Sec_Exit)") +
                            app(kMessageExit, "C:\\brl\\BRL_EXIT(BRL_Exit)") + app(kMessageData, "E");
  CMVZChannel& ch = channel(kSender, app(kName, "X") + exits + app(kEncryption, "1"), qm);
  EXPECT_EQ(ch.isBrellinSupported(), 0);
  for (int number = 3318; number <= 3326; ++number) EXPECT_EQ(ch.canExistInActual(kApplication + number), 0);
  CMAttributeSet resolved;
  ch.getResolvedAttributes(resolved, nullptr, CMAttributeKey(0));
  EXPECT_EQ(resolved.getAttributeValue(CMAttributeKey(kSecurityExit, 1)), "C:\\brl\\BRL_EXIT(Sec_Exit)");
  EXPECT_EQ(resolved.getAttributeValue(CMAttributeKey(kMessageData, 1)), "E");
  const CMAttributeSet sent((app(kEncryption, "1") + app(kPath, "C:\\brl")).c_str(), 1);
  EXPECT_EQ(std::unique_ptr<CMAttributeSet>(ch.verifyActualAttr(&sent)), nullptr);
  CMAttributeSet converted(exits.c_str(), 1);
  ch.verifyBrellinAttributes(1, &converted);
  EXPECT_EQ(zebtest::attributeText(converted), exits);
  EXPECT_EQ(ch.isConnectionBrellinAuthenticated(nullptr), 0);
  EXPECT_EQ(ch.isMessageBrellinEncrypted(nullptr), 0);
  EXPECT_EQ(ch.isBrellinSecured(), 0);
}

// The exit names by platform and the data lists' positions.
TEST_F(Channels, TheAddOnsNamesAndDataEntries) {
  struct Name {
    int platform;
    int type;
    bool known;
    const char* name;
  };
  const Name names[] = {
      {1, 1, true, "BRLSEXIT"},           {3, 0, true, "brl_exit(Sec_Exit)"}, {999, 3, true, "brl_exit(Rec_Exit)"},
      {4, 2, true, "BRL_EXIT"},           {996, 1, true, "BRL_EXIT(BRL_Exit)"}, {11, 4, true, ""},
      {13, 0, false, ""},                 {0, 0, false, ""},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(std::to_string(n.platform) + "/" + std::to_string(n.type));
    CMQueueManager& qm = n.platform != 0 ? system(n.platform, 0xFFFF) : queueManager(app(2015, "QMNONE"));
    AddOnChannel& ch = addOn(kSender, app(kName, "X"), qm);
    std::string name = "old";
    EXPECT_EQ(ch.getBrellinExitName(n.type, name), n.known);
    EXPECT_EQ(name, n.name);
  }
  struct Data {
    int letters;
    const char* data;
    int position;
    bool removed;
    const char* result;
  };
  const Data removals[] = {
      {2, "X,EA,Y", 2, true, "X,E,Y"}, {3, "EA,Y", 1, true, "Y"},     {1, "E", 0, true, ""},
      {1, "X,A", 2, false, "X,A"},     {1, "X", 3, false, "X"},       {1, "", 1, false, ""},
      {2, "X,E,A", 2, true, "X,E"},    {1, "A,E,", 2, true, "A"},
  };
  for (const Data& d : removals) {
    SCOPED_TRACE(std::string(d.data) + "@" + std::to_string(d.position));
    std::string result;
    EXPECT_EQ(CMVZChannel::removeBrellinData(d.letters, d.data, d.position, result), d.removed);
    EXPECT_EQ(result, d.result);
    EXPECT_EQ(CMVZChannel::isBrellinExitData(d.letters, d.data, d.position), d.removed);
  }
  const Data additions[] = {
      {1, "X,Y", 3, true, "X,Y,E"},  {1, "X", 3, true, "X,,E"},     {2, "X,Y", 1, true, "A,X,Y"},
      {3, "", 1, true, "EA"},        {1, "OLD", 0, true, "E"},      {1, "X,E", 2, false, "X,E"},
      {2, "X,Y", 2, true, "X,A,Y"},  {1, ",Y", 1, true, "E,Y"},
  };
  for (const Data& d : additions) {
    SCOPED_TRACE(std::string(d.data) + "@" + std::to_string(d.position));
    std::string result;
    EXPECT_EQ(CMVZChannel::addBrellinData(d.letters, d.data, d.position, result), d.removed);
    EXPECT_EQ(result, d.result);
  }
}

// Exits are added where each kind runs them: a sender last, a receiver first, a cluster
// channel never; the security exit replaces the list. Removal drops every entry holding
// the name and tells the last position.
TEST_F(Channels, TheAddOnsExitsInTheLists) {
  CMQueueManager& qm = system(3, 0xFFFF);
  const std::string path = app(kPath, "/opt/brl");
  struct Case {
    int kind;
    int type;
    const char* list;
    bool added;
    int count;
    const char* result;
  };
  const Case cases[] = {
      {kSender, 1, "a,b", true, 3, "a,b,/opt/brl/brl_exit(BRL_Exit)"},
      {kServerConnection, 2, "", true, 1, "/opt/brl/brl_exit(Send_Exit)"},
      {kReceiver, 1, "a,b", true, 1, "/opt/brl/brl_exit(BRL_Exit),a,b"},
      {kRequester, 3, "", true, 1, "/opt/brl/brl_exit(Rec_Exit)"},
      {kClusterSender, 1, "a", false, 0, "a"},
      {kSender, 0, "old", true, 0, "/opt/brl/brl_exit(Sec_Exit)"},
      {kSender, 1, "a,x/brl_exit(BRL_Exit)", false, 2, "a,x/brl_exit(BRL_Exit)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + ":" + c.list);
    AddOnChannel& ch = addOn(c.kind, app(kName, "X") + path, qm);
    int count = 0;
    std::string result;
    EXPECT_EQ(ch.addBrellinExit(c.type, c.list, count, result), c.added);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(result, c.result);
  }
  AddOnChannel& ch = addOn(kSender, app(kName, "X"), qm);
  int position = 0;
  std::string result;
  EXPECT_TRUE(ch.removeBrellinExit(1, "a,p/brl_exit(BRL_Exit)\nb,q/brl_exit(BRL_Exit)", position, result));
  EXPECT_EQ(position, 4);
  EXPECT_EQ(result, "a,b");
  EXPECT_FALSE(ch.removeBrellinExit(1, "a,b", position, result));
  EXPECT_EQ(result, "a,b");
  std::string directory = "untouched";
  ch.extractBrellinPath(1, "", directory);
  EXPECT_EQ(directory, "untouched");
  ch.extractBrellinPath(1, "a,/usr/brl/brl_exit(BRL_Exit)", directory);
  EXPECT_EQ(directory, "/usr/brl/");
  ch.extractBrellinPath(1, "a,b", directory);
  EXPECT_EQ(directory, "");
}

// A Windows sender with encryption (and so an authenticated connection) and no exits goes
// to the agent with the security exit alone under the path, the message exit last and "E"
// at its data position, and without the flags and the path; read back, the same real
// channel gives the flags and the path, and lists without the add-on's entries.
TEST_F(Channels, EncryptionTravelsAsExitsAndComesBackAsFlags) {
  CMQueueManager& qm = system(11, 0xFFFF);
  AddOnChannel& ch = addOn(kSender, app(kName, "X") + app(kPath, "C:\\brl") + app(kMessageExit, "OWN.EXIT") +
                                        app(kMessageData, "own"),
                           qm);
  EXPECT_EQ(ch.setAttribute(attribute(kEncryption, "1"), 1, 0, nullptr), 0u);
  const CMAttributeSet change(app(kEncryption, "1").c_str(), 1);
  const std::unique_ptr<CMAttributeSet> sent(ch.verifyActualAttr(&change));
  ASSERT_NE(sent, nullptr);
  std::map<int, std::string> values = byNumber(*sent);
  EXPECT_EQ(values[kSecurityExit], "C:\\brl\\BRL_EXIT(Sec_Exit)");
  EXPECT_EQ(values[kMessageExit], "OWN.EXIT,C:\\brl\\BRL_EXIT(BRL_Exit)");
  EXPECT_EQ(values[kMessageData], "own,E");
  for (const short gone : {kEncryption, kConnectionAuthentication, kPath}) EXPECT_EQ(values.count(gone), 0u) << gone;
  EXPECT_EQ(ch.canExistInActual(kApplication + kEncryption), 1);

  // The real channel as the agent reports it, with blanks before a comma.
  CMAttributeSet real((app(kSecurityExit, "C:\\brl\\BRL_EXIT(Sec_Exit)") +
                       app(kMessageExit, "OWN.EXIT ,C:\\brl\\BRL_EXIT(BRL_Exit)") + app(kMessageData, "own,E"))
                          .c_str(),
                      1);
  ch.verifyBrellinAttributes(1, &real);
  values = byNumber(real);
  EXPECT_EQ(values[kEncryption], "1");
  EXPECT_EQ(values[kConnectionAuthentication], "1");
  EXPECT_EQ(values[kPath], "C:\\brl\\");
  EXPECT_EQ(values[kSecurityExit], "");
  EXPECT_EQ(values[kMessageExit], "OWN.EXIT");
  EXPECT_EQ(values[kMessageData], "own");
  EXPECT_EQ(values[3321], "0") << "messages are not authenticated";

  // A channel whose own exits hold the add-on's security exit resolves to the flag.
  AddOnChannel& held = addOn(kReceiver, app(kName, "Y") + app(kSecurityExit, "D:\\x\\BRL_EXIT(Sec_Exit)") +
                                            app(kDescription, "d"),
                             qm);
  CMAttributeSet resolved;
  held.getResolvedAttributes(resolved, nullptr, CMAttributeKey(0));
  values = byNumber(resolved);
  EXPECT_EQ(values[kConnectionAuthentication], "1");
  EXPECT_EQ(values[kSecurityExit], "");
  EXPECT_EQ(values[kPath], "D:\\x\\");
  EXPECT_EQ(values[kEncryption], "0");
  EXPECT_EQ(held.isConnectionBrellinAuthenticated(nullptr), 1);
  EXPECT_EQ(held.isBrellinSecured(), 1);
}

// The last step of a kind's making reads the add-on's exits among the channel's own
// attributes as flags, after CHLTYPE is written; exits of other programs stay.
TEST_F(Channels, AKindsMakingReadsTheAddOnsExitsAsFlags) {
  CMQueueManager& qm = system(11, 0xFFFF);
  AddOnChannel& ch = addOn(kSender,
                           app(kName, "X") + app(kSecurityExit, "C:\\brl\\BRL_EXIT(Sec_Exit)") +
                               app(kMessageExit, "OWN.EXIT,C:\\brl\\BRL_EXIT(BRL_Exit)") + app(kMessageData, "own,E"),
                           qm);
  ch.completeKind(1);
  std::map<int, std::string> values = byNumber(ch.getAttributeSet());
  EXPECT_EQ(values[kKind], "1");
  EXPECT_EQ(values[kEncryption], "1");
  EXPECT_EQ(values[kConnectionAuthentication], "1");
  EXPECT_EQ(values[kPath], "C:\\brl\\");
  EXPECT_EQ(values[kSecurityExit], "");
  EXPECT_EQ(values[kMessageExit], "OWN.EXIT");
  EXPECT_EQ(values[kMessageData], "own");

  // Without any of the add-on's attributes or exit lists nothing is added.
  AddOnChannel& plain = addOn(kReceiver, app(kName, "Y") + app(kDescription, "d"), qm);
  plain.completeKind(3);
  values = byNumber(plain.getAttributeSet());
  EXPECT_EQ(values[kKind], "3");
  EXPECT_EQ(values[kDescription], "d");
  for (int number = 3318; number <= 3326; ++number) EXPECT_EQ(values.count(number), 0u) << number;
  for (int number = 3508; number <= 3516; ++number) EXPECT_EQ(values.count(number), 0u) << number;
}

// A server connection marks its sides: with BRLSEND set, encryption adds no send exit and
// no "E" to the send data; the receive side gets both. Read back, the marks return.
TEST_F(Channels, AServerConnectionsSidesFollowTheirMarks) {
  CMQueueManager& qm = system(3, 0xFFFF);
  AddOnChannel& ch = addOn(kServerConnection, app(kName, "X") + app(kPath, "/brl"), qm);
  const CMAttributeSet change(
      (app(kEncryption, "1") + app(kConnectionAuthentication, "1") + app(kSendEncryption, "1")).c_str(), 1);
  const std::unique_ptr<CMAttributeSet> sent(ch.verifyActualAttr(&change));
  ASSERT_NE(sent, nullptr);
  std::map<int, std::string> values = byNumber(*sent);
  EXPECT_EQ(values[kSendExit], "");
  EXPECT_EQ(values[kSendData], "");
  EXPECT_EQ(values[3511], "/brl/brl_exit(Rec_Exit)");
  EXPECT_EQ(values[3516], "E");
  EXPECT_EQ(values.count(kMessageExit), 0u) << "a server connection has no message exit";

  CMAttributeSet real(zebtest::attributeText(*sent).c_str(), 1);
  ch.verifyBrellinAttributes(1, &real);
  values = byNumber(real);
  EXPECT_EQ(values[kEncryption], "1");
  EXPECT_EQ(values[kSendEncryption], "1");
  EXPECT_EQ(values[3322], "0");
  EXPECT_EQ(values[3511], "");
  EXPECT_EQ(values[3516], "");
}

// A cluster channel never gets a message exit from the add-on, only the security exit.
TEST_F(Channels, AClusterChannelGetsNoMessageExit) {
  AddOnChannel& ch = addOn(kClusterSender, app(kName, "X") + app(kPath, "/brl"), system(3, 0xFFFF));
  const CMAttributeSet change((app(kEncryption, "1") + app(kConnectionAuthentication, "1")).c_str(), 1);
  const std::unique_ptr<CMAttributeSet> sent(ch.verifyActualAttr(&change));
  ASSERT_NE(sent, nullptr);
  const std::map<int, std::string> values = byNumber(*sent);
  EXPECT_EQ(values.at(kSecurityExit), "/brl/brl_exit(Sec_Exit)");
  EXPECT_EQ(values.at(kMessageExit), "");
  EXPECT_EQ(values.at(kMessageData), "");
}

}  // namespace vz_channel_test
