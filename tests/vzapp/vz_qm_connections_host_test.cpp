// Two queue managers connected by a client, on the real host program with the
// queue-manager plug-in and simulated agents and queue managers. Through psql the client
// copies one queue manager onto the other; each then holds a group copied from the
// auto-connect prototype, whose symbolic parameters name the other queue manager, so the
// sender, receiver and transmission queue inside take their names and connection from
// it. An update of each queue manager makes the channels in its real counterpart, and
// the group's topology shows the two queue managers connected both ways.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/vz_host_fixture.h"
#include "tests/support/vz_host_queries.h"

namespace vz_qm_connections_host_test {

using zebtest::tableshost::outputLines;

constexpr int kApplication = 4096;
constexpr int kQueueManagerType = kApplication;
constexpr int kLocalQueueType = kApplication + 5;
constexpr int kSenderType = kApplication + 9;
constexpr int kReceiverType = kApplication + 11;
constexpr int kConnectionName = kApplication + 3506;  // CONNAME

// The answer of an update that found nothing to report (6076, widened).
constexpr int kNothingToResolve = 0x420000 + 6076;

constexpr const char* kPort = "6571";

CMConfigHandle handle(int type, unsigned long id) {
  return CMConfigHandle::createPermanentHandle(type, id);
}

// One image with a prototype it is based on, folded as the export folds it.
std::string basedImage(const CMConfigHandle& item, const CMConfigHandle& parent,
                       const CMConfigHandle& basedOn, int type, const std::string& attributes,
                       int resourceType) {
  const std::string text = zebtest::exportForm(item) + "?" + zebtest::exportForm(parent) + "?" +
                           zebtest::exportForm(basedOn) + "?" + std::to_string(type) + "?" +
                           std::to_string(resourceType) + "?0?" + attributes;
  std::string lines;
  constexpr std::size_t kPerLine = 79;
  for (std::size_t at = 0; at < text.size(); at += kPerLine)
    lines += (text.size() - at > kPerLine ? "C" : " ") + text.substr(at, kPerLine) + "\n";
  return lines;
}

// The operator's import file: QM.A and QM.B on host hosta, each reachable at its own
// port; the auto-connect prototype holding references to the prototypes of a
// transmission queue, a sender and a receiver whose names and connection come from the
// connection's symbolic parameters. The sender puts its messages on the transmission
// queue named after the queue manager it leads to, as a working pair needs.
std::string itemImages() {
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle groupRoot = handle(CMObjectType::kGroupModelRoot, 1);
  const CMConfigHandle resourceRoot = handle(CMObjectType::kResourceModelRoot, 1);
  const CMConfigHandle autoConnect = handle(CMObjectType::kResourceGroupModel, 901);
  const auto manager = [&](unsigned long id, const std::string& name, const std::string& port) {
    return zebtest::imageLine(
        handle(CMObjectType::kManagedSystem, id), group, CMObjectType::kManagedSystem,
        "<11;0;1;hosta;><2015;1;1;" + name + ";><3829;1;1;hosta;><3828;1;1;" + port + ";>",
        kQueueManagerType);
  };
  const auto prototype = [&](unsigned long id, int resourceType, const std::string& attributes) {
    return zebtest::imageLine(handle(CMObjectType::kResourceModel, id), resourceRoot,
                              CMObjectType::kResourceModel, attributes, resourceType) +
           basedImage(handle(CMObjectType::kModelResourceRef, id), autoConnect,
                      handle(CMObjectType::kResourceModel, id), CMObjectType::kModelResourceRef, "",
                      kApplication);
  };
  return "$EXPORT$\n" +
         zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;PAYMENTS;>") +
         manager(1, "QM.A", "1414") + manager(2, "QM.B", "1415") +
         zebtest::imageLine(autoConnect, groupRoot, CMObjectType::kResourceGroupModel,
                            "<5;0;1;$DefaultAutoConnectPrototype;>") +
         prototype(901, kLocalQueueType,
                   "<5;0;1;PAIR.XMITQ;><2016;1;1;&VOR_TO_QMGRNAME;><12;1;1;1;>") +
         prototype(902, kSenderType,
                   "<5;0;1;PAIR.SDR;><3501;1;1;&VOR_FROM_QMGRNAME..TO.&VOR_TO_QMGRNAME;>"
                   "<3506;1;1;&VOR_TO_CONNAME;><3505;1;1;&VOR_TO_QMGRNAME;><1501;1;1;2;>") +
         prototype(
             903, kReceiverType,
             "<5;0;1;PAIR.RCVR;><3501;1;1;&VOR_TO_QMGRNAME..TO.&VOR_FROM_QMGRNAME;><1501;1;1;2;>");
}

const std::string kSimulation =
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node hosta::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "qmgr QM.A node=hosta::RCACFG platform=3 level=0x20 agent-platform=6\n"
    "qmgr QM.B node=hosta::RCACFG platform=3 level=0x20 agent-platform=6\n";

class ConnectedQueueManagersHost : public zebtest::VZHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        startHost({"vz-connect", kPort, "VZCQJ001", itemImages(), kSimulation}));
    managers_ = children(CMObjectType::kManagedSystem, kQueueManagerType, kNullHandle);
    ASSERT_EQ(managers_.size(), 2u);
  }

  std::string session() const { return applicationLogon() + zebtest::tableshost::lock(6); }
  std::map<std::string, std::string> managers_;
};

TEST_F(ConnectedQueueManagersHost, ConnectingTwoQueueManagersMakesTheChannelPairOnBothSides) {
  const std::string a = managers_.at("hosta:QM.A");
  const std::string b = managers_.at("hosta:QM.B");
  // QM.B copied onto QM.A: a connection.
  auto [status, output] = psql(session() +
                               "SELECT STATUS FROM ZEBCVTCL WHERE PRB_ACT = 3 AND USER_HNDL = "
                               ":'USER_HNDL' AND FROM_HNDL = '" +
                               b + "' AND TO_HNDL = '" + a + "' AND COPY_TYPE = 2;\n");
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(outputLines(output).back(), "0") << output;

  struct Side {
    std::string system;
    std::string sender;
    std::string receiver;
    std::string partnerConnection;
  };
  const Side sides[] = {{a, "QM.A.TO.QM.B", "QM.B.TO.QM.A", "hosta(1415)"},
                        {b, "QM.B.TO.QM.A", "QM.A.TO.QM.B", "hosta(1414)"}};
  for (const Side& side : sides) {
    SCOPED_TRACE(side.sender);
    const std::map<std::string, std::string> groups =
        children(CMObjectType::kResourceGroup, 0, side.system);
    ASSERT_EQ(groups.size(), 1u);
    const std::string group = groups.begin()->second;
    const std::map<std::string, std::string> senders =
        children(CMObjectType::kResource, kSenderType, group);
    const std::map<std::string, std::string> receivers =
        children(CMObjectType::kResource, kReceiverType, group);
    ASSERT_EQ(senders.size(), 1u);
    ASSERT_EQ(receivers.size(), 1u);
    EXPECT_EQ(senders.begin()->first, side.sender);
    EXPECT_EQ(receivers.begin()->first, side.receiver);

    // The update makes them in the real queue manager.
    std::tie(status, output) =
        psql(session() +
             zebtest::updateQuery("STATUS, OBJ_NAME, ERROR_TYPE, ATTR_NAME, SUBST_TEXT, NAME_MSG",
                                  2, side.system));
    ASSERT_EQ(status, 0) << output;
    // Nothing to report: the definitions were valid and went to the real queue manager.
    EXPECT_EQ(outputLines(output).back(), std::to_string(kNothingToResolve) + "||0|||0") << output;
    std::string text;
    const std::map<int, std::string> values = actual(senders.begin()->second, &text);
    ASSERT_TRUE(values.contains(kConnectionName)) << text << output;
    EXPECT_EQ(values.at(kConnectionName), side.partnerConnection);
    EXPECT_FALSE(actual(receivers.begin()->second, &text).empty()) << text;
  }

  // The group's topology: one connection, a sender and a receiver on each side, both ways.
  const std::map<std::string, std::string> groups =
      children(CMObjectType::kManagedSystemGroup, 0, kNullHandle);
  ASSERT_TRUE(groups.contains("PAYMENTS"));
  std::tie(status, output) = psql(applicationLogon() +
                                  "SELECT STATUS, FIRST_HNDL, SECOND_HNDL, CONN_TYPE, CONN_TEXT "
                                  "FROM ZEBCVTJL WHERE PRB_ACT = 3 AND "
                                  "USER_HNDL = :'USER_HNDL' AND GRP_HNDL = '" +
                                  groups.at("PAYMENTS") + "';\n");
  ASSERT_EQ(status, 0) << output;
  const std::vector<std::string> rows = outputLines(output);
  ASSERT_EQ(rows.size(), 2u) << output;
  EXPECT_TRUE(rows[1] == "0|" + a + "|" + b + "|3|1 0 1 0 1 0 1 0" ||
              rows[1] == "0|" + b + "|" + a + "|3|1 0 1 0 1 0 1 0")
      << output;
}

}  // namespace vz_qm_connections_host_test
