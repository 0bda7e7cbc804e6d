// Two queue managers in two managed clusters, on the real host program with the
// queue-manager plug-in and simulated agents and queue managers. Through psql a client
// copies each queue manager onto each cluster and makes one of them the clusters' full
// repository; the items the memberships call for (resource groups, cluster receivers and
// senders, the namelist of the repository's clusters) show below the queue managers, and
// an update of each queue manager makes them in its real counterpart.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/vz_host_fixture.h"
#include "tests/support/vz_host_queries.h"

namespace vz_cluster_host_test {

using zebtest::tableshost::outputLines;

constexpr int kApplication = 4096;
constexpr int kQueueManagerType = kApplication;
constexpr int kNamelistType = kApplication + 4;
constexpr int kClusterSenderType = kApplication + 15;
constexpr int kClusterReceiverType = kApplication + 16;
constexpr int kClusterType = kApplication + 17;
constexpr int kCluster = kApplication + 2029;             // CLUSTER
constexpr int kRepositoryNamelist = kApplication + 2036;  // REPOSNL
constexpr int kAutoConnect = kApplication + 3275;         // CLUSMGACN
constexpr int kFullRepository = kApplication + 3279;      // CLUSMGREP
constexpr int kConnectionName = kApplication + 3506;      // CONNAME
constexpr int kNames = kApplication + 4093;               // NAMES

// The answer of an update that found nothing to report (6076, widened).
constexpr int kNothingToResolve = 0x420000 + 6076;

constexpr const char* kPort = "6573";

CMConfigHandle handle(int type, unsigned long id) { return CMConfigHandle::createPermanentHandle(type, id); }

// The operator's import file: QM.A and QM.B on host hosta, each reachable at its own
// port, and the clusters SALES and ORDERS, all in one group; and the auto-connect
// prototype a queue manager needs to be valid.
std::string itemImages() {
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle groupRoot = handle(CMObjectType::kGroupModelRoot, 1);
  const auto manager = [&](unsigned long id, const std::string& name, const std::string& port) {
    return zebtest::imageLine(handle(CMObjectType::kManagedSystem, id), group, CMObjectType::kManagedSystem,
                              "<11;0;1;hosta;><2015;1;1;" + name + ";><3829;1;1;hosta;><3828;1;1;" + port + ";>",
                              kQueueManagerType);
  };
  const auto cluster = [&](unsigned long id, const std::string& name) {
    return zebtest::imageLine(handle(CMObjectType::kVirtualObject, id), group, CMObjectType::kVirtualObject,
                              "<2029;1;1;" + name + ";>", kClusterType);
  };
  return "$EXPORT$\n" +
         zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup, "<2;0;1;PAYMENTS;>") +
         manager(1, "QM.A", "1414") + manager(2, "QM.B", "1415") + cluster(1, "SALES") + cluster(2, "ORDERS") +
         zebtest::imageLine(handle(CMObjectType::kResourceGroupModel, 901), groupRoot,
                            CMObjectType::kResourceGroupModel, "<5;0;1;$DefaultAutoConnectPrototype;>");
}

const std::string kSimulation =
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node hosta::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "qmgr QM.A node=hosta::RCACFG platform=3 level=0x20 agent-platform=6\n"
    "qmgr QM.B node=hosta::RCACFG platform=3 level=0x20 agent-platform=6\n";

class ClusterHost : public zebtest::VZHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startHost({"vz-cluster", kPort, "VZKQJ001", itemImages(), kSimulation}));
    managers_ = children(CMObjectType::kManagedSystem, kQueueManagerType, kNullHandle);
    ASSERT_EQ(managers_.size(), 2u);
    const std::map<std::string, std::string> groups =
        children(CMObjectType::kManagedSystemGroup, 0, kNullHandle);
    ASSERT_TRUE(groups.contains("PAYMENTS"));
    clusters_ = children(CMObjectType::kVirtualObject, kClusterType, groups.at("PAYMENTS"));
    ASSERT_EQ(clusters_.size(), 2u);
  }

  std::string session() const { return applicationLogon() + zebtest::tableshost::lock(6); }

  // What a queue manager's generation made, as "group/kind:name" (a group alone as
  // "group"), read through navigation. The generation follows the memberships on the
  // host's own threads, so a caller polls for the state it expects.
  std::vector<std::string> generatedBelow(const std::string& system) {
    std::vector<std::string> found;
    for (const auto& [group, groupHandle] : children(CMObjectType::kResourceGroup, 0, system)) {
      found.push_back(group);
      const std::pair<const char*, int> kinds[] = {
          {"receiver", kClusterReceiverType}, {"sender", kClusterSenderType}, {"namelist", kNamelistType}};
      for (const auto& [kind, type] : kinds) {
        for (const auto& [name, item] : children(CMObjectType::kResource, type, groupHandle)) {
          found.push_back(group + "/" + kind + ":" + name);
        }
      }
    }
    return found;
  }
  // Reads until the generation shows `expected`, for at most a minute; what it read last
  // in `last`.
  bool awaitGenerated(const std::string& system, const std::vector<std::string>& expected,
                      std::vector<std::string>& last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      last = generatedBelow(system);
      if (last == expected || std::chrono::steady_clock::now() > deadline) return last == expected;
    }
  }

  // The handle of the item named `name` below `parent`.
  std::string itemBelow(int type, int resourceType, const std::string& parent, const std::string& name) {
    const std::map<std::string, std::string> found = children(type, resourceType, parent);
    EXPECT_TRUE(found.contains(name)) << name;
    return found.contains(name) ? found.at(name) : std::string();
  }
  std::string groupOf(const std::string& system, const std::string& name) {
    return itemBelow(CMObjectType::kResourceGroup, 0, system, name);
  }

  std::map<std::string, std::string> managers_;
  std::map<std::string, std::string> clusters_;
};

TEST_F(ClusterHost, TwoMembersOfTwoClustersGetTheirClusterObjectsInNavigationAndOnTheRealSystems) {
  const std::string a = managers_.at("hosta:QM.A");
  const std::string b = managers_.at("hosta:QM.B");

  // Each queue manager copied onto each cluster: a membership.
  for (const std::string cluster : {"SALES", "ORDERS"}) {
    for (const std::string& system : {a, b}) {
      SCOPED_TRACE(cluster + " " + system);
      const auto [status, output] = psql(session() +
                                         "SELECT STATUS FROM ZEBCVTCL WHERE PRB_ACT = 3 AND USER_HNDL = "
                                         ":'USER_HNDL' AND FROM_HNDL = '" +
                                         system + "' AND TO_HNDL = '" + clusters_.at(cluster) + "' AND COPY_TYPE = 2;\n");
      ASSERT_EQ(status, 0) << output;
      ASSERT_EQ(outputLines(output).back(), "0") << output;
    }
    const std::map<std::string, std::string> members =
        children(CMObjectType::kPlaceholderObject, kQueueManagerType, clusters_.at(cluster));
    ASSERT_EQ(members.size(), 2u);
  }

  // QM.A becomes the full repository of both clusters, and the one the others connect to.
  for (const std::string cluster : {"SALES", "ORDERS"}) {
    std::string member;
    for (const auto& [name, item] :
         children(CMObjectType::kPlaceholderObject, kQueueManagerType, clusters_.at(cluster))) {
      if (name.find("QM.A") != std::string::npos) member = item;
    }
    ASSERT_FALSE(member.empty()) << cluster;
    for (const int key : {kFullRepository, kAutoConnect}) {
      // The change before this one regenerates the clusters in the background; a change
      // whose locks would close a cycle with that work is refused as recoverable (deadlock
      // averted), and a client makes it again, as this one does.
      constexpr const char* kDeadlockAverted = "4331533";
      std::string answer = kDeadlockAverted;
      for (int attempt = 0; attempt < 5 && answer == kDeadlockAverted; ++attempt) {
        const auto [status, output] = psql(session() + zebtest::tableshost::setItemAttribute(member, key, "1"));
        ASSERT_EQ(status, 0) << output;
        answer = outputLines(output).back();
      }
      ASSERT_EQ(answer, "0");
    }
  }

  // Navigation: each member's receiver in each cluster's group; QM.B's senders to QM.A's
  // receivers beside its own; QM.A's repository namelist in its own group.
  std::vector<std::string> found;
  EXPECT_TRUE(awaitGenerated(a,
                             {"RG.4.ORDERS.OBJECTS", "RG.4.ORDERS.OBJECTS/receiver:CH.2.QM.A.4.ORDERS",
                              "RG.4.SALES.OBJECTS", "RG.4.SALES.OBJECTS/receiver:CH.2.QM.A.4.SALES",
                              "RG.FOR.CLUSTER.OBJECTS", "RG.FOR.CLUSTER.OBJECTS/namelist:NAMELIST.0001"},
                             found))
      << ::testing::PrintToString(found);
  EXPECT_TRUE(awaitGenerated(b,
                             {"RG.4.ORDERS.OBJECTS", "RG.4.ORDERS.OBJECTS/receiver:CH.2.QM.B.4.ORDERS",
                              "RG.4.ORDERS.OBJECTS/sender:CH.2.QM.A.4.ORDERS", "RG.4.SALES.OBJECTS",
                              "RG.4.SALES.OBJECTS/receiver:CH.2.QM.B.4.SALES",
                              "RG.4.SALES.OBJECTS/sender:CH.2.QM.A.4.SALES"},
                             found))
      << ::testing::PrintToString(found);

  const std::string ownGroup = groupOf(a, "RG.FOR.CLUSTER.OBJECTS");
  const std::string namelist = itemBelow(CMObjectType::kResource, kNamelistType, ownGroup, "NAMELIST.0001");
  const std::string receiverA =
      itemBelow(CMObjectType::kResource, kClusterReceiverType, groupOf(a, "RG.4.SALES.OBJECTS"), "CH.2.QM.A.4.SALES");
  const std::string salesB = groupOf(b, "RG.4.SALES.OBJECTS");
  const std::string receiverB = itemBelow(CMObjectType::kResource, kClusterReceiverType, salesB, "CH.2.QM.B.4.SALES");
  const std::string senderB = itemBelow(CMObjectType::kResource, kClusterSenderType, salesB, "CH.2.QM.A.4.SALES");
  ASSERT_FALSE(namelist.empty() || receiverA.empty() || receiverB.empty() || senderB.empty());

  std::string text;
  std::map<int, std::string> values = valuesOf(applicationLogon(), a, 1, &text);
  EXPECT_EQ(values[kRepositoryNamelist], "NAMELIST.0001") << text;
  values = valuesOf(applicationLogon(), namelist, 1, &text);
  EXPECT_EQ(values[kNames], "ORDERS,SALES") << text;
  values = valuesOf(applicationLogon(), senderB, 1, &text);
  EXPECT_EQ(values[kCluster], "SALES") << text;
  EXPECT_EQ(values[kConnectionName], "hosta(1414)") << text;

  // An update of each queue manager makes its cluster objects in the real one.
  for (const std::string& system : {a, b}) {
    SCOPED_TRACE(system);
    const auto [status, output] =
        psql(session() + zebtest::updateQuery("STATUS, OBJ_NAME, ERROR_TYPE, ATTR_NAME, SUBST_TEXT, NAME_MSG", 2,
                                              system));
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(outputLines(output).back(), std::to_string(kNothingToResolve) + "||0|||0") << output;
  }
  struct Real {
    std::string item;
    int key;
    std::string value;
  };
  const Real reals[] = {
      {a, kRepositoryNamelist, "NAMELIST.0001"},
      {namelist, kNames, "ORDERS,SALES"},
      {receiverA, kCluster, "SALES"},
      {receiverA, kConnectionName, "hosta(1414)"},
      {receiverB, kConnectionName, "hosta(1415)"},
      {senderB, kCluster, "SALES"},
      {senderB, kConnectionName, "hosta(1414)"},
  };
  for (const Real& real : reals) {
    SCOPED_TRACE(real.item + " " + std::to_string(real.key));
    values = actual(real.item, &text);
    ASSERT_TRUE(values.contains(real.key)) << text;
    EXPECT_EQ(values.at(real.key), real.value);
  }
}

}  // namespace vz_cluster_host_test
