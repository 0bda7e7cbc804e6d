// The example that scripts/run.sh hands to the first start, examples/VZEQJEXAMPLE.cdi:
// the committed file must be what our own export writes of a configuration built through
// the real roads. A fresh data directory imports the plug-in's own import file
// (vzapp/import/VORQJ001.cdi), which installs the queue-manager application; the next
// start loads the plug-in, whose classes then make the example's items as a client's
// create, copy and join make them; the file export writes the configuration.
//
// Nothing is normalised: every time stamp comes from the pinned item clock, and the
// membership runs are settled by a restart before the next one starts, so handles are
// handed out in one order. When the example is changed on purpose, run
// scripts/regenerate_examples.sh (this test with ZEB_REGENERATE_EXAMPLES=1), which writes
// the fresh file over the committed one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/export.h"
#include "database/import.h"
#include "manager/config_import.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/example_items.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"

#ifndef ZEB_QUILLET_LIBRARY
#error "the test target defines ZEB_QUILLET_LIBRARY"
#endif

namespace queue_manager_example_test {

namespace fs = std::filesystem;

constexpr const char* kExampleName = "VZEQJEXAMPLE";
const fs::path kCommitted = fs::path(ZEB_SOURCE_DIR) / "examples" / "VZEQJEXAMPLE.cdi";
const fs::path kPluginImport = fs::path(ZEB_SOURCE_DIR) / "vzapp" / "import" / "VORQJ001.cdi";

// The plug-in's resource types and attribute keys: 4096 + the number.
constexpr int kApplication = 4096;
constexpr int kQueueManagerType = kApplication;
constexpr int kLocalQueueType = kApplication + 5;
constexpr int kSenderType = kApplication + 9;
constexpr int kReceiverType = kApplication + 11;
constexpr int kClusterType = kApplication + 17;
constexpr int kClusterQueueType = kApplication + 18;

// 1 June 2026 12:00 UTC: every time stamp of the example.
CMTime exampleClock() {
  using namespace std::chrono;
  return CMTime(year_month_day(year(2026), June, day(1)), 12, 0, 0, CMTime::Zone::kUtc);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An application attribute in attribute text.
std::string app(int number, const std::string& value) {
  return "<" + std::to_string(number) + ";1;1;" + value + ";>";
}

// One stored item, made as a client makes it; fails the test when it cannot be made.
CMConfigItem* make(CMConfiguration& configuration, CMConfigItem* parent, int type, int resourceType,
                   const std::string& attributes, const CMConfigItem* basedOn = nullptr) {
  SCOPED_TRACE(testing::Message() << "type " << type << "/" << resourceType << " " << attributes);
  return zebtest::makeStoredItem(configuration, parent, type, attributes, basedOn, resourceType);
}

// The queue managers: QM.HUB and QM.STORE on host hosta (Unix, cluster capable in the
// simulation), QM.BRANCH on host hostb (Windows).
struct Manager {
  const char* name;
  const char* host;
  const char* port;
};
constexpr Manager kManagers[] = {
    {"QM.HUB", "hosta", "1414"}, {"QM.STORE", "hosta", "1415"}, {"QM.BRANCH", "hostb", "1414"}};

// The first part, before any membership: global variables, the prototypes, the group with
// its queue managers, their queues, the channel pair and the resource group, the managed
// cluster with its queue, and a nightly scheduled update of the group.
// The handles of the managed cluster and of the queue managers by name go to `handles`.
void buildItems(CMConfiguration& configuration, std::map<std::string, CMConfigHandle>& handles) {
  const zebtest::ExamplePrototypeRoots roots = zebtest::startExample(configuration);
  CMConfigItem* resourceRoot = roots.resources;
  CMConfigItem* groupRoot = roots.groups;
  ASSERT_NE(resourceRoot, nullptr);
  ASSERT_NE(groupRoot, nullptr);
  // The group prototype a queue manager's PROTOGRP names by default: without it no queue
  // manager validates, and none takes an update.
  make(configuration, groupRoot, CMObjectType::kResourceGroupModel, 0, "<5;0;1;$DefaultAutoConnectPrototype;>");
  // The queues' prototype: a local queue of depth 5000.
  CMConfigItem* queuePrototype = make(configuration, resourceRoot, CMObjectType::kResourceModel, kLocalQueueType,
                                      "<5;0;1;STANDARD.QUEUE;>" + app(2016, "ORDERS") + app(15, "5000"));
  ASSERT_NE(queuePrototype, nullptr);

  CMConfigItem* group = make(configuration, nullptr, CMObjectType::kManagedSystemGroup, 0,
                             "<2;0;1;EXAMPLE.QMGRS;><13;0;1;The queue managers of the example;>");
  ASSERT_NE(group, nullptr);
  std::map<std::string, CMConfigItem*> managers;
  for (const Manager& each : kManagers) {
    managers[each.name] = make(configuration, group, CMObjectType::kManagedSystem, kQueueManagerType,
                               std::string("<11;0;1;") + each.host + ";>" + app(2015, each.name) +
                                   app(3829, each.host) + app(3828, each.port));
    ASSERT_NE(managers[each.name], nullptr);
    handles[each.name] = managers[each.name]->getHandle();
  }
  // The queues, each from the prototype.
  const std::map<std::string, std::vector<const char*>> queues = {
      {"QM.HUB", {"ORDERS.IN", "ORDERS.OUT"}}, {"QM.STORE", {"ORDERS.IN"}}, {"QM.BRANCH", {"ORDERS.IN"}}};
  for (const auto& [manager, names] : queues) {
    for (const char* name : names) {
      make(configuration, managers.at(manager), CMObjectType::kResource, kLocalQueueType, app(2016, name),
           queuePrototype);
    }
  }
  // The channel pair from QM.HUB to QM.STORE, with the sender's transmission queue.
  make(configuration, managers.at("QM.HUB"), CMObjectType::kResource, kLocalQueueType,
       app(2016, "QM.STORE") + app(12, "1"));
  make(configuration, managers.at("QM.HUB"), CMObjectType::kResource, kSenderType,
       app(3501, "QM.HUB.TO.QM.STORE") + app(3506, "hosta(1415)") + app(3505, "QM.STORE") + app(1501, "2"));
  make(configuration, managers.at("QM.STORE"), CMObjectType::kResource, kReceiverType,
       app(3501, "QM.HUB.TO.QM.STORE") + app(1501, "2"));
  // A resource group on QM.BRANCH with a queue of its own.
  CMConfigItem* resourceGroup =
      make(configuration, managers.at("QM.BRANCH"), CMObjectType::kResourceGroup, 0, "<4;0;1;BRANCH.QUEUES;>");
  ASSERT_NE(resourceGroup, nullptr);
  make(configuration, resourceGroup, CMObjectType::kResource, kLocalQueueType, app(2016, "RETURNS.IN"),
       queuePrototype);

  // The managed cluster of the group, and the queue it shares.
  CMConfigItem* cluster =
      make(configuration, group, CMObjectType::kVirtualObject, kClusterType, app(2029, "ORDERS.CLUSTER"));
  ASSERT_NE(cluster, nullptr);
  handles["ORDERS.CLUSTER"] = cluster->getHandle();
  make(configuration, cluster, CMObjectType::kVirtualObject, kClusterQueueType, app(2016, "ORDERS.SHARED"));

  // The nightly update of the group.
  make(configuration, nullptr, CMObjectType::kScheduledUpdate, 0,
       "<59;0;1;4;><60;0;1;1;><69;0;1;1;><71;0;1;0;><201;0;1;NIGHTLY;>");
}

// Joins the queue manager to the managed cluster, as a client's copy of the one onto the
// other does: in a session of every affinity, on a thread of its own.
void join(CMConfiguration& configuration, const CMConfigHandle& clusterHandle, const CMConfigHandle& memberHandle) {
  CMConfigHandle sessionHandle;
  ASSERT_EQ(configuration.sessions().manager().defineNewSession("EXAMPLE", sessionHandle, nullptr, 1), 0u);
  CMUserSession* session = configuration.sessions().manager().findSession(sessionHandle);
  ASSERT_NE(session, nullptr);
  session->setAffinity(CMAffinity("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
  session->setAuthorizationExempt(1);
  session->setMode(1);
  std::thread thread([&] {
    configuration.background().indicateBackgroundThread();
    configuration.sessions().setActiveSession(session);
    CMConfigItem* cluster = configuration.directory().find(clusterHandle);
    CMConfigItem* member = configuration.directory().find(memberHandle);
    EXPECT_NE(cluster, nullptr);
    EXPECT_NE(member, nullptr);
    if (cluster != nullptr && member != nullptr) {
      CMReturnCode rc;
      CMWorkUnitScope work(&configuration);
      // A membership is a connection: the copy makes a reference, not a copy it answers.
      cluster->copyAsChild(*member, CMConfigItem::CopyAsChildOptions{.rc = &rc});
      EXPECT_EQ(static_cast<unsigned>(rc), 0u);
    }
    configuration.sessions().setActiveSession(static_cast<CMSessionItem*>(nullptr));
  });
  thread.join();
}

// Builds the example in a fresh data directory and exports it; answers the file written.
fs::path generateExample() {
  const std::string exportDir = zebtest::makeScratchDir("vz-example-export");
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", exportDir);
  zebtest::ScopedSetting plugins("ZEB_PLUGIN_DIR", fs::path(ZEB_QUILLET_LIBRARY).parent_path().string());
  zebtest::ScopedTimeZone zone("UTC");
  zebtest::ScopedItemClock clock(exampleClock());
  zebtest::RealConfiguration real;
  real.start();
  EXPECT_EQ(real->isConfigOK(), 1);
  std::size_t imported = 0;
  EXPECT_EQ(real->imports().importFile(kPluginImport.string(), &imported), 0u);
  // Each restart lets what a step started in the background end before the next.
  real.stop();
  real.start();
  EXPECT_NE(real->applications().getApplicationName(1), nullptr) << "the plug-in did not load";
  std::map<std::string, CMConfigHandle> handles;
  buildItems(*real, handles);
  for (const char* manager : {"QM.HUB", "QM.STORE"}) {
    join(*real, handles["ORDERS.CLUSTER"], handles[manager]);
    real.stop();
    real.start();
  }
  CMSymParmSet globals;
  real->applications().getSymParms(globals, nullptr);
  CMFileExport out(real->store().getDataBase(), globals, (std::string(kExampleName) + ".cdi").c_str());
  EXPECT_EQ(out.exportFromConfiguration(), 0u);
  return fs::path(exportDir) / (std::string(kExampleName) + ".cdi");
}

TEST(QueueManagerExample, CommittedFileIsWhatOurExportWritesWithThePlugIn) {
  const fs::path generated = generateExample();
  const std::string fresh = readFile(generated);
  ASSERT_FALSE(fresh.empty());
  const char* regenerate = std::getenv("ZEB_REGENERATE_EXAMPLES");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    fs::copy_file(generated, kCommitted, fs::copy_options::overwrite_existing);
  }
  // Two runs give the same bytes: nothing in the file depends on when or how fast it was made.
  EXPECT_EQ(readFile(generateExample()), fresh);
  EXPECT_EQ(readFile(kCommitted), fresh) << "the example changed: run scripts/regenerate_examples.sh, or copy "
                                         << generated << " to " << kCommitted;
}

}  // namespace queue_manager_example_test
