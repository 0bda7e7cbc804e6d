// The queue manager and its real counterpart: the push of the connect attributes at the
// online check, the attributes sent with start and create, whether the real queue manager
// may be started or created, system objects deleted during an update, and the agent's
// answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent_exchange.h"
#include "agents/config_agent.h"
#include "agents/rc_update_set.h"
#include "foundation/rcm_status.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/fake_background.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_config_agent.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_real_test {

using zebtest::handleOf;

std::string app(int number, const std::string& value) { return zebtest::attributeText(static_cast<short>(number), 1, {value}); }
std::string hostName(const std::string& host) { return zebtest::attributeText(11, 0, {host}); }

// The set's attributes as "number=value", sorted (none: "number=").
std::vector<std::string> lines(CMAttributeSet& set) {
  std::vector<std::string> out;
  CMAttributeSetIterator walk(set, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    std::string value;
    if (attribute->getCount() > 0) attribute->getValue(value, 0);
    out.push_back(std::to_string(attribute->getApplAttrKey()) + "=" + value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A queue manager whose actions on the real side are recorded and answer as the test says,
// and whose definitions taken from the real side are recorded.
class Probe : public CMQueueManager {
 public:
  using CMQueueManager::CMQueueManager;
  using CMQueueManager::pushConnectAttributes;
  // Online, as its agent stand-in answers; the push is run by the tests themselves.
  RCMStatus isMgSysOnline() override { return RCMStatus(0); }
  unsigned performActionOnActual(const CMConfigItem&, CMDefErrorSet& errors, int action, const CMAttributeSet& input,
                                 CMAttributeSet&, CMRCActionSet*) override {
    CMAttributeSet copy(input);
    pushes.push_back({action, lines(copy)});
    if (errorCode != 0) {
      errors.insert(new CMDefError(getHandle(), static_cast<int>(errorCode), 0, nullptr, CMDefError::kSeverityDefault,
                                   CMResourceType(0), CMObjectType(0), 0));
    }
    return answer;
  }
  // In place of the framework's resource update: what the test runs while the update of
  // the real side is under way.
  unsigned updateResource(CMDefErrorSet&, int, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*, int*) override {
    if (during) during();
    return 0;
  }
  // The system commands the agent would be sent, answered as the test says.
  RCMStatus sendSysCommand(int kind) override {
    commands.push_back(kind);
    return commandAnswer;
  }
  unsigned createDefinedFromActual(const CMConfigItem& actual, CMDefErrorSet&, CMConfigItem*& created) override {
    redefined.push_back(actual.getResourceNameText(100));
    created = nullptr;
    return 0;
  }
  struct Push {
    int action;
    std::vector<std::string> attributes;
  };
  std::vector<Push> pushes;
  std::vector<std::string> redefined;
  std::function<void()> during;
  std::vector<int> commands;
  RCMStatus commandAnswer;
  unsigned answer = 0;
  unsigned errorCode = 0;
};

using EmptyAgent = zebtest::EmptyAgentExchange;

class RealQueueManager : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  ~RealQueueManager() override {
    probes_.clear();
    agents_.clear();
  }
  // A queue manager on `host` with the attribute text, served by the application's agent
  // of that host at `agentVersion`.
  Probe& probe(const std::string& host, const std::string& text, const std::string& agentVersion = "03.50.00") {
    agents_.push_back(std::make_unique<CMVZConfigAgent>(
        handleOf(CMObjectType::kConfigAgent, nextId()),
        ("<20;0;1;" + host + "*;>" + zebtest::attributeText(28, 0, {agentVersion})).c_str(), &ports));
    directory.addRoot(agents_.back().get());
    probes_.push_back(std::make_unique<Probe>(handleOf(CMObjectType::kManagedSystem, nextId()), nullptr, nullptr,
                                              (app(2015, "QM." + host) + hostName(host) + text).c_str(), &ports, 1,
                                              0));
    directory.registerItem(probes_.back().get());
    return *probes_.back();
  }

  zebtest::FakeBackground& background = ports.buildBackground();

 private:
  std::vector<std::unique_ptr<CMVZConfigAgent>> agents_;
  std::vector<std::unique_ptr<Probe>> probes_;
};

// The connect attributes go to the agent once while they stay the same, again when they
// change; an agent before 03.50.00 has no action table and gets none.
TEST_F(RealQueueManager, ConnectAttributesArePushedOnceWhileUnchanged) {
  Probe& system = probe("hosta", app(3833, "1"));
  system.pushConnectAttributes();
  system.pushConnectAttributes();
  ASSERT_EQ(system.pushes.size(), 1u);
  EXPECT_EQ(system.pushes[0].action, 5);
  // NOPCF as set, REPLYQPRFX and SUPDYNQ as the queue manager's defaults give them.
  EXPECT_EQ(system.pushes[0].attributes, (std::vector<std::string>{"3808=0", "3809=VOR.ORX.V370.QUEUE", "3833=1"}));
  CMAttributeSet pushed = system.pushedConnectAttributes();
  EXPECT_EQ(lines(pushed), system.pushes[0].attributes);
  ASSERT_EQ(system.changeAttribute([] {
    CMAttribute prefix(3809, 1);
    prefix.setValue("REPLY.");
    return prefix;
  }(), {.last = true}).code(), 0u);
  system.pushConnectAttributes();
  ASSERT_EQ(system.pushes.size(), 2u);
  EXPECT_EQ(system.pushes[1].attributes, (std::vector<std::string>{"3808=0", "3809=REPLY.", "3833=1"}));
  EXPECT_EQ(background.backgroundErrorCount(), 0);

  Probe& old = probe("hostb", app(3833, "1"), "03.49.99");
  old.pushConnectAttributes();
  EXPECT_TRUE(old.pushes.empty());
  CMAttributeSet none = old.pushedConnectAttributes();
  EXPECT_TRUE(none.isEmpty()) << "nothing counts as pushed";
}

// A push that fails, by its code or by an error it brings back, is posted as a background
// error and is not remembered: the next check pushes again.
TEST_F(RealQueueManager, AFailedPushIsPostedAndPushedAgain) {
  struct Case {
    const char* name;
    unsigned answer;
    unsigned errorCode;
    unsigned posted;
  };
  const Case cases[] = {{"a failing code", 0x4217A7, 0, 0x4217A7}, {"an error back", 0, 0x841770, 0x841770}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe& system = probe(std::string("host-") + (c.answer != 0 ? "code" : "error"), "");
    system.answer = c.answer;
    system.errorCode = c.errorCode;
    const int before = background.backgroundErrorCount();
    system.pushConnectAttributes();
    EXPECT_EQ(background.backgroundErrorCount(), before + 1);
    EXPECT_EQ(static_cast<unsigned>(background.backgroundErrors().back().first.getReturnCode().code()), c.posted);
    CMAttributeSet pushed = system.pushedConnectAttributes();
    EXPECT_TRUE(pushed.isEmpty());
    system.answer = 0;
    system.errorCode = 0;
    system.pushConnectAttributes();
    EXPECT_EQ(system.pushes.size(), 2u) << "pushed again";
    system.pushConnectAttributes();
    EXPECT_EQ(system.pushes.size(), 2u) << "then remembered";
  }
}

// Start and creation attributes, and the connect attributes of a queue manager whose
// configuration security is handled.
TEST_F(RealQueueManager, AttributesOfTheSystemCommands) {
  Probe& unix = probe("hostu", app(32, "3") + app(3830, "1") + app(3790, "TRIG.Q") + app(3837, "1") +
                                   app(3820, "4096") + app(3815, "$DATA") + app(2015, "QM.U"));
  CMAttributeSet start;
  unix.getStartAttribute(start);
  // Each start attribute, set or defaulted.
  EXPECT_EQ(lines(start), (std::vector<std::string>{"3790=TRIG.Q", "3791=2", "3824=SYSTEM.CHANNEL.INITQ", "3825=2",
                                                    "3827=2", "3828=1414", "3830=1"}));
  CMAttributeSet create;
  unix.getCreateAttribute(create);
  const std::vector<std::string> created = lines(create);
  // The log size is a creation attribute here, the NonStop volume is not.
  EXPECT_TRUE(std::find(created.begin(), created.end(), "3820=4096") != created.end());
  EXPECT_TRUE(std::find(created.begin(), created.end(), "3837=1") != created.end());
  EXPECT_TRUE(std::find(created.begin(), created.end(), "3815=$DATA") == created.end());

  Probe& nonStop = probe("hostn", app(32, "13") + app(3815, "$DATA") + app(3820, "4096"));
  CMAttributeSet nonStopCreate;
  nonStop.getCreateAttribute(nonStopCreate);
  const std::vector<std::string> nonStopLines = lines(nonStopCreate);
  EXPECT_TRUE(std::find(nonStopLines.begin(), nonStopLines.end(), "3815=$DATA") != nonStopLines.end());
  EXPECT_TRUE(std::find(nonStopLines.begin(), nonStopLines.end(), "3820=4096") == nonStopLines.end());

  Probe& mainframe = probe("hostm", app(32, "1"));
  CMAttributeSet none;
  mainframe.getCreateAttribute(none);
  EXPECT_TRUE(none.isEmpty());
}

// Whether the real queue manager may be started or created.
TEST_F(RealQueueManager, StartAndCreateFollowTheSwitchesExceptWhereNeverAllowed) {
  struct Case {
    const char* name;
    std::string text;
    int may;
    unsigned status;  // left as it was (77) when allowed or switched off
  };
  const Case cases[] = {
      {"switched on", app(32, "3") + app(3839, "1") + app(3836, "1"), 1, 77},
      {"switched off", app(32, "3") + app(3839, "0") + app(3836, "0"), 0, 77},
      {"no switch", app(32, "3"), 0, 77},
      {"unknown level follows the switch", app(32, "11") + app(3839, "1") + app(3836, "1"), 1, 77},
      {"the mainframe never", app(32, "1") + app(3839, "1") + app(3836, "1"), 0, 0},
      {"level bit 0x10 never", app(32, "3") + app(2814, "16") + app(3839, "1") + app(3836, "1"), 0, 0},
      {"a level without the bit", app(32, "3") + app(2814, "32") + app(3839, "1") + app(3836, "1"), 1, 77},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe& system = probe("host" + std::to_string(++n), c.text);
    RCMStatus start(77);
    EXPECT_EQ(system.canBeStarted(start), c.may);
    EXPECT_EQ(start.getStatus(), c.status == 0 ? 6083u : 77u);
    RCMStatus create(77);
    EXPECT_EQ(system.canBeCreated(create), c.may);
    EXPECT_EQ(create.getStatus(), c.status == 0 ? 6084u : 77u);
  }
  Probe& system = probe("hostz", "");
  RCMStatus stopped(6110, 8, 2059);
  RCMStatus absent(6110, 8, 2058);
  RCMStatus other(6111, 8, 2059);
  EXPECT_EQ(system.isMgSysUnavailable(stopped), 1);
  EXPECT_EQ(system.isMgSysNonexistent(stopped), 0);
  EXPECT_EQ(system.isMgSysNonexistent(absent), 1);
  EXPECT_EQ(system.isMgSysUnavailable(absent), 0);
  EXPECT_EQ(system.isMgSysUnavailable(other), 0);
}

TEST_F(RealQueueManager, SystemResourcesAndTheCCSIDRule) {
  struct Name {
    const char* name;
    int system;
  };
  for (const Name& n : {Name{"SYSTEM.DEFAULT.LOCAL.QUEUE", 1}, Name{"SYSTEM.X", 1}, Name{"SYSTEM.", 0},
                        Name{"SYSTEM", 0}, Name{"system.x", 0}, Name{"APP.SYSTEM.X", 0}}) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(CMQueueManager::isSystemResource(n.name), n.system);
  }
  struct Case {
    std::string text;
    int actualOnly;
  };
  const Case cases[] = {
      {app(32, "3") + app(2814, "32"), 0},   // clusters on a platform that sets it
      {app(32, "3") + app(2814, "16"), 1},   // a level without clusters
      {app(32, "1") + app(2814, "32"), 1},   // the mainframe
      {app(32, "13"), 0},                    // an unknown level has every bit
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Probe& system = probe("ccsid" + std::to_string(++n), c.text);
    EXPECT_EQ(system.existsInActualOnly(CMAttributeKey(2, 1)), c.actualOnly);
  }
}

// During an update of the real side, a system object the update would delete in the real
// queue manager is taken into the definition instead; "SYSTEM." itself and any object
// outside an update are deleted as usual.
TEST_F(RealQueueManager, SystemObjectsStayDuringAnUpdate) {
  EmptyAgent exchange;
  Probe& system = probe("hostd", app(32, "3"));
  system.setAgentExchange(&exchange);
  CMConfigItem& systemQueue = resource(4101, app(2016, "SYSTEM.ADMIN.QUEUE"), system);
  CMConfigItem& bare = resource(4101, app(2016, "SYSTEM."), system);
  CMConfigItem& own = resource(4101, app(2016, "APP.QUEUE"), system);
  CMDefErrorSet errors;
  const std::unique_ptr<CMRCUpdateSet> set(actuals.createUpdateSet(1, &system, &errors, 0));
  ASSERT_NE(set, nullptr);
  std::vector<unsigned> codes;
  system.during = [&] {
    for (CMConfigItem* item : {&systemQueue, &bare, &own}) {
      codes.push_back(system.deleteActualResource(*item, *set, 0, &errors));
    }
  };
  EXPECT_EQ(system.update(errors, 2, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(codes, (std::vector<unsigned>{0, 0, 0}));
  EXPECT_EQ(system.redefined, std::vector<std::string>{"SYSTEM.ADMIN.QUEUE"});
  EXPECT_EQ(set->entries(), 2u) << "the other two are deleted";
  // Outside an update the system object is deleted too.
  EXPECT_EQ(system.deleteActualResource(systemQueue, *set, 0, &errors), 0u);
  EXPECT_EQ(system.redefined.size(), 1u);
  EXPECT_EQ(set->entries(), 3u);
  system.setAgentExchange(nullptr);
}

// Start and stop requests: the system command by the stop option, a result of code 0 and an
// audit record on success; an agent too old to stop configured systems, no agent, and an
// agent's failure each reported with their inserts.
TEST_F(RealQueueManager, StartAndStopRequestsSendTheirSystemCommands) {
  Probe& system = probe("hostr", app(32, "3"));
  const auto request = [](long function, std::optional<long> option) {
    CMAttributeSet set;
    auto* code = new CMAttribute(2735, 1);
    code->setValue(function);
    set.insert(code);
    if (option) {
      auto* stop = new CMAttribute(2733, 1);
      stop->setValue(*option);
      set.insert(stop);
    }
    return set;
  };
  struct Case {
    long function;
    std::optional<long> option;
    int command;
  };
  const Case cases[] = {{1, std::nullopt, 3}, {2, 1, 6}, {2, 2, 7}, {2, 3, 8}, {2, 4, 9},
                        {2, 0, 4},            {2, 5, 4}, {2, std::nullopt, 4}};
  store.setAuditLogActive(true);
  const std::size_t audited = store.directRecords().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.function) + "/" + (c.option ? std::to_string(*c.option) : "none"));
    CMDefErrorSet results;
    EXPECT_EQ(system.executeApplicationSpecific(request(c.function, c.option), results), 0u);
    ASSERT_EQ(results.entries(), 1u);
    EXPECT_EQ(results.at(0)->getReturnCode(), 0u);
    EXPECT_EQ(system.commands.back(), c.command);
  }
  EXPECT_EQ(store.directRecords().size(), audited + std::size(cases)) << "each success audited";

  // The agent fails the command: the definition error its codes map to, with its inserts.
  system.commandAnswer = RCMStatus(6110, 12, 4711);
  CMDefErrorSet failed;
  EXPECT_EQ(system.executeApplicationSpecific(request(1, std::nullopt), failed), 0x841770u);
  ASSERT_EQ(failed.entries(), 1u);
  EXPECT_EQ(failed.at(0)->getReturnCode(), 0x841770u);
  EXPECT_EQ(std::string(failed.at(0)->getSubText()->c_str()), "12;4711");
  EXPECT_EQ(store.directRecords().size(), audited + std::size(cases)) << "a failure is not audited";

  Probe& old = probe("hosto", app(32, "3"), "03.49.99");
  CMDefErrorSet refused;
  EXPECT_EQ(old.executeApplicationSpecific(request(1, std::nullopt), refused), 0x4217A6u);
  ASSERT_EQ(refused.entries(), 1u);
  EXPECT_EQ(std::string(refused.at(0)->getSubText()->c_str()), " ; ; ; ;hosto*");
  EXPECT_TRUE(old.commands.empty());
}

TEST_F(RealQueueManager, SessionIdsForUpdatesFollowTheSetting) {
  Probe& system = probe("hosts", "");
  ASSERT_EQ(application.useHVWUserIdAtHVA(), 0);
  EXPECT_EQ(system.useSessionIdForUpdates(), 0);
  zebtest::ScopedSetting setting("VOR_USE_HVW_USERID_AT_HVA", "YES");
  CMVZApplication changed(&host);
  EXPECT_EQ(system.useSessionIdForUpdates(), 1);
}

}  // namespace queue_manager_real_test
