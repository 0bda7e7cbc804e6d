// The eight channel kinds: the CHLTYPE each constructor writes, their possible
// attributes, which real objects the queue manager's level and agent can hold, the
// attributes a kind's real object carries and takes, the cluster receiver's computed
// MCATYPE, the client connections' own name space, each kind's validation codes, the
// cluster sender's search for its cluster receiver, and the cross-group lock held
// around the validations that read other queue managers.

#include <gtest/gtest.h>

#include <climits>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/channels/vz_channel_kinds.h"
#include "vzapp/core/vz_config_agent.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_channel_kinds_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

constexpr int kSenderType = 4105;
constexpr int kServerType = 4106;
constexpr int kReceiverType = 4107;
constexpr int kRequesterType = 4108;
constexpr int kServerConnectionType = 4109;
constexpr int kClusterSenderType = 4111;
constexpr int kClusterReceiverType = 4112;
constexpr int kClientConnectionType = 4115;
constexpr int kNamelistType = 4100;
constexpr int kKinds[] = {kSenderType,          kServerType,          kReceiverType,         kRequesterType,
                          kServerConnectionType, kClusterSenderType, kClusterReceiverType, kClientConnectionType};

constexpr short kChannelName = 3501;
constexpr short kChannelType = 1511;  // CHLTYPE
constexpr short kConnection = 3506;   // CONNAME
constexpr short kCluster = 2029;
constexpr short kClusterNamelist = 2030;
constexpr short kAttached = 3327;  // ATCHQMGR

const CMDefError::_Severity kOthersToo = static_cast<CMDefError::_Severity>(0);
const CMDefError::_Severity kOwnOnly = CMDefError::kSeverityDefault;

std::vector<unsigned> codesOf(const CMDefErrorSet& errors) {
  std::vector<unsigned> codes;
  for (const CMResultObject* error : errors) codes.push_back(dynamic_cast<const CMDefError&>(*error).getErrorType());
  return codes;
}

class ChannelKinds : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // A queue manager of the platform and level (0: none reported), found by name and
  // walked over by the configuration.
  CMQueueManager& system(const std::string& name, int platform, int level, const std::string& more = "") {
    CMQueueManager& made = queueManager(app(2015, name) + app(32, std::to_string(platform)) +
                                        (level != 0 ? app(2814, std::to_string(level)) : std::string()) + more);
    directory.addRoot(&made);
    agentsRole.addSystem(name, 1, &made);
    return made;
  }
  CMVZChannel& channel(int type, const std::string& name, CMConfigItem& parent, const std::string& more = "") {
    return dynamic_cast<CMVZChannel&>(resource(type, app(kChannelName, name) + more, parent));
  }
};

// ---- The kind ----

// Each kind's constructor writes its CHLTYPE (a sender too when made from its resource
// type alone); a real channel as its agent reported it keeps the kind it reported.
TEST_F(ChannelKinds, EachKindWritesItsChannelType) {
  CMQueueManager& qm = system("QM1", 3, 0);
  const std::pair<int, const char*> kinds[] = {{kSenderType, "1"},          {kServerType, "2"},
                                               {kReceiverType, "3"},        {kRequesterType, "4"},
                                               {kServerConnectionType, "7"}, {kClusterSenderType, "9"},
                                               {kClusterReceiverType, "8"}, {kClientConnectionType, "6"}};
  for (const auto& [type, kind] : kinds) {
    SCOPED_TRACE(type);
    CMVZChannel& made = channel(type, "C", qm);
    EXPECT_EQ(made.getResourceType().getType(), type);
    EXPECT_EQ(made.getAttributeSet().getAttributeValue(CMAttributeKey(kChannelType, 1)), kind);
  }
  // The factory's choice from the resource type alone: a sender.
  CMConfigItem& bare = resource(kSenderType, "", qm);
  EXPECT_NE(dynamic_cast<CMVZSdrChannel*>(&bare), nullptr);
  EXPECT_EQ(bare.getAttributeSet().getAttributeValue(CMAttributeKey(kChannelType, 1)), "1");

  std::unique_ptr<CMConfigItem> real(application.createNewItem(
      &ports, nullptr, CMObjectType(CMObjectType::kResource), CMResourceType(kReceiverType), CMConfigHandle(),
      (app(kChannelName, "R") + app(kChannelType, "3")).c_str(), nullptr, 0, 1));
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->getAttributeSet().getAttributeValue(CMAttributeKey(kChannelType, 1)), "3");
  std::unique_ptr<CMConfigItem> unreported(application.createNewItem(
      &ports, nullptr, CMObjectType(CMObjectType::kResource), CMResourceType(kRequesterType), CMConfigHandle(),
      app(kChannelName, "R").c_str(), nullptr, 0, 1));
  ASSERT_NE(unreported, nullptr);
  EXPECT_EQ(unreported->getAttributeSet().getAttributeValue(CMAttributeKey(kChannelType, 1)), "4");
}

// No queue manager here has the security add-on: a kind made with the add-on's exit
// entries among its attributes keeps them as they are, and gains no flag.
TEST_F(ChannelKinds, AKindsMakingLeavesTheExitsWithoutTheAddOn) {
  CMQueueManager& qm = system("QM1", 11, 0xFFFF);
  const std::string exits = app(3508, "C:\\brl\\BRL_EXIT(Sec_Exit)") +
                            app(3509, "C:\\brl\\BRL_EXIT(BRL_Exit)") + app(3514, "EA") +
                            app(3510, "C:\\brl\\BRL_EXIT(Send_Exit)") + app(3515, "E");
  // The channel's own attributes of the application, by number.
  const auto own = [](const CMConfigItem& item) {
    std::map<int, std::string> values;
    CMAttributeSetIterator each(const_cast<CMConfigItem&>(item).getAttributeSet(), kLockShared);
    while (const CMAttribute* attribute = each.getNext()) {
      if (attribute->getAttrApplType() == 1) {
        values[attribute->getApplAttrKey()] = item.getAttributeSet().getAttributeValue(attribute->getAttrKey());
      }
    }
    return values;
  };
  const std::pair<int, const char*> kinds[] = {{kSenderType, "1"},          {kServerType, "2"},
                                               {kReceiverType, "3"},        {kRequesterType, "4"},
                                               {kServerConnectionType, "7"}, {kClusterSenderType, "9"},
                                               {kClusterReceiverType, "8"}, {kClientConnectionType, "6"}};
  for (const auto& [type, kind] : kinds) {
    SCOPED_TRACE(type);
    const std::map<int, std::string> expected = {{kChannelName, "C"},
                                                 {kChannelType, kind},
                                                 {3508, "C:\\brl\\BRL_EXIT(Sec_Exit)"},
                                                 {3509, "C:\\brl\\BRL_EXIT(BRL_Exit)"},
                                                 {3514, "EA"},
                                                 {3510, "C:\\brl\\BRL_EXIT(Send_Exit)"},
                                                 {3515, "E"}};
    EXPECT_EQ(own(channel(type, "C", qm, exits)), expected);
  }
}

// The framework keys head every kind's list: five, with PRODOBJ among them for the two
// cluster kinds; then the kind's own list.
TEST_F(ChannelKinds, PossibleAttributesBeginWithTheFrameworkKeys) {
  CMQueueManager& qm = system("QM1", 3, 0);
  struct Row {
    int type;
    int count;
    std::vector<int> head;
  };
  const std::vector<int> standard = {1, 12, 14, 81, 82};
  const std::vector<int> product = {1, 12, 14, 99, 81, 82};
  const Row rows[] = {{kSenderType, 75, standard},           {kServerType, 75, standard},
                      {kReceiverType, 59, standard},         {kRequesterType, 67, standard},
                      {kServerConnectionType, 57, standard}, {kClusterSenderType, 77, product},
                      {kClusterReceiverType, 80, product},   {kClientConnectionType, 42, standard}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    CMVZChannel& made = channel(row.type, "C", qm);
    ASSERT_EQ(made.getNumPossibleAttributes(), row.count);
    std::vector<int> keys(static_cast<std::size_t>(row.count));
    made.getPossibleAttibutes(keys.data());
    EXPECT_EQ(std::vector<int>(keys.begin(), keys.begin() + static_cast<long>(row.head.size())), row.head);
    EXPECT_EQ(keys[row.head.size()] / 4096, 1) << "the kind's list follows, of the application";
  }
}

// ---- The real object ----

// Whether the queue manager's level (and, for a client connection, its agent) can hold
// the real channel at all.
TEST_F(ChannelKinds, TheLevelDecidesWhetherTheRealChannelCanExist) {
  struct Profile {
    int platform;
    int level;  // 0: none reported
  };
  const Profile profiles[] = {{3, 0}, {3, 0x10}, {3, 0x20}, {4, 0x20}, {4, 0x220}, {4, 0}, {11, 0x30}};
  struct Row {
    int type;
    unsigned codes[7];
  };
  const Row rows[] = {
      {kSenderType, {0, 0, 0, 0, 0, 0, 0}},
      {kReceiverType, {0, 0, 0, 0, 0, 0, 0}},
      {kServerConnectionType, {0, 0x841811, 0, 0, 0, 0, 0x841811}},
      {kClusterSenderType, {0x841814, 0x841814, 0, 0, 0, 0x841814, 0}},
      {kClusterReceiverType, {0x841815, 0x841815, 0, 0, 0, 0x841815, 0}},
      {kClientConnectionType, {0, 0x841A10, 0, 0x841A10, 0, 0, 0x841A10}},
  };
  for (int p = 0; p < 7; ++p) {
    SCOPED_TRACE(testing::Message() << "platform " << profiles[p].platform << " level " << profiles[p].level);
    CMQueueManager& qm = system("QM" + std::to_string(nextId()), profiles[p].platform, profiles[p].level);
    for (const Row& row : rows) {
      EXPECT_EQ(channel(row.type, "C", qm).canActualObjectExist(), row.codes[p]) << row.type;
    }
  }
}

// A client connection needs an agent of 03.50.00 or later (a queue manager without a host
// name has no agent: then only the level decides, as in the test above).
TEST_F(ChannelKinds, AClientConnectionNeedsARecentAgent) {
  std::vector<std::unique_ptr<CMVZConfigAgent>> agents;
  struct Case {
    const char* version;
    unsigned code;
  };
  const Case cases[] = {{"03.40.00", 0x841835}, {"03.49.99", 0x841835}, {"03.50.00", 0}, {"04.00.00", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string host = "host" + std::to_string(nextId());
    agents.push_back(std::make_unique<CMVZConfigAgent>(
        zebtest::handleOf(CMObjectType::kConfigAgent, nextId()),
        ("<20;0;1;" + host + "*;>" + zebtest::attributeText(28, 0, {c.version})).c_str(), &ports));
    directory.addRoot(agents.back().get());
    CMQueueManager& qm = system("QM." + host, 3, 0, zebtest::attributeText(11, 0, {host}));
    EXPECT_EQ(channel(kClientConnectionType, "C", qm).canActualObjectExist(), c.code);
    EXPECT_EQ(channel(kServerConnectionType, "C", qm).canActualObjectExist(), 0u);
  }
  for (const auto& agent : agents) directory.removeRoot(agent.get());
}

// PUTAUT and HBINT of a server connection, HBINT, MSGEXIT and MSGDATA of a client
// connection, by platform and level; the application part of the key plays no part.
TEST_F(ChannelKinds, AttributesOfTheRealConnectionChannels) {
  struct Profile {
    int platform;
    int level;
  };
  // Every level has bit 0x02, without which no channel's real object has HBINT.
  const Profile profiles[] = {{1, 0x1022}, {1, 0x22}, {1, 0x1002}, {4, 0x222}, {13, 0x3}, {3, 0x3}};
  struct Row {
    int type;
    int number;
    int exists[6];
  };
  const Row rows[] = {
      {kServerConnectionType, 1508, {1, 1, 0, 0, 0, 0}},  // PUTAUT: the mainframe platform with 0x20
      {kServerConnectionType, 1563, {1, 0, 1, 1, 0, 1}},  // HBINT
      {kServerConnectionType, 3502, {1, 1, 1, 1, 1, 1}},  // DESCR
      {kClientConnectionType, 1563, {1, 0, 1, 1, 0, 1}},  // HBINT
      {kClientConnectionType, 3509, {0, 0, 0, 0, 0, 0}},  // MSGEXIT
      {kClientConnectionType, 3514, {0, 0, 0, 0, 0, 0}},  // MSGDATA
      {kClientConnectionType, 3502, {1, 1, 1, 1, 1, 1}},  // DESCR
      {kReceiverType, 1563, {1, 1, 1, 1, 1, 1}},          // no rule of the receiver's own
  };
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(testing::Message() << "platform " << profiles[p].platform << " level " << profiles[p].level);
    CMQueueManager& qm = system("QM" + std::to_string(nextId()), profiles[p].platform, profiles[p].level);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.type << " " << row.number);
      CMVZChannel& made = channel(row.type, "C", qm);
      EXPECT_EQ(made.canExistInActual(4096 + row.number), row.exists[p]);
      EXPECT_EQ(made.canExistInActual(2 * 4096 + row.number), row.exists[p]);
    }
  }
}

// A cluster sender's NETPRTY and XMITQ are the queue manager's choice: they exist only in
// the real object, XMITQ never shows as a discrepancy and NETPRTY is never sent.
TEST_F(ChannelKinds, TheClusterSendersChosenAttributes) {
  CMQueueManager& qm = system("QM1", 3, 0x20);
  CMVZChannel& sender = channel(kClusterSenderType, "TO.QM2", qm);
  CMVZChannel& plain = channel(kSenderType, "TO.QM3", qm);
  EXPECT_EQ(sender.existsInActualOnly(CMAttributeKey(1565, 1)), 1);
  EXPECT_EQ(sender.existsInActualOnly(CMAttributeKey(3505, 1)), 1);
  EXPECT_EQ(sender.existsInActualOnly(CMAttributeKey(3505, 2)), 0) << "another application's number";
  EXPECT_EQ(sender.existsInActualOnly(CMAttributeKey(3506, 1)), 0);
  EXPECT_EQ(plain.existsInActualOnly(CMAttributeKey(3505, 1)), 0);

  EXPECT_EQ(sender.canBeSetInActual(4096 + 1565), 0);
  EXPECT_EQ(sender.canBeSetInActual(4096 + 3506), 1);
  EXPECT_EQ(plain.canBeSetInActual(4096 + 1565), 1);

  CMAttribute defined(3505, 1);
  defined.setValue(std::string("SYSTEM.CLUSTER.TRANSMIT.QUEUE"));
  CMAttribute actual(3505, 1);
  actual.setValue(std::string("OTHER.XMITQ"));
  CMAttribute definedName(3502, 1);
  definedName.setValue(std::string("one"));
  CMAttribute actualName(3502, 1);
  actualName.setValue(std::string("two"));
  for (int kind : {2, 3}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(sender.shouldBeTreatedAsDiscrepancy(CMAttributeKey(3505, 1), &defined, &actual, kind), 0);
    EXPECT_EQ(sender.shouldBeTreatedAsDiscrepancy(CMAttributeKey(3502, 1), &definedName, &actualName, kind), 1);
    EXPECT_EQ(plain.shouldBeTreatedAsDiscrepancy(CMAttributeKey(3505, 1), &defined, &actual, kind), 1);
  }
}

// ---- Defaults and name spaces ----

// A cluster receiver's MCATYPE is computed from the platform and the level.
TEST_F(ChannelKinds, TheClusterReceiversMessageChannelAgentType) {
  struct Case {
    int platform;
    int level;  // 0: none reported, which has every bit
    const char* expected;
  };
  const Case cases[] = {
      {1, 0, "2"},     {3, 0, "2"},     {4, 0, "2"},     {993, 0, "2"},   {995, 0, "2"}, {996, 0, "1"},
      {997, 0, "2"},   {999, 0, "2"},   {13, 0, "1"},    {2, 0x1, "2"},   {11, 0x1, "2"}, {3, 0x1, "1"},
      {3, 0x20, "2"},  {13, 0x20, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "platform " << c.platform << " level " << c.level);
    CMQueueManager& qm = system("QM" + std::to_string(nextId()), c.platform, c.level);
    CMVZChannel& receiver = channel(kClusterReceiverType, "TO.QM", qm);
    CMAttribute type(1517, 1);
    receiver.getDefaultAttribute(type);
    ASSERT_EQ(type.getCount(), 1);
    std::string value;
    type.getValue(value, 0);
    EXPECT_EQ(value, c.expected);
  }
}

// Client connections have a name space of their own.
TEST_F(ChannelKinds, ClientConnectionsAreANameSpaceOfTheirOwn) {
  CMQueueManager& qm = system("QM1", 3, 0);
  CMVZChannel& client = channel(kClientConnectionType, "SAME", qm);
  CMVZChannel& client2 = channel(kClientConnectionType, "SAME", qm);
  CMVZChannel& sender = channel(kSenderType, "SAME", qm);
  EXPECT_EQ(client.isSameNameSpace(client2), 1);
  EXPECT_EQ(client.isSameNameSpace(sender), 0);
  EXPECT_EQ(client.isDuplicateObject(client2, nullptr), 1);
  EXPECT_EQ(client.isDuplicateObject(sender, nullptr), 0);
}

// ---- Validation ----

// Each kind's own finding on the level, on the definition and with severity 1; the kinds
// without rules of their own add nothing.
TEST_F(ChannelKinds, EachKindsLevelFinding) {
  struct Profile {
    int platform;
    int level;
  };
  const Profile profiles[] = {{3, 0}, {3, 0x10}, {3, 0x20}, {4, 0x20}, {4, 0x200}};
  struct Row {
    int type;
    unsigned codes[5];  // 0: none
  };
  const Row rows[] = {
      {kReceiverType, {0, 0, 0, 0, 0}},
      {kRequesterType, {0, 0, 0, 0, 0}},
      {kServerConnectionType, {0, 0x8419E8, 0, 0, 0}},
      {kClusterReceiverType, {0, 0x8419F9, 0, 0, 0x8419F9}},
      {kClientConnectionType, {0, 0x841A10, 0, 0x841A10, 0}},
      {kClusterSenderType, {0, 0x8419F9, 0, 0, 0x8419F9}},
  };
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(testing::Message() << "platform " << profiles[p].platform << " level " << profiles[p].level);
    CMQueueManager& qm = system("QM" + std::to_string(nextId()), profiles[p].platform, profiles[p].level);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.type);
      CMVZChannel& made = channel(row.type, "C", qm);
      CMDefErrorSet errors;
      made.validate(errors, nullptr, kOwnOnly);
      const std::vector<unsigned> expected =
          row.codes[p] != 0 ? std::vector<unsigned>{row.codes[p]} : std::vector<unsigned>{};
      EXPECT_EQ(codesOf(errors), expected);
      EXPECT_EQ(made.isValidatedOK(), expected.empty() ? 1 : 0);
      if (errors.entries() != 1) continue;
      const auto& error = dynamic_cast<const CMDefError&>(*errors.at(0));
      EXPECT_EQ(error.getSeverity(), kOwnOnly);
      EXPECT_EQ(error.getAttributeErrorSet()->entries(), 0u);
      EXPECT_EQ(std::string(*error.getSubText()), "");
    }
  }
}

// The cluster sender stands for a cluster receiver of another queue manager: found by
// its name (with "+QMNAME+" for the receiver's queue manager) and CONNAME, exactly,
// once, in all the sender's clusters, on a queue manager that holds their repositories.
class ClusterSenders : public ChannelKinds {
 protected:
  // QM2 holds the repositories of C1 and C2 (through a namelist) and the receiver TO.QM2 at host(1414) in both
  // clusters; QM3 holds no repository and TO.QM3 at other(1414) in C1 only.
  void SetUp() override {
    home = &system("QM1", 3, 0x20);
    qm2 = &system("QM2", 3, 0x20, app(2036, "BOTH"));
    resource(kNamelistType, app(4095, "BOTH") + app(4093, "C1,C2"), *qm2);
    qm3 = &system("QM3", 3, 0x20);
    receiver("TO.QM2", *qm2, app(kConnection, "host(1414)") + app(kClusterNamelist, "BOTH"));
    receiver("TO.QM3", *qm3, app(kConnection, "other(1414)") + app(kCluster, "C1"));
  }
  // A cluster receiver, among the resources the configuration's walk visits.
  void receiver(const std::string& name, CMQueueManager& parent, const std::string& more) {
    directory.addRoot(&channel(kClusterReceiverType, name, parent, more));
  }
  // A cluster sender; the value rules are not the business of these tests (a name
  // pattern is no valid name).
  CMVZChannel& sender(const std::string& name, const std::string& more) {
    return channel(kClusterSenderType, name, *home, app(2799, "2") + more);
  }
  CMQueueManager* home = nullptr;
  CMQueueManager* qm2 = nullptr;
  CMQueueManager* qm3 = nullptr;
};

TEST_F(ClusterSenders, TheSearchForTheClusterReceiver) {
  struct Case {
    const char* what;
    std::string text;  // the sender's attributes besides CHANNEL
    const char* name;
    std::vector<unsigned> codes;
    bool onQM3;  // 0x8419F7 names QM3, else nothing has an insert
  };
  const Case cases[] = {
      {"by name and CONNAME", app(kConnection, "host(1414)") + app(kCluster, "C1"), "TO.QM2", {}, false},
      {"by pattern", app(kConnection, "host(1414)") + app(kCluster, "C2"), "TO.+QMNAME+", {}, false},
      {"the pattern of the other", app(kConnection, "other(1414)"), "TO.+QMNAME+", {}, false},
      {"a name in other letters", app(kConnection, "host(1414)"), "to.QM2", {0x8419F6}, false},
      {"a CONNAME in other letters", app(kConnection, "HOST(1414)"), "TO.QM2", {0x8419F6}, false},
      {"a CONNAME no receiver has", app(kConnection, "host(1415)"), "TO.+QMNAME+", {0x8419F6}, false},
      {"no CONNAME: no search", app(kCluster, "C1"), "TO.NOWHERE", {}, false},
      {"a cluster the receiver is not in", app(kConnection, "other(1414)") + app(kCluster, "C2"), "TO.+QMNAME+",
       {0x8419F5, 0x8419F7}, true},
      {"a cluster without a repository there", app(kConnection, "other(1414)") + app(kCluster, "C1"), "TO.QM3",
       {0x8419F7}, true},
      {"below the attached queue manager", app(kConnection, "host(1414)") + app(kCluster, "C1") +
       app(kAttached, "QM2"), "TO.+QMNAME+", {}, false},
      {"only below the attached queue manager", app(kConnection, "host(1414)") + app(kCluster, "C1") +
       app(kAttached, "QM3"), "TO.+QMNAME+", {0x8419F6}, false},
      {"checks switched off", app(kConnection, "host(1415)") + app(2794, "2"), "TO.QM2", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMVZChannel& made = sender(c.name, c.text);
    CMDefErrorSet errors;
    made.validate(errors, nullptr, kOthersToo);
    EXPECT_EQ(codesOf(errors), c.codes);
    for (const CMResultObject* found : errors) {
      const auto& error = dynamic_cast<const CMDefError&>(*found);
      EXPECT_EQ(error.getSeverity(), kOthersToo);
      EXPECT_EQ(error.getAttributeErrorSet()->entries(), 0u);
      EXPECT_EQ(std::string(*error.getSubText()),
                error.getErrorType() == 0x8419F7u && c.onQM3 ? qm3->getNameText(256) : "");
    }
    // A validation of its own values only does not look at other queue managers.
    CMDefErrorSet own;
    made.validate(own, nullptr, kOwnOnly);
    EXPECT_EQ(codesOf(own), std::vector<unsigned>{});
  }
}

// Two receivers that answer to the sender make it stand for neither, and nothing further
// is checked.
TEST_F(ClusterSenders, TwoMatchingReceiversAreAmbiguous) {
  receiver("TO.SAME", *qm2, app(kConnection, "shared(1414)") + app(kCluster, "C9"));
  receiver("TO.SAME", *qm3, app(kConnection, "shared(1414)") + app(kCluster, "C9"));
  CMVZChannel& free = sender("TO.SAME", app(kConnection, "shared(1414)") + app(kCluster, "C1"));
  CMDefErrorSet errors;
  free.validate(errors, nullptr, kOthersToo);
  EXPECT_EQ(codesOf(errors), std::vector<unsigned>{0x8419F8});
  // Below the attached queue manager only one is seen.
  CMVZChannel& attached =
      sender("TO.SAME", app(kConnection, "shared(1414)") + app(kCluster, "C1") + app(kAttached, "QM2"));
  CMDefErrorSet fewer;
  attached.validate(fewer, nullptr, kOthersToo);
  EXPECT_EQ(codesOf(fewer), std::vector<unsigned>{0x8419F5});
}

// ---- The cross-group lock ----

// A queue manager that, asked for one of its objects, records whether another thread
// could take the configuration's cross-group lock even shared at that moment.
class ProbingQueueManager : public CMQueueManager {
 public:
  ProbingQueueManager(zebtest::VZItemRoles& roles, const std::string& text)
      : CMQueueManager(zebtest::handleOf(CMObjectType::kManagedSystem, roles.nextId()), nullptr, nullptr,
                       text.c_str(), &roles.ports, 1, 0),
        roles_(roles) {}
  CMConfigItem* findResource(const char* name, CMObjectType type, const CMResourceType* types, int count,
                             _LockRequestType kind, _WaitRequestType wait) override {
    probes.push_back(std::async(std::launch::async, [this] {
                       CMCrossGroupHold hold(&roles_.ports, kLockShared, kLockNoWait);
                       return hold.result() == kLockGranted ? "free" : "held";
                     }).get());
    return CMQueueManager::findResource(name, type, types, count, kind, wait);
  }
  std::vector<std::string> probes;

 private:
  zebtest::VZItemRoles& roles_;
};

// The sender, server and cluster sender validate holding the cross-group lock
// exclusively; the other kinds take none; every validation gives it back.
TEST_F(ChannelKinds, TheChannelsThatReadOtherQueueManagersValidateUnderTheCrossGroupLock) {
  ProbingQueueManager probe(*this, app(2015, "QMP") + app(32, "3") + app(2814, "32"));
  directory.registerItem(&probe);
  const std::pair<int, const char*> rows[] = {
      {kSenderType, "held"},          {kServerType, "held"},          {kClusterSenderType, "held"},
      {kReceiverType, "free"},        {kRequesterType, "free"},       {kServerConnectionType, "free"},
      {kClusterReceiverType, "free"}, {kClientConnectionType, "free"},
  };
  for (const auto& [type, expected] : rows) {
    SCOPED_TRACE(type);
    // CLUSNL makes the validation look the namelist up on the queue manager.
    CMVZChannel& made = channel(type, "C", probe, app(kClusterNamelist, "NL"));
    probe.probes.clear();
    CMDefErrorSet errors;
    made.validate(errors, nullptr, kOwnOnly);
    ASSERT_FALSE(probe.probes.empty());
    for (const std::string& seen : probe.probes) EXPECT_EQ(seen, expected);
    CMCrossGroupHold after(&ports, kLockExclusive, kLockNoWait);
    EXPECT_EQ(after.result(), kLockGranted) << "given back";
  }
}

}  // namespace vz_channel_kinds_test
