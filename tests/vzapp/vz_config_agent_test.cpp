// The queue-manager application's configuration agent: what each agent version may do
// (a refused version said once per agent), the request limit every agent takes from
// VOR_AGENT_MAX_REQUESTS, the pruning of handles that lie below others, and automatic
// definition on the real configuration with the plug-in loaded: the group made, the
// prototype copied with a scheduled update on the injected clock, an existing system
// skipped, a missing prototype ending the walk and a copy the session may not make
// failing it, both without any scheduled update; and the whole road from a simulated
// agent that reports a queue manager when it first comes online.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/config_agent.h"
#include "agents/sql_resource_manager.h"
#include "host/agentsim/agent_simulation.h"
#include "host/agentsim/simulation_file.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/sql_engine.h"
#include "manager/background_error_queue.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_error.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "tests/support/capture_trace.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/vz_agent_road.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_config_agent.h"

#ifndef ZEB_QUILLET_LIBRARY
#error "the test target defines ZEB_QUILLET_LIBRARY"
#endif

namespace vz_config_agent_test {

using zebtest::CapturingTraceSink;

// The return codes are a base of 0x420000 plus a message offset: 6054 gives 0x4217A6 and 6082
// gives 0x4217C2. kSystemExists is the same kind of value written whole, offset 6085. The tests
// cast each posted return code to unsigned before comparing it with these.
constexpr unsigned kUnsupportedVersion = 0x420000 + 6054;
constexpr unsigned kPrototypeMissing = 0x420000 + 6082;
constexpr unsigned kSystemExists = 0x4217C5;

// ---- Version gates, the request limit and the pruning of handles (test roles) ----

class AgentGatesTest : public ::testing::Test {
 protected:
  // The error queue is built before any agent, so a refusal has somewhere to be posted.
  // postedCodes calls buildBackground again and relies on getting the same queue back.
  AgentGatesTest() { roles.ports.buildBackground(); }

  // An agent of the node "hosta*" that last reported `version` (none when empty).
  std::unique_ptr<CMVZConfigAgent> agent(const std::string& version) {
    // Attribute 20 carries the node and 28 the version. For an empty version, 28 is left out
    // altogether rather than set to an empty value, which is how an agent that never reported
    // looks.
    std::string text = "<20;0;1;hosta*;>";
    if (!version.empty()) text += "<28;0;1;" + version + ";>";
    // Each agent takes a fresh id and so has a handle of its own. postedCodes depends on that to
    // tell the errors of two agents apart.
    return std::make_unique<CMVZConfigAgent>(zebtest::handleOf(CMObjectType::kConfigAgent, roles.nextId()),
                                             text.c_str(), &roles.ports);
  }
  // Returns only the codes posted about this item, in queue order. Reading leaves the errors in
  // place, so a test can ask again after a later step and see the running total.
  std::vector<unsigned> postedCodes(const CMConfigItem& about) {
    std::vector<unsigned> codes;
    for (const auto& [error, backgroundOnly] : roles.ports.buildBackground().backgroundErrors()) {
      if (error.getItemHandle() == about.getHandle()) codes.push_back(static_cast<unsigned>(error.getReturnCode()));
    }
    return codes;
  }

  zebtest::VZItemRoles roles;
};

// The cases sit on both sides of each threshold: 01.00.03 for support, 02.00.00 for user ids,
// 02.50.00 for automatic definition and 03.50.00 for the later gates. Only support has an upper
// end: 05.00.00 is refused although its other gates stay open.
TEST_F(AgentGatesTest, EachVersionOpensItsGates) {
  struct Case {
    const char* version;  // as reported and recorded; "" none recorded, asked as null
    int supported;
    int userId;
    int autoDefine;
    int laterGates;  // action table, stop and delete, authorization, client-connection channels
  };
  const Case cases[] = {
      {"", 0, 0, 0, 0},
      {"01.00.02", 0, 0, 0, 0},
      {"01.00.03", 1, 0, 0, 0},
      {"01.99.99", 1, 0, 0, 0},
      {"02.00.00", 1, 1, 0, 0},
      {"02.49.99", 1, 1, 0, 0},
      {"02.50.00", 1, 1, 1, 0},
      {"03.49.99", 1, 1, 1, 0},
      // Byte strings: a shorter text that is a prefix comes first.
      {"03.5", 1, 1, 1, 0},
      {"03.50.00", 1, 1, 1, 1},
      {"04.99.99", 1, 1, 1, 1},
      {"05.00.00", 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto tested = agent(c.version);
    // Two of the methods take the version as an argument and the others go by the recorded one.
    // Both get the same version here, so one row describes the agent whichever way it is asked.
    const char* asked = *c.version != '\0' ? c.version : nullptr;
    EXPECT_EQ(tested->getAgentVersionNumber(), c.version);
    EXPECT_EQ(tested->isAgentVersionSupported(asked), c.supported);
    EXPECT_EQ(tested->supportsUserId(), c.userId);
    EXPECT_EQ(tested->supportsAutoDefineAttributes(asked), c.autoDefine);
    EXPECT_EQ(tested->supportsActionTable(), c.laterGates);
    EXPECT_EQ(tested->supportsConfiguredSystemStopAndDelete(), c.laterGates);
    EXPECT_EQ(tested->supportsAuthorizationAttribute(), c.laterGates);
    EXPECT_EQ(tested->supportsClientConnChannels(), c.laterGates);
  }
}

TEST_F(AgentGatesTest, ARefusedVersionIsSaidOncePerAgent) {
  CapturingTraceSink trace;
  auto first = agent("05.00.00");
  EXPECT_EQ(first->isAgentVersionSupported("05.00.00"), 0);
  EXPECT_EQ(trace.count("VORCM009E Agent hosta* is at unsupported version 05.00.00"), 1);
  EXPECT_EQ(postedCodes(*first), std::vector<unsigned>{kUnsupportedVersion});

  // The framework asks again at every attempt: nothing more is said about this agent.
  EXPECT_EQ(first->isAgentVersionSupported("01.00.02"), 0);
  // Counting the bare message number catches a line about any version. The second refusal was for
  // 01.00.02, so a search for the 05.00.00 text would miss a repeat.
  EXPECT_EQ(trace.count("VORCM009E"), 1);
  EXPECT_EQ(postedCodes(*first).size(), 1u);
  // A supported version is no refusal.
  EXPECT_EQ(first->isAgentVersionSupported("03.00.00"), 1);
  EXPECT_EQ(trace.count("VORCM009E"), 1);

  // Another agent is told about on its own; an agent without a version has the default one.
  auto second = agent("");
  // With neither a recorded nor a given version the agent counts as 01.00.00, which lies below the
  // lowest supported 01.00.03. It is therefore refused, and the message names that default.
  EXPECT_EQ(second->isAgentVersionSupported(nullptr), 0);
  EXPECT_EQ(trace.count("VORCM009E Agent hosta* is at unsupported version 01.00.00"), 1);
  EXPECT_EQ(postedCodes(*second), std::vector<unsigned>{kUnsupportedVersion});
}

TEST_F(AgentGatesTest, TheRequestLimitIsReadOnceForEveryAgent) {
  // Unset before any agent of the process is built: the default. (Set to nothing counts
  // as unset, whichever test built the first agent.)
  int first = 0;
  {
    zebtest::ScopedSetting unset(CMVZConfigAgent::kMaxRequestsSetting, "");
    first = agent("03.50.00")->getConcurrentUserLimit();
  }
  EXPECT_EQ(first, CMVZConfigAgent::kDefaultMaxRequests);
  // The text 9 is a valid limit by itself, so getting the default here shows that the value was
  // kept from the first agent, not that the new setting was read and rejected.
  zebtest::ScopedSetting changed(CMVZConfigAgent::kMaxRequestsSetting, "9");
  EXPECT_EQ(agent("03.50.00")->getConcurrentUserLimit(), CMVZConfigAgent::kDefaultMaxRequests);
}

TEST_F(AgentGatesTest, TheRequestLimitSettingTakesDecimalDigitsOnly) {
  struct Case {
    const char* text;
    int limit;
  };
  // A text with anything but digits gives the default, even for a single blank before or after. A
  // leading zero does not mean octal: 012 is 12. Zero is a limit of its own, not a sign for unset.
  // Nine digits are accepted and ten are not, although 1234567890 would still fit a 32-bit int.
  const Case cases[] = {
      {"", CMVZConfigAgent::kDefaultMaxRequests}, {"7", 7}, {"0", 0}, {"012", 12}, {"999999999", 999999999},
      {"1234567890", CMVZConfigAgent::kDefaultMaxRequests}, {"-1", CMVZConfigAgent::kDefaultMaxRequests},
      {" 5", CMVZConfigAgent::kDefaultMaxRequests}, {"5 ", CMVZConfigAgent::kDefaultMaxRequests},
      {"four", CMVZConfigAgent::kDefaultMaxRequests},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zebtest::ScopedSetting setting(CMVZConfigAgent::kMaxRequestsSetting, c.text);
    // The reader is called directly because an agent's limit is fixed once per process; going
    // through new agents would show the same number for every row.
    EXPECT_EQ(CMVZConfigAgent::readRequestLimitSetting(), c.limit);
  }
}

TEST_F(AgentGatesTest, HandlesBelowOthersAreLeftOut) {
  CMQueueManager& upper = roles.queueManager("<2015;1;1;QM.UPPER;>");
  CMConfigItem& below = roles.resource(4096 + 5, "<2016;1;1;Q.BELOW;>", upper);
  CMQueueManager& other = roles.queueManager("<2015;1;1;QM.OTHER;>");
  // No item is registered under this id, so nothing can be found out about its parents. Such a
  // handle has to be kept, not dropped as if it lay below something.
  const CMConfigHandle unknown = zebtest::handleOf(CMObjectType::kManagedSystem, 999);
  struct Case {
    const char* name;
    std::vector<CMConfigHandle> given;
    std::vector<CMConfigHandle> kept;
  };
  const Case cases[] = {
      {"child after its parent", {upper.getHandle(), below.getHandle()}, {upper.getHandle()}},
      {"child before its parent", {below.getHandle(), upper.getHandle()}, {upper.getHandle()}},
      {"one item twice keeps the first", {other.getHandle(), upper.getHandle(), other.getHandle()},
       {other.getHandle(), upper.getHandle()}},
      {"unrelated items stay", {upper.getHandle(), other.getHandle()}, {upper.getHandle(), other.getHandle()}},
      {"a handle without an item stays", {unknown, below.getHandle(), upper.getHandle()}, {unknown, upper.getHandle()}},
      {"nothing", {}, {}},
  };
  // The comparison of vectors also checks order: the handles that stay must keep the sequence they
  // were given in. For other, upper, other the result is other, upper, so it is the later
  // duplicate that goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMCollection handles;
    // The collection holds raw pointers, so each handle is allocated here. The loop after the call
    // copies the remaining ones by value before deleting them, which lets the comparison run on
    // plain values.
    for (const CMConfigHandle& handle : c.given) handles.push_back(new CMConfigHandle(handle));
    CMVZConfigAgent::eliminateDescendantHandles(handles, roles.ports);
    std::vector<CMConfigHandle> kept;
    for (CMCollectable* member : handles) {
      kept.push_back(*dynamic_cast<CMConfigHandle*>(member));
      delete member;
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// ---- Automatic definition on the real configuration ----

const CMTime kStart(std::int64_t{3900000000});

// Renders a time through an attribute, the way the stored times are rendered, so expected and
// actual texts agree without the test knowing the format. Attribute 48 serves for the expected
// texts of 49 and 62 as well.
std::string timeText(CMTime time) {
  CMAttribute attribute(48, 0);
  time.getAttr(attribute);
  std::string text;
  attribute.getValue(text, 0);
  return text;
}

// The application number is part of the key: 0 selects the framework's attributes and 1 the
// queue-manager application's, so 3836 must be asked for with 1. It matches the second field of
// the attribute texts.
std::string valueOf(const CMConfigItem& item, short number, short application = 0) {
  return item.getAttributeSet().getAttributeValue(CMAttributeKey(number, application));
}

// The agents' statements go through the host's SQL engine to the simulated agents of the
// test, when it has any.
class AutoDefineTest : public zebtest::VZAgentRoadTest {
 protected:
  AutoDefineTest() : VZAgentRoadTest(kStart) {}

  void SetUp() override {
    // A failed ASSERT in the base SetUp only returns from that function. Without this wrapper the
    // next line would go on to use an agent that may not exist.
    ASSERT_NO_FATAL_FAILURE(VZAgentRoadTest::SetUp());
    // Every test below rests on this gate being open; checked here, a closed gate is reported as
    // such and not as systems that were never defined.
    ASSERT_EQ(agent->supportsAutoDefineAttributes("02.50.00"), 1);
  }

  // Stores a prototype queue manager under the system model root. ASSERT macros cannot be used in
  // a function that returns a value, so a failure is recorded with EXPECT and null is returned;
  // callers must check the result.
  CMConfigItem* prototype(const std::string& name) {
    CMConfigItem* root = real->directory().getObject(CMObjectType(CMObjectType::kSystemModelRoot), 0);
    EXPECT_NE(root, nullptr);
    if (root == nullptr) return nullptr;
    return zebtest::makeStoredItem(*real, root, CMObjectType::kManagedSystemModel, "<5;0;1;" + name + ";>",
                                   nullptr, 4096);
  }

  // The agent's pass over reported sets given as attribute texts, on a background
  // thread of the configuration as bringing the agent online runs it.
  int report(const std::vector<std::string>& texts) {
    std::vector<std::unique_ptr<CMAttributeSet>> rows;
    for (const std::string& text : texts) rows.push_back(std::make_unique<CMAttributeSet>(text.c_str(), 1));
    // The pass returns 0 or 1 in these tests, so -1 shows that it never ran. The lambda holds rows
    // and result by reference, which requires onBackgroundThread to finish the work before it
    // returns.
    int result = -1;
    onBackgroundThread([&] { result = agent->processAutoDefineAttributes(rows); });
    return result;
  }

  // Collects the items by rising index until the directory returns null, which marks the end of
  // the list.
  std::vector<CMConfigItem*> rootItems(int type) {
    std::vector<CMConfigItem*> items;
    for (int i = 0;; ++i) {
      CMConfigItem* item = real->directory().getObject(CMObjectType(type), i);
      if (item == nullptr) break;
      items.push_back(item);
    }
    return items;
  }
  CMConfigItem* group(const std::string& name) {
    for (CMConfigItem* item : rootItems(CMObjectType::kManagedSystemGroup)) {
      if (item->getNameText(200) == name) return item;
    }
    return nullptr;
  }

  // The managed systems whose parent is the group; none without the group.
  std::vector<CMConfigItem*> systemsIn(const CMConfigItem* group) {
    // The visitor is passed with an untyped context pointer and captures nothing, so the wanted
    // group and the list being filled travel together in this struct.
    struct Walk {
      const CMConfigItem* group;
      std::vector<CMConfigItem*> found;
    } walk{group, {}};
    // Without this check a null group would match every managed system that has no parent, and a
    // missing group would look populated.
    if (group == nullptr) return {};
    auto visit = [](CMConfigItem* item, void* context) {
      auto* into = static_cast<Walk*>(context);
      if (item->getType().getType() == CMObjectType::kManagedSystem && item->getParent() == into->group)
        into->found.push_back(item);
      // Zero keeps the walk going; a group with two systems is only counted correctly because the
      // visitor never ends it early.
      return 0;
    };
    real->directory().forEach(visit, &walk, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait,
                              CMConfiguration::kAllConfig);
    return walk.found;
  }

  // Takes the errors out of the queue until none is left, unlike postedCodes above. Each call
  // therefore sees only what was posted since the previous one, which the case loop below needs.
  std::vector<std::unique_ptr<CMBackgroundError>> backgroundErrors() {
    std::vector<std::unique_ptr<CMBackgroundError>> errors;
    while (auto error = real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr))
      errors.push_back(std::move(error));
    return errors;
  }
};

TEST_F(AutoDefineTest, AReportedQueueManagerIsCopiedFromItsPrototypeWithAScheduledUpdateAnHourLater) {
  CMConfigItem* proto = prototype("PROTO.ONE");
  ASSERT_NE(proto, nullptr);
  ASSERT_EQ(group("AUTO.GROUP"), nullptr);

  // The set names the queue manager (2015), its port (3828), the group to put it in (2) and the
  // prototype to copy (12). The group does not exist yet, as the check before has made sure.
  EXPECT_EQ(report({"<2015;1;1;QM.NEW;><3828;1;1;1414;><2;0;1;AUTO.GROUP;><12;0;1;PROTO.ONE;>"}), 0);

  CMConfigItem* made = group("AUTO.GROUP");
  ASSERT_NE(made, nullptr) << "the group is made when missing";
  const std::vector<CMConfigItem*> systems = systemsIn(made);
  ASSERT_EQ(systems.size(), 1u);
  CMConfigItem* system = systems[0];
  EXPECT_EQ(system->getType().getType(), CMObjectType::kManagedSystem);
  EXPECT_EQ(system->getBasedOn(1), proto);
  // 3836 allows creating an absent queue manager and 3839 starting a stopped one. Neither is in
  // the reported set or in the prototype's text, so the pass itself must have switched them on.
  EXPECT_EQ(valueOf(*system, 3836, 1), "1");
  EXPECT_EQ(valueOf(*system, 3839, 1), "1");
  EXPECT_EQ(system->isInDatabase(), 1);

  const std::vector<CMConfigItem*> updates = rootItems(CMObjectType::kScheduledUpdate);
  ASSERT_EQ(updates.size(), 1u);
  const CMConfigItem& update = *updates[0];
  EXPECT_EQ(valueOf(update, 45), "EZVZScheduleName");
  EXPECT_EQ(valueOf(update, 46), "EZVZ Schedule description");
  EXPECT_EQ(valueOf(update, 47), "SYSADMIN");
  // The times follow from the injected clock: created at 3900000000, due one hour later at
  // 3900003600, and 62 a further 604800 seconds (seven days) on, at 3900608400.
  EXPECT_EQ(valueOf(update, 48), timeText(kStart));
  EXPECT_EQ(valueOf(update, 49), timeText(kStart + 3600));
  EXPECT_EQ(valueOf(update, 62), timeText(kStart + 3600 + 604800));
  for (const auto& [number, value] :
       std::vector<std::pair<short, const char*>>{{57, "1"}, {60, "1"}, {67, "2"}, {69, "2"}, {61, "2"}}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(valueOf(update, number), value);
  }
  // The update refers to its system by the handle's external text, sixteen characters and a
  // terminating null, hence the 17 bytes.
  char handle[17] = {};
  system->getHandle().getExternChar(handle, sizeof handle);
  EXPECT_EQ(valueOf(update, 41), handle);
  EXPECT_EQ(update.isInDatabase(), 1);
  EXPECT_TRUE(backgroundErrors().empty());

  // A second pass into the group found by name makes no second group.
  EXPECT_EQ(report({"<2015;1;1;QM.MORE;><2;0;1;AUTO.GROUP;><12;0;1;PROTO.ONE;>"}), 0);
  int groups = 0;
  // Each match adds one. Looking the group up with group() would stop at the first match and hide
  // a duplicate.
  for (CMConfigItem* item : rootItems(CMObjectType::kManagedSystemGroup)) groups += item->getNameText(200) == "AUTO.GROUP";
  EXPECT_EQ(groups, 1);
  EXPECT_EQ(systemsIn(made).size(), 2u);
  EXPECT_EQ(rootItems(CMObjectType::kScheduledUpdate).size(), 2u);
}

TEST_F(AutoDefineTest, AnExistingSystemIsSaidAndSkippedAndAMissingPrototypeEndsTheWalkWithoutScheduledUpdates) {
  // Sets that name no prototype fall back to this one. If it were absent, those cases would end as
  // a missing prototype and never reach the check they are meant for.
  ASSERT_NE(prototype(CMVZConfigAgent::kDefaultPrototype), nullptr);
  struct Case {
    const char* name;
    bool unique;
    const char* existing;  // QMNAME of a system of host "hosta" defined before the pass
    std::vector<std::string> sets;
    int result;
    std::vector<unsigned> errors;
    std::vector<std::string> messages;
    int systemsMade;
    int updatesMade;
  };
  // The cases share one configuration and run in order: QM.OLD from the first is found again by
  // the second. In the last case QM.FIRST is made before the walk stops at QM.LOST, yet even
  // QM.FIRST gets no scheduled update, because the pass as a whole ended with 1.
  const Case cases[] = {
      {"an existing system by node and name",
       false,
       "QM.OLD",
       {"<2015;1;1;QM.OLD;>"},
       0,
       {kSystemExists},
       {"VORCM008E Auto Create queue manager hosta:QM.OLD already exists"},
       0,
       0},
      {"an existing system by name alone; the next set is defined",
       true,
       "QM.OLD",
       {"<2015;1;1;QM.OLD;>", "<2015;1;1;QM.FRESH;>"},
       0,
       {kSystemExists},
       {"VORCM008E Auto Create queue manager QM.OLD already exists"},
       1,
       1},
      {"a set without a name names the agent's own system",
       false,
       kAgentNode,
       {"<3828;1;1;1414;>"},
       0,
       {kSystemExists},
       {"VORCM008E Auto Create queue manager hosta:hosta::RCACFG already exists"},
       0,
       0},
      {"a missing prototype stops the walk: the set after it is not defined",
       true,
       nullptr,
       {"<2015;1;1;QM.FIRST;>", "<2015;1;1;QM.LOST;><12;0;1;NO.SUCH.PROTO;>", "<2015;1;1;QM.AFTER;>"},
       1,
       {kPrototypeMissing},
       {"VORCM007E Auto Create function failed to find queue manager prototype NO.SUCH.PROTO"},
       1,
       0},
  };
  // Systems defined beforehand go into a group of their own, so they never count among those the
  // pass adds to the default group.
  CMConfigItem* home = zebtest::makeStoredItem(*real, nullptr, CMObjectType::kManagedSystemGroup, "<2;0;1;HOME;>");
  ASSERT_NE(home, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // UNIQSYS decides how a system is identified: with YES the name alone is enough, with NO it is
    // host and name, as in hosta:QM.OLD. The lookup below builds its name by the same rule.
    ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("UNIQSYS", c.unique ? "YES" : "NO", ""), 0u);
    if (c.existing != nullptr) {
      const std::string name = c.unique ? c.existing : std::string("hosta:") + c.existing;
      if (real->agents().systems.findManagedSystem(name.c_str(), 1) == nullptr) {
        ASSERT_NE(zebtest::makeStoredItem(*real, home, CMObjectType::kManagedSystem,
                                          std::string("<2015;1;1;") + c.existing + ";><11;0;1;hosta;>", nullptr, 4096),
                  nullptr);
      }
      ASSERT_NE(real->agents().systems.findManagedSystem(name.c_str(), 1), nullptr) << name;
    }
    const std::size_t updatesBefore = rootItems(CMObjectType::kScheduledUpdate).size();
    // Counts are compared as differences because earlier cases leave their systems and updates
    // behind. Before the default group exists, the count is simply zero.
    const std::size_t systemsBefore = systemsIn(group(CMVZConfigAgent::kDefaultGroup)).size();
    CapturingTraceSink trace;

    EXPECT_EQ(report(c.sets), c.result);

    std::vector<unsigned> codes;
    for (const auto& error : backgroundErrors()) {
      // The errors are posted about the agent that made the report, not about the existing system
      // or the prototype, so the agent's handle is expected in every case.
      EXPECT_EQ(error->getItemHandle(), agent->getHandle());
      EXPECT_EQ(error->getOperation(), CMBackgroundError::kAutoDefine);
      codes.push_back(static_cast<unsigned>(error->getReturnCode()));
    }
    EXPECT_EQ(codes, c.errors);
    for (const std::string& message : c.messages) EXPECT_EQ(trace.count(message), 1) << message;
    const std::size_t systemsAfter = systemsIn(group(CMVZConfigAgent::kDefaultGroup)).size();
    EXPECT_EQ(static_cast<int>(systemsAfter - systemsBefore), c.systemsMade);
    EXPECT_EQ(static_cast<int>(rootItems(CMObjectType::kScheduledUpdate).size() - updatesBefore), c.updatesMade);
  }
}

TEST_F(AutoDefineTest, ACopyTheSessionMayNotMakeFailsThePassWhichGoesOnWithoutScheduledUpdates) {
  ASSERT_NE(prototype(CMVZConfigAgent::kDefaultPrototype), nullptr);
  // A session without the application's affinity may not make its items.
  background->setAffinity(CMAffinity("0000000000000100000000000000000000000000000"));
  CapturingTraceSink trace;

  EXPECT_EQ(report({"<2015;1;1;QM.ONE;>", "<2015;1;1;QM.TWO;>"}), 1);

  // Two messages for two sets show that a failed copy does not end the walk, in contrast to a
  // missing prototype; the failure is remembered and returned as 1 at the end.
  EXPECT_EQ(trace.count("Failed to create new configured system"), 2);
  // This holds whether the default group was never made or was made and left empty; the lookup by
  // name below also rules out a copy stored somewhere else.
  EXPECT_TRUE(systemsIn(group(CMVZConfigAgent::kDefaultGroup)).empty());
  EXPECT_TRUE(rootItems(CMObjectType::kScheduledUpdate).empty());
  EXPECT_EQ(real->agents().systems.findManagedSystem("hosta:QM.ONE", 1), nullptr);
}

TEST_F(AutoDefineTest, TheQueueManagerASimulatedAgentReportsIsDefinedWhenTheAgentFirstComesOnline) {
  CMConfigItem* proto = prototype("PROTO.ROAD");
  ASSERT_NE(proto, nullptr);
  // The simulation has to be in place before the agent comes online, since that is when the agent
  // is asked for its queue managers. QM.QUIET lacks autodefine, and QM.LATE belongs to an agent
  // whose version is refused, so only QM.ROAD may be defined.
  simulate("node hosta::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
           "node hostb::RCACFG product=XN version=05.00.00 affinities=00000000000002000000000000000000\n"
           "qmgr QM.ROAD node=hosta::RCACFG platform=3 port=1415 autodefine=yes group=ROAD.GROUP "
           "prototype=PROTO.ROAD\n"
           "qmgr QM.QUIET node=hosta::RCACFG platform=3\n"
           "qmgr QM.LATE node=hostb::RCACFG platform=3 autodefine=yes group=ROAD.GROUP prototype=PROTO.ROAD\n");
  CapturingTraceSink trace;

  bringOnline(*agent, "03.50.00");

  EXPECT_EQ(agent->isOnline(), RCMStatus(0));
  const std::vector<CMConfigItem*> systems = systemsIn(group("ROAD.GROUP"));
  ASSERT_EQ(systems.size(), 1u) << "only the queue manager reported for automatic definition";
  EXPECT_EQ(systems[0]->getBasedOn(1), proto);
  EXPECT_EQ(valueOf(*systems[0], 3836, 1), "1");
  const std::vector<CMConfigItem*> updates = rootItems(CMObjectType::kScheduledUpdate);
  ASSERT_EQ(updates.size(), 1u);
  char handle[17] = {};
  systems[0]->getHandle().getExternChar(handle, sizeof handle);
  EXPECT_EQ(valueOf(*updates[0], 41), handle);
  EXPECT_EQ(valueOf(*updates[0], 49), timeText(kStart + 3600));

  // An agent of a version beyond the range stays offline, said once, whatever it reports.
  CMConfigAgent* late = CMConfigAgent::find(*real, "hostb::RCACFG", 1, 1);
  ASSERT_NE(late, nullptr);
  bringOnline(*late, "05.00.00");
  // The repeat is deliberate: the second attempt is refused as well but must add neither a trace
  // line nor a background error.
  bringOnline(*late, "05.00.00");
  EXPECT_EQ(late->isOnline(), RCMStatus(cmrc::kAgentNotOnline));
  EXPECT_EQ(trace.count("VORCM009E Agent hostb::RCACFG is at unsupported version 05.00.00"), 1);
  std::vector<unsigned> codes;
  for (const auto& error : backgroundErrors()) {
    if (error->getItemHandle() == late->getHandle()) codes.push_back(static_cast<unsigned>(error->getReturnCode()));
  }
  EXPECT_EQ(codes, std::vector<unsigned>{kUnsupportedVersion});
  // QM.LATE asks for the same group and prototype as QM.ROAD, so had the refused agent's report
  // been used, this count would be two.
  EXPECT_EQ(systemsIn(group("ROAD.GROUP")).size(), 1u);
  EXPECT_EQ(rootItems(CMObjectType::kScheduledUpdate).size(), 1u);
}

// Bringing a queue manager online on the real configuration: one that is stopped is
// started when it may be (AUTOSTART), one that is absent is created when it may be
// (AUTOCREATE), stopped as made, and started by the next attempt; one without the switch
// is left as it is.
TEST_F(AutoDefineTest, BringingAQueueManagerOnlineStartsOrCreatesItAsItsSwitchesAllow) {
  using zebhost::agentsim::SystemState;
  // Two queue managers start out stopped and two absent; of each pair, one gets its switches in
  // the cases below and the other none, so every change of state can be put down to a switch.
  simulate("node hosta::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
           "qmgr QM.IDLE node=hosta::RCACFG platform=3 level=0x20 state=stopped\n"
           "qmgr QM.KEPT node=hosta::RCACFG platform=3 level=0x20 state=stopped\n"
           "qmgr QM.NEW node=hosta::RCACFG platform=3 level=0x20 state=absent\n"
           "qmgr QM.NONE node=hosta::RCACFG platform=3 level=0x20 state=absent\n");
  bringOnline(*agent, "03.50.00");
  ASSERT_EQ(agent->isOnline(), RCMStatus(0));
  CMConfigItem* systems = zebtest::makeStoredItem(*real, nullptr, CMObjectType::kManagedSystemGroup,
                                                  "<2;0;1;REAL.GROUP;>");
  ASSERT_NE(systems, nullptr);

  struct Case {
    const char* name;
    const char* switches;
    // The simulated queue manager after a first and a second attempt.
    SystemState first;
    SystemState second;
    // Tells whether the second attempt returned status 0. The first attempt's status is
    // overwritten and not checked, since for QM.NEW it only gets as far as creating the queue
    // manager.
    bool onlineAtLast;
  };
  const Case cases[] = {
      {"QM.IDLE", "<3839;1;1;1;>", SystemState::kRunning, SystemState::kRunning, true},
      {"QM.KEPT", "", SystemState::kStopped, SystemState::kStopped, false},
      {"QM.NEW", "<3836;1;1;1;><3839;1;1;1;>", SystemState::kStopped, SystemState::kRunning, true},
      {"QM.NONE", "", SystemState::kAbsent, SystemState::kAbsent, false},
  };
  // The states are read from the simulated agent itself, so the test sees what was really done to
  // the queue manager and not what the configuration believes.
  const zebhost::agentsim::SimulatedAgent* served = simulation_->agent(kAgentNode);
  ASSERT_NE(served, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMConfigItem* system = zebtest::makeStoredItem(*real, systems, CMObjectType::kManagedSystem,
                                                   std::string("<11;0;1;hosta;><2015;1;1;") + c.name + ";>" +
                                                       c.switches,
                                                   nullptr, 4096);
    ASSERT_NE(system, nullptr);
    RCMStatus status;
    onBackgroundThread([&] { status = system->bringMgSysOnline(1); });
    // For QM.NEW the first attempt takes it from absent to stopped and the second from stopped to
    // running. QM.IDLE already runs after the first, and the second must leave it so.
    EXPECT_EQ(served->system(c.name)->state, c.first);
    onBackgroundThread([&] { status = system->bringMgSysOnline(1); });
    EXPECT_EQ(served->system(c.name)->state, c.second);
    EXPECT_EQ(status.getStatus() == 0, c.onlineAtLast) << status.getStatus() << " " << status.getReasonCode();
  }
}

}  // namespace vz_config_agent_test
