// A managed system's update, actions and deletion on the real configuration and the
// agent road (tests/support/managed_system_road.h): the defined queues of a system of the
// sample application against those its simulated agent reports, both ways, and what the
// framework's agent does not support refused before anything is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "agents/managed_system.h"
#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/object_type.h"
#include "tests/support/managed_system_road.h"
#include "tests/support/real_configuration.h"

namespace managed_system_update_road_test {

using namespace zebtest::road;

constexpr int kQueueType = kApp * 4096 + 3;  // the queues the sample plug-in makes

// The road of an update: the defined queues of a system against those its simulated
// agent reports. A report lists each queue found on one side only; an update of the
// definitions defines the new ones in the default group and deletes the vanished one; an
// update of the real system then sends the definitions' changes in one update set.
TEST_F(ManagedSystemRoadTest, UpdatesMatchDefinedWithReportedQueuesBothWays) {
  const std::string queue = " type=" + std::to_string(kQueueType) + " attributes=<8;0;1;";
  startWith(node("hostu::SAAGT") + "system QM.UPD node=hostu::SAAGT application=SA state=connected\n" +
            // The system's own attributes, which an update compares first.
            "resource QM.UPD QM.UPD type=" + std::to_string(kSystemType) + " attributes=<3;0;1;QM.UPD;>\n" +
            "resource QM.UPD Q.KEPT" + queue + "Q.KEPT;>\n" + "resource QM.UPD Q.NEW1" + queue + "Q.NEW1;>\n" +
            "resource QM.UPD Q.NEW2" + queue + "Q.NEW2;>\n");
  RoadSystem* system = makeSystem("QM.UPD", "hostu");
  ASSERT_NE(system, nullptr);
  system->resourceTypes = {kQueueType};
  // A client's session in update mode: the application's items are its affinity's.
  CMConfigHandle session;
  ASSERT_EQ(real->sessions().manager().defineNewSession("ann", session, nullptr, 0), 0u);
  CMUserSession* ann = real->sessions().manager().findSession(session);
  ASSERT_NE(ann, nullptr);
  ann->setMode(1);
  ann->setAffinity(CMAffinity("80"));
  real->sessions().setActiveSession(ann);
  struct Unbind {
    CMConfiguration& configuration;
    ~Unbind() { configuration.sessions().setActiveSession(static_cast<CMSessionItem*>(nullptr)); }
  } unbind{*real};
  ASSERT_NE(zebtest::makeStoredItem(*real, system, CMObjectType::kResource, "<8;0;1;Q.KEPT;>", nullptr, kQueueType),
            nullptr);
  CMConfigItem* gone =
      zebtest::makeStoredItem(*real, system, CMObjectType::kResource, "<8;0;1;Q.GONE;>", nullptr, kQueueType);
  ASSERT_NE(gone, nullptr);
  const CMConfigHandle goneHandle = gone->getHandle();
  // The differences a report finds, as "code name" sorted.
  const auto report = [&]() {
    CMDefErrorSet errors;
    EXPECT_EQ(system->update(errors, 3, nullptr, nullptr, nullptr, nullptr), 0u);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < errors.entries(); ++i) {
      const auto* error = dynamic_cast<const CMDefError*>(errors.at(i));
      if (error == nullptr) continue;
      std::string name = error->getResourceName() ? error->getResourceName() : "";
      if (name.empty()) {
        const CMConfigItem* item = real->directory().find(error->getHandle());
        name = item ? item->getNameText(100) : "?";
      }
      found.push_back(std::to_string(error->getErrorType() & 0xFFFF) + " " + name);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(report(), (std::vector<std::string>{"6100 Q.GONE", "6101 Q.NEW1", "6101 Q.NEW2"}));

  CMDefErrorSet errors;
  EXPECT_EQ(system->update(errors, 1, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(real->directory().find(goneHandle), nullptr);
  CMConfigItem* defaults = system->findResource("$Default_Group", CMObjectType(CMObjectType::kResourceGroup), nullptr,
                                                1, kLockShared, kLockWait);
  ASSERT_NE(defaults, nullptr);
  std::vector<std::string> made;
  for (CMConfigItem* child : *defaults->getChildren(1, nullptr)) made.push_back(child->getNameText(100));
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"Q.NEW1", "Q.NEW2"}));
  EXPECT_EQ(report(), std::vector<std::string>{});

  // A new definition, and one the real system is to lose.
  ASSERT_NE(zebtest::makeStoredItem(*real, system, CMObjectType::kResource, "<8;0;1;Q.LOCAL;>", nullptr, kQueueType),
            nullptr);
  CMConfigItem* kept = system->findResource("Q.KEPT", CMObjectType(CMObjectType::kResource), nullptr, 0, kLockShared,
                                            kLockWait);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(report(), (std::vector<std::string>{"6100 Q.LOCAL", "6101 Q.KEPT"}));
  const std::size_t before = recorder_->sent("SAMPLE_UPDATERESOURCE", "QM.UPD").size();
  CMDefErrorSet sending;
  EXPECT_EQ(system->update(sending, 2, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(sending.isEmpty());
  // One unit of work: the two requests posted, then one poll for both replies.
  EXPECT_EQ(recorder_->sent("SAMPLE_UPDATERESOURCE", "QM.UPD").size(), before + 3);
  // The real queue is gone and the new one is reported by its name: nothing differs.
  EXPECT_EQ(report(), std::vector<std::string>{});
  EXPECT_EQ(sleeps_.load(), 0);
}

// The framework's configuration agent supports neither an action table nor stopping and
// deleting a system: both are refused before anything is sent, with an error that names
// the system and the agent.
TEST_F(ManagedSystemRoadTest, WhatTheAgentDoesNotSupportIsRefusedBeforeAnythingIsSent) {
  startWith(node("hostu::SAAGT") + "system QM.ACT node=hostu::SAAGT application=SA state=connected\n");
  RoadSystem* system = makeSystem("QM.ACT", "hostu");
  ASSERT_NE(system, nullptr);
  CMDefErrorSet acted;
  CMAttributeSet output;
  EXPECT_EQ(system->performActionOnActual(*system, acted, 1, CMAttributeSet(), output, nullptr), 0x4217A6u);
  CMDefErrorSet deleted;
  EXPECT_EQ(system->deleteActual(&deleted, nullptr), 0x4217A6u);
  for (const CMDefErrorSet* errors : {&acted, &deleted}) {
    ASSERT_EQ(errors->entries(), 1u);
    const auto* error = dynamic_cast<const CMDefError*>(errors->at(0));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getErrorType(), 0x4217A6u);
    const std::string text = error->getSubText()->c_str();
    EXPECT_NE(text.find("hostu::SAAGT"), std::string::npos) << text;
  }
  EXPECT_NE(std::string(acted.at(0)->getSubText()->c_str()).find("QM.ACT"), std::string::npos);
  EXPECT_TRUE(recorder_->sent("SAMPLE_REQUESTACTION", "QM.ACT").empty());
  EXPECT_TRUE(recorder_->sent("SAMPLE_SYSCOMMAND", "QM.ACT").empty());
}

}  // namespace managed_system_update_road_test
