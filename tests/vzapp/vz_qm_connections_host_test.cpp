// Two queue managers connected by a client, on the real host program with the
// queue-manager plug-in and simulated agents and queue managers. The operator imports
// only a group with the two queue managers: the prototypes come with the plug-in's own
// install import. Each queue manager validates and updates its real counterpart as it
// is; the install import's prototypes read back with their names, kinds and the
// attributes a working connection needs. Through psql the client copies one queue
// manager onto the other; each then holds a group copied from the shipped auto-connect
// prototype, whose symbolic parameters name the other queue manager, so the sender,
// receiver and transmission queue inside take their names and connection from it. An
// update of each queue manager makes the channels in its real counterpart, and the
// group's topology shows the two queue managers connected both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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

// The property table's DATA_SRC values: the item's own values and the real system's.
constexpr int kOwn = 1;
constexpr int kActual = 2;

constexpr const char* kPort = "6571";

CMConfigHandle handle(int type, unsigned long id) {
  return CMConfigHandle::createPermanentHandle(type, id);
}

// The operator's import file: QM.A and QM.B on host hosta, each reachable at its own
// port, in the group PAYMENTS, each holding the queue ORDERS (a queue manager with no
// object at all is refused an update of its own accord); no prototype of the operator's.
std::string itemImages() {
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 1);
  const auto manager = [&](unsigned long id, const std::string& name, const std::string& port) {
    return zebtest::imageLine(
        handle(CMObjectType::kManagedSystem, id), group, CMObjectType::kManagedSystem,
        "<11;0;1;hosta;><2015;1;1;" + name + ";><3829;1;1;hosta;><3828;1;1;" + port + ";>",
        kQueueManagerType);
  };
  return "$EXPORT$\n" +
         zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;PAYMENTS;>") +
         manager(1, "QM.A", "1414") + manager(2, "QM.B", "1415") +
         zebtest::imageLine(handle(CMObjectType::kResource, 1),
                            handle(CMObjectType::kManagedSystem, 1), CMObjectType::kResource,
                            "<2016;1;1;ORDERS;>", kLocalQueueType) +
         zebtest::imageLine(handle(CMObjectType::kResource, 2),
                            handle(CMObjectType::kManagedSystem, 2), CMObjectType::kResource,
                            "<2016;1;1;ORDERS;>", kLocalQueueType);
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

  // The item's values of one source by key, read with the application's affinity.
  std::map<int, std::string> values(const std::string& item, int source, std::string* text = nullptr) {
    return valuesOf(applicationLogon(), item, source, text);
  }
  // The handles of the configuration's roots by object type.
  std::map<int, std::string> roots() {
    const auto [status, output] =
        psql(session() +
             "SELECT TO_TYPE, TO_HNDL FROM ZEBCVTAL WHERE PRB_ACT = 3 AND USER_HNDL = "
             ":'USER_HNDL' AND TO_HNDL = '" +
             kNullHandle + "' AND GRAPH_ID = 1;\n");
    EXPECT_EQ(status, 0) << output;
    std::map<int, std::string> found;
    for (const std::string& line : outputLines(output)) {
      const std::size_t bar = line.find('|');
      if (bar == std::string::npos || line.size() != bar + 17) continue;
      found[std::stoi(line.substr(0, bar))] = line.substr(bar + 1);
    }
    return found;
  }
  // The output lines after those of the session's logon and lock.
  static std::vector<std::string> afterSession(const std::string& output) {
    std::vector<std::string> lines = outputLines(output);
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
    return lines;
  }
  // The rows of a validation of the item: STATUS|OBJ_NAME|ERROR_TYPE|SUBST_TEXT.
  std::vector<std::string> validation(const std::string& item) {
    const auto [status, output] =
        psql(session() +
             "SELECT STATUS, OBJ_NAME, ERROR_TYPE, SUBST_TEXT FROM ZEBCVTEL WHERE PRB_ACT = 3 "
             "AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" +
             item + "';\n");
    EXPECT_EQ(status, 0) << output;
    return afterSession(output);
  }
  // The rows of an update of the item of `kind` (2: the real system follows the
  // definitions): STATUS|OBJ_NAME|ERROR_TYPE|ATTR_NAME|SUBST_TEXT|NAME_MSG.
  std::vector<std::string> update(const std::string& item, int kind) {
    const auto [status, output] =
        psql(session() +
             "SELECT STATUS, OBJ_NAME, ERROR_TYPE, ATTR_NAME, SUBST_TEXT, NAME_MSG FROM ZEBCVTFL "
             "WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND RESOLV_TYP = " +
             std::to_string(kind) + " AND SYSTEM.PARMA(\"DEFINE_GROUP\", '" + item + "', " +
             std::to_string(item.size()) + ");\n");
    EXPECT_EQ(status, 0) << output;
    return afterSession(output);
  }
  std::map<std::string, std::string> managers_;
};

// The install import's prototypes as the first start made them: the auto-connect
// resource-group prototypes, each holding a transmission queue, a sender and a receiver
// named from the connection's symbolic parameters, and the queue-manager prototype of
// the automatic definition.
TEST_F(ConnectedQueueManagersHost, TheInstallImportBringsTheDefaultPrototypes) {
  const std::map<int, std::string> root = roots();
  for (const int type : {CMObjectType::kGroupModelRoot, CMObjectType::kResourceModelRoot,
                         CMObjectType::kSystemModelRoot})
    ASSERT_TRUE(root.contains(type)) << type;

  struct Prototype {
    int resourceType;
    std::string name;
    std::map<int, std::string> values;  // own values by attribute number
  };
  const Prototype prototypes[] = {
      {kLocalQueueType, "$DefaultAutoConnectXmitQ", {{2016, "&VOR_TO_QMGRNAME"}, {12, "1"}}},
      {kSenderType,
       "$DefaultAutoConnectSender",
       {{3501, "&VOR_FROM_QMGRNAME..TO.&VOR_TO_QMGRNAME"},
        {3505, "&VOR_TO_QMGRNAME"},
        {3506, "&VOR_TO_CONNAME"},
        {1501, "2"}}},
      {kReceiverType,
       "$DefaultAutoConnectReceiver",
       {{3501, "&VOR_TO_QMGRNAME..TO.&VOR_FROM_QMGRNAME"}, {1501, "2"}}},
  };
  for (const Prototype& prototype : prototypes) {
    SCOPED_TRACE(prototype.name);
    const std::map<std::string, std::string> found =
        children(CMObjectType::kResourceModel, prototype.resourceType,
                 root.at(CMObjectType::kResourceModelRoot));
    ASSERT_TRUE(found.contains(prototype.name));
    std::string text;
    const std::map<int, std::string> own = values(found.at(prototype.name), kOwn, &text);
    for (const auto& [number, value] : prototype.values) {
      SCOPED_TRACE(number);
      ASSERT_TRUE(own.contains(kApplication + number)) << text;
      EXPECT_EQ(own.at(kApplication + number), value);
    }
  }

  // Both auto-connect prototypes hold one reference to each of the three.
  const std::map<std::string, std::string> groups =
      children(CMObjectType::kResourceGroupModel, 0, root.at(CMObjectType::kGroupModelRoot));
  for (const std::string name :
       {"$DefaultAutoConnectPrototype", "$DefaultAutoConnectPrototypeVZWindows"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(groups.contains(name));
    std::set<std::string> members;
    for (const Prototype& prototype : prototypes)
      for (const auto& [member, item] :
           children(CMObjectType::kModelResourceRef, prototype.resourceType, groups.at(name)))
        members.insert(member);
    EXPECT_EQ(members, (std::set<std::string>{"Ref.to.$DefaultAutoConnectXmitQ",
                                              "Ref.to.$DefaultAutoConnectSender",
                                              "Ref.to.$DefaultAutoConnectReceiver"}));
  }

  EXPECT_TRUE(children(CMObjectType::kManagedSystemModel, kQueueManagerType,
                       root.at(CMObjectType::kSystemModelRoot))
                  .contains("$DefaultAutoCreatePrototype"));
}

// With no prototype of the operator's, each queue manager validates clean and its update
// reaches the real queue manager without a refusal: its queue is there afterwards.
TEST_F(ConnectedQueueManagersHost, AFreshConfigurationValidatesAndUpdatesItsQueueManagers) {
  for (const auto& [name, system] : managers_) {
    SCOPED_TRACE(name);
    EXPECT_EQ(validation(system),
              std::vector<std::string>{zebtest::tableshost::wide(6049) + "||0|"});
    const std::map<std::string, std::string> queues =
        children(CMObjectType::kResource, kLocalQueueType, system);
    ASSERT_TRUE(queues.contains("ORDERS"));
    std::string text;
    EXPECT_TRUE(actual(queues.at("ORDERS"), &text).empty()) << text;
    EXPECT_EQ(update(system, 2),
              std::vector<std::string>{std::to_string(kNothingToResolve) + "||0|||0"});
    EXPECT_FALSE(actual(queues.at("ORDERS"), &text).empty()) << text;
  }
}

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
