// The rule book's rules that read an item and its queue manager: the platform and its
// precedence (cache, refinement of Unix, agent, PLATFORM, NOPCF), the capability level,
// the validation switches with and without an enclosing queue manager or managed
// cluster, attribute kinds and partial export, the return filter, agent failures as
// definition errors, the AUTH comparison and the names behind signature attributes.
// Items are made by the application's own factory on the test's roles; an agent is a
// root item of the directory named as the queue manager's origin node.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "agents/config_agent.h"
#include "foundation/rcm_status.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/def_error.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_cluster_set.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_objects.h"
#include "vzapp/objects/vz_resource.h"

namespace vz_attribute_rules_test {

// The attribute text of an attribute with one value.
std::string attributeText(int number, int application, const std::string& value) {
  CMAttribute attribute(static_cast<short>(number), static_cast<short>(application));
  attribute.setValue(value);
  std::vector<char> text(static_cast<std::size_t>(attribute.getCharAttributeSize()));
  attribute.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return "<" + std::string(text.data()) + ">";
}
std::string app(int number, const std::string& value) { return attributeText(number, 1, value); }
std::string hostName(const std::string& host) { return "<11;0;1;" + host + ";>"; }

constexpr int kQueueManagerType = 4096;
constexpr int kLocalQueueType = 4101;
constexpr int kRemoteQueueType = 4102;
constexpr int kAliasQueueType = 4103;
constexpr int kSenderType = 4105;
constexpr int kClusterReceiverType = 4112;
constexpr int kManagedClusterType = 4113;
constexpr int kClusterQueueType = 4114;

constexpr int kValTargQ = 2790;  // a validation switch

class AttributeRules : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  using VZItemRoles::agent;
  // The agent of the host's queue managers, reporting the platform type.
  void agent(const std::string& host, int platformType) {
    agent(host, "<27;0;1;" + std::to_string(platformType) + ";>");
  }
};

TEST(AttributeRulesPlatform, EveryAgentPlatformTypeTranslates) {
  const int expected[] = {0, 11, 999, 2, 1, 998, 997, 4, 0, 996, 13, 995, 994, 993, 0, 0};
  for (int type = 0; type < static_cast<int>(std::size(expected)); ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(CMVZAttributes::translatePlatform(type), expected[type]);
  }
  EXPECT_EQ(CMVZAttributes::translatePlatform(-1), 0);
  EXPECT_EQ(CMVZAttributes::translatePlatform(1000), 0);
}

TEST_F(AttributeRules, PlatformPrecedence) {
  struct Case {
    const char* name;
    int cached;     // 0: nothing cached
    int agentType;  // -1: no agent (the queue manager names no host)
    std::string attributes;
    int platform;
  };
  const Case cases[] = {
      // A cached Unix takes the agent's Unix refinements, but not Windows 95.
      {"unix-win95", 3, 9, "", 3},
      {"unix-solaris", 3, 6, "", 997},
      {"unix-linux", 3, 13, "", 993},
      {"unix-no-agent", 3, -1, "", 3},
      {"cached-nt", 11, 6, "", 11},
      // Nothing cached: the agent, then PLATFORM, then NOPCF.
      {"agent-first", 0, 1, app(32, "3"), 11},
      {"unix-agent-platform", 0, 8, app(32, "12"), 12},
      {"nopcf", 0, 8, app(3833, "1"), 1},
      {"nopcf-2", 0, 8, app(3833, "2"), 0},
      {"platform-word", 0, -1, app(32, "UNIX"), 0},
      {"platform-over-nopcf", 0, -1, app(32, "4") + app(3833, "1"), 4},
      {"nothing", 0, -1, "", 0},
      // Fast mode found nothing: no attribute is read again.
      {"fast-mode-none", -1, -1, app(32, "3"), 0},
      {"fast-mode-agent", -1, 10, "", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = app(2015, c.name) + c.attributes;
    if (c.agentType >= 0) {
      agent(c.name, c.agentType);
      text += hostName(c.name);
    }
    CMQueueManager& system = queueManager(text);
    if (c.cached != 0) system.setVZPlatformType(c.cached);
    CMConfigItem& queue = resource(kLocalQueueType, app(2016, "Q1"), system);
    EXPECT_EQ(rules.getPlatform(system), c.platform);
    EXPECT_EQ(rules.getPlatform(queue), c.platform);
  }
  // An item outside any queue manager has no platform.
  EXPECT_EQ(rules.getPlatform(make(CMObjectType::kVirtualObject, kManagedClusterType, "")), 0);
}

TEST_F(AttributeRules, CapabilityLevelIsReadOnceAndEveryBitWithoutOne) {
  CMQueueManager& reporting = queueManager(app(2814, "160"));
  CMConfigItem& queue = resource(kLocalQueueType, "", reporting);
  EXPECT_EQ(rules.getVZCapabilitiesLevel(queue), 160);
  // Read once: a value set by another road is not seen.
  reporting.replaceAttributes(app(2814, "4096").c_str());
  EXPECT_EQ(rules.getVZCapabilitiesLevel(reporting), 160);

  CMQueueManager& silent = queueManager("");
  EXPECT_EQ(rules.getVZCapabilitiesLevel(resource(kLocalQueueType, "", silent)), INT_MAX);
  EXPECT_EQ(rules.getVZCapabilitiesLevel(make(CMObjectType::kVirtualObject, kManagedClusterType, "")), INT_MAX);
}

TEST_F(AttributeRules, ValidationSwitchInTheGivenSet) {
  CMConfigItem& queue = resource(kLocalQueueType, app(kValTargQ, "2"), queueManager(app(kValTargQ, "2")));
  struct Case {
    std::string set;
    int on;
  };
  const Case cases[] = {
      {"", 1},                       // absent from the set: on, whatever the item holds
      {app(kValTargQ, "1"), 1},
      {app(kValTargQ, "2"), 0},
      {app(kValTargQ, "0"), 0},
      {app(kValTargQ, "ON"), 0},
      {app(2791, "2"), 1},           // another switch
      {app(kValTargQ, "3"), 0},      // inherits the queue manager's 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    CMAttributeSet set(c.set.c_str(), 1);
    EXPECT_EQ(rules.OKToValidateAttribute(queue, kValTargQ, &set), c.on);
  }
}

TEST_F(AttributeRules, ValidationSwitchInheritsFromTheQueueManager) {
  // IGNPREFX is read whole: a word beyond its 256th character counts too.
  const std::string pastLimit = std::string(255, 'X') + ",APP";
  const std::string beforeLimit = std::string(251, 'X') + ",APP";
  const std::string farPast = std::string(5000, 'X') + ";APP";
  struct Case {
    const char* queueValue;    // null: the queue has no switch
    const char* systemValue;   // null: the queue manager has none
    const char* prefixes;      // null: the queue manager's IGNPREFX is not set
    const char* queueName;
    int on;
  };
  const Case cases[] = {
      // A queue without a switch of its own takes the queue manager's: its default is 3.
      {nullptr, "2", nullptr, "APP.Q", 0},
      {nullptr, "1", nullptr, "APP.Q", 1},
      {"1", "2", nullptr, "APP.Q", 1},
      {"2", "1", nullptr, "APP.Q", 0},
      {"3", "2", nullptr, "APP.Q", 0},
      {"3", "1", nullptr, "APP.Q", 1},
      // Both inherit: the queue manager, with nothing above it, counts as on...
      {"3", "3", nullptr, "APP.Q", 1},
      {"3", nullptr, nullptr, "APP.Q", 1},
      // ...unless the name has one of its ignored prefixes ("SYSTEM." by default).
      {"3", "3", nullptr, "SYSTEM.DEF.SENDER", 0},
      {"3", "1", nullptr, "SYSTEM.DEF.SENDER", 0},
      {"3", "3", "SYSTEM.,TEST;APP", "APPLE", 0},
      {"3", "3", "SYSTEM.,TEST;APP", "TEST.Q", 0},
      {"3", "3", "SYSTEM. TESTING", "TEST", 1},  // a shorter part of a word is not exempt
      {"3", "3", "TEST", "SYSTEM.Q", 1},
      {"3", "3", "", "SYSTEM.Q", 1},
      {"3", "3", pastLimit.c_str(), "APP.Q", 0},
      {"3", "3", beforeLimit.c_str(), "APP.Q", 0},
      {"3", "3", farPast.c_str(), "APP.Q", 0},
      {"3", "3", farPast.c_str(), "OTHER.Q", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.queueValue ? c.queueValue : "-") << " "
                                    << (c.systemValue ? c.systemValue : "-") << " "
                                    << (c.prefixes ? c.prefixes : "-") << " " << c.queueName);
    std::string systemText;
    if (c.systemValue != nullptr) systemText += app(kValTargQ, c.systemValue);
    if (c.prefixes != nullptr) systemText += app(2786, c.prefixes);
    CMQueueManager& system = queueManager(systemText);
    std::string queueText = app(2016, c.queueName);
    if (c.queueValue != nullptr) queueText += app(kValTargQ, c.queueValue);
    CMConfigItem& queue = resource(kLocalQueueType, queueText, system);
    EXPECT_EQ(rules.OKToValidateAttribute(queue, kValTargQ, nullptr), c.on);
  }
  // An item with no value of the switch at all, not even a default: on.
  CMConfigItem& namelist = resource(4100, app(4095, "NAMES"), queueManager(app(kValTargQ, "2")));
  EXPECT_EQ(rules.OKToValidateAttribute(namelist, kValTargQ, nullptr), 1);
}

TEST_F(AttributeRules, ValidationSwitchInheritsFromTheManagedCluster) {
  struct Case {
    const char* clusterValue;
    const char* queueValue;
    int clusterOn;
    int queueOn;
  };
  const Case cases[] = {
      {"2", "3", 0, 0},
      {"1", "3", 1, 1},
      {"2", "1", 0, 1},
      // The cluster inherits from nothing: on.
      {"3", "3", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clusterValue << " " << c.queueValue);
    CMConfigItem& cluster = make(CMObjectType::kVirtualObject, kManagedClusterType, app(kValTargQ, c.clusterValue));
    CMConfigItem& clusterQueue =
        make(CMObjectType::kVirtualObject, kClusterQueueType, app(kValTargQ, c.queueValue), &cluster);
    EXPECT_EQ(rules.OKToValidateAttribute(cluster, kValTargQ, nullptr), c.clusterOn);
    EXPECT_EQ(rules.OKToValidateAttribute(clusterQueue, kValTargQ, nullptr), c.queueOn);
  }
  // A set that says inherit for the cluster takes the cluster's own stored switch.
  CMConfigItem& cluster = make(CMObjectType::kVirtualObject, kManagedClusterType, app(kValTargQ, "2"));
  CMAttributeSet inherit(app(kValTargQ, "3").c_str(), 1);
  EXPECT_EQ(rules.OKToValidateAttribute(cluster, kValTargQ, &inherit), 0);
  // Neither queue manager nor cluster: inherit counts as on.
  CMConfigItem& alone = make(CMObjectType::kVirtualObject, kClusterQueueType, app(kValTargQ, "3"));
  EXPECT_EQ(rules.OKToValidateAttribute(alone, kValTargQ, nullptr), 1);
}

TEST_F(AttributeRules, AttributeKinds) {
  CMConfigItem& system = queueManager("");
  struct Case {
    int key;
    int native;
    int invisible;
    int actualOnly;
  };
  const Case cases[] = {
      {4096 + 15, 1, 0, 0},      {4096 + 2559, 1, 0, 0},  {4096 + 2560, 0, 0, 0},
      {4096 + 2814, 0, 1, 0},    {4096 + 2815, 0, 1, 0},  {4096 + 2816, 1, 0, 0},
      {4096 + 3071, 1, 0, 0},    {4096 + 3072, 0, 0, 0},  {4096 + 3327, 0, 0, 0},
      {4096 + 3328, 1, 0, 0},    {4096 + 3570, 1, 0, 0},  {4096 + 3583, 1, 0, 0},
      {4096 + 3584, 0, 0, 0},    {4096 + 3782, 0, 1, 0},  {4096 + 3784, 0, 1, 0},
      {4096 + 3785, 0, 0, 0},    {4096 + 4093, 1, 0, 0},  {4096 + 4095, 1, 0, 0},
      {4096 + 3, 1, 0, 1},       {4096 + 2027, 1, 0, 1},  {4096 + 2032, 1, 0, 1},
      {4096 + 2033, 1, 0, 0},
      // Keys of another application or of the framework are never the middleware's.
      {15, 0, 0, 0},             {2814, 0, 0, 0},         {3, 0, 0, 0},
      {2 * 4096 + 15, 0, 0, 0},  {2 * 4096 + 2814, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(VZAttributes::isNativeVZAttribute(CMAttributeKey(c.key)), c.native);
    EXPECT_EQ(rules.isInvisible(system, CMAttributeKey(c.key)), c.invisible);
    EXPECT_EQ(CMVZAttributes::existsInActualOnly(CMAttributeKey(c.key)), c.actualOnly);
  }
}

TEST_F(AttributeRules, PartialExportAndTheApplicationsExportQuestion) {
  struct Case {
    int key;
    int resolved;  // export kind 1
    int other;     // export kind 0
  };
  const Case cases[] = {
      {4096 + 15, 1, 1},   {4096 + 2786, 0, 1}, {4096 + 2814, 0, 0}, {4096 + 2815, 0, 0},
      {4096 + 3262, 0, 0}, {4096 + 3276, 0, 0}, {4096 + 3782, 0, 0}, {4096 + 3786, 0, 0},
      {4096 + 3811, 0, 0}, {4096 + 3570, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const CMAttribute attribute(CMAttributeKey(c.key));
    EXPECT_EQ(CMVZAttributes::belongsInPartialExport(attribute, 1), c.resolved);
    EXPECT_EQ(CMVZAttributes::belongsInPartialExport(attribute, 0), c.other);
    EXPECT_EQ(application.belongsInExport(attribute, 1), c.resolved);
    EXPECT_EQ(application.belongsInExport(attribute, 0), c.other);
  }
  // Framework attributes keep the framework's rule.
  EXPECT_EQ(application.belongsInExport(CMAttribute(CMAttributeKey(14)), 0), 0);
  EXPECT_EQ(application.belongsInExport(CMAttribute(CMAttributeKey(5)), 0), 1);
  EXPECT_EQ(application.belongsInExport(CMAttribute(CMAttributeKey(5)), 1), 0);
}

TEST_F(AttributeRules, ReturnFilters) {
  CMQueueManager& system = queueManager(app(3275, "1"));
  CMConfigItem& local = resource(kLocalQueueType, app(3570, "2") + app(12, "1"), system);
  CMConfigItem& plainLocal = resource(kLocalQueueType, app(12, "0"), system);
  CMConfigItem& remote = resource(kRemoteQueueType, app(12, "1") + app(3275, "1"), system);
  CMConfigItem& alias = resource(kAliasQueueType, "", system);
  CMConfigItem& sender = resource(kSenderType, "", system);
  CMConfigItem& clusterReceiver = resource(kClusterReceiverType, "", system);
  CMConfigItem& cluster = make(CMObjectType::kVirtualObject, kManagedClusterType, "");
  // A membership stands for its queue manager, whose application it takes.
  const std::string base = attributeText(94, 0, CMConfigItemSignature(system).convertToAttributeValue());
  CMConfigItem& membership =
      make(CMObjectType::kPlaceholderObject, kQueueManagerType, base + app(3275, "2") + app(3279, "1"), &cluster);
  struct Case {
    const char* name;
    std::string filter;
    CMConfigItem* item;
    int passes;
  };
  const Case cases[] = {
      {"empty", "", &local, 1},
      {"framework only", "<5;0;1;X;>", &local, 1},
      {"other application", "<" + std::to_string(2 * 4096 + 3018) + ";0;1;9;>", &local, 1},
      {"disposition", app(3018, "2"), &local, 1},
      {"disposition differs", app(3018, "1"), &local, 0},
      {"no disposition", app(3018, "2"), &plainLocal, 0},
      {"member action", app(3019, "2"), &membership, 1},
      {"member action differs", app(3019, "1"), &membership, 0},
      {"queue manager action", app(3019, "1"), &system, 1},
      {"queue action", app(3019, "1"), &remote, 0},
      {"member repository", app(3020, "1"), &membership, 1},
      {"usage", app(3021, "1"), &local, 1},
      {"usage differs", app(3021, "1"), &plainLocal, 0},
      {"usage of a remote queue", app(3021, "1"), &remote, 0},
      {"channels: cluster receiver", app(3022, "2"), &clusterReceiver, 1},
      {"channels: sender", app(3022, "2"), &sender, 1},
      {"channels: queue", app(3022, "2"), &local, 0},
      {"queues: alias", app(3022, "1"), &alias, 1},
      {"queues: channel", app(3022, "1"), &sender, 0},
      {"full type", app(3022, "4101"), &local, 1},
      {"own number", app(3022, "5"), &remote, 0},
      {"not a number", app(3022, "QUEUE"), &local, 0},
      // A handle that names no item: no channel leads to it.
      {"connected sender, no such item", app(3023, "0000000100000001"), &sender, 0},
      {"connected queue, no such item", app(3023, "0000000100000001"), &local, 0},
      {"unknown filter", app(3024, "1"), &local, 0},
      {"all pass", app(3022, "1") + app(3021, "1") + app(3018, "2"), &local, 1},
      {"one fails", app(3022, "1") + app(3021, "1") + app(3018, "3"), &local, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMAttributeSet filter(c.filter.c_str(), 1);
    EXPECT_EQ(rules.testReturnFilter(*c.item, &filter), c.passes);
  }
  EXPECT_EQ(rules.testReturnFilter(local, nullptr), 1);
}

// The filter 3023 passes a sender, server, receiver or requester that leads to the
// queue manager whose handle it holds: by its ATCHQMGR (senders and servers), or by a
// partner of its name on that queue manager.
TEST_F(AttributeRules, ConnectedChannelsPassTheirFilter) {
  constexpr int kServerType = 4106, kReceiverType = 4107, kRequesterType = 4108, kServerConnectionType = 4109;
  CMQueueManager& here = queueManager(hostName("HOST1") + app(2015, "QM.HERE"));
  CMQueueManager& there = queueManager(hostName("HOST2") + app(2015, "QM.THERE"));
  // ATCHQMGR holds a managed system's whole name, host and queue manager.
  CMConfigItem& attached = resource(kSenderType, app(3501, "TO.THERE") + app(3327, "HOST2:QM.THERE"), here);
  CMConfigItem& attachedElsewhere = resource(kSenderType, app(3501, "TO.ELSE") + app(3327, "HOST3:QM.THERE"), here);
  CMConfigItem& server = resource(kServerType, app(3501, "SRV.PAIR"), here);
  resource(kRequesterType, app(3501, "SRV.PAIR"), there);
  CMConfigItem& receiver = resource(kReceiverType, app(3501, "RCV.PAIR"), here);
  resource(kSenderType, app(3501, "RCV.PAIR"), there);
  CMConfigItem& lonelyRequester = resource(kRequesterType, app(3501, "ALONE"), here);
  // A receiver of the same name is no partner of a receiver.
  CMConfigItem& receiverOfReceiver = resource(kReceiverType, app(3501, "TWIN"), here);
  resource(kReceiverType, app(3501, "TWIN"), there);
  CMConfigItem& serverConnection = resource(kServerConnectionType, app(3501, "RCV.PAIR"), here);
  CMConfigItem& queue = resource(kLocalQueueType, app(2016, "RCV.PAIR"), here);

  const std::string toThere = app(3023, there.getHandle().externText().c_str());
  const std::string toHere = app(3023, here.getHandle().externText().c_str());
  const std::string toQueue = app(3023, queue.getHandle().externText().c_str());
  struct Case {
    const char* name;
    CMConfigItem* item;
    std::string filter;
    int passes;
  };
  const Case cases[] = {
      {"sender attached by ATCHQMGR", &attached, toThere, 1},
      {"sender attached to a namesake on another host", &attachedElsewhere, toThere, 0},
      {"server with a requester there", &server, toThere, 1},
      {"server on its own queue manager", &server, toHere, 0},
      {"receiver with a sender there", &receiver, toThere, 1},
      {"requester without a partner", &lonelyRequester, toThere, 0},
      {"receiver of a receiver", &receiverOfReceiver, toThere, 0},
      {"server connection is no filtered kind", &serverConnection, toThere, 0},
      {"queue", &queue, toThere, 0},
      {"the item named is no queue manager", &receiver, toQueue, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMAttributeSet filter(c.filter.c_str(), 1);
    EXPECT_EQ(rules.testReturnFilter(*c.item, &filter), c.passes);
  }
}

// The clusters of an item: its cluster attribute (cut to 100 characters) and the names
// of the namelist its namelist attribute names below its queue manager, once each, in
// order; from the given attributes when there are some.
TEST_F(AttributeRules, ClustersOfAnItemAndItsNamelist) {
  constexpr int kNamelistType = 4100;
  const CMAttributeKey cluster(2029, 1), namelist(2030, 1);
  CMQueueManager& system = queueManager(app(2015, "QM1"));
  CMConfigItem& names = resource(kNamelistType, app(4095, "CLUSTERS") + app(4093, "C2,,C1,C3,C2"), system);
  CMConfigItem& empty = resource(kNamelistType, app(4095, "NONE"), system);
  const std::string longName(130, 'L');
  struct Case {
    const char* name;
    std::string attributes;
    std::vector<std::string> clusters;
  };
  const Case cases[] = {
      {"cluster and namelist", app(2016, "Q1") + app(2029, "C1") + app(2030, "CLUSTERS"), {"C1", "C2", "C3"}},
      {"namelist only", app(2016, "Q2") + app(2030, "CLUSTERS"), {"C1", "C2", "C3"}},
      {"cluster only", app(2016, "Q3") + app(2029, "B"), {"B"}},
      {"a namelist not there", app(2016, "Q4") + app(2029, "B") + app(2030, "MISSING"), {"B"}},
      {"a namelist without names", app(2016, "Q5") + app(2030, "NONE"), {}},
      {"a long cluster name", app(2016, "Q6") + app(2029, longName), {longName.substr(0, 100)}},
      {"neither", app(2016, "Q7"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMConfigItem& queue = resource(kLocalQueueType, c.attributes, system);
    CMVZClusterSet found;
    rules.getClustersAssociatedWith(found, queue, cluster, namelist, nullptr);
    std::vector<std::string> texts;
    for (const CMCollectableString& name : found) texts.push_back(name);
    EXPECT_EQ(texts, c.clusters);
  }
  // Given attributes are read instead of the item's own.
  CMConfigItem& queue = resource(kLocalQueueType, app(2016, "Q8") + app(2029, "OWN"), system);
  const std::string given = app(2029, "GIVEN");
  CMAttributeSet attributes(given.c_str(), 1);
  CMVZClusterSet found;
  rules.getClustersAssociatedWith(found, queue, cluster, namelist, &attributes);
  ASSERT_EQ(found.entries(), 1u);
  EXPECT_EQ(static_cast<const std::string&>(found.at(0)), "GIVEN");
  // The namelist's own contents.
  CMVZClusterSet contents;
  dynamic_cast<CMVZNameList&>(names).getContents(contents);
  EXPECT_EQ(contents.entries(), 3u);
  dynamic_cast<CMVZNameList&>(empty).getContents(contents);
  EXPECT_EQ(contents.entries(), 3u);
}

TEST_F(AttributeRules, AgentFailuresAsDefinitionErrors) {
  CMConfigItem& queue = resource(kLocalQueueType, app(2016, "Q1"), queueManager(""));
  struct Case {
    int returnCode;
    int reason;
    unsigned code;
    const char* inserts;
  };
  const Case cases[] = {
      {734, 0, 0x841829, ""},        // the first of its two rows
      {500, 2085, 0x841803, ""},     // the return code before the reason
      {761, 0, 0x84184B, ""},
      {723, 0, 0x841781, ""},
      {751, 0, 0x841842, ""},        // the last row
      {5, 2085, 0x841799, ""},       // the reason table
      {5, 2009, 0x841771, ""},
      {5, 32767, 0x841803, ""},
      {5, 702, 0x84180E, ""},
      {5, 77, 0x841770, "5;77"},     // neither: both as inserts
      {-1, 0, 0x841770, "-1;0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.returnCode << " " << c.reason);
    std::unique_ptr<CMDefError> error(rules.getVZDefError(RCMStatus(6057, c.returnCode, c.reason), queue));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getErrorType(), c.code);
    EXPECT_EQ(error->getReasonCode(), 0);
    EXPECT_EQ(static_cast<int>(error->getSeverity()), 1);
    EXPECT_EQ(error->getResourceType().getType(), 0);
    EXPECT_EQ(error->getHandle(), queue.getHandle());
    EXPECT_STREQ(error->getSubText()->c_str(), c.inserts);
  }
  EXPECT_EQ(rules.getVZDefError(RCMStatus(6057, 0, 2085), queue), nullptr);
}

TEST(AttributeRulesMissing, ResourceMissingReplies) {
  struct Case {
    int returnCode;
    int reason;
    int missing;
  };
  const Case cases[] = {{2, 2085, 1}, {2, 3008, 1}, {2, 4032, 1}, {2, 2086, 0},
                        {1, 2085, 0}, {0, 0, 0},    {2, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.returnCode << " " << c.reason);
    EXPECT_EQ(CMVZAttributes::isVZResourceMissing(c.returnCode, c.reason), c.missing);
  }
}

TEST_F(AttributeRules, NamesBehindSignatures) {
  CMConfigItem& first = queueManager(app(2015, "QM.ONE"));
  CMConfigItem& second = queueManager(app(2015, "QM.TWO"));
  const std::string firstSignature = CMConfigItemSignature(first).convertToAttributeValue();
  const std::string secondSignature = CMConfigItemSignature(second).convertToAttributeValue();
  const std::string missing =
      CMConfigItemSignature(zebtest::handleOf(CMObjectType::kManagedSystem, 999)).convertToAttributeValue();
  CMAttribute source(3811, 1);
  source.setValue(firstSignature);
  source.setValue(missing);
  source.setValue(secondSignature);
  std::vector<char> text(static_cast<std::size_t>(source.getCharAttributeSize()));
  source.getCharAttribute(text.data(), static_cast<int>(text.size()));
  CMConfigItem& cluster =
      make(CMObjectType::kVirtualObject, kManagedClusterType, "<" + std::string(text.data()) + ">");

  CMAttribute target(3262, 1);
  target.setValue("stale");
  rules.getQMGRNamesFromSignatureAttribute(cluster, target, CMAttributeKey(3811, 1));
  ASSERT_EQ(target.getCount(), 1);
  std::string names;
  target.getValue(names, 0);
  EXPECT_EQ(names, first.getResourceNameText(101) + "," + second.getResourceNameText(101));

  // No source attribute: an empty list.
  rules.getQMGRNamesFromSignatureAttribute(first, target, CMAttributeKey(3811, 1));
  target.getValue(names, 0);
  EXPECT_EQ(names, "");
}

TEST(AttributeRulesAuthorization, DiscrepancyOfAuthorizationValues) {
  constexpr int kWindowsNT = 1;  // account names ignore case there
  constexpr int kUnix = 8;
  struct Case {
    const char* name;
    const char* defined;  // null: no attribute
    const char* actual;
    int platformType;
    int kind;
    int differs;
    const char* definedAfter;
  };
  const Case cases[] = {
      {"order", "b,U,1;a,G,2", "a,G,2;b,U,1", kUnix, 2, 0, "b,U,1;a,G,2"},
      {"bits", "a,U,1", "a,U,3", kUnix, 2, 1, "a,U,1"},
      {"no actual", "a,U,1", nullptr, kUnix, 2, 1, "a,U,1"},
      {"both missing", nullptr, nullptr, kUnix, 2, 0, nullptr},
      {"case on unix", "JOE,U,32", "joe,U,32", kUnix, 2, 1, "JOE,U,32"},
      {"case on windows", "JOE,U,32", "joe,U,32", kWindowsNT, 2, 0, "JOE,U,32"},
      // Differing values take the real system's spelling where names ignore case.
      {"respelled", "JOE,U,32;ann,U,8", "joe,U,32;ann,U,16", kWindowsNT, 2, 1, "ann,U,8;joe,U,32"},
      // A view of discrepancies leaves out accounts the real system could not resolve.
      {"unresolved viewed", "a,U,1", "a,U,1;FAIL : unresolved account,U,2", kUnix, 3, 0, "a,U,1"},
      {"unresolved updated", "a,U,1", "a,U,1;FAIL : unresolved account,U,2", kUnix, 2, 1, "a,U,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CMAttribute> defined;
    if (c.defined != nullptr) {
      defined = std::make_unique<CMAttribute>(2813, 1);
      defined->setValue(c.defined);
    }
    std::unique_ptr<CMAttribute> actual;
    if (c.actual != nullptr) {
      actual = std::make_unique<CMAttribute>(2813, 1);
      actual->setValue(c.actual);
    }
    EXPECT_EQ(CMVZAttributes::testAuthAttributeForDiscrepancy(defined.get(), actual.get(), c.platformType, c.kind),
              c.differs);
    if (defined != nullptr) {
      std::string after;
      defined->getValue(after, 0);
      EXPECT_EQ(after, c.definedAfter);
    }
  }
}

}  // namespace vz_attribute_rules_test
