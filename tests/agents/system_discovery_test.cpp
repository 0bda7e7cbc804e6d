// Discovery of managed systems and the managed-system group on the real configuration,
// the agents' statements answered by a scripted SQL path. The systems are the sample
// application's (its agents' names end with "::SAAGT"), made by a test class whose
// online test, update and local time each test scripts by system name: discovery's
// lines, errors, messages and background errors, the settings that shape it (unique
// names, DISCLITE), one system per name of a reply, the agent-level failures, and the
// group's update, discovery, local time, naming and checking level.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agents/config_agent.h"
#include "agents/managed_system.h"
#include "agents/managed_system_group.h"
#include "agents/system_discovery.h"
#include "foundation/exception.h"
#include "foundation/serialized_counter.h"
#include "foundation/thread_manager.h"
#include "database/audit_log.h"
#include "manager/background_error_queue.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/connection_set.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/sched_update_error_set.h"
#include "tests/support/capture_trace.h"
#include "tests/support/library_configuration.h"
#include "tests/support/real_configuration.h"
#include "tests/support/sample_system_maker.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scripted_sql_path.h"

namespace system_discovery_test {

using zebtest::RealConfiguration;
using zebtest::ScriptedSqlPath;
using Row = ScriptedSqlPath::Row;

constexpr int kApp = 5;                   // the sample application
constexpr int kSystemType = kApp * 4096;  // its managed systems
constexpr const char* kAgentName = "HOSTA::SAAGT";

unsigned wide(unsigned code) { return cmrc::wideIfBare(code); }

// What a system does when discovery or its group reaches it, by system name.
struct Script {
  std::mutex mutex;
  std::map<std::string, unsigned> offline;         // online test status (0: online)
  std::map<std::string, unsigned> updateCodes;     // update's answer
  std::map<std::string, unsigned> updateErrors;    // an error the update reports
  std::map<std::string, unsigned> updateThrows;    // the update throws this
  std::map<std::string, long> localTimes;          // absent: the system cannot tell
  std::vector<std::string> updated;                // names, in the order updated
  std::set<std::thread::id> updaters;              // the threads that ran updates
  std::vector<int> updateTypes;
  // The active session's ownership of the group while an update ran.
  std::vector<std::string> ownership;
  CMConfigHandle group;
  CMConfigItem* groupItem = nullptr;
  // What the group asked of its systems apart from updates (validation, contraction,
  // the connection scan, scheduled runs), in order, each with how the locks stood.
  std::vector<std::string> asked;
  std::set<std::string> foreign;                // systems of an affinity no session has
  std::set<std::string> walkThrows;              // the connection walk throws there
  std::map<std::string, int> contracts;          // contract's answer
  // Updates at once; a rendezvous makes each wait (bounded) until this many are inside.
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> arrivals{0};
  int rendezvous = 0;
  std::condition_variable arrived;

  unsigned find(const std::map<std::string, unsigned>& table, const std::string& name) {
    const auto found = table.find(name);
    return found != table.end() ? found->second : 0;
  }
};

Script* script = nullptr;

// A capturing sink that lets the test wait for a line another thread writes (bounded
// only so that a line never written fails the test instead of hanging it).
class AwaitingTraceSink : public zebtest::CapturingTraceSink {
 public:
  void write(std::string_view unit, std::string_view text) override {
    CapturingTraceSink::write(unit, text);
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_.notify_all();
  }
  bool await(std::string_view fragment) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return contains(fragment); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
};

// How a lock stands as another thread finds it, trying without waiting: "exclusive"
// (not even a shared hold is had), "shared" (only a shared one) or "free".
std::string heldAs(const std::function<bool(_LockRequestType)>& tryHold) {
  std::string seen;
  std::thread probe(
      [&] { seen = !tryHold(kLockShared) ? "exclusive" : !tryHold(kLockExclusive) ? "shared" : "free"; });
  probe.join();
  return seen;
}

class ScriptedSystem : public CMManagedSystem {
 public:
  explicit ScriptedSystem(const CMItemSpec& spec)
      : CMManagedSystem(spec.handle, spec.parent, spec.basedOn, spec.attributeText, spec.type, nullptr, kApp,
                        spec.modelInherited) {}

  RCMStatus isMgSysOnline() override {
    std::lock_guard<std::mutex> lock(script->mutex);
    const unsigned status = script->find(script->offline, name());
    return status == 0 ? RCMStatus(0) : RCMStatus(status, 444, 7);
  }
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*,
                  const unsigned*) override {
    const std::string me = name();
    const int now = ++script->inside;
    ++script->arrivals;
    for (int most = script->mostInside.load(); now > most && !script->mostInside.compare_exchange_weak(most, now);) {
    }
    unsigned code = 0;
    unsigned error = 0;
    unsigned thrown = 0;
    {
      std::unique_lock<std::mutex> lock(script->mutex);
      script->updated.push_back(me);
      script->updaters.insert(std::this_thread::get_id());
      script->updateTypes.push_back(type);
      if (CMSessionItem* session = getConfiguration()->sessions().getActiveSession()) {
        auto* user = dynamic_cast<CMUserSession*>(session);
        script->ownership.push_back(user->ownershipCount(script->group, kOwnExclusive) ? "exclusive"
                                    : user->ownershipCount(script->group, kOwnShared) ? "shared"
                                                                                        : "none");
      }
      script->arrived.notify_all();
      if (script->rendezvous > 0) {
        // Bounded only so that a broken thread limit fails instead of hanging.
        script->arrived.wait_for(lock, std::chrono::seconds(20),
                                 [] { return script->arrivals.load() >= script->rendezvous; });
      }
      code = script->find(script->updateCodes, me);
      error = script->find(script->updateErrors, me);
      thrown = script->find(script->updateThrows, me);
    }
    --script->inside;
    if (thrown != 0) throw CMException(CMReturnCode::_ReturnCode(thrown), 1);
    if (error != 0) {
      errors.insert(new CMDefError(getHandle(), static_cast<int>(wide(error)), 0, nullptr,
                                   CMDefError::kSeverityDefault, getResourceType(), getType(), 1, me.c_str()));
    }
    return code;
  }
  int getLocalTime(CMTime& time) override {
    std::lock_guard<std::mutex> lock(script->mutex);
    const auto found = script->localTimes.find(name());
    if (found == script->localTimes.end()) return 0;
    time = CMTime(std::int64_t{found->second});
    return 1;
  }
  const CMAffinity* getAffinity() const override {
    // A byte past every session's affinity: included in none.
    static const CMAffinity kForeign("00000000000000000000000000000000000000000000000001");
    return script->foreign.count(name()) != 0 ? &kForeign : CMManagedSystem::getAffinity();
  }
  void validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity severity) override {
    ask("validate " + std::to_string(static_cast<int>(severity)) + locks());
    errors.insert(new CMDefError(getHandle(), static_cast<int>(wide(6501)), 0, nullptr, CMDefError::kSeverityDefault,
                                 getResourceType(), getType(), 1, name().c_str()));
  }
  int contract(int flag) override {
    ask("contract " + std::to_string(flag));
    const auto found = script->contracts.find(name());
    return found != script->contracts.end() ? found->second : 0;
  }
  void prepareForConnectionScan() override { ask("prepare"); }
  void doneWithConnectionScan() override { ask("done"); }
  void getConnections(CMConnectionSet& connections, CMConfigItem*) override {
    ask("walk" + locks());
    if (script->walkThrows.count(name()) != 0) throw CMException(CMReturnCode::_ReturnCode(6500), 1);
    connections.insert(new CMConnection(this, script->groupItem, CMConnection::kNone));
  }
  int executeScheduledUpdate(CMScheduledUpdateItem*, CMTime&, CMTime&, int localTime, int, CMSchedUpdateErrorSet*,
                             int type) override {
    ask("run type " + std::to_string(type) + " local " + std::to_string(localTime));
    return 1;
  }

 private:
  std::string name() const { return getNameText(100); }
  void ask(const std::string& what) {
    std::lock_guard<std::mutex> lock(script->mutex);
    script->asked.push_back(what + " " + name());
  }
  // How another thread finds the cross-group lock and the group's lock.
  std::string locks() const {
    CMConfigurationPorts* configuration = getConfiguration();
    return " cross " + heldAs([configuration](_LockRequestType kind) {
             return CMCrossGroupHold(configuration, kind, kLockNoWait).result() == kLockGranted;
           }) +
           " group " + heldAs([](_LockRequestType kind) {
             return CMItemHold(*script->groupItem, kind, kLockNoWait).granted();
           });
  }
};

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() {
    script = &script_;
    real.setSqlPathFactory([this](const char*, CM_Log*) {
      auto path = std::make_unique<ScriptedSqlPath>();
      sql = path.get();
      return path;
    });
    restart();
    if (real->applications().getApplicationName(kApp) == nullptr) {
      zebtest::makeStoredItem(*real, nullptr, CMObjectType::kInstalledApplication,
                              "<100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>");
      restart();
    }
    EXPECT_NE(real->applications().getApplicationName(kApp), nullptr);
    EXPECT_TRUE(scripted_);
    setGlobal("UNIQSYS", "YES");
    group = real->items()
                .createNewItem({.type = CMObjectType(CMObjectType::kManagedSystemGroup), .checkAffinity = true})
                .item;
    EXPECT_NE(dynamic_cast<CMManagedSystemGroup*>(group), nullptr);
    group->rename("DISCOVERED");
    script_.group = group->getHandle();
    script_.groupItem = group;
  }
  ~DiscoveryTest() override {
    real->sessions().setActiveSession(nullptr);
    real.stop();
    script = nullptr;
  }

  void restart() {
    real.stop();
    CMConfiguration::Options options;
    options.itemMaker = [](const CMItemSpec& spec) -> CMConfigItem* {
      if (spec.type.getType() != CMObjectType::kManagedSystem) return nullptr;
      return new ScriptedSystem(spec);
    };
    real.start(options);
    ASSERT_EQ(real->isConfigOK(), 1);
    // The sample application (once installed and loaded) makes the systems discovery
    // asks for; these are scripted.
    scripted_ = systemMaker_.install([](const CMItemSpec& spec) -> CMConfigItem* { return new ScriptedSystem(spec); });
  }
  zebtest::SampleSystemMaker systemMaker_;
  bool scripted_ = false;

  void setGlobal(const char* name, const char* value) {
    ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable(name, value, "test"), 0u);
  }

  // The sample application's agent of that node, online with the platform type given.
  CMConfigAgent& onlineAgent(const char* node = kAgentName, int platform = 3) {
    CMConfigAgent* agent = CMConfigAgent::find(*real, node, kApp, 1);
    EXPECT_NE(agent, nullptr);
    sql->answerRows({Row{{"RC", "0"}, {"ATTRBLOB", "<27;0;1;" + std::to_string(platform) + ";>"}}});
    agent->bringOnline(1, "03.70.00", "HUB");
    EXPECT_EQ(agent->isOnline(), RCMStatus(0));
    return *agent;
  }

  static Row system(const std::string& name, const std::string& application = "SA", const std::string& rc = "0") {
    Row row{{"MGSYS", name}, {"CAPPL", application}};
    if (!rc.empty()) row["RC"] = rc;
    return row;
  }

  // The lines of a discovery, each as "name|agent|handle set|result|inserts".
  static std::vector<std::string> lines(const CMDiscoveredSystemTable& table) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < table.entries(); ++i) {
      const CMDiscoveredSystem& line = table.at(i);
      // The result as package/number.
      const std::string result =
          std::to_string(line.getResult().getPackageId()) + "/" + std::to_string(line.getResult().getErrorCode());
      texts.push_back(line.getName() + "|" + line.getAgentName() + "|" + (line.getHandle().isNull() ? "-" : "H") +
                      "|" + result + "|" + line.getSubText().c_str());
    }
    return texts;
  }

  std::vector<std::string> childNames() {
    std::vector<std::string> names;
    if (CMConfigItemSet* children = group->getChildren(1, nullptr)) {
      for (CMConfigItem* child : *children) names.push_back(child->getNameText(100));
    }
    return names;
  }

  std::vector<unsigned> backgroundCodes() {
    std::vector<unsigned> codes;
    while (auto error = real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr))
      codes.push_back(error->getReturnCode().code());
    return codes;
  }

  // Discovery through the agent into the group.
  void discover(CMConfigAgent& agent) { agent.discoverManagedSystems(errors, group, &counter, &table); }

  zebtest::ScopedSetting pluginDir_{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()};
  zebtest::ScopedItemClock clock_{CMTime(1'000'000)};
  Script script_;
  RealConfiguration real;
  ScriptedSqlPath* sql = nullptr;
  CMConfigItem* group = nullptr;
  CMDefErrorSet errors;
  CMSerializedCounter counter{0};
  CMDiscoveredSystemTable table;
};

TEST_F(DiscoveryTest, NewSystemsAreDefinedFilledAndReportedAndKnownOnesAreDuplicates) {
  CMConfigAgent& agent = onlineAgent();
  sql->answerRows({system("ALPHA"), system("BETA"), system("GAMMA")});
  script_.offline["BETA"] = 6110 + 1;  // not online: its status and the agent's codes
  script_.updateErrors["GAMMA"] = 6500;
  zebtest::CapturingTraceSink trace;

  discover(agent);

  EXPECT_EQ(static_cast<long>(counter), 3);
  EXPECT_EQ(childNames(), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
  const std::vector<std::string> found = lines(table);
  ASSERT_EQ(found.size(), 3u);
  // The resource threads end in any order.
  for (const std::string& expected :
       {std::string("ALPHA|HOSTA::SAAGT|H|66/6092|"), std::string("BETA|HOSTA::SAAGT|H|66/6111|444;7; ;BETA;HOSTA::SAAGT"),
        std::string("GAMMA|HOSTA::SAAGT|H|66/6500|GAMMA")}) {
    EXPECT_NE(std::find(found.begin(), found.end(), expected), found.end()) << expected;
  }
  // BETA's remote error and GAMMA's update error reach the caller.
  EXPECT_EQ(errors.entries(), 2u);
  EXPECT_EQ(trace.count("ZEBCM026I Successfully discovered configured system"), 3);
  // The systems are stored with their host, named by the system name, of the agent's platform.
  CMConfigItem* alpha = real->agents().systems.findManagedSystem("ALPHA", kApp);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->getResourceType(), CMResourceType(kSystemType));
  EXPECT_EQ(alpha->getAttributeSet().getAttributeValue(CMAttributeKey(11, 0)), "HOSTA");
  EXPECT_EQ(alpha->isInDatabase(), 1);
  EXPECT_EQ(alpha->doesActualObjectExists(), 1);
  EXPECT_EQ(dynamic_cast<CMManagedSystem*>(alpha)->getPlatformType(), 3);

  // A second discovery finds every system defined: nothing is made, nothing filled.
  CMDiscoveredSystemTable again;
  script_.updated.clear();
  agent.discoverManagedSystems(errors, group, &counter, &again);
  EXPECT_EQ(static_cast<long>(counter), 3);
  EXPECT_EQ(lines(again), (std::vector<std::string>{"ALPHA|HOSTA::SAAGT|-|66/6087|", "BETA|HOSTA::SAAGT|-|66/6087|",
                                                     "GAMMA|HOSTA::SAAGT|-|66/6087|"}));
  EXPECT_TRUE(script_.updated.empty());
  EXPECT_EQ(trace.count("ZEBCM027I Discovered duplicate system"), 3);
  EXPECT_EQ(sql->requestsOut(), 0);
}

// Rows that make no system: RC not 0 (the agent's failure, reported as any other), RC
// null (ignored), an unknown application code ("XN" is read as "VZ", which no application
// owns here), a name repeated in the reply.
TEST_F(DiscoveryTest, OneSystemPerNameAndRowsThatMakeNone) {
  CMConfigAgent& agent = onlineAgent();
  setGlobal("DISCLITE", "YES");
  sql->answerRows({system("SKIPPED", "SA", "8"), system("NULLRC", "SA", ""), system("TWICE"), system("OTHER", "XN"),
                   system("TWICE")});
  zebtest::CapturingTraceSink trace;

  discover(agent);

  EXPECT_EQ(lines(table), (std::vector<std::string>{"|HOSTA::SAAGT|-|66/6057|8;0;HOSTA::SAAGT",
                                                     "|HOSTA::SAAGT|-|66/6059|HOSTA::SAAGT;VZ",
                                                     "TWICE|HOSTA::SAAGT|-|66/6087|", "TWICE|HOSTA::SAAGT|H|66/6088|"}));
  EXPECT_EQ(childNames(), (std::vector<std::string>{"TWICE"}));
  EXPECT_EQ(static_cast<long>(counter), 1);
  EXPECT_TRUE(script_.updated.empty()) << "discovery light reads no resources";
  EXPECT_EQ(trace.count("ZEBCM006E Unsupported managed system type VZ received from RCA HOSTA::SAAGT"), 1);
  EXPECT_EQ(backgroundCodes(), (std::vector<unsigned>{wide(6057), wide(6059)}));
  // The failing row is the agent's failure; an unknown code is the row's alone.
  ASSERT_EQ(errors.entries(), 1u);
  EXPECT_EQ(dynamic_cast<CMDefError*>(errors.at(0))->getErrorType(), 0x4217DFu);
  EXPECT_EQ(agent.isOnline(), RCMStatus(0));
}

TEST_F(DiscoveryTest, NamesNotUniqueCarryTheHostPartOnlyInTheDisplayName) {
  CMConfigAgent& agent = onlineAgent();
  setGlobal("UNIQSYS", "NO");
  setGlobal("DISCLITE", "YES");
  sql->answerRows({system("QM1")});

  discover(agent);

  EXPECT_EQ(lines(table), (std::vector<std::string>{"HOSTA:QM1|HOSTA::SAAGT|H|66/6088|"}));
  ASSERT_EQ(childNames().size(), 1u);
  CMConfigItem* made = group->getChildren(1, nullptr)->at(0);
  EXPECT_EQ(made->getAttributeSet().getAttributeValue(CMAttributeKey(11, 0)), "HOSTA");
}

// The agent-level failures: each a line without a name, an error for the agent and a
// background error; the request goes back to its pool on every path.
TEST_F(DiscoveryTest, AgentLevelFailuresReportOnceAndMakeNothing) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSqlPath&)> fault;
    unsigned line;
    bool offlineAfter;
  };
  const std::vector<Case> cases = {
      {"no request", [](ScriptedSqlPath& path) { path.setNoRequest(true); }, 6055, false},
      {"open fails", [](ScriptedSqlPath& path) { path.setOpenStatus(9); }, 6056, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMConfigAgent& agent = onlineAgent();
    sql->answerRows({system("ALPHA")});
    c.fault(*sql);
    CMDiscoveredSystemTable own;
    CMDefErrorSet failures;
    agent.discoverManagedSystems(failures, group, &counter, &own);
    EXPECT_EQ(lines(own), (std::vector<std::string>{"|HOSTA::SAAGT|-|66/" + std::to_string(c.line) + "|"}));
    ASSERT_EQ(failures.entries(), 1u);
    EXPECT_EQ(failures.at(0)->getHandle(), agent.getHandle());
    EXPECT_EQ(dynamic_cast<CMDefError*>(failures.at(0))->getErrorType(), 0x4217DFu);
    EXPECT_EQ(backgroundCodes(), (std::vector<unsigned>{wide(c.line)}));
    EXPECT_EQ(agent.isOnline() == RCMStatus(0), !c.offlineAfter);
    EXPECT_TRUE(childNames().empty());
    EXPECT_EQ(sql->requestsOut(), 0);
    sql->setNoRequest(false);
    sql->setOpenStatus(0);
  }
}

TEST_F(DiscoveryTest, AFetchErrorPartWayKeepsTheSystemsReadAndTakesTheAgentOffline) {
  CMConfigAgent& agent = onlineAgent();
  setGlobal("DISCLITE", "YES");
  sql->answerRows({system("ALPHA"), system("BETA")});
  sql->setEndStatus(302);

  discover(agent);

  EXPECT_EQ(childNames(), (std::vector<std::string>{"ALPHA", "BETA"}));
  EXPECT_NE(agent.isOnline(), RCMStatus(0));
  EXPECT_EQ(sql->requestsOut(), 0);
}

TEST_F(DiscoveryTest, QuietCasesReportNothing) {
  // An offline agent, and an agent whose name lacks its application's suffix.
  CMConfigAgent* offline = CMConfigAgent::find(*real, "HOSTB::SAAGT", kApp, 1);
  ASSERT_NE(offline, nullptr);
  CMConfigAgent& unsuffixed = onlineAgent("HOSTC");
  sql->answerRows({system("ALPHA")});
  zebtest::CapturingTraceSink trace;
  for (CMConfigAgent* agent : {offline, &unsuffixed}) {
    discover(*agent);
  }
  EXPECT_EQ(table.entries(), 0u);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_TRUE(childNames().empty());
  EXPECT_TRUE(backgroundCodes().empty());
  EXPECT_EQ(trace.count("ZEBCM0"), 0);
}

TEST_F(DiscoveryTest, AnExceptionOfAResourceThreadIsItsSystemsLineAndABackgroundError) {
  CMConfigAgent& agent = onlineAgent();
  sql->answerRows({system("ALPHA")});
  script_.updateThrows["ALPHA"] = 6500;
  discover(agent);
  EXPECT_EQ(lines(table), (std::vector<std::string>{"ALPHA|HOSTA::SAAGT|H|66/6500|"}));
  EXPECT_EQ(backgroundCodes(), (std::vector<unsigned>{wide(6500)}));
}

// Platform 10 fills one new system at a time; any other platform runs them together
// (each update waits until all three are inside).
TEST_F(DiscoveryTest, ResourceThreadsRunOneAtATimeForPlatformTenOnly) {
  for (const int platform : {3, 10}) {
    SCOPED_TRACE(platform);
    CMConfigAgent& agent = onlineAgent(platform == 10 ? "HOSTT::SAAGT" : kAgentName, platform);
    const std::string prefix = platform == 10 ? "T" : "P";
    sql->answerRows({system(prefix + "1"), system(prefix + "2"), system(prefix + "3")});
    script_.mostInside = 0;
    script_.arrivals = 0;
    script_.rendezvous = platform == 10 ? 0 : 3;
    discover(agent);
    EXPECT_EQ(script_.mostInside.load(), platform == 10 ? 1 : 3);
  }
}

TEST_F(DiscoveryTest, TheAutoDiscoverGroupIsMadeOnceAndFoundAfterwards) {
  CMConfigAgent& agent = onlineAgent();
  CMConfigItem* made = agent.getAutoDiscoverGroup();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getNameText(100), "$AutoDiscover");
  EXPECT_EQ(made->isInDatabase(), 1);
  EXPECT_EQ(agent.getAutoDiscoverGroup(), made);
}

// With AutoDiscover FIRST an agent's first contact discovers, on a thread of its own,
// into the auto-discover group.
TEST_F(DiscoveryTest, AnAgentsFirstContactDiscoversIntoTheAutoDiscoverGroup) {
  setGlobal("AutoDiscover", "FIRST");
  setGlobal("DISCLITE", "YES");
  CMConfigAgent* agent = CMConfigAgent::find(*real, kAgentName, kApp, 1);
  ASSERT_NE(agent, nullptr);
  // One reply serves the properties exchange and the discovery statement.
  sql->answerRows({Row{{"RC", "0"}, {"ATTRBLOB", "<27;0;1;3;>"}, {"MGSYS", "AUTO1"}, {"CAPPL", "SA"}}});
  AwaitingTraceSink trace;
  agent->bringOnline(1, "03.70.00", "HUB");
  ASSERT_TRUE(trace.await("ZEBCM051I 1 configured systems autodiscovered from agent HOSTA::SAAGT"));
  CMConfigItem* autoGroup = agent->getAutoDiscoverGroup();
  ASSERT_NE(autoGroup, nullptr);
  CMConfigItemSet* children = autoGroup->getChildren(1, nullptr);
  ASSERT_NE(children, nullptr);
  ASSERT_EQ(children->entries(), 1u);
  EXPECT_EQ(children->at(0)->getNameText(100), "AUTO1");
}

// ---- The managed-system group ----

class SystemGroupTest : public DiscoveryTest {
 protected:
  CMConfigItem* child(const std::string& name) {
    CMConfigItem* item = zebtest::makeStoredItem(*real, group, CMObjectType::kManagedSystem,
                                                 "<3;0;1;" + name + ";>", nullptr, kSystemType);
    EXPECT_NE(item, nullptr);
    item->rename(name.c_str());
    return item;
  }
  // A session bound to the calling thread, in update mode unless told otherwise, with
  // the affinity of every application: a group reaches only the items whose
  // application's affinity the session has, so a client always works through one.
  CMUserSession& logon(int mode = 1) {
    CMConfigHandle handle;
    EXPECT_EQ(real->sessions().manager().defineNewSession("ann", handle, nullptr, 0), 0u);
    auto* session = dynamic_cast<CMUserSession*>(real->sessions().manager().findSession(handle));
    session->setMode(mode);
    session->setAffinity(CMAffinity("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
    real->sessions().setActiveSession(session);
    return *session;
  }
};

TEST_F(SystemGroupTest, AnUpdateRunsEveryChildAndAnswersTheFirstFailure) {
  logon();
  for (const char* name : {"S1", "S2", "S3"}) child(name);
  script_.updateCodes["S2"] = wide(6500);
  script_.updateErrors["S2"] = 6501;
  script_.rendezvous = 3;  // all three at once

  const unsigned code = group->update(errors, 2, nullptr, nullptr, nullptr, nullptr);

  EXPECT_EQ(code, wide(6500));
  EXPECT_EQ(script_.updated.size(), 3u);
  EXPECT_EQ(script_.mostInside.load(), 3);
  ASSERT_EQ(errors.entries(), 1u) << "the failing child's own error only";
  EXPECT_EQ(dynamic_cast<CMDefError*>(errors.at(0))->getErrorType(), wide(6501));
  EXPECT_EQ(script_.updateTypes, (std::vector<int>{2, 2, 2}));
}

// The manager's limit is the update's width: that many workers share the children,
// each updating one after another, so no thread is made per child.
TEST_F(SystemGroupTest, AsManyWorkersAsTheLimitShareTheChildren) {
  zebtest::ScopedSetting limit("ZEB_MAX_TM_THREADS", "2");
  CMThreadManager::forgetDefaultMaxExecutingThreads();
  logon();
  for (const char* name : {"S1", "S2", "S3", "S4", "S5"}) child(name);
  script_.updateCodes["S4"] = wide(6500);
  script_.rendezvous = 2;  // both workers at once
  const unsigned code = group->update(errors, 2, nullptr, nullptr, nullptr, nullptr);
  CMThreadManager::forgetDefaultMaxExecutingThreads();
  EXPECT_EQ(code, wide(6500));
  std::vector<std::string> updated = script_.updated;
  std::sort(updated.begin(), updated.end());
  EXPECT_EQ(updated, (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5"})) << "a failure stops no worker";
  EXPECT_EQ(script_.mostInside.load(), 2);
  EXPECT_EQ(script_.updaters.size(), 2u);
}

TEST_F(SystemGroupTest, AChildsFailureIsNeverReportedAsTheGroups) {
  logon();
  child("S1");
  script_.updateCodes["S1"] = wide(6500);  // no error of its own
  EXPECT_EQ(group->update(errors, 2, nullptr, nullptr, nullptr, nullptr), wide(6500));
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(SystemGroupTest, AnExceptionOfAChildIsAFailure) {
  logon();
  CMConfigItem* s1 = child("S1");
  child("S2");
  script_.updateThrows["S1"] = 6500;
  EXPECT_EQ(group->update(errors, 2, nullptr, nullptr, nullptr, nullptr), wide(6500));
  ASSERT_EQ(errors.entries(), 1u);
  EXPECT_EQ(errors.at(0)->getHandle(), s1->getHandle());
  EXPECT_EQ(backgroundCodes(), (std::vector<unsigned>{wide(6500)}));
}

TEST_F(SystemGroupTest, OwnershipFollowsTheUpdateType) {
  child("S1");
  logon();
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "exclusive"}, {2, "shared"}, {3, "shared"}, {8, "exclusive"}, {9, "exclusive"}, {4, "shared"}};
  for (const auto& [type, kind] : cases) {
    script_.ownership.clear();
    EXPECT_EQ(group->update(errors, type, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(script_.ownership, (std::vector<std::string>{kind})) << type;
    EXPECT_EQ(group->isOwned(), 0) << "given back after the update of type " << type;
  }
}

TEST_F(SystemGroupTest, RefusalsStartNothing) {
  const auto before = static_cast<unsigned>(group->getVersionNumber());
  child("S1");
  // A session that may not own exclusively: refused for type 1.
  CMUserSession& session = logon(0);
  unsigned code = group->update(errors, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(code, cmrc::wide(cmrc::kModeForbidsExclusive));
  ASSERT_EQ(errors.entries(), 1u);
  EXPECT_EQ(errors.at(0)->getHandle(), group->getHandle());
  // A stale version.
  session.setMode(1);
  EXPECT_EQ(group->update(errors, 2, nullptr, nullptr, nullptr, &before), wide(6003));
  EXPECT_TRUE(script_.updated.empty());
  // A group without children asks for nothing, not even ownership.
  CMConfigItem* empty =
      real->items()
          .createNewItem({.type = CMObjectType(CMObjectType::kManagedSystemGroup), .checkAffinity = true})
          .item;
  session.setMode(0);
  CMDefErrorSet none;
  EXPECT_EQ(empty->update(none, 1, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(SystemGroupTest, LocalTimeIsTheLatestOnlyWhenEverySystemTellsIt) {
  child("S1");
  child("S2");
  script_.localTimes["S1"] = 36000;  // 10:00
  script_.localTimes["S2"] = 36300;  // 10:05
  CMTime time(std::int64_t{7});
  EXPECT_EQ(group->getLocalTime(time), 1);
  EXPECT_EQ(time, CMTime(std::int64_t{36300}));
  script_.localTimes.erase("S1");  // unreachable
  CMTime kept(std::int64_t{7});
  EXPECT_EQ(group->getLocalTime(kept), 0);
  EXPECT_EQ(kept, CMTime(std::int64_t{7}));
}

TEST_F(SystemGroupTest, DiscoveryRunsThroughTheOnlineAgentsOnly) {
  logon();
  const auto before = static_cast<unsigned>(group->getVersionNumber());
  CMConfigAgent& online = onlineAgent();
  CMConfigAgent* offline = CMConfigAgent::find(*real, "HOSTB::SAAGT", kApp, 1);
  ASSERT_NE(offline, nullptr);
  setGlobal("DISCLITE", "YES");
  sql->answerRows({system("ALPHA"), system("BETA")});
  CMReturnCode rc;
  EXPECT_EQ(group->discoverManagedSystems(errors, &rc, nullptr, &table), 2);
  EXPECT_EQ(rc.code(), 0u);
  const std::vector<std::string> found = lines(table);
  ASSERT_EQ(found.size(), 2u);
  for (const std::string& line : found) EXPECT_NE(line.find("|" + online.getNameText(100) + "|"), std::string::npos);
  // Made for the client's session as without one: named, with the agent's host.
  CMConfigItem* alpha = real->agents().systems.findManagedSystem("ALPHA", kApp);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->getAttributeSet().getAttributeValue(CMAttributeKey(11, 0)), "HOSTA");
  EXPECT_EQ(dynamic_cast<CMManagedSystem*>(alpha)->findConfigAgent(0), &online);
  // A stale version: the code with the group's name, nothing discovered.
  CMDefErrorSet refused;
  EXPECT_EQ(group->discoverManagedSystems(refused, &rc, &before, nullptr), 0);
  EXPECT_EQ(rc.code(), wide(6003));
  ASSERT_EQ(refused.entries(), 1u);
  EXPECT_STREQ(refused.at(0)->getSubText()->c_str(), "DISCOVERED");
}

// A group whose access check refuses Full access while told to, and records what it is asked.
class GuardedGroup : public CMManagedSystemGroup {
 public:
  using CMManagedSystemGroup::CMManagedSystemGroup;
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    asked.push_back(access);
    return refuse && access == CMAuthorizationRequest::kAccessFull ? wide(6095) : 0;
  }
  bool refuse = true;
  std::vector<int> asked;
};

TEST_F(SystemGroupTest, TheCheckingLevelChangesOnlyWithFullAccess) {
  GuardedGroup guarded(CMConfigHandle(), nullptr, "<2;0;1;GUARDED;>", real.get());
  CMAttribute level(CMAttributeKey(CMManagedSystemGroup::kAuthorizationLevel, 0));
  level.setValue(4L);
  EXPECT_EQ(guarded.setAttribute(level, 0, 0, nullptr), wide(6095));
  EXPECT_EQ(guarded.getAuthGranularity(), CMAuthorizationRequest::kGranularityManagedSystem) << "the default, kept";
  EXPECT_EQ(guarded.asked, (std::vector<int>{CMAuthorizationRequest::kAccessFull}));
  // The description asks nothing.
  CMAttribute description(CMAttributeKey(CMManagedSystemGroup::kDescription, 0));
  description.setValue("systems of the east");
  EXPECT_EQ(guarded.setAttribute(description, 0, 0, nullptr), 0u);
  EXPECT_EQ(guarded.asked.size(), 1u);
  guarded.refuse = false;
  EXPECT_EQ(guarded.setAttribute(level, 0, 0, nullptr), 0u);
  EXPECT_EQ(guarded.getAuthGranularity(), CMAuthorizationRequest::kGranularitySystemGroup);
}

TEST_F(SystemGroupTest, ANewGroupIsNamedAndDefaultsItsCheckingLevel) {
  group->nameNewObject();
  EXPECT_EQ(group->getNameText(100), CMManagedSystemGroup::kNewName);
  EXPECT_EQ(group->getAuthGranularity(), CMAuthorizationRequest::kGranularityManagedSystem);
  EXPECT_EQ(group->getConfigAuthLevel(), CMAuthorizationRequest::kGranularitySystemGroup);
  EXPECT_EQ(group->canBeImportedWithin(CMObjectType(CMObjectType::kManagedSystem), CMResourceType(0)), 1);
  EXPECT_EQ(group->canBeImportedWithin(CMObjectType(CMObjectType::kResource), CMResourceType(0)), 0);
}

// The connection scan: the systems the session may see are prepared, walked by the base
// (last to first) and told they are done, under both locks shared; the locks and the
// scans end however the walk ends.
TEST_F(SystemGroupTest, AConnectionScanBracketsTheVisibleSystemsAndEndsOnEveryPath) {
  logon();
  for (const char* name : {"S1", "S2", "S3"}) child(name);
  const std::string held = " cross shared group shared ";
  struct Case {
    const char* what;
    std::set<std::string> foreign;
    std::set<std::string> walkThrows;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"every system",
       {},
       {},
       {"prepare S1", "prepare S2", "prepare S3", "walk" + held + "S3", "walk" + held + "S2", "walk" + held + "S1",
        "done S1", "done S2", "done S3"}},
      {"an affinity the session lacks", {"S2"}, {}, {"prepare S1", "prepare S3", "walk" + held + "S3",
                                                     "walk" + held + "S1", "done S1", "done S3"}},
      {"the walk throws",
       {},
       {"S2"},
       {"prepare S1", "prepare S2", "prepare S3", "walk" + held + "S3", "walk" + held + "S2", "done S1", "done S2",
        "done S3"}},
  };
  for (const Case& c : cases) {
    script_.asked.clear();
    script_.foreign = c.foreign;
    script_.walkThrows = c.walkThrows;
    CMConnectionSet connections;
    bool thrown = false;
    try {
      group->getConnections(connections, group);
    } catch (const CMException&) {
      thrown = true;
    }
    EXPECT_EQ(thrown, !c.walkThrows.empty()) << c.what;
    EXPECT_EQ(script_.asked, c.asked) << c.what;
    EXPECT_EQ(heldAs([&](_LockRequestType kind) {
                return CMCrossGroupHold(real.get(), kind, kLockNoWait).result() == kLockGranted;
              }),
              "free")
        << c.what;
    EXPECT_EQ(heldAs([&](_LockRequestType kind) { return CMItemHold(*group, kind, kLockNoWait).granted(); }), "free")
        << c.what;
  }
}

TEST_F(SystemGroupTest, ValidationAsksEveryChildWithTheCrossGroupLockHeldAlone) {
  logon();
  child("S1");
  child("S2");
  CMDefErrorSet found;
  group->validate(found, nullptr, CMDefError::_Severity(2));
  EXPECT_EQ(script_.asked, (std::vector<std::string>{"validate 2 cross exclusive group shared S1",
                                                     "validate 2 cross exclusive group shared S2"}));
  ASSERT_EQ(found.entries(), 2u) << "each child's errors reach the caller";
  EXPECT_EQ(heldAs([&](_LockRequestType kind) {
              return CMCrossGroupHold(real.get(), kind, kLockNoWait).result() == kLockGranted;
            }),
            "free");
  EXPECT_EQ(heldAs([&](_LockRequestType kind) { return CMItemHold(*group, kind, kLockNoWait).granted(); }), "free");
}

// Every child present is asked, whatever the others answered; the group answers 1 when
// any contracted.
TEST_F(SystemGroupTest, ContractionAsksEveryChildAndTellsWhetherAnyContracted) {
  for (const char* name : {"S1", "S2", "S3"}) child(name);
  struct Case {
    std::map<std::string, int> answers;
    int expected;
  };
  const std::vector<Case> cases = {
      {{}, 0}, {{{"S1", 1}}, 1}, {{{"S3", 1}}, 1}, {{{"S1", 1}, {"S2", 1}, {"S3", 1}}, 1}};
  for (const Case& c : cases) {
    script_.asked.clear();
    script_.contracts = c.answers;
    EXPECT_EQ(group->contract(1), c.expected) << c.answers.size();
    EXPECT_EQ(script_.asked, (std::vector<std::string>{"contract 1 S1", "contract 1 S2", "contract 1 S3"}));
  }
}

// Update types 1, 2, 3, 8, 9 and 10 run on each child (through a selection group of the
// children); validation (4) is the group's own, as for any item. The local-clock flag
// travels along and never chooses the way.
TEST_F(SystemGroupTest, AScheduledRunOfAnUpdateGoesToTheChildrenAndAValidationStaysWithTheGroup) {
  logon();
  child("S1");
  child("S2");
  for (const int localTime : {0, 1}) {
    for (const int type : {1, 2, 3, 8, 9, 10}) {
      script_.asked.clear();
      CMTime start(0);
      CMTime end(0);
      EXPECT_EQ(group->executeScheduledUpdate(nullptr, start, end, localTime, 0, nullptr, type), 1) << type;
      std::vector<std::string> asked = script_.asked;
      std::sort(asked.begin(), asked.end());
      const std::string run = "run type " + std::to_string(type) + " local " + std::to_string(localTime);
      EXPECT_EQ(asked, (std::vector<std::string>{run + " S1", run + " S2"})) << type;
    }
    script_.asked.clear();
    CMTime start(0);
    CMTime end(0);
    CMSchedUpdateErrorSet found;
    EXPECT_EQ(group->executeScheduledUpdate(nullptr, start, end, localTime, 0, &found, 4), 0)
        << "the children's validation errors fail it";
    EXPECT_EQ(script_.asked, (std::vector<std::string>{"validate 0 cross exclusive group shared S1",
                                                       "validate 0 cross exclusive group shared S2"}));
    EXPECT_EQ(found.entries(), 2u);
  }
  EXPECT_EQ(real->directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), nullptr)
      << "no selection group is left";
  // A group without children has nothing to run.
  CMConfigItem* empty =
      real->items()
          .createNewItem({.type = CMObjectType(CMObjectType::kManagedSystemGroup), .checkAffinity = true})
          .item;
  CMTime start(0);
  CMTime end(0);
  EXPECT_EQ(empty->executeScheduledUpdate(nullptr, start, end, 0, 0, nullptr, 2), 0);
}

// Each system discovery makes is audited once, with its name; a system found again is not.
TEST_F(SystemGroupTest, EverySystemDiscoveryMakesIsAuditedOnce) {
  logon();
  CMAuditLog* log = real->store().getAuditLog();
  ASSERT_NE(log, nullptr);
  auto discovered = [&] {
    CMAuditLog::Records records;
    log->getRecordsMatching(CMAttributeSet(), nullptr, nullptr, records);
    std::vector<std::string> names;
    for (const auto& record : records) {
      if (record->getAction() == 13) names.push_back(record->getObjName());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  onlineAgent();
  setGlobal("DISCLITE", "YES");
  sql->answerRows({system("ALPHA"), system("BETA")});
  EXPECT_EQ(group->discoverManagedSystems(errors, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(discovered(), (std::vector<std::string>{"ALPHA", "BETA"}));
  sql->answerRows({system("ALPHA"), system("BETA"), system("GAMMA")});
  EXPECT_EQ(group->discoverManagedSystems(errors, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(discovered(), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
}

}  // namespace system_discovery_test
