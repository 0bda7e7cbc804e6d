// Queue managers and their real counterparts as a client reaches them: the real host
// program with the queue-manager plug-in and simulated agents and queue managers. Through
// psql a client reads a queue manager's actual values, which brings it online and shows
// its monitoring row; runs take-action commands on it, one of which changes a real queue;
// stops and starts it. A stopped queue manager that may be started is started by the
// online check of a read; an absent one is created only by an update, never by a read.
// A queue defined below a queue manager reaches the real one by an update; a change of
// its depth there shows in a comparison and the next update sets the defined depth again.
// A queue defined from its resource prototype does the same, and the queue manager's own
// attribute changed in its definition reaches the real one too, after which a comparison
// shows nothing at all. Taking the real values into the definitions keeps the queue
// manager's name.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/vz_host_fixture.h"
#include "tests/support/vz_host_queries.h"

namespace vz_real_system_host_test {

using zebtest::tableshost::logon;
using zebtest::tableshost::outputLines;

constexpr int kApplication = 4096;  // the plug-in's keys and resource types: 4096 + the number
constexpr int kQueueManagerType = kApplication;
constexpr int kLocalQueueType = kApplication + 5;
constexpr int kMaxDepth = kApplication + 15;
constexpr int kQueueName = kApplication + 2016;
constexpr int kMaxHandles = kApplication + 11;
constexpr int kQueueManagerStatus = kApplication + 3806;

constexpr const char* kPort = "6553";
const std::string kAgent = "hosta::RCACFG";

// The items, as an operator's import file: a group holding three queue managers on host
// hosta, so all served by the agent hosta::RCACFG: QM.PAY with its queue ORDERS, QM.IDLE
// that may be started, QM.NEW that may be created and started; and the resource-group
// prototype the queue managers' PROTOGRP default names, without which a queue manager
// does not validate and so takes no update of its real counterpart.
std::string itemImages() {
  const auto handle = [](int type, unsigned long id) {
    return CMConfigHandle::createPermanentHandle(type, id);
  };
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 1);
  const auto manager = [&](unsigned long id, const std::string& name, const std::string& more) {
    return zebtest::imageLine(handle(CMObjectType::kManagedSystem, id), group,
                              CMObjectType::kManagedSystem,
                              "<11;0;1;hosta;><2015;1;1;" + name + ";>" + more, kQueueManagerType);
  };
  return "$EXPORT$\n" +
         zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;PAYMENTS;>") +
         manager(1, "QM.PAY", "") + manager(2, "QM.IDLE", "<3839;1;1;1;>") +
         manager(3, "QM.NEW", "<3836;1;1;1;><3839;1;1;1;>") +
         zebtest::imageLine(handle(CMObjectType::kResource, 1),
                            handle(CMObjectType::kManagedSystem, 1), CMObjectType::kResource,
                            "<2016;1;1;ORDERS;>", kLocalQueueType) +
         zebtest::imageLine(handle(CMObjectType::kResourceGroupModel, 1),
                            handle(CMObjectType::kGroupModelRoot, 1),
                            CMObjectType::kResourceGroupModel, "<5;0;1;$DefaultAutoConnectPrototype;>");
}

// The agents: the configuration agent of hosta serving the three queue managers, and the
// node that monitors QM.PAY, where each read of ORDERS puts 4 messages and gets 1.
const std::string kSimulation =
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node hosta::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "node QM.PAY:HOSTA affinities=00040000000000000000000000000000\n"
    "qmgr QM.PAY node=hosta::RCACFG platform=3 level=0x20 agent-platform=6 monitor=QM.PAY:HOSTA "
    "started=2026-12-01-08.00.00\n"
    "qmgr QM.IDLE node=hosta::RCACFG platform=3 level=0x20 agent-platform=6 state=stopped\n"
    "qmgr QM.NEW node=hosta::RCACFG platform=3 level=0x20 agent-platform=6 state=absent\n"
    "object QM.PAY QLOCAL ORDERS attributes=<8;0;1;ORDERS;><15;1;1;10;>\n"
    "traffic QM.PAY ORDERS put=4 get=1\n";

class RealQueueManagerHost : public zebtest::VZHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startHost({"vz-real", kPort, "VZRQJ001", itemImages(), kSimulation}));
    std::vector<std::string> others;
    managers_ = children(CMObjectType::kManagedSystem, kQueueManagerType, kNullHandle, &others);
    ASSERT_EQ(others, std::vector<std::string>{});
    ASSERT_EQ(managers_.size(), 3u);
  }

  // The item's own defined values by attribute key, read with the application's affinity.
  std::map<int, std::string> defined(const std::string& handle, std::string* text = nullptr) {
    return valuesOf(applicationLogon(), handle, 1, text);
  }
  std::map<std::string, std::string> managers_;  // handles by name
};

// The status and inserts a read of a queue manager's actual values answers when its real
// counterpart is stopped (0x84178E) or absent (0x841770): the agent's codes and its name.
const std::string kStoppedRead = std::to_string(0x84178E) + "|0||hosta:QM.PAY";
const std::string kAbsentRead = std::to_string(0x841770) + "|0||8;2058; ;hosta:QM.NEW;" + kAgent;

TEST_F(RealQueueManagerHost,
       ReadingItsActualValuesBringsTheQueueManagerOnlineWithItsMonitoringRow) {
  const std::map<int, std::string> values = actual(managers_.at("hosta:QM.PAY"));
  EXPECT_TRUE(run_->waitForOutput("ZEBCM035I Configuration Agent " + kAgent + " is now online"))
      << run_->output();
  // Contacted: PRIORCONT is 1; the level its agent reported is its own.
  EXPECT_EQ(values.count(10) != 0 ? values.at(10) : "", "1");
  EXPECT_EQ(values.count(kApplication + 2814) != 0 ? values.at(kApplication + 2814) : "", "32");
  // The monitoring row: the status running (1), its start time and the counters.
  const std::map<int, std::string> monitoring = {
      {kApplication + 3800, "0"}, {kApplication + 3801, "0"},
      {kApplication + 3802, "0"}, {kApplication + 3803, "0"},
      {kApplication + 3804, "0"}, {kApplication + 3805, "2026-12-01-08.00.00"},
      {kQueueManagerStatus, "1"}};
  for (const auto& [key, value] : monitoring) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(values.contains(key));
    EXPECT_EQ(values.at(key), value);
  }
}

TEST_F(RealQueueManagerHost, TakeActionRunsOnTheQueueManagerAndItsChangeShowsInTheRealQueue) {
  const std::string pay = managers_.at("hosta:QM.PAY");
  std::vector<std::string> others;
  const std::map<std::string, std::string> queues =
      children(CMObjectType::kResource, kLocalQueueType, pay, &others);
  ASSERT_EQ(others, std::vector<std::string>{});
  ASSERT_EQ(queues.size(), 1u);
  ASSERT_TRUE(queues.contains("ORDERS"));
  const std::string orders = queues.at("ORDERS");
  EXPECT_EQ(actual(orders)[kMaxDepth], "10");

  struct Case {
    std::string command;
    std::vector<std::string> answer;  // STATUS|RESULT_RC|SUBST_TEXT
  };
  const Case cases[] = {
      {"DISPLAY QMGR", {"0|0|"}},
      {"ALTER QLOCAL(ORDERS) MAXDEPTH(20)", {"0|0|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(function(pay, "<2735;1;1;6;><2734;1;1;" + c.command + ";>"), c.answer);
  }
  // The real queue changed; its definition did not.
  EXPECT_EQ(actual(orders)[kMaxDepth], "20");
  const std::map<int, std::string> values = actual(managers_.at("hosta:QM.PAY"));
  EXPECT_EQ(values.count(kQueueManagerStatus) != 0 ? values.at(kQueueManagerStatus) : "", "1");
}

TEST_F(RealQueueManagerHost, AStopAndAStartChangeTheRealQueueManager) {
  const std::string pay = managers_.at("hosta:QM.PAY");
  ASSERT_TRUE(actual(pay).contains(kQueueManagerStatus));

  EXPECT_EQ(function(pay, "<2735;1;1;2;>"), std::vector<std::string>{"0|0|"});
  std::string text;
  EXPECT_TRUE(actual(pay, &text).empty()) << text;
  EXPECT_EQ(outputLines(text).back(), kStoppedRead);

  EXPECT_EQ(function(pay, "<2735;1;1;1;>"), std::vector<std::string>{"0|0|"});
  const std::map<int, std::string> values = actual(pay, &text);
  ASSERT_TRUE(values.contains(kQueueManagerStatus)) << text;
  EXPECT_EQ(values.at(kQueueManagerStatus), "1");
}

TEST_F(RealQueueManagerHost,
       AStoppedQueueManagerThatMayBeStartedIsStartedByTheOnlineCheckAnAbsentOneIsNotMadeByARead) {
  // QM.IDLE is stopped and may be started: the read starts it and shows its values.
  std::string text;
  std::map<int, std::string> values = actual(managers_.at("hosta:QM.IDLE"), &text);
  EXPECT_EQ(values.count(10) != 0 ? values.at(10) : "", "1") << text;
  // QM.NEW is absent: a read creates nothing, though the queue manager may be created.
  values = actual(managers_.at("hosta:QM.NEW"), &text);
  EXPECT_TRUE(values.empty()) << text;
  EXPECT_EQ(outputLines(text).back(), kAbsentRead);
}

// The update table's query of `kind` on the item (2: the real system follows the
// definitions, 3: the differences): STATUS|OBJ_NAME|ERROR_TYPE|ATTR_NAME|DEF_VALUE|ACT_VALUE.
std::string updateQuery(int kind, const std::string& handle) {
  return zebtest::updateQuery("STATUS, OBJ_NAME, ERROR_TYPE, ATTR_NAME, DEF_VALUE, ACT_VALUE", kind,
                              handle);
}

TEST_F(RealQueueManagerHost, ANewQueueReachesTheRealQueueManagerItsDriftIsShownAndMendedByUpdates) {
  const std::string pay = managers_.at("hosta:QM.PAY");
  const std::string session = applicationLogon() + zebtest::tableshost::lock(6);
  // The local queue INVOICES, made below QM.PAY with a depth of 50.
  std::string output;
  const std::string invoices =
      defineNew(session, kLocalQueueType, CMObjectType::kResource, pay, "INVOICES", &output);
  ASSERT_EQ(invoices.size(), 16u) << output;
  int status = 0;
  std::tie(status, output) =
      psql(session + zebtest::tableshost::setItemAttribute(invoices, kMaxDepth, "50"));
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(outputLines(output).back(), "0") << output;

  // The rows of one update that name INVOICES.
  const auto update = [&](int kind) {
    std::tie(status, output) = psql(session + updateQuery(kind, pay));
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> rows;
    for (const std::string& line : outputLines(output))
      if (line.starts_with("0|INVOICES|")) rows.push_back(line);
    return rows;
  };
  // Not in the real queue manager yet; the update makes it there as defined, and the
  // queues it already holds are found by name (none is reported missing).
  EXPECT_EQ(update(3),
            std::vector<std::string>{"0|INVOICES|" + zebtest::tableshost::wide(6100) + "|||"})
      << output;
  EXPECT_EQ(update(2), std::vector<std::string>{}) << output;
  EXPECT_EQ(output.find("|ORDERS|"), std::string::npos) << output;
  std::string text;
  EXPECT_EQ(actual(invoices, &text)[kMaxDepth], "50") << text;

  // Someone changes the real queue's depth: the comparison names the attribute with both
  // values; the next update sets the defined depth again, and nothing differs any more.
  EXPECT_EQ(function(pay, "<2735;1;1;6;><2734;1;1;ALTER QLOCAL(INVOICES) MAXDEPTH(70);>"),
            std::vector<std::string>{"0|0|"});
  EXPECT_EQ(actual(invoices)[kMaxDepth], "70");
  EXPECT_EQ(update(3), std::vector<std::string>{"0|INVOICES|" + zebtest::tableshost::wide(6102) +
                                                "|MAXDEPTH|50 |70 "})
      << output;
  EXPECT_EQ(update(2), std::vector<std::string>{}) << output;
  EXPECT_EQ(actual(invoices, &text)[kMaxDepth], "50") << text;
  EXPECT_EQ(update(3), std::vector<std::string>{}) << output;
}

// A local queue defined from its resource prototype, as a client makes both: the
// prototype below the root of the resource prototypes names the queue INVOICES with a
// depth of 50, and the queue made from it below QM.PAY takes both. QM.PAY's own MAXHANDS
// is defined as 300. The comparison shows the queue missing and the queue manager's one
// difference (every other attribute of it is reported as defined); the update makes the
// queue and changes the queue manager. A depth changed in the real queue shows and is
// mended by the next update, after which nothing differs, the queue manager included.
TEST_F(RealQueueManagerHost, AQueueDefinedFromItsPrototypeReachesTheRealQueueManagerAndItsDriftIsMended) {
  const std::string pay = managers_.at("hosta:QM.PAY");
  const std::string session = applicationLogon() + zebtest::tableshost::lock(6);
  auto [status, output] =
      psql(session +
           "SELECT TO_TYPE, TO_HNDL FROM ZEBCVTAL WHERE PRB_ACT = 3 AND USER_HNDL = "
           ":'USER_HNDL' AND TO_HNDL = '" +
           kNullHandle + "' AND GRAPH_ID = 1;\n");
  ASSERT_EQ(status, 0) << output;
  std::string root;
  for (const std::string& line : outputLines(output)) {
    if (line.starts_with(std::to_string(CMObjectType::kResourceModelRoot) + "|")) root = line.substr(3);
  }
  ASSERT_EQ(root.size(), 16u) << output;
  const std::string prototype = defineNew(session, kLocalQueueType, CMObjectType::kResourceModel,
                                          root, "INVOICES.PROTOTYPE", &output);
  ASSERT_EQ(prototype.size(), 16u) << output;
  std::tie(status, output) =
      psql(session + zebtest::tableshost::setItemAttribute(prototype, kQueueName, "INVOICES") +
           zebtest::tableshost::setItemAttribute(prototype, kMaxDepth, "50") +
           zebtest::tableshost::setItemAttribute(pay, kMaxHandles, "300"));
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines = outputLines(output);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"0", "0", "0", "0"}))
      << output;

  // The queue made from the prototype below QM.PAY.
  std::tie(status, output) = psql(session +
                                  "SELECT STATUS, NEW_HNDL FROM ZEBCVTCL WHERE PRB_ACT = 3 AND USER_HNDL = "
                                  ":'USER_HNDL' AND FROM_HNDL = '" +
                                  prototype + "' AND TO_HNDL = '" + pay + "';\n");
  ASSERT_EQ(status, 0) << output;
  lines = outputLines(output);
  ASSERT_EQ(lines.size(), 3u) << output;
  ASSERT_EQ(lines[2].substr(0, 2), "0|") << output;
  const std::string invoices = lines[2].substr(2);
  ASSERT_EQ(invoices.size(), 16u) << output;
  // Named INVOICES below QM.PAY, based on the prototype.
  std::tie(status, output) =
      psql(logon(me_) +
           zebtest::objectListQuery(CMObjectType::kResource, kLocalQueueType, "'" + pay + "'") +
           "SELECT STATUS, BASED_ON FROM ZEBCVT0L WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' "
           "AND HANDLE = '" +
           invoices + "';\n");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("0|" + invoices + "|INVOICES\n"), std::string::npos) << output;
  EXPECT_EQ(outputLines(output).back(), "0|" + prototype) << output;

  // The rows of one update that name INVOICES or QM.PAY, and its whole output.
  const auto update = [&](int kind) {
    std::tie(status, output) = psql(session + updateQuery(kind, pay));
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> rows;
    for (const std::string& line : outputLines(output))
      if (line.starts_with("0|INVOICES|") || line.starts_with("0|hosta:QM.PAY|")) rows.push_back(line);
    return rows;
  };
  const std::string wide6102 = zebtest::tableshost::wide(6102);
  EXPECT_EQ(update(3), (std::vector<std::string>{"0|hosta:QM.PAY|" + wide6102 + "|MAXHANDS|300 |256 ",
                                                 "0|INVOICES|" + zebtest::tableshost::wide(6100) + "|||"}))
      << output;
  EXPECT_EQ(update(2), std::vector<std::string>{}) << output;
  std::string text;
  EXPECT_EQ(actual(invoices, &text)[kMaxDepth], "50") << text;
  EXPECT_EQ(actual(pay, &text)[kMaxHandles], "300") << text;

  EXPECT_EQ(function(pay, "<2735;1;1;6;><2734;1;1;ALTER QLOCAL(INVOICES) MAXDEPTH(70);>"),
            std::vector<std::string>{"0|0|"});
  EXPECT_EQ(actual(invoices)[kMaxDepth], "70");
  EXPECT_EQ(update(3), std::vector<std::string>{"0|INVOICES|" + wide6102 + "|MAXDEPTH|50 |70 "}) << output;
  EXPECT_EQ(update(2), std::vector<std::string>{}) << output;
  EXPECT_EQ(actual(invoices, &text)[kMaxDepth], "50") << text;
  // Nothing differs: the one row says so.
  EXPECT_EQ(update(3), std::vector<std::string>{}) << output;
  lines = outputLines(output);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"0", zebtest::tableshost::wide(6050) + "||0|||"}))
      << output;
}

// The real QM.PAY takes MAXHANDS 300 by a command while its definition keeps the default
// 256. An update that takes the real values into the definitions of the group takes that
// value, keeps the queue manager's name and so reaches the real one by it: no row of the
// update names an agent's failure, and the comparison that follows finds nothing of QM.PAY.
TEST_F(RealQueueManagerHost, TakingTheRealValuesIntoTheGroupKeepsTheQueueManagersName) {
  const std::string pay = managers_.at("hosta:QM.PAY");
  const std::string session =
      applicationLogon() + zebtest::tableshost::lock(6);
  auto [status, output] =
      psql(logon(me_) + zebtest::objectListQuery(CMObjectType::kManagedSystemGroup, 0, "'" + kNullHandle + "'"));
  ASSERT_EQ(status, 0) << output;
  std::string group;
  for (const std::string& line : outputLines(output))
    if (line.starts_with("0|") && line.ends_with("|PAYMENTS")) group = line.substr(2, 16);
  ASSERT_EQ(group.size(), 16u) << output;

  EXPECT_EQ(function(pay, "<2735;1;1;6;><2734;1;1;ALTER QMGR MAXHANDS(300);>"),
            std::vector<std::string>{"0|0|"});
  std::string text;
  ASSERT_EQ(actual(pay, &text)[kMaxHandles], "300") << text;

  // The rows of one update of `kind` on the group:
  // STATUS|MGSYS_NAME|OBJ_NAME|ERROR_TYPE|ATTR_NAME|DEF_VALUE|ACT_VALUE|SUBST_TEXT.
  const auto update = [&](int kind) {
    std::tie(status, output) =
        psql(session +
             "SELECT STATUS, MGSYS_NAME, OBJ_NAME, ERROR_TYPE, ATTR_NAME, DEF_VALUE, ACT_VALUE, SUBST_TEXT "
             "FROM ZEBCVTFL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND RESOLV_TYP = " +
             std::to_string(kind) + " AND SYSTEM.PARMA(\"DEFINE_GROUP\", '" + group + "', " +
             std::to_string(group.size()) + ");\n");
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> rows = outputLines(output);
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
  };
  // The rows that name QM.PAY itself (its objects are left aside: the simulated ones report
  // fewer attributes than their definitions resolve to).
  const auto ofPay = [](const std::vector<std::string>& rows) {
    std::vector<std::string> found;
    for (const std::string& row : rows)
      if (row.starts_with("0|hosta:QM.PAY|hosta:QM.PAY|")) found.push_back(row);
    return found;
  };
  const std::string wide6102 = zebtest::tableshost::wide(6102);
  EXPECT_EQ(ofPay(update(3)),
            std::vector<std::string>{"0|hosta:QM.PAY|hosta:QM.PAY|" + wide6102 + "|MAXHANDS|256 |300 |"})
      << output;

  const std::vector<std::string> taken = update(1);
  // No row names a queue manager without its name; the agent's "no system of that name"
  // (0x841770) is only the absent QM.NEW's.
  for (const std::string& row : taken) {
    EXPECT_EQ(row.find("|hosta:|"), std::string::npos) << output;
    if (row.find("|" + std::to_string(0x841770) + "|") != std::string::npos) {
      EXPECT_TRUE(row.starts_with("0|hosta:QM.NEW|hosta:QM.NEW|")) << row;
    }
  }
  EXPECT_EQ(ofPay(taken), std::vector<std::string>{}) << output;

  // The definition holds the real value and the name.
  const std::map<int, std::string> own = defined(pay, &text);
  EXPECT_EQ(own.count(kMaxHandles) != 0 ? own.at(kMaxHandles) : "", "300") << text;
  EXPECT_EQ(own.count(kApplication + 2015) != 0 ? own.at(kApplication + 2015) : "", "QM.PAY") << text;
  std::tie(status, output) =
      psql(logon(me_) + zebtest::objectListQuery(CMObjectType::kManagedSystem, kQueueManagerType, "'" + kNullHandle + "'"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("0|" + pay + "|hosta:QM.PAY\n"), std::string::npos) << output;
  // Reached by its name still: nothing of QM.PAY differs any more.
  EXPECT_EQ(ofPay(update(3)), std::vector<std::string>{}) << output;
}
}  // namespace vz_real_system_host_test
