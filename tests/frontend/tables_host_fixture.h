#pragma once
// The fixture of the tests that reach the client tables through psql and `zebhost sql`
// against a real `zebhost run` loading the front end: a scratch data directory with the
// sample application installed and a stored group, system and queue; a socket folder that
// the second user ("nobody") may enter; and the logon and lock queries most tests start
// with. Included by each tests/frontend/*_host_test.cpp program (one program per area,
// so CTest runs them side by side).

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/object_type.h"
#include "tests/support/export_file_text.h"
#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/other_user.h"
#include "tests/support/pg_wire.h"
#include "tests/support/run_command.h"
#include "tests/support/sample_path.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/table_client.h"

#ifndef ZEB_FRONT_END_LIBRARY
#error "the test target defines ZEB_FRONT_END_LIBRARY"
#endif
#ifndef ZEB_SOURCE_DIR
#error "the test target defines ZEB_SOURCE_DIR"
#endif

namespace zebtest::tableshost {

using zebtest::HostProcess;

inline constexpr const char* kPort = "6549";

// The status text psql prints for 0x420000 + code.
inline std::string wide(int code) { return std::to_string(0x420000 + code); }

// Writes the item images as an export file and imports it into the data directory with
// the sample application; empty when it went well, else what the import said.
inline std::string importImageFile(const std::string& file, const std::string& data, const std::string& images) {
  std::ofstream(file, std::ios::binary) << "$EXPORT$\n" << images;
  HostProcess imported({"import", file}, data, {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}});
  if (imported.wait() == 0) return "";
  return imported.output() + imported.errors();
}

// Kills the host should a test's wait for it never end (an agent never coming online),
// so the wait returns and the test fails instead of hanging.
class HostWatchdog {
 public:
  HostWatchdog(HostProcess& run, std::chrono::minutes limit)
      : thread_([this, &run, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return finished_; })) run.signal(SIGKILL);
        }) {}
  ~HostWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  HostWatchdog(const HostWatchdog&) = delete;
  HostWatchdog& operator=(const HostWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

class TablesHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zebtest::runningAsRoot()) << "the second client is another user: run as root";
    scratch = zebtest::makeScratchDir("tables-host");
    data = scratch + "/data";
    // The second user must reach the socket: a folder of its own that anyone may enter.
    char made[] = "/tmp/zebtest-tables-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    sockets = made;
    ASSERT_EQ(::chmod(made, 0755), 0);
    ASSERT_TRUE(zebtest::installSampleApplication(data));

    const zebtest::SamplePath path = zebtest::storeSamplePath(scratch, data);
    ASSERT_FALSE(path.queue.empty()) << path.error;
    groupHandle = path.group;
    systemHandle = path.system;
    queueHandle = path.queue;
  }
  void TearDown() override {
    if (!sockets.empty()) std::filesystem::remove_all(sockets);
  }

  // Runs the statements with psql as `user` (empty: this process's user), unaligned and
  // without headers; its exit status and output.
  std::pair<int, std::string> psql(const std::string& statements, const std::string& user = "") {
    const std::string script = sockets + "/script-" + std::to_string(++scripts) + ".sql";
    std::ofstream(script) << statements;
    ::chmod(script.c_str(), 0644);
    const std::string runAs = user.empty() ? "" : "runuser -u " + user + " -- ";
    return zebtest::runCommand(runAs + "psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + sockets + " -p " + kPort +
                               " -d zeb -f " + script + " 2>&1");
  }

  // Defines a scheduled update over three targets (below, with the queries it uses).
  std::string defineOverThreeParts(const std::string& me, const std::string& name, const std::string& first,
                                   const std::string& second, const std::string& third, std::string& output);

  // Runs the script with `zebhost sql` as this process's user; its exit status, output and
  // error output.
  std::pair<int, std::string> zebSql(const std::string& dataDir, const std::string& statements) {
    const std::string script = sockets + "/sql-" + std::to_string(++scripts) + ".sql";
    std::ofstream(script) << statements;
    return zebtest::runCommand("ZEB_DATA_DIR=" + dataDir + " ZEB_SQL_DIR=" + sockets + " ZEB_SQL_PORT=" + kPort + " " +
                               ZEB_HOST_PROGRAM + " sql " + script + " 2>&1");
  }
  // The settings of a `zebhost run` on this test's socket with the security profiles
  // given, and `more` added.
  std::vector<std::pair<std::string, std::string>> hostEnvironment(
      const std::string& profileLines, std::vector<std::pair<std::string, std::string>> more = {}) {
    const std::string profiles = scratch + "/RODEZAD.TXT";
    std::ofstream(profiles) << profileLines;
    std::vector<std::pair<std::string, std::string>> environment = {
        {"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
        {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY},
        {"ZEB_SQL_DIR", sockets},
        {"ZEB_SQL_PORT", kPort},
        {"ZEB_EXT_SECURITY", "RODEZAD"},
        {"ZEB_SECURITY_FILE", profiles}};
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
  }
  // Profiles that let everyone do everything; only `me` may carry the sample
  // application's affinity.
  static std::string everyoneMayDoEverything(const std::string& me) {
    return "AFFINITY.SA 0 " + me + " 1\n* 4\n";
  }
  // Starts `zebhost run` with external security decided by the profile lines given,
  // this process's user and "nobody" as SQL users, and lets "nobody" reach the socket at
  // all (the checks under test are the server's). Null after a failure it reports.
  std::unique_ptr<HostProcess> startHost(const std::string& profileLines) {
    auto run = std::make_unique<HostProcess>(std::vector<std::string>{"run"}, data,
                                             hostEnvironment(profileLines, {{"ZEB_SQL_USERS", "nobody"}}));
    if (!run->waitForOutput("configuration running")) {
      ADD_FAILURE() << run->output() << run->errors();
      return nullptr;
    }
    if (!letNobodyReachTheSocket()) return nullptr;
    return run;
  }

  // Lets "nobody" reach the socket of a host run started with {"ZEB_SQL_USERS",
  // "nobody"} among its settings; false after a failure it reports.
  bool letNobodyReachTheSocket() {
    const group* nogroup = ::getgrnam("nogroup");
    if (nogroup != nullptr &&
        ::chown((sockets + "/.s.PGSQL." + kPort).c_str(), static_cast<uid_t>(-1), nogroup->gr_gid) == 0)
      return true;
    ADD_FAILURE() << "the socket cannot be given to nogroup";
    return false;
  }

  // Imports the images (zebtest::imageLine, one item each) into the data directory
  // before the host starts; empty, or what the import said when it refused them.
  std::string importImages(const std::string& images) {
    return importImageFile(scratch + "/images-" + std::to_string(++scripts) + ".cdi", data, images);
  }

  // A framework system group (resource type 0) named `name`, stored in the data
  // directory as an operator imports it, before any host runs on it; its handle as
  // clients see it, or empty with the reason in `error`.
  std::string storeSystemGroup(const std::string& name, std::string& error) {
    error = importImageFile(
        scratch + "/GROUP.cdi", data,
        zebtest::imageLine(CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystemGroup, 7),
                           CMConfigHandle(), CMObjectType::kManagedSystemGroup, "<2;0;1;" + name + ";>", 0));
    if (!error.empty()) return {};
    zebtest::ScopedSetting plugins("ZEB_PLUGIN_DIR", zebtest::samplePluginDir());
    zebtest::LibraryConfiguration stored(data);
    for (int i = 0;; ++i) {
      CMConfigItem* group = stored->directory().getObject(CMObjectType(CMObjectType::kManagedSystemGroup), i);
      if (group == nullptr) break;
      if (group->getNameText(100) == name) return group->getHandle().externText().c_str();
    }
    error = "the imported group was not loaded";
    return {};
  }

  std::string scratch;
  std::string data;
  std::string sockets;
  std::string groupHandle;
  std::string systemHandle;
  std::string queueHandle;
  int scripts = 0;
};

// The sample application's managed systems whose real side its agents report, and
// their queues.
inline constexpr int kAgentSystemType = 5 * 4096 + 2;
inline constexpr int kAgentQueueType = 5 * 4096 + 3;

// Simulation-file lines of the sample application's agent tables, its agent on the node
// HOST::SAAGT and the running system HOST:SYSTEM that agent serves.
inline std::string sampleAgentLines(const std::string& host, const std::string& system) {
  return "tables SAMPLE_APP PROPERTIES=SAMPLE_PROPERTIES CONNECTION=SAMPLE_CONNECTION SYSCOMMAND=SAMPLE_SYSCOMMAND "
         "GETRESOURCE=SAMPLE_GETRESOURCE UPDATERESOURCE=SAMPLE_UPDATERESOURCE REQUESTACTION=SAMPLE_REQUESTACTION\n"
         "node " + host + "::SAAGT product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
         "system " + host + ":" + system + " node=" + host + "::SAAGT application=SA state=running\n";
}

// Managed systems of the sample application's agent layer, each on its host with its
// defined queues, as stored below one item.
struct AgentSystem {
  std::string name;
  std::string host;
  std::vector<std::string> queues;
};

// Imports the systems below the item `parentText` into the data directory; the handles
// as clients see them, by the system's name as the configuration gives it ("HOST:NAME")
// and by that name, "/" and the queue's name for each queue (empty,
// with the reason in `error`, when they are not all there).
inline std::map<std::string, std::string> storeAgentSystems(const std::string& scratch, const std::string& data,
                                                            const std::string& parentText,
                                                            const std::vector<AgentSystem>& systems,
                                                            std::string& error) {
  CMConfigHandle parent;
  parent.setFromExternChar(parentText.c_str());
  std::ostringstream out;
  unsigned long id = 50;
  std::size_t expected = 0;
  for (const AgentSystem& system : systems) {
    const CMConfigHandle handle = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, ++id);
    out << zebtest::imageLine(handle, parent, CMObjectType::kManagedSystem,
                              "<3;0;1;" + system.name + ";><11;0;1;" + system.host + ";>", kAgentSystemType);
    for (const std::string& queue : system.queues)
      out << zebtest::imageLine(CMConfigHandle::createPermanentHandle(CMObjectType::kResource, ++id), handle,
                                CMObjectType::kResource, "<8;0;1;" + queue + ";>", kAgentQueueType);
    expected += 1 + system.queues.size();
  }
  std::map<std::string, std::string> handles;
  error = importImageFile(scratch + "/AGENTSYSTEMS.cdi", data, out.str());
  if (!error.empty()) return handles;
  zebtest::ScopedSetting plugins("ZEB_PLUGIN_DIR", zebtest::samplePluginDir());
  zebtest::LibraryConfiguration stored(data);
  const auto children = [](CMConfigItem* item) {
    std::vector<CMConfigItem*> found;
    CMConfigItemSet* set = item != nullptr ? item->getChildren(1, nullptr) : nullptr;
    if (set != nullptr)
      for (CMConfigItem* child : *set) found.push_back(child);
    return found;
  };
  for (CMConfigItem* system : children(stored->directory().find(parent))) {
    if (system->getResourceType().getType() != kAgentSystemType) continue;
    const std::string name = system->getNameText(100);
    handles[name] = system->getHandle().externText().c_str();
    for (CMConfigItem* queue : children(system))
      handles[name + "/" + queue->getNameText(100)] = queue->getHandle().externText().c_str();
  }
  if (handles.size() != expected) {
    error = "the imported systems were not loaded";
    handles.clear();
  }
  return handles;
}

// The logon query of `user` that sets the psql variable USER_HNDL; `more` adds index values.
inline std::string logon(const std::string& user, const std::string& more = "") {
  return "SELECT USER_HNDL, STATUS, PRODUCT_VER, USER_ID, LOGGED_ON, ACCESS_CHECK FROM ZEBCVTLL WHERE PRB_ACT = 3 "
         "AND USER_HNDL = '0000000000000000' AND APPLID = 'QJ' AND USER_ID = '" + user + "'" + more + " \\gset\n"
         "\\echo :STATUS :PRODUCT_VER :USER_ID :LOGGED_ON :ACCESS_CHECK\n";
}

// A lock-table query of the session in USER_HNDL; `more` adds index values.
inline std::string lock(int action, const std::string& more = "", const std::string& columns = "STATUS") {
  return "SELECT " + columns + " FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND ACTION = " +
         std::to_string(action) + more + ";\n";
}

// The lines psql printed, one string each.
inline std::vector<std::string> outputLines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::string::size_type at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(output.substr(at, end - at));
  return lines;
}

// The scheduled-update table's query of the session in USER_HNDL: `where` adds index
// values.
inline std::string scheduleQuery(const std::string& columns, const std::string& where) {
  return "SELECT " + columns + " FROM ZEBCVTQL WHERE USER_HNDL = :'USER_HNDL' " + where + ";\n";
}

// One part of a target list for the scheduled update of `handle` (null: a new one).
inline std::string targetListPart(const std::string& handle, const std::string& name, const std::string& handles,
                                  int last) {
  return scheduleQuery("STATUS, HANDLE", "AND PRB_ACT = 3 AND HANDLE = '" + handle + "' AND NAME = '" + name +
                                             "' AND LAST = " + std::to_string(last) + " AND SYSTEM.PARMA(\"MULT\", '" +
                                             handles + "', " + std::to_string(handles.size()) + ")");
}

// A property-table change of one framework attribute of the item, ending its change.
inline std::string setItemAttribute(const std::string& handle, int key, const std::string& value) {
  return "SELECT STATUS FROM ZEBCVTBL WHERE PRB_ACT = 4 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" + handle +
         "' AND PROP_NAME = " + std::to_string(key) + " AND PROP_LAST = 1 AND PROPAPPEND = 0 AND PROP_VAL = '" +
         value + "';\n";
}

// Defines the scheduled update `name` over three targets, one part of its target list
// each (the first two answer their row and keep the parts, the last verifies), as `me`
// in update mode (lock action 6, which lets clients own what they change); the new
// update's handle, or empty with what psql printed in `output`.
inline std::string TablesHostTest::defineOverThreeParts(const std::string& me, const std::string& name,
                                                        const std::string& first, const std::string& second,
                                                        const std::string& third, std::string& output) {
  const std::string null(16, '0');
  int status = 0;
  std::tie(status, output) =
      psql(logon(me) + lock(6) + targetListPart(null, name, first, 0) + targetListPart(null, name, second, 0) +
           targetListPart(null, name, third, 1));
  const std::vector<std::string> lines = outputLines(output);
  if (status != 0 || lines.size() != 5 || lines[2] != "0|" + null || lines[3] != "0|" + null ||
      lines[4].size() != 18 || lines[4].substr(0, 2) != "0|" || lines[4].substr(2) == null)
    return "";
  return lines[4].substr(2);
}

}  // namespace zebtest::tableshost
