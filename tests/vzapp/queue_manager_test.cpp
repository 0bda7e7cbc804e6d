// The queue manager item: its platform cache (PLATFORM with the refinements of Unix it
// keeps, HOSTNAME, nested fast mode, a changed platform or level making the item due for
// validation), the capability level with and without VZCAPLVL, the resource types it
// holds by platform, level and agent version, the names a remote queue manager shows
// the agent, placement and copying, the one work unit of an update of the real side,
// and the refused deletion while in use; the caches read by many threads while one
// changes them. Queue managers are made by the application's own factory on the test's
// roles, or as a probe that shows what the framework's steps see.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/agent_exchange.h"
#include "agents/config_agent.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/item_hold.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_test {

// The attribute text of an application attribute with one value.
std::string app(int number, const std::string& value) {
  CMAttribute attribute(static_cast<short>(number), 1);
  attribute.setValue(value);
  std::vector<char> text(static_cast<std::size_t>(attribute.getCharAttributeSize()));
  attribute.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return "<" + std::string(text.data()) + ">";
}
std::string hostName(const std::string& host) { return "<11;0;1;" + host + ";>"; }

CMAttribute appAttribute(int number, const std::string& value) {
  CMAttribute attribute(static_cast<short>(number), 1);
  if (!value.empty()) attribute.setValue(value);
  return attribute;
}

constexpr int kQueueManagerType = 4096;
constexpr int kPlatform = 32;       // PLATFORM
constexpr int kLevel = 2814;        // VZCAPLVL
constexpr int kClusterSigs = 3811;  // CLUSSIGS
constexpr int kRemote = 3835;       // REMOTEQMGR
constexpr int kAgentName = 3834;    // REMATCQMA
constexpr int kThroughName = 3838;  // the through queue manager
constexpr unsigned kInUse = 0x42183E;

// Update kinds.
constexpr int kUpdateActual = 2;
constexpr int kReport = 3;
constexpr int kUpdateActualScheduled = 10;

// A queue manager that lets the test reach its protected steps, answers a use count the
// test sets, is online, and in place of the framework's resource update records what that step
// sees (the calling thread's work-unit depth, the update flag), queues one write of its
// own record when told, and answers the code the test gives.
class Probe : public CMQueueManager {
 public:
  Probe(zebtest::TestPorts& ports, unsigned long id, const std::string& text)
      : CMQueueManager(zebtest::handleOf(CMObjectType::kManagedSystem, id), nullptr, nullptr, text.c_str(), &ports,
                       1, 0),
        storeRole(ports.buildStore()) {}
  using CMQueueManager::copyAttribute;
  using CMQueueManager::validateComplete;

  int useCount() const override { return uses; }
  // Online, as its agent stand-in answers.
  RCMStatus isMgSysOnline() override { return RCMStatus(0); }
  unsigned updateResource(CMDefErrorSet&, int, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*, int*) override {
    depthSeen = storeRole.workUnitDepth();
    flagSeen = isUpdateInProgress();
    if (write) writeQueued = zebtest::queueRecordOf(*this);
    return answer;
  }

  int uses = 0;
  bool write = false;
  unsigned answer = 0;
  int depthSeen = -1;
  int flagSeen = -1;
  int writeQueued = 0;
  zebtest::FakeStore& storeRole;
};

using EmptyAgent = zebtest::EmptyAgentExchange;

class QueueManagerItem : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  ~QueueManagerItem() override {
    for (auto& probe : probes_) probe->setAgentExchange(nullptr);
    probes_.clear();
  }

  Probe& probe(const std::string& text) {
    probes_.push_back(std::make_unique<Probe>(ports, nextId(), text));
    directory.registerItem(probes_.back().get());
    probes_.back()->setAgentExchange(&emptyAgent);
    return *probes_.back();
  }

  EmptyAgent emptyAgent;

 private:
  std::vector<std::unique_ptr<Probe>> probes_;
};

TEST_F(QueueManagerItem, PlatformCacheRules) {
  enum Op { kSetPlatform, kSetPlatformOfFramework, kSetHostName, kStore };
  struct Case {
    const char* name;
    int cached;  // cached, then validated cleanly
    Op op;
    const char* value;
    int expected;
    int stillValidated;
  };
  const Case cases[] = {
      // A plain Unix keeps a cached refinement of Unix, but not Windows 95.
      {"unix-keeps-solaris", 997, kSetPlatform, "3", 997, 1},
      {"unix-keeps-linux", 993, kSetPlatform, "3", 993, 1},
      {"unix-keeps-dorvan", 999, kSetPlatform, "3", 999, 1},
      {"unix-replaces-win95", 996, kSetPlatform, "3", 3, 0},
      {"unix-replaces-nt", 11, kSetPlatform, "3", 3, 0},
      {"refinement-replaces-unix", 3, kSetPlatform, "997", 997, 0},
      // The platform of the last clean validation again: nothing to validate anew.
      {"same-as-validated", 11, kSetPlatform, "11", 11, 1},
      {"first-platform", 0, kSetPlatform, "1", 1, 0},
      {"platform-without-value", 11, kSetPlatform, "", 11, 1},
      // The framework's attribute 32 is another attribute.
      {"framework-32", 11, kSetPlatformOfFramework, "1", 11, 1},
      {"hostname-empties", 997, kSetHostName, "HOSTX", 0, 1},
      {"none-found", 11, kStore, "-1", -1, 1},
      {"emptied", 11, kStore, "0", 0, 1},
      {"stored-new", 11, kStore, "13", 13, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe& system = probe(app(2015, c.name));
    system.setVZPlatformType(c.cached);
    system.validateComplete(1);
    ASSERT_EQ(system.isValidatedOK(), 1);
    switch (c.op) {
      case kSetPlatform:
        EXPECT_EQ(system.setAttribute(appAttribute(kPlatform, c.value), 1, 0, nullptr), 0u);
        break;
      case kSetPlatformOfFramework: {
        CMAttribute attribute(static_cast<short>(kPlatform), 0);
        attribute.setValue(c.value);
        EXPECT_EQ(system.setAttribute(attribute, 1, 0, nullptr), 0u);
        break;
      }
      case kSetHostName: {
        CMAttribute attribute(static_cast<short>(11), 0);
        attribute.setValue(c.value);
        EXPECT_EQ(system.setAttribute(attribute, 1, 0, nullptr), 0u);
        break;
      }
      case kStore:
        system.setVZPlatformType(std::stoi(c.value));
        break;
    }
    EXPECT_EQ(system.getCachedPlatform(), c.expected);
    EXPECT_EQ(system.isValidatedOK(), c.stillValidated);
  }
}

TEST_F(QueueManagerItem, OnlyACleanValidationRemembersItsPlatform) {
  Probe& system = probe("");
  system.setVZPlatformType(11);
  system.validateComplete(0);
  // No platform now: the clean validation remembers nothing new.
  system.setVZPlatformType(-1);
  system.validateComplete(1);
  system.setVZPlatformType(11);
  EXPECT_EQ(system.isValidatedOK(), 0) << "11 was seen only by a validation that found errors";

  system.validateComplete(1);
  system.setVZPlatformType(-1);
  system.validateComplete(1);
  system.setVZPlatformType(11);
  EXPECT_EQ(system.isValidatedOK(), 1);
}

TEST_F(QueueManagerItem, FastModeComputesThePlatformOnceAndTheLastResetEmptiesIt) {
  CMQueueManager& system = queueManager(app(kPlatform, "11"));
  EXPECT_EQ(system.getCachedPlatform(), 0);
  system.setFastMode();
  EXPECT_EQ(system.getCachedPlatform(), 11);
  // Changed by a road that bypasses the cache: the nested level does not look again.
  system.replaceAttributes(app(kPlatform, "13").c_str());
  system.invalidateAttributes();
  system.setFastMode();
  EXPECT_EQ(system.getCachedPlatform(), 11);
  system.resetFastMode();
  EXPECT_EQ(system.getCachedPlatform(), 11);
  system.resetFastMode();
  EXPECT_EQ(system.getCachedPlatform(), 0);
  // A reset too many leaves the nesting at 0: the next fast mode computes again.
  system.resetFastMode();
  system.setFastMode();
  EXPECT_EQ(system.getCachedPlatform(), 13);
  system.resetFastMode();

  CMQueueManager& unknown = queueManager("");
  unknown.setFastMode();
  EXPECT_EQ(unknown.getCachedPlatform(), -1);
  EXPECT_EQ(rules.getPlatform(unknown), 0);
  unknown.resetFastMode();
  EXPECT_EQ(unknown.getCachedPlatform(), 0);
}

TEST_F(QueueManagerItem, LevelWithAndWithoutVZCAPLVL) {
  struct Case {
    std::string text;
    int level;
    int known;
  };
  const Case cases[] = {
      {"", INT_MAX, 0},
      {app(kLevel, "160"), 160, 1},
      {app(kLevel, "0"), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMQueueManager& system = queueManager(c.text);
    EXPECT_EQ(system.getLevel(), c.level);
    EXPECT_EQ(system.isLevelKnown(), c.known);
  }
}

// The rules read the level through getLevel1, which the flow trace names, so a trace
// tells a rule's question from the queue manager's own reads.
TEST_F(QueueManagerItem, TheRulesAskTheLevelThroughItsTracedName) {
  CMQueueManager& system = queueManager(app(kLevel, "160"));
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "VORCQMGR=0x40");
  zebtest::CapturingTraceSink sink;
  EXPECT_EQ(system.getLevel(), 160);
  EXPECT_TRUE(sink.lines().empty()) << "the plain read is not traced";
  EXPECT_EQ(system.getVZCapabilitiesLevel(system), 160);
  const std::vector<std::string> expected = {"Entry CMQueueManager::getLevel1",
                                             "Exit CMQueueManager::getLevel1, value 160"};
  std::vector<std::string> written;
  for (const zebtest::TraceLine& line : sink.lines()) {
    if (line.unit == "VORCQMGR") written.push_back(line.text);
  }
  EXPECT_EQ(written, expected);
}

TEST_F(QueueManagerItem, SetLevelStoresANewLevelAndLeavesAnEqualOneAlone) {
  Probe& same = probe(app(kLevel, "544"));
  same.validateComplete(1);
  const int committed = store.workUnitsCommitted();
  same.setLevel(544);
  EXPECT_EQ(same.getLevel(), 544);
  EXPECT_EQ(same.isValidatedOK(), 1);
  EXPECT_EQ(store.workUnitsCommitted(), committed) << "nothing is written";

  Probe& changed = probe(app(kLevel, "544"));
  EXPECT_EQ(changed.getLevel(), 544);
  changed.validateComplete(1);
  changed.setLevel(4096);
  EXPECT_EQ(changed.getLevel(), 4096);
  EXPECT_EQ(changed.isLevelKnown(), 1);
  EXPECT_EQ(changed.isValidatedOK(), 0);
  EXPECT_EQ(changed.getAttributeSet().getAttributeValue(CMAttributeKey(kLevel, 1)), "4096");

  // A queue manager that reported nothing learns its level.
  Probe& silent = probe("");
  EXPECT_EQ(silent.isLevelKnown(), 0);
  silent.setLevel(32);
  EXPECT_EQ(silent.getLevel(), 32);
  EXPECT_EQ(silent.isLevelKnown(), 1);
}

TEST_F(QueueManagerItem, ResourceTypesByPlatformLevelAndAgentVersion) {
  struct Case {
    const char* name;
    const char* platform;  // PLATFORM, null: none
    const char* level;     // VZCAPLVL, null: none (every bit)
    const char* agentVersion;  // null: no agent; "": an agent that names none
    std::vector<int> types;
  };
  const std::vector<int> all{1, 2, 3, 4, 14, 20, 21};
  const Case cases[] = {
      {"mf-0x200", "1", "512", nullptr, all},
      {"mf-no-level", "1", nullptr, nullptr, all},
      {"mf-0x80-no-agent", "1", "128", nullptr, {1, 2, 3, 4}},
      {"mf-0x80-old-agent", "1", "128", "01.99.99", {1, 2, 3, 4}},
      {"mf-0x80-agent-names-none", "1", "128", "", {1, 2, 3, 4}},
      {"mf-0x80-agent-2", "1", "128", "02.00.00", {1, 2, 3, 4, 14}},
      {"mf-0x80-agent-10", "1", "128", "10.01.00", {1, 2, 3, 4, 14}},
      {"mf-0x80-agent-long", "1", "128", "02.00.00.7", {1, 2, 3, 4, 14}},
      {"mf-none", "1", "0", "02.00.00", {1, 2, 3, 4}},
      {"nt-0x1000", "11", "4096", nullptr, {1, 2, 3, 4, 20, 22, 23}},
      {"nt-0x200", "11", "512", nullptr, {1, 2, 3, 4, 20}},
      {"win95-0x200", "996", "512", nullptr, {1, 2, 3, 4, 20}},
      {"nt-0x10-before-0x20", "11", "48", nullptr, {1, 2, 3}},
      {"nt-0x20", "11", "32", nullptr, {1, 2, 3, 4}},
      {"nt-none", "11", "0", nullptr, {1, 2, 3}},
      {"nt-no-level", "11", nullptr, nullptr, {1, 2, 3, 4, 20, 22, 23}},
      {"unix-0x1000", "3", "4096", nullptr, {1, 2, 3, 4, 20, 22, 23}},
      {"unix-0x200", "997", "512", nullptr, {1, 2, 3, 4, 20}},
      {"unix-0x20", "3", "32", nullptr, {1, 2, 3, 4}},
      {"unix-0x10", "3", "16", nullptr, {1, 2, 3}},
      {"no-platform", nullptr, "0", nullptr, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = app(2015, c.name);
    if (c.platform != nullptr) text += app(kPlatform, c.platform);
    if (c.level != nullptr) text += app(kLevel, c.level);
    if (c.agentVersion != nullptr) {
      agent(c.name, *c.agentVersion != '\0' ? "<28;0;1;" + std::string(c.agentVersion) + ";>" : "");
      text += hostName(c.name);
    }
    CMQueueManager& system = queueManager(text);
    ASSERT_EQ(system.getNumResourceTypes(), 8);
    // Every entry of the buffer is zeroed, then the list written.
    std::vector<int> buffer(8, -7);
    system.getResourceTypes(buffer.data(), static_cast<int>(buffer.size()));
    std::vector<int> expected;
    for (int type : c.types) expected.push_back(4096 + type);
    expected.resize(8, 0);
    EXPECT_EQ(buffer, expected);
  }
}

TEST_F(QueueManagerItem, ResourceTypesStopAtTheBuffersSize) {
  CMQueueManager& system = queueManager(app(kPlatform, "1") + app(kLevel, "512"));
  std::vector<int> buffer(8, -7);
  system.getResourceTypes(buffer.data(), 3);
  EXPECT_EQ(buffer, (std::vector<int>{4097, 4098, 4099, -7, -7, -7, -7, -7}));
  system.getResourceTypes(buffer.data(), 0);
  EXPECT_EQ(buffer[0], 4097);
}

TEST_F(QueueManagerItem, NamesARemoteQueueManagerShowsTheAgent) {
  CMQueueManager& through = queueManager(app(2015, "HUB.QM"));
  agentsRole.addSystem("HUB", 1, &through);
  struct Case {
    const char* name;
    std::string attributes;
    const char* agentName;
    const char* throughName;  // RCA through name
    const char* thruSystem;   // getThruMgSysName
  };
  const std::string longName(300, 'R');
  const Case cases[] = {
      {"LOCAL.QM", app(kAgentName, "OTHER") + app(kThroughName, "HUB"), "LOCAL.QM", "", ""},
      {"LOCAL2.QM", app(kRemote, "2") + app(kAgentName, "OTHER"), "LOCAL2.QM", "", ""},
      {"REMOTE.QM", app(kRemote, "1") + app(kAgentName, "KNOWN.AS") + app(kThroughName, "HUB"), "KNOWN.AS",
       "HUB.QM", "HUB"},
      {"REMOTE2.QM", app(kRemote, "1") + app(kThroughName, "HUB"), "REMOTE2.QM", "HUB.QM", "HUB"},
      {"REMOTE3.QM", app(kRemote, "1") + app(kThroughName, "NOWHERE"), "REMOTE3.QM", "", "NOWHERE"},
      {"REMOTE4.QM", app(kRemote, "1"), "REMOTE4.QM", "", ""},
      // Read whole, however long.
      {"REMOTE5.QM", app(kRemote, "1") + app(kAgentName, longName), longName.c_str(), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMQueueManager& system = queueManager(app(2015, c.name) + c.attributes);
    char buffer[400] = {};
    EXPECT_EQ(system.getRCAMgSysNameLength(), static_cast<int>(std::string(c.agentName).size()));
    system.getRCAMgSysName(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.agentName);
    EXPECT_EQ(system.getRCAThruNameLength(nullptr), static_cast<int>(std::string(c.throughName).size()));
    system.getRCAThruName(buffer, sizeof buffer, nullptr);
    EXPECT_STREQ(buffer, c.throughName);
    system.getThruMgSysName(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.thruSystem);
    // A through system given by the caller is taken as it is, for a remote queue
    // manager only.
    system.getRCAThruName(buffer, sizeof buffer, &through);
    EXPECT_STREQ(buffer, system.isRemoteQMGR() ? "HUB.QM" : "");
  }
  // Cut to the caller's buffer.
  CMQueueManager& remote = queueManager(app(2015, "R") + app(kRemote, "1") + app(kAgentName, "ABCDEF"));
  char small[4] = {'x', 'x', 'x', 'x'};
  remote.getRCAMgSysName(small, sizeof small);
  EXPECT_STREQ(small, "ABC");
}

TEST_F(QueueManagerItem, PlacementAndCopying) {
  CMQueueManager& system = queueManager(app(2015, "QM1") + app(kClusterSigs, "SIG1"));
  const CMObjectType virtualObject(CMObjectType::kVirtualObject);
  const CMObjectType placeholder(CMObjectType::kPlaceholderObject);
  const CMResourceType clusters[] = {4113, 4114, 4113};
  const CMResourceType mixed[] = {4113, 4101};
  const CMResourceType queueManagers[] = {4096, 4096};
  const CMObjectType group(CMObjectType::kManagedSystemGroup);
  EXPECT_EQ(system.canExistWithin(virtualObject, clusters, 3), 0);
  EXPECT_EQ(system.canExistWithin(placeholder, queueManagers, 2), 0);
  // Otherwise the framework's containment rule.
  const int framework = CMObjectType(CMObjectType::kManagedSystem).canExistWithin(virtualObject);
  EXPECT_EQ(system.canExistWithin(virtualObject, mixed, 2), framework);
  EXPECT_EQ(system.canExistWithin(virtualObject, nullptr, 0), framework);
  EXPECT_EQ(system.canExistWithin(virtualObject, clusters, 0), framework);
  EXPECT_EQ(system.canExistWithin(placeholder, clusters, 1),
            CMObjectType(CMObjectType::kManagedSystem).canExistWithin(placeholder));
  EXPECT_EQ(system.canExistWithin(group, queueManagers, 1),
            CMObjectType(CMObjectType::kManagedSystem).canExistWithin(group));

  struct CopyCase {
    int objectType;
    int resourceType;
    CMConfigItem::_CopyAsChildType kind;
  };
  const CopyCase copies[] = {
      {CMObjectType::kManagedSystem, 4096, CMConfigItem::kCopyConnection},
      {CMObjectType::kManagedSystem, 4101, CMConfigItem::kCopyNotAllowed},
      {CMObjectType::kResource, 4101, CMConfigItem::kCopy},
      {CMObjectType::kResource, 8193, CMConfigItem::kCopyNotAllowed},
      {CMObjectType::kResourceModel, 4105, CMConfigItem::kCopyBasedOnInstance},
      {CMObjectType::kResourceModel, 5, CMConfigItem::kCopyNotAllowed},
      {CMObjectType::kVirtualObject, 4113, CMConfigItem::kCopyNotAllowed},
  };
  for (const CopyCase& c : copies) {
    SCOPED_TRACE(testing::Message() << c.objectType << " " << c.resourceType);
    EXPECT_EQ(system.getCopyAsChildType(CMObjectType(c.objectType), CMResourceType(c.resourceType), 0, nullptr),
              c.kind);
  }

  // A copy leaves the dependent clusters' signatures behind.
  Probe& source = probe(app(2015, "QM2") + app(kClusterSigs, "SIG1"));
  Probe& target = probe("");
  source.copyAttribute(target, appAttribute(kClusterSigs, "SIG1"));
  source.copyAttribute(target, appAttribute(2016, "DESC"));
  EXPECT_EQ(target.getAttributeSet().findAttrKey(CMAttributeKey(kClusterSigs, 1)), nullptr);
  EXPECT_EQ(target.getAttributeSet().getAttributeValue(CMAttributeKey(2016, 1)), "DESC");
}

TEST_F(QueueManagerItem, ShowsAttributesAsTheApplicationDoes) {
  CMQueueManager& system = queueManager(app(2015, "QM1"));
  for (const CMAttribute& attribute : {appAttribute(2015, "QM1"), appAttribute(kLevel, "512")}) {
    SCOPED_TRACE(attribute.getApplAttrKey());
    char name[64] = {};
    char value[64] = {};
    CMReturnCode nameId;
    CMReturnCode valueId;
    system.getCharAttribute(attribute, name, sizeof name, value, sizeof value, &nameId, &valueId);
    char expectedName[64] = {};
    char expectedValue[64] = {};
    CMReturnCode expectedNameId;
    CMReturnCode expectedValueId;
    CMVZAttributes::getCharAttribute(attribute, expectedName, sizeof expectedName, expectedValue,
                                     sizeof expectedValue, &expectedNameId, &expectedValueId, 0);
    EXPECT_STRNE(name, "");
    EXPECT_STREQ(name, expectedName);
    EXPECT_STREQ(value, expectedValue);
    EXPECT_EQ(nameId.code(), expectedNameId.code());
  }
}

TEST_F(QueueManagerItem, AnUpdateOfTheRealSideRunsInOneWorkUnit) {
  struct Case {
    const char* name;
    int kind;
    unsigned answer;
    bool write;
    unsigned result;
    int depth;  // of the calling thread's unit inside the update
    int committed;
    int backedOut;
    bool stored;
  };
  const Case cases[] = {
      {"2-ok", kUpdateActual, 0, true, 0, 1, 1, 0, true},
      {"2-fails", kUpdateActual, 0x17B9, true, 0x4217B9, 1, 0, 1, false},
      {"10-ok", kUpdateActualScheduled, 0, true, 0, 1, 1, 0, true},
      {"10-fails", kUpdateActualScheduled, 0x841803, true, 0x841803, 1, 0, 1, false},
      {"2-nothing-written", kUpdateActual, 0, false, 0, 1, 1, 0, false},
      // A report opens no unit of its own.
      {"3", kReport, 0, false, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe& system = probe(app(2015, c.name));
    system.answer = c.answer;
    system.write = c.write;
    const int committed = store.workUnitsCommitted();
    const int backedOut = store.workUnitsBackedOut();
    CMDefErrorSet errors;
    EXPECT_EQ(system.update(errors, c.kind, nullptr, nullptr, nullptr, nullptr), c.result);
    EXPECT_EQ(system.depthSeen, c.depth);
    EXPECT_EQ(system.flagSeen, c.depth);
    EXPECT_EQ(system.isUpdateInProgress(), 0);
    EXPECT_EQ(system.writeQueued, c.write ? 1 : 0);
    EXPECT_EQ(store.workUnitsCommitted() - committed, c.committed);
    EXPECT_EQ(store.workUnitsBackedOut() - backedOut, c.backedOut);
    EXPECT_EQ(store.workUnitDepth(), 0);
    EXPECT_EQ(store.records().record(CMConfigHandle(), system.getHandle()).has_value(), c.stored);
  }
}

TEST_F(QueueManagerItem, AnUpdateUnderWayKeepsItsUnit) {
  // An update of the same queue manager inside one that holds the unit runs in it: one
  // unit, ended once, by the outer update.
  class Nested : public Probe {
   public:
    using Probe::Probe;
    unsigned updateResource(CMDefErrorSet& errors, int kind, const CMConfigItem* actual, CMRCUpdateSet* set,
                            RCMStatus* status, int* alternate) override {
      if (!inner_) {
        inner_ = true;
        innerResult = update(errors, kUpdateActual, nullptr, nullptr, nullptr, nullptr);
        depthAfterInner = storeRole.workUnitDepth();
      }
      return Probe::updateResource(errors, kind, actual, set, status, alternate);
    }
    unsigned innerResult = 99;
    int depthAfterInner = -1;

   private:
    bool inner_ = false;
  };
  Nested system(ports, 1000, app(2015, "NESTED"));
  system.setAgentExchange(&emptyAgent);
  system.write = true;
  const int committed = store.workUnitsCommitted();
  CMDefErrorSet errors;
  EXPECT_EQ(system.update(errors, kUpdateActual, nullptr, nullptr, nullptr, nullptr), 0u);
  system.setAgentExchange(nullptr);
  EXPECT_EQ(system.innerResult, 0u);
  EXPECT_EQ(system.depthAfterInner, 1) << "the inner update ended no level of the outer unit";
  EXPECT_EQ(store.workUnitsCommitted() - committed, 1);
  EXPECT_EQ(store.workUnitDepth(), 0);
}

TEST_F(QueueManagerItem, DeletionWhileInUseIsRefusedWithTheName) {
  struct Case {
    int uses;
    bool withText;
  };
  const Case cases[] = {{1, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uses);
    const std::string name = "USED.QM." + std::to_string(c.uses);
    Probe& system = probe(app(2015, name));
    store.records().put(CMConfigHandle(), system.getHandle(), app(2015, name));
    system.uses = c.uses;
    const int committed = store.workUnitsCommitted();
    const int backedOut = store.workUnitsBackedOut();
    CMSubstitutionText text;
    EXPECT_EQ(system.deleteFromConfig(0, nullptr, 0, c.withText ? &text : nullptr), kInUse);
    if (c.withText) {
      EXPECT_EQ(std::string(text), name);
    }
    // Nothing deleted: no work unit, the record and the attributes stay.
    EXPECT_EQ(store.workUnitsCommitted(), committed);
    EXPECT_EQ(store.workUnitsBackedOut(), backedOut);
    EXPECT_TRUE(store.records().record(CMConfigHandle(), system.getHandle()).has_value());
    EXPECT_EQ(system.getResourceNameText(100), name);
  }
}

// A symbolic parameter of the configuration by name, cut to the caller's buffer; an
// empty text for a name there is none of.
// The queue manager's default objects are found by the framework's walk once and then
// by handle; an entry whose item was renamed or went is dropped and sought again.
TEST_F(QueueManagerItem, DefaultObjectsAreFoundOnceAndThenByHandle) {
  constexpr int kLocalQueueType = 4101;
  CMQueueManager& system = queueManager(app(2015, "QM.DEFAULTS"));
  CMConfigItem& local = resource(kLocalQueueType, app(2016, "SYSTEM.DEFAULT.LOCAL.QUEUE"), system);
  CMConfigItem& alias = resource(4103, app(2016, "SYSTEM.DEFAULT.ALIAS.QUEUE"), system);
  resource(kLocalQueueType, app(2016, "SYSTEM.DE"), system);
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "VORCQMGR=0x10");
  zebtest::CapturingTraceSink sink;
  const CMResourceType localType(kLocalQueueType);
  auto find = [&](const char* name, const CMResourceType* types, int count) {
    return system.findResource(name, CMObjectType(CMObjectType::kResource), types, count, kLockShared, kLockWait);
  };
  const std::string created = "New CachedDefaultResource created SYSTEM.DEFAULT.LOCAL.QUEUE 4 4101 ";
  EXPECT_EQ(find("SYSTEM.DEFAULT.LOCAL.QUEUE", &localType, 1), &local);
  EXPECT_EQ(find("SYSTEM.DEFAULT.LOCAL.QUEUE", &localType, 1), &local);
  EXPECT_EQ(find("SYSTEM.DEFAULT.LOCAL.QUEUE", nullptr, 0), &local) << "no list: any resource type";
  EXPECT_EQ(sink.count(created), 1) << "the walk ran once";
  // Another type, or an empty list, is not the cached entry's.
  const CMResourceType aliasType(4103);
  EXPECT_EQ(find("SYSTEM.DEFAULT.LOCAL.QUEUE", &aliasType, 1), nullptr);
  EXPECT_EQ(find("SYSTEM.DEFAULT.ALIAS.QUEUE", &aliasType, 1), &alias);
  // A name shorter than the prefix never goes into the list.
  EXPECT_NE(find("SYSTEM.DE", &localType, 1), nullptr);
  EXPECT_EQ(sink.count("New CachedDefaultResource created SYSTEM.DE "), 0);

  // Renamed: purged with a line and sought again, now in vain.
  local.rename("SYSTEM.DEFAULT.LOCAL.QUEUE.OLD");
  EXPECT_EQ(find("SYSTEM.DEFAULT.LOCAL.QUEUE", &localType, 1), nullptr);
  EXPECT_EQ(sink.count("Purging obsolete cached VZ default resource SYSTEM.DEFAULT.LOCAL.QUEUE"), 1);
  // A new one of that name is found and listed.
  CMConfigItem& renewed = resource(kLocalQueueType, app(2016, "SYSTEM.DEFAULT.LOCAL.QUEUE"), system);
  EXPECT_EQ(find("SYSTEM.DEFAULT.LOCAL.QUEUE", &localType, 1), &renewed);
  EXPECT_EQ(sink.count(created), 2);
  // Gone from the directory: purged without a line, sought again.
  directory.unregisterItem(&alias);
  sink.clear();
  EXPECT_EQ(find("SYSTEM.DEFAULT.ALIAS.QUEUE", &aliasType, 1), &alias) << "still a child, so found by the walk";
  EXPECT_EQ(sink.count("Purging"), 0);
  EXPECT_EQ(sink.count("New CachedDefaultResource created SYSTEM.DEFAULT.ALIAS.QUEUE"), 1);
}

TEST_F(QueueManagerItem, GlobalValuesOfTheConfiguration) {
  applications.setGlobalVariable("PAYROLL_QUEUE", "PAY.INPUT");
  CMQueueManager& system = queueManager(app(2015, "QM1"));
  struct Case {
    const char* name;
    int size;
    std::string value;
  };
  const Case cases[] = {{"PAYROLL_QUEUE", 64, "PAY.INPUT"},
                        {"PAYROLL_QUEUE", 4, "PAY"},
                        {"PAYROLL_QUEUE", 1, ""},
                        {"NO_SUCH_VARIABLE", 64, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.size));
    std::vector<char> out(static_cast<std::size_t>(c.size) + 8, 'x');
    system.getGlobalValue(c.name, out.data(), c.size);
    EXPECT_EQ(std::string(out.data()), c.value);
    // Nothing written past the buffer.
    EXPECT_EQ(std::string(out.data() + c.size, 8), std::string(8, 'x'));
  }
}

TEST(QueueManagerWithoutConfiguration, HasNoNameKeyAndDeletesNothing) {
  CMQueueManager system(zebtest::handleOf(CMObjectType::kManagedSystem, 1), nullptr, nullptr,
                        app(2015, "QM1").c_str(), nullptr, 1, 0);
  EXPECT_EQ(system.getNameAttributeKey().getFullAttrKey(), 0);
  EXPECT_EQ(system.deleteFromConfig(0, nullptr, 0, nullptr), 0u);
}

// Many threads read the caches while one thread changes them; every value read is one
// that was stored.
TEST(QueueManagerCaches, ReadWhileOneThreadChanges) {
  zebtest::TestPorts ports;
  ports.buildStore();
  ports.buildSessions();
  ports.buildDirectory();
  ports.buildApplications();
  ports.buildAgents();
  CMQueueManager system(zebtest::handleOf(CMObjectType::kManagedSystem, 1), nullptr, nullptr,
                        app(kLevel, "512").c_str(), &ports, 1, 0);
  CMVZAttributes rules;
  constexpr int kReaders = 8;
  constexpr int kChanges = 2000;
  std::atomic<int> ready{0};
  std::atomic<bool> done{false};
  std::atomic<int> strange{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      ready.fetch_add(1);
      while (!done.load()) {
        const int cached = system.getCachedPlatform();
        if (cached != 0 && cached != -1 && cached != 11 && cached != 997) strange.fetch_add(1);
        const int platform = rules.getPlatform(system);
        if (platform != 0 && platform != 11 && platform != 997) strange.fetch_add(1);
        const int level = rules.getVZCapabilitiesLevel(system);
        if (level != 512 && level != 4096) strange.fetch_add(1);
      }
    });
  }
  while (ready.load() < kReaders) std::this_thread::yield();
  for (int i = 0; i < kChanges; ++i) {
    system.setVZPlatformType(i % 2 == 0 ? 11 : 997);
    system.setFastMode();
    system.resetFastMode();
    if (i % 100 == 0) system.setLevel(i % 200 == 0 ? 4096 : 512);
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(strange.load(), 0);
}

}  // namespace queue_manager_test
