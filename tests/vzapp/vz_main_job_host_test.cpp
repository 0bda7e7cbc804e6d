// The queue-manager application's main job with the real programs: one `zebhost run`
// with the plug-in installed at its first start and three `zebhost agentsim` processes,
// one per host, reached through their Unix sockets; clients work through psql and
// `zebhost sql` / `zebhost export` / `zebhost import`. One host run and its steps in order:
//  1. a queue manager copied from its prototype into a group; absent in its agent, the
//     update creates it there and starts it;
//  2. two queue managers join a managed cluster; the objects the membership calls for are
//     generated below each and reach the real ones by an update;
//  3. a scheduled update over the group, run on demand, carries definition changes of two
//     queue managers to their real counterparts;
//  4. the group exported as an XML document and as a command script; the script replayed
//     by the simulator's own command processor into empty queue managers rebuilds the
//     objects the real ones hold;
//  5. the XML document imported into a second data directory, whose export is the same
//     but for what an import must change (the time stamp, each item's last change and
//     the handles);
//  6. an agents' process killed while an update waits on it: that system's part ends
//     with a failure, the others succeed, and once the process runs again the agent is
//     online and the update completes.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host/agentsim/attribute_text.h"
#include "host/agentsim/command_processor.h"
#include "host/agentsim/simulation_file.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/vz_host_fixture.h"
#include "tests/support/vz_host_queries.h"

namespace vz_main_job_host_test {

using zebtest::HostProcess;
using zebtest::tableshost::logon;
using zebtest::tableshost::outputLines;
using zebtest::tableshost::setItemAttribute;

constexpr int kApplication = 4096;  // the plug-in's keys and resource types: 4096 + the number
constexpr int kQueueManagerType = kApplication;
constexpr int kLocalQueueType = kApplication + 5;
constexpr int kClusterReceiverType = kApplication + 16;
constexpr int kClusterType = kApplication + 17;
constexpr int kMaxDepth = kApplication + 15;
constexpr int kQueueManagerName = kApplication + 2015;
constexpr int kClusterName = kApplication + 2029;
constexpr int kConnectionName = kApplication + 3506;
constexpr int kQueueManagerStatus = kApplication + 3806;
constexpr int kPriorContact = 10;

// The read of a queue manager whose real counterpart is absent (0x841770).
constexpr int kAbsent = 0x841770;
// A scheduled update's switch that lets its run go on to the next target after one fails.
constexpr int kContinueAfterFailure = 61;
// A statement to an agent that could not be opened (its process is gone).
constexpr int kAgentStatementNotOpened = 0x4217E6;

// The one row of an update that found nothing to report (6076, widened).
const std::string kNothingToResolve = zebtest::tableshost::wide(6076) + "||0|||";

constexpr const char* kPort = "6581";
constexpr const char* kSecondPort = "6583";

CMConfigHandle handle(int type, unsigned long id) {
  return CMConfigHandle::createPermanentHandle(type, id);
}

// The operator's items: the group PAYMENTS with QM.A (on hosta, queue ORDERS) and QM.B
// (on hostb); the group STOCKROOM with QM.C (on hostc, queue STOCK); the group CLUSTERS
// with the managed cluster SALES; the queue-manager prototype PROTO.NEW on hosta, that may
// be created and started, and whose queue managers are not required to hold objects yet
// (VZDEFPRES disabled: one created from it holds none); and the resource-group prototype a
// queue manager's PROTOGRP default names, without which a queue manager does not validate.
std::string itemImages() {
  const CMConfigHandle payments = handle(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle stockroom = handle(CMObjectType::kManagedSystemGroup, 2);
  const CMConfigHandle clusters = handle(CMObjectType::kManagedSystemGroup, 3);
  const auto manager = [&](unsigned long id, const CMConfigHandle& group, const std::string& host,
                           const std::string& name, const std::string& port) {
    return zebtest::imageLine(handle(CMObjectType::kManagedSystem, id), group,
                              CMObjectType::kManagedSystem,
                              "<11;0;1;" + host + ";><2015;1;1;" + name + ";><3829;1;1;" + host +
                                  ";><3828;1;1;" + port + ";>",
                              kQueueManagerType);
  };
  const auto queue = [&](unsigned long id, unsigned long system, const std::string& name,
                         const std::string& depth) {
    return zebtest::imageLine(handle(CMObjectType::kResource, id),
                              handle(CMObjectType::kManagedSystem, system), CMObjectType::kResource,
                              "<2016;1;1;" + name + ";><15;1;1;" + depth + ";>", kLocalQueueType);
  };
  return "$EXPORT$\n" +
         zebtest::imageLine(payments, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;PAYMENTS;>") +
         zebtest::imageLine(stockroom, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;STOCKROOM;>") +
         manager(1, payments, "hosta", "QM.A", "1414") +
         manager(2, payments, "hostb", "QM.B", "1415") +
         manager(3, stockroom, "hostc", "QM.C", "1417") + queue(11, 1, "ORDERS", "50") +
         queue(12, 3, "STOCK", "70") +
         zebtest::imageLine(clusters, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;CLUSTERS;>") +
         zebtest::imageLine(handle(CMObjectType::kVirtualObject, 21), clusters,
                            CMObjectType::kVirtualObject, "<2029;1;1;SALES;>", kClusterType) +
         zebtest::imageLine(handle(CMObjectType::kManagedSystemModel, 31),
                            handle(CMObjectType::kSystemModelRoot, 1),
                            CMObjectType::kManagedSystemModel,
                            "<5;0;1;PROTO.NEW;><11;0;1;hosta;><3829;1;1;hosta;><3828;1;1;1416;>"
                            "<3836;1;1;1;><3839;1;1;1;><2798;1;1;2;>",
                            kQueueManagerType) +
         zebtest::imageLine(handle(CMObjectType::kResourceGroupModel, 41),
                            handle(CMObjectType::kGroupModelRoot, 1),
                            CMObjectType::kResourceGroupModel,
                            "<5;0;1;$DefaultAutoConnectPrototype;>");
}

const std::string kTables =
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n";
std::string agentNode(const std::string& host) {
  return "node " + host +
         "::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n";
}
// hosta serves QM.A and the absent QM.NEW, which its monitoring node shows once it runs;
// hostb serves QM.B; hostc serves QM.C and, in its first process, holds every update
// posted to it for ten minutes (it says so on standard error), so the update still waits
// on it when the process is killed.
const std::string kHostA =
    kTables + agentNode("hosta") +
    "node QM.NEW:HOSTA affinities=00040000000000000000000000000000\n" +
    "qmgr QM.A node=hosta::RCACFG platform=3 level=0x20 agent-platform=6 host=hosta port=1414\n"
    "qmgr QM.NEW node=hosta::RCACFG platform=3 level=0x20 agent-platform=6 host=hosta "
    "port=1416 state=absent monitor=QM.NEW:HOSTA\n";
const std::string kHostB =
    kTables + agentNode("hostb") +
    "qmgr QM.B node=hostb::RCACFG platform=3 level=0x20 agent-platform=6 host=hostb port=1415\n";
const std::string kHostC =
    kTables + agentNode("hostc") +
    "qmgr QM.C node=hostc::RCACFG platform=3 level=0x20 agent-platform=6 host=hostc port=1417\n";
const std::string kHoldUpdates = "fault hostc::RCACFG update-post delay ms=600000\n";

std::string readFile(const std::string& path) {
  return zebtest::readWholeFile(path);
}

// The document without what an import into another data directory must change: the
// export's time stamp; each item's last change, its time and user, which become the
// import's; and the handles, which the import gives anew in document order (each is
// replaced by the order of its first appearance).
std::string withoutWhatDiffers(const std::string& document) {
  std::string text = std::regex_replace(document, std::regex(" Date=\"[^\"]*\" Time=\"[^\"]*\""),
                                        "", std::regex_constants::format_first_only);
  text = std::regex_replace(text, std::regex("<TIMELSTMOD>[^<]*</TIMELSTMOD>"), "<TIMELSTMOD/>");
  text = std::regex_replace(text, std::regex("<UIDILSTMOD>[^<]*</UIDILSTMOD>"), "<UIDILSTMOD/>");
  static const std::regex handle("\\b[0-9A-F]{16}\\b");
  std::map<std::string, int> seen;
  std::string out;
  auto at = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), handle), end; it != end; ++it) {
    const int number = seen.emplace((*it)[0].str(), static_cast<int>(seen.size())).first->second;
    out.append(at, (*it)[0].first).append("#H" + std::to_string(number));
    at = (*it)[0].second;
  }
  return out.append(at, text.cend());
}

// The application attributes of a simulated object's attribute text by number, the values
// of a list joined by commas.
std::map<int, std::string> applicationAttributes(const std::string& text) {
  std::map<int, std::string> found;
  for (const auto& attribute : zebhost::agentsim::readAttributes(text).value_or(
           std::vector<zebhost::agentsim::AttributeText>{})) {
    const std::size_t semicolon = attribute.key.find(';');
    if (attribute.key.substr(semicolon + 1) != "1") continue;
    std::string joined;
    for (std::size_t i = 0; i < attribute.values.size(); ++i)
      joined += (i ? "," : "") + attribute.values[i];
    found[std::stoi(attribute.key.substr(0, semicolon))] = joined;
  }
  return found;
}

class MainJobHost : public zebtest::VZHostTest {
 protected:
  void SetUp() override {
    scratch_ = zebtest::makeScratchDir("vz-main-job");
    for (const auto& [host, file] :
         {std::pair<std::string, std::string>{"hosta", kHostA}, {"hostb", kHostB}}) {
      std::ofstream(scratch_ + "/" + host + ".sim") << file;
      agents_[host] = agentsim(host);
      ASSERT_NE(agents_[host], nullptr);
    }
    std::ofstream(scratch_ + "/hostc.sim") << kHostC << kHoldUpdates;
    agents_["hostc"] =
        agentsim("hostc", {{"ZEB_TRACE_STDERR", "YES"}, {"ZEB_TRACE_CLASSES", "AGENTSIM=0x10"}});
    ASSERT_NE(agents_["hostc"], nullptr);
    ASSERT_NO_FATAL_FAILURE(
        startHost({"vz-main-job",
                   kPort,
                   "VZMQJ001",
                   itemImages(),
                   "",
                   {{"ZEB_AGENT_ADDRESSES",
                     socketOf("hosta") + "," + socketOf("hostb") + "," + socketOf("hostc")},
                    {"ZEB_AGENT_CONNECT_TIMEOUT", "5"},
                    {"ZEB_AGENT_READ_TIMEOUT", "20"}}}));
    watchdog_ = std::make_unique<zebtest::tableshost::HostWatchdog>(*run_, std::chrono::minutes(4));
    for (const char* host : {"hosta", "hostb", "hostc"}) {
      EXPECT_NE(run_->output().find("agents at " + socketOf(host) + " reached"), std::string::npos)
          << run_->output();
    }
    const std::map<std::string, std::string> groups =
        children(CMObjectType::kManagedSystemGroup, 0, kNullHandle);
    ASSERT_TRUE(groups.contains("PAYMENTS") && groups.contains("STOCKROOM")) << groups.size();
    payments_ = groups.at("PAYMENTS");
    stockroom_ = groups.at("STOCKROOM");
  }
  void TearDown() override {
    zebtest::VZHostTest::TearDown();
    watchdog_.reset();
    for (auto& [host, agents] : agents_) {
      if (agents == nullptr) continue;
      agents->signal(SIGTERM);
      EXPECT_EQ(agents->wait(), 0) << host << agents->errors();
    }
  }

  std::string socketOf(const std::string& host) const { return scratch_ + "/agents-" + host; }
  // The agents' process of the host's simulation file, listening in its socket folder;
  // null after a failure it reports.
  std::unique_ptr<HostProcess> agentsim(
      const std::string& host,
      const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    auto process = std::make_unique<HostProcess>(
        std::vector<std::string>{"agentsim", scratch_ + "/" + host + ".sim", "--listen",
                                 socketOf(host)},
        scratch_ + "/agents-data", environment);
    if (!process->waitForOutput("stop with SIGINT")) {
      ADD_FAILURE() << process->output() << process->errors();
      return nullptr;
    }
    return process;
  }

  std::string session() const { return applicationLogon() + zebtest::tableshost::lock(6); }
  // What a logon echoes: access is not checked.
  std::string logonLine() const { return "0 03.70.01 " + me_ + " 1 0\n"; }

  // A `zebhost` one-shot command on the data directory and socket folder given.
  static std::pair<int, std::string> zebhost(const std::string& dataDir,
                                             const std::string& socketDir, const std::string& port,
                                             const std::string& arguments) {
    return zebtest::runCommand("ZEB_DATA_DIR=" + dataDir + " ZEB_SQL_DIR=" + socketDir +
                               " ZEB_SQL_PORT=" + port + " " + ZEB_HOST_PROGRAM + " " + arguments +
                               " 2>&1");
  }

  // The rows of an update of `kind` (2: the real system follows the definitions, 3: the
  // differences) on the item: STATUS|OBJ_NAME|ERROR_TYPE|ATTR_NAME|DEF_VALUE|ACT_VALUE.
  std::vector<std::string> update(int kind, const std::string& item, std::string* text = nullptr) {
    const auto [status, output] =
        psql(session() +
             zebtest::updateQuery("STATUS, OBJ_NAME, ERROR_TYPE, ATTR_NAME, DEF_VALUE, ACT_VALUE",
                                  kind, item));
    EXPECT_EQ(status, 0) << output;
    if (text != nullptr) *text = output;
    std::vector<std::string> rows = outputLines(output);
    if (!rows.empty())
      rows.erase(rows.begin(), rows.begin() + std::min<std::size_t>(rows.size(), 2));
    return rows;
  }

  // A value of a map of values, or "<none>".
  static std::string valueOf(const std::map<int, std::string>& values, int key) {
    const auto found = values.find(key);
    return found != values.end() ? found->second : "<none>";
  }

  // The scheduled-update table's definition of a new update over the handles (joined by
  // ","), that changes the real systems from the definitions, goes on after a target that
  // failed and runs on demand; its handle, or empty.
  std::string defineScheduledUpdate(const std::string& name, const std::string& targets) {
    const std::string null(16, '0');
    const auto [status, output] =
        psql(session() + zebtest::tableshost::targetListPart(null, name, targets, 1));
    EXPECT_EQ(status, 0) << output;
    const std::vector<std::string> lines = outputLines(output);
    EXPECT_EQ(lines.size(), 3u) << output;
    if (status != 0 || lines.size() != 3 || lines[2].size() != 18 || !lines[2].starts_with("0|"))
      return "";
    const std::string update = lines[2].substr(2);
    const auto [set, answer] =
        psql(session() + setItemAttribute(update, cmattr::kScheduleUpdateType, "2") +
             setItemAttribute(update, kContinueAfterFailure, "1") +
             setItemAttribute(update, cmattr::kScheduleOnDemand, "1") +
             setItemAttribute(update, cmattr::kScheduleEnabled, "1"));
    EXPECT_EQ(set, 0) << answer;
    EXPECT_EQ(answer, logonLine() + "0\n0\n0\n0\n0\n") << answer;
    return update;
  }
  // Runs the scheduled update on demand by its name; what each target did
  // (STATUS|TARGET_NAME|RESULT) and each error (STATUS|MGSYS_NAME|OBJ_NAME|ERROR_TYPE) of
  // the target `errorsOf`, after the run's own status line.
  std::string runScheduledUpdate(const std::string& name, const std::string& update,
                                 const std::string& errorsOf) {
    const auto [status, output] =
        psql(session() +
             zebtest::tableshost::scheduleQuery(
                 "STATUS", "AND PRB_ACT = 3 AND ONDEMAND = 'Y' AND NAME = '" + name + "'") +
             "SELECT STATUS, TARGET_NAME, RESULT FROM ZEBCVTRL WHERE PRB_ACT = 3 AND USER_HNDL = "
             ":'USER_HNDL' AND "
             "HANDLE = '" +
             update +
             "';\n"
             "SELECT STATUS, MGSYS_NAME, OBJ_NAME, ERROR_TYPE FROM ZEBCVTSL WHERE PRB_ACT = 3 AND "
             "USER_HNDL = "
             ":'USER_HNDL' AND HANDLE = '" +
             update + "' AND TARGETHNDL = '" + errorsOf + "';\n");
    EXPECT_EQ(status, 0) << output;
    const std::string head = logonLine() + "0\n0\n";
    EXPECT_TRUE(output.starts_with(head)) << output;
    return output.starts_with(head) ? output.substr(head.size()) : output;
  }

  // The resources below the item, in its resource groups too (the object list walks the
  // whole subtree), by name.
  std::map<std::string, std::string> resourcesBelow(const std::string& item) {
    return children(CMObjectType::kResource, 0, item);
  }

  // Runs the statements with `zebhost sql` after a logon of this process's user.
  std::pair<int, std::string> zebSql(const std::string& statements) {
    const std::string script = scratch_ + "/sql-" + std::to_string(++scripts_) + ".sql";
    std::ofstream(script)
        << "SELECT USER_HNDL, STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = "
           "'0000000000000000' AND APPLID = 'QJ';\n"
        << statements;
    return zebtest::runCommand("ZEB_DATA_DIR=" + data_ + " ZEB_SQL_DIR=" + scratch_ +
                               " ZEB_SQL_PORT=" + port_ + " " + ZEB_HOST_PROGRAM + " sql " +
                               script + " 2>&1");
  }

  std::map<std::string, std::unique_ptr<HostProcess>> agents_;
  // The queue managers of PAYMENTS by their names.
  std::map<std::string, std::string> managers_;
  std::unique_ptr<zebtest::tableshost::HostWatchdog> watchdog_;
  std::string payments_;
  std::string stockroom_;
};

TEST_F(MainJobHost, PrototypeClusterScheduledUpdateExportsImportAndALostAgent) {
  std::map<std::string, std::string> managers =
      children(CMObjectType::kManagedSystem, kQueueManagerType, payments_);
  ASSERT_TRUE(managers.contains("hosta:QM.A") && managers.contains("hostb:QM.B"))
      << managers.size();
  const std::string qmA = managers.at("hosta:QM.A");
  const std::string qmB = managers.at("hostb:QM.B");
  int status = 0;
  std::string output;

  // 1. A queue manager from its prototype: copied into PAYMENTS and named QM.NEW, it is
  // absent in its agent's host until an update creates it there and starts it.
  {
    SCOPED_TRACE("a queue manager from its prototype");
    const std::map<std::string, std::string> prototypes =
        children(CMObjectType::kManagedSystemModel, kQueueManagerType, kNullHandle);
    ASSERT_TRUE(prototypes.contains("PROTO.NEW")) << prototypes.size();
    std::tie(status, output) =
        psql(session() +
             "SELECT STATUS, NEW_HNDL FROM ZEBCVTCL WHERE PRB_ACT = 3 AND USER_HNDL = "
             ":'USER_HNDL' AND FROM_HNDL = '" +
             prototypes.at("PROTO.NEW") + "' AND TO_HNDL = '" + payments_ + "';\n");
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> lines = outputLines(output);
    ASSERT_EQ(lines.size(), 3u) << output;
    ASSERT_TRUE(lines[2].starts_with("0|")) << output;
    const std::string made = lines[2].substr(2);
    std::tie(status, output) =
        psql(session() + setItemAttribute(made, kQueueManagerName, "QM.NEW"));
    ASSERT_EQ(status, 0) << output;
    ASSERT_EQ(outputLines(output).back(), "0") << output;
    managers = children(CMObjectType::kManagedSystem, kQueueManagerType, payments_);
    ASSERT_TRUE(managers.contains("hosta:QM.NEW")) << output;
    EXPECT_EQ(managers.at("hosta:QM.NEW"), made);
    // Based on the prototype.
    std::tie(status, output) =
        psql(logon(me_) +
             "SELECT STATUS, BASED_ON FROM ZEBCVT0L WHERE PRB_ACT = 3 AND USER_HNDL = "
             ":'USER_HNDL' AND HANDLE = '" +
             made + "';\n");
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(outputLines(output).back(), "0|" + prototypes.at("PROTO.NEW")) << output;

    // Absent: a read creates nothing.
    std::string text;
    EXPECT_TRUE(actual(made, &text).empty()) << text;
    // The agent's inserts: RC 8, reason 2058 (no such queue manager), its name and node.
    EXPECT_EQ(outputLines(text).back(),
              std::to_string(kAbsent) + "|0||8;2058; ;hosta:QM.NEW;hosta::RCACFG")
        << text;
    // The first update defines it in the real system, where it is made stopped: that
    // update ends there, the queue manager not online. The next one starts it and finds
    // nothing more to do; it runs.
    EXPECT_EQ(update(2, made, &text),
              std::vector<std::string>{"0|hosta:QM.NEW|" + std::to_string(kAbsent) + "|||"})
        << text;
    EXPECT_EQ(update(2, made, &text), std::vector<std::string>{kNothingToResolve}) << text;
    const std::map<int, std::string> values = actual(made, &text);
    EXPECT_EQ(valueOf(values, kPriorContact), "1") << text;
    EXPECT_EQ(valueOf(values, kQueueManagerStatus), "1") << text;
    managers_ = {{"hosta:QM.A", qmA}, {"hostb:QM.B", qmB}, {"hosta:QM.NEW", made}};
  }

  // 2. QM.A and QM.B join the managed cluster SALES; each gets the cluster's group with
  // its cluster receiver, which an update makes in the real queue manager.
  {
    SCOPED_TRACE("a managed cluster");
    const std::map<std::string, std::string> clusters =
        children(CMObjectType::kVirtualObject, kClusterType, kNullHandle);
    ASSERT_TRUE(clusters.contains("SALES")) << clusters.size();
    for (const std::string& member : {qmA, qmB}) {
      std::tie(status, output) =
          psql(session() +
               "SELECT STATUS FROM ZEBCVTCL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
               "FROM_HNDL = '" +
               member + "' AND TO_HNDL = '" + clusters.at("SALES") + "' AND COPY_TYPE = 2;\n");
      ASSERT_EQ(status, 0) << output;
      EXPECT_EQ(outputLines(output).back(), "0") << output;
    }
    for (const auto& [name, member] :
         std::map<std::string, std::string>{{"QM.A", qmA}, {"QM.B", qmB}}) {
      SCOPED_TRACE(name);
      std::map<std::string, std::string> groups;
      // The generation runs as the membership is made, on another thread; polled with a
      // generous bound.
      for (int attempt = 0; attempt < 100 && !groups.contains("RG.4.SALES.OBJECTS"); ++attempt)
        groups = children(CMObjectType::kResourceGroup, 0, member);
      ASSERT_TRUE(groups.contains("RG.4.SALES.OBJECTS")) << groups.size();
      const std::map<std::string, std::string> receivers =
          children(CMObjectType::kResource, kClusterReceiverType, groups.at("RG.4.SALES.OBJECTS"));
      ASSERT_EQ(receivers.size(), 1u);
      std::string text;
      const std::vector<std::string> rows = update(2, member, &text);
      EXPECT_EQ(rows, std::vector<std::string>{kNothingToResolve}) << text;
      const std::map<int, std::string> real = actual(receivers.begin()->second, &text);
      EXPECT_EQ(valueOf(real, kClusterName), "SALES") << text;
    }
  }

  // 3. A scheduled update over PAYMENTS, run on demand: ORDERS of QM.A defined deeper and
  // a new queue INVOICES of QM.B reach the real queue managers.
  const std::map<std::string, std::string> queuesOfA =
      children(CMObjectType::kResource, kLocalQueueType, qmA);
  ASSERT_TRUE(queuesOfA.contains("ORDERS"));
  const std::string orders = queuesOfA.at("ORDERS");
  std::string invoices;
  {
    SCOPED_TRACE("a scheduled update over the group");
    invoices =
        defineNew(session(), kLocalQueueType, CMObjectType::kResource, qmB, "INVOICES", &output);
    ASSERT_EQ(invoices.size(), 16u) << output;
    std::tie(status, output) = psql(session() + setItemAttribute(invoices, kMaxDepth, "30") +
                                    setItemAttribute(orders, kMaxDepth, "80"));
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, logonLine() + "0\n0\n0\n") << output;
    std::string text;
    EXPECT_EQ(actual(orders, &text)[kMaxDepth], "50") << text;
    const std::string update = defineScheduledUpdate("PAYRUN", payments_);
    ASSERT_FALSE(update.empty());
    EXPECT_EQ(runScheduledUpdate("PAYRUN", update, payments_), "0|PAYMENTS|1\n");
    EXPECT_EQ(actual(orders, &text)[kMaxDepth], "80") << text;
    EXPECT_EQ(actual(invoices, &text)[kMaxDepth], "30") << text;
  }

  // 4. The group exported as an XML document (through the running manager's socket) and
  // as a command script (the export table's run type 4), replayed into empty queue
  // managers by the simulator's command processor: each rebuilds the objects its real
  // counterpart holds, by name and with the same values.
  const std::string document = data_ + "/export/MAIN.xml";
  {
    SCOPED_TRACE("the exports");
    std::tie(status, output) = zebhost(data_, scratch_, kPort, "export MAIN.xml");
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("export through its SQL socket"), std::string::npos) << output;
    const std::string xml = readFile(document);
    for (const char* name : {"PAYMENTS", "QM.NEW", "ORDERS", "INVOICES", "SALES", "STOCK"})
      EXPECT_NE(xml.find(name), std::string::npos) << name;

    const std::string scriptFile = scratch_ + "/PAYMENTS.script";
    std::tie(status, output) = psql(applicationLogon() + "\\pset recordsep ''\n\\o " + scriptFile +
                                    "\nSELECT XML_BLOCK FROM ZEBCVTZL WHERE PRB_ACT = 3 AND "
                                    "USER_HNDL = :'USER_HNDL' AND RUN_TYPE = 4 AND "
                                    "START_HNDL = '" +
                                    payments_ + "';\n\\o\n");
    ASSERT_EQ(status, 0) << output;
    const std::string script = readFile(scriptFile);
    // One section a queue manager, from its comment block to the next.
    std::map<std::string, std::string> sections;
    std::string current;
    for (const std::string& line : outputLines(script + "\n")) {
      if (line.starts_with("*QMGR NAME:")) current = line.substr(11);
      if (!current.empty()) sections[current] += line + "\n";
    }
    ASSERT_EQ(sections.size(), 3u) << script;
    for (const auto& [name, commands] : sections) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(managers_.contains(name)) << script;
      zebhost::agentsim::Simulation simulation;
      std::string error;
      ASSERT_TRUE(zebhost::agentsim::parseSimulation(
          "node EMPTY::RCACFG\nqmgr " + name +
              " node=EMPTY::RCACFG platform=3 level=0x20 standard=no\n",
          &simulation, &error))
          << error;
      zebhost::agentsim::SimulatedSystem& empty = simulation.systems.at(0);
      ASSERT_TRUE(empty.resources.empty());
      for (const auto& outcome : zebhost::agentsim::runScript(empty, commands))
        EXPECT_EQ(outcome.reason, zebhost::agentsim::commandreason::kDone)
            << outcome.message << "\n"
            << commands;
      // The objects below the queue manager in the configuration, which the updates made
      // in its real counterpart: the same names. The configuration's own objects (not the
      // standard SYSTEM ones) hold the same values there, for every attribute the real
      // object reports (it reports those it was given).
      const std::map<std::string, std::string> defined = resourcesBelow(managers_.at(name));
      std::set<std::string> replayed;
      for (const auto& object : empty.resources) {
        SCOPED_TRACE(object.name);
        replayed.insert(object.name);
        if (!defined.contains(object.name) || object.name.starts_with("SYSTEM.")) continue;
        std::string text;
        const std::map<int, std::string> real = actual(defined.at(object.name), &text);
        const std::map<int, std::string> rebuilt = applicationAttributes(object.attributes);
        int compared = 0;
        for (const auto& [number, value] : rebuilt) {
          if (!real.contains(kApplication + number)) continue;
          EXPECT_EQ(real.at(kApplication + number), value) << number << "\n" << text;
          ++compared;
        }
        // The values that matter were among them.
        for (const int key : {kMaxDepth, kClusterName, kConnectionName}) {
          if (rebuilt.contains(key - kApplication)) {
            EXPECT_TRUE(real.contains(key)) << key << "\n" << text;
          }
        }
        EXPECT_GT(compared, 3) << text;
      }
      std::set<std::string> names;
      for (const auto& [resource, handle] : defined) names.insert(resource);
      EXPECT_EQ(replayed, names) << commands;
    }
  }

  // 5. The XML document imported into a second data directory, with the plug-in installed
  // and nothing else, through its own running manager: exported there again it is the
  // same document but for its time stamp.
  {
    SCOPED_TRACE("the import into a second data directory");
    const std::string second = scratch_ + "/second";
    const std::string secondData = second + "/data";
    std::filesystem::create_directories(secondData + "/import");
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ZEB_SOURCE_DIR) + "/vzapp/import"))
      std::filesystem::copy_file(entry.path(),
                                 secondData + "/import/" + entry.path().filename().string());
    HostProcess other({"run"}, secondData,
                      {{"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY},
                       {"ZEB_SQL_DIR", second},
                       {"ZEB_SQL_PORT", kSecondPort}});
    const zebtest::tableshost::HostWatchdog otherWatchdog(other, std::chrono::minutes(2));
    ASSERT_TRUE(other.waitForOutput("configuration running")) << other.output() << other.errors();
    std::tie(status, output) = zebhost(secondData, second, kSecondPort, "import " + document);
    ASSERT_EQ(status, 0) << output << other.output();
    std::tie(status, output) = zebhost(secondData, second, kSecondPort, "export MAIN.xml");
    ASSERT_EQ(status, 0) << output;
    const std::string again = readFile(secondData + "/export/MAIN.xml");
    EXPECT_EQ(withoutWhatDiffers(again), withoutWhatDiffers(readFile(document)));
    // Nothing was lost on the way: the cluster's generated objects kept the product's
    // mark, so the second manager made none of its own beside them.
    EXPECT_EQ(again.find("RG.4.SALES.OBJECTS.1"), std::string::npos);
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait(), 0) << other.errors();
  }

  // 6. A scheduled update over PAYMENTS and QM.C, whose agents' process holds the update
  // posted for STOCK and is killed meanwhile: QM.C's part fails, PAYMENTS' part succeeds.
  // Started again (without the hold), the agent is online at the next scan and the same
  // update completes.
  {
    SCOPED_TRACE("a lost agents' process");
    const std::map<std::string, std::string> stockroom =
        children(CMObjectType::kManagedSystem, kQueueManagerType, stockroom_);
    ASSERT_TRUE(stockroom.contains("hostc:QM.C"));
    const std::string qmC = stockroom.at("hostc:QM.C");
    const std::map<std::string, std::string> queuesOfC =
        children(CMObjectType::kResource, kLocalQueueType, qmC);
    ASSERT_TRUE(queuesOfC.contains("STOCK"));
    const std::string update = defineScheduledUpdate("RECOVERY", payments_ + "," + qmC);
    ASSERT_FALSE(update.empty());
    std::string ran;
    std::thread client([&] { ran = runScheduledUpdate("RECOVERY", update, qmC); });
    bool held = false;
    {
      // Should the update never reach hostc, its process is ended so the wait ends too.
      const zebtest::tableshost::HostWatchdog limit(*agents_["hostc"], std::chrono::minutes(2));
      held = agents_["hostc"]->waitForErrors("node hostc::RCACFG holds its update-post statement");
    }
    agents_["hostc"]->signal(SIGKILL);
    agents_["hostc"]->wait();
    client.join();
    EXPECT_TRUE(held) << agents_["hostc"]->errors();
    EXPECT_EQ(ran, "0|hostc:QM.C|4\n0|PAYMENTS|1\n0|hostc:QM.C|STOCK|" +
                       std::to_string(kAgentStatementNotOpened) + "\n")
        << run_->output();
    ASSERT_TRUE(run_->waitForOutput("ZEBCM036I Configuration Agent hostc::RCACFG is now offline"))
        << run_->output();
    std::tie(status, output) = zebSql(
        "SELECT AGENT_NAME, ONLINE FROM ZEBCVT4L WHERE PRB_ACT = 3 AND USER_HNDL = "
        ":'USER_HNDL';\n");
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("hostc::RCACFG | N\n"), std::string::npos) << output;

    std::ofstream(scratch_ + "/hostc.sim", std::ios::trunc) << kHostC;
    agents_["hostc"] = agentsim("hostc");
    ASSERT_NE(agents_["hostc"], nullptr);
    ASSERT_TRUE(run_->waitForOutput("ZEBCM035I Configuration Agent hostc::RCACFG is now online", 2))
        << run_->output();
    // A run leaves the update disabled: it is enabled again, then run once more.
    std::tie(status, output) = psql(session() + setItemAttribute(update, cmattr::kScheduleEnabled, "1"));
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, logonLine() + "0\n0\n") << output;
    EXPECT_EQ(runScheduledUpdate("RECOVERY", update, qmC), "0|hostc:QM.C|1\n0|PAYMENTS|1\n");
    std::string text;
    EXPECT_EQ(actual(queuesOfC.at("STOCK"), &text)[kMaxDepth], "70") << text;
  }
}

}  // namespace vz_main_job_host_test
