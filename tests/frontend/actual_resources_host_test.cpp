// Actions on the real side of a managed system through psql against a real
// `zebhost run --agents`: a simulated agent serves a system of the sample application
// that reports queues; a client defines a queue from the real system (placed in the
// default group), deletes a real queue (after which defining it from the real system
// leaves no definition), and a user who may not change the real side is refused.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "objectmodel/config_item_set.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"

namespace actual_resources_host_test {

using namespace zebtest::tableshost;

// The sample application's queues, whose real side its agents report.
constexpr int kQueueType = 5 * 4096 + 3;

// The item's children (none for no item).
std::vector<CMConfigItem*> childrenOf(CMConfigItem* item) {
  std::vector<CMConfigItem*> found;
  CMConfigItemSet* children = item != nullptr ? item->getChildren(1, nullptr) : nullptr;
  if (children != nullptr)
    for (CMConfigItem* child : *children) found.push_back(child);
  return found;
}

// The resources below the stored system, each as its group's name (or "-") and its name,
// read back after the host has stopped.
std::vector<std::string> storedResources(const std::string& data, const std::string& systemText) {
  CMConfigHandle handle;
  handle.setFromExternChar(systemText.c_str());
  zebtest::ScopedSetting plugins("ZEB_PLUGIN_DIR", zebtest::samplePluginDir());
  zebtest::LibraryConfiguration stored(data);
  std::vector<std::string> found;
  for (CMConfigItem* child : childrenOf(stored->directory().find(handle))) {
    if (child->getType().getType() == CMObjectType::kResource) {
      found.push_back("- " + child->getNameText(100));
      continue;
    }
    for (CMConfigItem* member : childrenOf(child))
      found.push_back(child->getNameText(100) + " " + member->getNameText(100));
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(TablesHostTest, TheActualResourceTableDefinesAndDeletesRealResourcesThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  std::string error;
  const std::map<std::string, std::string> handles =
      storeAgentSystems(scratch, data, groupHandle, {{"UPD.SYS", "HOSTU", {"Q.KEPT", "Q.GONE"}}}, error);
  ASSERT_FALSE(handles.empty()) << error;
  const std::string system = handles.at("HOSTU:UPD.SYS");
  const std::string agents = scratch + "/agents.sim";
  std::ofstream(agents)
      << "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION SYSCOMMAND=SAMPLE_SYSCOMMAND "
         "GETRESOURCE=SAMPLE_GETRESOURCE UPDATERESOURCE=SAMPLE_UPDATERESOURCE REQUESTACTION=SAMPLE_REQUESTACTION\n"
         "node HOSTU::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
         "system HOSTU:UPD.SYS node=HOSTU::SAAGT application=SA state=running\n"
         "resource HOSTU:UPD.SYS Q.KEPT type=" + std::to_string(kQueueType) + " attributes=<8;0;1;Q.KEPT;>\n"
         "resource HOSTU:UPD.SYS Q.NEW1 type=" + std::to_string(kQueueType) + " attributes=<8;0;1;Q.NEW1;>\n"
         "resource HOSTU:UPD.SYS Q.NEW2 type=" + std::to_string(kQueueType) + " attributes=<8;0;1;Q.NEW2;>\n";
  // "nobody" carries the application's affinity and may change definitions, but not the
  // real side.
  HostProcess run(std::vector<std::string>{"run", "--agents", agents}, data,
                  hostEnvironment("AFFINITY.SA 0 " + me + " 1 nobody 1\n* 4 nobody 2\n", {{"ZEB_SQL_USERS", "nobody"}}));
  const HostWatchdog watchdog(run, std::chrono::minutes(3));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  ASSERT_TRUE(run.waitForOutput("ZEBCM035I Configuration Agent HOSTU::SAAGT is now online"))
      << run.output() << run.errors();
  ASSERT_TRUE(letNobodyReachTheSocket());

  const auto action = [&](int act, const std::string& name) {
    return "SELECT STATUS, SUB_TEXT FROM ZEBCVTGL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" +
           system + "' AND ACT_NAME = '" + name + "' AND ACT_TYPE = " + std::to_string(kQueueType) +
           " AND ACT_ACT = " + std::to_string(act) + ";\n";
  };
  // Someone who may not change the real side is refused before anything is sent.
  auto [status, output] = psql(logon("nobody") + lock(6) + action(2, "Q.NEW2"), "nobody");
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines = outputLines(output);
  ASSERT_EQ(lines.size(), 3u) << output;
  EXPECT_EQ(lines[2], wide(6600) + "|HOSTU:UPD.SYS") << output;

  // A queue defined from the real one; a real queue deleted, which then defining from
  // the real system leaves undefined.
  std::tie(status, output) =
      psql(logon(me) + lock(6) + action(1, "Q.NEW1") + action(2, "Q.NEW2") + action(1, "Q.NEW2"));
  ASSERT_EQ(status, 0) << output;
  lines = outputLines(output);
  ASSERT_EQ(lines.size(), 5u) << output;
  EXPECT_EQ(lines[2], "0|") << output;
  EXPECT_EQ(lines[3], "0|") << output;
  // The agent answers that it has no Q.NEW2, which the application takes for a missing
  // real object: the definition just made for it is deleted again (none is stored below).
  EXPECT_EQ(lines[4], "0|") << output;
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();

  EXPECT_EQ(storedResources(data, system),
            (std::vector<std::string>{"$Default_Group Q.NEW1", "- Q.GONE", "- Q.KEPT"}));
}

}  // namespace actual_resources_host_test
