// The items a queue manager's cluster memberships call for: the resource groups, its
// receiver, namelists for objects serving several clusters, local queues for the cluster
// queues residing on it and its repository settings; when a new run is called for, what
// a failed run leaves, and what leaving the last cluster deletes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/resource_group.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/cluster_generated.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_cluster_generation_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

CMAttribute attribute(int number, const std::string& value) {
  CMAttribute made(static_cast<short>(number), 1);
  made.setValue(value);
  return made;
}

constexpr int kClusterType = 4113;
constexpr int kClusterReceiverType = 4112;
constexpr int kClusterQueueType = 4114;
constexpr int kClusterName = 2029;
constexpr int kClusterNamelist = 2030;
constexpr int kRepository = 2035;
constexpr int kRepositoryNamelist = 2036;
constexpr int kQueueName = 2016;
constexpr int kMaxDepth = 15;
constexpr int kReceiverName = 3292;  // CLUSRCVNM
constexpr int kResidence = 3262;
constexpr int kResidingManagers = 3263;  // CLUSRESMGR
constexpr int kFullRepository = 3279;
constexpr int kOwnPort = 3828;
constexpr int kOwnConnectionName = 3829;
constexpr int kHadClusters = 3810;
constexpr int kTransport = 1501;
constexpr int kChannelType = 1511;
constexpr int kConnectionName = 3506;
constexpr int kNames = 4093;

// The stored values of an attribute as text; "(none)" when the item has none.
std::string storedText(const CMConfigItem& item, int number, short application = 1) {
  const CMAttribute* found = item.getAttributeSet().findAttrKey(static_cast<short>(number), application);
  if (found == nullptr) return "(none)";
  std::string all;
  for (int i = 0; i < found->getCount(); ++i) {
    std::string value;
    found->getValue(value, i);
    all += (i == 0 ? "" : "|") + value;
  }
  return all;
}

class Generation : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  Generation() {
    items.setItemFactory([this](const CMItemSpec& spec) { return build(spec); });
  }
  // What the configuration's factory makes: the application's items and resource groups.
  CMConfigItem* build(const CMItemSpec& spec) {
    if (spec.type.getType() == CMObjectType::kResourceGroup) {
      return new CMResourceGroup(spec.handle, spec.parent, spec.basedOn, spec.attributeText, spec.type, &ports,
                                 spec.modelInherited);
    }
    return application.createNewItem(&ports, spec.parent, spec.type, spec.resourceType, spec.handle,
                                      spec.attributeText, spec.basedOn, 0, spec.modelInherited);
  }
  ~Generation() override { background.joinThreads(); }

  CMManagedCluster& cluster(const std::string& name, const std::string& more = "") {
    auto& made = dynamic_cast<CMManagedCluster&>(
        make(CMObjectType::kVirtualObject, kClusterType, app(kClusterName, name) + more));
    directory.addRoot(&made);
    return made;
  }
  CMQueueManager& system(const std::string& name) {
    CMQueueManager& made = queueManager(app(2015, name) + app(kOwnConnectionName, "host.example") +
                                        app(kOwnPort, "1414"));
    agentsRole.addSystem(made.getNameText(200), 1, &made);
    return made;
  }
  // Joins and settles: the notification threads done, then one run of our own.
  void join(CMManagedCluster& target, CMQueueManager& qm, const std::string& membership = "") {
    CMReturnCode rc;
    target.copyAsChild(qm, CMConfigItem::CopyAsChildOptions{.rc = &rc});
    ASSERT_EQ(static_cast<unsigned>(rc), 0u);
    if (!membership.empty()) {
      CMAttributeSet set(membership.c_str(), 1);
      CMAttributeSetIterator walk(set, kLockShared);
      CMConfigItem* member = target.findQueueManagerClusterMatching(&qm);
      ASSERT_NE(member, nullptr);
      while (const CMAttribute* each = walk.getNext()) {
        ASSERT_EQ(member->changeAttribute(*each, {.last = true}).code(), 0u);
      }
    }
    background.joinThreads();
  }
  CMClusterQueue& clusterQueue(CMManagedCluster& parent, const std::string& name, const std::string& more = "") {
    return dynamic_cast<CMClusterQueue&>(
        make(CMObjectType::kVirtualObject, kClusterQueueType, app(kQueueName, name) + more, &parent));
  }

  // Every product-defined item below the queue manager, by "type:name", with its parent's
  // name.
  struct Generated {
    CMConfigItem* item;
    std::string parent;
  };
  static void collect(CMConfigItem& under, std::map<std::string, Generated>& found) {
    if (under.getChildren(1, nullptr) == nullptr) return;
    for (CMConfigItem* child : under.childItems()) {
      if (child->isProductDefinedObject() != 0) {
        const bool group = child->getType().getType() == CMObjectType::kResourceGroup;
        const std::string key =
            (group ? std::string("group") : std::to_string(child->getResourceType().getType())) + ":" +
            child->getNameText(256);
        found[key] = {child, under.getNameText(256)};
      }
      collect(*child, found);
    }
  }
  static std::map<std::string, Generated> generated(CMQueueManager& qm) {
    std::map<std::string, Generated> found;
    collect(qm, found);
    return found;
  }
  static std::vector<std::string> keysOf(const std::map<std::string, Generated>& found) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : found) keys.push_back(key);
    return keys;
  }

  zebtest::FakeBackground& background = ports.buildBackground();
  zebtest::FakeItemFactory& items = ports.buildItems();
};

const std::string kGroup = "group:";
const std::string kReceiver = "4112:";
const std::string kNamelist = "4100:";
const std::string kLocalQueue = "4101:";

// One cluster with its defaults: the cluster's group holding the receiver; the queue
// manager's own group is not made as nothing belongs to it. A second run changes nothing.
TEST_F(Generation, OneClusterMakesItsGroupAndTheReceiver) {
  CMManagedCluster& sales = cluster("SALES");
  CMQueueManager& qm = system("QMGRA1");
  join(sales, qm);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);

  std::map<std::string, Generated> found = generated(qm);
  EXPECT_EQ(keysOf(found), (std::vector<std::string>{kReceiver + "CH.2.QMGR.4.SALES", kGroup + "RG.4.SALES.OBJECTS"}));
  const Generated& receiver = found[kReceiver + "CH.2.QMGR.4.SALES"];
  ASSERT_NE(receiver.item, nullptr);
  EXPECT_EQ(receiver.parent, "RG.4.SALES.OBJECTS");
  EXPECT_EQ(storedText(*receiver.item, kClusterName), "SALES");
  EXPECT_EQ(storedText(*receiver.item, kTransport), "2");
  EXPECT_EQ(storedText(*receiver.item, kChannelType), "8");
  EXPECT_EQ(storedText(*receiver.item, kConnectionName), "host.example(1414)");
  for (const auto& [key, entry] : found) {
    SCOPED_TRACE(key);
    EXPECT_EQ(storedText(*entry.item, 99, 0), "1");
  }
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 0);
  EXPECT_EQ(storedText(qm, kHadClusters), "1");

  // The same items again, none made anew.
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  std::map<std::string, Generated> again = generated(qm);
  ASSERT_EQ(keysOf(again), keysOf(found));
  for (const auto& [key, entry] : found) EXPECT_EQ(again[key].item, entry.item) << key;
}

// Two clusters whose receiver names resolve alike share one receiver; it moves to the
// queue manager's group and names a namelist of both clusters.
TEST_F(Generation, TwoClustersWithOneReceiverNameShareItThroughANamelist) {
  CMManagedCluster& c1 = cluster("C1", app(kReceiverName, ""));
  CMManagedCluster& c2 = cluster("C2", app(kReceiverName, ""));
  CMQueueManager& qm = system("QMGRA1");
  join(c1, qm);
  join(c2, qm);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);

  std::map<std::string, Generated> found = generated(qm);
  EXPECT_EQ(keysOf(found), (std::vector<std::string>{kNamelist + "NAMELIST.0001", kReceiver + "CH.2.QMGRA1",
                                                     kGroup + "RG.FOR.CLUSTER.OBJECTS"}));
  const Generated& receiver = found[kReceiver + "CH.2.QMGRA1"];
  ASSERT_NE(receiver.item, nullptr);
  EXPECT_EQ(receiver.parent, "RG.FOR.CLUSTER.OBJECTS");
  EXPECT_EQ(storedText(*receiver.item, kClusterNamelist), "NAMELIST.0001");
  const Generated& namelist = found[kNamelist + "NAMELIST.0001"];
  ASSERT_NE(namelist.item, nullptr);
  EXPECT_EQ(storedText(*namelist.item, kNames), "C1,C2");
}

// A repository of one cluster gets REPOS, of two REPOSNL naming a namelist of both;
// leaving the repository role blanks them.
TEST_F(Generation, RepositorySettingsFollowTheMemberships) {
  CMManagedCluster& c1 = cluster("C1");
  CMManagedCluster& c2 = cluster("C2");
  CMQueueManager& qm = system("QMGRA1");
  join(c1, qm, app(kFullRepository, "1"));
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(storedText(qm, kRepository), "C1");

  join(c2, qm, app(kFullRepository, "1"));
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(storedText(qm, kRepositoryNamelist), "NAMELIST.0001");
  std::map<std::string, Generated> found = generated(qm);
  ASSERT_NE(found[kNamelist + "NAMELIST.0001"].item, nullptr);
  EXPECT_EQ(storedText(*found[kNamelist + "NAMELIST.0001"].item, kNames), "C1,C2");

  for (CMManagedCluster* each : {&c1, &c2}) {
    CMConfigItem* member = each->findQueueManagerClusterMatching(&qm);
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(member->changeAttribute(attribute(kFullRepository, "2"), {.last = true}).code(), 0u);
  }
  background.joinThreads();
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(storedText(qm, kRepository), "");
  EXPECT_EQ(storedText(qm, kRepositoryNamelist), "");
}

// Cluster queues residing on the queue manager become local queues without the residence
// attributes; two of one name that disagree post 6619 with 0x841819 and the first wins.
TEST_F(Generation, ClusterQueuesBecomeLocalQueuesAndConflictsAreReported) {
  CMManagedCluster& c1 = cluster("C1");
  CMManagedCluster& c2 = cluster("C2");
  CMQueueManager& qm = system("QMGRA1");
  join(c1, qm);
  join(c2, qm);
  CMClusterQueue& first = clusterQueue(c1, "Q.SHARED", app(kMaxDepth, "100"));
  CMClusterQueue& second = clusterQueue(c2, "Q.SHARED", app(kMaxDepth, "200"));
  ASSERT_EQ(first.changeAttribute(attribute(kResidingManagers, "QMGRA1"), {.last = true}).code(), 0u);
  ASSERT_EQ(second.changeAttribute(attribute(kResidingManagers, "QMGRA1"), {.last = true}).code(), 0u);
  background.joinThreads();
  const std::size_t posted = background.backgroundErrors().size();
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);

  std::map<std::string, Generated> found = generated(qm);
  const Generated& queue = found[kLocalQueue + "Q.SHARED"];
  ASSERT_NE(queue.item, nullptr);
  EXPECT_EQ(storedText(*queue.item, kMaxDepth), "100");
  EXPECT_EQ(storedText(*queue.item, kResidence), "(none)");
  EXPECT_EQ(storedText(*queue.item, kResidingManagers), "(none)");
  EXPECT_EQ(storedText(*queue.item, kClusterNamelist), "NAMELIST.0001");

  const auto& errors = background.backgroundErrors();
  ASSERT_EQ(errors.size(), posted + 1);
  const CMBackgroundError& error = errors.back().first;
  EXPECT_EQ(static_cast<unsigned>(error.getReturnCode()), 0x4219DBu);
  EXPECT_EQ(static_cast<unsigned>(error.getApplicationSpecificOperation()), 0x841819u);
  EXPECT_EQ(error.getItemHandle(), second.getHandle());
}

// The reasons for a new run: a cluster changed since, a different number of clusters, a
// cluster that is gone.
TEST_F(Generation, ARunIsRequiredForEachReason) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QMGRA1");
  join(c1, qm);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  ASSERT_EQ(qm.isClusterRegenerationRequired(), 0);

  c1.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 1);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 0);

  CMCollection signatures;
  qm.getDependentClusters(signatures);
  signatures.push_back(new CMConfigItemSignature(c1));
  ASSERT_EQ(qm.setDependentClusters(signatures), 0u);
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 1);  // two signatures, one record

  for (CMCollectable* entry : signatures) delete entry;
  signatures.clear();
  CMManagedCluster& elsewhere = cluster("GONE");
  signatures.push_back(new CMConfigItemSignature(elsewhere));
  directory.removeRoot(&elsewhere);
  directory.unregisterItem(&elsewhere);
  ASSERT_EQ(qm.setDependentClusters(signatures), 0u);
  for (CMCollectable* entry : signatures) delete entry;
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 1);  // one signature, its cluster gone
}

// A run whose unit cannot be stored answers the failure and keeps asking for a new run.
TEST_F(Generation, AFailedRunLeavesTheRecordsEmpty) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QMGRA1");
  join(c1, qm);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  // A new address changes the receiver, so the run has a write to fail.
  ASSERT_EQ(qm.changeAttribute(attribute(kOwnConnectionName, "other.example"), {.last = true}).code(), 0u);
  store.records().failBatch(store.records().batchCount() + 1);
  EXPECT_NE(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 1);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 0);
  std::map<std::string, Generated> found = generated(qm);
  ASSERT_NE(found[kReceiver + "CH.2.QMGR.4.C1"].item, nullptr);
  EXPECT_EQ(storedText(*found[kReceiver + "CH.2.QMGR.4.C1"].item, kConnectionName), "other.example(1414)");
}

// Leaving the last cluster deletes what was generated in one more run and clears
// QMGRHMCO; later runs find nothing to do.
TEST_F(Generation, LeavingTheLastClusterDeletesTheGeneratedItems) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QMGRA1");
  join(c1, qm);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  ASSERT_FALSE(generated(qm).empty());

  CMConfigItem* member = c1.findQueueManagerClusterMatching(&qm);
  ASSERT_NE(member, nullptr);
  ASSERT_EQ(member->deleteItem().code(), 0u);
  background.joinThreads();
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_TRUE(generated(qm).empty());
  EXPECT_EQ(storedText(qm, kHadClusters), "0");
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 0);

  const std::size_t writes = store.records().appliedWrites().size();
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_TRUE(generated(qm).empty());
  EXPECT_EQ(storedText(qm, kHadClusters), "0");
  EXPECT_LE(store.records().appliedWrites().size(), writes + 1);  // at most QMGRHMCO again
}

// A generated group that holds an item of a user's is left in place when its cluster is
// left; what was generated in it goes.
TEST_F(Generation, AGroupThatStillHoldsItemsIsNotDeleted) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QMGRA1");
  join(c1, qm);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  CMConfigItem* group = generated(qm)[kGroup + "RG.4.C1.OBJECTS"].item;
  ASSERT_NE(group, nullptr);
  make(CMObjectType::kResource, 4096 + 5, app(kQueueName, "USER.Q"), group);

  CMConfigItem* member = c1.findQueueManagerClusterMatching(&qm);
  ASSERT_NE(member, nullptr);
  ASSERT_EQ(member->deleteItem().code(), 0u);
  background.joinThreads();
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(keysOf(generated(qm)), std::vector<std::string>{kGroup + "RG.4.C1.OBJECTS"});
}

// The run reads the queue manager's children itself, and a reader may read them while
// the run makes an item: such a nested read answers the children at once, starting no
// second run, which would make the items again.
TEST_F(Generation, ChildrenReadDuringARunAnswerWithoutASecondRun) {
  CMManagedCluster& sales = cluster("SALES");
  CMQueueManager& qm = system("QMGRA1");
  int nestedReads = 0;
  int made = 0;
  int madeWhileNested = 0;
  std::size_t writesWhileNested = 0;
  bool answered = false;
  bool nested = false;
  items.setItemFactory([&](const CMItemSpec& spec) -> CMConfigItem* {
    ++made;
    if (nested) ++madeWhileNested;
    if (spec.resourceType.getType() == 4112 && !nested) {
      nested = true;
      ++nestedReads;
      const std::size_t writes = store.records().appliedWrites().size();
      answered = qm.getChildren(1, nullptr) != nullptr;
      writesWhileNested = store.records().appliedWrites().size() - writes;
      nested = false;
    }
    return build(spec);
  });
  join(sales, qm);  // the membership's run

  EXPECT_EQ(nestedReads, 1);
  EXPECT_TRUE(answered);
  EXPECT_EQ(madeWhileNested, 0);
  EXPECT_EQ(writesWhileNested, 0u);
  EXPECT_EQ(keysOf(generated(qm)), (std::vector<std::string>{kReceiver + "CH.2.QMGR.4.SALES",
                                                            kGroup + "RG.4.SALES.OBJECTS"}));
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 0);
  const int before = made;
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(made, before) << "nothing left to make";
}

// A run updates the queue manager only in what it generates for it: a cluster the queue
// manager joins while the run is under way (the run holds no lock of the queue manager's
// that the join waits for) stays recorded, and the next run takes it up.
TEST_F(Generation, AClusterJoinedDuringARunIsKept) {
  CMManagedCluster& c1 = cluster("C1");
  CMManagedCluster& c2 = cluster("C2");
  CMQueueManager& qm = system("QMGRA1");
  bool joined = false;
  items.setItemFactory([&](const CMItemSpec& spec) -> CMConfigItem* {
    if (spec.resourceType.getType() == 4112 && !joined) {
      joined = true;
      CMReturnCode rc;
      c2.copyAsChild(qm, CMConfigItem::CopyAsChildOptions{.rc = &rc});
      EXPECT_EQ(static_cast<unsigned>(rc), 0u);
    }
    return build(spec);
  });
  join(c1, qm);  // its run makes C1's receiver, and C2 is joined then
  ASSERT_TRUE(joined);

  CMCollection signatures;
  qm.getDependentClusters(signatures);
  EXPECT_EQ(signatures.size(), 2u);
  for (CMCollectable* entry : signatures) delete entry;
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 1);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(keysOf(generated(qm)), (std::vector<std::string>{kReceiver + "CH.2.QMGR.4.C1", kReceiver + "CH.2.QMGR.4.C2",
                                                            kGroup + "RG.4.C1.OBJECTS", kGroup + "RG.4.C2.OBJECTS"}));
}

// A run that throws is logged once in its recovery frame; one that is not recoverable
// stops the manager with 0x421A38. Either way the run answers the exception's code, its
// unit is backed out (the group made before the throw goes too) and the records stay
// empty, so the next run is still called for and makes everything.
TEST_F(Generation, ARunThatThrowsIsBackedOutAndReported) {
  struct Case {
    const char* label;
    std::function<void()> raise;
    unsigned result;
    const char* message37;
    bool quiesces;
  };
  const Case cases[] = {
      {"not recoverable", [] { throw CMException(CMReturnCode::kHeldLockTableFull, 0); }, 0x421815u,
       "ZEBCM037E Unknown Exception Exception caught in Unit VORCQREG  Function "
       "CMQueueManager::regenerateClusterObjects",
       true},
      {"recoverable", [] { throw CMException(CMReturnCode::kDeadlockAverted, 1); }, 0x42180Du,
       "ZEBCM037E Deadlock condition averted Exception caught in Unit VORCQREG  Function "
       "CMQueueManager::regenerateClusterObjects",
       false},
      {"out of storage", [] { throw std::bad_alloc(); }, 0x42180Fu,
       "ZEBCM037E Rogue Wave ran out of main storage Exception caught in Unit VORCQREG  Function "
       "CMQueueManager::regenerateClusterObjects",
       false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++number;
    CMManagedCluster& target = cluster("C" + std::to_string(number));
    CMQueueManager& qm = system("QMGR" + std::to_string(number));
    bool armed = true;
    // The receiver is made after the cluster's group, in the same unit.
    items.setItemFactory([&](const CMItemSpec& spec) -> CMConfigItem* {
      if (armed && spec.resourceType.getType() == 4112) c.raise();
      return build(spec);
    });
    join(target, qm);  // the membership's run fails the same way
    EXPECT_EQ(qm.isClusterRegenerationRequired(), 1);

    zebtest::CapturingTraceSink trace;
    const std::vector<std::uint32_t> quiesced = ports.quiesceCodes();
    const std::size_t writes = store.records().appliedWrites().size();
    EXPECT_EQ(qm.regenerateClusterObjects(), c.result);
    std::vector<std::uint32_t> expected = quiesced;
    if (c.quiesces) expected.push_back(0x421A38u);
    EXPECT_EQ(ports.quiesceCodes(), expected);
    EXPECT_EQ(trace.count("ZEBCM037E"), 1);
    EXPECT_EQ(trace.count(c.message37), 1);
    EXPECT_EQ(store.records().appliedWrites().size(), writes);
    EXPECT_TRUE(generated(qm).empty());
    EXPECT_EQ(qm.isClusterRegenerationRequired(), 1);

    armed = false;
    ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
    EXPECT_EQ(generated(qm).size(), 2u);
    EXPECT_EQ(qm.isClusterRegenerationRequired(), 0);
  }
}

// A queue manager that names a cluster the cluster does not list it in yet (a membership
// being made: an import stores the queue manager's record and its generated objects before
// the membership), holding the objects an earlier run generated for that cluster: a run
// then changes nothing and stays required; once the cluster lists the membership, the run
// takes the same objects as its own.
TEST_F(Generation, ARunWaitsForAMembershipItsClusterDoesNotListYet) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QMGRA1");
  // A resource group as the framework makes it; the queue manager owns it.
  auto* group = new CMResourceGroup(zebtest::handleOf(CMObjectType::kResourceGroup, nextId()), &qm, nullptr,
                                    "<4;0;1;RG.4.C1.OBJECTS;><99;0;1;1;>",
                                    CMObjectType(CMObjectType::kResourceGroup), &ports, 0);
  directory.registerItem(group);
  CMConfigItem& receiver =
      make(CMObjectType::kResource, kClusterReceiverType,
           app(3501, "CH.2.QMGR.4.C1") + app(kClusterName, "C1") + app(kChannelType, "8") + "<99;0;1;1;>", group);
  CMCollection signatures;
  signatures.push_back(new CMConfigItemSignature(c1));
  ASSERT_EQ(qm.setDependentClusters(signatures), 0u);
  for (CMCollectable* signature : signatures) delete signature;
  ASSERT_EQ(c1.findQueueManagerClusterMatching(&qm), nullptr);
  const std::vector<std::string> before = keysOf(generated(qm));
  ASSERT_EQ(before, (std::vector<std::string>{kReceiver + "CH.2.QMGR.4.C1", kGroup + "RG.4.C1.OBJECTS"}));

  EXPECT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(keysOf(generated(qm)), before);
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 1);

  join(c1, qm);
  ASSERT_EQ(qm.regenerateClusterObjects(), 0u);
  EXPECT_EQ(qm.isClusterRegenerationRequired(), 0);
  std::map<std::string, Generated> found = generated(qm);
  EXPECT_EQ(keysOf(found), before);
  EXPECT_EQ(found[kGroup + "RG.4.C1.OBJECTS"].item, group);
  EXPECT_EQ(found[kReceiver + "CH.2.QMGR.4.C1"].item, &receiver);
}

// ---- The objects themselves ----

// Equality needs the name and both types; the change stamps and the residence are never
// generated; an iterator without filters answers every object in order.
TEST(GeneratedObjects, EqualityAttributesAndIteration) {
  CMAttributeSet none;
  VZClusterAssociatedReceiver receiver("SAME", nullptr, none, nullptr, nullptr);
  VZClusterAssociatedSender sender("SAME", nullptr, none, nullptr, nullptr);
  VZClusterAssociatedReceiver twin("SAME", nullptr, none, nullptr, nullptr);
  EXPECT_FALSE(receiver == sender);
  EXPECT_EQ(receiver.merge(sender), 0);
  EXPECT_TRUE(receiver == twin);
  EXPECT_TRUE(receiver.isEqual(&twin));

  struct Case {
    int key;
    bool generated;
  };
  const Case cases[] = {{90, false}, {91, false}, {92, false}, {93, false}, {4096 + 3262, false},
                        {4096 + 3263, false}, {4096 + 15, true}, {99, true}, {3262, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(VZClusterGeneratedObject::shouldAttributeBeGenerated(c.key), c.generated) << c.key;
  }

  CMCollection list{new VZClusterGeneratedResourceGroup("G", none), new VZClusterAssociatedReceiver(receiver),
                    new VZClusterAssociatedSender(sender)};
  VZClusterGeneratedObjectIterator all(list, 0, nullptr, 0);
  std::vector<int> types;
  while (VZClusterGeneratedObject* each = all.nextMatching()) types.push_back(each->getResourceType());
  EXPECT_EQ(types, (std::vector<int>{4096, 4112, 4111}));
  const int senders[] = {4111};
  VZClusterGeneratedObjectIterator some(list, 4, senders, 1);
  ASSERT_NE(some.nextMatching(), nullptr);
  EXPECT_EQ(some.nextMatching(), nullptr);
  deleteGenerated(list);

  // Two required local queues of one name merge unless an attribute differs.
  CMAttributeSet deep;
  deep.insert(new CMAttribute(attribute(kMaxDepth, "100")));
  CMAttributeSet deeper;
  deeper.insert(new CMAttribute(attribute(kMaxDepth, "200")));
  VZClusterAssociatedLocalQueue a("Q", nullptr, deep, nullptr, nullptr);
  VZClusterAssociatedLocalQueue same("Q", nullptr, deep, nullptr, nullptr);
  VZClusterAssociatedLocalQueue other("Q", nullptr, deeper, nullptr, nullptr);
  EXPECT_EQ(a.merge(same), 1);
  EXPECT_EQ(a.merge(other), 0);
}

}  // namespace vz_cluster_generation_test
