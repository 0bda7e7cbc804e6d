// The queue-manager prototype's copy hook on the real configuration with the plug-in
// loaded: a queue manager an agent reports is named from the report, takes its host and
// port, and is connected with every queue manager below the groups the prototype lists
// and with each one it names, once each and never with itself; names not found are
// posted and logged and the rest goes on. A copy without report data is left alone, and
// an item the session may not own is neither changed nor given back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agents/config_agent.h"
#include "manager/background_error_queue.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/background_error.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/capture_trace.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/vz_agent_road.h"
#include "vzapp/core/vz_config_agent.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_qm_prototype_test {

constexpr int kQueueManagerType = 4096;
constexpr unsigned kGroupNotFound = 6081;
constexpr unsigned kQueueManagerNotFound = 6080;

std::string valueOf(const CMConfigItem& item, short number, short application = 0) {
  const CMAttributeSet& set = item.getAttributeSet();
  CMAttributeSetHold hold(set, kLockShared);
  if (set.findAttrKey(CMAttributeKey(number, application)) == nullptr) return "<none>";
  return set.getAttributeValue(CMAttributeKey(number, application));
}

// The value of the symbolic parameter of a group; empty without it.
std::string parmOf(const CMConfigItem& group, const std::string& name) {
  CMSymParmSet parms;
  {
    const CMAttributeSet& set = group.getAttributeSet();
    CMAttributeSetHold hold(set, kLockShared);
    if (const CMAttribute* found = set.findAttrKey(CMAttributeKey(cmattr::kSymParms)))
      parms = *found;
  }
  const CMSymParm* parm = parms.findSymbolName(name.c_str());
  return parm != nullptr ? std::string(parm->getValue()) : std::string();
}

class QMPrototypeTest : public ::testing::Test {
 protected:
  static constexpr const char* kAgentNode = "hosta::RCACFG";

  QMPrototypeTest() { zebtest::startWithVZPlugin(real); }

  void SetUp() override {
    ASSERT_EQ(real->isConfigOK(), 1);
    ASSERT_NE(real->applications().getApplicationName(1), nullptr);
    agent = CMConfigAgent::find(*real, kAgentNode, 1, 1);
    ASSERT_NE(agent, nullptr);
    background = session("BACKGROUND");
    ASSERT_NE(background, nullptr);
    // Names of managed systems are the queue managers' names alone.
    ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("UNIQSYS", "YES", ""), 0u);
    CMConfigItem* groupRoot =
        real->directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 0);
    ASSERT_NE(groupRoot, nullptr);
    ASSERT_NE(zebtest::makeStoredItem(*real, groupRoot, CMObjectType::kResourceGroupModel,
                                      "<5;0;1;$DefaultAutoConnectPrototype;>"),
              nullptr);
  }

  // A session of every affinity that may do anything.
  CMUserSession* session(const char* name) {
    CMConfigHandle handle;
    if (real->sessions().manager().defineNewSession(name, handle, nullptr, 1) != 0u) return nullptr;
    CMUserSession* made = real->sessions().manager().findSession(handle);
    if (made == nullptr) return nullptr;
    made->setAffinity(CMAffinity("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
    made->setAuthorizationExempt(1);
    made->setMode(1);
    return made;
  }

  CMConfigItem* prototype(const std::string& name, const std::string& more) {
    CMConfigItem* root =
        real->directory().getObject(CMObjectType(CMObjectType::kSystemModelRoot), 0);
    EXPECT_NE(root, nullptr);
    if (root == nullptr) return nullptr;
    return zebtest::makeStoredItem(*real, root, CMObjectType::kManagedSystemModel,
                                   "<5;0;1;" + name + ";>" + more, nullptr, kQueueManagerType);
  }
  CMConfigItem* group(const std::string& name, CMConfigItem* parent = nullptr) {
    return zebtest::makeStoredItem(*real, parent, CMObjectType::kManagedSystemGroup,
                                   "<2;0;1;" + name + ";>");
  }
  CMConfigItem* queueManager(const std::string& name, CMConfigItem* group) {
    return zebtest::makeStoredItem(
        *real, group, CMObjectType::kManagedSystem,
        "<11;0;1;hostb;><2015;1;1;" + name + ";><3829;1;1;hostb;><3828;1;1;1500;>", nullptr,
        kQueueManagerType);
  }
  CMConfigItem* system(const std::string& name) {
    return real->agents().systems.findManagedSystem(name.c_str(), 1);
  }

  // Runs `work` in the session (the background session when none is named) on a thread
  // the configuration adopts.
  void onBackgroundThread(const std::function<void()>& work, CMUserSession* in = nullptr) {
    std::thread thread([&] {
      real->background().indicateBackgroundThread();
      real->sessions().setActiveSession(in != nullptr ? in : background);
      work();
      real->sessions().setActiveSession(static_cast<CMSessionItem*>(nullptr));
    });
    thread.join();
  }
  int report(const std::string& text) {
    std::vector<std::unique_ptr<CMAttributeSet>> rows;
    rows.push_back(std::make_unique<CMAttributeSet>(text.c_str(), 1));
    int result = -1;
    onBackgroundThread([&] { result = agent->processAutoDefineAttributes(rows); });
    return result;
  }

  // The partners the queue manager's connection groups name, one entry per group.
  static std::multiset<std::string> partnersOf(CMConfigItem& system) {
    std::multiset<std::string> names;
    for (CMConfigItem* child : system.childItems()) {
      if (child->getType().getType() == CMObjectType::kResourceGroup)
        names.insert(parmOf(*child, "VOR_TO_QMGRNAME"));
    }
    return names;
  }

  std::vector<std::unique_ptr<CMBackgroundError>> backgroundErrors() {
    std::vector<std::unique_ptr<CMBackgroundError>> errors;
    while (auto error = real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr))
      errors.push_back(std::move(error));
    return errors;
  }

  zebtest::ScopedSetting pluginDir_{
      "ZEB_PLUGIN_DIR", std::filesystem::path(ZEB_QUILLET_LIBRARY).parent_path().string()};
  zebtest::RealConfiguration real;
  CMConfigAgent* agent = nullptr;
  CMUserSession* background = nullptr;
};

// QM.NEW lands in G1, which the prototype lists: it is connected with QM.A and QM.B below
// G1 (QM.B one group deeper) and with QM.C named, QM.A named as well but connected once,
// never with itself; G2 and " QM.D" (the blank after the comma kept) are not found.
TEST_F(QMPrototypeTest, AReportedQueueManagerIsNamedPlacedAndConnectedAsItsPrototypeSays) {
  CMConfigItem* g1 = group("G1");
  CMConfigItem* inner = group("G1.INNER", g1);
  CMConfigItem* elsewhere = group("ELSEWHERE");
  ASSERT_TRUE(g1 != nullptr && inner != nullptr && elsewhere != nullptr);
  for (const auto& [name, parent] :
       std::vector<std::pair<std::string, CMConfigItem*>>{{"QM.A", g1},
                                                          {"QM.B", inner},
                                                          {"QM.C", elsewhere},
                                                          {"QM.D", elsewhere},
                                                          {"QM.E", elsewhere}}) {
    ASSERT_NE(queueManager(name, parent), nullptr) << name;
  }
  ASSERT_NE(prototype("PROTO.AUTO", "<3832;1;1;G1,G2;><3831;1;1;QM.A,,QM.C, QM.D;>"), nullptr);
  zebtest::CapturingTraceSink trace;

  EXPECT_EQ(report("<2015;1;1;QM.NEW;><3828;1;1;1414;><2;0;1;G1;><12;0;1;PROTO.AUTO;>"), 0);

  CMConfigItem* made = system("QM.NEW");
  ASSERT_NE(made, nullptr) << "the copy is renamed to the reported name";
  EXPECT_EQ(made->getParent(), g1);
  EXPECT_EQ(valueOf(*made, 2015, 1), "QM.NEW");
  EXPECT_EQ(valueOf(*made, cmattr::kHostName), "hosta");
  EXPECT_EQ(valueOf(*made, 3828, 1), "1414");
  EXPECT_EQ(made->isInDatabase(), 1);

  EXPECT_EQ(partnersOf(*made), (std::multiset<std::string>{"QM.A", "QM.B", "QM.C"}));
  for (const char* partner : {"QM.A", "QM.B", "QM.C"}) {
    SCOPED_TRACE(partner);
    EXPECT_EQ(partnersOf(*system(partner)), std::multiset<std::string>{"QM.NEW"});
  }
  for (const char* left : {"QM.D", "QM.E"}) EXPECT_TRUE(partnersOf(*system(left)).empty()) << left;

  std::vector<std::pair<unsigned, int>> errors;
  for (const auto& error : backgroundErrors()) {
    EXPECT_EQ(error->getItemHandle(), made->getHandle());
    errors.emplace_back(static_cast<unsigned>(error->getReturnCode()) & 0xFFFF,
                        error->getOperation());
  }
  EXPECT_EQ(errors, (std::vector<std::pair<unsigned, int>>{
                        {kGroupNotFound, CMBackgroundError::kAutoDefine},
                        {kQueueManagerNotFound, CMBackgroundError::kAutoDefine}}));
  EXPECT_EQ(trace.count("VORCM004E Auto Create function failed to find configured system group G2"),
            1);
  EXPECT_EQ(trace.count("VORCM005E Auto Create function failed to find queue manager system  QM.D"),
            1);
}

// Without a port in the report MYCOMPORT stays the prototype's; a prototype that lists
// nobody connects nobody.
TEST_F(QMPrototypeTest, AReportWithoutAPortLeavesMYCOMPORTAlone) {
  CMConfigItem* home = group("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_NE(queueManager("QM.OLD", home), nullptr);
  ASSERT_NE(prototype("PROTO.PLAIN", "<3828;1;1;1999;>"), nullptr);

  EXPECT_EQ(report("<2015;1;1;QM.BARE;><2;0;1;HOME;><12;0;1;PROTO.PLAIN;>"), 0);

  CMConfigItem* made = system("QM.BARE");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(valueOf(*made, 3828, 1), "<none>");
  EXPECT_TRUE(partnersOf(*made).empty());
  EXPECT_TRUE(partnersOf(*system("QM.OLD")).empty());
  EXPECT_TRUE(backgroundErrors().empty());
}

// The hook on an existing queue manager: without report data nothing happens; while
// another session owns the queue manager the hook stops with the refusal, changes and
// connects nothing, and leaves the other session's ownership in place.
TEST_F(QMPrototypeTest, NoReportDataOrARefusedOwnershipChangesNothing) {
  CMConfigItem* home = group("HOME");
  ASSERT_NE(home, nullptr);
  CMConfigItem* target = queueManager("QM.TARGET", home);
  ASSERT_NE(queueManager("QM.PARTNER", home), nullptr);
  auto* proto =
      dynamic_cast<CMQueueManagerModel*>(prototype("PROTO.HOOK", "<3831;1;1;QM.PARTNER;>"));
  ASSERT_TRUE(target != nullptr && proto != nullptr);
  CMVZAutoDefineRecord record{"QM.RENAMED", "hostz", "2000"};
  CMCollection results;

  unsigned plain = 1;
  onBackgroundThread([&] { plain = proto->copyPostProcessor(target, &results, nullptr); });
  EXPECT_EQ(plain, 0u);

  CMUserSession* other = session("OTHER");
  ASSERT_NE(other, nullptr);
  unsigned owned = 1;
  onBackgroundThread(
      [&] {
        owned = other->acquireOwnership(target, CMConfigItem::kOwnExclusive, nullptr,
                                        CMAuthorizationRequest::kAccessContext, nullptr);
      },
      other);
  ASSERT_EQ(owned, 0u);
  unsigned refused = 0;
  onBackgroundThread([&] { refused = proto->copyPostProcessor(target, &results, &record); });
  EXPECT_NE(refused, 0u);
  EXPECT_GT(refused, 0xFFFFu) << "widened into a package";
  EXPECT_EQ(target->getNameText(200).find("QM.RENAMED"), std::string::npos);
  EXPECT_EQ(valueOf(*target, cmattr::kHostName), "hostb");
  EXPECT_EQ(valueOf(*target, 3828, 1), "1500");
  EXPECT_TRUE(partnersOf(*target).empty());
  EXPECT_TRUE(results.empty());
  // The other session still owns it: the background session is still refused.
  unsigned again = 0;
  onBackgroundThread([&] {
    again = background->acquireOwnership(target, CMConfigItem::kOwnExclusive, nullptr,
                                         CMAuthorizationRequest::kAccessContext, nullptr);
    if (again == 0) background->releaseOwnership(target, CMConfigItem::kOwnExclusive);
  });
  EXPECT_NE(again, 0u);
  onBackgroundThread([&] { other->releaseOwnership(target, CMConfigItem::kOwnExclusive); }, other);

  // Once free, the hook does its work on the same item.
  unsigned granted = 1;
  onBackgroundThread([&] { granted = proto->copyPostProcessor(target, &results, &record); });
  EXPECT_EQ(granted, 0u);
  EXPECT_EQ(valueOf(*target, cmattr::kHostName), "hostz");
  EXPECT_EQ(valueOf(*target, 3828, 1), "2000");
  EXPECT_EQ(partnersOf(*target), std::multiset<std::string>{"QM.PARTNER"});
  EXPECT_EQ(results.size(), 1u);
  for (CMCollectable* handle : results) delete handle;
}

}  // namespace vz_qm_prototype_test
