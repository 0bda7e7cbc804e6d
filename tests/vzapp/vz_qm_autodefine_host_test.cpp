// A queue manager that a simulated agent reports for automatic definition, on the real
// host program with the queue-manager plug-in: a client's read of another queue manager
// brings the agent online, which defines the reported one from its prototype. Through
// psql the new queue manager shows in its group with the host and port of the report, and
// connected with the queue managers the prototype lists (by group and by name, each once),
// each side holding a group copied from the auto-connect prototype. The plug-in's
// plain-text audit file exists from the start.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/vz_host_fixture.h"

namespace vz_qm_autodefine_host_test {

using zebtest::tableshost::logon;

constexpr int kApplication = 4096;
constexpr int kQueueManagerType = kApplication;
constexpr int kConnectionPort = kApplication + 3828;  // MYCOMPORT
constexpr int kHostName = 11;

constexpr const char* kPort = "6577";
const std::string kAgent = "hosta::RCACFG";
// The name of a group copied from the auto-connect prototype.
const std::string kConnectionGroup = "NEW_RESOURCE_GROUP";

CMConfigHandle handle(int type, unsigned long id) {
  return CMConfigHandle::createPermanentHandle(type, id);
}

// The operator's items: QM.A in PAYMENTS, QM.B and QM.C in OTHER, all on hosta; the
// auto-connect prototype; and the queue-manager prototype PROTO.AUTO, which lists the
// group PAYMENTS and the queue manager hosta:QM.B.
std::string itemImages() {
  const CMConfigHandle payments = handle(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle other = handle(CMObjectType::kManagedSystemGroup, 2);
  const auto manager = [&](unsigned long id, const CMConfigHandle& group, const std::string& name) {
    return zebtest::imageLine(handle(CMObjectType::kManagedSystem, id), group,
                              CMObjectType::kManagedSystem,
                              "<11;0;1;hosta;><2015;1;1;" + name +
                                  ";><3829;1;1;hosta;><3828;1;1;14" + std::to_string(id) + ";>",
                              kQueueManagerType);
  };
  return "$EXPORT$\n" +
         zebtest::imageLine(payments, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;PAYMENTS;>") +
         zebtest::imageLine(other, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;OTHER;>") +
         manager(1, payments, "QM.A") + manager(2, other, "QM.B") + manager(3, other, "QM.C") +
         zebtest::imageLine(handle(CMObjectType::kResourceGroupModel, 901),
                            handle(CMObjectType::kGroupModelRoot, 1),
                            CMObjectType::kResourceGroupModel,
                            "<5;0;1;$DefaultAutoConnectPrototype;>") +
         zebtest::imageLine(
             handle(CMObjectType::kManagedSystemModel, 902),
             handle(CMObjectType::kSystemModelRoot, 1), CMObjectType::kManagedSystemModel,
             "<5;0;1;PROTO.AUTO;><3832;1;1;PAYMENTS;><3831;1;1;hosta:QM.B;>", kQueueManagerType);
}

// The agent of hosta serves the three queue managers and reports QM.NEW for automatic
// definition into the group AUTO from PROTO.AUTO.
const std::string kSimulation =
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node hosta::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "qmgr QM.A node=hosta::RCACFG platform=3 level=0x20 agent-platform=6\n"
    "qmgr QM.B node=hosta::RCACFG platform=3 level=0x20 agent-platform=6\n"
    "qmgr QM.C node=hosta::RCACFG platform=3 level=0x20 agent-platform=6\n"
    "qmgr QM.NEW node=hosta::RCACFG platform=3 level=0x20 agent-platform=6 port=1416 "
    "autodefine=yes group=AUTO "
    "prototype=PROTO.AUTO\n";

class AutoDefinedQueueManagerHost : public zebtest::VZHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        startHost({"vz-autodefine", kPort, "VZAQJ001", itemImages(), kSimulation}));
  }
  // How many groups of the name lie directly below the item (connection groups share
  // the name their prototype gives).
  int groupsNamed(const std::string& parent, const std::string& name) {
    int count = 0;
    for (const auto& [group, handle] : childRows(CMObjectType::kResourceGroup, 0, parent))
      count += group == name;
    return count;
  }
  // The item's values of the data source (1 its own, 2 the real object's) by key.
  std::map<int, std::string> values(const std::string& item, int source) {
    return valuesOf(logon(me_), item, source);
  }

};

TEST_F(AutoDefinedQueueManagerHost,
       TheReportedQueueManagerIsDefinedFromItsPrototypeWithItsConnections) {
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data_) / "RVORVZLG"));
  std::map<std::string, std::string> groups =
      children(CMObjectType::kManagedSystemGroup, 0, kNullHandle);
  ASSERT_TRUE(groups.contains("PAYMENTS") && groups.contains("OTHER")) << groups.size();
  const std::map<std::string, std::string> payments =
      children(CMObjectType::kManagedSystem, kQueueManagerType, groups.at("PAYMENTS"));
  const std::map<std::string, std::string> other =
      children(CMObjectType::kManagedSystem, kQueueManagerType, groups.at("OTHER"));
  ASSERT_TRUE(payments.contains("hosta:QM.A"));
  ASSERT_TRUE(other.contains("hosta:QM.B") && other.contains("hosta:QM.C"));

  // Reading QM.A's real values brings the agent online, which defines what it reports.
  (void)values(payments.at("hosta:QM.A"), 2);
  ASSERT_TRUE(run_->waitForOutput("ZEBCM035I Configuration Agent " + kAgent + " is now online"))
      << run_->output();
  std::map<std::string, std::string> made;
  // The definition runs as the agent comes online; polled with a generous bound.
  for (int attempt = 0; attempt < 200 && made.empty(); ++attempt) {
    groups = children(CMObjectType::kManagedSystemGroup, 0, kNullHandle);
    if (groups.contains("AUTO"))
      made = children(CMObjectType::kManagedSystem, kQueueManagerType, groups.at("AUTO"));
  }
  ASSERT_EQ(made.size(), 1u) << run_->output();
  ASSERT_TRUE(made.contains("hosta:QM.NEW")) << made.begin()->first;
  const std::string system = made.at("hosta:QM.NEW");

  const std::map<int, std::string> defined = values(system, 1);
  EXPECT_EQ(defined.contains(kHostName) ? defined.at(kHostName) : "<none>", "hosta");
  EXPECT_EQ(defined.contains(kConnectionPort) ? defined.at(kConnectionPort) : "<none>", "1416");

  // Connected with QM.A (its group) and QM.B (by name), not with QM.C or itself.
  EXPECT_EQ(groupsNamed(system, kConnectionGroup), 2);
  const std::pair<std::string, int> partners[] = {
      {payments.at("hosta:QM.A"), 1}, {other.at("hosta:QM.B"), 1}, {other.at("hosta:QM.C"), 0}};
  for (const auto& [partner, count] : partners) {
    SCOPED_TRACE(partner);
    EXPECT_EQ(groupsNamed(partner, kConnectionGroup), count);
  }
}

}  // namespace vz_qm_autodefine_host_test
