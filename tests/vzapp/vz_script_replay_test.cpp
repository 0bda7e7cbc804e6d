// Commands the plug-in's writer makes, replayed through the simulated queue manager's own
// command processor: the two are written apart from the command grammar, so a keyword or
// value one side spells differently shows here as a refusal or a changed attribute.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/vz_local_queues.h"
#include "host/agentsim/attribute_text.h"
#include "host/agentsim/command_processor.h"
#include "host/agentsim/simulation_file.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "vzapp/core/vz_application.h"

namespace vz_script_replay_test {

class NoHost : public CMApplicationHost {
 public:
  int getProductVersion(const char*, char*, int) const override { return 0; }
};

zebhost::agentsim::SimulatedSystem freshQueueManager() {
  zebhost::agentsim::Simulation simulation;
  std::string error;
  EXPECT_TRUE(zebhost::agentsim::parseSimulation("node N::RCACFG\nqmgr QM.ONE node=N::RCACFG platform=3 level=0x20\n",
                                                 &simulation, &error))
      << error;
  return simulation.systems.at(0);
}

// The object's application attributes by number.
std::map<int, std::string> attributesOf(const zebhost::agentsim::SimulatedSystem& qm, const std::string& name,
                                        int resourceType) {
  std::map<int, std::string> found;
  for (const auto& object : qm.resources) {
    if (object.name != name || object.type != resourceType) continue;
    for (const auto& attribute : zebhost::agentsim::readAttributes(object.attributes).value_or(
             std::vector<zebhost::agentsim::AttributeText>{})) {
      const std::size_t semicolon = attribute.key.find(';');
      if (attribute.key.substr(semicolon + 1) != "1") continue;
      std::string joined;
      for (std::size_t i = 0; i < attribute.values.size(); ++i) joined += (i ? "," : "") + attribute.values[i];
      found[std::stoi(attribute.key.substr(0, semicolon))] = joined;
    }
  }
  return found;
}

TEST(ScriptReplay, AFullLocalQueueWrittenByThePlugInIsRebuiltByTheSimulator) {
  NoHost host;
  CMVZApplication application(&host);
  CMAttributeSet set;
  zebbench::fillVZLocalQueue(set, 7);
  const std::unique_ptr<std::string> command(
      application.CMAttributeSetToVZSC(CMResourceType(4096 + 5), "PAY.Q", 1, set));
  ASSERT_NE(command, nullptr);
  ASSERT_FALSE(command->empty());
  zebhost::agentsim::SimulatedSystem qm = freshQueueManager();
  for (const auto& outcome : zebhost::agentsim::runScript(qm, *command)) {
    EXPECT_EQ(outcome.reason, 0) << outcome.message << "\n" << *command;
  }
  const std::map<int, std::string> rebuilt = attributesOf(qm, "PAY.Q", 4096 + 5);
  for (const auto& [number, value] : zebbench::vzFullLocalQueue()) {
    SCOPED_TRACE(number);
    const auto found = rebuilt.find(number);
    ASSERT_NE(found, rebuilt.end()) << *command;
    const std::string expected = number == 2013 ? value + " 7" : value;
    EXPECT_EQ(found->second, expected) << *command;
  }
}

}  // namespace vz_script_replay_test
