/*
 * Checks when the role hands out agent requests and request sets, and how many agent retries it
 * reports. The fixture builds the role over a registry holder, the global variables and the
 * quiesce state, and the tests then change these underneath it, so each answer shows what the role
 * finds at the time of the call. Closing the registry or starting a quiesce turns both create
 * calls into null answers.
 */
#include "manager/actual_role.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/rc_update_set.h"
#include "manager/application_entry.h"
#include "manager/application_registry.h"
#include "manager/configuration.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/role_parts.h"

namespace actual_role_test {

// No plug-in asks for a version here.
class NoVersions : public CMApplicationHost {
 public:
  int getProductVersion(const char*, char*, int) const override { return 0; }
};

class ActualRoleTest : public ::testing::Test {
 protected:
  // The role is built while the registry is still closed, because this body runs after the members
  // are constructed.
  ActualRoleTest() { openRegistry(); }
  void openRegistry() {
    registry.open(std::make_unique<CMApplicationRegistry>(versions, ports.buildStore(), ports.getLog(), ""));
  }
  CMRCActionRequest* request() {
    return actuals.createActionRequest(1, CMConfigHandle::createPermanentHandle(4, 7), CMResourceType(),
                                       CMConfigHandle::createPermanentHandle(2, 3), nullptr, "RES1", nullptr, nullptr);
  }

  // Order matters: parts refers to ports, and the role refers to members above it, so it is built
  // last and destroyed first.
  zebtest::TestPorts ports;
  zebtest::RoleParts parts{ports};
  NoVersions versions;
  CMOpened<CMApplicationRegistry> registry;
  std::vector<CMRCRequestSet*> sent;
  CMActualRole actuals{{parts.lock(CMConfiguration::kApplicationListLock), registry, parts.globalVariables,
                        ports.buildDirectory(), parts.quiesce, ports},
                       [this](CMRCRequestSet* set) { sent.push_back(set); }};
};

TEST_F(ActualRoleTest, RequestsAndSetsAreMadeOnlyWhileTheRegistryIsThereAndNoQuiesceIsAsked) {
  std::unique_ptr<CMRCActionRequest> made(request());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getItemHandle(), CMConfigHandle::createPermanentHandle(4, 7));
  std::unique_ptr<CMRCActionSet> set(actuals.createActionSet(0, nullptr, nullptr));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->getHandle().getType().getType(), CMObjectType::kRemoteRequestSet) << "a handle from the handles port";

  registry.close();
  EXPECT_EQ(request(), nullptr) << "the shutdown closed the registry";
  EXPECT_EQ(actuals.createActionSet(0, nullptr, nullptr), nullptr);
  // Reopened so that the quiesce is the only remaining reason for the null answers below.
  openRegistry();

  parts.quiesce.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
  EXPECT_EQ(request(), nullptr);
  EXPECT_EQ(actuals.createActionSet(0, nullptr, nullptr), nullptr);
}

TEST_F(ActualRoleTest, AgentRetriesAreTheGlobalVariablesOption) {
  struct Case {
    const char* value;  // null: no variable
    int retries;
  };
  // The absent case must come first, since later passes replace the variable and never remove it.
  // "0" counts as unset and gives the default, while "-3" is raised to 1.
  const Case cases[] = {{nullptr, CMGlobalVariables::kDefaultAgentRetries},
                        {"5", 5},
                        {"0", CMGlobalVariables::kDefaultAgentRetries},
                        {"-3", 1}};
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      parts.globalVariables.replaceGlobalVariable(CMSymParm("ZEB_AGENT_RETRY", c.value, CMSymParm::kProductOption, 0, nullptr));
    }
    EXPECT_EQ(actuals.getNumAgentRetries(), c.retries) << (c.value != nullptr ? c.value : "absent");
  }
}

}  // namespace actual_role_test
